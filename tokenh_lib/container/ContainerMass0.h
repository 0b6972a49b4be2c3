#pragma once
#include <memory>

#include "tokenh_lib/app/PinObservers.h"
#include "tokenh_lib/container/ContainerBase.h"
#include "tokenh_lib/object/Property.h"

class CApplicationMass0Base;

// A container of a Mass0 application: an entry of the application's object index with an
// attribute EF (a stored container), or an object in memory only (a virtual container, index
// 255). Its name is its CKA_VALUE. The application holds it; it listens to the application's PIN
// events, and its destructor takes itself off the application's observer lists.
class CObjectContainerMass0 : public CObjectContainerBase, public IVerifyPIN, public IClearSecureState {
public:
    CObjectContainerMass0(CApplicationMass0Base* app, CUKeyBase* device);
    ~CObjectContainerMass0() override;

    PropertyBase* GetProperty() override { return m_property.get(); }
    PropertyMass0* GetPropertyRecord() const { return m_property.get(); }
    // Takes ownership (a previous record is deleted).
    void SetProperty(PropertyMass0* property) { m_property.reset(property); }
    // Without an object index record.
    bool IsVirtual() const { return !m_property || m_property->index == PropertyMass0::kNoIndex; }
    CApplicationMass0Base* GetAppMass0() const;

    // The PIN events; both answer 0 so that the application goes on to its next observer.
    uint32_t VerifyPIN(unsigned type, const char* PIN, unsigned* retryCount) override;
    uint32_t ClearSecureState() override;

    // ContainerFindByName restricted to Mass0 containers.
    static CObjectContainerMass0* ContainerFindByName(uintptr_t app, const char* name);

protected:
    CK_ATTRIBUTE_TYPE NameAttribute() const override { return CKA_VALUE; }

private:
    std::unique_ptr<PropertyMass0> m_property;
};
