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

// A row that was never written whole (a crash, a full disk) is cut off when
// the report is opened, and said; the next row takes its place.
TEST(CsvReport, RowCutShortByACrashIsRemovedAndSaid) {
    QTemporaryDir dir;
    const QString path = dir.filePath("units.csv");
    PutFile(path, "seq,result,slave.baud\r\n1,ok,19200\r\n2,o");
    QString error;
    auto report = report::CsvReport::Open(path, kHeader, &error);
    ASSERT_TRUE(report) << error.toStdString();
    EXPECT_EQ(report->mended(), "2,o");
    EXPECT_EQ(FileContents(path), "seq,result,slave.baud\r\n1,ok,19200\r\n");
    EXPECT_EQ(report->nextSeq(), 2);
    ASSERT_TRUE(append(*report, {"3", "ok", "19200"}, &error));
    EXPECT_EQ(FileContents(path), "seq,result,slave.baud\r\n1,ok,19200\r\n2,ok,19200\r\n");
    // A whole report is left as it is.
    report = report::CsvReport::Open(path, kHeader, &error);
    ASSERT_TRUE(report) << error.toStdString();
    EXPECT_EQ(report->mended(), "");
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
