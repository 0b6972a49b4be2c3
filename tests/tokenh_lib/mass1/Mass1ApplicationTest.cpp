// Mass1 applications opened through the device's application factory on the emulated key: the
// application index, PINs by challenge, file objects whose value files carry the file's rights,
// containers read from the object index, and what survives reconnecting.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/tokenh_lib/app/AppTestSupport.h"
#include "tests/tokenh_lib/mass1/Mass1TestSupport.h"
#include "tokenh_lib/container/ContainerBase.h"
#include "tokenh_lib/mass1/ApplicationMass1.h"
#include "tokenh_lib/skf/MgrDevice.h"

namespace {

using namespace apptest;

class Mass1Application : public Mass1Key {
protected:
    static uint32_t CreateFile(CApplicationBase* app, const char* f, unsigned size, unsigned r, unsigned w) {
        return Locked(app, [&] { return app->PerformFileCreate(f, size, r, w); });
    }
    // The slot bytes of an index file of "APP1" (number 0, directory 0x0100).
    Bytes Index(uint8_t sfi) {
        mass1emu::File* dir = card.mf()->Child(0x0100);
        mass1emu::File* f = dir ? dir->ChildBySfi(sfi) : nullptr;
        return f ? f->data : Bytes();
    }
};

TEST_F(Mass1Application, OpensFromTheApplicationIndex) {
    ASSERT_EQ(device->PerformCreateApp("APP2", kAdminPin, 6, kUserPin, 5, 0xFF), 0u);
    ASSERT_EQ(device->PerformCreateApp("APP3", kAdminPin, 6, kUserPin, 5, 0xFF), 0u);
    uint32_t rc = 0;
    EXPECT_EQ(Open("app3", &rc), nullptr);
    EXPECT_EQ(rc, SAR_APPLICATION_NOT_EXISTS) << "the index is read case-sensitively";
    EXPECT_EQ(Open("APP3APP3APP3APP3", &rc), nullptr);
    EXPECT_EQ(rc, SAR_APPLICATION_NOT_EXISTS);
    auto* app = dynamic_cast<CApplicationMass1*>(Open("APP3"));
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(app->Number(), 2u);
    EXPECT_EQ(app->DirectoryId(), 0x2100);
    EXPECT_EQ(app->GetObjectFileID(5, 0, 4), 0x2110);
    EXPECT_EQ(app->GetObjectFileID(5, 1, 4), 0x2111);
    EXPECT_EQ(app->GetObjectFileID(0, 0, 5), 0x2201);
}

TEST_F(Mass1Application, PinsCountDownBlockAndAreReloaded) {
    CApplicationBase* app = Open("APP1");
    ASSERT_NE(app, nullptr);
    unsigned tries = 99;
    EXPECT_EQ(Verify(app, 1, "wrong999", &tries), SAR_PIN_INCORRECT);
    EXPECT_EQ(tries, 4u);
    unsigned maxTries = 0, remain = 0;
    char isDefault = 9;
    EXPECT_EQ(Locked(app, [&] { return app->PerformGetPINInfo(1, &maxTries, &remain, &isDefault); }), 0u);
    EXPECT_EQ(maxTries, 5u);
    EXPECT_EQ(remain, 4u);
    while (tries > 0) {
        const uint32_t rc = Verify(app, 1, "wrong999", &tries);
        if (rc != SAR_PIN_INCORRECT) {
            EXPECT_EQ(rc, SAR_PIN_LOCKED);
            break;
        }
    }
    EXPECT_EQ(Verify(app, 1, kUserPin), SAR_PIN_LOCKED);

    tries = 77;
    EXPECT_EQ(Locked(app, [&] { return app->PerformUnBlockPIN("bad-admin", "newuser1", &tries); }), SAR_PIN_INCORRECT);
    EXPECT_LT(tries, 6u) << "the administrator's tries left";
    EXPECT_EQ(Locked(app, [&] { return app->PerformUnBlockPIN(kAdminPin, "newuser1", &tries); }), 0u);
    EXPECT_EQ(Verify(app, 1, "newuser1", &tries), 0u);
    EXPECT_EQ(tries, 5u);
    EXPECT_EQ(app->PerformGetDeviceRight(), 2u);
}

TEST_F(Mass1Application, ChangeAndClearSecureState) {
    CApplicationBase* app = Open("APP1");
    ASSERT_NE(app, nullptr);
    unsigned tries = 0;
    EXPECT_EQ(Locked(app, [&] { return app->PerformChangePIN(1, "wrong999", "changed1", &tries); }), SAR_PIN_INCORRECT);
    EXPECT_EQ(tries, 4u);
    EXPECT_EQ(Locked(app, [&] { return app->PerformChangePIN(1, kUserPin, "changed1", &tries); }), 0u);
    EXPECT_EQ(tries, 5u);
    EXPECT_EQ(Verify(app, 1, kUserPin), SAR_PIN_INCORRECT);
    EXPECT_EQ(Verify(app, 1, "changed1"), 0u);
    EXPECT_EQ(app->PerformGetDeviceRight(), 2u);
    EXPECT_EQ(Locked(app, [&] { return app->PerformClearSecureState(); }), 0u);
    EXPECT_EQ(app->PerformGetDeviceRight(), 0u);
    EXPECT_EQ(Verify(app, 0, kAdminPin), 0u);
    EXPECT_EQ(app->PerformGetDeviceRight(), 1u);
}

TEST_F(Mass1Application, FileRightsHoldOnTheKey) {
    CApplicationBase* app = Open("APP1");
    ASSERT_NE(app, nullptr);
    ASSERT_EQ(Verify(app, 1, kUserPin), 0u);
    ASSERT_EQ(CreateFile(app, "secret", 8, 0x10, 0x10), 0u);
    ASSERT_EQ(CreateFile(app, "public", 8, 0xFF, 0xFF), 0u);
    EXPECT_EQ(CreateFile(app, "SECRET", 4, 0xFF, 0xFF), SAR_FILE_ALREADY_EXIST);
    ASSERT_EQ(Write(app, "secret", 0, "12345678"), 0u);
    ASSERT_EQ(Write(app, "public", 4, "wxyz"), 0u);
    std::string got;
    EXPECT_EQ(Read(app, "secret", 0, 8, got), 0u);
    EXPECT_EQ(got, "12345678");
    Struct_FILEATTRIBUTE info{};
    ASSERT_EQ(Locked(app, [&] { return app->PerformFileGetInfo("secret", &info); }), 0u);
    EXPECT_STREQ(info.FileName, "secret");
    EXPECT_EQ(info.FileSize, 8u);
    EXPECT_EQ(info.ReadRights, 0x10u);

    ASSERT_EQ(Locked(app, [&] { return app->PerformClearSecureState(); }), 0u);
    EXPECT_NE(Read(app, "secret", 0, 8, got), 0u) << "the user's file needs the user PIN";
    EXPECT_EQ(Read(app, "public", 0, 8, got), 0u);
    EXPECT_EQ(got, std::string("\0\0\0\0wxyz", 8));
    EXPECT_EQ(Files(app), (std::vector<std::string>{"secret", "public"}));
}

TEST_F(Mass1Application, WritesStayInsideTheFileAndAfterReopeningPatchTheStoredContent) {
    {
        CApplicationBase* app = Open("APP1");
        ASSERT_NE(app, nullptr);
        ASSERT_EQ(Verify(app, 1, kUserPin), 0u);
        ASSERT_EQ(CreateFile(app, "f", 10, 0xFF, 0xFF), 0u);
        ASSERT_EQ(Write(app, "f", 0, "0123456789"), 0u);
        struct Row {
            unsigned offset;
            std::string data;
        } rows[] = {{8, "abc"}, {11, "a"}, {0xFFFFFFFFu, "ab"}};
        for (const Row& r : rows) EXPECT_EQ(Write(app, "f", r.offset, r.data), 0x0A000033u) << r.offset;
        std::string got;
        EXPECT_EQ(Read(app, "f", 0, 10, got), 0u);
        EXPECT_EQ(got, "0123456789") << "nothing of a refused write was written";
        EXPECT_EQ(Read(app, "f", 11, 1, got), 0x0A000033u) << "an offset past the content";
    }
    Reconnect();
    CApplicationBase* app = Open("APP1");
    ASSERT_NE(app, nullptr);
    // The file object was loaded without its content: a write patches what the key holds.
    ASSERT_EQ(Write(app, "f", 2, "ab"), 0u);
    std::string got;
    EXPECT_EQ(Read(app, "f", 0, 10, got), 0u);
    EXPECT_EQ(got, "01ab456789");
}

// A clone is the same file under a handle of its own: it reads and writes what the original
// does, and it keeps working after the application has let go of the original.
TEST_F(Mass1Application, AFileCloneSharesTheFileAndOutlivesTheOriginal) {
    CApplicationBase* app = Open("APP1");
    ASSERT_NE(app, nullptr);
    ASSERT_EQ(Verify(app, 1, kUserPin), 0u);
    ASSERT_EQ(CreateFile(app, "f", 5, 0xFF, 0xFF), 0u);
    ASSERT_EQ(Write(app, "f", 0, "hello"), 0u);
    CObjectFileBase* original = CObjectFileBase::FindByName(app, "f");
    ASSERT_NE(original, nullptr);
    auto* clone = dynamic_cast<CObjectFileBase*>(original->Clone());
    ASSERT_NE(clone, nullptr);
    clone->AddRef();
    const uintptr_t originalHandle = original->GetSafeHandle();
    EXPECT_NE(clone->GetSafeHandle(), originalHandle);
    EXPECT_EQ(clone->GetAttrList(), original->GetAttrList());
    EXPECT_EQ(clone->GetStorage(), original->GetStorage());
    EXPECT_EQ(clone->GetProperty(), original->GetProperty());
    EXPECT_EQ(clone->GetContentFilter(), original->GetContentFilter());
    EXPECT_EQ(clone->GetApp(), app);
    EXPECT_EQ(clone->GetObjectType(), 7u);
    EXPECT_STREQ(clone->GetObjectName(), "f");

    original->Release();  // the lookup's
    ASSERT_TRUE(app->DropReference(original));
    unsigned char out[8] = {};
    unsigned n = sizeof(out);
    const unsigned char data[] = {'H', 'E', 'L', 'L', 'O'};
    ASSERT_EQ(Locked(app, [&] { return clone->FileWrite(0, data, sizeof(data)); }), 0u);
    ASSERT_EQ(Locked(app, [&] { return clone->FileRead(0, 5, out, &n); }), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), n), "HELLO");
    EXPECT_TRUE(CObjectRef<CObjectFileBase>::FromHandle(originalHandle)) << "the clone keeps it";

    clone->Release();
    EXPECT_FALSE(CObjectRef<CObjectFileBase>::FromHandle(originalHandle));
    // The application holds it no more, but the key does: a lookup reads the key's file index.
    std::string got;
    EXPECT_EQ(Read(app, "f", 0, 5, got), 0u);
    EXPECT_EQ(got, "HELLO");
}

