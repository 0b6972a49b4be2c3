#pragma once
#include <cstdint>

class CPkcsBase;

// The value file of a Mass0 or Mass1 key (the key file on the device its behaviours work with);
// 0 when the object has no location record of that family.
uint16_t Mass0ValueFile(CPkcsBase* key);
uint16_t Mass1ValueFile(CPkcsBase* key);
