/* Containers as a C caller uses them: it knows the SKF interface only through include/skf.h and
 * finds the functions in the library it loaded with dlopen. */
#include "skf_containers.h"

#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

/* These pointer types match the header's declarations; each function is reached only through a
   pointer that dlsym returned, so the program depends on the library's exports and not on
   link-time symbols. */
typedef ULONG (*CreateContainerFn)(HAPPLICATION, const char*, HCONTAINER*);
typedef ULONG (*CloseContainerFn)(HCONTAINER);
typedef ULONG (*GenEccFn)(HCONTAINER, ULONG, ECCPUBLICKEYBLOB*);
typedef ULONG (*GenRsaFn)(HCONTAINER, ULONG, RSAPUBLICKEYBLOB*);
/* No SAME_TYPE line below covers this type; it is loaded only under its decorated C++ name in
   SkfContainerKeys. */
typedef ULONG (*GenRsaExFn)(void*, unsigned int, unsigned int, RSAPUBLICKEYBLOB*);
typedef ULONG (*EccSignFn)(HCONTAINER, const BYTE*, ULONG, ECCSIGNATUREBLOB*);
typedef ULONG (*RsaSignFn)(HCONTAINER, const BYTE*, ULONG, BYTE*, ULONG*);
typedef ULONG (*ImportCertFn)(HCONTAINER, BOOL, const BYTE*, ULONG);
typedef ULONG (*ExportCertFn)(HCONTAINER, BOOL, BYTE*, ULONG*);
typedef ULONG (*EccDecryptFn)(HCONTAINER, const ECCCIPHERBLOB*, BYTE*, ULONG*);
typedef ULONG (*RsaDecryptFn)(HCONTAINER, const BYTE*, ULONG, BYTE*, ULONG*);
typedef ULONG (*ImportSessionKeyFn)(HCONTAINER, ULONG, const BYTE*, ULONG, HANDLE*);
typedef ULONG (*CipherInitFn)(HANDLE, BLOCKCIPHERPARAM);
typedef ULONG (*CipherFn)(HANDLE, const BYTE*, ULONG, BYTE*, ULONG*);
typedef ULONG (*SetSymmKeyFn)(HANDLE, const BYTE*, ULONG, HANDLE*);
typedef ULONG (*MacInitFn)(HANDLE, const BLOCKCIPHERPARAM*, HANDLE*);
typedef ULONG (*DigestInitFn)(DEVHANDLE, ULONG, const ECCPUBLICKEYBLOB*, const BYTE*, ULONG, HANDLE*);
typedef ULONG (*AgreementDataFn)(HCONTAINER, ULONG, ECCPUBLICKEYBLOB*, const BYTE*, ULONG, HANDLE*);
typedef ULONG (*AgreementDataAndKeyFn)(HCONTAINER, ULONG, const ECCPUBLICKEYBLOB*, const ECCPUBLICKEYBLOB*,
                                       ECCPUBLICKEYBLOB*, const BYTE*, ULONG, const BYTE*, ULONG, HANDLE*);
typedef ULONG (*AgreementKeyFn)(HANDLE, const ECCPUBLICKEYBLOB*, const ECCPUBLICKEYBLOB*, const BYTE*, ULONG, HANDLE*);
typedef ULONG (*CloseHandleFn)(HANDLE);

/* The header declares the functions with these types. */
#define SAME_TYPE(fn, type) _Static_assert(_Generic(&fn, type : 1, default : 0), #fn)
/* _Generic on &fn yields 1 only when the declared pointer type is exactly the typedef, so any
   change to a parameter type in the header stops the build. SKF_SM2_GenKeyPair and
   SKF_GenECCKeyPair share one type. */
