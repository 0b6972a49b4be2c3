/*
 * Supplies the Mass1 device behaviour with the command set of its bound device.
 */
#include "tokenh_lib/mass1/BehavorUKeyMass1.h"

#include "tokenh_lib/device/CommandSetDevice.h"

CApduBase* BehavorUKeyMass1::CommandSet() const { return CommandSetOfDevice(m_device); }
