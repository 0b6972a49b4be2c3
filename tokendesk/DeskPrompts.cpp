/*
 * Sends each message box or save-file question to a replacement function when one is set, and
 * otherwise to Qt's modal dialogs. The replacements live in function-local statics, created on
 * first use. The Set functions overwrite them, and each call checks them anew, so a replacement
 * set before a call takes effect for it.
 */
#include "tokendesk/DeskPrompts.h"

#include <QFileDialog>
#include <QMessageBox>

namespace desk {
namespace {
MessageSink& Sink() {
    static MessageSink sink;
    return sink;
}
SaveFileAsker& Asker() {
    static SaveFileAsker asker;
    return asker;
}
}  // namespace

void ShowBox(BoxKind kind, QWidget* parent, const QString& title, const QString& text) {
    // A std::function tests true only when it holds a target, so an empty one falls back to the
    // dialog.
    if (Sink()) {
        Sink()(kind, parent, title, text);
        return;
    }
    if (kind == BoxKind::About) {
        QMessageBox::about(parent, title, text);
    } else {
        QMessageBox::information(parent, title, text);
    }
}

QString AskSaveFileName(QWidget* parent, const QString& caption, const QString& proposed, const QString& filter) {
    if (Asker()) return Asker()(parent, caption, proposed, filter);
    return QFileDialog::getSaveFileName(parent, caption, proposed, filter);
}

void SetMessageSink(MessageSink sink) { Sink() = std::move(sink); }
void SetSaveFileAsker(SaveFileAsker asker) { Asker() = std::move(asker); }

}  // namespace desk
