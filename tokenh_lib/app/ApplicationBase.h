#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "linux/BaseObject.h"
#include "linux/CallerReferences.h"
#include "tokenh_lib/app/BehavorAppInterfaces.h"

class CBaseObjAppBase;
class CLoginMarker;
class CReentrantNamedLock;
class CUKeyBase;

// An open application of a device. The device family's application factory builds it and
// installs its three strategies (PIN, files, containers); every application-level operation runs
// through them. One object serves every opener of the same device and application name in a
// process; it owns a cross-process named lock, taken after the device lock around every
// operation, so that processes sharing a key serialise on it.
//
// The application keeps an explicit list of the references it holds on other objects (the
// objects it loads or creates for itself); closing it releases exactly those. While open it also
// holds one reference on its device, so the device outlives it.
class CApplicationBase : public CBaseObject {
public:
    CApplicationBase();
    ~CApplicationBase() override;
    CApplicationBase(const CApplicationBase&) = delete;
    CApplicationBase& operator=(const CApplicationBase&) = delete;

    // Device lock, then application lock, each waited for at most `count` + 1 seconds (all bits
    // set: for ever). 0; when either cannot be taken, its code (4) and nothing stays taken, so
    // the caller must not run the operation. Before Open and after Close only the device lock is
    // taken.
    uint32_t lock(unsigned long count) override;
    // Application unlock (when the calling thread holds it), then device unlock. 0.
    uint32_t unlock() override;
    // Close().
    void FinalDestruct() override;

    // The device the application belongs to.
    virtual CUKeyBase* GetUKey() const = 0;
    // Creates the objects stored in the application.
    virtual uint32_t LoadObj() { return 0; }
    // Finds the application on the device and keeps what addresses it.
    virtual uint32_t LoadAppInfo() { return 0; }
    virtual const char* GetAppName() const;
    virtual void SetAppName(const char* name);
    // Runs at every open of the application, the first and the later ones. Families whose
    // commands address the application's directory select it here (EnterDirectory(true)).
    virtual uint32_t OnOpen() { return 0; }

    // Makes the application's directory the key's current one. Another caller (a thread of this
    // process or another process) may have left any directory selected between two holds of the
    // lock, so every operation on the application's files and keys starts here. Within one hold
    // the select is sent once: later calls of the same hold answer 0 at once, unless `always`.
    // The caller holds the application lock; without it the select is always sent.
    uint32_t EnterDirectory(bool always = false);
    // Forgets that the directory was entered in this hold (before commands that leave it).
    void ForgetDirectory() { m_enteredHold.store(0); }
    // Whether the directory is the key's current one in this hold without another select.
    bool DirectoryEntered() const;
    // Records that the directory is the key's current one in this hold, as shown otherwise than
    // by a select: a read in the key's current directory found what only this application's
    // directory holds. The caller holds the application lock.
    void DirectoryShown();
    // The number of the current hold of the application lock: it changes each time a thread
    // takes the lock afresh (not re-entering it). What the holding thread read from the key
    // under one number is what the key holds until the number changes.
    uint64_t LockHold() const { return m_hold.load(); }
    // Whether the calling thread holds the application lock.
    bool LockedByCaller() const;

    // LoadAppInfo, LoadObj, then the lock record; the first failure is returned.
    uint32_t Open();
    // Drops the lock record, releases the held references (and detaches containers that other
    // holders keep alive) and the device. 0.
    uint32_t Close();
    bool IsOpen() const;
    // The name of the application lock (without the lock file's prefix): the device name
    // without backslashes, '#', '?', '{', '}', '.' and '&', then the application name, all upper
    // case, with backslashes and slashes as '$'.
    static std::string MakeLockName(const std::string& deviceName, const std::string& appName);