SAME_TYPE(SKF_CreateContainer, CreateContainerFn);
SAME_TYPE(SKF_CloseContainer, CloseContainerFn);
SAME_TYPE(SKF_GenECCKeyPair, GenEccFn);
SAME_TYPE(SKF_SM2_GenKeyPair, GenEccFn);
SAME_TYPE(SKF_GenRSAKeyPair, GenRsaFn);
SAME_TYPE(SKF_ECCSignData, EccSignFn);
SAME_TYPE(SKF_RSASignData, RsaSignFn);
SAME_TYPE(SKF_ImportCertificate, ImportCertFn);
SAME_TYPE(SKF_ExportCertificate, ExportCertFn);
SAME_TYPE(SKF_ECCDecrypt, EccDecryptFn);
SAME_TYPE(SKF_RSADecrypt, RsaDecryptFn);
SAME_TYPE(SKF_ImportSessionKey, ImportSessionKeyFn);
SAME_TYPE(SKF_EncryptInit, CipherInitFn);
SAME_TYPE(SKF_DecryptInit, CipherInitFn);
SAME_TYPE(SKF_Encrypt, CipherFn);
SAME_TYPE(SKF_Decrypt, CipherFn);
SAME_TYPE(SKF_Mac, CipherFn);
SAME_TYPE(SKF_Digest, CipherFn);
SAME_TYPE(SKF_SetSymmKey, SetSymmKeyFn);
SAME_TYPE(SKF_MacInit, MacInitFn);
SAME_TYPE(SKF_DigestInit, DigestInitFn);
SAME_TYPE(SKF_GenerateAgreementDataWithECC, AgreementDataFn);
SAME_TYPE(SKF_GenerateAgreementDataAndKeyWithECC, AgreementDataAndKeyFn);
SAME_TYPE(SKF_GenerateKeyWithECC, AgreementKeyFn);
SAME_TYPE(SKF_CloseHandle, CloseHandleFn);

/* Only the first missing symbol is recorded, because later misses see failed[0] already set. Each
   walk runs all its LOADs before checking failed, so the message names the first absent export,
   not the last. */
static void* Find(void* lib, const char* name, SkfContainerWalk* w) {
    void* p = dlsym(lib, name);
    if (!p && !w->failed[0]) snprintf(w->failed, sizeof(w->failed), "missing export %s", name);
    return p;
}
/* Writing through void** turns dlsym's object pointer into a function pointer. The macro expects
   `lib` and `w` in scope. */
#define LOAD(type, var, name) \
    type var;                 \
    *(void**)(&var) = Find(lib, name, w)

