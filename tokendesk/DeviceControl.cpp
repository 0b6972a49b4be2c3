/*
 * Keeps the process-wide list of plugged-in keys behind one static mutex and moves devices between
 * that list, a retired list and a Qt tree view. Init enumerates key names and probes every listed
 * device. InsertDevice and RemoveDevice retire displaced devices instead of destroying them, then
 * emit UpdateTree_device with the mutex released. DisplayCertTree, on the GUI thread, drops
 * top-level rows whose device left the list and appends rows for devices not yet shown.
 * TakeRetired then hands the retired devices to the caller once no row points to them.
 */
#include "tokendesk/DeviceControl.h"

#include <QDebug>
#include <QStandardItemModel>
#include <QTreeView>

#include "tokendesk/ISKFModule.h"
#include "tokendesk/NameList.h"

// std::mutex is not recursive, so a method holding it must not call another locking method;
// FindLocked exists for that.
std::mutex CDeviceControl::m_cs;
// Owns each listed device, in arrival order, which is the order GetInstance(size_t) indexes.
std::vector<std::unique_ptr<CDevice>> CDeviceControl::m_listDev;
// Displaced devices stay alive here until TakeRetired, so raw pointers held by tree rows or the
// selection do not dangle.
std::vector<std::unique_ptr<CDevice>> CDeviceControl::m_retired;

CGlobal g_global;

ULONG CDeviceControl::Init() {
    qDebug("CDeviceControl::Init");
    std::vector<std::string> names;
    // A failed enumeration returns its code before anything is listed.
    const ULONG rc =
        ReadNameList([](char* list, ULONG* size) { return SkfModule().SKF_EnumDev(1, list, size); }, names);
    if (rc != 0) return rc;
    for (const std::string& name : names) {
        // A name already listed keeps its existing device, so a second Init only adds new names.
        if (!GetInstance(name)) CreateInstance(name);
    }
    std::lock_guard<std::mutex> lock(m_cs);
    // Every listed device, old or new, is probed again while the lock is held; the probes' results
    // are ignored.
    for (auto& device : m_listDev) device->OnInit();
    return 0;
}

void CDeviceControl::Exit() {
    std::lock_guard<std::mutex> lock(m_cs);
    for (auto& device : m_listDev) device->OnExit();
    m_listDev.clear();
}

void CDeviceControl::InsertDevice(std::unique_ptr<CDevice> device) {
    {
        std::lock_guard<std::mutex> lock(m_cs);
        for (auto it = m_listDev.begin(); it != m_listDev.end();) {
            // The loop retires every device of that name rather than stopping at the first, since
            // CreateInstance does not prevent duplicates.
            if ((*it)->GetName() == device->GetName()) {
                m_retired.push_back(std::move(*it));
                it = m_listDev.erase(it);
            } else {
                ++it;
            }
        }
        // A replaced key moves to the end of the list and so to the last index.
        m_listDev.push_back(std::move(device));
    }
    // Emitted after the lock scope so that a slot run directly on this thread can lock m_cs
    // without deadlocking.
    emit UpdateTree_device();
}

bool CDeviceControl::RemoveDevice(const std::string& name) {
    bool found = false;
    {
        std::lock_guard<std::mutex> lock(m_cs);
        for (auto it = m_listDev.begin(); it != m_listDev.end(); ++it) {
            if ((*it)->GetName() == name) {
                m_retired.push_back(std::move(*it));
                // erase invalidates the iterator, hence the immediate break.
                m_listDev.erase(it);
                found = true;
                break;
            }
        }
    }
    emit UpdateTree_device();
    return found;
}

std::vector<std::unique_ptr<CDevice>> CDeviceControl::TakeRetired() {
    std::lock_guard<std::mutex> lock(m_cs);
    std::vector<std::unique_ptr<CDevice>> retired;
    // The swap leaves m_retired empty, so each retired device is handed out once, and it is
    // destroyed outside the lock when the caller drops the vector.
    retired.swap(m_retired);
    return retired;
}

size_t CDeviceControl::RetiredCount() {
    std::lock_guard<std::mutex> lock(m_cs);
    return m_retired.size();
}

