/* A C caller of the shipped library: loads it with dlopen, knows it only through
 * include/pkcs11.h, and checks the packed layout, the function list and the functions built
 * so far. Usage: p11_c_abi path/to/libtoken-lib.so */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <link.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "pkcs11.h"

_Static_assert(sizeof(CK_ULONG) == 4, "4-byte CK_ULONG");
_Static_assert(sizeof(CK_INFO) == 72, "CK_INFO");
_Static_assert(sizeof(CK_SLOT_INFO) == 104, "CK_SLOT_INFO");
_Static_assert(sizeof(CK_TOKEN_INFO) == 160, "CK_TOKEN_INFO");
_Static_assert(sizeof(CK_SESSION_INFO) == 16, "CK_SESSION_INFO");
_Static_assert(sizeof(CK_MECHANISM_INFO) == 12, "CK_MECHANISM_INFO");
_Static_assert(sizeof(CK_MECHANISM) == 16, "CK_MECHANISM");
_Static_assert(sizeof(CK_ATTRIBUTE) == 16, "CK_ATTRIBUTE");
_Static_assert(sizeof(CK_C_INITIALIZE_ARGS) == 44, "CK_C_INITIALIZE_ARGS");
_Static_assert(sizeof(CK_FUNCTION_LIST) == 546, "CK_FUNCTION_LIST");
_Static_assert(offsetof(CK_TOKEN_INFO, utcTime) == 144, "CK_TOKEN_INFO.utcTime");
_Static_assert(offsetof(CK_ATTRIBUTE, ulValueLen) == 12, "CK_ATTRIBUTE.ulValueLen");
_Static_assert(offsetof(CK_FUNCTION_LIST, C_WaitForSlotEvent) == 2 + 8 * 67, "last function");

static int failures = 0;

#define CHECK(cond)                                                            \
    do {                                                                       \
        if (!(cond)) {                                                         \
            fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                                        \
        }                                                                      \
    } while (0)

/* The path of the first loaded object whose path contains `part`. */
struct Found {
    const char* part;
    char path[512];
};

static int FindObject(struct dl_phdr_info* info, size_t size, void* data) {
    struct Found* found = (struct Found*)data;
    (void)size;
    if (info->dlpi_name && strstr(info->dlpi_name, found->part) && strlen(info->dlpi_name) < sizeof(found->path)) {
        strcpy(found->path, info->dlpi_name);
        return 1;
    }
    return 0;
}

/* The logging library registers its flags with the flags library when it loads, and the flags
 * library frees that registry only through its own shut-down call, which belongs to the program
 * that owns the flags. Unloaded with the library under test, the registry would count as leaked
 * in the sanitizer build; kept loaded, it stays reachable. Everything else is unloaded. */
static void KeepFlagsLibraryLoaded(void) {
    struct Found found = {"/libgflags.so", ""};
    dl_iterate_phdr(FindObject, &found);
    if (found.path[0]) dlopen(found.path, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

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

    CK_C_GetFunctionList getList = (CK_C_GetFunctionList)dlsym(lib, "C_GetFunctionList");
    CK_C_GetInfo getInfo = (CK_C_GetInfo)dlsym(lib, "C_GetInfo");
    CHECK(getList != NULL);
    CHECK(getInfo != NULL);
    if (!getList || !getInfo) return 1;
    /* The mechanism functions are exported like the others. */
    CHECK(dlsym(lib, "C_SignInit") != NULL && dlsym(lib, "C_UnwrapKey") != NULL);

    CHECK(getList(NULL) == CKR_ARGUMENTS_BAD);
    CK_FUNCTION_LIST_PTR list = NULL;
    CHECK(getList(&list) == CKR_OK);
    if (!list) return 1;
    CHECK(list->version.major == 2 && list->version.minor == 0);
    CHECK(list->C_GetFunctionList == getList);
    CHECK(list->C_GetInfo == getInfo);

    CK_INFO info;
    CHECK(getInfo(&info) == CKR_CRYPTOKI_NOT_INITIALIZED);
    CK_C_INITIALIZE_ARGS args;
    memset(&args, 0, sizeof(args));
    args.flags = CKF_OS_LOCKING_OK;
    CHECK(list->C_Initialize(&args) == CKR_OK);
    CHECK(list->C_Initialize(NULL) == CKR_CRYPTOKI_ALREADY_INITIALIZED);

    memset(&info, 0, sizeof(info));
    CHECK(getInfo(&info) == CKR_OK);
    CHECK(info.cryptokiVersion.major == 2 && info.cryptokiVersion.minor == 1);
    CHECK(memcmp(info.manufacturerID, "VORTAN PKCS11                   ", 32) == 0);
    CHECK(info.flags == 0);
    CHECK(memcmp(info.libraryDescription, "VORTAN Cryptki library          ", 32) == 0);
    CHECK(info.libraryVersion.major == 1 && info.libraryVersion.minor == 0);

    CK_ULONG count = 0;
    CHECK(list->C_GetMechanismList(0x100, NULL, &count) == CKR_OK);
    CHECK(count == 21);
    CK_MECHANISM_TYPE types[21];
    count = 21;
    CHECK(list->C_GetMechanismList(0x105, types, &count) == CKR_OK);
    CHECK(types[0] == CKM_RSA_X_509 && types[20] == CKM_SHA_1);
    CK_MECHANISM_INFO mech;
    CHECK(list->C_GetMechanismInfo(0x100, CKM_DES3_CBC_PAD, &mech) == CKR_OK);
    CHECK(mech.ulMinKeySize == 192 && mech.ulMaxKeySize == 192 && mech.flags == (CKF_ENCRYPT | CKF_DECRYPT));
    CHECK(list->C_GetMechanismInfo(0x106, CKM_MD5, &mech) == CKR_SLOT_ID_INVALID);

    /* Exported functions are their own entries; a session handle of 0 is refused. */
    CHECK((void*)list->C_SignInit == dlsym(lib, "C_SignInit"));
    CHECK(list->C_SignInit(0, NULL, 0) == CKR_SESSION_HANDLE_INVALID);
    CHECK((void*)list->C_OpenSession == dlsym(lib, "C_OpenSession"));
    CK_SESSION_HANDLE session = 0;
    CHECK(list->C_OpenSession(0x106, CKF_SERIAL_SESSION, NULL, NULL, &session) == CKR_SLOT_ID_INVALID);

    CHECK(list->C_Finalize(NULL) == CKR_OK);
    CHECK(getInfo(&info) == CKR_CRYPTOKI_NOT_INITIALIZED);
    /* Unloading runs the library's static destructors, the logging set-up's among them. */
    KeepFlagsLibraryLoaded();
    CHECK(dlclose(lib) == 0);
    CHECK(dlopen(argv[1], RTLD_NOW | RTLD_NOLOAD) == NULL);
    if (failures == 0) printf("PKCS#11 C interface: all checks passed\n");
    return failures == 0 ? 0 : 1;
}