// The application's directory is entered once in a hold of its lock, and again after a device
// operation in the same hold (listing the applications selects the master file).
TEST_F(Mass1Application, TheDirectoryIsEnteredAgainAfterADeviceOperation) {
    CApplicationBase* app = Open("APP1");
    ASSERT_NE(app, nullptr);
    ASSERT_EQ(Verify(app, 1, kUserPin), 0u);
    ASSERT_EQ(Locked(app, [&] { return app->PerformFileCreate("f", 4, 0xFF, 0xFF); }), 0u);
    ASSERT_EQ(Write(app, "f", 0, "data"), 0u);
    unsigned char out[8];
    unsigned n = sizeof(out);
    EXPECT_EQ(Locked(app,
                     [&]() -> uint32_t {
                         if (uint32_t rc = app->PerformFileRead("f", 0, 4, out, &n)) return rc;
                         char names[64];
                         uint32_t size = sizeof(names);
                         if (uint32_t rc =
                                 CMgrDevice::EnumApp(reinterpret_cast<void*>(device->GetSafeHandle()), names, &size))
                             return rc;
                         n = sizeof(out);
                         return app->PerformFileRead("f", 0, 4, out, &n);
                     }),
              0u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), n), "data");
}

TEST_F(Mass1Application, FilesBelongToTheirApplication) {
    ASSERT_EQ(device->PerformCreateApp("APP2", kAdminPin, 6, kUserPin, 5, 0xFF), 0u);
    CApplicationBase* one = Open("APP1");
    CApplicationBase* two = Open("APP2");
    ASSERT_NE(one, nullptr);
    ASSERT_NE(two, nullptr);
    ASSERT_EQ(Verify(one, 1, kUserPin), 0u);
    ASSERT_EQ(CreateFile(one, "only1", 4, 0xFF, 0xFF), 0u);
    std::string got;
    EXPECT_EQ(Read(two, "only1", 0, 4, got), SAR_FILE_NOT_EXIST);
    EXPECT_TRUE(Files(two).empty());
    EXPECT_EQ(Locked(one, [&] { return one->PerformFileDelete("only1"); }), 0u);
    EXPECT_TRUE(Files(one).empty());
    EXPECT_EQ(Index(5), Bytes(210, 0x00)) << "the slot is free again";
}

