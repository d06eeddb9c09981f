// The batch report: a CSV file (RFC 4180) with one header line and one row per
// configured unit. Rows are only ever appended, and each is on the disk
// (flushed and synced) before append() returns, so that a crash or a pulled
// plug loses no finished unit. An existing report is appended to only when its
// header is the same, field for field: rows of another profile never mix in.
#pragma once

#include <QFile>
#include <QString>
#include <QStringList>
#include <memory>

namespace report {

// One field as RFC 4180 writes it: quoted when it holds a comma, a double
// quote, a line end or leading/trailing space; quotes inside doubled.
QString CsvField(const QString& text);
// Fields joined by commas, ended by CRLF.
QString CsvRecord(const QStringList& fields);
// The fields of the first record of `text`, quoted fields (with commas, quotes
// and line ends inside) taken apart. `complete` tells whether the record's
// line end was in `text`.
QStringList ParseFirstRecord(const QString& text, bool* complete = nullptr);
// How many records `text` holds: line ends outside quotes, plus a last
// record without one. A CR LF is one line end.
long long CountRecords(const QString& text);

class CsvReport {
public:
    // Opens `path` for appending, creating it with `header` when it is missing
    // or empty. Refuses (nullptr, `error` set, the file untouched) a path that
    // is not a regular file and a file whose first record is not `header`.
    static std::unique_ptr<CsvReport> Open(const QString& path, const QStringList& header,
                                           QString* error);

    // Appends one row (as many fields as the header) and waits until it is on
    // the disk. False, with `error`, when it could not be stored whole.
    bool Append(const QStringList& row, QString* error);

    const QString& path() const { return path_; }
    // Rows in the file, those of earlier runs included (a row cut short by a
    // crash counts): the next unit's sequence number follows them.
    long long rows() const { return rows_; }

private:
    CsvReport(const QString& path, int columns);
    bool WriteAll(const QByteArray& bytes, QString* error);

    QString path_;
    QFile file_;
    int columns_;
    long long rows_ = 0;
};

}  // namespace report
