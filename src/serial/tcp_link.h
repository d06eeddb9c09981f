// The links to a port of a serial device server over TCP: raw (socket://)
// and RFC 2217 (rfc2217://). See link.h.
#pragma once

#include <memory>

#include "serial/link.h"

namespace qm571 {

std::unique_ptr<Link> MakeTcpLink(const RemotePortName& name, const LinkOptions& options);

// How long the RFC 2217 link waits for the acknowledgements of a change of
// the line settings, beyond the round trip measured on the connection (the
// negotiation's bound is in LinkBounds). A server
// that does not acknowledge a setting (some do not for settings they cannot
// carry out) costs this once per change, and the link goes on.
inline constexpr int kComPortAckMs = 1000;
// What may wait to be sent to a server: a serial line takes a few hundred
// bytes per request, and the kernel's socket buffers take tens of kilobytes
// before anything waits here at all. A server that lets this fill, or takes
// nothing of it for kWriteStallMs, reads nothing: the connection is closed.
inline constexpr qint64 kOutgoingQueueBytes = 64 * 1024;
inline constexpr int kWriteStallMs = 5000;
// Why a server closed the connection when it said its port is taken
// (ser2net without kickolduser turns a second client away, and does so too
// for a moment after its last client left, while it closes that session).
inline constexpr char kServerPortInUse[] = "the server's port is in use by another client";
// Such a refusal is tried again this often within the connect bound.
inline constexpr int kInUseAgainMs = 100;
// The last data bytes a server sent that are kept to tell why it closed.
inline constexpr qsizetype kLastWordsBytes = 128;
// At most this much of a server's own text ("Device open failure: ...") is
// put into a message.
inline constexpr qsizetype kServerWordsChars = 100;
// What comes on a new connection before its first request could have been
// answered is no answer: ser2net hands a new client what it still held from
// the last one (a late answer, as long as the next one may be), or says why
// it will not serve it. Each open (and every reconnect) reads it away until
// the connection has been quiet for kStaleQuietMs, at most for
// kStaleDrainMs (a unit that sends on its own never falls quiet), both
// beyond the time the connection took to open: its TCP connect and TLS
// handshake (socket://) or its Telnet negotiation (rfc2217://), a round trip
// at least. The first kStaleKeptBytes are kept for the reader to show.
inline constexpr int kStaleQuietMs = 100;
inline constexpr int kStaleDrainMs = 500;
inline constexpr qsizetype kStaleKeptBytes = 256;
// TCP keepalive on an open connection: the first probe after this many
// seconds of quiet, then one a second, the connection given up after this
// many unanswered ones. A server that died or a cable that was pulled is
// noticed within about five seconds.
inline constexpr int kKeepAliveIdleS = 2;
inline constexpr int kKeepAliveIntervalS = 1;
inline constexpr int kKeepAliveCount = 3;

}  // namespace qm571
