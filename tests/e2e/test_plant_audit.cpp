// qm571ctl audit against a simulated plant: one qm571-sim --plant process
// whose four units listen on free loopback ports, raw and RFC 2217. Every
// unit ok with the hardware id the plant printed; two units swapped in the
// fleet file; a unit switched off; a second client on a busy port.
#include <gtest/gtest.h>
#include <QJsonArray>
#include <QTcpSocket>

#include <string>
#include <vector>

#include "ctl_process.h"
#include "plant.h"
#include "sim_process.h"

namespace {

// The simulator's factory settings, as a profile.
const char* const kGolden = "[slave]\nbaud = 9600\nparity = none\n[device]\nidle_timeout = 10\n";

struct Unit {
    std::string address;  // HOST:PORT
    int hardwareId = -1;
};

class PlantAudit : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        std::vector<std::string> args{"--plant", "4", "--listen", "127.0.0.1:0", "--seed", "1"};
        if (rfc2217()) args.push_back("--rfc2217");
        plant = std::make_unique<SimProcess>(args);
        ASSERT_TRUE(plant->running()) << plant->error();
        // "unit K HOST:PORT hardware_id ID", one per unit, the first taken
        // as the path line.
        std::optional<std::string> line = plant->ptyPath();
        for (int k = 1; k <= 4; ++k) {
            ASSERT_TRUE(line) << "unit " << k << " not printed\n" << plant->log();
            char address[64] = {};
            int number = 0, id = -1;
            ASSERT_EQ(
                std::sscanf(line->c_str(), "unit %d %63s hardware_id %d", &number, address, &id), 3)
                << *line;
            EXPECT_EQ(number, k);
            units.push_back({address, id});
            if (k < 4) line = plant->nextStdoutLine();
        }
        QFile profile(ctl.file("golden.profile"));
        ASSERT_TRUE(profile.open(QIODevice::WriteOnly));
        profile.write(kGolden);
    }

    bool rfc2217() const { return GetParam(); }

    // A fleet file naming unit k (from 1) as "u<k>" on the port of unit
    // ports[k-1], expecting the hardware id the plant gave unit k.
    QString fleet(const std::vector<int>& ports) {
        QString text = "[defaults]\nprofile = golden.profile\n";
        for (std::size_t k = 1; k <= units.size(); ++k) {
            const Unit& at = units[static_cast<std::size_t>(ports[k - 1] - 1)];
            text += QString("[unit u%1]\nport = %2://%3\nhardware_id = %4\n")
                        .arg(k)
                        .arg(rfc2217() ? "rfc2217" : "socket")
                        .arg(QString::fromStdString(at.address))
                        .arg(units[k - 1].hardwareId);
        }
        const QString path = ctl.file("plant.fleet");
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return {};
        f.write(text.toUtf8());
        return path;
    }

    // Each unit's result, in the fleet's order u1..u4.
    std::vector<std::string> audit(const QString& fleetFile, int expectExit) {
        const CtlRun r = ctl.run(
            {"audit", fleetFile, "--timeout", "400", "--retries", "1", "--json", "--jobs", "4"});
        EXPECT_EQ(r.exit, expectExit) << r.describe() << "\nplant:\n" << plant->log();
        std::vector<std::string> results(units.size());
        for (const QJsonValue& v : r.json()["units"].toArray()) {
            const int k = v["name"].toString().mid(1).toInt();
            if (k >= 1 && k <= static_cast<int>(units.size()))
                results[static_cast<std::size_t>(k - 1)] = v["result"].toString().toStdString();
        }
        return results;
    }

    std::unique_ptr<SimProcess> plant;
    std::vector<Unit> units;
    Ctl ctl;
};

TEST_P(PlantAudit, OkSwappedAndSwitchedOff) {
    // The ids printed are the seed's, one per unit, none alike.
    const auto drawn = qm571sim::drawHardwareIds(4, 1);
    for (std::size_t k = 0; k < units.size(); ++k) EXPECT_EQ(units[k].hardwareId, drawn[k]);

    using R = std::vector<std::string>;
    EXPECT_EQ(audit(fleet({1, 2, 3, 4}), 0), (R{"ok", "ok", "ok", "ok"}));
    // u1 and u2 plugged into each other's port.
    EXPECT_EQ(audit(fleet({2, 1, 3, 4}), 1), (R{"swapped", "swapped", "ok", "ok"}));

    ASSERT_TRUE(plant->command("unit 3 power-off", "unit 3 power-off"));
    EXPECT_EQ(audit(fleet({1, 2, 3, 4}), 1), (R{"ok", "ok", "silent", "ok"}));
    // Every client left again: a new audit connects to every port.
    ASSERT_TRUE(plant->command("unit 3 power-on", "unit 3 power-on"));
    EXPECT_EQ(audit(fleet({1, 2, 3, 4}), 0), (R{"ok", "ok", "ok", "ok"}));
}

TEST_P(PlantAudit, ASecondClientIsTurnedAway) {
    const auto colon = units[0].address.rfind(':');
    const auto port = static_cast<quint16>(std::stoi(units[0].address.substr(colon + 1)));
    QTcpSocket first, second;
    first.connectToHost("127.0.0.1", port);
    ASSERT_TRUE(first.waitForConnected(5000));
    ASSERT_TRUE(plant->waitForLog("unit 1: client connected"));
    second.connectToHost("127.0.0.1", port);
    ASSERT_TRUE(second.waitForConnected(5000));
    QByteArray words;
    while (second.state() == QAbstractSocket::ConnectedState && second.waitForReadyRead(5000))
        words += second.readAll();
    words += second.readAll();
    EXPECT_EQ(words, "Port already in use\r\n");
    EXPECT_EQ(first.state(), QAbstractSocket::ConnectedState);
    // Once the first has gone, the port takes a client again.
    first.disconnectFromHost();
    ASSERT_TRUE(plant->waitForLog("unit 1: client left"));
    QTcpSocket third;
    third.connectToHost("127.0.0.1", port);
    ASSERT_TRUE(third.waitForConnected(5000));
    EXPECT_TRUE(plant->waitForLog("unit 1: client connected", *plant->waitForLog("client left")));
}

INSTANTIATE_TEST_SUITE_P(Ports, PlantAudit, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) {
                             return p.param ? "Rfc2217" : "Raw";
                         });

}  // namespace
