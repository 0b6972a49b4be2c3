// Hash objects: host digests against OpenSSL, in one call and in pieces, output-buffer rules,
// SM3 with the SM2 value Z (checked with an OpenSSL SM2 signature over the message); and the
// digests of the Mass2 card.
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include "emu/mass1/Mass1CardKeys.h"
#include "emu/mass1/Mass1CardNode.h"
#include "openssl_helpers.h"
#include "tests/tokenh_lib/mass1/Mass1KeyTestSupport.h"
#include "tests/tokenh_lib/mass2/Mass2TestSupport.h"
#include "tests/tokenh_lib/session/SymmTestSupport.h"
#include "tests/tokenh_lib/skf/SkfTestSupport.h"
#include "tokenh_lib/factory/DeviceFactories.h"
#include "tokenh_lib/hash/ObjectHash.h"

using namespace symmtest;
using mass2test::Hex;

namespace {

// Sixteen ASCII bytes used as the SM2 user identifier; the tests pass length 16, so the
// terminating zero stays out of it.
const char kDefaultId[] = "1234567812345678";
const BYTE* DefaultId() { return reinterpret_cast<const BYTE*>(kDefaultId); }

// Maps the algorithm numbers the tests use: 1 is SM3, 2 is SHA-1 and anything else is SHA-256.
// Only 4 is passed for SHA-256, and 3, which the objects refuse, is never checked against a
// reference.
const EVP_MD* Md(ULONG alg) { return alg == 1 ? EVP_sm3() : alg == 2 ? EVP_sha1() : EVP_sha256(); }

Bytes Reference(ULONG alg, const Bytes& data) {
    // Sized for the largest digest, then cut to what EVP_Digest wrote: 20 bytes for SHA-1, 32 for
    // SM3 and SHA-256.
    Bytes h(EVP_MAX_MD_SIZE);
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), h.data(), &n, Md(alg), nullptr);
    h.resize(n);
    return h;
}

// Digest through the object: updates over random pieces, a size query, then the final.
ULONG DigestInPieces(ObjectHashBase& hash, const Bytes& data, Bytes& out, unsigned seed, size_t maxPiece = 70) {
    // A fixed seed gives the same split on every run. Each piece is 1 to maxPiece bytes, the last
    // one clipped to what remains, and empty data sends no update at all.
    std::mt19937 rng(seed);
    for (size_t at = 0; at < data.size();) {
        size_t n = std::min<size_t>(data.size() - at, 1 + rng() % maxPiece);
        ULONG rc = hash.DigestUpdate(data.data() + at, static_cast<ULONG>(n));
        if (rc != SAR_OK) return rc;
        at += n;
    }
    ULONG n = 0;
    // The null-buffer call only reports the size. The second DigestFinal must still find the
    // digest open, so a size query must not end it.
    ULONG rc = hash.DigestFinal(nullptr, &n);
    if (rc != SAR_OK) return rc;
    out.assign(n, 0);
    rc = hash.DigestFinal(out.data(), &n);
    out.resize(n);
    return rc;
}

ULONG DigestOnce(ObjectHashBase& hash, const Bytes& data, Bytes& out) {
    ULONG n = 0;
    // As with DigestFinal, the first call only asks the size and the data is hashed by the second.
    // Were the query to consume the data, the result would differ from a single pass.
    ULONG rc = hash.Digest(data.data(), static_cast<ULONG>(data.size()), nullptr, &n);
    if (rc != SAR_OK) return rc;
    out.assign(n, 0);
    rc = hash.Digest(data.data(), static_cast<ULONG>(data.size()), out.data(), &n);
    out.resize(n);
    return rc;
}

