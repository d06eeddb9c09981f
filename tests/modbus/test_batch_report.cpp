// The batch report file: what a crash, a second session or another profile's
// report must never do to the rows already written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <QFile>
#include <QTemporaryDir>

#include <utility>

#include "batch_report.h"
#include "small_disk.h"

namespace {

QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

const QStringList kHeader{"seq", "result", "slave.baud"};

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
        ASSERT_TRUE(first->Append({"1", "ok", "19200"}, &error)) << error.toStdString();
        // On the disk before the writer is gone: another reader sees the row.
        EXPECT_EQ(contents(path), "seq,result,slave.baud\r\n1,ok,19200\r\n");
    }
    auto second = report::CsvReport::Open(path, kHeader, &error);
    ASSERT_TRUE(second) << error.toStdString();
    EXPECT_EQ(second->rows(), 1);  // the next unit's number follows the rows already there
    ASSERT_TRUE(second->Append({"2", "differs", "9600, was \"19200\""}, &error));
    EXPECT_EQ(contents(path),
              "seq,result,slave.baud\r\n1,ok,19200\r\n2,differs,\"9600, was \"\"19200\"\"\"\r\n");

    // A header written by another program, quoted where it need not be and
    // with bare line feeds, is still the same header.
    const QString other = dir.filePath("quoted.csv");
    writeFile(other, "\"seq\",result,\"slave.baud\"\n1,ok,19200\n");
    ASSERT_TRUE(report::CsvReport::Open(other, kHeader, &error)) << error.toStdString();
    EXPECT_EQ(contents(other), "\"seq\",result,\"slave.baud\"\n1,ok,19200\n");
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
        writeFile(path, existing);
        QString error;
        EXPECT_FALSE(report::CsvReport::Open(path, kHeader, &error)) << existing.toStdString();
        EXPECT_TRUE(error.contains(path)) << error.toStdString();
        EXPECT_EQ(contents(path), existing);
    }
    // Not a regular file: no row could be synced to the disk.
    QString error;
    EXPECT_FALSE(report::CsvReport::Open(dir.path(), kHeader, &error));
    const QString fifo = dir.filePath("fifo");
    ASSERT_EQ(mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    EXPECT_FALSE(report::CsvReport::Open(fifo, kHeader, &error));
    EXPECT_TRUE(error.contains("regular file")) << error.toStdString();
}

TEST(CsvReport, RowCutShortByACrashIsNotGluedToTheNext) {
    QTemporaryDir dir;
    const QString path = dir.filePath("units.csv");
    writeFile(path, "seq,result,slave.baud\r\n1,ok,19200\r\n2,o");
    QString error;
    auto report = report::CsvReport::Open(path, kHeader, &error);
    ASSERT_TRUE(report) << error.toStdString();
    EXPECT_EQ(report->rows(), 2);
    ASSERT_TRUE(report->Append({"3", "ok", "19200"}, &error));
    EXPECT_EQ(contents(path), "seq,result,slave.baud\r\n1,ok,19200\r\n2,o\r\n3,ok,19200\r\n");
}

TEST(CsvReport, FullDiskIsReportedNotIgnored) {
    QTemporaryDir dir;
    const SmallDisk disk(dir.filePath("small").toStdString());
    if (!disk.mounted()) GTEST_SKIP() << disk.error();

    QString error;
    const QString path = QString::fromStdString(disk.path()) + "/units.csv";
    auto report = report::CsvReport::Open(path, kHeader, &error);
    ASSERT_TRUE(report) << error.toStdString();
    ASSERT_TRUE(report->Append({"1", "ok", "19200"}, &error)) << error.toStdString();
    disk.fill();
    EXPECT_FALSE(report->Append({"2", "ok", QString(8192, QLatin1Char('x'))}, &error));
    EXPECT_TRUE(error.contains("units.csv")) << error.toStdString();
}

}  // namespace
