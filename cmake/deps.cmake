find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
pkg_check_modules(TOMCRYPT REQUIRED IMPORTED_TARGET libtomcrypt)
pkg_check_modules(TOMMATH REQUIRED IMPORTED_TARGET libtommath)

# Everything the core links: LibTomCrypt (with LibTomMath as its math back-end) and threads. The
# core writes its log itself and needs no logging library. Programs that link the static core
# (tests, benchmarks, tokendesk) take the shared libraries.
add_library(token_deps INTERFACE)
target_compile_definitions(token_deps INTERFACE LTM_DESC)
target_link_libraries(token_deps INTERFACE PkgConfig::TOMCRYPT PkgConfig::TOMMATH Threads::Threads)

# token-lib, a guest in programs it does not own, carries copies of its own of both libraries:
# their static archives, linked in with every symbol hidden. LibTomCrypt keeps process-wide state
# (the math descriptor ltc_mp, the cipher, hash and PRNG tables) that a program using it itself
# sets as it likes; the library's copies are its own, and the program's stay as the program left
# them. (The archives' objects are position-independent; the one whose code a shared library
# cannot take, crypt_argchk, is replaced by algrithm/LtcArgCheck.cpp.)
find_library(TOKEN_TOMCRYPT_ARCHIVE NAMES libtomcrypt.a HINTS ${TOMCRYPT_LIBRARY_DIRS})
find_library(TOKEN_TOMMATH_ARCHIVE NAMES libtommath.a HINTS ${TOMMATH_LIBRARY_DIRS})
if(NOT TOKEN_TOMCRYPT_ARCHIVE OR NOT TOKEN_TOMMATH_ARCHIVE)
  message(FATAL_ERROR "token-lib needs the static archives libtomcrypt.a and libtommath.a "
    "(libtomcrypt-dev and libtommath-dev; scripts/install-deps.sh installs them)")
endif()
add_library(token_private_deps INTERFACE)
target_link_libraries(token_private_deps INTERFACE ${TOKEN_TOMCRYPT_ARCHIVE} ${TOKEN_TOMMATH_ARCHIVE} Threads::Threads)
target_link_options(token_private_deps INTERFACE -Wl,--exclude-libs,libtomcrypt.a:libtommath.a)
