/*
 * Binds a .PFX token container to its application as an observer of PIN events. Both events answer
 * 0, and the destructor takes the container off the application's two observer lists.
 */
#include "tokenh_lib/container/ContainerMass3.h"

#include "tokenh_lib/app/mass3/ApplicationMass3.h"

CObjectContainerMass3::CObjectContainerMass3(CApplicationMass3* app, CUKeyBase* device)
    : CObjectContainerBase(app, device, false) {
    SetObjectName("ObjectContainerMass3");
}

CObjectContainerMass3::~CObjectContainerMass3() {
    // The observer lists are walked under the application lock; leaving them takes it too.
    if (CApplicationMass3* app = GetAppMass3()) {
        // A failed lock still removes the container from the lists; unlock is called only when the
        // lock was taken.
        const bool locked = app->lock(static_cast<unsigned long>(-1)) == 0;
        app->RemoveNotifyVerifyPIN(this);
        app->RemoveNotifyClearSecureState(this);
        if (locked) app->unlock();
    }
}

CApplicationMass3* CObjectContainerMass3::GetAppMass3() const { return dynamic_cast<CApplicationMass3*>(GetApp()); }

uint32_t CObjectContainerMass3::VerifyPIN(unsigned, const char*, unsigned*) { return 0; }

uint32_t CObjectContainerMass3::ClearSecureState() { return 0; }
