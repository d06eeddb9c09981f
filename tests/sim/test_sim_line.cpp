// The running simulator seen from a bare termios client: the tool's own
// frames, line-rate checking, timing, faults and process control.
#include "device_model.h"
#include "pty_client.h"
#include "sim_process.h"
#include "small_disk.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

using namespace qm571;

namespace {

using namespace std::chrono_literals;

// The search probe and the device's answer to it: the two temperatures with
// the reserved words between them.
const ByteArray kProbe = sealed("00 03 00 00 00 05");
const ByteArray kProbeReply = sealed("00 03 0A 00 FD 00 00 00 00 00 00 00 00");

// Reads one reply of `expected`'s length and makes sure nothing follows it.
void expectOnlyReply(PtyClient& client, const ByteArray& expected) {
    EXPECT_EQ(PtyClient::join(client.read(expected.size(), 3s)), expected);
    EXPECT_EQ(client.readUntilQuiet(100ms, 2s), ByteArray{});
}

TEST(SimLine, AnswersTheToolsFramesAtStation0) {
    SimProcess sim;
    ASSERT_TRUE(sim.running()) << sim.error();
    PtyClient client(sim.ptyPath());
    ASSERT_TRUE(client.ok());

    ASSERT_TRUE(client.write(kProbe));
    expectOnlyReply(client, kProbeReply);

    const ByteArray enter = sealed("00 06 00 00 00 01");
    ASSERT_EQ(GetHEXString(enter), "00 06 00 00 00 01 49 DB");
    ASSERT_TRUE(client.write(enter));
    expectOnlyReply(client, enter);

    // "ALL SET" of the stop bits, station 0, function 10.
    ASSERT_TRUE(client.write(sealed("00 10 00 0A 00 03 06 00 02 00 02 00 02")));
    expectOnlyReply(client, sealed("00 10 00 0A 00 03"));
}

TEST(SimLine, DamagedAndOffRateFramesAreNotAnswered) {
    SimProcess sim;
    ASSERT_TRUE(sim.running()) << sim.error();
    PtyClient client(sim.ptyPath());
    ASSERT_TRUE(client.ok());

    ByteArray damaged = kProbe;
    damaged.back() ^= 0x01;
    std::size_t from = sim.logSize();
    ASSERT_TRUE(client.write(damaged));
    ASSERT_TRUE(sim.waitForLog("bad-crc:", from));

    // The port search tries rate after rate at 8N1; only the device's rate
    // gets through, the others arrive as line noise.
    for (int rate : {300, 4800, 19200}) {
        ASSERT_TRUE(client.setLine(rate, 1));
        from = sim.logSize();
        ASSERT_TRUE(client.write(kProbe));
        const auto noted = sim.waitForLog("noise: peer line rate " + std::to_string(rate), from);
        ASSERT_TRUE(noted) << rate << "\n" << sim.log();
    }
    ASSERT_TRUE(client.setLine(9600, 1));
    ASSERT_TRUE(client.write(kProbe));
    // Had any of the frames above been answered, those bytes would come first.
    expectOnlyReply(client, kProbeReply);
}

TEST(SimLine, AnyBaudAnswersWhateverRateThePeerSet) {
    SimProcess sim({"--any-baud"});
    ASSERT_TRUE(sim.running()) << sim.error();
    PtyClient client(sim.ptyPath(), 4800, 1);
    ASSERT_TRUE(client.ok());
    ASSERT_TRUE(client.write(kProbe));
    expectOnlyReply(client, kProbeReply);
}

TEST(SimLine, ReplyComesAfterTurnaroundPacedAtLineRate) {
    // At 1200 baud 8N2 a character takes 9.17 ms, so pacing is plain to see.
    SimProcess sim({"--baud", "1200", "--turnaround", "50"});
    ASSERT_TRUE(sim.running()) << sim.error();
    PtyClient client(sim.ptyPath(), 1200, 2);
    ASSERT_TRUE(client.ok());

    const auto sent = PtyClient::Clock::now();
    ASSERT_TRUE(client.write(kProbe));
    const auto chunks = client.read(kProbeReply.size(), 5s);
    ASSERT_EQ(PtyClient::join(chunks), kProbeReply);
    // Only lower bounds, measured from the send: a busy machine may make the
    // reply or our reads late, never early. The first byte waits for the
    // turnaround; the 15th leaves 14 characters (128 ms) after the first.
    EXPECT_GE(chunks.front().at - sent, 50ms);
    EXPECT_GE(chunks.back().at - sent, 50ms + 128ms);
}

class SimFault : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sim.running()) << sim.error();
        ASSERT_TRUE(client.ok());
    }
    SimProcess sim;
    PtyClient client{sim.ptyPath()};
};

