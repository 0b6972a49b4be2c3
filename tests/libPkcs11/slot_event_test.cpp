// Slots and the event thread over emulated keys: keys found at start-up, keys plugged and
// unplugged while the module runs, the slot-event queue, slot and token information.
#include <scsi/sg.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "P11KeyFixture.h"
#include "libPkcs11/Pkcs11_ModuleLock.h"
#include "libPkcs11/Pkcs11_SlotList.h"
#include "libPkcs11/Pkcs11_ThreadControl.h"

using namespace p11test;
using std::chrono::milliseconds;

namespace {

std::vector<CK_SLOT_ID> SlotList(bool present) {
    CK_ULONG count = 0;
    EXPECT_EQ(C_GetSlotList(present, nullptr, &count), CKR_OK);
    std::vector<CK_SLOT_ID> ids(count);
    if (count) EXPECT_EQ(C_GetSlotList(present, ids.data(), &count), CKR_OK);
    ids.resize(count);
    return ids;
}

std::vector<CK_SLOT_ID> QueuedEvents() {
    std::vector<CK_SLOT_ID> out;
    CK_SLOT_ID slot = 0;
    CK_RV rv;
    while ((rv = C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr)) == CKR_OK) out.push_back(slot);
    EXPECT_EQ(rv, CKR_NO_EVENT);
    return out;
}

template <size_t N>
std::string Field(const CK_UTF8CHAR (&f)[N]) {
    return std::string(reinterpret_cast<const char*>(f), N);
}

std::string Padded(const std::string& text, size_t width) { return text + std::string(width - text.size(), ' '); }

class P11Slots : public P11Keys {};

}  // namespace

TEST_F(P11Slots, KeysPresentAtStartFillTheFirstSlotsInBusOrder) {
    AddKey("a");
    AddKey("b");
    ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
    EXPECT_EQ(SlotList(true), (std::vector<CK_SLOT_ID>{0x100, 0x101}));
    EXPECT_EQ(SlotList(false), (std::vector<CK_SLOT_ID>{0x100, 0x101, 0x102, 0x103, 0x104, 0x105}));
    // Each reported event is consumed: the queue then answers "no event".
    EXPECT_EQ(QueuedEvents(), (std::vector<CK_SLOT_ID>{0x100, 0x101}));
    CK_SLOT_ID slot = 0;
    EXPECT_EQ(C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr), CKR_NO_EVENT);

    CK_SLOT_ID ids[6];
    CK_ULONG count = 5;
    EXPECT_EQ(C_GetSlotList(CK_FALSE, ids, &count), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 6u);
    count = 1;
    EXPECT_EQ(C_GetSlotList(CK_TRUE, ids, &count), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 2u);
}

TEST_F(P11Slots, ASeventhKeyIsConnectedButGetsNoSlot) {
    for (const char* tag : {"a", "b", "c", "d", "e", "f", "g"}) AddKey(tag);
    ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
    EXPECT_EQ(g_p11_ThreadControl.Thread().DeviceCount(), 7u);
    EXPECT_EQ(SlotList(true).size(), 6u);
    EXPECT_EQ(QueuedEvents().size(), 6u);
}

TEST_F(P11Slots, SlotAndTokenInformationAreBlankPaddedWithoutTerminators) {
    AddKey("a");
    ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
    CK_SLOT_INFO slot;
    ASSERT_EQ(C_GetSlotInfo(0x100, &slot), CKR_OK);
    EXPECT_EQ(+slot.flags, CKF_TOKEN_PRESENT | CKF_REMOVABLE_DEVICE | CKF_HW_SLOT);
    ASSERT_EQ(C_GetSlotInfo(0x102, &slot), CKR_OK);
    EXPECT_EQ(+slot.flags, CKF_REMOVABLE_DEVICE | CKF_HW_SLOT);
    EXPECT_EQ(Field(slot.slotDescription), Padded("Vortan PKCS11 KEY 258", 64));
    EXPECT_EQ(Field(slot.manufacturerID), Padded("Vortan PKCS11", 32));
    EXPECT_EQ(slot.hardwareVersion.major, 1);

    const CK_SESSION_HANDLE h = Open();
    CK_TOKEN_INFO token;
    std::memset(&token, 0xEE, sizeof(token));
    ASSERT_EQ(C_GetTokenInfo(0x100, &token), CKR_OK);
    for (const std::string& text : {Field(token.label), Field(token.manufacturerID), Field(token.model),
                                    Field(token.serialNumber), Field(token.utcTime)}) {
        EXPECT_EQ(text.find('\0'), std::string::npos) << text;
        EXPECT_EQ(text.find('\xEE'), std::string::npos) << text;
    }
    EXPECT_EQ(Field(token.serialNumber).substr(0, 5), "SER16");
    EXPECT_EQ(Field(token.serialNumber).substr(5), std::string(11, ' '));
    EXPECT_EQ(Field(token.model), std::string(16, ' '));
    EXPECT_EQ(+token.ulSessionCount, 1u);
    EXPECT_EQ(+token.ulMinPinLen, 6u);
    EXPECT_EQ(+token.ulMaxPinLen, 16u);
    EXPECT_EQ(+token.flags, CPkcsSlot::kResetTokenFlags);
    EXPECT_EQ(C_CloseSession(h), CKR_OK);

    // An empty slot has no token to describe.
    EXPECT_EQ(C_GetTokenInfo(0x105, &token), CKR_TOKEN_NOT_PRESENT);
}

