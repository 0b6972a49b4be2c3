// The hot-plug watchers: insertions and removals reach the tree; the threads stop with the window.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <QStandardItemModel>
#include <QtGlobal>

#include "DeskFixture.h"
#include "tokendesk/DeviceControl.h"
#include "tokendesk/HotPlugWatcher.h"
#include "tokendesk/MainWindow.h"
#include "util/ErrorCodes.h"

namespace {

using HotPlugTest = DeskTest;
using Clock = std::chrono::steady_clock;

constexpr ULONG kInserted = SKF_DEV_EVENT_INSERTED;
constexpr ULONG kRemoved = SKF_DEV_EVENT_REMOVED;

// Holds the first connection to one key until released.
class ConnectGate {
public:
    ConnectGate(deskfake::FakeSkf& fake, std::string name) : m_name(std::move(name)) {
        fake.SetConnectHook([this](const std::string& key) {
            if (key != m_name) return;
            std::unique_lock<std::mutex> lock(m_mutex);
            if (m_used) return;
            m_used = m_entered = true;
            m_cv.notify_all();
            m_cv.wait(lock, [this] { return m_open; });
        });
    }
    bool WaitEntered() {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::seconds(5), [this] { return m_entered; });
    }
    void Open() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_cv.notify_all();
    }

private:
    std::string m_name;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_used = false, m_entered = false, m_open = false;
};

TEST_F(HotPlugTest, InsertionAndRemovalReachTheTree) {
    OpenWindow();
    ASSERT_EQ(Model()->rowCount(), 0);

    AddStandardKeys();
    fake.RemoveKey("/dev/sg1");  // only the key announced is plugged in
    fake.PostEvent({0, "/dev/sg2", kInserted});
    ASSERT_TRUE(WaitFor([&] { return Model()->rowCount() == 1; }));
    EXPECT_EQ(RowTexts(), QStringList{"KEY-B"});
    EXPECT_EQ(RowTexts(Row({0, 0, 0})), QStringList{"李四"});  // read by the probe

    fake.RemoveKey("/dev/sg2");
    fake.PostEvent({0, "/dev/sg2", kRemoved});
    ASSERT_TRUE(WaitFor([&] { return Model()->rowCount() == 0 && g_global.RetiredCount() == 0; }));
    EXPECT_EQ(g_global.m_pCurDevice, nullptr);
}

// Each wait listens only while it runs: a key plugged or pulled while the watcher handled another
// event is announced to no one. After each event the list follows the keys present.
TEST_F(HotPlugTest, KeysPluggedOrPulledWhileAnEventIsHandledAreFollowed) {
    AddStandardKeys();
    fake.RemoveKey("/dev/sg2");
    OpenWindow();
    ASSERT_EQ(RowTexts(), QStringList{"KEY-A"});

    // Two keys plugged in back to back; the second one's event is lost.
    fake.AddKey(deskfake::MakeKey("/dev/sg3", "KEY-C"));
    fake.AddKey(deskfake::MakeKey("/dev/sg4", "KEY-D"));
    fake.PostEvent({0, "/dev/sg3", kInserted});
    ASSERT_TRUE(WaitFor([&] { return Model()->rowCount() == 3; })) << RowTexts().join(",").toStdString();
    QStringList rows = RowTexts();
    rows.sort();
    EXPECT_EQ(rows, (QStringList{"KEY-A", "KEY-C", "KEY-D"}));

    // Two keys pulled out back to back; only the first one is announced.
    fake.RemoveKey("/dev/sg1");
    fake.RemoveKey("/dev/sg4");
    fake.PostEvent({0, "/dev/sg1", kRemoved});
    ASSERT_TRUE(WaitFor([&] { return Model()->rowCount() == 1 && g_global.RetiredCount() == 0; }))
        << RowTexts().join(",").toStdString();
    EXPECT_EQ(RowTexts(), QStringList{"KEY-C"});
    EXPECT_EQ(g_global.GetDevCount(), 1u);
}

