#include "algrithm/RsaBlinding.h"

#include <cstring>
#include <mutex>

#include "algrithm/sha2.h"
#include "util/SecureMemory.h"

namespace rsablind {
namespace {

using mont::Limb;

void Copy(Factors& to, const Factors& from) {
    std::memcpy(to.ap, from.ap, sizeof(to.ap));
    std::memcpy(to.aip, from.aip, sizeof(to.aip));
    std::memcpy(to.aq, from.aq, sizeof(to.aq));
    std::memcpy(to.aiq, from.aiq, sizeof(to.aiq));
}

// The next factors: each squared (r^2 with (r^2)^e = (r^e)^2 and (r^2)^-1 = (r^-1)^2).
void Square(Factors& f, const mont::Modulus& P, const mont::Modulus& Q) {
    P.MontSqr(f.ap, f.ap);
    P.MontSqr(f.aip, f.aip);
    Q.MontSqr(f.aq, f.aq);
    Q.MontSqr(f.aiq, f.aiq);
}

// The factors kept for the keys used most recently.
class Cache {
public:
    bool Take(const KeyId& id, const mont::Modulus& P, const mont::Modulus& Q,
              const std::function<bool(Factors&)>& draw, Factors& out) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (Entry* e = Find(id)) {
                if (e->uses < kUses) {
                    Copy(out, e->next);
                    Square(e->next, P, Q);
                    ++e->uses;
                    e->lastUse = ++m_clock;
                    return true;
                }
                Clear(*e);
            }
        }
        // A new factor is drawn outside the lock: it takes an exponentiation and an inversion.
        if (!draw(out)) return false;
        std::lock_guard<std::mutex> lock(m_mutex);
        Entry* slot = Find(id);
        if (!slot) {
            slot = &m_entries[0];
            for (Entry& e : m_entries) {
                if (e.lastUse < slot->lastUse) slot = &e;
            }
            Clear(*slot);
        }
        std::memcpy(slot->id.digest, id.digest, sizeof(id.digest));
        Copy(slot->next, out);
        Square(slot->next, P, Q);
        slot->uses = 1;
        slot->used = true;
        slot->lastUse = ++m_clock;
        return true;
    }

    void Forget(const KeyId& id) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (Entry* e = Find(id)) Clear(*e);
    }

private:
    struct Entry {
        KeyId id{};
        Factors next;
        unsigned uses = 0;
        bool used = false;
        uint64_t lastUse = 0;
    };

    Entry* Find(const KeyId& id) {
        for (Entry& e : m_entries) {
            if (e.used && std::memcmp(e.id.digest, id.digest, sizeof(id.digest)) == 0) return &e;
        }
        return nullptr;
    }

    static void Clear(Entry& e) {
        SecureWipe(&e.next, sizeof(e.next));
        SecureWipe(&e.id, sizeof(e.id));
        e.uses = 0;
        e.used = false;
        e.lastUse = 0;
    }

    std::mutex m_mutex;
    Entry m_entries[4];
    uint64_t m_clock = 0;
};

Cache& TheCache() {
    static Cache* cache = new Cache();  // kept to the end: no destruction order to mind
    return *cache;
}

void HashLimbs(SHA256_CTX* ctx, const Limb* x, size_t n) {
    uint8_t bytes[8 * mont::kMaxLimbs + 8];
    const uint64_t count = n;
    std::memcpy(bytes, &count, 8);
    std::memcpy(bytes + 8, x, n * sizeof(Limb));
    SHA256_Update(ctx, bytes, 8 + n * sizeof(Limb));
    SecureWipe(bytes, sizeof(bytes));
}

}  // namespace

Factors::Factors() { std::memset(this, 0, sizeof(*this)); }
Factors::~Factors() { SecureWipe(this, sizeof(*this)); }

KeyId IdOf(const Limb* p, size_t np, const Limb* q, size_t nq, const Limb* e, size_t ne) {
    SHA256_CTX ctx;
    SHA256_Init(&ctx);
    HashLimbs(&ctx, p, np);
    HashLimbs(&ctx, q, nq);
    HashLimbs(&ctx, e, ne);
    KeyId id;
    SHA256_Final(id.digest, &ctx);
    SecureWipe(&ctx, sizeof(ctx));
    return id;
}

bool Take(const KeyId& id, const mont::Modulus& P, const mont::Modulus& Q, const std::function<bool(Factors&)>& draw,
          Factors& out) {
    return TheCache().Take(id, P, Q, draw, out);
}

void Forget(const KeyId& id) { TheCache().Forget(id); }

}  // namespace rsablind
