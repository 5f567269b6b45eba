# Release builds: the product program alone, small and byte-for-byte reproducible.
# Two builds of one commit give the same bytes whatever their folders or the time:
# build paths are mapped away, no time stamp goes into the PE header, nothing is
# taken from the build machine.
# The presets leave the tests and the development program out; the benchmarks build
# the development program with these same flags.
if(TERVAN_TESTS)
  message(FATAL_ERROR "a release build has no tests: set TERVAN_TESTS OFF")
endif()

# Size-tuned: the program's speed is the network's and the system libraries' (TLS,
# SHA-256, file copies), never its own code's.
set(CMAKE_C_FLAGS_RELEASE "-Os -DNDEBUG" CACHE STRING "" FORCE)
set(CMAKE_CXX_FLAGS_RELEASE "-Os -DNDEBUG" CACHE STRING "" FORCE)
# No link-time optimization: GCC 12's mingw-w64 build stops with an internal compiler
# error (binds_to_current_def_p) when linking this program with -flto.
add_compile_options(-ffunction-sections -fdata-sections
                    -ffile-prefix-map=${PROJECT_SOURCE_DIR}=. -ffile-prefix-map=${PROJECT_BINARY_DIR}=.)
add_link_options(-Wl,--gc-sections -s)
if(WIN32)
  # The map names every file the linker took: scripts/release.sh records their packages.
  add_link_options(-Wl,--no-insert-timestamp -Wl,-Map=${PROJECT_BINARY_DIR}/$<TARGET_PROPERTY:NAME>.map)
else()
  add_link_options(-Wl,--build-id=none)
endif()
# The icon is drawn by Debian's Python, the one a release records, not by whichever
# python3 comes first on the PATH (a pyenv shim, say).
if(EXISTS /usr/bin/python3 AND NOT DEFINED Python3_EXECUTABLE)
  set(Python3_EXECUTABLE /usr/bin/python3)
endif()
# GCC 12 at -Os warns falsely inside libstdc++'s std::jthread (stop_token: "may be used
# uninitialized"); the warning is still shown, it only no longer fails the build.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(-Wno-error=maybe-uninitialized)
endif()
