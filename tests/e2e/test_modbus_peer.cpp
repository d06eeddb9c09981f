// The window's write frames received by libmodbus, a Modbus RTU server that
// nobody here wrote: if it stores each value where the device's register map
// says, the frames are plain Modbus and address the right registers.
//
// libmodbus opens one pseudo-terminal and the window another; a thread
// copies bytes between the two master sides like a null-modem cable.
// Station 0 is the broadcast address: libmodbus applies the writes sent
// there and, as Modbus wants, does not answer them.
#include <gtest/gtest.h>
#include <modbus.h>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <array>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "modbus_peer.h"
#include "real_line.h"
#include "serial/ccomm.h"
#include "serial/qt_sio.h"
#include "ui/frmmain.h"
#include "ui_fixture.h"

using namespace qm571;

namespace {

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

    std::array<std::uint16_t, kModbusServerRegisters> expected;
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
