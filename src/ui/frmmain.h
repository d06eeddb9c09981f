// The main window: the whole working surface of the tool. Its controls keep
// the names the device's documentation and the technicians use (Command12 is
// "进入设置", CHn the channel selector, ...), so a control in a bug report can
// be found here by name. The code is split by concern:
//   frmmain.cpp           load/unload, port open/close, send path, log, replies
//   frmmain_layout.cpp    every control, its place, texts and tooltips
//   frmmain_requests.cpp  the request buttons and what a reply shows
//   frmmain_search.cpp    the hidden automatic port search
//   frmmain_wait.cpp      "进入设置" repeated until the device powers up and answers
//   frmmain_sheet.cpp     the unit sheet ("整机参数…") and the port it borrows
//   frmmain_words.cpp     the log's lines in words beside the frames
#pragma once

#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "serial/clock.h"
#include "serial/event.h"
#include "ui/window_write.h"

class QAction;
class QContextMenuEvent;
class QIODevice;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;

namespace qm571 {

class IRtuLine;
class LinkLender;
class UnitSheet;
class ISio;
class ITimer;
class OvalShape;
class cAutoComm;
class cComm;

// What the window needs from the outside world; tests replace each part.
struct FormServices {
    ISio* sio = nullptr;  // the serial library (required)
    TickFn tick = MonotonicTickCount;
    std::function<std::unique_ptr<ITimer>()> makeTimer;  // default: precise QTimer
    // Hands the rest of a search step to the event loop, to run unless
    // `context` is gone by then; default: QTimer::singleShot(0, context, fn).
    std::function<void(QObject* context, std::function<void()> fn)> post;
    std::function<QString(int port)> devicePath;  // tooltip of a port entry; may be empty
    QString settingsApp;  // settings store name; default: the application name
    // Lends open port n's link to the unit sheet for the length of a run
    // (the serial library); without it the sheet cannot reach the device.
    LinkLender* lender = nullptr;
    // Tests: the unit sheet's line instead of the lent port; its runs then
    // run to the end inside the click, on the window's thread.
    std::function<std::unique_ptr<IRtuLine>()> sheetLine;
};

class frmMain : public QWidget {
    Q_OBJECT
public:
    explicit frmMain(FormServices services, QWidget* parent = nullptr);
    ~frmMain() override;

    // Load runs once, before the window is first shown (show() calls it).
    void Form_Load();
    void Form_Unload();
    bool IsLoaded() const { return loaded_; }

    void SetButtonState();
    // Sends a sealed frame (CRC included) and logs it; a frame whose CRC is
    // not its own is a bug of the caller and is never sent. True when it
    // went out. A write waiting for its echo is unanswered from now on.
    bool SendCommand(const ByteArray& frame);
    void LogLine(const QString& text);
    void ProcessReply();
    void InterpretReply();
    // The station number in Slaveaddr, modulo 256: the first byte of every
    // request, the window's and the unit sheet's.
    std::uint8_t Station() const;
    static void byte_to_Integer(float& Nums, std::uint8_t a, std::uint8_t B);
    // The log line added after a Modbus exception answer's hex: the refusal
    // in words, with its code.
    static QString ExceptionLine(std::uint8_t code);

    // Public fields of the window.
    bool AllowMonitor = false;
    std::int32_t PendingReply = 0;
    ByteArray ReplyBytes;
    float ReplyValue = 0.0f;

    // True while the waiting enter-settings request runs (frmmain_wait.cpp):
    // the port is WaitingForUnit.
    bool WaitingEnter() const;

    cComm* comm() const { return oComm.get(); }
    // Why the port last opened was lost (its line went away), empty when it
    // was not: the port is then closed, as after "关闭".
    QString PortLostCause() const { return lostWhy_; }

    // The fate of every write of the request buttons, by parameter
    // (window_write.h). An observer is told on the window's thread; it must
    // outlive the window or be removed first. Adding one twice adds it once.
    void addWriteObserver(WindowWriteObserver* observer);
    void removeWriteObserver(WindowWriteObserver* observer);

    // The unit sheet ("整机参数…", Ctrl+P): created on first use, raised after.
    void OpenUnitSheet();
    UnitSheet* unitSheet() const { return sheet_; }
    // True while a run of the sheet has the port: the port is Lent.
    bool SheetRunning() const;
    cAutoComm* searchEngine() const { return oAC; }

