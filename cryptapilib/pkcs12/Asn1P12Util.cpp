#include "cryptapilib/pkcs12/Asn1P12Util.h"

#include <cstring>

#include "algrithm/byte_order.h"
#include "algrithm/hash_dispatch.h"
#include "algrithm/md5.h"
#include "algrithm/sha1.h"
#include "util/SecureMemory.h"

namespace {

constexpr size_t kBlock = 64;    // block length v of SHA-1 and MD5
constexpr size_t kSha1Len = 20;  // digest length u of SHA-1
constexpr size_t kMd5Len = 16;

// One hash function as the HMAC needs it; the state is wiped when it goes.
struct Sha1 {
    static constexpr size_t kLen = kSha1Len;
    tagSHA_CTX st;
    Sha1() { A_SHAInit(&st); }
    ~Sha1() { SecureWipe(&st, sizeof st); }
    void update(const unsigned char* p, size_t n) {
        // Zero-length input makes no library call, so a null pointer with n 0 never reaches it.
        if (n) A_SHAUpdate(&st, p, static_cast<unsigned int>(n));
    }
    void final(unsigned char* out) {
        unsigned int words[5];
        A_SHAFinal(&st, words);
        std::memcpy(out, words, kLen);  // the digest octets in memory order
        SecureWipe(words, sizeof words);
    }
};

struct Md5 {
    static constexpr size_t kLen = kMd5Len;
    MD5_CTX st;
    Md5() { MD5Init(&st); }
    ~Md5() { SecureWipe(&st, sizeof st); }
    void update(const unsigned char* p, size_t n) {
        if (n) MD5Update(&st, p, static_cast<unsigned int>(n));
    }
    void final(unsigned char* out) {
        MD5Final(&st);
        // MD5Final leaves the digest in the context's digest field, which is copied out before the
        // destructor wipes the context.
        std::memcpy(out, st.digest, kLen);
    }
};

template <class H>
void Hmac(const unsigned char* data, int dataLen, const unsigned char* key, int keyLen, unsigned char* out) {
    // Non-positive lengths count as empty, so a negative key or data length hashes like a
    // zero-length one.
    size_t klen = keyLen > 0 ? static_cast<size_t>(keyLen) : 0;
    size_t dlen = dataLen > 0 ? static_cast<size_t>(dataLen) : 0;
    // Keys longer than one block are hashed to H::kLen octets first: a 100-octet key becomes its
    // 20-octet SHA-1 digest followed by 44 zero octets, while a 20-octet key is copied as is and
    // zero-padded to 64.
    unsigned char k[kBlock] = {0};
    if (klen > kBlock) {
        H h;
        h.update(key, klen);
        h.final(k);
    } else if (klen) {
        std::memcpy(k, key, klen);
    }
    unsigned char ipad[kBlock], opad[kBlock];
    for (size_t i = 0; i < kBlock; ++i) {
        ipad[i] = static_cast<unsigned char>(k[i] ^ 0x36);
        opad[i] = static_cast<unsigned char>(k[i] ^ 0x5C);
    }
    // The result is H(opad || H(ipad || data)); this inner digest is the input of the second hash
    // after opad.
    unsigned char inner[H::kLen];
    {
        H h;
        h.update(ipad, kBlock);
        h.update(data, dlen);
        h.final(inner);
    }
    {
        H h;
        h.update(opad, kBlock);
        h.update(inner, H::kLen);
        h.final(out);
    }
    SecureWipe(k, sizeof k);
    SecureWipe(ipad, sizeof ipad);
    SecureWipe(opad, sizeof opad);
    SecureWipe(inner, sizeof inner);
}

// Repeats src to fill a multiple of 64 octets (nothing for an empty src).
void FillBlocks(SecureBytes& dst, const unsigned char* src, size_t len) {
    if (!len) return;
    // Rounds up to whole blocks: a 20-octet salt gives 64 octets (the salt three times, then its
    // first 4 octets), a 70-octet one gives 128.
    size_t total = kBlock * ((len + kBlock - 1) / kBlock);
    size_t at = dst.size();
    dst.resize(at + total);
    for (size_t i = 0; i < total; ++i) dst[at + i] = src[i % len];
}

// I_j = (I_j + B + 1) mod 2^512, big-endian over exactly 64 octets: one carry chain from the
// last octet, the same steps whatever the values.
void AddBlock(unsigned char* ij, const unsigned char* b) {
    // Starting the carry at 1 supplies the "+1": a last octet 0xFF plus 0x00 plus 1 gives 0x100,
    // storing 0x00 and carrying 1 into the octet before; a carry out of the first octet is
    // dropped, which is the mod 2^512.
    unsigned carry = 1;
    for (size_t i = kBlock; i-- > 0;) {
        const unsigned sum = ij[i] + b[i] + carry;
        ij[i] = static_cast<unsigned char>(sum);
        carry = sum >> 8;
    }
}

// A = SHA-1^(rounds - 1)(A): every further round hashes the 20 octets of the previous one, which
// is one padded block; it is compressed in place instead of through a context.
void IterateHash(unsigned char a[kSha1Len], int rounds) {
    // A count of 1 means only the hash the caller already did, so nothing more is computed.
    if (rounds <= 1) return;
    unsigned char block[kBlock] = {0};
    std::memcpy(block, a, kSha1Len);
    // The padding is written once: only the first 20 octets change from round to round, so the
    // 0x80 marker and the length octet stay valid for every round.
    block[kSha1Len] = 0x80;
    block[kBlock - 1] = static_cast<unsigned char>(kSha1Len * 8);  // the message length in bits
    uint32_t state[5];
    // Each round restarts from the SHA-1 initial values, compresses the one block and stores the
    // state big-endian over the first 20 octets, which is the next round's message and, after the
    // loop, the result.
    for (int r = 1; r < rounds; ++r) {
        state[0] = 0x67452301u;
        state[1] = 0xEFCDAB89u;
        state[2] = 0x98BADCFEu;
        state[3] = 0x10325476u;
        state[4] = 0xC3D2E1F0u;
        hashpath::Sha1Blocks(state, block, 1);
        for (size_t w = 0; w < 5; ++w) byteorder::StoreBe32(block + 4 * w, state[w]);
    }
    std::memcpy(a, block, kSha1Len);
    SecureWipe(block, sizeof block);
    SecureWipe(state, sizeof state);
}

}  // namespace

