// What a C caller reads back from the SKF interface of the shipped library: name lists that are
// empty, the label of the device information record read as text, handles closed twice or never
// opened, and the in-memory container that the Crypt interface opens on a PCIe slot, before log-in.
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cryptapi.h"
#include "tokenh_lib/program/SkfProgramSupport.h"

namespace {

constexpr char kMass2[] = "/dev/sg3";
constexpr char kMass0[] = "/dev/sg4_zqw_shuikong";
constexpr char kMass1[] = "/dev/sg5_zqw_sk_ukey";
// A PCIe slot under the name that a Crypt slot path gives (the path is the device name).
constexpr char kSlot[] = "SLOT1";
constexpr char kUserPin[] = "39517264";  // of the ready keys
// The container the Crypt interface opens on a slot path: the name, then eight blanks.
constexpr char kSlotContainer[] = "CTAS0002        ";

#define CRYPT(fn) (::skfprogram::Export<decltype(&fn)>(#fn))

// The names of a list as a C caller walks it: name after name until an empty one.
std::vector<std::string> Walk(const char* list) {
    std::vector<std::string> names;
    for (const char* p = list; *p; p += std::strlen(p) + 1) names.push_back(p);
    return names;
}

// The 32 label bytes of a device's information record.
std::string Label(DEVHANDLE dev) {
    DEVINFO info;
    std::memset(&info, '#', sizeof(info));
    if (SKF(SKF_GetDevInfo)(dev, &info) != SAR_OK) return "(SKF_GetDevInfo failed)";
    return std::string(info.Label, sizeof(info.Label));
}

std::string Padded(const std::string& text) { return text + std::string(32 - text.size(), '\0'); }

}  // namespace

// An empty name list is its closing NUL alone, of size 1, on a Mass2 key as on the others: a
// caller walking it finds no name, whatever its buffer held before.
TEST(SkfAnswersProgram, EmptyNameListsOfAMass2KeyAreOneNul) {
    DEVHANDLE dev = nullptr;
    ASSERT_EQ(0u, SKF(SKF_ConnectDev)(kMass2, &dev));
    HAPPLICATION app = nullptr;
    ASSERT_EQ(0u, SKF(SKF_OpenApplication)(dev, "Default", &app));
    struct Lister {
        const char* what;
        std::function<ULONG(char*, ULONG*)> list;
    };
    const Lister lists[] = {
        {"SKF_EnumContainer", [&](char* l, ULONG* n) { return SKF(SKF_EnumContainer)(app, l, n); }},
        {"SKF_EnumFiles", [&](char* l, ULONG* n) { return SKF(SKF_EnumFiles)(app, l, n); }},
        {"SKF_EnumApplication", [&](char* l, ULONG* n) { return SKF(SKF_EnumApplication)(dev, l, n); }},
    };
    for (const Lister& l : lists) {
        SCOPED_TRACE(l.what);
        if (std::strcmp(l.what, "SKF_EnumApplication") == 0) {
            // The key's only application goes (its owner authenticates the key for it).
            SKF(SKF_CloseApplication)(app);
            ASSERT_EQ(0u, skfprogram::DevAuthMass2(dev));
            ASSERT_EQ(0u, SKF(SKF_DeleteApplication)(dev, "Default"));
        }
        ULONG size = 77;
        ASSERT_EQ(0u, l.list(nullptr, &size));
        EXPECT_EQ(1u, size);
        char buffer[32];
        std::memcpy(buffer, "Default\0\0", 9);  // what the caller's buffer held before
        size = sizeof(buffer);
        ASSERT_EQ(0u, l.list(buffer, &size));
        EXPECT_EQ(1u, size);
        EXPECT_TRUE(Walk(buffer).empty()) << Walk(buffer).front();
    }
    SKF(SKF_DisConnectDev)(dev);
}

