// Sessions, log-in, log-out and PINs over an emulated Mass1 key with the application "Default".
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "P11KeyFixture.h"
#include "libPkcs11/Pkcs11_SlotList.h"
#include "log_capture.h"
#include "util/ErrorCodes.h"
#include "util/Settings.h"

using namespace p11test;

namespace {

// Fixture for these tests: each test starts with one emulated key, "a", already added and the
// module already initialized, so slot 0x100 holds a token. The helpers read the token flags, the
// session state and the slot object of that slot.
class P11Sessions : public P11Keys {
protected:
    // The key is added before C_Initialize so that the listing at start-up finds it. A fatal
    // failure here makes gtest skip the test body.
    void SetUp() override {
        P11Keys::SetUp();
        // Kept so tests can reach the emulated card (to inject or clear faults) and the key's
        // device path.
        key = &AddKey("a");
        ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
    }
    // Returns only the flags of slot 0x100's token info; tests mask the bits they check.
    CK_FLAGS TokenFlags() {
        CK_TOKEN_INFO info;
        EXPECT_EQ(C_GetTokenInfo(0x100, &info), CKR_OK);
        return info.flags;
    }
    // Besides returning the state, every call also checks that the session reports no device error
    // and belongs to slot 0x100.
    CK_STATE State(CK_SESSION_HANDLE h) {
        CK_SESSION_INFO info;
        EXPECT_EQ(C_GetSessionInfo(h, &info), CKR_OK);
        EXPECT_EQ(+info.ulDeviceError, 0u);
        EXPECT_EQ(+info.slotID, 0x100u);
        return info.state;
    }
    // Dereferences the slot list's entry for 0x100 directly; it is called here only while the key
    // is present.
    CPkcsSlot& Slot() { return *g_p11_slotlist.GetSlot(0x100); }

    // Points at the key returned by AddKey in SetUp; it is null until SetUp runs.
    EmuKey* key = nullptr;
};

// Every open needs CKF_SERIAL_SESSION: the first call below shows that without it the answer is
// CKR_SESSION_PARALLEL_NOT_SUPPORTED.
constexpr CK_FLAGS kRO = CKF_SERIAL_SESSION;
constexpr CK_FLAGS kRW = CKF_SERIAL_SESSION | CKF_RW_SESSION;

}  // namespace

// The argument and slot refusals come first, while no session exists; the rest checks that an SO
// log-in blocks new read-only sessions and that closing all sessions invalidates earlier handles.
TEST_F(P11Sessions, OpeningRefusals) {
    CK_SESSION_HANDLE h = 0;
    EXPECT_EQ(C_OpenSession(0x100, CKF_RW_SESSION, nullptr, nullptr, &h), CKR_SESSION_PARALLEL_NOT_SUPPORTED);
    // 0x101 is a slot without a key, so it answers "token not present", while 0xFF is not a slot
    // id at all.
    EXPECT_EQ(C_OpenSession(0x101, kRW, nullptr, nullptr, &h), CKR_TOKEN_NOT_PRESENT);
    EXPECT_EQ(C_OpenSession(0xFF, kRW, nullptr, nullptr, &h), CKR_SLOT_ID_INVALID);
    EXPECT_EQ(C_OpenSession(0x100, kRW, nullptr, nullptr, nullptr), CKR_ARGUMENTS_BAD);

    const CK_SESSION_HANDLE rw = Open(0x100, kRW);
    ASSERT_EQ(Login(rw, CKU_SO, kSoPin), CKR_OK);
    EXPECT_EQ(C_OpenSession(0x100, kRO, nullptr, nullptr, &h), CKR_SESSION_READ_WRITE_SO_EXISTS);
    EXPECT_EQ(C_CloseSession(0x7FFFFFFF), CKR_SESSION_HANDLE_INVALID);
    EXPECT_EQ(C_CloseAllSessions(0xFF), CKR_SLOT_ID_INVALID);
    // Closing every session of the slot also ends the SO log-in made through rw.
    EXPECT_EQ(C_CloseAllSessions(0x100), CKR_OK);
    EXPECT_EQ(C_CloseSession(rw), CKR_SESSION_HANDLE_INVALID);
}

