/*
 * Reads a key's content through the SKF module into a tree of objects (device, applications,
 * containers, up to three certificates per container) and appends that tree as rows of a
 * QStandardItemModel. A probe holds one device connection and opens and closes each application
 * and container in nested scopes, so every inner handle is closed before its parent's. A
 * KeepProbing callback is asked between key calls, and when it answers false the walk stops with
 * SAR_DEVICE_REMOVED. Parents own their children through unique_ptr, and display walks the same
 * tree in the same order. Label reads, device information, PIN and label changes each open a
 * connection of their own.
 */
#include "tokendesk/DeviceTree.h"

#include <atomic>
#include <cstring>

#include <QDebug>
#include <QStandardItem>
#include <QStandardItemModel>

#include "tokendesk/ISKFModule.h"
#include "tokendesk/NameList.h"
#include "util/ErrorCodes.h"

namespace {

// An empty callback never cancels, so a probe started without one (OnInit) runs to the end.
bool Keep(const KeepProbing& keep) { return !keep || keep(); }

// One connection to a key by name for the length of a scope.
class Connection {
public:
    // The result is kept so that the destructor disconnects only a connection that succeeded;
    // Handle() is meaningful only while Result() is 0.
    explicit Connection(const std::string& name) { m_rc = SkfModule().SKF_ConnectDev(name.c_str(), &m_device); }
    ~Connection() {
        if (m_rc == 0 && m_device) SkfModule().SKF_DisConnectDev(m_device);
    }
    // A copy would disconnect the same handle twice.
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ULONG Result() const { return m_rc; }
    DEVHANDLE Handle() const { return m_device; }

private:
    DEVHANDLE m_device = nullptr;
    ULONG m_rc = 0;
};

// Reads one certificate by the two-call protocol; null when it cannot be read or is empty.
template <class Export>
std::unique_ptr<Crypt_Cert> ReadCert(Export&& exportCert) {
    ULONG length = 0;
    // The first call passes a null buffer to learn the size; a zero length counts as no
    // certificate.
    if (exportCert(nullptr, &length) != 0 || length == 0) return nullptr;
    std::vector<BYTE> buffer(length, 0);
    ULONG written = length;
    if (exportCert(buffer.data(), &written) != 0) return nullptr;
    // A reported size larger than the buffer is clamped, so Crypt_Cert reads at most the bytes
    // that were allocated.
    if (written > length) written = length;
    return std::make_unique<Crypt_Cert>(buffer.data(), written);
}

}  // namespace

// Latin-1 maps each byte to one character, so ToKeyText gives back the same bytes for a name read
// from a key.
QString FromKeyText(const std::string& text) { return QString::fromLatin1(text.data(), static_cast<int>(text.size())); }

QString FromKeyText(const char* field, size_t fieldSize) {
    // strnlen keeps the scan within the field even when no NUL ends it; a 32-byte field holding
    // "ABC" then NULs gives "ABC".
    return QString::fromLatin1(field, static_cast<int>(strnlen(field, fieldSize)));
}

