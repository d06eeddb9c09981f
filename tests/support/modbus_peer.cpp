/*
 * Provides real Modbus peers for end-to-end tests: HeldPty opens a pseudo-terminal pair and keeps
 * both ends, NullModem relays bytes between the master descriptors of a_ and b_ on a thread until
 * signalled through an eventfd, and ModbusServer answers RTU requests on a device path with
 * libmodbus, logging each request under a mutex it shares with its accessors.
 */
#include "modbus_peer.h"

#include <fcntl.h>
#include <modbus.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

HeldPty::HeldPty() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    // Any failed step returns early, leaving path empty and slave unopened; on success the master
    // is made non-blocking, which copy() relies on by treating EAGAIN as nothing to do.
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return;
    path = ::ptsname(master);
    slave = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
}

HeldPty::~HeldPty() {
    if (slave >= 0) ::close(slave);
    if (master >= 0) ::close(master);
}

// The relay starts only when both ends and the eventfd are ready; otherwise no thread runs and the
// destructor skips the join.
NullModem::NullModem() : stop_(::eventfd(0, EFD_CLOEXEC)) {
    if (a_.ok() && b_.ok() && stop_ >= 0) relay_ = std::thread([this] { run(); });
}

NullModem::~NullModem() {
    if (relay_.joinable()) {
        // Writing to the eventfd makes the relay's poll report it, so run() returns and join()
        // does not block.
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto n = ::write(stop_, &one, sizeof one);
        relay_.join();
    }
    if (stop_ >= 0) ::close(stop_);
}

namespace {

// Moves one read's worth, up to 512 bytes, retrying partial writes and waiting up to 100 ms for
// room when the target is full; false only for a read or write error other than EAGAIN or EINTR,
// which ends the relay.
bool copy(int from, int to) {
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

}  // namespace

void NullModem::run() {
    pollfd fds[3] = {{a_.master, POLLIN, 0}, {b_.master, POLLIN, 0}, {stop_, POLLIN, 0}};
    while (true) {
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Stop is checked before copying, so a stop request wins even while data is waiting.
        if (fds[2].revents) return;
        if ((fds[0].revents & POLLIN) && !copy(a_.master, b_.master)) return;
        if ((fds[1].revents & POLLIN) && !copy(b_.master, a_.master)) return;
    }
}

ModbusServer::ModbusServer(const std::string& path) {
    // Opens the line at 9600 baud, no parity, 8 data bits, 2 stop bits; on any failure the
    // constructor returns without a thread and the destructor frees only what was made.
    ctx_ = modbus_new_rtu(path.c_str(), 9600, 'N', 8, 2);  // the window's line
    map_ = modbus_mapping_new(0, 0, kModbusServerRegisters, 0);
    if (!ctx_ || !map_) return;
    // Registers that no request writes keep kUntouched.
    std::fill_n(map_->tab_registers, kModbusServerRegisters, kUntouched);
    modbus_set_slave(ctx_, 1);
    // Wakes the receive loop now and then to see whether to stop.
    modbus_set_indication_timeout(ctx_, 0, 100000);
    if (modbus_connect(ctx_) != 0) return;
    connected_ = true;
    thread_ = std::thread([this] { run(); });
}

ModbusServer::~ModbusServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (connected_) modbus_close(ctx_);
    if (map_) modbus_mapping_free(map_);
    if (ctx_) modbus_free(ctx_);
}

// Returns a copy taken under the lock, so callers never read the vector while run() appends.
std::vector<std::vector<std::uint8_t>> ModbusServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::array<std::uint16_t, kModbusServerRegisters> ModbusServer::registers() const {
    std::lock_guard lock(mutex_);
    std::array<std::uint16_t, kModbusServerRegisters> out{};
    std::copy_n(map_->tab_registers, kModbusServerRegisters, out.begin());
    return out;
}

void ModbusServer::setRegister(int address, std::uint16_t value) {
    std::lock_guard lock(mutex_);
    map_->tab_registers[address] = value;
}

void ModbusServer::run() {
    std::uint8_t req[MODBUS_RTU_MAX_ADU_LENGTH];
    while (!stop_) {
        const int n = modbus_receive(ctx_, req);
        if (n <= 0) continue;  // time-out, a frame for another station, or line noise
        // The lock spans the reply and the log, so registers() never sees a half-applied write and
        // requests() lists a request only once it was answered.
        std::lock_guard lock(mutex_);
        modbus_reply(ctx_, req, n, map_);
        requests_.emplace_back(req, req + n);
    }
}
