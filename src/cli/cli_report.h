// What becomes of a qm571ctl run's words: lines for a person on standard
// output, messages and errors on standard error, or one JSON document.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include "cli/cli.h"

namespace qm571 {

// Text as it may be printed for a person: every control character, C1 or
// bidirectional control escaped (text/escape.h), so that nothing that came
// from a file, a server or a certificate can forge or hide a line. The
// report's lines, messages and errors all pass through it; JSON does not.
QString Shown(const QString& text);

class Report {
public:
    Report(CliIo& io, bool json, const QString& command);
    // A line of standard output for a person; JSON runs leave it out.
    // Lines, messages and errors are printed Shown().
    void line(const QString& text);
    // A line of tab-separated fields, each Shown() (a tab inside one too).
    void row(const QStringList& fields);
    // A message on standard error (always).
    void message(const QString& text);
    // An error, prefixed with the program's name: on standard error, and
    // (as it is) the JSON document's "error".
    void error(const QString& text);
    // Progress on standard error, only when it is a terminal; `overwrite`
    // rewrites the current line.
    void progress(const QString& text, bool overwrite = false);
    void endProgress();
    QJsonObject& doc() { return doc_; }
    bool json() const { return json_; }
    // Prints the JSON document (when asked for) and gives `code` back.
    int finish(int code);

private:
    CliIo& io_;
    bool json_;
    bool progressOpen_ = false;
    QJsonObject doc_;
};

// The keys a command's JSON document always has, success or not, with their
// empty values: "port" {name, path} for the commands that open one,
// "parameters", the four lists of a write, and so on.
void DefaultKeys(QJsonObject& doc, const QString& command);

}  // namespace qm571