TEST_F(P11Slots, PluggedAndUnpluggedKeysTakeAndFreeASlot) {
    ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
    WaitForEventThread();
    EmuKey& key = AddKey("a");
    Plug(key);
    CK_SLOT_ID slot = 0;
    ASSERT_EQ(NextEvent(&slot), CKR_OK);
    EXPECT_EQ(slot, 0x100u);
    EXPECT_EQ(SlotList(true), std::vector<CK_SLOT_ID>{0x100});
    const CK_SESSION_HANDLE ro = Open(0x100, CKF_SERIAL_SESSION);
    const CK_SESSION_HANDLE rw = Open();
    ASSERT_EQ(Login(rw), CKR_OK);

    Unplug(key);
    ASSERT_EQ(NextEvent(&slot), CKR_OK);
    EXPECT_EQ(slot, 0x100u);
    EXPECT_TRUE(SlotList(true).empty());
    CK_SESSION_INFO info;
    EXPECT_EQ(C_GetSessionInfo(ro, &info), CKR_SESSION_HANDLE_INVALID);
    EXPECT_EQ(C_GetSessionInfo(rw, &info), CKR_SESSION_HANDLE_INVALID);
    EXPECT_EQ(g_p11_ThreadControl.Thread().DeviceCount(), 0u);
}

TEST_F(P11Slots, ARemovalNamedInOtherLetterCaseRemovesTheKey) {
    EmuKey& key = AddKey("a");
    ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
    QueuedEvents();
    std::string upper = key.path;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    EXPECT_EQ(g_p11_ThreadControl.Thread().RemoveDevice("/dev/nothing"), 0u);
    EXPECT_EQ(SlotList(true).size(), 1u);
    EXPECT_EQ(g_p11_ThreadControl.Thread().RemoveDevice(upper.c_str()), 0u);
    EXPECT_TRUE(SlotList(true).empty());
    EXPECT_EQ(QueuedEvents(), std::vector<CK_SLOT_ID>{0x100});
}

