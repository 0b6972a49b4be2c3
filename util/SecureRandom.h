#pragma once
#include <cstddef>
#include <cstdint>

// The one cryptographically secure random source of the core (padding, keys, challenges).
// Returns false only when the kernel's generator cannot be read.
bool SecureRandomFill(void* out, size_t n);