    // --- controls (children of the window or of their group box) ---
    QLabel* Label5 = nullptr;
    QGroupBox* Frame1 = nullptr;
    QComboBox* ComboPort = nullptr;
    QPushButton* cmdOpenPort = nullptr;
    QPushButton* cmdClosePort = nullptr;
    QPushButton* Command1 = nullptr;
    QComboBox* CHn = nullptr;
    QPushButton* Command12 = nullptr;
    QGroupBox* Frame4 = nullptr;
    QPushButton* Command16 = nullptr;
    QPushButton* Command34 = nullptr;
    QComboBox* BitLength = nullptr;
    QPushButton* Command35 = nullptr;
    QGroupBox* Frame7 = nullptr;
    QPushButton* Command6 = nullptr;
    QComboBox* bt = nullptr;
    QPushButton* Command7 = nullptr;
    QPushButton* Command13 = nullptr;
    QGroupBox* Frame5 = nullptr;
    QPushButton* Command17 = nullptr;
    QPushButton* Command21 = nullptr;
    QLineEdit* OverTimer = nullptr;
    QPushButton* Command20 = nullptr;
    QGroupBox* Frame24 = nullptr;
    QPushButton* Command14 = nullptr;
    QPushButton* Command64 = nullptr;
    QComboBox* usart_stop = nullptr;
    QPushButton* Command65 = nullptr;
    QGroupBox* Frame6 = nullptr;
    QPushButton* Command9 = nullptr;
    QLineEdit* tadjust = nullptr;
    QPushButton* Command10 = nullptr;
    QGroupBox* Frame23 = nullptr;
    QPushButton* Command15 = nullptr;
    QPushButton* Command60 = nullptr;
    QComboBox* usart_PS = nullptr;
    QPushButton* Command55 = nullptr;
    QGroupBox* Frame9 = nullptr;
    QPushButton* Command28 = nullptr;
    QComboBox* work_mode = nullptr;
    QPushButton* Command25 = nullptr;
    QPushButton* Command23 = nullptr;
    QPlainTextEdit* txtMonitor = nullptr;
    // Hidden groups: present and working, never shown.
    QGroupBox* Frame15 = nullptr;
    QLineEdit* Slaveaddr = nullptr;
    QGroupBox* Frame3 = nullptr;
    QLineEdit* TC = nullptr;
    QPushButton* Command8 = nullptr;
    QGroupBox* Frame2 = nullptr;
    QPushButton* Command19 = nullptr;
    QPushButton* Command22 = nullptr;
    QPushButton* Command2 = nullptr;
    QGroupBox* Frame13 = nullptr;
    QPushButton* Command27 = nullptr;
    QLineEdit* SNEDTIME = nullptr;
    QPushButton* Command26 = nullptr;
    QGroupBox* Frame12 = nullptr;
    QPushButton* Command3 = nullptr;
    QComboBox* protocol = nullptr;
    QPushButton* Command24 = nullptr;
    QGroupBox* Frame11 = nullptr;
    QLineEdit* random_ID = nullptr;
    QPushButton* Command36 = nullptr;
    QGroupBox* Frame8 = nullptr;
    QLineEdit* Module_T = nullptr;
    QPushButton* Command11 = nullptr;
    OvalShape* autosenden = nullptr;
    // The context menu of Command12 (right click) and its one item.
    QMenu* Command12Menu = nullptr;
    QAction* mnuWaitEnter = nullptr;
    // The context menu of the window's background and its one item, which
    // also carries the window-wide shortcut Ctrl+P.
    QMenu* BackgroundMenu = nullptr;
    QAction* mnuUnitSheet = nullptr;

    std::unique_ptr<ITimer> timerPCComm;
    std::unique_ptr<ITimer> Timer1;

