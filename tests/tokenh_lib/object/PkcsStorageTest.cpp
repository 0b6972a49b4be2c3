// The object base and the fixed order of the generic load, save and delete steps.
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "tests/tokenh_lib/object/ObjectTestSupport.h"
#include "tokenh_lib/mass2/StorageMass2.h"
#include "tokenh_lib/object/AttributeTemplates.h"
#include "util/TextException.h"

namespace {

using objtest::Owned;
using objtest::TestObject;

// Steps that write their name into a shared log and answer a chosen code.
struct Log {
    std::vector<std::string> calls;
    std::map<std::string, uint32_t> results;
    uint32_t Run(const std::string& name) {
        calls.push_back(name);
        auto it = results.find(name);
        return it == results.end() ? 0 : it->second;
    }
};
#define STEP(Iface, Method, Name)                             \
    struct Name##Step : Iface {                               \
        explicit Name##Step(Log& l) : log(l) {}               \
        uint32_t Method() override { return log.Run(#Name); } \
        Log& log;                                             \
    };
STEP(IObjectLoadAttr, LoadAttr, LoadAttr)
STEP(IObjectSaveAttr, SaveAttr, SaveAttr)
STEP(IObjectDeleteAttr, DeleteAttr, DeleteAttr)
STEP(IObjectLoadValue, LoadValue, LoadValue)
STEP(IObjectSaveValue, SaveValue, SaveValue)
STEP(IObjectDeleteValue, DeleteValue, DeleteValue)
STEP(IObjectSaveIndexFile, SaveIndexFile, SaveIndex)
STEP(IObjectDeleteIndexFile, DeleteIndexFile, DeleteIndex)
#undef STEP

class GenericSteps : public ::testing::Test {
protected:
    void SetUp() override {
        object.reset(new TestObject(nullptr, nullptr, 2));
        auto* list = new CAttributeList();
        list->InsertBOOL(CKA_TOKEN, 1);
        object->SetAttributeList(list);
        auto* s = new CPkcsStorage();
        s->SetGenericSteps(object.get());
        s->loadAttr.reset(new LoadAttrStep(log));
        s->saveAttr.reset(new SaveAttrStep(log));
        s->deleteAttr.reset(new DeleteAttrStep(log));
        s->loadValue.reset(new LoadValueStep(log));
        s->saveValue.reset(new SaveValueStep(log));
        s->deleteValue.reset(new DeleteValueStep(log));
        s->saveIndex.reset(new SaveIndexStep(log));
        s->deleteIndex.reset(new DeleteIndexStep(log));
        object->SetStorage(s);
    }
    using Calls = std::vector<std::string>;
    Log log;
    Owned<TestObject> object;
};

TEST_F(GenericSteps, StepsRunInTheirFixedOrder) {
    EXPECT_EQ(0u, object->Save());
    EXPECT_EQ(0u, object->Load());
    EXPECT_EQ(0u, object->Delete());
    EXPECT_EQ((Calls{"SaveAttr", "SaveValue", "SaveIndex", "LoadAttr", "LoadValue", "DeleteIndex", "DeleteAttr",
                     "DeleteValue"}),
              log.calls);
}

TEST_F(GenericSteps, TheFirstFailureStopsTheRest) {
    struct Case {
        const char* failing;
        uint32_t (CPkcsBase::*run)();
        Calls want;
        uint32_t rc;
    } cases[] = {
        // The attribute file is written, the index entry is not.
        {"SaveValue", &CPkcsBase::Save, {"SaveAttr", "SaveValue"}, 0x0A000008},
        {"SaveAttr", &CPkcsBase::Save, {"SaveAttr"}, 0x0A000008},
        {"LoadAttr", &CPkcsBase::Load, {"LoadAttr"}, 0x0A000008},
        {"LoadValue", &CPkcsBase::Load, {"LoadAttr", "LoadValue"}, 0x0A000008},
        // An index entry that cannot be cleared keeps the object's files.
        {"DeleteIndex", &CPkcsBase::Delete, {"DeleteIndex"}, 0x0A000008},
        // A file the key keeps once the entry is cleared: the object is named again, whole (its
        // attribute file written back when the value stays), and the refusal answered.
        {"DeleteAttr", &CPkcsBase::Delete, {"DeleteIndex", "DeleteAttr", "SaveIndex"}, 0x0A000008},
        {"DeleteValue",
         &CPkcsBase::Delete,
         {"DeleteIndex", "DeleteAttr", "DeleteValue", "SaveAttr", "SaveIndex"},
         0x0A000008},
    };
    for (const Case& c : cases) {
        log.calls.clear();
        log.results = {{c.failing, 0x0A000008}};
        EXPECT_EQ(c.rc, (object.get()->*c.run)()) << c.failing;
        EXPECT_EQ(c.want, log.calls) << c.failing;
    }
}

TEST_F(GenericSteps, SessionObjectsAreNeverWrittenOrDeleted) {
    log.results = {{"SaveAttr", 0x0A000008}, {"DeleteIndex", 0x0A000008}};
    object->GetAttrList()->InsertBOOL(CKA_TOKEN, 0);
    EXPECT_EQ(0u, object->Save());
    EXPECT_EQ(0u, object->Delete());
    object->GetAttrList()->Remove(CKA_TOKEN);
    EXPECT_EQ(0u, object->Save());
    EXPECT_EQ(0u, object->Delete());
    EXPECT_TRUE(log.calls.empty());
}

TEST_F(GenericSteps, AbsentStepsAreSkipped) {
    CPkcsStorage* s = object->GetStorage();
    s->loadValue.reset();
    log.results = {{"LoadAttr", 0x0A000007}};
    EXPECT_EQ(0x0A000007u, object->Load());
    log.results.clear();
    EXPECT_EQ(0u, object->Load());
    s->saveAttr.reset();
    s->deleteValue.reset();
    log.calls.clear();
    EXPECT_EQ(0u, object->Save());
    EXPECT_EQ(0u, object->Delete());
    EXPECT_EQ((Calls{"SaveValue", "SaveIndex", "DeleteIndex", "DeleteAttr"}), log.calls);
    // Objects without a storage record (software tokens) have nothing to do.
    object->SetStorage(nullptr);
    EXPECT_EQ(0u, object->Load());
    EXPECT_EQ(0u, object->Save());
}

// The card keeps the objects itself: a load answers 0; a save of a token object is refused (the
// card keeps none of its attributes, so nothing of a change would be stored), a session object's
// stays in memory; the deletion of one object alone is not offered (the card deletes it with its
// container).
TEST(Mass2Storage, ALoadTakesWhatTheCardHoldsAndAChangeIsRefused) {
    Owned<TestObject> object(new TestObject(nullptr, nullptr, 4));
    auto* list = new CAttributeList();
    SetAttributeCert(list);
    list->InsertBOOL(CKA_TOKEN, 1);
    object->SetAttributeList(list);
    object->SetStorage(MakeStorageMass2(object.get()));
    EXPECT_EQ(CKR_ATTRIBUTE_READ_ONLY, object->Save());
    EXPECT_EQ(0u, object->Load());
    EXPECT_EQ(SAR_NOTSUPPORTYETERR, object->Delete());
    list->InsertBOOL(CKA_TOKEN, 0);
    EXPECT_EQ(0u, object->Save());
}

// A container with members, each with a delete step that may fail.
class MemberContainer : public TestObject, public IContainerMembers {
public:
    MemberContainer() : TestObject(nullptr, nullptr, 1) {}
    CPkcsBase* getContainerPubKey(unsigned long spec) override { return Slot("pub", spec); }
    CPkcsBase* getContainerPrvKey(unsigned long spec) override { return Slot("prv", spec); }
    CPkcsBase* getContainerCert(unsigned long spec) override { return Slot("cert", spec > 1 ? 2 : spec); }
    void DetachMember(CPkcsBase* member) override {
        for (auto& kv : slots)
            if (kv.second == member) {
                detached.push_back(kv.first);
                kv.second->Release();
                kv.second = nullptr;
            }
    }
    CPkcsBase* Slot(const std::string& kind, unsigned long spec) {
        auto it = slots.find(kind + std::to_string(spec));
        return it == slots.end() ? nullptr : it->second;
    }
    std::map<std::string, CPkcsBase*> slots;
    std::vector<std::string> detached;
};

// A token object in the container's slot `name`, whose delete (its index entry) answers `rc`.
void AddMember(Log& log, MemberContainer& container, const std::string& name, uint32_t rc) {
    auto* o = new TestObject(nullptr, nullptr, 2);
    auto* list = new CAttributeList();
    list->InsertBOOL(CKA_TOKEN, 1);
    o->SetAttributeList(list);
    auto* s = new CPkcsStorage();
    s->SetGenericSteps(o);
    struct Named : IObjectDeleteIndexFile {
        Named(Log& l, std::string n) : log(l), name(std::move(n)) {}
        uint32_t DeleteIndexFile() override { return log.Run(name); }
        Log& log;
        std::string name;
    };
    s->deleteIndex.reset(new Named(log, name));
    o->SetStorage(s);
    o->AddRef();
    log.results[name] = rc;
    container.slots[name] = o;
}

TEST(ContainerMembers, EveryMemberIsDeletedAndAFailureIsReported) {
    Log log;
    Owned<MemberContainer> container(new MemberContainer());
    for (const char* name : {"cert2", "prv1", "pub0", "cert0", "pub1"}) AddMember(log, *container, name, 0);
    AddMember(log, *container, "prv0", 0x0A000031);  // this one cannot be deleted from the key

    BehavorObjectDeleteValueContainer step(container.get());
    EXPECT_EQ(0x0A000031u, step.DeleteValue());
    const std::vector<std::string> order = {"pub0", "pub1", "prv0", "prv1", "cert0", "cert2"};
    EXPECT_EQ(order, log.calls);
    EXPECT_EQ(order, container->detached);

    // A container without members has nothing to delete.
    log.calls.clear();
    EXPECT_EQ(0u, step.DeleteValue());
    EXPECT_TRUE(log.calls.empty());
}

// A container's own delete goes on whatever its members answer (a member refused is named again
// on its own): the container is not written back, and its delete answers 0.
TEST(ContainerMembers, AContainersDeleteGoesOnWhenAMemberIsRefused) {
    Log log;
    Owned<MemberContainer> container(new MemberContainer());
    auto* list = new CAttributeList();
    list->InsertBOOL(CKA_TOKEN, 1);
    container->SetAttributeList(list);
    auto* s = new CPkcsStorage();
    s->SetGenericSteps(container.get());
    s->deleteIndex.reset(new DeleteIndexStep(log));
    s->deleteAttr.reset(new DeleteAttrStep(log));
    s->saveAttr.reset(new SaveAttrStep(log));
    s->saveIndex.reset(new SaveIndexStep(log));
    s->deleteValue.reset(new BehavorObjectDeleteValueContainer(container.get()));
    container->SetStorage(s);
    AddMember(log, *container, "pub0", 0);
    AddMember(log, *container, "prv0", SAR_USER_NOT_LOGGED_IN);
    EXPECT_EQ(0u, container->Delete());
    EXPECT_EQ((std::vector<std::string>{"DeleteIndex", "DeleteAttr", "pub0", "prv0"}), log.calls);
    EXPECT_EQ((std::vector<std::string>{"pub0", "prv0"}), container->detached);
}

TEST(PkcsBase, OperationsTheBaseDoesNotOfferSignalNotImplemented) {
    struct Plain : CPkcsBase {
        CUKeyBase* GetUKey() const override { return nullptr; }
    };
    Owned<Plain> o(new Plain());
    try {
        o->Clone();
        FAIL();
    } catch (const CTextException& e) {
        EXPECT_STREQ("not implement", e.what());
    }
    EXPECT_THROW(o->GetProperty(), CTextException);
}

TEST(PkcsBase, DebugFilesRoundTrip) {
    Owned<TestObject> o(new TestObject(nullptr, nullptr, 4));
    auto* list = new CAttributeList();
    list->SetContentCodec(new CAttributeContentMass1());
    list->InsertBYTE(CKA_LABEL, "dbg", 3);
    o->SetAttributeList(list);
    char path[] = "/tmp/token-objects-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_EQ(0u, o->DebugAttrSave(path));
    list->InsertBOOL(CKA_TOKEN, 1);
    ASSERT_EQ(0u, o->DebugAttrLoad(path));
    EXPECT_EQ((std::vector<CK_ATTRIBUTE_TYPE>{CKA_LABEL}), list->Types());
    std::remove(path);
    EXPECT_EQ(5u, o->DebugAttrLoad(path));
    EXPECT_EQ(5u, o->DebugAttrSave("/nonexistent-dir/x"));
}

}  // namespace