TEST_F(SimFault, SplitPausesInTheMiddleOfTheReply) {
    ASSERT_TRUE(sim.setFault("split 150"));
    const auto sent = PtyClient::Clock::now();
    ASSERT_TRUE(client.write(kProbe));
    const auto chunks = client.read(kProbeReply.size(), 3s);
    ASSERT_EQ(PtyClient::join(chunks), kProbeReply);
    // Unsplit, the reply is complete about 25 ms after the request. The pause
    // is longer than the tool's 100 ms end-of-reply silence, so the tool sees
    // two replies. (Where the cut falls is checked in the reply plan tests.)
    EXPECT_GE(chunks.back().at - sent, 150ms);
}

TEST_F(SimFault, BadCrcAndNoiseBreakTheReply) {
    ASSERT_TRUE(sim.setFault("bad-crc"));
    ASSERT_TRUE(client.write(kProbe));
    const ByteArray damaged = PtyClient::join(client.read(kProbeReply.size(), 3s));
    ASSERT_EQ(damaged.size(), kProbeReply.size());
    EXPECT_TRUE(std::equal(kProbeReply.begin(), kProbeReply.end() - 2, damaged.begin()));
    EXPECT_FALSE(CheckCRC(damaged, static_cast<std::int16_t>(damaged.size())));

    ASSERT_TRUE(sim.setFault("noise 4"));
    ASSERT_TRUE(client.write(kProbe));
    const ByteArray noisy = PtyClient::join(client.read(kProbeReply.size() + 4, 3s));
    ASSERT_EQ(noisy.size(), kProbeReply.size() + 4);
    EXPECT_TRUE(std::equal(kProbeReply.begin(), kProbeReply.end(), noisy.begin() + 4));
    EXPECT_FALSE(CheckCRC(noisy, static_cast<std::int16_t>(noisy.size())));

    ASSERT_TRUE(sim.setFault("none"));
    ASSERT_TRUE(client.write(kProbe));
    expectOnlyReply(client, kProbeReply);
}

TEST_F(SimFault, NoReplyHandlesTheRequestButLosesTheAnswer) {
    ASSERT_TRUE(sim.setFault("no-reply"));
    std::size_t from = sim.logSize();
    ASSERT_TRUE(client.write(sealed("00 06 00 00 00 01")));
    ASSERT_TRUE(sim.waitForLog("dropped", from));
    const auto state = sim.dump();
    ASSERT_TRUE(state);
    EXPECT_TRUE(state->settingsMode);  // the write itself was taken

    ASSERT_TRUE(sim.setFault("none"));
    ASSERT_TRUE(client.write(kProbe));
    expectOnlyReply(client, kProbeReply);
}

TEST_F(SimFault, FloodRunsUntilSwitchedOff) {
    ASSERT_TRUE(sim.setFault("flood"));
    // 200 bytes take about 230 ms at 9600 8N2.
    EXPECT_EQ(PtyClient::join(client.read(200, 5s)).size(), 200u);
    std::size_t from = sim.logSize();
    ASSERT_TRUE(client.write(kProbe));
    EXPECT_TRUE(sim.waitForLog("request not answered", from));

    ASSERT_TRUE(sim.setFault("none"));
    client.readUntilQuiet(100ms, 5s);  // what was already on its way
    ASSERT_TRUE(client.write(kProbe));
    expectOnlyReply(client, kProbeReply);
}