TEST_F(Mass1Application, AFailedFileCreationLeavesNoIndexEntry) {
    CApplicationBase* app = Open("APP1");
    ASSERT_NE(app, nullptr);
    ASSERT_EQ(Verify(app, 1, kUserPin), 0u);
    // The value file cannot hold so much: the creation fails and is undone.
    EXPECT_NE(CreateFile(app, "huge", 70000, 0xFF, 0xFF), 0u);
    EXPECT_TRUE(Files(app).empty());
    EXPECT_EQ(Index(5), Bytes(210, 0x00));
    EXPECT_EQ(CreateFile(app, std::string(32, 'n').c_str(), 4, 0xFF, 0xFF), SAR_INVALIDPARAMERR);
}

TEST_F(Mass1Application, FilesSurviveReconnecting) {
    {
        CApplicationBase* app = Open("APP1");
        ASSERT_NE(app, nullptr);
        ASSERT_EQ(Verify(app, 1, kUserPin), 0u);
        ASSERT_EQ(CreateFile(app, "kept", 5, 0x10, 0x10), 0u);
        ASSERT_EQ(Write(app, "kept", 0, "hello"), 0u);
    }
    Reconnect();
    CApplicationBase* app = Open("APP1");
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(Files(app), (std::vector<std::string>{"kept"}));
    ASSERT_EQ(Verify(app, 1, kUserPin), 0u);
    std::string got;
    EXPECT_EQ(Read(app, "kept", 0, 5, got), 0u);
    EXPECT_EQ(got, "hello");
}

