// The RSA private operation with the key's secret parts (p, q, dP, dQ, qInv) marked undefined for
// valgrind's memcheck: every branch, and every memory index, that depends on them is reported as a
// use of an undefined value, and each case counts those reports. Each case runs on the portable
// path and on the AVX2 one (the paths valgrind's processor offers). What the operation makes public
// on purpose (DeclarePublic.h) is not reported. Two operations per case: the first draws the
// key's blinding factors (and derives its exponent where it must), the second takes the kept ones.
// The program runs under valgrind (ctest starts it so) and refuses to run without it.
#include <openssl/bn.h>
#include <valgrind/memcheck.h>

#include <cstring>
#include <initializer_list>
#include <map>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "../rsa_key_file.h"
#include "algrithm/MontPath.h"
#include "algrithm/RSASoft.h"

namespace {

using Bytes = std::vector<unsigned char>;

void Put(const Bytes& v, BYTE* field, size_t width) {
    ASSERT_LE(v.size(), width);
    std::memset(field, 0, width);
    std::memcpy(field + width - v.size(), v.data(), v.size());
}

// x^d mod n, the expected result, by OpenSSL.
Bytes PowerD(const std::map<std::string, Bytes>& key, const Bytes& x) {
    BN_CTX* ctx = BN_CTX_new();
    BIGNUM* bx = BN_bin2bn(x.data(), static_cast<int>(x.size()), nullptr);
    BIGNUM* d = BN_bin2bn(key.at("d").data(), static_cast<int>(key.at("d").size()), nullptr);
    BIGNUM* n = BN_bin2bn(key.at("n").data(), static_cast<int>(key.at("n").size()), nullptr);
    BIGNUM* r = BN_new();
    BN_mod_exp(r, bx, d, n, ctx);
    Bytes out(x.size());
    BN_bn2binpad(r, out.data(), static_cast<int>(out.size()));
    for (BIGNUM* b : {bx, d, n, r}) BN_free(b);
    BN_CTX_free(ctx);
    return out;
}

enum class Exponent { Given, None, Wrong };

struct Case {
    const char* name;
    const char* what;
    const char* file;
    Exponent exponent;
};

// Test names and failure messages show a case by what it is.
void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

const Case kCases[] = {
    {"rsa2048", "RSA-2048, e given", "rsa2048.txt", Exponent::Given},
    {"rsa2048_no_e", "RSA-2048, no e (65537, tried first, is right)", "rsa2048.txt", Exponent::None},
    {"rsa1024_e3_no_e", "RSA-1024 with e = 3, no e (derived)", "rsa1024_e3.txt", Exponent::None},
    {"rsa1024_wrong_e", "RSA-1024, e = 3 in place of 65537 (derived)", "rsa1024.txt", Exponent::Wrong},
    {"unbalanced", "primes of 1024 and 900 bits, e given", "rsa_unbalanced.txt", Exponent::Given},
    {"rsa1024_large_e_no_e", "RSA-1024 with an e of 1000 bits, no e (derived modulo lcm(p - 1, q - 1))",
     "rsa1024_large_e.txt", Exponent::None},
};

class SecretBranches : public ::testing::TestWithParam<std::tuple<Case, std::string>> {
protected:
    void SetUp() override {
        if (!RUNNING_ON_VALGRIND) FAIL() << "run this program under valgrind (ctest does)";
        const std::string& path = std::get<1>(GetParam());
        if (!mont::Paths().Select(path.c_str())) GTEST_SKIP() << "the processor does not offer the " << path << " path";
    }
    void TearDown() override { mont::Paths().SelectBest(); }
};

TEST_P(SecretBranches, PrivateOperationHasNoBranchOrIndexOnTheKeysSecrets) {
    const Case& c = std::get<0>(GetParam());
    const std::map<std::string, Bytes> key = rsakeyfile::Read(c.file);
    ASSERT_EQ(key.size(), 8u) << c.file;
    Struct_RSAPRIVATEKEYBLOB blob;
    std::memset(&blob, 0, sizeof(blob));
    blob.AlgID = 0x00010000;
    blob.BitLen = static_cast<ULONG>(8 * key.at("n").size());
    Put(key.at("n"), blob.Modulus, sizeof(blob.Modulus));
    Put(key.at("p"), blob.Prime1, sizeof(blob.Prime1));
    Put(key.at("q"), blob.Prime2, sizeof(blob.Prime2));
    Put(key.at("dp"), blob.Prime1Exponent, sizeof(blob.Prime1Exponent));
    Put(key.at("dq"), blob.Prime2Exponent, sizeof(blob.Prime2Exponent));
    Put(key.at("qinv"), blob.Coefficient, sizeof(blob.Coefficient));
    if (c.exponent == Exponent::Given) Put(key.at("e"), blob.PublicExponent, sizeof(blob.PublicExponent));
    if (c.exponent == Exponent::Wrong) blob.PublicExponent[3] = 3;

    const size_t k = key.at("n").size();
    for (int op = 0; op < 2; ++op) {
        Bytes x(k);
        for (size_t i = 0; i < k; ++i) x[i] = static_cast<unsigned char>(0x3C + 7 * i + 91 * op);
        x[0] = static_cast<unsigned char>(key.at("n")[0] - 1);  // below n
        const Bytes want = PowerD(key, x);

        struct Field {
            BYTE* at;
            size_t size;
        } secrets[] = {{blob.Prime1, sizeof(blob.Prime1)},
                       {blob.Prime2, sizeof(blob.Prime2)},
                       {blob.Prime1Exponent, sizeof(blob.Prime1Exponent)},
                       {blob.Prime2Exponent, sizeof(blob.Prime2Exponent)},
                       {blob.Coefficient, sizeof(blob.Coefficient)}};
        for (const Field& f : secrets) VALGRIND_MAKE_MEM_UNDEFINED(f.at, f.size);
        const unsigned before = VALGRIND_COUNT_ERRORS;
        std::vector<unsigned char> out;
        const ULONG rc = CRSASoft::RSA_Decrypt(&blob, x.data(), static_cast<int>(x.size()), out);
        const unsigned reports = VALGRIND_COUNT_ERRORS - before;
        for (const Field& f : secrets) VALGRIND_MAKE_MEM_DEFINED(f.at, f.size);

        EXPECT_EQ(reports, 0u) << c.what << ", operation " << op
                               << ": branches or indexes on a secret (see valgrind's report)";
        ASSERT_EQ(rc, 0u) << "operation " << op;
        EXPECT_EQ(out, want) << "operation " << op;
    }
}

INSTANTIATE_TEST_SUITE_P(Keys, SecretBranches,
                         ::testing::Combine(::testing::ValuesIn(kCases),
                                            ::testing::Values(std::string("portable"), std::string("avx2"))),
                         [](const ::testing::TestParamInfo<std::tuple<Case, std::string>>& i) {
                             return std::string(std::get<0>(i.param).name) + "_" + std::get<1>(i.param);
                         });

}  // namespace
