// The desktop tool over emulated keys: its window, its own copy of the core and the keys that the
// preload library plugs in, as a user meets them, on an Xvfb display of the test's own.
#include <fcntl.h>
#include <openssl/evp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFontMetrics>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <QTreeView>

#include "emu/program/ProgramTest.h"
#include "include/skf.h"
#include "openssl_helpers.h"
#include "tokendesk/DeskLook.h"
#include "tokendesk/DeskPrompts.h"
#include "tokendesk/DeviceControl.h"
#include "tokendesk/MainWindow.h"
#include "tokendesk/SKFModule.h"
#include "tokendesk/TestCerts.h"
#include "tokendesk/UITreeCtrl.h"
#include "ui_MainWindow.h"
#include "util/ErrorCodes.h"

// Leaks of the toolkit's platform start-up and of the system libraries it loads (D-Bus,
// fontconfig) are theirs: the leak check looks at this program's own allocations.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libqoffscreen.so\nleak:libdbus-1.so\nleak:libfontconfig.so\n";
}

namespace {

using Bytes = std::vector<unsigned char>;

const char kMass1[] = "/dev/sg3_zqw_sk_ukey";
const char kMass2[] = "/dev/sg4";
constexpr char kAdminPin[] = "Adm1nPin";
constexpr char kUserPin[] = "Us3rPin7";
constexpr ULONG kUserTries = 6;

// An X server of the test's own: Xvfb on a display number it finds free itself (-displayfd), so
// that tests running at once do not meet. Started without the preload library of the keys.
class OwnXvfb {
public:
    // The display (":N"), or an empty text when Xvfb is missing or does not start.
    std::string Start(const char* program) {
        if (!program || !*program || ::access(program, X_OK) != 0) return "";
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return "";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            if (std::strncmp(*e, "LD_PRELOAD=", 11) != 0) env.emplace_back(*e);
        }
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string args[] = {program, "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp"};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int spawned = posix_spawn(&m_pid, program, &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        std::string number;
        pollfd wait{fds[0], POLLIN, 0};
        char c = 0;
        while (spawned == 0 && ::poll(&wait, 1, 10000) == 1 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(fds[0]);
        if (spawned != 0) m_pid = 0;
        if (number.empty()) return "";
        return ":" + number;
    }
    ~OwnXvfb() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }

private:
    pid_t m_pid = 0;
};

// Set when the tests draw on an Xvfb display of their own.
bool g_ownDisplay = false;

QApplication& App() {
    static int argc = 1;
    static char name[] = "tokendesk-program-test";
    static char* argv[] = {name, nullptr};
    static OwnXvfb xvfb;
    static QApplication* app = [] {
        // Under Xvfb when the machine has it, else drawn off screen; a platform named by the
        // caller is kept.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
            const std::string display = xvfb.Start(TOKENDESK_XVFB);
            if (!display.empty()) {
                qputenv("DISPLAY", display.c_str());
                qputenv("QT_QPA_PLATFORM", "xcb");
                g_ownDisplay = true;
            } else {
                qputenv("QT_QPA_PLATFORM", "offscreen");
            }
        }
        auto* a = new QApplication(argc, argv);
        ApplyDeskLook(*a);
        return a;
    }();
    return *app;
}

using osslhelp::EncryptEcb;

// The key's owner authenticates with the emulated cards' device keys: Mass1 triple DES over the
// 8-byte random, Mass2 SM4 over the random zero-filled to a block.
ULONG DevAuth(DEVHANDLE dev, bool mass2) {
    Bytes random(mass2 ? 16 : 8, 0);
    ULONG rc = SKF_GenRandom(dev, random.data(), 8);
    if (rc != SAR_OK) return rc;
    Bytes key(16);
    if (mass2) {
        for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>(0x11 * (i % 15 + 1));
    } else {
        key = {0x7A, 0x3C, 0x09, 0xE5, 0xB1, 0xD8, 0x4F, 0x26, 0xC0, 0xE5, 0xA9, 0x7B, 0x3D, 0x18, 0x42, 0xF6};
    }
    const Bytes crypt = EncryptEcb(mass2 ? EVP_sm4_ecb() : EVP_des_ede_ecb(), key, random);
    return SKF_DevAuth(dev, crypt.data(), static_cast<ULONG>(crypt.size()));
}

