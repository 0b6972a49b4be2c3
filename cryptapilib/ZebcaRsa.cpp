#include "include/cryptapi.h"

// The certificate authority that the build names (TOKEN_CA_CERT, cmake/ca_cert.cmake), as DER; a
// DER NULL (05 00) when the build names none. Callers read its length from its DER header.
extern "C" const unsigned char ZEBCA_RSA[] = {
#include "cryptapilib/ZebcaRsaDer.inc"
};
