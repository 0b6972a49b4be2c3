# What `cmake --install` puts under the prefix: libtoken-lib.so with its versioned soname, the
# headers for its callers (in include/token-lib/, since pkcs11.h is a common name), tokendesk (when
# built) and a pkg-config file, so that a caller builds with `pkg-config --cflags --libs token-lib`.
include(GNUInstallDirs)

set(TOKEN_LIB_VERSION 1.0.0)
set(TOKEN_LIB_SOVERSION 1)
# The build directory keeps libtoken-lib.so as a link to the versioned file, the name programs
# and tests load it by.
set_target_properties(token-lib PROPERTIES VERSION ${TOKEN_LIB_VERSION} SOVERSION ${TOKEN_LIB_SOVERSION})

install(TARGETS token-lib LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES
  ${PROJECT_SOURCE_DIR}/include/skf.h ${PROJECT_SOURCE_DIR}/include/skf_records.h
  ${PROJECT_SOURCE_DIR}/include/pkcs11.h ${PROJECT_SOURCE_DIR}/include/pkcs11t.h
  ${PROJECT_SOURCE_DIR}/include/pkcs11f.h ${PROJECT_SOURCE_DIR}/include/cryptapi.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/token-lib)
# tokendesk when it was built: `scripts/build.sh` builds the library only, and its install then
# installs the library, headers and pkg-config file.
if(TARGET tokendesk)
  install(TARGETS tokendesk RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} OPTIONAL)
endif()

# The .pc file names the prefix the install goes to, which `cmake --install --prefix DIR` may
# choose then: it is written at install time.
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(token_pc_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    # ${prefix} stays a reference to the .pc file's own prefix variable.
    set(token_pc_${dir} "\\\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
install(CODE "
  set(TOKEN_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  set(TOKEN_PC_LIBDIR \"${token_pc_LIBDIR}\")
  set(TOKEN_PC_INCLUDEDIR \"${token_pc_INCLUDEDIR}\")
  set(TOKEN_LIB_VERSION ${TOKEN_LIB_VERSION})
  set(TOKEN_PC_IN \"${CMAKE_CURRENT_LIST_DIR}/token-lib.pc.in\")
  set(TOKEN_PC_OUT \"${CMAKE_BINARY_DIR}/install/token-lib.pc\")
  include(\"${CMAKE_CURRENT_LIST_DIR}/token-lib-pc.cmake\")
")
install(FILES ${CMAKE_BINARY_DIR}/install/token-lib.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
