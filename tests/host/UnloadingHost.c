/* A host that loads the library, uses its three interfaces and unloads it again, three times (as
   a program does that loads a PKCS#11 module for a task and lets it go after): PKCS#11 from
   C_Initialize to C_Finalize with a session on the key, the SKF interface on the key and on the
   host (an RSA key made on the host, its public and private operations, SM4), and the Crypt
   interface's host functions. Every unload must take the library out of the process and leave
   no thread and no descriptor of its own; run under valgrind, it must leave nothing on the heap
   either (definitely lost blocks fail it).

   argv[1]: the library; argv[2]: a Mass2 key's device name. Run by
   `token-emu run --cards=mass2+ready:...`. */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include "cryptapi.h"
#include "pkcs11.h"
#include "skf.h"

enum { kCycles = 3 };

static int g_failures;

static void Check(int ok, const char* what, int cycle) {
    if (ok) return;
    fprintf(stderr, "FAILED in cycle %d: %s\n", cycle, what);
    ++g_failures;
}

/* The entries of a /proc/self folder (threads, descriptors). */
static int Entries(const char* folder) {
    DIR* dir = opendir(folder);
    if (!dir) return -1;
    int n = 0;
    for (struct dirent* e; (e = readdir(dir)) != NULL;)
        if (e->d_name[0] != '.') ++n;
    closedir(dir);
    return n;
}

static RSAPRIVATEKEYBLOB g_key; /* made in the first cycle, used in every one */

static void Pkcs11(void* lib, int cycle) {
    CK_C_GetFunctionList getList = (CK_C_GetFunctionList)dlsym(lib, "C_GetFunctionList");
    CK_FUNCTION_LIST_PTR p11 = NULL;
    Check(getList && getList(&p11) == CKR_OK, "C_GetFunctionList", cycle);
    if (!p11) return;
    Check(p11->C_Initialize(NULL) == CKR_OK, "C_Initialize", cycle);
    CK_SLOT_ID slots[6];
    CK_ULONG count = 6;
    Check(p11->C_GetSlotList(CK_TRUE, slots, &count) == CKR_OK && count == 1, "C_GetSlotList finds the key", cycle);
    CK_SESSION_HANDLE session = 0;
    Check(count == 1 && p11->C_OpenSession(slots[0], CKF_SERIAL_SESSION, NULL, NULL, &session) == CKR_OK,
          "C_OpenSession", cycle);
    CK_TOKEN_INFO token;
    Check(p11->C_GetTokenInfo(slots[0], &token) == CKR_OK, "C_GetTokenInfo", cycle);
    CK_MECHANISM sha256 = {CKM_SHA256, NULL, 0};
    CK_BYTE digest[32];
    CK_ULONG digestLen = sizeof digest;
    Check(p11->C_DigestInit(session, &sha256) == CKR_OK &&
              p11->C_Digest(session, (CK_BYTE_PTR) "abc", 3, digest, &digestLen) == CKR_OK,
          "C_Digest", cycle);
    Check(p11->C_CloseSession(session) == CKR_OK, "C_CloseSession", cycle);
    Check(p11->C_Finalize(NULL) == CKR_OK, "C_Finalize", cycle);
}

