// AES and SM4 with the key and the data marked undefined for valgrind's memcheck, on every code
// path the processor (as valgrind presents it) runs: a memory address or a branch made from key
// or data bytes (a table look-up of the S-box, say: a cache-timing exposure) is reported as a use
// of an undefined value, and each case counts those reports. Key setting, ECB and CBC both ways,
// one block and runs of blocks. The program runs under valgrind (ctest starts it so) and refuses
// to run without it.
#include <valgrind/memcheck.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../code_paths.h"
#include "algrithm/aes.h"
#include "algrithm/aes_impl.h"
#include "algrithm/sm4.h"
#include "algrithm/sm4_impl.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Pattern(size_t n, unsigned seed) {
    Bytes v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + 29 * i + (i >> 3));
    return v;
}

void Secret(Bytes& v) { (void)VALGRIND_MAKE_MEM_UNDEFINED(v.data(), v.size()); }
void Public(Bytes& v) { (void)VALGRIND_MAKE_MEM_DEFINED(v.data(), v.size()); }

// The reports made while `body` runs.
template <class Body>
unsigned Reports(Body body) {
    const unsigned before = VALGRIND_COUNT_ERRORS;
    body();
    return VALGRIND_COUNT_ERRORS - before;
}

class CipherSecrets : public ::testing::Test {
protected:
    void SetUp() override {
        if (!RUNNING_ON_VALGRIND) FAIL() << "run this program under valgrind (ctest does)";
    }
};

// 1 block and 37 (past every kernel's width), with keys of every length.
TEST_F(CipherSecrets, AesIndexesNothingByKeyOrData) {
    codepaths::ForEachPath(aes_impl::Paths(), [](const std::string& path) {
        for (size_t keyLen : {16, 24, 32}) {
            for (size_t blocks : {1, 37}) {
                SCOPED_TRACE("key of " + std::to_string(keyLen) + " bytes, " + std::to_string(blocks) + " blocks");
                Bytes key = Pattern(keyLen, 7), data = Pattern(16 * blocks, 91), iv = Pattern(16, 3);
                Bytes out(data.size());
                Secret(key);
                Secret(data);
                aes::Key k;
                const unsigned reports = Reports([&] {
                    k.Set(key.data(), key.size());
                    k.EncryptEcb(data.data(), out.data(), blocks);
                    k.DecryptEcb(out.data(), out.data(), blocks);
                    Bytes chain = iv;
                    k.EncryptCbc(chain.data(), data.data(), out.data(), blocks);
                    chain = iv;
                    k.DecryptCbc(chain.data(), out.data(), out.data(), blocks);
                });
                EXPECT_EQ(reports, 0u) << path << ": an index or a branch on the key or the data";
                Public(out);
                Public(data);
                EXPECT_EQ(out, data) << path << ": CBC there and back";
            }
        }
    });
}

TEST_F(CipherSecrets, Sm4IndexesNothingByKeyOrData) {
    codepaths::ForEachPath(sm4_impl::Paths(), [](const std::string& path) {
        for (size_t blocks : {1, 37}) {
            SCOPED_TRACE(std::to_string(blocks) + " blocks");
            Bytes key = Pattern(16, 5), data = Pattern(16 * blocks, 77), iv = Pattern(16, 1);
            Bytes out(data.size());
            Secret(key);
            Secret(data);
            const int len = static_cast<int>(data.size());
            const unsigned reports = Reports([&] {
                sm4_context enc, dec;
                sm4_setkey_enc(&enc, key.data());
                sm4_setkey_dec(&dec, key.data());
                sm4_crypt_ecb(&enc, SM4_ENCRYPT, len, data.data(), out.data());
                sm4_crypt_ecb(&dec, SM4_DECRYPT, len, out.data(), out.data());
                Bytes chain = iv;
                sm4_crypt_cbc(&enc, SM4_ENCRYPT, len, chain.data(), data.data(), out.data());
                chain = iv;
                sm4_crypt_cbc(&dec, SM4_DECRYPT, len, chain.data(), out.data(), out.data());
            });
            EXPECT_EQ(reports, 0u) << path << ": an index or a branch on the key or the data";
            Public(out);
            Public(data);
            EXPECT_EQ(out, data) << path << ": CBC there and back";
        }
    });
}

}  // namespace
