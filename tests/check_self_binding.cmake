# Every reference token-lib makes to a symbol it defines itself binds to its own definition at
# link time: no dynamic relocation names one of its own symbols, so a library loaded earlier
# under the same name can replace none of its functions or data.
execute_process(COMMAND readelf -rW ${LIB} OUTPUT_VARIABLE relocations RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "readelf failed on ${LIB}")
endif()
string(REPLACE "\n" ";" lines "${relocations}")
set(own "")
foreach(line ${lines})
  # Offset, info, type, then the symbol's value (0 for a symbol of another library) and name.
  if(line MATCHES "^ *[0-9a-f]+ +[0-9a-f]+ +R_[A-Z0-9_]+ +([0-9a-f]+) +([^ ]+)")
    set(value "${CMAKE_MATCH_1}")
    set(name "${CMAKE_MATCH_2}")
    if(NOT value MATCHES "^0+$")
      list(APPEND own "${name}")
    endif()
  endif()
endforeach()
if(own)
  list(JOIN own "\n  " shown)
  message(FATAL_ERROR "token-lib refers to its own symbols through dynamic relocations:\n  ${shown}")
endif()

# Nor is any of its calls served by whatever the process loaded first: every name it takes from
# elsewhere carries the version of the library that defines it (a name without a version binds to
# the first definition the process has, a program's own too). A name the library should define
# itself (the initialisation function of one of its thread-local variables, for one) shows here
# as an import without a version. Only the toolchain's weak hooks, which nothing loads unless a
# profiler or a transactional-memory runtime does, come without.
set(unversioned_allowed __gmon_start__ _ITM_registerTMCloneTable _ITM_deregisterTMCloneTable)
execute_process(COMMAND readelf --dyn-syms -W ${LIB} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "readelf failed on ${LIB}")
endif()
string(REPLACE "\n" ";" lines "${symbols}")
set(unversioned "")
foreach(line ${lines})
  # Number, value, size, type, binding, visibility, UND, then the name (with @version when it has one).
  if(line MATCHES "^ *[0-9]+: +[0-9a-f]+ +[0-9]+ +[A-Z_]+ +[A-Z_]+ +[A-Z_]+ +UND +([^ ]+)")
    set(name "${CMAKE_MATCH_1}")
    list(FIND unversioned_allowed "${name}" allowed)
    if(NOT name MATCHES "@" AND allowed EQUAL -1)
      list(APPEND unversioned "${name}")
    endif()
  endif()
endforeach()
if(unversioned)
  list(JOIN unversioned "\n  " shown)
  message(FATAL_ERROR "token-lib takes these names from whatever defines them first (no version):\n  ${shown}")
endif()
