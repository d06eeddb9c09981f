#include "modbus/batch.h"

#include <QDateTime>
#include <QRegularExpression>
#include <algorithm>
#include <limits>

#include "protocol/parameters.h"

namespace qm571 {

namespace batch {

using namespace std::chrono;

namespace {

// The waits for a unit to arrive and to leave have no end of their own; they
// run in slices of this length so that EveryHalfSecond's deadline never
// matters.
constexpr microseconds kSlice = 1h;
// The waits send a request this often.
constexpr microseconds kPeriod = 500ms;

QString Text(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

const params::Parameter* HardwareId() {
    return &params::HardwareIdParameter();
}

}  // namespace

QString ResultName(Result result) {
    switch (result) {
        case Result::Ok:
            return QStringLiteral("ok");
        case Result::Differs:
            return QStringLiteral("differs");
        case Result::WriteRefused:
            return QStringLiteral("write-refused");
        case Result::Lost:
            return QStringLiteral("lost");
        case Result::Interrupted:
            return QStringLiteral("interrupted");
    }
    return {};
}

QStringList ReportHeader(std::span<const profile::Entry> entries) {
    QStringList header{QStringLiteral("seq"),    QStringLiteral("time"),
                       QStringLiteral("port"),   QStringLiteral("hardware_id"),
                       QStringLiteral("result"), QStringLiteral("differs")};
    for (const profile::Entry& e : entries) header << Text(e.parameter->name);
    return header;
}

QStringList ReportRow(const Unit& unit, const QString& port,
                      std::span<const profile::Entry> entries) {
    QStringList differs;
    for (const unit::Difference& d : unit.differences) differs << Text(d.parameter->name);
    QStringList row{QString::number(unit.seq),
                    unit.time,
                    port,
                    unit.hardwareId ? QString::number(*unit.hardwareId) : QString(),
                    ResultName(unit.result),
                    differs.join(QLatin1Char(' '))};
    for (const profile::Entry& e : entries) {
        const auto words =
            unit.readBack ? params::WordsOf(*e.parameter, *unit.readBack) : std::nullopt;
        row << (words ? Text(params::FormatValue(*e.parameter, *words).value) : QString());
    }
    return row;
}

namespace {

bool WholeNumber(const QString& text, long long min, long long max) {
    static const QRegularExpression digits(QStringLiteral("^-?[0-9]{1,18}$"));
    if (!digits.match(text).hasMatch()) return false;
    const long long n = text.toLongLong();
    return n >= min && n <= max;
}

// A value as FormatValue writes it for `p`: one of its list's names (or
// "position N" for a position the list lacks), else a number (a scaled one
// with its decimals).
bool ValueCell(const params::Parameter& p, const QString& text) {
    if (text.isEmpty()) return true;
    if (p.encoding == params::Encoding::List) {
        static const QRegularExpression position(QStringLiteral("^position [0-9]{1,5}$"));
        if (position.match(text).hasMatch()) return true;
        for (const params::ListItem& item : p.items)
            if (text == Text(item.name)) return true;
        return false;
    }
    static const QRegularExpression number(QStringLiteral("^-?[0-9]{1,10}(\\.[0-9]{1,6})?$"));
    return number.match(text).hasMatch();
}

}  // namespace

bool ReportRowIsWhole(std::span<const profile::Entry> entries, const QStringList& fields) {
    if (fields.size() != static_cast<qsizetype>(6 + entries.size())) return false;
    static const QRegularExpression time(QStringLiteral(
        "^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[+-][0-9]{2}:[0-9]{2}$"));
    if (!WholeNumber(fields[0], 0, std::numeric_limits<long long>::max())) return false;
    if (!time.match(fields[1]).hasMatch()) return false;
    if (fields[2].isEmpty()) return false;
    if (!fields[3].isEmpty() && !WholeNumber(fields[3], 0, 65535)) return false;
    bool known = false;
    for (const Result r : kResults) known = known || fields[4] == ResultName(r);
    if (!known) return false;
    if (!fields[5].isEmpty()) {
        for (const QString& name : fields[5].split(QLatin1Char(' '))) {
            bool found = false;
            for (const profile::Entry& e : entries)
                found = found || name == Text(e.parameter->name);
            if (!found) return false;
        }
    }
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (!ValueCell(*entries[i].parameter, fields[static_cast<qsizetype>(6 + i)])) return false;
    return true;
}

QString LocalTimestamp() {
    const QDateTime now = QDateTime::currentDateTime();
    QString text = now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODate);
    // Qt writes UTC itself as "Z"; every row carries its offset the same way.
    if (text.endsWith(QLatin1Char('Z'))) text.replace(text.size() - 1, 1, QStringLiteral("+00:00"));
    return text;
}

Batch::Batch(RtuMaster& master, std::vector<profile::Entry> entries, Settings settings,
             Record record, Observer& observer, unit::Stop stop, std::function<QString()> wallClock)
    : master_(master),
      entries_(std::move(entries)),
      settings_(std::move(settings)),
      record_(std::move(record)),
      observer_(observer),
      stop_(std::move(stop)),
      wallClock_(std::move(wallClock)) {}

void Batch::setState(State state, long long seq) {
    if (state_ == state) return;
    state_ = state;
    observer_.stateChanged(state, seq);
}

bool Batch::tick(long long seq, long long secondsLeft) {
    if (stopped()) return false;
    observer_.waitTick(*state_, seq, secondsLeft);
    return true;
}

Outcome Batch::run() {
    out_ = Outcome{};
    state_.reset();
    connectedAt_ = master_.line().now();
    heardAt_.reset();
    notCycled_.clear();
    long long seq = settings_.firstSeq - 1;
    while (!settings_.units || out_.done < *settings_.units) {
        // A unit that takes the enter-settings request.
        const std::optional<RtuResult> entered = waitForUnit(seq + 1);
        if (!entered) {
            out_.end = End::Stopped;
            return out_;
        }
        if (entered->outcome == RtuOutcome::WriteFailed) {
            if (!reconnect(*entered, State::WaitingForUnit)) return out_;
            continue;
        }

        Unit unit;
        unit.seq = seq + 1;
        unit.time = wallClock_();
        lostBy_.reset();
        if (!configure(unit)) {
            // Recorded already and never switched off since: not configured
            // twice. It is to be switched off (or unplugged) first.
            const Unit& recorded = notCycled_.at(*unit.hardwareId);
            observer_.unitAgain(recorded);
            if (!waitUntilGone(State::UnitAgain, recorded.seq)) return out_;
            continue;
        }
        ++seq;
        // A stop, or the line going away, while the unit was in hand leaves
        // it unfinished, whatever its steps managed before.
        if (stopped() || lostBy_) unit.result = Result::Interrupted;

        // The row, on the disk before anything else happens.
        QString why;
        QStringList row = ReportRow(unit, settings_.port, entries_);
        if (!record_(row, &why)) {
            out_.end = End::RecordFailed;
            out_.recordError = why;
            out_.unrecorded = unit;
            return out_;
        }
        seq = unit.seq = row.value(0).toLongLong();
        ++out_.done;
        ++out_.counts[unit.result];
        if (unit.hardwareId) notCycled_[*unit.hardwareId] = unit;
        observer_.unitDone(unit);
        if (stopped()) {
            out_.end = End::Stopped;
            return out_;
        }
        if (lostBy_ && !reconnect(*lostBy_, State::Writing)) return out_;
        if (settings_.units && out_.done >= *settings_.units) break;

        // A unit that stays connected keeps answering and is not taken again.
        if (!waitUntilGone(State::WaitingToLeave, unit.seq)) return out_;
    }
    out_.end = End::UnitsDone;
    return out_;
}

bool Batch::waitUntilGone(State state, long long seq) {
    while (true) {
        const std::optional<RtuResult> left = waitToLeave(state, seq);
        if (!left) {
            out_.end = End::Stopped;
            return false;
        }
        if (left->outcome != RtuOutcome::WriteFailed) return true;
        if (!reconnect(*left, state)) return false;
    }
}

bool Batch::reconnect(const RtuResult& failure, State state) {
    observer_.reconnecting(failure.message);
    if (unit::Reconnect(master_, settings_.reconnectFor, stop_)) {
        // Silence from now on may be the server's, not the units': only an
        // answer on the new connection makes a later silence tell.
        connectedAt_ = master_.line().now();
        heardAt_.reset();
        observer_.reconnected();
        return true;
    }
    out_.end = stopped() ? End::Stopped : End::PortFailed;
    out_.portFailure = failure;
    out_.failedIn = state;
    return false;
}

microseconds Batch::silentFor() {
    return std::max(settings_.goneAfter, unit::AnswerAllowance(master_) + kPeriod);
}

bool Batch::heardOrSilent(const RtuResult& r) {
    const microseconds now = master_.line().now();
    if (r.outcome != RtuOutcome::NoAnswer && r.outcome != RtuOutcome::WriteFailed) heardAt_ = now;
    // A late answer, dropped between two requests, is an answer all the same.
    if (const auto late = master_.lastAnswered();
        late && *late >= connectedAt_ && (!heardAt_ || *late > *heardAt_))
        heardAt_ = *late;
    if (r.outcome != RtuOutcome::NoAnswer) return false;
    const microseconds since =
        std::max({heardAt_.value_or(connectedAt_), connectedAt_, waitStart_});
    if (now - since < silentFor()) return false;
    // Silent after an answer on this connection: whatever answered has been
    // switched off or unplugged, so the units recorded have been too.
    if (heardAt_) notCycled_.clear();
    return true;
}

std::optional<RtuResult> Batch::waitForUnit(long long seq) {
    setState(State::WaitingForUnit, seq);
    waitStart_ = master_.line().now();
    const rtu::Request enter = params::EnterSettingsRequest(settings_.station);
    std::optional<RtuResult> entered;
    while (!entered && !stopped()) {
        entered = unit::EveryHalfSecond(
            master_, enter, kSlice, [&](long long) { return tick(seq, 0); },
            [&](const RtuResult& r) {
                // A unit that refuses settings mode was switched on more than
                // two seconds ago; silence means it has gone again (one
                // request without an answer in time does not: over a slow
                // network its answer may come with the next).
                const bool silent = heardOrSilent(r);
                if (unit::RefusedOutsideSettingsMode(r))
                    setState(State::SwitchOffAndOn, seq);
                else if (silent)
                    setState(State::WaitingForUnit, seq);
                return r.ok() || r.outcome == RtuOutcome::WriteFailed;
            });
    }
    return entered;
}

bool Batch::configure(Unit& unit) {
    unit.result = Result::Lost;
    const std::uint8_t station = settings_.station;
    const params::Parameter* idParam = HardwareId();
    const std::vector<const params::Parameter*> idOnly{idParam};
    const unit::ReadOutcome id = unit::ReadParameters(master_, station, idOnly, stop_);
    if (id.ok()) {
        if (const auto words = params::WordsOf(*idParam, id.values))
            unit.hardwareId = words->front();
        if (unit.hardwareId && notCycled_.count(*unit.hardwareId)) return false;
    }
    setState(State::Writing, unit.seq);
    if (!id.ok()) {
        if (id.failure) observer_.stepFailed(Step::ReadId, unit, &*id.failure, &id.failed);
        noteLost(id.failure);
        return true;
    }
    observer_.unitIdentified(unit);

    unit.write = unit::WriteEntries(master_, station, entries_, stop_);
    observer_.unitWritten(unit);
    if (!unit.write.ok()) {
        if (unit.write.failure && unit.write.failure->outcome == RtuOutcome::Exception)
            unit.result = Result::WriteRefused;
        observer_.stepFailed(Step::Write, unit, unit.write.failure ? &*unit.write.failure : nullptr,
                             nullptr);
        noteLost(unit.write.failure);
        return true;
    }

    // The restart: the unit takes the probe (a write of a value it holds
    // pending) until it is switched off and on, then refuses it.
    if (const auto probe = unit::RestartProbe(station, entries_.front())) {
        setState(State::WaitingForRestart, unit.seq);
        const auto last = unit::EveryHalfSecond(
            master_, *probe, settings_.restartWait,
            [&](long long left) { return tick(unit.seq, left); }, unit::EndsRestartWait);
        if (!last || last->outcome == RtuOutcome::WriteFailed) {
            if (!stopped())
                observer_.stepFailed(Step::Restart, unit, last ? &*last : nullptr, nullptr);
            noteLost(last);
            return true;
        }
    }

    setState(State::ReadingBack, unit.seq);
    std::vector<const params::Parameter*> wanted;
    for (const profile::Entry& e : entries_) wanted.push_back(e.parameter);
    const unit::ReadOutcome back = unit::ReadParameters(master_, station, wanted, stop_);
    if (!back.ok()) {
        if (back.failure) observer_.stepFailed(Step::ReadBack, unit, &*back.failure, &back.failed);
        noteLost(back.failure);
        return true;
    }
    unit.readBack = back.values;
    unit.differences = unit::Differences(entries_, back.values);
    unit.result = unit.differences.empty() ? Result::Ok : Result::Differs;
    return true;
}

std::optional<RtuResult> Batch::waitToLeave(State state, long long seq) {
    setState(state, seq);
    waitStart_ = master_.line().now();
    const auto probe = params::ReadRequests(settings_.station, std::vector{HardwareId()});
    while (!stopped()) {
        const auto last = unit::EveryHalfSecond(
            master_, probe.front(), kSlice, [&](long long) { return tick(seq, 0); },
            [&](const RtuResult& r) {
                return r.outcome == RtuOutcome::WriteFailed || heardOrSilent(r);
            });
        if (last) return last;
    }
    return std::nullopt;
}

}  // namespace batch

}  // namespace qm571
