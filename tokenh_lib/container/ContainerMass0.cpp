#include "tokenh_lib/container/ContainerMass0.h"

#include "tokenh_lib/app/mass0/ApplicationMass0.h"

CObjectContainerMass0::CObjectContainerMass0(CApplicationMass0Base* app, CUKeyBase* device)
    : CObjectContainerBase(app, device, false) {
    SetObjectName("ObjectContainerMass0");
}

CObjectContainerMass0::~CObjectContainerMass0() {
    // The observer lists are walked under the application lock; leaving them takes it too. A
    // container detached from its closed application has nothing to leave.
    if (CApplicationMass0Base* app = GetAppMass0()) {
        const bool locked = app->lock(static_cast<unsigned long>(-1)) == 0;
        app->Observers().RemoveVerify(this);
        app->Observers().RemoveClear(this);
        if (locked) app->unlock();
    }
}

CApplicationMass0Base* CObjectContainerMass0::GetAppMass0() const {
    return dynamic_cast<CApplicationMass0Base*>(GetApp());
}

uint32_t CObjectContainerMass0::VerifyPIN(unsigned, const char*, unsigned*) { return 0; }

uint32_t CObjectContainerMass0::ClearSecureState() { return 0; }

CObjectContainerMass0* CObjectContainerMass0::ContainerFindByName(uintptr_t app, const char* name) {
    return dynamic_cast<CObjectContainerMass0*>(CObjectContainerBase::ContainerFindByName(app, name));
}
