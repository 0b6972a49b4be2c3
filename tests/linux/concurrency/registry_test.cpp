#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "linux/BaseObject.h"
#include "util/TextException.h"

namespace {

std::atomic<int> g_destroyed{0};
std::atomic<int> g_finalDestructs{0};

class Probe : public CBaseObject {
public:
    Probe() = default;
    Probe(const Probe& o) = default;
    ~Probe() override { ++g_destroyed; }
    void FinalDestruct() override { ++g_finalDestructs; }
    void Rename(const char* n) { SetObjectName(n); }
};

class Other : public CBaseObject {};

}  // namespace

TEST(Registry, HandlesAreConsecutiveAndLookupsFindTheObject) {
    Probe* a = new Probe();
    Probe* b = new Probe();
    a->AddRef();
    b->AddRef();
    EXPECT_EQ(b->GetSafeHandle(), a->GetSafeHandle() + 1);
    EXPECT_EQ(CBaseObject::FindInstanceByHandle(a->GetSafeHandle()), a);
    EXPECT_EQ(std::string(a->GetObjectName()), "BaseObject");
    EXPECT_TRUE(a->IsMe(a->GetSafeHandle()));
    EXPECT_FALSE(a->IsMe(0));
    EXPECT_EQ(CBaseObject::GetSafeHandle(nullptr), 0u);
    a->Release();
    b->Release();
}

TEST(Registry, DestroyedObjectIsGoneAndItsHandleIsNeverReused) {
    g_destroyed = 0;
    g_finalDestructs = 0;
    Probe* p = new Probe();
    uintptr_t h = p->GetSafeHandle();
    p->AddRef();
    EXPECT_EQ(CBaseObject::CloseHandle(h), 0);
    EXPECT_EQ(g_destroyed, 1);
    EXPECT_EQ(g_finalDestructs, 1);
    EXPECT_EQ(CBaseObject::FindInstanceByHandle(h), nullptr);
    Probe* next = new Probe();
    EXPECT_GT(next->GetSafeHandle(), h);
    next->AddRef();
    next->Release();
}

TEST(Registry, UnknownAndZeroHandles) {
    EXPECT_EQ(CBaseObject::FindInstanceByHandle(0), nullptr);
    EXPECT_EQ(CBaseObject::FindAndAddRef(0), nullptr);
    EXPECT_EQ(CBaseObject::CloseHandle(0xFFFFFFF0u), 0);
}

TEST(Registry, CloneTakesNameAndCountButANewHandle) {
    Probe* src = new Probe();
    src->Rename("source");
    src->AddRef();
    src->AddRef();
    Probe* copy = new Probe(*src);
    EXPECT_EQ(copy->GetSafeHandle(), src->GetSafeHandle() + 1);
    EXPECT_STREQ(copy->GetObjectName(), "source");
    EXPECT_EQ(copy->AddRef(), 3);
    Probe* third = new Probe();
    *third = *src;  // assignment copies the name only
    EXPECT_STREQ(third->GetObjectName(), "source");
    EXPECT_NE(third->GetSafeHandle(), src->GetSafeHandle());
    EXPECT_EQ(third->AddRef(), 1);
    third->Release();
    while (copy->Release() > 0) {
    }
    while (src->Release() > 0) {
    }
}

TEST(Registry, ConcurrentLastReleasesDestroyOnce) {
    for (int round = 0; round < 200; ++round) {
        g_destroyed = 0;
        Probe* p = new Probe();
        p->AddRef();
        p->AddRef();
        std::thread t1([&] { p->Release(); });
        std::thread t2([&] { p->Release(); });
        t1.join();
        t2.join();
        ASSERT_EQ(g_destroyed, 1);
    }
}

TEST(Registry, FindAndAddRefKeepsTheObjectAliveAndSkipsDyingOnes) {
    g_destroyed = 0;
    Probe* p = new Probe();
    uintptr_t h = p->GetSafeHandle();
    EXPECT_EQ(CBaseObject::FindAndAddRef(h), nullptr);  // count 0: not yet handed out
    p->AddRef();
    {
        CObjectRef<Probe> ref = CObjectRef<Probe>::FromHandle(h);
        ASSERT_TRUE(ref);
        EXPECT_EQ(CBaseObject::CloseHandle(h), 1);  // the caller's close; our lookup still holds it
        EXPECT_EQ(g_destroyed, 0);
        EXPECT_FALSE(CObjectRef<Other>::FromHandle(h));  // wrong class
    }
    EXPECT_EQ(g_destroyed, 1);
}

