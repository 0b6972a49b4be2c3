#pragma once
#include <tomcrypt.h>

#include <cstddef>
#include <cstring>

#include "algrithm/md5.h"
#include "algrithm/sha1.h"
#include "algrithm/sha2.h"
#include "cryptapilib/DigestInfoPrefixes.h"
#include "include/pkcs11.h"

// The software digests of the PKCS#11 module, one row each: the digest mechanism, the RSA
// hash-then-sign mechanism over it, the digest length, the room its running state takes and the
// three steps over that state, and the digest's row of the DigestInfo table
// (cryptapilib/DigestInfoPrefixes.h). The digest context, the signature context and the DigestInfo
// encoder all read this table, so a new digest mechanism is one row here (and one known answer in
// the tests).
struct P11DigestAlgorithm {
    CK_MECHANISM_TYPE digest;
    CK_MECHANISM_TYPE withRsa;
    CK_ULONG length;
    size_t stateSize;
    void (*init)(void* state);
    void (*update)(void* state, const CK_BYTE* data, CK_ULONG len);
    // Writes `length` bytes.
    void (*final)(void* state, CK_BYTE* out);
    digestinfo::Digest digestInfo;
};

namespace p11digest {

template <class State>
State* As(void* state) {
    return static_cast<State*>(state);
}

inline constexpr P11DigestAlgorithm kAlgorithms[] = {
    {CKM_MD2, CKM_MD2_RSA_PKCS, 16, sizeof(hash_state), [](void* s) { md2_init(As<hash_state>(s)); },
     [](void* s, const CK_BYTE* d, CK_ULONG n) { md2_process(As<hash_state>(s), d, n); },
     [](void* s, CK_BYTE* out) { md2_done(As<hash_state>(s), out); }, digestinfo::Digest::Md2},
    {CKM_MD5, CKM_MD5_RSA_PKCS, 16, sizeof(MD5_CTX), [](void* s) { MD5Init(As<MD5_CTX>(s)); },
     [](void* s, const CK_BYTE* d, CK_ULONG n) { MD5Update(As<MD5_CTX>(s), d, n); },
     [](void* s, CK_BYTE* out) {
         MD5Final(As<MD5_CTX>(s));
         std::memcpy(out, As<MD5_CTX>(s)->digest, 16);
     },
     digestinfo::Digest::Md5},
    {CKM_SHA_1, CKM_SHA1_RSA_PKCS, 20, sizeof(tagSHA_CTX), [](void* s) { A_SHAInit(As<tagSHA_CTX>(s)); },
     [](void* s, const CK_BYTE* d, CK_ULONG n) { A_SHAUpdate(As<tagSHA_CTX>(s), d, n); },
     [](void* s, CK_BYTE* out) {
         unsigned int words[5];
         A_SHAFinal(As<tagSHA_CTX>(s), words);
         std::memcpy(out, words, 20);
     },
     digestinfo::Digest::Sha1},
    {CKM_SHA256, CKM_SHA256_RSA_PKCS, 32, sizeof(SHA256_CTX), [](void* s) { SHA256_Init(As<SHA256_CTX>(s)); },
     [](void* s, const CK_BYTE* d, CK_ULONG n) { SHA256_Update(As<SHA256_CTX>(s), d, n); },
     [](void* s, CK_BYTE* out) { SHA256_Final(out, As<SHA256_CTX>(s)); }, digestinfo::Digest::Sha256},
};

constexpr CK_ULONG LongestDigest() {
    CK_ULONG most = 0;
    for (const P11DigestAlgorithm& a : kAlgorithms) most = a.length > most ? a.length : most;
    return most;
}

constexpr size_t LargestState() {
    size_t most = 0;
    for (const P11DigestAlgorithm& a : kAlgorithms) most = a.stateSize > most ? a.stateSize : most;
    return most;
}

// The room of the longest digest and of the largest running state.
inline constexpr CK_ULONG kMaxLength = LongestDigest();
inline constexpr size_t kStateRoom = LargestState();

// The row of a digest mechanism; null for another type.
inline const P11DigestAlgorithm* Find(CK_MECHANISM_TYPE digest) {
    for (const P11DigestAlgorithm& a : kAlgorithms)
        if (a.digest == digest) return &a;
    return nullptr;
}

// The row of the digest inside an RSA hash-then-sign mechanism; null for another type.
inline const P11DigestAlgorithm* FindWithRsa(CK_MECHANISM_TYPE signature) {
    for (const P11DigestAlgorithm& a : kAlgorithms)
        if (a.withRsa == signature) return &a;
    return nullptr;
}

}  // namespace p11digest
