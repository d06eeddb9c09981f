// A profile or an audit's output named as a FIFO: another program (a
// pipeline, a configuration tool) on its other end. Both ways wait a bounded
// time for that end and end as soon as the caller's stop says so, so that a
// FIFO nobody opens never holds a run forever and a signal ends the wait.
#pragma once

#include <QByteArray>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>

namespace qm571::files {

// How long a read from or a write to a FIFO waits for its other end, at most.
constexpr std::chrono::seconds kFifoWait{60};

// True when `path` leads to a FIFO through no link the file writer refuses.
bool IsFifo(const QString& path);

// Reads a FIFO to its end, at most `limit` bytes (one more tells that it
// holds more): waits for a writer at most kFifoWait, and ends as soon as
// `stop` says so. Empty with `why` on failure ("interrupted" when stopped).
std::optional<QByteArray> ReadFifo(const QString& path, qint64 limit,
                                   const std::function<bool()>& stop, QString& why);

// Writes `data` to a FIFO, waiting for a reader as ReadFifo waits for a
// writer. Why it failed, or empty.
QString WriteFifo(const QString& path, const QByteArray& data, const std::function<bool()>& stop);

}  // namespace qm571::files
