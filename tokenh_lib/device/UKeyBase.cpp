#include "tokenh_lib/device/UKeyBase.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "linux/CardStateRecord.h"
#include "linux/Pkcs_UserMutex.h"
#include "linux/SharedLocks.h"
#include "linux/libDeviceProtocol/OsSeam.h"
#include "tokenh_lib/apdu/ApduBase.h"
#include "tokenh_lib/apdu/StatusWordMap.h"
#include "tokenh_lib/app/ApplicationBase.h"
#include "tokenh_lib/device/ApduTransmitBase.h"
#include "tokenh_lib/device/BehavorUKey.h"
#include "tokenh_lib/device/CommandSetDevice.h"
#include "tokenh_lib/device/FactoryHashBase.h"
#include "tokenh_lib/device/FactoryKeySymmBase.h"
#include "tokenh_lib/device/FactoryUKey.h"
#include "tokenh_lib/device/IBehavorTransmit.h"
#include "tokenh_lib/device/LogInEnds.h"
#include "tokenh_lib/device/OwnerLogIn.h"
#include "util/ErrorCodes.h"
#include "util/InfoLog.h"
#include "util/SecureMemory.h"

namespace {

// The most a frame's answer can hold.
constexpr unsigned int kFrameAnswerSize = 65536;

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoreCase(const std::string& a, const char* b) {
    size_t i = 0;
    for (; i < a.size(); ++i) {
        if (b[i] == '\0' || LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    }
    return b[i] == '\0';
}

void EndOwnerLogInsAtExitHandler() { CUKeyBase::EndOwnerLogInsAtExit(); }

// Installed with the first owner's log-in, so that it runs before the destructors of everything
// the process made until then.
void InstallExitHandler() {
    static std::once_flag once;
    std::call_once(once, [] { (void)std::atexit(&EndOwnerLogInsAtExitHandler); });
}

}  // namespace

CUKeyBase::CUKeyBase() { SetObjectName("UKeyBase"); }

CUKeyBase::~CUKeyBase() {
    m_transport.reset();
    m_behaviour.reset();
    m_factoryKeySymm.reset();
    m_factoryHash.reset();
    m_factoryUKey.reset();
    m_exchanger.reset();
    SecureWipe(m_label.data(), m_label.size());
}

std::string CUKeyBase::MakeLockName(const char* deviceName) {
    std::string name = "Vortan_";
    for (size_t i = 0; deviceName && deviceName[i] && i < 255; ++i) name += LowerAscii(deviceName[i]);
    for (char& c : name) {
        if (c == '/' || c == '\\') c = '$';
    }
    return name;
}

std::shared_ptr<CReentrantNamedLock> CUKeyBase::CurrentLockRecord() const {
    std::lock_guard<std::mutex> guard(m_stateMutex);
    return m_lockRecord;
}

bool CUKeyBase::IsConnected() const { return CurrentLockRecord() != nullptr; }

namespace {

// Takes a key's lock record, waiting `waitSeconds` at most (-1: without limit; 0: not at all).
uint32_t TakeKey(CReentrantNamedLock& record, int waitSeconds) {
    if (waitSeconds < 0) return LockOneKey(record, kLockWaitForever);
    if (waitSeconds == 0) return record.TryLock();
    return LockOneKey(record, static_cast<unsigned long>(waitSeconds - 1));
}

}  // namespace

uint32_t CUKeyBase::InitKeyInfo(const char*, const char*, const unsigned char*, unsigned int, const char*,
                                const char*) {
    return SAR_INVALIDPARAMERR;
}

uint32_t CUKeyBase::lock(unsigned long count) {
    std::shared_ptr<CReentrantNamedLock> record = CurrentLockRecord();
    if (!record) return ERR_NAMED_LOCK_TIMEOUT;
    uint32_t rc = LockOneKey(*record, count);
    if (rc != 0) return rc;
    // A connect that failed while this thread waited has dropped the record: the device is
    // not usable, so do not report the lock as held.
    if (CurrentLockRecord() != record) {
        record->Unlock();
        return ERR_NAMED_LOCK_TIMEOUT;
    }
    return 0;
}

uint32_t CUKeyBase::LockWithin(int waitSeconds) {
    std::shared_ptr<CReentrantNamedLock> record = CurrentLockRecord();
    if (!record) return ERR_NAMED_LOCK_TIMEOUT;
    if (uint32_t rc = TakeKey(*record, waitSeconds < 0 ? 0 : waitSeconds)) return rc;
    if (CurrentLockRecord() != record) {
        record->Unlock();
        return ERR_NAMED_LOCK_TIMEOUT;
    }
    return 0;
}

uint32_t CUKeyBase::unlock() {
    std::shared_ptr<CReentrantNamedLock> record = CurrentLockRecord();
    if (!record) return 0xFFFFFFFF;
    return record->Unlock();
}

void CUKeyBase::FinalDestruct() { DisConnect(); }

void CUKeyBase::DirectorySelected(uint16_t id, bool masterFile) {
    const uint32_t before = m_selectedDirectory.exchange(masterFile ? kNoDirectory : id);
    if (masterFile || before != id) SecurityStateEnded();
}

void CUKeyBase::DirectoryUnknown() {
    m_selectedDirectory.store(kNoDirectory);
    SecurityStateEnded();
}

CApduTransmitBase* CUKeyBase::GetApduTransmit() { return m_exchanger.get(); }
FactoryKeySymmBase* CUKeyBase::GetFactoryKeySymm() { return m_factoryKeySymm.get(); }
FactoryHashBase* CUKeyBase::GetFactoryHash() { return m_factoryHash.get(); }
FactoryUKeyBase* CUKeyBase::GetFactoryUKey() { return m_factoryUKey.get(); }

uint32_t CUKeyBase::transmit(const unsigned char* command, unsigned int* commandLength, unsigned char* answer,
                             unsigned int* answerLength) {
    return PerformTransmit(command, commandLength, answer, answerLength);
}

CUKeyBase* CUKeyBase::getInstance(const char* name) {
    if (!name) return nullptr;
    std::vector<CObjectRef<CUKeyBase>> found = CollectHeld<CUKeyBase>(
        [name](CUKeyBase* device) {
            // m_devName is written under m_cs; an object getOrConnect is still connecting is
            // nobody's yet, and one a forked child inherited is its parent's
            return !device->m_connecting.load() && device->MadeByThisProcess() &&
                   EqualsIgnoreCase(device->m_devName, name);
        },
        true);
    return found.empty() ? nullptr : found.front().release();
}

CUKeyBase* CUKeyBase::getInstance(void* handle) {
    CBaseObject* obj = CBaseObject::FindAndAddRef(reinterpret_cast<uintptr_t>(handle));
    if (!obj) return nullptr;
    CUKeyBase* device = dynamic_cast<CUKeyBase*>(obj);
    if (!device) obj->Release();
    return device;
}

CUKeyBase* CUKeyBase::createInstance(const char* name) {
    CUKeyBase* device = FactoryUKey::createInstance1(name);
    if (!device) {
        CBaseObject::s_resultCode = SAR_NOTSUPPORTYETERR;
        return nullptr;
    }
    device->SetDevName(name);
    return device;
}

CUKeyBase* CUKeyBase::getOrConnect(const char* name, uint32_t* result, bool* noFamily, int waitSeconds) {
    uint32_t rc = SAR_OK;
    if (noFamily) *noFamily = false;
    CUKeyBase* device = getInstance(name);
    if (!device) {
        // A new object waits for its key's lock holding nothing that other keys' callers need:
        // connecting one key never waits for another. The key's lock (one record per key in the
        // process) makes one object of a name: whoever takes it second finds the first's.
        CUKeyBase* candidate = createInstance(name);
        if (!candidate) {
            rc = SAR_NOTSUPPORTYETERR;
            if (noFamily) *noFamily = true;
        } else {
            candidate->m_connecting.store(true);
            candidate->AddRef();
            std::shared_ptr<CReentrantNamedLock> record =
                CReentrantNamedLock::Shared(MakeLockName(candidate->LockKeyName().c_str()), candidate->LockNode());
            rc = TakeKey(*record, waitSeconds);
            if (rc == SAR_OK) {
                device = getInstance(name);
                if (!device) {
                    rc = candidate->Connect();  // takes the lock again, as its holder
                    if (rc == SAR_OK) {
                        candidate->m_connecting.store(false);
                        device = candidate;
                        candidate = nullptr;
                    }
                }
                record->Unlock();
            }
            if (candidate) candidate->Release();
        }
    }
    if (result) *result = device ? SAR_OK : rc;
    return device;
}

void CUKeyBase::destroyInstance(CUKeyBase* device) { delete device; }

void CUKeyBase::SetDevName(const char* name) {
    CKeyCriticalSectionGuard guard(CBaseObject::m_cs);
    m_devName = name ? name : "";
}

std::string CUKeyBase::getDevName() const {
    CKeyCriticalSectionGuard guard(CBaseObject::m_cs);
    return m_devName;
}

uint32_t CUKeyBase::Connect() {
    if (IsConnected()) return 0;
    std::shared_ptr<CReentrantNamedLock> record =
        CReentrantNamedLock::Shared(MakeLockName(LockKeyName().c_str()), LockNode());
    {
        std::lock_guard<std::mutex> guard(m_stateMutex);
        m_lockRecord = record;  // other threads of this process wait on it from now on
    }
    uint32_t rc = LockOneKey(*record, kLockWaitForever);
    if (rc == 0) rc = ConnectDevice();
    if (rc == 0) rc = checkdev();
    if (rc == 0) rc = GetProperty();
    if (rc == 0) rc = MakeVersion();
    if (rc != 0) {
        {
            std::lock_guard<std::mutex> guard(m_stateMutex);
            m_lockRecord.reset();
        }
        record->Unlock();
        // A node name that names no node is the usual cause (a key not plugged in, a name mistyped):
        // the line says so.
        const std::string name = getDevName();
        const bool noNode = name.compare(0, 5, "/dev/") == 0 && !OsSeam().NodeExists(name.c_str());
        TOKEN_LOG_INFO << "Connect " << name << " failed, ret = 0x" << tokenlog::Hex(rc)
                       << (noNode ? ": there is no node " + name : std::string());
        return rc;
    }
    // A key whose label cannot be read connects with an empty one. A family whose read would end
    // the log-ins on the key reads it when it is first needed.
    {
        std::lock_guard<std::mutex> guard(m_stateMutex);
        m_label.clear();
        m_deviceInfoLoaded = false;
    }
    if (CApduBase* commands = CommandSetOfDevice(this); commands && commands->KeepsCallersState() && !m_cardState)
        m_cardState = std::make_unique<CCardStateRecord>(MakeLockName(LockKeyName().c_str()));
    if (!DeviceInfoSelectsMasterFile()) (void)LoadDeviceInfoOnce();
    // The first use of the key in this process: an owner's state that a program of this account
    // could not end (a crash, a kill) is ended now.
    if (KeepsOwnerState()) {
        COwnerLogIn* owner = nullptr;
        {
            std::lock_guard<std::mutex> guard(m_stateMutex);
            if (!m_ownerLogIn) m_ownerLogIn = std::make_unique<COwnerLogIn>(MakeLockName(LockKeyName().c_str()));
            owner = m_ownerLogIn.get();
        }
        if (owner->LeftBehind()) (void)EndOwnerStateLocked();
    }
    record->Unlock();
    return 0;
}

uint32_t CUKeyBase::DisConnect() {
    // The owner's log-ins left end with the device (its callers' last handles ended their own).
    EndOwnerLogInsOfAll();
    ReleaseAll();
    (void)DisConnectDevice();
    std::lock_guard<std::mutex> guard(m_stateMutex);
    m_lockRecord.reset();
    return 0;
}

void CUKeyBase::ReleaseAll() {
    std::vector<CObjectRef<CApplicationBase>> apps = CollectHeld<CApplicationBase>([this](CApplicationBase* app) {
        CUKeyBase* owner = app->GetUKey();
        return owner && owner->GetSafeHandle() == GetSafeHandle();
    });
    // The device's hold on each application; the reference taken while collecting goes with `apps`.
    for (CObjectRef<CApplicationBase>& app : apps) app->Release();
}

uint32_t CUKeyBase::PerformTransmit(const unsigned char* command, unsigned int* commandLength, unsigned char* answer,
                                    unsigned int* answerLength) {
    if (!answerLength) return SAR_INVALIDPARAMERR;
    if (!commandLength || (!command && *commandLength)) return SAR_INVALIDPARAMERR;
    if (!m_transport) return SAR_FAIL;
    // The key's challenge answers the command right after it: from this frame on it is nobody's.
    if (m_cardState) m_cardState->Forget(CCardStateRecord::Part::Challenge);
    if (answer) {
        // The transport writes the answer straight into the caller's buffer; one that does not
        // fit gives 0x0A000020 with its length, as the transport reports it.
        unsigned int n = *answerLength < kFrameAnswerSize ? *answerLength : kFrameAnswerSize;
        const uint32_t rc = m_transport->transmit(command, commandLength, answer, &n);
        if (rc == SAR_OK || rc == SAR_BUFFER_TOO_SMALL) *answerLength = n;
        return rc;
    }
    // A size query: the answer is received in full and only its length kept.
    std::vector<unsigned char> buffer(kFrameAnswerSize, 0);
    unsigned int n = kFrameAnswerSize;
    const uint32_t rc = m_transport->transmit(command, commandLength, buffer.data(), &n);
    if (rc == SAR_OK) *answerLength = n;
    SecureWipe(buffer.data(), n < buffer.size() ? n : buffer.size());
    return rc;
}

uint32_t CUKeyBase::Transmit_Apdu(std::vector<unsigned char>& command) {
    if (!m_exchanger) return SAR_FAIL;
    return m_exchanger->Transmit_Apdu(command);
}

uint32_t CUKeyBase::NodeAnswers() { return m_transport ? m_transport->NodeAnswers() : SAR_FAIL; }

uint32_t CUKeyBase::Transmit_Apdu(std::vector<unsigned char>& command, std::vector<unsigned char>& answer) {
    if (!m_exchanger) return SAR_FAIL;
    return m_exchanger->Transmit_Apdu(command, answer);
}

uint32_t CUKeyBase::LoadDeviceInfoOnce() {
    {
        std::lock_guard<std::mutex> guard(m_stateMutex);
        if (m_deviceInfoLoaded) return 0;
    }
    std::vector<unsigned char> label;
    const uint32_t rc = LoadDeviceInfo(label);
    if (rc != 0) return rc;
    std::lock_guard<std::mutex> guard(m_stateMutex);
    m_label.swap(label);
    m_deviceInfoLoaded = true;
    SecureWipe(label.data(), label.size());
    return 0;
}

void CUKeyBase::GetLabel(std::vector<unsigned char>& out) const {
    std::lock_guard<std::mutex> guard(m_stateMutex);
    out.insert(out.end(), m_label.begin(), m_label.end());
}

UKeyVersion CUKeyBase::GetVersion() const {
    std::lock_guard<std::mutex> guard(m_stateMutex);
    return m_version;
}

void CUKeyBase::SetVersion(const UKeyVersion& version) {
    std::lock_guard<std::mutex> guard(m_stateMutex);
    m_version = version;
}

void CUKeyBase::SetTransmit(IBehavorTransmit* transport) { m_transport.reset(transport); }
void CUKeyBase::SetBehavor(IBehavorUKey* behaviour) { m_behaviour.reset(behaviour); }
void CUKeyBase::SetFactoryKeySymm(FactoryKeySymmBase* factory) { m_factoryKeySymm.reset(factory); }
void CUKeyBase::SetFactoryHash(FactoryHashBase* factory) { m_factoryHash.reset(factory); }
void CUKeyBase::SetFactoryUKey(FactoryUKeyBase* factory) { m_factoryUKey.reset(factory); }

void CUKeyBase::SetApduTransmit(CApduTransmitBase* exchanger) {
    m_exchanger.reset(exchanger);
    if (m_exchanger) m_exchanger->SetUKeyBase(this);
}

#define FORWARD(call)                  \
    if (!m_behaviour) return SAR_FAIL; \
    return m_behaviour->call

uint32_t CUKeyBase::PerformGenRandom(int length, std::vector<unsigned char>& out) { FORWARD(GenRandom(length, out)); }
uint32_t CUKeyBase::PerformWriteLabel(const char* label) {
    if (!m_behaviour) return SAR_FAIL;
    const uint32_t rc = m_behaviour->WriteLabel(label);
    if (rc == 0 && label) {
        // The key holds it now: kept as written (at most the 32 bytes of a label).
        std::lock_guard<std::mutex> guard(m_stateMutex);
        if (m_deviceInfoLoaded) m_label.assign(label, label + strnlen(label, 32));
    }
    return rc;
}
uint32_t CUKeyBase::PerformGetDeviceInfo(Struct_DEVINFO* info) { FORWARD(GetDeviceInfo(info)); }
uint32_t CUKeyBase::PerformDevAuth(const unsigned char* data, unsigned int length) {
    if (!m_behaviour) return SAR_FAIL;
    COwnerLogIn* owner = nullptr;
    if (KeepsOwnerState()) {
        std::lock_guard<std::mutex> guard(m_stateMutex);
        owner = m_ownerLogIn.get();
    }
    // Whether a state may stand before this authentication: when none may, one that stands after
    // it is this authentication's, which the key took (so the device key's tries are back).
    const bool noneBefore = owner && owner->NoneMayStand();
    const uint32_t rc = m_behaviour->DevAuth(data, length);
    if (!owner) return rc;
    if (rc == SAR_OK) {
        owner->Note();
        InstallExitHandler();
        return rc;
    }
    // A value the key may have refused may have spent a try of the device key (a refusal of the
    // card's own, 6982, does not read as a wrong secret).
    if (rc != SAR_INVALIDPARAMERR && rc != SAR_INDATALENERR && rc != SAR_NOTSUPPORTYETERR) owner->TrySpent();
    if (!SecretRefused(rc) && EndOwnerStateLocked(noneBefore) != SAR_OK) {
        // The key may hold the state and did not take its end: noted so that this process ends
        // it again, without a hold that would keep other programs' log-ins alive.
        owner->Note(false);
        InstallExitHandler();
    }
    return rc;
}

bool CUKeyBase::KeepsOwnerState() {
    CApduBase* commands = CommandSetOfDevice(this);
    return commands && commands->KeepsOwnerState();
}

bool CUKeyBase::HoldsOwnerLogIn() const {
    std::lock_guard<std::mutex> guard(m_stateMutex);
    return m_ownerLogIn && m_ownerLogIn->Holders() != 0;
}

bool CUKeyBase::OwnerTryMayBeSpent() const {
    std::lock_guard<std::mutex> guard(m_stateMutex);
    return !m_ownerLogIn || m_ownerLogIn->TryMayBeSpent();
}

uint32_t CUKeyBase::EndOwnerStateLocked(bool ownAuthenticationOnly) {
    CApduBase* commands = CommandSetOfDevice(this);
    COwnerLogIn* owner = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_stateMutex);
        owner = m_ownerLogIn.get();
    }
    // An end that spends one of the device key's tries is sent only while they are at their
    // maximum: never twice before the owner's next authentication gives them back.
    if (commands && owner && commands->OwnerStateEndSpendsATry() && !owner->TriesAtMaximum() &&
        !ownAuthenticationOnly) {
        TOKEN_LOG_INFO << "The owner's state on " << getDevName()
                       << " is not ended: a try of the device key is not spare";
        owner->LeftStanding(false);
        return CApduBase::kOwnerStateStands;
    }
    const uint32_t rc = commands ? commands->EndOwnerState() : SAR_OK;
    DirectoryMayHaveMoved();
    if (rc != SAR_OK) {
        TOKEN_LOG_INFO << "The owner's state on " << getDevName() << " did not end, ret = 0x" << tokenlog::Hex(rc);
        // A key that kept the state through its end is not sent it again for that state.
        if (owner && rc == CApduBase::kOwnerStateStands) owner->LeftStanding(commands->OwnerStateEndSpendsATry());
        return rc;
    }
    if (owner && commands && commands->OwnerStateEndSpendsATry()) owner->TrySpent();
    if (owner) owner->Ended();
    return rc;
}

