// Mass0 containers on the emulated key beyond the family contract (ContainerContractTest.cpp):
// keys found by label (a name that prefixes another claims none of its keys), a private key that
// does not load at the log-in, no key agreement on the card, and the PCIe slot key whose private
// key the host holds.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "log_capture.h"
#include "tests/tokenh_lib/container/ContainerFamilies.h"
#include "tokenh_lib/container/ObjectAgreement.h"
#include "tokenh_lib/key/ObjectCertificate.h"
#include "tokenh_lib/key/ObjectKeyPrvRSA.h"
#include "tokenh_lib/mass0/ContainerMass0.h"
#include "tokenh_lib/mass0/ObjectKeyMass0.h"

namespace {

using namespace contest;
using apptest::kUserPin;

TEST_F(Mass0ContainerKeys, ANamePrefixClaimsNoKeysOfALongerName) {
    CObjectContainerBase* longer = Container("C1");
    ASSERT_NE(longer, nullptr);
    ASSERT_EQ(GenECC(longer, 1), 0u);
    ASSERT_EQ(GenRSA(longer, 0, 1024), 0u);
    CObjectContainerBase* prefix = Container("C");
    ASSERT_NE(prefix, nullptr);
    for (ULONG spec : {0ul, 1ul}) {
        EXPECT_EQ(prefix->getContainerPubKey(spec), nullptr) << spec;
        EXPECT_EQ(prefix->getContainerPrvKey(spec), nullptr) << spec;
    }
    EXPECT_EQ(prefix->GetContainerType(), conspec::kTypeNone);
    // The labels still belong to "C1", with its own keys after reconnecting.
    ReconnectAndLogIn();
    CObjectContainerBase* again = Container("C1", false);
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(Sm2SignatureVerifies(again, 1, "still mine"));
    EXPECT_EQ(Container("C", false)->getContainerPrvKey(1), nullptr);
}

// The card accepts the user PIN: a private key whose record the card gives but that does not load
// (its file gone, its content damaged) is logged and left out, and does not fail the log-in; the
// keys after it still load and sign.
TEST_F(Mass0ContainerKeys, APrivateKeyThatDoesNotLoadIsLeftOutAtTheLogIn) {
    CObjectContainerBase* broken = Container("BROKEN");
    ASSERT_NE(broken, nullptr);
    ASSERT_EQ(GenECC(broken, 1), 0u);
    CObjectContainerBase* sound = Container("SOUND");
    ASSERT_NE(sound, nullptr);
    ASSERT_EQ(GenECC(sound, 1), 0u);
    // Records: BROKEN (0), its public (1) and private (2) key, then SOUND's.
    const Bytes record = IndexRecord(2);
    ASSERT_EQ(record.size(), 18u);
    ASSERT_EQ(record[0], mass0app::kTypeECCPrivate);
    const uint16_t attrFile = static_cast<uint16_t>(record[6] | record[7] << 8);
    ASSERT_NE(AppEf(attrFile), nullptr);
    const mass0emu::Ef stored = *AppEf(attrFile);

    const struct {
        const char* damage;
        std::function<void()> apply;
    } rows[] = {
        {"file gone", [&] { AppDf().efs.erase(attrFile); }},
        {"content damaged", [&] { AppDf().efs[attrFile].data.assign(stored.data.size(), 0xFF); }},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.damage);
        AppDf().efs[attrFile] = stored;
        r.apply();
        testlog::LogCapture log;
        ASSERT_NO_FATAL_FAILURE(ReconnectAndLogIn());  // the user PIN is verified: 0
        sound = Container("SOUND", false);
        ASSERT_NE(sound, nullptr);
        EXPECT_TRUE(Sm2SignatureVerifies(sound, 1, "the other keys load"));
        broken = Container("BROKEN", false);
        ASSERT_NE(broken, nullptr);
        EXPECT_EQ(broken->getContainerPrvKey(1), nullptr);
        Struct_ECCSIGNATUREBLOB sig{};
        const Bytes e(32, 0x11);
        EXPECT_EQ(Locked(broken, [&] { return broken->PerformECCSignData(1, e.data(), 32, &sig); }),
                  SAR_KEYNOTFOUNTERR);
        EXPECT_EQ(log.Count("private key of index record 2 not loaded, ret = 0x"), 1u);
    }
}

