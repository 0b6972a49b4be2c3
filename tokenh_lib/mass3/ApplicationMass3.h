#pragma once
#include <cstdint>
#include <mutex>
#include <string>

#include "tokenh_lib/app/ApplicationBase.h"
#include "tokenh_lib/app/BehavorAppNotOffered.h"
#include "tokenh_lib/app/PinObservers.h"
#include "util/SecureMemory.h"

class CObjectContainerMass3;

// The one application of a .PFX file used as a token: no storage of its own, one container
// ("Default") that is the file's content, and a PIN that the file's MAC checks. The PIN, once
// verified, is kept in memory (wiped when cleared and when the application goes) for the
// containers opened later; the containers listen to the PIN events.
class CApplicationMass3 : public CApplicationBase {
public:
    CApplicationMass3();
    ~CApplicationMass3() override;

    CUKeyBase* GetUKey() const override { return m_device; }
    void SetUKey(CUKeyBase* device) { m_device = device; }
    const char* GetAppName() const override { return m_name.c_str(); }
    void SetAppName(const char* name) override { m_name = name ? name : ""; }
    // The kept PIN is the log-in: it lives in this process's memory only.
    bool KeepsLogInOnKey() const override { return false; }

    // The device's folder, the application name and a backslash.
    std::string GetFolder() const;
    // The file the token is: the device name when it names a readable file, else the device
    // name without its 4-character prefix (as in "PFX:/home/u/key.pfx").
    std::string GetFilePath() const;
    // Reads the whole file with the PIN, as a container does (CObjectContainerMass3::ReadToken's
    // results): 0 only when the PIN opens the file and the token can serve what it holds.
    uint32_t CheckPin(const char* pin) const;

    // The kept PIN (empty when none).
    void KeepPin(const char* pin);
    void ForgetPin();
    bool HasPin() const;
    // A copy of the kept PIN as text, for a container that reads the file.
    SecureBytes KeptPin() const;

    // The PIN observers, under their historical names as well.
    CPinObservers& Observers() { return m_observers; }
    // `o`: a handle object with the interface (a container).
    template <class O>
    size_t AddNodifyVerifyPIN(O* o) {
        return m_observers.AddVerify(o);
    }
    template <class O>
    size_t AddNodifyClearSecureState(O* o) {
        return m_observers.AddClear(o);
    }
    void RemoveNotifyVerifyPIN(IVerifyPIN* o) { m_observers.RemoveVerify(o); }
    void RemoveNotifyClearSecureState(IClearSecureState* o) { m_observers.RemoveClear(o); }
    uint32_t InvokeNotifyVerifyPIN(unsigned type, const char* PIN, unsigned* retryCount) {
        return m_observers.NotifyVerify(type, PIN, retryCount);
    }
    uint32_t InvokeNotifyClearSecureState() { return m_observers.NotifyClear(); }

private:
    CUKeyBase* m_device = nullptr;
    std::string m_name;
    mutable std::mutex m_pinMutex;
    SecureBytes m_pin;
    CPinObservers m_observers;
};

// Makes the application's container; built on the spot.
class FactoryApplicationMass3 {
public:
    explicit FactoryApplicationMass3(CApplicationMass3* app) : m_app(app) {}
    // A container without storage, registered with the application's PIN observers.
    CObjectContainerMass3* CreateContainer();

private:
    CApplicationMass3* m_app;
};

// Verification reads the file with the PIN whether or not a container is open, then tells the
// containers and keeps the PIN; clearing forgets it. Nothing else is offered.
class BehavorAppPINMass3 : public BehavorAppPINNotOffered {
public:
    explicit BehavorAppPINMass3(CApplicationMass3* app) : m_app(app) {}
    uint32_t ClearSecureState() override;
    // The file has one PIN, the user's: another type gives 0x0A000003.
    uint32_t VerifyPIN(unsigned type, const char* PIN, unsigned* retryCount) override;

private:
    CApplicationMass3* m_app;
};

// The file holds no user files: every operation gives 0x0A000003.
class BehavorAppFileMass3 : public BehavorAppFileNotOffered {
public:
    explicit BehavorAppFileMass3(CApplicationMass3* app) : m_app(app) {}

private:
    [[maybe_unused]] CApplicationMass3* m_app;
};

// One container, listed as "Default"; opened under any name, held by the application (which
// keeps it listening to PIN events) and by each caller.
class BehavorAppMass3 : public BehavorAppNotOffered {
public:
    explicit BehavorAppMass3(CApplicationMass3* app) : m_app(app) {}
    uint32_t ContainerEnum(char* names, unsigned* size) override;
    uint32_t ContainerOpen(const char* name, void** handle) override;

private:
    CApplicationMass3* m_app;
};
