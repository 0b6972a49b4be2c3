#pragma once
#include <functional>

#include <QString>

class QWidget;

// The message boxes and the save-file question of the tool, in one place so that the tests can
// answer them without a modal window.
namespace desk {

enum class BoxKind { About, Information };

using MessageSink = std::function<void(BoxKind kind, QWidget* parent, const QString& title, const QString& text)>;
using SaveFileAsker =
    std::function<QString(QWidget* parent, const QString& caption, const QString& proposed, const QString& filter)>;

// An about box or an information box with one OK button.
void ShowBox(BoxKind kind, QWidget* parent, const QString& title, const QString& text);
// The chosen path, or an empty text when the user cancels.
QString AskSaveFileName(QWidget* parent, const QString& caption, const QString& proposed, const QString& filter);

// Replace the boxes and the question (an empty function restores the toolkit's own).
void SetMessageSink(MessageSink sink);
void SetSaveFileAsker(SaveFileAsker asker);

}  // namespace desk
