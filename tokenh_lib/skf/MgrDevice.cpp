#include "tokenh_lib/skf/MgrDevice.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "include/skf.h"
#include "linux/CardStateRecord.h"
#include "linux/libDeviceProtocol/DevEventWaiter.h"
#include "linux/libDeviceProtocol/DevicePathConfig.h"
#include "linux/libDeviceProtocol/sg_transmit_apdu.h"
#include "tokenh_lib/apdu/ApduBase.h"
#include "tokenh_lib/app/ApplicationBase.h"
#include "tokenh_lib/device/BootLoader.h"
#include "tokenh_lib/device/CommandSetDevice.h"
#include "tokenh_lib/device/FactoryUKey.h"
#include "tokenh_lib/device/UKeyBase.h"
#include "tokenh_lib/skf/BlobChecks.h"
#include "tokenh_lib/skf/SkfManager.h"
#include "util/ByteReader.h"
#include "util/ErrorCodes.h"
#include "util/SecureMemory.h"
#include "util/UnloadDestroyed.h"

using skf::HandleOf;
using skf::WithObject;

namespace {

// A device operation under the device lock. It may leave any directory of the key selected: an
// application that entered its directory in the same hold of its lock selects it again.
template <class T, class F>
uint32_t WithLocked(const void* handle, F&& op) {
    return skf::WithLocked<T>(handle, [&](T& device) -> uint32_t {
        const uint32_t rc = op(device);
        device.DirectoryMayHaveMoved();
        return rc;
    });
}

// The key owner's right to erase the key or send it to its boot loader, as the device's card
// tells it (CApduBase::CheckOwnerRight). A device without a command set (a .PFX file) has no
// owner to ask; what it does not offer it answers itself.
uint32_t CheckOwnerRight(CUKeyBase& device) {
    CApduBase* commands = CommandSetOfDevice(&device);
    return commands ? commands->CheckOwnerRight() : SAR_OK;
}

}  // namespace

namespace {

uint32_t Connect(const char* name, void** device, int waitSeconds) {
    if (!name || !device) return SAR_INVALIDPARAMERR;
    uint32_t rc = SAR_OK;
    bool noFamily = false;
    CUKeyBase* found = CUKeyBase::getOrConnect(name, &rc, &noFamily, waitSeconds);
    if (!found) return noFamily ? SAR_INVALIDPARAMERR : rc;
    // The reference getOrConnect added is the caller's; it is dropped by DisConnectDev.
    found->CountCallerReference();
    *device = HandleOf(found);
    return SAR_OK;
}

}  // namespace

uint32_t CMgrDevice::ConnectDev(const char* name, void** device) { return Connect(name, device, -1); }

uint32_t CMgrDevice::ConnectDevWithin(const char* name, void** device, int waitSeconds) {
    return Connect(name, device, waitSeconds < 0 ? 0 : waitSeconds);
}

uint32_t CMgrDevice::DisConnectDev(void* device) {
    CUKeyBase* found = CUKeyBase::getInstance(device);
    if (!found) return SAR_INVALIDHANDLEERR;
    // A handle closed more often than its caller opened it: the references left belong to others
    // (other callers, the applications opened on the device), and none of them is taken.
    const bool closed = found->ReleaseCallerReference();
    // The caller's last handle of the key goes: so do its log-ins on the key's applications,
    // whose handles it may still hold, and its owner's log-in on the key.
    if (closed && !found->HeldByCaller()) {
        (void)found->EndOwnerLogInOf(CCallerScope::Current());
        const uintptr_t handle = found->GetSafeHandle();
        for (CObjectRef<CApplicationBase>& app :
             CBaseObject::CollectHeld<CApplicationBase>([handle](CApplicationBase* a) {
                 CUKeyBase* owner = a->GetUKey();
                 return owner && owner->GetSafeHandle() == handle;
             }))
            (void)app->EndLogInOf(CCallerScope::Current());
    }
    found->Release();  // the lookup's; the last release disconnects the key
    return closed ? SAR_OK : SAR_INVALIDHANDLEERR;
}

