#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "linux/BaseObject.h"
#include "linux/CallerReferences.h"
#include "linux/Pkcs_UserMutex.h"
#include "tokenh_lib/device/ApduContext.h"
#include "tokenh_lib/device/SkfRecordsFwd.h"

class CApduTransmitBase;
class CCardStateRecord;
class COwnerLogIn;
class CReentrantNamedLock;
class FactoryHashBase;
class FactoryKeySymmBase;
class FactoryUKeyBase;
class IBehavorTransmit;
class IBehavorUKey;

// Hardware and firmware version bytes of a key.
struct UKeyVersion {
    uint8_t hwMajor = 0;
    uint8_t hwMinor = 0;
    uint8_t fwMajor = 0;
    uint8_t fwMinor = 0;
};

// One connected key, known by its device name. The base of every family's device class: it owns
// the parts the family selection wires to it (frame transport, APDU exchanger, device behaviour,
// factories), carries the key's version bytes and label, and owns the per-device named lock that
// serialises commands to the key across threads and processes. Device-level operations enter
// through the Perform operations and go to the family's behaviour; the caller holds the device
// lock around them.
class CUKeyBase : public CBaseObject, public ApduContext {
public:
    CUKeyBase();
    ~CUKeyBase() override = 0;
    CUKeyBase(const CUKeyBase&) = delete;
    CUKeyBase& operator=(const CUKeyBase&) = delete;

    // Per-thread re-entrant device lock. 0; 4 when the lock cannot be taken within `count`
    // retries or the device has no lock record (not connected).
    uint32_t lock(unsigned long count) override;
    // The same lock waited for `waitSeconds` at most (0: taken only when it is free now or held
    // by the calling thread): 0, or 4 and nothing changes.
    uint32_t LockWithin(int waitSeconds);
    // 0; 0xFFFFFFFF when the calling thread does not hold the lock or there is no lock record.
    uint32_t unlock() override;
    // Releasing the last reference disconnects the device.
    void FinalDestruct() override;

    virtual CApduTransmitBase* GetApduTransmit();
    virtual FactoryKeySymmBase* GetFactoryKeySymm();
    virtual FactoryHashBase* GetFactoryHash();
    virtual FactoryUKeyBase* GetFactoryUKey();
    // The device's frame exchange (PerformTransmit); also its ApduContext operation.
    uint32_t transmit(const unsigned char* command, unsigned int* commandLength, unsigned char* answer,
                      unsigned int* answerLength) override;

    // Family operations used by the connect sequence; each returns 0 on success.
    virtual uint32_t checkdev() = 0;
    virtual uint32_t GetProperty() = 0;
    virtual uint32_t ConnectDevice() = 0;
    virtual uint32_t DisConnectDevice() = 0;
    // Appends the key's label.
    virtual uint32_t LoadDeviceInfo(std::vector<unsigned char>& label) = 0;
    // The serial number text, kept by the device until its next call.
    virtual const char* GetSerailNumber() const = 0;
    // Fills the four version bytes.
    virtual uint32_t MakeVersion() = 0;

    // The first device object whose name equals `name` ignoring ASCII case (not one that
    // getOrConnect is still connecting, nor one a forked child inherited from its parent), with a
    // reference added for the caller (who releases it, for example through CObjectRef); null when
    // none.
    static CUKeyBase* getInstance(const char* name);
    // The device object with this handle, with a reference added; null when none.
    static CUKeyBase* getInstance(void* handle);
    // A new wired, unconnected device object of the family the name selects, with reference
    // count 0 and `name` stored; null with CBaseObject::s_resultCode = 0x0A000003 when no family
    // serves the name.
    static CUKeyBase* createInstance(const char* name);
    static void destroyInstance(CUKeyBase* device);
    // The one device object of a name: the existing one, or a new one that is created and
    // connected here. Returned with a reference added for the caller; null on failure with
    // *result set (0x0A000003 when no family serves the name, else the connect's result) and
    // *noFamily, when given, telling the two apart.
    // Two threads never make two objects for one name: the second to take the key's lock finds
    // the first's object. Waiting for a busy key holds up no caller of another key. A new
    // object's key held by another thread or process is waited for `waitSeconds` at most (-1:
    // without limit; 0: not at all): null with *result 4 when the time is up.
    static CUKeyBase* getOrConnect(const char* name, uint32_t* result, bool* noFamily = nullptr, int waitSeconds = -1);