TEST(Registry, LookupUnderConcurrentCloseNeverSeesADeadObject) {
    for (int round = 0; round < 100; ++round) {
        Probe* p = new Probe();
        uintptr_t h = p->GetSafeHandle();
        p->AddRef();
        std::atomic<bool> go{false};
        std::thread closer([&] {
            while (!go) {
            }
            CBaseObject::CloseHandle(h);
        });
        go = true;
        for (int i = 0; i < 50; ++i) {
            CObjectRef<Probe> ref = CObjectRef<Probe>::FromHandle(h);
            if (ref) EXPECT_STREQ(ref->GetObjectName(), "BaseObject");
        }
        closer.join();
        EXPECT_EQ(CBaseObject::FindInstanceByHandle(h), nullptr);
    }
}

namespace {

// The scheduling state of one thread of this process ('R' running, 'S' asleep, ...), or 0.
char ThreadState(pid_t tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // "tid (name) S ...": the name may hold blanks and parentheses, the state follows the last ')'.
    const size_t close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? 0 : text[close + 2];
}

}  // namespace

// The interleaving is forced: while this thread holds the registry lock, as the destructor of an
// object holds it while the object leaves the list, a lookup of that object must wait; when it
// may go on, the object is gone and the lookup finds nothing. A lookup that does not wait for
// the lock returns the dying object with a reference added.
TEST(Registry, LookupWaitsForTheRegistryLockAndMissesTheObjectItsHolderDestroyed) {
    g_destroyed = 0;
    Probe* p = new Probe();
    const uintptr_t h = p->GetSafeHandle();
    p->AddRef();
    std::atomic<pid_t> lookupThread{0};
    std::atomic<bool> returned{false};
    CBaseObject* found = nullptr;
    std::thread lookup;
    {
        CKeyCriticalSectionGuard busy(CBaseObject::m_cs);
        lookup = std::thread([&] {
            lookupThread = static_cast<pid_t>(syscall(SYS_gettid));
            found = CBaseObject::FindAndAddRef(h);
            returned = true;
        });
        // Until the lookup has either returned or sleeps on the lock (it does nothing else that
        // sleeps).
        while (!returned && !(lookupThread && ThreadState(lookupThread) == 'S')) std::this_thread::yield();
        EXPECT_FALSE(returned) << "the lookup went through while the registry was locked";
        if (!returned) p->Release();  // the last reference: the object leaves the list under the lock
    }
    lookup.join();
    EXPECT_EQ(found, nullptr);
    if (!found) EXPECT_EQ(g_destroyed, 1);
    if (found) {
        found->Release();
        p->Release();
    }
}

TEST(Registry, BaseLockOperationsThrowTheirTexts) {
    Probe* p = new Probe();
    p->AddRef();
    try {
        p->lock(0);
        FAIL();
    } catch (const CTextException& e) {
        EXPECT_STREQ(e.what(), "not implement");
    }
    EXPECT_THROW(p->unlock(), CTextException);
    try {
        p->GetObjectType();
        FAIL();
    } catch (const CTextException& e) {
        EXPECT_STREQ(e.what(), "not imeplement");
    }
    p->Release();
}

TEST(Registry, CriticalSectionObjectIsRecursive) {
    CCriticalSectionObject* cs = new CCriticalSectionObject();
    cs->AddRef();
    EXPECT_EQ(cs->lock(0), 0u);
    EXPECT_EQ(cs->lock(0), 0u);
    std::atomic<bool> got{false};
    std::thread other([&] {
        cs->lock(0);
        got = true;
        cs->unlock();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(got);
    EXPECT_EQ(cs->unlock(), 0u);
    EXPECT_FALSE(got);
    EXPECT_EQ(cs->unlock(), 0u);
    other.join();
    EXPECT_TRUE(got);
    cs->Release();
}
