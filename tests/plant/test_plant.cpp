// The plant layer's rules without a port: which port a name means, a fleet
// file made into an audit's plan, profile files read and their header, and
// the search's probe timing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <QDir>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimeZone>

#include <chrono>

#include "file_helpers.h"
#include "plant/fleet_plan.h"
#include "plant/ports.h"
#include "plant/profile_file.h"
#include "protocol/search_probe.h"

using namespace qm571;

namespace {

// A settings store with [Ports] COM2 and COM3, the remembered position
// `remembered` (0: none), and a full port table that counts its uses.
struct Store {
    // The settings object's initializer already reads dir's path, so dir must stay declared before
    // settings: members are built in declaration order.
    explicit Store(int remembered = 0)
        : settings(dir.filePath("store.conf"), QSettings::IniFormat) {
        settings.setValue("Ports/COM2", "/dev/ttyMapped2");
        settings.setValue("Ports/COM3", "/dev/ttyMapped3");
        // Zero writes no Config/ComPort key, so the store then has no remembered position at all.
        if (remembered) settings.setValue("Config/ComPort", remembered);
        settings.sync();
    }
    plant::PortNames names() {
        // The lambda builds the full port table, and each call bumps tableBuilt, so tests can
        // check whether a lookup needed every port listed. Ports 2 and 3 carry the same paths as
        // the [Ports] entries, so a name resolves the same way through either route.
        return plant::PortNames(settings, [this] {
            ++tableBuilt;
            return PortTable{{1, "/dev/ttyUSB0"},
                             {2, "/dev/ttyMapped2"},
                             {3, "/dev/ttyMapped3"},
                             {4, "/dev/ttyS0"}};
        });
    }
    QTemporaryDir dir;
    QSettings settings;
    int tableBuilt = 0;
};

}  // namespace

TEST(ResolvePort, NamesNumbersPathsAndTheRememberedPort) {
    using F = plant::ResolvedPort::Failure;
    struct Case {
        const char* given;
        int remembered;
        F failure;
        const char* name;
        const char* path;
        bool tableBuilt;  // the full port table had to be listed
    };
    // COM4 has no [Ports] entry, so only the full table yields /dev/ttyS0. A mapped path such as
    // /dev/ttyMapped2 is named back as COM2 from the store alone. An unmapped path or a socket URL
    // stays as its own name, and no table is built.
    const Case cases[] = {
        {"COM3", 0, F::None, "COM3", "/dev/ttyMapped3", false},
        {"com2", 0, F::None, "COM2", "/dev/ttyMapped2", false},
        {"3", 0, F::None, "COM3", "/dev/ttyMapped3", false},
        {"COM4", 0, F::None, "COM4", "/dev/ttyS0", true},
        {"COM9", 0, F::NoSuchPort, "", "", true},
        {"/dev/ttyMapped2", 0, F::None, "COM2", "/dev/ttyMapped2", false},
        {"/dev/ttyS0", 0, F::None, "/dev/ttyS0", "/dev/ttyS0", false},
        {"socket://127.0.0.1:4001", 0, F::None, "socket://127.0.0.1:4001",
         "socket://127.0.0.1:4001", false},
        // Remembered: a position among the ports that open now (1, 3, 4).
        {"", 2, F::None, "COM3", "/dev/ttyMapped3", true},
        {"", 3, F::None, "COM4", "/dev/ttyS0", true},
        {"", 4, F::NoneRemembered, "", "", true},
        {"", 0, F::NoneRemembered, "", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.given) + " remembered " + std::to_string(c.remembered));
        Store store(c.remembered);
        plant::PortNames names = store.names();
        // The callback reports which table positions open now, always 1, 3 and 4 here. A
        // remembered 2 picks the second of them, port 3 (COM3), and 3 picks COM4. A remembered 4
        // runs past the three and counts as none remembered.
        const plant::ResolvedPort r = plant::ResolvePort(c.given, names, [](const PortTable&) {
            return std::vector<int>{1, 3, 4};
        });
        EXPECT_EQ(r.failure, c.failure);
        EXPECT_EQ(r.name, c.name);
        EXPECT_EQ(r.path, c.path);
        // The remembered flag must be set only when no name was given and resolution still
        // succeeded.
        EXPECT_EQ(r.remembered, c.failure == F::None && QString(c.given).isEmpty());
        EXPECT_EQ(store.tableBuilt > 0, c.tableBuilt);
        // One resolution must list the full table at most once, however many lookups it makes.
        EXPECT_LE(store.tableBuilt, 1);
        if (c.failure == F::NoSuchPort) {
            // A name that matches no port is echoed upper-cased, so "COM9" is what the message
            // shows.
            EXPECT_EQ(r.given, QString(c.given).toUpper());
        }
    }
}

