// A Mass1 save that replaces a stored certificate, stopped at each of its commands in turn (the
// card refuses that command, or answers none from it on, as when the key is pulled): the key then
// holds the old certificate or the new, whole, a new connection reads it so, and the save tried
// again goes through. And a save stopped midway, after which a core that knows nothing of the
// journal writes the certificate: its newer records stand, never the journal's older ones.
#include <gtest/gtest.h>

#include <string>

#include "emu/mass1/Mass1CardState.h"
#include "test_hex.h"
#include "tests/tokenh_lib/object/ObjectTestSupport.h"
#include "tokenh_lib/mass1/ApduMgrMass1BinaryFile.h"
#include "tokenh_lib/mass1/PropertyMass1.h"
#include "tokenh_lib/object/AttributeTemplates.h"
#include "tokenh_lib/object/StoredContent.h"
#include "util/ErrorCodes.h"

namespace {

using objtest::Bytes;
using objtest::Owned;
using objtest::TestObject;

constexpr uint8_t kSlot = 3;  // the certificate's slot: attributes in 0x010A, value in 0x010B
constexpr uint16_t kAttrFile = 0x0101 + 3 * kSlot, kValueFile = kAttrFile + 1;

struct Stored {
    std::string label;
    Bytes value;
    bool operator==(const Stored& o) const { return label == o.label && value == o.value; }
};

void PrintTo(const Stored& s, std::ostream* os) { *os << s.label << " / " << s.value.size() << " bytes"; }

class Mass1Replacement : public objtest::Mass1Objects {
protected:
    Owned<TestObject> Certificate(bool stored) {
        Owned<TestObject> o(new TestObject(device, app, 4));
        auto* list = new CAttributeList();
        list->SetContentCodec(new CAttributeContentMass1());
        SetAttributeCert(list);
        list->InsertBOOL(CKA_TOKEN, 1);
        o->SetAttributeList(list);
        auto* p = new PropertyMass1(device, app, o.get());
        p->slot = kSlot;
        p->stored = stored;
        o->property.reset(p);
        o->SetContentFilter(new CAttributeCopyToContent{CKA_VALUE});
        o->SetStorage(objtest::Mass1Storage(o.get(), p, true));
        return o;
    }
    static void Set(TestObject* o, const Stored& s) {
        o->GetAttrList()->InsertBYTE(CKA_LABEL, s.label.data(), static_cast<long>(s.label.size()));
        o->GetAttrList()->InsertBYTE(CKA_VALUE, s.value.data(), static_cast<long>(s.value.size()));
    }
    // The certificate as a new connection loads it; its label "(load failed)" when it does not.
    Stored Load() {
        Reconnect();
        auto o = Certificate(true);
        Stored s;
        if (o->Load() != 0) return {"(load failed)", {}};
        Bytes label;
        o->GetAttrList()->GetValue(CKA_LABEL, label);
        o->GetAttrList()->GetValue(CKA_VALUE, s.value);
        s.label.assign(label.begin(), label.end());
        return s;
    }
    // A save of `to` over what is stored, by an object loaded from the key.
    uint32_t Replace(const Stored& to) {
        auto o = Certificate(true);
        if (uint32_t rc = o->Load()) return rc;
        Set(o.get(), to);
        return o->Save();
    }
    // A core that keeps no journal writes the certificate as it had it: both record files
    // written whole, over whatever they hold.
    void WriteWithoutJournal(const Stored& s) {
        auto o = Certificate(true);
        Set(o.get(), s);
        Bytes attr;
        ASSERT_EQ(0u, BuildStoredContent(o.get(), attr));
        ASSERT_EQ(0u, CApduMgrMass1BinaryFile().SaveFile(device, kAttrFile, attr, 0xF0, 0xF0));
        ASSERT_EQ(0u, CApduMgrMass1BinaryFile().SaveFile(device, kValueFile, s.value, 0xF0, 0xF0));
    }
    // From `skip` commands on: the one command refused, or no answer to any command.
    void Stop(int skip, bool pulled) {
        mass1emu::Fault f;
        f.anyCommand = true;
        f.skip = skip;
        if (pulled) {
            f.kind = mass1emu::Fault::NoAnswer;
            f.count = -1;
        } else {
            f.kind = mass1emu::Fault::ForceSw;
            f.sw = 0x6A84;
        }
        card.AddFault(f);
    }

