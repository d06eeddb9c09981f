// The batch report file: what a crash, a second session or another profile's
// report must never do to the rows already written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <QFile>
#include <QTemporaryDir>

#include <thread>
#include <utility>

#include "file_helpers.h"
#include "modbus/batch_report.h"
#include "small_disk.h"

using namespace qm571;

namespace {

const QStringList kHeader{"seq", "result", "slave.baud"};

// Append numbers the row it is given (its first field), so it takes a row
// it may change.
bool append(report::CsvReport& report, QStringList row, QString* error) {
    return report.Append(row, error);
}

TEST(CsvReport, FieldsAreQuotedOnlyWhereRfc4180NeedsIt) {
    for (const auto& [field, written] : {
             std::pair{"ok", "ok"},
             std::pair{"", ""},
             std::pair{"2026-12-13T21:40:00+08:00", "2026-12-13T21:40:00+08:00"},
             std::pair{"slave.baud slave.parity", "slave.baud slave.parity"},
             std::pair{"a,b", "\"a,b\""},
             std::pair{"say \"hi\"", "\"say \"\"hi\"\"\""},
             std::pair{"two\nlines", "\"two\nlines\""},
             std::pair{"cr\rhere", "\"cr\rhere\""},
             std::pair{" padded", "\" padded\""},
             std::pair{"串口", "串口"},
         }) {
        EXPECT_EQ(report::CsvField(QString::fromUtf8(field)), QString::fromUtf8(written)) << field;
    }
    // What is written reads back as the same fields, however awkward.
    const QStringList awkward{"a,b", "say \"hi\"", "two\r\nlines", "", " x "};
    bool complete = false;
    EXPECT_EQ(report::ParseFirstRecord(report::CsvRecord(awkward) + "next,row\r\n", &complete),
              awkward);
    EXPECT_TRUE(complete);
    EXPECT_EQ(report::CsvRecord({"1", "ok"}), "1,ok\r\n");
    // Line ends inside quotes are no record ends.
    EXPECT_EQ(report::CountRecords(report::CsvRecord(awkward) + report::CsvRecord(awkward)), 2);
    EXPECT_EQ(report::CountRecords("h\n1\n2"), 3);
    EXPECT_EQ(report::CountRecords(""), 0);
}

TEST(CsvReport, HeaderOnceAndRowsAppendedAcrossSessions) {
    QTemporaryDir dir;
    const QString path = dir.filePath("units.csv");
    QString error;
    {
        auto first = report::CsvReport::Open(path, kHeader, &error);
        ASSERT_TRUE(first) << error.toStdString();
        ASSERT_TRUE(append(*first, {"1", "ok", "19200"}, &error)) << error.toStdString();
        // On the disk before the writer is gone: another reader sees the row.
        EXPECT_EQ(FileContents(path), "seq,result,slave.baud\r\n1,ok,19200\r\n");
    }
    auto second = report::CsvReport::Open(path, kHeader, &error);
    ASSERT_TRUE(second) << error.toStdString();
    EXPECT_EQ(second->nextSeq(), 2);  // the next unit's number follows the rows already there
    ASSERT_TRUE(append(*second, {"2", "differs", "9600, was \"19200\""}, &error));
    EXPECT_EQ(FileContents(path),
              "seq,result,slave.baud\r\n1,ok,19200\r\n2,differs,\"9600, was \"\"19200\"\"\"\r\n");

    // A header written by another program, quoted where it need not be and
    // with bare line feeds, is still the same header.
    const QString other = dir.filePath("quoted.csv");
    PutFile(other, "\"seq\",result,\"slave.baud\"\n1,ok,19200\n");
    ASSERT_TRUE(report::CsvReport::Open(other, kHeader, &error)) << error.toStdString();
    EXPECT_EQ(FileContents(other), "\"seq\",result,\"slave.baud\"\n1,ok,19200\n");
}

TEST(CsvReport, AnotherHeaderIsRefusedAndTheFileLeftAlone) {
    QTemporaryDir dir;
    for (const QByteArray& existing : {
             QByteArray("seq,result,slave.parity\r\n1,ok,even\r\n"),  // another profile
             QByteArray("seq,result\r\n1,ok\r\n"),                    // fewer columns
             QByteArray("result,seq,slave.baud\r\n"),                 // another order
             QByteArray("seq,result,slave.baud"),                     // no line end: not a report
             QByteArray("\x89PNG\r\n\x1a\n"),
         }) {
        const QString path = dir.filePath("units.csv");
        PutFile(path, existing);
        QString error;
        EXPECT_FALSE(report::CsvReport::Open(path, kHeader, &error)) << existing.toStdString();
        EXPECT_TRUE(error.contains(path)) << error.toStdString();
        EXPECT_EQ(FileContents(path), existing);
    }
    // Not a regular file: no row could be synced to the disk.
    QString error;
    EXPECT_FALSE(report::CsvReport::Open(dir.path(), kHeader, &error));
    const QString fifo = dir.filePath("fifo");
    ASSERT_EQ(mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    EXPECT_FALSE(report::CsvReport::Open(fifo, kHeader, &error));
    EXPECT_TRUE(error.contains("regular file")) << error.toStdString();
}

// A crash can leave the last line without its line end. When its cells all
// pass their columns' checks it is a whole row and gets its line end (the
// unit stays recorded, its number taken); otherwise it was never written
// whole: it is cut off and said, and the next row takes its place.
TEST(CsvReport, OnlyATornLastLineIsCutAndAWholeOneCompleted) {
    QTemporaryDir dir;
    const QString path = dir.filePath("units.csv");
    const QByteArray rows = "seq,result,slave.baud\r\n1,ok,19200\r\n";
    // The test's columns: a number, a result word, a baud rate.
    const report::CsvReport::RowCheck check = [](const QStringList& f) {
        return f.size() == 3 && (f[1] == "ok" || f[1] == "differs") && f[2].toInt() >= 1200;
    };
    struct Case {
        const char* what;
        QByteArray last;  // after the rows, without a line end
        QString removed;  // mended(): what was cut off
        QByteArray kept;  // what stays of it, line end included
        long long next;
    };
    const Case cases[] = {
        {"whole", "2,ok,19200", "", "2,ok,19200\r\n", 3},
        {"whole, its CR written", "2,ok,19200\r", "", "2,ok,19200\r\n", 3},
        {"a quoted cell, whole", "2,\"ok\",19200", "", "2,\"ok\",19200\r\n", 3},
        {"a cell too few", "2,ok", "2,ok", "", 2},
        {"a cell cut short", "2,o", "2,o", "", 2},
        {"cut in a quoted cell", "2,\"differs, see", "2,\"differs, see", "", 2},
        {"a cell too many", "2,ok,19200,x", "2,ok,19200,x", "", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PutFile(path, rows + c.last);
        QString error;
        auto report = report::CsvReport::Open(path, kHeader, &error, check);
        ASSERT_TRUE(report) << error.toStdString();
        EXPECT_EQ(report->mended(), c.removed);
        EXPECT_EQ(FileContents(path), rows + c.kept);
        EXPECT_EQ(report->nextSeq(), c.next);
        QStringList row{"0", "ok", "9600"};
        ASSERT_TRUE(append(*report, row, &error)) << error.toStdString();
        EXPECT_EQ(FileContents(path), rows + c.kept + QByteArray::number(c.next) + ",ok,9600\r\n");
    }
}

// Any other line that is not a row of the report (an edit by hand) makes the
// report refused, that line named and the file left as it is: where such a
// line ends cannot be told, and guessing would cut the rows after it.
TEST(CsvReport, ALineBeforeTheLastThatIsNoRowIsRefusedAndNamed) {
    QTemporaryDir dir;
    const QString path = dir.filePath("units.csv");
    struct Case {
        const char* what;
        QByteArray second;  // row 2, on line 3
        const char* problem;
    };
    const Case cases[] = {
        {"a stray quote", "2,see \"note,19200\r\n", "a stray double quote"},
        {"text after a closing quote", "2,\"ok\"x,19200\r\n", "text after a closing quote"},
        {"a cell too few", "2,ok\r\n", "2 fields where the header has 3"},
        {"a quote never closed", "2,\"ok,19200\r\n", "a quoted field never closed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const QByteArray& end : {QByteArray("5,ok,19200\r\n"), QByteArray("5,ok,192")}) {
            const QByteArray existing = "seq,result,slave.baud\r\n1,ok,19200\r\n" + c.second +
                                        "3,ok,19200\r\n4,ok,19200\r\n" + end;
            PutFile(path, existing);
            QString error;
            EXPECT_FALSE(report::CsvReport::Open(path, kHeader, &error));
            EXPECT_TRUE(error.contains(path + ": line 3 is not a row of the report"))
                << error.toStdString();
            EXPECT_TRUE(error.contains(c.problem)) << error.toStdString();
            EXPECT_EQ(FileContents(path), existing);
        }
    }
    // Edited while a batch has it open: its next row is refused the same way.
    PutFile(path, "seq,result,slave.baud\r\n");
    QString error;
    auto report = report::CsvReport::Open(path, kHeader, &error);
    ASSERT_TRUE(report) << error.toStdString();
    const QByteArray edited = "seq,result,slave.baud\r\n1,see \"note,19200\r\n2,ok,19200\r\n";
    PutFile(path, edited);
    EXPECT_FALSE(append(*report, {"0", "ok", "9600"}, &error));
    EXPECT_TRUE(error.contains("line 2")) << error.toStdString();
    EXPECT_EQ(FileContents(path), edited);
}

// The next number follows the last row's, whatever came before it; a last
// row without a number goes on from the count.
TEST(CsvReport, NumberingFollowsTheLastRow) {
    QTemporaryDir dir;
    const QString path = dir.filePath("units.csv");
    const std::pair<QByteArray, long long> cases[] = {
        {"", 1},
        {"seq,result,slave.baud\r\n", 1},
        {"seq,result,slave.baud\r\n1,ok,1\r\n2,ok,1\r\n1,ok,1\r\n", 2},
        {"seq,result,slave.baud\r\n5,ok,1\r\n", 6},
        {"seq,result,slave.baud\n7,\"two\r\nlines\",1\n", 8},
        {"seq,result,slave.baud\r\n1,ok,1\r\nx,ok,1\r\n", 3},
    };
    for (const auto& [existing, next] : cases) {
        SCOPED_TRACE(existing.toStdString());
        PutFile(path, existing);
        QString error;
        auto report = report::CsvReport::Open(path, kHeader, &error);
        ASSERT_TRUE(report) << error.toStdString();
        EXPECT_EQ(report->nextSeq(), next);
        QStringList row{"1", "ok", "1"};
        ASSERT_TRUE(report->Append(row, &error)) << error.toStdString();
        EXPECT_EQ(row.front(), QString::number(next)) << "the row takes the number written";
        EXPECT_TRUE(FileContents(path).endsWith(QString::number(next).toUtf8() + ",ok,1\r\n"));
    }
}

// Two batches on one report (each with its own open file, as two processes
// have): every row whole, no number twice.
TEST(CsvReport, TwoWritersNeverRepeatANumberOrInterleave) {
    QTemporaryDir dir;
    const QString path = dir.filePath("units.csv");
    constexpr int kEach = 40;
    QString error;
    auto first = report::CsvReport::Open(path, kHeader, &error);
    auto second = report::CsvReport::Open(path, kHeader, &error);
    ASSERT_TRUE(first && second) << error.toStdString();
    const auto run = [](report::CsvReport* report, const QString& who, bool* ok) {
        QString why;
        for (int i = 0; i < kEach; ++i)
            *ok = append(*report, {"0", who, QString(300, QLatin1Char('v'))}, &why) && *ok;
    };
    bool ok1 = true, ok2 = true;
    std::thread one(run, first.get(), "one", &ok1);
    std::thread two(run, second.get(), "two", &ok2);
    one.join();
    two.join();
    EXPECT_TRUE(ok1 && ok2);
    const QList<QByteArray> lines = FileContents(path).split('\n');
    ASSERT_EQ(lines.size(), 2 * kEach + 2);  // header, rows, and the empty rest
    for (int i = 1; i <= 2 * kEach; ++i) {
        const QList<QByteArray> fields = lines[i].trimmed().split(',');
        ASSERT_EQ(fields.size(), 3) << lines[i].toStdString();
        EXPECT_EQ(fields[0].toInt(), i);
        EXPECT_EQ(fields[2].size(), 300);
    }
}

TEST(CsvReport, FullDiskIsReportedNotIgnored) {
    QTemporaryDir dir;
    const SmallDisk disk(dir.filePath("small").toStdString());
    if (!disk.mounted()) GTEST_SKIP() << disk.error();

    QString error;
    const QString path = QString::fromStdString(disk.path()) + "/units.csv";
    auto report = report::CsvReport::Open(path, kHeader, &error);
    ASSERT_TRUE(report) << error.toStdString();
    ASSERT_TRUE(append(*report, {"1", "ok", "19200"}, &error)) << error.toStdString();
    const QByteArray before = FileContents(path);
    // Larger than the disk: part of it reaches the file before the disk is
    // full, and is cut off again.
    EXPECT_FALSE(append(*report, {"2", "ok", QString(128 * 1024, QLatin1Char('x'))}, &error));
    EXPECT_TRUE(error.contains("units.csv")) << error.toStdString();
    EXPECT_TRUE(error.contains("No space left on device")) << error.toStdString();
    EXPECT_EQ(FileContents(path), before);
}

}  // namespace
