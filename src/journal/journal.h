// The change journal: one line of JSON for every change any front end makes
// to a unit (the window, the unit sheet, its batch, qm571ctl), with who,
// when, which unit, before and after, and what became of the write.
//
// Each record carries the hash of the record before it (`prev`) and its own
// (`hash`: SHA-256 in hex over its line as written without the `hash`
// member, together with `prev`), so the records form a chain: a record
// changed, removed, inserted or reordered breaks it, unless every record
// after it was rewritten too. Anyone who may write the file can rewrite the
// whole tail; the copy each record also leaves in the system's journal
// (system_log.h) is what resists that.
//
// Appends go through the files layer's locked append: the whole record or
// nothing, synced, the last record's hash read under the lock, so several
// processes (the window, a few qm571ctl runs) share one journal and one
// chain. Past a size the append itself rotates the journal (FILE.1, FILE.2,
// ...) under the same lock; the new file's first record links to the old
// file's last.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "files/files.h"

namespace qm571::journal {

// The fronts and outcomes as the records name them.
inline constexpr const char* kFrontWindow = "window";
inline constexpr const char* kFrontSheet = "sheet";
inline constexpr const char* kFrontBatch = "batch";
inline constexpr const char* kFrontCli = "cli";
inline constexpr const char* kWritten = "written";
inline constexpr const char* kUnanswered = "sent_unanswered";
inline constexpr const char* kRefused = "refused";
inline constexpr const char* kNotSent = "not_sent";
inline constexpr const char* kVerified = "verified";
inline constexpr const char* kDiffers = "differs";
inline constexpr const char* kEventEnter = "enter";
inline constexpr const char* kEventVerify = "verify";

inline constexpr qint64 kDefaultMaxBytes = 10 * 1024 * 1024;
inline constexpr int kDefaultKeep = 9;
// The `prev` of a journal's very first record.
extern const QByteArray kFirstPrev;

// Who makes the changes: the login, the host, the program.
struct Identity {
    QString user;
    qint64 uid = -1;
    QString host;
    QString program;  // "qm571-config", "qm571ctl"
    // This process's.
    static Identity Current(const QString& program);
};

// One change as a front end knows it; the journal adds the time, the
// sequence number, the identity and the chain.
struct Change {
    QString front;
    QString port;                     // "COM3 (/dev/ttyUSB0)", a URL
    std::optional<int> unit;          // the hardware id, where it was read
    QString parameter;                // "master1.parity"; empty for an event without one
    std::optional<QString> value;     // as written, in the profile's words
    std::optional<QString> previous;  // read from the unit in this power cycle
    QString outcome;                  // kWritten, ...; kVerified, kDiffers
    QString profile;                  // the profile file, when one was written
    QString event;                    // kEventEnter, kEventVerify, or empty
};

// A record as read back (or as appended).
struct Record {
    QString time;
    qint64 seq = 0;
    QString user;
    qint64 uid = -1;
    QString host, program, front, port;
    std::optional<int> unit;
    QString parameter;
    std::optional<QString> value, previous;
    QString outcome, profile, event;
    QString prev, hash;
};

// The record's line without `hash` (the hashed text) and with it.
QByteArray LineWithoutHash(const Record& r);
QByteArray Line(const Record& r);
// SHA-256 in hex of the hashed text with the previous record's hash.
QByteArray HashOf(const QByteArray& lineWithoutHash, const QByteArray& prev);
// A line (without its newline) as a record; nothing when it is no record.
std::optional<Record> Parse(const QByteArray& line);

// $XDG_STATE_HOME/qm571/journal.jsonl, else ~/.local/state/qm571/journal.jsonl.
QString DefaultPath();
// The rotated files of `path`, oldest first, then `path` itself: what
// exists of FILE.N ... FILE.1, FILE.
QStringList FilesOldestFirst(const QString& path);

struct Options {
    QString path;
    qint64 maxBytes = kDefaultMaxBytes;
    int keep = kDefaultKeep;  // rotated files kept: FILE.1 .. FILE.keep
    bool systemLog = true;    // also to the system's journal (system_log.h)
    bool makeFolder = false;  // create the journal's folder when missing
};

struct Appended {
    files::Result result;  // why the record is not in the file, when it is not
    QByteArray line;       // the record's line (also when it could not be appended)
    bool ok() const { return result.ok(); }
};

class Journal {
public:
    Journal(Options options, Identity identity);
    const Options& options() const { return options_; }
    // Whether a record can be appended now: the file opens (is created)
    // and the disk has room for one. Nothing is written.
    files::Result check() const;
    // Appends the change as a record now; a failure leaves the file as it
    // was.
    Appended append(const Change& change) const;
    // The clock that stamps the records (UTC); tests set their own.
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); };

private:
    Options options_;
    Identity identity_;
};

// Reading: every record of the files in order, streamed line by line.
struct ReadLine {
    QString file;
    qint64 lineNumber = 0;
    QByteArray text;               // without its newline
    bool ended = true;             // the line had its newline
    std::optional<Record> record;  // nothing when the line is no record
};
// Calls `each` for every line until it says false; false with `error` when
// a file cannot be read.
bool ReadLines(const QStringList& files, const std::function<bool(const ReadLine&)>& each,
               QString* error);

// Checking the chain across `files` in order (oldest first).
struct Verdict {
    bool whole = false;
    qint64 records = 0;
    // The first break: where, and what broke, in words.
    QString file;
    qint64 lineNumber = 0;
    QString problem;
    // A last line without its newline: an append cut short (a crash), not
    // tampering. Named, and left out of the chain.
    QString tornLast;
    // The first record's predecessor is not among the files (older rotated
    // files not given).
    QString note;
    QString readError;
};
Verdict Verify(const QStringList& files);

}  // namespace qm571::journal
