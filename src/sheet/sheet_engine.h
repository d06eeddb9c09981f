// The unit sheet's runs: read every parameter, write the profile, check it
// after the restart, and the batch (qm571ctl's engine, batch.h) unit after
// unit. Each run takes the window's open port for its length,
// drives the Modbus master qm571ctl uses on a thread of its own (so the
// window stays responsive while the master waits for answers at the line's
// pace), copies every frame into the window's monitor log and hands the port
// back when it ends: once no answer to one of its tries can come any more, so
// that a late one never reaches the window's next request. Results land in
// the SheetModel on the window's thread.
//
// No widgets: the window's sheet shows the model and the status, and tests
// drive the engine on a fake line without a thread.
#pragma once

#include <QObject>
#include <QString>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "journal/journal.h"
#include "modbus/batch.h"
#include "modbus/rtu_master.h"
#include "modbus/unit_ops.h"
#include "sheet/sheet_model.h"
#include "sheet/window_writes.h"

class QThread;

namespace qm571 {

namespace report {
class CsvReport;
}

// What the sheet needs of the window that owns the port.
class SheetLink {
public:
    virtual ~SheetLink() = default;
    // The port can be lent now; otherwise why not, for the user.
    virtual bool linkReady(QString* whyNot) const = 0;
    // The station every request goes to (the window's).
    virtual std::uint8_t station() const = 0;
    // Takes the port for a run used on `runThread` (null: this thread): the
    // window stops reading it and disables its requests. Null when it cannot.
    virtual std::unique_ptr<IRtuLine> takeLine(QThread* runThread,
                                               const std::atomic<bool>* stop) = 0;
    // The run's line is gone: the window takes its port back. `lost` says
    // why the line went away during the run and did not come back (empty:
    // it is there).
    virtual void giveBack(const QString& lost) = 0;
    // Character and silence times of the line taken, as its link tells them.
    virtual RtuTiming timing() const = 0;
    // A frame of the run, for the monitor log as a request button's.
    virtual void logFrame(bool sent, const ByteArray& frame) = 0;
    // "等待上电后进入设置" in the window.
    virtual void startWaitingEnter() = 0;
    // A batch's line went away (`why`) and is opened again every second;
    // then it is back. For the monitor log.
    virtual void reconnecting(const QString& /*why*/) {}
    virtual void reconnected() {}
    // The port's name for a batch report's rows ("COM3").
    virtual QString portName() const { return {}; }
    // The port as the sheet's title names it ("COM3 (/dev/ttyUSB0)").
    virtual QString portTitle() const { return portName(); }
    // The writes the window made on this port, and saw echoed, in the unit's
    // present power cycle: register by register, to the unit last read here
    // or to one not known. The device holds them pending and still answers
    // with the old values.
    virtual qm571::sheet::WindowWrites::Pending windowWrites() const { return {}; }
    // The sheet read hardware id `id` on this port: the window's writes from
    // now on are this unit's, and those made to another unit go.
    virtual void unitIs(std::uint16_t /*id*/) {}
    // The unit restarted (or another is in hand): those writes are in force
    // or gone.
    virtual void forgetWindowWrites() {}
};

class UnitSheetEngine : public QObject {
    Q_OBJECT
public:
    enum class Run { None, Read, Write, Check, Batch };
    // How a run ended.
    enum class End {
        Done,
        Failed,           // a request got no good answer
        Refused,          // a write was refused: the device is not in settings mode
        Cancelled,        // Cancel, or the window closed
        NotRestarted,     // the check waited in vain for the restart
        NothingToDo,      // no profile values to write or check
        LinkUnavailable,  // the port is closed or busy
        ReportFailed,     // a batch's report row could not be stored
    };

    // `threaded`: runs on a thread of their own (the window); false runs
    // them to the end inside the call (tests with a fake line).
    UnitSheetEngine(SheetLink& link, bool threaded, QObject* parent = nullptr);
    ~UnitSheetEngine() override;

    qm571::sheet::SheetModel& model() { return model_; }
    const qm571::sheet::SheetModel& model() const { return model_; }
    // The run that holds the port: until it is handed back.
    Run running() const { return running_; }
    // Stopped with an answer still on its way: the run has ended (finished()
    // said how) and the port goes back once that answer has come or its
    // window has passed (handedBack()).
    bool handingBack() const { return handingBack_; }
    // The device's hardware ID from the last read, for a saved profile's header.
    std::optional<std::uint16_t> hardwareId() const { return hardwareId_; }
    // When the last read found another unit than the one read before on the
    // port: that one's hardware ID.
    std::optional<std::uint16_t> previousHardwareId() const { return previousId_; }
    // The port was closed, lost or opened again, or the unit's power cycle
    // was seen: the marks and the unit in hand are no longer known (the
    // hardware ID last read on the port is kept, to tell another unit).
    void unitUnknown();
    // Entries of the last write that were not written yet (after a failure).
    std::size_t pendingWrites() const { return pending_.size(); }

    // What the last run did, for its status line.
    struct Summary {
        std::size_t read = 0;         // rows that got a device value
        std::size_t written = 0;      // entries written by this run
        std::size_t notWritten = 0;   // entries left unwritten after a failure
        std::size_t differences = 0;  // rows that differ after a check
        std::size_t checked = 0;      // rows compared by a check
        const qm571::params::Parameter* failedParameter = nullptr;  // the write that failed
        std::optional<RtuResult> failure;  // the request without a good answer
        bool profileFilled = false;        // a read also filled the profile column
        // A read: rows the window's writes left pending (written, not in force).
        std::size_t pendingFromWindow = 0;
        // A read: rows the window wrote while no unit was known on the port.
        std::size_t pendingUnknownUnit = 0;
        // A read found another unit: its hardware ID and the one before.
        std::optional<std::uint16_t> unit, previousUnit;
        // A write: how many entries had each fate (by unit::WriteFate), and
        // what the unit runs after its next power-up.
        std::array<std::size_t, 4> fates{};
        qm571::unit::LeftWith left = qm571::unit::LeftWith::NoMix;
    };
    const Summary& summary() const { return summary_; }

