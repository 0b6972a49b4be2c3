#pragma once
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <QObject>

#include "tokendesk/DeviceTree.h"

class QTreeView;

// The process-wide list of plugged-in keys, in order of arrival, guarded by one plain mutex, with
// a second list of retired devices: devices that have left the list while rows of the view or
// the selection may still point to them. Only the GUI thread destroys retired devices, after the
// view no longer refers to them. The list's changes are announced by UpdateTree_device(), which
// is always emitted with the mutex released.
class CDeviceControl : public QObject {
    Q_OBJECT
public:
    // Enumerates the keys, lists the new names and probes every listed device.
    ULONG Init();
    // Destroys every listed device at once (GUI thread; the view's rows must be gone).
    void Exit();

    // Watcher side: lists a probed device, retiring any listed device of the same name.
    void InsertDevice(std::unique_ptr<CDevice> device);
    // Watcher side: moves the device of that name from the list to the retired devices, before
    // the change is announced, so that the refresh it causes releases it. False when no listed
    // device has that name (the change is announced all the same).
    bool RemoveDevice(const std::string& name);
    // GUI thread: takes the retired devices out of their list.
    std::vector<std::unique_ptr<CDevice>> TakeRetired();
    size_t RetiredCount();

    CDevice* GetInstance(const std::string& name);
    CDevice* GetInstance(size_t index);
    // The names of the listed devices, in list order.
    std::vector<std::string> GetNames();
    CDevice* CreateInstance(const std::string& name);
    void DeleteInstance(CDevice* device);
    size_t GetDevCount();
    // True when `node` is a device of the list (its address is compared, never dereferenced).
    bool IsListed(const IObjTree* node);

    void ClearCertTree(QTreeView* view);
    // Brings the view's top-level rows in line with the list.
    void DisplayCertTree(QTreeView* view);
    void UpdateTree() { emit UpdateTree_device(); }

    // The busy flag: set while rows are being removed, so that a press on a vanishing row is
    // ignored.
    bool IsBusy() const { return m_busy; }

signals:
    void UpdateTree_device();

private:
    CDevice* FindLocked(const std::string& name);

    static std::mutex m_cs;
    static std::vector<std::unique_ptr<CDevice>> m_listDev;
    static std::vector<std::unique_ptr<CDevice>> m_retired;

protected:
    bool m_busy = false;
};

// The tool's global state: the device list and the selection (none of the four owning). The
// selection is set only from the view's rows, on the GUI thread.
class CGlobal : public CDeviceControl {
    Q_OBJECT
public:
    CDevice* m_pCurDevice = nullptr;
    CApplication* m_pCurApplication = nullptr;
    CContainer* m_pCurContainer = nullptr;
    Crypt_Cert* m_pCurCert = nullptr;
};

extern CGlobal g_global;
