# Installs the build into WORK_DIR/prefix, checks what landed there, builds the example against
# the installed copy with pkg-config and runs it on a ready Mass1 key.
function(run what)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE rc OUTPUT_VARIABLE out
    ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}${err}")
  endif()
  set(output "${out}" PARENT_SCOPE)
endfunction()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})  # also where the example writes its files
run("cmake --install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# The library under its versioned name, with the soname and development links.
set(lib ${prefix}/lib/libtoken-lib.so)
foreach(file ${lib}.1.0.0 ${lib}.1 ${lib}
             ${prefix}/include/token-lib/skf.h ${prefix}/include/token-lib/skf_records.h
             ${prefix}/include/token-lib/pkcs11.h ${prefix}/include/token-lib/pkcs11t.h
             ${prefix}/include/token-lib/pkcs11f.h ${prefix}/include/token-lib/cryptapi.h
             ${prefix}/lib/pkgconfig/token-lib.pc)
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
# tokendesk when the build has it (DESK: its file in the build), and not otherwise.
if(DESK AND EXISTS "${DESK}")
  if(NOT EXISTS ${prefix}/bin/tokendesk)
    message(FATAL_ERROR "not installed: ${prefix}/bin/tokendesk")
  endif()
elseif(EXISTS ${prefix}/bin/tokendesk)
  message(FATAL_ERROR "installed, though not built: ${prefix}/bin/tokendesk")
endif()
file(READ_SYMLINK ${lib} target)
if(NOT target STREQUAL "libtoken-lib.so.1")
  message(FATAL_ERROR "libtoken-lib.so links to '${target}', not to the soname libtoken-lib.so.1")
endif()
run("readelf" readelf -d ${lib}.1.0.0)
if(NOT output MATCHES "\\(SONAME\\)[^\n]*\\[libtoken-lib\\.so\\.1\\]")
  message(FATAL_ERROR "libtoken-lib.so.1.0.0 does not carry the soname libtoken-lib.so.1:\n${output}")
endif()

# A caller's build, as the README gives it for a prefix the loader does not search: the flags
# from pkg-config and a run path to the library.
set(ENV{PKG_CONFIG_PATH} ${prefix}/lib/pkgconfig)
run("pkg-config" ${PKG_CONFIG} --cflags --libs token-lib)
separate_arguments(flags UNIX_COMMAND "${output}")
set(program ${WORK_DIR}/sign_example)
run("building the example" ${CC} -std=c11 -Wall -Wextra -Werror ${EXAMPLE} ${flags} -Wl,-rpath,${prefix}/lib
  -o ${program})
run("readelf" readelf -d ${program})
if(NOT output MATCHES "\\(NEEDED\\)[^\n]*\\[libtoken-lib\\.so\\.1\\]")
  message(FATAL_ERROR "the example does not need libtoken-lib.so.1:\n${output}")
endif()
string(FIND "${output}" "[${prefix}/lib]" runpath)
if(runpath EQUAL -1)
  message(FATAL_ERROR "the example has no run path to ${prefix}/lib:\n${output}")
endif()

# Run against the installed copy, which the run path finds (the key's preparation loads it as
# well).
run("the example on a ready Mass1 key"
  ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH TOKEN_LIB=${lib}
  ${TOKEN_EMU} run --cards=mass1+ready:sg3_zqw_sk_ukey --preload=${PRELOAD} --
  ${program} /dev/sg3_zqw_sk_ukey 39517264)
if(NOT output MATCHES "signed\n$")
  message(FATAL_ERROR "the example did not sign:\n${output}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