TEST_F(Mass1Application, ContainersAreStoredListedOpenedAndDeleted) {
    {
        CApplicationBase* app = Open("APP1");
        ASSERT_NE(app, nullptr);
        ASSERT_EQ(Verify(app, 1, kUserPin), 0u);
        EXPECT_EQ(Locked(app, [&] { return app->PerformContainerCreate(""); }), SAR_INVALIDPARAMERR);
        ASSERT_EQ(Locked(app, [&] { return app->PerformContainerCreate("C1"); }), 0u);
        ASSERT_EQ(Locked(app, [&] { return app->PerformContainerCreate("C2"); }), 0u);
        EXPECT_EQ(Locked(app, [&] { return app->PerformContainerCreate("c1"); }), 0x0A000033u);
        EXPECT_EQ(Index(4)[0], 1);
        EXPECT_EQ(Index(4)[1], 1);
    }
    Reconnect();
    CApplicationBase* app = Open("APP1");
    ASSERT_NE(app, nullptr);
    ASSERT_EQ(Verify(app, 1, kUserPin), 0u);
    EXPECT_EQ(Containers(app), (std::vector<std::string>{"C1", "C2"}));

    uintptr_t first = 0, second = 0;
    ASSERT_EQ(OpenContainer(app, "c1", &first), 0u);
    ASSERT_EQ(OpenContainer(app, "C1", &second), 0u);
    EXPECT_EQ(first, second) << "one object while it is open";
    {
        CObjectRef<CObjectContainerBase> container = CObjectRef<CObjectContainerBase>::FromHandle(first);
        ASSERT_TRUE(container);
        EXPECT_EQ(container->ContainerName(), "C1");
    }
    EXPECT_EQ(Locked(app, [&] { return app->PerformContainerDelete("C1"); }), SAR_CONTAINER_IN_USE);
    CBaseObject::CloseHandle(first);
    CBaseObject::CloseHandle(second);
    EXPECT_FALSE(CObjectRef<CObjectContainerBase>::FromHandle(first)) << "no one holds it";

    EXPECT_EQ(Locked(app, [&] { return app->PerformContainerDelete("C1"); }), 0u);
    EXPECT_EQ(Index(4)[0], 0);
    EXPECT_EQ(Locked(app, [&] { return app->PerformContainerDelete("C1"); }), SAR_CONTAINER_NOT_EXISTS);
    EXPECT_EQ(OpenContainer(app, "C1", &first), SAR_CONTAINER_NOT_EXISTS);
    EXPECT_EQ(Containers(app), (std::vector<std::string>{"C2"}));
}