struct ContainerPlan {
    std::string name;
    Bytes sign;  // empty: none
    Bytes enc;
};

// Initialises a Mass1 key with its serial number and label (a Mass2 card keeps its own), creates
// the application with known PINs and its containers with their certificates, all through the
// core's SKF functions; an empty text on success.
std::string PrepareKey(const char* device, bool mass2, const char* label, const char* appName,
                       const std::vector<ContainerPlan>& containers) {
    DEVHANDLE dev = nullptr;
    ULONG rc = SKF_ConnectDev(device, &dev);
    if (rc != SAR_OK) return "SKF_ConnectDev " + std::to_string(rc);
    std::string failed;
    auto check = [&](const char* what) {
        if (rc != SAR_OK && failed.empty()) failed = std::string(what) + " " + std::to_string(rc);
        return failed.empty();
    };
    if (!mass2) {
        rc = SKF_InitDev_SN_Label(dev, "DESK0000000001", label);
        check("SKF_InitDev_SN_Label");
    }
    if (failed.empty()) {
        rc = DevAuth(dev, mass2);
        check("device authentication");
    }
    HAPPLICATION app = nullptr;
    if (failed.empty()) {
        rc = SKF_CreateApplication(dev, appName, kAdminPin, 10, kUserPin, kUserTries, 0xFF, &app);
        check("SKF_CreateApplication");
    }
    ULONG tries = 0;
    if (failed.empty()) {
        rc = SKF_VerifyPIN(app, 1, kUserPin, &tries);
        check("SKF_VerifyPIN");
    }
    for (const ContainerPlan& plan : containers) {
        if (!failed.empty()) break;
        HCONTAINER con = nullptr;
        rc = SKF_CreateContainer(app, plan.name.c_str(), &con);
        if (!check("SKF_CreateContainer")) break;
        if (!plan.sign.empty()) {
            rc = SKF_ImportCertificate(con, TRUE, const_cast<BYTE*>(plan.sign.data()),
                                       static_cast<ULONG>(plan.sign.size()));
            check("SKF_ImportCertificate (signature)");
        }
        if (failed.empty() && !plan.enc.empty()) {
            rc = SKF_ImportCertificate(con, FALSE, const_cast<BYTE*>(plan.enc.data()),
                                       static_cast<ULONG>(plan.enc.size()));
            check("SKF_ImportCertificate (encryption)");
        }
        SKF_CloseContainer(con);
    }
    if (app) {
        SKF_ClearSecureState(app);
        SKF_CloseApplication(app);
    }
    SKF_DisConnectDev(dev);
    return failed;
}

// What the key gives for a container's signature certificate, read past the tool.
Bytes KeyCertificate(const char* device, const char* appName, const char* container) {
    DEVHANDLE dev = nullptr;
    HAPPLICATION app = nullptr;
    HCONTAINER con = nullptr;
    Bytes cert;
    if (SKF_ConnectDev(device, &dev) != SAR_OK) return cert;
    if (SKF_OpenApplication(dev, appName, &app) == SAR_OK && SKF_OpenContainer(app, container, &con) == SAR_OK) {
        ULONG size = 0;
        if (SKF_ExportCertificate(con, TRUE, nullptr, &size) == SAR_OK && size > 0) {
            cert.resize(size);
            if (SKF_ExportCertificate(con, TRUE, cert.data(), &size) == SAR_OK)
                cert.resize(size);
            else
                cert.clear();
        }
    }
    if (con) SKF_CloseContainer(con);
    if (app) SKF_CloseApplication(app);
    SKF_DisConnectDev(dev);
    return cert;
}

// Whether `pin` opens the application, and the tries left after the attempt.
bool PinOpens(const char* device, const char* appName, const char* pin, ULONG* triesLeft) {
    DEVHANDLE dev = nullptr;
    HAPPLICATION app = nullptr;
    bool ok = false;
    if (SKF_ConnectDev(device, &dev) != SAR_OK) return false;
    if (SKF_OpenApplication(dev, appName, &app) == SAR_OK) {
        ok = SKF_VerifyPIN(app, 1, pin, triesLeft) == SAR_OK;
        SKF_ClearSecureState(app);
        SKF_CloseApplication(app);
    }
    SKF_DisConnectDev(dev);
    return ok;
}

