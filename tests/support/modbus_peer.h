// libmodbus, a Modbus RTU server nobody here wrote, as a peer for end-to-end
// tests: a null-modem pair of pseudo-terminals and a server on one end.
//
//     NullModem cable;                     // pathA() <-> pathB()
//     ModbusServer server(cable.pathA());  // station 1, 9600 8N2
//     ... talk to cable.pathB() ...
//     server.registers(), server.requests()
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef struct _modbus modbus_t;
typedef struct _modbus_mapping_t modbus_mapping_t;

// One pseudo-terminal. The slave side is held open for the pair's lifetime,
// so that its master never reports a hang-up while nobody else has it open.
struct HeldPty {
    HeldPty();
    ~HeldPty();
    HeldPty(const HeldPty&) = delete;
    HeldPty& operator=(const HeldPty&) = delete;
    bool ok() const { return master >= 0 && slave >= 0; }
    int master = -1;
    int slave = -1;
    std::string path;
};

// Two pseudo-terminals wired back to back by a thread that copies bytes
// between their master sides.
class NullModem {
public:
    NullModem();
    ~NullModem();
    bool ok() const { return relay_.joinable(); }
    const std::string& pathA() const { return a_.path; }
    const std::string& pathB() const { return b_.path; }

private:
    void run();
    HeldPty a_;
    HeldPty b_;
    int stop_;
    std::thread relay_;
};

inline constexpr int kModbusServerRegisters = 100;
// What the server's registers hold before any write: no setting of the
// device has this value, so a register that changes by mistake shows.
inline constexpr std::uint16_t kUntouched = 0xA5A5;

// A libmodbus RTU server at station 1 on a thread of its own, on the
// window's line (9600 baud, 8 data bits, no parity, 2 stop bits). Station 0
// is the broadcast address: libmodbus applies writes sent there and, as
// Modbus wants, does not answer them.
class ModbusServer {
public:
    explicit ModbusServer(const std::string& path);
    ~ModbusServer();
    bool ok() const { return connected_; }

    // Requests taken so far, each as received (CRC included).
    std::vector<std::vector<std::uint8_t>> requests() const;
    std::array<std::uint16_t, kModbusServerRegisters> registers() const;
    void setRegister(int address, std::uint16_t value);

private:
    void run();
    modbus_t* ctx_ = nullptr;
    modbus_mapping_t* map_ = nullptr;
    bool connected_ = false;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<std::vector<std::uint8_t>> requests_;
    std::thread thread_;
};
