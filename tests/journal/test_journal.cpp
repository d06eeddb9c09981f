// The change journal: its chain against each kind of tampering, appends of
// two processes into one file, rotation, a full disk, and the fields the
// system's journal gets.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>
#include <functional>

#include "file_helpers.h"
#include "journal/journal.h"
#include "journal/system_log.h"
#include "small_disk.h"

using namespace qm571::journal;

namespace {

// Every journal built here carries the same identity, so the expected line below can spell out
// user, uid, host and program; systemLog is switched off so the cases depend on the file alone,
// and size and count fall back to the library defaults unless a case passes smaller ones.
Journal Make(const QString& path, qint64 maxBytes = kDefaultMaxBytes, int keep = kDefaultKeep) {
    Options o;
    o.path = path;
    o.maxBytes = maxBytes;
    o.keep = keep;
    o.systemLog = false;
    Identity id;
    id.user = "tech";
    id.uid = 1000;
    id.host = "bench";
    id.program = "qm571ctl";
    return Journal(o, id);
}

// Only the value varies with i, as "odd i", so records differ and a tampering case can find record
// 3 by the text "odd 3".
Change ChangeOf(int i) {
    Change c;
    c.front = kFrontCli;
    c.port = "COM3 (/dev/ttyUSB0)";
    c.unit = 23063;
    c.parameter = "master1.parity";
    c.value = QString("odd %1").arg(i);
    c.outcome = kWritten;
    return c;
}

// A final newline yields one empty element, which is dropped: five whole records give five lines,
// while a torn last line with no newline stays as a line of its own.
QList<QByteArray> Lines(const QString& path) {
    QList<QByteArray> lines = FileContents(path).split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
}

// A newline goes after every line, the last included, so a rewritten file looks like a whole
// journal until a case tears it on purpose.
void PutLines(const QString& path, const QList<QByteArray>& lines) {
    PutFile(path, lines.join('\n') + '\n');
}

}  // namespace

TEST(Journal, RecordIsOneLineInTheFixedOrderAndChained) {
    QTemporaryDir dir;
    const QString path = dir.filePath("j.jsonl");
    Journal j = Make(path);
    // A fixed UTC instant lets the expected time text, milliseconds and Z suffix included, be
    // compared exactly.
    j.now = [] { return QDateTime(QDate(2026, 12, 14), QTime(23, 1, 2, 345), QTimeZone::utc()); };
    Change c = ChangeOf(1);
    // A quote and a newline in the value check the escaping: the record must stay one line, so the
    // newline shows as backslash n.
    c.value = "a \"quoted\"\nline";
    ASSERT_TRUE(j.append(c).ok());
    Change verify;
    verify.front = kFrontSheet;
    verify.port = "rfc2217://host:4001";
    verify.parameter = "slave.baud";
    verify.value = "19200";
    verify.previous = "9600";
    verify.outcome = kVerified;
    verify.event = kEventVerify;
    verify.profile = "/p/unit.profile";
    ASSERT_TRUE(j.append(verify).ok());
    const auto lines = Lines(path);
    ASSERT_EQ(lines.size(), 2);
    // Only the text before the "prev" key is compared, since prev and hash depend on the hashing;
    // fields the change left unset appear as null.
    EXPECT_EQ(lines[0].left(lines[0].indexOf("\"prev\"")).toStdString(),
              std::string("{\"time\":\"2026-12-14T23:01:02.345Z\",\"seq\":1,\"user\":\"tech\","
                          "\"uid\":1000,\"host\":\"bench\",\"program\":\"qm571ctl\",\"front\":"
                          "\"cli\",\"port\":\"COM3 (/dev/ttyUSB0)\",\"unit\":23063,\"parameter\":"
                          "\"master1.parity\",\"value\":\"a \\\"quoted\\\"\\nline\",\"previous\":"
                          "null,\"outcome\":\"written\",\"profile\":null,\"event\":null,"));
    const auto first = Parse(lines[0]);
    const auto second = Parse(lines[1]);
    ASSERT_TRUE(first && second);
    // The first record's prev is the fixed start value kFirstPrev, and each later record's prev is
    // the hash of the one before.
    EXPECT_EQ(first->prev.toLatin1(), kFirstPrev);
    EXPECT_EQ(second->prev, first->hash);
    EXPECT_EQ(second->seq, 2);
    // The second change set no unit, so the parsed unit is empty; Line of the parsed record must
    // give back the file's line byte for byte.
    EXPECT_FALSE(second->unit.has_value());
    EXPECT_EQ(second->previous, QString("9600"));
    EXPECT_EQ(second->event, "verify");
    EXPECT_EQ(Line(*second), lines[1]);
    // A journal the tool creates is for the group to share.
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0664u);
}

