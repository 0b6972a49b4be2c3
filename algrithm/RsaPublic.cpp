#include "algrithm/RsaPublic.h"

#include <cstring>
#include <memory>
#include <mutex>

#include <tomcrypt.h>

#include "algrithm/MontMath.h"

using mont::kMaxLimbs;
using mont::Limb;

namespace {

size_t SkipZeros(const uint8_t*& p, size_t len) {
    while (len > 0 && *p == 0) {
        ++p;
        --len;
    }
    return len;
}

// Moduli prepared for Montgomery arithmetic (their R^2 costs a dozen squarings), kept for the
// keys used most recently, as a key object would keep its own. Moduli are public; a modulus is
// read-only once prepared, so threads share it.
class PreparedModuli {
public:
    // The prepared modulus n of `limbs` limbs, or null when Montgomery arithmetic does not take it.
    std::shared_ptr<const mont::Modulus> Get(const Limb* n, size_t limbs) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (Entry& e : m_entries) {
                if (e.modulus && e.limbs == limbs && std::memcmp(e.n, n, limbs * sizeof(Limb)) == 0) {
                    e.lastUse = ++m_clock;
                    return e.modulus;
                }
            }
        }
        auto modulus = std::make_shared<mont::Modulus>();
        if (!modulus->Init(n, limbs)) return nullptr;
        std::lock_guard<std::mutex> lock(m_mutex);
        Entry* oldest = &m_entries[0];
        for (Entry& e : m_entries) {
            if (e.lastUse < oldest->lastUse) oldest = &e;
        }
        std::memcpy(oldest->n, n, limbs * sizeof(Limb));
        oldest->limbs = limbs;
        oldest->modulus = modulus;
        oldest->lastUse = ++m_clock;
        return modulus;
    }

private:
    struct Entry {
        Limb n[kMaxLimbs] = {};
        size_t limbs = 0;
        std::shared_ptr<const mont::Modulus> modulus;
        uint64_t lastUse = 0;
    };

    std::mutex m_mutex;
    Entry m_entries[8];
    uint64_t m_clock = 0;
};

PreparedModuli& Moduli() {
    static PreparedModuli* moduli = new PreparedModuli();  // kept to the end: no destruction order
    return *moduli;
}

}  // namespace

int RsaPublicOp(const RsaPublicKey& key, const uint8_t* in, size_t inLen, uint8_t* out, size_t outLen) {
    Limb n[kMaxLimbs] = {}, e[kMaxLimbs] = {}, x[kMaxLimbs] = {};
    if (!mont::FromBytes(n, kMaxLimbs, key.n, key.nLen) || !mont::FromBytes(e, kMaxLimbs, key.e, key.eLen))
        return CRYPT_NOP;
    const size_t limbs = mont::SignificantLimbs(n, kMaxLimbs);
    const std::shared_ptr<const mont::Modulus> m = Moduli().Get(n, limbs);
    if (!m) return CRYPT_NOP;

    // Only inputs below n are representatives of a message or signature (RFC 8017, RSAEP and
    // RSAVP1): n itself is refused as well as anything above it.
    const uint8_t* value = in;
    const size_t valueLen = SkipZeros(value, inLen);
    if (valueLen > 8 * limbs || !mont::FromBytes(x, limbs, value, valueLen) || !mont::LessMask(x, n, limbs))
        return CRYPT_PK_INVALID_SIZE;
    m->ToMont(x, x);
    m->ExpPublic(x, x, e, mont::SignificantLimbs(e, kMaxLimbs));
    m->FromMont(x, x);
    return mont::ToBytes(out, outLen, x, limbs) ? CRYPT_OK : CRYPT_BUFFER_OVERFLOW;
}
