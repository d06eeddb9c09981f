#include "modbus/batch_report.h"

#include "files/files.h"
#include "protocol/plain_text.h"
#include "text/escape.h"

namespace qm571 {

namespace report {

namespace {

// A header is short; more than this before its line end is not a report.
constexpr qint64 kMaxHeaderBytes = 64 * 1024;

}  // namespace

QString CsvField(const QString& text) {
    const bool quote = text.contains(QLatin1Char(',')) || text.contains(QLatin1Char('"')) ||
                       text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r')) ||
                       text.startsWith(QLatin1Char(' ')) || text.endsWith(QLatin1Char(' '));
    if (!quote) return text;
    QString quoted = text;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString CsvText(const QString& text) {
    static const QString kFormulaStart = QStringLiteral("=+-@\t\r");
    const QString shown = QString::fromStdString(qm571::text::Escaped(text.toStdString()));
    return !text.isEmpty() && kFormulaStart.contains(text.front()) ? QLatin1Char('\'') + shown
                                                                   : shown;
}

QString CsvRecord(const QStringList& fields) {
    QStringList out;
    out.reserve(fields.size());
    for (const QString& field : fields) out << CsvField(field);
    return out.join(QLatin1Char(',')) + QStringLiteral("\r\n");
}

QStringList ParseFirstRecord(const QString& text, bool* complete) {
    QStringList fields;
    QString field;
    bool inQuotes = false;
    if (complete) *complete = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (inQuotes) {
            if (c != QLatin1Char('"')) {
                field += c;
            } else if (i + 1 < text.size() && text[i + 1] == QLatin1Char('"')) {
                field += c;
                ++i;
            } else {
                inQuotes = false;
            }
        } else if (c == QLatin1Char('"')) {
            inQuotes = true;
        } else if (c == QLatin1Char(',')) {
            fields << field;
            field.clear();
        } else if (c == QLatin1Char('\n') || c == QLatin1Char('\r')) {
            if (complete) *complete = true;
            break;
        } else {
            field += c;
        }
    }
    fields << field;
    return fields;
}

long long CountRecords(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    const Records records = ScanRecords(bytes);
    return records.whole + (records.wholeEnd < bytes.size() ? 1 : 0);
}

Records ScanRecords(const QByteArray& bytes) {
    Records out;
    bool inQuotes = false;
    qsizetype start = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '"') inQuotes = !inQuotes;  // "" toggles twice: no change
        if (inQuotes || c != '\n') continue;
        ++out.whole;
        out.lastStart = start;
        start = out.wholeEnd = i + 1;
    }
    return out;
}

std::vector<Record> SplitRecords(const QByteArray& bytes) {
    std::vector<Record> out;
    const qsizetype size = bytes.size();
    long long line = 1;
    qsizetype i = 0;
    while (i < size) {
        Record r;
        r.start = i;
        r.line = line;
        QByteArray field;
        enum class At { FieldStart, Unquoted, Quoted, AfterQuote } at = At::FieldStart;
        bool closed = false;  // its fields are all taken
        const auto endField = [&] {
            r.fields << QString::fromUtf8(field);
            field.clear();
        };
        for (; i < size; ++i) {
            const char c = bytes[i];
            if (c == '\n') ++line;
            if (at == At::Quoted) {
                if (c != '"') {
                    field += c;
                } else if (i + 1 < size && bytes[i + 1] == '"') {
                    field += c;
                    ++i;
                } else {
                    at = At::AfterQuote;
                }
                continue;
            }
            // Outside quotes: a line end (CR LF or LF) ends the record; a CR
            // that is the last byte is the first half of one.
            const bool lineEnd = c == '\n' || (c == '\r' && i + 1 < size && bytes[i + 1] == '\n');
            if (lineEnd || (c == '\r' && i + 1 == size)) {
                endField();
                closed = true;
                r.ended = lineEnd;
                if (lineEnd && c == '\r') {
                    ++i;
                    ++line;
                }
                ++i;
                break;
            }
            if (c == ',') {
                endField();
                at = At::FieldStart;
            } else if (at == At::FieldStart && c == '"') {
                at = At::Quoted;
            } else if (at == At::AfterQuote || c == '"' || c == '\r') {
                r.problem = at == At::AfterQuote ? QStringLiteral("text after a closing quote")
                            : c == '"'           ? QStringLiteral("a stray double quote")
                                                 : QStringLiteral("a carriage return alone");
                // Where it ends cannot be told from its quotes: at the next
                // line feed.
                const qsizetype lf = bytes.indexOf('\n', i);
                i = lf < 0 ? size : lf + 1;
                r.ended = lf >= 0;
                if (lf >= 0) ++line;
                closed = true;
                break;
            } else {
                field += c;
                at = At::Unquoted;
            }
        }
        if (!closed) {
            // The bytes ran out before a line end.
            if (at == At::Quoted) r.problem = QStringLiteral("a quoted field never closed");
            endField();
        }
        r.end = i;
        out.push_back(std::move(r));
    }
    return out;
}

CsvReport::CsvReport(const QString& path, int columns,
                     std::unique_ptr<qm571::files::AppendFile> file)
    : path_(path), file_(std::move(file)), columns_(columns) {}

CsvReport::~CsvReport() = default;

QString CsvReport::Failure(const qm571::files::Result& r) const {
    if (failureText_) return failureText_(r);
    return QStringLiteral("cannot write the report %1: %2").arg(path_, r.cause());
}