TEST(Journal, VerifyNamesEachKindOfTampering) {
    struct Case {
        const char* what;
        std::function<void(QList<QByteArray>&)> tamper;
        bool whole;
        QString says;  // in the problem (or, for a whole chain, the torn line's note)
        qint64 line;
    };
    const std::vector<Case> cases{
        {"untouched", [](QList<QByteArray>&) {}, true, {}, 0},
        {"changed value", [](QList<QByteArray>& l) { l[2].replace("odd 3", "odd 9"); }, false,
         "record 3 was changed", 3},
        {"removed record", [](QList<QByteArray>& l) { l.removeAt(2); }, false,
         "record 3 was removed", 3},
        {"removed two", [](QList<QByteArray>& l) { l.remove(1, 2); }, false,
         "records 2 to 3 were removed", 2},
        {"inserted copy", [](QList<QByteArray>& l) { l.insert(2, l[1]); }, false,
         "an inserted copy", 3},
        {"reordered pair", [](QList<QByteArray>& l) { l.swapItemsAt(1, 2); }, false, "reordered",
         2},
        {"inserted and rehashed",
         [](QList<QByteArray>& l) {
             // A forger who hashes the record he inserts, but not the tail.
             Record r = *Parse(l[1]);
             // The forged record copies record 2, links to its hash as seq 3 and is rehashed, so
             // its own link holds; the real record 3 after it still links to record 2, which is
             // how Verify tells it was inserted.
             r.value = "forged";
             r.prev = Parse(l[1])->hash;
             r.seq = 3;
             r.hash = QString::fromLatin1(HashOf(LineWithoutHash(r), r.prev.toLatin1()));
             l.insert(2, Line(r));
         },
         false, "record 3 was inserted", 3},
        {"first record replaced",
         [](QList<QByteArray>& l) {
             // Record 1 is relinked to a prev other than kFirstPrev and rehashed, so its own hash
             // is consistent and only its start value betrays it.
             Record r = *Parse(l[0]);
             r.prev = QString(64, 'f');
             r.hash = QString::fromLatin1(HashOf(LineWithoutHash(r), r.prev.toLatin1()));
             l[0] = Line(r);
         },
         false, "does not begin a journal", 1},
        {"garbage line", [](QList<QByteArray>& l) { l.insert(1, "hello"); }, false,
         "no journal record", 2},
        {"torn last line", [](QList<QByteArray>&) {}, true, "line 6 of", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString path = dir.filePath("j.jsonl");
        Journal j = Make(path);
        for (int i = 1; i <= 5; ++i) ASSERT_TRUE(j.append(ChangeOf(i)).ok());
        QList<QByteArray> lines = Lines(path);
        c.tamper(lines);
        PutLines(path, lines);
        // The first 40 bytes of the last record are appended with no newline, making a sixth,
        // partial line; the five-record chain stays whole and the tear shows only in tornLast.
        if (QString(c.what) == "torn last line") {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::Append));
            f.write(lines.last().left(40));
        }
        const Verdict v = Verify({path});
        EXPECT_EQ(v.whole, c.whole) << v.problem.toStdString();
        if (c.whole) {
            EXPECT_TRUE(v.problem.isEmpty());
            // A whole chain carries no problem; tornLast is empty unless the case expects a note
            // on a torn line.
            if (c.says.isEmpty())
                EXPECT_TRUE(v.tornLast.isEmpty()) << v.tornLast.toStdString();
            else
                EXPECT_TRUE(v.tornLast.contains(c.says)) << v.tornLast.toStdString();
        } else {
            EXPECT_TRUE(v.problem.contains(c.says)) << v.problem.toStdString();
            EXPECT_EQ(v.lineNumber, c.line) << v.problem.toStdString();
        }
    }
}

