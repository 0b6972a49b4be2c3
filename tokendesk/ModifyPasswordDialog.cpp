/*
 * Keeps private copies of the dialog's three field texts, each taken when editing of its field
 * finishes, checks them when the button is pressed, and overwrites each copy when it is replaced,
 * on WipePins() and on destruction. Because no copy shares storage with its field, wiping a copy
 * reaches its characters; the fields themselves are only cleared.
 */
#include "tokendesk/ModifyPasswordDialog.h"

#include "tokendesk/DeskPrompts.h"
#include "ui_ModifyPasswordDialog.h"
#include "util/SecureMemory.h"

void WipeString(QString& text) {
    if (!text.isEmpty() && !text.isDetached()) {
        // Shared with another text: detaching would wipe only a copy, so drop this reference.
        text = QString();
        return;
    }
    // Bytes, not characters, are wiped: 8 characters span 16 bytes. The text is detached here, so
    // data() hands back its own storage rather than a new copy.
    if (!text.isEmpty()) SecureWipe(text.data(), static_cast<size_t>(text.size()) * sizeof(QChar));
    text.truncate(0);
}

namespace {

// A copy that shares no characters with the field's own text, so that wiping it wipes them.
QString PrivateCopy(const QString& text) { return QString(text.constData(), text.size()); }

}  // namespace

ModifyPasswordDialog::ModifyPasswordDialog(QWidget* parent) : QDialog(parent), ui(new Ui::ModifyPasswordDialog) {
    ui->setupUi(this);
}

ModifyPasswordDialog::~ModifyPasswordDialog() {
    WipePins();
    delete ui;
}

void ModifyPasswordDialog::WipePins() {
    WipeString(m_oldPin);
    WipeString(m_newPin);
    WipeString(m_confirmPin);
    // Clearing a field empties it but does not overwrite the characters it held.
    ui->lineEdit->clear();
    ui->lineEdit_2->clear();
    ui->lineEdit_3->clear();
}

QString ModifyPasswordDialog::CheckPins() const {
    // With the limits 8 and 16, this reads "8-16位".
    const QString range = QStringLiteral("%1-%2位").arg(kMinPinLength).arg(kMaxPinLength);
    auto outOfRange = [](const QString& pin) { return pin.size() < kMinPinLength || pin.size() > kMaxPinLength; };
    // Checks run in field order and the first failing one wins: a valid old PIN with an empty new
    // one yields the new-PIN prompt. Lengths count UTF-16 units.
    if (m_oldPin.isEmpty()) return tr("请输入原用户密码");
    if (outOfRange(m_oldPin)) return tr("原用户密码长度应该") + range;
    if (m_newPin.isEmpty()) return tr("请输入新用户密码");
    if (outOfRange(m_newPin)) return tr("新用户密码长度应该") + range;
    if (m_confirmPin.isEmpty()) return tr("请输入确认新用户密码");
    if (outOfRange(m_confirmPin)) return tr("确认新用户密码长度应该") + range;
    if (m_newPin != m_confirmPin) return tr("确认新用户密码和新用户密码不一致");
    return QString();
}

void ModifyPasswordDialog::on_pushButton_clicked() {
    const QString failure = CheckPins();
    if (!failure.isEmpty()) {
        // Over the dialog, which stays open for another try.
        desk::ShowBox(desk::BoxKind::About, this, tr("提示"), failure);
        return;
    }
    accept();
}

void ModifyPasswordDialog::on_lineEdit_editingFinished() {
    // The previous copy is wiped before being replaced, so an edited PIN leaves no old text
    // behind.
    WipeString(m_oldPin);
    m_oldPin = PrivateCopy(ui->lineEdit->text());
}

void ModifyPasswordDialog::on_lineEdit_2_editingFinished() {
    WipeString(m_newPin);
    m_newPin = PrivateCopy(ui->lineEdit_2->text());
}

void ModifyPasswordDialog::on_lineEdit_3_editingFinished() {
    WipeString(m_confirmPin);
    m_confirmPin = PrivateCopy(ui->lineEdit_3->text());
}
