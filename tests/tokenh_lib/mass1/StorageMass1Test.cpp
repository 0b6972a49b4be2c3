// Objects stored on an emulated Mass1 key: file identifiers from the slot, the record files, the
// slot byte of the index, rights, and reloading after the device has been connected again. The
// expected bytes are written from the on-key layouts.
#include <gtest/gtest.h>

#include <set>

#include "test_hex.h"
#include "tests/tokenh_lib/object/ObjectTestSupport.h"
#include "tokenh_lib/mass1/PropertyMass1.h"
#include "tokenh_lib/object/AttributeTemplates.h"
#include "util/ErrorCodes.h"

namespace {

using objtest::Bytes;
using objtest::Owned;
using objtest::TestObject;

Bytes H(const std::string& s) { return testhex::FromHex(s); }

TEST(Mass1FileIds, FollowTheApplicationIndexAndSlot) {
    struct Case {
        unsigned app;
        uint8_t slot;
        int index;
        uint16_t attr, value;
    } cases[] = {
        {1, 2, 4, 0x1107, 0x1108},  // object slot 2 of application 1
        {2, 0, 5, 0x2201, 0x2202},  // file slot 0 of application 2
        {2, 0, 4, 0x2101, 0x2102}, {2, 5, 4, 0x2110, 0x2111}, {0, 209, 4, 0x0374, 0x0375},  // the last slot
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.attr, Mass1ObjectFileID(c.app, c.slot, 0, c.index));
        EXPECT_EQ(c.value, Mass1ObjectFileID(c.app, c.slot, 1, c.index));
    }
    PropertyMass1 p;
    p.slot = 3;
    EXPECT_EQ(0u, p.GetObjectFileID(0));  // no application that offers the identifiers

    // Each slot's journal is a file of its own: no slot of either index names it, and no two
    // slots share one.
    EXPECT_EQ(0x1800, Mass1JournalFileID(1, 0, 4));
    EXPECT_EQ(0x29D1, Mass1JournalFileID(2, 209, 5));
    EXPECT_EQ(0, Mass1JournalFileID(1, 210, 4));
    std::set<unsigned> objectFiles, journals;
    for (int index : {4, 5})
        for (unsigned slot = 0; slot < kMass1IndexSlots; ++slot) {
            for (uint8_t kind : {0, 1, 2})
                objectFiles.insert(Mass1ObjectFileID(1, static_cast<uint8_t>(slot), kind, index));
            journals.insert(Mass1JournalFileID(1, static_cast<uint8_t>(slot), index));
        }
    EXPECT_EQ(2 * kMass1IndexSlots, journals.size());
    for (unsigned j : journals) EXPECT_EQ(0u, objectFiles.count(j)) << std::hex << j;
}

class Mass1Storage : public objtest::Mass1Objects {
protected:
    // `stored`: the slot holds the object on the key already.
    Owned<TestObject> Make(uint32_t type, void (*tmpl)(CAttributeList*), uint8_t slot, bool withValue,
                           bool stored = false) {
        Owned<TestObject> o(new TestObject(device, app, type));
        auto* list = new CAttributeList();
        list->SetContentCodec(new CAttributeContentMass1());
        tmpl(list);
        o->SetAttributeList(list);
        auto* p = new PropertyMass1(device, app, o.get());
        p->slot = slot;
        p->stored = stored;
        o->property.reset(p);
        if (withValue) o->SetContentFilter(new CAttributeCopyToContent{CKA_VALUE});
        o->SetStorage(objtest::Mass1Storage(o.get(), p, withValue));
        return o;
    }
};

