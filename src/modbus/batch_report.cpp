#include "batch_report.h"

#include <QFileInfo>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace report {

namespace {

// A header is short; more than this before its line end is not a report.
constexpr qint64 kMaxHeaderBytes = 64 * 1024;

bool SyncToDisk(QFile& file) {
#ifdef _WIN32
    return _commit(file.handle()) == 0;
#else
    return fsync(file.handle()) == 0;
#endif
}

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
    long long records = 0;
    bool inQuotes = false;
    bool open = false;  // a record has begun and not ended
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('"')) inQuotes = !inQuotes;  // "" toggles twice: no change
        if (!inQuotes && (c == QLatin1Char('\n') || c == QLatin1Char('\r'))) {
            if (c == QLatin1Char('\r') && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n'))
                ++i;
            ++records;
            open = false;
        } else {
            open = true;
        }
    }
    return records + (open ? 1 : 0);
}

CsvReport::CsvReport(const QString& path, int columns)
    : path_(path), file_(path), columns_(columns) {}

std::unique_ptr<CsvReport> CsvReport::Open(const QString& path, const QStringList& header,
                                           QString* error) {
    const QFileInfo info(path);
    if (info.exists() && !info.isFile()) {
        *error = QStringLiteral(
                     "%1 is not a regular file; a report must be one, so that each "
                     "row can be synced to the disk")
                     .arg(path);
        return nullptr;
    }
    std::unique_ptr<CsvReport> report(new CsvReport(path, static_cast<int>(header.size())));
    QFile& file = report->file_;
    // Append: every write lands at the end, whatever else has the file open.
    if (!file.open(QIODevice::ReadWrite | QIODevice::Append)) {
        *error = QStringLiteral("cannot open %1: %2").arg(path, file.errorString());
        return nullptr;
    }
    const qint64 size = file.size();
    if (size == 0) {
        if (!report->WriteAll(CsvRecord(header).toUtf8(), error)) return nullptr;
        return report;
    }
    file.seek(0);
    const QByteArray head = file.read(kMaxHeaderBytes);
    bool complete = false;
    const QStringList found = ParseFirstRecord(QString::fromUtf8(head), &complete);
    if (complete && found == header) {
        file.seek(0);
        report->rows_ = CountRecords(QString::fromUtf8(file.readAll())) - 1;
    }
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
    // A row cut short by a crash has no line end; the next row starts on a
    // line of its own rather than being glued to it.
    file.seek(size - 1);
    const QByteArray last = file.read(1);
    if (last != "\n" && !report->WriteAll(QByteArrayLiteral("\r\n"), error)) return nullptr;
    return report;
}

bool CsvReport::Append(const QStringList& row, QString* error) {
    QStringList fields = row;
    while (fields.size() < columns_) fields << QString();
    return WriteAll(CsvRecord(fields).toUtf8(), error);
}

bool CsvReport::WriteAll(const QByteArray& bytes, QString* error) {
    const bool ok = file_.write(bytes) == bytes.size() && file_.flush() && SyncToDisk(file_);
    if (!ok) {
        *error = QStringLiteral("cannot write the report %1: %2").arg(path_, file_.errorString());
        file_.unsetError();
    }
    return ok;
}

}  // namespace report
