#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QString>

#include "include/skf_records.h"
#include "tokendesk/CryptCert.h"
#include "tokendesk/ObjTree.h"

class QStandardItem;
class QStandardItemModel;

// Asked between the key calls of a probe: false stops the probe before its next call (the key
// was pulled out meanwhile, or the tool is closing).
using KeepProbing = std::function<bool()>;

// Result of CApplicationControl::ChangePIN when the tree holds no application of that name.
constexpr ULONG kAppNotInModel = 0x8A000001;

// Names read from a key are 8-bit texts, held one character per byte.
QString FromKeyText(const std::string& text);
QString FromKeyText(const char* field, size_t fieldSize);  // up to the first NUL within the field
std::string ToKeyText(const QString& text);

// The signature, encryption and CA certificates of a container, each optional.
class CCertificateControl {
public:
    // Reads the three certificates of an open container; a certificate that cannot be read
    // leaves its slot empty. Always 0.
    ULONG EnumCerts(HCONTAINER container, const std::string& containerName, const KeepProbing& keep = {});
    void clear();
    void DisplayCertTree(QStandardItem* parent);

    Crypt_Cert* SignCert() const { return m_sign.get(); }
    Crypt_Cert* EncCert() const { return m_enc.get(); }
    Crypt_Cert* CaCert() const { return m_ca.get(); }

private:
    std::unique_ptr<Crypt_Cert> m_sign;
    std::unique_ptr<Crypt_Cert> m_enc;
    std::unique_ptr<Crypt_Cert> m_ca;
};

class CContainer : public IObjTree {
public:
    explicit CContainer(std::string name) : m_name(std::move(name)) {}
    const std::string& GetName() const { return m_name; }
    // Opens the container, reads its certificates and closes it; the open's failure is returned.
    ULONG EnumCerts(HAPPLICATION application, const std::string& name, const KeepProbing& keep = {});
    ULONG EnumCerts(HCONTAINER container, const KeepProbing& keep = {});
    void clear() { m_certs.clear(); }
    void DisplayCertTree(QStandardItem* parent);
    const CCertificateControl& Certs() const { return m_certs; }

private:
    std::string m_name;
    CCertificateControl m_certs;
};

class CContainerControl {
public:
    // Lists the containers of an open application and reads each one; a container that cannot
    // be opened is left out. The listing's failure is returned, else the last container's result.
    ULONG EnumContainers(HAPPLICATION application, const KeepProbing& keep = {});
    void clear() { m_containers.clear(); }
    void DisplayCertTree(QStandardItem* parent);
    const std::vector<std::unique_ptr<CContainer>>& Containers() const { return m_containers; }

private:
    std::vector<std::unique_ptr<CContainer>> m_containers;
};

class CApplication : public IObjTree {
public:
    explicit CApplication(std::string name) : m_name(std::move(name)) {}
    const std::string& GetName() const { return m_name; }
    // Opens the application, lists its containers and closes it.
    ULONG EnumContainers(DEVHANDLE device, const std::string& name, const KeepProbing& keep = {});
    ULONG EnumContainers(HAPPLICATION application, const KeepProbing& keep = {});
    // Opens the application, changes the user PIN (PINs as NUL-terminated UTF-8) and closes it.
    ULONG ChangePIN(DEVHANDLE device, const char* oldPin, const char* newPin, ULONG* retryCount);
    void clear() { m_containers.clear(); }
    void DisplayCertTree(QStandardItem* parent);
    const CContainerControl& Containers() const { return m_containers; }

private:
    std::string m_name;
    CContainerControl m_containers;
};

class CApplicationControl {
public:
    // Lists the key's applications and reads each, in place of those read before; an
    // application whose containers cannot be listed is left out. Returns the listing's failure
    // (no application is then held), else the last application's result.
    ULONG EnumApplication(DEVHANDLE device, const KeepProbing& keep = {});
    // The same on a connection of its own; the connection's failure, else the result above.
    ULONG EnumApplication(const std::string& deviceName, const KeepProbing& keep = {});
    ULONG ChangePIN(DEVHANDLE device, const std::string& appName, const char* oldPin, const char* newPin,
                    ULONG* retryCount);
    void clear() { m_apps.clear(); }
    void DisplayCertTree(QStandardItem* parent);
    const std::vector<std::unique_ptr<CApplication>>& Applications() const { return m_apps; }

private:
    std::vector<std::unique_ptr<CApplication>> m_apps;
};

// One plugged-in key. Its applications, containers and certificates are read once by the probe;
// its label and device information are read afresh on every display.
class CDevice : public IObjTree {
public:
    explicit CDevice(std::string name);
    const std::string& GetName() const { return m_name; }
    // A number that no other device object of this run has. Once a device is destroyed a later
    // one may get its address, so a device is named by this number across an event loop.
    uint64_t Serial() const { return m_serial; }

    // Probe of a newly inserted key: connects, reads the device information and, when both
    // succeed, the applications over the same connection. Returns the connection's or the
    // information's failure, else 0 (applications that cannot be read are left out).
    // `keep` is asked before each key call; when it says no, the probe ends with 0x0A000023.
    ULONG OnInsert(const KeepProbing& keep = {});
    // The same at start-up and refresh: 0 whenever the key could be connected.
    ULONG OnInit();
    void OnRemove();
    void OnExit();

    // The label, or "未格式化的设备 !!" when the key cannot be read.
    QString GetLabel();
    ULONG GetTokenInfo(DEVINFO* info);
    // Appends the key's rows as a top-level row of `model`; `byName` shows the device name in
    // place of the label.
    void DisplayCertTree(QStandardItemModel* model, bool flag, bool byName);

    // PINs as NUL-terminated UTF-8.
    ULONG ChangePIN(const std::string& appName, const char* oldPin, const char* newPin, ULONG* retryCount);
    ULONG ChangeLabel(const std::string& label);
    ULONG GetPinInfo(ULONG* remainRetryCount);

    const CApplicationControl& Applications() const { return m_apps; }

private:
    ULONG Probe(const KeepProbing& keep, bool init);

    std::string m_name;
    uint64_t m_serial;
    CApplicationControl m_apps;
};
