/*
 * Builds the Mass2 application object, wires in the device cast to CUKeyMass2 (null if another
 * kind), and gives it PIN, file and app behaviours.
 */
#include "tokenh_lib/app/FactoryUKeyApps.h"
#include "tokenh_lib/mass2/ApplicationMass2.h"
#include "tokenh_lib/mass2/UKeyMass2.h"

CApplicationBase* FactoryUKey2::CreateApp() {
    auto* app = new CApplicationMass2();
    app->SetUKey(dynamic_cast<CUKeyMass2*>(m_device));
    app->SetBehavorPIN(new BehavorAppPINMass2(app));
    app->SetBehavorFile(new BehavorAppFileMass2(app));
    app->SetBehavorApp(new BehavorAppMass2(app));
    return app;
}