// A partial line left in the file is cut by the next append, so afterwards the file holds exactly
// two whole records and Verify notes no tear.
TEST(Journal, TornLastLineIsCutBeforeTheNextAppend) {
    QTemporaryDir dir;
    const QString path = dir.filePath("j.jsonl");
    Journal j = Make(path);
    ASSERT_TRUE(j.append(ChangeOf(1)).ok());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::Append));
    f.write("{\"time\":\"2026-");
    f.close();
    ASSERT_TRUE(j.append(ChangeOf(2)).ok());
    const Verdict v = Verify({path});
    EXPECT_TRUE(v.whole) << v.problem.toStdString();
    EXPECT_TRUE(v.tornLast.isEmpty());
    EXPECT_EQ(v.records, 2);
}

// Two forked children append kEach records each through their own Journal on one file; the verdict
// must be one unbroken chain of 400 records, and the counts per port show neither child's records
// were lost.
TEST(Journal, TwoProcessesAppendToOneChain) {
    QTemporaryDir dir;
    const QString path = dir.filePath("j.jsonl");
    constexpr int kEach = 200;
    std::vector<pid_t> children;
    for (int p = 0; p < 2; ++p) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            Journal j = Make(path);
            for (int i = 0; i < kEach; ++i) {
                Change c = ChangeOf(i);
                c.port = QString("process %1").arg(p);
                // _exit ends the child without the parent's gtest teardown or atexit handlers; a
                // failed append shows as exit status 1.
                if (!j.append(c).ok()) ::_exit(1);
            }
            ::_exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const Verdict v = Verify({path});
    EXPECT_TRUE(v.whole) << v.problem.toStdString();
    EXPECT_EQ(v.records, 2 * kEach);
    std::map<QString, int> perProcess;
    for (const QByteArray& line : Lines(path)) {
        const auto r = Parse(line);
        ASSERT_TRUE(r) << line.toStdString();
        ++perProcess[r->port];
    }
    EXPECT_EQ(perProcess["process 0"], kEach);
    EXPECT_EQ(perProcess["process 1"], kEach);
}

TEST(Journal, RotatesPastItsSizeAndTheChainRunsAcrossTheFiles) {
    QTemporaryDir dir;
    const QString path = dir.filePath("j.jsonl");
    // Room for about three records a file; two rotated files kept.
    Journal j = Make(path, 1200, 2);
    for (int i = 1; i <= 8; ++i) ASSERT_TRUE(j.append(ChangeOf(i)).ok());
    // FilesOldestFirst lists rotated files from the highest suffix down to the live file; with
    // keep 2 no .3 survives.
    const QStringList files = FilesOldestFirst(path);
    ASSERT_EQ(files, (QStringList{path + ".2", path + ".1", path}));
    EXPECT_FALSE(QFile::exists(path + ".3"));
    for (const QString& f : files) EXPECT_LE(QFileInfo(f).size(), 1200) << f.toStdString();
    // Each file's first record links to the last of the one before.
    EXPECT_EQ(Parse(Lines(path).first())->prev, Parse(Lines(path + ".1").last())->hash);
    // seq keeps counting across rotations, so the live file ends with 8 although earlier records
    // moved out.
    EXPECT_EQ(Parse(Lines(path).last())->seq, 8);
    const Verdict v = Verify(files);
    EXPECT_TRUE(v.whole) << v.problem.toStdString();
    // The oldest records went with the third rotation: the check says it
    // starts later, and still checks every link it has.
    EXPECT_TRUE(v.note.contains("the first record is")) << v.note.toStdString();
    // A rotated file left out breaks the chain where it was.
    const Verdict gap = Verify({path + ".2", path});
    // Leaving out .1 makes the live file's first record link to a hash Verify never saw, which it
    // reports as removed records.
    EXPECT_FALSE(gap.whole);
    EXPECT_TRUE(gap.problem.contains("removed")) << gap.problem.toStdString();
}

