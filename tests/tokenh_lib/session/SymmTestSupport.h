#pragma once
// Session keys driven as a caller drives them (Init, then one-shot or Update pieces and Final,
// each output with its size query first), and OpenSSL's SM4 as the reference.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tokenh_lib/session/ObjectKeySession.h"
#include "util/ErrorCodes.h"

namespace symmtest {

using Bytes = std::vector<unsigned char>;

inline Bytes Pattern(size_t n, unsigned seed) {
    Bytes b(n);
    std::mt19937 rng(seed);
    for (auto& x : b) x = static_cast<unsigned char>(rng());
    return b;
}

inline Struct_BLOCKCIPHERPARAM Param(const Bytes& iv, ULONG padding, ULONG feedBits = 0) {
    Struct_BLOCKCIPHERPARAM p;
    std::memset(&p, 0, sizeof(p));
    if (!iv.empty()) std::memcpy(p.IV, iv.data(), iv.size());
    p.IVLen = static_cast<ULONG>(iv.size());
    p.PaddingType = padding;
    p.FeedBitLen = feedBits;
    return p;
}

// One block of SM4-ECB by OpenSSL.
inline Bytes Sm4Block(const Bytes& key, const Bytes& block) {
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    Bytes out(32);
    int n = 0, m = 0;
    EVP_EncryptInit_ex(c, EVP_sm4_ecb(), nullptr, key.data(), nullptr);
    EVP_CIPHER_CTX_set_padding(c, 0);
    EVP_EncryptUpdate(c, out.data(), &n, block.data(), 16);
    EVP_EncryptFinal_ex(c, out.data() + n, &m);
    EVP_CIPHER_CTX_free(c);
    out.resize(16);
    return out;
}

inline void Pad(Bytes& b) {
    const size_t n = 16 - b.size() % 16;
    b.insert(b.end(), n, static_cast<unsigned char>(n));
}

// SM4 by OpenSSL in the mode of a session-key identifier's low byte: ECB, CBC (and the MAC mode),
// CFB and OFB with full-block feedback from EVP, and 8-bit CFB and OFB built here from SM4-ECB.
// With `padding` the data are PKCS#5 padded first (ECB and CBC leave it to EVP).
inline Bytes Sm4Reference(uint32_t mode, const Bytes& key, const Bytes& iv, const Bytes& data, bool encrypt,
                          bool padding, unsigned feedBits = 128) {
    if ((mode == 0x04 || mode == 0x08) && feedBits == 8) {
        Bytes reg = iv, in = data, out;
        if (padding && encrypt) Pad(in);
        for (unsigned char x : in) {
            unsigned char k = Sm4Block(key, reg)[0];
            unsigned char y = static_cast<unsigned char>(x ^ k);
            out.push_back(y);
            reg.erase(reg.begin());
            reg.push_back(mode == 0x08 ? k : (encrypt ? y : x));
        }
        if (padding && !encrypt && !out.empty()) out.resize(out.size() - out.back());
        return out;
    }
    const EVP_CIPHER* cipher = mode == 0x01   ? EVP_sm4_ecb()
                               : mode == 0x04 ? EVP_sm4_cfb128()
                               : mode == 0x08 ? EVP_sm4_ofb()
                                              : EVP_sm4_cbc();
    const bool stream = mode == 0x04 || mode == 0x08;
    Bytes in = data;
    if (stream && padding && encrypt) Pad(in);
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    Bytes out(in.size() + 32);
    int n = 0, m = 0;
    EVP_CipherInit_ex(c, cipher, nullptr, key.data(), mode == 0x01 ? nullptr : iv.data(), encrypt ? 1 : 0);
    EVP_CIPHER_CTX_set_padding(c, padding && !stream ? 1 : 0);
    EVP_CipherUpdate(c, out.data(), &n, in.data(), static_cast<int>(in.size()));
    EVP_CipherFinal_ex(c, out.data() + n, &m);
    EVP_CIPHER_CTX_free(c);
    out.resize(static_cast<size_t>(n + m));
    if (stream && padding && !encrypt && !out.empty()) out.resize(out.size() - out.back());
    return out;
}

inline ULONG Init(ObjectKeySessionBase& key, bool encrypt, const Struct_BLOCKCIPHERPARAM& p) {
    return encrypt ? key.EncryptInit(p) : key.DecryptInit(p);
}

// One-shot: a size query, then the call; the result code of the first failing step.
inline ULONG OneShot(ObjectKeySessionBase& key, bool encrypt, const Struct_BLOCKCIPHERPARAM& p, const Bytes& in,
                     Bytes& out) {
    ULONG rc = Init(key, encrypt, p);
    if (rc != SAR_OK) return rc;
    ULONG n = 0;
    rc = encrypt ? key.Encrypt(in.data(), static_cast<ULONG>(in.size()), nullptr, &n)
                 : key.Decrypt(in.data(), static_cast<ULONG>(in.size()), nullptr, &n);
    if (rc != SAR_OK) return rc;
    out.assign(n, 0);
    rc = encrypt ? key.Encrypt(in.data(), static_cast<ULONG>(in.size()), out.data(), &n)
                 : key.Decrypt(in.data(), static_cast<ULONG>(in.size()), out.data(), &n);
    out.resize(n);
    return rc;
}

// Init, Updates over pieces of random length (1 to `maxPiece` bytes), then Final.
inline ULONG Pieces(ObjectKeySessionBase& key, bool encrypt, const Struct_BLOCKCIPHERPARAM& p, const Bytes& in,
                    Bytes& out, unsigned seed, size_t maxPiece = 40) {
    ULONG rc = Init(key, encrypt, p);
    if (rc != SAR_OK) return rc;
    std::mt19937 rng(seed);
    out.clear();
    for (size_t at = 0; at < in.size();) {
        size_t n = std::min<size_t>(in.size() - at, 1 + rng() % maxPiece);
        ULONG size = 0;
        rc = encrypt ? key.EncryptUpdate(in.data() + at, static_cast<ULONG>(n), nullptr, &size)
                     : key.DecryptUpdate(in.data() + at, static_cast<ULONG>(n), nullptr, &size);
        if (rc != SAR_OK) return rc;
        Bytes piece(size + 1);
        rc = encrypt ? key.EncryptUpdate(in.data() + at, static_cast<ULONG>(n), piece.data(), &size)
                     : key.DecryptUpdate(in.data() + at, static_cast<ULONG>(n), piece.data(), &size);
        if (rc != SAR_OK) return rc;
        out.insert(out.end(), piece.begin(), piece.begin() + size);
        at += n;
    }
    ULONG size = 0;
    rc = encrypt ? key.EncryptFinal(nullptr, &size) : key.DecryptFinal(nullptr, &size);
    if (rc != SAR_OK) return rc;
    Bytes last(size + 1);
    rc = encrypt ? key.EncryptFinal(last.data(), &size) : key.DecryptFinal(last.data(), &size);
    if (rc == SAR_OK) out.insert(out.end(), last.begin(), last.begin() + size);
    return rc;
}

// Releases a handle object made with no reference: adds the first and drops it.
template <class T>
CObjectRef<T> Own(T* obj) {
    if (obj) obj->AddRef();
    return CObjectRef<T>(obj);
}

}  // namespace symmtest