// Log-in state is held per key, not per session, so the read-only and read-write sessions change
// state together.
TEST_F(P11Sessions, SessionStateFollowsTheKeysLoginState) {
    const CK_SESSION_HANDLE ro = Open(0x100, kRO);
    const CK_SESSION_HANDLE rw = Open(0x100, kRW);
    EXPECT_EQ(State(ro), CKS_RO_PUBLIC_SESSION);
    EXPECT_EQ(State(rw), CKS_RW_PUBLIC_SESSION);
    ASSERT_EQ(Login(rw), CKR_OK);
    // Log-in belongs to the key's application: every session of the slot sees it.
    EXPECT_EQ(State(ro), CKS_RO_USER_FUNCTIONS);
    EXPECT_EQ(State(rw), CKS_RW_USER_FUNCTIONS);
    // The log-out goes through ro but also ends the log-in seen by rw.
    ASSERT_EQ(C_Logout(ro), CKR_OK);
    EXPECT_EQ(State(rw), CKS_RW_PUBLIC_SESSION);
    // ro must be closed first: an SO log-in while a read-only session is open answers
    // CKR_SESSION_READ_ONLY_EXISTS.
    ASSERT_EQ(C_CloseSession(ro), CKR_OK);
    ASSERT_EQ(Login(rw, CKU_SO, kSoPin), CKR_OK);
    EXPECT_EQ(State(rw), CKS_RW_SO_FUNCTIONS);
}

TEST_F(P11Sessions, LoginRefusals) {
    const CK_SESSION_HANDLE ro = Open(0x100, kRO);
    const CK_SESSION_HANDLE rw = Open(0x100, kRW);
    // A null PIN with a nonzero length answers CKR_PIN_INVALID, not CKR_ARGUMENTS_BAD.
    EXPECT_EQ(C_Login(rw, CKU_USER, nullptr, 8), CKR_PIN_INVALID);
    // Five and seventeen bytes lie one either side of the accepted PIN lengths; the eight-byte
    // PINs used elsewhere pass.
    EXPECT_EQ(Login(rw, CKU_USER, "12345"), CKR_PIN_LEN_RANGE);
    EXPECT_EQ(Login(rw, CKU_USER, "12345678901234567"), CKR_PIN_LEN_RANGE);
    EXPECT_EQ(Login(rw, 7, kUserPin), CKR_USER_TYPE_INVALID);
    // The SO is refused here only because ro, a read-only session, is still open.
    EXPECT_EQ(Login(rw, CKU_SO, kSoPin), CKR_SESSION_READ_ONLY_EXISTS);
    EXPECT_EQ(Login(0, CKU_USER, kUserPin), CKR_SESSION_HANDLE_INVALID);
    ASSERT_EQ(Login(rw), CKR_OK);
    EXPECT_EQ(Login(rw), CKR_USER_ALREADY_LOGGED_IN);
    // While the user is logged in, an SO log-in names the other user as the reason for refusal.
    EXPECT_EQ(Login(rw, CKU_SO, kSoPin), CKR_USER_ANOTHER_ALREADY_LOGGED_IN);
    ASSERT_EQ(C_Logout(rw), CKR_OK);
    EXPECT_EQ(C_Logout(rw), CKR_USER_NOT_LOGGED_IN);
    ASSERT_EQ(C_CloseSession(ro), CKR_OK);
    // With ro closed the SO gets in, and the refusals then run the other way round.
    ASSERT_EQ(Login(rw, CKU_SO, kSoPin), CKR_OK);
    EXPECT_EQ(Login(rw), CKR_USER_ANOTHER_ALREADY_LOGGED_IN);
    EXPECT_EQ(Login(rw, CKU_SO, kSoPin), CKR_USER_ALREADY_LOGGED_IN);
}

