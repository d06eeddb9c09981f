// The window's write frames received by libmodbus, a Modbus RTU server that
// nobody here wrote: if it stores each value where the device's register map
// says, the frames are plain Modbus and address the right registers.
//
// libmodbus opens one pseudo-terminal and the window another; a thread
// copies bytes between the two master sides like a null-modem cable.
// Station 0 is the broadcast address: libmodbus applies the writes sent
// there and, as Modbus wants, does not answer them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <modbus.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ccomm.h"
#include "frmmain.h"
#include "qt_sio.h"
#include "real_line.h"
#include "ui_fixture.h"

namespace {

// One pseudo-terminal. The slave side is held open for the pair's lifetime,
// so that its master never reports a hang-up while nobody else has it open.
struct HeldPty {
    int master = -1;
    int slave = -1;
    std::string path;
    HeldPty() {
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return;
        path = ::ptsname(master);
        slave = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    }
    ~HeldPty() {
        if (slave >= 0) ::close(slave);
        if (master >= 0) ::close(master);
    }
    bool ok() const { return master >= 0 && slave >= 0; }
};

// Two pseudo-terminals wired back to back.
class NullModem {
public:
    NullModem() : stop_(::eventfd(0, EFD_CLOEXEC)) {
        if (a_.ok() && b_.ok() && stop_ >= 0) relay_ = std::thread([this] { run(); });
    }
    ~NullModem() {
        if (relay_.joinable()) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const auto n = ::write(stop_, &one, sizeof one);
            relay_.join();
        }
        if (stop_ >= 0) ::close(stop_);
    }
    bool ok() const { return relay_.joinable(); }
    const std::string& pathA() const { return a_.path; }
    const std::string& pathB() const { return b_.path; }

private:
    static bool copy(int from, int to) {
        std::uint8_t buf[512];
        const ssize_t n = ::read(from, buf, sizeof buf);
        if (n <= 0) return n == 0 || errno == EAGAIN || errno == EINTR;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(to, buf + done, static_cast<std::size_t>(n - done));
            if (w > 0) {
                done += w;
            } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
                return false;
            } else {
                pollfd out{to, POLLOUT, 0};
                ::poll(&out, 1, 100);
            }
        }
        return true;
    }
    void run() {
        pollfd fds[3] = {{a_.master, POLLIN, 0}, {b_.master, POLLIN, 0}, {stop_, POLLIN, 0}};
        while (true) {
            if (::poll(fds, 3, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[2].revents) return;
            if ((fds[0].revents & POLLIN) && !copy(a_.master, b_.master)) return;
            if ((fds[1].revents & POLLIN) && !copy(b_.master, a_.master)) return;
        }
    }

    HeldPty a_;
    HeldPty b_;
    int stop_;
    std::thread relay_;
};

constexpr int kRegisters = 100;
// What the server's registers hold before any write: no setting of the
// device has this value, so a register that changes by mistake shows.
constexpr std::uint16_t kUntouched = 0xA5A5;

// A libmodbus RTU server at station 1 on a thread of its own.
class ModbusServer {
public:
    explicit ModbusServer(const std::string& path) {
        ctx_ = modbus_new_rtu(path.c_str(), 9600, 'N', 8, 2);  // the window's line
        map_ = modbus_mapping_new(0, 0, kRegisters, 0);
        if (!ctx_ || !map_) return;
        std::fill_n(map_->tab_registers, kRegisters, kUntouched);
        modbus_set_slave(ctx_, 1);
        // Wakes the receive loop now and then to see whether to stop.
        modbus_set_indication_timeout(ctx_, 0, 100000);
        if (modbus_connect(ctx_) != 0) return;
        connected_ = true;
        thread_ = std::thread([this] { run(); });
    }
    ~ModbusServer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (connected_) modbus_close(ctx_);
        if (map_) modbus_mapping_free(map_);
        if (ctx_) modbus_free(ctx_);
    }
    bool ok() const { return connected_; }

    // Requests taken so far, each as received (CRC included).
    std::vector<std::vector<std::uint8_t>> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    std::array<std::uint16_t, kRegisters> registers() const {
        std::lock_guard lock(mutex_);
        std::array<std::uint16_t, kRegisters> out{};
        std::copy_n(map_->tab_registers, kRegisters, out.begin());
        return out;
    }