TEST_F(HotPlugTest, TwoKeysAtOnceAreListedOnceEach) {
    OpenWindow();
    AddStandardKeys();
    fake.PostEvent({0, "/dev/sg1", kInserted});
    fake.PostEvent({0, "/dev/sg2", kInserted});
    ASSERT_TRUE(WaitFor([&] { return Model()->rowCount() == 2; }));
    QStringList rows = RowTexts();
    rows.sort();
    EXPECT_EQ(rows, (QStringList{"KEY-A", "KEY-B"}));
    EXPECT_EQ(g_global.GetDevCount(), 2u);
}

// Watches the releases of retired devices (each one's "CDevice::OnRemove" line) for one that is
// released while a row of the tree or the selection still refers to it.
class ReleaseWatch {
public:
    explicit ReleaseWatch(QStandardItemModel* model) {
        s_model = model;
        s_device = nullptr;
        s_releases = s_early = 0;
        m_previous = qInstallMessageHandler(&ReleaseWatch::Handle);
    }
    ~ReleaseWatch() { qInstallMessageHandler(m_previous); }
    void Watch(const IObjTree* device) { s_device = device; }
    int Releases() const { return s_releases; }
    int Early() const { return s_early; }

private:
    static void Handle(QtMsgType, const QMessageLogContext&, const QString& message) {
        if (message != QStringLiteral("CDevice::OnRemove")) return;
        ++s_releases;
        bool referred = g_global.m_pCurDevice == s_device;
        for (int row = 0; row < s_model->rowCount(); ++row) referred |= NodeOf(s_model->index(row, 0)) == s_device;
        if (referred) {
            ++s_early;
            // Counted; the selection is dropped so that the refresh can end without touching it.
            g_global.m_pCurDevice = nullptr;
        }
    }
    static QStandardItemModel* s_model;
    static const IObjTree* s_device;
    static int s_releases, s_early;
    QtMessageHandler m_previous;
};
QStandardItemModel* ReleaseWatch::s_model = nullptr;
const IObjTree* ReleaseWatch::s_device = nullptr;
int ReleaseWatch::s_releases = 0;
int ReleaseWatch::s_early = 0;

// A key listed again under its name retires the device it replaces. When a consumer does that
// while the window refreshes its tree, after the rows were brought in line and before the retired
// devices are released, the replaced device keeps its row and may be the selected one: that
// refresh must leave it alone, and the next one (which its retirement announces) releases it.
TEST_F(HotPlugTest, ADeviceRetiredDuringARefreshIsReleasedOnlyWhenNothingRefersToIt) {
    AddStandardKeys();
    fake.RemoveKey("/dev/sg2");
    const std::thread::id gui = std::this_thread::get_id();
    window = std::make_unique<MainWindow>();
    ReleaseWatch watch(Model());
    const IObjTree* replaced = nullptr;
    fake.SetConnectHook([&](const std::string&) {
        // The refresh has selected its first row and reads that key's label for the status bar.
        if (replaced || std::this_thread::get_id() != gui || !g_global.m_pCurDevice) return;
        replaced = g_global.m_pCurDevice;
        watch.Watch(replaced);
        std::thread([] { g_global.InsertDevice(std::make_unique<CDevice>("/dev/sg1")); }).join();
    });
    window->OnInitDialog();
    ASSERT_NE(replaced, nullptr);
    ASSERT_TRUE(WaitFor([&] { return watch.Releases() == 1 && g_global.RetiredCount() == 0; }));
    EXPECT_EQ(watch.Early(), 0);
    EXPECT_EQ(RowTexts(), QStringList{"KEY-A"});
    EXPECT_EQ(g_global.m_pCurDevice, g_global.GetInstance(std::string("/dev/sg1")));
}

TEST_F(HotPlugTest, InsertionOfAListedNameLeavesOneRow) {
    AddStandardKeys();
    OpenWindow();
    CDevice* before = g_global.GetInstance(std::string("/dev/sg1"));
    fake.PostEvent({0, "/dev/sg1", kInserted});
    ASSERT_TRUE(WaitFor(
        [&] { return g_global.GetInstance(std::string("/dev/sg1")) != before && g_global.RetiredCount() == 0; }));
    EXPECT_EQ(Model()->rowCount(), 2);
    EXPECT_EQ(g_global.GetDevCount(), 2u);
}

