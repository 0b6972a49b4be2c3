find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
pkg_check_modules(TOMCRYPT REQUIRED IMPORTED_TARGET libtomcrypt)
pkg_check_modules(TOMMATH REQUIRED IMPORTED_TARGET libtommath)

# Everything the core links: LibTomCrypt (with LibTomMath as its math back-end) and threads. The
# core writes its log itself and needs no logging library.
add_library(token_deps INTERFACE)
target_compile_definitions(token_deps INTERFACE LTM_DESC)
target_link_libraries(token_deps INTERFACE PkgConfig::TOMCRYPT PkgConfig::TOMMATH Threads::Threads)