class DeskProgramTest : public ::testing::Test {
protected:
    struct Box {
        desk::BoxKind kind;
        QString title;
        QString text;
    };

    void SetUp() override {
        App();
        SetSkfModule(CSKFModule::Instance());
        desk::SetMessageSink([this](desk::BoxKind kind, QWidget*, const QString& title, const QString& text) {
            boxes.push_back(Box{kind, title, text});
        });
        desk::SetSaveFileAsker([this](QWidget*, const QString&, const QString& proposed, const QString&) {
            proposedPath = proposed;
            return savePath;
        });
    }

    void TearDown() override {
        if (window) {
            window->close();
            window.reset();
        }
        g_global.Exit();
        g_global.TakeRetired();
        g_global.m_pCurDevice = nullptr;
        g_global.m_pCurApplication = nullptr;
        g_global.m_pCurContainer = nullptr;
        g_global.m_pCurCert = nullptr;
        desk::SetMessageSink({});
        desk::SetSaveFileAsker({});
        SetSkfModule(nullptr);
    }

    // Mass1: "Mass1 key" with "APP1" holding "CON1" (signature and encryption certificates) and
    // "CON2" (none); Mass2 ("Mass2 emulated"): "APP2" holding "CON3" (a signature certificate).
    void PrepareBothKeys() {
        ASSERT_EQ("", PrepareKey(kMass1, false, "Mass1 key", "APP1", {{"CON1", signCert, encCert}, {"CON2", {}, {}}}));
        ASSERT_EQ("", PrepareKey(kMass2, true, nullptr, "APP2", {{"CON3", mass2Cert, {}}}));
    }

    MainWindow& OpenWindow() {
        window = std::make_unique<MainWindow>();
        window->setFixedSize(MainWindow::kWidth, MainWindow::kHeight);
        window->OnInitDialog();
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        return *window;
    }

    // Writes a screenshot into the test's output folder.
    static void SaveScreenshot(const QImage& shot, const char* name) {
        ASSERT_FALSE(shot.isNull()) << name;
        const QString dir = QStringLiteral(TOKENDESK_SCREENSHOTS);
        ASSERT_TRUE(QDir().mkpath(dir)) << dir.toStdString();
        const QString path = dir + "/" + name;
        ASSERT_TRUE(shot.save(path, "PNG")) << path.toStdString();
        EXPECT_EQ(QImage(path).size(), shot.size()) << path.toStdString();
    }

    QStandardItemModel* Model() { return static_cast<QStandardItemModel*>(window->TreeView()->model()); }

    // The rows' texts without the blanks that pad a key's label to its field.
    QStringList RowTexts(const QModelIndex& parent = QModelIndex()) {
        QStringList texts;
        for (int row = 0; row < Model()->rowCount(parent); ++row) {
            texts << Model()->index(row, 0, parent).data().toString().trimmed();
        }
        return texts;
    }

    // The row reached from the top by texts, e.g. {"Mass1 key", "APP1", "CON1", "张三"}.
    QModelIndex Row(const QStringList& path) {
        QModelIndex index;
        for (const QString& text : path) {
            const int row = RowTexts(index).indexOf(text);
            if (row < 0) return QModelIndex();
            index = Model()->index(row, 0, index);
        }
        return index;
    }

    void Press(const QModelIndex& index) {
        CUITreeCtrl* view = window->TreeView();
        view->scrollTo(index);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, view->visualRect(index).center());
    }

    // What a value label shows, whole: its tool tip when it cuts the text short, else its text.
    static QString Whole(const QLabel* label) { return label->toolTip().isEmpty() ? label->text() : label->toolTip(); }

    static bool WaitFor(const std::function<bool()>& done, int ms = 15000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    Bytes signCert = MakeTestCert("张三", "税务测试CA", "250102030405Z", "300607080910Z");
    Bytes encCert = MakeTestCert("张三-enc", "税务测试CA");
    Bytes mass2Cert = MakeTestCert("李四", "Other CA");
    std::vector<Box> boxes;
    QString savePath;
    QString proposedPath;
    std::unique_ptr<MainWindow> window;
};

