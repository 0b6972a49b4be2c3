#include "tokenh_lib/app/AppKeyLock.h"

#include "tokenh_lib/app/ApplicationBase.h"
#include "tokenh_lib/container/ContainerBase.h"
#include "tokenh_lib/object/PkcsBase.h"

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
    if (auto* container = dynamic_cast<CObjectContainerBase*>(&object)) return container->EnterForUse(use);
    return app->EnterDirectory();
}
