/*
 * Builds the plain-text help blocks: Wrap breaks text into lines of at most 79 columns, HelpRows
 * uses it to set a label column beside a wrapped description, and the exit-status, files and
 * profile sections are fixed texts passed through these two. Nothing here keeps state between
 * calls.
 */
#include "cli/cli_help.h"

#include <QStringList>

namespace qm571 {

namespace {

constexpr int kWidth = 79;
constexpr int kRightColumn = 26;

}  // namespace

// Greedy fill: a word goes on the current line unless the indent, the line, one space and the word
// would pass kWidth. With indent 2, a 70-character line and a 7-character word, 2 + 70 + 1 + 7 =
// 80 > 79, so the word starts a new line. A word longer than the width still gets a line of its
// own and overruns it, because a break needs a non-empty line. Runs of spaces collapse to one, and
// empty text gives an empty string.
QString Wrap(const QString& text, int indent) {
    const QString pad(indent, ' ');
    QString out;
    QString line;
    for (const QString& word : text.split(' ', Qt::SkipEmptyParts)) {
        if (!line.isEmpty() && indent + line.size() + 1 + word.size() > kWidth) {
            out += pad + line + "\n";
            line.clear();
        }
        line += (line.isEmpty() ? "" : " ") + word;
    }
    if (!line.isEmpty()) out += pad + line + "\n";
    return out;
}

// Each description is wrapped at indent kRightColumn, so its first line starts with 26 spaces.
// When the label leaves at least two spaces before column 26, the label is padded to 26 and those
// 26 spaces are cut off the wrapped text, putting the first line beside the label. For example, "
// 0" is 3 long and 3 + 2 <= 26. A longer label gets a line of its own, with the whole description
// indented below it.
QString HelpRows(const std::vector<std::pair<QString, QString>>& rows) {
    QString out;
    for (const auto& [left, right] : rows) {
        const QString head = "  " + left;
        const QString body = Wrap(right, kRightColumn);
        if (head.size() + 2 <= kRightColumn)
            out += head.leftJustified(kRightColumn) + body.mid(kRightColumn);
        else
            out += head + "\n" + body;
    }
    return out;
}

QString ExitStatusHelp() {
    return "Exit status:\n" +
           HelpRows({{"0", "done"},
                     {"1", "the device answered with an error, or verify found differences"},
                     {"2", "bad usage, parameter or profile (nothing was sent)"},
                     {"3", "no answer in time"},
                     {"4", "the port cannot be opened"},
                     {"5",
                      "a file cannot be written (dump's FILE, or standard output); an old "
                      "FILE is left as it was"},
                     {"6",
                      "the connection was lost after the port was open (a device server "
                      "closed it or stopped answering, an adapter was pulled out); a write "
                      "cut short lists what was written and what was not"},
                     {"7",
                      "audit: this program ran out of file descriptors (ulimit -n) with no "
                      "line left to wait for; nothing is said of the units and no file is "
                      "written"},
                     {"130, 143",
                      "interrupted by Ctrl-C (SIGINT) or SIGTERM: the request on the line is "
                      "answered or times out, the summary and the JSON document are written, "
                      "then the program ends by that signal; a second Ctrl-C ends it at once"}});
}

QString FilesHelp() {
    return "Files:\n" +
           Wrap(
               "$XDG_CONFIG_HOME/qm571-config/qm571-config.conf (usually "
               "~/.config/qm571-config/qm571-config.conf), the window's settings: section [Ports] "
               "maps port numbers to devices (COM3=/dev/ttyUSB0) and [Config] ComPort is the "
               "position of the window's last opened port in its list of ports that open, the "
               "default for --port. [Tls] ca=, name=, cert= and key= are the defaults of "
               "--tls-ca, --tls-name, --tls-cert and --tls-key.",
               2);
}

QString ProfileHelp() {
    return "Profiles:\n" +
           Wrap(
               "A UTF-8 text file with sections [slave], [master1], [master2] and [device], "
               "\"key = value\" lines and \"#\" comments, e.g. \"[slave]\" then \"baud = 19200\". "
               "A profile may hold only some parameters; apply writes only those.",
               2);
}

}  // namespace qm571