void CAsn1P12Util::HMacSHA1(const unsigned char* data, int dataLen, const unsigned char* key, int keyLen,
                            unsigned char* out) {
    Hmac<Sha1>(data, dataLen, key, keyLen, out);
}

void CAsn1P12Util::HMacMd5(const unsigned char* data, int dataLen, const unsigned char* key, int keyLen,
                           unsigned char* out) {
    Hmac<Md5>(data, dataLen, key, keyLen, out);
}

bool CAsn1P12Util::DeriveKeyUni(const unsigned char* salt, int saltLen, int iterations, const unsigned char* secret,
                                int secretLen, unsigned char id, int n, std::vector<unsigned char>& out) {
    // All checks come before any work; a count of 0 or below passes here and becomes one round,
    // and n 0 succeeds without appending anything.
    if (saltLen < 0 || secretLen < 0 || n < 0 || iterations > kMaxIterations) return false;
    if ((saltLen && !salt) || (secretLen && !secret)) return false;
    if (n == 0) return true;

    // D is the purpose byte id repeated over one 64-octet block.
    unsigned char d[kBlock];
    std::memset(d, id, sizeof d);
    SecureBytes I;
    FillBlocks(I, salt, static_cast<size_t>(saltLen));
    FillBlocks(I, secret, static_cast<size_t>(secretLen));
    // k counts the 64-octet blocks of I = S || P: a 20-octet salt and a 6-octet secret give 128
    // octets, so k is 2; with both empty, k is 0 and only D is hashed.
    const size_t k = I.size() / kBlock;
    const size_t want = static_cast<size_t>(n);
    const int rounds = iterations > 1 ? iterations : 1;

    SecureBytes derived;
    unsigned char a[kSha1Len];
    unsigned char b[kBlock];
    for (;;) {
        {
            Sha1 h;
            h.update(d, kBlock);
            h.update(I.data(), I.size());
            h.final(a);
        }
        IterateHash(a, rounds);
        derived.append(a, kSha1Len);
        if (derived.size() >= want) break;
        for (size_t j = 0; j < kBlock; ++j) b[j] = a[j % kSha1Len];
        for (size_t j = 0; j < k; ++j) AddBlock(I.data() + j * kBlock, b);
    }
    // Only the n wanted octets are appended; whatever out already held stays in front.
    out.insert(out.end(), derived.data(), derived.data() + want);
    SecureWipe(a, sizeof a);
    SecureWipe(b, sizeof b);
    return true;
}

bool CAsn1P12Util::DeriveKeyAsc(const unsigned char* salt, int saltLen, int iterations, const char* secret,
                                int secretLen, unsigned char id, int n, std::vector<unsigned char>& out) {
    size_t len = 0;
    if (secretLen == -1) {
        len = secret ? std::strlen(secret) : 0;
    } else if (secretLen < 0 || (secretLen > 0 && !secret)) {
        return false;
    } else {
        len = static_cast<size_t>(secretLen);
    }
    // The bound keeps 2 * (len + 1) at most 0x7FFFFFFE, so the size still fits the int length
    // passed on.
    if (len > 0x3FFFFFFE) return false;
    // BMPString form of the secret: 00 c for every character, then the terminator 00 00.
    SecureBytes bmp(2 * (len + 1));
    // "ab" becomes 00 61 00 62 00 00, six octets, and an empty secret becomes just 00 00;
    // characters are taken as unsigned values, so octets above 0x7F map to the same code point.
    for (size_t i = 0; i < len; ++i) {
        bmp[2 * i] = 0;
        bmp[2 * i + 1] = static_cast<unsigned char>(secret[i]);
    }
    return DeriveKeyUni(salt, saltLen, iterations, bmp.data(), static_cast<int>(bmp.size()), id, n, out);
}
