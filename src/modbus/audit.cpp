#include "modbus/audit.h"

#include <algorithm>
#include <map>
#include <utility>

#include "serial/cooperative.h"

namespace qm571 {

namespace audit {

std::string_view ResultName(Result r) {
    switch (r) {
        case Result::Ok:
            return "ok";
        case Result::Differs:
            return "differs";
        case Result::Swapped:
            return "swapped";
        case Result::Unreachable:
            return "unreachable";
        case Result::Silent:
            return "silent";
        case Result::Refused:
            return "refused";
        case Result::Partial:
            return "partial";
        case Result::Interrupted:
            return "interrupted";
    }
    return "interrupted";
}

std::vector<const params::Parameter*> AuditedParameters(std::span<const profile::Entry> entries) {
    std::vector<const params::Parameter*> wanted;
    for (const profile::Entry& e : entries) wanted.push_back(e.parameter);
    wanted.push_back(&params::HardwareIdParameter());
    for (const char* name : {"device.temperature", "device.module_temperature"})
        wanted.push_back(params::FindParameter(name));
    return wanted;
}

namespace {

std::string Registers(const rtu::Request& r) {
    return "registers " + std::to_string(r.address) + ".." +
           std::to_string(r.address + r.count - 1);
}

}  // namespace

UnitResult AuditUnit(RtuMaster& master, const UnitPlan& unit, const unit::Stop& stop) {
    UnitResult out;
    const auto wanted = AuditedParameters(unit.entries);
    std::size_t answered = 0;
    bool refused = false, lost = false;
    std::string firstRefusal, firstLoss;
    // A refusal or a garbled answer costs its own group only; no answer (or a
    // port gone) ends the reads: every further request would wait as long.
    const unit::ReadOn readOn = [&](const rtu::Request& req, const RtuResult& r) {
        const std::string what = "reading " + Registers(req) + ": " + r.message;
        if (r.outcome == RtuOutcome::Exception) {
            refused = true;
            ++answered;
            if (firstRefusal.empty()) firstRefusal = what;
            return !(stop && stop());
        }
        lost = true;
        if (firstLoss.empty()) firstLoss = what;
        return r.outcome == RtuOutcome::BadAnswer && !(stop && stop());
    };
    const unit::ReadOutcome read = unit::ReadParameters(
        master, unit.station, wanted, stop, [&](std::size_t, std::size_t) { ++answered; }, readOn);
    out.values = read.values;
    for (unit::Difference& d : unit::Differences(unit.entries, read.values))
        if (d.device) out.differences.push_back(std::move(d));

    const bool stopped = read.stopped || (stop && stop() && !read.ok());
    if (stopped) {
        out.result = Result::Interrupted;
        out.error = "interrupted before every register was read";
    } else if (answered == 0 && lost) {
        out.result = Result::Silent;
        out.error = firstLoss;
    } else if (lost) {
        out.result = Result::Partial;
        out.error = firstLoss;
    } else if (refused) {
        out.result = Result::Refused;
        out.error = firstRefusal;
    } else {
        const auto id = params::WordsOf(params::HardwareIdParameter(), read.values);
        if (unit.expectedId && id && id->front() != *unit.expectedId) {
            out.result = Result::Swapped;
            out.error = "hardware id " + std::to_string(id->front()) + ", the fleet file expects " +
                        std::to_string(*unit.expectedId);
        } else {
            out.result = out.differences.empty() ? Result::Ok : Result::Differs;
        }
    }
    return out;
}

namespace {

// One call of Run: the units grouped by line, each group audited on a fiber
// of one scheduler on the calling thread. At most `jobs` fibers, each taking
// the next group when its last one is done; a group's line is open while
// its fiber runs it. The fibers take turns only where one waits, so nothing
// here needs a lock.
class Audit {
public:
    Audit(std::span<const UnitPlan> units, const RunOptions& options)
        : units_(units), options_(options), results_(units.size()) {
        for (UnitResult& r : results_) r.error = "not audited: the audit was interrupted";
        groupByLine();
    }

