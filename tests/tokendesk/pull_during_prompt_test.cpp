// A key pulled out (and plugged back) while the window waits for the user: the save box, the
// change-PIN dialog and every message box run an event loop, in which the removal is handled and
// the key's nodes are destroyed. Run under AddressSanitizer, any use of them afterwards fails.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTimer>

#include "DeskFixture.h"
#include "tokendesk/DeviceControl.h"
#include "tokendesk/MainWindow.h"
#include "ui_MainWindow.h"

namespace {

using PullDuringPromptTest = DeskTest;

const char kKeyA[] = "/dev/sg1";
const char kKeyB[] = "/dev/sg2";

struct Pins {
    const char *oldPin, *newPin, *confirm;
};

// Fills the change-PIN dialog once it is shown and confirms it, once per entry of `tries`; `first`
// runs before, with the dialog open.
void AnswerPinDialog(std::vector<Pins> tries, std::function<void()> first = {}) {
    QTimer::singleShot(0, [tries, first] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        if (first) first();
        for (const Pins& pins : tries) {
            const char* fields[] = {"lineEdit", "lineEdit_2", "lineEdit_3"};
            const char* texts[] = {pins.oldPin, pins.newPin, pins.confirm};
            for (int i = 0; i < 3; ++i) {
                auto* edit = dialog->findChild<QLineEdit*>(fields[i]);
                ASSERT_NE(edit, nullptr);
                edit->setText(QString::fromUtf8(texts[i]));
                emit edit->editingFinished();
            }
            dialog->findChild<QPushButton*>("pushButton")->click();
        }
    });
}

bool ChangedAPin(const std::vector<std::string>& calls) {
    for (const std::string& call : calls) {
        if (call.rfind("ChangePIN", 0) == 0) return true;
    }
    return false;
}

TEST_F(PullDuringPromptTest, ACertificateWhoseKeyIsPulledWhileTheSaveBoxIsOpenIsSavedAsItWasRead) {
    AddStandardKeys();
    MainWindow& w = OpenWindow();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const bool plugBack : {false, true}) {
        SCOPED_TRACE(plugBack ? "pulled and plugged back" : "pulled");
        boxes.clear();
        if (!g_global.GetInstance(std::string(kKeyB))) ASSERT_TRUE(PlugKey(KeyB()));
        Press(Row({1, 0, 0, 0}));  // KEY-B's certificate
        ASSERT_NE(g_global.m_pCurCert, nullptr);
        const QString path = dir.filePath(plugBack ? "back.cer" : "pulled.cer");
        desk::SetSaveFileAsker([&](QWidget*, const QString&, const QString&, const QString&) {
            EXPECT_TRUE(PullKey(kKeyB));
            if (plugBack) EXPECT_TRUE(PlugKey(KeyB()));
            return path;
        });

        w.Form()->pushButton_3->click();

        EXPECT_EQ(ReadFile(path), otherCert);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, QString("保存成功"));
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList({"back.cer", "pulled.cer"}));
}

TEST_F(PullDuringPromptTest, PinsTypedForAKeyPulledWhileTheDialogIsOpenReachNoKey) {
    AddStandardKeys();
    MainWindow& w = OpenWindow();
    for (const bool plugBack : {false, true}) {
        SCOPED_TRACE(plugBack ? "pulled and plugged back" : "pulled");
        boxes.clear();
        if (!g_global.GetInstance(std::string(kKeyB))) ASSERT_TRUE(PlugKey(KeyB()));
        Press(Row({1, 0}));  // KEY-B / APP2
        ASSERT_NE(g_global.m_pCurApplication, nullptr);
        fake.ClearCalls();
        AnswerPinDialog({{"12345678", "abcdefgh", "abcdefgh"}}, [&] {
            EXPECT_TRUE(PullKey(kKeyB));
            if (!plugBack) return;
            EXPECT_TRUE(PlugKey(KeyB()));
            // The key plugged back is selected again: it is not the one the PINs were typed for.
            window->TreeView()->setCurrentIndex(Row({1, 0}));
            window->TreeSelectItem();
            EXPECT_EQ(g_global.m_pCurApplication->GetName(), "APP2");
        });

        w.Form()->pushButton_2->click();

        EXPECT_FALSE(ChangedAPin(fake.Calls()));
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, QString("请选择一个设备"));
    }
    EXPECT_EQ(fake.GetApp(kKeyB, "APP2").userPin, "12345678");
}

