/*
 * Computes a CBC-MAC over a host session key. FactoryMac::Create builds an ObjectMac, links a
 * BehavorMac back to it and gives it a counted reference to the key; the ObjectMacBase entry
 * points forward to that behaviour. MacInit starts the key's CBC encryption. MacDo enciphers whole
 * blocks in one call and returns the last block, while MacDoUpdate and MacDoFinal drive the key's
 * streaming CBC and keep only the trailing block of the ciphertext in m_last, which MacDoFinal
 * hands back.
 */
#include "tokenh_lib/mac/ObjectMac.h"

#include <algorithm>
#include <cstring>

#include "tokenh_lib/session/ObjectKeySession.h"
#include "util/ErrorCodes.h"
#include "util/SecureMemory.h"

ObjectMacBase::ObjectMacBase() = default;

ObjectMacBase::~ObjectMacBase() = default;

void ObjectMacBase::SetBehavor(std::unique_ptr<IBehavorMac> behaviour) { m_behaviour = std::move(behaviour); }

ULONG ObjectMacBase::MacInit(const Struct_BLOCKCIPHERPARAM* param) {
    return m_behaviour ? m_behaviour->MacInit(param) : SAR_NOTINITIALIZEERR;
}

ULONG ObjectMacBase::MacDo(const BYTE* data, ULONG length, BYTE* mac, ULONG* macLength) {
    return m_behaviour ? m_behaviour->MacDo(data, length, mac, macLength) : SAR_NOTINITIALIZEERR;
}

ULONG ObjectMacBase::MacDoUpdate(const BYTE* data, ULONG length) {
    return m_behaviour ? m_behaviour->MacDoUpdate(data, length) : SAR_NOTINITIALIZEERR;
}

ULONG ObjectMacBase::MacDoFinal(BYTE* mac, ULONG* macLength) {
    return m_behaviour ? m_behaviour->MacDoFinal(mac, macLength) : SAR_NOTINITIALIZEERR;
}

ObjectMac::ObjectMac() = default;

ObjectMac::~ObjectMac() = default;

void ObjectMac::SetKey(ObjectKeySessionBase1* key) {
    // The key is counted before the assignment, so passing the key already held cannot drop its
    // count to zero while the old reference is released.
    if (key) key->AddRef();
    m_key = CObjectRef<ObjectKeySessionBase1>(key);
}

ObjectMacBase* FactoryMac::Create() {
    // Returns null when the factory has no key.
    if (!m_key) return nullptr;
    std::unique_ptr<ObjectMac> mac(new ObjectMac());
    std::unique_ptr<BehavorMac> behaviour(new BehavorMac());
    // The behaviour keeps a plain back pointer to the MAC that owns it, and finds the key through
    // that MAC's GetKey.
    behaviour->SetObject(mac.get());
    mac->SetBehavor(std::move(behaviour));
    mac->SetKey(m_key);
    return mac.release();
}

// m_last holds ciphertext that is, or would become, the MAC, so it is wiped on destruction.
BehavorMac::~BehavorMac() { SecureWipe(m_last.data(), m_last.size()); }

ObjectKeySessionBase1* BehavorMac::Key() const { return m_object ? m_object->GetKey() : nullptr; }

// Example with b = 16: 10 kept bytes plus 32 new bytes make 42; the first 26 are erased, leaving
// the last 16 of the new bytes.
void BehavorMac::Keep(const std::vector<BYTE>& more, size_t b) {
    m_last.insert(m_last.end(), more.begin(), more.end());
    if (m_last.size() > b) m_last.erase(m_last.begin(), m_last.end() - static_cast<std::ptrdiff_t>(b));
}

ULONG BehavorMac::MacInit(const Struct_BLOCKCIPHERPARAM* param) {
    ObjectKeySessionBase1* key = Key();
    if (!key) return SAR_NOTINITIALIZEERR;
    if (!param) return SAR_INVALIDPARAMERR;
    // A CBC-MAC needs the chaining of CBC: the key's CBC engine computes it for keys made for ECB,
    // CBC or MAC use; the last block of a CFB or OFB stream is no MAC.
    const uint32_t mode = symm_alg::Mode(key->GetAlgId());
    if (mode != symm_alg::kModeEcb && mode != symm_alg::kModeCbc && mode != symm_alg::kModeMac) return SAR_KEYUSAGEERR;
    if (param->PaddingType != 0) return SAR_INVALIDPARAMERR;
    // An IVLen larger than the IV field is passed on as -1 rather than as a clipped length.
    const INT32 ivLength = param->IVLen > sizeof(param->IV) ? -1 : static_cast<INT32>(param->IVLen);
    // Clearing m_last starts each computation with no blocks, so a MacDoFinal reached before a
    // full block has been enciphered fails with 0x0A000001.
    m_last.clear();
    return key->CBC_EncryptInit(param->IV, ivLength, 0);
}