std::string ToKeyText(const QString& text) {
    // Characters outside Latin-1 cannot round-trip; toLatin1 replaces them.
    const QByteArray bytes = text.toLatin1();
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

// ---- certificates ----

ULONG CCertificateControl::EnumCerts(HCONTAINER container, const std::string& containerName, const KeepProbing& keep) {
    ISKFModule& skf = SkfModule();
    if (Keep(keep)) {
        // The second argument picks the certificate: 1 fills the signature slot, 0 the encryption
        // slot.
        m_sign = ReadCert([&](BYTE* buf, ULONG* len) { return skf.SKF_ExportCertificate(container, 1, buf, len); });
    }
    if (Keep(keep)) {
        // Each slot is overwritten, and left empty when ReadCert returns null; a cancelled probe
        // leaves the slots it has not reached as they were.
        m_enc = ReadCert([&](BYTE* buf, ULONG* len) { return skf.SKF_ExportCertificate(container, 0, buf, len); });
    }
    if (Keep(keep)) {
        m_ca = ReadCert([&](BYTE* buf, ULONG* len) { return skf.SKF_ExportCACertificate(container, buf, len); });
    }
    // Read failures are never reported.
    return 0;
}

void CCertificateControl::clear() {
    m_ca.reset();
    m_enc.reset();
    m_sign.reset();
}

void CCertificateControl::DisplayCertTree(QStandardItem* parent) {
    // Rows appear in the order signature, encryption, CA; empty slots add no row.
    for (Crypt_Cert* cert : {m_sign.get(), m_enc.get(), m_ca.get()}) {
        if (cert) cert->DisplayCertTree(parent);
    }
}

// ---- containers ----

ULONG CContainer::EnumCerts(HAPPLICATION application, const std::string& name, const KeepProbing& keep) {
    HCONTAINER container = nullptr;
    const ULONG rc = SkfModule().SKF_OpenContainer(application, name.c_str(), &container);
    // An open failure returns before anything is read; otherwise the container is closed whatever
    // the certificates gave.
    if (rc != 0) return rc;
    EnumCerts(container, keep);
    SkfModule().SKF_CloseContainer(container);
    return 0;
}

ULONG CContainer::EnumCerts(HCONTAINER container, const KeepProbing& keep) {
    return m_certs.EnumCerts(container, m_name, keep);
}

void CContainer::DisplayCertTree(QStandardItem* parent) {
    // The row is filled with its children before it is appended to the parent.
    auto* item = NewTreeItem(FromKeyText(m_name), this);
    m_certs.DisplayCertTree(item);
    parent->appendRow(item);
}

ULONG CContainerControl::EnumContainers(HAPPLICATION application, const KeepProbing& keep) {
    std::vector<std::string> names;
    ULONG rc = ReadNameList(
        [&](char* list, ULONG* size) { return SkfModule().SKF_EnumContainer(application, list, size); }, names, 1);
    if (rc != 0) return rc;
    for (const std::string& name : names) {
        // Checked before each container, so a pulled key stops the walk; containers read so far
        // stay in m_containers.
        if (!Keep(keep)) return SAR_DEVICE_REMOVED;
        auto container = std::make_unique<CContainer>(name);
        rc = container->EnumCerts(application, name, keep);
        // A failing container is dropped but its code stays in rc: with two containers, a failure
        // then a success gives 0, and a success then a failure gives the failure.
        if (rc == 0) m_containers.push_back(std::move(container));
    }
    return rc;
}

void CContainerControl::DisplayCertTree(QStandardItem* parent) {
    for (auto& container : m_containers) container->DisplayCertTree(parent);
}

// ---- applications ----

ULONG CApplication::EnumContainers(DEVHANDLE device, const std::string& name, const KeepProbing& keep) {
    HAPPLICATION application = nullptr;
    ULONG rc = SkfModule().SKF_OpenApplication(device, name.c_str(), &application);
    if (rc != 0) return rc;
    rc = EnumContainers(application, keep);
    // The application is closed whatever the container walk returned.
    SkfModule().SKF_CloseApplication(application);
    return rc;
}

ULONG CApplication::EnumContainers(HAPPLICATION application, const KeepProbing& keep) {
    return m_containers.EnumContainers(application, keep);
}

ULONG CApplication::ChangePIN(DEVHANDLE device, const char* oldPin, const char* newPin, ULONG* retryCount) {
    HAPPLICATION application = nullptr;
    ULONG rc = SkfModule().SKF_OpenApplication(device, m_name.c_str(), &application);
    if (rc != 0) return rc;
    // The module fills retryCount.
    rc = SkfModule().SKF_ChangePIN(application, USER_TYPE, oldPin, newPin, retryCount);
    SkfModule().SKF_CloseApplication(application);
    return rc;
}

void CApplication::DisplayCertTree(QStandardItem* parent) {
    auto* item = NewTreeItem(FromKeyText(m_name), this);
    m_containers.DisplayCertTree(item);
    parent->appendRow(item);
}

ULONG CApplicationControl::EnumApplication(DEVHANDLE device, const KeepProbing& keep) {
    // What the key holds now replaces what an earlier reading found: a key read again (a refresh
    // that finds it listed already) shows each application once, and none the key no longer has.
    m_apps.clear();
    std::vector<std::string> names;
    ULONG rc = ReadNameList(
        [&](char* list, ULONG* size) { return SkfModule().SKF_EnumApplication(device, list, size); }, names);
    if (rc != 0) {
        qDebug("SKF_EnumApplication failed, ret = 0x%x: the key is shown without applications",
               static_cast<unsigned>(rc));
        // m_apps was already emptied, so a failed listing leaves the device without applications.
        return rc;
    }
    for (const std::string& name : names) {
        if (!Keep(keep)) return SAR_DEVICE_REMOVED;
        auto app = std::make_unique<CApplication>(name);
        rc = app->EnumContainers(device, name, keep);
        // As with containers, the last application's result decides rc even when earlier ones were
        // dropped.
        if (rc == 0) m_apps.push_back(std::move(app));
    }
    return rc;
}

ULONG CApplicationControl::EnumApplication(const std::string& deviceName, const KeepProbing& keep) {
    // Checked before connecting; the connection is released when this returns, after the whole
    // walk.
    if (!Keep(keep)) return SAR_DEVICE_REMOVED;
    Connection connection(deviceName);
    if (connection.Result() != 0) return connection.Result();
    return EnumApplication(connection.Handle(), keep);
}

ULONG CApplicationControl::ChangePIN(DEVHANDLE device, const std::string& appName, const char* oldPin,
                                     const char* newPin, ULONG* retryCount) {
    for (auto& app : m_apps) {
        // The name is looked up in the model, not on the key: an application on the key but
        // missing from the last reading yields kAppNotInModel.
        if (app->GetName() == appName) return app->ChangePIN(device, oldPin, newPin, retryCount);
    }
    return kAppNotInModel;
}

void CApplicationControl::DisplayCertTree(QStandardItem* parent) {
    for (auto& app : m_apps) app->DisplayCertTree(parent);
}

// ---- devices ----

CDevice::CDevice(std::string name) : m_name(std::move(name)) {
    // Devices are made on the GUI thread and on the insertion workers at once.
    static std::atomic<uint64_t> s_lastSerial{0};
    // Atomic so that concurrent constructors get distinct numbers; the pre-increment makes the
    // first serial 1, so 0 names no device.
    m_serial = ++s_lastSerial;
}

ULONG CDevice::Probe(const KeepProbing& keep, bool init) {
    // keep is asked before connecting, after connecting and after GetDevInfo, so a pull is noticed
    // between any two key calls.
    if (!Keep(keep)) return SAR_DEVICE_REMOVED;
    ULONG rc = 0;
    {
        Connection connection(m_name);
        if (connection.Result() != 0) return connection.Result();
        if (!Keep(keep)) return SAR_DEVICE_REMOVED;
        DEVINFO info;
        // Zeroed so that fields the module leaves untouched read as zero.
        std::memset(&info, 0, sizeof info);
        rc = SkfModule().SKF_GetDevInfo(connection.Handle(), &info);
        if (rc == 0) {
            if (!Keep(keep)) return SAR_DEVICE_REMOVED;
            // Over the connection the probe holds. A failure to read them is absorbed: the key is
            // listed with the applications that could be read.
            m_apps.EnumApplication(connection.Handle(), keep);
        }
    }
    // Asked once more after disconnecting, so a key pulled during the application walk still fails
    // the probe.
    if (!Keep(keep)) return SAR_DEVICE_REMOVED;
    // A GetDevInfo failure fails OnInsert, so that device is never listed, while OnInit returns 0
    // for it.
    return init ? 0 : rc;
}

ULONG CDevice::OnInsert(const KeepProbing& keep) {
    qDebug("CDevice::OnInsert");
    return Probe(keep, false);
}

ULONG CDevice::OnInit() { return Probe({}, true); }

void CDevice::OnRemove() {
    qDebug("CDevice::OnRemove");
    // Only the application subtree is dropped; the name and serial remain.
    m_apps.clear();
}

void CDevice::OnExit() {
    qDebug("CDevice::OnExit");
    m_apps.clear();
}

QString CDevice::GetLabel() {
    // Kept when connecting or GetDevInfo fails.
    QString label = QStringLiteral("未格式化的设备 !!");
    Connection connection(m_name);
    if (connection.Result() != 0) return label;
    DEVINFO info;
    std::memset(&info, 0, sizeof info);
    if (SkfModule().SKF_GetDevInfo(connection.Handle(), &info) == 0) {
        label = FromKeyText(info.Label, sizeof info.Label);
    }
    return label;
}

ULONG CDevice::GetTokenInfo(DEVINFO* info) {
    Connection connection(m_name);
    if (connection.Result() != 0) return connection.Result();
    return SkfModule().SKF_GetDevInfo(connection.Handle(), info);
}

void CDevice::DisplayCertTree(QStandardItemModel* model, bool /*flag*/, bool byName) {
    qDebug("CDevice::DisplayCertTree");
    // A device shown by label opens a connection to the key on every display.
    auto* item = NewTreeItem(byName ? FromKeyText(m_name) : GetLabel(), this);
    m_apps.DisplayCertTree(item);
    model->appendRow(item);
}

ULONG CDevice::ChangePIN(const std::string& appName, const char* oldPin, const char* newPin, ULONG* retryCount) {
    Connection connection(m_name);
    if (connection.Result() != 0) return connection.Result();
    return m_apps.ChangePIN(connection.Handle(), appName, oldPin, newPin, retryCount);
}

ULONG CDevice::ChangeLabel(const std::string& label) {
    Connection connection(m_name);
    if (connection.Result() != 0) return connection.Result();
    // The model is not re-read; the new label appears on the next GetLabel, which reads it from
    // the key.
    return SkfModule().SKF_SetLabel(connection.Handle(), label.c_str());
}

ULONG CDevice::GetPinInfo(ULONG* remainRetryCount) {
    Connection connection(m_name);
    if (connection.Result() != 0) return connection.Result();
    HAPPLICATION application = nullptr;
    // Always the application named "Default", not one of m_apps; maxRetry and defaultPin are read
    // and then discarded.
    ULONG rc = SkfModule().SKF_OpenApplication(connection.Handle(), "Default", &application);
    if (rc != 0) return rc;
    ULONG maxRetry = 0;
    BOOL defaultPin = 0;
    rc = SkfModule().SKF_GetPINInfo(application, USER_TYPE, &maxRetry, remainRetryCount, &defaultPin);
    SkfModule().SKF_CloseApplication(application);
    return rc;
}
