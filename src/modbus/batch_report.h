// The batch report: a CSV file (RFC 4180) with one header line and one row per
// configured unit. Rows are only ever appended, and each is on the disk
// (flushed and synced) before append() returns, so that a crash or a pulled
// plug loses no finished unit; a row that could not be written whole is cut
// off again. An existing report is appended to only when its header is the
// same, field for field: rows of another profile never mix in. Two batches
// may share a report: each row is numbered and written under a lock.
//
// What a crash can leave is a last line without its line end, and nothing
// else: that line alone is mended (completed when it is a whole row, cut off
// when it is not). Any other line that is not a row of the report (an edit
// by hand with a stray quote, a row of too few fields) makes the report
// refused with that line named, and the file is left as it is: guessing
// where such a line ends could swallow the rows after it.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

namespace qm571 {

namespace files {
class AppendFile;
struct Result;
}  // namespace files

namespace report {

// One field as RFC 4180 writes it: quoted when it holds a comma, a double
// quote, a line end or leading/trailing space; quotes inside doubled.
QString CsvField(const QString& text);
// A text cell whose text came from outside (a unit's name, a port, an
// error, a difference) as a spreadsheet must take it: escaped as on a
// terminal (text/escape.h), and, when it begins with '=', '+', '-', '@', a
// tab or a CR, which a spreadsheet takes for the start of a formula, led by
// a "'" so that it stays text (OWASP's advice on CSV injection). Numbers
// (temperatures, counts, a negative time-out) are never passed through it.
QString CsvText(const QString& text);
// Fields joined by commas, ended by CRLF.
QString CsvRecord(const QStringList& fields);
// The fields of the first record of `text`, quoted fields (with commas, quotes
// and line ends inside) taken apart. `complete` tells whether the record's
// line end was in `text`.
QStringList ParseFirstRecord(const QString& text, bool* complete = nullptr);
// How many records `text` holds: line feeds outside quotes (a CR LF is one
// line end), plus a last record without one.
long long CountRecords(const QString& text);

// Where the whole records of a file's bytes end: a record ends with a line
// feed outside quotes (CR LF or LF).
struct Records {
    long long whole = 0;      // complete records
    qsizetype wholeEnd = 0;   // bytes they take; anything after is a torn record
    qsizetype lastStart = 0;  // where the last complete record begins
};
Records ScanRecords(const QByteArray& bytes);

// One record of a file's bytes, read strictly as RFC 4180 has it: a quote
// opens a field only at its start and closes it only before a comma or a
// line end. A record that breaks the rule ends at the next line feed.
struct Record {
    qsizetype start = 0;  // its first byte
    qsizetype end = 0;    // past its line end (or the last byte)
    long long line = 1;   // the line it begins on, from 1
    bool ended = false;   // its line end is there
    QString problem;      // why it breaks the rule ("a stray double quote"), or empty
    QStringList fields;
};
std::vector<Record> SplitRecords(const QByteArray& bytes);

class CsvReport {
public:
    // Opens `path` for appending, creating it with `header` when it is missing
    // or empty. Refuses (nullptr, `error` set, the file untouched) a path that
    // is not a regular file, a link the protected-symlinks rule would not
    // follow and a file whose first record is not `header`. A last row
    // without its line end (never written whole) is cut off: mended() says
    // what it held.
    // `wholeRow` (may be empty) tells whether a last line without its line
    // end holds a whole row: each of its cells passes its column's check.
    // Such a row gets its line end; any other such line is cut off. A line
    // before the last that is not a row of as many fields as the header is
    // refused, naming it.
    using RowCheck = std::function<bool(const QStringList& fields)>;
    static std::unique_ptr<CsvReport> Open(const QString& path, const QStringList& header,
                                           QString* error, RowCheck wholeRow = {});
    ~CsvReport();

    // Appends one row (padded to as many fields as the header) and waits
    // until it is on the disk. Its first field becomes its number: the last
    // row's number in the file plus one, found under the lock the row is
    // written under. False, with `error` naming the cause, when it could not
    // be stored whole; the file is then as it was before.
    bool Append(QStringList& row, QString* error);

    const QString& path() const { return path_; }
    // The number the next row will get, as the file stands now.
    long long nextSeq() const;
    // The torn last row Open() removed, or empty.
    const QString& mended() const { return mended_; }
    // How a failure to write is told, for a caller that words it in its own
    // language (called on the thread that appends); by default
    // "cannot write the report FILE: CAUSE".
    void setFailureText(std::function<QString(const qm571::files::Result&)> text) {
        failureText_ = std::move(text);
    }

private:
    CsvReport(const QString& path, int columns, std::unique_ptr<qm571::files::AppendFile> file);
    // The last line mended as Open() says; false, with why, when the file
    // is refused or could not be mended.
    bool Mend(QByteArray& content, QString* removed, QString* error);
    static long long NextSeq(const QByteArray& content);
    QString Failure(const qm571::files::Result& r) const;

    QString path_;
    std::unique_ptr<qm571::files::AppendFile> file_;
    int columns_;
    RowCheck wholeRow_;
    QString mended_;
    std::function<QString(const qm571::files::Result&)> failureText_;
};

}  // namespace report

}  // namespace qm571
