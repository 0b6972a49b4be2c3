/* The callers' SKF header as a C program sees it: it compiles as strict C with every warning,
 * and its records have their exact sizes. */
#include <stddef.h>

#include "skf.h"

_Static_assert(sizeof(BOOL) == 1 && sizeof(ULONG) == 4, "interface types");
_Static_assert(sizeof(DEVINFO) == 294 && offsetof(DEVINFO, AlgSymCap) == 198, "DEVINFO");
_Static_assert(sizeof(FILEATTRIBUTE) == 44, "FILEATTRIBUTE");
_Static_assert(sizeof(BLOCKCIPHERPARAM) == 44, "BLOCKCIPHERPARAM");
_Static_assert(sizeof(RSAPUBLICKEYBLOB) == 268, "RSAPUBLICKEYBLOB");
_Static_assert(sizeof(RSAPRIVATEKEYBLOB) == 1164, "RSAPRIVATEKEYBLOB");
_Static_assert(sizeof(ECCPUBLICKEYBLOB) == 132, "ECCPUBLICKEYBLOB");
_Static_assert(sizeof(ECCPRIVATEKEYBLOB) == 68, "ECCPRIVATEKEYBLOB");
_Static_assert(sizeof(ECCSIGNATUREBLOB) == 128, "ECCSIGNATUREBLOB");
_Static_assert(sizeof(ECCCIPHERBLOB) == 168 && offsetof(ECCCIPHERBLOB, Cipher) == 164, "ECCCIPHERBLOB");
_Static_assert(sizeof(ENVELOPEDKEYBLOB) == 376 && offsetof(ENVELOPEDKEYBLOB, ECCCipherBlob) == 208,
               "ENVELOPEDKEYBLOB");
_Static_assert(SAR_BUFFER_TOO_SMALL == 0x0A000020, "result codes");

/* Every function is declared with C linkage: taking its address needs no cast. */
typedef ULONG (*ConnectFn)(const char*, DEVHANDLE*);
ConnectFn skf_header_c_connect(void);
ConnectFn skf_header_c_connect(void) { return &SKF_ConnectDev; }
