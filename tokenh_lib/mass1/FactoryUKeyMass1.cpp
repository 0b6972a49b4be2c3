/*
 * Makes a Mass1 application bound to the factory's device, with PIN, file and application
 * behaviours that each refer back to it.
 */
#include "tokenh_lib/app/FactoryUKeyApps.h"
#include "tokenh_lib/mass1/ApplicationMass1.h"
#include "tokenh_lib/mass1/BehavorAppMass1.h"

CApplicationBase* FactoryUKey1::CreateApp() {
    auto* app = new CApplicationMass1();
    app->SetUKey(m_device);
    app->SetBehavorPIN(new BehavorAppPINMass1(app));
    app->SetBehavorFile(new BehavorAppFileMass1(app));
    app->SetBehavorApp(new BehavorAppMass1(app));
    return app;
}
