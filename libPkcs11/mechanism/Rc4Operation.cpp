/*
 * Builds an RC4 operation after checking the mechanism, the key type, the parameter and the key
 * length, and keys LibTomCrypt's RC4 stream with the key's value. Crypt serves all four
 * data-carrying calls, so encryption and decryption share one keystream. Final writes nothing.
 */
#include "libPkcs11/mechanism/Rc4Operation.h"

#include "libPkcs11/mechanism/OutputLength.h"
#include "util/SecureMemory.h"

CK_RV CP11Rc4Operation::Create(const CK_MECHANISM& mechanism, const P11KeyMaterial& key,
                               std::unique_ptr<CP11Rc4Operation>& out) {
    // Clearing first means every refusal leaves the caller holding null.
    out.reset();
    if (mechanism.mechanism != CKM_RC4) return CKR_MECHANISM_INVALID;
    if (!key.keyType || *key.keyType != CKK_RC4) return CKR_KEY_TYPE_INCONSISTENT;
    if (mechanism.ulParameterLen != 0) return CKR_MECHANISM_PARAM_INVALID;
    if (!key.value) return CKR_KEY_TYPE_INCONSISTENT;
    const SecureBytes& value = *key.value;
    // LibTomCrypt's RC4 takes keys of 5 to 256 bytes.
    if (value.size() < 5 || value.size() > 256) return CKR_KEY_SIZE_RANGE;
    std::unique_ptr<CP11Rc4Operation> op(new CP11Rc4Operation());
    // A setup failure is also reported as CKR_KEY_SIZE_RANGE.
    if (rc4_stream_setup(&op->m_state, value.data(), value.size()) != CRYPT_OK) return CKR_KEY_SIZE_RANGE;
    out = std::move(op);
    return CKR_OK;
}

CP11Rc4Operation::~CP11Rc4Operation() { SecureWipe(&m_state, sizeof(m_state)); }

CK_RV CP11Rc4Operation::Crypt(const CK_BYTE* in, CK_ULONG inLen, CK_BYTE* out, CK_ULONG* outLen) {
    // Null input is refused even when inLen is 0.
    if (!in || !outLen) return CKR_ARGUMENTS_BAD;
    CK_RV rv = CKR_OK;
    // Needed length equals inLen. For example, inLen 10 with *outLen 8 gives 10 and
    // CKR_BUFFER_TOO_SMALL without advancing the keystream, so the retry produces the same bytes.
    if (!P11OutputFits(out, outLen, inLen, rv)) return rv;
    // Zero-length input skips the library call and reports 0 bytes.
    if (inLen > 0 && rc4_stream_crypt(&m_state, in, inLen, out) != CRYPT_OK) return CKR_FUNCTION_FAILED;
    *outLen = inLen;
    return CKR_OK;
}

CK_RV CP11Rc4Operation::Final(CK_ULONG* outLen) {
    if (!outLen) return CKR_ARGUMENTS_BAD;
    *outLen = 0;
    return CKR_OK;
}