// A key laid out by an earlier version keeps room in its key files. The owner's device
// authentication fills the master file's, the first PIN verification in an application its own:
// afterwards a key added by anyone is refused there for want of room.
TEST_F(Mass1Application, TheRoomOfAnEarlierKeyFileIsFilledAtTheFirstAuthentication) {
    mass1emu::File* app1 = card.mf()->Child(0x0100);
    ASSERT_NE(app1, nullptr);
    // The key files as an earlier version left them: their sizes, the library's keys and no
    // fillers.
    card.mf()->KeyFile()->size = 0xA0;
    card.mf()->KeyFile()->keys.resize(3);
    app1->KeyFile()->size = 0x200;
    app1->KeyFile()->keys.resize(14);
    Reconnect();
    // The owner's authentication through the device: its challenge under the device key.
    Bytes challenge;
    ASSERT_EQ(device->PerformGenRandom(8, challenge), 0u);
    mass1emu::Bytes crypt;
    ASSERT_TRUE(mass1emu::Des3Ecb(testhex::FromHex("7A3C09E5B1D84F26C0E5A97B3D1842F6"), challenge, true, crypt));
    ASSERT_EQ(device->PerformDevAuth(crypt.data(), static_cast<unsigned>(crypt.size())), 0u);
    CApplicationBase* app = Open("APP1");
    ASSERT_NE(app, nullptr);
    ASSERT_EQ(Verify(app, 1, kUserPin), 0u);
    for (mass1emu::File* dir : {card.mf(), app1}) {
        mass1emu::File* keyFile = dir->KeyFile();
        EXPECT_LT(keyFile->size - keyFile->KeysRoom(), 7u) << dir->fid;
    }
}