TEST(SimControl, SighupPowerCyclesAndEndOfInputDoesNotStop) {
    SimProcess sim({"--settings-window", "30000"});
    ASSERT_TRUE(sim.running()) << sim.error();
    PtyClient client(sim.ptyPath());
    ASSERT_TRUE(client.ok());
    ASSERT_TRUE(client.write(sealed("00 06 00 00 00 01")));
    expectOnlyReply(client, sealed("00 06 00 00 00 01"));
    ASSERT_TRUE(client.write(sealed("00 06 00 33 00 01")));
    expectOnlyReply(client, sealed("00 06 00 33 00 01"));

    std::size_t from = sim.logSize();
    ASSERT_EQ(kill(sim.pid(), SIGHUP), 0);
    ASSERT_TRUE(sim.waitForLog("power-up: 1 pending writes applied", from));

    from = sim.logSize();
    sim.closeStdin();
    ASSERT_TRUE(sim.waitForLog("stdin: closed", from));
    ASSERT_TRUE(client.write(sealed("00 03 00 33 00 01")));
    expectOnlyReply(client, sealed("00 03 02 00 01"));
    EXPECT_EQ(sim.stop(), 0);
    EXPECT_NE(sim.log().find("stop:"), std::string::npos);
}

TEST(SimControl, LinkPointsToThePtyWhileRunning) {
    const std::string link =
        (std::filesystem::temp_directory_path() / ("qm571-sim-link-" + std::to_string(getpid())))
            .string();
    std::filesystem::remove(link);
    {
        SimProcess sim({"--link", link});
        ASSERT_TRUE(sim.running()) << sim.error();
        EXPECT_EQ(std::filesystem::read_symlink(link).string(), sim.ptyPath());
        PtyClient client(link);
        ASSERT_TRUE(client.ok());
        ASSERT_TRUE(client.write(kProbe));
        expectOnlyReply(client, kProbeReply);
        sim.stop();
    }
    EXPECT_FALSE(std::filesystem::is_symlink(link));
}

TEST(SimControl, ServesAnExistingSerialDevice) {
    // A pty made here stands in for a serial port: the simulator takes the
    // slave end, the test talks through the master.
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    char name[128] = {};
    ASSERT_EQ(ptsname_r(master, name, sizeof name), 0);
    {
        SimProcess sim({"--device", name});
        ASSERT_TRUE(sim.running()) << sim.error();
        EXPECT_EQ(sim.ptyPath(), name);
        ASSERT_EQ(write(master, kProbe.data(), kProbe.size()), static_cast<ssize_t>(kProbe.size()));
        ByteArray reply;
        while (reply.size() < kProbeReply.size()) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 3000) <= 0) break;
            std::uint8_t buffer[64];
            const ssize_t n = read(master, buffer, sizeof buffer);
            if (n <= 0) break;
            reply.insert(reply.end(), buffer, buffer + n);
        }
        EXPECT_EQ(reply, kProbeReply);
    }
    close(master);
}

