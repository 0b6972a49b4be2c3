// A child forked while a thread of its parent is in the middle of a container's operation: that
// thread is not in the child, so there the container's own lock stays held for good. The child
// connects the key by its name, opens the application and the container as a program does, and
// must get objects of its own (never its parent's) and sign with them; the parent's container,
// reached through the parent's object, answers busy at once rather than waiting for a thread that
// is not there.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "tests/tokenh_lib/app/AppTestSupport.h"
#include "tests/tokenh_lib/container/ContainerTestSupport.h"
#include "tokenh_lib/container/ContainerBase.h"

namespace {

using apptest::kUserPin;
using Clock = std::chrono::steady_clock;

constexpr char kContainer[] = "SIGNER";

// What the child found wrong: the exit status names the first failure.
enum ChildStatus {
    kChildOk = 0,
    kParentsDevice = 2,
    kNoDevice,
    kParentsApplication,
    kNoApplication,
    kParentsContainer,
    kNoContainer,
    kNotSigned,
    kParentsContainerTaken,
    kParentsContainerWaited,
};

// Holds a container's lock (and with it the application's) in a thread of its own until told.
class ContainerHolder {
public:
    explicit ContainerHolder(CObjectContainerBase* container)
        : m_thread([this, container] {
              CObjectLockGuard lock(container);
              std::unique_lock<std::mutex> guard(m_mutex);
              m_result = lock.result();
              m_held = true;
              m_changed.notify_all();
              m_changed.wait(guard, [this] { return m_release; });
          }) {}
    ~ContainerHolder() {
        Release();
        m_thread.join();
    }
    // 0 once the lock is held, else its failure.
    uint32_t WaitUntilHeld() {
        std::unique_lock<std::mutex> guard(m_mutex);
        m_changed.wait(guard, [this] { return m_held; });
        return m_result;
    }
    void Release() {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_release = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_held = false;
    bool m_release = false;
    uint32_t m_result = 1;
    std::thread m_thread;
};

class ForkedChild : public apptest::Mass1Key {
protected:
    void SetUp() override {
        Mass1Key::SetUp();
        app = Open("APP1");
        ASSERT_NE(app, nullptr);
        ASSERT_EQ(apptest::Verify(app, 1, kUserPin), 0u);
        ASSERT_EQ(apptest::Locked(app, [&] { return app->PerformContainerCreate(kContainer); }), 0u);
        ASSERT_EQ(apptest::OpenContainer(app, kContainer, &handle), 0u);
        container = CObjectRef<CObjectContainerBase>::FromHandle(handle);
        ASSERT_TRUE(container);
        ASSERT_EQ(contest::GenECC(container.get(), 1), 0u);
    }
    void TearDown() override {
        container.reset();
        CBaseObject::CloseHandle(handle);
    }

    // The child's work while its parent's container is held there for good.
    int InChild() {
        CUKeyBase* parentsDevice = device;
        // The key by its name, as SKF_ConnectDev and the PKCS#11 module's start find it.
        if (CUKeyBase* found = CUKeyBase::getInstance(name.c_str())) {
            found->Release();
            return kParentsDevice;
        }
        uint32_t rc = 1;
        CUKeyBase* own = CUKeyBase::getOrConnect(name.c_str(), &rc);
        if (!own) return kNoDevice;
        if (own == parentsDevice) return kParentsDevice;
        CApplicationBase* ownApp = CApplicationBase::OpenApplication(own, "APP1", &rc);
        if (!ownApp) return kNoApplication;
        if (ownApp == app) return kParentsApplication;
        uintptr_t ownHandle = 0;
        if (apptest::Verify(ownApp, 1, kUserPin) != 0 || apptest::OpenContainer(ownApp, kContainer, &ownHandle) != 0)
            return kNoContainer;
        CObjectRef<CObjectContainerBase> ownContainer = CObjectRef<CObjectContainerBase>::FromHandle(ownHandle);
        if (!ownContainer) return kNoContainer;
        if (ownContainer.get() == container.get()) return kParentsContainer;
        if (!contest::Sm2SignatureVerifies(ownContainer.get(), 1, "signed in the child")) return kNotSigned;

        // The parent's own container: its lock is never let go in the child.
        const Clock::time_point start = Clock::now();
        const uint32_t taken = container->lock(kLockWaitForever);
        if (taken == 0) return kParentsContainerTaken;
        if (taken != ERR_NAMED_LOCK_TIMEOUT || Clock::now() - start > std::chrono::seconds(10))
            return kParentsContainerWaited;
        return kChildOk;
    }

    CApplicationBase* app = nullptr;
    uintptr_t handle = 0;
    CObjectRef<CObjectContainerBase> container;
};

TEST_F(ForkedChild, UsesObjectsOfItsOwnWhileAParentThreadHoldsAContainer) {
    ContainerHolder holder(container.get());
    ASSERT_EQ(holder.WaitUntilHeld(), 0u);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(30);  // a child that waits for good is ended here
        _exit(InChild());
    }
    // The key's named locks go with the thread's operation; in the child the container's own lock
    // stays held.
    holder.Release();
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child waited for its parent's thread until it was ended";
    EXPECT_EQ(WEXITSTATUS(status), kChildOk);
    // The parent's container is the parent's as before.
    EXPECT_TRUE(contest::Sm2SignatureVerifies(container.get(), 1, "signed in the parent"));
}

}  // namespace
