// The PKCS#11 module as a program meets it: the program loads libtoken-lib.so with dlopen and
// knows the module only through the packed header and the function list (the walk itself is
// C, p11_road.c); the key is an emulated Mass1 key that its owner prepared through the SKF
// interface, taken out and put back with token-emu. OpenSSL checks the generated key pair.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "P11ProgramKey.h"
#include "emu/program/ProgramTest.h"
#include "p11_road.h"

namespace {

using Bytes = std::vector<unsigned char>;

// C_Finalize stops the event thread and lets go of the key: a few key commands, slower in the
// sanitizer builds on a loaded machine, and the named lock that every process of the machine
// shares, but never a wait for an event or for a blocked caller.
constexpr long kPromptly = 10000;  // ms

std::string Hex(const CK_BYTE* p, size_t n) {
    while (n && *p == 0) ++p, --n;  // without leading zeros
    std::string out;
    char two[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(two, sizeof(two), "%02x", p[i]);
        out += two;
    }
    return out;
}

Bytes Unhex(const std::string& hex) {
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// The last line a role printed.
std::string LastLine(const std::string& output) {
    std::istringstream in(output);
    std::string line, last;
    while (std::getline(in, line))
        if (!line.empty()) last = line;
    return last;
}

std::string BnHex(const EVP_PKEY* key, const char* name) {
    BIGNUM* bn = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &bn) != 1) return "";
    Bytes b(static_cast<size_t>(BN_num_bytes(bn)));
    BN_bn2bin(bn, b.data());
    BN_free(bn);
    return Hex(b.data(), b.size());
}

// The token's part of the module's log lines: every C_ line, and no line with a PIN.
std::vector<std::string> ModuleLines() {
    std::vector<std::string> out;
    for (const programtest::LogLine& l : programtest::LogLines())
        if (l.message.compare(0, 2, "C_") == 0) out.push_back(l.message);
    return out;
}

void UnplugKey(void*) {
    // The event thread's hot-plug socket is bound once C_Initialize has returned.
    if (!programtest::WaitForListeners(1)) programtest::Fail("the module does not wait for hot-plug events");
    programtest::Unplug(p11program::kNodeName);
}
void PlugKey(void*) { programtest::Plug(p11program::kPlug); }

CK_FUNCTION_LIST_PTR FunctionList() {
    auto getList = programtest::TokenLib::Get().Function<CK_C_GetFunctionList>("C_GetFunctionList");
    CK_FUNCTION_LIST_PTR list = nullptr;
    if (getList(&list) != CKR_OK || !list) programtest::Fail("C_GetFunctionList failed");
    return list;
}

}  // namespace