TEST_F(DeskProgramTest, TreeListsTheKeysWithApplicationsContainersAndCertificates) {
    PrepareBothKeys();
    MainWindow& w = OpenWindow();
    EXPECT_EQ(w.windowTitle(), QString("TELVAR-C用户工具"));

    EXPECT_EQ(RowTexts(), QStringList({"Mass1 key", "Mass2 emulated"}));
    EXPECT_EQ(RowTexts(Row({"Mass1 key"})), QStringList({"APP1"}));
    EXPECT_EQ(RowTexts(Row({"Mass1 key", "APP1"})), QStringList({"CON1", "CON2"}));
    EXPECT_EQ(RowTexts(Row({"Mass1 key", "APP1", "CON1"})), QStringList({"张三", "张三-enc"}));
    EXPECT_TRUE(RowTexts(Row({"Mass1 key", "APP1", "CON2"})).isEmpty());
    EXPECT_EQ(RowTexts(Row({"Mass2 emulated"})), QStringList({"APP2"}));
    EXPECT_EQ(RowTexts(Row({"Mass2 emulated", "APP2"})), QStringList({"CON3"}));
    EXPECT_EQ(RowTexts(Row({"Mass2 emulated", "APP2", "CON3"})), QStringList({"李四"}));

    // A certificate: its fields, the device rows hidden.
    const QModelIndex cert = Row({"Mass1 key", "APP1", "CON1", "张三"});
    ASSERT_TRUE(cert.isValid());
    Press(cert);
    EXPECT_EQ(w.Form()->groupBox_2->title(), QString("证书信息"));
    EXPECT_EQ(Whole(w.Form()->label_19), QString("张三"));
    EXPECT_EQ(Whole(w.Form()->label_18), QString("税务测试CA"));
    EXPECT_EQ(Whole(w.Form()->label_20), QString("2025-01-02 03:04:05"));
    EXPECT_EQ(Whole(w.Form()->label_21), QString("2030-06-07 08:09:10"));
    EXPECT_TRUE(w.Form()->label_19->isVisible());
    EXPECT_FALSE(w.Form()->label_3->isVisible());
    EXPECT_EQ(Whole(w.DeviceStatusLabel()), QString("当前设备：Mass1 key"));
    EXPECT_EQ(Whole(w.SerialStatusLabel()), QString("SN：DESK0000000001"));

    // The Mass2 key: its device information.
    const QModelIndex key2 = Row({"Mass2 emulated"});
    ASSERT_TRUE(key2.isValid());
    Press(key2);
    EXPECT_EQ(w.Form()->groupBox_2->title(), QString("设备信息"));
    EXPECT_EQ(Whole(w.Form()->label_3).trimmed(), QString("Mass2 emulated"));
    EXPECT_TRUE(w.Form()->label_3->isVisible());
    EXPECT_FALSE(w.Form()->label_19->isVisible());
    EXPECT_TRUE(w.Form()->label_5->text().endsWith("B"));
    EXPECT_EQ(Whole(w.DeviceStatusLabel()).trimmed(), QString("当前设备：Mass2 emulated"));
}

TEST_F(DeskProgramTest, ScreenshotShowsTheChineseTextsInAFontThatHoldsThem) {
    PrepareBothKeys();
    MainWindow& w = OpenWindow();
    const QModelIndex con = Row({"Mass1 key", "APP1", "CON1"});
    ASSERT_TRUE(con.isValid());
    w.TreeView()->expandAll();
    Press(con);

    // Every Chinese text of the window is drawn from glyphs of its font, not from boxes.
    int checked = 0;
    for (QWidget* widget : w.findChildren<QWidget*>()) {
        QString text;
        if (auto* label = qobject_cast<QLabel*>(widget))
            text = label->text();
        else if (auto* button = qobject_cast<QPushButton*>(widget))
            text = button->text();
        else if (auto* box = qobject_cast<QGroupBox*>(widget))
            text = box->title();
        const QFontMetrics metrics(widget->font());
        for (QChar c : text) {
            if (c.unicode() < 0x2E80) continue;
            ++checked;
            EXPECT_TRUE(metrics.inFont(c)) << widget->objectName().toStdString() << " " << QString(c).toStdString()
                                           << " in " << widget->font().family().toStdString();
        }
    }
    EXPECT_GT(checked, 40);

    if (g_ownDisplay) EXPECT_EQ(QGuiApplication::platformName(), QString("xcb"));
    SaveScreenshot(w.grab().toImage(), "window.png");
}