// The label of the device information record ends with a NUL when it is shorter than its 32-byte
// field (the blanks a key pads it with become NULs, and so does every byte after it); a label of
// the full 32 characters fills the field as it is. It is the label set through the handle the
// caller holds; one another process sets shows at once on Mass1 and Mass2, whose device
// information is read from the key each time, and on Mass0 once the key is connected anew (its
// label lies in the key's master file, and selecting that ends every log-in on the key).
TEST(SkfAnswersProgram, ALabelShorterThanItsFieldEndsWithANul) {
    const std::string full = "Thirty-two characters, no fewer!";
    ASSERT_EQ(32u, full.size());
    struct Case {
        const char* set;  // null: the ready key's own label
        bool byPeer;      // set by another process rather than through the held handle
        std::string label;
    };
    const Case cases[] = {
        {nullptr, false, Padded("Ready key")},
        {"Short label   ", false, Padded("Short label")},
        {full.c_str(), false, full},
        {"Peer's label", true, Padded("Peer's label")},
        {full.c_str(), true, full},
    };
    for (const char* device : {kMass2, kMass0, kMass1}) {
        const bool peerSeenAtOnce = device != std::string(kMass0);
        DEVHANDLE dev = nullptr;
        ASSERT_EQ(0u, SKF(SKF_ConnectDev)(device, &dev));
        std::string known;  // the label this process set or read last
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(device) + " " + (c.set ? c.set : "(ready)") + (c.byPeer ? " by a peer" : ""));
            if (c.set && c.byPeer) {
                const programtest::ProcessResult r = programtest::RunRole(
                    "label_set",
                    {programtest::SetEnv("LABEL_DEVICE", device), programtest::SetEnv("LABEL_TEXT", c.set)});
                ASSERT_EQ(0, r.status) << r.output;
            } else if (c.set) {
                ASSERT_EQ(0u, SKF(SKF_SetLabel)(dev, c.set));
            }
            if (!c.byPeer || peerSeenAtOnce) known = c.label;
            EXPECT_EQ(known, Label(dev));
        }
        SKF(SKF_DisConnectDev)(dev);
        // Connected anew, every family gives the label the key holds.
        ASSERT_EQ(0u, SKF(SKF_ConnectDev)(device, &dev));
        EXPECT_EQ(full, Label(dev)) << device;
        SKF(SKF_DisConnectDev)(dev);
    }
}

// A device handle is closed once: a second SKF_DisConnectDev answers the miss code and leaves the
// reference of the application opened on the device, which goes on working.
TEST(SkfAnswersProgram, ADeviceHandleIsClosedOnce) {
    DEVHANDLE dev = nullptr;
    ASSERT_EQ(0u, SKF(SKF_ConnectDev)(kMass2, &dev));
    DEVHANDLE again = nullptr;
    ASSERT_EQ(0u, SKF(SKF_ConnectDev)(kMass2, &again));
    ASSERT_EQ(dev, again) << "one device object, one handle, two references";
    HAPPLICATION app = nullptr;
    ASSERT_EQ(0u, SKF(SKF_OpenApplication)(dev, "Default", &app));
    EXPECT_EQ(0u, SKF(SKF_DisConnectDev)(dev));
    EXPECT_EQ(0u, SKF(SKF_DisConnectDev)(again));
    EXPECT_EQ(static_cast<ULONG>(SAR_INVALIDHANDLEERR), SKF(SKF_DisConnectDev)(dev));

    ULONG maxTries = 0, left = 0;
    BOOL defaultPin = 0;
    EXPECT_EQ(0u, SKF(SKF_GetPINInfo)(app, USER_TYPE, &maxTries, &left, &defaultPin));
    EXPECT_EQ(6u, maxTries);
    EXPECT_EQ(0u, SKF(SKF_CloseApplication)(app));
    // The application's reference was the last: the device is gone now.
    EXPECT_EQ(static_cast<ULONG>(SAR_INVALIDHANDLEERR), SKF(SKF_DisConnectDev)(dev));
}