// An SM2 key pair made by OpenSSL, and its public key as a blob.
struct Sm2Pair {
    // Made by OpenSSL at construction; a failed keygen leaves it null, which the Mass1Z test
    // asserts against.
    mass1keytest::Pkey key{EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2")};
    Struct_ECCPUBLICKEYBLOB Blob() const {
        // The blob is value-initialised, so each 32-byte coordinate goes in at offset 32 and the
        // first 32 bytes of its field stay zero.
        Struct_ECCPUBLICKEYBLOB pub{};
        pub.BitLen = 256;
        Bytes x = mass1keytest::BnBytes(key.get(), OSSL_PKEY_PARAM_EC_PUB_X, 32);
        Bytes y = mass1keytest::BnBytes(key.get(), OSSL_PKEY_PARAM_EC_PUB_Y, 32);
        std::copy(x.begin(), x.end(), pub.XCoordinate + 32);
        std::copy(y.begin(), y.end(), pub.YCoordinate + 32);
        return pub;
    }
};

using osslhelp::IsSm2Digest;

// Each call gives a new hash object from the Mass0 factory, owned by the returned reference; the
// device is null unless a test passes one.
CObjectRef<ObjectHashBase> HostHash(CUKeyBase* device = nullptr) {
    FactoryHashMass0 factory(device);
    return Own(factory.Create());
}

TEST(HostHash, DigestsMatchOpenSslInOneCallAndInPieces) {
    // Lengths 0, 63, 64 and 100 cross the 64-byte block that the three algorithms share. Each run
    // starts with DigestInit, because a finished digest takes no more data.
    for (ULONG alg : {1u, 2u, 4u}) {
        for (size_t length : {0u, 1u, 63u, 64u, 100u, 1000u}) {
            SCOPED_TRACE(testing::Message() << "alg " << alg << " length " << length);
            const Bytes data = Pattern(length, static_cast<unsigned>(length + alg));
            auto hash = HostHash();
            ASSERT_TRUE(hash);
            Bytes once, pieces;
            ASSERT_EQ(0u, hash->DigestInit(alg, nullptr, nullptr, 0));
            ASSERT_EQ(0u, DigestOnce(*hash.get(), data, once));
            EXPECT_EQ(Reference(alg, data), once);
            // Two seeds give two different splits, and both must match the one-call result.
            for (unsigned seed = 1; seed <= 2; ++seed) {
                ASSERT_EQ(0u, hash->DigestInit(alg, nullptr, nullptr, 0));
                ASSERT_EQ(0u, DigestInPieces(*hash.get(), data, pieces, seed));
                EXPECT_EQ(once, pieces);
            }
        }
    }
}

TEST(HostHash, ShortBufferConsumesNothingAndTheCallerRetries) {
    const Bytes data = Pattern(100, 31);
    for (ULONG alg : {1u, 2u, 4u}) {
        auto hash = HostHash();
        ASSERT_TRUE(hash);
        // SHA-1 is 20 bytes and SM3 and SHA-256 are 32; the buffer offered holds one byte fewer.
        const ULONG size = alg == 2 ? 20 : 32;
        Bytes out(32);
        ULONG n = size - 1;
        ASSERT_EQ(0u, hash->DigestInit(alg, nullptr, nullptr, 0));
        EXPECT_EQ(static_cast<ULONG>(SAR_BUFFER_TOO_SMALL), hash->Digest(data.data(), 100, out.data(), &n));
        EXPECT_EQ(size, n);
        // The retry passes the same 100 bytes again, and matching the reference shows that the
        // refused call added nothing to the digest.
        ASSERT_EQ(0u, hash->Digest(data.data(), 100, out.data(), &n));
        EXPECT_EQ(Reference(alg, data), Bytes(out.begin(), out.begin() + n)) << alg;
        ASSERT_EQ(0u, hash->DigestInit(alg, nullptr, nullptr, 0));
        ASSERT_EQ(0u, hash->DigestUpdate(data.data(), 100));
        // The same rule holds for DigestFinal: 4 bytes is refused with the size reported, and the
        // digest stays open for the retry.
        n = 4;
        EXPECT_EQ(static_cast<ULONG>(SAR_BUFFER_TOO_SMALL), hash->DigestFinal(out.data(), &n));
        EXPECT_EQ(size, n);
        ASSERT_EQ(0u, hash->DigestFinal(out.data(), &n));
        EXPECT_EQ(Reference(alg, data), Bytes(out.begin(), out.begin() + n)) << alg;
        // A finished digest is not continued by mistake.
        EXPECT_EQ(static_cast<ULONG>(SAR_NOTINITIALIZEERR), hash->DigestUpdate(data.data(), 1));
    }
}

TEST(HostHash, RefusesUnknownAlgorithmsAndMissingArguments) {
    auto hash = HostHash();
    ASSERT_TRUE(hash);
    // Only 1, 2 and 4 are accepted. A null length pointer, or null data with a nonzero length, is
    // refused, while null data of length 0 is accepted.
    EXPECT_EQ(static_cast<ULONG>(SAR_INVALIDPARAMERR), hash->DigestInit(3, nullptr, nullptr, 0));
    EXPECT_EQ(static_cast<ULONG>(SAR_INVALIDPARAMERR), hash->DigestInit(8, nullptr, nullptr, 0));
    ASSERT_EQ(0u, hash->DigestInit(1, nullptr, nullptr, 0));
    EXPECT_EQ(static_cast<ULONG>(SAR_INVALIDPARAMERR), hash->DigestFinal(nullptr, nullptr));
    EXPECT_EQ(static_cast<ULONG>(SAR_INVALIDPARAMERR), hash->DigestUpdate(nullptr, 4));
    EXPECT_EQ(0u, hash->DigestUpdate(nullptr, 0));
}

TEST(HostHash, FamiliesWithoutPreProcessingRefuseZ) {
    // The scripted key's family refuses SM3 with a key and a 16-byte identifier, and leaves no
    // digest open. An identifier length of 0, or SHA-256, ignores the key and gives the plain
    // digest.
    skftest::ScriptedKey* key = skftest::ScriptedKey::Connected("/dev/scripted_hash");
    Sm2Pair pair;
    const Struct_ECCPUBLICKEYBLOB pub = pair.Blob();
    auto hash = HostHash(key);
    ASSERT_TRUE(hash);
    EXPECT_EQ(static_cast<ULONG>(SAR_NOTSUPPORTYETERR), hash->DigestInit(1, &pub, DefaultId(), 16));
    EXPECT_EQ(static_cast<ULONG>(SAR_NOTINITIALIZEERR), hash->DigestUpdate(DefaultId(), 16));
    // Without an identifier, or for another algorithm, the key is not used.
    EXPECT_EQ(0u, hash->DigestInit(1, &pub, DefaultId(), 0));
    EXPECT_EQ(0u, hash->DigestInit(4, &pub, DefaultId(), 16));
    Bytes out;
    ASSERT_EQ(0u, DigestOnce(*hash.get(), Bytes(3, 1), out));
    EXPECT_EQ(Reference(4, Bytes(3, 1)), out);
    // The hash is dropped before the test gives back its reference to the scripted key it was made
    // over.
    hash.reset();
    key->Release();
}

// Registers an emulated Mass1 card under kName, connects a device to it and initialises it with
// PerformInitDev while holding the device lock; TearDown releases the reference taken in SetUp.
class Mass1Z : public ::testing::Test {
protected:
    static constexpr const char* kName = "/dev/zqw_sk_ukey10";
    void SetUp() override {
        // keys holds the state that the registered handlers share, for the fixture's lifetime.
        keys = mass1emu::RegisterKeyHandlers(card);
        seam->AddNode(kName, emu::InquiryMass1("1.02"), node.Handler());
        device = CUKeyBase::createInstance(kName);
        ASSERT_NE(nullptr, device);
        device->AddRef();
        ASSERT_EQ(0u, device->Connect());
        ASSERT_EQ(0u, device->lock(kLockWaitForever));
        ASSERT_EQ(0u, device->PerformInitDev("SER44"));
        device->unlock();
    }
    void TearDown() override {
        if (device) device->Release();
    }
    emu::ScopedEmuSeam seam;
    mass1emu::Mass1Card card;
    std::shared_ptr<mass1emu::Mass1KeyState> keys;
    mass1emu::Mass1CardNode node{card};
    CUKeyBase* device = nullptr;
};

TEST_F(Mass1Z, Sm3WithZMatchesOpenSslsSm2Digest) {
    Sm2Pair pair;
    ASSERT_TRUE(pair.key);
    const Struct_ECCPUBLICKEYBLOB pub = pair.Blob();
    const Bytes msg = Pattern(150, 41);
    // The hash comes from the device's own factory, and the message goes in pieces with seed 7
    // after an init with the key and the 16-byte identifier.
    auto hash = Own(device->GetFactoryHash()->Create());
    ASSERT_TRUE(hash);
    Bytes e;
    ASSERT_EQ(0u, hash->DigestInit(1, &pub, DefaultId(), 16));
    ASSERT_EQ(0u, DigestInPieces(*hash.get(), msg, e, 7));
    EXPECT_TRUE(IsSm2Digest(pair.key.get(), msg, e));
    // The plain SM3 of the message is not that digest.
    EXPECT_FALSE(IsSm2Digest(pair.key.get(), msg, Reference(1, msg)));
}

// Adds an emulated Mass2 card node. Connect sets the card's largest command data length before the
// device is created, then clears the commands the connection sent, so Sent() sees only the test's
// own.
class CardHash : public ::testing::Test {
protected:
    static constexpr const char* kName = "/dev/telvar5";
    void SetUp() override { seam->AddNode(kName, emu::InquiryMass2(), node.Handler()); }
    void TearDown() override {
        if (device) device->Release();
    }
    void Connect(uint16_t maxDataLength = 0x0800) {
        card.maxDataLength = maxDataLength;
        device = CUKeyBase::createInstance(kName);
        ASSERT_NE(nullptr, device);
        device->AddRef();
        ASSERT_EQ(0u, device->Connect());
        card.received.clear();
    }
    CObjectRef<ObjectHashBase> Hash() { return Own(device->GetFactoryHash()->Create()); }
    // Each call returns the commands received since the last call as hex strings, and empties the
    // list.
    std::vector<std::string> Sent() {
        std::vector<std::string> s;
        for (auto& a : card.received) s.push_back(Hex(a));
        card.received.clear();
        return s;
    }