    // Where a batch stands, for its big status text and its count.
    struct BatchStatus {
        std::optional<qm571::batch::State> state;
        long long seq = 0;  // the unit in hand, or the next one's number
        long long done = 0;
        std::map<qm571::batch::Result, long long> counts;
        std::optional<qm571::batch::Unit> last;        // the last unit handled
        std::optional<std::uint16_t> hardwareId;       // of the unit in hand
        std::optional<qm571::batch::Outcome> outcome;  // once it has ended
    };
    const BatchStatus& batchStatus() const { return batch_; }

    RtuOptions options;  // as qm571ctl's defaults: 1000 ms, 2 retries
    // The change journal the runs record in: each write of 写入设备 (front
    // "sheet") and of the batch ("batch") once its fate is known, and each
    // parameter a check or the batch read back (event "verify"). Null:
    // nothing is recorded. `profile` names the profile file in hand.
    std::shared_ptr<const journal::Journal> journal;
    QString journalProfile;
    // How long a check waits for the restart.
    std::chrono::seconds restartWait{120};

    // Starts a run; each ends with finished().
    void readAll();
    void write();
    // After a refused write and the device's entering settings mode: the
    // entries not yet written.
    void resumeWrite();
    void check();
    // Unit after unit with the profile column as the profile, one row per
    // unit in `report` (opened by the caller with the batch's header), until
    // cancel(). The units get the numbers after the report's rows.
    void batch(std::unique_ptr<report::CsvReport> report);
    // Ends the run between two frames.
    void cancel();
    // Ends the run and waits for its thread (window closing).
    void cancelAndWait();

signals:
    void started(UnitSheetEngine::Run run);
    // Requests or writes done out of a total, or the seconds left while the
    // check waits for the restart (done = -1).
    void progress(int done, int total);
    void modelChanged();
    // The batch's state, count or last unit changed (batchStatus()).
    void batchChanged();
    void finished(UnitSheetEngine::Run run, UnitSheetEngine::End end);
    // After a finished() that came while handingBack(): the port is back.
    void handedBack();
    // A record could not be appended to the journal (`why`): said once, the
    // first time; the runs go on.
    void journalFailed(const QString& why);

private:
    struct Outcome;
    class BatchRelay;
    using Job = std::function<void(RtuMaster&, Outcome&)>;
    void start(Run run, Job job);
    void post(std::function<void()> fn);
    // Runs a call posted by post() on the engine's thread.
    bool event(QEvent* e) override;
    // Hands the port back and, unless that was done already, ends the run.
    void finish();
    // Takes the run's outcome into the model and the summary; finished().
    void conclude(Run run);
    // On the window's thread: records the fates of a write of `entries`, and
    // a read back of them.
    void recordWrites(const QString& front, std::optional<std::uint16_t> unit,
                      std::span<const qm571::profile::Entry> entries,
                      const qm571::unit::WriteOutcome& out);
    void recordVerify(const QString& front, std::optional<std::uint16_t> unit,
                      std::span<const qm571::profile::Entry> entries,
                      const qm571::params::RegisterValues& values);
    void record(const journal::Change& change);
    bool journalWarned_ = false;
    void startWrite(std::vector<qm571::profile::Entry> entries);
    // A batch's unit, recorded or not: its values as read back, or what its
    // write did, in the table; counted as handled.
    void showUnit(const qm571::batch::Unit& unit);
    // On the run's thread: reads `wanted` into `out`, telling the window of
    // each request answered; values only when every request was answered.
    void readInto(RtuMaster& master, std::uint8_t station,
                  const std::vector<const qm571::params::Parameter*>& wanted, Outcome& out);

    SheetLink& link_;
    bool threaded_;
    qm571::sheet::SheetModel model_;
    Run running_ = Run::None;
    unsigned runSerial_ = 0;  // which run a late post belongs to
    bool handingBack_ = false;
    std::atomic<bool> stop_{false};
    // Sets stop_ and abandons a reopen of the run's line under way.
    void stopRun();
    QThread* thread_ = nullptr;
    // The run's line while the run has it, for stopRun on this thread.
    std::mutex lineMutex_;
    IRtuLine* liveLine_ = nullptr;
    // What the run's thread hands to this one (the outcome, the port, each
    // posted function) is ordered by Qt's event queue and QThread::wait; this
    // counter states the same order in C++ terms, written after each hand-over
    // on the run's thread and read before it is taken here, so that a race
    // checker that cannot see inside Qt sees it too.
    std::atomic<unsigned> handedOver_{0};
    std::unique_ptr<Outcome> outcome_;
    std::vector<qm571::profile::Entry> pending_;
    std::optional<std::uint16_t> hardwareId_;
    std::optional<std::uint16_t> previousId_;
    // The hardware ID last read on each port, by its name.
    std::map<QString, std::uint16_t> lastIds_;
    // A read or a batch read `id` on the port: the hardware ID read before
    // on the port when it was another.
    std::optional<std::uint16_t> identified(std::uint16_t id);
    Summary summary_;
    BatchStatus batch_;
    std::unique_ptr<report::CsvReport> report_;
    std::vector<qm571::profile::Entry> batchEntries_;
};

}  // namespace qm571
