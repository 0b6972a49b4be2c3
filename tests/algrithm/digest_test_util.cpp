/*
 * Gives every digest one entry point that takes a Kind, a message and cut offsets, and maps each
 * Kind to its display name, output size and code paths. Hash sizes its output from DigestSize,
 * streams the pieces through that digest's Init/Update/Final, then copies the result from wherever
 * that library leaves it. SHA-2 writes straight into the buffer, SHA-1 into an array of words, and
 * MD5 and MD4 into the context's digest field. Paths and ForEachPath both choose a hashpath list
 * per Kind, with SHA-384 sharing SHA-512's list and MD4 having only "portable".
 */
#include "digest_test_util.h"

#include <cstring>

#include "algrithm/hash_dispatch.h"
#include "algrithm/md4.h"
#include "algrithm/md5.h"
#include "algrithm/sha1.h"
#include "algrithm/sha2.h"
#include "code_paths.h"
#include "test_hex.h"

namespace digesttest {
namespace {

// Calls feed(pointer, length) for each piece.
template <typename Feed>
void Pieces(const std::vector<uint8_t>& data, const std::vector<size_t>& cuts, Feed feed) {
    // Each piece runs from the previous cut to this one. For example, 10 bytes with cuts {3, 3, 7}
    // are fed as 3, 0, 4 and 3 bytes. Cuts must be ascending and at most data.size(), or cut -
    // from wraps around.
    size_t from = 0;
    for (size_t cut : cuts) {
        feed(data.data() + from, cut - from);
        from = cut;
    }
    // The tail after the last cut is fed even when empty, so with no cuts the whole message goes
    // in a single call.
    feed(data.data() + from, data.size() - from);
}

}  // namespace

const char* Name(Kind k) {
    switch (k) {
    case Kind::Sha1: return "SHA-1";
    case Kind::Sha256: return "SHA-256";
    case Kind::Sha384: return "SHA-384";
    case Kind::Sha512: return "SHA-512";
    case Kind::Md5: return "MD5";
    case Kind::Md4: return "MD4";
    }
    // Reached only for a value that is none of the enumerators.
    return "?";
}

size_t DigestSize(Kind k) {
    switch (k) {
    case Kind::Sha1: return 20;
    case Kind::Sha256: return 32;
    case Kind::Sha384: return 48;
    case Kind::Sha512: return 64;
    case Kind::Md5:
    case Kind::Md4: return 16;
    }
    // Zero for an unknown Kind, so Hash then returns an empty vector.
    return 0;
}

std::vector<uint8_t> Hash(Kind k, const std::vector<uint8_t>& data, const std::vector<size_t>& cuts) {
    std::vector<uint8_t> out(DigestSize(k));
    switch (k) {
    case Kind::Sha1: {
        tagSHA_CTX ctx;
        A_SHAInit(&ctx);
        Pieces(data, cuts, [&](const uint8_t* p, size_t n) { A_SHAUpdate(&ctx, p, static_cast<unsigned>(n)); });
        // Five words hold the 20-byte result. memcpy copies them in the byte order they already
        // have in memory.
        unsigned int words[5];
        A_SHAFinal(&ctx, words);
        std::memcpy(out.data(), words, 20);
        break;
    }
    case Kind::Sha256: {
        SHA256_CTX ctx;
        SHA256_Init(&ctx);
        Pieces(data, cuts, [&](const uint8_t* p, size_t n) { SHA256_Update(&ctx, p, n); });
        SHA256_Final(out.data(), &ctx);
        break;
    }
    case Kind::Sha384: {
        SHA384_CTX ctx;
        SHA384_Init(&ctx);
        Pieces(data, cuts, [&](const uint8_t* p, size_t n) { SHA384_Update(&ctx, p, n); });
        SHA384_Final(out.data(), &ctx);
        break;
    }
    case Kind::Sha512: {
        SHA512_CTX ctx;
        SHA512_Init(&ctx);
        Pieces(data, cuts, [&](const uint8_t* p, size_t n) { SHA512_Update(&ctx, p, n); });
        SHA512_Final(out.data(), &ctx);
        break;
    }
    case Kind::Md5: {
        MD5_CTX ctx;
        MD5Init(&ctx);
        Pieces(data, cuts, [&](const uint8_t* p, size_t n) { MD5Update(&ctx, p, static_cast<unsigned>(n)); });
        // MD5Final takes no output pointer. The digest is read from the context afterwards, and
        // MD4 below works the same way.
        MD5Final(&ctx);
        std::memcpy(out.data(), ctx.digest, 16);
        break;
    }
    case Kind::Md4: {
        MD4_CTX ctx;
        MD4Init(&ctx);
        Pieces(data, cuts, [&](const uint8_t* p, size_t n) { MD4Update(&ctx, p, static_cast<unsigned>(n)); });
        MD4Final(&ctx);
        std::memcpy(out.data(), ctx.digest, 16);
        break;
    }
    }
    return out;
}

std::vector<std::string> Paths(Kind k) {
    switch (k) {
    case Kind::Sha1: return codepaths::UsableNames(hashpath::Sha1Paths());
    case Kind::Sha256: return codepaths::UsableNames(hashpath::Sha256Paths());
    case Kind::Sha384:
    // SHA-384 shares SHA-512's list of paths, so both digests are tested on the same set.
    case Kind::Sha512: return codepaths::UsableNames(hashpath::Sha512Paths());
    case Kind::Md5: return codepaths::UsableNames(hashpath::Md5Paths());
    case Kind::Md4: break;
    }
    // Only MD4 reaches here, and it gets its single portable path.
    return {"portable"};
}

void ForEachPath(Kind k, const std::function<void(const std::string& path)>& body) {
    switch (k) {
    case Kind::Sha1: return codepaths::ForEachPath(hashpath::Sha1Paths(), body);
    case Kind::Sha256: return codepaths::ForEachPath(hashpath::Sha256Paths(), body);
    case Kind::Sha384:
    case Kind::Sha512: return codepaths::ForEachPath(hashpath::Sha512Paths(), body);
    case Kind::Md5: return codepaths::ForEachPath(hashpath::Md5Paths(), body);
    // MD4 has no path list, so the body runs once under the name "portable".
    case Kind::Md4: return body("portable");
    }
}

std::string ToHex(const uint8_t* p, size_t n) { return testhex::ToHex(p, n); }

std::vector<uint8_t> FromHex(const std::string& hex) { return testhex::FromHex(hex); }

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

}  // namespace digesttest
