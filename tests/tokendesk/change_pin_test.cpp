// The change-PIN dialog, the PIN change on the key and the texts that report it.
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "DeskFixture.h"
#include "tokendesk/DeviceControl.h"
#include "tokendesk/MainWindow.h"
#include "tokendesk/ModifyPasswordDialog.h"
#include "ui_MainWindow.h"
#include "util/ErrorCodes.h"

namespace {

using ChangePinTest = DeskTest;

// Types a text into a field and finishes its editing, as leaving the field does.
void Enter(QLineEdit* edit, const QString& text) {
    edit->setText(text);
    // The dialog takes a field's text only on this signal, so setText alone leaves its stored PIN
    // unchanged, as the second test shows.
    emit edit->editingFinished();
}

QLineEdit* Field(QDialog* dialog, const char* name) { return dialog->findChild<QLineEdit*>(name); }
QPushButton* Button(QDialog* dialog, const char* name) { return dialog->findChild<QPushButton*>(name); }

TEST_F(ChangePinTest, DialogChecksThePinsInOrderAndStaysOpen) {
    struct Case {
        const char *oldPin, *newPin, *confirm, *text;
    };
    // Each case passes every earlier check and fails only the next one, so the texts show the
    // order of checks. For example, "1234567" has 7 characters, one short of the 8-16 range, and
    // is caught before the empty new PIN is.
    const Case cases[] = {
        {"", "", "", "请输入原用户密码"},
        {"1234567", "", "", "原用户密码长度应该8-16位"},
        {"12345678", "", "", "请输入新用户密码"},
        {"12345678", "1234567", "", "新用户密码长度应该8-16位"},
        {"12345678", "87654321", "", "请输入确认新用户密码"},
        {"12345678", "87654321", "8765432", "确认新用户密码长度应该8-16位"},
        {"12345678", "87654321", "87654322", "确认新用户密码和新用户密码不一致"},
    };
    for (const Case& c : cases) {
        // Cleared for each case, so the single box counted belongs to this case.
        boxes.clear();
        ModifyPasswordDialog dialog;
        Enter(Field(&dialog, "lineEdit"), QString::fromUtf8(c.oldPin));
        Enter(Field(&dialog, "lineEdit_2"), QString::fromUtf8(c.newPin));
        Enter(Field(&dialog, "lineEdit_3"), QString::fromUtf8(c.confirm));
        Button(&dialog, "pushButton")->click();
        ASSERT_EQ(boxes.size(), 1u) << c.text;
        EXPECT_EQ(boxes[0].kind, desk::BoxKind::About);
        EXPECT_EQ(boxes[0].parent, &dialog);  // over the dialog, which stays open
        EXPECT_EQ(boxes[0].title, QString("提示"));
        EXPECT_EQ(boxes[0].text, QString(c.text));
        // The result stays 0, so no failed check accepted the dialog.
        EXPECT_EQ(dialog.result(), 0) << c.text;
    }
    // None of the refused inputs reaches the key.
    EXPECT_TRUE(fake.Calls().empty());
}

TEST_F(ChangePinTest, FieldsAreLimitedAndMaskedAndTakenWhenEditingFinishes) {
    ModifyPasswordDialog dialog;
    EXPECT_EQ(dialog.windowTitle(), QString("修改用户密码"));
    for (const char* name : {"lineEdit", "lineEdit_2", "lineEdit_3"}) {
        EXPECT_EQ(Field(&dialog, name)->maxLength(), 16);
        EXPECT_EQ(Field(&dialog, name)->echoMode(), QLineEdit::Password);
    }
    Field(&dialog, "lineEdit")->setText("12345678");  // typed, editing not finished
    // The old PIN was never taken in, so the first check still finds it empty.
    EXPECT_EQ(dialog.CheckPins(), QString("请输入原用户密码"));

    Enter(Field(&dialog, "lineEdit"), "12345678");
    Enter(Field(&dialog, "lineEdit_2"), "87654321");
    Enter(Field(&dialog, "lineEdit_3"), "87654321");
    Button(&dialog, "pushButton")->click();
    // Valid lengths and a matching confirmation accept the dialog with no box.
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_TRUE(boxes.empty());

    // WipePins empties both stored PINs and the first field's text.
    dialog.WipePins();
    EXPECT_TRUE(dialog.OldPin().isEmpty());
    EXPECT_TRUE(dialog.NewPin().isEmpty());
    EXPECT_TRUE(Field(&dialog, "lineEdit")->text().isEmpty());
}

TEST_F(ChangePinTest, WipingOverwritesTheCharacters) {
    QString pin = QString::fromUtf8("12345678");
    // Gives pin a buffer of its own, so the wipe writes to the characters the test reads
    // afterwards.
    pin.detach();
    const QChar* chars = pin.constData();
    WipeString(pin);
    EXPECT_TRUE(pin.isEmpty());
    ASSERT_EQ(pin.constData(), chars);  // the buffer is kept, so it can be looked at
    // Each of the eight characters of "12345678" reads back as zero.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(chars[i], QChar(0)) << i;
}

TEST_F(ChangePinTest, ResultTextsTellWrongLockedAndOtherFailuresApart) {
    struct Case {
        ULONG result, retry;
        const char* text;
    };
    // For SAR_PIN_INCORRECT the retry count picks the text: 2 is spelled out, 1 gives the
    // last-chance warning, and 0 gives the same locked text as SAR_PIN_LOCKED. Any other result is
    // shown with its code in hex, whatever the count.
    const Case cases[] = {
        {SAR_OK, 0, "密码修改成功"},
        {SAR_PIN_INCORRECT, 2, "您输入的原用户密码错误请重新输入,您还可以尝试2次机会！"},
        {SAR_PIN_INCORRECT, 1, "您还有最后一次尝试机会，再次输入错误会导致您的Zarvo被锁定！"},
        {SAR_PIN_INCORRECT, 0, "设备已经锁定"},
        {SAR_PIN_LOCKED, 0, "设备已经锁定"},
        {SAR_PIN_LEN_RANGE, 0, "修改密码失败，错误码：0x0a000027"},
        {SAR_DEVICE_REMOVED, 3, "修改密码失败，错误码：0x0a000023"},
        {kAppNotInModel, 0, "修改密码失败，错误码：0x8a000001"},
    };
    for (const Case& c : cases) EXPECT_EQ(ChangePinResultText(c.result, c.retry), QString(c.text)) << c.text;
}

TEST_F(ChangePinTest, ChangesThePinOfTheSelectedApplicationAsUtf8) {
    AddStandardKeys();
    MainWindow& w = OpenWindow();
    Press(Row({0, 0}));  // KEY-A / APP1

    // With a wrong old PIN the fake reports five tries left, and the box sits over the window.
    w.ModifyPassword("00000000", "密码密码密码密码");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, QString("您输入的原用户密码错误请重新输入,您还可以尝试5次机会！"));
    EXPECT_EQ(boxes[0].parent, &w);

