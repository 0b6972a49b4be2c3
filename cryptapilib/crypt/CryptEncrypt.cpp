/*
 * Runs one symmetric encryption or decryption with a caller's key. The context handle is resolved
 * to its device, the key is set there as a session key, and the cipher is started with the IV text
 * and padding. The data then passes through in a single call.
 */
#include "cryptapilib/crypt/CryptEncrypt.h"

#include <cstring>

#include "cryptapilib/crypt/CryptCtx.h"
#include "cryptapilib/crypt/CryptSkf.h"
#include "include/cryptapi.h"
#include "include/skf.h"
#include "util/ErrorCodes.h"

int CCrypt_Encrypt::L_Crypt_Encrypt(void* hProv, uint32_t algId, const BYTE* key, const BYTE* in, ULONG inLen,
                                    BYTE* out, ULONG* outLen, const char* iv) {
    return Run(true, hProv, algId, key, in, inLen, out, outLen, iv);
}

int CCrypt_Encrypt::L_Crypt_Decrypt(void* hProv, uint32_t algId, const BYTE* key, const BYTE* in, ULONG inLen,
                                    BYTE* out, ULONG* outLen, const char* iv) {
    return Run(false, hProv, algId, key, in, inLen, out, outLen, iv);
}

int CCrypt_Encrypt::Run(bool encrypt, void* hProv, uint32_t algId, const BYTE* key, const BYTE* in, ULONG inLen,
                        BYTE* out, ULONG* outLen, const char* iv) {
    CObjectRef<CCryptCtx> ctx;
    const int rc = CCryptCtx::Resolve(hProv, ctx);
    if (rc != CRYPT_OK) return rc;
    // The IV text must fit the parameters' 32-byte field; nothing past its 33rd byte is read.
    const size_t ivLen = iv ? strnlen(iv, kMaxIvText + 1) : 0;
    if (ivLen > kMaxIvText) return static_cast<int>(SAR_INVALIDPARAMERR);

    cryptskf::CSkfKeyHandle session;
    ULONG step = SKF_SetSymmKey(cryptskf::Handle(ctx->DeviceHandle()), key, algId, session.Out());
    if (step != SAR_OK) return static_cast<int>(step);
    BLOCKCIPHERPARAM params;
    // Zeroing first leaves the IV bytes beyond the text at zero.
    std::memset(&params, 0, sizeof(params));
    if (ivLen) std::memcpy(params.IV, iv, ivLen);
    params.IVLen = static_cast<ULONG>(ivLen);
    // Both directions share this setup, so text encrypted here decrypts with the same key and IV
    // text.
    params.PaddingType = 1;
    step = encrypt ? SKF_EncryptInit(session.Get(), params) : SKF_DecryptInit(session.Get(), params);
    if (step != SAR_OK) return static_cast<int>(step);
    step = encrypt ? SKF_Encrypt(session.Get(), in, inLen, out, outLen)
                   : SKF_Decrypt(session.Get(), in, inLen, out, outLen);
    return static_cast<int>(step);
}