    // Builds the lock record, takes the lock and runs ConnectDevice, checkdev, GetProperty,
    // MakeVersion; then reads the label (its failure is ignored) and releases the lock. 0, or
    // the first failing step's result (the lock record is then destroyed). A device that is
    // already connected answers 0.
    uint32_t Connect();
    // ReleaseAll, DisConnectDevice, then destroys the lock record (the lock file stays). 0.
    uint32_t DisConnect();
    // Releases the device's hold on each of its applications; one that is still used elsewhere
    // stays alive.
    void ReleaseAll();
    bool IsConnected() const;

    // One frame through the transport (answer with its status word). *answerLength: capacity of
    // `answer` on input, the answer length on output; a null answer buffer asks for the size.
    // 0x0A000006 for a null answerLength; 0x0A000020 when the answer does not fit (the needed
    // length is stored); a transport failure unchanged.
    uint32_t PerformTransmit(const unsigned char* command, unsigned int* commandLength, unsigned char* answer,
                             unsigned int* answerLength);
    // Whether the key still answers on its node, asked without a command to it
    // (IBehavorTransmit::NodeAnswers): 0, or the failure's code (0x0A000023 when it does not).
    uint32_t NodeAnswers();
    uint32_t Transmit_Apdu(std::vector<unsigned char>& command);
    uint32_t Transmit_Apdu(std::vector<unsigned char>& command, std::vector<unsigned char>& answer);

    // Counts the device operations that may have left another directory of the key selected
    // (an application compares the count to know whether the directory it entered still holds).
    void DirectoryMayHaveMoved() { m_directoryMoves.fetch_add(1); }
    uint64_t DirectoryMoves() const { return m_directoryMoves.load(); }

    // The key's security state (its log-ins) as far as this process can tell it ended: a family
    // whose card cannot be asked for its state (Mass0) keeps a log-in in memory only while the
    // count stays the one it had at the log-in. It counts each command the key refused for its
    // security state, each select this process made that ends the state on a key that keeps one
    // state, that of the directory selected last (DirectorySelected), and each command of a
    // caller's own that may have selected anything (DirectoryUnknown).
    void SecurityStateEnded() { m_securityEnds.fetch_add(1); }
    uint64_t SecurityStateEnds() const { return m_securityEnds.load(); }
    // This process selected a directory of the key (`masterFile`: the master file): selecting the
    // master file, or a directory other than the one selected last, ends the key's security
    // state. The caller holds the device lock.
    void DirectorySelected(uint16_t id, bool masterFile);
    // A command this process sent but cannot follow (SKF_Transmit) may have selected anything.
    void DirectoryUnknown();

    // Which caller the key's transient state belongs to, machine-wide (linux/CardStateRecord.h):
    // the challenge it gave last and the digest it runs. Null for a family whose card keeps no
    // such state for a caller (CApduBase::KeepsCallersState) or before the key is connected. The
    // caller holds the device lock while it uses it. Every frame sent to the key ends the
    // challenge's claim (PerformTransmit): a challenge answers the command right after it.
    CCardStateRecord* CardState() const { return m_cardState.get(); }

    // Ends `caller`'s owner's log-in; takes the device lock itself, waiting a few seconds at most
    // (the log-in stays the caller's when the key stays busy). 0, or the lock's or the key's
    // failure.
    uint32_t EndOwnerLogInOf(HandleCaller caller);
    // Whether a caller of this process holds the owner's log-in.
    bool HoldsOwnerLogIn() const;
    // Whether a try of the device key may have been spent since the key last took a device
    // authentication (COwnerLogIn::TryMayBeSpent); true for a family that keeps no owner's state.
    bool OwnerTryMayBeSpent() const;
    // At the process's exit: every owner's log-in ends as its last holder's end does, each key's
    // lock waited for a second at most and all of them for two seconds; one left (a key that
    // stays busy) is ended by the next process of this account that connects the key.
    static void EndOwnerLogInsAtExit();

