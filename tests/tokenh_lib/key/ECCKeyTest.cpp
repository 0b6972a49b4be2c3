// ECC key objects on the host: the blob conversions, and the operations a family without
// behaviours does not offer.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/tokenh_lib/key/KeyTestSupport.h"
#include "tokenh_lib/mass2/ObjectKeyMass2.h"
#include "tokenh_lib/mass3/ObjectKeyMass3.h"
#include "util/ErrorCodes.h"

namespace {

using keytest::Bytes;
using objtest::Owned;

// A public key blob keeps each 256-bit coordinate right-aligned in a 64-byte field, so only bytes
// 32 to 63 are filled. Import must turn them into a 64-byte CKA_VALUE, X then Y, and Export must
// rebuild the same blob.
TEST(ECCPublicKey, BlobAndAttributesConvertBothWays) {
    Owned<CObjectKeyPubECCMass3> k(
        keytest::WithList(new CObjectKeyPubECCMass3(nullptr, nullptr), nullptr, SetAttributePubECCMass1));
    // Zero-initialised, so the first 32 bytes of each coordinate are zero; the memcmp after Export
    // depends on that.
    Struct_ECCPUBLICKEYBLOB in{};
    in.BitLen = 256;
    for (int i = 0; i < 32; ++i) {
        in.XCoordinate[32 + i] = static_cast<BYTE>(i + 1);
        in.YCoordinate[32 + i] = static_cast<BYTE>(0x80 + i);
    }
    ASSERT_EQ(0u, k->Import(&in));
    const CAttributeList* list = k->GetAttrList();
    EXPECT_EQ(256u, list->GetUlongAttr(CKA_ECC_BITS));
    EXPECT_EQ(256u, list->GetUlongAttr(CKA_MODULUS_BITS));
    Bytes value;
    list->GetValue(CKA_VALUE, value);
    ASSERT_EQ(64u, value.size());
    EXPECT_EQ(Bytes(in.XCoordinate + 32, in.XCoordinate + 64), Bytes(value.begin(), value.begin() + 32));
    EXPECT_EQ(Bytes(in.YCoordinate + 32, in.YCoordinate + 64), Bytes(value.begin() + 32, value.end()));

    Struct_ECCPUBLICKEYBLOB out;
    // The 0xEE fill lets the memcmp show that Export writes every byte, the leading zeros
    // included, and does not just leave the buffer as it was.
    std::memset(&out, 0xEE, sizeof(out));
    ASSERT_EQ(0u, k->Export(&out));
    EXPECT_EQ(0, std::memcmp(&out, &in, sizeof(out)));  // 32 zero bytes, then each coordinate

    // Import refuses a bit length of 1024 and a null blob.
    Struct_ECCPUBLICKEYBLOB odd = in;
    odd.BitLen = 1024;
    EXPECT_EQ(SAR_INVALIDPARAMERR, k->Import(&odd));
    EXPECT_EQ(SAR_INVALIDPARAMERR, k->Import(nullptr));
    // An empty CKA_VALUE makes Export answer 0xD1. A 130-byte value, longer than the two 32-byte
    // coordinates, is refused as an invalid parameter.
    k->GetAttrList()->InsertBYTE(CKA_VALUE, static_cast<const void*>(nullptr), 0);
    EXPECT_EQ(0xD1u, k->Export(&out));
    k->GetAttrList()->InsertBYTE(CKA_VALUE, Bytes(130, 1).data(), 130);
    EXPECT_EQ(SAR_INVALIDPARAMERR, k->Export(&out));
}

// Both objects are made with an attribute list but no behaviour attached. Every key operation must
// answer SAR_NOTSUPPORTYETERR, while GetObjectType still reports the ECC public and private types.
TEST(ECCKeys, FamiliesWithoutBehavioursOfferNoOperation) {
    Owned<CObjectKeyPubECCMass2> pub(
        keytest::WithList(new CObjectKeyPubECCMass2(nullptr, nullptr), nullptr, SetAttributePubECCMass1));
    Owned<CObjectKeyPrvECCMass3> prv(
        keytest::WithList(new CObjectKeyPrvECCMass3(nullptr, nullptr), nullptr, SetAttributePrvECCMass1));
    mass1keytest::CipherRoom cipher(16);
    Struct_ECCSIGNATUREBLOB sig{};
    Struct_ECCPRIVATEKEYBLOB key{};
    // These buffers are only arguments; each expected code is the refusal, whatever they hold.
    BYTE data[32] = {};
    ULONG len = 16;
    std::vector<BYTE> out;
    EXPECT_EQ(SAR_NOTSUPPORTYETERR, pub->Encrypt(data, 16, cipher.get()));
    EXPECT_EQ(SAR_NOTSUPPORTYETERR, pub->Verify(data, 32, &sig));
    EXPECT_EQ(SAR_NOTSUPPORTYETERR, prv->Sign(data, 32, &sig));
    EXPECT_EQ(SAR_NOTSUPPORTYETERR, prv->Decrypt(cipher.get(), data, &len));
    EXPECT_EQ(SAR_NOTSUPPORTYETERR, prv->Import(&key));
    EXPECT_EQ(SAR_NOTSUPPORTYETERR, prv->DeEnvelope(nullptr, &key));
    EXPECT_EQ(SAR_NOTSUPPORTYETERR,
              prv->ECC_KeyExchange(1, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr, 0, out));
    Struct_ECCPUBLICKEYBLOB generated{};
    EXPECT_EQ(SAR_NOTSUPPORTYETERR, prv->GenECCKeyPair(&generated));
    EXPECT_EQ(pkcsobj::kECCPublicKey, pub->GetObjectType());
    EXPECT_EQ(pkcsobj::kECCPrivateKey, prv->GetObjectType());
}

}  // namespace
