#include "libPkcs11/Pkcs11_Slot.h"

#include <strings.h>

#include <cstring>
#include <ctime>

#include "libPkcs11/Pkcs11_SessionList.h"
#include "libPkcs11/Pkcs11_SkfCalls.h"
#include "libPkcs11/Pkcs11_ThreadControl.h"
#include "linux/CallerReferences.h"
#include "util/ErrorCodes.h"
#include "util/InfoLog.h"
#include "util/Settings.h"

namespace {

constexpr CK_ULONG kRightNobody = 0;
constexpr CK_ULONG kRightSO = 1;
constexpr CK_ULONG kRightUser = 2;
// PIN types of the SKF layer.
constexpr uint32_t kAdminPin = 0;
constexpr uint32_t kUserPin = 1;
constexpr uint32_t kPinRetries = 15;

// Copies the text of `src` (up to its first NUL, at most `srcSize` bytes and at most the field's
// width) into the field and fills the rest with blanks.
template <size_t N>
void BlankPadded(CK_UTF8CHAR (&field)[N], const void* src, size_t srcSize) {
    std::memset(field, ' ', N);
    const char* text = static_cast<const char*>(src);
    const size_t n = strnlen(text, srcSize < N ? srcSize : N);
    std::memcpy(field, text, n);
}

template <size_t N>
void BlankPadded(CK_UTF8CHAR (&field)[N], const char* text) {
    BlankPadded(field, text, std::strlen(text));
}

// A PIN of 6 to 16 bytes as NUL-terminated text, wiped when it goes.
class PinText {
public:
    PinText(const CK_UTF8CHAR* pin, CK_ULONG length) {
        const size_t n = length < sizeof(m_text) - 1 ? length : sizeof(m_text) - 1;
        if (pin && n) std::memcpy(m_text, pin, n);
    }
    ~PinText() { SecureWipe(m_text, sizeof(m_text)); }
    PinText(const PinText&) = delete;
    PinText& operator=(const PinText&) = delete;
    const char* c_str() const { return m_text; }

private:
    char m_text[CPkcsSlot::kPinMax + 1] = {};
};

const char* AsChars(const CK_UTF8CHAR* p) { return reinterpret_cast<const char*>(p); }

}  // namespace

CPkcsSlot::CPkcsSlot(CK_SLOT_ID id) : m_id(id) {}

CK_RV CPkcsSlot::Init(const DevHandle& record) {
    clear();
    m_device = record.device;
    m_appName = record.appName;
    if (record.infoRead) {
        m_info = record.info;
    } else {
        Struct_DEVINFO info{};
        if (p11skf::GetDevInfo(m_device, &info) == SAR_OK) m_info = info;
    }
    return CKR_OK;
}

void CPkcsSlot::KeepFor(const std::string& name) {
    clear();
    m_keptFor = name;
}

bool CPkcsSlot::KeptFor(const std::string& name) const {
    return !m_device && Kept() && strcasecmp(m_keptFor.c_str(), name.c_str()) == 0;
}

CK_RV CPkcsSlot::NoKeyAnswer() const { return Kept() && !m_device ? ERR_NAMED_LOCK_TIMEOUT : CKR_TOKEN_NOT_PRESENT; }

void CPkcsSlot::clear() {
    std::memset(&m_info, 0, sizeof(m_info));
    m_appName.clear();
    m_keptFor.clear();
    m_device = nullptr;
    m_tokenFlags = kResetTokenFlags;
    m_trackedRight = kRightNobody;
    m_recentValid = false;
    ForgetSoPin();
}

void CPkcsSlot::ForgetSoPin() { m_soPin.clear(); }

void* CPkcsSlot::getAppHandle() const {
    if (!m_device || m_appName.empty()) return nullptr;
    return p11skf::FindApplication(m_device, m_appName.c_str());
}

std::string CPkcsSlot::GetDescription() const { return "Vortan PKCS11 KEY " + std::to_string(m_id); }

