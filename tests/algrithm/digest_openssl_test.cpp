// Every digest against OpenSSL on random messages fed in random pieces, on every code path.
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/provider.h>

#include <gtest/gtest.h>

#include <random>

#include "algrithm/md5.h"
#include "digest_test_util.h"

using namespace digesttest;

namespace {

// Pairs each digest kind with the algorithm name that EVP_MD_fetch looks up in OpenSSL.
struct Peer {
    Kind kind;
    const char* opensslName;
};

// SHA-384 and SHA-512 are listed separately because their outputs differ, even though Paths gives
// them the same code paths.
const Peer kPeers[] = {
    {Kind::Sha1, "SHA1"},     {Kind::Sha256, "SHA256"}, {Kind::Sha384, "SHA384"},
    {Kind::Sha512, "SHA512"}, {Kind::Md5, "MD5"},       {Kind::Md4, "MD4"},
};

// MD4 lives in OpenSSL's legacy provider; the default provider must then be loaded explicitly.
EVP_MD* FetchPeer(const char* name) {
    // Static locals, so both providers are loaded once, on the first call, and stay loaded for the
    // rest of the process. The handles are kept only to make that happen.
    static OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    static OSSL_PROVIDER* deflt = OSSL_PROVIDER_load(nullptr, "default");
    (void)legacy;
    (void)deflt;
    // Null when no loaded provider offers the algorithm. A non-null result must be released with
    // EVP_MD_free.
    return EVP_MD_fetch(nullptr, name, nullptr);
}

std::vector<uint8_t> PeerDigest(EVP_MD* md, const std::vector<uint8_t>& data) {
    // Sized for the longest digest OpenSSL can produce, then cut to the n bytes EVP_Digest
    // reports, so the hex comparison sees exactly the digest's length.
    std::vector<uint8_t> out(EVP_MAX_MD_SIZE);
    unsigned int n = 0;
    EXPECT_EQ(EVP_Digest(data.data(), data.size(), out.data(), &n, md, nullptr), 1);
    out.resize(n);
    return out;
}

// Lengths around every block and padding boundary, then random ones.
std::vector<size_t> MessageLengths(std::mt19937_64& rng) {
    // 55, 56 and 57 straddle the longest message that fits one 64-byte block with its 0x80 byte
    // and 8-byte length (55 + 1 + 8 = 64). 111, 112 and 113 do the same for the 128-byte blocks
    // and 16-byte length of SHA-384/512 (111 + 1 + 16 = 128). 119 and 120 do it for a second
    // 64-byte block.
    std::vector<size_t> lens = {0, 1, 55, 56, 57, 63, 64, 65, 111, 112, 113, 119, 120, 127, 128, 129, 255, 256, 1000};
    // 60 short and 8 long random lengths join the 19 fixed ones, 87 in all. They are drawn once,
    // so every digest and path runs the same lengths.
    std::uniform_int_distribution<size_t> small(0, 600), large(600, 40000);
    for (int i = 0; i < 60; ++i) lens.push_back(small(rng));
    for (int i = 0; i < 8; ++i) lens.push_back(large(rng));
    return lens;
}

// Up to six offsets in [0, len], sorted so Hash's pieces never have negative size. Repeated
// offsets, or an offset of 0 or len, give empty pieces, so zero-length updates are mixed in too.
std::vector<size_t> RandomCuts(std::mt19937_64& rng, size_t len) {
    std::vector<size_t> cuts;
    // An empty message gets no cuts and is fed as one empty piece.
    if (len == 0) return cuts;
    std::uniform_int_distribution<int> pieces(0, 6);
    std::uniform_int_distribution<size_t> at(0, len);
    for (int i = pieces(rng); i > 0; --i) cuts.push_back(at(rng));
    std::sort(cuts.begin(), cuts.end());
    return cuts;
}

}  // namespace

TEST(DigestAgainstOpenSsl, RandomMessagesInRandomPiecesOnEveryPath) {
    std::mt19937_64 rng(20261214);
    const std::vector<size_t> lengths = MessageLengths(rng);
    for (const Peer& peer : kPeers) {
        EVP_MD* md = FetchPeer(peer.opensslName);
        // Only MD4 may be missing, since it needs the legacy provider. Any other missing digest
        // fails the test.
        if (!md) {
            // Without OpenSSL's legacy provider MD4 rests on the RFC 1320 answers alone.
            ASSERT_EQ(peer.kind, Kind::Md4) << "OpenSSL lacks " << peer.opensslName;
            continue;
        }
        // Message bytes and cuts come from the shared generator inside the path loop. Each path
        // therefore sees different data at the same lengths, and OpenSSL's digest is recomputed
        // for each message.
        ForEachPath(peer.kind, [&](const std::string& path) {
            for (size_t len : lengths) {
                std::vector<uint8_t> data(len);
                for (auto& b : data) b = static_cast<uint8_t>(rng());
                const std::vector<size_t> cuts = RandomCuts(rng, len);
                SCOPED_TRACE(std::string(Name(peer.kind)) + " on " + path + ", " + std::to_string(len) + " bytes in " +
                             std::to_string(cuts.size() + 1) + " pieces");
                ASSERT_EQ(ToHex(Hash(peer.kind, data, cuts)), ToHex(PeerDigest(md, data)));
            }
        });
        // Freed only after every path, because the same EVP_MD serves all of their comparisons.
        EVP_MD_free(md);
    }
}

TEST(DigestAgainstOpenSsl, HmacMd5RandomKeysAndMessages) {
    std::mt19937_64 rng(5);
    // Key lengths up to 150 cross MD5's 64-byte block, past which HMAC hashes the key first.
    std::uniform_int_distribution<size_t> keyLen(0, 150), msgLen(0, 3000);
    ForEachPath(Kind::Md5, [&](const std::string& path) {
        for (int i = 0; i < 60; ++i) {
            std::vector<uint8_t> key(keyLen(rng)), msg(msgLen(rng));
            for (auto& b : key) b = static_cast<uint8_t>(rng());
            for (auto& b : msg) b = static_cast<uint8_t>(rng());
            HMAC_MD5_CTX ctx;
            HMACMD5Init(&ctx, key.data(), static_cast<unsigned>(key.size()));
            // The message goes in two updates split at a third of its length. For example, 3000
            // bytes are fed as 1000 and then 2000.
            const size_t half = msg.size() / 3;
            HMACMD5Update(&ctx, msg.data(), static_cast<unsigned>(half));
            HMACMD5Update(&ctx, msg.data() + half, static_cast<unsigned>(msg.size() - half));
            uint8_t ours[16];
            HMACMD5Final(&ctx, ours);

            uint8_t theirs[EVP_MAX_MD_SIZE];
            unsigned int n = 0;
            ASSERT_NE(HMAC(EVP_md5(), key.data(), static_cast<int>(key.size()), msg.data(), msg.size(), theirs, &n),
                      nullptr);
            ASSERT_EQ(ToHex(ours, 16), ToHex(theirs, n))
                << path << ", key " << key.size() << ", message " << msg.size();
        }
    });
}