uint32_t CMgrDevice::EnumDev(char* names, uint32_t* size) {
    if (!size) return SAR_INVALIDPARAMERR;
    const std::string configured = g_deviceConfig.GetName();
    if (configured.empty()) return sg_enum(names, size);
    bool done = false;
    uint32_t rc = skf::CheckOutput(names, size, configured.size() + 2, &done);
    if (done) return rc;
    std::memcpy(names, configured.c_str(), configured.size() + 1);
    names[configured.size() + 1] = '\0';
    *size = static_cast<uint32_t>(configured.size() + 2);
    return SAR_OK;
}

uint32_t CMgrDevice::ConfigDev(const char* name) {
    if (!name) return SAR_INVALIDPARAMERR;
    g_deviceConfig.SetName(name);
    return SAR_OK;
}

uint32_t CMgrDevice::GetDevState(const char* name, uint32_t* state) {
    if (!name || !state) return SAR_INVALIDPARAMERR;
    *state = FactoryUKey::NodePresent(name) ? 1 : 0;
    return SAR_OK;
}

CDevEventWaiter& CMgrDevice::EventWaiter() {
    // The SKF interface's own waiter: its cancel ends only the waits of SKF callers, never those
    // of another owner (the PKCS#11 module's event thread waits on its own).
    static UnloadDestroyed<CDevEventWaiter> s_waiter;
    return s_waiter.object;
}

uint32_t CMgrDevice::WaitForDevEvent(char* name, uint32_t* nameLength, uint32_t* event) {
    return WaitForDevEvent(EventWaiter(), name, nameLength, event);
}

uint32_t CMgrDevice::WaitForDevEvent(CDevEventWaiter& waiter, char* name, uint32_t* nameLength, uint32_t* event,
                                     int timeoutMs) {
    if (!name || !nameLength || !event) return SAR_INVALIDPARAMERR;
    waiter.Arm();
    char node[CDevEventWaiter::kNameCapacity] = {};
    unsigned int length = 0;
    unsigned int kind = 0;
    const uint32_t rc = waiter.Wait(node, sizeof(node), &length, &kind, timeoutMs);
    // A failing event source reports its (non-zero) code; a cancelled or timed-out wait reports 0
    // and writes no event.
    if (rc != SAR_OK || kind == 0) return rc;
    *event = kind;
    if (*nameLength < length + 1) {
        *nameLength = length + 1;
        return SAR_BUFFER_TOO_SMALL;
    }
    std::memcpy(name, node, length + 1);
    *nameLength = length;
    return SAR_OK;
}

uint32_t CMgrDevice::CancelWaitForDevEvent() {
    EventWaiter().Cancel();
    return SAR_OK;
}

uint32_t CMgrDevice::LockDev(void* device, uint32_t retries) {
    return WithObject<CUKeyBase>(device, [&](CUKeyBase& d) { return d.lock(retries); });
}

uint32_t CMgrDevice::UnlockDev(void* device) {
    // An unlock from a thread that does not hold the lock changes nothing and is not an error.
    return WithObject<CUKeyBase>(device, [&](CUKeyBase& d) {
        d.unlock();
        return SAR_OK;
    });
}

uint32_t CMgrDevice::GetSerialNumber(void* device, char* serial) {
    if (!serial) return SAR_INVALIDPARAMERR;
    return WithObject<CUKeyBase>(device, [&](CUKeyBase& d) {
        // The device keeps the text it hands out until its next call: one caller at a time.
        static std::mutex s_serialMutex;
        auto known = [&] {
            std::lock_guard<std::mutex> guard(s_serialMutex);
            const char* text = d.GetSerailNumber();
            return text && *text;
        };
        // A family that reads its serial number with the device information (Mass1) knows none
        // before that is first needed; the key is waited for without the text's lock held.
        if (!known()) {
            CObjectLockGuard lock(d);
            if (lock.result() == 0) {
                (void)d.LoadDeviceInfoOnce();
                d.DirectoryMayHaveMoved();
            }
        }
        std::lock_guard<std::mutex> guard(s_serialMutex);
        const char* text = d.GetSerailNumber();
        size_t n = text ? strnlen(text, kSerialNumberMax) : 0;
        if (n) std::memcpy(serial, text, n);
        serial[n] = '\0';
        return SAR_OK;
    });
}