CK_RV CPkcsSlot::GetInfo(CK_SLOT_INFO* info) const {
    if (!info) return CKR_ARGUMENTS_BAD;
    CK_SLOT_INFO out;
    const std::string description = GetDescription();
    BlankPadded(out.slotDescription, description.c_str());
    BlankPadded(out.manufacturerID, "Vortan PKCS11");
    out.flags = CKF_REMOVABLE_DEVICE | CKF_HW_SLOT | (tokenPresent() ? CKF_TOKEN_PRESENT : 0);
    out.hardwareVersion = {1, 0};
    out.firmwareVersion = {1, 0};
    *info = out;
    return CKR_OK;
}

CK_RV CPkcsSlot::GetTokenInfo(CK_TOKEN_INFO* info) const {
    if (!info) return CKR_ARGUMENTS_BAD;
    if (!m_device) return NoKeyAnswer();
    // What follows comes from memory: a key pulled out and not yet seen gone by the event thread
    // is noticed here, by its node, without a command that would change what the key holds.
    if (const uint32_t rc = p11skf::KeyAnswers(m_device)) return rc;
    CK_TOKEN_INFO out;
    BlankPadded(out.label, m_info.Label, sizeof(m_info.Label));
    BlankPadded(out.manufacturerID, m_info.Manufacturer, sizeof(m_info.Manufacturer));
    BlankPadded(out.model, "");
    BlankPadded(out.serialNumber, m_info.SerialNumber, sizeof(m_info.SerialNumber));
    out.flags = m_tokenFlags;
    out.ulMaxSessionCount = 0;
    out.ulSessionCount = g_p11_sessionList.sessionCount(this);
    out.ulMaxRwSessionCount = 0;
    out.ulRwSessionCount = 0;
    out.ulMaxPinLen = kPinMax;
    out.ulMinPinLen = kPinMin;
    out.ulTotalPublicMemory = m_info.TotalSpace;
    out.ulFreePublicMemory = m_info.FreeSpace;
    out.ulTotalPrivateMemory = m_info.TotalSpace;
    out.ulFreePrivateMemory = m_info.FreeSpace;
    out.hardwareVersion = {m_info.HWVersion.major, m_info.HWVersion.minor};
    out.firmwareVersion = {m_info.FirmwareVersion.major, m_info.FirmwareVersion.minor};
    char now[sizeof(out.utcTime) + 1] = {};
    const std::time_t t = std::time(nullptr);
    std::tm local{};
    {
        tokenlog::CLocalTimeGuard guard;
        if (localtime_r(&t, &local)) std::strftime(now, sizeof(now), "%X", &local);
    }
    BlankPadded(out.utcTime, now, sizeof(now));
    *info = out;
    return CKR_OK;
}

CK_RV CPkcsSlot::setLabel(const CK_UTF8CHAR* label) {
    if (!label) return CKR_ARGUMENTS_BAD;
    char text[sizeof(m_info.Label) + 1] = {};
    std::memcpy(text, label, strnlen(AsChars(label), sizeof(m_info.Label)));
    std::memset(m_info.Label, ' ', sizeof(m_info.Label));
    std::memcpy(m_info.Label, text, std::strlen(text));
    return p11skf::WriteLabel(m_device, text);
}

CK_RV CPkcsSlot::genRandom(CK_BYTE* out, CK_ULONG length) {
    if (!out && length) return CKR_ARGUMENTS_BAD;
    if (length == 0) return CKR_OK;
    return p11skf::GenRandom(m_device, out, length);
}

namespace {
// How long C_InitToken waits for a key another caller holds.
constexpr int kInitTokenWaitSeconds = 60;
}  // namespace