TEST_F(P11Slots, ABlockingWaitSeesAnEventPromptlyAndEndsWithFinalize) {
    ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
    WaitForEventThread();
    EmuKey& key = AddKey("a");
    auto waiter = std::async(std::launch::async, [] {
        CK_SLOT_ID slot = 0;
        const CK_RV rv = C_WaitForSlotEvent(0, &slot, nullptr);
        return std::make_pair(rv, slot);
    });
    std::this_thread::sleep_for(milliseconds(50));
    Plug(key);
    ASSERT_EQ(waiter.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(waiter.get(), std::make_pair(CK_RV{CKR_OK}, CK_SLOT_ID{0x100}));

    auto ended = std::async(std::launch::async, [] {
        CK_SLOT_ID slot = 0;
        return C_WaitForSlotEvent(0, &slot, nullptr);
    });
    std::this_thread::sleep_for(milliseconds(50));
    ASSERT_EQ(C_Finalize(nullptr), CKR_OK);
    ASSERT_EQ(ended.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    // The removal at C_Finalize is an event too; either it or the end of the module is reported.
    const CK_RV rv = ended.get();
    EXPECT_TRUE(rv == CKR_CRYPTOKI_NOT_INITIALIZED || rv == CKR_OK) << rv;
}

// C_Finalize stops the event thread without holding the module lock: an event thread that waits
// for that lock (here while a caller holds it) finishes its work, and C_Finalize returns.
TEST_F(P11Slots, FinalizeNeverWaitsForAnEventThreadThatWaitsForTheModuleLock) {
    ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
    WaitForEventThread();
    EmuKey& key = AddKey("a");
    std::promise<void> release;
    std::atomic<bool> holding{false};
    std::thread caller([&] {
        CP11ModuleLock cs;  // a long call of another thread
        holding = true;
        Plug(key);
        std::this_thread::sleep_for(milliseconds(300));  // the event thread now waits for the lock
        release.get_future().wait_for(milliseconds(200));
    });
    while (!holding) std::this_thread::yield();
    std::promise<CK_RV> finalized;
    std::thread([&finalized] { finalized.set_value(C_Finalize(nullptr)); }).detach();
    auto result = finalized.get_future();
    if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        std::fprintf(stderr, "C_Finalize deadlocked with the event thread\n");
        std::_Exit(1);  // the two threads never end: nothing else can run in this process
    }
    release.set_value();
    caller.join();
    EXPECT_EQ(result.get(), CKR_OK);
    EXPECT_EQ(g_p11_ThreadControl.Thread().DeviceCount(), 0u);
}

// A key pulled and put back while the event thread handles the removal (no wait runs) is found
// again.
TEST_F(P11Slots, AKeyPutBackWhileTheRemovalIsHandledIsFoundAgain) {
    EmuKey& key = AddKey("a");
    ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
    WaitForEventThread();
    QueuedEvents();
    {
        CP11ModuleLock cs;  // the removal waits for this lock
        Unplug(key);
        // The thread has taken the removal and waits for the lock.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (seam->QueuedUevents() != 0 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(milliseconds(5));
        ASSERT_EQ(seam->QueuedUevents(), 0u);
        seam->AddNode(key.path, emu::InquiryMass1("1.02"), key.handler.Handler());
        Plug(key);
    }
    CK_SLOT_ID slot = 0;
    ASSERT_EQ(NextEvent(&slot), CKR_OK);  // the slot emptied
    ASSERT_EQ(NextEvent(&slot), CKR_OK);  // and taken again
    EXPECT_EQ(slot, 0x100u);
    EXPECT_EQ(SlotList(true), std::vector<CK_SLOT_ID>{0x100});
    EXPECT_EQ(g_p11_ThreadControl.Thread().DeviceCount(), 1u);
}

// A key plugged just after the event thread listed the keys present, before its next wait, is
// found: the thread's socket keeps the announcement.
TEST_F(P11Slots, AKeyPluggedJustAfterTheThreadListedTheKeysIsFound) {
    EmuKey& key = AddKey("a");
    ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
    WaitForEventThread();
    QueuedEvents();
    std::atomic<bool> plugged{false};
    auto plugBack = [&] {
        if (plugged.exchange(true)) return;
        seam->AddNode(key.path, emu::InquiryMass1("1.02"), key.handler.Handler());
        Plug(key);
    };
    seam->AfterNextListing(plugBack);
    Unplug(key);
    CK_SLOT_ID slot = 0;
    ASSERT_EQ(NextEvent(&slot), CKR_OK);  // the slot emptied
    plugBack();                           // unless a listing after the removal did it
    ASSERT_EQ(NextEvent(&slot), CKR_OK);  // and taken again
    EXPECT_EQ(slot, 0x100u);
    EXPECT_EQ(SlotList(true), std::vector<CK_SLOT_ID>{0x100});
    EXPECT_EQ(g_p11_ThreadControl.Thread().DeviceCount(), 1u);
}

// An insertion announced for a key that is recorded and still answers on its node is the key the
// module has (the listing of C_Initialize found it while the announcement was on its way): its
// record, slot and sessions stay as they are.
TEST_F(P11Slots, AnInsertionOfARecordedKeyThatStillAnswersChangesNothing) {
    EmuKey& key = AddKey("a");
    ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
    WaitForEventThread();
    QueuedEvents();
    const CK_SESSION_HANDLE h = Open();
    Plug(key);
    CK_SLOT_ID slot = 0;
    EXPECT_EQ(NextEvent(&slot, 1000), CKR_NO_EVENT);
    EXPECT_EQ(SlotList(true), std::vector<CK_SLOT_ID>{0x100});
    EXPECT_EQ(g_p11_ThreadControl.Thread().DeviceCount(), 1u);
    CK_SESSION_INFO info;
    EXPECT_EQ(C_GetSessionInfo(h, &info), CKR_OK);
}

// A key announced while C_Initialize lists the keys present (the thread's socket was bound just
// before the listing) is connected once, by the listing: the announcement finds it recorded, and a
// session opened meanwhile stays open.
TEST_F(P11Slots, AKeyAnnouncedWhileInitializeListsTheKeysIsConnectedOnce) {
    EmuKey& key = AddKey("a");
    seam->AfterNextListing([&] { Plug(key); });
    ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
    QueuedEvents();
    const CK_SESSION_HANDLE h = Open();
    CK_SLOT_ID slot = 0;
    EXPECT_EQ(NextEvent(&slot, 1000), CKR_NO_EVENT);
    EXPECT_EQ(SlotList(true), std::vector<CK_SLOT_ID>{0x100});
    EXPECT_EQ(g_p11_ThreadControl.Thread().DeviceCount(), 1u);
    CK_SESSION_INFO info;
    EXPECT_EQ(C_GetSessionInfo(h, &info), CKR_OK);
}

// A key whose connection fails at its insertion (its first two command blocks refused: the
// connection reads the Mass0 key's properties) is tried again, and gets its slot.
TEST_F(P11Slots, AKeyWhoseConnectionFailsAtItsInsertionIsTriedAgain) {
    ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
    WaitForEventThread();
    EmuMass0Key& key = AddMass0Key("a");
    seam->InjectFault(key.path, emu::Fault{emu::Fault::Kind::IoctlFails, EIO, SG_DXFER_TO_DEV, 2});
    for (auto& line : emu::UsbInsertion(key.node, "sdz")) seam->InjectUevent(line);
    CK_SLOT_ID slot = 0;
    ASSERT_EQ(NextEvent(&slot), CKR_OK);
    EXPECT_EQ(slot, 0x100u);
    EXPECT_EQ(SlotList(true), std::vector<CK_SLOT_ID>{0x100});
}

// A key whose lock another thread holds keeps neither C_Initialize nor the other keys waiting: the
// free key has its slot when C_Initialize returns, and so has the busy one, connected in it once it
// is let go.
TEST_F(P11Slots, ABusyKeyHoldsNeitherInitializeNorTheOtherKeysBack) {
    EmuKey& busy = AddKey("a");
    AddKey("b");
    std::promise<void> held, letGo;
    std::thread holder([&] {
        uint32_t rc = 1;
        CUKeyBase* device = CUKeyBase::getOrConnect(busy.path.c_str(), &rc);
        ASSERT_NE(nullptr, device);
        EXPECT_EQ(0u, device->lock(0));
        held.set_value();
        letGo.get_future().wait();
        device->unlock();
        device->Release();
    });
    held.get_future().wait();
    ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
    EXPECT_EQ(SlotList(true).size(), 2u);
    EXPECT_EQ(g_p11_ThreadControl.Thread().DeviceCount(), 1u);
    letGo.set_value();
    holder.join();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (g_p11_ThreadControl.Thread().DeviceCount() < 2 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(SlotList(true).size(), 2u);
    EXPECT_EQ(g_p11_ThreadControl.Thread().DeviceCount(), 2u);
}

TEST_F(P11Slots, InitializeFailsWhenTheEventThreadCannotStart) {
    AddKey("a");
    CPkcsThreadControl::SetCreateThreadForTest(
        [](pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) { return EAGAIN; });
    const CK_RV rv = C_Initialize(nullptr);
    CPkcsThreadControl::SetCreateThreadForTest(nullptr);
    EXPECT_EQ(rv, CKR_FUNCTION_FAILED);
    EXPECT_FALSE(g_bInitialized.load());
    // The keys connected for it are let go again.
    EXPECT_EQ(g_p11_ThreadControl.Thread().DeviceCount(), 0u);
    CK_ULONG count = 0;
    EXPECT_EQ(C_GetSlotList(CK_FALSE, nullptr, &count), CKR_CRYPTOKI_NOT_INITIALIZED);
    ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
    EXPECT_EQ(SlotList(true).size(), 1u);
}

// A failing event source is retried after growing pauses, not in a tight loop.
TEST_F(P11Slots, AFailingEventSourceBacksOff) {
    seam->FailPoll(EIO);
    ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
    std::this_thread::sleep_for(milliseconds(2500));
    const int polls = seam->PollCalls();
    seam->FailPoll(0);
    // Without pauses of its own the thread would poll about every 250 ms (ten times here).
    EXPECT_LE(polls, 6);
    EXPECT_GE(polls, 2);
}
