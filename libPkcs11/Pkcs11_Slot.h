#pragma once
#include <chrono>
#include <cstdint>
#include <string>

#include "include/pkcs11.h"
#include "include/skf_records.h"
#include "linux/BaseObject.h"
#include "util/SecureMemory.h"

struct DevHandle;

// One of the module's six slots. It is empty, or holds the token of one connected key: the key's
// device handle, the name of the application the event thread opened on it, and the key's device
// information read when it was assigned. The login state is not kept here: it is the security
// state of the key's application, asked of the device layer each time (families whose
// applications cannot report it fall back on what this module's own log-ins and log-outs did).
//
// Slots are changed only under the module lock (the event thread takes it too), so a slot needs
// no lock of its own.
class CPkcsSlot {
public:
    // The token flags of a slot without PIN troubles: CKF_RNG, CKF_LOGIN_REQUIRED,
    // CKF_USER_PIN_INITIALIZED, CKF_DUAL_CRYPTO_OPERATIONS, CKF_TOKEN_INITIALIZED,
    // CKF_USER_PIN_TO_BE_CHANGED, CKF_SO_PIN_TO_BE_CHANGED.
    static constexpr CK_FLAGS kResetTokenFlags = 0x0088060D;
    static constexpr CK_ULONG kPinMin = 6;
    static constexpr CK_ULONG kPinMax = 16;
    // The user PIN "Default" gets when C_InitToken makes it again: the setting
    // kInitTokenUserPinSetting, this value when the settings do not give it.
    static constexpr const char* kDefaultUserPin = "39517264";
    static constexpr const char* kInitTokenUserPinSetting = "p11.init_token_user_pin";

    explicit CPkcsSlot(CK_SLOT_ID id);
    CPkcsSlot(const CPkcsSlot&) = delete;
    CPkcsSlot& operator=(const CPkcsSlot&) = delete;

    CK_SLOT_ID Id() const { return m_id; }

    // Assigns the key of the record: its device and application name, and its device information
    // (the record's, else read now; a failed read leaves the record zero). 0.
    CK_RV Init(const DevHandle& record);
    // Empties the slot: device, application name, information, cached SO PIN and tracked login;
    // the token flags return to kResetTokenFlags.
    void clear();

    // Keeps the slot for the key `name`, which another program held while the module started: the
    // slot holds a token whose calls answer busy until the event thread connects the key in it
    // (Init). Empties the slot first.
    void KeepFor(const std::string& name);
    // Whether the slot is kept for that key (letter case ignored) and the key not yet connected.
    bool KeptFor(const std::string& name) const;
    bool Kept() const { return !m_keptFor.empty(); }
    // What a call that needs the slot's key answers without one: CKR_TOKEN_NOT_PRESENT for an
    // empty slot, the busy code for a slot kept for a busy key.
    CK_RV NoKeyAnswer() const;

    bool tokenPresent() const { return m_device != nullptr || Kept(); }
    void* getDevHandle() const { return m_device; }
    // The open application of this device with the slot's application name, or null.
    void* getAppHandle() const;
    const std::string& AppName() const { return m_appName; }

    // "Vortan PKCS11 KEY " and the id in decimal.
    std::string GetDescription() const;
    CK_RV GetInfo(CK_SLOT_INFO* info) const;
    // Text fields blank-padded to their width, from the device's record read when the key was
    // assigned; utcTime the local time of day, blank-padded. CKR_TOKEN_NOT_PRESENT for an empty
    // slot; the key's code when its node no longer answers (CUKeyBase::NodeAnswers).
    CK_RV GetTokenInfo(CK_TOKEN_INFO* info) const;
    CK_FLAGS TokenFlags() const { return m_tokenFlags; }

    // C_InitToken: the SO PIN (6 to 16 bytes, checked by the caller) opens "Default", which is
    // then made again with that PIN as administrator PIN.
    CK_RV initToken(const CK_UTF8CHAR* pin, CK_ULONG length);
    // The label is the text up to its first NUL, at most 32 bytes; written to the key.
    CK_RV setLabel(const CK_UTF8CHAR* label);
    CK_RV genRandom(CK_BYTE* out, CK_ULONG length);

    // The login right of the slot's application, read from the key: 0 nobody, 1 SO, 2 user; any
    // other value is an error code of the device layer.
    CK_ULONG getUserType() const;
    // The same for C_GetSessionInfo: the right this module last read or set, read again from the
    // key once it is older than kLoginStateAge or the key has refused a command for its security
    // state since (a log-in the key lost shows at once). Every decision that depends on the login state
    // reads it afresh (getUserType); this one only reports it, and must not cost a key access
    // per call.
    CK_ULONG RecentUserType() const;
    static constexpr std::chrono::milliseconds kLoginStateAge{1000};
    // The PINs come with their lengths (6 to 16, checked by the callers).
    CK_RV login(CK_USER_TYPE userType, const CK_UTF8CHAR* pin, CK_ULONG length);
    CK_RV logout();
    CK_RV initPin(const CK_UTF8CHAR* pin, CK_ULONG length);
    CK_RV setPin(const CK_UTF8CHAR* oldPin, CK_ULONG oldLength, const CK_UTF8CHAR* newPin, CK_ULONG newLength);
    // Whether an SO PIN is held (between an SO log-in and the log-out).
    bool HoldsSoPin() const { return !m_soPin.empty(); }
    // The module's last session of the slot is closed: its log-in ends.
    void LastSessionClosed();
    // A call was answered as not logged in: the log-in this module made is no longer the key's.
    void LogInEnded();

private:
    // Maps a failed PIN check of the device layer to the PKCS#11 code and the token flags of the
    // PIN concerned (user or SO).
    CK_RV PinFailure(uint32_t rc, uint32_t retriesLeft, bool so);
    // The slot's application for a log-in, opened again when it is not open; null with *failure
    // the key's reason when it did not open although it may exist, with 0 when the key has none.
    void* LoginApplication(uint32_t* failure);
    void ForgetSoPin();

    const CK_SLOT_ID m_id;
    void* m_device = nullptr;
    std::string m_keptFor;  // the busy key the slot is kept for (KeepFor), while not connected
    std::string m_appName;
    Struct_DEVINFO m_info{};
    CK_FLAGS m_tokenFlags = kResetTokenFlags;
    // The SO PIN of the last SO log-in or SO PIN change, kept while the SO is logged in (C_InitPIN
    // needs it) and wiped at log-out.
    SecureBytes m_soPin;
    // The login state this module's own calls left, for applications that cannot report theirs,
    // and the device's count of ended security states then; the state holds while the count does.
    void Track(CK_ULONG right);
    CK_ULONG TrackedRight() const;
    // The right this module's own log-in gave; forgotten once the key tells another (its log-in
    // ended, whoever logged in since).
    mutable CK_ULONG m_trackedRight = 0;
    // Whether the key told its log-in when last asked (some keys cannot).
    mutable bool m_keyTellsRight = false;
    uint64_t m_trackedAt = 0;
    // The last login state read from the key or set by a log-in or log-out, and when.
    void Remember(CK_ULONG right) const;
    mutable CK_ULONG m_recentRight = 0;
    mutable std::chrono::steady_clock::time_point m_recentAt{};
    mutable bool m_recentValid = false;
    // The device's SecurityStateEnds when the right was remembered: a command the key refused for
    // its security state since makes the right read again.
    mutable uint64_t m_recentEnds = 0;
};