static void Skf(void* lib, const char* name, int cycle) {
    __typeof__(SKF_ConnectDev)* connect = (__typeof__(SKF_ConnectDev)*)dlsym(lib, "SKF_ConnectDev");
    __typeof__(SKF_DisConnectDev)* disconnect = (__typeof__(SKF_DisConnectDev)*)dlsym(lib, "SKF_DisConnectDev");
    __typeof__(SKF_GenExtRSAKey)* generate = (__typeof__(SKF_GenExtRSAKey)*)dlsym(lib, "SKF_GenExtRSAKey");
    __typeof__(SKF_ExtRSAPubKeyOperation)* pub =
        (__typeof__(SKF_ExtRSAPubKeyOperation)*)dlsym(lib, "SKF_ExtRSAPubKeyOperation");
    __typeof__(SKF_ExtRSAPriKeyOperation)* priv =
        (__typeof__(SKF_ExtRSAPriKeyOperation)*)dlsym(lib, "SKF_ExtRSAPriKeyOperation");
    __typeof__(SKF_SM4_Encrypt_ECB)* sm4 = (__typeof__(SKF_SM4_Encrypt_ECB)*)dlsym(lib, "SKF_SM4_Encrypt_ECB");
    if (!connect || !disconnect || !generate || !pub || !priv || !sm4) {
        Check(0, "the SKF functions", cycle);
        return;
    }
    /* Left unset, as hosts leave an output: the library writes it and reads nothing of it before
       (under valgrind, a read of it is an error). */
    DEVHANDLE device;
    Check(connect(name, &device) == SAR_OK, "SKF_ConnectDev", cycle);
    if (cycle == 0) Check(generate(device, 1024, &g_key) == SAR_OK, "SKF_GenExtRSAKey", cycle);

    RSAPUBLICKEYBLOB publicKey;
    memset(&publicKey, 0, sizeof publicKey);
    publicKey.AlgID = g_key.AlgID;
    publicKey.BitLen = g_key.BitLen;
    memcpy(publicKey.Modulus, g_key.Modulus, sizeof publicKey.Modulus);
    memcpy(publicKey.PublicExponent, g_key.PublicExponent, sizeof publicKey.PublicExponent);
    BYTE message[128] = {0}, sealed[128], opened[128];
    message[127] = 0x2A;
    ULONG sealedLen = sizeof sealed, openedLen = sizeof opened;
    Check(pub(device, &publicKey, message, sizeof message, sealed, &sealedLen) == SAR_OK, "SKF_ExtRSAPubKeyOperation",
          cycle);
    Check(priv(device, &g_key, sealed, sealedLen, opened, &openedLen) == SAR_OK && openedLen == sizeof message &&
              memcmp(opened, message, sizeof message) == 0,
          "SKF_ExtRSAPriKeyOperation gives the message back", cycle);

    BYTE key[16] = {1}, in[16] = {2}, out[16];
    Check(sm4(device, key, in, out) == SAR_OK, "SKF_SM4_Encrypt_ECB", cycle);
    Check(disconnect(device) == SAR_OK, "SKF_DisConnectDev", cycle);
}

static void Crypt(void* lib, int cycle) {
    __typeof__(Crypt_BinaryToBase64String)* encode =
        (__typeof__(Crypt_BinaryToBase64String)*)dlsym(lib, "Crypt_BinaryToBase64String");
    __typeof__(Crypt_GetErrorMsg)* message = (__typeof__(Crypt_GetErrorMsg)*)dlsym(lib, "Crypt_GetErrorMsg");
    if (!encode || !message) {
        Check(0, "the Crypt functions", cycle);
        return;
    }
    char text[16];
    uint32_t textLen = sizeof text;
    Check(
        encode((const unsigned char*)"abc", 3, CRYPT_BASE64_FLAG, text, &textLen) == 0 && strncmp(text, "YWJj", 4) == 0,
        "Crypt_BinaryToBase64String", cycle);
    char msg[128];
    (void)message(10, msg, sizeof msg);
}

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const int threads = Entries("/proc/self/task"), descriptors = Entries("/proc/self/fd");
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
        if (!lib) {
            fprintf(stderr, "%s\n", dlerror());
            return 2;
        }
        Pkcs11(lib, cycle);
        Skf(lib, argv[2], cycle);
        Crypt(lib, cycle);
        Check(dlclose(lib) == 0, "dlclose", cycle);
        Check(dlopen(argv[1], RTLD_NOW | RTLD_NOLOAD) == NULL, "the library is out of the process", cycle);
        Check(Entries("/proc/self/task") == threads, "no thread of the library is left", cycle);
        Check(Entries("/proc/self/fd") == descriptors, "no descriptor of the library is left", cycle);
    }
    if (g_failures == 0) printf("%d loads and unloads: nothing left behind\n", kCycles);
    return g_failures == 0 ? 0 : 1;
}
