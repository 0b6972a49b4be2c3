/*
 * Builds the PFX token application for the device and installs its PIN, file and container
 * behaviours, each bound to that application.
 */
#include "tokenh_lib/app/FactoryUKeyApps.h"
#include "tokenh_lib/mass3/ApplicationMass3.h"

CApplicationBase* FactoryUKey3::CreateApp() {
    auto* app = new CApplicationMass3();
    app->SetUKey(m_device);
    app->SetBehavorPIN(new BehavorAppPINMass3(app));
    app->SetBehavorFile(new BehavorAppFileMass3(app));
    app->SetBehavorApp(new BehavorAppMass3(app));
    return app;
}
