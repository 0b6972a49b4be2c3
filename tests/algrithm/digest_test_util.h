#pragma once
// Shared helpers of the digest tests: one adapter per digest over the exported functions, the
// code paths each digest can run on this processor, and hex helpers.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "algrithm/hash_dispatch.h"

namespace digesttest {

enum class Kind { Sha1, Sha256, Sha384, Sha512, Md5, Md4 };

const char* Name(Kind k);
size_t DigestSize(Kind k);

// Hashes data through the exported Init/Update/Final functions, feeding it in pieces that end at
// the given offsets (ascending, each at most data.size()); the rest goes in one last piece.
std::vector<uint8_t> Hash(Kind k, const std::vector<uint8_t>& data, const std::vector<size_t>& cuts = {});

// The block-function paths available for a digest on this processor ("portable" at least).
std::vector<std::string> Paths(Kind k);
// Forces a path for the digest; the guard restores the automatic choice when it goes.
class ForcedPath {
public:
    ForcedPath(Kind k, const std::string& path);
    ~ForcedPath();
    ForcedPath(const ForcedPath&) = delete;
    ForcedPath& operator=(const ForcedPath&) = delete;
    bool ok() const { return m_ok; }

private:
    bool m_ok = false;
};

std::string ToHex(const uint8_t* p, size_t n);
inline std::string ToHex(const std::vector<uint8_t>& v) { return ToHex(v.data(), v.size()); }
std::vector<uint8_t> FromHex(const std::string& hex);
std::vector<uint8_t> Bytes(const std::string& s);

}  // namespace digesttest