ULONG BehavorMac::MacDo(const BYTE* data, ULONG length, BYTE* mac, ULONG* macLength) {
    ObjectKeySessionBase1* key = Key();
    if (!key) return SAR_NOTINITIALIZEERR;
    const ULONG b = key->GetBlockLen();
    if (b == 0) return SAR_NOTINITIALIZEERR;
    if (!data || !macLength) return SAR_INVALIDPARAMERR;
    if (!mac) {
        *macLength = b;
        return SAR_OK;
    }
    // Unlike the streaming path, the one-shot MAC insists on whole blocks up front.
    if (length == 0 || length % b != 0) return SAR_INDATALENERR;
    if (*macLength < b) {
        *macLength = b;
        return SAR_BUFFER_TOO_SMALL;
    }
    ULONG n = 0;
    // Two calls: first a size query with a null buffer, then encryption into a buffer of that
    // size. The MAC is the last b bytes of the result.
    ULONG rc = key->CBC_Encrypt(data, length, nullptr, &n);
    if (rc != SAR_OK) return rc;
    std::vector<BYTE> cipher(std::max<ULONG>(n, 1));
    rc = key->CBC_Encrypt(data, length, cipher.data(), &n);
    if (rc != SAR_OK) return rc;
    if (n < b) return SAR_FAIL;
    std::memcpy(mac, cipher.data() + n - b, b);
    *macLength = b;
    return SAR_OK;
}

ULONG BehavorMac::MacDoUpdate(const BYTE* data, ULONG length) {
    ObjectKeySessionBase1* key = Key();
    if (!key) return SAR_NOTINITIALIZEERR;
    const ULONG b = key->GetBlockLen();
    if (b == 0) return SAR_NOTINITIALIZEERR;
    if (!data) return SAR_INVALIDPARAMERR;
    if (length == 0) return SAR_INDATALENERR;
    ULONG n = 0;
    ULONG rc = key->CBC_EncryptUpdate(data, length, nullptr, &n);
    if (rc != SAR_OK) return rc;
    // A non-null buffer even for no output: a null one would only ask for the size again.
    std::vector<BYTE> cipher(std::max<ULONG>(n, 1));
    rc = key->CBC_EncryptUpdate(data, length, cipher.data(), &n);
    if (rc != SAR_OK) return rc;
    cipher.resize(n);
    // Only the tail of the output is needed. When the key holds back a partial block, this step
    // produces fewer bytes than it was given.
    Keep(cipher, b);
    return SAR_OK;
}

ULONG BehavorMac::MacDoFinal(BYTE* mac, ULONG* macLength) {
    ObjectKeySessionBase1* key = Key();
    if (!key) return SAR_NOTINITIALIZEERR;
    const ULONG b = key->GetBlockLen();
    if (b == 0) return SAR_NOTINITIALIZEERR;
    if (!macLength) return SAR_INVALIDPARAMERR;
    if (!mac) {
        *macLength = b;
        return SAR_OK;
    }
    if (*macLength < b) {
        *macLength = b;
        return SAR_BUFFER_TOO_SMALL;
    }
    ULONG n = 0;
    ULONG rc = key->CBC_EncryptFinal(nullptr, &n);
    if (rc != SAR_OK) return rc;
    std::vector<BYTE> cipher(std::max<ULONG>(n, 1));
    // Whatever the final call yields is appended to the kept tail, so the MAC is the last block of
    // all ciphertext produced by MacDoUpdate and MacDoFinal.
    rc = key->CBC_EncryptFinal(cipher.data(), &n);
    if (rc != SAR_OK) return rc;
    cipher.resize(n);
    Keep(cipher, b);
    // Fewer than b kept bytes means less than one whole block was enciphered in total.
    if (m_last.size() < b) return SAR_FAIL;
    std::memcpy(mac, m_last.data(), b);
    *macLength = b;
    return SAR_OK;
}