CK_RV CPkcsSlot::initToken(const CK_UTF8CHAR* pin, CK_ULONG length) {
    if (!pin || length < kPinMin || length > kPinMax) return CKR_PIN_LEN_RANGE;
    if (!m_device) return NoKeyAnswer();
    const PinText soPin(pin, length);
    // Read before anything changes on the key: a setting of the wrong form fails the call with
    // the old application in place.
    const std::string userPin = CSettings::GetPin(kInitTokenUserPinSetting, kDefaultUserPin);
    if (userPin.empty()) return CKR_FUNCTION_FAILED;

    void* app = nullptr;
    if (uint32_t rc = p11skf::OpenApplication(m_device, "Default", &app)) return rc;
    uint32_t retries = 0;
    const uint32_t verified = p11skf::VerifyPIN(app, kAdminPin, soPin.c_str(), &retries);
    (void)p11skf::CloseApplication(app);
    if (verified != SAR_OK) {
        if (verified == SAR_PIN_INCORRECT) return CKR_PIN_INCORRECT;
        if (verified == SAR_PIN_LOCKED) return CKR_PIN_LOCKED;
        return verified;
    }

    // Everything the new application needs was checked above (both PINs are 6 to 16 characters),
    // so from here only the key itself can refuse. The module's own handles on the old
    // application go first, so that the object is closed before the key deletes it.
    CPkcsThread& keys = g_p11_ThreadControl.Thread();
    keys.CloseApplicationsOf(m_device);
    void* created = nullptr;
    // The SO PIN is the token owner's right: on a key that deletes and makes applications only
    // for its authenticated owner, the module authenticates in its own process with the device
    // key this library lays out, and ends that state before it answers. A family whose device
    // key the library does not lay out goes on without it (the key decides).
    // The key is held from the authentication to its end, so that no other thread of the
    // program finds the module's owner's state on it meanwhile (the owner's exports take the
    // process's own).
    uint32_t rc = p11skf::LockDevWithin(m_device, kInitTokenWaitSeconds);
    if (rc == SAR_OK) {
        const uint32_t owner = p11skf::AuthenticateOwner(m_device);
        // The key refused the device key (63Cx as the key answers a wrong one, or blocked): the
        // module is not its owner.
        const bool notOwner = owner == SAR_PIN_INCORRECT || owner == SAR_PIN_LOCKED || (owner & 0xFFFFFFF0u) == 0x63C0u;
        rc = owner == SAR_NOTSUPPORTYETERR ? SAR_OK : notOwner ? SAR_USER_NOT_LOGGED_IN : owner;
        if (rc == SAR_OK) rc = p11skf::DeleteApplication(m_device, "Default");
        if (rc == SAR_OK)
            rc = p11skf::CreateApplication(m_device, "Default", soPin.c_str(), kPinRetries, userPin.c_str(),
                                           kPinRetries, 0, &created);
        if (owner == SAR_OK) (void)p11skf::EndOwnerLogIn(m_device);
        p11skf::UnlockDev(m_device);
    }
    if (rc != SAR_OK) {
        // What the key holds now is opened again, as when it was plugged in: a key that refused
        // to delete the application goes on as before, its objects found and its log-ins working.
        m_appName = keys.ReopenApplicationsOf(m_device);
        m_recentValid = false;
        // A key whose owner the module could not become (its device key is not the one this
        // library lays out, or none is laid out): to the caller the token is write-protected.
        return rc == SAR_USER_NOT_LOGGED_IN ? CKR_TOKEN_WRITE_PROTECTED : rc;
    }
    if (!keys.AdoptApplication(m_device, created, "Default")) (void)p11skf::CloseApplication(created);
    m_appName = "Default";
    m_trackedRight = kRightNobody;
    m_recentValid = false;
    ForgetSoPin();
    return p11skf::ClearSecureState(created);
}

void CPkcsSlot::LogInEnded() {
    m_recentValid = false;
    // A key that cannot tell its log-in shows a lost one by refusing a command
    // (TrackedRight); the module's own refusals (a file only the administrator reads) end nothing
    // on it.
    if (m_keyTellsRight) m_trackedRight = kRightNobody;
}

CK_ULONG CPkcsSlot::getUserType() const {
    // Without an open application nobody can be logged in.
    void* app = getAppHandle();
    uint32_t right = app ? p11skf::LogInRight(app) : kRightNobody;
    // Applications that cannot tell their login state: what this module's calls left.
    m_keyTellsRight = right != SAR_NOTSUPPORTYETERR;
    if (right == SAR_NOTSUPPORTYETERR) {
        right = TrackedRight();
    } else if ((right == kRightNobody || right == kRightSO || right == kRightUser) && right != m_trackedRight) {
        // The key tells a state this module's log-in did not leave: that log-in has ended.
        m_trackedRight = kRightNobody;
    }
    // Only a state actually read is kept: a failed read is asked again on the next call.
    if (right == kRightNobody || right == kRightSO || right == kRightUser) Remember(right);
    return right;
}

