// The production serial library on a real pseudo-terminal: the mode bits,
// baud codes and flow bits must become the line settings the terminal
// reports, and modem lines a pseudo-terminal lacks must not fail the open.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <optional>
#include <vector>

#include "pty.h"
#include "serial/baud_table.h"
#include "serial/link.h"
#include "serial/qt_sio.h"

using namespace qm571;

namespace {

// The slave side's settings, as seen from the master.
termios SettingsOf(const Pty& pty) {
    termios t{};
    ::tcgetattr(pty.master, &t);
    return t;
}

using Line = LinkSettings;

TEST(QtSioLine, ModeBitsAndBaudCodesDecode) {
    struct Row {
        int baudCode, mode;
        std::optional<Line> line;
    };
    for (const Row& r : {
             Row{12, BIT_8 | STOP_2 | P_NONE, Line{9600, 8, Line::None, 2}},  // the tool's 8N2
             Row{5, BIT_8 | STOP_1 | P_NONE, Line{300, 8, Line::None, 1}},    // the search's 8N1
             Row{16, BIT_8 | P_ODD, Line{115200, 8, Line::Odd, 1}},
             Row{0, BIT_7 | STOP_2 | P_EVEN, Line{50, 7, Line::Even, 2}},
             Row{19, BIT_5 | 0x28, Line{921600, 5, Line::Mark, 1}},
             Row{11, BIT_6 | 0x38, Line{7200, 6, Line::Space, 1}},
             Row{20, BIT_8, std::nullopt},         // past the table
             Row{-1, BIT_8, std::nullopt},         // 56000 has no code
             Row{12, 0x10 | BIT_8, std::nullopt},  // parity bits with no meaning
         }) {
        EXPECT_EQ(DecodeSioLine(r.baudCode, r.mode), r.line)
            << "code " << r.baudCode << " mode " << r.mode;
    }
}

// A pseudo-terminal keeps the rate, the stop bits and the flow control it is
// given (it forces 8 data bits and no parity, so those are checked above).
TEST(QtSioPty, RateStopBitsAndFlowReachTheLine) {
    Pty pty;
    ASSERT_TRUE(pty.ok());
    QtSio sio(PortTable{{7, pty.slavePath}});
    ASSERT_EQ(sio.sio_open(7), SIO_OK);
    struct Row {
        int rate, mode;
        speed_t speed;
        bool twoStop;
    };
    for (const Row& r : {Row{9600, BIT_8 | STOP_2, B9600, true}, Row{300, BIT_8, B300, false},
                         Row{115200, BIT_8 | STOP_2, B115200, true}}) {
        ASSERT_EQ(sio.sio_ioctl(7, LookupBaudCode(r.rate), r.mode), SIO_OK) << r.rate;
        const termios t = SettingsOf(pty);
        EXPECT_EQ(::cfgetospeed(&t), r.speed) << r.rate;
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, r.twoStop) << r.rate;
        EXPECT_EQ(sio.sio_getbaud(7), r.rate);
    }

