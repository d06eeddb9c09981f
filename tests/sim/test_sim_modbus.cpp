// The simulator against libmodbus, a Modbus RTU master we did not write: if
// libmodbus accepts its answers, the simulator speaks Modbus.
#include "device_model.h"
#include "sim_process.h"

#include <modbus.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

using namespace qm571;

namespace {

using Words = std::vector<std::uint16_t>;

class ModbusClient {
public:
    ModbusClient(const std::string& path, int slave, int timeoutMs = 2000) {
        ctx_ = modbus_new_rtu(path.c_str(), 9600, 'N', 8, 2);  // the tool's line
        if (!ctx_) return;
        modbus_set_slave(ctx_, slave);
        // libmodbus keeps its own timing; a pty on a busy machine needs slack.
        modbus_set_response_timeout(ctx_, static_cast<std::uint32_t>(timeoutMs / 1000),
                                    static_cast<std::uint32_t>(timeoutMs % 1000) * 1000);
        modbus_set_byte_timeout(ctx_, 0, 500000);
        connected_ = modbus_connect(ctx_) == 0;
    }
    ~ModbusClient() {
        if (!ctx_) return;
        if (connected_) modbus_close(ctx_);
        modbus_free(ctx_);
    }
    ModbusClient(const ModbusClient&) = delete;
    ModbusClient& operator=(const ModbusClient&) = delete;

    bool connected() const { return connected_; }
    int lastError() const { return lastError_; }

