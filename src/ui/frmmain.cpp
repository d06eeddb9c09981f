#include "ui/frmmain.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QTextCursor>

#include "protocol/codec.h"
#include "protocol/rtu.h"
#include "protocol/window_wire.h"
#include "search/cautocomm.h"
#include "serial/ccomm.h"
#include "serial/link.h"
#include "serial/port_table.h"
#include "serial/qt_timer.h"
#include "text/escape.h"
#include "ui/message_box.h"
#include "ui/settings_store.h"
#include "ui/ui_log.h"
#include "ui/window_requests.h"

namespace qm571 {

namespace {

const QString kConfigKey = QStringLiteral("Config/ComPort");

// A Modbus RTU frame is at most 256 bytes; the window's longest is 19.
constexpr std::size_t kMaxFrameBytes = 256;

}  // namespace

frmMain::frmMain(FormServices services, QWidget* parent)
    : QWidget(parent), services_(std::move(services)) {
    if (!services_.makeTimer) services_.makeTimer = [] { return std::make_unique<QtTimer>(); };
    if (services_.settingsApp.isEmpty())
        services_.settingsApp = QCoreApplication::applicationName();

    timerPCComm = services_.makeTimer();
    Timer1 = services_.makeTimer();
    Timer1->stop();
    Timer1->setInterval(300);
    // The window subscribes first, so on every tick its handler runs before
    // a search engine's (which subscribes later, when a search starts).
    timerSub_ = Subscription(Timer1->Tick, [this] { Timer1_Timer(); });

    BuildControls();
    connect(cmdOpenPort, &QPushButton::clicked, this, [this] { cmdOpenPort_Click(); });
    connect(cmdClosePort, &QPushButton::clicked, this, [this] { cmdClosePort_Click(); });
    connect(Command12, &QPushButton::clicked, this, [this] { Command12_Click(); });
    connect(Command23, &QPushButton::clicked, this, [this] { Command23_Click(); });
    ConnectRequestButtons();
    ConnectSearch();
    ConnectWaitingEnter();
    ConnectUnitSheet();
    ConnectJournal();
}

frmMain::~frmMain() {
    Form_Unload();
    // Controls go before the timers they might still reference.
    timerSub_.reset();
}

void frmMain::showEvent(QShowEvent* e) {
    Form_Load();
    QWidget::showEvent(e);
}

void frmMain::closeEvent(QCloseEvent* e) {
    Form_Unload();
    QWidget::closeEvent(e);
}

void frmMain::Form_Load() {
    if (loaded_) return;
    loaded_ = true;
    AllowMonitor = true;
    oAC = NewSearchEngine();
    oComm = std::make_unique<cComm>(*services_.sio, services_.tick);
    connect(oComm.get(), &cComm::OnComm, this, [this] { oComm_OnComm(); });
    connect(oComm.get(), &cComm::OnLost, this, [this](const QString& why) { oComm_OnLost(why); });
    connect(oComm.get(), &cComm::OnOpened, this, [this](std::int32_t result) {
        PortOpenEnded(connectingIndex_, oComm->PortSettings().Port, result);
    });
    connect(oComm.get(), &cComm::OnWarning, this, [this](const QString& text) {
        LogLine(tr("串口警告: %1: %2")
                    .arg(PortLabel(oComm->PortSettings().Port), Cause(text.toStdString())));
    });
    oComm->InitObject(timerPCComm.get());
    ConnectWords();
    SetButtonState();
    LogSettingsProblems();

    std::vector<std::int32_t> list;
    const std::int32_t count = oComm->GetComPortList(list);
    if (count <= 0) {
        MsgBox(this, tr("未发现串口!"), MsgIcon::Information, tr("警告"));
        return;
    }
    ComboPort->clear();
    for (std::int32_t i = 0; i < count; ++i) {
        const int n = list[static_cast<std::size_t>(i)];
        ComboPort->addItem(QStringLiteral("COM%1").arg(n));
        if (services_.devicePath) {
            const QString path = services_.devicePath(n);
            if (!path.isEmpty())
                ComboPort->setItemData(ComboPort->count() - 1, path, Qt::ToolTipRole);
        }
    }
    // The remembered entry is a 1-based position; anything that is not a
    // whole number from 1 to the entry count selects nothing.
    QSettings settings(services_.settingsApp, services_.settingsApp);
    const int v = RememberedPortPosition(settings);
    ComboPort->setCurrentIndex(v >= 1 && v <= ComboPort->count() ? v - 1 : -1);
}

void frmMain::Form_Unload() {
    if (!loaded_ || unloaded_) return;
    unloaded_ = true;
    SettleWrite(writeWait_.ended());
    CloseUnitSheet();
    EndWaitingEnter(WaitEnd::WindowClosed);
    Timer1->stop();
    if (oComm) oComm->CloseComm();
    ReleaseSearchEngine();
    oComm.reset();  // and with it the connection of its OnComm
    timerPCComm->stop();
}

void frmMain::SetButtonState() {
    const bool open = oComm && oComm->PortOpen();
    // While a device server's port connects, nothing may touch the port.
    const bool connecting = oComm && oComm->Connecting();
    ComboPort->setEnabled(!open && !connecting);
    cmdOpenPort->setEnabled(!open && !connecting);
    cmdClosePort->setEnabled(open);
    NotifySheet();
}

void frmMain::cmdOpenPort_Click() {
    if (!oComm || oComm->Connecting() || ComboPort->currentText().isEmpty()) return;
    const int index = ComboPort->currentIndex();
    const int port = ComboPort->currentText().mid(3).toInt();
    // 9600 baud, 8 data bits, no parity, two stop bits
    const std::int32_t result = oComm->OpenCommNoWait(port, 9600, 1, 0);
    if (result != cComm::OpenPending) {
        PortOpenEnded(index, port, result);
        return;
    }
    // A device server's port connects while the window goes on; the log
    // says so, and the port's controls stay disabled until it is over.
    connectingIndex_ = index;
    LogLine(tr("正在连接 %1 …").arg(PortLabel(port)));
    SetButtonState();
    Command1->setEnabled(false);
}

// What follows the open, at once for a local port or when a device server's
// port has connected (or failed to).
void frmMain::PortOpenEnded(int index, int port, std::int32_t result) {
    if (result == cComm::OpenRefused)
        LogLine(tr("串口打开失败: %1: %2").arg(PortLabel(port), Cause(oComm->LastError())));
    lostWhy_.clear();
    // Whatever unit answers now, nothing known of the one before is about it.
    UnitUnknown(port);
    SetButtonState();
    // The store also holds [Ports]: a save the disk cannot take must not
    // cost it (the failure is logged on qm571.ui).
    QSettings settings(services_.settingsApp, services_.settingsApp);
#ifdef Q_OS_WIN
    settings.setValue(kConfigKey, QString::number(index + 1));  // the registry
#else
    SaveStoreValue(settings.fileName(), kConfigKey, QString::number(index + 1));
#endif
    Command1->setEnabled(false);
}

// The line went away under the open port: said once in the log, and the
// port closed as "关闭" would close it, so the buttons show it closed and a
// request gets "串口未打开!" rather than a frame sent into nothing.
void frmMain::oComm_OnLost(const QString& why) {
    const int port = oComm->PortSettings().Port;
    lostWhy_ = LostCauseText(port, why);
    LogLine(tr("串口已断开: %1: %2").arg(PortLabel(port), lostWhy_));
    // A search opens and closes its ports itself; the lost one times out
    // and the search goes on with the next.
    if (oComm->State() == PortState::Searching) return;
    cmdClosePort_Click();
}

QString frmMain::PortLabel(int port) const {
    const QString name = QStringLiteral("COM%1").arg(port);
    const QString path = services_.devicePath ? services_.devicePath(port) : QString();
    return path.isEmpty() ? name : QStringLiteral("%1 (%2)").arg(name, path);
}

QString frmMain::Cause(const std::string& why) {
    // A cause may carry a server's or a certificate's text: escaped, so that
    // it cannot start a line of its own in the log.
    return why.empty() ? tr("原因不明") : QString::fromStdString(qm571::text::Escaped(why));
}

// Problems of the settings store that would otherwise show only as a port
// missing from the list or one that never opens.
void frmMain::LogSettingsProblems() {
    QSettings settings(services_.settingsApp, services_.settingsApp);
    const QString path = settings.fileName();
    const QFileInfo info(path);
    if (settings.status() == QSettings::AccessError ||
        (info.exists() && (!info.isFile() || !info.isReadable()))) {
        LogLine(tr("无法读取设置文件 %1").arg(path));
        return;
    }
    if (settings.status() == QSettings::FormatError) {
        LogLine(tr("设置文件 %1 格式有误, 未能读取").arg(path));
        return;
    }
    for (const auto& [n, name] : ReadMappedPorts(settings))
        if (IsRemoteName(name) && !ParseRemoteName(name))
            LogLine(tr("设置文件 %1 中 [Ports] 的 COM%2=%3 不是有效的地址 (主机:端口, 端口 1 到 "
                       "65535), 此串口无法打开")
                        .arg(path)
                        .arg(n)
                        .arg(QString::fromStdString(qm571::text::Escaped(name.toStdString()))));
}

void frmMain::cmdClosePort_Click() {
    SettleWrite(writeWait_.ended());
    const bool waited = WaitingEnter();
    if (oComm) {
        UnitUnknown(oComm->PortSettings().Port);
        oComm->CloseComm();  // WaitingForUnit, Open or Lost -> Closed
    }
    SetButtonState();
    Command1->setEnabled(true);
    if (waited) WaitEnded(WaitEnd::PortClosed);
}

bool frmMain::WaitingEnter() const {
    return oComm && oComm->State() == PortState::WaitingForUnit;
}

bool frmMain::SheetRunning() const {
    return oComm && oComm->State() == PortState::Lent;
}

std::uint8_t frmMain::Station() const {
    // The station box holds decimal text; a frame carries it modulo 256.
    return static_cast<std::uint8_t>(Slaveaddr->text().trimmed().toLongLong() & 0xFF);
}

void frmMain::Command12_Click() {
    // Enter settings: write 1 to register 0. The device takes it only within
    // two seconds of power-up; its echo arrives under ReplyNone.
    PendingReply = 0;
    SendCommand(EnterSettingsFrame());
}

ByteArray frmMain::EnterSettingsFrame() const {
    return qm571::EnterSettingsFrame(Station());
}

bool frmMain::SendCommand(const ByteArray& frame) {
    if (frame.size() > kMaxFrameBytes ||
        !CheckCRC(frame, static_cast<std::int16_t>(frame.size()))) {
        // Only the window builds frames, sealed; a bad one is a bug, and must
        // never reach the device as a wrong byte.
        qCWarning(lcUi).noquote() << "refusing to send a frame without its CRC:"
                                  << QString::fromStdString(GetHEXString(frame));
        return false;
    }
    if (oComm && oComm->State() == PortState::Lent) {
        // The buttons are disabled while the sheet's run has the port; a
        // frame of the window's must never cross the run's.
        qCWarning(lcUi) << "the port is lent to the unit sheet: nothing sent";
        return false;
    }
    if (oComm && oComm->PortOpen()) {
        NoteWindowRequest();
        SettleWrite(writeWait_.ended());
        oComm->SendData(frame);
        if (AllowMonitor)
            LogLine(tr("发送: ") + QStringLiteral("\r\n") +
                    QString::fromStdString(GetHEXString(frame)));
        WatchForAnswer();
        return true;
    }
    MsgBox(this, tr("串口未打开!"), MsgIcon::Information);
    return false;
}

void frmMain::LogLine(const QString& text) {
    // Append at the very end without rebuilding the text, so a log of hours
    // costs no more per entry than a fresh one. Lines end in CR LF on the
    // device's side; the text box keeps them as line breaks.
    QString entry = text;
    entry.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    entry += QLatin1Char('\n');
    QTextCursor cursor(txtMonitor->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(entry);
    QTextCursor caret = txtMonitor->textCursor();
    caret.movePosition(QTextCursor::End);
    txtMonitor->setTextCursor(caret);
    txtMonitor->ensureCursorVisible();
}

void frmMain::Command23_Click() {
    txtMonitor->setPlainText(QStringLiteral(" "));
}

void frmMain::oComm_OnComm() {
    if (PendingReply == ReplyAutoSearch) return;  // a search owns the link
    waitHeard_ = true;
    replySinceSend_ = true;
    Timer1->stop();
    Timer1->start();
}

void frmMain::Timer1_Timer() {
    Timer1->stop();
    if (PendingReply != ReplyAutoSearch) {
        ProcessReply();
        if (WaitingEnter()) WaitingEnter_Intake();
    }
}

void frmMain::ProcessReply() {
    if (PendingReply == ReplyAutoSearch || !oComm) return;
    ReplyBytes = oComm->GetData();
    if (ReplyBytes.size() < 2) return;
    if (!CheckCRC(ReplyBytes, static_cast<std::int16_t>(ReplyBytes.size()))) {
        qCDebug(lcUi) << "dropped a reply of" << ReplyBytes.size() << "bytes with a bad CRC";
        TellBadReply();
        return;
    }
    InterpretReply();
    if (AllowMonitor) {
        LogLine(tr("接收: ") + QStringLiteral("\r\n") +
                QString::fromStdString(GetHEXString(ReplyBytes)));
        // A refusal in words, for whoever does not read "00 86 04 12 63".
        if (const auto code = rtu::ExceptionAnswerCode(ReplyBytes)) LogLine(ExceptionLine(*code));
    }
    SettleWrite(writeWait_.replied(ReplyBytes));
}

}  // namespace qm571
