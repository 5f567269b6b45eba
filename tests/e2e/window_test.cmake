# The real window on Linux: WebKitGTK under Xvfb, driven through the page, with a
# screenshot of each screen in build/artifacts/window/. Not under the sanitizers: GTK
# and WebKit are not built for them (their own leaks and threads would be reported).
if(NOT WIN32 AND NOT TERVAN_SANITIZE)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(WINDOW_GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
  find_program(XVFB_RUN xvfb-run REQUIRED)
  add_executable(window_test ${CMAKE_CURRENT_LIST_DIR}/window_test.cpp)
  target_link_libraries(window_test PRIVATE tervan_app tervan_warnings PkgConfig::WINDOW_GTK GTest::gtest_main)
  target_compile_definitions(window_test PRIVATE TERVAN_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  add_test(NAME e2e_window COMMAND ${XVFB_RUN} -a -s "-screen 0 1280x800x24" $<TARGET_FILE:window_test>)
  set_tests_properties(e2e_window PROPERTIES LABELS e2e TIMEOUT 300)
endif()