    std::string getDevName() const;
    void GetLabel(std::vector<unsigned char>& out) const;
    // Reads the key's label (and what else the family's LoadDeviceInfo keeps) once: when the key
    // is connected, or, for a family whose read selects the key's master file (which ends every
    // log-in on the key, other processes' too: the card's rule), the first time it is needed. A
    // label this process writes is kept as written; an initialisation makes it read again. 0, or
    // the read's failure (nothing kept, read again next time). The caller holds the device lock.
    uint32_t LoadDeviceInfoOnce();
    // Whether LoadDeviceInfo selects the key's master file (and is therefore left out of Connect).
    virtual bool DeviceInfoSelectsMasterFile() const { return false; }
    // Rebuilds the key's file system with its key information and applications (SKF_InitKeyInfo):
    // offered by the families that can (the tax-disk Mass0 keys), 0x0A000006 for any other
    // device. The caller holds the device lock.
    virtual uint32_t InitKeyInfo(const char* keyInfo, const char* text, const unsigned char* data, unsigned int length,
                                 const char* adminPin, const char* userPin);
    UKeyVersion GetVersion() const;
    // The lock name of a device name: "Vortan_" + the name lower-cased, '/' and '\' as '$'.
    static std::string MakeLockName(const char* deviceName);
    // The name the key's named locks (the device's and its applications') are made from: the
    // device name, unless several names reach one key (the PCIe slots), where every name of the
    // key gives the same one.
    virtual std::string LockKeyName() const { return getDevName(); }
    // The node the key's lock takes besides its lock file, so that no account that replaces the
    // file can let two programs drive the key at once (linux/Pkcs_UserMutex.h): the node the
    // key's commands open, byte kOwnKeyByte. A family that reaches its key through no node has
    // none.
    virtual KeyNode LockNode() const { return KeyNode{getDevName(), kOwnKeyByte}; }
    // The bytes of a node: the lock of the one key behind it takes kOwnKeyByte; a node that serves
    // several keys (a PCIe card's slots) gives the key of slot n kFirstSlotByte + n, and byte 0 to
    // the lock of the node itself. No two locks of one process ever take the same byte.
    static constexpr unsigned kOwnKeyByte = 1;
    static constexpr unsigned kFirstSlotByte = 2;

    uint32_t PerformGenRandom(int length, std::vector<unsigned char>& out);
    uint32_t PerformWriteLabel(const char* label);
    uint32_t PerformGetDeviceInfo(Struct_DEVINFO* info);
    // A device authentication the key takes is the owner's log-in of the caller the thread works
    // for (COwnerLogIn), held until that caller's last device handle closes (EndOwnerLogInOf), the
    // device disconnects or the process exits (EndOwnerLogInsAtExit); the last holder of this
    // account ends the state on the key (CApduBase::EndOwnerState). One the key refused claims
    // nothing; one whose outcome is unknown is ended on the key at once. A family whose device
    // authentication leaves no state on the key (Mass0) keeps nothing. The caller holds the
    // device lock.
    uint32_t PerformDevAuth(const unsigned char* data, unsigned int length);
    uint32_t PerformChangeDevAuthKey(const unsigned char* key, unsigned int length);
    uint32_t PerformCreateApp(const char* name, const char* adminPin, unsigned int adminPinTries, const char* userPin,
                              unsigned int userPinTries, unsigned int createFileRights);
    uint32_t PerformEnumApp(char* names, unsigned int* size);
    uint32_t PerformDeleteApp(const char* name);
    uint32_t PerformEnc_SSF33(const unsigned char* key, const unsigned char* in, unsigned char* out);
    uint32_t PerformDec_SSF33(const unsigned char* key, const unsigned char* in, unsigned char* out);
    uint32_t PerformEnc_SM1(const unsigned char* key, const unsigned char* in, unsigned char* out);
    uint32_t PerformDec_SM1(const unsigned char* key, const unsigned char* in, unsigned char* out);
    uint32_t PerformProProcessing1(const Struct_ECCPUBLICKEYBLOB* publicKey, const unsigned char* id,
                                   unsigned int idLength, std::vector<unsigned char>& out);
    uint32_t PerformInitDev(const char* serialNumber);
    uint32_t PerformSM2_Encrypt(const Struct_ECCPUBLICKEYBLOB* publicKey, const unsigned char* data, int length,
                                Struct_ECCCIPHERBLOB* cipher);
    uint32_t PerformSM2_Decrypt(const Struct_ECCPRIVATEKEYBLOB* privateKey, Struct_ECCCIPHERBLOB* cipher,
                                unsigned char* out);
    uint32_t PerformSM2_Sign(const Struct_ECCPRIVATEKEYBLOB* privateKey, const unsigned char* data, int length,
                             Struct_ECCSIGNATUREBLOB* signature);
    uint32_t PerformSM2_Verify(const Struct_ECCPUBLICKEYBLOB* publicKey, const unsigned char* data, int length,
                               Struct_ECCSIGNATUREBLOB* signature);
    uint32_t PerformECCGenerate(unsigned int bits, Struct_ECCPUBLICKEYBLOB* publicKey,
                                Struct_ECCPRIVATEKEYBLOB* privateKey);
    uint32_t PerformRSA_GenKeyPair(unsigned int bits, Struct_RSAPUBLICKEYBLOB* publicKey,
                                   Struct_RSAPRIVATEKEYBLOB* privateKey);

