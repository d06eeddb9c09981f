/*
 * Routes every message box through MsgBox, which logs the request and then either passes it to an
 * installed hook or shows a modal QMessageBox with one OK button. The hook lives in a
 * function-local static, so SetMessageHook can swap it and hand back the old one for later
 * restoring.
 */
#include "ui/message_box.h"

#include <QCoreApplication>
#include <QMessageBox>

#include "ui/ui_log.h"

namespace qm571 {

namespace {
MessageHook& hook() {
    static MessageHook h;
    return h;
}
}  // namespace

QString AppTitle() {
    return QCoreApplication::translate("MsgBox", "温度测试仪数据读");
}

MessageHook SetMessageHook(MessageHook h) {
    return std::exchange(hook(), std::move(h));
}

void MsgBox(QWidget* parent, const QString& text, MsgIcon icon, const QString& title) {
    const MessageRequest req{text, title.isEmpty() ? AppTitle() : title, icon};
    qCInfo(lcUi).noquote() << "message box:" << req.title << "|" << req.text.trimmed();
    // An empty std::function tests false, so an empty hook lets the real box show.
    if (hook()) {
        hook()(parent, req);
        return;
    }
    QMessageBox box(parent);
    box.setWindowTitle(req.title);
    box.setText(req.text);
    box.setStandardButtons(QMessageBox::Ok);
    switch (req.icon) {
        case MsgIcon::None:
            box.setIcon(QMessageBox::NoIcon);
            break;
        case MsgIcon::Information:
            box.setIcon(QMessageBox::Information);
            break;
        case MsgIcon::Warning:
            box.setIcon(QMessageBox::Warning);
            break;
    }
    box.exec();
}

}  // namespace qm571
