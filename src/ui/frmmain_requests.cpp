// The request buttons of the parameter groups and what a reply shows.
//
// What a button sends and what a reply means are decided by the mapping of
// the buttons onto the register table (window_requests.h: BuildRequest,
// InterpretReplyBytes); this file only gathers the controls' values, carries
// out the plan they return and puts the decoded values back into the
// controls.
#include <QColor>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <array>
#include <optional>
#include <string>
#include <utility>

#include "protocol/rtu.h"
#include "serial/ccomm.h"
#include "ui/frmmain.h"
#include "ui/language.h"
#include "ui/message_box.h"
#include "ui/oval_shape.h"
#include "ui/window_requests.h"

namespace qm571 {

namespace {

// The 29 buttons of the parameter groups, visible and hidden, with the request
// each one sends.
constexpr std::array<std::pair<QPushButton * frmMain::*, Button>, 29> kRequestButtons{{
    {&frmMain::Command25, Button::Command25}, {&frmMain::Command28, Button::Command28},
    {&frmMain::Command10, Button::Command10}, {&frmMain::Command9, Button::Command9},
    {&frmMain::Command7, Button::Command7},   {&frmMain::Command6, Button::Command6},
    {&frmMain::Command65, Button::Command65}, {&frmMain::Command64, Button::Command64},
    {&frmMain::Command55, Button::Command55}, {&frmMain::Command60, Button::Command60},
    {&frmMain::Command35, Button::Command35}, {&frmMain::Command34, Button::Command34},
    {&frmMain::Command20, Button::Command20}, {&frmMain::Command21, Button::Command21},
    {&frmMain::Command13, Button::Command13}, {&frmMain::Command14, Button::Command14},
    {&frmMain::Command15, Button::Command15}, {&frmMain::Command16, Button::Command16},
    {&frmMain::Command17, Button::Command17}, {&frmMain::Command8, Button::Command8},
    {&frmMain::Command11, Button::Command11}, {&frmMain::Command2, Button::Command2},
    {&frmMain::Command19, Button::Command19}, {&frmMain::Command22, Button::Command22},
    {&frmMain::Command26, Button::Command26}, {&frmMain::Command27, Button::Command27},
    {&frmMain::Command24, Button::Command24}, {&frmMain::Command3, Button::Command3},
    {&frmMain::Command36, Button::Command36},
}};

// Position selected in a list, -1 when none. An editable combo box keeps
// reporting its last chosen entry while the user types over it; typed text
// that is not that entry's text selects nothing.
int SelectedPosition(const QComboBox* c) {
    const int index = c->currentIndex();
    if (index < 0) return -1;
    if (c->isEditable() && c->currentText() != c->itemText(index)) return -1;
    return index;
}

std::string Utf8(const QString& s) {
    return s.toUtf8().toStdString();
}

QString FromUtf8(const std::string& s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// Sets a list's position when the list has it; a value outside leaves the
// list as it was.
void SelectIfPresent(QComboBox* c, const std::optional<int>& pos) {
    if (pos && *pos >= 0 && *pos < c->count()) c->setCurrentIndex(*pos);
}

void SetTextIfPresent(QLineEdit* e, const std::optional<std::string>& text) {
    if (text) e->setText(FromUtf8(*text));
}

}  // namespace

std::vector<QPushButton*> frmMain::RequestButtons() const {
    std::vector<QPushButton*> out;
    for (const auto& [member, which] : kRequestButtons) out.push_back(this->*member);
    return out;
}

void frmMain::ConnectRequestButtons() {
    for (const auto& [member, which] : kRequestButtons) {
        const Button b = which;
        connect(this->*member, &QPushButton::clicked, this, [this, b] {
            // The user has turned to another request, which ends a waiting
            // enter: its next resend would arm ReplyNone again, and this
            // request's reply would only be logged, not shown.
            EndWaitingEnter(WaitEnd::Cancelled);
            qm571::RequestInputs in;
            in.station = Station();
            in.ch = SelectedPosition(CHn);
            in.bt = SelectedPosition(bt);
            if (in.bt >= 0) in.btText = Utf8(bt->itemText(in.bt));
            in.usart_stop = SelectedPosition(usart_stop);
            in.usart_PS = SelectedPosition(usart_PS);
            in.BitLength = SelectedPosition(BitLength);
            in.work_mode = SelectedPosition(work_mode);
            in.protocol = SelectedPosition(protocol);
            in.OverTimer = Utf8(OverTimer->text());
            in.tadjust = Utf8(tadjust->text());
            in.SNEDTIME = Utf8(SNEDTIME->text());

            const qm571::RequestPlan plan = qm571::BuildRequest(b, in);

            const auto clear = [this](Control c) {
                if (c == Control::None) return;
                if (qm571::IsSelectionList(c)) {
                    QComboBox* list = c == Control::work_mode    ? work_mode
                                      : c == Control::BitLength  ? BitLength
                                      : c == Control::usart_stop ? usart_stop
                                      : c == Control::usart_PS   ? usart_PS
                                                                 : bt;
                    list->setCurrentIndex(-1);
                    return;
                }
                QLineEdit* box = c == Control::TC          ? TC
                                 : c == Control::Module_T  ? Module_T
                                 : c == Control::tadjust   ? tadjust
                                 : c == Control::OverTimer ? OverTimer
                                                           : random_ID;
                box->setText(FromUtf8(qm571::ClearedText(c)));
            };

            // Steps that happen even when the request is then refused.
            clear(plan.earlyClear);
            if (plan.earlyPendingReply) PendingReply = *plan.earlyPendingReply;

            if (plan.refusal) {
                // A missing input is a plain reminder; a value the device
                // cannot take is a warning that names the range.
                const MsgIcon icon = plan.refusal->kind == qm571::RefusalKind::BadValue
                                         ? MsgIcon::Warning
                                         : MsgIcon::None;
                MsgBox(this, ProtocolText(plan.refusal->message) + QStringLiteral("\r\n"), icon);
                return;
            }
            if (!plan.send) return;
            PendingReply = plan.send->pendingReply;
            clear(plan.send->clear);
            // A write waits for its echo with the rows and values it sets.
            if (SendCommand(plan.send->request.frame) && !plan.send->written.empty())
                SettleWrite(writeWait_.sent(oComm->PortSettings().Port, plan.send->request,
                                            plan.send->written));
        });
    }
}

void frmMain::InterpretReply() {
    const qm571::ReplyEffect e = qm571::InterpretReplyBytes(PendingReply, ReplyBytes, ReplyValue);
    ReplyValue = e.ReplyValue;

    SetTextIfPresent(TC, e.TC);
    SetTextIfPresent(Module_T, e.Module_T);
    SetTextIfPresent(tadjust, e.tadjust);
    SetTextIfPresent(OverTimer, e.OverTimer);
    SetTextIfPresent(SNEDTIME, e.SNEDTIME);
    SetTextIfPresent(random_ID, e.random_ID);

    SelectIfPresent(work_mode, e.work_mode);
    SelectIfPresent(BitLength, e.BitLength);
    SelectIfPresent(usart_stop, e.usart_stop);
    SelectIfPresent(usart_PS, e.usart_PS);
    SelectIfPresent(protocol, e.protocol);

    if (e.btText) {
        // The rate the unit holds, 57600 included: the baud list's guard
        // turns a user's choice of 57600 into 38400, but a reply is no
        // choice, and showing 38400 would misstate the unit (a write of the
        // 57600 shown is refused instead).
        const int index =
            bt->findText(FromUtf8(*e.btText), Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (index >= 0) {
            showingBaudReply_ = true;
            bt->setCurrentIndex(index);
            showingBaudReply_ = false;
        }
    }

    if (e.autosendenColor) {
        // Colour number: low byte red, next green, next blue.
        const std::uint32_t c = *e.autosendenColor;
        autosenden->setFillColor(QColor(static_cast<int>(c & 0xFF),
                                        static_cast<int>((c >> 8) & 0xFF),
                                        static_cast<int>((c >> 16) & 0xFF)));
    }
}

QString frmMain::ExceptionLine(std::uint8_t code) {
    const rtu::ExceptionMeaning meaning = rtu::ExceptionOf(code);
    const QString number = QString::fromStdString(meaning.number);
    switch (meaning.kind) {
        case rtu::ExceptionKind::IllegalFunction:
            return tr("设备拒绝: 不支持此功能 (异常 %1)").arg(number);
        case rtu::ExceptionKind::IllegalAddress:
            return tr("设备拒绝: 没有此寄存器 (异常 %1)").arg(number);
        case rtu::ExceptionKind::IllegalValue:
            return tr("设备拒绝: 不接受此数值 (异常 %1)").arg(number);
        case rtu::ExceptionKind::ServerFailure:
            // The unit takes settings only after "进入设置" within two
            // seconds of power-up.
            return tr("设备拒绝: 不在设置模式 (异常 %1)").arg(number);
        default:
            return tr("设备拒绝 (异常 %1)").arg(number);
    }
}

void frmMain::byte_to_Integer(float& Nums, std::uint8_t a, std::uint8_t B) {
    qm571::byte_to_Integer(Nums, a, B);
}

}  // namespace qm571
