/*
 * Both device factories build the same Mass0 application with its PIN, file and application
 * behaviours. The template argument only picks the object factory, so the slot key differs just in
 * how its RSA private keys are made.
 */
#include "tokenh_lib/app/FactoryUKeyApps.h"
#include "tokenh_lib/mass0/ApplicationMass0.h"
#include "tokenh_lib/mass0/BehavorAppMass0.h"
#include "tokenh_lib/mass0/FactoryApplicationMass0.h"
#include "tokenh_lib/mass0/UKeyMass0.h"

namespace {

template <class ObjectFactory>
CApplicationBase* BuildMass0App(CUKeyBase* device) {
    auto* app = new CApplicationMass0ZQW();
    app->SetUKey(device);
    // A device of another class leaves the command set null, and that null reaches the object
    // factory and every behaviour.
    auto* owner = dynamic_cast<CUKeyMass0ZQWBase*>(device);
    CApduMass0ZQW* mass = owner ? owner->GetApduMass0() : nullptr;
    app->SetObjectFactory(new ObjectFactory(app, mass));
    app->SetBehavorPIN(new BehavorAppPINMass0(app, mass));
    app->SetBehavorFile(new BehavorAppFileMass0(app, mass));
    app->SetBehavorApp(new BehavorAppMass0(app));
    return app;
}

}  // namespace

CApplicationBase* FactoryUKey0ZQW::CreateApp() { return BuildMass0App<FactoryApplicationMass0ZQW>(Device()); }

CApplicationBase* FactoryUKey0ZQWSlot::CreateApp() { return BuildMass0App<FactoryApplicationMass0Slot>(Device()); }
