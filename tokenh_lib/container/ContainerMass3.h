#pragma once
#include "tokenh_lib/app/PinObservers.h"
#include "tokenh_lib/container/ContainerBase.h"

class CApplicationMass3;

// The container of a .PFX token application. The application holds it and tells it of PIN
// events; its destructor takes it off the application's observer lists.
class CObjectContainerMass3 : public CObjectContainerBase, public IVerifyPIN, public IClearSecureState {
public:
    CObjectContainerMass3(CApplicationMass3* app, CUKeyBase* device);
    ~CObjectContainerMass3() override;

    CApplicationMass3* GetAppMass3() const;
    // The PIN events; both answer 0.
    uint32_t VerifyPIN(unsigned type, const char* PIN, unsigned* retryCount) override;
    uint32_t ClearSecureState() override;
};
