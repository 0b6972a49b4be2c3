# The certificate authority that the built token-lib trusts (the exported ZEBCA_RSA, used by
# Crypt_GetCertStatus and the handshake). A deployment names its own CA certificate, as one DER
# file, with -DTOKEN_CA_CERT=<file>; a build that names none trusts no CA (a deployment may also
# name its CA at run time, with the setting crypt.ca_cert). No CA is built in by default: the
# only CA certificates in this repository are test fixtures whose private keys lie beside them.
set(TOKEN_CA_CERT "" CACHE FILEPATH "DER certificate of the CA that token-lib trusts (empty: none)")

# Writes the bytes of `file`, which must hold exactly one DER SEQUENCE (a certificate), to `out`
# as the items of a C initialiser ("0x30,0x82,..."). The output is rewritten only when it changes,
# and CMake runs again when the file changes.
function(token_der_initialiser file out)
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "${file} does not exist")
  endif()
  file(READ "${file}" hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  set(total 0)
  if(size GREATER 4)
    string(SUBSTRING "${hex}" 0 2 tag)
    string(SUBSTRING "${hex}" 2 2 first)
    string(SUBSTRING "${hex}" 4 4 two)
    string(SUBSTRING "${hex}" 4 2 one)
    if(tag STREQUAL "30" AND first STREQUAL "82")
      math(EXPR total "4 + 0x${two}")
    elseif(tag STREQUAL "30" AND first STREQUAL "81")
      math(EXPR total "3 + 0x${one}")
    endif()
  endif()
  if(NOT total EQUAL size)
    message(FATAL_ERROR "${file} is not one DER certificate (convert a PEM file with "
                        "openssl x509 -outform DER)")
  endif()
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," items "${hex}")
  file(CONFIGURE OUTPUT "${out}" CONTENT "${items}\n")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${file}")
endfunction()

# Gives `target` the generated include "cryptapilib/ZebcaRsaDer.inc": the bytes of
# TOKEN_CA_CERT, or a DER NULL (05 00), which no caller takes for a certificate, when the build
# names no CA.
function(token_add_ca_certificate target)
  set(dir ${CMAKE_BINARY_DIR}/generated)
  set(out ${dir}/cryptapilib/ZebcaRsaDer.inc)
  if(TOKEN_CA_CERT)
    token_der_initialiser("${TOKEN_CA_CERT}" "${out}")
  else()
    file(CONFIGURE OUTPUT "${out}" CONTENT "0x05,0x00,\n")
  endif()
  target_include_directories(${target} PRIVATE ${dir})
endfunction()
