# Debug information, where a build makes any, in DWARF 4 with clang: valgrind (the test of the RSA
# private operation under memcheck) cannot read the DWARF 5 forms that clang writes by default.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  add_compile_options(-fdebug-default-version=4)
endif()

function(token_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter)
endfunction()

if(TOKEN_ASSERTIONS)
  # An index past a container's end aborts at once, even where the byte behind it happens to be
  # mapped: a length check that lets one byte too few through fails the plain tests too. So does a
  # thread that takes the library's outer locks out of their order (linux/LockOrder.h).
  add_compile_definitions(_GLIBCXX_ASSERTIONS TOKEN_LOCK_ORDER_CHECKS)
endif()

if(TOKEN_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    # C test programs load the C++ library with dlopen: their sanitizer runtime needs its C++
    # part (and the C++ library it stands on) too.
    add_link_options($<$<LINK_LANGUAGE:C>:-fsanitize-link-c++-runtime> $<$<LINK_LANGUAGE:C>:-lstdc++>)
  endif()
endif()

if(TOKEN_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "TOKEN_FUZZ needs clang (CXX=clang++)")
  endif()
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  # The fuzzers' coverage instrumentation goes only where it guides them: the core they exercise
  # and the fuzz targets (token_fuzz_coverage). It more than doubles the compile time of the
  # unit tests, which gain nothing from it.
endif()

function(token_fuzz_coverage target)
  if(TOKEN_FUZZ)
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
endfunction()

if(TOKEN_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