uint32_t CMgrDevice::InitDev(void* device, const char* serialNumber) {
    if (!serialNumber) return SAR_INVALIDPARAMERR;
    return WithLocked<CUKeyBase>(device, [&](CUKeyBase& d) { return d.PerformInitDev(serialNumber); });
}

uint32_t CMgrDevice::CreateApp(void* device, const char* name, const char* adminPin, uint32_t adminPinRetryCount,
                               const char* userPin, uint32_t userPinRetryCount, uint32_t createFileRights) {
    if (!name || !adminPin || !userPin) return SAR_INVALIDPARAMERR;
    return WithLocked<CUKeyBase>(device, [&](CUKeyBase& d) {
        return d.PerformCreateApp(name, adminPin, adminPinRetryCount, userPin, userPinRetryCount, createFileRights);
    });
}

uint32_t CMgrDevice::OpenApp(void* device, const char* name, void** app) {
    if (!name || !app) return SAR_INVALIDPARAMERR;
    CObjectRef<CUKeyBase> d = CObjectRef<CUKeyBase>::FromHandle(skf::HandleValue(device));
    if (!d) return skf::MissCode(device, SAR_INVALIDPARAMERR);
    // Finding the open object and building a new one happen under the device lock, so two
    // threads opening one name at once share one object.
    uint32_t rc = SAR_OK;
    CApplicationBase* opened = CApplicationBase::OpenApplication(d.get(), name, &rc);
    if (!opened) return rc != SAR_OK ? rc : SAR_INVALIDPARAMERR;
    // The reference OpenApplication added is the caller's (and counted as its); CloseApp drops it.
    *app = HandleOf(opened);
    return SAR_OK;
}

uint32_t CMgrDevice::CreateAndOpenApp(void* device, const char* name, const char* adminPin, uint32_t adminPinRetryCount,
                                      const char* userPin, uint32_t userPinRetryCount, uint32_t createFileRights,
                                      void** app) {
    if (!name || !adminPin || !userPin || !app) return SAR_INVALIDPARAMERR;
    // The whole sequence under the device lock (re-entrant for the steps): no other thread or
    // process sees the application between its creation and its opening or deletion.
    return WithLocked<CUKeyBase>(device, [&](CUKeyBase&) {
        uint32_t rc =
            CreateApp(device, name, adminPin, adminPinRetryCount, userPin, userPinRetryCount, createFileRights);
        if (rc != SAR_OK) return rc;
        rc = OpenApp(device, name, app);
        if (rc != SAR_OK) (void)DeleteApp(device, name);
        return rc;
    });
}

uint32_t CMgrDevice::EnumApp(void* device, char* names, uint32_t* size) {
    if (!size) return SAR_INVALIDPARAMERR;
    return WithLocked<CUKeyBase>(device, [&](CUKeyBase& d) { return d.PerformEnumApp(names, size); });
}

uint32_t CMgrDevice::DeleteApp(void* device, const char* name) {
    if (!name) return SAR_INVALIDPARAMERR;
    return WithLocked<CUKeyBase>(device, [&](CUKeyBase& d) { return d.PerformDeleteApp(name); });
}

uint32_t CMgrDevice::WriteLabel(void* device, const char* label) {
    if (!label) return SAR_INVALIDPARAMERR;
    return WithLocked<CUKeyBase>(device, [&](CUKeyBase& d) { return d.PerformWriteLabel(label); });
}

uint32_t CMgrDevice::GetDeviceInfo(void* device, Struct_DEVINFO* info) {
    if (!info) return SAR_INVALIDPARAMERR;
    return WithLocked<CUKeyBase>(device, [&](CUKeyBase& d) { return d.PerformGetDeviceInfo(info); });
}

uint32_t CMgrDevice::Transmit(void* device, const unsigned char* command, uint32_t commandLength, unsigned char* answer,
                              uint32_t* answerLength) {
    if (!answerLength || (!command && commandLength)) return SAR_INVALIDPARAMERR;
    return WithLocked<CUKeyBase>(device, [&](CUKeyBase& d) {
        unsigned int length = commandLength;
        // A caller's SELECT may leave any directory current, which ends the security state of a
        // key that keeps one for its current directory.
        if (commandLength >= 2 && command[1] == 0xA4) d.DirectoryUnknown();
        // Nor can the library tell what else it changed: a digest it started, say.
        if (CCardStateRecord* state = d.CardState()) state->ForgetAll();
        return d.PerformTransmit(command, &length, answer, answerLength);
    });
}