void CPkcsSlot::Track(CK_ULONG right) {
    uint64_t ends = 0;
    m_trackedAt = p11skf::SecurityStateEnds(m_device, &ends) ? ends : 0;
    m_trackedRight = right;
}

CK_ULONG CPkcsSlot::TrackedRight() const {
    // A command the key refused for its security state since (CUKeyBase::SecurityStateEnds): the
    // log-in this module made is no longer the key's (another caller or process cleared it).
    uint64_t ends = 0;
    if (m_trackedRight != kRightNobody && p11skf::SecurityStateEnds(m_device, &ends) && ends != m_trackedAt)
        return kRightNobody;
    return m_trackedRight;
}

void CPkcsSlot::Remember(CK_ULONG right) const {
    uint64_t ends = 0;
    m_recentEnds = p11skf::SecurityStateEnds(m_device, &ends) ? ends : 0;
    m_recentRight = right;
    m_recentAt = std::chrono::steady_clock::now();
    m_recentValid = true;
}

CK_ULONG CPkcsSlot::RecentUserType() const {
    uint64_t ends = 0;
    const bool unchanged = !p11skf::SecurityStateEnds(m_device, &ends) || ends == m_recentEnds;
    if (m_recentValid && unchanged && std::chrono::steady_clock::now() - m_recentAt < kLoginStateAge)
        return m_recentRight;
    return getUserType();
}

CK_RV CPkcsSlot::PinFailure(uint32_t rc, uint32_t retriesLeft, bool so) {
    if (rc == SAR_PIN_LOCKED) {
        m_tokenFlags |= so ? CKF_SO_PIN_LOCKED : CKF_USER_PIN_LOCKED;
        return CKR_PIN_LOCKED;
    }
    if (rc == SAR_PIN_INCORRECT) {
        m_tokenFlags |= so ? CKF_SO_PIN_COUNT_LOW : CKF_USER_PIN_COUNT_LOW;
        if (retriesLeft == 1) m_tokenFlags |= so ? CKF_SO_PIN_FINAL_TRY : CKF_USER_PIN_FINAL_TRY;
        return CKR_PIN_INCORRECT;
    }
    return rc;
}

void* CPkcsSlot::LoginApplication(uint32_t* failure) {
    *failure = SAR_OK;
    if (void* app = getAppHandle()) return app;
    if (!m_device) return nullptr;
    // The applications of a key are opened once, when it is plugged in; one that did not open
    // then (the key busy or pulled for a moment, as while it is plugged in again, or its
    // application made afterwards) is asked for again now.
    const std::string name = g_p11_ThreadControl.Thread().ReopenApplicationsOf(m_device, failure);
    if (name.empty()) return nullptr;
    m_appName = name;
    m_recentValid = false;
    return getAppHandle();
}