TEST_F(Mass0ContainerKeys, TheCardOffersNoKeyAgreementAndNoAgreementStaysOpen) {
    CObjectContainerBase* c = Container("C1");
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(GenECC(c, 0), 0u);
    const size_t before = LiveCount<CObjectAgreementBase>();
    const Struct_ECCPUBLICKEYBLOB peer = EccPublic(c, 0);
    Struct_ECCPUBLICKEYBLOB temp{};
    void* agreement = nullptr;
    void* key = nullptr;
    const Bytes id = Text("1234567812345678");
    EXPECT_EQ(SAR_NOTSUPPORTYETERR, Locked(c, [&] {
                  return c->PerformGenerateAgreementDataWithECC(0, 0x401, &temp, id.data(), 16, &agreement);
              }));
    EXPECT_EQ(SAR_NOTSUPPORTYETERR, Locked(c, [&] {
                  return c->PerformGenerateAgreementDataAndKeyWithECC(0, 0x401, &peer, &peer, &temp, id.data(), 16,
                                                                      id.data(), 16, &key);
              }));
    EXPECT_EQ(before, LiveCount<CObjectAgreementBase>());
}

}  // namespace

namespace {

using namespace contest;

// A Mass0 key in slot 7 of a PCIe card: its RSA private keys are used on the host, from blobs
// read out of their key files.
class Mass0SlotContainer : public apptest::KeyFixture {
protected:
    Mass0SlotContainer() : KeyFixture("slot7") {}
    void SetUp() override {
        KeyFixture::SetUp();
        card.property = mass0emu::Bytes(8, 0x00);
        const std::string serial = "SLOTSERIAL01";
        card.property.insert(card.property.end(), serial.begin(), serial.end());
        card.property.push_back(0x00);
        seam->AddNode("/dev/sdc", emu::InquiryPcieCard(), card.SlotHandler(7));
        Connect();
        ASSERT_EQ(device->PerformInitDev(nullptr), 0u);
        ASSERT_EQ(device->PerformCreateApp("APP1", apptest::kAdminPin, 10, apptest::kUserPin, 6, 0xFF), 0u);
    }
    void TearDown() override {
        if (handle) CBaseObject::CloseHandle(handle);
        // The library's objects go while the card still answers.
        Disconnect();
    }

    mass0emu::Mass0Card card{2, "SLOTSERIAL01"};
    uintptr_t handle = 0;
};

TEST_F(Mass0SlotContainer, LoggingOutForgetsThePrivateKeyTheHostHolds) {
    CApplicationBase* app = Open("APP1");
    ASSERT_NE(app, nullptr);
    ASSERT_EQ(apptest::Verify(app, 1, apptest::kUserPin), 0u);
    ASSERT_EQ(apptest::Locked(app, [&] { return app->PerformContainerCreate("C1"); }), 0u);
    ASSERT_EQ(apptest::OpenContainer(app, "C1", &handle), 0u);
    CObjectRef<CObjectContainerBase> held = CObjectRef<CObjectContainerBase>::FromHandle(handle);
    ASSERT_TRUE(held);
    CObjectContainerBase* c = held.get();
    ASSERT_EQ(GenRSA(c, 1, 1024), 0u);
    ASSERT_NE(nullptr, dynamic_cast<CObjectKeyPrvRSAMass0PCIE*>(c->getContainerPrvKey(1)));
    EXPECT_TRUE(RsaSignatureVerifies(c, 1, "signed on the host")) << "a new key is usable at once";

    ASSERT_EQ(apptest::Locked(app, [&] { return app->PerformClearSecureState(); }), 0u);
    EXPECT_FALSE(RsaSignatureVerifies(c, 1, "logged out"));
    ASSERT_EQ(apptest::Verify(app, 1, apptest::kUserPin), 0u);
    EXPECT_TRUE(RsaSignatureVerifies(c, 1, "logged in again"));
}

}  // namespace