// Values wider than the columns the window gives them: the panel's values end in an ellipsis and
// hold the whole value as tool tip; the tree's rows lose their middle, so that a signing and an
// encryption certificate of one long subject are told apart. The screenshots show both panels
// and, on the test's own display, the tool tip of the cut subject.
TEST_F(DeskProgramTest, ScreenshotsShowValuesTooWideForTheirColumnsCutWithAnEllipsis) {
    const QString label = "Mass1 key of the tax office";
    const QString subject = "张三, taxpayer of the long-named district office, ";
    const QString issuer = "税务测试CA of the provincial tax bureau";
    const Bytes sign = MakeTestCert((subject + "sign").toStdString(), issuer.toStdString());
    const Bytes enc = MakeTestCert((subject + "enc").toStdString(), issuer.toStdString());
    ASSERT_EQ("", PrepareKey(kMass1, false, label.toLatin1().constData(), "APP1", {{"CON1", sign, enc}}));
    MainWindow& w = OpenWindow();
    Ui::MainWindow* ui = w.Form();
    const QChar ellipsis(0x2026);

    // The Mass2 key's maker ("Emulated issuer") is wider than its column.
    Press(Row({"Mass2 emulated"}));
    ASSERT_TRUE(ui->label_9->isVisible());
    EXPECT_TRUE(ui->label_9->text().endsWith(ellipsis)) << ui->label_9->text().toStdString();
    EXPECT_EQ(ui->label_9->toolTip(), QString("Emulated issuer"));
    SaveScreenshot(w.grab().toImage(), "elided-device.png");

    const QModelIndex signRow = Row({label, "APP1", "CON1", subject + "sign"});
    const QModelIndex encRow = Row({label, "APP1", "CON1", subject + "enc"});
    ASSERT_TRUE(signRow.isValid() && encRow.isValid()) << RowTexts().join(",").toStdString();
    EXPECT_EQ(signRow.data(Qt::ToolTipRole).toString(), subject + "sign");
    Press(signRow);
    ASSERT_TRUE(ui->label_19->isVisible());
    for (QLabel* value : {ui->label_18, ui->label_19}) {
        EXPECT_TRUE(value->text().endsWith(ellipsis)) << value->text().toStdString();
    }
    EXPECT_EQ(ui->label_18->toolTip(), issuer);
    EXPECT_EQ(ui->label_19->toolTip(), subject + "sign");
    EXPECT_EQ(Whole(w.DeviceStatusLabel()), "当前设备：" + label);
    QTreeView* tree = w.TreeView();
    const QImage rows = tree->viewport()->grab().toImage();
    EXPECT_NE(rows.copy(tree->visualRect(signRow)), rows.copy(tree->visualRect(encRow)));
    SaveScreenshot(w.grab().toImage(), "elided-certificate.png");

    if (!g_ownDisplay) return;  // an off-screen window has no screen to show a tool tip on
    QToolTip::showText(ui->label_19->mapToGlobal(QPoint(4, ui->label_19->height())), ui->label_19->toolTip(),
                       ui->label_19);
    ASSERT_TRUE(WaitFor([] { return QToolTip::isVisible(); }, 5000));
    QTest::qWait(200);
    const QRect frame = w.frameGeometry();
    SaveScreenshot(
        QGuiApplication::primaryScreen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height()).toImage(),
        "elided-certificate-tool-tip.png");
    QToolTip::hideText();
}

TEST_F(DeskProgramTest, PluggingAndUnpluggingAKeyUpdatesTheTree) {
    ASSERT_EQ("", PrepareKey(kMass1, false, "Mass1 key", "APP1", {{"CON1", signCert, {}}}));
    OpenWindow();
    const QStringList atStart = RowTexts();
    EXPECT_EQ(atStart, QStringList({"Mass1 key", "Mass2 emulated"}));
    // The watcher's socket is bound before anything is plugged.
    ASSERT_TRUE(programtest::WaitForListeners(1));

    const std::string node = programtest::Plug("mass2:sg5");
    ASSERT_EQ(node, "/dev/sg5");
    ASSERT_TRUE(WaitFor([&] { return RowTexts().size() == 3; })) << RowTexts().join(",").toStdString();
    EXPECT_EQ(RowTexts(), QStringList({"Mass1 key", "Mass2 emulated", "Mass2 emulated"}));

    programtest::Unplug("sg5");
    ASSERT_TRUE(WaitFor([&] { return RowTexts().size() == 2; })) << RowTexts().join(",").toStdString();
    EXPECT_EQ(RowTexts(), atStart);

    // Both keys of the start pulled out: an empty tree and no current key.
    programtest::Unplug("sg3_zqw_sk_ukey");
    programtest::Unplug("sg4");
    ASSERT_TRUE(WaitFor([&] { return RowTexts().isEmpty(); })) << RowTexts().join(",").toStdString();
    EXPECT_EQ(window->DeviceStatusLabel()->text(), QString("当前设备："));
    EXPECT_EQ(window->SerialStatusLabel()->text(), QString("SN："));
}