    const Stored old{"OLD", Bytes(100, 'o')};
    // Larger than the old in both files (they are made again), then smaller (written in place).
    const Stored grown{"A NEW LABEL, LONGER", Bytes(180, 'n')};
    const Stored shrunk{"NEW", Bytes(60, 'n')};
};

TEST_F(Mass1Replacement, AReplacementStoppedAtAnyCommandLeavesTheOldOrTheNewAndIsDoneOnRetry) {
    const Bytes blank = mass1emu::Mass1CardState::Save(card, keys.get());
    for (const Stored* to : {&grown, &shrunk}) {
        // Each replacement from the same key: the certificate stored in a free slot.
        ASSERT_TRUE(mass1emu::Mass1CardState::Load(blank, card, keys.get()));
        Reconnect();
        auto first = Certificate(false);
        Set(first.get(), old);
        ASSERT_EQ(0u, first->Save());
        first.reset();
        const Bytes saved = mass1emu::Mass1CardState::Save(card, keys.get());
        // The commands of the replacement without a fault.
        Reconnect();
        const size_t before = card.received.size();
        ASSERT_EQ(0u, Replace(*to));
        const int steps = static_cast<int>(card.received.size() - before);
        ASSERT_GT(steps, 0);
        for (bool pulled : {false, true})
            for (int k = 0; k < steps; ++k) {
                SCOPED_TRACE(to->label + (pulled ? ": no answer from command " : ": refused command ") +
                             std::to_string(k));
                ASSERT_TRUE(mass1emu::Mass1CardState::Load(saved, card, keys.get()));
                Reconnect();
                Stop(k, pulled);
                const uint32_t rc = Replace(*to);
                card.ClearFaults();
                const Stored found = Load();
                EXPECT_TRUE(found == (rc == 0 ? *to : old) || (rc != 0 && found == *to))
                    << "rc " << std::hex << rc << ": " << found.label;
                EXPECT_EQ(0u, Replace(*to)) << "tried again";
                EXPECT_EQ(*to, Load());
            }
        ASSERT_TRUE(mass1emu::Mass1CardState::Load(saved, card, keys.get()));
        Reconnect();
    }
}

// The save here stops at each command in turn; then a core without the journal writes the
// certificate anew. A new connection reads that newer certificate, and a save here afterwards
// keeps its value: the journal of the stopped save is not undone over it.
TEST_F(Mass1Replacement, AJournalIsNotUndoneOverNewerRecordsOfACoreWithoutIt) {
    auto first = Certificate(false);
    Set(first.get(), old);
    ASSERT_EQ(0u, first->Save());
    first.reset();
    const Bytes saved = mass1emu::Mass1CardState::Save(card, keys.get());
    Reconnect();
    const size_t before = card.received.size();
    ASSERT_EQ(0u, Replace(grown));
    const int steps = static_cast<int>(card.received.size() - before);
    const Stored newer{"NEWER", Bytes(120, 'w')};
    int stopped = 0;
    for (int k = 0; k < steps; ++k) {
        SCOPED_TRACE("refused command " + std::to_string(k));
        ASSERT_TRUE(mass1emu::Mass1CardState::Load(saved, card, keys.get()));
        Reconnect();
        Stop(k, false);
        const uint32_t rc = Replace(grown);
        card.ClearFaults();
        if (rc == 0) continue;
        ++stopped;
        Reconnect();
        WriteWithoutJournal(newer);
        EXPECT_EQ(newer, Load());
        Reconnect();
        const Stored here{"HERE", newer.value};
        EXPECT_EQ(0u, Replace(here));
        EXPECT_EQ(here, Load());
    }
    EXPECT_GT(stopped, 0);
}

}  // namespace
