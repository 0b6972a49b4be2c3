#pragma once
// Shared helpers of the digest tests: one adapter per digest over the exported functions, the
// code paths of each digest, and hex helpers.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace digesttest {

enum class Kind { Sha1, Sha256, Sha384, Sha512, Md5, Md4 };

const char* Name(Kind k);
size_t DigestSize(Kind k);

// Hashes data through the exported Init/Update/Final functions, feeding it in pieces that end at
// the given offsets (ascending, each at most data.size()); the rest goes in one last piece.
std::vector<uint8_t> Hash(Kind k, const std::vector<uint8_t>& data, const std::vector<size_t>& cuts = {});

// The block-function paths of a digest that this processor runs, portable first (MD4 has only
// that one).
std::vector<std::string> Paths(Kind k);
// Runs body(path) once on each of them with that path in use (tests/algrithm/code_paths.h).
void ForEachPath(Kind k, const std::function<void(const std::string& path)>& body);

std::string ToHex(const uint8_t* p, size_t n);
inline std::string ToHex(const std::vector<uint8_t>& v) { return ToHex(v.data(), v.size()); }
std::vector<uint8_t> FromHex(const std::string& hex);
std::vector<uint8_t> Bytes(const std::string& s);

}  // namespace digesttest