private:
    void run() {
        std::uint8_t req[MODBUS_RTU_MAX_ADU_LENGTH];
        while (!stop_) {
            const int n = modbus_receive(ctx_, req);
            if (n <= 0) continue;  // time-out, a frame for another station, or line noise
            std::lock_guard lock(mutex_);
            modbus_reply(ctx_, req, n, map_);
            requests_.emplace_back(req, req + n);
        }
    }

    modbus_t* ctx_ = nullptr;
    modbus_mapping_t* map_ = nullptr;
    bool connected_ = false;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<std::vector<std::uint8_t>> requests_;
    std::thread thread_;
};

void choose(QComboBox* list, const QString& text) {
    const int index = list->findText(text);
    ASSERT_GE(index, 0) << text.toStdString() << " is not in " << list->objectName().toStdString();
    list->setCurrentIndex(index);
}

struct WriteCase {
    const char* what;
    std::function<void(frmMain&)> prepare;
    QPushButton* frmMain::*button;
    std::map<int, std::uint16_t> lands;  // register -> value
};

TEST(WindowToModbusServer, WritesLandWhereTheRegisterMapSays) {
    TestApp();
    NullModem cable;
    ASSERT_TRUE(cable.ok());
    ModbusServer server(cable.pathA());
    ASSERT_TRUE(server.ok()) << modbus_strerror(errno);

    RealLineWindow line(PortTable{{1, QString::fromStdString(cable.pathB())}});
    MessageRecorder messages;
    ASSERT_TRUE(line.loadAndOpen());
    frmMain& w = line.window();

    const std::vector<WriteCase> cases{
        {"enter settings", [](frmMain&) {}, &frmMain::Command12, {{0, 1}}},
        {"parity of master port 2",
         [](frmMain& f) {
             f.CHn->setCurrentIndex(2);
             choose(f.usart_PS, "EVEN");
         },
         &frmMain::Command60,
         {{22, 2}}},
        // 2000000 = 0x001E8480: the high half goes to the lower register.
        {"baud rate of master port 1",
         [](frmMain& f) {
             f.CHn->setCurrentIndex(1);
             choose(f.bt, "2000000");
         },
         &frmMain::Command6,
         {{62, 0x001E}, {63, 0x8480}}},
        {"ALL SET baud rate",
         [](frmMain& f) { choose(f.bt, "115200"); },
         &frmMain::Command13,
         {{60, 1}, {61, 0xC200}, {62, 1}, {63, 0xC200}, {64, 1}, {65, 0xC200}}},
        {"ALL SET stop bits",
         [](frmMain& f) { choose(f.usart_stop, "2.0"); },
         &frmMain::Command14,
         {{10, 2}, {11, 2}, {12, 2}}},
        {"ALL SET parity",
         [](frmMain& f) { choose(f.usart_PS, "ODD"); },
         &frmMain::Command15,
         {{20, 1}, {21, 1}, {22, 1}}},
        {"ALL SET byte length",
         [](frmMain& f) { choose(f.BitLength, "9b"); },
         &frmMain::Command16,
         {{30, 1}, {31, 1}, {32, 1}}},
        {"ALL SET gap time",
         [](frmMain& f) { f.OverTimer->setText("300"); },
         &frmMain::Command17,
         {{40, 300}, {41, 300}, {42, 300}}},
    };

    std::array<std::uint16_t, kRegisters> expected;
    expected.fill(kUntouched);
    std::size_t taken = 0;
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.what);
        c.prepare(w);
        (w.*c.button)->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return server.requests().size() > taken; }, 5000))
            << "libmodbus took no frame";
        taken = server.requests().size();
        for (const auto& [address, value] : c.lands)
            expected.at(static_cast<std::size_t>(address)) = value;
        const auto now = server.registers();
        for (std::size_t r = 0; r < now.size(); ++r) {
            EXPECT_EQ(now[r], expected[r]) << "register " << r;
        }
    }
    // One frame per click, each to the broadcast station.
    const auto requests = server.requests();
    EXPECT_EQ(requests.size(), cases.size());
    for (const auto& r : requests) EXPECT_EQ(r.at(0), MODBUS_BROADCAST_ADDRESS);
    EXPECT_TRUE(messages.boxes.empty());
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    TestApp();
    return RUN_ALL_TESTS();
}
