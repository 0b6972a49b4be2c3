// Objects stored on an emulated Mass0 key: the attribute EF, its rights, the object index record,
// and reloading after the device has been disconnected and connected again. The expected bytes
// are written from the on-key layouts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>

#include "test_hex.h"
#include "tests/tokenh_lib/object/ObjectTestSupport.h"
#include "tokenh_lib/mass0/AttributeContentMass0.h"
#include "tokenh_lib/mass0/PropertyMass0.h"
#include "tokenh_lib/mass0/StorageMass0.h"
#include "tokenh_lib/object/AttributeTemplates.h"
#include "tokenh_lib/object/AttributeTypes.h"
#include "util/ErrorCodes.h"

namespace {

using objtest::Bytes;
using objtest::Owned;
using objtest::TestObject;

Bytes H(const std::string& s) { return testhex::FromHex(s); }

// The identity record that starts every content the library stores: CKA_UNIQUE_ID (4), 32 bytes.
constexpr size_t kIdentityRecord = 38;

Bytes IdentityOf(const CPkcsBase& object) {
    Bytes value;
    object.GetAttrList()->GetValue(CKA_UNIQUE_ID, value);
    return value;
}

// The container template in the Mass0 record form.
const char kContainerRecords[] =
    "00000000 0400 00000000"             // CKA_CLASS 0
    "01000000 0100 01"                   // CKA_TOKEN true
    "02000000 0100 00"                   // CKA_PRIVATE false
    "70010000 0100 01"                   // CKA_MODIFIABLE true
    "03000000 0900 434F4E5441494E4552";  // CKA_LABEL "CONTAINER"

class Mass0Storage : public objtest::Mass0Objects {
protected:
    // A stored object of the object index: type byte, attribute EF, value EF.
    Owned<TestObject> Make(uint32_t type, void (*tmpl)(CAttributeList*), uint8_t index, uint8_t recordType,
                           uint16_t attrEf, uint16_t valueEf = 0) {
        Owned<TestObject> o(new TestObject(device, app, type));
        auto* list = new CAttributeList();
        list->SetContentCodec(new CAttributeContentMass0());
        tmpl(list);
        o->SetAttributeList(list);
        auto* p = new PropertyMass0(device, app, o.get());
        p->index = index;
        p->SetObjectType(recordType);
        p->SetInUse(true);
        p->SetAttrFileId(attrEf);
        p->SetValueFileId(valueEf);
        o->property.reset(p);
        o->SetStorage(MakeStorageMass0(o.get(), p, &mass));
        return o;
    }
    PropertyMass0* Prop(TestObject* o) { return static_cast<PropertyMass0*>(o->GetProperty()); }
};

TEST_F(Mass0Storage, AContainerIsStoredAsItsAttributeFileAndIndexRecord) {
    auto c = Make(1, SetAttributeContainer, 3, 0x00, 0x5000);
    ASSERT_EQ(0u, c->Save());
    const mass0emu::Ef* ef = Ef(0x5000);
    ASSERT_NE(nullptr, ef);
    // The identity first (32 hexadecimal characters), then the template's records.
    const Bytes identity = IdentityOf(*c);
    ASSERT_EQ(32u, identity.size());
    for (unsigned char ch : identity) EXPECT_TRUE(std::isxdigit(ch)) << ch;
    Bytes expected = H("04000000 2000");
    expected.insert(expected.end(), identity.begin(), identity.end());
    const Bytes records = H(kContainerRecords);
    expected.insert(expected.end(), records.begin(), records.end());
    EXPECT_EQ(expected, ef->data);
    EXPECT_EQ(0, ef->type);
    EXPECT_EQ(0x0F, ef->readRight);
    EXPECT_EQ(0x11, ef->writeRight) << "only the user writes a record";
    EXPECT_TRUE(ef->active);
    // Record 3 starts at offset 54: type 00, in use, flags, attribute EF 0x5000, no value EF,
    // attribute length 84.
    EXPECT_EQ(H("00 01 00000000 0050 0000 5400 0000 00000000"), IndexRecord(3));
    EXPECT_EQ(Bytes(18, 0), IndexRecord(2));
    EXPECT_EQ(Bytes(18, 0), IndexRecord(4));

    // Reloaded by a new device object from the record on the key.
    Reconnect();
    const Bytes record = IndexRecord(3);
    auto back = Make(1, SetAttributeContainer, 3, 0, 0);
    std::copy(record.begin(), record.end(), Prop(back.get())->record);
    back->GetAttrList()->InsertBYTE(CKA_LABEL, "changed", 7);
    ASSERT_EQ(0u, back->Load());
    Bytes label;
    back->GetAttrList()->GetValue(CKA_LABEL, label);
    EXPECT_EQ(H("434F4E5441494E4552"), label);
}

// A stored object is never written over: its new content goes to a fresh EF, one write of its
// index record switches to it, and the old EF goes last.
TEST_F(Mass0Storage, SavingAgainWritesAFreshFileThenSwitchesTheRecord) {
    auto c = Make(1, SetAttributeContainer, 0, 0x00, 0x5001);
    ASSERT_EQ(0u, c->Save());
    c->GetAttrList()->InsertBYTE(CKA_LABEL, "CON", 3);
    card.ClearReceived();
    ASSERT_EQ(0u, c->Save());
    // 0x5000 is named by no record: the content goes there.
    ASSERT_NE(nullptr, Ef(0x5000));
    EXPECT_EQ(kIdentityRecord + 40, Ef(0x5000)->data.size());
    EXPECT_EQ(nullptr, Ef(0x5001));
    EXPECT_EQ(H("00 01 00000000 0050 0000 4E00 0000 00000000"), IndexRecord(0));
    EXPECT_EQ(0x5000, Prop(c.get())->AttrFileId());
    const auto sent = Sent();
    const auto at = [&](const std::string& apdu) { return std::find(sent.begin(), sent.end(), apdu) - sent.begin(); };
    const long created = at("80E00200075000000F11004E"), deletedOld = at("80E40200025001");
    long recordWritten = static_cast<long>(sent.size());
    for (size_t i = 0; i < sent.size(); ++i)
        if (sent[i].compare(0, 8, "00D60000") == 0) recordWritten = static_cast<long>(i);
    ASSERT_LT(deletedOld, static_cast<long>(sent.size()));
    EXPECT_LT(created, recordWritten);
    EXPECT_LT(recordWritten, deletedOld) << "the old file goes once the record names the new one";

    // Refused at its creation, the new file takes nothing with it: the record and the stored
    // file stay as they were, in memory too.
    const Bytes record = IndexRecord(0), stored = Ef(0x5000)->data;
    c->GetAttrList()->InsertBYTE(CKA_LABEL, "CONTAINER-2", 11);
    mass0emu::Fault refuse;
    refuse.cla = 0x80;
    refuse.ins = 0xE0;
    refuse.sw = 0x6A84;
    card.AddFault(refuse);
    EXPECT_EQ(SAR_NO_ROOM, c->Save());
    EXPECT_EQ(record, IndexRecord(0));
    ASSERT_NE(nullptr, Ef(0x5000));
    EXPECT_EQ(stored, Ef(0x5000)->data);
    EXPECT_EQ(0x5000, Prop(c.get())->AttrFileId());
}

// What another caller may have done to a stored object since this one last read or wrote it:
// each makes the object stale. Its save then writes nothing (the key keeps the other caller's
// object as it is) and its delete clears nothing.
TEST_F(Mass0Storage, AStaleObjectIsNeitherWrittenNorDeleted) {
    struct Case {
        const char* what;
        void (*change)(mass0emu::Df& df);
    } cases[] = {
        // Saved again elsewhere: the record names a fresh EF.
        {"moved", [](mass0emu::Df& df) { df.efs[0x4E02].data[6] = 0x09; }},
        // Deleted.
        {"deleted", [](mass0emu::Df& df) { std::fill_n(df.efs[0x4E02].data.begin(), 18, 0xFF); }},
        // Deleted and another object stored in its place with the same EF and length: only the
        // content tells them apart.
        {"replaced", [](mass0emu::Df& df) { df.efs[0x5001].data.back() ^= 0x01; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto o = Make(1, SetAttributeContainer, 0, 0x00, 0x5001);
        ASSERT_EQ(0u, o->Save());
        c.change(Df());
        const Bytes record = IndexRecord(0);
        const Bytes content = Ef(0x5001) ? Ef(0x5001)->data : Bytes();
        o->GetAttrList()->InsertBYTE(CKA_LABEL, "CON", 3);
        EXPECT_EQ(SAR_FILE_NOT_EXIST, o->Save());
        EXPECT_EQ(SAR_FILE_NOT_EXIST, o->Delete());
        EXPECT_EQ(record, IndexRecord(0));
        ASSERT_NE(nullptr, Ef(0x5001));
        EXPECT_EQ(content, Ef(0x5001)->data);
        EXPECT_EQ(nullptr, Ef(0x5000)) << "no fresh EF made";
        Df().efs.erase(0x5001);
        std::fill_n(Df().efs[0x4E02].data.begin(), 18, 0x00);
    }
}

// The same object stored again in the place of one another caller deleted (the same record, EF
// and length, the same attributes otherwise) is another object: each stored object has an identity
// of its own, which its saves keep, so the holder of the first finds it gone.
TEST_F(Mass0Storage, AnObjectMadeAgainInItsPlaceIsAnotherObject) {
    auto first = Make(1, SetAttributeContainer, 0, 0x00, 0x5001);
    ASSERT_EQ(0u, first->Save());
    const Bytes record = IndexRecord(0);
    Df().efs.erase(0x5001);
    std::fill_n(Df().efs[0x4E02].data.begin(), 18, 0xFF);
    auto second = Make(1, SetAttributeContainer, 0, 0x00, 0x5001);
    ASSERT_EQ(0u, second->Save());
    ASSERT_EQ(record, IndexRecord(0));
    EXPECT_NE(IdentityOf(*first), IdentityOf(*second));
    EXPECT_EQ(SAR_FILE_NOT_EXIST, first->Verify());
    EXPECT_EQ(SAR_FILE_NOT_EXIST, CheckInUseMass0(Prop(first.get()), &mass));
    EXPECT_EQ(0u, second->Verify());

    const Bytes identity = IdentityOf(*second);
    second->GetAttrList()->InsertBYTE(CKA_LABEL, "CON", 3);
    ASSERT_EQ(0u, second->Save());
    EXPECT_EQ(identity, IdentityOf(*second));
    EXPECT_TRUE(std::equal(identity.begin(), identity.end(), Ef(Prop(second.get())->AttrFileId())->data.begin() + 6));
}

// A private key an operation uses is compared in the key's current directory first: found there
// with its identity, which nobody reads without the user PIN, it shows the application's directory
// as well, and the directory is not selected. Anything else costs the select and a second look,
// whose verdict stands; a public record always starts from the select (its identity is readable,
// and could have been copied into another directory).
TEST_F(Mass0Storage, AnObjectInUseIsCheckedWithTheFewestCommands) {
    struct Case {
        const char* what;
        bool privateKey;
        std::function<void(TestObject* o)> before;
        int directorySelects;
        uint32_t result;
    } cases[] = {
        {"in the application's directory", true, [](TestObject*) {}, 0, SAR_OK},
        {"a public record", false, [](TestObject*) {}, 1, SAR_OK},
        // Another application's directory holds a readable EF of that identifier.
        {"another directory current", true,
         [this](TestObject*) {
             mass0emu::Df& other = card.dfs[0x4F02];
             other.id = 0x4F02;
             other.efs[0x5001] = Df().efs[0x5001];
             other.efs[0x5001].readRight = 0x0F;
             other.efs[0x5001].data[10] ^= 0x01;
             std::string name;
             ASSERT_EQ(0u, mass.SelectDF(0x4F02, name));
         },
         1, SAR_OK},
        // Stored before objects had identities: its content alone cannot show the directory.
        {"no identity", true,
         [this](TestObject* o) {
             Bytes& data = Df().efs[0x5001].data;
             data.erase(data.begin(), data.begin() + kIdentityRecord);
             Prop(o)->knownAttr = data;
         },
         1, SAR_OK},
        {"made again", true, [this](TestObject*) { Df().efs[0x5001].data[10] ^= 0x01; }, 1, SAR_FILE_NOT_EXIST},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto o = c.privateKey ? Make(3, SetAttributePrvRSA, 0, 0x03, 0x5001, 0x5002)
                              : Make(1, SetAttributeContainer, 0, 0x00, 0x5001);
        ASSERT_EQ(0u, o->Save());
        c.before(o.get());
        app->directorySelects = 0;
        card.ClearReceived();
        EXPECT_EQ(c.result, CheckInUseMass0(Prop(o.get()), &mass));
        EXPECT_EQ(c.directorySelects, app->directorySelects);
        if (c.directorySelects == 0) EXPECT_EQ(2u, Sent().size()) << "the EF's select and one read";
        Df().efs.erase(0x5001);
        card.dfs.erase(0x4F02);
        std::fill_n(Df().efs[0x4E02].data.begin(), 18, 0x00);
        std::string name;
        ASSERT_EQ(0u, mass.SelectDF(0x4F01, name));
        ASSERT_EQ(0u, mass.PINVerify(objtest::kUserPin, 1));
    }
}

TEST_F(Mass0Storage, APrivateRecordNeedsTheUsersRightToRead) {
    auto k = Make(3, SetAttributePrvRSA, 1, 0x03, 0x5002, 0x5003);
    CAttributeList* list = k->GetAttrList();
    list->InsertBYTE(CKA_MODULUS, "\xC0\x01", 2);
    list->InsertBYTE(CKA_PRIME_1, "\x0B\x0B", 2);
    list->InsertBYTE(CKA_COEFFICIENT, "\x0C\x0C", 2);
    list->InsertBYTE(CKA_PRIVATE_EXPONENT, "\x0D\x0D", 2);
    list->InsertBOOL(CKA_PRIVATE, 0);  // a template from outside cannot make a private key public
    ASSERT_EQ(0u, k->Save());
    const mass0emu::Ef* ef = Ef(0x5002);
    ASSERT_NE(nullptr, ef);
    EXPECT_EQ(0x11, ef->readRight);
    EXPECT_EQ(0x11, ef->writeRight);
    EXPECT_TRUE(ef->active);

    // The record holds no secret part, and says it is private.
    auto plain = std::make_unique<CAttributeList>();
    plain->SetContentCodec(new CAttributeContentMass0());
    ASSERT_EQ(CKR_OK, plain->PasteObjectFromContent(ef->data));
    EXPECT_EQ(1, plain->GetBoolAttr(CKA_PRIVATE));
    EXPECT_TRUE(plain->HasValue(CKA_MODULUS));
    for (CK_ATTRIBUTE_TYPE t :
         {CKA_PRIVATE_EXPONENT, CKA_PRIME_1, CKA_PRIME_2, CKA_EXPONENT_1, CKA_EXPONENT_2, CKA_COEFFICIENT})
        EXPECT_EQ(nullptr, plain->FindAttribute(t)) << std::hex << t;

    // Without the user PIN the record cannot be read; with it, it can.
    const Bytes record = IndexRecord(1);
    Reconnect(false);
    auto back = Make(3, SetAttributePrvRSA, 1, 0, 0);
    std::copy(record.begin(), record.end(), Prop(back.get())->record);
    EXPECT_NE(0u, back->Load());
    ASSERT_EQ(0u, mass.PINVerify(objtest::kUserPin, 1));
    ASSERT_EQ(0u, back->Load());
    Bytes modulus;
    back->GetAttrList()->GetValue(CKA_MODULUS, modulus);
    EXPECT_EQ(H("C001"), modulus);
}

TEST_F(Mass0Storage, DeletingClearsTheRecordAndRemovesTheFiles) {
    auto c = Make(1, SetAttributeContainer, 2, 0x00, 0x5004);
    ASSERT_EQ(0u, c->Save());
    ASSERT_EQ(0u, c->Delete());
    EXPECT_EQ(Bytes(18, 0xFF), IndexRecord(2));
    EXPECT_EQ(nullptr, Ef(0x5004));

    // A key's value EF goes with its attribute EF.
    auto k = Make(2, SetAttributePubRSA, 5, 0x02, 0x5005, 0x5006);
    k->GetStorage()->deleteValue.reset(new BehavorObjectDeleteValueMass0(k.get(), Prop(k.get()), &mass));
    ASSERT_EQ(0u, k->Save());
    ASSERT_EQ(0u, mass.CreateEF(kMass0EfTransparent, 0x5006, 0x0F, 0x0F, 4));
    ASSERT_EQ(0u, k->Delete());
    EXPECT_EQ(nullptr, Ef(0x5005));
    EXPECT_EQ(nullptr, Ef(0x5006));

    // Once the record is cleared the object is gone: an attribute delete that fails does not
    // stop the value delete, and the delete has happened.
    auto again = Make(1, SetAttributeContainer, 6, 0x00, 0x5007);
    again->GetStorage()->deleteValue.reset(new BehavorObjectDeleteValueMass0(again.get(), Prop(again.get()), &mass));
    ASSERT_EQ(0u, mass.CreateEF(kMass0EfTransparent, 0, 0x0F, 0x0F, 4));
    EXPECT_EQ(0u, again->Delete());  // its attribute EF was never written
    EXPECT_EQ(Bytes(18, 0xFF), IndexRecord(6));
    EXPECT_EQ(nullptr, Ef(0));
}

TEST_F(Mass0Storage, ARecordOutsideTheIndexIsRefusedBeforeAnythingIsSent) {
    for (uint8_t index : {uint8_t(32), uint8_t(255)}) {
        auto c = Make(1, SetAttributeContainer, index, 0x00, 0x5008);
        card.ClearReceived();
        EXPECT_NE(0u, c->GetStorage()->saveIndex->SaveIndexFile());
        EXPECT_NE(0u, c->GetStorage()->deleteIndex->DeleteIndexFile());
        EXPECT_TRUE(Sent().empty());
        EXPECT_EQ(0, app->selects);
    }
}

}  // namespace