std::unique_ptr<CsvReport> CsvReport::Open(const QString& path, const QStringList& header,
                                           QString* error, RowCheck wholeRow) {
    namespace files = qm571::files;
    files::Result opened;
    auto file = files::AppendFile::Open(path, &opened);
    if (!file) {
        *error = opened.refusal == files::Refusal::NotRegular
                     ? QStringLiteral(
                           "%1 is not a regular file; a report must be one, so that each "
                           "row can be synced to the disk")
                           .arg(path)
                     : QStringLiteral("cannot open %1: %2").arg(path, opened.cause());
        return nullptr;
    }
    std::unique_ptr<CsvReport> report(
        new CsvReport(path, static_cast<int>(header.size()), std::move(file)));
    report->wholeRow_ = std::move(wholeRow);
    const auto lock = report->file_->lock();
    QByteArray content;
    if (const files::Result r = report->file_->readAll(&content); !r.ok()) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, r.cause());
        return nullptr;
    }
    if (content.isEmpty()) {
        if (const files::Result r = report->file_->append(CsvRecord(header).toUtf8()); !r.ok()) {
            *error = report->Failure(r);
            return nullptr;
        }
        return report;
    }
    bool complete = false;
    const QStringList found =
        ParseFirstRecord(QString::fromUtf8(content.left(kMaxHeaderBytes)), &complete);
    if (!complete || found != header) {
        *error = QStringLiteral(
                     "%1 is a report with other columns (another profile's "
                     "parameters?); it is left as it is: choose another file")
                     .arg(path);
        if (complete) {
            *error += QStringLiteral("\n  its header: %1  this batch's: %2")
                          .arg(found.join(QLatin1Char(',')), header.join(QLatin1Char(',')));
        }
        return nullptr;
    }
    if (!report->Mend(content, &report->mended_, error)) return nullptr;
    return report;
}

bool CsvReport::Mend(QByteArray& content, QString* removed, QString* error) {
    // Every line before the last line end must be a row; only what follows
    // it, a last line a crash left without its line end, may be mended.
    const qsizetype tail = content.lastIndexOf('\n') + 1;
    const std::vector<Record> records = SplitRecords(content);
    for (std::size_t i = 1; i < records.size(); ++i) {
        const Record& r = records[i];
        if (r.start >= tail) break;
        QString problem = r.problem;
        if (problem.isEmpty() && !r.ended)
            problem = QStringLiteral("a row over several lines without its line end");
        if (problem.isEmpty() && r.fields.size() != columns_)
            problem = QStringLiteral("%1 fields where the header has %2")
                          .arg(r.fields.size())
                          .arg(columns_);
        if (problem.isEmpty()) continue;
        const QByteArray text = content.mid(r.start, r.end - r.start);
        *error =
            QStringLiteral(
                "%1: line %2 is not a row of the report (%3): %4; the report is left as "
                "it is: mend that line or choose another file")
                .arg(path_)
                .arg(r.line)
                .arg(problem,
                     QString::fromStdString(qm571::text::Quoted(text.trimmed().toStdString())));
        return false;
    }
    if (tail == content.size()) return true;
    const Record& last = records.back();
    if (last.problem.isEmpty() && last.fields.size() == columns_ &&
        (!wholeRow_ || wholeRow_(last.fields))) {
        // The row is whole; only its line end (or the LF of it) is missing.
        const QByteArray end = content.endsWith('\r') ? QByteArray("\n") : QByteArray("\r\n");
        if (const qm571::files::Result r = file_->append(end); !r.ok()) {
            *error = Failure(r);
            return false;
        }
        content += end;
        return true;
    }
    // A row that was never written whole (a crash, a full disk) is cut off,
    // so that it can neither pass for a recorded unit nor have the next row
    // glued to it.
    const QString torn = QString::fromUtf8(content.mid(tail)).trimmed();
    if (const qm571::files::Result r = file_->truncate(tail); !r.ok()) {
        *error = Failure(r);
        return false;
    }
    content.truncate(tail);
    if (removed) *removed = torn;
    return true;
}

long long CsvReport::NextSeq(const QByteArray& content) {
    std::vector<Record> records = SplitRecords(content);
    // A last line without its line end is no row yet.
    if (!records.empty() && !records.back().ended) records.pop_back();
    if (records.size() <= 1) return 1;  // the header alone
    // The last row's number goes on, whatever came before it (rows of a
    // report edited by hand, or of two batches, need not be in order).
    bool number = false;
    const long long last = records.back().fields.value(0).toLongLong(&number);
    return number && last >= 0 ? last + 1 : static_cast<long long>(records.size());
}

long long CsvReport::nextSeq() const {
    const auto lock = file_->lock();
    QByteArray content;
    if (!file_->readAll(&content).ok()) return 1;
    return NextSeq(content);
}

bool CsvReport::Append(QStringList& row, QString* error) {
    // One report may take the rows of two batches at once: the number is
    // found and the row written under one lock, so numbers never repeat and
    // rows never interleave.
    const auto lock = file_->lock();
    QByteArray content;
    if (const qm571::files::Result r = file_->readAll(&content); !r.ok()) {
        *error = Failure(r);
        return false;
    }
    if (!Mend(content, nullptr, error)) return false;
    while (row.size() < columns_) row << QString();
    if (!row.isEmpty()) row[0] = QString::number(NextSeq(content));
    if (const qm571::files::Result r = file_->append(CsvRecord(row).toUtf8()); !r.ok()) {
        *error = Failure(r);
        return false;
    }
    return true;
}

}  // namespace report

}  // namespace qm571
