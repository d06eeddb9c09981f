// The links to a port of a serial device server over TCP: raw (socket://)
// and RFC 2217 (rfc2217://). See link.h.
#pragma once

#include <memory>

#include "serial/link.h"

namespace qm571 {

std::unique_ptr<Link> MakeTcpLink(const RemotePortName& name, const LinkBounds& bounds);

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
// The last data bytes a server sent that are kept to tell why it closed.
inline constexpr qsizetype kLastWordsBytes = 128;
// TCP keepalive on an open connection: the first probe after this many
// seconds of quiet, then one a second, the connection given up after this
// many unanswered ones. A server that died or a cable that was pulled is
// noticed within about five seconds.
inline constexpr int kKeepAliveIdleS = 2;
inline constexpr int kKeepAliveIntervalS = 1;
inline constexpr int kKeepAliveCount = 3;

}  // namespace qm571
