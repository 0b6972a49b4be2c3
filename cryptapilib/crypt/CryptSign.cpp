/*
 * Reads certificates, hashes with SHA-1, and makes and checks RSA signatures for a Crypt context
 * through the library's SKF exports, using the handles the context holds. Each entry resolves
 * hProv to a counted CCryptCtx reference and returns that code when the lookup fails. Sign and
 * VerifySign hash the data through L_Crypt_Hash into a stack buffer. They then hand the hash to
 * SignHash or VerifyHash. Those check that the container is an RSA one, wrap the hash in a
 * DigestInfo through cryptformat, and pass it to SKF_RSASignData or SKF_RSAVerify.
 */
#include "cryptapilib/crypt/CryptSign.h"

#include <vector>

#include "cryptapilib/crypt/CryptCtx.h"
#include "cryptapilib/crypt/CryptRsaFormats.h"
#include "cryptapilib/crypt/CryptSkf.h"
#include "include/cryptapi.h"
#include "include/skf.h"
#include "util/ErrorCodes.h"

using cryptskf::Handle;

namespace {

// This is the SKF algorithm number handed to SKF_DigestInit, not the Crypt number CRYPT_ALG_SHA1
// that callers pass in hashAlg.
constexpr ULONG kSkfSha1 = 2;  // SGD_SHA1
// The container type that SKF_GetContainerType reports for an RSA container; RequireRsaContainer
// compares the reported type against it.
constexpr ULONG kRsaContainer = 1;
// Room for the hash of any algorithm the device may give.
constexpr ULONG kHashRoom = 1024;
// How long a hash waits for the key another caller holds: 60 one-second retries, 61 seconds, as
// long as any wait for a key lasts.
constexpr ULONG kKeyWaitRetries = 60;

// The hash algorithm of a signature algorithm (5: MD5, which the hash step refuses; 6: SHA-1).
uint32_t HashOf(uint32_t signAlg) { return signAlg == CRYPT_ALG_MD5_RSA ? CRYPT_ALG_MD5 : CRYPT_ALG_SHA1; }

// 0 when the context's container is an RSA container, 57 when it is another, or the SKF code.
int RequireRsaContainer(const CCryptCtx& ctx) {
    ULONG type = 0;
    const ULONG rc = SKF_GetContainerType(Handle(ctx.ContainerHandle()), &type);
    if (rc != SAR_OK) return static_cast<int>(rc);
    return type == kRsaContainer ? CRYPT_OK : CRYPT_ERR_ALGORITHM;
}

}  // namespace

// Each certificate number maps to one SKF export whose code is returned unchanged, so cert and
// certLen follow that export's size protocol.
int CCrypt_ReadCert::L_Crypt_ReadCert(void* hProv, uint32_t certNum, BYTE* cert, ULONG* certLen) {
    CObjectRef<CCryptCtx> ctx;
    const int rc = CCryptCtx::Resolve(hProv, ctx);
    if (rc != CRYPT_OK) return rc;
    void* hContainer = Handle(ctx->ContainerHandle());
    switch (certNum) {
    case CRYPT_CERT_CA: return static_cast<int>(SKF_ExportCACertificate(hContainer, cert, certLen));
    case CRYPT_CERT_ENCRYPTION: return static_cast<int>(SKF_ExportCertificate(hContainer, FALSE, cert, certLen));
    case CRYPT_CERT_SIGNING: return static_cast<int>(SKF_ExportCertificate(hContainer, TRUE, cert, certLen));
    default: return CRYPT_ERR_CERT_NUMBER;
    }
}

int CCrypt_Hash::L_Crypt_Hash(void* hProv, const BYTE* data, ULONG dataLen, uint32_t hashAlg, BYTE* hash,
                              ULONG* hashLen) {
    if (hashAlg != CRYPT_ALG_SHA1) return CRYPT_ERR_ALGORITHM;
    CObjectRef<CCryptCtx> ctx;
    const int rc = CCryptCtx::Resolve(hProv, ctx);
    if (rc != CRYPT_OK) return rc;
    // A card that runs one digest at a time runs this one from its start to its end under one
    // hold of the key: another program's digest cannot land in between.
    void* hDev = Handle(ctx->DeviceHandle());
    // SKF_LockDev waits through kKeyWaitRetries retries; when it fails, its code is returned with
    // nothing hashed and no unlock attempted.
    const ULONG locked = SKF_LockDev(hDev, kKeyWaitRetries);
    if (locked != SAR_OK) return static_cast<int>(locked);
    ULONG hashed;
    {
        // The digest handle lives in this inner scope, so CSkfKeyHandle closes it before
        // SKF_UnlockDev releases the device.
        cryptskf::CSkfKeyHandle digest;
        hashed = SKF_DigestInit(hDev, kSkfSha1, nullptr, nullptr, 0, digest.Out());
        // SKF_Digest runs only after a successful init; the one call hashes all of data and writes
        // the digest and its length through hash and hashLen.
        if (hashed == SAR_OK) hashed = SKF_Digest(digest.Get(), data, dataLen, hash, hashLen);
    }
    (void)SKF_UnlockDev(hDev);
    return static_cast<int>(hashed);
}

