#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "linux/KeyCriticalSection.h"
#include "tokenh_lib/object/AttributeTypes.h"
#include "tokenh_lib/object/PkcsBase.h"

class CApplicationBase;
class CUKeyBase;

// An open container of an application: the named place where a key holder keeps its key pairs
// and certificates. This is the family-neutral part: the name, the application and device it
// belongs to, its lock, opening and closing, and the lookups by handle and by application and
// name. The families supply where the name is kept (NameAttribute) and what opening fills in.
//
// A container either keeps its application alive (families whose containers only callers hold)
// or is held by its application. When an application closes while others still hold one of its
// containers, the container is detached: GetApp() answers null from then on, lock() takes only
// the container's own lock, and OnApplicationClosed() lets the family drop what pointed into the
// application. GetUKey() answers null as well: the application held the device.
class CObjectContainerBase : public CBaseObjAppBase {
public:
    // `holdsApplication`: the container holds one reference on the application for its whole
    // life.
    CObjectContainerBase(CApplicationBase* app, CUKeyBase* device, bool holdsApplication);
    ~CObjectContainerBase() override;

    uint32_t GetObjectType() const override;
    CApplicationBase* GetApp() const override { return m_app.load(); }
    // Null once the container is detached from its closed application (the device may be gone).
    CUKeyBase* GetUKey() const override { return m_device.load(); }

    // The application's lock (device, then application; the application is kept alive until the
    // matching unlock), then the container's own recursive lock. 0, or the application lock's
    // code with nothing taken.
    uint32_t lock(unsigned long count) override;
    // The container's lock, then the application's. 0.
    uint32_t unlock() override;
    // Close().
    void FinalDestruct() override;

    // Stores the name (its bytes, without NUL) as the family's name attribute.
    virtual void SetContainerName(const char* name);
    // The name as text kept by the container ("No Name Container" without a name attribute);
    // the text stays valid until the next call or the container's end.
    virtual const char* GetContainerName();
    // A copy of the name, safe to take from any thread.
    std::string ContainerName() const;
    virtual uint32_t Open() { return 0; }
    virtual uint32_t Close() { return 0; }

    // Called once, outside the registry lock, when the application closed while the container is
    // still held elsewhere; GetApp() is already null.
    virtual void OnApplicationClosed() {}

    // The live container with that handle, or null; no reference is added.
    static CObjectContainerBase* ContainerFindByHandle(uintptr_t handle);
    // The first live container of the application (by handle) whose name equals `name` ignoring
    // ASCII case; null when none. No reference is added.
    static CObjectContainerBase* ContainerFindByName(uintptr_t app, const char* name);
    // The same with a reference added for the caller (who releases it).
    static CObjectContainerBase* ContainerFindByNameRef(uintptr_t app, const char* name);

    // Detaches every live container of `app` and returns them with a reference added (the
    // application's Close calls it, then releases its own references, tells the survivors and
    // releases these). Not for other callers.
    static std::vector<CObjectContainerBase*> DetachAll(const CApplicationBase* app);

protected:
    // The attribute that holds the name: CKA_CONTAINER_NAME unless the family keeps it elsewhere.
    virtual CK_ATTRIBUTE_TYPE NameAttribute() const { return CKA_CONTAINER_NAME; }

private:
    std::atomic<CApplicationBase*> m_app;
    std::atomic<CUKeyBase*> m_device;
    const bool m_holdsApplication;
    CKeyCriticalSection m_section;
    // The applications pinned by lock(), one entry per nested lock, guarded by m_section.
    std::vector<CApplicationBase*> m_pins;
    mutable std::mutex m_nameMutex;
    std::string m_nameText;
};
