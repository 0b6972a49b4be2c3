// The CMgrDevice operations that run on the host only: SM4 ECB, and RSA on a key blob that the
// caller supplies.
#include <cstring>
#include <vector>

#include <tomcrypt.h>

#include "algrithm/Pkcs1Format.h"
#include "algrithm/RSASoft.h"
#include "algrithm/skf_blobs.h"
#include "algrithm/sm4.h"
#include "tokenh_lib/device/UKeyBase.h"
#include "tokenh_lib/skf/BlobChecks.h"
#include "tokenh_lib/skf/MgrDevice.h"
#include "tokenh_lib/skf/SkfManager.h"
#include "util/ErrorCodes.h"
#include "util/SecureMemory.h"

namespace {

// The input right-aligned in a block of the modulus length; false when it does not fit.
bool ToBlock(const unsigned char* in, uint32_t inLength, size_t k, SecureBytes& block) {
    if (!in || inLength == 0 || inLength > k) return false;
    block.resize(k);
    std::memset(block.data(), 0, k);
    std::memcpy(block.data() + (k - inLength), in, inLength);
    return true;
}

// The SKF answer for a result of the software RSA, which speaks LibTomCrypt's numbers: an input
// not below the modulus is wrong data; a blob whose numbers make no RSA key (a zero prime, a
// private blob without its private part) a wrong parameter; memory is memory; anything else (a
// result that failed its check) a general failure.
uint32_t SkfResult(ULONG crypt) {
    switch (crypt) {
    case CRYPT_OK: return SAR_OK;
    case CRYPT_MEM: return SAR_MEMORYERR;
    case CRYPT_PK_INVALID_SIZE: return SAR_INDATAERR;
    case CRYPT_BUFFER_OVERFLOW: return SAR_INDATALENERR;
    case CRYPT_INVALID_ARG:
    case CRYPT_PK_INVALID_TYPE:
    case CRYPT_PK_NOT_PRIVATE: return SAR_INVALIDPARAMERR;
    default: return SAR_FAIL;
    }
}

// The raw RSA result of one modulus-length block, right-aligned in k bytes; an SKF code.
template <class Key, class Op>
uint32_t RunRaw(const Key& key, const SecureBytes& block, size_t k, Op op, SecureBytes& result) {
    std::vector<unsigned char> out;
    uint32_t rc = SkfResult(op(&key, block.data(), static_cast<int>(block.size()), out));
    if (rc == SAR_OK && out.size() > k) rc = SAR_FAIL;
    if (rc == 0) {
        result.resize(k);
        std::memset(result.data(), 0, k);
        std::memcpy(result.data() + (k - out.size()), out.data(), out.size());
    }
    SecureWipe(out.data(), out.size());
    return rc;
}

template <class Key, class Op>
uint32_t RawOperation(const Key* key, bool blobValid, const unsigned char* in, uint32_t inLength, unsigned char* out,
                      uint32_t* outLength, Op op) {
    if (!key || !outLength || !blobValid) return SAR_INVALIDPARAMERR;
    const size_t k = key->BitLen / 8;
    bool done = false;
    uint32_t rc = skf::CheckOutput(out, outLength, k, &done);
    if (done) return rc;
    SecureBytes block;
    if (!ToBlock(in, inLength, k, block)) return SAR_INVALIDPARAMERR;
    SecureBytes result;
    rc = RunRaw(*key, block, k, op, result);
    if (rc != 0) return rc;
    std::memcpy(out, result.data(), k);
    *outLength = static_cast<uint32_t>(k);
    return SAR_OK;
}

uint32_t SM4Block(void* device, bool encrypt, const unsigned char* key, const unsigned char* in, unsigned char* out) {
    if (!key || !in || !out) return SAR_INVALIDPARAMERR;
    return skf::WithObject<CUKeyBase>(device, [&](CUKeyBase&) {
        sm4_context ctx;
        if (encrypt) {
            sm4_setkey_enc(&ctx, key);
        } else {
            sm4_setkey_dec(&ctx, key);
        }
        unsigned char block[16];
        sm4_crypt_ecb(&ctx, encrypt ? 1 : 0, sizeof(block), in, block);
        std::memcpy(out, block, sizeof(block));
        SecureWipe(&ctx, sizeof(ctx));
        SecureWipe(block, sizeof(block));
        return SAR_OK;
    });
}

}  // namespace