int CCrypt_Sign::L_Crypt_Sign(void* hProv, const BYTE* data, ULONG dataLen, uint32_t signAlg, uint32_t keySpec,
                              BYTE* signature, ULONG* signatureLen) {
    // HashOf maps every value except 5 to SHA-1, so without this check an algorithm such as 7
    // would be hashed and fail only later in DigestInfo.
    if (signAlg != CRYPT_ALG_MD5_RSA && signAlg != CRYPT_ALG_SHA1_RSA) return CRYPT_ERR_ALGORITHM;
    // hashLen starts at the full kHashRoom, and L_Crypt_Hash sets it to the real digest length, 20
    // for SHA-1.
    BYTE hash[kHashRoom];
    ULONG hashLen = sizeof(hash);
    // With signAlg 5, HashOf gives CRYPT_ALG_MD5 and L_Crypt_Hash returns 57 before the context is
    // resolved.
    const int rc = CCrypt_Hash::L_Crypt_Hash(hProv, data, dataLen, HashOf(signAlg), hash, &hashLen);
    if (rc != CRYPT_OK) return rc;
    return CCrypt_SignHash::L_Crypt_SignHash(hProv, hash, hashLen, signAlg, keySpec, signature, signatureLen);
}

int CCrypt_SignHash::L_Crypt_SignHash(void* hProv, const BYTE* hash, ULONG hashLen, uint32_t signAlg, uint32_t keySpec,
                                      BYTE* signature, ULONG* signatureLen) {
    CObjectRef<CCryptCtx> ctx;
    int rc = CCryptCtx::Resolve(hProv, ctx);
    if (rc != CRYPT_OK) return rc;
    // The container type is checked before keySpec, so a non-RSA container reports 57 even when
    // keySpec is also wrong.
    rc = RequireRsaContainer(*ctx.get());
    if (rc != CRYPT_OK) return rc;
    if (keySpec != CRYPT_KEYSPEC_SIGN) return CRYPT_ERR_KEY_SPEC;
    void* hContainer = Handle(ctx->ContainerHandle());
    // The container must hold a signing key.
    BYTE blob[sizeof(RSAPUBLICKEYBLOB)];
    ULONG blobLen = sizeof(blob);
    const ULONG exported = SKF_ExportPublicKey(hContainer, TRUE, blob, &blobLen);
    if (exported != SAR_OK) return static_cast<int>(exported);
    std::vector<BYTE> info;
    // With signAlg 6 and a 20-byte hash, info is the SHA-1 DigestInfo prefix followed by those 20
    // bytes, and that block is what SKF_RSASignData receives.
    rc = cryptformat::DigestInfo(signAlg, hash, hashLen, info);
    if (rc != CRYPT_OK) return rc;
    return static_cast<int>(
        SKF_RSASignData(hContainer, info.data(), static_cast<ULONG>(info.size()), signature, signatureLen));
}

int CCrypt_VerifySign::L_Crypt_VerifySign(void* hProv, const BYTE* data, ULONG dataLen, uint32_t signAlg,
                                          uint32_t keySpec, const BYTE* signature, ULONG signatureLen, const BYTE* cert,
                                          ULONG certLen) {
    // This is the same guard as in L_Crypt_Sign, applied before the device is locked for the hash.
    if (signAlg != CRYPT_ALG_MD5_RSA && signAlg != CRYPT_ALG_SHA1_RSA) return CRYPT_ERR_ALGORITHM;
    BYTE hash[kHashRoom];
    ULONG hashLen = sizeof(hash);
    const int rc = CCrypt_Hash::L_Crypt_Hash(hProv, data, dataLen, HashOf(signAlg), hash, &hashLen);
    if (rc != CRYPT_OK) return rc;
    return L_Crypt_VerifyHash(hProv, hash, hashLen, signAlg, keySpec, signature, signatureLen, cert, certLen);
}

int CCrypt_VerifySign::L_Crypt_VerifyHash(void* hProv, const BYTE* hash, ULONG hashLen, uint32_t signAlg,
                                          uint32_t keySpec, const BYTE* signature, ULONG signatureLen, const BYTE* cert,
                                          ULONG certLen) {
    CObjectRef<CCryptCtx> ctx;
    int rc = CCryptCtx::Resolve(hProv, ctx);
    if (rc != CRYPT_OK) return rc;
    rc = RequireRsaContainer(*ctx.get());
    if (rc != CRYPT_OK) return rc;
    // The key comes from the certificate, not from the container, so keySpec must name the
    // certificate; a wrong value gives 57 here, not the 43 that signing gives.
    if (keySpec != CRYPT_KEYSPEC_CERTIFICATE) return CRYPT_ERR_ALGORITHM;
    RSAPUBLICKEYBLOB blob;
    // The certificate's modulus and exponent go into the GM/T 0016 record that SKF_RSAVerify
    // takes.
    rc = cryptformat::CertificateKeyBlob(cert, certLen, blob);
    if (rc != CRYPT_OK) return rc;
    std::vector<BYTE> info;
    rc = cryptformat::DigestInfo(signAlg, hash, hashLen, info);
    if (rc != CRYPT_OK) return rc;
    // Verification runs on the device handle, because the key travels in the blob rather than
    // residing in the container.
    return static_cast<int>(SKF_RSAVerify(Handle(ctx->DeviceHandle()), &blob, info.data(),
                                          static_cast<ULONG>(info.size()), signature, signatureLen));
}
