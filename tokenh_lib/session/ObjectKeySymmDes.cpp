/*
 * Provides single DES through libtomcrypt. KeySetup runs the base length check, then builds one
 * key schedule held behind m_schedule. EncryptECB and DecryptECB both go through Apply. Apply
 * refuses to work until a schedule exists, then ciphers exactly the first 8 bytes of its input and
 * appends them to the output.
 */
#include "tokenh_lib/session/ObjectKeySymmDes.h"

#include <tomcrypt.h>

#include "util/ErrorCodes.h"

struct ObjectKeySymmDes::Schedule {
    symmetric_key key;
    // The schedule is derived from the key, so it is wiped with the same care as the key bytes.
    ~Schedule() { SecureWipe(&key, sizeof(key)); }
};

ObjectKeySymmDes::ObjectKeySymmDes() : m_schedule(new Schedule()) {}

ObjectKeySymmDes::~ObjectKeySymmDes() = default;

ULONG ObjectKeySymmDes::KeySetup() {
    ULONG rc = ObjectKeySymmBase::KeySetup();
    if (rc != SAR_OK) return rc;
    m_ready = false;
    int err = des_setup(Key().data(), 8, 0, &m_schedule->key);
    // The libtomcrypt error code is returned as it is, with m_ready left false.
    if (err != CRYPT_OK) return static_cast<ULONG>(err);
    m_ready = true;
    return SAR_OK;
}

ULONG ObjectKeySymmDes::EncryptECB(const std::vector<BYTE>& in, std::vector<BYTE>& out) { return Apply(in, out, true); }

ULONG ObjectKeySymmDes::DecryptECB(const std::vector<BYTE>& in, std::vector<BYTE>& out) {
    return Apply(in, out, false);
}

ULONG ObjectKeySymmDes::Apply(const std::vector<BYTE>& in, std::vector<BYTE>& out, bool encrypt) {
    // Without a schedule there is no key to work with; a short block would be read past its end.
    if (!m_ready) return SAR_NOTINITIALIZEERR;
    if (in.size() < 8) return SAR_INDATALENERR;
    unsigned char block[8];
    int err = encrypt ? des_ecb_encrypt(in.data(), block, &m_schedule->key)
                      : des_ecb_decrypt(in.data(), block, &m_schedule->key);
    if (err != CRYPT_OK) return static_cast<ULONG>(err);
    out.insert(out.end(), block, block + 8);
    // The stack copy of the block is wiped, so the only copy left is the one appended to out.
    SecureWipe(block, sizeof(block));
    return SAR_OK;
}