// Keys plugged in back to back, then pulled out back to back: the second key's events come while
// the watcher handles the first one's, when no wait listens; the tree still follows both.
TEST_F(DeskProgramTest, KeysPluggedAndPulledBackToBackAreFollowed) {
    OpenWindow();
    const int atStart = static_cast<int>(RowTexts().size());
    ASSERT_TRUE(programtest::WaitForListeners(1));

    ASSERT_EQ(programtest::TokenEmu({"plug", "mass2:sg5", "mass2:sg6"}), "/dev/sg5\n/dev/sg6\n");
    ASSERT_TRUE(WaitFor([&] { return RowTexts().size() == atStart + 2; })) << RowTexts().join(",").toStdString();
    EXPECT_NE(g_global.GetInstance(std::string("/dev/sg5")), nullptr);
    EXPECT_NE(g_global.GetInstance(std::string("/dev/sg6")), nullptr);

    programtest::TokenEmu({"unplug", "sg5", "sg6"});
    ASSERT_TRUE(WaitFor([&] { return RowTexts().size() == atStart; })) << RowTexts().join(",").toStdString();
    EXPECT_EQ(g_global.GetInstance(std::string("/dev/sg5")), nullptr);
    EXPECT_EQ(g_global.GetInstance(std::string("/dev/sg6")), nullptr);
}

// Fills the change-PIN dialog once it is shown and confirms it.
void AnswerPinDialog(const QString& oldPin, const QString& newPin) {
    QTimer::singleShot(0, [=] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), QString("修改用户密码"));
        const char* fields[] = {"lineEdit", "lineEdit_2", "lineEdit_3"};
        const QString texts[] = {oldPin, newPin, newPin};
        for (int i = 0; i < 3; ++i) {
            auto* edit = dialog->findChild<QLineEdit*>(fields[i]);
            ASSERT_NE(edit, nullptr);
            edit->setText(texts[i]);
            emit edit->editingFinished();
        }
        auto* confirm = dialog->findChild<QPushButton*>("pushButton");
        ASSERT_NE(confirm, nullptr);
        confirm->click();
    });
}

TEST_F(DeskProgramTest, PinIsChangedThroughTheDialogAndAWrongPinShowsTheTriesLeft) {
    for (const char* device : {kMass1, kMass2}) {
        SCOPED_TRACE(device);
        const bool mass2 = device == std::string(kMass2);
        const char* app = mass2 ? "APP2" : "APP1";
        ASSERT_EQ("", PrepareKey(device, mass2, mass2 ? nullptr : "Mass1 key", app, {{"CON", {}, {}}}));
    }
    MainWindow& w = OpenWindow();
    struct Case {
        const char* key;
        const char* device;
        const char* app;
    };
    for (const Case& c : {Case{"Mass1 key", kMass1, "APP1"}, Case{"Mass2 emulated", kMass2, "APP2"}}) {
        SCOPED_TRACE(c.key);
        boxes.clear();
        const QModelIndex app = Row({c.key, c.app});
        ASSERT_TRUE(app.isValid());
        Press(app);

        AnswerPinDialog("Wr0ngPin", "N3wPin99");
        w.Form()->pushButton_2->click();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].title, QString("提示"));
        EXPECT_EQ(boxes[0].text,
                  QString("您输入的原用户密码错误请重新输入,您还可以尝试%1次机会！").arg(kUserTries - 1));

        AnswerPinDialog(kUserPin, "N3wPin99");
        w.Form()->pushButton_2->click();
        ASSERT_EQ(boxes.size(), 2u);
        EXPECT_EQ(boxes[1].text, QString("密码修改成功"));

        ULONG tries = 0;
        EXPECT_TRUE(PinOpens(c.device, c.app, "N3wPin99", &tries));
        EXPECT_FALSE(PinOpens(c.device, c.app, kUserPin, &tries));
    }
}

