/*
 * Sets up and tears down each window test around the fake SKF module and drives the window the way
 * a user would. SetUp clears the shared global state, installs the fake, and routes message boxes
 * into `boxes`; TearDown undoes the same steps in reverse order. The helpers read the tree through
 * its model, press rows with the mouse, and hot-plug keys by changing the fake and then posting a
 * device event. They then process Qt events in WaitFor until the window and `g_global` show the
 * result.
 */
#include "DeskFixture.h"

#include <fstream>
#include <iterator>
#include <thread>

#include <QCoreApplication>
#include <QLabel>
#include <QStandardItemModel>
#include <QTest>

#include "tokendesk/DeviceControl.h"
#include "tokendesk/MainWindow.h"
#include "tokendesk/UITreeCtrl.h"
#include "util/ErrorCodes.h"

namespace {

// Clears what an earlier test may have left in the process-wide `g_global`, including the current
// device, application, container and certificate pointers, so each test starts with nothing
// selected.
void ResetGlobal() {
    g_global.Exit();
    g_global.TakeRetired();
    g_global.m_pCurDevice = nullptr;
    g_global.m_pCurApplication = nullptr;
    g_global.m_pCurContainer = nullptr;
    g_global.m_pCurCert = nullptr;
}

}  // namespace

void DeskTest::SetUp() {
    ResetGlobal();
    SetSkfModule(&fake);
    // Every message box a test triggers is recorded in `boxes` and is never shown, so no modal
    // loop blocks the test.
    desk::SetMessageSink([this](desk::BoxKind kind, QWidget* parent, const QString& title, const QString& text) {
        boxes.push_back(Box{kind, parent, title, text});
    });
    desk::SetSaveFileAsker([](QWidget*, const QString&, const QString&, const QString&) { return QString(); });
}

void DeskTest::TearDown() {
    // Runs SetUp in reverse: the window goes first, then the shared state, and the fake module is
    // unset only after both, so their teardown still runs against the fake.
    CloseWindow();
    ResetGlobal();
    desk::SetMessageSink({});
    desk::SetSaveFileAsker({});
    SetSkfModule(nullptr);
}

void DeskTest::AddStandardKeys() {
    fake.AddKey(KeyA());
    fake.AddKey(KeyB());
}

deskfake::Key DeskTest::KeyA() const {
    deskfake::Key a = deskfake::MakeKey("/dev/sg1", "KEY-A");
    deskfake::App app1;
    app1.name = "APP1";
    // The fields after the name are openFails, sign, enc and ca. "BAD" fails to open, and "CON2"
    // has no certificate to export.
    app1.containers.push_back({"CON1", false, signCert, encCert, caCert});
    app1.containers.push_back({"BAD", true, signCert, {}, {}});
    app1.containers.push_back({"CON2", false, {}, {}, {}});
    deskfake::App hidden;
    hidden.name = "HIDDEN";
    hidden.enumContainersFails = true;
    a.apps = {app1, hidden};
    return a;
}

deskfake::Key DeskTest::KeyB() const {
    deskfake::Key b = deskfake::MakeKey("/dev/sg2", "KEY-B");
    deskfake::App app2;
    app2.name = "APP2";
    app2.containers.push_back({"C", false, otherCert, {}, {}});
    b.apps = {app2};
    return b;
}

MainWindow& DeskTest::OpenWindow() {
    window = std::make_unique<MainWindow>();
    window->setFixedSize(MainWindow::kWidth, MainWindow::kHeight);
    window->OnInitDialog();
    window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    return *window;
}

void DeskTest::CloseWindow() {
    if (!window) return;
    window->close();
    window.reset();
}

QStandardItemModel* DeskTest::Model() { return static_cast<QStandardItemModel*>(window->TreeView()->model()); }

// Each entry picks a child of the index reached so far, starting from the invisible root. For
// example, {1, 0} is the first application of the second key. An empty list gives the root (an
// invalid index).
QModelIndex DeskTest::Row(std::initializer_list<int> path) {
    QModelIndex index;
    for (int row : path) index = Model()->index(row, 0, index);
    return index;
}

QStringList DeskTest::RowTexts(const QModelIndex& parent) {
    QStringList texts;
    for (int row = 0; row < Model()->rowCount(parent); ++row) texts << Model()->index(row, 0, parent).data().toString();
    return texts;
}

QString DeskTest::Whole(const QLabel* label) { return label->toolTip().isEmpty() ? label->text() : label->toolTip(); }

void DeskTest::Press(const QModelIndex& index) {
    CUITreeCtrl* view = window->TreeView();
    // Scrolls first so that visualRect lies inside the viewport; a row out of view would give a
    // point the click misses.
    view->scrollTo(index);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, view->visualRect(index).center());
}

// `done` is checked before the deadline, so a condition that holds just as time runs out still
// counts, and ms = 0 checks it once. Each round processes events for up to 10 ms, then sleeps 2
// ms.
bool DeskTest::WaitFor(const std::function<bool()>& done, int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

bool DeskTest::PullKey(const std::string& name) {
    // The key leaves the fake before the event is posted, so any enumeration the event causes no
    // longer finds it.
    fake.RemoveKey(name);
    fake.PostEvent({0, name, SKF_DEV_EVENT_REMOVED});
    return WaitFor([&] { return !g_global.GetInstance(name) && g_global.RetiredCount() == 0; });
}

bool DeskTest::PlugKey(const deskfake::Key& key) {
    // Added before the event so the connection the event triggers finds the key; success means a
    // top-level row's node is the very device object `g_global` holds for that name.
    fake.AddKey(key);
    fake.PostEvent({0, key.name, SKF_DEV_EVENT_INSERTED});
    return WaitFor([&] {
        const CDevice* device = g_global.GetInstance(key.name);
        for (int row = 0; device && row < Model()->rowCount(); ++row) {
            if (NodeOf(Model()->index(row, 0)) == device) return true;
        }
        return false;
    });
}

// A file that cannot be opened yields an empty vector.
std::vector<unsigned char> DeskTest::ReadFile(const QString& path) {
    std::ifstream in(path.toStdString(), std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}
