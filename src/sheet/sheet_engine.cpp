#include "sheet/sheet_engine.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLoggingCategory>
#include <QThread>

#include "modbus/batch_report.h"

namespace qm571 {

// qm571.sheet: the unit sheet's runs (start, end, failures).
Q_LOGGING_CATEGORY(lcSheet, "qm571.sheet", QtWarningMsg)

using namespace std::chrono;

namespace {

std::vector<const params::Parameter*> readSet() {
    std::vector<const params::Parameter*> wanted = unit::SettableParameters();
    // The hardware ID goes into a saved profile's header, as dump writes it.
    wanted.push_back(&params::HardwareIdParameter());
    return wanted;
}

}  // namespace

// What a job hands back to the window's thread; written on the run's thread,
// read after it has ended.
struct UnitSheetEngine::Outcome {
    End end = End::Done;
    params::RegisterValues values;  // read or checked
    bool haveValues = false;
    unit::WriteOutcome write;
    std::optional<RtuResult> failure;
    bool restarted = false;  // a check saw the restart
    std::optional<batch::Outcome> batch;
    QString lost;  // why the line went away and stayed away, at the run's end
};

// Hands the batch's states and units to the window's thread.
class UnitSheetEngine::BatchRelay final : public batch::Observer {
public:
    BatchRelay(UnitSheetEngine& engine, const IRtuLine& line) : e_(engine), line_(line) {}
    void stateChanged(batch::State state, long long seq) override {
        e_.post([&e = e_, state, seq] {
            e.batch_.state = state;
            e.batch_.seq = seq;
            if (state == batch::State::Writing) {
                // Another unit: nothing the table showed is about it.
                e.model_.forgetDevice();
                e.batch_.hardwareId.reset();
                e.hardwareId_.reset();
                emit e.modelChanged();
            } else if (state == batch::State::WaitingForRestart) {
                // The whole profile was written: pending until the restart.
                unit::WriteOutcome all;
                all.written = e.batchEntries_.size();
                e.model_.applyWrite(e.batchEntries_, all);
                emit e.modelChanged();
            }
            emit e.batchChanged();
        });
    }
    void unitIdentified(const batch::Unit& unit) override {
        e_.post([&e = e_, id = unit.hardwareId] {
            e.batch_.hardwareId = id;
            e.previousId_.reset();
            // It took settings mode, so it was switched on just now: whatever
            // the window wrote before is in force or gone.
            e.link_.forgetWindowWrites();
            if (id) {
                // One unit after another: the batch clears the table for each.
                e.identified(*id);
                e.link_.unitIs(*id);
            } else {
                e.hardwareId_.reset();
            }
            emit e.modelChanged();
            emit e.batchChanged();
        });
    }
    void unitWritten(const batch::Unit& unit) override {
        e_.post([&e = e_, id = unit.hardwareId, write = unit.write] {
            e.recordWrites(journal::kFrontBatch, id, e.batchEntries_, write);
        });
    }
    void stepFailed(batch::Step step, const batch::Unit& unit, const RtuResult*,
                    const qm571::rtu::Request*) override {
        if (step != batch::Step::Write) return;
        e_.post([&e = e_, write = unit.write] {
            e.model_.applyWrite(e.batchEntries_, write);
            emit e.modelChanged();
        });
    }
    void unitDone(const batch::Unit& unit) override {
        e_.post([&e = e_, unit] { e.showUnit(unit); });
    }
    void unitAgain(const batch::Unit& recorded) override {
        // Shown by its hardware id; the table keeps what it showed of it.
        e_.post([&e = e_, id = recorded.hardwareId] {
            e.batch_.hardwareId = id;
            emit e.batchChanged();
        });
    }
    void reconnecting(const std::string& why) override {
        // The line's own word for it ("the server closed the connection")
        // when it has one, else the request's.
        const std::string lost = line_.lost();
        e_.post([&e = e_, why = QString::fromStdString(lost.empty() ? why : lost)] {
            e.link_.reconnecting(why);
        });
    }
    void reconnected() override {
        e_.post([&e = e_] { e.link_.reconnected(); });
    }

private:
    UnitSheetEngine& e_;
    const IRtuLine& line_;
};

UnitSheetEngine::UnitSheetEngine(SheetLink& link, bool threaded, QObject* parent)
    : QObject(parent), link_(link), threaded_(threaded) {}

UnitSheetEngine::~UnitSheetEngine() {
    cancelAndWait();
}

namespace {

// A call handed from a run's thread to the engine's: the event owns it
// alone, so the run's thread never touches the call (or what it captured)
// again once it is posted, and it is run and destroyed on the engine's
// thread. A queued functor would be shared with the posting thread, which
// may drop its reference after the call ran, an order no tool sees.
class PostedCall : public QEvent {
public:
    static QEvent::Type Kind() {
        static const auto kind = static_cast<QEvent::Type>(QEvent::registerEventType());
        return kind;
    }
    explicit PostedCall(std::function<void()> fn) : QEvent(Kind()), call(std::move(fn)) {}
    std::function<void()> call;
};

}  // namespace

void UnitSheetEngine::post(std::function<void()> fn) {
    if (QThread::currentThread() == thread()) {
        fn();
        return;
    }
    auto* posted = new PostedCall(std::move(fn));
    // Everything the call carries is written before this release; the
    // engine's thread acquires it before the call runs.
    handedOver_.fetch_add(1, std::memory_order_release);
    QCoreApplication::postEvent(this, posted);
}

bool UnitSheetEngine::event(QEvent* e) {
    if (e->type() != PostedCall::Kind()) return QObject::event(e);
    handedOver_.load(std::memory_order_acquire);
    static_cast<PostedCall*>(e)->call();
    return true;
}

void UnitSheetEngine::start(Run run, Job job) {
    if (running_ != Run::None) return;
    summary_ = Summary{};
    QString why;
    if (!link_.linkReady(&why)) {
        emit finished(run, End::LinkUnavailable);
        return;
    }
    stop_ = false;
    // One thread per run. The line is lent for the thread it will run on, so
    // the thread exists before the work it runs is put together.
    auto work = std::make_shared<std::function<void()>>();
    QThread* thread = threaded_ ? QThread::create([work] { (*work)(); }) : nullptr;
    std::unique_ptr<IRtuLine> line = link_.takeLine(thread, &stop_);
    if (!line) {
        delete thread;
        emit finished(run, End::LinkUnavailable);
        return;
    }
    {
        const std::lock_guard lock(lineMutex_);
        liveLine_ = line.get();
    }
    running_ = run;
    ++runSerial_;
    outcome_ = std::make_unique<Outcome>();
    qCInfo(lcSheet) << "run" << static_cast<int>(run) << "started";
    emit started(run);

    const RtuTiming timing = link_.timing();
    Outcome* outcome = outcome_.get();
    *work = [this, line = std::shared_ptr<IRtuLine>(std::move(line)), timing, job = std::move(job),
             outcome, options = options]() mutable {
        {
            RtuMaster master(*line, timing, options);
            master.setObserver(
                [this](FrameDirection d, const ByteArray& bytes, microseconds, std::string_view) {
                    if (d == FrameDirection::Dropped) return;
                    post([this, sent = d == FrameDirection::Sent, bytes] {
                        link_.logFrame(sent, bytes);
                    });
                });
            // No retry goes out once Stop was pressed.
            master.setStop([this] { return stop_.load(); });
            job(master, *outcome);
            if (master.answerAwaited()) {
                // Stopped with a request in flight, or ended on a request
                // that got no answer: its answer may still be on its way, and
                // would reach the window's next request. The run has ended
                // for the sheet at once; the port goes back only once every
                // open try's answer has come (and is dropped) or its window
                // has passed.
                post([this, serial = runSerial_] {
                    if (running_ == Run::None || handingBack_ || serial != runSerial_) return;
                    handingBack_ = true;
                    conclude(running_);
                });
                qCInfo(lcSheet) << "an answer is still awaited; the port goes back after it";
                line->waitThroughStop();
                master.waitOutTries();
            }
        }
        // The port goes back to the window's thread before the run ends.
        outcome->lost = QString::fromStdString(line->lost());
        {
            const std::lock_guard lock(lineMutex_);
            liveLine_ = nullptr;
        }
        line.reset();
        handedOver_.fetch_add(1, std::memory_order_release);
    };
    if (!thread) {
        (*work)();
        finish();
        return;
    }
    thread_ = thread;
    connect(thread, &QThread::finished, this, [this] { finish(); });
    thread->start();
}

void UnitSheetEngine::finish() {
    if (running_ == Run::None) return;
    if (thread_) {
        thread_->wait();
        handedOver_.load(std::memory_order_acquire);
        thread_->deleteLater();
        thread_ = nullptr;
    }
    link_.giveBack(outcome_->lost);
    const Run run = running_;
    running_ = Run::None;
    const bool concluded = handingBack_;
    handingBack_ = false;
    if (!concluded) conclude(run);
    outcome_.reset();
    if (concluded) emit handedBack();
}

void UnitSheetEngine::conclude(Run run) {
    Outcome& out = *outcome_;
    if (out.end == End::Done && stop_) out.end = End::Cancelled;
    summary_.failure = out.failure;

    switch (run) {
        case Run::Read:
            if (out.haveValues) {
                if (const auto w = params::WordsOf(params::HardwareIdParameter(), out.values)) {
                    previousId_ = identified(w->front());
                    // Another unit on the same port (swapped, perhaps
                    // without the port ever closing): nothing the sheet
                    // knew of the last one is about it.
                    if (previousId_) {
                        model_.anotherUnit();
                        summary_.unit = hardwareId_;
                        summary_.previousUnit = previousId_;
                    }
                    link_.unitIs(w->front());
                }
                summary_.profileFilled = model_.applyRead(out.values);
                for (const qm571::sheet::Row& r : model_.rows())
                    summary_.read += params::WordsOf(*r.parameter, out.values) ? 1 : 0;
                const qm571::sheet::WindowWrites::Pending pending = link_.windowWrites();
                const auto marked = model_.applyPending(pending.known, pending.unknownUnit);
                summary_.pendingFromWindow = marked.known;
                summary_.pendingUnknownUnit = marked.unknownUnit;
            }
            break;
        case Run::Write: {
            recordWrites(journal::kFrontSheet, hardwareId_, pending_, out.write);
            model_.applyWrite(pending_, out.write);
            for (const unit::WriteFate f : unit::WriteFates(out.write, pending_.size()))
                ++summary_.fates[static_cast<std::size_t>(f)];
            summary_.left = unit::AfterWrite(out.write);
            summary_.written = out.write.written;
            if (out.failure && out.write.written < pending_.size())
                summary_.failedParameter = pending_[out.write.written].parameter;
            pending_.erase(pending_.begin(),
                           pending_.begin() + static_cast<std::ptrdiff_t>(
                                                  std::min(out.write.written, pending_.size())));
            summary_.notWritten = pending_.size();
            break;
        }
        case Run::Check:
            if (out.restarted) link_.forgetWindowWrites();
            if (out.haveValues) {
                const auto entries = model_.entriesToWrite();
                recordVerify(journal::kFrontSheet, hardwareId_, entries, out.values);
                model_.applyCheck(out.values);
                summary_.checked = entries.size();
                summary_.differences = unit::Differences(entries, out.values).size();
            }
            break;
        case Run::Batch:
            report_.reset();
            batch_.outcome = out.batch;
            if (out.batch) {
                if (out.batch->end == batch::End::RecordFailed) {
                    out.end = End::ReportFailed;
                    // Handled, though not recorded: the count says so.
                    showUnit(out.batch->unrecorded);
                }
                if (out.batch->end == batch::End::PortFailed) {
                    out.end = End::Failed;
                    summary_.failure = out.batch->portFailure;
                }
            }
            emit batchChanged();
            break;
        case Run::None:
            break;
    }
    qCInfo(lcSheet) << "run" << static_cast<int>(run) << "ended" << static_cast<int>(out.end);
    emit modelChanged();
    emit finished(run, out.end);
}

std::optional<std::uint16_t> UnitSheetEngine::identified(std::uint16_t id) {
    const QString port = link_.portName();
    const auto last = lastIds_.find(port);
    std::optional<std::uint16_t> before;
    if (last != lastIds_.end() && last->second != id) before = last->second;
    lastIds_[port] = id;
    hardwareId_ = id;
    return before;
}

void UnitSheetEngine::unitUnknown() {
    model_.forgetMarks();
    hardwareId_.reset();
    previousId_.reset();
    emit modelChanged();
}

void UnitSheetEngine::readInto(RtuMaster& master, std::uint8_t station,
                               const std::vector<const params::Parameter*>& wanted, Outcome& out) {
    const unit::ReadOutcome r = unit::ReadParameters(
        master, station, wanted, [this] { return stop_.load(); },
        [this](std::size_t done, std::size_t total) {
            post([this, done, total] {
                emit progress(static_cast<int>(done), static_cast<int>(total));
            });
        });
    out.failure = r.failure;
    // A try that Stop cut short fails like an unanswered one; the user
    // stopped the read, and that is what the sheet says.
    const bool stopped = r.stopped || (r.failure && stop_.load());
    out.end = stopped ? End::Cancelled : r.failure ? End::Failed : End::Done;
    // A read that stopped half way shows nothing: a half-filled device
    // column would look like a whole one.
    if (r.ok()) {
        out.values = r.values;
        out.haveValues = true;
    }
}

void UnitSheetEngine::readAll() {
    const std::uint8_t station = link_.station();
    start(Run::Read, [this, station](RtuMaster& master, Outcome& out) {
        readInto(master, station, readSet(), out);
    });
}

void UnitSheetEngine::write() {
    std::vector<profile::Entry> entries = model_.entriesToWrite();
    if (entries.empty()) {
        summary_ = Summary{};
        emit finished(Run::Write, End::NothingToDo);
        return;
    }
    startWrite(std::move(entries));
}

void UnitSheetEngine::resumeWrite() {
    if (pending_.empty()) return write();
    startWrite(pending_);
}

void UnitSheetEngine::startWrite(std::vector<profile::Entry> entries) {
    if (running_ != Run::None) return;
    pending_ = std::move(entries);
    const std::uint8_t station = link_.station();
    const std::vector<profile::Entry> toWrite = pending_;
    start(Run::Write, [this, station, toWrite](RtuMaster& master, Outcome& out) {
        const int total = static_cast<int>(toWrite.size());
        const unit::WriteOutcome w = unit::WriteEntries(
            master, station, toWrite, [this] { return stop_.load(); },
            [this, total](std::size_t n) {
                post([this, n, total] { emit progress(static_cast<int>(n), total); });
            });
        out.write = w;
        out.failure = w.failure;
        if (w.stopped)
            out.end = End::Cancelled;
        else if (w.failure)
            out.end = unit::RefusedOutsideSettingsMode(*w.failure) ? End::Refused : End::Failed;
    });
}

void UnitSheetEngine::check() {
    const std::vector<profile::Entry> entries = model_.entriesToWrite();
    if (entries.empty()) {
        summary_ = Summary{};
        emit finished(Run::Check, End::NothingToDo);
        return;
    }
    const std::uint8_t station = link_.station();
    // The probe writes a value the device already holds pending when there
    // is one (a row written and not yet checked), so that a profile changed
    // since the write is not written by the wait itself.
    profile::Entry first = entries.front();
    for (const qm571::sheet::Row& r : model_.rows()) {
        if (r.written) {
            first = profile::Entry{r.parameter, *r.written, 0};
            break;
        }
    }
    const auto probe = unit::RestartProbe(station, first);
    const microseconds wait = duration_cast<microseconds>(restartWait);
    start(Run::Check, [this, station, probe, wait](RtuMaster& master, Outcome& out) {
        const auto last = unit::EveryHalfSecond(
            master, *probe, wait,
            [this](long long left) {
                post([this, left] { emit progress(-1, static_cast<int>(left)); });
                return !stop_.load();
            },
            unit::EndsRestartWait);
        if (!last) {
            out.end = stop_ ? End::Cancelled : End::NotRestarted;
            return;
        }
        if (last->outcome == RtuOutcome::WriteFailed) {
            out.failure = last;
            out.end = End::Failed;
            return;
        }
        out.restarted = true;
        readInto(master, station, unit::SettableParameters(), out);
    });
}

void UnitSheetEngine::batch(std::unique_ptr<report::CsvReport> report) {
    if (running_ != Run::None || !report) return;
    std::vector<profile::Entry> entries = model_.entriesToWrite();
    if (entries.empty()) {
        summary_ = Summary{};
        emit finished(Run::Batch, End::NothingToDo);
        return;
    }
    batch::Settings settings;
    settings.station = link_.station();
    settings.port = link_.portName();
    settings.firstSeq = report->nextSeq();
    settings.restartWait = duration_cast<microseconds>(restartWait);
    report_ = std::move(report);
    batchEntries_ = entries;
    batch_ = BatchStatus{};
    batch_.seq = settings.firstSeq;
    report::CsvReport* rows = report_.get();
    start(Run::Batch, [this, entries, settings, rows](RtuMaster& master, Outcome& out) {
        BatchRelay relay(*this, master.line());
        batch::Batch run(
            master, entries, settings,
            [rows](QStringList& row, QString* why) { return rows->Append(row, why); }, relay,
            [this] { return stop_.load(); });
        out.batch = run.run();
        if (out.batch->end == batch::End::Stopped) out.end = End::Cancelled;
    });
    // The run could not start (the port is not there): the report is closed.
    if (running_ == Run::None) report_.reset();
}

void UnitSheetEngine::recordWrites(const QString& front, std::optional<std::uint16_t> unit,
                                   std::span<const profile::Entry> entries,
                                   const unit::WriteOutcome& out) {
    if (!journal) return;
    const auto fates = unit::WriteFates(out, entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const params::Parameter& p = *entries[i].parameter;
        journal::Change c;
        c.front = front;
        c.unit = unit;
        c.parameter = QString::fromUtf8(p.name.data(), static_cast<qsizetype>(p.name.size()));
        c.value = QString::fromStdString(params::FormatValue(p, entries[i].words).value);
        // What the unit answered with when it was read in this power cycle:
        // known only while the unit is.
        const std::size_t row = model_.indexOf(&p);
        if (unit && row < model_.size() && model_.row(row).device)
            c.previous =
                QString::fromStdString(params::FormatValue(p, *model_.row(row).device).value);
        switch (fates[i]) {
            case unit::WriteFate::Written:
                c.outcome = journal::kWritten;
                break;
            case unit::WriteFate::Refused:
                c.outcome = journal::kRefused;
                break;
            case unit::WriteFate::Unanswered:
                c.outcome = journal::kUnanswered;
                break;
            case unit::WriteFate::NotSent:
                c.outcome = journal::kNotSent;
                break;
        }
        record(c);
    }
}

void UnitSheetEngine::recordVerify(const QString& front, std::optional<std::uint16_t> unit,
                                   std::span<const profile::Entry> entries,
                                   const params::RegisterValues& values) {
    if (!journal) return;
    for (const profile::Entry& e : entries) {
        journal::Change c;
        c.front = front;
        c.unit = unit;
        c.parameter = QString::fromUtf8(e.parameter->name.data(),
                                        static_cast<qsizetype>(e.parameter->name.size()));
        const auto words = params::WordsOf(*e.parameter, values);
        if (words)
            c.value = QString::fromStdString(params::FormatValue(*e.parameter, *words).value);
        c.outcome = words && *words == e.words ? journal::kVerified : journal::kDiffers;
        c.event = journal::kEventVerify;
        record(c);
    }
}

void UnitSheetEngine::record(const journal::Change& change) {
    journal::Change c = change;
    c.port = link_.portTitle();
    c.profile = journalProfile;
    const journal::Appended a = journal->append(c);
    if (a.ok() || journalWarned_) return;
    journalWarned_ = true;
    emit journalFailed(a.result.cause());
}

void UnitSheetEngine::showUnit(const batch::Unit& unit) {
    if (unit.readBack)
        recordVerify(journal::kFrontBatch, unit.hardwareId, batchEntries_, *unit.readBack);
    if (unit.readBack)
        model_.applyCheck(*unit.readBack);
    else
        model_.applyWrite(batchEntries_, unit.write);
    batch_.last = unit;
    ++batch_.done;
    ++batch_.counts[unit.result];
    emit modelChanged();
    emit batchChanged();
}

void UnitSheetEngine::stopRun() {
    stop_ = true;
    // A batch whose line went away may be opening it again: against a device
    // server that never answers, that open would hold the run (and a closing
    // window waiting for it) for the connect and negotiation bounds.
    const std::lock_guard lock(lineMutex_);
    if (liveLine_) liveLine_->abandon();
}

void UnitSheetEngine::cancel() {
    stopRun();
}

void UnitSheetEngine::cancelAndWait() {
    if (running_ == Run::None) return;
    stopRun();
    // Without a thread the run is further up this very call stack: it ends
    // by itself at its next frame.
    if (!thread_) return;
    finish();
}

}  // namespace qm571
