// The unit sheet's way in and its hold on the port. The window gets a context
// menu on its background ("整机参数…") and the shortcut Ctrl+P; neither
// touches a control. For the length of a run the sheet borrows the open
// port: the window's poll stands still, the port is lent to the run's thread,
// and every request button (with "打开" and "关闭") is disabled so that no
// frame of the window's can cross the run's; at the end everything is as it
// was. The run's frames go into the monitor log exactly as a button's do.
#include <QAction>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QGroupBox>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSettings>

#include <algorithm>
#include <optional>

#include "modbus/link_rtu_line.h"
#include "protocol/codec.h"
#include "serial/ccomm.h"
#include "serial/link.h"
#include "sheet/sheet_text.h"
#include "sheet/window_writes.h"
#include "ui/frmmain.h"
#include "ui/journal_store.h"
#include "ui/unit_sheet.h"

namespace qm571 {

class frmMain::SheetPort final : public SheetLink {
public:
    explicit SheetPort(frmMain& w) : w_(w) {}

    bool linkReady(QString* whyNot) const override {
        QString why;
        if (!w_.oComm || !w_.oComm->PortOpen())
            why = qm571::sheet::SheetText::tr("串口未打开: 请先在主窗口中打开串口");
        else if (w_.WaitingEnter())
            why = qm571::sheet::SheetText::tr("主窗口正在等待上电后进入设置");
        else if (!w_.services_.sheetLine && !lentPort_ &&
                 !(lender() && lender()->linkThere(port())))
            // Open as far as the window knows, yet the system has no device
            // behind it any more: unplugged, or the device server went away.
            // (While a run has it, only the run looks at it.)
            why = qm571::sheet::SheetText::tr("串口 %1 已断开: 请在主窗口中关闭后重新打开")
                      .arg(portName());
        if (whyNot) *whyNot = why;
        return why.isEmpty();
    }

    std::uint8_t station() const override { return w_.Station(); }

    std::unique_ptr<IRtuLine> takeLine(QThread* runThread, const std::atomic<bool>* stop) override {
        std::unique_ptr<IRtuLine> line;
        // Only a port the window simply has open is lent: not one lost,
        // waiting for its unit, or the search's.
        if (!w_.oComm || w_.oComm->State() != PortState::Open) return nullptr;
        if (w_.services_.sheetLine) {
            // A test's line, taken as a local one at the window's settings.
            line = w_.services_.sheetLine();
            timing_ = TimingOf(w_.oComm->PortSettings().Line, false);
        } else if (LinkLender* from = lender(); from && w_.oComm && w_.oComm->PortOpen()) {
            const LinkLoan loan = from->lendLink(port());
            if (loan.link) {
                auto lent = LinkRtuLine::Lend(*loan.link, loan.line, runThread, stop, loan.name);
                // Asked before the link leaves for the run's thread.
                timing_ = lent->timing();
                lentPort_ = port();
                line = std::move(lent);
            }
        }
        if (!line) return nullptr;
        w_.oComm->SuspendPoll();  // Open -> Lent
        w_.SetSheetRunning(true);
        return line;
    }

    void giveBack(const QString& lost) override {
        // A line that went away and stayed away is lost as if it had gone
        // while the window had it: "串口已断开: ..." once, the port closed.
        if (lentPort_ && lender()) lender()->returnLink(*lentPort_, lost);
        lentPort_.reset();
        if (w_.oComm) w_.oComm->ResumePoll();  // Lent -> Open
        w_.SetSheetRunning(false);
    }

    RtuTiming timing() const override { return timing_; }

    void logFrame(bool sent, const ByteArray& frame) override {
        if (!w_.AllowMonitor) return;
        // As the window's own intake: only a frame with a good CRC is logged.
        if (!sent && !CheckCRC(frame, static_cast<std::int16_t>(frame.size()))) return;
        w_.LogLine((sent ? frmMain::tr("发送: ") : frmMain::tr("接收: ")) + QStringLiteral("\r\n") +
                   QString::fromStdString(GetHEXString(frame)));
    }

    void startWaitingEnter() override {
        if (!w_.WaitingEnter()) w_.StartWaitingEnter();
    }

    // Said as the window says a lost port: in its language, by the port's
    // name and where it leads.
    void reconnecting(const QString& why) override { w_.TellReconnecting(port(), why); }
    void reconnected() override { w_.TellReconnected(port()); }

    QString portName() const override {
        if (!w_.oComm) return {};
        return QStringLiteral("COM%1").arg(w_.oComm->PortSettings().Port);
    }

    QString portTitle() const override {
        if (!w_.oComm || !w_.oComm->PortOpen()) return {};
        const QString where = path();
        return where.isEmpty() ? portName() : QStringLiteral("%1 (%2)").arg(portName(), where);
    }

    qm571::sheet::WindowWrites::Pending windowWrites() const override {
        return w_.oComm ? writes.pending(w_.oComm->PortSettings().Port)
                        : qm571::sheet::WindowWrites::Pending{};
    }

    void unitIs(std::uint16_t id) override {
        if (w_.oComm) writes.unitIs(w_.oComm->PortSettings().Port, id);
    }