TEST_F(Mass1Storage, ACertificateIsStoredAsItsTwoFilesAndItsSlotByte) {
    auto cert = Make(4, SetAttributeCert, 3, true);
    const Bytes der = H("3003020101");
    cert->GetAttrList()->InsertBYTE(CKA_VALUE, der.data(), static_cast<long>(der.size()));
    ASSERT_EQ(0u, cert->Save());
    // Slot 3 of application 0: attributes in 0x010A, value in 0x010B. The record starts with the
    // object's identity (CKA_UNIQUE_ID, 16 random bytes as 32 characters).
    Bytes record = RecordOf(0x010A);
    ASSERT_GT(record.size(), 40u);
    EXPECT_EQ(H("04000000 20000000"), Bytes(record.begin(), record.begin() + 8));
    Bytes identity;
    ASSERT_TRUE(cert->GetAttrList()->GetValue(CKA_UNIQUE_ID, identity));
    EXPECT_EQ(identity, Bytes(record.begin() + 8, record.begin() + 40));
    record.erase(record.begin(), record.begin() + 40);
    EXPECT_EQ(H("00000000 04000000 01000000"  // CKA_CLASS 1
                "01000000 01000000 01"        // CKA_TOKEN
                "02000000 01000000 00"        // CKA_PRIVATE
                "70010000 01000000 01"        // CKA_MODIFIABLE
                "80000000 04000000 00000000"  // CKA_CERTIFICATE_TYPE
                "10010000 00000000 11010000 00000000 01010000 00000000"
                "81000000 00000000 82000000 00000000"),
              record);
    EXPECT_EQ(der, RecordOf(0x010B));
    // Anyone reads a public object's files; only the user writes (and deletes) them.
    for (uint16_t fid : {0x010A, 0x010B}) {
        ASSERT_NE(nullptr, FileOf(fid));
        EXPECT_EQ(0x28, FileOf(fid)->type);
        EXPECT_EQ(0xF0, FileOf(fid)->ac1);
        EXPECT_EQ(0x22, FileOf(fid)->ac2);
    }
    const Bytes index = ObjectIndex();
    ASSERT_GT(index.size(), 4u);
    EXPECT_EQ(4, index[3]);
    EXPECT_EQ(0, index[2]);

    Reconnect(false);
    auto back = Make(4, SetAttributeCert, 3, true, true);
    ASSERT_EQ(0u, back->Load());
    Bytes value;
    back->GetAttrList()->GetValue(CKA_VALUE, value);
    EXPECT_EQ(der, value);

    // Reading a public record needs no PIN; changing the index does.
    ASSERT_EQ(0u, CApduMgrMass1PIN().VerifyPIN(device, 1, objtest::kUserPin, 8));
    ASSERT_EQ(0u, back->Delete());
    EXPECT_EQ(0, ObjectIndex()[3]);
    EXPECT_EQ(nullptr, FileOf(0x010A));
    EXPECT_EQ(nullptr, FileOf(0x010B));
}

// What another caller may have done to a stored object since this one last read or wrote it:
// each makes the object stale. Its save then writes nothing (the slot keeps what the other
// caller left there) and its delete clears nothing.
TEST_F(Mass1Storage, AStaleObjectIsNeitherWrittenNorDeleted) {
    struct Case {
        const char* what;
        bool slotCleared;  // else another object's record is in the slot's files
        uint8_t slot;      // each case its own: what a case leaves in its slot is no new object's
    } cases[] = {{"deleted", true, 3}, {"replaced", false, 4}};
    const Bytes der = H("3003020101");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint16_t attrFid = static_cast<uint16_t>(0x0101 + 3 * c.slot), valueFid = attrFid + 1;
        auto cert = Make(4, SetAttributeCert, c.slot, true);
        cert->GetAttrList()->InsertBYTE(CKA_VALUE, der.data(), static_cast<long>(der.size()));
        ASSERT_EQ(0u, cert->Save());
        if (c.slotCleared)
            ObjectIndexFile()->data[c.slot] = 0;
        else
            FileOf(attrFid)->data.back() ^= 0x01;
        const Bytes index = ObjectIndex(), attr = RecordOf(attrFid), value = RecordOf(valueFid);
        cert->GetAttrList()->InsertBYTE(CKA_LABEL, "changed", 7);
        EXPECT_EQ(SAR_FILE_NOT_EXIST, cert->Save());
        EXPECT_EQ(SAR_FILE_NOT_EXIST, cert->Delete());
        EXPECT_EQ(index, ObjectIndex());
        EXPECT_EQ(attr, RecordOf(attrFid));
        EXPECT_EQ(value, RecordOf(valueFid));
    }
}