// The key counts wrong PINs (five tries here): the token flags say when few are left, when the
// next is the last, and when the PIN is locked; a right PIN clears the first two.
TEST_F(P11Sessions, WrongUserPinsSetTheTokenFlags) {
    const CK_SESSION_HANDLE h = Open();
    // Masks just the three PIN-counter flags, so other token flags cannot change the comparisons.
    const CK_FLAGS pinBits = CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY | CKF_USER_PIN_LOCKED;
    EXPECT_EQ(Login(h, CKU_USER, "wrong-pin"), CKR_PIN_INCORRECT);
    // A single wrong PIN already sets COUNT_LOW.
    EXPECT_EQ(TokenFlags() & pinBits, CKF_USER_PIN_COUNT_LOW);
    ASSERT_EQ(Login(h), CKR_OK);
    // A right PIN resets the counter, clearing both flags.
    EXPECT_EQ(TokenFlags() & pinBits, 0u);
    ASSERT_EQ(C_Logout(h), CKR_OK);

    // Counting down from kPinTries - 1 to 2 makes kPinTries - 2 wrong tries: with five tries, left
    // takes 4, 3, 2, so three wrong PINs leave two tries and only COUNT_LOW is set.
    for (CK_ULONG left = kPinTries - 1; left >= 2; --left)
        EXPECT_EQ(Login(h, CKU_USER, "wrong-pin"), CKR_PIN_INCORRECT);
    EXPECT_EQ(TokenFlags() & pinBits, CKF_USER_PIN_COUNT_LOW);
    // The fourth wrong PIN leaves one try, so FINAL_TRY joins COUNT_LOW.
    EXPECT_EQ(Login(h, CKU_USER, "wrong-pin"), CKR_PIN_INCORRECT);
    EXPECT_EQ(TokenFlags() & pinBits, CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY);
    EXPECT_EQ(Login(h, CKU_USER, "wrong-pin"), CKR_PIN_INCORRECT);  // the last try
    EXPECT_EQ(Login(h, CKU_USER, "wrong-pin"), CKR_PIN_LOCKED);
    // Once the PIN is locked, even the right PIN answers CKR_PIN_LOCKED.
    EXPECT_EQ(Login(h), CKR_PIN_LOCKED);
    EXPECT_NE(TokenFlags() & CKF_USER_PIN_LOCKED, 0u);

    // The SO unlocks it with a new user PIN.
    ASSERT_EQ(Login(h, CKU_SO, kSoPin), CKR_OK);
    // The slot holds the SO PIN only between the SO's log-in and log-out.
    EXPECT_TRUE(Slot().HoldsSoPin());
    // A new user PIN set by the SO also lifts the lock, as the log-in with "newuser1" shows.
    ASSERT_EQ(C_InitPIN(h, Pin("newuser1"), 8), CKR_OK);
    ASSERT_EQ(C_Logout(h), CKR_OK);
    EXPECT_FALSE(Slot().HoldsSoPin()) << "the SO PIN is forgotten at log-out";
    EXPECT_EQ(Login(h, CKU_USER, "newuser1"), CKR_OK);
}

TEST_F(P11Sessions, PinFunctions) {
    const CK_SESSION_HANDLE ro = Open(0x100, kRO);
    const CK_SESSION_HANDLE rw = Open(0x100, kRW);
    // C_InitPIN needs a logged-in SO, so with nobody logged in it is refused.
    EXPECT_EQ(C_InitPIN(rw, Pin("newuser1"), 8), CKR_USER_NOT_LOGGED_IN);
    // The read-only session is refused before either PIN is looked at.
    EXPECT_EQ(C_SetPIN(ro, Pin(kUserPin), 8, Pin("newuser1"), 8), CKR_SESSION_READ_ONLY);
    // With nobody logged in the user PIN changes.
    ASSERT_EQ(C_SetPIN(rw, Pin(kUserPin), 8, Pin("newuser1"), 8), CKR_OK);
    // A wrong old PIN leaves "newuser1" in place, which the log-in below confirms.
    EXPECT_EQ(C_SetPIN(rw, Pin("wrong-pin"), 9, Pin("newuser2"), 8), CKR_PIN_INCORRECT);
    EXPECT_EQ(Login(rw, CKU_USER, kUserPin), CKR_PIN_INCORRECT);
    ASSERT_EQ(Login(rw, CKU_USER, "newuser1"), CKR_OK);
    ASSERT_EQ(C_Logout(rw), CKR_OK);
    // ro is closed so that the SO log-in below is allowed.
    ASSERT_EQ(C_CloseSession(ro), CKR_OK);
    // The SO changes the SO PIN.
    ASSERT_EQ(Login(rw, CKU_SO, kSoPin), CKR_OK);
    ASSERT_EQ(C_SetPIN(rw, Pin(kSoPin), 8, Pin("newadmin"), 8), CKR_OK);
    ASSERT_EQ(C_Logout(rw), CKR_OK);
    EXPECT_EQ(Login(rw, CKU_SO, "newadmin"), CKR_OK);
}