TEST_F(DeskProgramTest, SavedCertificateEqualsTheKeys) {
    PrepareBothKeys();
    const QString dir = QString::fromStdString(programtest::StateDirectory()) + "/saved";
    ASSERT_TRUE(QDir().mkpath(dir));
    MainWindow& w = OpenWindow();
    struct Case {
        QStringList row;
        const char* device;
        const char* app;
        const char* container;
    };
    const Case cases[] = {
        {{"Mass1 key", "APP1", "CON1", "张三"}, kMass1, "APP1", "CON1"},
        {{"Mass2 emulated", "APP2", "CON3", "李四"}, kMass2, "APP2", "CON3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        boxes.clear();
        const QModelIndex cert = Row(c.row);
        ASSERT_TRUE(cert.isValid());
        Press(cert);
        savePath = dir + "/" + c.row.last() + ".cer";
        w.Form()->pushButton_3->click();
        EXPECT_EQ(proposedPath, QDir::homePath() + "/" + c.row.last() + ".cer");
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].kind, desk::BoxKind::Information);
        EXPECT_EQ(boxes[0].text, QString("保存成功"));

        std::ifstream in(savePath.toStdString(), std::ios::binary);
        const Bytes saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const Bytes onKey = KeyCertificate(c.device, c.app, c.container);
        ASSERT_FALSE(onKey.empty());
        EXPECT_EQ(saved, onKey);
    }
}

// A key pulled out while the save box is open, and another while the change-PIN dialog is open:
// the window handles each removal meanwhile and destroys the key's nodes. The certificate is
// saved as it was read; the PINs reach no key. (Run under AddressSanitizer in the sanitizer build.)
TEST_F(DeskProgramTest, KeysPulledWhileTheSaveBoxOrThePinDialogIsOpenLeaveNothingInUse) {
    PrepareBothKeys();
    const QString dir = QString::fromStdString(programtest::StateDirectory()) + "/saved";
    ASSERT_TRUE(QDir().mkpath(dir));
    MainWindow& w = OpenWindow();
    ASSERT_TRUE(programtest::WaitForListeners(1));
    // Pulls the key and waits until the window has dropped its row and destroyed its device.
    auto pull = [&](const char* node) {
        const int rows = Model()->rowCount();
        programtest::Unplug(node);
        return WaitFor([&] { return Model()->rowCount() == rows - 1 && g_global.RetiredCount() == 0; });
    };

    const QModelIndex cert = Row({"Mass2 emulated", "APP2", "CON3", "李四"});
    ASSERT_TRUE(cert.isValid());
    Press(cert);
    savePath = dir + "/li.cer";
    desk::SetSaveFileAsker([&](QWidget*, const QString&, const QString&, const QString&) {
        EXPECT_TRUE(pull("sg4"));
        return savePath;
    });
    w.Form()->pushButton_3->click();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, QString("保存成功"));
    std::ifstream in(savePath.toStdString(), std::ios::binary);
    EXPECT_EQ(Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), mass2Cert);

    boxes.clear();
    const QModelIndex app = Row({"Mass1 key", "APP1"});
    ASSERT_TRUE(app.isValid());
    Press(app);
    QTimer::singleShot(0, [&] {
        EXPECT_TRUE(pull("sg3_zqw_sk_ukey"));
        AnswerPinDialog(kUserPin, "N3wPin99");
    });
    w.Form()->pushButton_2->click();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, QString("请选择一个设备"));
    EXPECT_EQ(Model()->rowCount(), 0);

    // Plugged back, the key still opens with its PIN.
    ASSERT_EQ(programtest::Plug("mass1:sg3_zqw_sk_ukey"), kMass1);
    ULONG tries = 0;
    EXPECT_TRUE(PinOpens(kMass1, "APP1", kUserPin, &tries));
    ASSERT_TRUE(WaitFor([&] { return Model()->rowCount() == 1; }));
}

}  // namespace