    // The first live application of the device (by handle) whose name equals `name` ignoring
    // ASCII case; no reference is added. Null when none.
    static CApplicationBase* FindAppByAppName(uintptr_t device, const char* name);
    // Opening as the device manager does it: the application of that device and name when one is
    // open, else a new one from the device's application factory, opened; OnOpen runs in both
    // cases. Finding, building and opening run under the device lock, so two threads never build
    // two objects for one name. The application comes back with one reference for the caller,
    // counted as the reference of the caller the thread works for, who gives it back to close
    // (ReleaseCallerReference); null with *result set on failure (0x0A000006 without a device,
    // factory or name).
    static CApplicationBase* OpenApplication(CUKeyBase* device, const char* name, uint32_t* result);

    // An object the key no longer holds as the object knows it (IObjectVerify found it stale) is
    // let go: every container of the application empties the slots that hold it, a container
    // itself is marked gone (CObjectContainerBase::MarkGone), and the application drops its own
    // reference. The caller holds the application lock and a reference of its own on the object.
    void ForgetObject(CBaseObjAppBase* object);

    // Log-ins. A PIN verification, change or unblocking that the key takes gives the caller the
    // thread works for (CCallerScope: the program, the PKCS#11 module, the Crypt interface) a
    // log-in on the application, which it holds until it ends it (one the key refused gives
    // nothing; one whose outcome is unknown is ended on the key at once, PinPresented): a
    // clearing of the security state ends every caller's; EndLogInOf one caller's (its last
    // handle of the application or of the device closed, the PKCS#11 module's last session); the
    // application's close and the process's exit (EndLogInsAtExit) those left.
    // When the last caller's goes and no other live process of this account holds a log-in on the
    // application (CLoginMarker), the security state is cleared on the key, so that no later
    // program finds the log-in there. The caller holds the application lock unless said otherwise.
    //
    // Whether the family keeps its log-ins on the key (a .PFX token keeps its PIN in memory only).
    virtual bool KeepsLogInOnKey() const { return true; }
    // Ends the application's log-in on the key when no caller holds one any more; by default the
    // PIN strategy's clearing of the security state. The caller holds the application lock.
    virtual uint32_t EndLogInOnKey() { return PerformClearSecureState(); }
    // Ends `caller`'s log-in; takes the application lock itself, waiting a few seconds at most
    // (the log-in stays the caller's when the key stays busy). 0, or the lock's or the clearing's
    // failure.
    uint32_t EndLogInOf(HandleCaller caller);
    // The first time this process uses the application: a log-in on the key that no live process
    // of this account holds (a crashed program's) is cleared. Takes the application lock itself.
    void EndLogInLeftBehind();
    // Whether a caller of this process holds a log-in on the application.
    bool HoldsLogIn() const { return LogIns() != 0; }
    // At the process's exit (or the library's unloading): every log-in ends as the last caller's
    // end does, each application's locks waited for a second at most and all of them for two
    // seconds (another thread or process may hold them for long); one that stays busy keeps its
    // log-in, which the next process of this account to use the application clears
    // (EndLogInLeftBehind).
    static void EndLogInsAtExit();

    // References the application holds: Hold adds one and records it; Drop releases one recorded
    // reference (false when the application holds none on the object).
    void HoldReference(CBaseObject* object);
    bool DropReference(CBaseObject* object);
    bool HoldsReference(const CBaseObject* object) const;

    // The application takes ownership of each strategy (a previous one is deleted).
    void SetBehavorPIN(IBehavorAppPIN* behavior) { m_behavorPIN.reset(behavior); }
    void SetBehavorFile(IBehavorAppFile* behavior) { m_behavorFile.reset(behavior); }
    void SetBehavorApp(IBehavorApp* behavior) { m_behavorApp.reset(behavior); }
    IBehavorAppPIN* GetBehavorPIN() const { return m_behavorPIN.get(); }
    IBehavorAppFile* GetBehavorFile() const { return m_behavorFile.get(); }
    IBehavorApp* GetBehavorApp() const { return m_behavorApp.get(); }