    // The old PIN "12345678" is accepted; the new one, four CJK characters, reaches the key as its
    // twelve UTF-8 bytes.
    w.ModifyPassword("12345678", "密码密码密码密码");
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].text, QString("密码修改成功"));
    EXPECT_EQ(fake.LastNewPin(), std::string("密码密码密码密码"));
    EXPECT_EQ(fake.GetApp("/dev/sg1", "APP1").userPin, std::string("密码密码密码密码"));
    // Every handle the two changes opened was closed again.
    EXPECT_EQ(fake.OpenHandles(), 0u);
}

TEST_F(ChangePinTest, ButtonAsksForADeviceAndAnApplicationFirst) {
    MainWindow& w = OpenWindow();
    // With no key listed, the button stops at the device check.
    w.Form()->pushButton_2->click();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, QString("修改用户密码"));
    EXPECT_EQ(boxes[0].text, QString("请选择一个设备"));
    EXPECT_EQ(boxes[0].parent, window.get());

    CloseWindow();
    AddStandardKeys();
    OpenWindow();
    // Only the key row is selected, so the device check passes and the application check fails.
    Press(Row({0}));
    window->Form()->pushButton_2->click();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].text, QString("请选择一个应用"));
}

TEST_F(ChangePinTest, DialogFromTheButtonChangesThePin) {
    AddStandardKeys();
    MainWindow& w = OpenWindow();
    Press(Row({1, 0, 0}));  // KEY-B / APP2 / C
    // The dialog runs modally inside the click below; this zero-delay timer fires from its event
    // loop once the dialog is shown, and fills it in.
    QTimer::singleShot(0, [] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        Enter(Field(dialog, "lineEdit"), "12345678");
        Enter(Field(dialog, "lineEdit_2"), "abcdefgh");
        Enter(Field(dialog, "lineEdit_3"), "abcdefgh");
        Button(dialog, "pushButton")->click();
    });
    w.Form()->pushButton_2->click();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, QString("密码修改成功"));
    // The application of the selected certificate row on KEY-B gets the new PIN.
    EXPECT_EQ(fake.GetApp("/dev/sg2", "APP2").userPin, "abcdefgh");
}

TEST_F(ChangePinTest, APinChangeDoesNotFollowTheSelectionToAnotherKey) {
    AddStandardKeys();
    MainWindow& w = OpenWindow();
    Press(Row({1, 0}));  // KEY-B / APP2
    QTimer::singleShot(0, [] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        // KEY-B is pulled out while the dialog is open; the selection moves to KEY-A.
        g_global.RemoveDevice("/dev/sg2");
        Enter(Field(dialog, "lineEdit"), "12345678");
        Enter(Field(dialog, "lineEdit_2"), "abcdefgh");
        Enter(Field(dialog, "lineEdit_3"), "abcdefgh");
        Button(dialog, "pushButton")->click();
    });
    // Returns after the dialog closes and the change has been decided.
    w.Form()->pushButton_2->click();
    // No ChangePIN call reached any key, KEY-A included.
    for (const std::string& call : fake.Calls()) EXPECT_EQ(call.find("ChangePIN"), std::string::npos) << call;
    ASSERT_EQ(boxes.size(), 1u);
    // The change is refused with the no-device text.
    EXPECT_EQ(boxes[0].text, QString("请选择一个设备"));
}

}  // namespace