TEST(PortNames, AFleetFilesPortAsItIsOrThroughTheStore) {
    Store store;
    plant::PortNames names = store.names();
    // COM names and bare numbers are answered from [Ports] alone, and the table count stays at
    // zero.
    EXPECT_EQ(names.pathOf("COM2"), "/dev/ttyMapped2");
    EXPECT_EQ(names.pathOf("3"), "/dev/ttyMapped3");
    EXPECT_EQ(store.tableBuilt, 0);
    // com1 is missing from [Ports], so the table is built, and case does not matter. COM12 is in
    // neither place and gives an empty path.
    EXPECT_EQ(names.pathOf("com1"), "/dev/ttyUSB0");
    EXPECT_EQ(names.pathOf("COM12"), "");
    // Scheme URLs and device paths pass unchanged, even /dev/COM3, which holds a COM name. The
    // count ends at 1 across all these lookups.
    EXPECT_EQ(names.pathOf("rfc2217+tls://host:4001"), "rfc2217+tls://host:4001");
    EXPECT_EQ(names.pathOf("/dev/COM3"), "/dev/COM3");
    EXPECT_EQ(store.tableBuilt, 1);
}

// Each path that exists but is no serial device is refused with its file kind in the message. An
// unknown COM name points the user at the ports listing. None of these is a shortage of
// descriptors.
TEST(OpenAuditLine, SaysWhatAPathIsThatIsNoSerialDevice) {
    QTemporaryDir dir;
    const QString file = dir.filePath("plain");
    PutFile(file, "x");
    const QString fifo = dir.filePath("fifo");
    // A real named pipe, readable and writable by its owner only, is needed for the FIFO case.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const LinkSettings line{9600, 8, LinkSettings::None, 2};
    struct Case {
        QString path;
        std::string error;
    };
    const Case cases[] = {
        {"COM77", "COM77: no such port (\"qm571ctl ports\" lists them)"},
        {file, (file + ": not a serial device (a regular file)").toStdString()},
        {dir.path(), (dir.path() + ": not a serial device (a directory)").toStdString()},
        {fifo, (fifo + ": not a serial device (a FIFO)").toStdString()},
    };
    for (const Case& c : cases) {
        const audit::OpenedLine opened = plant::OpenAuditLine(c.path.toStdString(), line, ProgramLinkOptions());
        EXPECT_FALSE(opened.line) << c.path.toStdString();
        EXPECT_EQ(opened.error, c.error);
        EXPECT_FALSE(opened.outOfDescriptors);
    }
}

namespace {

// A fleet folder: the fleet file and profiles beside it.
struct FleetDir {
    // put writes the text into the temporary folder and returns the full path, ready to hand to a
    // loader.
    QString put(const QString& name, const QByteArray& text) {
        const QString path = dir.filePath(name);
        PutFile(path, text);
        return path;
    }
    QTemporaryDir dir;
};

// kProfile is a one-parameter profile, used wherever a valid profile is all a case needs.
const QByteArray kProfile = "[slave]\nbaud = 9600\n";

}  // namespace