uint32_t CMgrDevice::GenRandom(void* device, unsigned char* out, uint32_t count) {
    if ((!out && count) || count > INT_MAX) return SAR_INVALIDPARAMERR;
    return WithLocked<CUKeyBase>(device, [&](CUKeyBase& d) {
        std::vector<unsigned char> bytes;
        uint32_t rc = d.PerformGenRandom(static_cast<int>(count), bytes);
        // The caller's buffer holds `count` bytes: never more is written, and fewer would leave
        // part of it unfilled.
        if (rc == SAR_OK && bytes.size() < count) rc = SAR_GENRANDERR;
        if (rc == SAR_OK && count) std::memcpy(out, bytes.data(), count);
        SecureWipe(bytes.data(), bytes.size());
        // The key's challenge is now the one this thread received, until the next frame to the
        // key (SKF_DevAuth answers it).
        if (rc == SAR_OK && count)
            if (CCardStateRecord* state = d.CardState())
                (void)state->Claim(CCardStateRecord::Part::Challenge, CCardStateRecord::CallingThread());
        return rc;
    });
}

uint32_t CMgrDevice::DevAuth(void* device, const unsigned char* data, uint32_t length) {
    if (!data && length) return SAR_INVALIDPARAMERR;
    return WithLocked<CUKeyBase>(device, [&](CUKeyBase& d) -> uint32_t {
        // The authentication answers the key's last challenge: sent for another caller's (or none
        // the record can vouch for), it would spend one of the device key's tries for nothing.
        CCardStateRecord* state = d.CardState();
        if (state && !state->BelongsTo(CCardStateRecord::Part::Challenge, CCardStateRecord::CallingThread()))
            return ERR_CARD_STATE_TAKEN;
        return d.PerformDevAuth(data, length);
    });
}

uint32_t CMgrDevice::ChangeDevAuthKey(void* device, const unsigned char* key, uint32_t length) {
    if (!key && length) return SAR_INVALIDPARAMERR;
    return WithLocked<CUKeyBase>(device, [&](CUKeyBase& d) { return d.PerformChangeDevAuthKey(key, length); });
}

uint32_t CMgrDevice::DevAuthAsLaidOut(void* device) {
    return WithLocked<CUKeyBase>(device, [&](CUKeyBase& d) -> uint32_t {
        CApduBase* commands = CommandSetOfDevice(&d);
        if (!commands) return SAR_NOTSUPPORTYETERR;
        std::vector<unsigned char> random, value;
        const std::vector<unsigned char> probe(8, 0);
        // A family that cannot make the value is told before anything is sent.
        uint32_t rc = commands->LaidOutDevAuthValue(probe, value);
        if (rc == SAR_OK && d.OwnerTryMayBeSpent()) rc = SAR_USER_NOT_LOGGED_IN;
        if (rc == SAR_OK) rc = d.PerformGenRandom(8, random);
        if (rc == SAR_OK && random.size() != 8) rc = SAR_GENRANDERR;
        if (rc == SAR_OK) rc = commands->LaidOutDevAuthValue(random, value);
        if (rc == SAR_OK) rc = d.PerformDevAuth(value.data(), static_cast<unsigned int>(value.size()));
        SecureWipe(value.data(), value.size());
        SecureWipe(random.data(), random.size());
        return rc;
    });
}

uint32_t CMgrDevice::EndOwnerLogIn(void* device) {
    CObjectRef<CUKeyBase> found(CUKeyBase::getInstance(device));
    if (!found) return SAR_INVALIDHANDLEERR;
    return found->EndOwnerLogInOf(CCallerScope::Current());
}

uint32_t CMgrDevice::InitDevSnLabel(void* device, const char* serialNumber, const char* label) {
    uint32_t rc = InitDev(device, serialNumber);
    if (rc != SAR_OK) return rc;
    return WriteLabel(device, label);
}

