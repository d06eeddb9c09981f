// The link to a serial line: bytes in and out as a QIODevice gives them, and
// the line settings. One implementation per transport:
//   - a local serial device (QSerialPort),
//   - a port of a serial device server reached by RFC 2217 (Telnet with the
//     COM-PORT-OPTION) over TCP: "rfc2217://HOST:PORT",
//   - a port of a server whose line settings are fixed on the server, reached
//     by raw TCP: "socket://HOST:PORT",
//   - either inside TLS: "rfc2217+tls://HOST:PORT", "socket+tls://HOST:PORT"
//     (tls_config.h).
// HOST is a name, an IPv4 address or a bracketed IPv6 address. MakeLink is
// the one place where a port's name picks its transport; nothing above a Link
// learns whether the line is local.
//
// A Link is used on one thread at a time; its device may be moved to another
// thread for a while (QObject::moveToThread on io()), which takes every
// object the link reads through with it.
#pragma once

#include <QIODevice>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "serial/link_settings.h"
#include "serial/tls_config.h"

namespace qm571 {

// A port named by URL.
struct RemotePortName {
    enum Kind { Rfc2217, Socket } kind;
    QString host;  // without the brackets of an IPv6 address
    quint16 port;
    bool tls = false;  // the scheme's "+tls"
};
// Empty when `name` is no rfc2217://, socket://, rfc2217+tls:// or
// socket+tls:// URL. A URL of these schemes without a valid HOST:PORT is
// empty too, and IsRemoteName says true.
std::optional<RemotePortName> ParseRemoteName(const QString& name);
// True for every name that starts with one of those schemes, well formed or
// not: such a name is never a device path.
bool IsRemoteName(const QString& name);
// Where a port is, for a message about its connection: HOST:PORT for a
// device server's port (an IPv6 HOST in brackets), else the name itself.
QString PortPlace(const QString& name);
// The line a port name leads to, one key for all its spellings: a device
// path by the device and inode it resolves to, which is what a local link
// locks (its flock is on the open file, whichever name opened it), so
// "dir/sim0", the pseudo-terminal it links to and "dir//sim0" are one line;
// a device server's port by its scheme, host and port in one case and an IP
// address in one form, without a name look-up. A path that leads nowhere
// and a malformed URL are keyed by the name as given.
QString LineKey(const QString& name);

// How a local line's loss is told (Link::onLost), in words the window puts
// into its own language: a pseudo-terminal whose other end closed, and a
// device that left the system (a USB adapter pulled).
inline constexpr char kLineHungUp[] = "the line hung up (its other end is gone)";
inline constexpr char kDeviceGone[] = "the device is gone (unplugged)";

// Why a local line went away, from what can still be seen of it: whether it
// is a pseudo-terminal, whether it has hung up, whether its device file is
// still there, and the error the port reported (whose system error may be
// left over from an earlier call, so it is the last resort).
QString LineLossCause(bool pseudoTerminal, bool hungUp, bool deviceThere, const QString& error);

class Link {
public:
    // What a local port holds between the line and its reader; a server's
    // port holds the same. Beyond it the reader decides what to drop (see
    // QtSio) or the bytes wait where they came from.
    static constexpr qint64 kInputQueueBytes = 4096;
    // A server that does not take the connection within this is unreachable
    // (unless LinkBounds say otherwise).
    static constexpr int kConnectTimeoutMs = 3000;

    // Why a port did not open. BadSettings is not the link's own: a line
    // that sets the port up after opening it (LinkRtuLine) gives it when the
    // port refuses the line settings.
    enum class OpenError {
        None,
        NotFound,
        AccessDenied,
        Busy,
        Unreachable,
        Refused,
        BadName,
        BadSettings
    };

    virtual ~Link() = default;

    // Opens the line, waiting at most the LinkBounds for a server.
    // On failure `why` says so in English.
    virtual bool open(OpenError& error, QString& why) = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;

    virtual QIODevice& io() = 0;

