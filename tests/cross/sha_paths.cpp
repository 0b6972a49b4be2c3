// Cross-check of the SHA-1, SHA-256, SHA-512 and MD5 code paths on a processor family the build
// machines lack (run under qemu by scripts/check_aarch64_paths.sh): every path the processor
// offers passed its self-test and gives the published answers and the portable code's digests
// over many lengths.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "algrithm/hash_dispatch.h"
#include "algrithm/md5.h"
#include "algrithm/sha1.h"
#include "algrithm/sha2.h"

namespace {

enum class Digest { Sha1, Sha256, Sha512, Md5 };

std::string Hex(const uint8_t* p, size_t n) {
    static const char kDigits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += kDigits[p[i] >> 4];
        s += kDigits[p[i] & 15];
    }
    return s;
}

// The digest through the exported functions, fed in two pieces split at `cut`.
std::string Hash(Digest d, const uint8_t* p, size_t n, size_t cut) {
    uint8_t out[64];
    switch (d) {
    case Digest::Sha1: {
        tagSHA_CTX c;
        A_SHAInit(&c);
        A_SHAUpdate(&c, p, static_cast<unsigned>(cut));
        A_SHAUpdate(&c, p + cut, static_cast<unsigned>(n - cut));
        unsigned int w[5];
        A_SHAFinal(&c, w);
        std::memcpy(out, w, 20);
        return Hex(out, 20);
    }
    case Digest::Sha256: {
        SHA256_CTX c;
        SHA256_Init(&c);
        SHA256_Update(&c, p, cut);
        SHA256_Update(&c, p + cut, n - cut);
        SHA256_Final(out, &c);
        return Hex(out, 32);
    }
    case Digest::Sha512: {
        SHA512_CTX c;
        SHA512_Init(&c);
        SHA512_Update(&c, p, cut);
        SHA512_Update(&c, p + cut, n - cut);
        SHA512_Final(out, &c);
        return Hex(out, 64);
    }
    case Digest::Md5: {
        MD5_CTX c;
        MD5Init(&c);
        MD5Update(&c, p, static_cast<unsigned>(cut));
        MD5Update(&c, p + cut, static_cast<unsigned>(n - cut));
        MD5Final(&c);
        return Hex(c.digest, 16);
    }
    }
    return "";
}

struct Known {
    Digest digest;
    const char* name;
    const char* abc;  // digest of "abc"
};

const Known kDigests[] = {
    {Digest::Sha1, "sha1", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {Digest::Sha256, "sha256", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {Digest::Sha512, "sha512",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
     "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
    {Digest::Md5, "md5", "900150983cd24fb0d6963f7d28e17f72"},
};

// Every path of one digest that the processor offers: it passed its self-test, and gives the
// published answer and the portable code's digests; mismatches counted.
template <class Impl>
int CheckPaths(const Known& k, ImplPaths<Impl>& paths) {
    std::vector<uint8_t> data(5000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 37 + 11 + (i >> 8));
    const size_t lengths[] = {0, 1, 55, 56, 63, 64, 65, 111, 112, 127, 128, 129, 1000, 4999};
    int bad = 0;
    std::vector<std::string> want;
    paths.Select("portable");
    for (size_t n : lengths) want.push_back(Hash(k.digest, data.data(), n, n / 3));
    for (const Impl* impl : paths.All()) {
        printf("%s %s: offered=%d\n", k.name, impl->name, (int)impl->available());
        if (!impl->available()) continue;
        if (!paths.Select(impl->name)) {
            printf("%s %s failed its self-test\n", k.name, impl->name);
            bad++;
            continue;
        }
        if (Hash(k.digest, reinterpret_cast<const uint8_t*>("abc"), 3, 1) != k.abc) {
            printf("%s %s: digest of abc wrong\n", k.name, impl->name);
            bad++;
        }
        for (size_t j = 0; j < sizeof lengths / sizeof lengths[0]; ++j) {
            if (Hash(k.digest, data.data(), lengths[j], lengths[j] / 3) != want[j]) {
                printf("%s %s: mismatch at %zu bytes\n", k.name, impl->name, lengths[j]);
                bad++;
            }
        }
    }
    paths.SelectBest();
    return bad;
}

}  // namespace

int main() {
    int bad = CheckPaths(kDigests[0], hashpath::Sha1Paths());
    bad += CheckPaths(kDigests[1], hashpath::Sha256Paths());
    bad += CheckPaths(kDigests[2], hashpath::Sha512Paths());
    bad += CheckPaths(kDigests[3], hashpath::Md5Paths());
    printf("%s (%d mismatches)\n", bad ? "FAILED" : "passed", bad);
    return bad ? 1 : 0;
}
