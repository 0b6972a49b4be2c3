#include "algrithm/RsaBlinding.h"

#include <pthread.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>

#include "algrithm/DeclarePublic.h"
#include "algrithm/sha2.h"
#include "util/SecureMemory.h"

namespace rsablind {
namespace {

using mont::kMaxLimbs;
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
    Cache() = default;

    bool Take(const KeyId& id, const Limb* e, const mont::Modulus& P, const mont::Modulus& Q,
              const std::function<bool(Factors&)>& draw, Factors& out) {
        std::unique_lock<std::mutex> lock(m_mutex);
        Entry* entry = Find(id);
        // Another thread is drawing for this key: its factors serve this operation too.
        while (entry && entry->drawing) {
            m_drawn.wait(lock);
            entry = Find(id);
        }
        if (entry && entry->uses < kUses && std::memcmp(entry->e, e, sizeof(entry->e)) == 0) {
            Copy(out, entry->next);
            Square(entry->next, P, Q);
            ++entry->uses;
            entry->lastUse = ++m_clock;
            return true;
        }

        // A new factor, drawn outside the lock (it takes an exponentiation and an inversion) by
        // this thread alone: the slot is marked, and others for the key wait for it. When every
        // slot is being drawn for another key, the factor is used once and not kept.
        if (!entry) entry = FreeSlot();
        uint64_t ticket = 0;
        if (entry) {
            Clear(*entry);
            std::memcpy(entry->id.digest, id.digest, sizeof(id.digest));
            std::memcpy(entry->e, e, sizeof(entry->e));
            entry->used = entry->drawing = true;
            entry->ticket = ticket = ++m_tickets;
            entry->lastUse = ++m_clock;
        }
        lock.unlock();
        const bool drawn = draw(out);
        lock.lock();
        // The slot is this thread's still unless it was forgotten (or taken over) meanwhile.
        if (entry && entry->ticket == ticket && entry->drawing) {
            if (drawn) {
                Copy(entry->next, out);
                Square(entry->next, P, Q);
                entry->uses = 1;
                entry->drawing = false;
            } else {
                Clear(*entry);
            }
        }
        m_drawn.notify_all();
        return drawn;
    }

    bool KnownExponent(const KeyId& id, Limb* e) {
        std::lock_guard<std::mutex> lock(m_mutex);
        const Entry* entry = Find(id);
        if (entry) std::memcpy(e, entry->e, sizeof(entry->e));
        return entry != nullptr;
    }

    void Forget(const KeyId& id) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (Entry* e = Find(id)) Clear(*e);
        m_drawn.notify_all();
    }

    // Fork handlers: the cache is locked across the fork, so that the child gets it in a state
    // that no thread was changing; the child then forgets everything, also draws in progress (no
    // thread of the child makes them), and waits on a fresh condition (the parent's waiters do not
    // exist in the child).
    void BeforeFork() { m_mutex.lock(); }
    void AfterForkInParent() { m_mutex.unlock(); }
    void AfterForkInChild() {
        for (Entry& e : m_entries) Clear(e);
        new (&m_drawn) std::condition_variable();  // the parent's, as it was, is of no use here
        m_mutex.unlock();
    }

private:
    struct Entry {
        KeyId id{};
        Limb e[kMaxLimbs] = {};  // the exponent the factors were drawn with
        Factors next;
        unsigned uses = 0;
        bool used = false;
        bool drawing = false;
        uint64_t ticket = 0;  // the draw that fills the slot
        uint64_t lastUse = 0;
    };

    Entry* Find(const KeyId& id) {
        for (Entry& e : m_entries) {
            if (e.used && std::memcmp(e.id.digest, id.digest, sizeof(id.digest)) == 0) return &e;
        }
        return nullptr;
    }

    // A slot not in use, else the least recently used one that is not being drawn; null when
    // every slot is being drawn.
    Entry* FreeSlot() {
        Entry* slot = nullptr;
        for (Entry& e : m_entries) {
            if (e.drawing) continue;
            if (!e.used) return &e;
            if (!slot || e.lastUse < slot->lastUse) slot = &e;
        }
        return slot;
    }

    static void Clear(Entry& e) {
        SecureWipe(&e.next, sizeof(e.next));
        SecureWipe(&e.id, sizeof(e.id));
        std::memset(e.e, 0, sizeof(e.e));
        e.uses = 0;
        e.used = false;
        e.drawing = false;
        e.ticket = 0;
        e.lastUse = 0;
    }

    std::mutex m_mutex;
    std::condition_variable m_drawn;  // a draw ended (or what was kept for a key was dropped)
    Entry m_entries[4];
    uint64_t m_clock = 0;
    uint64_t m_tickets = 0;
};

Cache* g_cache = nullptr;

void BeforeFork() { g_cache->BeforeFork(); }
void AfterForkInParent() { g_cache->AfterForkInParent(); }
void AfterForkInChild() { g_cache->AfterForkInChild(); }

Cache& TheCache() {
    // In storage of the library's own, never destroyed (no destruction order to mind, and nothing
    // left on the heap when the library is unloaded), and known to the fork handlers.
    alignas(Cache) static unsigned char storage[sizeof(Cache)];
    static Cache* cache = [] {
        g_cache = new (storage) Cache();
        pthread_atfork(BeforeFork, AfterForkInParent, AfterForkInChild);
        return g_cache;
    }();
    return *cache;
}

// The cache is made when the library is loaded: a child forked while another thread was inside
// its first use would wait for that use forever.
[[maybe_unused]] const bool g_cacheMade = (TheCache(), true);

void HashLimbs(SHA256_CTX* ctx, const Limb* x, size_t n) {
    uint8_t bytes[8 * kMaxLimbs + 8];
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
    mont::DeclarePublic(id.digest, sizeof(id.digest));
    return id;
}

bool KnownExponent(const KeyId& id, Limb* e) { return TheCache().KnownExponent(id, e); }

bool Take(const KeyId& id, const Limb* e, const mont::Modulus& P, const mont::Modulus& Q,
          const std::function<bool(Factors&)>& draw, Factors& out) {
    return TheCache().Take(id, e, P, Q, draw, out);
}

void Forget(const KeyId& id) { TheCache().Forget(id); }

}  // namespace rsablind
