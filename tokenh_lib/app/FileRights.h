#pragma once
#include <cstdint>

// The rights of a file as GM/T 0016 writes them (SECURE_*_ACCOUNT): 0x10 the user, 0x01 the
// administrator, 0xFF anyone, 0x00 nobody. Every interface that decides on a file's right asks
// these, so that a right means the same whether SKF or PKCS#11 acts on the file.
namespace filerights {

// Who a caller is on the key: nobody logged in, the user (user PIN) or the administrator.
enum class Account { Nobody, User, Administrator };

// The Mass1 access byte of a right: the key's session state is 2 after the user PIN and 3 after
// the administrator PIN, and a byte is met when its low nibble <= state <= its high nibble. 0x10
// gives 0x22, 0x01 0x33, 0xFF 0xF0; any other value 0xEF (met by no state).
unsigned char Mass1AccessByte(uint32_t right);
// Whether `who` meets a Mass1 access byte.
bool Mass1AccessAllows(unsigned char access, Account who);
// Whether `who` holds the right.
bool Allows(uint32_t right, Account who);

}  // namespace filerights