uint32_t CMgrDevice::InitKeyInfo(void* device, const char* keyInfo, const char* text, const unsigned char* data,
                                 int dataLength, const char* adminPin, const char* userPin) {
    if (!keyInfo || !adminPin || !userPin) return SAR_INVALIDPARAMERR;
    return WithLocked<CUKeyBase>(device, [&](CUKeyBase& d) -> uint32_t {
        // The second text, the bytes and their length are handed on; the rebuild does not use them.
        return d.InitKeyInfo(keyInfo, text, data, static_cast<unsigned int>(dataLength > 0 ? dataLength : 0), adminPin,
                             userPin);
    });
}

uint32_t CMgrDevice::GoBoot(void* device, BootSender send) {
    if (!send) return SAR_INVALIDPARAMERR;
    // The boot loader leaves the key without its file system: the owner's right is asked first,
    // and the command follows in the same hold of the device lock.
    return WithLocked<CUKeyBase>(device, [&](CUKeyBase& d) -> uint32_t {
        if (uint32_t rc = CheckOwnerRight(d)) return rc;
        unsigned char answer[1024] = {};
        ULONG length = sizeof(answer);
        uint32_t rc = send(device, kBootCommand, sizeof(kBootCommand), answer, &length);
        if (rc != SAR_OK) return rc;
        uint16_t sw = 0;
        if (length < 2 || length > sizeof(answer) || !ByteReader(answer + length - 2, 2).readU16BE(sw)) return SAR_FAIL;
        return sw == 0x9000 ? SAR_OK : sw;
    });
}

uint32_t CMgrDevice::ExtECCEncrypt(void* device, const Struct_ECCPUBLICKEYBLOB* publicKey, const unsigned char* plain,
                                   uint32_t plainLength, Struct_ECCCIPHERBLOB* cipher) {
    if (!publicKey || !cipher || (!plain && plainLength) || plainLength > INT_MAX) return SAR_INVALIDPARAMERR;
    if (!skf::EccPublicBlobFits(*publicKey)) return SAR_INVALIDPARAMERR;
    return WithLocked<CUKeyBase>(device, [&](CUKeyBase& d) {
        return d.PerformSM2_Encrypt(publicKey, plain, static_cast<int>(plainLength), cipher);
    });
}

uint32_t CMgrDevice::ExtECCDecrypt(void* device, const Struct_ECCPRIVATEKEYBLOB* privateKey,
                                   const Struct_ECCCIPHERBLOB* cipher, unsigned char* plain, uint32_t* plainLength) {
    if (!cipher || !privateKey || !plainLength || !skf::EccPrivateBlobFits(*privateKey)) return SAR_INVALIDPARAMERR;
    const uint32_t n = cipher->CipherLen;
    bool done = false;
    uint32_t rc = skf::CheckOutput(plain, plainLength, n, &done);
    if (done) return rc;
    // The device operation takes a writable blob: it gets a copy of the caller's, whose C2 runs
    // CipherLen bytes from Cipher on.
    std::vector<unsigned char> copy(std::max(sizeof(Struct_ECCCIPHERBLOB), offsetof(Struct_ECCCIPHERBLOB, Cipher) + n));
    std::memcpy(copy.data(), cipher, offsetof(Struct_ECCCIPHERBLOB, Cipher) + n);
    rc = WithLocked<CUKeyBase>(device, [&](CUKeyBase& d) {
        return d.PerformSM2_Decrypt(privateKey, reinterpret_cast<Struct_ECCCIPHERBLOB*>(copy.data()), plain);
    });
    if (rc == SAR_OK) *plainLength = n;
    return rc;
}

uint32_t CMgrDevice::ExtECCSign(void* device, const Struct_ECCPRIVATEKEYBLOB* privateKey, const unsigned char* data,
                                uint32_t length, Struct_ECCSIGNATUREBLOB* signature) {
    if (!privateKey || !signature || (!data && length) || length > INT_MAX) return SAR_INVALIDPARAMERR;
    if (!skf::EccPrivateBlobFits(*privateKey)) return SAR_INVALIDPARAMERR;
    return WithLocked<CUKeyBase>(
        device, [&](CUKeyBase& d) { return d.PerformSM2_Sign(privateKey, data, static_cast<int>(length), signature); });
}

