// Command-line parsing: the common options, then the command and its own
// options (common options are accepted after the command too), and the help
// texts. The manual page (packaging/man/qm571ctl.1.in) is written by hand and
// says more; the package's check makes it name every option these list.
#include "cli/cli.h"

#include <QCommandLineParser>
#include <QRegularExpression>
#include <QSettings>
#include <vector>

#include "cli/cli_audit.h"
#include "cli/cli_batch.h"
#include "cli/cli_commands.h"
#include "cli/cli_help.h"
#include "cli/cli_journal.h"
#include "cli/cli_params.h"
#include "cli/cli_profile.h"
#include "cli/cli_session.h"
#include "serial/link.h"
#include "serial/tls_config.h"
#include "text/number.h"

namespace qm571 {

namespace {

// One option as the parser and the help both take it: a name of one character is shown as "-v", a
// longer one as "--verbose", and an empty valueName makes it a flag that takes no value (see
// ToOption).
struct OptionSpec {
    QStringList names;
    QString valueName;  // empty for a flag
    QString description;
};

// One command's row in the table: RunCli finds it by name and calls run with the run's Context and
// the second-pass parser. The synopsis follows "qm571ctl [OPTIONS] " in usage lines, the summary
// fills ProgramHelp's list of commands, and the description and options fill CommandHelp.
struct CommandSpec {
    QString name;
    QString synopsis;  // after "qm571ctl [OPTIONS] "
    QString summary;   // one line, for the program's help
    QString description;
    std::vector<OptionSpec> options;
    int (*run)(Context&, const QCommandLineParser&);
};

// Built once, on the first call, and returned by reference, so every caller shares one list. Both
// passes of RunCli register all of these, which is why a common option works before and after the
// command word; the order here is the order of the help.
const std::vector<OptionSpec>& GlobalOptionSpecs() {
    static const std::vector<OptionSpec> specs{
        {{"port"},
         "COMn|PATH",
         "The serial port: a number as the window lists it (COM3, or just 3), a device path "
         "(/dev/ttyUSB0), or a serial device server's port: rfc2217://HOST:PORT (RFC 2217; the "
         "line settings are set on the server's port) or socket://HOST:PORT (raw TCP; the server "
         "fixes them), HOST a name, an IPv4 address or an [IPv6] address; rfc2217+tls://HOST:PORT "
         "and socket+tls://HOST:PORT are the same inside TLS (see --tls-ca). Default: the port the "
         "window opened last, named on standard error. For search: the one port to search."},
        {{"tls-ca"},
         "FILE",
         "For a +tls port: the PEM file of the CA(s) the server's certificate must be signed by "
         "(default: [Tls] ca= of the settings store, else the system's CAs). A server that is not "
         "trusted fails the open (exit 4), naming its certificate's subject and SHA-256 "
         "fingerprint. The --tls-* options are refused (exit 2) when no port of the run is a "
         "+tls port; their files must be regular files."},
        {{"tls-name"},
         "NAME",
         "For a +tls port: the name the server's certificate must carry (default: [Tls] name=, "
         "else the URL's HOST), e.g. the HOST-ser2net of ser2net's own certificates."},
        {{"tls-cert"},
         "FILE",
         "For a +tls port: the PEM client certificate to show the server (default: [Tls] "
         "cert=); needs --tls-key."},
        {{"tls-key"},
         "FILE",
         "The client certificate's PEM private key (default: [Tls] key=). Refused before "
         "connecting when group or others may read it (chmod 600), when it is encrypted or "
         "when it does not belong to --tls-cert."},
        {{"station"}, "N", "Station address 0..247 the requests go to (default 0, as the window)."},
        {{"timeout"},
         "MS",
         "How long an answer may take to begin, in milliseconds (default 1000; for search the "
         "window's wait for its rate)."},
        {{"connect-timeout"},
         "MS",
         "How long a device server may take to accept the connection, in milliseconds (default "
         "3000)."},
        {{"negotiation-timeout"},
         "MS",
         "How long an rfc2217:// server may take to answer the Telnet negotiation, in "
         "milliseconds (default 2000)."},
        {{"retries"},
         "N",
         "Further attempts after no answer or a bad one (default 2). An exception answer is not "
         "retried."},
        {{"reconnect-for"},
         "S",
         "When the port goes away after it was open (a device server's connection, an adapter "
         "pulled out), batch, enter --wait and apply --verify's restart wait open it again every "
         "second for up to S seconds (default 60) and go on; then they end with exit status 6."},
        {{"baud"}, "RATE", "Line rate (default 9600)."},
        {{"parity"}, "none|odd|even", "Line parity (default none)."},
        {{"stop-bits"}, "1|2", "Line stop bits (default 2)."},
        {{"journal"},
         "FILE",
         "The change journal set, apply and batch record every write in (and the journal "
         "command reads), instead of the default $XDG_STATE_HOME/qm571/journal.jsonl. A journal "
         "named here is required: when it cannot be appended, nothing is sent (exit 5)."},
        {{"journal-max-bytes"},
         "BYTES",
         "Past this size the journal is rotated to FILE.1 (older ones to FILE.2 ... FILE.9) "
         "before the next record (default 10485760, 10 MiB)."},
        {{"no-journal"}, "", "Record nothing in the change journal in this run."},
        {{"v", "verbose"},
         "",
         "Every frame in hex on standard error, with the milliseconds since the start and the "
         "direction (sent, received, dropped)."},
        {{"json"},
         "",
         "Standard output is one JSON document for the whole run (stable keys: \"command\", "
         "\"exit_code\", \"error\" and the command's own)."},
        {{"h", "help"}, "", "Show this help (after a command: the command's help) and exit."},
        {{"version"}, "", "Show the version and exit."},
    };
    return specs;
}

// Searched by exact name in RunCli, where the last row with a matching name wins. The order here
// is the order of the program's help and of the "unknown command" message. A value name, as on
// apply's --verify, makes the parser require a value; ExpandVerify is what lets a bare --verify
// through.
const std::vector<CommandSpec>& Commands() {
    static const std::vector<CommandSpec> commands{
        {"ports",
         "ports [--no-open | --probe]",
         "list serial ports with the window's COM numbers",
         "Lists the serial ports with the numbers the window gives them: first the settings "
         "store's [Ports] section, then the system's devices (USB adapters first). Each line: "
         "the number, the device path, whether it opens now (for a device server: whether the "
         "server answers, which says nothing of the unit behind it), and what the system knows "
         "of the device (description, USB vendor and product).",
         {{{"no-open"},
           "",
           "Open no port: the list comes from the settings store and the system's device list "
           "alone, and says \"not tried\" where it would say whether the port opens. Opening a "
           "port may reset a device (many adapters toggle DTR and RTS), so shell completion "
           "uses this."},
          {{"probe"},
           "",
           "Also ask each port that opens for the unit's hardware id (one read at the line "
           "settings, --station and --timeout given): \"unit answers\" with the id, or \"no "
           "unit answers\". A device server answers whether or not its unit is on; only this "
           "read tells. With --port, only that port is listed and asked."}},
         CmdPorts},
        {"search",
         "search [--ports LIST] [--rates LIST]",
         "find the port and line rate at which the device answers",
         "Tries the ports and rates in the window's order, ports COM1 to COM16 (or the --port "
         "given) and on each the "
         "rates 300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200 (the window's list "
         "without 56000, which the serial library does not take), sending the window's probe (a "
         "read of registers 0 to 4). A port that does not open is skipped. A socket:// port, whose "
         "rate the server fixes, is probed once at that rate. The first valid answer "
         "ends the search: its port and rate are printed. On a terminal one progress line per "
         "try goes to standard error. Exit 3 when nothing answered, 4 when no port opened.",
         {{{"ports"},
           "LIST",
           "Comma-separated ports to try (COM3, 3, a device path or a device server's URL) "
           "instead of COM1..COM16."},
          {{"rates"}, "LIST", "Comma-separated line rates to try instead of the window's list."}},
         CmdSearch},
        {"enter",
         "enter [--wait SECONDS]",
         "put the device into settings mode",
         "Sends the enter-settings request (a write of 1 to register 0). The device takes it only "
         "within two seconds of being powered up, and takes new settings only after it. Exit 0 "
         "when the device took it.",
         {{{"wait"},
           "SECONDS",
           "Keep sending the request until the device answers it, for at most SECONDS, so you can "
           "power the device up whenever you are ready. The request goes out every 500 ms: a "
           "device powered up at any moment receives one well inside its two-second window. On "
           "a terminal it shows what it waits for and the time left. Exit 3 when the time ran "
           "out."}},
         CmdEnter},
        {"get",
         "get [PARAM...]",
         "read parameters",
         "Reads the named parameters (all, with the read-only ones, when none is named) and "
         "prints one \"name = value unit\" line each, the value in its unit: "
         "\"device.temperature = 25.3 °C\", \"device.idle_timeout = 100 ms (10 × 10 ms)\" "
         "(set takes the device's own units: idle_timeout=10). When the device refuses or "
         "garbles the read of a group of registers, the values of the other groups are printed "
         "all the same and the failure names the parameters it cost; the exit status is that "
         "of the failure.",
         {},
         CmdGet},
        {"set",
         "set [--enter-wait SECONDS] PARAM=VALUE...",
         "write parameters",
         "Writes the parameters in the order given. Every value is checked before anything is "
         "sent. The device must be in settings mode (see enter); new settings take effect when it "
         "is powered up again. If a write fails or the run is interrupted, four lists say what "
         "became of each parameter: written, refused by the device, sent without an answer (the "
         "device may or may not have taken it) and not sent.",
         {{{"enter-wait"},
           "SECONDS",
           "First put the device into settings mode as \"enter --wait SECONDS\" does."}},
         CmdSet},
        {"dump",
         "dump [--no-clobber] [FILE|-]",
         "save every settable parameter as a profile",
         "Reads every settable parameter and writes a profile (standard output when no FILE or "
         "\"-\" is given). A value the device holds that set would refuse is written as a "
         "commented-out line that says why, and apply leaves that parameter alone. An existing "
         "FILE is replaced only once the whole new profile is written (on a terminal this is "
         "said); if anything fails, the old file is left as it was and the exit status is 5. A "
         "path that is no regular file (a device, a FIFO, /dev/stdout) is written in place, "
         "never replaced.",
         {{{"no-clobber"}, "", "Refuse to replace an existing FILE (exit 5, nothing is sent)."}},
         CmdDump},
        {"apply",
         "apply FILE [--enter-wait SECONDS] [--verify [SECONDS]]",
         "write a profile to the device",
         "Writes every parameter the profile holds, in the profile's order. The whole profile "
         "is checked before anything is sent; a profile without parameters is refused (exit 2). "
         "If a write fails or the run is interrupted, four lists say what became of each "
         "parameter: written, refused by the device, sent without an answer (the device may or "
         "may not have taken it) and not sent.",
         {{{"enter-wait"},
           "SECONDS",
           "First put the device into settings mode as \"enter --wait SECONDS\" does."},
          {{"verify"},
           "SECONDS",
           "Afterwards ask for the device to be powered off and on, wait at most SECONDS (default "
           "60) until it has restarted, read every parameter of the profile back and print each "
           "difference; exit 1 when there is one. The restart is noticed by writing the "
           "profile's first value again every 500 ms: the device takes it (and nothing changes) "
           "until it restarts, and refuses it afterwards."}},
         CmdApply},
        {"batch",
         "batch FILE --report CSV [--units N] [--verify-wait SECONDS]",
         "configure unit after unit with a profile, recording each",
         "Configures units one after the other on the same port without a keypress: waits for a "
         "unit to take the enter-settings request (sent every 500 ms; a unit switched on more "
         "than two seconds ago is told to be switched off and on again), writes the profile as "
         "apply does, asks for the unit to be switched off and on, reads every parameter of the "
         "profile back, appends one row to the report and waits until the unit has been silent "
         "for a second (switched off or unplugged) before it waits for the next. A unit that "
         "stays connected is not configured twice; one switched off and on again counts as the "
         "next. Results: ok, differs, write-refused, lost, interrupted. Standard output gets a "
         "line per unit and a summary; with --json it is JSON Lines, an object per unit "
         "(\"type\": \"unit\") and a last one (\"type\": \"summary\"). Ctrl-C or SIGTERM "
         "records the unit in hand as interrupted, prints the summary and ends the program by "
         "the same signal. Exit status after --units: 0 when every unit was ok, 1 otherwise; 2 "
         "when the profile or the report is refused (nothing sent); 5 when a row cannot be "
         "written; 6 when the port went away and did not come back within --reconnect-for (a "
         "unit in hand when it went is recorded as interrupted).",
         {{{"report"},
           "CSV",
           "The report (required): a CSV file with a header line and one row per unit (sequence "
           "number, local time, port, hardware id, result, differing parameters, every "
           "parameter of the profile as read back). Created if missing, appended to if it "
           "exists; each row is synced to the disk before the next unit. A report whose header "
           "differs (another profile) is refused and left as it is."},
          {{"units"}, "N", "Stop after N units (default: run until Ctrl-C or SIGTERM)."},
          {{"verify-wait"},
           "SECONDS",
           "How long to wait for each unit to restart after the power cycle is asked for "
           "(default 60); a unit not seen restarting in time is recorded as lost."}},
         CmdBatch},
        {"journal",
         "journal [FILE...] [--unit ID] [--port PORT] [--parameter NAME] [--since TIME] "
         "[--until TIME] [--verify]",
         "show the change journal, or check its chain",
         "Shows the records of the change journal (default: the --journal FILE or the default "
         "journal, its rotated files first), oldest first, one line each: time, user, front "
         "end, port, hardware id, parameter, previous and new value, outcome. Text from the "
         "file is shown with control characters escaped. --json gives the records as they are "
         "stored. With --verify the chain is checked across the files in the order given "
         "(rotated files first, FILE.9 ... FILE.1, FILE): exit 0 when it is whole, 1 naming the "
         "first record that was changed, removed, inserted or reordered. A torn last line (an "
         "append a crash cut short) is named and is no break. Exit 2 when a file cannot be "
         "read.",
         {{{"unit"}, "ID", "Only the records of this hardware id."},
          {{"parameter"}, "NAME", "Only the records of this parameter (e.g. master1.parity)."},
          {{"since"}, "TIME", "Only records at or after TIME (RFC 3339, or a date)."},
          {{"until"}, "TIME", "Only records at or before TIME."},
          {{"verify"}, "", "Check the chain instead of showing the records."}},
         CmdJournal},
        {"audit",
         "audit FLEET [--jobs N] [--unit NAME]... [--csv FILE] [--prometheus FILE]",
         "check every unit of a fleet file against its profile, reads only",
         "Reads, for every unit of the fleet file, each parameter of its profile, its hardware "
         "id and both temperatures, and compares: reads only, never a write and never the "
         "enter-settings request, so running units are not touched. Units on different ports "
         "are read at the same time (at most --jobs ports open at once); units that share a "
         "port (the device a path leads to, under any name, or a URL's scheme, host and port) "
         "are read one after another on one connection. Each unit gets one result: ok; "
         "differs (each differing parameter with the unit's and the profile's value); swapped "
         "(the hardware id is not the fleet file's); unreachable (the port does not open or "
         "the server does not connect); silent (no answer); refused (an exception answer); "
         "partial (some groups read, then it stopped answering); interrupted. Standard output: "
         "one line per unit, sorted by name, and a summary; on a terminal a progress line on "
         "standard error. Ctrl-C or SIGTERM lets the frames on the lines finish, records the "
         "units not done as interrupted, prints everything (the --prometheus FILE is then left "
         "as it was) and ends the program by the same signal. Exit status: 0 every unit ok, 1 "
         "any other result, 2 bad usage or fleet file (nothing sent), 5 an output file not "
         "written, 7 out of file descriptors (no unit printed, no file written).",
         {{{"jobs"},
           "N",
           "Ports open at once (default 1024), lowered with a message to what the limit of open "
           "files allows (its soft limit is raised to the hard one first)."},
          {{"unit"},
           "NAME",
           "Audit only this unit of the fleet file (may be given more than once)."},
          {{"csv"},
           "FILE",
           "Also write one RFC 4180 row per unit to FILE (name, port, station, result, "
           "hardware id, temperatures, differences, error), replacing it only once the whole "
           "new file is written. A FIFO's reader is waited for at most 60 s; a signal ends "
           "the wait. FILE may not be the fleet file or a profile."},
          {{"prometheus"},
           "FILE",
           "Also write the results in the Prometheus text format to FILE, replaced whole (a "
           "temporary file beside it, synced, renamed over it), for node_exporter's textfile "
           "collector: qm571_unit_up, qm571_unit_settings_match, qm571_unit_parameter_differs, "
           "qm571_unit_temperature_celsius, qm571_unit_result (a state set of the results), "
           "qm571_unit_info, qm571_audit_duration_seconds, "
           "qm571_audit_last_run_timestamp_seconds. A FIFO is written as for --csv."}},
         CmdAudit},
    };
    return commands;
}

// The constructor chosen decides how the parser reads the option: with a value name, "--baud"
// takes the next argument (or "=RATE") as its value; without one, it is a switch that isSet
// reports.
QCommandLineOption ToOption(const OptionSpec& s) {
    return s.valueName.isEmpty() ? QCommandLineOption(s.names, s.description)
                                 : QCommandLineOption(s.names, s.description, s.valueName);
}

// Builds one help row per option: {"v","verbose"} gives "-v, --verbose", and {"baud"} with "RATE"
// gives "--baud RATE". HelpRows lays out the left column and the descriptions.
QString OptionsHelp(const std::vector<OptionSpec>& specs) {
    std::vector<std::pair<QString, QString>> rows;
    for (const OptionSpec& s : specs) {
        QStringList forms;
        for (const QString& n : s.names) forms << (n.size() == 1 ? "-" : "--") + n;
        QString left = forms.join(", ");
        if (!s.valueName.isEmpty()) left += " " + s.valueName;
        rows.emplace_back(left, s.description);
    }
    return HelpRows(rows);
}

// The sections appear in this order: usage, the wrapped description, commands, common options,
// parameters, exit status, files, then the pointer to each command's own help.
QString ProgramHelp() {
    QString text =
        "Usage: qm571ctl [OPTIONS] COMMAND [ARGUMENTS...]\n\n" +
        Wrap(
            "Configures a QM571 dual-host data buffer exchanger over its serial line: finds "
            "it, puts it into settings mode, reads and writes its parameters, and saves and "
            "applies profile files. It speaks Modbus RTU to station 0 at 9600 baud, 8 data bits, "
            "no parity and 2 stop bits, as the window (qm571-config) does, and numbers the ports "
            "as the window does.",
            0) +
        "\nCommands:\n";
    // A command's name beside its one-line summary, in table order.
    std::vector<std::pair<QString, QString>> rows;
    for (const CommandSpec& c : Commands()) rows.emplace_back(c.name, c.summary);
    text += HelpRows(rows);
    text += "\nOptions (before or after the command):\n" + OptionsHelp(GlobalOptionSpecs());
    text += "\n" + ParametersHelp();
    text += "\n" + ExitStatusHelp();
    text += "\n" + FilesHelp();
    text += "\nRun \"qm571ctl COMMAND --help\" for a command's own arguments and options.\n";
    return text;
}

// The extra sections are chosen by comparing the command's name with these strings, so a command
// renamed in the table loses its section here unless these names change with it.
QString CommandHelp(const CommandSpec& c) {
    QString text = "Usage: qm571ctl [OPTIONS] " + c.synopsis + "\n\n" + Wrap(c.description, 0);
    if (!c.options.empty()) text += "\nOptions of " + c.name + ":\n" + OptionsHelp(c.options);
    text += "\nCommon options:\n" + OptionsHelp(GlobalOptionSpecs());
    if (c.name == "get" || c.name == "set") text += "\n" + ParametersHelp();
    if (c.name == "dump" || c.name == "apply") text += "\n" + ProfileHelp();
    if (c.name == "audit") text += "\n" + FleetHelp();
    text += "\n" + ExitStatusHelp();
    return text;
}

// The usage line given on errors found before a command is known: a bad common option, no command,
// or an unknown one.
constexpr char kProgramUsage[] = "qm571ctl [OPTIONS] COMMAND [ARGUMENTS...]";

// After a usage error: the usage line and where the help is.
void UsageHint(CliIo& io, const QString& usage, const QString& helpHint) {
    // Goes to standard error even with --json, so standard output holds only the JSON document.
    io.err("Usage: " + usage + "\nTry \"" + helpHint + "\" for more.\n");
}

// A command line that cannot be used: the message and the usage on standard
// error, and with --json anywhere in it the run's JSON document all the same.
int Usage(CliIo& io, bool json, const QString& command, const QString& message,
          const QString& usage, const QString& helpHint) {
    // The report carries the command name (empty when none is known yet), so the usage error is
    // part of the run's output, as JSON when --json was anywhere on the line.
    Report report(io, json, command);
    DefaultKeys(report.doc(), command);
    report.error(message);
    UsageHint(io, usage, helpHint);
    // The exit status is whatever report.finish gives for ExitUsage, once the document and the
    // message are out.
    return report.finish(ExitUsage);
}

// Surrounding spaces are trimmed, then the number is read by text::WholeNumber with lo and hi as
// its min and max. Text that is not a whole number, or one outside the range, gives nullopt; for
// example, IntIn(" 247 ", 0, 247) gives 247 and IntIn("248", 0, 247) gives nothing.
std::optional<int> IntIn(const QString& text, int lo, int hi) {
    const auto v = text::WholeNumber(text.trimmed().toStdString(), {.min = lo, .max = hi});
    if (!v) return std::nullopt;
    return static_cast<int>(*v);
}

// Reads the common options; an error message when one is bad.
QString ReadGlobals(const QCommandLineParser& p, GlobalOptions& g) {
    // Only options that were given are read; the others keep their defaults from GlobalOptions.
    // The checks run in this order, and the first bad option's message is returned, which stops
    // the rest. A --port given as only spaces counts as given but empty.
    g.port = p.value("port").trimmed();
    if (p.isSet("port") && g.port.isEmpty()) return "--port needs a port (COMn or a device path)";
    if (p.isSet("station")) {
        const auto v = IntIn(p.value("station"), 0, 247);
        if (!v) return QString("--station \"%1\": use a number 0..247").arg(p.value("station"));
        g.station = *v;
    }
    if (p.isSet("timeout")) {
        const auto v = IntIn(p.value("timeout"), 1, 600000);
        if (!v)
            return QString("--timeout \"%1\": use milliseconds 1..600000").arg(p.value("timeout"));
        g.timeoutMs = *v;
    }
    // A device server's bounds, named in the messages when they run out.
    LinkBounds bounds;
    // The option names travel with the bounds, so a timeout that runs out names the option that
    // sets it.
    bounds.connectName = QStringLiteral("--connect-timeout");
    bounds.negotiationName = QStringLiteral("--negotiation-timeout");
    // Each pair is an option name and the bounds field it fills. The message puts the name in %1
    // and the value as typed in %2, for example: --connect-timeout "0": use milliseconds
    // 1..600000.
    for (const auto& [name, ms] : {std::pair{"connect-timeout", &bounds.connectMs},
                                   std::pair{"negotiation-timeout", &bounds.negotiationMs}}) {
        if (!p.isSet(name)) continue;
        const auto v = IntIn(p.value(name), 1, 600000);
        if (!v) return QString("--%1 \"%2\": use milliseconds 1..600000").arg(name, p.value(name));
        *ms = *v;
    }
    // Called here, before the options below are checked, so the bounds are set even when a later
    // option is refused.
    SetLinkBounds(bounds);
    if (p.isSet("retries")) {
        const auto v = IntIn(p.value("retries"), 0, 100);
        if (!v) return QString("--retries \"%1\": use a number 0..100").arg(p.value("retries"));
        g.retries = *v;
    }
    if (p.isSet("reconnect-for")) {
        // ParseSeconds allows whole seconds from 1 to 86400.
        const auto v = ParseSeconds(p.value("reconnect-for"));
        if (!v)
            return QString("--reconnect-for \"%1\": use whole seconds 1..86400")
                .arg(p.value("reconnect-for"));
        g.reconnectFor = std::chrono::seconds(*v);
    }
    if (p.isSet("baud")) {
        const auto v = IntIn(p.value("baud"), 50, 4000000);
        if (!v) return QString("--baud \"%1\": use a rate 50..4000000").arg(p.value("baud"));
        g.line.rate = *v;
    }
    if (p.isSet("parity")) {
        // Trimmed and lowercased first, so " ODD " is taken as odd; the message still quotes the
        // value as typed.
        const QString v = p.value("parity").trimmed().toLower();
        if (v == "none")
            g.line.parity = LinkSettings::None;
        else if (v == "odd")
            g.line.parity = LinkSettings::Odd;
        else if (v == "even")
            g.line.parity = LinkSettings::Even;
        else
            return QString("--parity \"%1\": use none, odd or even").arg(p.value("parity"));
    }
    if (p.isSet("stop-bits")) {
        const QString v = p.value("stop-bits").trimmed();
        if (v == "1")
            g.line.stopBits = 1;
        else if (v == "2")
            g.line.stopBits = 2;
        else
            return QString("--stop-bits \"%1\": use 1 or 2").arg(p.value("stop-bits"));
    }
    // An empty or blank value is refused here; the values themselves are read later by
    // RunTlsSettings, and RunCli records which of these options were given.
    for (const char* name : {"tls-ca", "tls-name", "tls-cert", "tls-key"})
        if (p.isSet(name) && p.value(name).trimmed().isEmpty())
            return QString("--%1 needs a value").arg(name);
    if (p.isSet("journal")) {
        g.journal = p.value("journal");
        // The path is kept untrimmed but refused when it is only spaces.
        if (g.journal.trimmed().isEmpty()) return QString("--journal needs a file");
    }
    if (p.isSet("journal-max-bytes")) {
        bool ok = false;
        // toLongLong fails on anything that is not a plain integer. The range is 4096 to 1 << 40,
        // which is 1099511627776 bytes.
        const qint64 v = p.value("journal-max-bytes").toLongLong(&ok);
        if (!ok || v < 4096 || v > (qint64(1) << 40))
            return QString("--journal-max-bytes \"%1\": use a number of bytes 4096..%2")
                .arg(p.value("journal-max-bytes"))
                .arg(qint64(1) << 40);
        g.journalMaxBytes = v;
    }
    // Checked only after both values are read, so giving both options is refused whatever their
    // order.
    if (p.isSet("no-journal") && p.isSet("journal"))
        return QString("--journal and --no-journal: give one");
    // "v" and "verbose" are one option, so isSet("verbose") is also true for -v.
    g.verbose = p.isSet("verbose");
    g.json = p.isSet("json");
    // An empty string means every option given was good; RunCli tests for exactly that.
    return {};
}

// The TLS settings of this run: the settings store's [Tls], each key
// overridden by its option.
TlsSettings RunTlsSettings(const QCommandLineParser& p, CliIo& io) {
    // The defaults of TlsSettings are used when there is no store callback or it returns no store;
    // otherwise the store's [Tls] keys are read first.
    TlsSettings tls;
    if (io.store)
        if (const std::unique_ptr<QSettings> store = io.store()) tls = ReadTlsSettings(*store);
    // Each option is paired with the field it overrides. Only options that were given replace a
    // value, so any key not given on the command line keeps what the store said.
    const std::pair<const char*, QString*> options[] = {{"tls-ca", &tls.caFile},
                                                        {"tls-name", &tls.peerName},
                                                        {"tls-cert", &tls.certFile},
                                                        {"tls-key", &tls.keyFile}};
    for (const auto& [name, value] : options)
        if (p.isSet(name)) *value = p.value(name).trimmed();
    return tls;
}

// "--verify" takes an optional number of seconds, which QCommandLineParser
// cannot express: "--verify 30" and a bare "--verify" become "--verify=30"
// and "--verify=60".
QStringList ExpandVerify(const QStringList& args) {
    // A signed number is taken too, so "--verify -5" becomes "--verify=-5" instead of being left
    // as an option or a positional argument; the range is not judged here.
    static const QRegularExpression number("^[+-]?[0-9]+$");
    QStringList out;
    for (qsizetype i = 0; i < args.size(); ++i) {
        // Everything after "--" is copied as it stands, so a file named "--verify" that comes
        // after it is not rewritten.
        if (args[i] == "--") {
            out << args.mid(i);
            break;
        }
        if (args[i] != "--verify") {
            out << args[i];
            continue;
        }
        // A number after --verify is joined to it: {"FILE", "--verify", "30"} becomes {"FILE",
        // "--verify=30"}, while {"--verify", "FILE"} becomes {"--verify=60", "FILE"}.
        // "--verify=45" is not equal to "--verify" and passes through unchanged.
        if (i + 1 < args.size() && number.match(args[i + 1]).hasMatch()) {
            out << "--verify=" + args[i + 1];
            ++i;
        } else {
            out << "--verify=60";
        }
    }
    return out;
}

}  // namespace

int RunCli(const QStringList& args, CliIo& io) {
    // Looked up in the raw arguments before any parse, so even a line the parser refuses gets its
    // error as a JSON document.
    const bool json = args.contains("--json");
    // First the common options and the command word; everything after the
    // command word is left for the second pass.
    QCommandLineParser first;
    // A single dash before a word is read as a long option, so "-port 3" is "--port 3" and not a
    // bundle of one-letter options.
    first.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // The first word that is not an option ends option parsing: for "get --baud 19200 x" the first
    // pass sees only "get" as the command and leaves "--baud", "19200" and "x" among the
    // positional arguments. Unknown options before the command already fail here.
    first.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    for (const OptionSpec& s : GlobalOptionSpecs()) first.addOption(ToOption(s));
    // The parser expects the program's name first, as in argv, so one is put in front.
    if (!first.parse(QStringList{"qm571ctl"} + args))
        return Usage(io, json, {}, first.errorText(), kProgramUsage, "qm571ctl --help");
    const QStringList positional = first.positionalArguments();
    // With no command, --version is looked at before --help, so "--help --version" prints the
    // version.
    if (positional.isEmpty()) {
        if (first.isSet("version")) {
            io.out(QStringLiteral("qm571ctl %1\n").arg(QM571_VERSION));
            return ExitOk;
        }
        if (first.isSet("help")) {
            io.out(ProgramHelp());
            return ExitOk;
        }
        return Usage(io, json, {}, "no command given", kProgramUsage, "qm571ctl --help");
    }

    const QString name = positional.first();
    const CommandSpec* cmd = nullptr;
    // The command word must match a name in the table exactly, including case.
    for (const CommandSpec& c : Commands())
        if (c.name == name) cmd = &c;
    if (!cmd) {
        QStringList names;
        for (const CommandSpec& c : Commands()) names << c.name;
        return Usage(io, json, {},
                     QString("unknown command \"%1\"; commands: %2").arg(name, names.join(", ")),
                     kProgramUsage, "qm571ctl --help");
    }

    // The command word sits where the trailing positional arguments begin.
    const qsizetype at = args.size() - positional.size();
    QStringList rest = args.mid(0, at) + args.mid(at + 1);
    // Only apply has the optional-value --verify; no other command's arguments are rewritten.
    if (cmd->name == "apply") rest = ExpandVerify(rest);

    // The second pass uses the parser's default mode, so options may follow positional arguments.
    // It registers the common options again next to the command's own, which lets common options
    // given before the command (kept in rest) and after it be read from this one parser.
    QCommandLineParser second;
    second.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    for (const OptionSpec& s : GlobalOptionSpecs()) second.addOption(ToOption(s));
    for (const OptionSpec& s : cmd->options) second.addOption(ToOption(s));
    const QString hint = "qm571ctl " + cmd->name + " --help";
    const QString usage = "qm571ctl [OPTIONS] " + cmd->synopsis;
    // Errors now carry the command's name, its own usage line and a pointer to its help.
    if (!second.parse(QStringList{"qm571ctl"} + rest))
        return Usage(io, json, cmd->name, second.errorText(), usage, hint);
    // Here --help comes before --version, the reverse of the first pass, so "get --help --version"
    // shows get's help.
    if (second.isSet("help")) {
        io.out(CommandHelp(*cmd));
        return ExitOk;
    }
    if (second.isSet("version")) {
        io.out(QStringLiteral("qm571ctl %1\n").arg(QM571_VERSION));
        return ExitOk;
    }

    GlobalOptions opts;
    // The common options are read from the second parser, which has all of them wherever they
    // stood; a bad one ends the run with a usage error before anything is opened.
    if (const QString bad = ReadGlobals(second, opts); !bad.isEmpty())
        return Usage(io, json, cmd->name, bad, usage, hint);
    // Set before the Context exists and before the command runs, so any port opened during the run
    // uses these settings.
    SetTlsSettings(RunTlsSettings(second, io));
    Context ctx{io, opts, Report(io, opts.json, cmd->name)};
    // Only TLS options given on the command line are recorded, in their "--tls-ca" form; values
    // taken from the settings store are not recorded.
    for (const char* option : {"tls-ca", "tls-name", "tls-cert", "tls-key"})
        if (second.isSet(option)) ctx.tlsOptions << QStringLiteral("--") + option;
    // The stable keys go in before the command runs, so the document holds them whatever the
    // command adds or however it ends.
    DefaultKeys(ctx.report.doc(), cmd->name);
    // The journal is set up before the command runs, so the command can record its writes.
    SetUpJournal(ctx, second, cmd->name);
    int code = cmd->run(ctx, second);
    // An interruption replaces the command's own status with the one InterruptExit gives;
    // JournalExit then has the last word over the code.
    if (Interrupted(ctx)) code = InterruptExit(ctx);
    code = JournalExit(ctx, code);
    // A command that flags a usage error gets the same usage hint as the errors caught while
    // parsing, after its own message.
    if (ctx.usageError) UsageHint(io, usage, hint);
    return ctx.report.finish(code);
}

// Whole seconds from 1 to 86400 (one day); the same bounds as the --reconnect-for message states.
std::optional<int> ParseSeconds(const QString& text) {
    return IntIn(text, 1, 86400);
}

}  // namespace qm571
