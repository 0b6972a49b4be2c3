#include "tokenh_lib/container/ContainerMass1.h"

#include "tokenh_lib/app/mass1/ApplicationMass1.h"

CObjectContainerMass1::CObjectContainerMass1(CApplicationMass1* app, CUKeyBase* device)
    : CObjectContainerBase(app, device, true) {
    SetObjectName("ObjectContainerMass1");
}

CObjectContainerMass1::~CObjectContainerMass1() = default;