    emu::ScopedEmuSeam seam;
    mass2emu::Mass2Card card;
    mass2emu::Mass2CardNode node{card};
    CUKeyBase* device = nullptr;
};

TEST_F(CardHash, DigestsOfTheCardMatchOpenSsl) {
    ASSERT_NO_FATAL_FAILURE(Connect());
    for (ULONG alg : {1u, 2u, 4u}) {
        // 5000 bytes need many commands at the default length of 0x0800, and pieces of up to 900
        // bytes split and join chunks differently from the one call.
        for (size_t length : {0u, 100u, 5000u}) {
            SCOPED_TRACE(testing::Message() << "alg " << alg << " length " << length);
            const Bytes data = Pattern(length, static_cast<unsigned>(length * alg));
            auto hash = Hash();
            ASSERT_TRUE(hash);
            Bytes once, pieces;
            ASSERT_EQ(0u, hash->DigestInit(alg, nullptr, nullptr, 0));
            ASSERT_EQ(0u, DigestOnce(*hash.get(), data, once));
            EXPECT_EQ(Reference(alg, data), once);
            ASSERT_EQ(0u, hash->DigestInit(alg, nullptr, nullptr, 0));
            ASSERT_EQ(0u, DigestInPieces(*hash.get(), data, pieces, 3, 900));
            EXPECT_EQ(once, pieces);
        }
    }
}

TEST_F(CardHash, Sm3WithZMatchesOpenSslsSm2Digest) {
    ASSERT_NO_FATAL_FAILURE(Connect());
    Sm2Pair pair;
    const Struct_ECCPUBLICKEYBLOB pub = pair.Blob();
    const Bytes msg = Pattern(90, 43);
    auto hash = Hash();
    ASSERT_TRUE(hash);
    Bytes e;
    ASSERT_EQ(0u, hash->DigestInit(1, &pub, DefaultId(), 16));
    ASSERT_EQ(0u, DigestOnce(*hash.get(), msg, e));
    EXPECT_TRUE(IsSm2Digest(pair.key.get(), msg, e));
}

TEST_F(CardHash, ChunksSizesAndAnswers) {
    // A largest command data length of 255 gives chunks of 192 bytes.
    ASSERT_NO_FATAL_FAILURE(Connect(255));
    auto hash = Hash();
    ASSERT_TRUE(hash);
    // A refused algorithm sends nothing; SHA-1 sends 80B40002, its P2 carrying the algorithm
    // number 2.
    ASSERT_EQ(static_cast<ULONG>(SAR_INVALIDPARAMERR), hash->DigestInit(3, nullptr, nullptr, 0));
    EXPECT_TRUE(Sent().empty());
    ASSERT_EQ(0u, hash->DigestInit(2, nullptr, nullptr, 0));
    EXPECT_EQ((std::vector<std::string>{"80B40002"}), Sent());
    // SHA-1 gives 20 bytes, and a buffer for them is enough.
    ULONG n = 0;
    ASSERT_EQ(0u, hash->DigestFinal(nullptr, &n));
    EXPECT_EQ(20u, n);
    Bytes out(20);
    n = 19;
    // The short buffer is caught on the host, before any data goes to the card.
    EXPECT_EQ(static_cast<ULONG>(SAR_BUFFER_TOO_SMALL), hash->Digest(out.data(), 1, out.data(), &n));
    EXPECT_EQ(20u, n);
    EXPECT_TRUE(Sent().empty()) << "a short buffer sends nothing";
    const Bytes data = Pattern(400, 44);
    // 192 bytes fill exactly one chunk. The 208 more make one full chunk and a tail of 16, each
    // command carrying its length as 00 00C0 and 00 0010 after the four-byte header.
    ASSERT_EQ(0u, hash->DigestUpdate(data.data(), 192));
    ASSERT_EQ(1u, Sent().size()) << "exactly one chunk: one command, no empty one";
    ASSERT_EQ(0u, hash->DigestUpdate(data.data() + 192, 208));
    std::vector<std::string> sent = Sent();
    ASSERT_EQ(2u, sent.size());
    EXPECT_EQ(
        "80B8000000"
        "00C0",
        sent[0].substr(0, 14));
    EXPECT_EQ(
        "80B8000000"
        "0010",
        sent[1].substr(0, 14));
    n = 20;
    ASSERT_EQ(0u, hash->DigestFinal(out.data(), &n));
    // out now holds the SHA-1 of all 400 bytes, sent to the card as 192, 192 and 16.
    EXPECT_EQ(Reference(2, data), out);
    // The card's answer must be as long as the algorithm's digest: the 20 bytes of SHA-1 are no
    // SM3 digest, and neither is any other cut of it.
    ASSERT_EQ(0u, hash->DigestInit(1, nullptr, nullptr, 0));
    // truncateTo cuts the card's answers to instruction 0xBA, which the final goes through, to the
    // given length; for SM3 only the full 32 bytes are taken.
    card.faults.truncateTo[0xBA] = 20;
    out.resize(32);
    n = 32;
    EXPECT_EQ(mass2test::kMalformed, hash->DigestFinal(out.data(), &n));
    // Every cut from 0 to 31 is refused, each round starting a new digest with DigestInit.
    for (size_t keep = 0; keep < 32; ++keep) {
        card.faults.truncateTo[0xBA] = keep;
        ASSERT_EQ(0u, hash->DigestInit(1, nullptr, nullptr, 0));
        n = 32;
        EXPECT_EQ(mass2test::kMalformed, hash->DigestFinal(out.data(), &n)) << "cut to " << keep;
    }
    card.faults.truncateTo[0xBA] = 32;
    ASSERT_EQ(0u, hash->DigestInit(1, nullptr, nullptr, 0));
    n = 32;
    EXPECT_EQ(0u, hash->DigestFinal(out.data(), &n)) << "the whole digest";
}

}  // namespace
