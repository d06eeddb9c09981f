// Every message box of the program goes through here, so tests can see a
// box's text, title and icon without entering a modal loop.
#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace qm571 {

// Title of boxes that name none of their own, in the window's language.
QString AppTitle();

enum class MsgIcon { None, Information, Warning };

struct MessageRequest {
    QString text;
    QString title;
    MsgIcon icon = MsgIcon::None;
};

using MessageHook = std::function<void(QWidget* parent, const MessageRequest&)>;

// A modal box with a single OK button. An empty title means AppTitle().
void MsgBox(QWidget* parent, const QString& text, MsgIcon icon = MsgIcon::None,
            const QString& title = QString());

// Replaces the box with hook (for tests); an empty hook restores real boxes.
// Returns the previous hook.
MessageHook SetMessageHook(MessageHook hook);

}  // namespace qm571
