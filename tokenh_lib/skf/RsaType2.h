#pragma once
#include <cstddef>

// Where the message starts in a decrypted PKCS#1 v1.5 type-2 block: 00 02, at least eight
// non-zero padding bytes, one zero separator, then the message, which must not be empty. True with
// the message's offset; false for any other block.
namespace skf {

bool FindType2Message(const unsigned char* block, size_t length, size_t* offset);

}  // namespace skf
