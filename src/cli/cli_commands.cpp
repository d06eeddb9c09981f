// The commands that find the device and put it into settings mode: ports,
// search, enter.
#include "cli/cli_commands.h"

#include <QCommandLineParser>
#include <QJsonArray>
#include <QRegularExpression>
#include <QSerialPortInfo>
#include <QSettings>
#include <map>

#include "cli/cli_session.h"
#include "protocol/registers.h"
#include "protocol/search_probe.h"
#include "protocol/rtu.h"
#include "serial/baud_table.h"
#include "serial/ccomm.h"
#include "serial/port_list.h"
#include "serial/port_table.h"
#include "serial/qt_sio.h"

namespace qm571 {

using namespace std::chrono;

namespace {

struct UnitProbe {
    bool opened = false;
    bool answers = false;
    std::optional<int> hardwareId;
    QString text;
};

// One read of the hardware id at the line settings and station given, as
// get would send it: whether a unit answers on the port, not only the port
// (or the device server in front of it).
UnitProbe ProbeUnit(Context& ctx, const QString& path) {
    UnitProbe u;
    LinkRtuLine::Opened opened = LinkRtuLine::Open(path, ctx.opts.line);
    if (!opened.line) {
        u.text = "unit not asked (" + WhyNotOpened(ctx, path, opened) + ")";
        return u;
    }
    u.opened = true;
    RtuOptions options;
    options.retries = 0;
    options.timeout = milliseconds(ctx.opts.timeoutMs.value_or(1000)) + opened.line->roundTrip();
    RtuMaster master(*opened.line, opened.line->timing(), options);
    AttachFrameDump(ctx, master);
    const RtuResult r = master.transact(
        *rtu::ReadRequest(static_cast<std::uint8_t>(ctx.opts.station), qm571::kRegHardwareId, 1));
    if (r.outcome == RtuOutcome::Answered && !r.reply.registers.empty()) {
        u.answers = true;
        u.hardwareId = r.reply.registers.front();
        u.text = QString("unit answers (hardware id %1)").arg(*u.hardwareId);
    } else if (r.outcome == RtuOutcome::Exception) {
        u.answers = true;
        u.text = QString("unit answers, refusing the read (exception %1)")
                     .arg(QString::fromStdString(rtu::ExceptionOf(r.reply.exceptionCode).number));
    } else {
        u.text = "no unit answers";
    }
    return u;
}

}  // namespace

int CmdPorts(Context& ctx, const QCommandLineParser& p) {
    if (!p.positionalArguments().isEmpty()) {
        return UsageError(ctx, "ports takes no arguments");
    }
    std::unique_ptr<QSettings> store = ctx.io.store();
    const std::map<int, QString> mapped = ReadMappedPorts(*store);
    const PortTable table = PortTableFromStore(*store);
    std::map<QString, QSerialPortInfo> infos;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        infos[info.systemLocation()] = info;

    // Opening goes through the window's serial library, so "opens" means
    // what it means in the window's port list (and a device the user may not
    // open gets the same hint).
    // With --no-open nothing is opened (the remembered port is a position
    // among the ports that open, so it is not known then either).
    const bool tryOpen = !p.isSet("no-open");
    const bool probe = p.isSet("probe");
    if (probe && !tryOpen) return UsageError(ctx, "ports takes --probe or --no-open, not both");
    QtSio sio(table);
    const int remembered = RememberedPortPosition(*store);
    std::vector<int> numbers;
    for (const auto& entry : table) numbers.push_back(entry.first);
    QJsonArray ports;
    // A device server's port is in the window's list whether or not its
    // server answers now; here it is tried all the same, to say which.
    // --port: that port alone (so that --probe sends to no other device).
    const QString only = ctx.opts.port;
    QStringList paths;
    for (const auto& [n, path] : table)
        if (only.isEmpty() || only.compare(QString("COM%1").arg(n), Qt::CaseInsensitive) == 0 ||
            only == QString::number(n) || only == path)
            paths << path;
    if (const int code = RefuseUnusedTls(ctx, paths); code != ExitOk) return code;
    for (const ListedPort& listed : ListPorts(sio, numbers, tryOpen, tryOpen && !probe)) {
        const int n = listed.number;
        const QString& path = table.at(n);
        if (!only.isEmpty() && only.compare(QString("COM%1").arg(n), Qt::CaseInsensitive) != 0 &&
            only != QString::number(n) && only != path)
            continue;
        const bool remote = listed.remote;
        // A device server's port is connected to once, by the probe itself:
        // ser2net turns away a second connection made while it still closes
        // the first.
        std::optional<UnitProbe> unit;
        if (probe && (listed.opens || remote)) unit = ProbeUnit(ctx, path);
        const bool opens = remote && unit ? unit->opened : listed.opens;
        const bool isRemembered = remembered > 0 && listed.position == remembered;
        QJsonObject port{{"name", QString("COM%1").arg(n)},
                         {"number", n},
                         {"path", path},
                         {"opens", tryOpen ? QJsonValue(opens) : QJsonValue()},
                         {"mapped", mapped.count(n) > 0},
                         {"remembered", isRemembered}};
        QStringList about;
        if (const auto it = infos.find(path); it != infos.end()) {
            const QSerialPortInfo& info = it->second;
            port["description"] = info.description();
            port["manufacturer"] = info.manufacturer();
            if (!info.description().isEmpty()) about << info.description();
            if (!info.manufacturer().isEmpty()) about << info.manufacturer();
            if (info.hasVendorIdentifier() && info.hasProductIdentifier()) {
                const QString vid = QString("%1").arg(info.vendorIdentifier(), 4, 16, QChar('0'));
                const QString pid = QString("%1").arg(info.productIdentifier(), 4, 16, QChar('0'));
                port["vendor_id"] = vid;
                port["product_id"] = pid;
                about << QString("USB %1:%2").arg(vid, pid);
            }
        }
        if (remote) about << "device server";
        if (mapped.count(n)) about << "mapped in the settings store";
        if (isRemembered) about << "the window's last port";
        // A device server answers whether or not a unit is switched on behind
        // it: only a read says whether the unit does.
        QString state = !tryOpen ? "not tried"
                        : remote ? (opens ? "server answers" : "server does not answer")
                        : opens  ? "opens"
                                 : "does not open";
        if (unit && opens) {
            state += ", " + unit->text;
            QJsonObject asked{{"answers", unit->answers}, {"result", unit->text}};
            asked["hardware_id"] = unit->hardwareId ? QJsonValue(*unit->hardwareId) : QJsonValue();
            port["unit"] = asked;
        }
        ports.append(port);
        QStringList row{QString("COM%1").arg(n), path, state};
        if (!about.isEmpty()) row << about.join(", ");
        ctx.report.row(row);
    }
    ctx.report.doc()["ports"] = ports;
    if (table.empty()) ctx.report.message("No serial ports found.");
    return ExitOk;
}

namespace {

struct SearchPort {
    QString name;
    QString path;
};

// The ports a search walks: --port (one) or --ports (a list of COMn, n or
// paths), else the window's COM1 to COM16. ExitOk, or a usage error.
int SearchPorts(Context& ctx, const QCommandLineParser& p, std::vector<SearchPort>& ports) {
    std::unique_ptr<QSettings> store = ctx.io.store();
    const PortTable table = PortTableFromStore(*store);
    static const QRegularExpression comName("^(?:COM)?([0-9]+)$",
                                            QRegularExpression::CaseInsensitiveOption);
    // --port names the one port to search, as it names the port of every
    // other command.
    const QString given = !ctx.opts.port.isEmpty() ? ctx.opts.port : p.value("ports");
    const QString option = !ctx.opts.port.isEmpty() ? "--port" : "--ports";
    if (!given.isEmpty() || p.isSet("ports")) {
        for (const QString& item : given.split(',', Qt::SkipEmptyParts)) {
            const QString t = item.trimmed();
            if (const auto m = comName.match(t); m.hasMatch()) {
                const int n = m.captured(1).toInt();
                const auto it = table.find(n);
                if (it == table.end()) {
                    return UsageError(
                        ctx, QString("%1: COM%2 is no known port (\"qm571ctl ports\" lists them)")
                                 .arg(option)
                                 .arg(n));
                }
                ports.push_back({QString("COM%1").arg(n), it->second});
            } else {
                ports.push_back({t, t});
            }
        }
        if (ports.empty()) {
            return UsageError(ctx, option + ": give at least one port (COM3, 3 or a device path)");
        }
    } else {
        // The window's search walks COM1 to COM16.
        for (const auto& [n, path] : table)
            if (n >= 1 && n <= 16) ports.push_back({QString("COM%1").arg(n), path});
    }
    return ExitOk;
}

// The rates a search tries: --rates, else the window's. ExitOk, or a usage
// error.
int SearchRates(Context& ctx, const QCommandLineParser& p, std::vector<int>& rates) {
    if (p.isSet("rates")) {
        for (const QString& item : p.value("rates").split(',', Qt::SkipEmptyParts)) {
            bool ok = false;
            const int r = item.trimmed().toInt(&ok);
            if (!ok || r < 50 || r > 4000000)
                return UsageError(
                    ctx,
                    QString("--rates: \"%1\" is no line rate; use numbers 50..4000000").arg(item));
            rates.push_back(r);
        }
        if (rates.empty()) {
            return UsageError(ctx, "--rates: give at least one rate");
        }
    } else {
        // The window's rates, less those its serial library does not take
        // (56000): such a rate costs the window only that rate, too.
        for (std::int32_t r : search::SearchBaudList())
            if (LookupBaudCode(r) >= 0) rates.push_back(r);
    }

    return ExitOk;
}

// A search in progress: what it tries and what it has found so far.
struct SearchRun {
    std::vector<int> rates;
    rtu::Request probe;
    QJsonArray tries;
    bool anyOpened = false;
    int notTried = 0;
};

enum class PortEnd { Next, Found, Interrupted };

// Probes `port` at each rate until the unit answers (Found: the report has
// the port), the port cannot go on (Next) or a signal ends the search.
PortEnd SearchOnePort(Context& ctx, SearchRun& run, const SearchPort& port) {
    const std::vector<int>& rates = run.rates;
    const rtu::Request& probe = run.probe;
    QJsonArray& tries = run.tries;
    int& notTried = run.notTried;
    bool& anyOpened = run.anyOpened;
    const QString where = port.name == port.path ? port.path : port.name + " (" + port.path + ")";
    const auto addTry = [&](const QJsonValue& baud, const QString& result,
                            const QString& reason = {}) {
        QJsonObject t{{"port", port.name}, {"path", port.path}, {"baud", baud}, {"result", result}};
        if (!reason.isEmpty()) t["reason"] = reason;
        tries.append(t);
    };
    // The rates after `from` that this port will not get to, said as such:
    // a search never reports a rate it did not try as tried.
    const auto giveUpFrom = [&](std::size_t from, const QString& why) {
        if (from >= rates.size()) return;
        QStringList skipped;
        for (std::size_t j = from; j < rates.size(); ++j) {
            skipped << QString::number(rates[j]);
            addTry(rates[j], "not tried", why);
            ++notTried;
        }
        ctx.report.message(
            QString("%1: not tried at %2 baud: %3").arg(where, skipped.join(", "), why));
    };
    // On a device server's rfc2217:// port the search keeps one
    // connection and changes the rate on it, as the window's serial
    // library changes a local port's; a local port is closed and opened
    // again at each rate, as the window does.
    std::unique_ptr<LinkRtuLine> line;
    bool openedBefore = false;
    for (std::size_t i = 0; i < rates.size(); ++i) {
        const int rate = rates[i];
        if (Interrupted(ctx)) return PortEnd::Interrupted;
        if (line && line->remote() && !line->fixedRate()) {
            QString why;
            if (!line->setRate(rate, why)) {
                ctx.report.progress(
                    QString("%1 at %2 baud: cannot set: %3").arg(where).arg(rate).arg(why));
                addTry(rate, "cannot open", why);
                if (line->isOpen()) continue;  // the server refused this rate only
                giveUpFrom(i + 1, why);
                break;
            }
        } else {
            line.reset();  // the device's lock goes with it
            LinkSettings settings = ctx.opts.line;
            settings.rate = rate;
            LinkRtuLine::Opened opened = LinkRtuLine::Open(port.path, settings);
            if (!opened.line) {
                const QString why = WhyNotOpened(ctx, port.path, opened);
                ctx.report.progress(
                    QString("%1 at %2 baud: cannot open: %3").arg(where).arg(rate).arg(why));
                addTry(rate, "cannot open", why);
                if (opened.error == LinkRtuLine::OpenError::BadSettings) continue;
                if (openedBefore) giveUpFrom(i + 1, why);
                break;  // next port
            }
            line = std::move(opened.line);
        }
        anyOpened = openedBefore = true;
        RtuOptions options;
        options.retries = 0;
        RtuMaster master(*line, line->timing(), options);
        AttachFrameDump(ctx, master);
        // The probe's wait at this rate, plus what the way to a device
        // server and back adds, as measured on this connection.
        const milliseconds wait = milliseconds(ctx.opts.timeoutMs.value_or(
                                      search::ProbeWaitMs(probe.frame.size(), rate))) +
                                  line->roundTrip();
        const RtuResult r = master.attempt(probe, wait);
        const bool answered =
            r.outcome == RtuOutcome::Answered || r.outcome == RtuOutcome::Exception;
        const QString result = answered                             ? "answered"
                               : r.outcome == RtuOutcome::BadAnswer ? "bad answer"
                                                                    : "no answer";
        // A device server's raw port runs at the rate set on the server:
        // one probe says whether the unit answers there, and no rate is found.
        const bool fixedRate = line->fixedRate();
        const QJsonValue baud = fixedRate ? QJsonValue() : QJsonValue(rate);
        if (fixedRate)
            ctx.report.message(QString("%1: the server fixes the line rate; the unit %2 there")
                                   .arg(where, answered ? "answers" : "gives " + result));
        else
            ctx.report.progress(QString("%1 at %2 baud: %3").arg(where).arg(rate).arg(result));
        addTry(baud, result, answered ? QString() : QString::fromStdString(r.message));
        if (answered) {
            ctx.report.doc()["found"] =
                QJsonObject{{"port", port.name}, {"path", port.path}, {"baud", baud}};
            ctx.report.doc()["port"] = QJsonObject{{"name", port.name}, {"path", port.path}};
            ctx.report.line("port = " + port.name);
            ctx.report.line("path = " + port.path);
            ctx.report.line(fixedRate ? QString("baud = fixed by the server")
                                      : QString("baud = %1").arg(rate));
            return PortEnd::Found;
        }
        if (fixedRate) break;  // next port
    }
    return PortEnd::Next;
}

}  // namespace

int CmdSearch(Context& ctx, const QCommandLineParser& p) {
    if (!p.positionalArguments().isEmpty())
        return UsageError(ctx, "search takes no arguments; use --ports and --rates");
    if (p.isSet("ports") && !ctx.opts.port.isEmpty())
        return UsageError(ctx, "search takes --port (one port) or --ports (a list), not both");
    std::vector<SearchPort> ports;
    if (const int code = SearchPorts(ctx, p, ports); code != ExitOk) return code;
    QStringList paths;
    for (const SearchPort& port : ports) paths << port.path;
    if (const int code = RefuseUnusedTls(ctx, paths); code != ExitOk) return code;
    SearchRun run;
    if (const int code = SearchRates(ctx, p, run.rates); code != ExitOk) return code;

    // The window's probe: a read of registers 0..4.
    run.probe = *rtu::ReadRequest(static_cast<std::uint8_t>(ctx.opts.station), 0, 5);
    for (const SearchPort& port : ports) {
        const PortEnd end = SearchOnePort(ctx, run, port);
        if (end == PortEnd::Next) continue;
        ctx.report.doc()["tries"] = run.tries;
        return end == PortEnd::Found ? ExitOk : InterruptExit(ctx);
    }
    QJsonArray& tries = run.tries;
    const bool anyOpened = run.anyOpened;
    const int notTried = run.notTried;
    ctx.report.doc()["tries"] = tries;
    ctx.report.doc()["found"] = QJsonValue::Null;
    if (!anyOpened) {
        ctx.report.error(ports.empty() ? "no serial ports to search"
                                       : "none of the ports could be opened");
        return ExitPortFailed;
    }
    ctx.report.error(
        notTried == 0
            ? QString("the device answered on no port at any rate tried")
            : QString("the device answered at none of the rates tried; %1 could "
                      "not be tried (see above)")
                  .arg(notTried == 1 ? QString("1 rate") : QString("%1 rates").arg(notTried)));
    return ExitNoAnswer;
}

int CmdEnter(Context& ctx, const QCommandLineParser& p) {
    if (!p.positionalArguments().isEmpty()) {
        return UsageError(ctx, "enter takes no arguments");
    }
    std::optional<seconds> wait;
    if (p.isSet("wait")) {
        const auto s = ParseSeconds(p.value("wait"));
        if (!s) {
            return UsageError(
                ctx, QString("--wait \"%1\": use whole seconds 1..86400").arg(p.value("wait")));
        }
        wait = seconds(*s);
    }
    int code = ExitOk;
    std::optional<Session> s = OpenSession(ctx, code);
    if (!s) return code;
    return EnterSettings(ctx, *s, wait);
}

}  // namespace qm571