    // Forwarders to the strategies; the caller holds the application lock. 0x0A000003 when the
    // strategy is missing.
    uint32_t PerformVerifyPIN(unsigned type, const char* PIN, unsigned* retryCount);
    uint32_t PerformChangePIN(unsigned type, const char* oldPIN, const char* newPIN, unsigned* retryCount);
    uint32_t PerformUnBlockPIN(const char* adminPIN, const char* newUserPIN, unsigned* retryCount);
    uint32_t PerformGetPINInfo(unsigned type, unsigned* maxRetryCount, unsigned* remainRetryCount, char* defaultPin);
    uint32_t PerformClearSecureState();
    uint32_t PerformFileEnum(char* names, unsigned* size);
    uint32_t PerformFileCreate(const char* name, unsigned size, unsigned readRights, unsigned writeRights);
    uint32_t PerformFileDelete(const char* name);
    uint32_t PerformFileGetInfo(const char* name, Struct_FILEATTRIBUTE* info);
    uint32_t PerformFileRead(const char* name, unsigned offset, unsigned size, unsigned char* out, unsigned* outLen);
    uint32_t PerformFileWrite(const char* name, unsigned offset, unsigned char* data, unsigned len);
    uint32_t PerformGetDeviceRight() const;
    uint32_t PerformContainerCreate(const char* name);
    uint32_t PerformContainerDelete(const char* name);
    uint32_t PerformContainerEnum(char* names, unsigned* size);
    // The container's handle comes with one reference, counted as the reference of the caller the
    // thread works for.
    uint32_t PerformContainerOpen(const char* name, void** handle);

protected:
    // The family's select of the application's directory (none for families whose commands
    // name the application themselves). 0 or the key's code.
    virtual uint32_t SelectDirectory() { return 0; }

private:
    std::shared_ptr<CReentrantNamedLock> LockRecord() const;
    // The device lock and the application lock, each waited for `waitSeconds` at most (0: taken
    // only when free now or held by the calling thread): 0, or 4 and nothing held.
    uint32_t LockWithin(int waitSeconds);
    // Log-ins (see EndLogInOf): the callers holding one in this process (one bit each; a child
    // forked since holds none of its parent's), a new one noted, all ended by a clearing, and
    // the end of `callers`' ones, with the lock held.
    uint8_t LogIns() const;
    // `holdMarker`: false for a log-in noted only so that this process clears the key again, which
    // keeps no other process's log-in alive.
    void NoteLogIn(bool holdMarker = true);
    // The outcome `rc` of a command that presented a PIN (see the log-ins above); `rc` unchanged.
    uint32_t PinPresented(uint32_t rc);
    // A PIN the key may have taken, whose outcome is unknown: the state is cleared on the key.
    void EndUnknownLogIn();
    void NoteLoggedOut();
    uint32_t EndLogInsLocked(uint8_t callers);
    // At Close: the log-ins left end (bounded at the process's exit).
    void EndLogInsOnClose();

    std::unique_ptr<IBehavorAppPIN> m_behavorPIN;
    std::unique_ptr<IBehavorAppFile> m_behavorFile;
    std::unique_ptr<IBehavorApp> m_behavorApp;
    std::string m_name;
    // Guards the lock record, the held references and the held device.
    mutable std::mutex m_stateMutex;
    // Shared so that a thread waiting on the lock keeps it alive when Close drops it.
    std::shared_ptr<CReentrantNamedLock> m_lockRecord;
    std::vector<CBaseObject*> m_held;
    CUKeyBase* m_heldDevice = nullptr;
    // See LockHold; changed only by the thread that takes the lock.
    std::atomic<uint64_t> m_hold{0};
    // The hold in which the directory was entered (0: none yet), and the device's count of
    // directory moves then (CUKeyBase::DirectoryMoves).
    std::atomic<uint64_t> m_enteredHold{0};
    std::atomic<uint64_t> m_enteredMoves{0};
    // Made by Open; used under the application lock.
    std::unique_ptr<CLoginMarker> m_loginMarker;
    CCallerHolds m_logIns;
};
