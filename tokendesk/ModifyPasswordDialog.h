#pragma once
#include <QDialog>
#include <QString>

namespace Ui {
class ModifyPasswordDialog;
}

// The modal dialog that asks for the old user PIN, the new one and its confirmation. Each text
// is taken from its field when editing of the field finishes; "修改" checks the three texts and
// accepts the dialog when they pass.
class ModifyPasswordDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kMinPinLength = 8;
    static constexpr int kMaxPinLength = 16;

    explicit ModifyPasswordDialog(QWidget* parent = nullptr);
    ~ModifyPasswordDialog() override;

    const QString& OldPin() const { return m_oldPin; }
    const QString& NewPin() const { return m_newPin; }

    // Overwrites the three texts and empties the fields.
    void WipePins();

    // The first failing check's text, or an empty text when all pass.
    QString CheckPins() const;

private slots:
    void on_pushButton_clicked();
    void on_lineEdit_editingFinished();
    void on_lineEdit_2_editingFinished();
    void on_lineEdit_3_editingFinished();

private:
    Ui::ModifyPasswordDialog* ui;
    QString m_oldPin;
    QString m_newPin;
    QString m_confirmPin;
};

// Overwrites the characters of a text that no other text shares, then empties it.
void WipeString(QString& text);