TEST_F(HotPlugTest, RemovalOfAnUnknownNameChangesNothing) {
    AddStandardKeys();
    OpenWindow();
    fake.PostEvent({0, "/dev/sdb", kRemoved});
    fake.PostEvent({0, "/dev/sg9", kInserted});  // no such key: its probe fails
    ASSERT_TRUE(WaitFor([&] { return fake.WaitCalls() >= 3; }));
    ASSERT_TRUE(WaitFor([&] {
        for (const std::string& call : fake.Calls()) {
            if (call == "ConnectDev /dev/sg9") return true;
        }
        return false;
    }));
    CloseWindow();  // joins the workers
    EXPECT_EQ(g_global.GetDevCount(), 2u);
}

TEST_F(HotPlugTest, ANameFillingTheWholeBufferArrivesWhole) {
    OpenWindow();
    const std::string longName = "/dev/" + std::string(CHotPlugWatcher::kNameCapacity - 5, 'x');
    ASSERT_EQ(longName.size(), CHotPlugWatcher::kNameCapacity);
    fake.AddKey(deskfake::MakeKey(longName, "LONG"));
    fake.PostEvent({0, longName, kInserted});
    ASSERT_TRUE(WaitFor([&] { return Model()->rowCount() == 1; }));
    EXPECT_NE(g_global.GetInstance(longName), nullptr);
}

TEST_F(HotPlugTest, AFailingWaitBacksOff) {
    fake.FailWaits(SAR_FAIL);
    OpenWindow();
    std::this_thread::sleep_for(std::chrono::milliseconds(650));
    // 100, 200 and 400 ms pauses: about four waits, not thousands.
    EXPECT_LE(fake.WaitCalls(), 6);
    EXPECT_GE(fake.WaitCalls(), 2);
    const auto start = Clock::now();
    CloseWindow();  // ends a pause at once
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1000));
}

TEST_F(HotPlugTest, ClosingTheWindowStopsAndJoinsEveryThread) {
    AddStandardKeys();
    OpenWindow();
    ConnectGate gate(fake, "/dev/sg1");
    fake.PostEvent({0, "/dev/sg1", kInserted});
    ASSERT_TRUE(gate.WaitEntered());  // a probe is running

    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        gate.Open();
    });
    CloseWindow();  // returns only after the probe has ended
    opener.join();
    const int waits = fake.WaitCalls();
    const std::vector<std::string> calls = fake.Calls();
    EXPECT_EQ(calls.back(), "DisConnectDev /dev/sg1");  // the probe ended at its next step

    fake.PostEvent({0, "/dev/sg2", kRemoved});
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(fake.WaitCalls(), waits);  // nobody waits any more
    EXPECT_EQ(fake.Calls(), calls);
    EXPECT_EQ(fake.OpenHandles(), 0u);
}

TEST_F(HotPlugTest, AProbeStopsWhenItsKeyIsRemovedAndIsNotListed) {
    OpenWindow();
    AddStandardKeys();
    fake.RemoveKey("/dev/sg2");  // only the key announced is plugged in
    ConnectGate gate(fake, "/dev/sg1");
    fake.PostEvent({0, "/dev/sg1", kInserted});
    ASSERT_TRUE(gate.WaitEntered());
    fake.ClearCalls();

    fake.PostEvent({0, "/dev/sg1", kRemoved});
    ASSERT_TRUE(WaitFor([&] { return fake.WaitCalls() >= 3; }));  // the removal was taken in
    gate.Open();
    ASSERT_TRUE(WaitFor([&] { return !fake.Calls().empty(); }));
    CloseWindow();  // joins the probe

    // Past the connection it had begun, the probe did not touch the removed key.
    EXPECT_EQ(fake.Calls(), (std::vector<std::string>{"ConnectDev /dev/sg1", "DisConnectDev /dev/sg1"}));
    EXPECT_EQ(g_global.GetInstance(std::string("/dev/sg1")), nullptr);
}

}  // namespace