    EXPECT_EQ(sio.sio_flowctrl(7, FLOW_HW), SIO_OK);
    EXPECT_NE(SettingsOf(pty).c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(sio.sio_flowctrl(7, FLOW_SW), SIO_OK);
    EXPECT_NE(SettingsOf(pty).c_iflag & IXON, 0u);
    EXPECT_EQ(sio.sio_flowctrl(7, 0), SIO_OK);
    EXPECT_EQ(SettingsOf(pty).c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(SettingsOf(pty).c_iflag & IXON, 0u);

    // A pseudo-terminal has no DTR or RTS line: setting them counts as done.
    EXPECT_EQ(sio.sio_DTR(7, 1), SIO_OK);
    EXPECT_EQ(sio.sio_RTS(7, 1), SIO_OK);
    EXPECT_EQ(sio.sio_close(7), SIO_OK);
}

TEST(QtSioPty, UnknownOrClosedPortsFailWithoutCrashing) {
    Pty pty;
    QtSio sio(PortTable{{1, pty.slavePath}, {2, "/dev/qm571-no-such-device"}});
    EXPECT_NE(sio.sio_open(3), SIO_OK);  // not in the table
    EXPECT_NE(sio.sio_open(2), SIO_OK);  // no such device
    std::uint8_t buf[8];
    EXPECT_LE(sio.sio_read(1, buf, 8), 0);  // not open
    EXPECT_LT(sio.sio_write(1, buf, 8), 0);
    EXPECT_NE(sio.sio_ioctl(1, 12, 7), SIO_OK);
    EXPECT_LE(sio.sio_getbaud(1), 0);
    ASSERT_EQ(sio.sio_open(1), SIO_OK);
    EXPECT_NE(sio.sio_open(1), SIO_OK);  // already open
    EXPECT_EQ(sio.sio_close(1), SIO_OK);
}

// The link lent to a reader on another thread (the unit sheet's runs): the
// library keeps off it until it comes back, and a loss in the meantime is
// reported when it does, as a loss at home would be.
TEST(QtSioPty, ALentLinkIsLeftAloneAndItsLossToldWhenItComesBack) {
    Pty pty;
    QtSio sio(PortTable{{1, pty.slavePath}});
    ASSERT_EQ(sio.sio_open(1), SIO_OK);
    ASSERT_EQ(sio.sio_ioctl(1, 12, BIT_8 | STOP_2 | P_NONE), SIO_OK);
    int lost = 0;
    const Subscription watch(sio.PortLost, [&](int) { ++lost; });
    const std::uint8_t frame[] = {1, 2, 3};

    const LinkLoan loan = sio.lendLink(1);
    ASSERT_NE(loan.link, nullptr);
    EXPECT_EQ(loan.line, (LinkSettings{9600, 8, LinkSettings::None, 2})) << "as the library set it";
    EXPECT_FALSE(sio.linkThere(1));
    EXPECT_EQ(sio.lendLink(1).link, nullptr) << "lent once at a time";
    EXPECT_EQ(sio.sio_write(1, frame, 3), SIO_BADPORT);
    EXPECT_EQ(sio.sio_getbaud(1), SIO_BADPORT);
    // The run the link is lent to may change its line: once it is back, the
    // line the library had set is set again when asked for.
    QString why;
    ASSERT_TRUE(loan.link->setLine(LinkSettings{19200, 8, LinkSettings::None, 1}, why));
    sio.returnLink(1, {});
    EXPECT_TRUE(sio.linkThere(1));
    EXPECT_EQ(sio.sio_write(1, frame, 3), 3);
    ASSERT_EQ(sio.sio_ioctl(1, 12, BIT_8 | STOP_2 | P_NONE), SIO_OK);
    const termios t = SettingsOf(pty);
    EXPECT_EQ(::cfgetospeed(&t), B9600);

    ASSERT_NE(sio.lendLink(1).link, nullptr);
    sio.returnLink(1, "the server closed the connection");
    EXPECT_FALSE(sio.linkThere(1));
    EXPECT_EQ(lost, 0) << "never raised from inside a call";
    QCoreApplication::processEvents();
    EXPECT_EQ(lost, 1);
    EXPECT_EQ(sio.sio_error(1), "the server closed the connection");
    sio.sio_close(1);

    // Closed by its owner while lent: the reader keeps an open link until
    // it hands it back; then it is closed, with no loss told.
    ASSERT_EQ(sio.sio_open(1), SIO_OK);
    const LinkLoan kept = sio.lendLink(1);
    ASSERT_NE(kept.link, nullptr);
    EXPECT_EQ(sio.sio_close(1), SIO_OK);
    EXPECT_TRUE(kept.link->isOpen()) << "not closed under the reader";
    EXPECT_EQ(sio.sio_close(1), SIO_BADPORT) << "closed once";
    EXPECT_NE(sio.sio_open(1), SIO_OK) << "still held by the reader";
    sio.returnLink(1, "the line went away");
    QCoreApplication::processEvents();
    EXPECT_EQ(lost, 1) << "a closed port's loss is not told";
    EXPECT_FALSE(sio.linkThere(1));
    EXPECT_EQ(sio.sio_write(1, frame, 3), SIO_BADPORT);
    EXPECT_EQ(sio.sio_open(1), SIO_OK) << "free again";
    sio.sio_close(1);
}

TEST(QtSioPty, WritesReachTheLineAndReadsNeverBlock) {
    Pty pty;
    QtSio sio(PortTable{{1, pty.slavePath}});
    ASSERT_EQ(sio.sio_open(1), SIO_OK);
    ASSERT_EQ(sio.sio_ioctl(1, 12, 7), SIO_OK);
    const std::uint8_t frame[] = {0x00, 0x06, 0x00, 0x00, 0x00, 0x01, 0x49, 0xDB};
    EXPECT_EQ(sio.sio_write(1, frame, 8), 8);
    std::uint8_t got[16] = {};
    ssize_t n = 0;
    for (int tries = 0; tries < 20 && n < 8; ++tries) {
        pollfd pfd{pty.master, POLLIN, 0};
        if (::poll(&pfd, 1, 100) <= 0) continue;
        const ssize_t r = ::read(pty.master, got + n, sizeof got - static_cast<size_t>(n));
        if (r > 0) n += r;
    }
    ASSERT_EQ(n, 8);
    EXPECT_EQ(std::vector<std::uint8_t>(got, got + 8), std::vector<std::uint8_t>(frame, frame + 8));

    std::uint8_t buf[1024];
    EXPECT_EQ(sio.sio_read(1, buf, 1024), 0);  // nothing there: returns at once
    sio.sio_close(1);
}

// A peer that writes far faster than the poll takes bytes: the port keeps at
// most its input queue, and what it keeps is the newest, so the bytes the
// peer sends after the flood come out right behind the flood's last ones.
TEST(QtSioPty, FloodKeepsOnlyTheNewestQueueful) {
    Pty pty;
    QtSio sio(PortTable{{1, pty.slavePath}});
    ASSERT_EQ(sio.sio_open(1), SIO_OK);
    ASSERT_EQ(sio.sio_ioctl(1, 12, 7), SIO_OK);

    // A megabyte of counting bytes, then a tail the flood cannot contain.
    constexpr std::size_t kFlood = 1 << 20;
    const std::vector<std::uint8_t> tail{0xAA, 0x55, 0xAA, 0x55};
    std::vector<std::uint8_t> bytes(kFlood);
    for (std::size_t i = 0; i < kFlood; ++i) bytes[i] = static_cast<std::uint8_t>(i);
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    std::size_t offered = 0;
    while (offered < bytes.size()) {
        const ssize_t n = ::write(pty.master, bytes.data() + offered,
                                  std::min<std::size_t>(65536, bytes.size() - offered));
        if (n > 0) offered += static_cast<std::size_t>(n);
        QCoreApplication::processEvents();  // the port reads; nobody polls
    }
    // Let the port read what the terminal still holds (up to some 64 KiB)
    // before anything is taken, as when the poll is late.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 500) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);

    std::vector<std::uint8_t> got;
    std::uint8_t chunk[1024];
    for (int idle = 0; idle < 20;) {  // read until 200 ms bring nothing
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        const int n = sio.sio_read(1, chunk, sizeof chunk);
        if (n > 0) {
            got.insert(got.end(), chunk, chunk + n);
            idle = 0;
        } else {
            ::usleep(10000);
            ++idle;
        }
    }
    ASSERT_GT(got.size(), tail.size());
    EXPECT_LE(got.size(), static_cast<std::size_t>(Link::kInputQueueBytes));
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), got.end() - 4)) << "the newest bytes stay";
    // Before them, an unbroken run that ends with the flood's last byte.
    const std::size_t run = got.size() - tail.size();
    for (std::size_t i = 0; i < run; ++i)
        ASSERT_EQ(got[i], static_cast<std::uint8_t>(kFlood - run + i)) << "at " << i;
    sio.sio_close(1);
}