TEST(P11Program, TheWholeRoadOfACaller) {
    const programtest::ProcessResult prepared = programtest::RunRole("p11_prepare");
    ASSERT_EQ(0, prepared.status) << prepared.output;
    const std::string preparedModulus = LastLine(prepared.output);

    P11Road road;
    std::memset(&road, 0, sizeof(road));
    road.userPin = p11program::kUser;
    road.wrongPin = p11program::kWrong;
    road.keyLabel = p11program::kGeneratedLabel;
    road.unplug = UnplugKey;
    road.plug = PlugKey;
    ASSERT_EQ(0, P11RoadWalk(programtest::TokenLib::Get().handle(), &road)) << road.failure;

    // The wrong PIN was counted.
    EXPECT_NE(0u, road.flagsAfterWrongPin & CKF_USER_PIN_COUNT_LOW);
    EXPECT_EQ(0u, road.flagsAfterWrongPin & CKF_USER_PIN_LOCKED);
    // The search found the public key of the container the owner filled.
    std::vector<std::string> found;
    for (CK_ULONG i = 0; i < road.found; ++i) found.push_back(Hex(road.foundModulus[i], road.foundModulusLen[i]));
    EXPECT_EQ(std::vector<std::string>{preparedModulus}, found);
    EXPECT_EQ(0x100u, road.unpluggedSlot);
    EXPECT_EQ(0x100u, road.pluggedSlot);
    EXPECT_LT(road.finalizeMs, kPromptly);

    // The generated pair: the key exports the same public key, OpenSSL reads it, and a signature
    // of its private half verifies under the numbers the module gave.
    ASSERT_EQ(256u, road.modulusLen);
    EXPECT_EQ(2048u, road.modulusBits);
    const std::string pem = programtest::StateDirectory() + "/generated.pem";
    const programtest::ProcessResult exported =
        programtest::RunRole("p11_export", {programtest::SetEnv("P11_PEM", pem)});
    ASSERT_EQ(0, exported.status) << exported.output;
    FILE* f = std::fopen(pem.c_str(), "r");
    ASSERT_NE(nullptr, f);
    EVP_PKEY* key = PEM_read_PUBKEY(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    ASSERT_NE(nullptr, key);
    EXPECT_EQ(BnHex(key, OSSL_PKEY_PARAM_RSA_N), Hex(road.modulus, road.modulusLen));
    EXPECT_EQ(BnHex(key, OSSL_PKEY_PARAM_RSA_E), Hex(road.exponent, road.exponentLen));
    EVP_PKEY_free(key);

    const Bytes signature = Unhex(LastLine(exported.output));
    ASSERT_EQ(256u, signature.size());
    BIGNUM* n = BN_bin2bn(road.modulus, static_cast<int>(road.modulusLen), nullptr);
    BIGNUM* e = BN_bin2bn(road.exponent, static_cast<int>(road.exponentLen), nullptr);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    OSSL_PARAM params[] = {OSSL_PARAM_BN(OSSL_PKEY_PARAM_RSA_N, nullptr, 0),
                           OSSL_PARAM_BN(OSSL_PKEY_PARAM_RSA_E, nullptr, 0), OSSL_PARAM_END};
    Bytes nBytes(road.modulusLen), eBytes(road.exponentLen);
    // OSSL_PARAM big numbers are native-endian: hand them over through BN_bn2nativepad.
    BN_bn2nativepad(n, nBytes.data(), static_cast<int>(nBytes.size()));
    BN_bn2nativepad(e, eBytes.data(), static_cast<int>(eBytes.size()));
    params[0].data = nBytes.data();
    params[0].data_size = nBytes.size();
    params[1].data = eBytes.data();
    params[1].data_size = eBytes.size();
    EVP_PKEY* fromModule = nullptr;
    ASSERT_EQ(1, EVP_PKEY_fromdata_init(ctx));
    ASSERT_EQ(1, EVP_PKEY_fromdata(ctx, &fromModule, EVP_PKEY_PUBLIC_KEY, params));
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EXPECT_EQ(1, EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, fromModule));
    EXPECT_EQ(1, EVP_DigestVerify(md, signature.data(), signature.size(),
                                  reinterpret_cast<const unsigned char*>(p11program::kSigned),
                                  sizeof(p11program::kSigned) - 1));
    EVP_MD_CTX_free(md);
    EVP_PKEY_free(fromModule);
    EVP_PKEY_CTX_free(ctx);
    BN_free(n);
    BN_free(e);

    // The module logged its calls, and no PIN.
    const std::vector<std::string> lines = ModuleLines();
    EXPECT_FALSE(lines.empty());
    for (const std::string& line : lines)
        for (const char* pin : {p11program::kUser, p11program::kWrong})
            EXPECT_EQ(std::string::npos, line.find(pin)) << line;
}

// A caller blocked in C_WaitForSlotEvent does not hold C_Finalize up: the module's event thread
// and the waiter both end at once.
TEST(P11Program, FinalizeReturnsPromptlyUnderABlockedWaiter) {
    const programtest::ProcessResult prepared = programtest::RunRole("p11_prepare");
    ASSERT_EQ(0, prepared.status) << prepared.output;
    CK_FUNCTION_LIST_PTR f = FunctionList();
    ASSERT_EQ(CKR_OK, f->C_Initialize(nullptr));
    CK_SLOT_ID slot = 0;
    while (f->C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr) == CKR_OK) {
    }
    std::atomic<CK_RV> waited{CKR_OK};
    std::atomic<bool> returned{false};
    std::thread waiter([&] {
        CK_SLOT_ID s = 0;
        waited = f->C_WaitForSlotEvent(0, &s, nullptr);
        returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(returned.load());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(CKR_OK, f->C_Finalize(nullptr));
    const auto took = std::chrono::steady_clock::now() - start;
    waiter.join();
    EXPECT_LT(took, std::chrono::milliseconds(kPromptly));
    EXPECT_EQ(CKR_CRYPTOKI_NOT_INITIALIZED, waited.load());
}