// Each message box of the save and change-PIN buttons, with a key pulled while it is open; the
// flow goes on to its end and the window is used again.
TEST_F(PullDuringPromptTest, KeysPulledWhileAMessageBoxIsOpenLeaveNothingInUse) {
    AddStandardKeys();
    MainWindow& w = OpenWindow();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Flow {
        const char* name;
        std::vector<int> row;  // pressed first
        bool save;             // the save button, else the change-PIN button
        QString savePath;
        std::vector<Pins> tries;
        std::map<QString, std::string> pulls;  // box text: the key pulled while it is open
        QStringList texts;                     // the boxes shown
    };
    const QString good = dir.filePath("saved.cer");
    const QString bad = dir.filePath("missing/saved.cer");
    const Flow flows[] = {
        {"no certificate", {1}, true, {}, {}, {{"请选择一个证书", kKeyB}}, {"请选择一个证书"}},
        {"saved", {1, 0, 0, 0}, true, good, {}, {{"保存成功", kKeyB}}, {"保存成功"}},
        {"not saved", {1, 0, 0, 0}, true, bad, {}, {{"保存失败", kKeyB}}, {"保存失败"}},
        {"no application", {1}, false, {}, {}, {{"请选择一个应用", kKeyB}}, {"请选择一个应用"}},
        {"PIN checks",
         {1, 0},
         false,
         {},
         {{"", "", ""}, {"12345678", "abcdefgh", "abcdefgh"}},
         {{"请输入原用户密码", kKeyB}, {"请选择一个设备", kKeyA}},
         {"请输入原用户密码", "请选择一个设备"}},
        {"PIN changed",
         {1, 0},
         false,
         {},
         {{"12345678", "abcdefgh", "abcdefgh"}},
         {{"密码修改成功", kKeyB}},
         {"密码修改成功"}},
    };
    for (const Flow& flow : flows) {
        SCOPED_TRACE(flow.name);
        for (const deskfake::Key& key : {KeyA(), KeyB()}) {
            if (!g_global.GetInstance(key.name)) ASSERT_TRUE(PlugKey(key));
        }
        QModelIndex row;
        for (int r : flow.row) row = Model()->index(r, 0, row);
        Press(row);
        boxes.clear();
        QStringList texts;
        desk::SetMessageSink([&](desk::BoxKind, QWidget*, const QString&, const QString& text) {
            texts << text;
            const auto pull = flow.pulls.find(text);
            if (pull != flow.pulls.end()) EXPECT_TRUE(PullKey(pull->second)) << pull->second;
        });
        desk::SetSaveFileAsker([&](QWidget*, const QString&, const QString&, const QString&) { return flow.savePath; });
        if (!flow.tries.empty()) AnswerPinDialog(flow.tries);

        (flow.save ? w.Form()->pushButton_3 : w.Form()->pushButton_2)->click();

        EXPECT_EQ(texts, flow.texts);
        // The window goes on with what is left: rows, selection and panels of the keys present.
        for (const auto& pull : flow.pulls) EXPECT_EQ(g_global.GetInstance(pull.second), nullptr);
        EXPECT_EQ(Model()->rowCount(), static_cast<int>(g_global.GetDevCount()));
        w.UpdateStatus();
        Press(Row({0}));
    }
}

// The toolkit's own save box and message box, with no stand-in: KEY-B is pulled while the save box
// is open, KEY-A while the box that reports the save is open.
TEST_F(PullDuringPromptTest, KeysPulledWhileTheToolkitsOwnBoxesAreOpenLeaveNothingInUse) {
    AddStandardKeys();
    MainWindow& w = OpenWindow();
    Press(Row({1, 0, 0, 0}));  // KEY-B's certificate
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("李四.cer");  // the name the box proposes, in another folder
    desk::SetMessageSink({});
    desk::SetSaveFileAsker({});
    QString reported;
    bool fileBoxSeen = false;
    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* fileBox = qobject_cast<QFileDialog*>(modal)) {
            driver.stop();
            fileBoxSeen = true;
            EXPECT_TRUE(PullKey(kKeyB));
            fileBox->selectFile(path);
            static_cast<QDialog*>(fileBox)->accept();  // as its save button does
            driver.start();
        } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            driver.stop();
            reported = box->text();
            EXPECT_TRUE(PullKey(kKeyA));
            box->button(QMessageBox::Ok)->click();
        }
    });
    driver.start(10);

    w.Form()->pushButton_3->click();

    EXPECT_TRUE(fileBoxSeen);
    EXPECT_EQ(reported, QString("保存成功"));
    EXPECT_EQ(ReadFile(path), otherCert);
    EXPECT_EQ(Model()->rowCount(), 0);
}

}  // namespace