CK_RV CPkcsSlot::login(CK_USER_TYPE userType, const CK_UTF8CHAR* pin, CK_ULONG length) {
    if (!pin) return CKR_ARGUMENTS_BAD;
    // The log-in is the module's own: it ends with the module's last session of the slot.
    const CCallerScope module(HandleCaller::Pkcs11Module);
    uint32_t openFailure = SAR_OK;
    void* app = LoginApplication(&openFailure);
    const CK_ULONG right = getUserType();
    uint32_t retries = 0;
    // A key that tells its log-in may hold one another program of the account made: that is not
    // this module's. Its PIN is checked as for a first log-in, which makes it the module's own
    // (the private keys read, the log-in kept while the module's sessions last). A command the key
    // refused for its security state since this module's log-in, or another state the key told
    // since, shows that this module's log-in ended, whatever the key holds now.
    uint64_t ends = 0;
    const bool untouched = !p11skf::SecurityStateEnds(m_device, &ends) || ends == m_trackedAt;
    const bool ownRight = m_trackedRight == right && untouched;
    if (userType == CKU_USER) {
        if (right == kRightSO) return CKR_USER_ANOTHER_ALREADY_LOGGED_IN;
        if (right == kRightUser && ownRight) return CKR_USER_ALREADY_LOGGED_IN;
        // A key without the application has no PINs to check (C_InitToken makes it); one whose
        // application did not open gives the key's reason.
        if (!app) return openFailure != SAR_OK ? openFailure : CKR_USER_PIN_NOT_INITIALIZED;
        m_tokenFlags &= ~(CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY);
        const uint32_t rc = p11skf::LogIn(app, kUserPin, AsChars(pin), length, &retries);
        if (rc != SAR_OK) return PinFailure(rc, retries, false);
        Track(kRightUser);
        Remember(kRightUser);
        ForgetSoPin();
        return CKR_OK;
    }
    if (userType == CKU_SO) {
        if (right == kRightUser) return CKR_USER_ANOTHER_ALREADY_LOGGED_IN;
        if (right == kRightSO) return CKR_USER_ALREADY_LOGGED_IN;
        if (g_p11_sessionList.sessionExistRO(this)) return CKR_SESSION_READ_ONLY_EXISTS;
        if (!app) return openFailure != SAR_OK ? openFailure : CKR_FUNCTION_FAILED;
        m_tokenFlags &= ~(CKF_SO_PIN_COUNT_LOW | CKF_SO_PIN_FINAL_TRY);
        const uint32_t rc = p11skf::LogIn(app, kAdminPin, AsChars(pin), length, &retries);
        if (rc != SAR_OK) return PinFailure(rc, retries, true);
        m_soPin.assign(pin, length);
        Track(kRightSO);
        Remember(kRightSO);
        return CKR_OK;
    }
    return CKR_USER_TYPE_INVALID;
}

CK_RV CPkcsSlot::logout() {
    const CK_ULONG right = getUserType();
    if (right == kRightNobody) return CKR_USER_NOT_LOGGED_IN;
    const uint32_t rc = p11skf::LogOut(getAppHandle());
    if (rc == SAR_OK) {
        m_trackedRight = kRightNobody;
        Remember(kRightNobody);
        ForgetSoPin();
    }
    return rc;
}

void CPkcsSlot::LastSessionClosed() {
    // The module's log-in ends with its last session of the slot (the token's login state for
    // this application returns to public), on the key too unless another caller of this process
    // or another process still holds one.
    if (void* app = getAppHandle()) (void)p11skf::EndLogIn(app);
    m_trackedRight = kRightNobody;
    m_recentValid = false;
    ForgetSoPin();
}

CK_RV CPkcsSlot::initPin(const CK_UTF8CHAR* pin, CK_ULONG length) {
    if (!pin) return CKR_ARGUMENTS_BAD;
    const CCallerScope module(HandleCaller::Pkcs11Module);
    if (getUserType() != kRightSO) return CKR_USER_NOT_LOGGED_IN;
    uint32_t retries = 0;
    const uint32_t rc = p11skf::SetUserPIN(getAppHandle(), AsChars(m_soPin.data()),
                                           static_cast<uint32_t>(m_soPin.size()), AsChars(pin), length, &retries);
    if (rc == SAR_PIN_INCORRECT) return CKR_PIN_INCORRECT;
    return rc;
}

CK_RV CPkcsSlot::setPin(const CK_UTF8CHAR* oldPin, CK_ULONG oldLength, const CK_UTF8CHAR* newPin, CK_ULONG newLength) {
    if (!oldPin || !newPin) return CKR_ARGUMENTS_BAD;
    const CCallerScope module(HandleCaller::Pkcs11Module);
    const CK_ULONG right = getUserType();
    if (!getAppHandle()) return CKR_FUNCTION_FAILED;
    const bool so = !(right == kRightNobody || right == kRightUser);
    m_tokenFlags &=
        so ? ~(CKF_SO_PIN_COUNT_LOW | CKF_SO_PIN_FINAL_TRY) : ~(CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY);
    uint32_t retries = 0;
    const uint32_t rc = p11skf::ChangePIN(getAppHandle(), so ? kAdminPin : kUserPin, AsChars(oldPin), oldLength,
                                          AsChars(newPin), newLength, &retries);
    if (rc != SAR_OK) return PinFailure(rc, retries, so);
    // The SO PIN is kept only while the SO is logged in (C_InitPIN needs it).
    if (right == kRightSO) m_soPin.assign(newPin, newLength);
    return CKR_OK;
}
