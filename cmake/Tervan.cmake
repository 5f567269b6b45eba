# Sources of a folder for this platform: *_windows.cpp only on Windows, *_posix.cpp elsewhere.
function(tervan_sources out dir)
  file(GLOB srcs CONFIGURE_DEPENDS "${dir}/*.cpp")
  tervan_platform_filter(srcs)
  set(${out} ${srcs} PARENT_SCOPE)
endfunction()

# The same for a folder and all its subfolders, but for the subfolders named after `dir`.
function(tervan_tree_sources out dir)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS "${dir}/*.cpp")
  foreach(skip ${ARGN})
    list(FILTER srcs EXCLUDE REGEX "^${dir}/${skip}/")
  endforeach()
  tervan_platform_filter(srcs)
  set(${out} ${srcs} PARENT_SCOPE)
endfunction()

macro(tervan_platform_filter list)
  if(WIN32)
    list(FILTER ${list} EXCLUDE REGEX "_posix\\.cpp$")
  else()
    list(FILTER ${list} EXCLUDE REGEX "_windows\\.cpp$")
  endif()
endmacro()

# An INTERFACE target whose include directory holds only the given header(s), so the
# cross build never sees the whole system include directory.
function(tervan_isolated_include target subdir src)
  set(dst "${CMAKE_BINARY_DIR}/isolated/${target}")
  if(IS_DIRECTORY "${src}")
    file(COPY "${src}" DESTINATION "${dst}")
  elseif(EXISTS "${src}")
    file(COPY "${src}" DESTINATION "${dst}/${subdir}")
  endif()
  add_library(${target} INTERFACE)
  target_include_directories(${target} SYSTEM INTERFACE "${dst}")
endfunction()

# A package library: every source of src/<name> for this platform.
function(tervan_library name dir)
  tervan_sources(srcs "${dir}")
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(${name} PRIVATE tervan_warnings)
endfunction()

# A test program ends whole: whatever ends it (a time limit, say) ends its children too.
function(tervan_ends_whole target)
  if(WIN32)
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests/life/ends_whole_windows.cpp)
  else()
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests/life/ends_whole_posix.cpp)
  endif()
endfunction()

# A GoogleTest binary from every source of a tests folder, discovered test by test.
function(tervan_test name dir)
  tervan_sources(srcs "${dir}")
  add_executable(${name} ${srcs} ${ARGN})
  tervan_ends_whole(${name})
  target_link_libraries(${name} PRIVATE tervan_warnings GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/tests")
  # Tests that start stand-in RustDesk processes see each other's as "RustDesk already
  # running": those binaries take one lock so that ctest -j never overlaps them.
  set(lock "")
  # A limit for each test; the long fault tables are cut into tests of a few dozen
  # rows each, so that this holds for them too.
  set(timeout 300)
  if(name STREQUAL "test_rustdesk" OR name STREQUAL "test_app")
    set(lock RESOURCE_LOCK rustdesk)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 NO_PRETTY_VALUES
    PROPERTIES TIMEOUT ${timeout} LABELS ${name} ${lock})
endfunction()
