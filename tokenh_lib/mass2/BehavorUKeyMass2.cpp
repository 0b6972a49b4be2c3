/*
 * Binds the Mass2 device behaviour to its device's command set.
 */
#include "tokenh_lib/mass2/BehavorUKeyMass2.h"

#include "tokenh_lib/device/CommandSetDevice.h"

CApduBase* BehavorUKeyMass2::CommandSet() const { return CommandSetOfDevice(m_device); }