    std::vector<UnitResult> run(std::string* localError) {
        cooperative::Scheduler scheduler;
        const std::size_t fibers = std::min<std::size_t>(
            groups_.size(), static_cast<std::size_t>(std::max(1, options_.jobs)));
        for (std::size_t f = 0; f < fibers; ++f) scheduler.spawn([this] { work(); });
        std::size_t told = 0;
        scheduler.run([&] {
            if (done_ == told) return;
            told = done_;
            if (options_.progress) options_.progress(told, units_.size());
        });
        if (localError && exhausted_) *localError = exhaustedWhy_;
        return std::move(results_);
    }

private:
    // Set when the audit ran out of descriptors with no line left to close.
    bool stopped() const { return exhausted_ || (options_.stop && options_.stop()); }

    // Units that share a line, in the order of `units`; the groups in the
    // order of their first unit.
    void groupByLine() {
        std::map<std::string, std::size_t> groupOf;
        for (std::size_t i = 0; i < units_.size(); ++i) {
            const std::string& key = units_[i].line.empty() ? units_[i].path : units_[i].line;
            const auto [it, fresh] = groupOf.emplace(key, groups_.size());
            if (fresh) groups_.emplace_back();
            groups_[it->second].push_back(i);
        }
    }

    void record(std::size_t i, UnitResult r) {
        results_[i] = std::move(r);
        ++done_;
    }

    // A fiber: group after group until none is left.
    void work() {
        while (nextGroup_ < groups_.size()) {
            const std::vector<std::size_t>& members = groups_[nextGroup_++];
            if (stopped()) {
                for (const std::size_t i : members) record(i, results_[i]);
                continue;
            }
            ++holding_;
            auditGroup(members);  // its line closed when it returns
            --holding_;
            ++groupsEnded_;
        }
    }

    // Opens the group's line; tried again while other lines are open that
    // may close and give their descriptors back.
    OpenedLine openLine(const std::string& path) {
        while (true) {
            // A group that ends while this open fails has given back its
            // descriptors: the open is then tried again at once.
            const std::size_t seen = groupsEnded_;
            OpenedLine opened = options_.open(path);
            if (opened.line || !opened.outOfDescriptors) return opened;
            if (groupsEnded_ != seen) continue;
            if (holding_ == 1 || stopped()) {
                if (!std::exchange(exhausted_, true)) exhaustedWhy_ = opened.error;
                return opened;
            }
            --holding_;
            const std::function<bool()> freed = [&] {
                return groupsEnded_ != seen || holding_ == 0 || stopped();
            };
            // Always on a fiber: the blocking form is never taken.
            cooperative::Wait(-1, freed, [&](int) { return freed(); });
            ++holding_;
            if (stopped()) return opened;
        }
    }

    // A line that did not open: its units are unreachable, or not audited
    // when the process itself ran short.
    void recordUnopened(const std::vector<std::size_t>& members, const OpenedLine& opened) {
        for (const std::size_t i : members) {
            UnitResult r;
            if (opened.outOfDescriptors) {
                r.error = "not audited: " + opened.error;
            } else {
                r.result = Result::Unreachable;
                r.error = opened.error;
            }
            record(i, std::move(r));
        }
    }

    void auditGroup(const std::vector<std::size_t>& members) {
        OpenedLine opened = openLine(units_[members.front()].path);
        if (!opened.line) {
            recordUnopened(members, opened);
            return;
        }
        RtuMaster master(*opened.line, opened.timing, options_.rtu);
        master.setStop([this] { return stopped(); });
        for (const std::size_t i : members) {
            if (stopped()) {
                UnitResult r;
                r.error = "not audited: the audit was interrupted";
                record(i, std::move(r));
                continue;
            }
            if (options_.attach) options_.attach(master, units_[i]);
            record(i, AuditUnit(master, units_[i], [this] { return stopped(); }));
        }
    }

    std::span<const UnitPlan> units_;
    const RunOptions& options_;
    std::vector<UnitResult> results_;
    std::vector<std::vector<std::size_t>> groups_;
    std::size_t nextGroup_ = 0;
    std::size_t done_ = 0;
    // Groups whose fiber holds (or is opening) a line, and how many groups
    // have ended: a fiber short of descriptors waits for the latter to grow.
    std::size_t holding_ = 0, groupsEnded_ = 0;
    bool exhausted_ = false;
    std::string exhaustedWhy_;
};

}  // namespace

std::vector<UnitResult> Run(std::span<const UnitPlan> units, const RunOptions& options,
                            std::string* localError) {
    return Audit(units, options).run(localError);
}

}  // namespace audit

}  // namespace qm571
