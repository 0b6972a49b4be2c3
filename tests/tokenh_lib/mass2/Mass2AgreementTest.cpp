// The Mass2 agreement object against an emulated Mass2 card: the card keeps the agreement, the
// object turns the peer's keys into a session key of the card.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "tests/tokenh_lib/mass2/Mass2TestSupport.h"
#include "tests/tokenh_lib/object/ScopedUpperLayer.h"
#include "tokenh_lib/mass2/ObjectAgreementMass2.h"
#include "tokenh_lib/object/UpperLayerCalls.h"
#include "util/ErrorCodes.h"

namespace {

using mass2test::Bytes;
using mass2test::Hex;
using mass2test::Unhex;

// Tests the Mass2 key agreement object against the emulated card, with the card doing the
// agreement. SetUp authenticates the device, creates an application, logs in with PIN type 1, and
// gives the sponsor and the responder each a container holding a 256-bit ECC pair. Agree() runs
// the sponsor's first card step and passes its handle and algorithm to a new object. It then runs
// the responder's card step, which fills tempB and keyB. The tests call GenerateKey with the
// responder's keys and check the session key the object asks of the upper layer, or what happens
// when no upper layer is installed.
struct Container : IMass2ContainerIds {
    // All three ids start empty; a Container left this way gives GenerateKey no device, which the
    // second test expects to be refused.
    CUKeyBase* device = nullptr;
    uint16_t app = 0, con = 0;
    CUKeyBase* GetUKey() const override { return device; }
    uint16_t GetMass2AppId() const override { return app; }
    uint16_t GetMass2ContainerId() const override { return con; }
};

// Session keys over card keys: numbered handles, the card key each one names.
struct RecordingUpperLayer : IUpperLayerCalls {
    // Neither symmetric call is used here; both answer SAR_NOTSUPPORTYETERR.
    uint32_t SymmECB(uintptr_t, uint32_t, bool, const unsigned char*, uint32_t, const unsigned char*,
                     unsigned char*) override {
        return SAR_NOTSUPPORTYETERR;
    }
    uint32_t SetSymmKey(uintptr_t, const unsigned char*, uint32_t, uint32_t, uintptr_t*) override {
        return SAR_NOTSUPPORTYETERR;
    }
    // Records every request, and numbers handles from 0x9000 by the count after the push, so the
    // first key gets 0x9001.
    uint32_t MakeMass2SessionKey(uintptr_t device, uint16_t app, uint16_t con, uint32_t keyId, uint32_t algId,
                                 uintptr_t* handle) override {
        made.push_back({device, app, con, keyId, algId});
        *handle = 0x9000 + made.size();
        return 0;
    }
    struct Made {
        uintptr_t device;
        uint16_t app, con;
        uint32_t keyId, algId;
    };
    std::vector<Made> made;
};

class Mass2Agreement : public mass2test::Mass2Fixture {
protected:
    // The device is authenticated before the application is created, and the PIN is verified
    // before the containers and key pairs are made.
    void SetUp() override {
        Mass2Fixture::SetUp();
        Authenticate();
        app = CreateApp("Office", "87654321", "12345678");
        unsigned int retries = 0;
        ASSERT_EQ(0u, mgr.VerifyPin(app, 1, "12345678", &retries));
        sponsor.device = device;
        sponsor.app = app;
        sponsor.con = NewContainer("sponsor", sponsorPub);
        responderCon = NewContainer("responder", responderPub);
    }
    uint16_t NewContainer(const char* name, Struct_ECCPUBLICKEYBLOB& pub) {
        uint16_t id = 0;
        EXPECT_EQ(0u, mgr.CreateContainer(app, name, &id));
        // The blob is zeroed first so that no stale bytes remain where the card writes less than
        // the whole struct.
        std::memset(&pub, 0, sizeof(pub));
        EXPECT_EQ(0u, mgr.GenECCKeyPair(app, id, 256, &pub));
        return id;
    }
    // The sponsor's first step on the card, and the agreement object made for it; then the
    // responder's step, which gives its temporary key and its session key.
    std::unique_ptr<CObjectAgreementMass2, void (*)(CObjectAgreementMass2*)> Agree() {
        Struct_ECCPUBLICKEYBLOB tempA{};
        uint32_t handle = 0;
        // Both card steps and SetAlgId use the same algorithm 0x401, and both steps use the same
        // idA.
        EXPECT_EQ(0u, mgr.GenerateAgreementDataWithECC(app, sponsor.con, 0x401, idA.data(),
                                                       static_cast<unsigned>(idA.size()), &tempA, &handle));
        auto* a = static_cast<CObjectAgreementMass2*>(FactoryAgreementMass2(&sponsor).CreateObject());
        // The object is created unowned here; this AddRef is balanced by the Release in the
        // deleter returned below.
        a->AddRef();
        // A new object holds handle 0 until SetAgreementHandle is called.
        EXPECT_EQ(0u, a->GetAgreementHandle());
        a->SetAgreementHandle(handle);
        a->SetAlgId(0x401);
        EXPECT_EQ(0u, mgr.GenerateAgreementDataAndKeyWithECC(app, responderCon, 0x401, &sponsorPub, &tempA, idA.data(),
                                                             static_cast<unsigned>(idA.size()), idB.data(),
                                                             static_cast<unsigned>(idB.size()), &tempB, &keyB));
        return {a, [](CObjectAgreementMass2* p) { p->Release(); }};
    }
    // Encrypts the fixed 16-byte block with a zeroed cipher parameter, so equal keys give equal
    // ciphertexts.
    Bytes EncryptUnder(uint16_t con, uint32_t keyId) {
        Struct_BLOCKCIPHERPARAM param;
        std::memset(&param, 0, sizeof(param));
        Bytes out;
        EXPECT_EQ(0u, mgr.EncryptInit(app, con, keyId, 0x401, param));
        EXPECT_EQ(0u, mgr.Encrypt(app, con, keyId, block.data(), 16, out));
        return out;
    }

