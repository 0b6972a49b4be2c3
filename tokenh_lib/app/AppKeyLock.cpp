#include "tokenh_lib/app/AppKeyLock.h"

#include <climits>

#include "tokenh_lib/app/ApplicationBase.h"
#include "tokenh_lib/container/ContainerBase.h"
#include "tokenh_lib/object/PkcsBase.h"

CAppKeyLock::CAppKeyLock(CApplicationBase* app) : m_app(app) {
    if (!m_app) return;
    m_rc = m_app->lock(ULONG_MAX);
    if (m_rc != 0) return;
    m_locked = true;
    m_rc = m_app->EnterDirectory();
    if (m_rc != 0) {
        m_app->unlock();
        m_locked = false;
    }
}

CAppKeyLock::~CAppKeyLock() {
    if (m_locked) m_app->unlock();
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
