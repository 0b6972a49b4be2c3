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

// Whether a command that presents a secret (a PIN verification, change or unblocking, a device
// authentication) ended so that the key gave no security state by it: the secret was wrong
// (0x0A000024, or 63Cx as the key answers it) or blocked (0x0A000025), or the arguments were
// refused before anything was sent. Any other failure leaves it unknown whether the key took
// the secret (the key pulled, an answer lost, a step after the verification failing).
bool SecretRefused(uint32_t rc);
