// IRtuLine on a Link (link.h: a local port or a device server's), used
// without an event loop: every wait is a blocking wait of the link's device
// with a deadline. The line either owns its link (qm571ctl's port, opened by
// name and opened again after it went away) or has it lent by its owner (the
// window's open port, for a run of the unit sheet on a thread of its own).
//
// A lent link's device is moved to the run's thread when the loan begins and
// back to its own thread when the line is destroyed, so that the owner's
// event loop never sees it in the meantime and the master's blocking waits
// never hold up the window. For the length of the loan the line hears of the
// link's loss instead of the owner; what it knows at the end, lost() says.
#pragma once

#include <QElapsedTimer>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>

#include "modbus/rtu_line.h"
#include "serial/link.h"

class QThread;

namespace qm571 {

// A line's character and silence times at these settings; a device server's
// port allows for its network's delivery, a local port for a USB adapter's.
RtuTiming TimingOf(const LinkSettings& line, bool remote);

// What a front end says while a line that went away is opened again:
// "connection to HOST:PORT lost, reconnecting (why)", and "connection to
// HOST:PORT is back" (PortPlace names where the port is).
QString ReconnectingText(const QString& place, const QString& why);
QString ReconnectedText(const QString& place);

class LinkRtuLine final : public IRtuLine {
public:
    // The link's reasons, with a device server that refused the connection
    // or a port URL that names none told as Unreachable, as a server that
    // did not take the connection or answer its negotiation is.
    using OpenError = Link::OpenError;
    struct Opened {
        std::unique_ptr<LinkRtuLine> line;  // set when opened
        OpenError error = OpenError::None;
        QString message;  // why not, in English
    };
    // Opens `path` (a device or an rfc2217:// or socket:// URL) at
    // `settings`, DTR and RTS on, as the window opens its port. A device
    // server's link keeps `options` (the program's by default, read on the
    // calling thread), for its reconnections too.
    static Opened Open(const QString& path, const LinkSettings& settings,
                       const LinkOptions& options = ProgramLinkOptions());

    // On the link's own thread: the owner's open link at the settings the
    // owner set, moved to `runThread` (not moved when null: the line is then
    // used on the link's thread). `stop`, when set, ends any wait early once
    // it turns true. `name` (the port's device path or URL) names it in the
    // messages of a reconnection.
    static std::unique_ptr<LinkRtuLine> Lend(Link& link, const LinkSettings& settings,
                                             QThread* runThread,
                                             const std::atomic<bool>* stop = nullptr,
                                             const QString& name = {});
    // A lent line hands the link back to the thread it came from (it is
    // destroyed on the run's thread), and to its owner's loss handler.
    ~LinkRtuLine() override;
    LinkRtuLine(const LinkRtuLine&) = delete;
    LinkRtuLine& operator=(const LinkRtuLine&) = delete;

    RtuTiming timing() const;
    // True when the server fixes the line's rate (socket://).
    bool fixedRate() const { return link_->fixedRate(); }
    // A device server's port (see Link::remote), and what its round trip
    // adds to any answer (Link::roundTripMs).
    bool remote() const { return link_->remote(); }
    std::chrono::milliseconds roundTrip() const override {
        return std::chrono::milliseconds(link_->roundTripMs());
    }
    // Changes the rate of the open line, as the search does on an
    // rfc2217:// port without a new connection; false with `why` when the
    // line (or the server) refuses.
    bool setRate(int rate, QString& why);
    bool isOpen() const { return link_->isOpen(); }

    bool write(const ByteArray& bytes) override;
    ByteArray takeInput() override;
    ByteArray discardInput() override;
    bool waitForInput(std::chrono::microseconds wait) override;
    std::chrono::microseconds now() const override;
    void waitThroughStop() override { stop_ = nullptr; }
    std::string lost() const override { return lost_.toStdString(); }
    // A line of its own opens its port again by name; a lent one opens the
    // same link again, on the run's thread, and the owner gets it back open.
    bool reopenable() const override { return true; }
    bool reopen(std::string& why) override;
    // A lent line's reopen under way is abandoned (Link::abandon): a device
    // server that never answers does not hold up a cancel for the connect
    // and negotiation bounds.
    void abandon() override;

private:
    LinkRtuLine(Link* link, const LinkSettings& settings);
    // Opens the link and sets its line up; false with `out`'s error and
    // message.
    bool connect(Opened& out);
    void watchLoss();
    bool stopped() const { return stop_ && stop_->load(); }

    QString path_;                 // the port's name (the lender's, for a lent line)
    std::unique_ptr<Link> owned_;  // null when lent
    LinkOptions options_;          // what an owned link is made with
    Link* link_;
    LinkSettings settings_;
    QElapsedTimer clock_;
    QString lost_;
    // What the link read away as stale at its last open, not taken yet.
    ByteArray stale_;
    // A loan: where the device goes back to, and the owner's loss handler.
    QThread* home_ = nullptr;
    bool moved_ = false;
    const std::atomic<bool>* stop_ = nullptr;
    std::function<void(const QString&)> ownersOnLost_;
    bool lent_ = false;  // set once, before the line is shared
    std::atomic<bool> abandoned_{false};
    std::atomic<bool> reopening_{false};
};

}  // namespace qm571
