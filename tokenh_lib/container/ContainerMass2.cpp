#include "tokenh_lib/container/ContainerMass2.h"

#include "tokenh_lib/app/mass2/ApplicationMass2.h"

CObjectContainerMass2::CObjectContainerMass2(CApplicationMass2* app, CUKeyBase* device)
    : CObjectContainerBase(app, device, true) {
    SetObjectName("ObjectContainerMass2");
}

CObjectContainerMass2::~CObjectContainerMass2() = default;