    // Wiring, done by the family selection before the object is handed to anyone. The device
    // takes ownership of each part (a part set before is deleted); the exchanger gets this
    // device as its device.
    void SetTransmit(IBehavorTransmit* transport);
    void SetBehavor(IBehavorUKey* behaviour);
    void SetFactoryKeySymm(FactoryKeySymmBase* factory);
    void SetFactoryHash(FactoryHashBase* factory);
    void SetFactoryUKey(FactoryUKeyBase* factory);
    void SetApduTransmit(CApduTransmitBase* exchanger);
    void SetDevName(const char* name);

protected:
    // For MakeVersion of the families.
    void SetVersion(const UKeyVersion& version);
    IBehavorTransmit* GetTransmit() const { return m_transport.get(); }
    IBehavorUKey* GetBehavor() const { return m_behaviour.get(); }

private:
    std::shared_ptr<CReentrantNamedLock> CurrentLockRecord() const;
    // Whether the family's device authentication leaves a state on the key.
    bool KeepsOwnerState();
    // The owner's state ended on the key by the family; recorded as ended when the key took it.
    // An end that spends a try of the device key is sent only while the tries are at their
    // maximum, or (`ownAuthenticationOnly`) when a state that stands can only be the one the
    // caller's authentication just gave, which gave the tries back. The caller holds the device
    // lock.
    uint32_t EndOwnerStateLocked(bool ownAuthenticationOnly = false);
    // `callers`' owner's log-ins end (see PerformDevAuth). The caller holds the device lock.
    uint32_t EndOwnerLogInsLocked(uint8_t callers);
    // Every caller's owner's log-in ends, the device lock waited for a few seconds at most (a
    // second once the exit has begun).
    void EndOwnerLogInsOfAll();

    std::unique_ptr<IBehavorTransmit> m_transport;
    std::unique_ptr<IBehavorUKey> m_behaviour;
    std::unique_ptr<FactoryKeySymmBase> m_factoryKeySymm;
    std::unique_ptr<FactoryHashBase> m_factoryHash;
    std::unique_ptr<FactoryUKeyBase> m_factoryUKey;
    std::unique_ptr<CApduTransmitBase> m_exchanger;
    UKeyVersion m_version;
    std::vector<unsigned char> m_label;
    bool m_deviceInfoLoaded = false;  // LoadDeviceInfoOnce read it
    // Shared so that a thread waiting on the lock keeps it alive when a failed connect drops it.
    std::shared_ptr<CReentrantNamedLock> m_lockRecord;
    std::string m_devName;
    // Guards m_lockRecord, m_label, m_deviceInfoLoaded and m_version between threads of this process.
    mutable std::mutex m_stateMutex;
    // Set while getOrConnect connects a new object: a lookup by name finds it only afterwards.
    std::atomic<bool> m_connecting{false};
    // Made by Connect; used under the device lock.
    std::unique_ptr<COwnerLogIn> m_ownerLogIn;
    // Made by Connect for a family whose card keeps state for a caller; used under the device lock.
    std::unique_ptr<CCardStateRecord> m_cardState;
    std::atomic<uint64_t> m_directoryMoves{0};
    std::atomic<uint64_t> m_securityEnds{0};
    // The directory this process selected last (kNoDirectory: not known), under the device lock.
    static constexpr uint32_t kNoDirectory = 0xFFFFFFFF;
    std::atomic<uint32_t> m_selectedDirectory{kNoDirectory};
};
