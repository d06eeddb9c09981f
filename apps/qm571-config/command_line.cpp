/*
 * Turns the program's arguments into a CommandLine value, using a QCommandLineParser, before any
 * window exists. Help, version and usage errors are printed here and become the Exit action with
 * its status. --list-ports becomes the ListPorts action, and anything else keeps the Window
 * default. Qt's own GUI options are registered but hidden, so they reach QApplication later
 * instead of failing here. The cases are checked in a fixed order: errors first, then help,
 * version and list-ports, so "--help foo" reports the stray argument instead of printing help.
 */
#include "command_line.h"

#include <QCommandLineParser>
#include <cstdio>

using namespace qm571;

namespace {

// Options QApplication itself takes (it removes them from the arguments when
// the window starts). They are accepted but not listed, so that e.g.
// "-style fusion" keeps working.
QList<QCommandLineOption> QtGuiOptions() {
    QList<QCommandLineOption> options;
    // These take a value, so "-style fusion" consumes "fusion" too; otherwise the word would be
    // left as a positional argument and rejected as unexpected.
    for (const char* name : {"platform", "platformpluginpath", "platformtheme", "plugin",
                             "qmljsdebugger", "qwindowgeometry", "qwindowicon", "qwindowtitle",
                             "session", "display", "geometry", "style", "stylesheet"}) {
        options.append(QCommandLineOption(QString::fromLatin1(name), QString(), "value"));
    }
    for (const char* name : {"reverse", "widgetcount", "nograb", "dograb"})
        options.append(QCommandLineOption(QString::fromLatin1(name)));
    // Hidden so that --help lists only the tool's own options.
    for (QCommandLineOption& option : options) option.setFlags(QCommandLineOption::HiddenFromHelp);
    return options;
}

// Appended to the parser's generated help text when --help is given.
const char kHelpTail[] =
    "\n"
    "Without options the window starts. The tool numbers serial ports like\n"
    "Windows does (COM1, COM2, ...); the section [Ports] of the settings file\n"
    "maps numbers to devices, e.g. COM3=/dev/ttyUSB0. Settings file:\n"
    "$XDG_CONFIG_HOME/qm571-config/qm571-config.conf.\n"
    "\n"
    "The window speaks the language of the locale (LANGUAGE, LC_ALL, LC_MESSAGES,\n"
    "LANG): Chinese for zh* and the C/POSIX locale, English for others; --lang\n"
    "overrides it.\n"
    "\n"
    "Exit status: 0 on success, 1 when --list-ports finds no port that opens,\n"
    "2 when the command line cannot be used.\n";

// Flushed at once so each message is complete on its stream as soon as it is printed.
void Print(std::FILE* stream, const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

}  // namespace

CommandLine ParseCommandLine(const QStringList& arguments) {
    QCommandLineParser parser;
    // Single-dash words are Qt's own options ("-style fusion"), not bundles
    // of one-letter switches.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(
        "Configuration tool for the QM571 dual-host data buffer exchanger: reads and writes\n"
        "its three channels' line settings and its work mode over Modbus RTU.");
    const QCommandLineOption help({"h", "help"}, "Show this help and exit.");
    const QCommandLineOption version({"v", "version"}, "Show the version and exit.");
    const QCommandLineOption listPorts(
        "list-ports",
        "List the ports that open now, one per line as COM<n><TAB><device>, and exit.");
    parser.addOption(help);
    parser.addOption(version);
    parser.addOption(listPorts);
    const QCommandLineOption lang("lang", "Window language: zh (Chinese) or en (English).",
                                  "zh|en");
    parser.addOption(lang);
    parser.addOptions(QtGuiOptions());

    CommandLine result;
    // parse() rather than process(): process() would print and exit on its own, whereas here the
    // stream, the wording and the exit status stay under this function's control.
    const bool parsed = parser.parse(arguments);
    // The language is only set when --lang is given. An unknown value, e.g. "--lang fr", leaves it
    // empty, which the next line turns into badLanguage.
    if (parsed && parser.isSet(lang)) result.language = ParseLanguageName(parser.value(lang));
    const bool badLanguage = parsed && parser.isSet(lang) && !result.language;
    // The tool takes no positional arguments, so "qm571-config foo" fails with "Unexpected
    // argument 'foo'." Only the first stray argument is named.
    if (!parsed || !parser.positionalArguments().isEmpty() || badLanguage) {
        const QString error =
            !parsed ? parser.errorText()
            : badLanguage
                ? QStringLiteral("--lang takes zh or en, not '%1'.").arg(parser.value(lang))
                : QStringLiteral("Unexpected argument '%1'.")
                      .arg(parser.positionalArguments().constFirst());
        // Only the first line of the help text is shown, the one with the usage synopsis.
        const QString usage = parser.helpText().section('\n', 0, 0);
        Print(
            stderr,
            QStringLiteral("qm571-config: %1\n%2\nTry 'qm571-config --help'.\n").arg(error, usage));
        result.action = CommandLine::Action::Exit;
        result.exitCode = kUsageExitCode;
    } else if (parser.isSet(help)) {
        Print(stdout, parser.helpText() + QString::fromLatin1(kHelpTail));
        result.action = CommandLine::Action::Exit;
    } else if (parser.isSet(version)) {
        Print(stdout, QStringLiteral("qm571-config " QM571_VERSION "\n"));
        result.action = CommandLine::Action::Exit;
    } else if (parser.isSet(listPorts)) {
        // No exit status is set here; the listing and its status are left to the caller.
        result.action = CommandLine::Action::ListPorts;
    }
    return result;
}
