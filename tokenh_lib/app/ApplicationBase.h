#pragma once
#include <memory>

#include "linux/BaseObject.h"
#include "tokenh_lib/app/BehavorAppInterfaces.h"

class CUKeyBase;

// An open application of a device. It owns its three strategies, which the device family's
// application factory installs right after construction.
class CApplicationBase : public CBaseObject {
public:
    CApplicationBase();
    ~CApplicationBase() override;

    // The device the application belongs to.
    virtual CUKeyBase* GetUKey() const = 0;

    // The application takes ownership of each strategy (a previous one is deleted).
    void SetBehavorPIN(IBehavorAppPIN* behavior) { m_behavorPIN.reset(behavior); }
    void SetBehavorFile(IBehavorAppFile* behavior) { m_behavorFile.reset(behavior); }
    void SetBehavorApp(IBehavorApp* behavior) { m_behavorApp.reset(behavior); }
    IBehavorAppPIN* GetBehavorPIN() const { return m_behavorPIN.get(); }
    IBehavorAppFile* GetBehavorFile() const { return m_behavorFile.get(); }
    IBehavorApp* GetBehavorApp() const { return m_behavorApp.get(); }

private:
    std::unique_ptr<IBehavorAppPIN> m_behavorPIN;
    std::unique_ptr<IBehavorAppFile> m_behavorFile;
    std::unique_ptr<IBehavorApp> m_behavorApp;
};