    void forgetWindowWrites() override {
        if (w_.oComm) writes.forget(w_.oComm->PortSettings().Port);
    }

    // The window's own writes, echoed, per port and unit.
    qm571::sheet::WindowWrites writes;

private:
    LinkLender* lender() const { return w_.services_.lender; }
    int port() const { return w_.oComm->PortSettings().Port; }
    // The open port's device path or URL; empty when unknown.
    QString path() const {
        return w_.services_.devicePath ? w_.services_.devicePath(port()) : QString();
    }

    frmMain& w_;
    std::optional<int> lentPort_;  // the port whose link a run has
    RtuTiming timing_{};
};

void frmMain::ConnectUnitSheet() {
    sheetPort_ = std::make_shared<SheetPort>(*this);
    BackgroundMenu = new QMenu(this);
    BackgroundMenu->setObjectName(QStringLiteral("BackgroundMenu"));
    mnuUnitSheet = BackgroundMenu->addAction(tr("整机参数…"));
    mnuUnitSheet->setObjectName(QStringLiteral("mnuUnitSheet"));
    mnuUnitSheet->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
    mnuUnitSheet->setShortcutContext(Qt::WindowShortcut);
    // Added to the window too, so that the shortcut works from any control.
    addAction(mnuUnitSheet);
    connect(mnuUnitSheet, &QAction::triggered, this, [this] { OpenUnitSheet(); });
}

void frmMain::contextMenuEvent(QContextMenuEvent* e) {
    // Only the background: the window itself, a group box or a label. A
    // control that has no menu of its own passes the event up; it gets none.
    QWidget* under = childAt(e->pos());
    if (under && !qobject_cast<QGroupBox*>(under) && !qobject_cast<QLabel*>(under)) {
        e->ignore();
        return;
    }
    BackgroundMenu->popup(e->globalPos());
    e->accept();
}

void frmMain::addWriteObserver(WindowWriteObserver* observer) {
    if (observer && std::find(writeObservers_.begin(), writeObservers_.end(), observer) ==
                        writeObservers_.end())
        writeObservers_.push_back(observer);
}

void frmMain::removeWriteObserver(WindowWriteObserver* observer) {
    std::erase(writeObservers_, observer);
}

void frmMain::SettleWrite(const std::optional<SettledWrite>& settled) {
    if (!settled) return;
    if (settled->fate == WriteFate::Echoed) {
        // The registers now pending in the unit, for the sheet, whatever row
        // they were written as: the unit keeps no meanings apart.
        for (const WrittenValue& w : settled->written)
            sheetPort_->writes.echoed(settled->port, w.row->address, w.words);
        if (AllowMonitor) TellWriteEchoed(*settled);
    }
    // A copy: an observer may remove itself while it is told.
    const std::vector<WindowWriteObserver*> observers = writeObservers_;
    for (const WindowWrite& record : settled->records())
        for (WindowWriteObserver* o : observers) o->windowWrote(record);
}

std::optional<std::uint16_t> frmMain::UnitOnPort(int port) const {
    return sheetPort_ ? sheetPort_->writes.unit(port) : std::nullopt;
}

void frmMain::UnitUnknown(int port) {
    sheetPort_->writes.forget(port);
    if (sheet_) sheet_->engine().unitUnknown();
}

void frmMain::OpenUnitSheet() {
    if (!sheet_) {
        sheet_ = new UnitSheet(*sheetPort_, !services_.sheetLine, this);
        QSettings store(services_.settingsApp, services_.settingsApp);
        sheet_->setJournal(JournalFromStore(store));
        // Beside the window, not over it, and within the screen; on a
        // narrow screen never over the port, 进入设置 or the channel list.
        sheet_->placeBeside(*this, {Frame1, Command12, CHn});
    }
    sheet_->show();
    sheet_->raise();
    sheet_->activateWindow();
}

void frmMain::CloseUnitSheet() {
    if (!sheet_) return;
    sheet_->shutDown();
    delete sheet_;
    sheet_ = nullptr;
}

void frmMain::NotifySheet() {
    if (sheet_) sheet_->linkChanged();
}

void frmMain::NoteWindowRequest() {
    if (sheet_) sheet_->clearFinishedBatch();
}

void frmMain::SheetWaitEnded(bool answered) {
    if (sheet_) sheet_->waitingEnterEnded(answered);
}

void frmMain::SetSheetRunning(bool running) {
    // The run's frames are its own: a write of the window still waiting
    // gets no answer of it.
    if (running) SettleWrite(writeWait_.ended());
    // Every request button of the window (the hidden ones too), "进入设置"
    // and the port controls; "CLR" stays, the hidden search button keeps its
    // state, and the sheet's own buttons are the sheet's.
    std::vector<QPushButton*> requests = RequestButtons();
    requests.push_back(Command12);
    for (QPushButton* b : requests) b->setEnabled(!running);
    mnuWaitEnter->setEnabled(!running);
    if (running) {
        for (QWidget* port : std::initializer_list<QWidget*>{ComboPort, cmdOpenPort, cmdClosePort})
            port->setEnabled(false);
    } else {
        SetButtonState();
    }
}

}  // namespace qm571
