// The single-DES algorithm object on its own.
#include <vector>

#include <gtest/gtest.h>

#include "test_hex.h"
#include "tokenh_lib/session/ObjectKeySymmDes.h"
#include "util/ErrorCodes.h"

namespace {

std::vector<BYTE> Hex(const char* h) { return testhex::FromHex(h); }

// SetKey and then KeySetup must both succeed before any block work. Encryption reads only the
// first 8 of the 9 input bytes and appends its block to out, so the leading 0xAA stays.
TEST(ObjectKeySymmDes, EnciphersOneBlockAndAppends) {
    ObjectKeySymmDes des;
    EXPECT_EQ(des.GetBlockLen(), 8u);
    EXPECT_EQ(des.GetKeySize(), 8u);
    auto key = Hex("0123456789abcdef");
    ASSERT_EQ(des.SetKey(key.data(), 8), 0u);
    ASSERT_EQ(des.KeySetup(), 0u);
    // FIPS 81 ECB: "Now is t" -> 3fa40e8a984d4815, extra input bytes are not used.
    std::vector<BYTE> out = {0xAA};
    ASSERT_EQ(des.EncryptECB(Hex("4e6f77206973207468"), out), 0u);
    EXPECT_EQ(out, Hex("aa3fa40e8a984d4815"));
    std::vector<BYTE> back;
    ASSERT_EQ(des.DecryptECB(Hex("3fa40e8a984d4815"), back), 0u);
    EXPECT_EQ(back, Hex("4e6f772069732074"));
}

// SetKey appends to the stored key, and KeySetup accepts only exactly 8 bytes. After 4 bytes it
// fails, after 8 it succeeds, and after 12 it fails again.
TEST(ObjectKeySymmDes, KeyIsAppendedAndItsLengthChecked) {
    ObjectKeySymmDes des;
    auto half = Hex("01234567");
    ASSERT_EQ(des.SetKey(half.data(), 4), 0u);
    EXPECT_EQ(des.KeySetup(), static_cast<ULONG>(SAR_INDATALENERR));
    ASSERT_EQ(des.SetKey(half.data(), 4), 0u);
    EXPECT_EQ(des.KeySetup(), 0u);
    ASSERT_EQ(des.SetKey(half.data(), 4), 0u);
    EXPECT_EQ(des.KeySetup(), static_cast<ULONG>(SAR_INDATALENERR)) << "12 bytes stored";
    EXPECT_EQ(des.SetKey(nullptr, 4), static_cast<ULONG>(SAR_INVALIDPARAMERR));
}

// Encrypting before KeySetup reports that the key is not initialized. A 7-byte block is refused,
// and nothing is appended to out.
TEST(ObjectKeySymmDes, RefusesWorkWithoutScheduleOrWithAShortBlock) {
    ObjectKeySymmDes des;
    std::vector<BYTE> out;
    EXPECT_EQ(des.EncryptECB(std::vector<BYTE>(8), out), static_cast<ULONG>(SAR_NOTINITIALIZEERR));
    auto key = Hex("0123456789abcdef");
    des.SetKey(key.data(), 8);
    ASSERT_EQ(des.KeySetup(), 0u);
    EXPECT_EQ(des.DecryptECB(std::vector<BYTE>(7), out), static_cast<ULONG>(SAR_INDATALENERR));
    EXPECT_TRUE(out.empty());
}

}  // namespace