// A folder of its own for a test's files, removed at the end.
struct ScratchDir {
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("qm571-sim-test-" + std::to_string(getpid()));
    ScratchDir() {
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~ScratchDir() { std::filesystem::remove_all(path); }
    std::string operator/(const std::string& name) const { return (path / name).string(); }
};

std::string fileText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(SimControl, LinkReplacesOnlyALinkThatDanglesOrLeadsToAPty) {
    ScratchDir dir;
    const int otherPty = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(otherPty, 0);
    ASSERT_EQ(grantpt(otherPty), 0);
    ASSERT_EQ(unlockpt(otherPty), 0);
    const std::string dotfile = dir / "dotfile";
    std::ofstream(dotfile) << "set number\n";

    struct Case {
        const char* what;
        std::string target;  // where the link at PATH leads; empty: PATH is a file
        bool replaced;
    };
    const Case cases[] = {
        {"dangling link", dir / "gone/pts-7", true},
        {"link to a pty", ptsname(otherPty), true},
        {"link to a user's file", dotfile, false},
        {"link to a folder", dir.path.string(), false},
        {"regular file", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string link = dir / "link";
        std::filesystem::remove(link);
        if (c.target.empty())
            std::ofstream(link) << "keep me\n";
        else
            std::filesystem::create_symlink(c.target, link);

        SimProcess sim({"--link", link});
        if (c.replaced) {
            ASSERT_TRUE(sim.running()) << sim.error();
            EXPECT_EQ(std::filesystem::read_symlink(link).string(), sim.ptyPath());
            continue;
        }
        EXPECT_FALSE(sim.running());
        EXPECT_NE(sim.error().find("left alone"), std::string::npos) << sim.error();
        if (c.target.empty()) {
            EXPECT_EQ(fileText(link), "keep me\n");
        } else {
            ASSERT_TRUE(std::filesystem::is_symlink(link));
            EXPECT_EQ(std::filesystem::read_symlink(link).string(), c.target);
        }
    }
    EXPECT_EQ(fileText(dotfile), "set number\n");
    close(otherPty);
}

TEST(SimControl, StateFileBehindALinkIsWrittenThrough) {
    ScratchDir dir;
    const std::string link = dir / "state";
    std::filesystem::create_directories(dir.path / "real");
    std::filesystem::create_symlink("real/qm571.state", link);  // relative, target not there yet
    SimProcess sim({"--state", link, "--settings-window", "30000"});
    ASSERT_TRUE(sim.running()) << sim.error();
    PtyClient client(sim.ptyPath());
    ASSERT_TRUE(client.ok());
    ASSERT_TRUE(client.write(sealed("00 06 00 00 00 01")));
    expectOnlyReply(client, sealed("00 06 00 00 00 01"));
    const std::size_t from = sim.logSize();
    ASSERT_TRUE(client.write(sealed("00 06 00 33 00 01")));
    expectOnlyReply(client, sealed("00 06 00 33 00 01"));
    ASSERT_TRUE(sim.waitForLog("state: saved", from));

    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(std::filesystem::read_symlink(link), "real/qm571.state");
    EXPECT_NE(fileText(dir / "real/qm571.state").find("pending 51 1\n"), std::string::npos);
}

// A state file the disk cannot take keeps its old contents, and the failure
// is logged.
TEST(SimControl, StateFileSurvivesAFullDisk) {
    ScratchDir dir;
    const std::string disk = dir / "disk";
    const SmallDisk small(disk);
    if (!small.mounted()) GTEST_SKIP() << small.error();
    const std::string state = disk + "/qm571.state";
    const std::string old = "pending 51 7\n";
    std::ofstream(state) << old;
    small.fill();
    SimProcess sim({"--state", state, "--settings-window", "30000"});
    ASSERT_TRUE(sim.running()) << sim.error();
    PtyClient client(sim.ptyPath());
    ASSERT_TRUE(client.ok());
    const std::size_t from = sim.logSize();
    ASSERT_TRUE(client.write(sealed("00 06 00 00 00 01")));
    expectOnlyReply(client, sealed("00 06 00 00 00 01"));
    ASSERT_TRUE(client.write(sealed("00 06 00 33 00 01")));
    expectOnlyReply(client, sealed("00 06 00 33 00 01"));
    EXPECT_TRUE(sim.waitForLog("error: saving state", from)) << sim.log();
    EXPECT_EQ(sim.log().find("state: saved", from), std::string::npos) << sim.log();
    EXPECT_EQ(fileText(state), old);
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(disk))
        left.push_back(e.path().filename());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"fill", "qm571.state"}));
}

