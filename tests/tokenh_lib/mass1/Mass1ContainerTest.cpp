// Mass1 containers on the emulated key beyond the family contract (ContainerContractTest.cpp):
// the size of a generated pair agreed between its templates, names that ignore case, slot
// attributes that name a free slot, and SM2 key agreement between two containers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/tokenh_lib/container/ContainerFamilies.h"
#include "tests/tokenh_lib/mass1/Mass1TestSupport.h"
#include "tokenh_lib/container/ContainerAgreement.h"
#include "tokenh_lib/container/ObjectAgreement.h"
#include "tokenh_lib/key/ObjectCertificate.h"
#include "tokenh_lib/mass1/ContainerMass1.h"

namespace {

using namespace contest;
using apptest::kUserPin;

TEST_F(Mass1ContainerKeys, GenerationTemplatesAgreeOnTheKeySize) {
    CObjectContainerBase* c = Container("C1");
    ASSERT_NE(c, nullptr);
    auto gen = [&](bool rsa, const CAttributeList& prv, const CAttributeList& pub) {
        return Locked(c, [&] {
            return rsa ? c->PerformGenKeyPairRSA(0, &prv, &pub, nullptr, nullptr)
                       : c->PerformGenKeyPairECC(0, &prv, &pub, nullptr, nullptr);
        });
    };
    CAttributeList prv, pub;
    prv.InsertULONG(CKA_KEY_TYPE, CKK_RSA);
    prv.InsertULONG(CKA_MODULUS_BITS, 2048);
    pub.InsertULONG(CKA_MODULUS_BITS, 1024);
    EXPECT_EQ(CKR_TEMPLATE_INCONSISTENT, gen(true, prv, pub));
    prv.RemoveAttribute(CKA_MODULUS_BITS);
    prv.InsertULONG(CKA_CLASS, CKO_PUBLIC_KEY);
    EXPECT_EQ(CKR_TEMPLATE_INCONSISTENT, gen(true, prv, pub)) << "a private template of another class";
    prv.RemoveAttribute(CKA_CLASS);
    prv.RemoveAttribute(CKA_KEY_TYPE);
    EXPECT_EQ(CKR_TEMPLATE_INCOMPLETE, gen(true, prv, pub)) << "no key type";
    prv.InsertULONG(CKA_KEY_TYPE, CKK_RSA);
    EXPECT_EQ(CKR_TEMPLATE_INCOMPLETE, gen(true, prv, CAttributeList())) << "no size";
    EXPECT_EQ(0u, SlotsOfType(2)) << "nothing was stored";

    ASSERT_EQ(0u, gen(true, prv, pub));  // the size only in the public template
    EXPECT_EQ(1024u, c->getContainerPrvKey(0)->GetAttrList()->GetUlongAttr(CKA_MODULUS_BITS));
    EXPECT_EQ(1024u, RsaPublic(c, 0).BitLen);

    CAttributeList eccPrv, eccPub;
    eccPrv.InsertULONG(CKA_KEY_TYPE, CKK_EC);
    eccPub.InsertULONG(CKA_ECC_BITS, 256);
    ASSERT_EQ(0u, gen(false, eccPrv, eccPub));
    EXPECT_EQ(Bytes({0, 1, 0, 0}).size(), Value(c->getContainerPrvKey(0)->GetAttrList(), CKA_ECC_BITS).size());
    EXPECT_EQ(256u, c->getContainerPrvKey(0)->GetAttrList()->GetUlongAttr(CKA_ECC_BITS));
    // The ECC pair replaced the RSA pair of the same key specification.
    EXPECT_EQ(c->GetContainerType(), conspec::kTypeECC);
    EXPECT_EQ(0u, SlotsOfType(2));
    EXPECT_EQ(0u, SlotsOfType(3));
}

// A container is found by its name in any case after reconnecting, with its keys; a slot
// attribute that names a free slot leaves its member empty.
TEST_F(Mass1ContainerKeys, NamesIgnoreCaseAndAFreeSlotLeavesItsMemberEmpty) {
    CObjectContainerBase* c = Container("K");
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(GenECC(c, 1), 0u);
    const Bytes signing = PublicKeyBlob(c, 1);
    ReconnectAndLogIn();
    c = Container("k", false);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(signing, PublicKeyBlob(c, 1));
    EXPECT_TRUE(Sm2SignatureVerifies(c, 1, "after reconnecting"));

    CloseAll();
    auto* mass1 = dynamic_cast<CObjectContainerMass1*>(Container("K", false));
    ASSERT_NE(mass1, nullptr);
    mass1->SetKeyIndex(CKA_CONTAINER_EXCH_CERT_INDEX, 200);
    EXPECT_EQ(0u, Locked(mass1, [&] { return mass1->Open(); }));
    EXPECT_EQ(mass1->getContainerCert(0), nullptr);
}

// The object index is no proof that a slot is free: on a key where anyone may write it (an
// application an earlier version made), a cleared byte hands out a slot that holds another object.
// A new container, and a new pair whose private key goes into its key file before its record is
// written, pass such slots over: the other container's record and keys stay as they were, and it
// signs with its own key once its bytes are marked again.
TEST_F(Mass1ContainerKeys, ASlotHoldingAnotherObjectIsPassedOverWhateverTheIndexSays) {
    CObjectContainerBase* c = Container("K");
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(GenECC(c, 1), 0u);
    const Bytes signing = PublicKeyBlob(c, 1);
    CloseAll();
    mass1emu::File* dir = card.mf()->Child(0x0100);
    ASSERT_NE(nullptr, dir);
    mass1emu::Bytes& index = dir->ChildBySfi(4)->data;
    ASSERT_EQ((mass1emu::Bytes{1, 10, 9}), mass1emu::Bytes(index.begin(), index.begin() + 3));
    // The files of the container (slot 0) and of its pair (slots 1 and 2).
    std::vector<mass1emu::Bytes> files;
    for (uint16_t fid = 0x0101; fid <= 0x0108; ++fid)
        files.push_back(dir->Child(fid) ? dir->Child(fid)->data : Bytes());
    std::fill(index.begin(), index.begin() + 3, 0);

    CObjectContainerBase* other = Container("L");
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(GenECC(other, 1), 0u);
    EXPECT_NE(signing, PublicKeyBlob(other, 1));
    EXPECT_TRUE(Sm2SignatureVerifies(other, 1, "beside"));
    for (uint16_t fid = 0x0101; fid <= 0x0108; ++fid)
        EXPECT_EQ(files[fid - 0x0101u], dir->Child(fid) ? dir->Child(fid)->data : Bytes()) << std::hex << fid;
    EXPECT_EQ((mass1emu::Bytes{0, 0, 0, 1, 10, 9}), mass1emu::Bytes(index.begin(), index.begin() + 6));

    CloseAll();
    index[0] = 1;
    index[1] = 10;
    index[2] = 9;
    c = Container("K", false);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(signing, PublicKeyBlob(c, 1));
    EXPECT_TRUE(Sm2SignatureVerifies(c, 1, "its own key"));
}

// Files nobody may write or delete, planted without the PIN at the key-file identifiers of the
// next free slots: a new pair's keys go past them, whatever refusal the key gives for their
// deletion, and the pair signs; the planted files stay.
TEST_F(Mass1ContainerKeys, KeyFilesNobodyMayTakeArePassedOverWhateverTheRefusal) {
    mass1emu::File* dir = card.mf()->Child(0x0100);
    ASSERT_NE(nullptr, dir);
    int round = 0;
    for (uint16_t refusal : {0x6982, 0x6985}) {
        SCOPED_TRACE(refusal);
        CObjectContainerBase* c = Container(("K" + std::to_string(round++)).c_str());
        ASSERT_NE(c, nullptr);
        const mass1emu::Bytes& index = dir->ChildBySfi(4)->data;
        std::vector<uint16_t> planted;
        for (size_t s = 0; s < index.size() && planted.size() < 4; ++s) {
            if (index[s] != 0) continue;
            const uint16_t fid = static_cast<uint16_t>(0x0102 + 3 * s);
            if (dir->Child(fid)) continue;
            auto f = std::make_unique<mass1emu::File>();
            f->fid = fid;
            f->type = 0x28;
            f->size = 8;
            f->ac1 = 0xF0;
            f->ac2 = 0xEF;
            f->data.assign(8, 0x5A);
            f->parent = dir;
            dir->children.push_back(std::move(f));
            planted.push_back(fid);
        }
        ASSERT_EQ(4u, planted.size());
        card.answerFilter = DeletionRefusedWith(refusal);
        ASSERT_EQ(GenECC(c, 1), 0u);
        card.answerFilter = nullptr;
        EXPECT_TRUE(Sm2SignatureVerifies(c, 1, "past planted key files"));
        for (uint16_t fid : planted) {
            const mass1emu::File* f = dir->Child(fid);
            ASSERT_NE(f, nullptr) << std::hex << fid;
            EXPECT_EQ(Bytes(8, 0x5A), f->data) << std::hex << fid;
            EXPECT_EQ(0, index[(fid - 0x0102u) / 3]) << std::hex << fid;
        }
        CloseAll();
    }
}

TEST_F(Mass1ContainerKeys, TwoContainersAgreeOnAnSm2Key) {
    SessionKeyRecorder recorder;
    CObjectContainerBase* sponsor = Container("Sponsor");
    CObjectContainerBase* responder = Container("Responder");
    ASSERT_NE(sponsor, nullptr);
    ASSERT_NE(responder, nullptr);
    ASSERT_EQ(GenECC(sponsor, 0), 0u);
    ASSERT_EQ(GenECC(responder, 0), 0u);
    const size_t before = LiveCount<CObjectAgreementBase>();
    const Bytes sponsorId = Text("sponsor@example"), responderId = Text("1234567812345678");

    Struct_ECCPUBLICKEYBLOB sponsorTemp{}, responderTemp{};
    void* agreement = nullptr;
    ASSERT_EQ(0u, Locked(sponsor, [&] {
                  return sponsor->PerformGenerateAgreementDataWithECC(0, 0x401, &sponsorTemp, sponsorId.data(),
                                                                      static_cast<ULONG>(sponsorId.size()), &agreement);
              }));
    const Struct_ECCPUBLICKEYBLOB sponsorPub = EccPublic(sponsor, 0), responderPub = EccPublic(responder, 0);
    void* responderKey = nullptr;
    ASSERT_EQ(0u, Locked(responder, [&] {
                  return responder->PerformGenerateAgreementDataAndKeyWithECC(
                      0, 0x401, &sponsorPub, &sponsorTemp, &responderTemp, responderId.data(),
                      static_cast<ULONG>(responderId.size()), sponsorId.data(), static_cast<ULONG>(sponsorId.size()),
                      &responderKey);
              }));
    EXPECT_EQ(before + 1, LiveCount<CObjectAgreementBase>()) << "the responder's agreement is closed";
    EXPECT_EQ(1u, recorder.closed.size());

    uintptr_t sponsorKey = 0;
    ASSERT_EQ(0u, UpperLayer().GenerateKeyWithECC(reinterpret_cast<uintptr_t>(agreement), &responderPub, &responderTemp,
                                                  responderId.data(), static_cast<uint32_t>(responderId.size()),
                                                  &sponsorKey));
    ASSERT_EQ(2u, recorder.keys.size());
    EXPECT_EQ(recorder.keys[0], recorder.keys[1]);
    EXPECT_TRUE(SameSessionKey(reinterpret_cast<void*>(sponsorKey), responderKey));
    CBaseObject::CloseHandle(sponsorKey);
    CBaseObject::CloseHandle(reinterpret_cast<uintptr_t>(responderKey));
    CBaseObject::CloseHandle(reinterpret_cast<uintptr_t>(agreement));
    EXPECT_EQ(before, LiveCount<CObjectAgreementBase>());

    // A responder whose peer data do not make a key closes its agreement all the same.
    Struct_ECCPUBLICKEYBLOB wrong = sponsorTemp;
    wrong.XCoordinate[63] ^= 1;
    EXPECT_NE(0u, Locked(responder, [&] {
                  return responder->PerformGenerateAgreementDataAndKeyWithECC(
                      0, 0x401, &sponsorPub, &wrong, &responderTemp, responderId.data(),
                      static_cast<ULONG>(responderId.size()), sponsorId.data(), static_cast<ULONG>(sponsorId.size()),
                      &responderKey);
              }));
    EXPECT_EQ(before, LiveCount<CObjectAgreementBase>());
    // The agreement needs an ID and the container's ECC pair.
    EXPECT_EQ(SAR_INVALIDPARAMERR, Locked(sponsor, [&] {
                  return sponsor->PerformGenerateAgreementDataWithECC(0, 0x401, &sponsorTemp, sponsorId.data(), 0,
                                                                      &agreement);
              }));
    EXPECT_EQ(SAR_KEYNOTFOUNTERR, Locked(sponsor, [&] {
                  return sponsor->PerformGenerateAgreementDataWithECC(1, 0x401, &sponsorTemp, sponsorId.data(), 15,
                                                                      &agreement);
              }));
}

}  // namespace
