#pragma once
#include <cstdint>
#include <vector>

#include "tokenh_lib/device/ApduContext.h"
#include "util/base_types.h"

// Pieces shared by the Mass1 RSA and SM2 command groups.
namespace Mass1Key {

// Creates a key file in the current directory (7-byte EF body: type, size, the two access
// bytes, 00 00). When the key answers that the file exists, the file is deleted and created once
// more; ERR_SLOT_TAKEN when the caller may not delete it (whatever the key's refusal), or
// something (a directory) still stands there. The caller has made the identifier its own first:
// the key file of the key it replaces, or the value identifier of a slot it claimed for a new key
// (ClaimSlotMass1), where only what a creation cut short (or anyone) left can stand. Identifier 0
// names the temporary slot (and, as a file, the directory's key file): it is refused with
// 0x0A000006, nothing sent.
ULONG CreateKeyFile(ApduContext* ctx, uint16_t fid, BYTE type, uint16_t size, BYTE access1, BYTE access2);

// The right the key files ask for before a key is written into them: the user's (0x22, privilege
// file 7 of the current directory readable). 0 when the session holds it, else 0x0A00002D; asked
// before an old key file is deleted, so that a generation the key would refuse destroys nothing.
ULONG CheckUserMayWriteKeyFiles(ApduContext* ctx);

// The same, then SELECT FILE of the new file: the import commands address the selected file.
ULONG CreateAndSelectKeyFile(ApduContext* ctx, uint16_t fid, BYTE type, uint16_t size, BYTE access1, BYTE access2);

// P1 of the command that deciphers with the session key of the last envelope opening, for the
// GM/T 0006 identifier of the session key's algorithm: SM1-ECB 0x0B, SSF33-ECB 0x11, SM4-ECB
// 0x0F. False for any other identifier.
bool EnvelopeSelector(ULONG algId, BYTE* selector);

inline BYTE High(uint16_t fid) { return static_cast<BYTE>(fid >> 8); }
inline BYTE Low(uint16_t fid) { return static_cast<BYTE>(fid); }

// Wipes a vector's whole allocation when it goes out of scope (answers carrying key material or
// plaintext). Reserve the room first so that appending does not leave copies behind.
class WipeOnExit {
public:
    explicit WipeOnExit(std::vector<unsigned char>& v) : m_v(v) {}
    ~WipeOnExit();
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;

private:
    std::vector<unsigned char>& m_v;
};

}  // namespace Mass1Key