// The state file is a small regular file. A FIFO nobody writes, a device
// that never ends (a private zero node), a link to it that another user
// planted in a shared sticky folder and an oversized file are refused by
// name at start, at once: no wait on the FIFO, no endless read. What they
// are stays as it was.
TEST(SimControl, StateFileThatIsNoSmallRegularFileIsRefusedAtStart) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root (mknod, a link of another user)";
    ScratchDir dir;
    const std::string fifo = dir / "fifo";
    const std::string zero = dir / "zero";
    const std::string shared = dir / "shared";
    const std::string planted = shared + "/qm571.state";
    const std::string big = dir / "big.state";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(mknod(zero.c_str(), S_IFCHR | 0666, makedev(1, 5)), 0);
    std::filesystem::create_directories(shared);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    std::filesystem::create_symlink(zero, planted);
    ASSERT_EQ(lchown(planted.c_str(), 4242, 4242), 0);
    std::ofstream(big).put('\n');
    std::filesystem::resize_file(big, 1 << 20);
    const std::pair<std::string, std::string> cases[] = {
        {fifo, "it is a FIFO, not a regular file"},
        {zero, "it is a device, not a regular file"},
        {planted, "is a symbolic link in a shared sticky folder"},
        {big, "larger than 65536 bytes"},
    };
    for (const auto& [file, why] : cases) {
        SCOPED_TRACE(file);
        SimProcess sim({"--state", file}, 5s);
        EXPECT_FALSE(sim.running());
        EXPECT_NE(sim.error().find(file + ": "), std::string::npos) << sim.error();
        EXPECT_NE(sim.error().find(why), std::string::npos) << sim.error();
    }
    struct stat st {};
    EXPECT_TRUE(lstat(fifo.c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
    EXPECT_TRUE(lstat(zero.c_str(), &st) == 0 && S_ISCHR(st.st_mode));
    EXPECT_TRUE(lstat(planted.c_str(), &st) == 0 && S_ISLNK(st.st_mode));
    EXPECT_EQ(std::filesystem::file_size(big), 1u << 20);
}

// --link reaches its folder and judges a link already there as the file
// writer does: a link another user planted in a shared sticky folder (in
// place of the name, or as a folder on the way) is not followed, replaced
// or written through.
TEST(SimControl, LinkIsNotPlacedThroughAnotherUsersLink) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root (links of another user)";
    ScratchDir dir;
    const std::string shared = dir / "shared";
    const std::string inside = dir / "private";
    std::filesystem::create_directories(shared);
    std::filesystem::create_directories(inside);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    const int otherPty = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(otherPty, 0);
    ASSERT_EQ(grantpt(otherPty), 0);
    ASSERT_EQ(unlockpt(otherPty), 0);
    const std::pair<std::string, std::string> planted[] = {
        {shared + "/sim0", ptsname(otherPty)},  // another user's link to a pty
        {shared + "/folder", inside},           // another user's link to a folder
    };
    for (const auto& [link, target] : planted) {
        std::filesystem::create_symlink(target, link);
        ASSERT_EQ(lchown(link.c_str(), 4242, 4242), 0);
    }
    for (const std::string& link : {shared + "/sim0", shared + "/folder/sim0"}) {
        SCOPED_TRACE(link);
        SimProcess sim({"--link", link});
        EXPECT_FALSE(sim.running());
        EXPECT_NE(sim.error().find("is a symbolic link in a shared sticky folder"),
                  std::string::npos)
            << sim.error();
    }
    EXPECT_EQ(std::filesystem::read_symlink(shared + "/sim0").string(), ptsname(otherPty));
    EXPECT_TRUE(std::filesystem::is_empty(inside));
    close(otherPty);
}

TEST(SimControl, HangUpOfTheDeviceIsLoggedAndEndsTheRun) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    SimProcess sim({"--device", ptsname(master)});
    ASSERT_TRUE(sim.running()) << sim.error();
    const std::size_t from = sim.logSize();
    close(master);  // the other end goes, as when an adapter is pulled
    EXPECT_TRUE(sim.waitForLog("hang-up:", from)) << sim.log();
    EXPECT_EQ(sim.stop(), 3);
}

// Peak resident set of a process, in KiB.
long peakKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

TEST(SimControl, OverlongInputLineIsReportedAndDroppedWithoutGrowing) {
    SimProcess sim;
    ASSERT_TRUE(sim.running()) << sim.error();
    const long before = peakKiB(sim.pid());
    const std::size_t from = sim.logSize();
    ASSERT_TRUE(sim.sendLine(std::string(6u << 20, 'x')));
    EXPECT_TRUE(sim.waitForLog("line longer than 4096 bytes", from));
    EXPECT_TRUE(sim.dump()) << "commands after the long line still work";
    EXPECT_LT(peakKiB(sim.pid()) - before, 2048) << "the line was buffered";
}

TEST(SimControl, BadStartsAreReported) {
    SimProcess bogus({"--bogus"});
    EXPECT_FALSE(bogus.running());
    EXPECT_NE(bogus.error().find("unknown option '--bogus'"), std::string::npos) << bogus.error();

    SimProcess missing({"--device", "/nonexistent/tty"});
    EXPECT_FALSE(missing.running());
    EXPECT_NE(missing.error().find("/nonexistent/tty"), std::string::npos) << missing.error();

    const std::string help = SimProcess::binaryPath() + " --help > /dev/null";
    const int status = std::system(help.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
