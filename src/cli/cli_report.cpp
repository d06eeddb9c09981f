/*
 * Carries a run's words to a person or into one JSON document. Report sends lines and
 * tab-separated rows to standard output only when the run is not in JSON mode, and sends messages
 * and errors to standard error in every mode, each passed through Shown's escaping. It keeps track
 * of a progress line left open on a terminal and ends that line before any message, error or
 * finish, so the next text starts on its own line. finish prints the document once, at the end.
 * DefaultKeys fills in the keys a command's document carries even when the run fails early.
 */
#include "cli/cli_report.h"

#include <QJsonArray>
#include <QJsonDocument>

#include "text/escape.h"

namespace qm571 {

Report::Report(CliIo& io, bool json, const QString& command) : io_(io), json_(json) {
    // A run with no command name records a JSON null as "command", not an empty string.
    doc_["command"] = command.isEmpty() ? QJsonValue() : QJsonValue(command);
}

QString Shown(const QString& text) {
    return QString::fromStdString(text::Escaped(text.toStdString()));
}

void Report::line(const QString& text) {
    if (!json_) io_.out(Shown(text) + "\n");
}

void Report::row(const QStringList& fields) {
    QStringList shown;
    for (const QString& field : fields) shown << Shown(field);
    if (!json_) io_.out(shown.join('\t') + "\n");
}

void Report::message(const QString& text) {
    endProgress();
    io_.err(Shown(text) + "\n");
}

// Only the first error of a run reaches the document's "error"; later errors still go to standard
// error.
void Report::error(const QString& text) {
    endProgress();
    io_.err("qm571ctl: " + Shown(text) + "\n");
    // JSON's own escaping carries the text as it is.
    if (!doc_.contains("error")) doc_["error"] = text;
}

void Report::progress(const QString& text, bool overwrite) {
    if (!io_.stderrTerminal) return;
    if (overwrite) {
        // "\r\033[K" returns to the start of the line and clears it, so a shorter countdown leaves
        // no tail of a longer one; no newline is written, and progressOpen_ remembers that one is
        // owed.
        io_.err("\r\033[K" + text);
        progressOpen_ = true;
        return;
    }
    endProgress();
    io_.err(text + "\n");
}

void Report::endProgress() {
    if (!progressOpen_) return;
    progressOpen_ = false;
    io_.err("\n");
}

int Report::finish(int code) {
    endProgress();
    if (json_) {
        doc_["exit_code"] = code;
        // "error" is always present in a JSON document, as null when the run reported none.
        if (!doc_.contains("error")) doc_["error"] = QJsonValue::Null;
        // batch writes JSON Lines: its objects per unit, then this one.
        const bool lines = doc_["command"].toString() == QLatin1String("batch");
        // A batch run's final object is marked as the summary and printed compact on one line, so
        // it follows the per-unit objects as another JSON Lines record.
        if (lines) doc_["type"] = QStringLiteral("summary");
        io_.out(QString::fromUtf8(QJsonDocument(doc_).toJson(lines ? QJsonDocument::Compact
                                                                   : QJsonDocument::Indented)) +
                (lines ? QStringLiteral("\n") : QString()));
    }
    return code;
}

// The command with no name and "ports" get no "port" key; journal and audit return before it.
// Search gets "port" but no "station"; every later command gets both.
void DefaultKeys(QJsonObject& doc, const QString& command) {
    if (command.isEmpty() || command == "ports") {
        if (command == "ports") doc["ports"] = QJsonArray();
        return;
    }
    if (command == "journal") {
        doc["records"] = QJsonArray();
        return;
    }
    if (command == "audit") {
        for (const char* key : {"fleet", "csv", "prometheus"}) doc[key] = QJsonValue();
        doc["units"] = QJsonArray();
        doc["summary"] = QJsonObject();
        return;
    }
    doc["port"] = QJsonObject{{"name", QJsonValue()}, {"path", QJsonValue()}};
    if (command == "search") {
        doc["tries"] = QJsonArray();
        doc["found"] = QJsonValue();
        return;
    }
    doc["station"] = QJsonValue();
    if (command == "get" || command == "dump") doc["parameters"] = QJsonArray();
    if (command == "dump") {
        doc["skipped"] = QJsonArray();
        doc["file"] = QJsonValue();
    }
    if (command == "batch") {
        doc["report"] = QJsonValue();
        doc["units"] = 0;
        doc["counts"] = QJsonObject();
    }
    if (command == "set" || command == "apply")
        for (const char* list : {"written", "refused", "sent_unanswered", "not_sent"})
            doc[list] = QJsonArray();
}

}  // namespace qm571
