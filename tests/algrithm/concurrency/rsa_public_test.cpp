// The moduli the public operation keeps prepared, with many callers: threads using more keys than
// are kept, and children forked while they do.
#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "algrithm/RSASoft.h"
#include "in_child.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TOKEN_HAS_ASAN 1
#endif
#endif
#ifndef TOKEN_HAS_ASAN
#define TOKEN_HAS_ASAN 0
#endif
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TOKEN_HAS_TSAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__) && !defined(TOKEN_HAS_TSAN)
#define TOKEN_HAS_TSAN 1
#endif
#ifndef TOKEN_HAS_TSAN
#define TOKEN_HAS_TSAN 0
#endif

namespace {

using Bytes = std::vector<unsigned char>;

struct PublicKey {
    Struct_RSAPUBLICKEYBLOB blob;
    Bytes n, x, y;  // y = x^e mod n, by OpenSSL
};

// Random odd moduli of 2048 bits with e = 65537, and one input with its result each.
std::vector<PublicKey> Keys(int count) {
    std::vector<PublicKey> keys(static_cast<size_t>(count));
    BN_CTX* ctx = BN_CTX_new();
    for (PublicKey& k : keys) {
        BIGNUM *n = BN_new(), *x = BN_new(), *e = BN_new(), *y = BN_new();
        BN_rand(n, 2048, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ODD);
        BN_rand_range(x, n);
        BN_set_word(e, 65537);
        BN_mod_exp(y, x, e, n, ctx);
        k.n.resize(256);
        k.x.resize(256);
        k.y.resize(256);
        BN_bn2binpad(n, k.n.data(), 256);
        BN_bn2binpad(x, k.x.data(), 256);
        BN_bn2binpad(y, k.y.data(), 256);
        std::memset(&k.blob, 0, sizeof(k.blob));
        k.blob.AlgID = 0x00010000;
        k.blob.BitLen = 2048;
        std::memcpy(k.blob.Modulus, k.n.data(), 256);
        k.blob.PublicExponent[1] = k.blob.PublicExponent[3] = 1;
        for (BIGNUM* b : {n, x, e, y}) BN_free(b);
    }
    BN_CTX_free(ctx);
    return keys;
}

bool Right(const PublicKey& k) {
    Bytes out;
    return CRSASoft::RSA_Encrypt(&k.blob, k.x.data(), static_cast<int>(k.x.size()), out) == 0 && out == k.y;
}

// Under ThreadSanitizer a fork waits until no worker is inside an operation (they wait at its
// start meanwhile): this clang's ThreadSanitizer, like its AddressSanitizer, takes no lock of its
// allocator across a fork, so a child forked while a worker allocates may wait for ever inside the
// sanitizer, whatever the code under test does. The workers' races are what this build checks;
// the plain build forks while they run.
class ForkPause {
public:
    // Around each operation of a worker.
    void Enter() {
        if (!TOKEN_HAS_TSAN) return;
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return !m_forking; });
        ++m_inside;
    }
    void Leave() {
        if (!TOKEN_HAS_TSAN) return;
        std::lock_guard<std::mutex> lock(m_mutex);
        --m_inside;
        m_changed.notify_all();
    }
    // Around each fork.
    void BeforeFork() {
        if (!TOKEN_HAS_TSAN) return;
        std::unique_lock<std::mutex> lock(m_mutex);
        m_forking = true;
        m_changed.wait(lock, [&] { return m_inside == 0; });
    }
    void AfterFork() {
        if (!TOKEN_HAS_TSAN) return;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_forking = false;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_forking = false;
    int m_inside = 0;
};

// Threads take turns with more keys than are kept prepared (each operation may prepare a modulus
// and replace another) while children are forked: every result is right in the threads, and a
// child, whatever the threads were doing at the fork, gets right results too.
TEST(RsaPublicThreads, ThreadsAndForkedChildrenWithMoreKeysThanAreKept) {
#if defined(__SANITIZE_ADDRESS__) || TOKEN_HAS_ASAN
    // The sanitizer's allocator takes no lock across fork: a child forked while a thread allocates
    // may wait for it forever, whatever the code under test does.
    GTEST_SKIP() << "forks with threads that allocate are not safe under AddressSanitizer";
#endif
    const std::vector<PublicKey> keys = Keys(12);
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    ForkPause pause;
    std::vector<std::thread> workers;
    for (int t = 0; t < 3; ++t) {
        workers.emplace_back([&, t] {
            for (size_t i = static_cast<size_t>(t); !stop.load(); ++i) {
                pause.Enter();
                if (!Right(keys[i % keys.size()])) ++wrong;
                pause.Leave();
            }
        });
    }
    int failedFork = -1, status = 0;
    for (int i = 0; i < 40 && failedFork < 0; ++i) {
        pause.BeforeFork();
        status = forktest::InChild([&] { return Right(keys[0]) && Right(keys[static_cast<size_t>(i) % 12]) ? 0 : 1; });
        pause.AfterFork();
        if (status != 0) failedFork = i;
    }
    stop = true;
    for (std::thread& w : workers) w.join();
    EXPECT_EQ(failedFork, -1) << "child ended with " << status;
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
