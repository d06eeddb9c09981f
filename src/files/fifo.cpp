#include "files/fifo.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QFile>
#include <cerrno>
#include <cstring>

#include "files/path_walk.h"

namespace qm571::files {

using namespace std::chrono;

bool IsFifo(const QString& path) {
    // Reached as the file writer reaches a file: a link another user planted
    // in a shared folder does not lead to a FIFO here, and the writer or the
    // reader then refuses it by name.
    const Walk walk = WalkPath(QFile::encodeName(path).toStdString());
    struct stat st {};
    return walk.ok() && walk.exists && ::stat(walk.path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

namespace {

// Waits in short slices for `events` on `fd`, so that a signal (which the
// program's handler lets the system call restart) is seen at once.
// 1 ready, 0 stopped, -1 the time ran out; `deadline` on the steady clock.
int PollFifo(int fd, short events, steady_clock::time_point deadline,
             const std::function<bool()>& stop) {
    while (true) {
        if (stop && stop()) return 0;
        if (steady_clock::now() >= deadline) return -1;
        pollfd p{fd, events, 0};
        if (::poll(&p, 1, 100) > 0 && p.revents != 0) return 1;
    }
}

QString FifoTimeOut(const char* what) {
    return QStringLiteral("nothing %1 the other end of the FIFO within %2 s")
        .arg(QLatin1String(what))
        .arg(kFifoWait.count());
}

}  // namespace

std::optional<QByteArray> ReadFifo(const QString& path, qint64 limit,
                                   const std::function<bool()>& stop, QString& why) {
    // Opened without waiting: a FIFO's open waits for a writer, and the
    // system restarts it after a signal.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        why = QString::fromLocal8Bit(std::strerror(errno));
        return std::nullopt;
    }
    const auto deadline = steady_clock::now() + kFifoWait;
    QByteArray content;
    std::optional<QByteArray> out;
    while (!out) {
        // Until a writer has come, a FIFO reads as empty and polls as idle.
        const int ready = PollFifo(fd, POLLIN, deadline, stop);
        if (ready <= 0) {
            why = ready == 0 ? QStringLiteral("interrupted") : FifoTimeOut("opened");
            break;
        }
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            content.append(buffer, static_cast<qsizetype>(n));
            if (content.size() > limit) out = content;
        } else if (n == 0) {
            out = content;  // the writer closed its end
        } else if (errno != EAGAIN && errno != EINTR) {
            why = QString::fromLocal8Bit(std::strerror(errno));
            break;
        }
    }
    ::close(fd);
    return out;
}

QString WriteFifo(const QString& path, const QByteArray& data, const std::function<bool()>& stop) {
    const auto deadline = steady_clock::now() + kFifoWait;
    int fd = -1;
    // Without a reader a FIFO does not open for writing without waiting
    // (ENXIO): try again until one comes.
    while (fd < 0) {
        fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) break;
        if (errno != ENXIO && errno != EINTR) return QString::fromLocal8Bit(std::strerror(errno));
        if (stop && stop()) return QStringLiteral("interrupted");
        if (steady_clock::now() >= deadline) return FifoTimeOut("read");
        ::usleep(50000);
    }
    qsizetype done = 0;
    QString why;
    while (done < data.size()) {
        const int ready = PollFifo(fd, POLLOUT, deadline, stop);
        if (ready <= 0) {
            why = ready == 0 ? QStringLiteral("interrupted") : FifoTimeOut("read");
            break;
        }
        const ssize_t n =
            ::write(fd, data.constData() + done, static_cast<size_t>(data.size() - done));
        if (n > 0) {
            done += n;
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            why = QString::fromLocal8Bit(std::strerror(errno));
            break;
        }
    }
    ::close(fd);
    return why;
}

}  // namespace qm571::files
