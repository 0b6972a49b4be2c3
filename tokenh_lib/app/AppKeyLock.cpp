#include "tokenh_lib/app/AppKeyLock.h"

#include "tokenh_lib/app/ApplicationBase.h"
#include "tokenh_lib/container/ContainerBase.h"
#include "tokenh_lib/key/KeyLocation.h"
#include "tokenh_lib/object/PkcsBase.h"
#include "tokenh_lib/object/Property.h"
#include "util/ErrorCodes.h"

CAppKeyLock::CAppKeyLock(CApplicationBase* app) : m_lock(app), m_rc(m_lock.result()) {
    if (!app || m_rc != 0) return;
    m_rc = app->EnterDirectory();
    if (m_rc != 0) m_lock.unlock();
}

CApplicationBase* ApplicationOf(CBaseObject* object) {
    if (auto* app = dynamic_cast<CApplicationBase*>(object)) return app;
    if (auto* bound = dynamic_cast<CBaseObjAppBase*>(object)) return bound->GetApp();
    return nullptr;
}

uint32_t EnterDirectoryOf(CBaseObject& object) { return EnterDirectoryOf(object, ContainerUse::Whole()); }

uint32_t EnterDirectoryOf(CBaseObject& object, const ContainerUse& use) {
    CApplicationBase* app = ApplicationOf(&object);
    if (!app) return 0;
    if (auto* container = dynamic_cast<CObjectContainerBase*>(&object))
        return use.held ? container->CheckMember(use.held) : container->EnterForUse(use);
    if (uint32_t rc = app->EnterDirectory()) return rc;
    if (!use.held) return 0;
    // A key of the application that no open container holds: its own check that the key still
    // holds it as this process knows it, and whether its pair is being replaced in place.
    if (uint32_t rc = use.held->Verify()) return rc;
    // A key without a location record (a family that keeps none): nothing of it is being replaced.
    const PropertyBase* property = KeyPropertyOf(use.held);
    return property && property->KeyBeingReplaced(*use.held) ? SAR_KEYNOTFOUNTERR : 0;
}
