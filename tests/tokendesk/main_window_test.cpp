// The main window: its form, the status bar, the information panel, selection and refresh.
#include <cstring>
#include <thread>

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QStandardItemModel>
#include <QStatusBar>

#include "DeskFixture.h"
#include "tokendesk/DeviceControl.h"
#include "tokendesk/MainWindow.h"
#include "tokendesk/UITreeCtrl.h"
#include "ui_MainWindow.h"

namespace {

using MainWindowTest = DeskTest;

// The twelve labels of the device panel, label_2 to label_13; the tests below expect all of them
// to be shown together or hidden together.
std::vector<QLabel*> DeviceLabels(Ui::MainWindow* ui) {
    return {ui->label_2, ui->label_3, ui->label_4,  ui->label_5,  ui->label_6,  ui->label_7,
            ui->label_8, ui->label_9, ui->label_10, ui->label_11, ui->label_12, ui->label_13};
}

// The eight labels of the certificate panel; going by the expectations below, label_18 to label_21
// hold the issuer, the subject, the start time and the end time.
std::vector<QLabel*> CertLabels(Ui::MainWindow* ui) {
    return {ui->label_14, ui->label_15, ui->label_16, ui->label_17,
            ui->label_18, ui->label_19, ui->label_20, ui->label_21};
}

// Returns true only when every label's isVisible() equals `visible`, and true for an empty list. A
// label in a window that is not shown is never visible, so the window must be open.
bool AllVisible(const std::vector<QLabel*>& labels, bool visible) {
    for (QLabel* label : labels) {
        if (label->isVisible() != visible) return false;
    }
    return true;
}

TEST_F(MainWindowTest, WindowHasItsTitleSizeButtonsAndPictures) {
    MainWindow& w = OpenWindow();
    Ui::MainWindow* ui = w.Form();
    EXPECT_EQ(w.windowTitle(), QString("TELVAR-C用户工具"));
    EXPECT_EQ(w.size(), QSize(582, 438));
    // The minimum size equals the maximum size, so the window cannot be resized.
    EXPECT_EQ(w.minimumSize(), w.maximumSize());
    EXPECT_FALSE(w.windowIcon().isNull());
    EXPECT_EQ(ui->label->pixmap(Qt::ReturnByValue).size(), QSize(580, 99));
    EXPECT_EQ(ui->groupBox->geometry(), QRect(10, 120, 211, 281));
    EXPECT_EQ(ui->treeView->geometry(), QRect(10, 30, 191, 241));
    EXPECT_EQ(ui->frame->geometry(), QRect(460, 130, 105, 271));
    EXPECT_TRUE(ui->treeView->isHeaderHidden());

    const std::vector<std::pair<QPushButton*, QString>> buttons = {
        {ui->pushButton, "刷新"},       {ui->pushButton_2, "修改密码"}, {ui->pushButton_3, "保存证书"},
        {ui->pushButton_4, "证书详情"}, {ui->pushButton_5, "注册证书"}, {ui->pushButton_6, "注销证书"},
        {ui->pushButton_7, "站点管理"}, {ui->pushButton_8, "帮助"}};
    for (size_t i = 0; i < buttons.size(); ++i) {
        EXPECT_EQ(buttons[i].first->text(), buttons[i].second);
        // On opening, only the first three buttons (pushButton to pushButton_3) are enabled; the
        // other five wait for a selection that allows them.
        EXPECT_EQ(buttons[i].first->isEnabled(), i < 3) << i;
    }
    // The leading blanks are part of the label's text and are compared exactly.
    EXPECT_EQ(ui->label_4->text(), QString("    总空间:"));
}

// With no keys, each status label shows only its prefix and both panels are hidden.
TEST_F(MainWindowTest, WithoutKeysTheStatusBarAndPanelAreEmpty) {
    MainWindow& w = OpenWindow();
    EXPECT_EQ(w.DeviceStatusLabel()->text(), QString("当前设备："));
    EXPECT_EQ(w.SerialStatusLabel()->text(), QString("SN："));
    EXPECT_TRUE(AllVisible(DeviceLabels(w.Form()), false));
    EXPECT_TRUE(AllVisible(CertLabels(w.Form()), false));
}

TEST_F(MainWindowTest, SelectingACertificateShowsItsFieldsAndAContainerTheDevice) {
    AddStandardKeys();
    MainWindow& w = OpenWindow();
    Ui::MainWindow* ui = w.Form();

    // The index path goes key, application, container, certificate by row position, so {0,0,0,0}
    // is the first certificate of the first key.
    Press(Row({0, 0, 0, 0}));
    ASSERT_NE(g_global.m_pCurCert, nullptr);
    EXPECT_EQ(ui->groupBox_2->title(), QString("证书信息"));
    EXPECT_TRUE(AllVisible(CertLabels(ui), true));
    EXPECT_TRUE(AllVisible(DeviceLabels(ui), false));
    EXPECT_EQ(Whole(ui->label_18), QString("Test CA"));
    EXPECT_EQ(Whole(ui->label_19), QString("张三"));
    EXPECT_EQ(Whole(ui->label_20), QString("2025-01-02 03:04:05"));
    EXPECT_EQ(Whole(ui->label_21), QString("2030-06-07 08:09:10"));
    EXPECT_EQ(Whole(w.DeviceStatusLabel()), QString("当前设备：KEY-A"));
    EXPECT_EQ(Whole(w.SerialStatusLabel()), QString("SN：SN-KEY-A"));

    Press(Row({0, 0, 1}));  // the container without certificates
    // Selecting a container clears the current certificate but sets the container and the
    // application that holds it.
    EXPECT_EQ(g_global.m_pCurCert, nullptr);
    ASSERT_NE(g_global.m_pCurContainer, nullptr);
    EXPECT_EQ(g_global.m_pCurContainer->GetName(), "CON2");
    ASSERT_NE(g_global.m_pCurApplication, nullptr);
    EXPECT_EQ(g_global.m_pCurApplication->GetName(), "APP1");
    EXPECT_EQ(ui->groupBox_2->title(), QString("设备信息"));
    EXPECT_TRUE(AllVisible(DeviceLabels(ui), true));
    EXPECT_TRUE(AllVisible(CertLabels(ui), false));
    EXPECT_EQ(Whole(ui->label_3), QString("KEY-A"));
    // Sizes are shown as a byte count with a "B" suffix.
    EXPECT_EQ(Whole(ui->label_5), QString("65536B"));
    EXPECT_EQ(Whole(ui->label_7), QString("32768B"));
    EXPECT_EQ(Whole(ui->label_9), QString("Issuer of KEY-A"));
    EXPECT_EQ(Whole(ui->label_11), QString("1.2"));
    EXPECT_EQ(Whole(ui->label_13), QString("3.14"));

    // Selecting a key row clears the current application, and the status bar switches to that key.
    Press(Row({1}));
    EXPECT_EQ(g_global.m_pCurApplication, nullptr);
    EXPECT_EQ(Whole(w.DeviceStatusLabel()), QString("当前设备：KEY-B"));
}

TEST_F(MainWindowTest, TextFieldsFillingTheirWholeFieldAreShownWhole) {
    const std::string label32(32, 'L');
    const std::string serial32(32, '7');
    deskfake::Key key = deskfake::MakeKey("/dev/sg1", label32);
    // Copies exactly 32 bytes with no terminator, so the field is full.
    std::memcpy(key.info.SerialNumber, serial32.data(), 32);
    // The label is followed by the serial number and the serial number by the hardware version:
    // neither field has a NUL of its own.
    fake.AddKey(key);
    MainWindow& w = OpenWindow();

    // The row text is exactly the 32 characters, with nothing from the serial number after it, so
    // reading stops at the field's size.
    EXPECT_EQ(RowTexts(), QStringList{QString::fromStdString(label32)});
    EXPECT_EQ(Whole(w.DeviceStatusLabel()), "当前设备：" + QString::fromStdString(label32));
    EXPECT_EQ(Whole(w.SerialStatusLabel()), "SN：" + QString::fromStdString(serial32));
    EXPECT_EQ(Whole(w.Form()->label_3), QString::fromStdString(label32));
}

// The panel's columns keep their widths; a value too wide for its column ends in an ellipsis and
// is shown whole as the label's tool tip, and a value that fits has no tool tip.
TEST_F(MainWindowTest, ValuesTooWideForTheirColumnsEndInAnEllipsisAndAreWholeInTheirToolTips) {
    // These values are chosen to be wider than their columns; the ones checked as fitting are
    // short.
    const QString longIssuer = "Emulated issuer of tax keys, province 31";
    const QString longSubject = "sg59_zqw_shuikong signing certificate";
    deskfake::Key key = deskfake::MakeKey("/dev/sg1", "KEY-A");
    std::memset(key.info.Issuer, 0, sizeof key.info.Issuer);
    std::memcpy(key.info.Issuer, longIssuer.toLatin1().constData(), static_cast<size_t>(longIssuer.size()));
    key.apps.push_back({"APP",
                        false,
                        {{"C", false, MakeTestCert(longSubject.toStdString(), longIssuer.toStdString()), {}, {}}},
                        "12345678",
                        6});
    fake.AddKey(key);
    MainWindow& w = OpenWindow();
    Ui::MainWindow* ui = w.Form();
    // The column widths are pinned here, so the elision checks below measure against known widths.
    EXPECT_EQ(ui->layoutWidget->geometry(), QRect(120, 40, 71, 231));
    EXPECT_EQ(ui->layoutWidget3->geometry(), QRect(90, 160, 111, 101));
    EXPECT_EQ(ui->layoutWidget4->geometry(), QRect(80, 50, 131, 71));

    struct Case {
        QLabel* label;
        QString whole;
        bool cut;
    };
    // A label's column is its parent widget's width, and the shown text must always fit in it. An
    // uncut value must be shown whole with an empty tool tip. A cut value must be wider than its
    // column, end in U+2026, keep a prefix of the whole value, and carry the whole value as its
    // tool tip.
    auto check = [](const Case& c) {
        const QString text = c.label->text();
        const int column = c.label->parentWidget()->width();
        EXPECT_LE(c.label->fontMetrics().horizontalAdvance(text), column) << c.whole.toStdString();
        if (!c.cut) {
            EXPECT_EQ(text, c.whole);
            EXPECT_TRUE(c.label->toolTip().isEmpty()) << c.whole.toStdString();
            return;
        }
        EXPECT_GT(c.label->fontMetrics().horizontalAdvance(c.whole), column) << c.whole.toStdString();
        // An ASSERT here ends only this call of the lambda, not the test.
        ASSERT_TRUE(text.endsWith(QChar(0x2026))) << text.toStdString();
        // chopped(1) drops the ellipsis, so the remaining text must begin the whole value.
        EXPECT_TRUE(c.whole.startsWith(text.chopped(1))) << text.toStdString();
        EXPECT_EQ(c.label->toolTip(), c.whole);
    };
    // These are checked before any press, so the device panel already shows the first key when the
    // window opens.
    for (const Case& c :
         {Case{ui->label_3, "KEY-A", false}, Case{ui->label_9, longIssuer, true}, Case{ui->label_11, "1.2", false}}) {
        check(c);
    }
    // Pressing the certificate fills label_18 and label_19 before the certificate cases are
    // checked.
    Press(Row({0, 0, 0, 0}));
    for (const Case& c : {Case{ui->label_18, longIssuer, true}, Case{ui->label_19, longSubject, true}}) check(c);
}

// The markup in the label and the certificate names must be shown literally and never read as rich
// text.
TEST_F(MainWindowTest, CertificateFieldsAreShownAsPlainText) {
    deskfake::Key key = deskfake::MakeKey("/dev/sg1", "<b>KEY</b>");
    key.apps.push_back({"APP", false, {{"C", false, MakeTestCert("<img src=x>", "<i>CA</i>"), {}, {}}}, "12345678", 6});
    fake.AddKey(key);
    MainWindow& w = OpenWindow();
    Press(Row({0, 0, 0, 0}));
    EXPECT_EQ(w.Form()->label_18->textFormat(), Qt::PlainText);
    EXPECT_EQ(w.Form()->label_19->textFormat(), Qt::PlainText);
    EXPECT_EQ(Whole(w.Form()->label_19), QString("<img src=x>"));
    EXPECT_EQ(w.DeviceStatusLabel()->textFormat(), Qt::PlainText);
}

TEST_F(MainWindowTest, ARemovedSelectedKeyIsDestroyedOnlyAfterTheRefreshDropsItsRow) {
    AddStandardKeys();
    OpenWindow();
    Press(Row({1, 0, 0, 0}));  // a certificate of KEY-B
    ASSERT_NE(g_global.m_pCurCert, nullptr);

    // As the watcher does: from another thread, so the refresh is queued to the window.
    std::thread([] { g_global.RemoveDevice("/dev/sg2"); }).join();
    EXPECT_EQ(g_global.RetiredCount(), 1u);
    // The row stays until the queued refresh runs on the window's thread.
    EXPECT_EQ(Model()->rowCount(), 2);  // the row still names the retired device

    // When the retired count reaches 0, the refresh has dropped the row. The current device falls
    // back to /dev/sg1 and the certificate selection is cleared.
    ASSERT_TRUE(WaitFor([&] { return g_global.RetiredCount() == 0; }));
    EXPECT_EQ(RowTexts(), QStringList{"KEY-A"});
    EXPECT_EQ(g_global.m_pCurDevice, g_global.GetInstance(std::string("/dev/sg1")));
    EXPECT_EQ(g_global.m_pCurCert, nullptr);
    EXPECT_EQ(Whole(window->DeviceStatusLabel()), QString("当前设备：KEY-A"));
}

TEST_F(MainWindowTest, RefreshReadsTheKeysAgain) {
    AddStandardKeys();
    MainWindow& w = OpenWindow();
    Press(Row({0, 0, 0, 0}));
    // The fake's keys change behind the window: /dev/sg1 is removed and /dev/sg3 is added, and
    // only the refresh makes the tree show it.
    fake.RemoveKey("/dev/sg1");
    deskfake::Key c = deskfake::MakeKey("/dev/sg3", "KEY-C");
    fake.AddKey(c);

    w.Form()->pushButton->click();

    EXPECT_EQ(RowTexts(), (QStringList{"KEY-B", "KEY-C"}));
    EXPECT_TRUE(w.Form()->pushButton->isEnabled());
    // After the refresh, the current device is the first remaining key, KEY-B at /dev/sg2, and the
    // certificate selection is cleared.
    EXPECT_EQ(g_global.m_pCurDevice, g_global.GetInstance(std::string("/dev/sg2")));
    EXPECT_EQ(g_global.m_pCurCert, nullptr);
}

TEST_F(MainWindowTest, CertificateTimesAreWrittenWithTheirCentury) {
    struct Case {
        const char* text;
        const char* shown;
    };
    // Twelve digits are a UTCTime, where years 00 to 49 fall in the 2000s, so "250102030405" gives
    // 2025-01-02 03:04:05. Fourteen digits carry the full year. A month of 13, ten digits, a
    // non-digit or an empty text each give just "20".
    const Case cases[] = {
        {"250102030405", "2025-01-02 03:04:05"},
        {"991231235959", "1999-12-31 23:59:59"},    // UTCTime from 50 on is of the 1900s
        {"20600101000000", "2060-01-01 00:00:00"},  // GeneralizedTime
        {"251302030405", "20"},
        {"2501020304", "20"},
        {"25010203040a", "20"},
        {"", "20"},
    };
    for (const Case& c : cases) EXPECT_EQ(FormatCertTime(c.text), QString(c.shown)) << c.text;
}

}  // namespace