uint32_t CMgrDevice::ExtECCVerify(void* device, const Struct_ECCPUBLICKEYBLOB* publicKey, const unsigned char* data,
                                  uint32_t length, const Struct_ECCSIGNATUREBLOB* signature) {
    if (!publicKey || !signature || (!data && length) || length > INT_MAX) return SAR_INVALIDPARAMERR;
    if (!skf::EccPublicBlobFits(*publicKey)) return SAR_INVALIDPARAMERR;
    Struct_ECCSIGNATUREBLOB copy = *signature;
    return WithLocked<CUKeyBase>(
        device, [&](CUKeyBase& d) { return d.PerformSM2_Verify(publicKey, data, static_cast<int>(length), &copy); });
}

uint32_t CMgrDevice::ECCGenerate(void* device, uint32_t bits, Struct_ECCPUBLICKEYBLOB* publicKey,
                                 Struct_ECCPRIVATEKEYBLOB* privateKey) {
    if (!publicKey || !privateKey) return SAR_INVALIDPARAMERR;
    return WithLocked<CUKeyBase>(device,
                                 [&](CUKeyBase& d) { return d.PerformECCGenerate(bits, publicKey, privateKey); });
}

uint32_t CMgrDevice::RSAGenerate(void* device, uint32_t bits, Struct_RSAPRIVATEKEYBLOB* privateKey) {
    if (!privateKey) return SAR_INVALIDPARAMERR;
    return WithLocked<CUKeyBase>(device, [&](CUKeyBase& d) {
        Struct_RSAPUBLICKEYBLOB scratch = {};
        return d.PerformRSA_GenKeyPair(bits, &scratch, privateKey);
    });
}

namespace {

using BlockOp = uint32_t (CUKeyBase::*)(const unsigned char*, const unsigned char*, unsigned char*);

uint32_t OnKeyBlock(void* device, BlockOp op, const unsigned char* key, const unsigned char* in, unsigned char* out) {
    if (!key || !in || !out) return SAR_INVALIDPARAMERR;
    return WithLocked<CUKeyBase>(device, [&](CUKeyBase& d) { return (d.*op)(key, in, out); });
}

}  // namespace

uint32_t CMgrDevice::SM1_ECB_Encrypt(void* device, const unsigned char* key, const unsigned char* in,
                                     unsigned char* out) {
    return OnKeyBlock(device, &CUKeyBase::PerformEnc_SM1, key, in, out);
}

uint32_t CMgrDevice::SM1_ECB_Decrypt(void* device, const unsigned char* key, const unsigned char* in,
                                     unsigned char* out) {
    return OnKeyBlock(device, &CUKeyBase::PerformDec_SM1, key, in, out);
}

uint32_t CMgrDevice::SSF33_ECB_Encrypt(void* device, const unsigned char* key, const unsigned char* in,
                                       unsigned char* out) {
    return OnKeyBlock(device, &CUKeyBase::PerformEnc_SSF33, key, in, out);
}

uint32_t CMgrDevice::SSF33_ECB_Decrypt(void* device, const unsigned char* key, const unsigned char* in,
                                       unsigned char* out) {
    return OnKeyBlock(device, &CUKeyBase::PerformDec_SSF33, key, in, out);
}

uint32_t CMgrDevice::SymmECB(void* device, uint32_t algorithm, bool encrypt, const unsigned char* key,
                             const unsigned char* in, unsigned char* out) {
    {
        CObjectRef<CUKeyBase> d = CObjectRef<CUKeyBase>::FromHandle(skf::HandleValue(device));
        if (!d) return skf::MissCode(device, SAR_INVALIDPARAMERR);
    }
    switch (algorithm) {
    case SKF_ECB_SM1: return encrypt ? SM1_ECB_Encrypt(device, key, in, out) : SM1_ECB_Decrypt(device, key, in, out);
    case SKF_ECB_SM4: return encrypt ? SM4_ECB_Encrypt(device, key, in, out) : SM4_ECB_Decrypt(device, key, in, out);
    case SKF_ECB_SSF33:
        return encrypt ? SSF33_ECB_Encrypt(device, key, in, out) : SSF33_ECB_Decrypt(device, key, in, out);
    default: return SAR_KEYINFOTYPEERR;
    }
}