uint32_t CMgrDevice::SM4_ECB_Encrypt(void* device, const unsigned char* key, const unsigned char* in,
                                     unsigned char* out) {
    return SM4Block(device, true, key, in, out);
}

uint32_t CMgrDevice::SM4_ECB_Decrypt(void* device, const unsigned char* key, const unsigned char* in,
                                     unsigned char* out) {
    return SM4Block(device, false, key, in, out);
}

uint32_t CMgrDevice::ExtRSAPubKeyOperation(void*, const Struct_RSAPUBLICKEYBLOB* key, const unsigned char* in,
                                           uint32_t inLength, unsigned char* out, uint32_t* outLength) {
    return RawOperation(key, key && skf::RsaPublicBlobFits(*key), in, inLength, out, outLength, CRSASoft::RSA_Encrypt);
}

uint32_t CMgrDevice::ExtRSAPriKeyOperation(void*, const Struct_RSAPRIVATEKEYBLOB* key, const unsigned char* in,
                                           uint32_t inLength, unsigned char* out, uint32_t* outLength) {
    return RawOperation(key, key && skf::RsaPrivateBlobFits(*key), in, inLength, out, outLength, CRSASoft::RSA_Decrypt);
}

uint32_t CMgrDevice::ExtRSAVerify(void*, const Struct_RSAPUBLICKEYBLOB* key, const unsigned char* data,
                                  uint32_t dataLength, const unsigned char* signature, uint32_t signatureLength) {
    if (!key || !skf::RsaPublicBlobFits(*key) || (!data && dataLength)) return SAR_INVALIDPARAMERR;
    const size_t k = key->BitLen / 8;
    SecureBytes block;
    if (!ToBlock(signature, signatureLength, k, block)) return SAR_INVALIDPARAMERR;
    SecureBytes opened;
    uint32_t rc = RunRaw(*key, block, k, CRSASoft::RSA_Encrypt, opened);
    // A signature not below the modulus is no signature of the data (RSAVP1's "out of range").
    if (rc == SAR_INDATAERR) return SAR_FAIL;
    if (rc != 0) return rc;
    // The whole block is rebuilt from the data and compared: the header, every padding byte and
    // the separator count, not only the bytes after the first zero.
    if (dataLength == 0 || dataLength >= k) return SAR_FAIL;
    SecureBytes expected(k);
    if (pkcs1::Pad(1, data, dataLength, expected.data(), k, pkcs1::kNoMinPadding) != pkcs1::PadResult::kOk)
        return SAR_FAIL;
    return ConstantTimeEqual(opened.data(), expected.data(), k) ? SAR_OK : SAR_FAIL;
}

uint32_t CMgrDevice::ExtRSASign(void*, const Struct_RSAPRIVATEKEYBLOB* key, const unsigned char* data,
                                uint32_t dataLength, unsigned char* signature, uint32_t* signatureLength) {
    if (!key || !signatureLength || !skf::RsaPrivateBlobFits(*key)) return SAR_INVALIDPARAMERR;
    const size_t k = key->BitLen / 8;
    bool done = false;
    uint32_t rc = skf::CheckOutput(signature, signatureLength, k, &done);
    if (done) return rc;
    if ((!data && dataLength) || static_cast<size_t>(dataLength) + 2 >= k) return SAR_INVALIDPARAMERR;
    SecureBytes block(k);
    if (pkcs1::Pad(1, data, dataLength, block.data(), k, pkcs1::kNoMinPadding) != pkcs1::PadResult::kOk)
        return SAR_INVALIDPARAMERR;
    SecureBytes result;
    rc = RunRaw(*key, block, k, CRSASoft::RSA_Decrypt, result);
    if (rc != 0) return rc;
    std::memcpy(signature, result.data(), k);
    *signatureLength = static_cast<uint32_t>(k);
    return SAR_OK;
}
