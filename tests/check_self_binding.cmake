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
