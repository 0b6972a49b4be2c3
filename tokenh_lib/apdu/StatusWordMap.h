#pragma once
#include <cstdint>

// Card status word (or small transport code) to a GM/T 0016 result code; codes without a mapping
// come back unchanged (the 63Cx of a wrong PIN among them). CMDToSAR_2 is the variant of the
// Mass2 family.
uint32_t CMDToSAR(unsigned long code);
uint32_t CMDToSAR_2(unsigned long code);

// A wrong PIN as the key answers it: the status word 63Cx (x: the tries left), which the
// exchange hands on unchanged. Other 63xx words carry no count.
bool IsWrongPinStatus(uint32_t rc);