// One rule for every handle: one closed already, or never opened, answers SAR_INVALIDHANDLEERR
// to each close and each use, whichever kind of object it named (device, application,
// container, session key, hash, MAC), as the second SKF_DisConnectDev does.
TEST(SkfAnswersProgram, AHandleClosedOrNeverOpenedIsAnInvalidHandle) {
    struct Use {
        const char* what;
        std::function<ULONG(HANDLE)> call;
    };
    BYTE data[16] = {1, 2, 3};
    BYTE out[512];
    ULONG outLen = sizeof(out);
    ULONG n = 0;
    const auto len = [&]() -> ULONG* {
        outLen = sizeof(out);
        return &outLen;
    };
    BLOCKCIPHERPARAM param{};
    const std::vector<Use> deviceUses = {
        {"SKF_DisConnectDev", [&](HANDLE h) { return SKF(SKF_DisConnectDev)(h); }},
        {"SKF_GenRandom", [&](HANDLE h) { return SKF(SKF_GenRandom)(h, out, 8); }},
        {"SKF_OpenApplication",
         [&](HANDLE h) {
             HAPPLICATION a = nullptr;
             return SKF(SKF_OpenApplication)(h, "Default", &a);
         }},
    };
    const std::vector<Use> appUses = {
        {"SKF_CloseApplication", [&](HANDLE h) { return SKF(SKF_CloseApplication)(h); }},
        {"SKF_VerifyPIN", [&](HANDLE h) { return SKF(SKF_VerifyPIN)(h, USER_TYPE, kUserPin, &n); }},
        {"SKF_EnumContainer", [&](HANDLE h) { return SKF(SKF_EnumContainer)(h, reinterpret_cast<char*>(out), len()); }},
    };
    const std::vector<Use> containerUses = {
        {"SKF_CloseContainer", [&](HANDLE h) { return SKF(SKF_CloseContainer)(h); }},
        {"SKF_RSASignData", [&](HANDLE h) { return SKF(SKF_RSASignData)(h, data, 16, out, len()); }},
        {"SKF_GetContainerType", [&](HANDLE h) { return SKF(SKF_GetContainerType)(h, &n); }},
    };
    const std::vector<Use> keyUses = {
        {"SKF_CloseHandle", [&](HANDLE h) { return SKF(SKF_CloseHandle)(h); }},
        {"SKF_EncryptInit", [&](HANDLE h) { return SKF(SKF_EncryptInit)(h, param); }},
        {"SKF_Encrypt", [&](HANDLE h) { return SKF(SKF_Encrypt)(h, data, 16, out, len()); }},
        {"SKF_DecryptFinal", [&](HANDLE h) { return SKF(SKF_DecryptFinal)(h, out, len()); }},
        {"SKF_MacInit",
         [&](HANDLE h) {
             HANDLE mac = nullptr;
             return SKF(SKF_MacInit)(h, &param, &mac);
         }},
    };
    const std::vector<Use> hashUses = {
        {"SKF_CloseHandle", [&](HANDLE h) { return SKF(SKF_CloseHandle)(h); }},
        {"SKF_DigestUpdate", [&](HANDLE h) { return SKF(SKF_DigestUpdate)(h, data, 16); }},
        {"SKF_DigestFinal", [&](HANDLE h) { return SKF(SKF_DigestFinal)(h, out, len()); }},
    };
    const std::vector<Use> macUses = {
        {"SKF_CloseHandle", [&](HANDLE h) { return SKF(SKF_CloseHandle)(h); }},
        {"SKF_MacUpdate", [&](HANDLE h) { return SKF(SKF_MacUpdate)(h, data, 16); }},
        {"SKF_MacFinal", [&](HANDLE h) { return SKF(SKF_MacFinal)(h, out, len()); }},
    };
    const auto expectInvalid = [](const char* kind, HANDLE h, const std::vector<Use>& uses) {
        for (const Use& use : uses)
            EXPECT_EQ(static_cast<ULONG>(SAR_INVALIDHANDLEERR), use.call(h)) << kind << ": " << use.what;
    };

    // Never opened: the null handle and a value no object ever had.
    for (HANDLE never : {static_cast<HANDLE>(nullptr), reinterpret_cast<HANDLE>(uintptr_t{0x7EADBEEF})}) {
        for (const auto* uses : {&deviceUses, &appUses, &containerUses, &keyUses, &hashUses, &macUses})
            expectInvalid("never opened", never, *uses);
    }

    // Closed: each kind opened, closed once, then closed and used again. The device and the
    // application stay open (through `held`) while their children are tried.
    DEVHANDLE dev = nullptr;
    ASSERT_EQ(0u, SKF(SKF_ConnectDev)(kMass1, &dev));
    ASSERT_EQ(0u, SKF(SKF_DisConnectDev)(dev));
    expectInvalid("closed device", dev, deviceUses);

    DEVHANDLE held = nullptr;
    ASSERT_EQ(0u, SKF(SKF_ConnectDev)(kMass2, &held));
    HAPPLICATION app = nullptr;
    ASSERT_EQ(0u, SKF(SKF_OpenApplication)(held, "Default", &app));
    HAPPLICATION closedApp = nullptr;
    ASSERT_EQ(0u, SKF(SKF_OpenApplication)(held, "Default", &closedApp));
    ASSERT_EQ(app, closedApp) << "one application object, two references";
    ASSERT_EQ(0u, SKF(SKF_VerifyPIN)(app, USER_TYPE, kUserPin, &n));
    HCONTAINER con = nullptr;
    ASSERT_EQ(0u, SKF(SKF_CreateContainer)(app, "ClosedOnce", &con));
    ASSERT_EQ(0u, SKF(SKF_CloseContainer)(con));
    expectInvalid("closed container", con, containerUses);

    BYTE keyBytes[16] = {7};
    HANDLE key = nullptr;
    param.IVLen = 16;
    ASSERT_EQ(0u, SKF(SKF_SetSymmKey)(held, keyBytes, SGD_SM4_MAC, &key));
    HANDLE mac = nullptr;
    ASSERT_EQ(0u, SKF(SKF_MacInit)(key, &param, &mac));
    ASSERT_EQ(0u, SKF(SKF_CloseHandle)(mac));
    expectInvalid("closed MAC", mac, macUses);
    ASSERT_EQ(0u, SKF(SKF_CloseHandle)(key));
    expectInvalid("closed session key", key, keyUses);
    HANDLE hash = nullptr;
    ASSERT_EQ(0u, SKF(SKF_DigestInit)(held, SGD_SM3, nullptr, nullptr, 0, &hash));
    ASSERT_EQ(0u, SKF(SKF_CloseHandle)(hash));
    expectInvalid("closed hash", hash, hashUses);

    EXPECT_EQ(0u, SKF(SKF_DeleteContainer)(app, "ClosedOnce"));
    EXPECT_EQ(0u, SKF(SKF_CloseApplication)(app));
    EXPECT_EQ(0u, SKF(SKF_CloseApplication)(closedApp));
    expectInvalid("closed application", app, appUses);
    EXPECT_EQ(0u, SKF(SKF_DisConnectDev)(held));
}