TEST(LoadFleet, LoadsEachProfileOnceAndKnowsItsInputs) {
    FleetDir d;
    d.put("golden.profile", kProfile);
    d.put("lab.profile", "[master1]\nbaud = 19200\nparity = even\n");
    // Units a and b reach the same golden.profile by two spellings: a through [defaults], b as
    // ./golden.profile. Unit lab uses the two-parameter lab.profile.
    const QString file = d.put("plant.fleet",
                               "[defaults]\nprofile = golden.profile\n"
                               "[unit a]\nport = COM2\n"
                               "[unit b]\nport = COM3\nprofile = ./golden.profile\n"
                               "[unit lab]\nport = /dev/ttyS9\nprofile = lab.profile\n");
    const plant::LoadedFleet fleet = plant::LoadFleet(file);
    ASSERT_TRUE(fleet.ok()) << fleet.errors.join('\n').toStdString()
                            << fleet.unreadable.toStdString();
    ASSERT_EQ(fleet.units.size(), 3u);
    // Inputs are counted per file, so both spellings of golden.profile give one input. They are
    // kept in order of first mention: fleet file, golden, lab.
    ASSERT_EQ(fleet.inputs.size(), 3u) << "the fleet file and two profiles, each once";
    EXPECT_EQ(fleet.inputs[0].second, "the fleet file");
    EXPECT_EQ(fleet.inputs[2].second, "the profile lab.profile");
    // profiles is keyed by each spelling as written, and each key maps to that file's parsed
    // entries: one (baud) for golden, two (baud and parity) for lab.
    EXPECT_EQ(fleet.profiles.at("golden.profile").size(), 1u);
    EXPECT_EQ(fleet.profiles.at("./golden.profile").size(), 1u);
    EXPECT_EQ(fleet.profiles.at("lab.profile").size(), 2u);
}