uint32_t CUKeyBase::EndOwnerLogInsLocked(uint8_t callers) {
    COwnerLogIn* owner = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_stateMutex);
        owner = m_ownerLogIn.get();
    }
    if (!owner || !owner->Release(callers)) return SAR_OK;
    return EndOwnerStateLocked();
}

void CUKeyBase::EndOwnerLogInsOfAll() {
    if (!HoldsOwnerLogIn() || LockWithin(loginends::LockWaitSeconds()) != 0) return;
    (void)EndOwnerLogInsLocked(CCallerHolds::kEveryCaller);
    unlock();
}

uint32_t CUKeyBase::EndOwnerLogInOf(HandleCaller caller) {
    {
        std::lock_guard<std::mutex> guard(m_stateMutex);
        if (!m_ownerLogIn || (m_ownerLogIn->Holders() & CCallerHolds::Bit(caller)) == 0) return SAR_OK;
    }
    // A log-in not ended here stays the caller's, for the disconnect, the exit or the next process.
    if (uint32_t locked = LockWithin(loginends::LockWaitSeconds())) return locked;
    const uint32_t rc = EndOwnerLogInsLocked(CCallerHolds::Bit(caller));
    unlock();
    return rc;
}

void CUKeyBase::EndOwnerLogInsAtExit() {
    loginends::EndAtExit<CUKeyBase>([](CUKeyBase* device) { return device->HoldsOwnerLogIn(); },
                                    [](CUKeyBase& device) { device.EndOwnerLogInsOfAll(); });
}

