/* A library that a host loads with RTLD_GLOBAL before token-lib, defining token-lib's exported
   trust anchor ZEBCA_RSA as a CA certificate of its own choosing (the test CA, whose private key
   anyone with the repository holds). token-lib must go on reading its own. */
const unsigned char ZEBCA_RSA[] = {
#include "DecoyAnchorDer.inc"
};