    std::optional<Words> read(int address, int count) {
        Words words(static_cast<std::size_t>(count));
        if (modbus_read_registers(ctx_, address, count, words.data()) != count) {
            lastError_ = errno;
            return std::nullopt;
        }
        return words;
    }
    bool write(int address, std::uint16_t value) {
        if (modbus_write_register(ctx_, address, value) != 1) {
            lastError_ = errno;
            return false;
        }
        return true;
    }
    bool write(int address, const Words& values) {
        const int n = static_cast<int>(values.size());
        if (modbus_write_registers(ctx_, address, n, values.data()) != n) {
            lastError_ = errno;
            return false;
        }
        return true;
    }
    std::optional<std::uint32_t> readBaud(int channel) {
        const auto pair = read(60 + 2 * channel, 2);
        if (!pair) return std::nullopt;
        return std::uint32_t{(*pair)[0]} << 16 | (*pair)[1];
    }

private:
    modbus_t* ctx_ = nullptr;
    bool connected_ = false;
    int lastError_ = 0;
};

TEST(SimOverModbus, ReadsTheFactoryDefaults) {
    SimProcess sim;
    ASSERT_TRUE(sim.running()) << sim.error();
    ModbusClient client(sim.ptyPath(), 1);
    ASSERT_TRUE(client.connected());

    EXPECT_EQ(client.read(0, 6), (Words{253, 0, 0, 0, 0, 310}));  // temperatures, reserved between
    for (int channel = 0; channel < 3; ++channel) {
        EXPECT_EQ(client.readBaud(channel), 9600u) << channel;
        EXPECT_EQ(client.read(10 + channel, 1), Words{0});  // stop bits "1.0"
        EXPECT_EQ(client.read(20 + channel, 1), Words{0});  // parity NONE
        EXPECT_EQ(client.read(30 + channel, 1), Words{0});  // 8-bit bytes
        EXPECT_EQ(client.read(40 + channel, 1), Words{4});  // gap of 4 byte times
    }
    EXPECT_EQ(client.read(50, 2), (Words{10, 0}));  // idle time-out, work mode
    const auto id = client.read(33, 1);
    ASSERT_TRUE(id);
    EXPECT_NE((*id)[0], 0);
}

TEST(SimOverModbus, ExceptionsComeAsStandardCodes) {
    SimProcess sim;
    ASSERT_TRUE(sim.running()) << sim.error();
    ModbusClient client(sim.ptyPath(), 1);
    ASSERT_TRUE(client.connected());

    EXPECT_FALSE(client.read(100, 1));
    EXPECT_EQ(client.lastError(), EMBXILADD);
    EXPECT_FALSE(client.read(64, 3));  // one past the last baud register
    EXPECT_EQ(client.lastError(), EMBXILADD);
    EXPECT_FALSE(client.write(33, 1));  // the hardware ID is read-only
    EXPECT_EQ(client.lastError(), EMBXILADD);
    EXPECT_FALSE(client.write(0, 2));  // register 0 takes only the enter-settings 1
    EXPECT_EQ(client.lastError(), EMBXILVAL);

    // Outside settings mode a write is refused and changes nothing.
    EXPECT_FALSE(client.write(21, 2));
    EXPECT_EQ(client.lastError(), EMBXSFAIL);
    EXPECT_FALSE(client.write(60, Words{0, 4800}));
    EXPECT_EQ(client.lastError(), EMBXSFAIL);
    EXPECT_TRUE(sim.waitForLog("refused:"));
    const auto state = sim.dump();
    ASSERT_TRUE(state);
    EXPECT_TRUE(state->pending.empty());
    EXPECT_EQ(state->inForce.at(21), 0);

    // The link still works after every exception.
    EXPECT_EQ(client.read(21, 1), Words{0});
}

TEST(SimOverModbus, SettingsTakeEffectAfterPowerCycle) {
    // A generous window: on a busy machine the write may come late after the
    // power cycle. The two-second limit itself is covered by the model tests.
    SimProcess sim({"--settings-window", "30000"});
    ASSERT_TRUE(sim.running()) << sim.error();
    ModbusClient client(sim.ptyPath(), 1);
    ASSERT_TRUE(client.connected());

    ASSERT_TRUE(sim.powerCycle());
    ASSERT_TRUE(client.write(0, 1)) << modbus_strerror(client.lastError());
    ASSERT_TRUE(client.write(21, 2));                 // parity of master port 1: EVEN
    ASSERT_TRUE(client.write(62, Words{1, 0xC200}));  // its baud rate: 115200
    ASSERT_TRUE(client.write(40, Words{3, 3, 3}));    // gap of every channel: 3

    // Until the device restarts, reads show the values in force.
    EXPECT_EQ(client.read(21, 1), Words{0});
    EXPECT_EQ(client.readBaud(1), 9600u);
    const auto before = sim.dump();
    ASSERT_TRUE(before);
    EXPECT_TRUE(before->settingsMode);
    EXPECT_EQ(before->pending.size(), 6u);

    ASSERT_TRUE(sim.powerCycle());
    EXPECT_EQ(client.read(21, 1), Words{2});
    EXPECT_EQ(client.readBaud(1), 115200u);
    EXPECT_EQ(client.readBaud(0), 9600u);
    EXPECT_EQ(client.read(40, 3), (Words{3, 3, 3}));
    const auto after = sim.dump();
    ASSERT_TRUE(after);
    EXPECT_FALSE(after->settingsMode);
    EXPECT_TRUE(after->pending.empty());

    // Settings mode closed with the power-up.
    EXPECT_FALSE(client.write(21, 1));
    EXPECT_EQ(client.lastError(), EMBXSFAIL);
}

TEST(SimOverModbus, AnswersItsOwnStationOnly) {
    SimProcess sim({"--station", "7"});
    ASSERT_TRUE(sim.running()) << sim.error();
    {
        ModbusClient own(sim.ptyPath(), 7);
        ASSERT_TRUE(own.connected());
        EXPECT_EQ(own.read(50, 1), Words{10});
    }
    ModbusClient other(sim.ptyPath(), 1, 300);
    ASSERT_TRUE(other.connected());
    EXPECT_FALSE(other.read(50, 1));
    EXPECT_EQ(other.lastError(), ETIMEDOUT);
    EXPECT_TRUE(sim.waitForLog("other-station:"));
}

TEST(SimOverModbus, StateFileCarriesSettingsAcrossRuns) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("qm571-sim-state-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string file = (dir / "device.state").string();
    {
        SimProcess sim({"--state", file, "--settings-window", "30000"});
        ASSERT_TRUE(sim.running()) << sim.error();
        ModbusClient client(sim.ptyPath(), 1);
        ASSERT_TRUE(client.connected());
        ASSERT_TRUE(client.write(0, 1));
        ASSERT_TRUE(client.write(51, 1));  // work mode "收完再发", pending
        ASSERT_TRUE(sim.waitForLog("state: saved"));
        EXPECT_EQ(sim.stop(), 0);
    }
    EXPECT_TRUE(std::filesystem::exists(file));
    {
        // Starting is a power-up: the pending write is now in force.
        SimProcess sim({"--state", file});
        ASSERT_TRUE(sim.running()) << sim.error();
        ModbusClient client(sim.ptyPath(), 1);
        ASSERT_TRUE(client.connected());
        EXPECT_EQ(client.read(51, 1), Words{1});
        const auto state = sim.dump();
        ASSERT_TRUE(state);
        EXPECT_TRUE(state->pending.empty());
    }
    // Only the state file is left behind: the temporary file was renamed.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir),
                            std::filesystem::directory_iterator()),
              1);
    std::filesystem::remove_all(dir);
}

}  // namespace
