/*
 * Runs SM4 in software. KeySetup builds separate encryption and decryption schedules from the
 * stored 16-byte key. Apply chooses one of them by direction, ciphers exactly the first 16 bytes
 * of its input, and appends them to out. Both schedules are wiped when released.
 */
#include "tokenh_lib/session/ObjectKeySymmSM4.h"

#include "algrithm/sm4.h"
#include "util/ErrorCodes.h"
#include "util/SecureMemory.h"

struct ObjectKeySymmSM4::Schedules {
    sm4_context enc;
    sm4_context dec;
    ~Schedules() {
        SecureWipe(&enc, sizeof(enc));
        SecureWipe(&dec, sizeof(dec));
    }
};

ObjectKeySymmSM4::ObjectKeySymmSM4() : m_schedules(new Schedules()) {}

ObjectKeySymmSM4::~ObjectKeySymmSM4() = default;

ULONG ObjectKeySymmSM4::KeySetup() {
    // Cleared before the length check, so after a failed KeySetup no earlier schedule can be used.
    m_ready = false;
    ULONG rc = ObjectKeySymmBase::KeySetup();
    if (rc != SAR_OK) return rc;
    sm4_setkey_enc(&m_schedules->enc, Key().data());
    sm4_setkey_dec(&m_schedules->dec, Key().data());
    m_ready = true;
    return SAR_OK;
}

ULONG ObjectKeySymmSM4::EncryptECB(const std::vector<BYTE>& in, std::vector<BYTE>& out) { return Apply(in, out, true); }

ULONG ObjectKeySymmSM4::DecryptECB(const std::vector<BYTE>& in, std::vector<BYTE>& out) {
    return Apply(in, out, false);
}

ULONG ObjectKeySymmSM4::Apply(const std::vector<BYTE>& in, std::vector<BYTE>& out, bool encrypt) {
    if (!m_ready) return SAR_NOTINITIALIZEERR;
    if (in.size() < 16) return SAR_INDATALENERR;
    unsigned char block[16];
    // A 16-byte length is one block, so this call is a single ECB block operation.
    sm4_crypt_ecb(encrypt ? &m_schedules->enc : &m_schedules->dec, encrypt ? SM4_ENCRYPT : SM4_DECRYPT, 16, in.data(),
                  block);
    out.insert(out.end(), block, block + 16);
    // The stack copy of the result is wiped; only the bytes appended to out remain.
    SecureWipe(block, sizeof(block));
    return SAR_OK;
}
