/* A C caller of the shipped library: loads it with dlopen, knows the SKF interface only through
 * include/skf.h, and checks the records' layout, the functions' types and the device functions
 * that need no key. Usage: skf_c_abi path/to/libtoken-lib.so */
#include <dlfcn.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "skf.h"

_Static_assert(sizeof(BOOL) == 1 && sizeof(ULONG) == 4 && sizeof(HANDLE) == sizeof(void*), "interface types");
_Static_assert(sizeof(DEVINFO) == 294 && offsetof(DEVINFO, AlgSymCap) == 198, "DEVINFO");
_Static_assert(sizeof(FILEATTRIBUTE) == 44, "FILEATTRIBUTE");
_Static_assert(sizeof(BLOCKCIPHERPARAM) == 44, "BLOCKCIPHERPARAM");
_Static_assert(sizeof(RSAPUBLICKEYBLOB) == 268, "RSAPUBLICKEYBLOB");
_Static_assert(sizeof(RSAPRIVATEKEYBLOB) == 1164, "RSAPRIVATEKEYBLOB");
_Static_assert(sizeof(ECCPUBLICKEYBLOB) == 132, "ECCPUBLICKEYBLOB");
_Static_assert(sizeof(ECCPRIVATEKEYBLOB) == 68, "ECCPRIVATEKEYBLOB");
_Static_assert(sizeof(ECCSIGNATUREBLOB) == 128, "ECCSIGNATUREBLOB");
_Static_assert(sizeof(ECCCIPHERBLOB) == 168 && offsetof(ECCCIPHERBLOB, Cipher) == 164, "ECCCIPHERBLOB");
_Static_assert(sizeof(ENVELOPEDKEYBLOB) == 376 && offsetof(ENVELOPEDKEYBLOB, ECCCipherBlob) == 208, "ENVELOPEDKEYBLOB");

typedef ULONG (*ConfigDevFn)(const char*);
typedef ULONG (*EnumDevFn)(BOOL, LPSTR, ULONG*);
typedef ULONG (*ConnectDevFn)(const char*, DEVHANDLE*);
typedef ULONG (*DisConnectDevFn)(DEVHANDLE);
typedef ULONG (*GetDevStateFn)(const char*, ULONG*);
typedef ULONG (*CloseHandleFn)(HANDLE);
typedef ULONG (*CancelWaitFn)(void);
typedef ULONG (*WaitFn)(LPSTR, ULONG*, ULONG*);
typedef ULONG (*GoBootFn)(const char*);
typedef ULONG (*SerialFn)(void*, char*);

/* The header declares the functions with these types (checked without referring to them). */
#define SAME_TYPE(fn, type) _Static_assert(_Generic(&fn, type : 1, default : 0), #fn)
SAME_TYPE(SKF_ConfigDev, ConfigDevFn);
SAME_TYPE(SKF_EnumDev, EnumDevFn);
SAME_TYPE(SKF_ConnectDev, ConnectDevFn);
SAME_TYPE(SKF_DisConnectDev, DisConnectDevFn);
SAME_TYPE(SKF_GetDevState, GetDevStateFn);
SAME_TYPE(SKF_CloseHandle, CloseHandleFn);
SAME_TYPE(SKF_CancelWaitForDevEvent, CancelWaitFn);
SAME_TYPE(SKF_WaitForDevEvent, WaitFn);
SAME_TYPE(SKF_GoBoot, GoBootFn);

static int failures = 0;

#define CHECK(cond)                                                            \
    do {                                                                       \
        if (!(cond)) {                                                         \
            fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                                        \
        }                                                                      \
    } while (0)

/* dlsym's object pointer to a function pointer, the way POSIX allows. */
static void* Find(void* lib, const char* name) {
    void* p = dlsym(lib, name);
    if (!p) fprintf(stderr, "missing: %s\n", name);
    return p;
}
#define LOAD(type, var, name) \
    type var;                 \
    *(void**)(&var) = Find(lib, name)

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s libtoken-lib.so\n", argv[0]);
        return 2;
    }
    void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        fprintf(stderr, "dlopen: %s\n", dlerror());
        return 2;
    }
    LOAD(ConfigDevFn, configDev, "SKF_ConfigDev");
    LOAD(EnumDevFn, enumDev, "SKF_EnumDev");
    LOAD(ConnectDevFn, connectDev, "SKF_ConnectDev");
    LOAD(DisConnectDevFn, disconnectDev, "SKF_DisConnectDev");
    LOAD(GetDevStateFn, getDevState, "SKF_GetDevState");
    LOAD(CloseHandleFn, closeHandle, "SKF_CloseHandle");
    LOAD(CancelWaitFn, cancelWait, "SKF_CancelWaitForDevEvent");
    LOAD(WaitFn, waitEvent, "SKF_WaitForDevEvent");
    LOAD(GoBootFn, goBoot, "SKF_GoBoot");
    /* The C++ functions under their decorated names. */
    LOAD(SerialFn, serialNumber, "_Z22SKF_GetDevSerailNumberPvPc");
    CHECK(Find(lib, "_Z15SKF_InitKeyInfoPvPKcS1_PKhiS1_S1_") != NULL);
    if (!configDev || !enumDev || !connectDev || !disconnectDev || !getDevState || !closeHandle || !cancelWait ||
        !waitEvent || !goBoot || !serialNumber)
        return 1;

    /* A configured name is what enumeration reports, present or not. */
    CHECK(configDev("/dev/sg9") == SAR_OK);
    ULONG size = 0;
    CHECK(enumDev(TRUE, NULL, &size) == SAR_OK && size == 10);
    char list[16];
    size = 9;
    CHECK(enumDev(TRUE, list, &size) == SAR_BUFFER_TOO_SMALL && size == 10);
    size = sizeof(list);
    CHECK(enumDev(TRUE, list, &size) == SAR_OK && size == 10 && memcmp(list, "/dev/sg9\0\0", 10) == 0);
    CHECK(configDev("") == SAR_OK);

    DEVHANDLE dev = NULL;
    CHECK(connectDev("no family", &dev) == SAR_INVALIDPARAMERR && dev == NULL);
    CHECK(goBoot("no family") == SAR_INVALIDPARAMERR);
    CHECK(disconnectDev((DEVHANDLE)0x7ffffff0) == SAR_INVALIDHANDLEERR);
    CHECK(closeHandle((HANDLE)0x7ffffff0) == SAR_INVALIDHANDLEERR);
    ULONG state = 7;
    CHECK(getDevState("/dev/sg_absent_skf_c_abi", &state) == SAR_OK && state == 0);
    char serial[SKF_SERIAL_NUMBER_MAX + 1];
    CHECK(serialNumber((void*)0x7ffffff0, serial) == SAR_INVALIDHANDLEERR);

    /* A cancel before the wait ends it at once, with nothing written. */
    CHECK(cancelWait() == SAR_OK);
    char name[64];
    ULONG length = sizeof(name), event = 0xBB;
    CHECK(waitEvent(name, &length, &event) == SAR_OK && event == 0xBB && length == sizeof(name));

    /* The library stays loaded until the process ends (see the PKCS#11 program). */
    if (failures == 0) printf("SKF C interface: all checks passed\n");
    return failures == 0 ? 0 : 1;
}
