# Whole-program tests: a program that loads libtoken-lib.so as its users do (dlopen, no link to
# the static core) and runs under the preload library of the emulated keys.
#
#   token_add_program_test(NAME name SOURCES file.cpp...
#                          [CARDS family[:node]...]   # TOKEN_EMU (none when left out)
#                          [LOG_LEVEL 0-3]            # the library's log level (default 1: files)
#                          [SETTINGS file] [PCIE file]
#                          [LIBRARIES lib...] [TIMEOUT seconds])
#
# builds program_<name> with the helpers of tests/emu/program/ProgramTest.h, and gives each of
# its GoogleTest cases a ctest test "<name>.<Suite>.<Case>" that runs through `token-emu run`:
# a fresh state directory (TOKEN_EMU_DIR), the cards plugged in at start, LD_PRELOAD, and the
# library's /etc/vrtglog.ini, /etc/vortan/settings and /etc/vortan/pcie redirected into the run's
# work directory (kept, and named on standard error, when the test fails).

set(TOKEN_EMU_BIN_DIR ${CMAKE_BINARY_DIR}/tests/emu)
set(TOKEN_EMU_TOOL_PATH ${TOKEN_EMU_BIN_DIR}/token-emu)
set(TOKEN_EMU_PRELOAD ${TOKEN_EMU_BIN_DIR}/libtoken-emu.so)
# A program built with AddressSanitizer must load the sanitizer runtime before any other library:
# with gcc's shared runtime it goes first in LD_PRELOAD. (clang links the runtime into the program.)
if(TOKEN_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
    OUTPUT_VARIABLE token_asan_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(IS_ABSOLUTE "${token_asan_runtime}" AND EXISTS "${token_asan_runtime}")
    set(TOKEN_EMU_PRELOAD "${token_asan_runtime}:${TOKEN_EMU_PRELOAD}")
  else()
    message(WARNING "no libasan.so found: whole-program tests cannot run in the sanitizer build")
  endif()
endif()

function(token_add_program_test)
  cmake_parse_arguments(PT "" "NAME;LOG_LEVEL;SETTINGS;PCIE;TIMEOUT" "SOURCES;CARDS;LIBRARIES" ${ARGN})
  if(NOT PT_NAME OR NOT PT_SOURCES)
    message(FATAL_ERROR "token_add_program_test needs NAME and SOURCES")
  endif()
  # The ThreadSanitizer build runs concurrency tests only: programs with a source in a
  # concurrency/ folder.
  if(TOKEN_TSAN)
    set(concurrency FALSE)
    foreach(src ${PT_SOURCES})
      if(src MATCHES "(^|/)concurrency/")
        set(concurrency TRUE)
      endif()
    endforeach()
    if(NOT concurrency)
      return()
    endif()
  endif()
  if(NOT DEFINED PT_LOG_LEVEL)
    set(PT_LOG_LEVEL 1)
  endif()
  if(NOT PT_TIMEOUT)
    set(PT_TIMEOUT 120)
  endif()
  # The shared main and the paths every program's helpers use: compiled once for all programs.
  # The library is loaded as build/libtoken-lib.so, the link to its versioned file.
  if(NOT TARGET token_program_main)
    add_library(token_program_main OBJECT ${PROJECT_SOURCE_DIR}/tests/emu/program/ProgramTestMain.cpp)
    target_include_directories(token_program_main PUBLIC ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/include)
    target_link_libraries(token_program_main PUBLIC GTest::gtest Threads::Threads ${CMAKE_DL_LIBS})
  endif()
  set(target program_${PT_NAME})
  add_executable(${target} ${PT_SOURCES})
  target_link_libraries(${target} PRIVATE token_program_main ${PT_LIBRARIES})
  add_dependencies(${target} token-lib token_emu_preload token-emu)

  list(JOIN PT_CARDS "," cards)
  set(runner ${TOKEN_EMU_TOOL_PATH} run "--cards=${cards}" "--preload=${TOKEN_EMU_PRELOAD}"
    --log-level=${PT_LOG_LEVEL})
  if(PT_SETTINGS)
    list(APPEND runner "--settings=${PT_SETTINGS}")
  endif()
  if(PT_PCIE)
    list(APPEND runner "--pcie=${PT_PCIE}")
  endif()
  list(APPEND runner --)
  # GoogleTest discovery lists and runs the cases through the target's emulator command.
  set_property(TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR "${runner}")
  gtest_discover_tests(${target} TEST_PREFIX "${PT_NAME}." DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${PT_TIMEOUT} LABELS program)
endfunction()
