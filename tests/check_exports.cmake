# Every dynamic symbol that token-lib defines must be a C export (no C++ mangling), apart from
# the few exports that the interface itself declares with decorated names.
execute_process(COMMAND nm -D --defined-only ${LIB} OUTPUT_VARIABLE syms RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIB}")
endif()
set(allowed_mangled
  # decorated exports of the interface, written as c++filt shows them
  # DER functions of the PKCS#11 side (same names as the general DER codec, non-constant pointers)
  "ber_decode_SEQUENCE(unsigned char*, unsigned int, unsigned char**, unsigned int*, unsigned int*)"
  "ber_decode_INTEGER(unsigned char*, unsigned int, unsigned char**, unsigned int*, unsigned int*)"
  "ber_decode_OCTET_STRING(unsigned char*, unsigned int, unsigned char**, unsigned int*, unsigned int*)"
  "pass_bit_string(unsigned char*, unsigned int, unsigned char**, unsigned int*, unsigned int*)"
  "ber_encode_SEQUENCE(unsigned char**, unsigned int*, unsigned char*, unsigned int)"
  "ber_encode_INTEGER(unsigned char**, unsigned int*, unsigned char*, unsigned int)"
  "ber_encode_OCTET_STRING(unsigned char**, unsigned int*, unsigned char*, unsigned int)"
)
string(REPLACE "\n" ";" lines "${syms}")
set(bad "")
foreach(line ${lines})
  string(REGEX REPLACE "^[0-9a-fA-F]* *[A-Za-z] " "" sym "${line}")
  if(sym MATCHES "^_Z")
    execute_process(COMMAND c++filt ${sym} OUTPUT_VARIABLE demangled OUTPUT_STRIP_TRAILING_WHITESPACE)
    set(ok FALSE)
    foreach(a ${allowed_mangled})
      if(demangled STREQUAL a)
        set(ok TRUE)
      endif()
    endforeach()
    if(NOT ok)
      list(APPEND bad "${demangled}")
    endif()
  endif()
endforeach()
if(bad)
  message(FATAL_ERROR "internal C++ symbols exported from token-lib:\n${bad}")
endif()