// The other end of a pseudo-terminal closes (a simulator or a line server
// gone): the port is lost once, and its cause is the hang-up, whatever
// system error the port last saw.
TEST(QtSioPty, APeerThatClosesIsAHungUpLine) {
    Pty pty;
    QtSio sio(PortTable{{1, pty.slavePath}});
    ASSERT_EQ(sio.sio_open(1), SIO_OK);
    int lost = 0;
    const Subscription watch(sio.PortLost, [&](int) { ++lost; });
    ::close(pty.master);
    pty.master = -1;
    QElapsedTimer waited;
    waited.start();
    while (lost == 0 && waited.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_EQ(lost, 1);
    EXPECT_EQ(sio.sio_error(1), kLineHungUp);
    sio.sio_close(1);
}

// What a local line's loss is called, from what can still be seen of it.
TEST(LineLoss, CauseFollowsWhatIsLeftOfTheLine) {
    struct Row {
        bool pty, hungUp, there;
        const char* cause;
    };
    const Row rows[] = {
        {true, true, false, kLineHungUp},  // a pty's file goes with its peer
        {true, true, true, kLineHungUp},
        {false, true, true, kDeviceGone},  // a USB adapter hangs up before its file goes
        {false, false, false, kDeviceGone},
        {false, false, true, "Resource temporarily unavailable"},  // nothing better known
    };
    for (const Row& r : rows)
        EXPECT_EQ(LineLossCause(r.pty, r.hungUp, r.there,
                                QStringLiteral("Resource temporarily unavailable")),
                  QString::fromLatin1(r.cause))
            << r.pty << r.hungUp << r.there;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

// A port is locked as the device it is: a second name for the same device (a
// symbolic link, as /dev/serial/by-id/... is for /dev/ttyUSB0) is refused as
// the same path is, for as long as the first holds it.
TEST(QtSioPty, ASecondPathToTheSameDeviceIsRefused) {
    Pty pty;
    ASSERT_TRUE(pty.ok());
    QTemporaryDir dir;
    const QString alias = dir.filePath("by-id-unit");
    ASSERT_TRUE(QFile::link(pty.slavePath, alias));
    QtSio sio(PortTable{{1, pty.slavePath}, {2, alias}, {3, pty.slavePath}});
    for (const auto& [first, second] : {std::pair{1, 2}, std::pair{2, 1}, std::pair{1, 3}}) {
        SCOPED_TRACE(testing::Message() << "COM" << first << " then COM" << second);
        ASSERT_EQ(sio.sio_open(first), SIO_OK);
        EXPECT_EQ(sio.sio_open(second), SIO_OPENFAIL);
        // The refusal is the link's, not only the library's: through the
        // links the master opens on its own too.
        auto link = MakeLink(sio.DevicePath(second));
        Link::OpenError error{};
        QString why;
        EXPECT_FALSE(link->open(error, why));
        EXPECT_EQ(error, Link::OpenError::Busy) << why.toStdString();
        ASSERT_EQ(sio.sio_close(first), SIO_OK);
        EXPECT_TRUE(link->open(error, why)) << "free again: " << why.toStdString();
        link->close();
    }
    // Another program that keeps its lock files elsewhere (or none) but
    // holds the device's flock: refused too.
    const int held = ::open(pty.slavePath.toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(sio.sio_open(2), SIO_OPENFAIL);
    ::close(held);
    EXPECT_EQ(sio.sio_open(2), SIO_OK);
}

// Bytes that reached the line before the port was opened (a late answer to
// another program's request, held by the driver) are flushed at the open:
// the first read sees only what came after it.
TEST(QtSioPty, InputFromBeforeTheOpenIsFlushed) {
    Pty pty;
    ASSERT_TRUE(pty.ok());
    // Another program had the line raw, and left.
    const int other = ::open(pty.slavePath.toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
    ASSERT_GE(other, 0);
    termios raw = SettingsOf(pty);
    ::cfmakeraw(&raw);
    ASSERT_EQ(::tcsetattr(other, TCSANOW, &raw), 0);
    const std::uint8_t late[] = {0x00, 0x03, 0x02, 0x12, 0x34, 0xF5, 0x60};
    ASSERT_EQ(::write(pty.master, late, sizeof late), static_cast<ssize_t>(sizeof late));
    ::tcdrain(pty.master);
    auto link = MakeLink(pty.slavePath);
    Link::OpenError error{};
    QString why;
    ASSERT_TRUE(link->open(error, why)) << why.toStdString();
    ::close(other);
    const std::uint8_t fresh = 0x7E;
    ASSERT_EQ(::write(pty.master, &fresh, 1), 1);
    QIODevice& io = link->io();
    QByteArray got;
    for (int tries = 0; tries < 20 && got.isEmpty(); ++tries) {
        io.waitForReadyRead(100);
        got += io.readAll();
    }
    EXPECT_EQ(got, QByteArray(1, '\x7E'));
    link->close();
}
