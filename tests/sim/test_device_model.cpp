// The simulated device's answers, frame by frame, with time passed in.
#include "device_model.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

using namespace qm571;

namespace {

using namespace qm571sim;
using namespace std::chrono_literals;

// When the hex text does not parse, this records a failed expectation naming the text and returns
// an empty frame instead of aborting the test.
ByteArray sealed(const std::string& hex) {
    auto bytes = GetByteArrForHexString(hex, " ");
    EXPECT_TRUE(bytes.has_value()) << hex;
    if (!bytes) return {};
    SealFrame(*bytes);
    return *bytes;
}

// The reply without its CRC, after checking that the CRC is right.
std::string payloadOf(const ByteArray& reply) {
    // The whole reply is checked, CRC included. The hex returned leaves out the last two bytes,
    // the CRC, so the reply must be at least two bytes long.
    EXPECT_TRUE(CheckCRC(reply, static_cast<std::int16_t>(reply.size()))) << GetHEXString(reply);
    return GetHEXString(ByteArray(reply.begin(), reply.end() - 2));
}

// The 2s is the settings window, as the SettingsWindow cases show. Powering up at 0 makes that
// window run from 0 to 2 s.
DeviceModel freshDevice(std::uint8_t station = 1) {
    DeviceModel device({station, 2s});
    device.powerUp(0us);
    return device;
}

// Function 06 writes 1 to register 0 at station 00, at 100 ms, which is inside the window. This
// must be answered for the device to be in settings mode.
DeviceModel deviceInSettingsMode() {
    DeviceModel device = freshDevice();
    EXPECT_EQ(device.handleFrame(sealed("00 06 00 00 00 01"), 100ms).verdict, Verdict::Answered);
    return device;
}

struct FrameCase {
    const char* name;
    bool settingsMode;
    const char* request;  // without CRC
    Verdict verdict;
    const char* reply;  // without CRC; "" for silence
};

class DeviceAnswers : public ::testing::TestWithParam<FrameCase> {};

// Each case starts from a new device and sends its frame at 500 ms, still inside the window. A
// case that is not in settings mode has simply not sent the enter write. Every verdict, silence
// included, must come with a note.
TEST_P(DeviceAnswers, RepliesAsTabled) {
    const FrameCase& c = GetParam();
    DeviceModel device = c.settingsMode ? deviceInSettingsMode() : freshDevice();
    const Outcome outcome = device.handleFrame(sealed(c.request), 500ms);
    EXPECT_EQ(outcome.verdict, c.verdict) << outcome.note;
    if (std::string(c.reply).empty()) {
        EXPECT_FALSE(outcome.reply.has_value());
    } else {
        ASSERT_TRUE(outcome.reply.has_value()) << outcome.note;
        EXPECT_EQ(payloadOf(*outcome.reply), c.reply);
    }
    EXPECT_FALSE(outcome.note.empty());
}

// Requests are station, function, then address and count or value, each a big-endian pair. An
// exception reply sets bit 0x80 in the function (03 becomes 83, 06 becomes 86, 10 becomes 90). For
// example, 0x7E is 126 registers, one over the 125 that function 03 allows in Modbus, so the reply
// is exception 03.
INSTANTIATE_TEST_SUITE_P(
    Frames, DeviceAnswers,
    ::testing::Values(
        // Reads show the factory defaults; the station byte of the request comes back.
        FrameCase{"SearchProbe", false, "00 03 00 00 00 05", Verdict::Answered,
                  "00 03 0A 00 FD 00 00 00 00 00 00 00 00"},
        FrameCase{"ModuleTemperature", false, "00 03 00 05 00 01", Verdict::Answered,
                  "00 03 02 01 36"},
        FrameCase{"HardwareIdAtOwnStation", false, "01 03 00 21 00 01", Verdict::Answered,
                  "01 03 02 5A 17"},
        FrameCase{"BaudPairOfChannel2", false, "00 03 00 40 00 02", Verdict::Answered,
                  "00 03 04 00 00 25 80"},
        FrameCase{"GapTimesOfAllChannels", false, "00 03 00 28 00 03", Verdict::Answered,
                  "00 03 06 00 04 00 04 00 04"},
        FrameCase{"IdleTimeoutAndWorkMode", false, "00 03 00 32 00 02", Verdict::Answered,
                  "00 03 04 00 0A 00 00"},
        // Exceptions, in Modbus's order: function, quantity, address, value.
        FrameCase{"UnknownFunction", false, "00 04 00 00 00 01", Verdict::Exception, "00 84 01"},
        FrameCase{"ReadOfUnmappedRegister", false, "00 03 00 64 00 01", Verdict::Exception,
                  "00 83 02"},
        FrameCase{"ReadRunningIntoAHole", false, "00 03 00 05 00 02", Verdict::Exception,
                  "00 83 02"},
        FrameCase{"ReadPastAddressFFFF", false, "00 03 FF FF 00 02", Verdict::Exception,
                  "00 83 02"},
        FrameCase{"ReadOfNoRegisters", false, "00 03 00 00 00 00", Verdict::Exception, "00 83 03"},
        FrameCase{"ReadOf126Registers", false, "00 03 00 00 00 7E", Verdict::Exception, "00 83 03"},
        FrameCase{"ReadWithExtraByte", false, "00 03 00 00 00 01 00", Verdict::Exception,
                  "00 83 03"},
        FrameCase{"WriteToHardwareId", true, "00 06 00 21 00 01", Verdict::Exception, "00 86 02"},
        FrameCase{"WriteToUnmappedRegister", true, "00 06 00 07 00 01", Verdict::Exception,
                  "00 86 02"},
        FrameCase{"Register0TakesOnly1", false, "00 06 00 00 00 02", Verdict::Exception,
                  "00 86 03"},
        FrameCase{"MultipleWriteByteCountMismatch", true, "00 10 00 0A 00 03 04 00 01 00 01",
                  Verdict::Exception, "00 90 03"},
        FrameCase{"MultipleWriteShortOfData", true, "00 10 00 0A 00 03 06 00 01 00 01",
                  Verdict::Exception, "00 90 03"},
        FrameCase{"MultipleWriteOverHardwareId", true,
                  "00 10 00 1E 00 04 08 00 01 00 01 00 01 00 01", Verdict::Exception, "00 90 02"},
        FrameCase{"MultipleWriteOverRegister0", true, "00 10 00 00 00 01 02 00 01",
                  Verdict::Exception, "00 90 02"},
        // Writes: echoed in settings mode, refused with exception 04 outside it.
        FrameCase{"EnterSettingsEchoed", false, "00 06 00 00 00 01", Verdict::Answered,
                  "00 06 00 00 00 01"},
        FrameCase{"SingleWriteInSettingsMode", true, "00 06 00 15 00 02", Verdict::Answered,
                  "00 06 00 15 00 02"},
        FrameCase{"AllSetStopBits", true, "00 10 00 0A 00 03 06 00 02 00 02 00 02",
                  Verdict::Answered, "00 10 00 0A 00 03"},
        FrameCase{"SingleWriteOutsideSettingsMode", false, "00 06 00 15 00 02", Verdict::Refused,
                  "00 86 04"},
        FrameCase{"MultipleWriteOutsideSettingsMode", false, "01 10 00 3C 00 02 04 00 01 C2 00",
                  Verdict::Refused, "01 90 04"},
        // Silence.
        FrameCase{"OtherStation", false, "05 03 00 00 00 01", Verdict::OtherStation, ""}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(DeviceSilence, DamagedOrTruncatedFramesGetNoAnswer) {
    DeviceModel device = freshDevice();
    ByteArray damaged = sealed("00 03 00 00 00 05");
    // Flipping the lowest bit of byte 3 breaks the CRC match. The second call shows that a bad CRC
    // never gets a reply.
    damaged[3] ^= 0x01;
    EXPECT_EQ(device.handleFrame(damaged, 1ms).verdict, Verdict::BadCrc);
    EXPECT_FALSE(device.handleFrame(damaged, 1ms).reply);

    // sealed("00") is the station byte plus two CRC bytes, which is too short even though its CRC
    // checks.
    const ByteArray tooShort = sealed("00");  // three bytes, CRC right
    const Outcome shortOutcome = device.handleFrame(tooShort, 1ms);
    EXPECT_EQ(shortOutcome.verdict, Verdict::TooShort);
    EXPECT_FALSE(shortOutcome.reply);
}

TEST(DeviceStation, AnswersBroadcastAndOwnStationOnly) {
    DeviceModel device = freshDevice(7);
    for (int station : {0, 7}) {
        // The station byte is put in front of a read of register 0x21. The reply's first byte must
        // echo the request's station, 0 or 7.
        const auto hex = GetHEXString({static_cast<std::uint8_t>(station)}) + " 03 00 21 00 01";
        const Outcome outcome = device.handleFrame(sealed(hex), 1ms);
        ASSERT_TRUE(outcome.reply) << station;
        EXPECT_EQ((*outcome.reply)[0], station);
    }
    for (int station : {1, 6, 8, 247}) {
        const auto hex = GetHEXString({static_cast<std::uint8_t>(station)}) + " 03 00 21 00 01";
        EXPECT_EQ(device.handleFrame(sealed(hex), 1ms).verdict, Verdict::OtherStation) << station;
    }
}

// The enter-settings write counts only within two seconds of power-up.
struct WindowCase {
    // powerUpAt is the second power-up, after the one at 0. enterAt is when the enter write
    // arrives, so the window is measured from powerUpAt. For example, 60000 and 61999 are 1999 ms
    // apart, which is inside the window.
    std::chrono::milliseconds powerUpAt;
    std::chrono::milliseconds enterAt;
    bool accepted;
};

class SettingsWindow : public ::testing::TestWithParam<WindowCase> {};

// The window includes its end: 2000 ms after power-up is accepted and 2001 ms is refused.
TEST_P(SettingsWindow, EnterSettingsOnlyWithinTwoSecondsOfPowerUp) {
    const WindowCase& c = GetParam();
    DeviceModel device({1, 2s});
    device.powerUp(0ms);
    device.powerUp(c.powerUpAt);
    const Outcome enter = device.handleFrame(sealed("00 06 00 00 00 01"), c.enterAt);
    EXPECT_EQ(enter.verdict, c.accepted ? Verdict::Answered : Verdict::Refused) << enter.note;
    EXPECT_EQ(device.snapshot().settingsMode, c.accepted);

    // A setting write after it is taken exactly when settings mode opened.
    const Outcome write = device.handleFrame(sealed("00 06 00 33 00 01"), c.enterAt + 1ms);
    // Register 0x33 is 51, so a taken write leaves one pending entry under 51.
    EXPECT_EQ(write.verdict, c.accepted ? Verdict::Answered : Verdict::Refused);
    EXPECT_EQ(device.snapshot().pending.count(51), c.accepted ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Times, SettingsWindow,
    ::testing::Values(WindowCase{0ms, 0ms, true}, WindowCase{0ms, 2000ms, true},
                      WindowCase{0ms, 2001ms, false}, WindowCase{0ms, 60000ms, false},
                      // A power cycle opens a new window.
                      WindowCase{60000ms, 61999ms, true}, WindowCase{60000ms, 62001ms, false}),
    [](const auto& p) {
        // Gives names such as PowerUpAt60000msEnterAt61999ms, one per case.
        return "PowerUpAt" + std::to_string(p.param.powerUpAt.count()) + "msEnterAt" +
               std::to_string(p.param.enterAt.count()) + "ms";
    });

TEST(SettingsMode, WritesWaitForThePowerUp) {
    DeviceModel device = deviceInSettingsMode();
    ASSERT_TRUE(device.handleFrame(sealed("00 06 00 15 00 02"), 200ms).reply);
    // Function 16 writes registers 0x3E and 0x3F (62 and 63) with 0x0001 and 0xC200, which
    // together make 0x1C200, or 115200. The write before it puts 2 in register 0x15 (21).
    ASSERT_TRUE(device.handleFrame(sealed("00 10 00 3E 00 02 04 00 01 C2 00"), 300ms).reply);

    // Until the power-up, reads show the values in force.
    const auto readBack = [&](const char* request, std::chrono::milliseconds at) {
        const Outcome outcome = device.handleFrame(sealed(request), at);
        EXPECT_TRUE(outcome.reply);
        return outcome.reply ? payloadOf(*outcome.reply) : std::string();
    };
    EXPECT_EQ(readBack("00 03 00 15 00 01", 400ms), "00 03 02 00 00");
    // 00 00 25 80 is 0x2580, or 9600, the value still in force until the power-up.
    EXPECT_EQ(readBack("00 03 00 3E 00 02", 400ms), "00 03 04 00 00 25 80");
    const RegisterSnapshot before = device.snapshot();
    EXPECT_EQ(before.pending,
              (std::map<std::uint16_t, std::uint16_t>{{21, 2}, {62, 1}, {63, 0xC200}}));

    // The power-up makes all three pending values take effect at once, clears pending and ends
    // settings mode.
    device.powerUp(10s);
    EXPECT_EQ(readBack("00 03 00 15 00 01", 10100ms), "00 03 02 00 02");
    EXPECT_EQ(readBack("00 03 00 3E 00 02", 10100ms), "00 03 04 00 01 C2 00");
    const RegisterSnapshot after = device.snapshot();
    EXPECT_TRUE(after.pending.empty());
    EXPECT_FALSE(after.settingsMode);
    // Settings mode ended with the power-up: a write now is refused.
    EXPECT_EQ(device.handleFrame(sealed("00 06 00 15 00 01"), 12500ms).verdict, Verdict::Refused);
}

// No write is ever taken here: the first two come before settings mode, and the enter write at 3 s
// is outside the window. After the power-up, both the registers and revision() must be unchanged.
TEST(SettingsMode, RefusedWritesChangeNothing) {
    DeviceModel device = freshDevice();
    const RegisterSnapshot before = device.snapshot();
    const std::uint64_t revision = device.revision();
    device.handleFrame(sealed("00 06 00 14 00 01"), 100ms);
    device.handleFrame(sealed("00 10 00 28 00 03 06 00 09 00 09 00 09"), 100ms);
    device.handleFrame(sealed("00 06 00 00 00 01"), 3s);  // too late to enter settings
    device.handleFrame(sealed("00 06 00 14 00 01"), 3s);
    device.powerUp(10s);
    const RegisterSnapshot after = device.snapshot();
    EXPECT_EQ(after.inForce, before.inForce);
    EXPECT_TRUE(after.pending.empty());
    EXPECT_EQ(device.revision(), revision);
}

TEST(SettingsMode, StopBitsAndAutoSendShareRegisters10To12) {
    DeviceModel device = deviceInSettingsMode();
    // The hidden auto-send group writes the interval into register 11 ...
    ASSERT_TRUE(device.handleFrame(sealed("00 06 00 0B 01 2C"), 200ms).reply);
    device.powerUp(5s);
    // ... which the stop-bits read of channel 1 then shows.
    const Outcome read = device.handleFrame(sealed("00 03 00 0B 00 01"), 5100ms);
    ASSERT_TRUE(read.reply);
    EXPECT_EQ(payloadOf(*read.reply), "00 03 02 01 2C");
}

// restore keeps only registers the model knows: 500 and 501 are dropped. Pending 33 is dropped as
// well; 33 is 0x21, the hardware id that WriteToHardwareId shows cannot be written. Register 20
// keeps its default 0 because the snapshot does not name it.
TEST(DeviceState, RestoreTakesKnownRegistersOnly) {
    DeviceModel device = freshDevice();
    RegisterSnapshot saved;
    saved.settingsMode = true;
    saved.inForce = {{21, 1}, {500, 7}};
    saved.pending = {{22, 2}, {33, 9}, {501, 1}};
    const std::uint64_t revision = device.revision();
    device.restore(saved);
    EXPECT_GT(device.revision(), revision);

    const RegisterSnapshot now = device.snapshot();
    EXPECT_FALSE(now.settingsMode);  // never outlives a power-up
    EXPECT_EQ(now.inForce.at(21), 1);
    EXPECT_EQ(now.inForce.count(500), 0u);
    EXPECT_EQ(now.pending, (std::map<std::uint16_t, std::uint16_t>{{22, 2}}));
    EXPECT_EQ(now.inForce.at(20), 0);  // not in the saved state: default kept
}

// A line of units on one adapter: switched off, the unit hears nothing and
// keeps what it was given; the next unit starts from the factory.
TEST(UnitLine, SwitchedOffUnitIsSilentAndKeepsPendingWrites) {
    // While switched off, every frame, read or write, gets SwitchedOff and no reply. The pending
    // write to 21 survives and takes effect at the next power-up.
    DeviceModel device = deviceInSettingsMode();
    ASSERT_TRUE(device.handleFrame(sealed("00 06 00 15 00 02"), 200ms).reply);
    device.powerOff();
    EXPECT_FALSE(device.poweredOn());
    for (const char* request : {"00 03 00 15 00 01", "00 06 00 00 00 01", "00 06 00 16 00 01"}) {
        const Outcome outcome = device.handleFrame(sealed(request), 300ms);
        EXPECT_EQ(outcome.verdict, Verdict::SwitchedOff) << request;
        EXPECT_FALSE(outcome.reply) << request;
    }
    EXPECT_EQ(device.snapshot().pending, (std::map<std::uint16_t, std::uint16_t>{{21, 2}}));

    device.powerUp(10s);
    EXPECT_EQ(device.snapshot().inForce.at(21), 2);
    // Switched on again, the settings window is open anew.
    EXPECT_EQ(device.handleFrame(sealed("00 06 00 00 00 01"), 11s).verdict, Verdict::Answered);
}

TEST(UnitLine, NewUnitIsAFactoryFreshUnitSwitchedOff) {
    DeviceModel device = deviceInSettingsMode();
    ASSERT_TRUE(device.handleFrame(sealed("00 06 00 15 00 02"), 200ms).reply);
    // The fault is set after the write, so that newUnit can be shown to clear it.
    device.setUnitFault({UnitFault::Kind::RefuseWrites, 0});
    device.powerUp(5s);
    ASSERT_EQ(device.snapshot().inForce.at(21), 2);
    const std::uint64_t revision = device.revision();

    // The new unit has the given hardware id in register 33 (0x21), factory values everywhere else
    // and no pending writes. It stays off until powerUp.
    device.newUnit(0xBEEF);
    EXPECT_GT(device.revision(), revision);  // a state file gets the new unit
    EXPECT_FALSE(device.poweredOn());
    EXPECT_EQ(device.unitFault(), UnitFault{});
    const RegisterSnapshot fresh = device.snapshot();
    EXPECT_TRUE(fresh.pending.empty());
    EXPECT_EQ(fresh.inForce.at(21), 0);
    EXPECT_EQ(fresh.inForce.at(33), 0xBEEF);

    device.powerUp(20s);
    const Outcome id = device.handleFrame(sealed("00 03 00 21 00 01"), 20100ms);
    ASSERT_TRUE(id.reply);
    EXPECT_EQ(payloadOf(*id.reply), "00 03 02 BE EF");
}

// --hardware-id: the unit's own id from the start, kept over a state file's.
TEST(UnitLine, AGivenHardwareIdHoldsOverARestoredState) {
    // The second argument fixes the hardware id. The snapshot given to restore is in the order
    // settingsMode, inForce, pending, as the fields in the restore test are filled.
    DeviceModel device({1, 2s}, 4711);
    EXPECT_EQ(device.snapshot().inForce.at(33), 4711);
    device.restore({false, {{33, 5}, {61, 19200}}, {}});
    EXPECT_EQ(device.snapshot().inForce.at(33), 4711);
    EXPECT_EQ(device.snapshot().inForce.at(61), 19200);  // the rest is restored
    DeviceModel factory({1, 2s});
    factory.restore({false, {{33, 5}}, {}});
    EXPECT_EQ(factory.snapshot().inForce.at(33), 5);
}

TEST(UnitLine, RefuseWritesTakesEnterSettingsButNoWrite) {
    DeviceModel device = freshDevice();
    // With RefuseWrites, the enter write is still answered, but every setting write, single or
    // multiple, gets exception 04 and nothing is left pending.
    device.setUnitFault({UnitFault::Kind::RefuseWrites, 0});
    EXPECT_EQ(device.handleFrame(sealed("00 06 00 00 00 01"), 100ms).verdict, Verdict::Answered);
    for (const auto& [request, reply] :
         {std::pair{"00 06 00 15 00 02", "00 86 04"},
          std::pair{"00 10 00 28 00 03 06 00 09 00 09 00 09", "00 90 04"}}) {
        const Outcome outcome = device.handleFrame(sealed(request), 200ms);
        EXPECT_EQ(outcome.verdict, Verdict::Refused) << request;
        ASSERT_TRUE(outcome.reply) << request;
        EXPECT_EQ(payloadOf(*outcome.reply), reply);
    }
    EXPECT_TRUE(device.snapshot().pending.empty());
}

TEST(UnitLine, LostWriteKeepsTheOldValueOthersTakeEffect) {
    DeviceModel device = deviceInSettingsMode();
    // LoseWrite is aimed at register 61 (0x3D). The multiple write puts 0x0000 and 0x4B00, that is
    // 19200, into 60 and 61, and the single write puts 2 into 0x14, which is 20. Only the write to
    // 61 is lost at the power-up.
    device.setUnitFault({UnitFault::Kind::LoseWrite, 61});
    // Baud of the slave port 19200 (two registers) and its parity.
    ASSERT_TRUE(device.handleFrame(sealed("00 10 00 3C 00 02 04 00 00 4B 00"), 200ms).reply);
    ASSERT_TRUE(device.handleFrame(sealed("00 06 00 14 00 02"), 300ms).reply);
    device.powerUp(5s);
    const RegisterSnapshot after = device.snapshot();
    EXPECT_EQ(after.inForce.at(61), 9600);  // lost: the factory value stays
    EXPECT_EQ(after.inForce.at(20), 2);
    EXPECT_TRUE(after.pending.empty());
}

}  // namespace