/* Runs one step; on failure notes it and leaves the walk with 1. */
#define STEP(call)                                                                            \
    do {                                                                                      \
        const ULONG rc_ = (call);                                                             \
        if (rc_ != SAR_OK) {                                                                  \
            snprintf(w->failed, sizeof(w->failed), "%s: 0x%08lX", #call, (unsigned long)rc_); \
            return 1;                                                                         \
        }                                                                                     \
    } while (0)

/* Clearing failed first keeps an earlier walk's message from making this one return 1. The
   containers w->sm2 and w->rsa stay open after this returns; SkfContainerUse signs and decrypts
   with them and closes them, so it must run after this walk. */
int SkfContainerKeys(void* lib, SkfContainerWalk* w) {
    w->failed[0] = '\0';
    LOAD(CreateContainerFn, createContainer, "SKF_CreateContainer");
    LOAD(GenEccFn, genEcc, "SKF_GenECCKeyPair");
    LOAD(GenEccFn, sm2GenKeyPair, "SKF_SM2_GenKeyPair");
    LOAD(GenRsaFn, genRsa, "SKF_GenRSAKeyPair");
    /* A C++ export: its decorated name. */
    LOAD(GenRsaExFn, genRsaEx, "_Z19SKF_GenRSAKeyPairExPvjjP23Struct_RSAPUBLICKEYBLOB");
    /* A missing export ends the walk before any call reaches the key. */
    if (w->failed[0]) return 1;
    STEP(createContainer(w->app, "C-SM2", &w->sm2));
    /* C-SM2 gets two pairs: SGD_SM2_1 through SKF_GenECCKeyPair into eccSign, then
       SKF_SM2_GenKeyPair into eccExchange. */
    STEP(genEcc(w->sm2, SGD_SM2_1, &w->eccSign));
    STEP(sm2GenKeyPair(w->sm2, 0, &w->eccExchange));
    STEP(createContainer(w->app, "C-RSA", &w->rsa));
    STEP(genRsa(w->rsa, 2048, &w->rsaSign));
    /* The second 2048-bit pair in C-RSA comes from the decorated export, with its public blob in
       rsaExchange. */
    STEP(genRsaEx(w->rsa, 0, 2048, &w->rsaExchange));
    return 0;
}

/* Two new containers agree on an SM2 key; 1 in *agreed when what one key encrypts the other
 * decrypts. */
static int Agree(void* lib, SkfContainerWalk* w, int* agreed) {
    /* The lengths passed below drop the terminating NUL: "alice" is 5 bytes, "bob" is 3. */
    static const BYTE idA[] = "alice", idB[] = "bob";
    LOAD(CreateContainerFn, createContainer, "SKF_CreateContainer");
    LOAD(CloseContainerFn, closeContainer, "SKF_CloseContainer");
    LOAD(GenEccFn, sm2GenKeyPair, "SKF_SM2_GenKeyPair");
    LOAD(AgreementDataFn, agreementData, "SKF_GenerateAgreementDataWithECC");
    LOAD(AgreementDataAndKeyFn, agreementDataAndKey, "SKF_GenerateAgreementDataAndKeyWithECC");
    LOAD(AgreementKeyFn, agreementKey, "SKF_GenerateKeyWithECC");
    LOAD(CipherInitFn, encryptInit, "SKF_EncryptInit");
    LOAD(CipherInitFn, decryptInit, "SKF_DecryptInit");
    LOAD(CipherFn, encrypt, "SKF_Encrypt");
    LOAD(CipherFn, decrypt, "SKF_Decrypt");
    LOAD(CloseHandleFn, closeHandle, "SKF_CloseHandle");
    if (w->failed[0]) return 1;
    HCONTAINER a = NULL, b = NULL;
    ECCPUBLICKEYBLOB pubA, pubB, tempA, tempB;
    HANDLE agreement = NULL, keyA = NULL, keyB = NULL;
    BLOCKCIPHERPARAM p;
    BYTE cipher[32], back[32];
    /* Each length starts at its buffer's capacity, 32 bytes, and is an in/out argument. */
    ULONG n = sizeof(cipher), m = sizeof(back);
    /* A zeroed parameter gives no IV, which fits the SGD_SM4_ECB mode both sides agree on. */
    memset(&p, 0, sizeof(p));
    STEP(createContainer(w->app, "C-ALICE", &a));
    STEP(createContainer(w->app, "C-BOB", &b));
    STEP(sm2GenKeyPair(a, 0, &pubA));
    STEP(sm2GenKeyPair(b, 0, &pubB));
    /* Alice's temporary key and agreement handle come first. Bob then derives keyB from Alice's
       public and temporary keys and returns tempB. Alice finishes last through the agreement
       handle. Each side passes Bob's id as 3 bytes and Alice's as 5. */
    STEP(agreementData(a, SGD_SM4_ECB, &tempA, idA, 5, &agreement));
    STEP(agreementDataAndKey(b, SGD_SM4_ECB, &pubA, &tempA, &tempB, idB, 3, idA, 5, &keyB));
    STEP(agreementKey(agreement, &pubB, &tempB, idB, 3, &keyA));
    STEP(encryptInit(keyA, p));
    STEP(encrypt(keyA, w->plain, sizeof(w->plain), cipher, &n));
    STEP(decryptInit(keyB, p));
    STEP(decrypt(keyB, cipher, n, back, &m));
    *agreed = n == sizeof(cipher) && m == sizeof(back) && memcmp(back, w->plain, sizeof(back)) == 0 &&
              memcmp(cipher, w->plain, sizeof(cipher)) != 0;
    STEP(closeHandle(keyA));
    STEP(closeHandle(keyB));
    STEP(closeHandle(agreement));
    STEP(closeContainer(a));
    STEP(closeContainer(b));
    return 0;
}

/* The session key unwrapped in `alg` encrypts plain into out. */
static int EncryptWithImported(void* lib, SkfContainerWalk* w, ULONG alg, BYTE out[32]) {
    LOAD(ImportSessionKeyFn, importSessionKey, "SKF_ImportSessionKey");
    LOAD(CipherInitFn, encryptInit, "SKF_EncryptInit");
    LOAD(CipherFn, encrypt, "SKF_Encrypt");
    LOAD(CloseHandleFn, closeHandle, "SKF_CloseHandle");
    if (w->failed[0]) return 1;
    HANDLE key = NULL;
    BLOCKCIPHERPARAM p;
    ULONG n = 32;
    memset(&p, 0, sizeof(p));
    memcpy(p.IV, w->iv, sizeof(w->iv));
    p.IVLen = sizeof(w->iv);
    STEP(importSessionKey(w->rsa, alg, w->wrappedKey, sizeof(w->wrappedKey), &key));
    STEP(encryptInit(key, p));
    STEP(encrypt(key, w->plain, sizeof(w->plain), out, &n));
    /* STEP on a conditional turns a length other than 32 into SAR_FAIL, so the failure message
       shows the expression text. */
    STEP(n == 32 ? SAR_OK : SAR_FAIL);
    STEP(closeHandle(key));
    return 0;
}

/* The walk needs SkfContainerKeys to have run on the same w. Its results land in w's output fields
   for the caller to compare, and it closes both containers at the end. */
int SkfContainerUse(void* lib, SkfContainerWalk* w) {
    w->failed[0] = '\0';
    LOAD(CloseContainerFn, closeContainer, "SKF_CloseContainer");
    LOAD(EccSignFn, eccSign, "SKF_ECCSignData");
    LOAD(RsaSignFn, rsaSign, "SKF_RSASignData");
    LOAD(ImportCertFn, importCertificate, "SKF_ImportCertificate");
    LOAD(ExportCertFn, exportCertificate, "SKF_ExportCertificate");
    LOAD(EccDecryptFn, eccDecrypt, "SKF_ECCDecrypt");
    LOAD(RsaDecryptFn, rsaDecrypt, "SKF_RSADecrypt");
    LOAD(SetSymmKeyFn, setSymmKey, "SKF_SetSymmKey");
    LOAD(MacInitFn, macInit, "SKF_MacInit");
    LOAD(CipherFn, mac, "SKF_Mac");
    LOAD(DigestInitFn, digestInit, "SKF_DigestInit");
    LOAD(CipherFn, digest, "SKF_Digest");
    LOAD(CloseHandleFn, closeHandle, "SKF_CloseHandle");
    if (w->failed[0]) return 1;

    STEP(eccSign(w->sm2, w->e, sizeof(w->e), &w->eccSignature));
    /* Output lengths are reset to the buffer size before each call, since the library overwrites
       them with the length it wrote. */
    w->rsaSignatureLength = sizeof(w->rsaSignature);
    STEP(rsaSign(w->rsa, w->digestInfo, sizeof(w->digestInfo), w->rsaSignature, &w->rsaSignatureLength));

    STEP(importCertificate(w->sm2, TRUE, w->certificate, w->certificateLength));
    /* A NULL buffer with length 0 asks only for the certificate's size. The size is checked
       against certificateBack's capacity before the second call copies the certificate. */
    w->certificateBackLength = 0;
    STEP(exportCertificate(w->sm2, TRUE, NULL, &w->certificateBackLength));
    STEP(w->certificateBackLength <= sizeof(w->certificateBack) ? SAR_OK : SAR_FAIL);
    STEP(exportCertificate(w->sm2, TRUE, w->certificateBack, &w->certificateBackLength));

    w->eccPlainLength = sizeof(w->eccPlain);
    STEP(eccDecrypt(w->sm2, w->eccCipher, w->eccPlain, &w->eccPlainLength));
    w->rsaPlainLength = sizeof(w->rsaPlain);
    STEP(rsaDecrypt(w->rsa, w->rsaCipher, sizeof(w->rsaCipher), w->rsaPlain, &w->rsaPlainLength));

    /* The same key, IV and plain text go through both modes, into w->ecb and w->cbc. If ECB fails,
       || skips the CBC call. */
    if (EncryptWithImported(lib, w, SGD_SM4_ECB, w->ecb) || EncryptWithImported(lib, w, SGD_SM4_CBC, w->cbc)) return 1;

    HANDLE macKey = NULL, macHandle = NULL, hash = NULL;
    BLOCKCIPHERPARAM p;
    ULONG n = sizeof(w->mac);
    memset(&p, 0, sizeof(p));
    memcpy(p.IV, w->iv, sizeof(w->iv));
    p.IVLen = sizeof(w->iv);
    /* The MAC key is set on the device handle from the raw bytes in w->macKey, and the MAC uses
       the same IV as the ciphers. */
    STEP(setSymmKey(w->dev, w->macKey, SGD_SM4_MAC, &macKey));
    STEP(macInit(macKey, &p, &macHandle));
    STEP(mac(macHandle, w->plain, sizeof(w->plain), w->mac, &n));
    STEP(closeHandle(macHandle));
    STEP(closeHandle(macKey));
    n = sizeof(w->sm3);
    /* A NULL public key with a zero-length id asks for a plain SM3 hash, with no SM2
       preprocessing. */
    STEP(digestInit(w->dev, SGD_SM3, NULL, NULL, 0, &hash));
    STEP(digest(hash, w->plain, sizeof(w->plain), w->sm3, &n));
    STEP(closeHandle(hash));

    /* The agreement uses its own containers, C-ALICE and C-BOB, so it runs before C-SM2 and C-RSA
       are closed without touching their keys. */
    if (Agree(lib, w, &w->agreed)) return 1;
    STEP(closeContainer(w->sm2));
    STEP(closeContainer(w->rsa));
    return 0;
}