TEST(LoadFleet, RefusalsNameTheFileAndLine) {
    struct Case {
        const char* name;
        QByteArray fleet;
        QByteArray profile;  // golden.profile; empty: none
        QStringList errors;  // each a prefix of the error in its place
    };
    const QByteArray head = "[defaults]\nprofile = golden.profile\n[unit a]\nport = COM1\n";
    const std::vector<Case> cases{
        {"bad profile",
         head,
         "[slave]\nbaud = fast\n",
         {"plant.fleet:2: profile golden.profile does not load:", "golden.profile:2: "}},
        {"no profile", head, "", {"plant.fleet:2: profile golden.profile does not load: "}},
        {"another program's file",
         head,
         "root:x:0:0:secret\n",
         {"plant.fleet:2: profile golden.profile does not load: it is no profile (its first "
          "line is no [section]); nothing of it is shown"}},
        {"empty profile",
         head,
         "# nothing\n",
         {"plant.fleet:2: profile golden.profile holds no parameters"}},
        {"bad fleet line", head + "speed = 9\n", kProfile, {"plant.fleet:5: "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FleetDir d;
        // The "no profile" case writes no profile file, so the named profile is missing on disk.
        if (!c.profile.isEmpty()) d.put("golden.profile", c.profile);
        const QString file = d.put("plant.fleet", c.fleet);
        const plant::LoadedFleet fleet = plant::LoadFleet(file);
        EXPECT_FALSE(fleet.ok());
        EXPECT_TRUE(fleet.units.empty());
        ASSERT_EQ(fleet.errors.size(), c.errors.size()) << fleet.errors.join('\n').toStdString();
        // A message may name the fleet file with or without its folder, so both prefixes are
        // accepted.
        for (qsizetype i = 0; i < c.errors.size(); ++i)
            EXPECT_TRUE(fleet.errors[i].startsWith(d.dir.path() + "/" + c.errors[i]) ||
                        fleet.errors[i].startsWith(c.errors[i]))
                << fleet.errors[i].toStdString();
        // Text from a file that is no profile must never reach a message.
        EXPECT_FALSE(fleet.errors.join('\n').contains("secret"));
    }
    FleetDir d;
    // A missing fleet file is reported in unreadable as "cannot read PATH: ...", not as line
    // errors.
    EXPECT_TRUE(plant::LoadFleet(d.dir.filePath("none.fleet"))
                    .unreadable.startsWith("cannot read " + d.dir.filePath("none.fleet") + ": "));
}

TEST(PlanAudit, LinesStationsAndTheUnitsAskedFor) {
    FleetDir d;
    d.put("golden.profile", kProfile);
    // "caf\u00e9" written with a combining accent: the same name as "café".
    const QString file = d.put("plant.fleet",
                               "[defaults]\nprofile = golden.profile\nstation = 4\n"
                               "[unit caf\xc3\xa9]\nport = COM2\n"
                               "[unit bus-1]\nport = socket://127.0.0.1:4001\nstation = 1\n"
                               "[unit bus-2]\nport = socket://127.0.0.1:4001\nstation = 2\n"
                               "[unit gone]\nport = COM9\nhardware_id = 7\n");
    const plant::LoadedFleet fleet = plant::LoadFleet(file);
    ASSERT_TRUE(fleet.ok()) << fleet.errors.join('\n').toStdString();
    // COM2 maps to its device, any other COM name maps to empty (no such port), and everything
    // else is used as written.
    const auto pathOf = [](const QString& port) {
        return port == "COM2"           ? QString("/dev/ttyMapped2")
               : port.startsWith("COM") ? QString()
                                        : port;
    };
    // An empty list of asked units plans every unit, which gives four plans here.
    plant::AuditPlan plan = plant::PlanAudit(fleet, file, 0, {}, pathOf);
    ASSERT_TRUE(plan.errors.isEmpty() && plan.usage.isEmpty());
    ASSERT_EQ(plan.plans.size(), 4u);
    // Lines count distinct paths: /dev/ttyMapped2, the socket URL and COM9 make 3.
    EXPECT_EQ(plan.lines, 3u) << "the two bus units share one line";
    EXPECT_EQ(plan.plans[0].path, "/dev/ttyMapped2");
    EXPECT_EQ(plan.plans[0].station, 4);
    EXPECT_EQ(plan.plans[1].station, 1);
    EXPECT_EQ(plan.plans[1].line, plan.plans[2].line);
    EXPECT_EQ(plan.plans[3].path, "COM9") << "a COM number that names no port stays as written";
    EXPECT_EQ(plan.plans[3].expectedId, 7);
    EXPECT_EQ(plan.plans[3].entries.size(), 1u);

    // Asking by the decomposed spelling finds the composed name, and the plan keeps the fleet's
    // own spelling. These two units sit on two different lines.
    plan = plant::PlanAudit(fleet, file, 0, {QString::fromUtf8("cafe\xcc\x81"), "gone"}, pathOf);
    ASSERT_EQ(plan.units.size(), 2u);
    EXPECT_EQ(plan.units[0].name, "caf\xc3\xa9");
    EXPECT_EQ(plan.units[1].name, "gone");
    EXPECT_EQ(plan.lines, 2u);

    // An unknown unit name is a usage message, and nothing at all is planned.
    plan = plant::PlanAudit(fleet, file, 0, {"boiler"}, pathOf);
    EXPECT_EQ(plan.usage, "--unit \"boiler\": no such unit in " + file);
    EXPECT_TRUE(plan.plans.empty());
}

TEST(PlanAudit, TwoNamesOfOneDeviceAtOneStationAreRefused) {
    FleetDir d;
    d.put("golden.profile", kProfile);
    const QString file = d.put("plant.fleet",
                               "[defaults]\nprofile = golden.profile\n"
                               "[unit a]\nport = COM2\n"
                               "[unit b]\nport = /dev/ttyMapped2\n"
                               "[unit c]\nport = /dev/ttyMapped2\nstation = 1\n");
    const plant::LoadedFleet fleet = plant::LoadFleet(file);
    ASSERT_TRUE(fleet.ok());
    const plant::AuditPlan plan = plant::PlanAudit(fleet, file, 0, {"c"}, [](const QString& p) {
        return p == "COM2" ? QString("/dev/ttyMapped2") : p;
    });
    EXPECT_EQ(plan.errors,
              QStringList{file + ":6: unit \"b\" is on the same port and station as unit \"a\": "
                                 "\"/dev/ttyMapped2\" and \"COM2\" lead to one device"});
    EXPECT_TRUE(plan.plans.empty());
}

TEST(ProfileFile, TheHeaderBothFrontEndsWrite) {
    // The zone is one hour ahead of UTC, so 18:05:07 local is written as 17:05:07 UTC.
    const QDateTime when(QDate(2026, 12, 13), QTime(18, 5, 7), QTimeZone(3600));
    const profile::Header h =
        plant::DumpHeader("qm571ctl", when, plant::PortInHeader("COM1", "/dev/ttyUSB0"), 40217);
    EXPECT_EQ(h.program, "qm571ctl " QM571_VERSION);
    EXPECT_EQ(h.when, "2026-12-13 17:05:07 UTC");
    EXPECT_EQ(h.port, "COM1 (/dev/ttyUSB0)");
    EXPECT_EQ(h.hardwareId, 40217);
    // When the name and the path are the same, the path is shown once, without the parenthesised
    // form.
    EXPECT_EQ(plant::PortInHeader("/dev/ttyS0", "/dev/ttyS0"), "/dev/ttyS0");
}

TEST(ProfileFile, ReadsParsesAndRefuses) {
    using F = plant::LoadedProfile::Failure;
    QTemporaryDir dir;
    const QString good = dir.filePath("good.profile");
    PutFile(good, kProfile);
    const QString bad = dir.filePath("bad.profile");
    PutFile(bad, "[slave]\nbaud = fast\n");
    const QString large = dir.filePath("large.profile");
    // One byte past profile::kMaxBytes is enough for TooLarge.
    PutFile(large, QByteArray(static_cast<qsizetype>(profile::kMaxBytes) + 1, '#'));
    const QString fifo = dir.filePath("fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);

    plant::LoadedProfile p = plant::LoadProfile(good);
    ASSERT_TRUE(p.ok());
    ASSERT_EQ(p.entries.size(), 1u);
    // A parameter's name joins its section and key with a dot.
    EXPECT_EQ(p.entries[0].parameter->name, "slave.baud");
    p = plant::LoadProfile(bad);
    EXPECT_EQ(p.failure, F::Errors);
    ASSERT_FALSE(p.errors.empty());
    EXPECT_EQ(p.errors[0].Text().rfind(bad.toStdString() + ":2: ", 0), 0u) << p.errors[0].Text();
    EXPECT_EQ(plant::LoadProfile(large).failure, F::TooLarge);
    p = plant::LoadProfile(dir.filePath("none"));
    EXPECT_EQ(p.failure, F::Unreadable);
    EXPECT_FALSE(p.why.isEmpty());
    // Without the FIFO wait (the window) a FIFO is refused unread; with it
    // (qm571ctl) a stop ends the wait for a writer.
    p = plant::LoadProfile(fifo);
    EXPECT_EQ(p.failure, F::Unreadable);
    EXPECT_EQ(p.read.refusal, files::Refusal::NotRegular);
    // The options enable the FIFO wait and give a stop check that is already true, so the wait
    // ends at once as Interrupted.
    p = plant::LoadProfile(fifo, {.fifo = true, .stop = [] { return true; }});
    EXPECT_EQ(p.failure, F::Interrupted);
}

TEST(SearchProbe, RatesAndTheWaitForAnAnswer) {
    EXPECT_EQ(search::SearchBaudList(),
              (std::vector<std::int32_t>{300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 56000,
                                         57600, 115200}));
    struct Case {
        std::size_t bytes;
        std::int32_t rate;
        int ms;
    };
    // 4.5 times 10 bits per byte at the rate; 157.5 ms rounds half to even;
    // less than 100 ms (or no rate) is 100 ms.
    const Case cases[] = {{8, 300, 1200}, {1, 1800, 100},   {6, 540, 500},
                          {8, 0, 100},    {100, 600, 7500}, {7, 2000, 158}};
    // Worked cases: 8 bytes at 300 gives 8 × 10 × 4.5 / 300 s = 1200 ms. 7 bytes at 2000 gives
    // 157.5, which goes to the even 158. 1 byte at 1800 gives 25 ms, raised to the 100 ms floor.
    for (const Case& c : cases)
        EXPECT_EQ(search::ProbeWaitMs(c.bytes, c.rate), c.ms) << c.bytes << " @ " << c.rate;
}