// PIN lengths are checked before a PIN is read: a 5-byte buffer claimed longer is never copied.
TEST_F(P11Sessions, PinLengthsAreCheckedBeforeAnyCopy) {
    const CK_SESSION_HANDLE h = Open();
    // Exactly five bytes on the heap, so any read past them leaves the allocation.
    std::unique_ptr<CK_UTF8CHAR[]> shortPin(new CK_UTF8CHAR[5]{'1', '2', '3', '4', '5'});
    CK_UTF8CHAR label[32];
    std::memset(label, ' ', sizeof(label));
    // Five is under the range, 17 just over it and 4096 far over it; all three must be refused by
    // length alone.
    for (CK_ULONG length : {CK_ULONG{5}, CK_ULONG{17}, CK_ULONG{4096}}) {
        SCOPED_TRACE(length);
        // Nobody is logged in, so without the length check coming first C_InitPIN would answer
        // CKR_USER_NOT_LOGGED_IN instead.
        EXPECT_EQ(C_InitPIN(h, shortPin.get(), length), CKR_PIN_LEN_RANGE);
        EXPECT_EQ(C_SetPIN(h, shortPin.get(), length, Pin(kUserPin), 8), CKR_PIN_LEN_RANGE);
        EXPECT_EQ(C_SetPIN(h, Pin(kUserPin), 8, shortPin.get(), length), CKR_PIN_LEN_RANGE);
        EXPECT_EQ(C_Login(h, CKU_USER, shortPin.get(), length), CKR_PIN_LEN_RANGE);
        // h is still open, so the length check must also come before C_InitToken's
        // CKR_SESSION_EXISTS check.
        EXPECT_EQ(C_InitToken(0x100, shortPin.get(), length, label), CKR_PIN_LEN_RANGE);
    }
}

TEST_F(P11Sessions, NoLogLineCarriesAPin) {
    testlog::LogCapture log;
    const CK_SESSION_HANDLE h = Open();
    // These calls run only for what they log, so their results are ignored.
    Login(h, CKU_USER, "wrong-pin");
    Login(h);
    C_SetPIN(h, Pin(kUserPin), 8, Pin("newuser1"), 8);
    C_Logout(h);
    Login(h, CKU_SO, kSoPin);
    C_InitPIN(h, Pin("newuser2"), 8);
    C_CloseSession(h);
    CK_UTF8CHAR label[32];
    std::memset(label, ' ', sizeof(label));
    C_InitToken(0x100, Pin(kSoPin), 8, label);
    // Confirms that the capture sees the module's log at all, so the zero counts below mean
    // something.
    ASSERT_GT(log.Count("C_Login"), 0u);
    // Three C_Login calls are made above, and each logs its PIN masked.
    EXPECT_EQ(log.Count("C_Login pPin = ********"), 3u);
    // No PIN used in this test may appear in any logged line.
    for (const char* pin : {kUserPin, kSoPin, "wrong-pin", "newuser1", "newuser2"})
        EXPECT_EQ(log.Count(pin), 0u) << pin;
}

