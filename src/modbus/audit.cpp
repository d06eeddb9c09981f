#include "modbus/audit.h"

#include <QThread>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>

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

std::vector<UnitResult> Run(std::span<const UnitPlan> units, const RunOptions& options,
                            std::string* localError) {
    // Set when the audit ran out of descriptors with no line left to close.
    std::atomic<bool> exhausted{false};
    const auto stopped = [&] { return exhausted || (options.stop && options.stop()); };
    // Units that share a line, in the order of `units`; the groups in the
    // order of their first unit.
    std::vector<std::vector<std::size_t>> groups;
    std::map<std::string, std::size_t> groupOf;
    for (std::size_t i = 0; i < units.size(); ++i) {
        const std::string& key = units[i].line.empty() ? units[i].path : units[i].line;
        const auto [it, fresh] = groupOf.emplace(key, groups.size());
        if (fresh) groups.emplace_back();
        groups[it->second].push_back(i);
    }

    std::vector<UnitResult> results(units.size());
    for (UnitResult& r : results) r.error = "not audited: the audit was interrupted";
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t done = 0;
    std::atomic<std::size_t> nextGroup{0};
    // Groups whose thread holds (or is opening) a line, and how many groups
    // have ended: a thread short of descriptors waits for the latter to grow.
    std::size_t holding = 0, groupsEnded = 0;
    const auto record = [&](std::size_t i, UnitResult r) {
        const std::lock_guard lock(mutex);
        results[i] = std::move(r);
        ++done;
        changed.notify_all();
    };
    // Opens the group's line; tried again while other lines are open that
    // may close and give their descriptors back.
    const auto openLine = [&](const std::string& path) {
        std::unique_lock lock(mutex);
        while (true) {
            // A group that ends while this open fails has given back its
            // descriptors: the open is then tried again at once.
            const std::size_t seen = groupsEnded;
            lock.unlock();
            OpenedLine opened = options.open(path);
            lock.lock();
            if (opened.line || !opened.outOfDescriptors) return opened;
            if (groupsEnded != seen) continue;
            if (holding == 1 || stopped()) {
                if (!exhausted.exchange(true) && localError) *localError = opened.error;
                changed.notify_all();
                return opened;
            }
            --holding;
            changed.wait(lock, [&] { return groupsEnded != seen || holding == 0 || stopped(); });
            ++holding;
            if (stopped()) return opened;
        }
    };

    const auto auditGroup = [&](const std::vector<std::size_t>& members) {
        OpenedLine opened = openLine(units[members.front()].path);
        if (!opened.line) {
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
            return;
        }
        RtuMaster master(*opened.line, opened.timing, options.rtu);
        master.setStop(stopped);
        for (const std::size_t i : members) {
            if (stopped()) {
                UnitResult r;
                r.error = "not audited: the audit was interrupted";
                record(i, std::move(r));
                continue;
            }
            if (options.attach) options.attach(master, units[i]);
            record(i, AuditUnit(master, units[i], stopped));
        }
    };

    const auto work = [&] {
        for (std::size_t g; (g = nextGroup.fetch_add(1)) < groups.size();) {
            const std::vector<std::size_t>& members = groups[g];
            if (stopped()) {
                for (const std::size_t i : members) record(i, results[i]);
                continue;
            }
            {
                const std::lock_guard lock(mutex);
                ++holding;
            }
            auditGroup(members);  // its line closed when it returns
            const std::lock_guard lock(mutex);
            --holding;
            ++groupsEnded;
            changed.notify_all();
        }
    };

    const std::size_t threads =
        std::min<std::size_t>(groups.size(), static_cast<std::size_t>(std::max(1, options.jobs)));
    // A thread says it is done with everything of this call's (the groups,
    // the plans, the options) under the mutex, as its last step: QThread::wait
    // orders it too, but inside Qt, where ThreadSanitizer cannot see it.
    std::size_t ended = 0;
    // QThreads rather than bare threads: a line's sockets and serial port
    // want a thread that Qt knows, even when they only ever wait blocking.
    std::vector<std::unique_ptr<QThread>> pool;
    for (std::size_t t = 0; t < threads; ++t) {
        pool.emplace_back(QThread::create([&] {
            work();
            const std::lock_guard lock(mutex);
            ++ended;
            changed.notify_all();
        }));
        pool.back()->start();
    }
    std::size_t told = 0;
    {
        std::unique_lock lock(mutex);
        while (told < units.size()) {
            changed.wait(lock, [&] { return done != told; });
            told = done;
            if (options.progress) {
                lock.unlock();
                options.progress(told, units.size());
                lock.lock();
            }
        }
        changed.wait(lock, [&] { return ended == threads; });
    }
    for (auto& thread : pool) thread->wait();
    return results;
}

}  // namespace audit

}  // namespace qm571
