// The serial library on QSerialPort. Port numbers resolve through a
// PortTable made once per run (port_table.h); on Windows port n is COMn.
#pragma once

#include <QString>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "serial/link.h"
#include "serial/port_table.h"
#include "serial/sio.h"

class QObject;

namespace qm571 {

// It lends an open port's link to the unit sheet's runs (LinkLender).
class QtSio final : public ISio, public LinkLender {
public:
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

    bool linkThere(int port) const override;
    // A lent port's close (sio_close) waits for the link to come back here,
    // and then closes it.
    LinkLoan lendLink(int port) override;
    void returnLink(int port, const QString& lost) override;

    int sio_open(int port) override;
    // A device server's port connects on a thread of its own (see
    // qt_sio.cpp); everything else opens as sio_open does.
    // The line, DTR and RTS are set on that thread too, before the open is
    // over.
    int sio_open_nowait(int port, const LinkSettings& line, bool dtr, bool rts) override;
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
    long long sio_dropped(int port) override;
    std::string sio_error(int port) override;
    int sio_roundtrip(int port) override;
    std::string sio_warning(int port) override;

private:
    struct Port;
    struct Opening;
    // Open port n while its line is there and it is not lent; else null.
    Port* openPort(int port) const;
    // Port n's line went away: raised as PortLost from this thread's loop.
    void portLost(Port* p, int port, const QString& reason);
    bool opening(int port) const;  // an open not abandoned is under way
    void reportPermissionDenied(const QString& path);
    // What follows the link's open, whichever thread it ran on: the port
    // recorded open and wired, or the failure noted; sio_open's result.
    int finishOpen(int port, std::unique_ptr<Port> p, bool opened, Link::OpenError error,
                   const QString& why);
    void openingEnded(Opening* opening);
    // Sets a port's line unless it is in force already; false with `why`
    // when the line refuses it.
    bool setLine(Port* p, const LinkSettings& next, QString& why);

    PortTable table_;
    std::map<int, std::unique_ptr<Port>> open_;
    std::set<QString> permissionReported_;
    std::map<int, QString> error_;  // sio_error's text, per port
    // Opens under way on threads of their own, abandoned ones included
    // until their thread has ended.
    std::vector<std::unique_ptr<Opening>> openings_;
    // Lives on the thread that made the library: a loss seen on the thread
    // a port is lent to is raised here, from this thread's event loop.
    std::unique_ptr<QObject> home_;
};

}  // namespace qm571
