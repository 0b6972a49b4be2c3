/*
 * Builds the mechanisms and key material a cipher-context test needs, and runs a CP11CipherContext
 * over them. Mechanism and MechanismWithParam produce CK_MECHANISM values. Rc2Params and
 * Rc2CbcParams pack RC2 parameter structs into byte vectors that MechanismWithParam can hold.
 * SecretKey wraps raw bytes as secret-key material. OneShot and InPieces each initialise a fresh
 * context with one mechanism and key, then make either one call or a series of update calls
 * followed by the final call. Both return the output, or an empty vector with the result code left
 * in *rvOut when one is given.
 */
#pragma once
// Helpers shared by the PKCS#11 module's tests.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "include/pkcs11.h"
#include "libPkcs11/mechanism/CipherContext.h"
#include "libPkcs11/mechanism/KeyMaterial.h"

namespace p11test {

inline CK_MECHANISM Mechanism(CK_MECHANISM_TYPE type, const void* param = nullptr, CK_ULONG len = 0) {
    return CK_MECHANISM{type, const_cast<void*>(param), len};
}

inline std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

inline P11KeyMaterial SecretKey(CK_KEY_TYPE type, const std::vector<uint8_t>& value) {
    P11KeyMaterial key;
    key.objectClass = CKO_SECRET_KEY;
    key.keyType = type;
    key.value = SecureBytes(value.data(), value.size());
    return key;
}

// A mechanism with its parameter held alongside.
struct MechanismWithParam {
    CK_MECHANISM mechanism{};
    std::vector<uint8_t> param;

    // The constructor body runs after param has received the moved bytes, so pParameter points
    // into this object's own vector. An empty parameter is passed as null with length zero.
    MechanismWithParam(CK_MECHANISM_TYPE type, std::vector<uint8_t> p) : param(std::move(p)) {
        mechanism.mechanism = type;
        mechanism.pParameter = param.empty() ? nullptr : param.data();
        mechanism.ulParameterLen = static_cast<CK_ULONG>(param.size());
    }
    const CK_MECHANISM* get() const { return &mechanism; }
};

inline std::vector<uint8_t> Rc2Params(CK_ULONG bits) {
    // The vector is sized to the RC2 parameter type, which in PKCS#11 is a CK_ULONG holding the
    // effective key bits. For example, Rc2Params(64) yields the bytes of a CK_ULONG equal to 64.
    std::vector<uint8_t> p(sizeof(CK_RC2_PARAMS));
    std::memcpy(p.data(), &bits, sizeof(bits));
    return p;
}

inline std::vector<uint8_t> Rc2CbcParams(CK_ULONG bits, const std::vector<uint8_t>& iv) {
    CK_RC2_CBC_PARAMS params{};
    params.ulEffectiveBits = bits;
    // At most sizeof(params.iv) bytes are copied. A shorter IV leaves the remaining bytes zero
    // from the value-initialisation, and a longer one is cut to fit.
    std::memcpy(params.iv, iv.data(), std::min<size_t>(iv.size(), sizeof(params.iv)));
    std::vector<uint8_t> p(sizeof(params));
    std::memcpy(p.data(), &params, sizeof(params));
    return p;
}

// One-shot encryption or decryption through a fresh context; empty on failure (with the
// result in `rv`).
inline std::vector<uint8_t> OneShot(bool encrypt, const CK_MECHANISM* mech, const P11KeyMaterial& key,
                                    const std::vector<uint8_t>& in, CK_RV* rvOut = nullptr) {
    CP11CipherContext ctx;
    CK_RV rv = ctx.Init(mech, key);
    // The extra 32 bytes leave room for output longer than the input, such as a padding block
    // added on encryption.
    std::vector<uint8_t> out(in.size() + 32);
    CK_ULONG len = static_cast<CK_ULONG>(out.size());
    static const uint8_t kNothing = 0;
    // Empty input is passed as a pointer to a static byte rather than as data(), which may be
    // null. The context rejects a null input pointer with CKR_ARGUMENTS_BAD even when the length
    // is nonzero.
    const uint8_t* data = in.empty() ? &kNothing : in.data();
    if (rv == CKR_OK) {
        // If Init failed, this call is skipped and rv keeps Init's code.
        rv = encrypt ? ctx.Encrypt(data, static_cast<CK_ULONG>(in.size()), out.data(), &len)
                     : ctx.Decrypt(data, static_cast<CK_ULONG>(in.size()), out.data(), &len);
    }
    if (rvOut) *rvOut = rv;
    // On failure an empty vector is returned, so only *rvOut tells a failure apart from a
    // successful empty output.
    if (rv != CKR_OK) return {};
    out.resize(len);
    return out;
}

// Multi-part encryption or decryption in the given pieces, then the final call.
inline std::vector<uint8_t> InPieces(bool encrypt, const CK_MECHANISM* mech, const P11KeyMaterial& key,
                                     const std::vector<uint8_t>& in, const std::vector<size_t>& pieces,
                                     CK_RV* rvOut = nullptr) {
    CP11CipherContext ctx;
    CK_RV rv = ctx.Init(mech, key);
    std::vector<uint8_t> out;
    // The offset into `in` advances by each piece's size. The pieces are expected to sum to at
    // most in.size(), and any bytes past their sum are never passed. For example, {5, 27} over 32
    // bytes passes offset 0 for 5 bytes, then offset 5 for 27 bytes.
    size_t at = 0;
    static const uint8_t kNothing = 0;
    for (size_t i = 0; rv == CKR_OK && i < pieces.size(); ++i) {
        std::vector<uint8_t> part(pieces[i] + 32);
        CK_ULONG len = static_cast<CK_ULONG>(part.size());
        const uint8_t* data = pieces[i] == 0 ? &kNothing : in.data() + at;
        rv = encrypt ? ctx.EncryptUpdate(data, static_cast<CK_ULONG>(pieces[i]), part.data(), &len)
                     : ctx.DecryptUpdate(data, static_cast<CK_ULONG>(pieces[i]), part.data(), &len);
        at += pieces[i];
        // Only the len bytes this update reported are appended, since an update may buffer part of
        // its input and return fewer bytes.
        if (rv == CKR_OK) out.insert(out.end(), part.begin(), part.begin() + len);
    }
    if (rv == CKR_OK) {
        uint8_t last[32];
        CK_ULONG len = sizeof(last);
        // The final call gets a 32-byte buffer, and its output is appended after every update's
        // output.
        rv = encrypt ? ctx.EncryptFinal(last, &len) : ctx.DecryptFinal(last, &len);
        if (rv == CKR_OK) out.insert(out.end(), last, last + len);
    }
    if (rvOut) *rvOut = rv;
    if (rv != CKR_OK) return {};
    return out;
}

}  // namespace p11test