// The label LABEL_TEXT set on the key LABEL_DEVICE.
TOKEN_PROGRAM_ROLE(label_set) {
    DEVHANDLE dev = nullptr;
    if (SKF(SKF_ConnectDev)(std::getenv("LABEL_DEVICE"), &dev) != 0) return 2;
    const ULONG rc = SKF(SKF_SetLabel)(dev, std::getenv("LABEL_TEXT"));
    SKF(SKF_DisConnectDev)(dev);
    return rc == 0 ? 0 : 3;
}

TOKEN_PROGRAM_ROLE(slot_containers) {
    DEVHANDLE dev = nullptr;
    if (SKF(SKF_ConnectDev)(kSlot, &dev) != 0) return 2;
    HAPPLICATION app = nullptr;
    if (SKF(SKF_OpenApplication)(dev, "Default", &app) != 0) return 3;
    char list[256] = {};
    ULONG size = sizeof(list);
    if (SKF(SKF_EnumContainer)(app, list, &size) != 0) return 4;
    for (const std::string& name : Walk(list)) std::printf("[%s]\n", name.c_str());
    SKF(SKF_CloseApplication)(app);
    SKF(SKF_DisConnectDev)(dev);
    return 0;
}

// On a PCIe slot before log-in: the container that slot paths open lives in memory, so it is made
// and dropped without a PIN, and the Crypt interface opens the slot with it and logs in. A stored
// container still needs the PIN, and nothing reached the key.
TEST(SkfAnswersProgram, TheSlotsInMemoryContainerNeedsNoLogin) {
    DEVHANDLE dev = nullptr;
    ASSERT_EQ(0u, SKF(SKF_ConnectDev)(kSlot, &dev));
    HAPPLICATION app = nullptr;
    ASSERT_EQ(0u, SKF(SKF_OpenApplication)(dev, "Default", &app));
    ASSERT_EQ(0u, skfprogram::GetSecureState()(app)) << "nobody is logged in";

    HCONTAINER con = nullptr;
    ASSERT_EQ(0u, SKF(SKF_CreateContainer)(app, kSlotContainer, &con));
    SKF(SKF_CloseContainer)(con);
    EXPECT_EQ(0u, SKF(SKF_DeleteContainer)(app, kSlotContainer));
    ASSERT_EQ(0u, SKF(SKF_CreateContainer)(app, kSlotContainer, &con));
    SKF(SKF_CloseContainer)(con);
    EXPECT_EQ(static_cast<ULONG>(SAR_USER_NOT_LOGGED_IN), SKF(SKF_CreateContainer)(app, "Stored", &con));

    void* ctx = nullptr;
    ASSERT_EQ(0, CRYPT(Crypt_OpenDevice)(&ctx, kSlot, "", 2050, 0));
    EXPECT_EQ(0, CRYPT(Crypt_Login)(ctx, kUserPin));
    EXPECT_EQ(0, CRYPT(Crypt_CloseDevice)(ctx));

    const programtest::ProcessResult listed = programtest::RunRole("slot_containers");
    EXPECT_EQ(0, listed.status);
    EXPECT_EQ("", listed.output) << "another process sees no container on the key";
    SKF(SKF_CloseApplication)(app);
    SKF(SKF_DisConnectDev)(dev);
}
