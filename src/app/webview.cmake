# The window's web-view: WebKitGTK 4.1 on Linux (loaded at run time); WebView2 on
# Windows, from the SDK that scripts/webview2-sdk.sh restores into the build tree.
# Without that SDK a development Windows build stays green and the exe has no window
# host (newWindow then reports the missing runtime); a release build stops. Include
# after tervan_app exists.
if(NOT WIN32)
  # Headers only: the libraries are loaded at run time, when a window opens.
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(WEBKITGTK REQUIRED webkit2gtk-4.1 gtk+-3.0)
  target_include_directories(tervan_app SYSTEM PRIVATE ${WEBKITGTK_INCLUDE_DIRS})
  target_compile_options(tervan_app PRIVATE ${WEBKITGTK_CFLAGS_OTHER})
  target_link_libraries(tervan_app PRIVATE ${CMAKE_DL_LIBS})
  return()
endif()

set(TERVAN_WEBVIEW2 OFF)
execute_process(
  COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/webview2-sdk.sh ${CMAKE_BINARY_DIR}/webview2
  OUTPUT_VARIABLE wv2_out ERROR_VARIABLE wv2_err RESULT_VARIABLE wv2_rc)
if(wv2_rc EQUAL 0)
  string(REGEX MATCH "sdk=([^\n]*)" _ "${wv2_out}")
  set(wv2_sdk ${CMAKE_MATCH_1})
  string(REGEX MATCH "shim=([^\n]*)" _ "${wv2_out}")
  set(wv2_shim ${CMAKE_MATCH_1})
  string(REGEX MATCH "loader_sha256=([0-9a-f]+)" _ "${wv2_out}")
  set(wv2_sha ${CMAKE_MATCH_1})

  # The loader travels inside the exe and is written out and verified before use, so
  # that no DLL is ever taken from the exe's own folder.
  set(wv2_cpp ${CMAKE_CURRENT_BINARY_DIR}/webview2_loader.cpp)
  if(NOT EXISTS ${wv2_cpp} OR ${wv2_sdk}/x64/WebView2Loader.dll IS_NEWER_THAN ${wv2_cpp})
    file(READ ${wv2_sdk}/x64/WebView2Loader.dll hex HEX)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)"
           "\\1\n" bytes "${bytes}")
    file(WRITE ${wv2_cpp}
      "// Generated from the WebView2 SDK's x64 WebView2Loader.dll; do not edit.\n"
      "#include <cstddef>\n\n"
      "namespace tervan::app {\n"
      "extern const unsigned char kWebView2Loader[] = {\n${bytes}};\n"
      "extern const size_t kWebView2LoaderSize = sizeof kWebView2Loader;\n"
      "extern const char kWebView2LoaderSha256[] = \"${wv2_sha}\";\n"
      "}  // namespace tervan::app\n")
  endif()
  target_sources(tervan_app PRIVATE ${wv2_cpp})
  # Public: the seam header (app/webview2.h) is also included by the Windows window tests.
  target_include_directories(tervan_app SYSTEM PUBLIC ${wv2_sdk}/include ${wv2_shim})
  # Public, so that tests can tell a build with the host from one without.
  target_compile_definitions(tervan_app PUBLIC TERVAN_WEBVIEW2=1)
  set(TERVAN_WEBVIEW2 ON)
  message(STATUS "quillo-tervan build: WebView2 window host from ${wv2_sdk}")
else()
  string(STRIP "${wv2_err}" wv2_err)
  if(TERVAN_RELEASE)
    # A release must never lack its window; only development builds may fall back.
    message(FATAL_ERROR "quillo-tervan build: WebView2 SDK not restored (${wv2_err}); a release build needs it")
  endif()
  message(WARNING "quillo-tervan build: WebView2 SDK not restored (${wv2_err}); "
                  "the Windows exe is built WITHOUT the window host")
endif()
set_property(GLOBAL PROPERTY TERVAN_WEBVIEW2 ${TERVAN_WEBVIEW2})
