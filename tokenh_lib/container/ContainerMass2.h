#pragma once
#include <cstdint>

#include "tokenh_lib/container/ContainerBase.h"

class CApplicationMass2;

// A container of a Mass2 application: the card keeps it and answers an id for it when it is
// opened. Only callers hold it; it keeps its application alive.
class CObjectContainerMass2 : public CObjectContainerBase {
public:
    CObjectContainerMass2(CApplicationMass2* app, CUKeyBase* device);
    ~CObjectContainerMass2() override;

    uint16_t GetContainerId() const { return m_containerId; }
    void SetContainerId(uint16_t id) { m_containerId = id; }

private:
    uint16_t m_containerId = 0;
};