TEST_F(Mass1Storage, AnAttributeFileIsRewrittenInPlaceUnlessTheRecordGrows) {
    auto c = Make(1, SetAttributeContainer, 0, false);
    auto withLabel = [&](size_t contentLength) {
        // The container template's records and the identity take 96 bytes; the label's value
        // makes up the rest.
        const size_t label = contentLength - 96 + 9;
        c->GetAttrList()->InsertBYTE(CKA_LABEL, std::string(label, 'L').data(), static_cast<long>(label));
        return c->Save();
    };
    ASSERT_EQ(0u, withLabel(140));
    ASSERT_NE(nullptr, FileOf(0x0101));
    EXPECT_EQ(142u, FileOf(0x0101)->size);
    ASSERT_EQ(0u, withLabel(120));
    EXPECT_EQ(142u, FileOf(0x0101)->size);
    EXPECT_EQ(120u, RecordOf(0x0101).size());
    ASSERT_EQ(0u, withLabel(160));
    EXPECT_EQ(162u, FileOf(0x0101)->size);
    EXPECT_EQ(160u, RecordOf(0x0101).size());
    EXPECT_EQ(1, ObjectIndex()[0]);
}

// A stored record is replaced in place: the slot's journal (0x0802 for slot 2 of application 0)
// keeps the old record until the new one is whole: 'J' '2', index kind 4, slot 2, the old
// record's length and data, FFFF for no value copy. Between saves a file of zeros (no journal)
// holds the journal's place, under the object's rights. A save refused after the old file went
// leaves that copy, which loads take; the next save puts it back, then goes on.
TEST_F(Mass1Storage, AReplacedRecordIsKeptInTheJournalUntilTheNewOneIsWhole) {
    auto c = Make(1, SetAttributeContainer, 2, false);  // slot 2: attributes in 0x0107
    c->GetAttrList()->InsertBYTE(CKA_LABEL, "OLD", 3);
    ASSERT_EQ(0u, c->Save());
    const auto heldPlace = [&] {
        ASSERT_NE(nullptr, FileOf(0x0802));
        EXPECT_EQ(Bytes(8, 0), FileOf(0x0802)->data);
        EXPECT_EQ(0x22, FileOf(0x0802)->ac2);
    };
    heldPlace();
    const Bytes old = RecordOf(0x0107);

    const std::string grown(40, 'N');
    c->GetAttrList()->InsertBYTE(CKA_LABEL, grown.data(), static_cast<long>(grown.size()));
    // The journal's creation passes (the place's file answers that it exists, goes, and is made
    // anew); the attribute file's, after the old one went, is refused.
    mass1emu::Fault refuse;
    refuse.ins = 0xE0;
    refuse.sw = 0x6A84;
    refuse.skip = 2;
    card.AddFault(refuse);
    EXPECT_EQ(SAR_NO_ROOM, c->Save());
    EXPECT_EQ(nullptr, FileOf(0x0107));
    ASSERT_NE(nullptr, FileOf(0x0802));
    Bytes journal = H("4A32 04 02");
    journal.push_back(0);
    journal.push_back(static_cast<unsigned char>(old.size()));
    journal.insert(journal.end(), old.begin(), old.end());
    journal.push_back(0xFF);
    journal.push_back(0xFF);
    EXPECT_EQ(journal, FileOf(0x0802)->data);
    EXPECT_EQ(0xF0, FileOf(0x0802)->ac1) << "a public record's rights";
    EXPECT_EQ(0x22, FileOf(0x0802)->ac2);

    Reconnect();
    // Another object of the application loads its own files; this one loads the copy.
    auto other = Make(1, SetAttributeContainer, 3, false);
    ASSERT_EQ(0u, other->Save());
    auto back = Make(1, SetAttributeContainer, 2, false, true);
    ASSERT_EQ(0u, back->Load());
    Bytes label;
    back->GetAttrList()->GetValue(CKA_LABEL, label);
    EXPECT_EQ(H("4F4C44"), label) << "the old record";
    back->GetAttrList()->InsertBYTE(CKA_LABEL, grown.data(), static_cast<long>(grown.size()));
    ASSERT_EQ(0u, back->Save());
    heldPlace();
    auto again = Make(1, SetAttributeContainer, 2, false, true);
    ASSERT_EQ(0u, again->Load());
    again->GetAttrList()->GetValue(CKA_LABEL, label);
    EXPECT_EQ(Bytes(grown.begin(), grown.end()), label);
}