    // The window's caption ("QM571 调试软件 " + maker address in capitals + " V1.1").
    static QString Caption();

protected:
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;

private:
    // frmmain_layout.cpp
    void BuildControls();
    void bt_Guard();
    // frmmain_requests.cpp
    void ConnectRequestButtons();
    // The request buttons of the parameter groups, visible and hidden.
    std::vector<QPushButton*> RequestButtons() const;
    // frmmain_search.cpp
    void ConnectSearch();
    void Command1_Click();
    void ReleaseSearchEngine();
    cAutoComm* NewSearchEngine();
    // frmmain_wait.cpp
    enum class WaitEnd { Answered, Cancelled, PortClosed, TimedOut, WindowClosed };
    void ConnectWaitingEnter();
    void mnuWaitEnter_Click();

public:
    // "等待上电后进入设置", as the menu item starts it.
    void StartWaitingEnter();

private:
    void EndWaitingEnter(WaitEnd why);
    // What ends a wait, once the port is no longer WaitingForUnit.
    void WaitEnded(WaitEnd why);
    void WaitTimer_Timer();
    void WaitingEnter_Intake();
    // frmmain_sheet.cpp
    class SheetPort;
    friend class SheetPort;
    void ConnectUnitSheet();
    void SetSheetRunning(bool running);
    void NotifySheet();
    void CloseUnitSheet();
    void SheetWaitEnded(bool answered);
    // The window sends a request: a finished batch's panel in the sheet goes.
    void NoteWindowRequest();
    // A write's fate is settled: an echoed one is pending in the device
    // until it restarts (the sheet's record, the log's line in words); every
    // observer hears of it.
    void SettleWrite(const std::optional<SettledWrite>& settled);
    // The unit in hand on `port` is no longer known: the port was closed,
    // lost or opened again, or its power cycle was seen. The window's
    // record of its writes and the sheet's marks go.
    void UnitUnknown(int port);
    // The hardware id the window or the sheet read on `port` in this power
    // cycle, if any.
    std::optional<std::uint16_t> UnitOnPort(int port) const;
    // frmmain_journal.cpp: the change journal of the window's own writes
    // (front "window") and of the waiting enter's accepted enter-settings.
    class JournalKeeper;
    friend class JournalKeeper;
    void ConnectJournal();
    void JournalEnter(int port);

    void cmdOpenPort_Click();
    void PortOpenEnded(int index, int port, std::int32_t result);
    void cmdClosePort_Click();
    void Command12_Click();
    ByteArray EnterSettingsFrame() const;
    void Command23_Click();
    void oComm_OnComm();
    void oComm_OnLost(const QString& why);
    void LogSettingsProblems();
    // "COM3 (/dev/ttyUSB0)", or "COM3" when the path is not known.
    QString PortLabel(int port) const;
    // A cause the library gave, or "原因不明".
    static QString Cause(const std::string& why);
    void Timer1_Timer();

    // frmmain_words.cpp: what the log says in words beside the frames.
    void ConnectWords();
    void TellFlood(bool started, std::int64_t dropped);
    // A reply dropped for its CRC: said once per request.
    void TellBadReply();
    // A request went out: one line if nothing comes back within a second.
    void WatchForAnswer();
    void AnswerTimer_Timer();
    // A write of a button was echoed: the log says what was written and
    // that it takes effect at power-up.
    void TellWriteEchoed(const SettledWrite& echoed);
    // A lost line's cause in the window's language (a hung-up line, a
    // device gone, a device server's connection ended), or the library's
    // words where there is no better.
    QString LostCauseText(int port, const QString& why) const;
    void TellReconnecting(int port, const QString& why);
    void TellReconnected(int port);
    std::unique_ptr<ITimer> answerTimer_;
    Subscription answerSub_;
    bool badReplyTold_ = false;    // since the last request
    bool replySinceSend_ = false;  // bytes were taken since the last request
    WindowWriteWait writeWait_;    // the write waiting for its echo
    std::vector<WindowWriteObserver*> writeObservers_;
    std::shared_ptr<JournalKeeper> journalKeeper_;  // complete only in frmmain_journal.cpp

    FormServices services_;
    std::unique_ptr<cComm> oComm;
    // The current engine, a child of the window: a released one is deleted
    // later, or with the window.
    cAutoComm* oAC = nullptr;
    Subscription timerSub_;
    std::unique_ptr<ITimer> waitTimer_;
    Subscription waitSub_;
    std::uint32_t waitSince_ = 0;  // tick count at the start of the wait
    // Something came in since the wait's last request; a request went
    // unanswered until the next was due (the unit was off).
    bool waitHeard_ = false;
    bool waitSawSilence_ = false;
    bool loaded_ = false;
    bool unloaded_ = false;
    std::shared_ptr<SheetPort> sheetPort_;  // shared: complete only in frmmain_sheet.cpp
    UnitSheet* sheet_ = nullptr;
    bool showingBaudReply_ = false;  // a reply is selecting its rate in bt
    QString lostWhy_;
    int connectingIndex_ = -1;  // the list entry of the port being connected
};

}  // namespace qm571