// The caller must hold m_cs; the first device of that name is returned.
CDevice* CDeviceControl::FindLocked(const std::string& name) {
    for (auto& device : m_listDev) {
        if (device->GetName() == name) return device.get();
    }
    return nullptr;
}

CDevice* CDeviceControl::GetInstance(const std::string& name) {
    std::lock_guard<std::mutex> lock(m_cs);
    return FindLocked(name);
}

CDevice* CDeviceControl::GetInstance(size_t index) {
    std::lock_guard<std::mutex> lock(m_cs);
    // An out-of-range index yields null instead of throwing.
    return index < m_listDev.size() ? m_listDev[index].get() : nullptr;
}

std::vector<std::string> CDeviceControl::GetNames() {
    std::lock_guard<std::mutex> lock(m_cs);
    std::vector<std::string> names;
    for (auto& device : m_listDev) names.push_back(device->GetName());
    return names;
}

CDevice* CDeviceControl::CreateInstance(const std::string& name) {
    std::lock_guard<std::mutex> lock(m_cs);
    // No duplicate check: a name already listed gets a second device.
    m_listDev.push_back(std::make_unique<CDevice>(name));
    return m_listDev.back().get();
}

void CDeviceControl::DeleteInstance(CDevice* device) {
    std::unique_ptr<CDevice> doomed;
    {
        std::lock_guard<std::mutex> lock(m_cs);
        for (auto it = m_listDev.begin(); it != m_listDev.end(); ++it) {
            if (it->get() == device) {
                // Ownership moves out under the lock, so the device is destroyed only after the
                // lock is released, when doomed leaves scope.
                doomed = std::move(*it);
                m_listDev.erase(it);
                break;
            }
        }
    }
    // A pointer not found in the list is deleted directly.
    if (!doomed) delete device;
}

size_t CDeviceControl::GetDevCount() {
    std::lock_guard<std::mutex> lock(m_cs);
    return m_listDev.size();
}

bool CDeviceControl::IsListed(const IObjTree* node) {
    std::lock_guard<std::mutex> lock(m_cs);
    for (auto& device : m_listDev) {
        if (device.get() == node) return true;
    }
    return false;
}

void CDeviceControl::ClearCertTree(QTreeView* view) {
    std::lock_guard<std::mutex> lock(m_cs);
    m_busy = true;
    // The cast assumes the view's model is a QStandardItemModel.
    auto* model = static_cast<QStandardItemModel*>(view->model());
    model->removeRows(0, model->rowCount());
    m_busy = false;
}

void CDeviceControl::DisplayCertTree(QTreeView* view) {
    std::lock_guard<std::mutex> lock(m_cs);
    auto* model = static_cast<QStandardItemModel*>(view->model());
    std::vector<const IObjTree*> shown;
    std::vector<QPersistentModelIndex> doomed;
    // Rows are only classified here; removing them inside this loop would shift later rows and
    // skip one.
    for (int row = 0; row < model->rowCount(); ++row) {
        const QModelIndex index = model->index(row, 0);
        const IObjTree* node = NodeOf(index);
        // Rows without a node are neither kept nor removed.
        if (!node) continue;
        bool listed = false;
        for (auto& device : m_listDev) {
            if (device.get() == node) listed = true;
        }
        if (listed) {
            shown.push_back(node);
        } else {
            // A persistent index follows its row as earlier removals shift it, so index.row() is
            // current when that row is removed.
            doomed.emplace_back(index);
        }
    }
    m_busy = true;
    for (const QPersistentModelIndex& index : doomed) {
        if (index.isValid()) model->removeRow(index.row(), index.parent());
    }
    m_busy = false;
    for (auto& device : m_listDev) {
        bool isShown = false;
        for (const IObjTree* node : shown) {
            if (node == device.get()) isShown = true;
        }
        // Rows already shown are left as they are; new devices are appended under their label,
        // which opens a connection to the key while m_cs is held.
        if (!isShown) device->DisplayCertTree(model, false, false);
    }
    view->expandAll();
}