// The journal of a private record has the record's rights: without the user PIN it stands for
// none of the objects loaded, and the application's public objects still load.
TEST_F(Mass1Storage, APrivateRecordsJournalDoesNotStopPublicLoads) {
    auto c = Make(1, SetAttributeContainer, 0, false);
    ASSERT_EQ(0u, c->Save());
    auto k = Make(10, SetAttributePrvECCMass1, 1, false);
    k->GetAttrList()->InsertBOOL(CKA_TOKEN, 1);
    ASSERT_EQ(0u, k->Save());
    k->GetAttrList()->InsertBYTE(CKA_LABEL, std::string(40, 'K').data(), 40);
    mass1emu::Fault refuse;  // the key's attribute file, re-created larger after the journal
    refuse.ins = 0xE0;
    refuse.sw = 0x6A84;
    refuse.skip = 2;
    card.AddFault(refuse);
    EXPECT_EQ(SAR_NO_ROOM, k->Save());
    ASSERT_NE(nullptr, FileOf(0x0801));
    EXPECT_EQ(0x22, FileOf(0x0801)->ac1);
    EXPECT_EQ(0x22, FileOf(0x0801)->ac2) << "only the user writes it";

    Reconnect(false);
    auto back = Make(1, SetAttributeContainer, 0, false, true);
    EXPECT_EQ(0u, back->Load());
}

TEST_F(Mass1Storage, APrivateRecordNeedsTheUsersRightToRead) {
    auto k = Make(10, SetAttributePrvECCMass1, 7, false);
    k->GetAttrList()->InsertBYTE(CKA_VALUE, "\x5E\xC2", 2);  // a private value never goes to a record
    k->GetAttrList()->InsertULONG(CKA_ECC_BITS, 256);
    k->GetAttrList()->InsertBOOL(CKA_TOKEN, 1);
    ASSERT_EQ(0u, k->Save());
    const uint16_t fid = 0x0101 + 3 * 7;
    ASSERT_NE(nullptr, FileOf(fid));
    EXPECT_EQ(0x22, FileOf(fid)->ac1);
    EXPECT_EQ(0x22, FileOf(fid)->ac2);
    EXPECT_EQ(10, ObjectIndex()[7]);

    Reconnect(false);
    auto back = Make(10, SetAttributePrvECCMass1, 7, false);
    EXPECT_NE(0u, back->Load());
    ASSERT_EQ(0u, CApduMgrMass1PIN().VerifyPIN(device, 1, objtest::kUserPin, 8));
    ASSERT_EQ(0u, back->Load());
    EXPECT_EQ(256u, back->GetAttrList()->GetUlongAttr(CKA_ECC_BITS));
    EXPECT_EQ(nullptr, back->GetAttrList()->FindAttribute(CKA_VALUE));
}

TEST_F(Mass1Storage, ASlotOutsideTheIndexIsRefusedBeforeAnythingIsSent) {
    for (uint8_t slot : {uint8_t(210), uint8_t(255)}) {
        auto c = Make(1, SetAttributeContainer, slot, false, true);
        EXPECT_NE(0u, c->GetStorage()->saveIndex->SaveIndexFile());
        EXPECT_NE(0u, c->GetStorage()->deleteIndex->DeleteIndexFile());
    }
    EXPECT_TRUE(card.received.empty());
}

}  // namespace
