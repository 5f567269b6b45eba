# The real window on Linux: WebKitGTK under Xvfb, driven through the page, with a
# screenshot of each screen in build/artifacts/window/. Not under the sanitizers: GTK
# and WebKit are not built for them (their own leaks and threads would be reported).
if(NOT WIN32 AND NOT TERVAN_SANITIZE)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(WINDOW_GTK REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)
  find_program(XVFB_RUN xvfb-run REQUIRED)
  add_executable(window_test ${CMAKE_CURRENT_LIST_DIR}/window_test.cpp ${CMAKE_CURRENT_LIST_DIR}/window_main.cpp)
  tervan_ends_whole(window_test)
  target_link_libraries(window_test PRIVATE tervan_app tervan_warnings PkgConfig::WINDOW_GTK GTest::gtest)
  target_compile_definitions(window_test PRIVATE TERVAN_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  add_test(NAME e2e_window COMMAND ${XVFB_RUN} -a -s "-screen 0 1280x800x24" $<TARGET_FILE:window_test>)
  # The line window_main.cpp prints after the last test (the exit code alone is not
  # enough: CTest ignores it once a pass expression is set, and the line is printed only
  # when every test passed).
  set_tests_properties(e2e_window PROPERTIES LABELS e2e TIMEOUT 300
                       PASS_REGULAR_EXPRESSION "window tests: all ran to their end")
endif()

# The real window on Windows: the Win32 host under Wine with a display (Xvfb), on the
# stand-in WebView2 runtime that lives in this test program only.
get_property(tervan_webview2 GLOBAL PROPERTY TERVAN_WEBVIEW2)
if(WIN32 AND tervan_webview2)
  find_program(XVFB_RUN xvfb-run REQUIRED)
  add_executable(window_test_windows ${CMAKE_CURRENT_LIST_DIR}/window_test_windows.cpp
                                     ${CMAKE_CURRENT_LIST_DIR}/webview2_standin.cpp
                                     ${CMAKE_CURRENT_LIST_DIR}/window_main.cpp)
  tervan_ends_whole(window_test_windows)
  target_link_libraries(window_test_windows PRIVATE tervan_app tervan_warnings nlohmann_json GTest::gtest)
  # wine-run.sh hides the display unless told which one to use.
  add_test(NAME e2e_window_windows
           COMMAND ${XVFB_RUN} -a -s "-screen 0 1280x1024x24"
                   bash -c "TERVAN_WINE_DISPLAY=$DISPLAY exec \"$0\" \"$1\""
                   ${PROJECT_SOURCE_DIR}/scripts/wine-run.sh $<TARGET_FILE:window_test_windows>)
  # It plants older builds' profiles in the prefix's roaming application data, which a
  # client test moves to a share.
  set_tests_properties(e2e_window_windows PROPERTIES LABELS e2e TIMEOUT 300 RESOURCE_LOCK shell_folders
                       PASS_REGULAR_EXPRESSION "window tests: all ran to their end")
  set_property(GLOBAL PROPERTY TERVAN_WINDOW_TEST_WINDOWS ON)
  # The development client on the stand-in, for client_e2e.py: the window closed while
  # a session is live, with a real Console, RustDesk stand-in and watchdog.
  if(TARGET quillo-tervan-dev)
    add_executable(window-client ${CMAKE_CURRENT_LIST_DIR}/window_client_windows.cpp
                                 ${CMAKE_CURRENT_LIST_DIR}/webview2_standin.cpp ${PROJECT_SOURCE_DIR}/src/app/endpoints.cpp)
    target_link_libraries(window-client PRIVATE tervan_app tervan_warnings)
    target_compile_definitions(window-client PRIVATE TERVAN_DEV_BUILD=1 TERVAN_CONSOLE_URL="${TERVAN_CONSOLE_URL}")
    set_target_properties(window-client PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
  endif()
endif()