    // Sets the line; false with `why` when the line refuses. A server's port
    // waits a bounded time for the server's acknowledgements and goes on
    // without them.
    virtual bool setLine(const LinkSettings& settings, QString& why) = 0;
    // Bits per second the line runs at, as far as known; 0 when not.
    virtual long rate() const = 0;
    // Modem-control lines; a link without them takes the call as done.
    virtual bool setDtr(bool on) = 0;
    virtual bool setRts(bool on) = 0;
    // Drops the received bytes not taken yet, the driver's included.
    virtual void clearInput() = 0;
    // True when the line's rate is fixed where the client cannot change it
    // (socket://): a search for the rate means nothing there.
    virtual bool fixedRate() const { return false; }
    // True for a device server's port. Its bytes come in TCP segments that
    // the network may hold tens of milliseconds apart where the line had no
    // gap: a reader that ends a frame on quiet allows kNetworkDeliveryMs for
    // that, where a local port needs kLocalDeliveryMs (a USB adapter's
    // packets).
    virtual bool remote() const { return false; }
    static constexpr int kLocalDeliveryMs = 20;
    static constexpr int kNetworkDeliveryMs = 100;
    // What the way to the line and back adds to any answer, in milliseconds,
    // as measured so far (a smoothed round trip plus four times its
    // variation, as TCP allows for it); 0 for a local port, or before
    // anything was measured. An rfc2217:// port measures it on the Telnet
    // negotiation and on every acknowledged change of the line settings.
    virtual int roundTripMs() const { return 0; }

    // Makes an open() that runs on another thread give up as soon as it can:
    // the connection is dropped and open() fails. The one call that may come
    // from another thread than the link's; a link without long waits
    // ignores it.
    virtual void abandon() {}

    // Warnings the user should see, each once (a server that does not
    // acknowledge the line settings): in English, logged on qm571.serial as
    // well when they come up.
    QStringList takeWarnings() { return std::exchange(warnings_, {}); }
    // What the last open() read away as stale (see tcp_link.h): the first
    // bytes of it, for a reader that shows what it drops. Empty for a local
    // port, whose input is flushed at open unseen.
    QByteArray takeStaleInput() { return std::exchange(stale_, {}); }

    // Called once when the line goes away while open (an adapter pulled, the
    // server closed the connection or stopped answering), with the reason.
    // The link is then closed; the owner closes and destroys it.
    std::function<void(const QString&)> onLost;

protected:
    void warn(const QString& text) { warnings_ << text; }
    void setStaleInput(const QByteArray& bytes) { stale_ = bytes; }

private:
    QStringList warnings_;
    QByteArray stale_;
};

// How long opening a device server's port may take: the TCP connection, then
// the Telnet negotiation of an rfc2217:// port. Each program sets them once
// at start from where its user sets them (qm571ctl's options, the window's
// settings store), and a message about a bound that ran out names it there.
struct LinkBounds {
    int connectMs = Link::kConnectTimeoutMs;
    int negotiationMs = 2000;
    QString connectName;  // e.g. "--connect-timeout"; empty: not named
    QString negotiationName;
};
void SetLinkBounds(const LinkBounds& bounds);
LinkBounds CurrentLinkBounds();

// What a device server's link is opened with: the bounds of its open and the
// TLS settings. Each link is given its own when it is made, as a device
// object of Qt's serial bus module is, and reads no shared setting after
// that, whichever thread or fiber it then runs on.
struct LinkOptions {
    LinkBounds bounds;
    TlsSettings tls;
};
// The program's own (SetLinkBounds, SetTlsSettings), read on the calling
// thread.
LinkOptions ProgramLinkOptions();
// "within 3000 ms (--connect-timeout)": a bound that ran out, named.
QString WithinBound(int ms, const QString& name);

// The link for a port name: a device path or a URL above. Never null; a bad
// URL gives a link whose open fails with BadName. A server's port keeps
// `options`; without them, the program's current ones.
std::unique_ptr<Link> MakeLink(const QString& name, const LinkOptions& options);
std::unique_ptr<Link> MakeLink(const QString& name);

// What a link's owner hands out when it lends an open port's link to a
// reader on another thread for a while (link_rtu_line.h): the link, and the
// line settings the owner set on it.
struct LinkLoan {
    Link* link = nullptr;  // null: nothing lent
    LinkSettings line;
    QString name;  // the port's device path or URL, for messages
};

// An owner of open links that lends them (the window's serial library, to
// the unit sheet's runs). While a link is lent the owner neither reads nor
// changes it, and learns whether its line went away only when it comes back.
class LinkLender {
public:
    virtual ~LinkLender() = default;
    // True while open port n's line is there: open, not lost, not lent.
    virtual bool linkThere(int port) const = 0;
    // Port n's link, lent from now on; nothing when its line is not there.
    virtual LinkLoan lendLink(int port) = 0;
    // The loan of port n is over. `lost` says why its line went away in the
    // meantime and did not come back (empty: the line is there): the port is
    // then lost as if it had gone while at home.
    virtual void returnLink(int port, const QString& lost) = 0;
};

}  // namespace qm571