    uint16_t app = 0, responderCon = 0;
    Container sponsor;
    Struct_ECCPUBLICKEYBLOB sponsorPub, responderPub, tempB{};
    uint32_t keyB = 0;
    const Bytes idA = Unhex("414C494345313233"), idB = Unhex("424F42");
    const Bytes block = Unhex("00112233445566778899AABBCCDDEEFF");
};

TEST_F(Mass2Agreement, TheSponsorsKeyIsTheResponders) {
    auto agreement = Agree();
    RecordingUpperLayer upper;
    ScopedUpperLayer installed(&upper);
    uintptr_t handle = 0;
    ASSERT_EQ(0u, agreement->GenerateKey(&responderPub, &tempB, idB.data(), static_cast<ULONG>(idB.size()), &handle));
    ASSERT_EQ(1u, upper.made.size());
    const auto& made = upper.made[0];
    // 0x9001 shows that GenerateKey handed back the upper layer's handle unchanged.
    EXPECT_EQ(0x9001u, handle);
    EXPECT_EQ(device->GetSafeHandle(), made.device);
    EXPECT_EQ(app, made.app);
    EXPECT_EQ(sponsor.con, made.con);
    EXPECT_EQ(0x401u, made.algId);
    // The same block under both sides' keys gives the same ciphertext.
    EXPECT_EQ(Hex(EncryptUnder(responderCon, keyB)), Hex(EncryptUnder(sponsor.con, made.keyId)));
    // The card used the agreement up.
    EXPECT_NE(0u, agreement->GenerateKey(&responderPub, &tempB, idB.data(), static_cast<ULONG>(idB.size()), &handle));
    // The failed second call asked for no new session key.
    EXPECT_EQ(1u, upper.made.size());
}

TEST_F(Mass2Agreement, WithoutASessionKeyObjectTheCardsKeyGoes) {
    auto agreement = Agree();
    // The card's session key count before the call shows whether the key the card derived stays
    // after the failure.
    const size_t before = card.sessionKeys.size();
    uintptr_t handle = 0x55;
    EXPECT_EQ(SAR_NOTSUPPORTYETERR,
              agreement->GenerateKey(&responderPub, &tempB, idB.data(), static_cast<ULONG>(idB.size()), &handle));
    // On failure the caller's handle keeps its prior value of 0x55.
    EXPECT_EQ(0x55u, handle);
    EXPECT_EQ(before, card.sessionKeys.size());
    Container none;
    CObjectAgreementMass2 lost(&none);
    EXPECT_EQ(SAR_INVALIDPARAMERR, lost.GenerateKey(&responderPub, &tempB, idB.data(), 3, &handle));
}

}  // namespace