// Files of "APP1" nobody may write or delete, planted without the PIN where the user's next file
// and container go: an empty record (as a creation cut short leaves one) at the attribute file of
// the first free file slot, a file at the value file of the next, and a directory at the
// attribute file of the first free object slot. The user's file and container go past them,
// whatever refusal the key gives for their deletion; the planted files stay as they are.
TEST_F(Mass1Application, FilesNobodyMayTakeAtTheNextSlotsArePassedOverWhateverTheRefusal) {
    mass1emu::File* dir = card.mf()->Child(0x0100);
    ASSERT_NE(dir, nullptr);
    const auto plant = [&](uint16_t fid, uint8_t type, const Bytes& data) {
        auto f = std::make_unique<mass1emu::File>();
        f->fid = fid;
        f->type = type;
        f->size = type == 0x38 ? 0x100 : static_cast<uint16_t>(data.size());
        f->ac1 = 0xF0;
        f->ac2 = 0xEF;
        f->data = data;
        f->name = type == 0x38 ? "x" : "";
        f->parent = dir;
        dir->children.push_back(std::move(f));
    };
    const auto freeSlot = [&](uint8_t sfi, size_t from) {
        const Bytes index = Index(sfi);
        while (from < index.size() && index[from] != 0 && index[from] != 0xFF) ++from;
        return static_cast<uint8_t>(from);
    };
    int round = 0;
    for (uint16_t refusal : {0x6982, 0x6985, 0x6986}) {
        SCOPED_TRACE(refusal);
        const std::string n = std::to_string(round++);
        // The key answers its refusal of a deletion with this status word.
        card.answerFilter = DeletionRefusedWith(refusal);
        auto* app = dynamic_cast<CApplicationMass1*>(Open("APP1"));
        ASSERT_NE(app, nullptr);
        const uint8_t file = freeSlot(5, 0), next = freeSlot(5, file + 1u), object = freeSlot(4, 0);
        const std::vector<uint16_t> planted{app->GetObjectFileID(file, 0, 5), app->GetObjectFileID(next, 1, 5),
                                            app->GetObjectFileID(object, 0, 4)};
        plant(planted[0], 0x28, Bytes(2, 0));
        plant(planted[1], 0x28, Bytes(8, 0));
        plant(planted[2], 0x38, {});
        ASSERT_EQ(Verify(app, 1, kUserPin), 0u);
        ASSERT_EQ(CreateFile(app, ("f" + n).c_str(), 8, 0x10, 0x10), 0u);
        ASSERT_EQ(Write(app, ("f" + n).c_str(), 0, "contents"), 0u);
        ASSERT_EQ(Locked(app, [&] { return app->PerformContainerCreate(("C" + n).c_str()); }), 0u);
        EXPECT_EQ(Index(5)[file], 0) << "the planted record's slot";
        EXPECT_EQ(Index(5)[next], 0) << "the planted value's slot";
        EXPECT_EQ(Index(4)[object], 0) << "the planted directory's slot";
        card.answerFilter = nullptr;
        Reconnect();
        app = dynamic_cast<CApplicationMass1*>(Open("APP1"));
        ASSERT_NE(app, nullptr);
        ASSERT_EQ(Verify(app, 1, kUserPin), 0u);
        std::string got;
        EXPECT_EQ(Read(app, ("f" + n).c_str(), 0, 8, got), 0u);
        EXPECT_EQ(got, "contents");
        const std::vector<std::string> containers = Containers(app);
        EXPECT_NE(std::find(containers.begin(), containers.end(), "C" + n), containers.end());
        for (uint16_t fid : planted) {
            mass1emu::File* f = dir->Child(fid);
            ASSERT_NE(f, nullptr) << std::hex << fid;
            EXPECT_EQ(f->ac2, 0xEF) << std::hex << fid;
            EXPECT_EQ(f->data, Bytes(f->IsDir() ? 0 : fid == planted[0] ? 2 : 8, 0)) << std::hex << fid;
        }
        Reconnect();
    }
}

// A container is usable while its application is open, in every family: once the application's
// last handle is closed, a container still held is detached and refuses every operation.
TEST_F(Mass1Application, AContainerOfAClosedApplicationIsRefused) {
    CApplicationBase* app = Open("APP1");
    ASSERT_NE(app, nullptr);
    ASSERT_EQ(Verify(app, 1, kUserPin), 0u);
    ASSERT_EQ(Locked(app, [&] { return app->PerformContainerCreate("C1"); }), 0u);
    uintptr_t handle = 0;
    ASSERT_EQ(OpenContainer(app, "C1", &handle), 0u);
    const uintptr_t appHandle = app->GetSafeHandle();
    Disconnect();
    EXPECT_EQ(CBaseObject::FindInstanceByHandle(appHandle), nullptr) << "the application is gone";
    {
        CObjectRef<CObjectContainerBase> container = CObjectRef<CObjectContainerBase>::FromHandle(handle);
        ASSERT_TRUE(container);
        EXPECT_EQ(container->GetApp(), nullptr);
        EXPECT_EQ(container->lock(kLockWaitForever), SAR_APPLICATION_NOT_EXISTS);
    }
    EXPECT_EQ(CBaseObject::CloseHandle(handle), 0);
    EXPECT_FALSE(CObjectRef<CObjectContainerBase>::FromHandle(handle));
}

}  // namespace
