#pragma once
// A template attribute an object cannot keep as the caller gave it: the call is refused before
// anything is made, and the log names the attribute, since the result code alone does not say
// which one it was.
#include <cstdint>
#include <string>

#include "cryptapilib/ck_attribute.h"

namespace attrrefusal {

// The attribute's name ("CKA_EXTRACTABLE"), or its number in hexadecimal for a type the
// attribute table does not know.
std::string NameOf(CK_ATTRIBUTE_TYPE type);

// Logs "<call> refuses <name>: <why>" and returns rv.
uint32_t Refuse(const char* call, CK_ATTRIBUTE_TYPE type, uint32_t rv, const char* why);

}  // namespace attrrefusal