TEST_F(P11Sessions, InitTokenRefusesAWrongSoPinAndOpenSessionsAndMakesDefaultAgain) {
    CK_UTF8CHAR label[32];
    std::memset(label, ' ', sizeof(label));
    std::memcpy(label, "My token", 8);
    const CK_SESSION_HANDLE h = Open();
    // Any open session on the slot blocks C_InitToken, whatever the PIN.
    EXPECT_EQ(C_InitToken(0x100, Pin(kSoPin), 8, label), CKR_SESSION_EXISTS);
    ASSERT_EQ(C_CloseSession(h), CKR_OK);
    EXPECT_EQ(C_InitToken(0x100, Pin("wrong-pin"), 9, label), CKR_PIN_INCORRECT);
    // 0x106 lies past the slot ids.
    EXPECT_EQ(C_InitToken(0x106, Pin(kSoPin), 8, label), CKR_SLOT_ID_INVALID);
    EXPECT_EQ(C_InitToken(0x100, nullptr, 8, label), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(C_InitToken(0x100, Pin(kSoPin), 8, nullptr), CKR_ARGUMENTS_BAD);
    // Still the old application: its user PIN works.
    CK_SESSION_HANDLE s = Open();
    ASSERT_EQ(Login(s), CKR_OK);
    ASSERT_EQ(C_Logout(s), CKR_OK);
    // Closes the sessions so that C_InitToken can proceed.
    ASSERT_EQ(C_CloseAllSessions(0x100), CKR_OK);

    // This key deletes and makes applications for its authenticated owner only: the module
    // authenticates it itself with the device key the library laid out, and ends that after.
    ASSERT_EQ(C_InitToken(0x100, Pin(kSoPin), 8, label), CKR_OK);
    uint32_t rc = 1;
    // Each getOrConnect here is paired with a Release.
    CUKeyBase* device = CUKeyBase::getOrConnect(key->path.c_str(), &rc);
    ASSERT_NE(device, nullptr);
    // The owner log-in that the module opened for C_InitToken is over once the call returns.
    EXPECT_FALSE(device->HoldsOwnerLogIn());
    device->Release();
    CK_TOKEN_INFO info;
    ASSERT_EQ(C_GetTokenInfo(0x100, &info), CKR_OK);
    // The label comes back as all 32 bytes, blank-padded, with no terminator.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(info.label), 32), std::string(reinterpret_cast<char*>(label), 32));
    s = Open();
    // The new "Default" takes kDefaultUserPin, so the old user PIN fails.
    EXPECT_EQ(Login(s, CKU_USER, kUserPin), CKR_PIN_INCORRECT);
    EXPECT_EQ(Login(s, CKU_USER, CPkcsSlot::kDefaultUserPin), CKR_OK);
    ASSERT_EQ(C_Logout(s), CKR_OK);
    // The SO PIN is the same one C_InitToken checked.
    EXPECT_EQ(Login(s, CKU_SO, kSoPin), CKR_OK);
}

// The key fails to make the application again once it has deleted the old one: the call answers a
// PKCS#11 code, and the slot goes on as one whose key has no application (which C_InitToken, with
// no SO PIN left to check, does not make).
TEST_F(P11Sessions, InitTokenThatTheKeyFailsAfterTheDeletionLeavesAUsableSlot) {
    CK_UTF8CHAR label[32];
    std::memset(label, ' ', sizeof(label));
    uint32_t rc = 1;
    CUKeyBase* device = CUKeyBase::getOrConnect(key->path.c_str(), &rc);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(DevAuthenticate(*device), 0u);
    device->Release();

    // The fault fields are passed as the emulated card expects them.
    key->card.AddFault({0xE0, mass1emu::Fault::ForceSw, 0x6A84, 0, 1});  // no room for the new directory
    const CK_RV failed = C_InitToken(0x100, Pin(kSoPin), 8, label);
    EXPECT_EQ(failed, CKR_DEVICE_MEMORY);
    CK_SESSION_HANDLE s = Open();
    // The slot now has a key without an application, so there is no user PIN.
    EXPECT_EQ(Login(s), CKR_USER_PIN_NOT_INITIALIZED);
    CK_SESSION_INFO info;
    // Sessions still open and answer on such a slot.
    EXPECT_EQ(C_GetSessionInfo(s, &info), CKR_OK);
    EXPECT_EQ(Login(s, CKU_SO, kSoPin), CKR_FUNCTION_FAILED);
    ASSERT_EQ(C_CloseAllSessions(0x100), CKR_OK);
    EXPECT_EQ(C_InitToken(0x100, Pin(kSoPin), 8, label), CKR_FUNCTION_FAILED);
}

// The user PIN of the new "Default" comes from the settings; a setting of the wrong form fails
// the call before the old application goes.
TEST_F(P11Sessions, InitTokenTakesTheNewUserPinFromTheSettings) {
    CK_UTF8CHAR label[32];
    std::memset(label, ' ', sizeof(label));
    uint32_t rc = 1;
    CUKeyBase* device = CUKeyBase::getOrConnect(key->path.c_str(), &rc);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(DevAuthenticate(*device), 0u);
    device->Release();
    // Restores the settings when the test ends, even when an ASSERT returns early.
    struct Reset {
        ~Reset() { CSettings::Reset(); }
    } reset;

    // "12" is of the wrong form for a user PIN setting.
    CSettings::Set(CPkcsSlot::kInitTokenUserPinSetting, "12");
    EXPECT_EQ(C_InitToken(0x100, Pin(kSoPin), 8, label), CKR_FUNCTION_FAILED);
    CK_SESSION_HANDLE s = Open();
    // The refused call did not delete the old application, so its user PIN still works.
    ASSERT_EQ(Login(s), CKR_OK);  // the old application, with its user PIN
    ASSERT_EQ(C_CloseAllSessions(0x100), CKR_OK);

    CSettings::Set(CPkcsSlot::kInitTokenUserPinSetting, "24681357");
    ASSERT_EQ(C_InitToken(0x100, Pin(kSoPin), 8, label), CKR_OK);
    s = Open();
    // The setting replaces kDefaultUserPin for the new application.
    EXPECT_EQ(Login(s, CKU_USER, CPkcsSlot::kDefaultUserPin), CKR_PIN_INCORRECT);
    EXPECT_EQ(Login(s, CKU_USER, "24681357"), CKR_OK);
}

// A key whose login state cannot be read answers the device layer's code, not a state it did not
// read.
TEST_F(P11Sessions, AnUnreadableLoginStateIsAnError) {
    const CK_SESSION_HANDLE h = Open();
    // The fault stays until ClearFaults below removes it.
    key->card.AddFault({0xA4, mass1emu::Fault::ForceSw, 0x6F00, 0, -1});
    CK_SESSION_INFO info;
    // The pattern fill means info does not start out zeroed.
    std::memset(&info, 0xEE, sizeof(info));
    EXPECT_NE(C_GetSessionInfo(h, &info), CKR_OK);
    key->card.ClearFaults();
    // The error did not close the session: once the fault is gone, the same handle answers again.
    EXPECT_EQ(C_GetSessionInfo(h, &info), CKR_OK);
}

TEST_F(P11Sessions, RandomNumbersComeFromTheKey) {
    const CK_SESSION_HANDLE h = Open();
    CK_BYTE a[32] = {}, b[32] = {};
    ASSERT_EQ(C_GenerateRandom(h, a, sizeof(a)), CKR_OK);
    ASSERT_EQ(C_GenerateRandom(h, b, sizeof(b)), CKR_OK);
    // Two 32-byte draws are expected to differ.
    EXPECT_NE(std::memcmp(a, b, sizeof(a)), 0);
    EXPECT_EQ(C_GenerateRandom(h, nullptr, 8), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(C_SeedRandom(h, a, sizeof(a)), CKR_OK);
    EXPECT_EQ(C_GetFunctionStatus(h), CKR_FUNCTION_NOT_PARALLEL);
    // h + 1000 is not an open session.
    EXPECT_EQ(C_CancelFunction(h + 1000), CKR_SESSION_HANDLE_INVALID);
}

// Null pointers that a call must read or write are refused, never dereferenced; unknown slot ids
// are refused wherever a slot id is taken.
TEST_F(P11Sessions, NullPointersAndUnknownSlotsAreRefused) {
    const CK_SESSION_HANDLE h = Open();
    // A mechanism with a null parameter; GenerateKey is refused only because its output pointer is
    // null.
    CK_MECHANISM mech{CKM_DES3_KEY_GEN, nullptr, 0};
    CK_OBJECT_HANDLE obj = 0;
    CK_ULONG n = 0;
    // A template entry with a null value but a claimed length of 5.
    CK_ATTRIBUTE badEntry{CKA_LABEL, nullptr, 5};
    // Each case names its call so that a failure says which call answered wrongly.
    struct Case {
        const char* what;
        std::function<CK_RV()> call;
        CK_RV expected;
    } cases[] = {
        {"GetSlotList", [] { return C_GetSlotList(CK_TRUE, nullptr, nullptr); }, CKR_ARGUMENTS_BAD},
        {"GetSlotInfo", [] { return C_GetSlotInfo(0x100, nullptr); }, CKR_ARGUMENTS_BAD},
        {"GetTokenInfo", [] { return C_GetTokenInfo(0x100, nullptr); }, CKR_ARGUMENTS_BAD},
        {"GetSessionInfo", [&] { return C_GetSessionInfo(h, nullptr); }, CKR_ARGUMENTS_BAD},
        {"WaitForSlotEvent", [] { return C_WaitForSlotEvent(CKF_DONT_BLOCK, nullptr, nullptr); }, CKR_ARGUMENTS_BAD},
        {"GetOperationState", [&] { return C_GetOperationState(h, nullptr, nullptr); }, CKR_ARGUMENTS_BAD},
        {"SetOperationState", [&] { return C_SetOperationState(h, nullptr, 4, 0, 0); }, CKR_ARGUMENTS_BAD},
        {"InitPIN", [&] { return C_InitPIN(h, nullptr, 8); }, CKR_ARGUMENTS_BAD},
        {"SetPIN", [&] { return C_SetPIN(h, nullptr, 8, nullptr, 8); }, CKR_ARGUMENTS_BAD},
        {"CreateObject", [&] { return C_CreateObject(h, nullptr, 1, &obj); }, CKR_ARGUMENTS_BAD},
        {"CreateObject entry", [&] { return C_CreateObject(h, &badEntry, 1, &obj); }, CKR_ARGUMENTS_BAD},
        {"CreateObject out", [&] { return C_CreateObject(h, &badEntry, 1, nullptr); }, CKR_ARGUMENTS_BAD},
        {"CopyObject", [&] { return C_CopyObject(h, 1, nullptr, 0, nullptr); }, CKR_ARGUMENTS_BAD},
        {"GetObjectSize", [&] { return C_GetObjectSize(h, 1, nullptr); }, CKR_ARGUMENTS_BAD},
        {"GetAttributeValue", [&] { return C_GetAttributeValue(h, 1, nullptr, 1); }, CKR_ARGUMENTS_BAD},
        {"SetAttributeValue", [&] { return C_SetAttributeValue(h, 1, nullptr, 1); }, CKR_ARGUMENTS_BAD},
        {"FindObjectsInit", [&] { return C_FindObjectsInit(h, nullptr, 2); }, CKR_ARGUMENTS_BAD},
        {"FindObjectsInit entry", [&] { return C_FindObjectsInit(h, &badEntry, 1); }, CKR_ARGUMENTS_BAD},
        {"FindObjects", [&] { return C_FindObjects(h, nullptr, 1, &n); }, CKR_ARGUMENTS_BAD},
        {"GenerateKey", [&] { return C_GenerateKey(h, nullptr, nullptr, 0, &obj); }, CKR_ARGUMENTS_BAD},
        {"GenerateKey out", [&] { return C_GenerateKey(h, &mech, nullptr, 0, nullptr); }, CKR_ARGUMENTS_BAD},
        {"GenerateKeyPair", [&] { return C_GenerateKeyPair(h, nullptr, nullptr, 0, nullptr, 0, nullptr, nullptr); },
         CKR_ARGUMENTS_BAD},
        {"DeriveKey", [&] { return C_DeriveKey(h, nullptr, 0, nullptr, 0, &obj); }, CKR_ARGUMENTS_BAD},
        {"GenerateRandom", [&] { return C_GenerateRandom(h, nullptr, 4); }, CKR_ARGUMENTS_BAD},
        {"GetMechanismList", [] { return C_GetMechanismList(0x100, nullptr, nullptr); }, CKR_ARGUMENTS_BAD},
        {"GetSlotInfo slot",
         [] {
             CK_SLOT_INFO i;
             return C_GetSlotInfo(0x106, &i);
         },
         CKR_SLOT_ID_INVALID},
        {"GetTokenInfo slot",
         [] {
             CK_TOKEN_INFO i;
             return C_GetTokenInfo(0, &i);
         },
         CKR_SLOT_ID_INVALID},
        {"OpenSession slot",
         [&] {
             CK_SESSION_HANDLE s;
             return C_OpenSession(0x99, CKF_SERIAL_SESSION, nullptr, nullptr, &s);
         },
         CKR_SLOT_ID_INVALID},
        {"CloseAllSessions slot", [] { return C_CloseAllSessions(0x106); }, CKR_SLOT_ID_INVALID},
        {"GetMechanismList slot", [&] { return C_GetMechanismList(0x1000, nullptr, &n); }, CKR_SLOT_ID_INVALID},
    };
    // Each call is checked against its expected code, and the failure message carries the case
    // name.
    for (const Case& c : cases) EXPECT_EQ(c.call(), c.expected) << c.what;
    // Operations that have no use of the pointers answer as before.
    EXPECT_EQ(C_GetOperationState(h, nullptr, &n), CKR_FUNCTION_NOT_SUPPORTED);
    CK_BYTE state[4] = {};
    EXPECT_EQ(C_SetOperationState(h, state, 4, 0, 0), CKR_FUNCTION_NOT_SUPPORTED);
    EXPECT_EQ(C_DeriveKey(h, &mech, 0, nullptr, 0, &obj), CKR_FUNCTION_NOT_SUPPORTED);
}
