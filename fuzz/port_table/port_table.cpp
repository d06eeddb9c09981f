// The port map from what a user may write into the settings store, and the
// system's device names.
//
// The settings text is written to a file of its own and read back through
// QSettings, as the program reads its store. Checks: every mapping kept is
// COM1 or above with a trimmed, non-empty path and stays in the table as
// mapped; every other device gets exactly one number, the free ones from 1 in
// turn, USB adapters before the others.
//
// Input: the settings file's text up to the first NUL, then device paths
// separated by NUL.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QFileInfo>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "fuzz_input.h"
#include "serial/port_table.h"

using namespace qm571;

namespace {

std::string gDir;

bool isUsb(const QString& path) {
    const QString name = QFileInfo(path).fileName();
    return name.startsWith(QLatin1String("ttyUSB")) || name.startsWith(QLatin1String("ttyACM"));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/qm571-fuzz-ports.XXXXXX";
    if (!mkdtemp(pattern.data())) std::abort();
    gDir = pattern;
    std::atexit([] { rmdir(gDir.c_str()); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    const std::string_view ini = in.until('\0');
    QStringList devices;
    while (!in.empty()) {
        const QString dev = QString::fromUtf8(in.until('\0'));
        if (!dev.isEmpty()) devices << dev;  // the system never lists an empty path
    }

    // The same file each time, with a new modification time: QSettings keeps
    // the files it read and reads one again only when its size or time changed.
    static long serial = 0;
    const std::string path = gDir + "/store.conf";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(ini.data(), static_cast<std::streamsize>(ini.size()));
    }
    const timespec times[2] = {{++serial, 0}, {serial, 0}};
    if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) std::abort();
    std::map<int, QString> mapped;
    {
        QSettings settings(QString::fromStdString(path), QSettings::IniFormat);
        mapped = ReadMappedPorts(settings);
    }
    unlink(path.c_str());

    // A store that names no COM key (not even escaped) maps nothing; also
    // shows a stale read of the previous run's text.
    const QString iniText = QString::fromUtf8(ini);
    if (!iniText.contains(QLatin1String("com"), Qt::CaseInsensitive) &&
        !iniText.contains(QLatin1Char('%')))
        FUZZ_CHECK(mapped.empty());
    for (const auto& [n, dev] : mapped) {
        FUZZ_CHECK(n >= 1);
        FUZZ_CHECK(!dev.isEmpty() && dev == dev.trimmed());
    }

    const PortTable table = BuildPortTable(mapped, devices);
    for (const auto& [n, dev] : mapped) FUZZ_CHECK(table.count(n) && table.at(n) == dev);
    std::set<QString> mappedPaths;
    for (const auto& [n, dev] : mapped) mappedPaths.insert(dev);
    std::set<QString> unmapped;
    for (const QString& dev : devices)
        if (!dev.isEmpty() && !mappedPaths.count(dev)) unmapped.insert(dev);

    // The numbers not mapped are 1, 2, ... skipping the mapped ones, one per
    // device, USB adapters first.
    std::set<QString> seen;
    int expected = 1;
    bool sawOther = false;
    for (const auto& [n, dev] : table) {
        FUZZ_CHECK(n >= 1);
        if (mapped.count(n)) continue;
        while (mapped.count(expected)) ++expected;
        FUZZ_CHECK(n == expected);
        ++expected;
        FUZZ_CHECK(unmapped.count(dev) && seen.insert(dev).second);
        if (!isUsb(dev)) sawOther = true;
        FUZZ_CHECK(!(sawOther && isUsb(dev)));
    }
    FUZZ_CHECK(seen.size() == unmapped.size());
    return 0;
}
