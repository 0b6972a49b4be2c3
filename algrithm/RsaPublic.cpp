#include "algrithm/RsaPublic.h"

#include <pthread.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include <tomcrypt.h>

#include "algrithm/MontIfma.h"
#include "algrithm/MontMath.h"
#include "algrithm/MontPath.h"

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

// A modulus made ready for the public operation on one code path: its Montgomery constants with
// the products of that path, and on the "ifma" path its form for the IFMA unit as well.
class PreparedModulus {
public:
    bool Init(const Limb* n, size_t limbs, const mont::Path& path) {
        if (!m_mod.Init(n, limbs, true, path)) return false;
        m_ifma = path.ifma && m_ifmaMod.Init(m_mod);
        return true;
    }

    // x = x^e mod n, for x below n.
    void Exp(Limb* x, const Limb* e, size_t eLimbs) const {
        if (m_ifma) {
            m_ifmaMod.ExpPublic(x, x, e, eLimbs);
            return;
        }
        if (eLimbs > 0 && (e[0] & 1) && mont::BitLength(e, eLimbs) > 1) {
            // An odd e (every RSA exponent): x^(e - 1) in Montgomery form times x in its plain form
            // is x^e in plain form, x^(e - 1) R x / R, which saves the product that would take the
            // result out of Montgomery form.
            Limb acc[kMaxLimbs], evenE[kMaxLimbs];
            std::memcpy(evenE, e, eLimbs * sizeof(Limb));
            evenE[0] &= ~Limb(1);
            m_mod.ToMont(acc, x);
            m_mod.ExpPublic(acc, acc, evenE, eLimbs);
            m_mod.MontMul(x, acc, x);
            return;
        }
        m_mod.ToMont(x, x);
        m_mod.ExpPublic(x, x, e, eLimbs);
        m_mod.FromMont(x, x);
    }

    const char* KernelName() const { return m_ifma ? "ifma" : m_mod.KernelName(); }

private:
    mont::Modulus m_mod;
    mont::IfmaModulus m_ifmaMod;  // refers to m_mod
    bool m_ifma = false;
};

// Moduli prepared for the public operation (their R^2 costs a dozen squarings), kept for the keys
// used most recently, as a key object would keep its own. A modulus is prepared for the code path
// in use and kept under that path: an operation after a change of path prepares it again for the
// new one. Moduli are public; a prepared modulus is read-only, so threads share it, and so does a
// forked child.
class PreparedModuli {
public:
    // Fork handlers: the list is locked across the fork, so that a child never finds it locked by
    // a thread that it does not have.
    void BeforeFork() { m_mutex.lock(); }
    void AfterFork() { m_mutex.unlock(); }

    // Gives the prepared moduli back to the heap. An operation under way keeps the one it uses
    // (it holds a reference of its own); one that comes later prepares its modulus again.
    void Forget() {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (Entry& e : m_entries) {
            e.modulus.reset();
            e.limbs = 0;
            e.path = nullptr;
        }
    }

    // The modulus n of `limbs` limbs prepared for `path`, or null when Montgomery arithmetic does
    // not take it.
    std::shared_ptr<const PreparedModulus> Get(const Limb* n, size_t limbs, const mont::Path& path) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (Entry& e : m_entries) {
                if (e.modulus && e.limbs == limbs && e.path == &path &&
                    std::memcmp(e.n, n, limbs * sizeof(Limb)) == 0) {
                    e.lastUse = ++m_clock;
                    return e.modulus;
                }
            }
        }
        auto modulus = std::make_shared<PreparedModulus>();
        if (!modulus->Init(n, limbs, path)) return nullptr;
        std::lock_guard<std::mutex> lock(m_mutex);
        Entry* oldest = &m_entries[0];
        for (Entry& e : m_entries) {
            if (e.lastUse < oldest->lastUse) oldest = &e;
        }
        std::memcpy(oldest->n, n, limbs * sizeof(Limb));
        oldest->limbs = limbs;
        oldest->path = &path;
        oldest->modulus = modulus;
        oldest->lastUse = ++m_clock;
        return modulus;
    }

private:
    struct Entry {
        Limb n[kMaxLimbs] = {};
        size_t limbs = 0;
        const mont::Path* path = nullptr;
        std::shared_ptr<const PreparedModulus> modulus;
        uint64_t lastUse = 0;
    };

    std::mutex m_mutex;
    Entry m_entries[8];
    uint64_t m_clock = 0;
};

PreparedModuli* g_moduli = nullptr;

void BeforeFork() { g_moduli->BeforeFork(); }
void AfterFork() { g_moduli->AfterFork(); }

PreparedModuli& Moduli() {
    // In storage of the library's own, never destroyed (no destruction order to mind, and a thread
    // of a program that exits under it still finds it whole), and known to the fork handlers. What
    // it keeps on the heap goes back when the library is unloaded (g_forgetAtUnload).
    alignas(PreparedModuli) static unsigned char storage[sizeof(PreparedModuli)];
    static PreparedModuli* moduli = [] {
        g_moduli = new (storage) PreparedModuli();
        pthread_atfork(BeforeFork, AfterFork, AfterFork);
        return g_moduli;
    }();
    return *moduli;
}

// The list is made when the library is loaded: a child forked while another thread was inside
// its first use would wait for that use forever.
[[maybe_unused]] const bool g_moduliMade = (Moduli(), true);

// An unloaded library leaves nothing on the heap: the prepared moduli go when it unloads (or the
// program exits).
struct ForgetAtUnload {
    ~ForgetAtUnload() { Moduli().Forget(); }
} g_forgetAtUnload;

// The prepared modulus for n on the path in use; null when the general path takes n.
std::shared_ptr<const PreparedModulus> Prepared(const uint8_t* nBytes, size_t nLen, Limb* n, size_t* limbs) {
    if (!mont::FromBytes(n, kMaxLimbs, nBytes, nLen)) return nullptr;
    *limbs = mont::SignificantLimbs(n, kMaxLimbs);
    return Moduli().Get(n, *limbs, mont::Paths().Active());
}

}  // namespace

int RsaPublicOp(const RsaPublicKey& key, const uint8_t* in, size_t inLen, uint8_t* out, size_t outLen) {
    Limb n[kMaxLimbs] = {}, e[kMaxLimbs] = {}, x[kMaxLimbs] = {};
    size_t limbs = 0;
    if (!mont::FromBytes(e, kMaxLimbs, key.e, key.eLen)) return CRYPT_NOP;
    const std::shared_ptr<const PreparedModulus> m = Prepared(key.n, key.nLen, n, &limbs);
    if (!m) return CRYPT_NOP;

    // Only inputs below n are representatives of a message or signature (RFC 8017, RSAEP and
    // RSAVP1): n itself is refused as well as anything above it.
    const uint8_t* value = in;
    const size_t valueLen = SkipZeros(value, inLen);
    if (valueLen > 8 * limbs || !mont::FromBytes(x, limbs, value, valueLen) || !mont::LessMask(x, n, limbs))
        return CRYPT_PK_INVALID_SIZE;
    m->Exp(x, e, mont::SignificantLimbs(e, kMaxLimbs));
    return mont::ToBytes(out, outLen, x, limbs) ? CRYPT_OK : CRYPT_BUFFER_OVERFLOW;
}

const char* RsaPublicKernelName(const uint8_t* n, size_t nLen) {
    Limb limbsOfN[kMaxLimbs];
    size_t limbs = 0;
    const std::shared_ptr<const PreparedModulus> m = Prepared(n, nLen, limbsOfN, &limbs);
    return m ? m->KernelName() : nullptr;
}
