// An application closing while another thread uses one of its containers. On a Mass0 key the
// application holds the keys and the container's slots point at them: one thread exports a
// container's SM2 public key again and again while another drops the last reference to the
// application. The container must never reach a released key (the sanitizer stages see every
// read of freed memory), and once the application is gone its operations fail with 0x0A00002E.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/tokenh_lib/app/AppTestSupport.h"
#include "tests/tokenh_lib/container/ContainerTestSupport.h"
#include "tokenh_lib/container/ContainerBase.h"

namespace {

using apptest::kUserPin;
using contest::Bytes;

constexpr int kRounds = 40;
// Containers whose keys the application releases after the exported one: they keep the
// application's close busy between releasing that key and the end.
constexpr int kOtherContainers = 2;

class ApplicationCloseWhileInUse : public apptest::Mass0Key {
protected:
    void SetUp() override {
        Mass0Key::SetUp();
        CApplicationBase* app = Open("APP1");
        ASSERT_NE(app, nullptr);
        ASSERT_EQ(apptest::Verify(app, 1, kUserPin), 0u);
        for (int i = 0; i <= kOtherContainers; ++i) {
            const std::string name = i == 0 ? "SM2" : "OTHER" + std::to_string(i);
            ASSERT_EQ(apptest::Locked(app, [&] { return app->PerformContainerCreate(name.c_str()); }), 0u);
            uintptr_t handle = 0;
            ASSERT_EQ(apptest::OpenContainer(app, name.c_str(), &handle), 0u);
            CObjectRef<CObjectContainerBase> con = CObjectRef<CObjectContainerBase>::FromHandle(handle);
            ASSERT_TRUE(con);
            ASSERT_EQ(contest::GenECC(con.get(), 1), 0u);
            if (i == 0) expected = contest::PublicKeyBlob(con.get(), 1);
            CBaseObject::CloseHandle(handle);
        }
        ASSERT_EQ(expected.size(), sizeof(Struct_ECCPUBLICKEYBLOB));
        // The rounds open the application afresh: it loads its objects from the card.
        Disconnect();
        Connect();
    }

    Bytes expected;
};

TEST_F(ApplicationCloseWhileInUse, AContainerNeverReachesAKeyOfItsClosedApplication) {
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        uint32_t rc = 1;
        CApplicationBase* app = CApplicationBase::OpenApplication(device, "APP1", &rc);
        ASSERT_NE(app, nullptr);
        uintptr_t handle = 0;
        ASSERT_EQ(apptest::OpenContainer(app, "SM2", &handle), 0u);
        CObjectRef<CObjectContainerBase> held = CObjectRef<CObjectContainerBase>::FromHandle(handle);
        ASSERT_TRUE(held);
        CObjectContainerBase* con = held.get();

        std::atomic<bool> exporting{false};
        uint32_t last = 0;
        bool sameKey = true;
        std::thread user([&] {
            for (;;) {
                Bytes blob(sizeof(Struct_ECCPUBLICKEYBLOB) + 16);
                ULONG n = static_cast<ULONG>(blob.size());
                last = contest::Locked(con, [&] { return con->PerformExportPublicKey(1, blob.data(), &n); });
                if (last != SAR_OK) break;
                blob.resize(n);
                sameKey = sameKey && blob == expected;
                exporting = true;
            }
        });
        while (!exporting.load()) std::this_thread::yield();
        app->Release();  // the last reference: the application closes under the exporting thread
        user.join();

        EXPECT_TRUE(sameKey) << "an export gave other bytes than the key's";
        EXPECT_EQ(last, SAR_APPLICATION_NOT_EXISTS);
        EXPECT_EQ(CApplicationBase::FindAppByAppName(device->GetSafeHandle(), "APP1"), nullptr);
        CBaseObject::CloseHandle(handle);
        if (HasFailure()) break;
    }
}

}  // namespace
