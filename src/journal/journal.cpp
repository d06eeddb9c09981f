/*
 * Builds, appends and checks the chained journal records. A line is assembled by hand in a fixed
 * member order, so the bytes that are hashed are the bytes written; HashOf feeds the previous hash
 * and then that text to SHA-256. append() opens the shared file, locks it, reopens if a rotation
 * renamed it meanwhile, cuts a torn end, takes `prev` and `seq` from the last whole line (from
 * FILE.1 when the file is empty), rotates when the record would pass the size limit, and appends.
 * Verify streams the lines through ReadLines and recomputes each hash from the line as it stands,
 * sorting each break by kind.
 */
#include "journal/journal.h"

#include <pwd.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QSysInfo>
#include <cerrno>
#include <cstdio>

#include "journal/system_log.h"

namespace qm571::journal {

const QByteArray kFirstPrev(64, '0');

namespace {

// A string as JSON writes it, quotes included.
QByteArray Quoted(const QString& s) {
    // JSON escaping comes from wrapping the string in a one-element array and stripping the
    // brackets: a"b becomes ["a\"b"], and then "a\"b".
    const QByteArray array = QJsonDocument(QJsonArray{s}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

QByteArray StringOrNull(const std::optional<QString>& s) {
    return s ? Quoted(*s) : QByteArray("null");
}

QByteArray NullWhenEmpty(const QString& s) {
    return s.isEmpty() ? QByteArray("null") : Quoted(s);
}

// The members before `hash`, in their fixed order.
QByteArray Members(const Record& r) {
    QByteArray out;
    const auto add = [&](const char* key, const QByteArray& value) {
        // The first member opens the object; Line or LineWithoutHash closes it.
        out += out.isEmpty() ? "{\"" : ",\"";
        out += key;
        out += "\":";
        out += value;
    };
    add("time", Quoted(r.time));
    add("seq", QByteArray::number(r.seq));
    add("user", Quoted(r.user));
    add("uid", QByteArray::number(r.uid));
    add("host", Quoted(r.host));
    add("program", Quoted(r.program));
    add("front", Quoted(r.front));
    add("port", Quoted(r.port));
    add("unit", r.unit ? QByteArray::number(*r.unit) : QByteArray("null"));
    add("parameter", NullWhenEmpty(r.parameter));
    add("value", StringOrNull(r.value));
    add("previous", StringOrNull(r.previous));
    add("outcome", Quoted(r.outcome));
    add("profile", NullWhenEmpty(r.profile));
    add("event", NullWhenEmpty(r.event));
    add("prev", Quoted(r.prev));
    return out;
}

// What a record's line ends with: the hash member and the closing brace.
constexpr qsizetype kHashTail = 9 + 64 + 2;  // ,"hash":"<64>"}

// The hashed text of a line as written: the line less its hash member.
std::optional<QByteArray> HashedTextOf(const QByteArray& line) {
    // A line shorter than the hash tail plus an opening brace and one more byte cannot be a
    // written record.
    if (line.size() < kHashTail + 2) return std::nullopt;
    const QByteArray tail = line.right(kHashTail);
    if (!tail.startsWith(",\"hash\":\"") || !tail.endsWith("\"}")) return std::nullopt;
    // The text is cut from the bytes as written, not rebuilt from a parse, so any change to
    // spacing, escaping or member order fails the hash.
    return line.left(line.size() - kHashTail) + '}';
}

// The last line of `bytes` that ends with a newline (without it).
QByteArray LastWholeLine(const QByteArray& bytes) {
    qsizetype end = bytes.size();
    while (end > 0 && bytes[end - 1] == '\n') --end;
    const qsizetype start = bytes.lastIndexOf('\n', end - 1) + 1;
    return bytes.mid(start, end - start);
}

// The last record's hash and seq in the file `path` (a rotated one): read
// from its end.
QByteArray LastLineOfFile(const QString& path) {
    QFile f(path);
    // A file that does not open gives an empty line, so the chain starts over from kFirstPrev at
    // seq 1.
    if (!f.open(QIODevice::ReadOnly)) return {};
    const qint64 size = f.size();
    // The window doubles from 64 KiB until it holds a newline before its final one, which proves
    // the last line is whole from its start, or until it reaches the file's start.
    for (qint64 span = 65536;; span *= 2) {
        const qint64 from = std::max<qint64>(0, size - span);
        f.seek(from);
        QByteArray bytes = f.readAll();
        const qsizetype cut = bytes.lastIndexOf('\n');
        if (cut < 0 && from > 0) continue;
        // Bytes after the last newline are a torn end and are dropped; with no newline at all,
        // nothing is left.
        bytes.truncate(cut + 1);
        const qsizetype inner = bytes.lastIndexOf('\n', bytes.size() - 2);
        if (inner >= 0 || from == 0) return LastWholeLine(bytes);
    }
}

struct Link {
    QByteArray prev = kFirstPrev;
    qint64 seq = 1;
};

// An empty line starts a new chain. An unparsable line is chained onto by its own SHA-256, with
// seq left at 1.
Link After(const QByteArray& lastLine) {
    Link link;
    if (lastLine.isEmpty()) return link;
    if (const auto r = Parse(lastLine)) {
        link.prev = r->hash.toLatin1();
        link.seq = r->seq + 1;
    } else {
        // No record: the chain goes on from the line as it stands, which
        // Verify names.
        link.prev = QCryptographicHash::hash(lastLine, QCryptographicHash::Sha256).toHex();
    }
    return link;
}

files::AppendOptions SharedFile() {
    files::AppendOptions options;
    // Mode 0664 and the folder's group let the members of a group append to one journal.
    options.createMode = 0664;
    options.folderGroup = true;
    return options;
}

void Rotate(const QString& path, int keep) {
    // The shift runs from the highest number down, so each file is moved before its name is taken:
    // with keep 3, .2 goes to .3 (replacing the oldest), .1 to .2, and then FILE to .1. A rename
    // of a file that does not exist just fails, and the shift goes on.
    for (int i = keep - 1; i >= 1; --i)
        (void)std::rename(QFile::encodeName(path + '.' + QString::number(i)).constData(),
                          QFile::encodeName(path + '.' + QString::number(i + 1)).constData());
    (void)std::rename(QFile::encodeName(path).constData(),
                      QFile::encodeName(path + ".1").constData());
}

}  // namespace

Identity Identity::Current(const QString& program) {
    Identity id;
    id.uid = static_cast<qint64>(::getuid());
    struct passwd pw {};
    struct passwd* found = nullptr;
    char buffer[4096];
    // The name comes from the password database for the real uid; with no entry, USER is used.
    if (::getpwuid_r(::getuid(), &pw, buffer, sizeof buffer, &found) == 0 && found)
        id.user = QString::fromLocal8Bit(found->pw_name);
    if (id.user.isEmpty()) id.user = qEnvironmentVariable("USER");
    id.host = QSysInfo::machineHostName();
    id.program = program;
    return id;
}

QByteArray LineWithoutHash(const Record& r) {
    return Members(r) + '}';
}

QByteArray Line(const Record& r) {
    // With a 64-character hex hash, the member and brace make exactly the kHashTail bytes that
    // HashedTextOf strips.
    return Members(r) + ",\"hash\":" + Quoted(r.hash) + '}';
}

QByteArray HashOf(const QByteArray& lineWithoutHash, const QByteArray& prev) {
    QCryptographicHash h(QCryptographicHash::Sha256);
    // The order matters: `prev` first, then the line, the same in append and Verify.
    h.addData(prev);
    h.addData(lineWithoutHash);
    return h.result().toHex();
}

std::optional<Record> Parse(const QByteArray& line) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    const QJsonObject o = doc.object();
    // Only these four members are required; others that are missing read as empty, with uid as -1
    // and unit as absent.
    if (!o["seq"].isDouble() || !o["hash"].isString() || !o["prev"].isString() ||
        !o["time"].isString())
        return std::nullopt;
    const auto text = [&](const char* key) -> std::optional<QString> {
        const QJsonValue v = o[key];
        if (v.isString()) return v.toString();
        // A value stored as a JSON number is read back as its decimal text.
        if (v.isDouble()) return QString::number(v.toDouble());
        return std::nullopt;
    };
    Record r;
    r.time = o["time"].toString();
    r.seq = o["seq"].toInteger();
    r.user = o["user"].toString();
    r.uid = o["uid"].toInteger(-1);
    r.host = o["host"].toString();
    r.program = o["program"].toString();
    r.front = o["front"].toString();
    r.port = o["port"].toString();
    if (o["unit"].isDouble()) r.unit = static_cast<int>(o["unit"].toInteger());
    r.parameter = o["parameter"].toString();
    r.value = text("value");
    r.previous = text("previous");
    r.outcome = o["outcome"].toString();
    r.profile = o["profile"].toString();
    r.event = o["event"].toString();
    r.prev = o["prev"].toString();
    r.hash = o["hash"].toString();
    return r;
}

QString DefaultPath() {
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    // A relative XDG_STATE_HOME is to be ignored.
    if (state.isEmpty() || !QDir::isAbsolutePath(state)) state = QDir::homePath() + "/.local/state";
    return state + "/qm571/journal.jsonl";
}

QStringList FilesOldestFirst(const QString& path) {
    QStringList files;
    // Counting stops at the first missing number, so FILE.1 and FILE.2 give {FILE.2, FILE.1,
    // FILE}; with FILE.1 missing, FILE.2 is never listed.
    for (int i = 1;; ++i) {
        const QString rotated = path + '.' + QString::number(i);
        if (!QFileInfo::exists(rotated)) break;
        files.prepend(rotated);
    }
    files << path;
    return files;
}

Journal::Journal(Options options, Identity identity)
    : options_(std::move(options)), identity_(std::move(identity)) {}

files::Result Journal::check() const {
    if (options_.makeFolder) QDir().mkpath(QFileInfo(options_.path).absolutePath());
    files::Result result;
    const auto file = files::AppendFile::Open(options_.path, &result, SharedFile());
    if (!file) return result;
    const auto lock = file->lock();
    if (lock->error() != 0) {
        result.error = lock->error();
        return result;
    }
    // The lock is held while the space is tried, as for an append; the file's content and size
    // stay as they were.
    return file->reserve(4096);
}

Appended Journal::append(const Change& change) const {
    Record r;
    // RFC 3339 in UTC, to the millisecond, always with its "Z".
    r.time = now().toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz'Z'"));
    r.user = identity_.user;
    r.uid = identity_.uid;
    r.host = identity_.host;
    r.program = identity_.program;
    r.front = change.front;
    r.port = change.port;
    r.unit = change.unit;
    r.parameter = change.parameter;
    r.value = change.value;
    r.previous = change.previous;
    r.outcome = change.outcome;
    r.profile = change.profile;
    r.event = change.event;
    Appended done;
    // A failure before the chain is read still yields the change's line, but with seq 0 and an
    // empty prev and hash. The copy goes to the system log whatever the outcome.
    const auto finish = [&](files::Result result) {
        if (done.line.isEmpty()) done.line = Line(r);
        done.result = std::move(result);
        if (options_.systemLog) SendToSystemLog(r);
        return done;
    };
    if (options_.makeFolder) QDir().mkpath(QFileInfo(options_.path).absolutePath());
    // A rotation by another process while this one waited for the lock
    // leaves this one holding the old file: it opens the journal again.
    for (int attempt = 0; attempt < 16; ++attempt) {
        files::Result result;
        const auto file = files::AppendFile::Open(options_.path, &result, SharedFile());
        if (!file) return finish(result);
        const auto lock = file->lock();
        if (lock->error() != 0) {
            result.error = lock->error();
            return finish(result);
        }
        // Moving on destroys the lock before the file, as they were declared, so the old file is
        // unlocked before it is closed.
        if (!file->stillNamed()) continue;
        qint64 size = 0;
        if (result = file->size(&size); !result.ok()) return finish(result);
        // The last record, read from the end; a torn last line (an append
        // that a crash cut short) goes first.
        QByteArray tail;
        qint64 from = size;
        // The window doubles until it holds two newlines, enough to know the last line is whole,
        // or until it starts at 0. An empty file skips the loop and leaves `tail` empty.
        for (qint64 span = 65536; from > 0; span *= 2) {
            from = std::max<qint64>(0, size - span);
            if (result = file->readFrom(from, &tail); !result.ok()) return finish(result);
            if (tail.count('\n') >= 2 || from == 0) break;
        }
        // The torn end is cut back to the last newline: with a read from 0 and the last newline at
        // byte 949, the file is cut to 950 bytes. A tail with no newline cuts the file to `from`.
        if (!tail.isEmpty() && !tail.endsWith('\n')) {
            const qsizetype keep = tail.lastIndexOf('\n') + 1;
            if (result = file->truncate(from + keep); !result.ok()) return finish(result);
            size = from + keep;
            tail.truncate(keep);
        }
        QByteArray last = LastWholeLine(tail);
        // An empty current file, such as one that a rotation has just started, continues the chain
        // from FILE.1's last record.
        if (last.isEmpty() && size == 0) last = LastLineOfFile(options_.path + ".1");
        const Link link = After(last);
        r.seq = link.seq;
        r.prev = QString::fromLatin1(link.prev);
        // `hash` is not among the hashed members, so filling it in after HashOf leaves the hashed
        // text unchanged.
        r.hash = QString::fromLatin1(HashOf(LineWithoutHash(r), link.prev));
        done.line = Line(r);
        const QByteArray bytes = done.line + '\n';
        // Only a non-empty file rotates, so a record larger than maxBytes still goes into a fresh
        // file. The next attempt opens a new FILE and links to FILE.1 through its empty size.
        if (size > 0 && options_.maxBytes > 0 && size + bytes.size() > options_.maxBytes) {
            Rotate(options_.path, std::max(1, options_.keep));
            continue;
        }
        return finish(file->append(bytes));
    }
    files::Result busy;
    busy.file = options_.path;
    busy.error = EAGAIN;
    return finish(busy);
}

// Line numbers count within each file. A false from `each` ends the reading early and still
// returns true.
bool ReadLines(const QStringList& files, const std::function<bool(const ReadLine&)>& each,
               QString* error) {
    for (const QString& name : files) {
        QFile f(name);
        if (!f.open(QIODevice::ReadOnly)) {
            *error = QString("%1: %2").arg(name, f.errorString());
            return false;
        }
        ReadLine line;
        line.file = name;
        while (!f.atEnd()) {
            // readLine keeps the newline, and only the very last line of a file can lack one.
            line.text = f.readLine();
            ++line.lineNumber;
            line.ended = line.text.endsWith('\n');
            if (line.ended) line.text.chop(1);
            line.record = Parse(line.text);
            if (!each(line)) return true;
        }
        if (f.error() != QFileDevice::NoError) {
            *error = QString("%1: %2").arg(name, f.errorString());
            return false;
        }
    }
    return true;
}

Verdict Verify(const QStringList& files) {
    Verdict v;
    // `beforeLastHash` tells an inserted record apart from a changed one. `skipped` holds back a
    // seq that jumped ahead by one line, to tell a swapped pair from removed records.
    QByteArray lastHash, beforeLastHash;
    qint64 lastSeq = 0;
    bool first = true;
    // A record whose seq jumped ahead: removed records, or a reordered
    // pair when the next record is the one it skipped.
    std::optional<ReadLine> skipped;
    ReadLine lastLine;
    qint64 skippedExpect = 0;
    const auto fail = [&](const ReadLine& at, const QString& problem) {
        v.file = at.file;
        v.lineNumber = at.lineNumber;
        v.problem = problem;
        return false;
    };
    const auto at = [](const ReadLine& l) {
        return QString("line %1 of %2").arg(l.lineNumber).arg(l.file);
    };
    const QString lastFile = files.isEmpty() ? QString() : files.last();
    QString readError;
    const bool read = ReadLines(
        files,
        [&](const ReadLine& l) {
            if (skipped) {
                // For seqs 4, 6, 5: at 6 the expected seq 5 is kept; when 5 then comes next, the
                // pair is reported as reordered at 6's line, and any other line reports removal.
                const bool swapped = l.record && l.record->seq == skippedExpect;
                const ReadLine s = *skipped;
                skipped.reset();
                if (swapped)
                    return fail(s, QString("%1: record %2 is out of order: it comes before record "
                                           "%3 (reordered)")
                                       .arg(at(s))
                                       .arg(s.record->seq)
                                       .arg(skippedExpect));
                return fail(s, QString("%1: record %2 follows record %3: %4 removed before it")
                                   .arg(at(s))
                                   .arg(s.record->seq)
                                   .arg(skippedExpect - 1)
                                   .arg(s.record->seq - skippedExpect == 1
                                            ? QString("record %1 was").arg(skippedExpect)
                                            : QString("records %1 to %2 were")
                                                  .arg(skippedExpect)
                                                  .arg(s.record->seq - 1)));
            }
            // An unended line is tolerated only as the end of the newest file; in an older file it
            // is checked as a record and fails.
            if (!l.ended && l.file == lastFile) {
                v.tornLast = QString(
                                 "%1 is torn (an append cut short, e.g. by a crash): it is no "
                                 "record and is left out")
                                 .arg(at(l));
                return true;
            }
            if (!l.record) return fail(l, at(l) + " is no journal record");
            const Record& r = *l.record;
            const auto hashed = HashedTextOf(l.text);
            if (!hashed || HashOf(*hashed, r.prev.toLatin1()) != r.hash.toLatin1())
                return fail(l, QString("%1: record %2 was changed: its content does not match "
                                       "its hash")
                                   .arg(at(l))
                                   .arg(r.seq));
            if (first) {
                first = false;
                // Record 1 must carry kFirstPrev. A first record with a later seq only raises a
                // note, since its predecessor lies in files that were not given.
                if (r.seq == 1 && r.prev.toLatin1() != kFirstPrev)
                    return fail(l, QString("%1: record 1 does not begin a journal (inserted "
                                           "before the first record)")
                                       .arg(at(l)));
                if (r.seq != 1)
                    v.note = QString(
                                 "the first record is %1: the files of the records before "
                                 "it were not given, so its link to them is not checked")
                                 .arg(r.seq);
            } else if (r.prev.toLatin1() != lastHash || r.seq != lastSeq + 1) {
                // The same hash as the last record means an exact copy of it.
                if (r.hash.toLatin1() == lastHash)
                    return fail(l, QString("%1: record %2 is there twice: an inserted copy")
                                       .arg(at(l))
                                       .arg(r.seq));
                // When this record links to the one before the last, the last one was inserted,
                // and it is the last one that is reported.
                if (r.prev.toLatin1() == beforeLastHash && !beforeLastHash.isEmpty())
                    return fail(lastLine, QString("%1: record %2 was inserted: the record after "
                                                  "it links to the one before it")
                                              .arg(at(lastLine))
                                              .arg(lastSeq));
                if (r.seq <= lastSeq)
                    return fail(l, QString("%1: record %2 comes after record %3: inserted or "
                                           "moved")
                                       .arg(at(l))
                                       .arg(r.seq)
                                       .arg(lastSeq));
                // A jump ahead is not judged yet. The next line decides between a swap and a
                // removal, and ends the check either way.
                if (r.seq > lastSeq + 1) {
                    skipped = l;
                    skippedExpect = lastSeq + 1;
                    return true;
                }
                return fail(l, QString("%1: record %2 does not link to the record before it "
                                       "(changed, removed or inserted there)")
                                   .arg(at(l))
                                   .arg(r.seq));
            }
            lastLine = l;
            beforeLastHash = lastHash;
            lastHash = r.hash.toLatin1();
            lastSeq = r.seq;
            ++v.records;
            return true;
        },
        &readError);
    if (!read) {
        v.readError = readError;
        return v;
    }
    // A jump on the final line has no next line to be a swapped partner, so it is reported as
    // removal.
    if (skipped) {
        const ReadLine s = *skipped;
        fail(s, QString("%1: record %2 follows record %3: records removed before it")
                    .arg(at(s))
                    .arg(s.record->seq)
                    .arg(skippedExpect - 1));
    }
    // Only a break spoils the verdict; a torn last line or a note leaves it whole.
    v.whole = v.problem.isEmpty();
    return v;
}

}  // namespace qm571::journal
