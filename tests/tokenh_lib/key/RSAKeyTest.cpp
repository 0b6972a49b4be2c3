// RSA key objects on the host: the blob conversions, the software public operations and the
// software private operations of the software-token key, against OpenSSL.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "tests/tokenh_lib/key/KeyTestSupport.h"
#include "tokenh_lib/key/BehavorRSAPubSoft.h"
#include "tokenh_lib/mass3/ObjectKeyMass3.h"
#include "util/ErrorCodes.h"

namespace {

using keytest::Bytes;
using keytest::Pkey;
using objtest::Owned;

// Builds a Mass3 public RSA object with its attribute list and the software public behaviour, then
// imports the blob. A failed import is recorded as a test failure, but the object is still
// returned.
Owned<CObjectKeyPubRSAMass3> PublicKey(const Struct_RSAPUBLICKEYBLOB& blob) {
    Owned<CObjectKeyPubRSAMass3> k(
        keytest::WithList(new CObjectKeyPubRSAMass3(nullptr, nullptr), nullptr, SetAttributePubRSA));
    k->SetBehavor(new BehavorRSAPubSoft(k.get()));
    EXPECT_EQ(0u, k->Import(&blob));
    return k;
}

// As PublicKey, but with the decrypt behaviour attached. The tests below use this object both for
// SignData and for Decrypt.
Owned<CObjectKeyPrvRSAMass3> PrivateKey(const Struct_RSAPRIVATEKEYBLOB& blob) {
    Owned<CObjectKeyPrvRSAMass3> k(
        keytest::WithList(new CObjectKeyPrvRSAMass3(nullptr, nullptr), nullptr, SetAttributePrvRSA));
    k->SetBehavorDecrypt(new BehavorRSAPrvDecryptMass0PCIE(k.get()));
    EXPECT_EQ(0u, k->Import(&blob));
    return k;
}

// Keeps the OpenSSL key next to the blob made from it, so each result of the object can be checked
// by an independent peer.
struct RsaPair {
    Pkey key;
    Struct_RSAPRIVATEKEYBLOB blob;
};

// One 1024-bit key with e = 3 and one 2048-bit key with e = 65537, made once.
const RsaPair& Pair(unsigned bits) {
    // Function-local statics cache one pair per size. Any bits other than 1024 selects the 2048
    // slot. The pairs are never freed and live for the whole test run.
    static RsaPair* p1024 = nullptr;
    static RsaPair* p2048 = nullptr;
    // A reference to the cached pointer, so the assignment below fills the chosen cache slot.
    RsaPair*& p = bits == 1024 ? p1024 : p2048;
    if (!p) {
        p = new RsaPair();
        p->key = keytest::RsaKeyWithExponent(bits, bits == 1024 ? 3 : 65537);
        p->blob = keytest::RsaBlob(p->key.get(), bits);
    }
    return *p;
}

TEST(RSAPublicKey, BlobFieldsAreRightAlignedAndTheExponentIsTheKeysOwn) {
    const RsaPair& p = Pair(1024);
    auto k = PublicKey(keytest::PublicPart(p.blob));
    Struct_RSAPUBLICKEYBLOB out;
    ASSERT_EQ(0u, k->Export(&out));
    EXPECT_EQ(0x00010000u, out.AlgID);
    EXPECT_EQ(1024u, out.BitLen);
    // A 1024-bit modulus is 128 bytes in the 256-byte field: the first 128 bytes must be zero and
    // the last 128 must be the modulus.
    EXPECT_EQ(Bytes(128, 0), Bytes(out.Modulus, out.Modulus + 128));
    EXPECT_EQ(0, std::memcmp(out.Modulus + 128, p.blob.Modulus + 128, 128));
    EXPECT_EQ((Bytes{0, 0, 0, 3}), Bytes(out.PublicExponent, out.PublicExponent + 4));
    Bytes e;
    k->GetAttrList()->GetValue(CKA_PUBLIC_EXPONENT, e);
    EXPECT_EQ((Bytes{0, 0, 0, 3}), e);

    // What the blob cannot hold is refused; what the key lacks is reported.
    struct Case {
        CK_ATTRIBUTE_TYPE type;
        Bytes value;
        ULONG want;
    } cases[] = {
        {CKA_PUBLIC_EXPONENT, Bytes{1, 0, 0, 0, 1}, SAR_NOTSUPPORTYETERR},
        {CKA_PUBLIC_EXPONENT, Bytes{0, 0, 1, 0, 1}, SAR_OK},  // leading zeros are no part of the number
        {CKA_MODULUS, Bytes(257, 0xC3), SAR_MODULUSLENERR},
        {CKA_MODULUS, Bytes(), 0xD1},
        {CKA_PUBLIC_EXPONENT, Bytes(), 0xD1},
    };
    // Each case starts from a fresh key and overwrites one attribute. 01 00 00 00 01 is five
    // significant bytes and cannot fit the 4-byte field. 00 00 01 00 01 trims to the three bytes
    // of 65537. 257 modulus bytes exceed the 256-byte field.
    for (const auto& c : cases) {
        auto key = PublicKey(keytest::PublicPart(p.blob));
        key->GetAttrList()->InsertBYTE(c.type, c.value.data(), static_cast<long>(c.value.size()));
        EXPECT_EQ(c.want, key->Export(&out));
    }
    Struct_RSAPUBLICKEYBLOB bad = keytest::PublicPart(p.blob);
    // Import refuses a BitLen of 4096.
    bad.BitLen = 4096;
    EXPECT_EQ(SAR_INVALIDPARAMERR, k->Import(&bad));
}

TEST(RSAPublicKey, EncryptIsTheRawOperationOfOpenSsl) {
    const RsaPair& p = Pair(2048);
    auto k = PublicKey(keytest::PublicPart(p.blob));
    ULONG len = 0;
    // A null length pointer is refused. With a null output, the call reports the size needed, 2048
    // / 8 = 256.
    EXPECT_EQ(SAR_INVALIDPARAMERR, k->Encrypt(nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(0u, k->Encrypt(nullptr, 0, nullptr, &len));
    EXPECT_EQ(256u, len);
    // Block gives 256 bytes: 00 02, then 256 - 3 - 2 = 251 bytes of 0x5A, then 00 and "hi".
    Bytes block = keytest::Block(256, 0x00, 0x02, 0x5A, 0x00, Bytes{'h', 'i'});
    Bytes out(256);
    len = 255;
    EXPECT_EQ(SAR_BUFFER_TOO_SMALL, k->Encrypt(block.data(), 256, out.data(), &len));
    EXPECT_EQ(256u, len);
    ASSERT_EQ(0u, k->Encrypt(block.data(), 256, out.data(), &len));
    // OpenSSL's unpadded private operation recovers exactly the block. So Encrypt is the raw
    // block^e mod n and adds no padding of its own.
    EXPECT_EQ(block, keytest::OsslRawPrivate(p.key.get(), out));
    len = 0;
    // len is set to 100 inside the argument. The call reports that 268 bytes are needed.
    EXPECT_EQ(SAR_BUFFER_TOO_SMALL, k->ExportPublicKey(out.data(), &(len = 100)));
    EXPECT_EQ(268u, len);
}

TEST(RSAPublicKey, VerifyRebuildsTheWholeBlock) {
    const RsaPair& p = Pair(1024);
    auto k = PublicKey(keytest::PublicPart(p.blob));
    const Bytes data = keytest::Sha256DigestInfo(Bytes{'t', 'a', 'x'});
    auto sign = [&](const Bytes& block) { return keytest::OsslRawPrivate(p.key.get(), block); };
    // The SHA-256 DigestInfo is 51 bytes, so a 128-byte type-1 block has 128 - 3 - 51 = 74 bytes
    // of FF padding. OpenSSL signs that exact block.
    const Bytes good = sign(keytest::Block(128, 0x00, 0x01, 0xFF, 0x00, data));
    EXPECT_EQ(0u, k->Verify(data.data(), static_cast<ULONG>(data.size()), good.data(), 128));
    Bytes other = data;
    // Flipping one bit of the data changes the block Verify rebuilds, so the same signature must
    // fail.
    other.back() ^= 1;
    EXPECT_EQ(SAR_FAIL, k->Verify(other.data(), static_cast<ULONG>(other.size()), good.data(), 128));

    // Blocks that hold the data after a zero byte but are no type-1 block of it.
    struct Case {
        const char* what;
        Bytes block;
    } cases[] = {
        {"first byte", keytest::Block(128, 0x01, 0x01, 0xFF, 0x00, data)},
        {"type 2", keytest::Block(128, 0x00, 0x02, 0xFF, 0x00, data)},
        {"padding not FF", keytest::Block(128, 0x00, 0x01, 0xFE, 0x00, data)},
        {"garbage before the data", keytest::Block(128, 0x00, 0x01, 0xFF, 0x00,
                                                   [&] {
                                                       Bytes d{0x00, 0x11};
                                                       d.insert(d.end(), data.begin(), data.end());
                                                       return d;
                                                   }())},
    };
    // Each case holds the data after a zero byte but differs from the one valid block, so each
    // must fail.
    for (const Case& c : cases) {
        const Bytes sig = sign(c.block);
        ASSERT_EQ(128u, sig.size());
        EXPECT_EQ(SAR_FAIL, k->Verify(data.data(), static_cast<ULONG>(data.size()), sig.data(), 128)) << c.what;
    }
    // The block compared whole: one byte changed at the first, a middle and the last position.
    for (size_t at : {size_t(0), size_t(64), size_t(127)}) {
        // Position 0 is the leading zero, 64 lies inside the FF padding (bytes 2 to 75), and 127
        // is the last data byte.
        Bytes changed = keytest::Block(128, 0x00, 0x01, 0xFF, 0x00, data);
        changed[at] ^= 0x01;
        const Bytes sig = sign(changed);
        EXPECT_EQ(SAR_FAIL, k->Verify(data.data(), static_cast<ULONG>(data.size()), sig.data(), 128)) << "byte " << at;
    }
    // Padding of fewer than eight bytes: short data would need such a block.
    const Bytes longData(120, 0x42);
    // 120 data bytes leave 128 - 3 - 120 = 5 padding bytes. Verify rejects even a signature over
    // exactly that block.
    const Bytes shortPad = sign(keytest::Block(128, 0x00, 0x01, 0xFF, 0x00, longData));
    EXPECT_EQ(SAR_FAIL, k->Verify(longData.data(), 120, shortPad.data(), 128));
    // A 127-byte signature is not the modulus length and fails. Null data with a nonzero length is
    // an invalid parameter.
    EXPECT_EQ(SAR_FAIL, k->Verify(data.data(), static_cast<ULONG>(data.size()), good.data(), 127));
    EXPECT_EQ(SAR_INVALIDPARAMERR, k->Verify(nullptr, 1, good.data(), 128));
}

TEST(RSAPrivateKey, SoftwareTokenSignsAndDecryptsForOpenSsl) {
    const RsaPair& p = Pair(2048);
    auto k = PrivateKey(p.blob);
    EXPECT_EQ(nullptr, k->GetAttrList()->GetPtrAttr(CKA_PRIVATE_EXPONENT));  // a blob carries none in
    const Bytes msg = {'r', 'e', 't', 'u', 'r', 'n'};
    const Bytes di = keytest::Sha256DigestInfo(msg);
    Bytes sig(256);
    ULONG len = 256;
    // SignData gets the DigestInfo and must add the type-1 padding and apply the private
    // operation. OpenSSL's PKCS#1 v1.5 SHA-256 check is the judge.
    ASSERT_EQ(0u, k->SignData(di.data(), static_cast<ULONG>(di.size()), sig.data(), &len));
    EXPECT_TRUE(keytest::OsslVerify(p.key.get(), msg, sig));

    const Bytes secret = {'s', 'e', 's', 's', 'i', 'o', 'n'};
    const Bytes wrapped = keytest::OsslRsaEncrypt(p.key.get(), secret);
    Bytes block(256);
    len = 256;
    // OpenSSL wraps the secret with PKCS#1 v1.5 padding. Decrypt returns the whole 256-byte block
    // without removing it, so the secret is the last 7 bytes and byte 1 is type 2.
    ASSERT_EQ(0u, k->Decrypt(wrapped.data(), 256, block.data(), &len));
    EXPECT_EQ(secret, Bytes(block.end() - 7, block.end()));
    EXPECT_EQ(0x02, block[1]);

    // Data too long for a block with eight padding bytes is refused.
    const Bytes tooLong(256 - 10, 0x30);
    // The limit is 256 - 11 = 245 bytes: 00, 01, at least eight padding bytes and the 00
    // separator. 246 bytes would leave only seven padding bytes.
    EXPECT_EQ(SAR_INDATALENERR, k->SignData(tooLong.data(), static_cast<ULONG>(tooLong.size()), sig.data(), &len));
    const Bytes justFits(256 - 11, 0x30);
    EXPECT_EQ(0u, k->SignData(justFits.data(), static_cast<ULONG>(justFits.size()), sig.data(), &len));
}

TEST(RSAPrivateKey, SizeAndExportRules) {
    const RsaPair& p = Pair(2048);
    auto k = PrivateKey(p.blob);
    CAttributeList* list = k->GetAttrList();
    // Without CKA_MODULUS_BITS, GetModulusBits falls back to the 256-byte modulus: 256 * 8 = 2048.
    // Without either attribute it gives 0xFFFFFFFF, and SignData then fails.
    list->Remove(CKA_MODULUS_BITS);
    EXPECT_EQ(2048u, k->GetModulusBits());
    list->Remove(CKA_MODULUS);
    EXPECT_EQ(0xFFFFFFFFu, k->GetModulusBits());
    BYTE out[256];
    ULONG len = 256;
    EXPECT_EQ(SAR_UNKNOWNERR, k->SignData(out, 20, out, &len));

    // A fresh key, because k has lost its modulus. Export must reproduce the source blob byte for
    // byte, including the zero d.
    auto k2 = PrivateKey(p.blob);
    Struct_RSAPRIVATEKEYBLOB b{};
    ASSERT_EQ(0u, k2->Export(&b));
    EXPECT_EQ(0, std::memcmp(&b, &p.blob, sizeof(b)));
    ASSERT_EQ(0u, k2->ClearPrvateAttr());
    // ClearPrvateAttr keeps CKA_PRIME_1 in the list but empties it; Export then answers
    // SAR_NOTSUPPORTYETERR.
    ASSERT_NE(nullptr, k2->GetAttrList()->FindAttribute(CKA_PRIME_1));
    EXPECT_EQ(0u, k2->GetAttrList()->FindAttribute(CKA_PRIME_1)->GetAttrLen());
    EXPECT_EQ(SAR_NOTSUPPORTYETERR, k2->Export(&b));
    // The software key's blob is its export: after clearing it is empty, and decryption says so.
    Bytes in(256, 1), res(256);
    len = 256;
    EXPECT_EQ(SAR_UNKNOWNERR, k2->Decrypt(in.data(), 256, res.data(), &len));
    // Operations without a behaviour are not offered.
    std::vector<BYTE> plain;
    EXPECT_EQ(SAR_NOTSUPPORTYETERR, k2->ImportPrivateKey());
    EXPECT_EQ(SAR_NOTSUPPORTYETERR, k2->DeEnvelope(0x401, in.data(), 256, in.data(), 16, plain));
}

TEST(RSAPrivateKey, WrapAndUnwrapThroughPkcs1) {
    const RsaPair& p = Pair(1024);
    const Bytes der = keytest::RsaPrivateDer(p.key.get());
    Owned<CObjectKeyPrvRSAMass3> k(
        keytest::WithList(new CObjectKeyPrvRSAMass3(nullptr, nullptr), nullptr, SetAttributePrvRSA));
    // UnWrapData reads PKCS#1 DER. GetWrapData gives back the same DER in a buffer the caller
    // releases with std::free.
    ASSERT_EQ(0u, k->UnWrapData(der.data(), static_cast<ULONG>(der.size())));
    BYTE* out = nullptr;
    ULONG n = 0;
    ASSERT_EQ(0u, k->GetWrapData(&out, &n));
    EXPECT_EQ(der, Bytes(out, out + n));
    std::free(out);

    // A key imported from a blob has no private exponent: it is not wrapped.
    auto fromBlob = PrivateKey(p.blob);
    // The blob-imported key must make GetWrapData answer code 6.
    EXPECT_EQ(6u, fromBlob->GetWrapData(&out, &n));
    const Bytes junk = {0x30, 0x03, 0x02, 0x01};
    // 30 03 announces a three-byte SEQUENCE but only two bytes follow, so unwrapping must fail.
    EXPECT_NE(0u, k->UnWrapData(junk.data(), static_cast<ULONG>(junk.size())));
}

}  // namespace