uint32_t CUKeyBase::PerformChangeDevAuthKey(const unsigned char* key, unsigned int length) {
    FORWARD(ChangeDevAuthKey(key, length));
}
uint32_t CUKeyBase::PerformCreateApp(const char* name, const char* adminPin, unsigned int adminPinTries,
                                     const char* userPin, unsigned int userPinTries, unsigned int createFileRights) {
    FORWARD(CreateApp(name, adminPin, adminPinTries, userPin, userPinTries, createFileRights));
}
uint32_t CUKeyBase::PerformEnumApp(char* names, unsigned int* size) { FORWARD(EnumApp(names, size)); }
uint32_t CUKeyBase::PerformDeleteApp(const char* name) { FORWARD(DeleteApp(name)); }
uint32_t CUKeyBase::PerformEnc_SSF33(const unsigned char* key, const unsigned char* in, unsigned char* out) {
    FORWARD(Enc_SSF33(key, in, out));
}
uint32_t CUKeyBase::PerformDec_SSF33(const unsigned char* key, const unsigned char* in, unsigned char* out) {
    FORWARD(Dec_SSF33(key, in, out));
}
uint32_t CUKeyBase::PerformEnc_SM1(const unsigned char* key, const unsigned char* in, unsigned char* out) {
    FORWARD(Enc_SM1(key, in, out));
}
uint32_t CUKeyBase::PerformDec_SM1(const unsigned char* key, const unsigned char* in, unsigned char* out) {
    FORWARD(Dec_SM1(key, in, out));
}
uint32_t CUKeyBase::PerformProProcessing1(const Struct_ECCPUBLICKEYBLOB* publicKey, const unsigned char* id,
                                          unsigned int idLength, std::vector<unsigned char>& out) {
    FORWARD(ProProcessing1(publicKey, id, idLength, out));
}
uint32_t CUKeyBase::PerformInitDev(const char* serialNumber) {
    if (!m_behaviour) return SAR_FAIL;
    const uint32_t rc = m_behaviour->InitDev(serialNumber);
    // The key's label and serial number may have changed: read again when next needed.
    std::lock_guard<std::mutex> guard(m_stateMutex);
    m_deviceInfoLoaded = false;
    return rc;
}
uint32_t CUKeyBase::PerformSM2_Encrypt(const Struct_ECCPUBLICKEYBLOB* publicKey, const unsigned char* data, int length,
                                       Struct_ECCCIPHERBLOB* cipher) {
    FORWARD(SM2_Encrypt(publicKey, data, length, cipher));
}
uint32_t CUKeyBase::PerformSM2_Decrypt(const Struct_ECCPRIVATEKEYBLOB* privateKey, Struct_ECCCIPHERBLOB* cipher,
                                       unsigned char* out) {
    FORWARD(SM2_Decrypt(privateKey, cipher, out));
}
uint32_t CUKeyBase::PerformSM2_Sign(const Struct_ECCPRIVATEKEYBLOB* privateKey, const unsigned char* data, int length,
                                    Struct_ECCSIGNATUREBLOB* signature) {
    FORWARD(SM2_Sign(privateKey, data, length, signature));
}
uint32_t CUKeyBase::PerformSM2_Verify(const Struct_ECCPUBLICKEYBLOB* publicKey, const unsigned char* data, int length,
                                      Struct_ECCSIGNATUREBLOB* signature) {
    FORWARD(SM2_Verify(publicKey, data, length, signature));
}
uint32_t CUKeyBase::PerformECCGenerate(unsigned int bits, Struct_ECCPUBLICKEYBLOB* publicKey,
                                       Struct_ECCPRIVATEKEYBLOB* privateKey) {
    FORWARD(ECCGenerate(bits, publicKey, privateKey));
}
uint32_t CUKeyBase::PerformRSA_GenKeyPair(unsigned int bits, Struct_RSAPUBLICKEYBLOB* publicKey,
                                          Struct_RSAPRIVATEKEYBLOB* privateKey) {
    FORWARD(RSA_GenKeyPair(bits, publicKey, privateKey));
}

#undef FORWARD