TEST(Journal, FullDiskRefusesTheCheckAndLeavesTheFileWhole) {
    QTemporaryDir dir;
    SmallDisk disk(dir.filePath("disk").toStdString());
    if (!disk.mounted()) GTEST_SKIP() << disk.error();
    const QString path = QString::fromStdString(disk.path()) + "/j.jsonl";
    Journal j = Make(path);
    // check() succeeds on the empty disk and must fail with ENOSPC once it is filled.
    ASSERT_TRUE(j.check().ok());
    ASSERT_TRUE(j.append(ChangeOf(1)).ok());
    const QByteArray before = FileContents(path);
    disk.fill();
    const qm571::files::Result checked = j.check();
    EXPECT_EQ(checked.error, ENOSPC) << checked.cause().toStdString();
    // A record that does not fit is not in the file, in no part.
    for (int i = 2; i < 40; ++i) {
        const Appended a = j.append(ChangeOf(i));
        if (a.ok()) continue;
        EXPECT_EQ(a.result.error, ENOSPC);
        EXPECT_TRUE(a.line.contains("\"seq\":")) << a.line.toStdString();
        break;
    }
    const Verdict v = Verify({path});
    EXPECT_TRUE(v.whole) << v.problem.toStdString();
    EXPECT_TRUE(v.tornLast.isEmpty());
    // Records that did fit may follow, but nothing written before the fill changes.
    EXPECT_TRUE(FileContents(path).startsWith(before));
}

// The record's fields reach the system's journal: a socket bound in a
// private mount namespace, over a tmpfs on /run, stands in for its own.
TEST(SystemLog, FieldsReachTheJournalSocket) {
    // The child does the work in its own mount namespace and reports over the pipe; exit 0 means a
    // datagram arrived, 1 that none did, 2 that /run could not be set up.
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(pipeFds[0]);
        // Each path of the child ends here: the bytes are written to the pipe, then _exit with the
        // code.
        const auto give = [&](const QByteArray& bytes, int code) {
            (void)!::write(pipeFds[1], bytes.constData(), static_cast<size_t>(bytes.size()));
            ::_exit(code);
        };
        // Making / private keeps the tmpfs mount from spreading outside the child's namespace; the
        // tmpfs on /run hides the real journal socket and gives a fresh path to bind.
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", "/run", "tmpfs", 0, "size=64k") != 0)
            give("cannot make a private /run", 2);
        ::mkdir("/run/systemd", 0755);
        ::mkdir("/run/systemd/journal", 0755);
        const int s = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // Bound at the path SendToSystemLog is expected to use, this datagram socket receives what
        // it sends.
        std::strcpy(addr.sun_path, "/run/systemd/journal/socket");
        if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            give("cannot bind", 2);
        Record r;
        r.seq = 7;
        r.unit = 23063;
        r.parameter = "master1.parity";
        r.value = "odd";
        r.outcome = "written";
        r.program = "qm571ctl";
        r.front = "cli";
        r.port = "COM3";
        SendToSystemLog(r);
        QByteArray got(65536, '\0');
        // SendToSystemLog has already returned, so a datagram it sent is queued; MSG_DONTWAIT
        // keeps recv from blocking when none came.
        const ssize_t n = ::recv(s, got.data(), static_cast<size_t>(got.size()), MSG_DONTWAIT);
        give(n > 0 ? got.left(n) : QByteArray("nothing received"), n > 0 ? 0 : 1);
    }
    ::close(pipeFds[1]);
    QByteArray got;
    char buffer[4096];
    // Reading ends at EOF, once the child exits and its write end closes; the parent closed its
    // own write end first, or EOF would never come.
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) got.append(buffer, n);
    ::close(pipeFds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    // Exit 2 means the host cannot make a private /run, so the case skips with the child's reason.
    if (WEXITSTATUS(status) == 2) GTEST_SKIP() << got.toStdString();
    ASSERT_EQ(WEXITSTATUS(status), 0) << got.toStdString();
    // Fields arrive as KEY=value lines; SYSLOG_IDENTIFIER is expected to carry the record's
    // program.
    for (const char* field :
         {"QM571_UNIT=23063\n", "QM571_PARAMETER=master1.parity\n", "QM571_VALUE=odd\n",
          "QM571_OUTCOME=written\n", "QM571_SEQ=7\n", "SYSLOG_IDENTIFIER=qm571ctl\n"})
        EXPECT_TRUE(got.contains(field)) << field << " in " << got.toStdString();
}
