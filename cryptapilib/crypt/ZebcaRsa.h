#pragma once
#include <cstddef>

#include "include/cryptapi.h"

// The length of ZEBCA_RSA, the CA certificate built into the library.
extern const size_t kZebcaRsaLength;
