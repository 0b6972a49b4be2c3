#pragma once
#include <memory>

#include "tokenh_lib/container/ContainerBase.h"
#include "tokenh_lib/object/Property.h"

class CApplicationMass1;

// A container of a Mass1 application: a slot of the object index (type 1) whose attribute file
// holds its name (CKA_CONTAINER_NAME). Only callers hold it; it keeps its application alive.
class CObjectContainerMass1 : public CObjectContainerBase {
public:
    CObjectContainerMass1(CApplicationMass1* app, CUKeyBase* device);
    ~CObjectContainerMass1() override;

    PropertyBase* GetProperty() override { return m_property.get(); }
    PropertyMass1* GetPropertyRecord() const { return m_property.get(); }
    // Takes ownership (a previous record is deleted).
    void SetProperty(PropertyMass1* property) { m_property.reset(property); }

private:
    std::unique_ptr<PropertyMass1> m_property;
};
