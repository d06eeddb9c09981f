// The change journal in qm571ctl: set, apply and batch record every write
// (and apply --verify and the batch's check their verification) with the
// unit's hardware id, read once before the run's first write; the journal
// command shows the records and checks their chain.
//
// A journal named with --journal is required: when it cannot be appended
// before the first write nothing is sent (exit 5), and a record that cannot
// be appended after its write was sent is said on standard error with its
// content and ends the run with exit 5. The default journal is best effort:
// a warning, once, and the run goes on unrecorded. --no-journal turns it off.
#pragma once

#include <QString>
#include <optional>
#include <span>

#include "journal/journal.h"
#include "modbus/unit_ops.h"

class QCommandLineParser;

namespace qm571 {

struct Context;
struct Session;

struct RunJournal {
    std::optional<journal::Journal> journal;  // nothing: not recorded
    bool required = false;                    // named with --journal
    bool checked = false;
    bool failed = false;  // a record after a sent write was not appended (required)
    bool idAsked = false;
    std::optional<int> unit;  // the hardware id read before the first write
    QString profile;          // the profile file apply or batch writes
};

// The run's journal from the options (--journal, --journal-max-bytes,
// --no-journal); nothing for commands that write nothing.
void SetUpJournal(Context& ctx, const QCommandLineParser& p, const QString& command);
// Before anything is sent: ExitFile (said) when a required journal cannot
// be appended; the default journal, when it cannot be, is warned of once
// and turned off. ExitOk otherwise.
int CheckJournal(Context& ctx);
// Once a run, before its first write: one read of the hardware id register.
void AskUnitForJournal(Context& ctx, Session& s);
// "COM3 (/dev/ttyUSB0)", or the path or URL alone.
QString JournalPort(const Session& s);
// Records each entry's fate; a failure is said as the journal's kind asks.
void RecordWrites(Context& ctx, const QString& front, const QString& port, std::optional<int> unit,
                  std::span<const profile::Entry> entries, const unit::WriteOutcome& out);
// Records a verification: each entry with the value read back, verified or
// differs.
void RecordVerify(Context& ctx, const QString& front, const QString& port, std::optional<int> unit,
                  std::span<const profile::Entry> entries, const params::RegisterValues& values);
// The run's exit code once the journal has had its say.
int JournalExit(Context& ctx, int code);

int CmdJournal(Context& ctx, const QCommandLineParser& p);

}  // namespace qm571
