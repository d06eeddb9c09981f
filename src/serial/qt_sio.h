// The serial library on QSerialPort. Port numbers resolve through a
// PortTable made once per run (port_table.h); on Windows port n is COMn.
#pragma once

#include <QString>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "link.h"
#include "port_table.h"
#include "sio.h"

class QIODevice;

class QtSio final : public ISio {
public:
    // Bytes an open port holds between the line and sio_read: a serial
    // driver's input queue. Beyond it the oldest bytes are dropped (see
    // qt_sio.cpp), so a peer that floods the line costs no memory and, once
    // it stops, nothing stale stands for long in front of the next answer.
    static constexpr qint64 kInputQueueBytes = 4096;

    // What sio_ioctl's baud code and mode bits ask of the line.
    struct LineSettings {
        int rate = 0;
        int dataBits = 8;  // 5..8
        enum Parity { None, Odd, Even, Mark, Space } parity = None;
        int stopBits = 1;  // 1 or 2
        bool operator==(const LineSettings&) const = default;
    };
    // Empty for a code outside the baud table or parity bits that mean nothing.
    static std::optional<LineSettings> DecodeLineSettings(int baudCode, int mode);

    explicit QtSio(PortTable table);
    ~QtSio() override;

    // The table for this run: the "Ports" section of the application's
    // settings store, then the system's serial devices.
    static PortTable DefaultTable();

    // A device server's bounds from the same store: section [Network], keys
    // ConnectTimeoutMs and NegotiationTimeoutMs (see link.h), defaults where
    // unset or out of 1..600000.
    static LinkBounds DefaultLinkBounds();

    // Device path of port n, empty when the number is not mapped.
    QString DevicePath(int port) const;

    // The device behind open port n (a QSerialPort, or the data of a
    // device server's connection), for a reader that takes the port over for
    // a while (lent_rtu_line.h); null when n is not open or its line has gone.
    QIODevice* SerialPort(int port) const;

    int sio_open(int port) override;
    int sio_close(int port) override;
    int sio_ioctl(int port, int baud, int mode) override;
    int sio_flowctrl(int port, int mode) override;
    int sio_DTR(int port, int mode) override;
    int sio_RTS(int port, int mode) override;
    long sio_getbaud(int port) override;
    int sio_read(int port, std::uint8_t* buf, int len) override;
    int sio_write(int port, const std::uint8_t* buf, int len) override;
    int sio_GetWriteTimeouts(int port, std::uint32_t* timeout) override;
    int sio_SetWriteTimeouts(int port, std::uint32_t timeout) override;
    bool sio_listedunopened(int port) override;
    bool sio_fixedrate(int port) override;
    int sio_roundtrip(int port) override;

private:
    struct Port;
    Port* openPort(int port) const;
    void reportPermissionDenied(const QString& path);

    PortTable table_;
    std::map<int, std::unique_ptr<Port>> open_;
    std::set<QString> permissionReported_;
};
