#include "serial/ccomm.h"

#include <gtest/gtest.h>

#include "fake_sio.h"
#include "fake_time.h"
#include "log_capture.h"
#include "serial/port_list.h"

using namespace qm571;

namespace {

using Calls = std::vector<std::string>;

struct CommFixture : ::testing::Test {
    FakeSio sio;
    FakeScheduler clock{5000};
    std::unique_ptr<FakeTimer> poll = clock.makeTimer();
    cComm comm{sio, clock.tickFn()};
    int onComm = 0;
    QMetaObject::Connection sub = QObject::connect(&comm, &cComm::OnComm, [this] { ++onComm; });

    CommFixture() { comm.InitObject(poll.get()); }
};

TEST_F(CommFixture, InitObjectLeavesPollStoppedAt50ms) {
    EXPECT_FALSE(poll->isEnabled());
    EXPECT_EQ(poll->interval(), 50);
}

TEST_F(CommFixture, OpenAt9600TwoStopBitsMakesTheLibraryCallsInOrder) {
    sio.openable = {4};
    ASSERT_EQ(comm.OpenComm(4, 9600, 1, 0), cComm::OpenOk);
    EXPECT_EQ(sio.calls,
              (Calls{"sio_open(4)", "sio_ioctl(4,12,7)", "sio_flowctrl(4,0)", "sio_DTR(4,1)",
                     "sio_RTS(4,1)", "sio_getbaud(4)", "sio_SetWriteTimeouts(4,100)"}));
    EXPECT_TRUE(comm.PortOpen());
    EXPECT_TRUE(poll->isEnabled());
}

TEST_F(CommFixture, ModeBitsFollowStopBitsAndParity) {
    struct Row {
        int stop, parity, mode;
    };
    for (Row r : {Row{0, 0, 3}, Row{1, 0, 7}, Row{0, 1, 11}, Row{1, 2, 31}}) {
        sio.clearCalls();
        ASSERT_EQ(comm.OpenComm(1, 115200, r.stop, r.parity), cComm::OpenOk);
        EXPECT_EQ(sio.calls.at(1), "sio_ioctl(1,16," + std::to_string(r.mode) + ")");
        comm.CloseComm();
    }
    // Out-of-range codes keep what the previous open set (two stop bits, even).
    sio.clearCalls();
    ASSERT_EQ(comm.OpenComm(1, 9600, 2, 3), cComm::OpenOk);
    EXPECT_EQ(sio.calls.at(1), "sio_ioctl(1,12,31)");
}

TEST_F(CommFixture, OpenResultCodes) {
    sio.openable = {1, 2};
    ASSERT_EQ(comm.OpenComm(1, 9600, 1, 0), cComm::OpenOk);

    sio.clearCalls();
    EXPECT_EQ(comm.OpenComm(2, 9600, 1, 0), cComm::OpenAlreadyOpen);
    EXPECT_TRUE(sio.calls.empty());
    EXPECT_EQ(comm.PortSettings().Port, 1);  // not even the port number changes

    comm.CloseComm();
    sio.clearCalls();
    EXPECT_EQ(comm.OpenComm(3, 56000, 0, 0), cComm::OpenBadBaudrate);
    EXPECT_TRUE(sio.calls.empty());
    EXPECT_TRUE(poll->isEnabled());  // the poll timer keeps its state

    EXPECT_EQ(comm.OpenComm(9, 9600, 1, 0), cComm::OpenRefused);
    EXPECT_EQ(sio.calls.back(), "sio_close(9)");
    EXPECT_FALSE(comm.PortOpen());
    EXPECT_FALSE(poll->isEnabled());
}

TEST_F(CommFixture, RefusedSettingsCloseThePortAndStopAtTheFailingCall) {
    for (const char* failing : {"sio_ioctl", "sio_flowctrl", "sio_DTR", "sio_RTS"}) {
        sio.results = {{failing, -7}};
        sio.clearCalls();
        EXPECT_EQ(comm.OpenComm(1, 9600, 1, 0), cComm::OpenRefused) << failing;
        ASSERT_GE(sio.calls.size(), 2u);
        EXPECT_EQ(sio.calls.back(), "sio_close(1)") << failing;
        EXPECT_EQ(sio.calls[sio.calls.size() - 2].rfind(failing, 0), 0u) << failing;
        EXPECT_FALSE(comm.PortOpen());
    }
}

// A device server's port opens without waiting: nothing of the line is set
// until the library's open is over, then the same calls as OpenComm's follow
// and OnOpened tells the result. A close meanwhile abandons the open.
TEST_F(CommFixture, AnOpenThatTakesLongEndsAsOpenCommWould) {
    std::vector<std::int32_t> opened;
    QObject::connect(&comm, &cComm::OnOpened, [&](std::int32_t r) { opened.push_back(r); });
    sio.openable = {4};
    sio.connecting = {4, 5};
    ASSERT_EQ(comm.OpenCommNoWait(4, 9600, 1, 0), cComm::OpenPending);
    EXPECT_TRUE(comm.Connecting());
    EXPECT_FALSE(comm.PortOpen());
    EXPECT_EQ(sio.calls, Calls{"sio_open_nowait(4)"});
    EXPECT_EQ(comm.OpenCommNoWait(1, 9600, 1, 0), cComm::OpenAlreadyOpen);
    EXPECT_FALSE(poll->isEnabled());

    sio.clearCalls();
    sio.finishOpen(4);
    EXPECT_EQ(opened, std::vector<std::int32_t>{cComm::OpenOk});
    EXPECT_EQ(sio.calls,
              (Calls{"sio_open(4)", "sio_ioctl(4,12,7)", "sio_flowctrl(4,0)", "sio_DTR(4,1)",
                     "sio_RTS(4,1)", "sio_getbaud(4)", "sio_SetWriteTimeouts(4,100)"}));
    EXPECT_FALSE(comm.Connecting());
    EXPECT_TRUE(comm.PortOpen());
    EXPECT_TRUE(poll->isEnabled());
    comm.CloseComm();

    // Refused: closed again, as OpenComm leaves it.
    ASSERT_EQ(comm.OpenCommNoWait(5, 9600, 1, 0), cComm::OpenPending);
    sio.clearCalls();
    sio.finishOpen(5);
    EXPECT_EQ(opened.back(), cComm::OpenRefused);
    EXPECT_EQ(sio.calls, (Calls{"sio_open(5)", "sio_close(5)"}));
    EXPECT_FALSE(comm.PortOpen());

    // Abandoned: the library is told, and a late end is nobody's.
    ASSERT_EQ(comm.OpenCommNoWait(4, 9600, 1, 0), cComm::OpenPending);
    sio.clearCalls();
    comm.CloseComm();
    EXPECT_EQ(sio.calls, Calls{"sio_close(4)"});
    EXPECT_FALSE(comm.Connecting());
    sio.finishOpen(4);
    EXPECT_EQ(opened.size(), 2u);
    EXPECT_EQ(sio.callsOf("sio_ioctl").size(), 0u);
    EXPECT_FALSE(comm.PortOpen());

    // A local port opens at once, as with OpenComm.
    sio.openable = {1};
    sio.clearCalls();
    EXPECT_EQ(comm.OpenCommNoWait(1, 9600, 1, 0), cComm::OpenOk);
    EXPECT_EQ(sio.calls.front(), "sio_open(1)");
    EXPECT_EQ(opened.size(), 2u);
}

// The library's warnings about a port just opened are passed on, each once.
TEST_F(CommFixture, WarningsOfAnOpenArePassedOnOnce) {
    std::vector<QString> warned;
    QObject::connect(&comm, &cComm::OnWarning, [&](const QString& w) { warned.push_back(w); });
    sio.warnings[1] = {"no acknowledgement", "no binary"};
    ASSERT_EQ(comm.OpenComm(1, 9600, 1, 0), cComm::OpenOk);
    EXPECT_EQ(warned, (std::vector<QString>{"no acknowledgement", "no binary"}));
    comm.CloseComm();
    ASSERT_EQ(comm.OpenComm(1, 9600, 1, 0), cComm::OpenOk);
    EXPECT_EQ(warned.size(), 2u);
}

TEST_F(CommFixture, SendDataWritesUnderLongerTimeoutThenRestores) {
    ASSERT_EQ(comm.OpenComm(1, 9600, 1, 0), cComm::OpenOk);
    std::vector<ByteArray> sent;
    QObject scope;  // the connection ends with this test, before `sent`
    QObject::connect(&comm, &cComm::OnSend, &scope, [&](const ByteArray& b) { sent.push_back(b); });
    sio.clearCalls();
    const ByteArray frame{0x00, 0x06, 0x00, 0x00, 0x00, 0x01, 0x49, 0xDB};
    comm.SendData(frame);
    EXPECT_EQ(sio.calls,
              (Calls{"sio_GetWriteTimeouts(1)", "sio_getbaud(1)", "sio_SetWriteTimeouts(1,512)",
                     "sio_write(1,8)", "sio_SetWriteTimeouts(1,100)"}));
    EXPECT_EQ(sio.tx[1], frame);
    EXPECT_EQ(sent, std::vector<ByteArray>{frame});
}

TEST_F(CommFixture, WriteTimeoutsAtSlowRatesAndUnknownRate) {
    struct Row {
        int rate;
        std::uint32_t sendTimeout;
    };
    for (Row r : {Row{600, 853}, Row{300, 1707}, Row{50, 10240}, Row{1200, 512}}) {
        ASSERT_EQ(comm.OpenComm(1, r.rate, 0, 0), cComm::OpenOk);
        comm.SendData({1, 2});
        EXPECT_EQ(sio.writeTimeoutsAtWrite.back(), r.sendTimeout) << r.rate;
        EXPECT_EQ(sio.writeTimeout[1], 100u) << r.rate;
        comm.CloseComm();
    }
    // A library that cannot tell the rate (0) must not divide by zero.
    sio.baudOverride = 0;
    ASSERT_EQ(comm.OpenComm(1, 9600, 1, 0), cComm::OpenOk);
    comm.SendData({1});
    EXPECT_EQ(sio.writeTimeoutsAtWrite.back(), 10240u);
}

TEST_F(CommFixture, BurstEndsAfterMoreThan100msOfSilence) {
    ASSERT_EQ(comm.OpenComm(1, 9600, 1, 0), cComm::OpenOk);
    sio.feed(1, {0x01, 0x02});
    clock.advance(50);  // poll takes the bytes at t=50
    EXPECT_EQ(comm.DataLen(), 2);
    clock.advance(100);  // t=150: exactly 100 ms quiet, not yet
    EXPECT_EQ(onComm, 0);
    clock.advance(50);  // t=200: 150 ms quiet
    EXPECT_EQ(onComm, 1);
    EXPECT_EQ(comm.GetData(), (ByteArray{0x01, 0x02}));
    EXPECT_EQ(comm.DataLen(), 0);
    clock.advance(1000);
    EXPECT_EQ(onComm, 1);  // once per burst
}

TEST_F(CommFixture, GapsUpTo100msDoNotSplitAReply) {
    ASSERT_EQ(comm.OpenComm(1, 9600, 1, 0), cComm::OpenOk);
    sio.feed(1, {0xAA});
    clock.advance(50);
    clock.advance(50);
    sio.feed(1, {0xBB});  // 60 ms after the first poll that brought bytes
    clock.advance(50);
    clock.advance(150);
    EXPECT_EQ(onComm, 1);
    EXPECT_EQ(comm.GetData(), (ByteArray{0xAA, 0xBB}));
}

TEST_F(CommFixture, GetDataWithNothingReceivedGivesOneByte) {
    EXPECT_EQ(comm.GetData(), ByteArray{0x00});
    EXPECT_EQ(comm.DataLen(), 0);
}

TEST_F(CommFixture, FloodIsBoundedByTheBufferAndStillEndsWithOnComm) {
    ASSERT_EQ(comm.OpenComm(1, 9600, 1, 0), cComm::OpenOk);
    // 30 polls of 1024 bytes: more than the 20480-byte buffer.
    for (int i = 0; i < 30; ++i) {
        sio.feed(1, std::vector<std::uint8_t>(1024, static_cast<std::uint8_t>(i)));
        clock.advance(50);
    }
    EXPECT_EQ(comm.DataLen(), cComm::kRxBufferSize);
    EXPECT_EQ(onComm, 0);
    clock.advance(200);
    EXPECT_EQ(onComm, 1);
    const ByteArray got = comm.GetData();
    ASSERT_EQ(got.size(), static_cast<std::size_t>(cComm::kRxBufferSize));
    EXPECT_EQ(got.front(), 0);
    EXPECT_EQ(got.back(), 19);  // the first 20 chunks kept, the rest dropped
}

// A flood is told twice, however long it lasts and wherever its bytes are
// dropped (the library's input queue or the receive buffer): when it starts,
// and once it is over, with the total; not once per poll or per burst.
TEST_F(CommFixture, FloodIsReportedWhenItStartsAndOnceItIsOver) {
    LogCapture warnings("qm571.serial");
    // What the window's log is told: the start, and the end with its count.
    std::vector<long long> told;  // -1 for a start
    QObject::connect(&comm, &cComm::OnFloodStarted, [&] { told.push_back(-1); });
    QObject::connect(&comm, &cComm::OnFloodOver, [&](std::int64_t n) { told.push_back(n); });
    ASSERT_EQ(comm.OpenComm(1, 9600, 1, 0), cComm::OpenOk);
    long long dropped = 0;
    for (int i = 0; i < 60; ++i) {
        sio.feed(1, std::vector<std::uint8_t>(1024, 0));
        sio.dropped[1] += 3000;  // the library's queue overflowed too
        dropped += 3000;
        // A gap of 150 ms every 20 polls ends a burst but not the flood.
        clock.advance(i % 20 == 19 ? 150 : 50);
    }
    dropped += 60 * 1024 - cComm::kRxBufferSize;  // beyond the buffer, never taken
    ASSERT_EQ(warnings.lines().size(), 1);
    EXPECT_TRUE(warnings.lines()[0].contains("dropping")) << warnings.lines()[0].toStdString();
    EXPECT_EQ(comm.FloodDropped(), dropped);
    EXPECT_EQ(told, std::vector<long long>{-1});

    clock.advance(cComm::kFloodQuietMs - 200);
    EXPECT_EQ(warnings.lines().size(), 1) << "not over before the quiet time";
    EXPECT_EQ(told.size(), 1u);
    EXPECT_TRUE(poll->isEnabled()) << "the poll waits to see the end";
    clock.advance(200);
    ASSERT_EQ(warnings.lines().size(), 2);
    EXPECT_TRUE(warnings.lines()[1].contains(QString::number(dropped) + " bytes dropped"))
        << warnings.lines()[1].toStdString();
    EXPECT_EQ(comm.FloodDropped(), 0);
    EXPECT_EQ(told, (std::vector<long long>{-1, dropped}));
    EXPECT_FALSE(poll->isEnabled()) << "a quiet line again costs no timer";

    // A new flood is reported again.
    sio.dropped[1] = 10;
    sio.feed(1, {0x01});
    clock.advance(50);
    EXPECT_EQ(warnings.lines().size(), 3);
    EXPECT_EQ(told, (std::vector<long long>{-1, dropped, -1}));
}

// The line under an open port goes away: OnLost once, with the library's
// cause; while the port is lent out (poll suspended), only when it comes back.
TEST_F(CommFixture, LostLineIsToldOnceAndNotWhileThePortIsLent) {
    std::vector<QString> lost;
    QObject::connect(&comm, &cComm::OnLost, [&](const QString& why) { lost.push_back(why); });
    sio.lose(1, "before the open");  // not open: nothing
    ASSERT_EQ(comm.OpenComm(1, 9600, 1, 0), cComm::OpenOk);
    sio.lose(2, "another port");
    EXPECT_TRUE(lost.empty());
    sio.lose(1, "Input/output error");
    sio.lose(1, "Input/output error");
    EXPECT_EQ(lost, std::vector<QString>{"Input/output error"});
    EXPECT_EQ(comm.LastError(), "Input/output error");

    comm.CloseComm();
    sio.errors.clear();
    ASSERT_EQ(comm.OpenComm(1, 9600, 1, 0), cComm::OpenOk);
    comm.SuspendPoll();
    sio.lose(1, "gone while lent");
    EXPECT_EQ(lost.size(), 1u);
    comm.ResumePoll();
    EXPECT_EQ(lost.back(), "gone while lent") << "each open's loss is told";
    EXPECT_EQ(lost.size(), 2u);
}

// The port object keeps the one state of its port: lent, it is neither
// closed nor written by its owner; the search's probe port is the search's,
// and its loss leaves it so; the waiting enter holds an open port.
TEST_F(CommFixture, OneStateSaysWhoHasThePort) {
    ASSERT_EQ(comm.OpenComm(1, 9600, 1, 0), cComm::OpenOk);
    EXPECT_EQ(comm.State(), PortState::Open);
    ASSERT_TRUE(comm.SuspendPoll());
    EXPECT_EQ(comm.State(), PortState::Lent);
    EXPECT_FALSE(comm.SuspendPoll()) << "lent once";
    EXPECT_FALSE(comm.BeginWaiting());
    comm.CloseComm();
    EXPECT_EQ(comm.State(), PortState::Lent) << "not closed while lent";
    EXPECT_TRUE(sio.isOpen.count(1));
    comm.SendData({0x01, 0x02});
    EXPECT_TRUE(sio.tx[1].empty()) << "nothing written while lent";
    comm.ResumePoll();
    EXPECT_EQ(comm.State(), PortState::Open);
    ASSERT_TRUE(comm.BeginWaiting());
    EXPECT_EQ(comm.State(), PortState::WaitingForUnit);
    EXPECT_TRUE(comm.PortOpen());
    EXPECT_EQ(comm.OpenComm(1, 9600, 1, 0), cComm::OpenAlreadyOpen);
    comm.EndWaiting();
    EXPECT_EQ(comm.State(), PortState::Open);
    comm.CloseComm();
    EXPECT_EQ(comm.State(), PortState::Closed);
    EXPECT_FALSE(sio.isOpen.count(1));

    std::vector<QString> lost;
    QObject::connect(&comm, &cComm::OnLost, [&](const QString& why) { lost.push_back(why); });
    ASSERT_EQ(comm.OpenForSearch(1, 9600, 0, 0), cComm::OpenOk);
    EXPECT_EQ(comm.State(), PortState::Searching);
    EXPECT_FALSE(comm.SuspendPoll()) << "the search's port is not lent";
    sio.lose(1, "pulled");
    EXPECT_EQ(lost.size(), 1u);
    EXPECT_EQ(comm.State(), PortState::Searching) << "the search closes it itself";
    comm.CloseComm();
    EXPECT_EQ(comm.State(), PortState::Closed);

    sio.lost.clear();
    sio.errors.clear();
    ASSERT_EQ(comm.OpenComm(1, 9600, 1, 0), cComm::OpenOk);
    sio.lose(1, "pulled again");
    EXPECT_EQ(comm.State(), PortState::Lost);
    EXPECT_TRUE(comm.PortOpen()) << "until its owner closes it";
    comm.CloseComm();
    EXPECT_EQ(comm.State(), PortState::Closed);
}

TEST(CommClock, SilenceDetectionSurvivesCounterWraps) {
    // Start just below 2^31 and just below 2^32: a burst across either point
    // must end normally.
    for (std::uint32_t start : {0x7FFFFFC0u, 0xFFFFFFC0u}) {
        FakeSio sio;
        FakeScheduler clock{start};
        auto poll = clock.makeTimer();
        cComm comm(sio, clock.tickFn());
        comm.InitObject(poll.get());
        int onComm = 0;
        QObject::connect(&comm, &cComm::OnComm, [&] { ++onComm; });
        ASSERT_EQ(comm.OpenComm(1, 9600, 1, 0), cComm::OpenOk);
        sio.feed(1, {0x55});
        clock.advance(50);
        clock.advance(100);
        EXPECT_EQ(onComm, 0) << start;
        clock.advance(50);
        EXPECT_EQ(onComm, 1) << start;
    }
}

TEST_F(CommFixture, CloseKeepsPollingSoABurstInProgressStillEnds) {
    ASSERT_EQ(comm.OpenComm(1, 9600, 1, 0), cComm::OpenOk);
    sio.feed(1, {0x10});
    clock.advance(50);
    comm.CloseComm();
    EXPECT_TRUE(poll->isEnabled());
    clock.advance(149);
    EXPECT_EQ(onComm, 0);
    clock.advance(1);  // the third tick after the one that took the byte, as if still open
    EXPECT_EQ(onComm, 1);
    EXPECT_FALSE(poll->isEnabled());  // and then nothing more to wait for
    EXPECT_EQ(comm.GetData(), ByteArray{0x10});
}

// A quiet line costs no timer, open or closed: one tick after the open takes
// whatever the port held, then the poll sleeps until bytes arrive, and stops
// again at the tick that announces them.
TEST_F(CommFixture, QuietLinkRunsNoTimer) {
    int ticks = 0;
    Subscription count(poll->Tick, [&] { ++ticks; });
    ASSERT_EQ(comm.OpenComm(1, 9600, 1, 0), cComm::OpenOk);
    clock.advance(10000);
    EXPECT_EQ(ticks, 1);
    EXPECT_FALSE(poll->isEnabled());

    sio.feed(1, {0x01});
    EXPECT_TRUE(poll->isEnabled());
    clock.advance(10000);
    EXPECT_EQ(onComm, 1);
    EXPECT_EQ(ticks, 5);  // take, two quiet, announce
    EXPECT_FALSE(poll->isEnabled());

    comm.CloseComm();
    sio.feed(1, {0x02});  // a closed port tells nothing
    clock.advance(10000);
    EXPECT_EQ(ticks, 5);
    EXPECT_EQ(clock.armedTimers(), 0);
}

// A handler of OnComm may open another port (the search does): the poll it
// starts must survive the tick that raised the event.
TEST_F(CommFixture, PortOpenedFromOnCommKeepsItsPoll) {
    sio.openable = {1, 2};
    QObject::connect(&comm, &cComm::OnComm, [&] {
        comm.CloseComm();
        comm.OpenComm(2, 9600, 1, 0);
    });
    ASSERT_EQ(comm.OpenComm(1, 9600, 1, 0), cComm::OpenOk);
    sio.feed(1, {0x01});
    clock.advance(200);
    ASSERT_EQ(onComm, 1);
    EXPECT_TRUE(comm.PortOpen());
    EXPECT_TRUE(poll->isEnabled());
    sio.feed(2, {0x02});  // still taken on time: the new port's first tick
    clock.advance(50);
    EXPECT_EQ(comm.DataLen(), 2);
}

// Bytes are taken at the first tick of the grid that began at the open after
// they arrive, and the reply is announced at the third tick after the last
// tick that took bytes: the times a poll that never stops gives. Rows are
// arrivals at many phases of the grid, after the link has gone to sleep
// (times in ms from the open); each runs with the counter far from and just
// before its 32-bit wrap.
TEST(CommGrid, RepliesAreAnnouncedAtTheTicksOfAnUnbrokenPoll) {
    struct Row {
        const char* what;
        std::vector<std::uint32_t> arrivals;
        std::vector<std::uint32_t> announced;
    };
    const Row rows[] = {
        {"just after a tick", {1001}, {1200}},
        {"mid-period", {1025}, {1200}},
        {"just before a tick", {1049}, {1200}},
        {"exactly on a tick, after it ran", {1050}, {1250}},
        {"before the first tick after the open", {10}, {200}},
        {"split over three ticks", {1010, 1060, 1110}, {1300}},
        {"split by a 100 ms pause, still one reply", {1010, 1140}, {1300}},
        {"more just before the announcing tick", {1010, 1199}, {1350}},
        {"more on the announcing tick, a reply of its own", {1010, 1200}, {1200, 1400}},
        {"a second reply after the link slept", {1010, 1230}, {1200, 1400}},
        {"two replies far apart", {1010, 7777}, {1200, 7950}},
    };
    for (const std::uint32_t start : {5007u, 0xFFFFFE00u + 7u}) {
        for (const Row& r : rows) {
            SCOPED_TRACE(std::string(r.what) + ", counter from " + std::to_string(start));
            FakeSio sio;
            FakeScheduler clock{start};
            auto poll = clock.makeTimer();
            cComm comm(sio, clock.tickFn());
            comm.InitObject(poll.get());
            std::vector<std::uint32_t> announced;
            std::vector<std::uint32_t> offGrid;
            QObject::connect(&comm, &cComm::OnComm,
                             [&] { announced.push_back(clock.now() - start); });
            Subscription t(poll->Tick, [&] {
                if ((clock.now() - start) % 50 != 0) offGrid.push_back(clock.now() - start);
            });
            ASSERT_EQ(comm.OpenComm(1, 9600, 1, 0), cComm::OpenOk);
            std::uint32_t at = 0;
            for (const std::uint32_t arrival : r.arrivals) {
                clock.advance(arrival - at);
                at = arrival;
                sio.feed(1, {0x11});
            }
            clock.advance(20000 - at);
            EXPECT_EQ(announced, r.announced);
            EXPECT_TRUE(offGrid.empty());
            EXPECT_FALSE(poll->isEnabled());
        }
    }
}

TEST_F(CommFixture, CloseOnNeverOpenedObjectClosesDefaultPort) {
    comm.CloseComm();
    EXPECT_EQ(sio.calls, Calls{"sio_close(1)"});
    EXPECT_FALSE(comm.PortOpen());
}

TEST(CommPortList, ProbesOneToHundredAndListsOpenablePortsAscending) {
    FakeSio sio;
    cComm comm(sio);
    std::vector<std::int32_t> list{7, 7};
    sio.openable = {12, 3};
    EXPECT_EQ(comm.GetComPortList(list), 2);
    ASSERT_EQ(list.size(), 100u);
    EXPECT_EQ(list[0], 3);
    EXPECT_EQ(list[1], 12);
    EXPECT_EQ(list[2], 0);
    EXPECT_EQ(sio.callsOf("sio_close").size(), 100u);

    sio.openable.clear();
    EXPECT_EQ(comm.GetComPortList(list), 0);
    EXPECT_EQ(list, std::vector<std::int32_t>(100, 0));
}

// The lister behind the window's list, --list-ports and "qm571ctl ports": a
// port beyond the window's hundred may open but takes no place in its list,
// and with tryOpen false nothing is opened at all.
TEST(PortList, PlacesOnlyListedPortsThatOpenAndOpensNothingUntried) {
    FakeSio sio;
    sio.openable = {3, 12, 150};
    const std::vector<int> numbers{3, 5, 12, 150};
    const std::vector<ListedPort> tried = ListPorts(sio, numbers);
    ASSERT_EQ(tried.size(), 4u);
    EXPECT_EQ(tried[0].position, 1);
    EXPECT_FALSE(tried[1].opens);
    EXPECT_EQ(tried[1].position, 0);
    EXPECT_EQ(tried[2].position, 2);
    EXPECT_TRUE(tried[3].opens);
    EXPECT_EQ(tried[3].position, 0);
    EXPECT_EQ(PortsThatOpen(sio), (std::vector<int>{3, 12}));

    sio.calls.clear();
    for (const ListedPort& port : ListPorts(sio, numbers, false)) {
        EXPECT_FALSE(port.tried || port.opens || port.position != 0) << port.number;
    }
    EXPECT_TRUE(sio.calls.empty());
}

}  // namespace
