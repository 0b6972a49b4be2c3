/*
 * Maps GM/T 0016 rights to Mass1 access bytes and checks an account against such a byte, so that
 * both decisions go through one table.
 */
#include "tokenh_lib/app/FileRights.h"

namespace filerights {

unsigned char Mass1AccessByte(uint32_t right) {
    switch (right) {
    case 0x10: return 0x22;
    case 0x01: return 0x33;
    case 0xFF: return 0xF0;
    default: return 0xEF;
    }
}

bool Mass1AccessAllows(unsigned char access, Account who) {
    // Not logged in the key's state is 0.
    const unsigned state = who == Account::User ? 2u : who == Account::Administrator ? 3u : 0u;
    // Worked example: the user right 0x10 gives byte 0x22, so 2 <= 2 <= 2 admits the user, while
    // the administrator's state 3 exceeds 2. 0xEF needs 15 <= state <= 14, which no state meets.
    return (access & 0x0Fu) <= state && state <= (access >> 4);
}

bool Allows(uint32_t right, Account who) { return Mass1AccessAllows(Mass1AccessByte(right), who); }

}  // namespace filerights
