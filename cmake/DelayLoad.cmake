# The Windows libraries that only the window and rare paths call (user32, gdi32, ole32,
# shell32) are delay-loaded: each is loaded at its first call, so that the watchdog
# never loads them and the text mode only user32 and gdi32, for the hidden window that
# hears log-off, on a thread beside its start. Under Wine, loading them costs more than
# the rest of start-up. All four are KnownDLLs: the loader takes them from the system directory
# whenever they load. The delay-import libraries are made at configure time from the
# toolchain's import libraries.
# Call in the folder of the programs: it puts the delay-import libraries in front of the
# toolchain's default libraries for every program linked there (after all of a program's
# own libraries, which are the ones that call these functions).
# The linker sorts the pieces of the import tables (.idata$2 to $7) by the name of the
# library each comes from, as its command line gives it, so these libraries are named
# relative to the build tree: by their absolute path, a tree under /tmp or /home (which
# sort before the toolchain's /usr/lib) made another exe than one under /work or /var.
# Their members are named after the DLL alone (dlltool names them after the output path).
function(tervan_delay_load)
  set(dir ${PROJECT_BINARY_DIR}/delayload)
  file(MAKE_DIRECTORY ${dir})
  set(libs)
  foreach(name user32 gdi32 ole32 shell32)
    set(out ${dir}/lib${name}_delay.a)
    if(NOT EXISTS ${out})
      find_library(import_${name} NAMES ${name} REQUIRED NO_CACHE)
      execute_process(COMMAND ${CMAKE_NM} -g --defined-only ${import_${name}}
                      OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
      string(REGEX MATCHALL "[^\n]* I __imp_[A-Za-z0-9_@]+" lines "${symbols}")
      set(exports)
      foreach(line ${lines})
        string(REGEX REPLACE ".* I __imp_" "" fn "${line}")
        list(APPEND exports ${fn})
      endforeach()
      list(REMOVE_DUPLICATES exports)
      list(SORT exports)
      list(JOIN exports "\n" body)
      file(WRITE ${dir}/${name}.def "LIBRARY ${name}.dll\nEXPORTS\n${body}\n")
      execute_process(COMMAND ${CMAKE_DLLTOOL} --deterministic-libraries --output-delaylib ${out}
                              --dllname ${name}.dll --def ${dir}/${name}.def --temp-prefix ${name}
                      WORKING_DIRECTORY ${dir} COMMAND_ERROR_IS_FATAL ANY)
    endif()
    # Ninja, which the presets use, links every program from the top of the build tree.
    if(CMAKE_GENERATOR MATCHES "Ninja")
      file(RELATIVE_PATH out ${CMAKE_BINARY_DIR} ${out})
    endif()
    list(APPEND libs ${out})
  endforeach()
  list(JOIN libs " " joined)
  set(CMAKE_CXX_STANDARD_LIBRARIES "${joined} -ldelayimp ${CMAKE_CXX_STANDARD_LIBRARIES}" PARENT_SCOPE)
endfunction()
