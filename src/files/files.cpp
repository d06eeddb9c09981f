#include "files/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QRandomGenerator>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "files/path_walk.h"

namespace qm571::files {

namespace {

std::string Native(const QString& file) {
    return QFile::encodeName(file).toStdString();
}

Result Done(const QString& file) {
    Result r;
    r.file = file;
    return r;
}

Result Failed(const QString& file, int error) {
    Result r;
    r.file = file;
    r.error = error != 0 ? error : EIO;
    return r;
}

Result Refused(const QString& file, Refusal why) {
    Result r;
    r.file = file;
    r.refusal = why;
    return r;
}

// A read of what is no regular file, refused with what it is.
Result NotRegularFile(const QString& file, mode_t mode) {
    Result r = Refused(file, Refusal::NotRegular);
    r.kind = S_ISFIFO(mode)                   ? QStringLiteral("a FIFO")
             : S_ISDIR(mode)                  ? QStringLiteral("a folder")
             : S_ISCHR(mode) || S_ISBLK(mode) ? QStringLiteral("a device")
             : S_ISSOCK(mode)                 ? QStringLiteral("a socket")
                                              : QString();
    return r;
}

// A walk that failed or met a link it may not follow, as a Result.
Result FromWalk(const QString& file, const Walk& walk) {
    if (!walk.refusedLink.empty()) {
        Result r = Refused(file, Refusal::UnsafeLink);
        r.link = QFile::decodeName(walk.refusedLink.c_str());
        return r;
    }
    return Failed(file, walk.error);
}

// Writes all of `data`; false with errno set when a write fails.
bool WriteAll(int fd, const char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {
            errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// fsync, where the file has a disk under it: a pipe or a terminal answers
// EINVAL, a read-only mount EROFS, and neither is a lost write.
bool Sync(int fd) {
    return ::fsync(fd) == 0 || errno == EINVAL || errno == EROFS;
}

// Closes `fd`; false with errno set when the close reports an error (NFS
// and some FUSE file systems report a failed write only here).
bool Close(int& fd) {
    const int was = fd;
    fd = -1;
    return ::close(was) == 0 || errno == EINTR;
}

bool ClearNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

long long Millis(const timespec& t) {
    return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

}  // namespace

QString SystemText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

QString Result::cause() const {
    switch (refusal) {
        case Refusal::UnsafeLink:
            return QStringLiteral(
                       "%1 is a symbolic link in a shared sticky folder, owned neither by this "
                       "user nor by the folder's owner; it is not followed")
                .arg(link);
        case Refusal::HardLinks:
            return QStringLiteral(
                "it has more than one hard link; it is not replaced, so that its other names "
                "do not keep the old content");
        case Refusal::Exists:
            return QStringLiteral("it exists");
        case Refusal::NotRegular:
            return kind.isEmpty() ? QStringLiteral("it is not a regular file")
                                  : QStringLiteral("it is %1, not a regular file").arg(kind);
        case Refusal::TooLarge:
            return QStringLiteral("it is larger than %1 bytes").arg(limit);
        case Refusal::None:
            break;
    }
    return error != 0 ? SystemText(error) : QString();
}

struct Writer::State {
    QString file;
    WriteOptions options;
    bool prepared = false;
    Result failure;  // what prepare() found, when it failed
    bool inPlace = false;
    bool kernelFollows = false;
    bool replaces = false;
    std::string target;  // the path written: no link in it (unless kernelFollows)
    struct stat old {};
    int folder = -1;
    std::string name;  // the target's name in `folder`
    std::string temp;  // the temporary file's name in `folder`
    int tempFd = -1;

    Result makeTemp();
    void dropTemp() {
        if (tempFd >= 0) ::close(tempFd);
        tempFd = -1;
        if (!temp.empty() && folder >= 0) ::unlinkat(folder, temp.c_str(), 0);
        temp.clear();
    }
    ~State() {
        dropTemp();
        if (folder >= 0) ::close(folder);
    }
};

Writer::Writer(const QString& file, WriteOptions options) : d_(std::make_unique<State>()) {
    d_->file = file;
    d_->options = options;
}

Writer::~Writer() = default;

bool Writer::replaces() const {
    return d_->replaces;
}

Result Writer::prepare() {
    State& d = *d_;
    d.prepared = true;
    const std::string given = Native(d.file);
    struct stat st {};
    if (d.options.noClobber && ::lstat(given.c_str(), &st) == 0)
        return d.failure = Refused(d.file, Refusal::Exists);
    const Walk walk = WalkPath(given);
    if (!walk.ok()) return d.failure = FromWalk(d.file, walk);
    d.target = walk.path;
    d.kernelFollows = walk.kernelFollows;
    const bool exists = walk.exists && ::lstat(d.target.c_str(), &d.old) == 0;
    if (walk.kernelFollows || (exists && !S_ISREG(d.old.st_mode))) {
        if (d.options.regularOnly) return d.failure = Refused(d.file, Refusal::NotRegular);
        d.inPlace = true;
        if (::faccessat(AT_FDCWD, d.target.c_str(), W_OK, AT_EACCESS) != 0)
            return d.failure = Failed(d.file, errno);
        return Done(d.file);
    }
    if (exists && d.old.st_nlink > 1) return d.failure = Refused(d.file, Refusal::HardLinks);
    d.replaces = exists;

    const std::size_t slash = d.target.rfind('/');
    const std::string folder = slash == 0 ? "/" : d.target.substr(0, slash);
    d.name = d.target.substr(slash + 1);
    d.folder = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (d.folder < 0) return d.failure = Failed(d.file, errno);
    // The temporary file is made only when there is something to write: a
    // run killed in between (SIGKILL while a unit is read) leaves nothing
    // behind. Whether it could be made is asked now.
    if (::faccessat(d.folder, ".", W_OK | X_OK, AT_EACCESS) != 0)
        return d.failure = Failed(d.file, errno);
    return Done(d.file);
}

Result Writer::State::makeTemp() {
    // A new file gets the mode any new file gets (0666 less the umask); a
    // replacement is private until it has the old file's owner and mode.
    const mode_t mode = replaces ? 0600 : 0666;
    State& d = *this;
    for (int attempt = 0; attempt < 100 && d.tempFd < 0; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, ".%08x",
                      static_cast<unsigned>(QRandomGenerator::global()->generate()));
        d.temp = "." + d.name.substr(0, 200) + suffix;
        d.tempFd = ::openat(d.folder, d.temp.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (d.tempFd < 0 && errno != EEXIST) break;
    }
    if (d.tempFd < 0) {
        const int error = errno;
        d.temp.clear();
        return Failed(d.file, error);
    }
    if (replaces && (::fchown(d.tempFd, d.old.st_uid, d.old.st_gid) != 0 ||
                     ::fchmod(d.tempFd, d.old.st_mode & 07777) != 0)) {
        const int error = errno;
        d.dropTemp();
        return Failed(d.file, error);
    }
    return Done(d.file);
}

Result Writer::commit(const QByteArray& data) {
    State& d = *d_;
    if (!d.prepared) {
        if (Result r = prepare(); !r.ok()) return r;
    } else if (!d.failure.ok()) {
        return d.failure;
    }
    const auto bytes = static_cast<std::size_t>(data.size());
    Result done = Done(d.file);
    if (d.inPlace) {
        done.inPlace = true;
        int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC;
        if (!d.kernelFollows) flags |= O_NOFOLLOW;
        if (!d.options.waitForReader) flags |= O_NONBLOCK;
        int fd = ::open(d.target.c_str(), flags);
        if (fd < 0) return Failed(d.file, errno);
        // Without waiting, a device or a FIFO that cannot take the bytes at
        // once is an error (EAGAIN) rather than a wait.
        struct stat st {};
        bool ok = ::fstat(fd, &st) == 0 && (!d.options.waitForReader || ClearNonBlocking(fd));
        // Standard output sent to a file is written from its start, as a
        // new file would be.
        ok = ok && (!S_ISREG(st.st_mode) || ::ftruncate(fd, 0) == 0);
        ok = ok && WriteAll(fd, data.constData(), bytes) && Sync(fd);
        const int error = errno;
        if (!Close(fd) && ok) return Failed(d.file, errno);
        return ok ? done : Failed(d.file, error);
    }
    if (Result made = d.makeTemp(); !made.ok()) return made;
    bool ok = WriteAll(d.tempFd, data.constData(), bytes);
    if (ok && d.replaces) {
        // Readers that trust a file's size and modification time (QSettings
        // caches what it read by both, to the millisecond) must see a
        // replacement as changed even when it comes within the same
        // millisecond as the file it replaces.
        // The file system stamps with a coarse clock, so the stamp the new
        // file got is asked rather than the time.
        struct stat st {};
        ok = ::fstat(d.tempFd, &st) == 0;
        if (ok && Millis(st.st_mtim) <= Millis(d.old.st_mtim)) {
            const long long later = Millis(d.old.st_mtim) + 1;
            const timespec times[2] = {
                {0, UTIME_OMIT},
                {static_cast<time_t>(later / 1000), static_cast<long>(later % 1000) * 1000000}};
            ok = ::futimens(d.tempFd, times) == 0;
        }
    }
    ok = ok && Sync(d.tempFd);
    if (!ok) {
        const int error = errno;
        d.dropTemp();
        return Failed(d.file, error);
    }
    if (!Close(d.tempFd)) {
        const int error = errno;
        d.dropTemp();
        return Failed(d.file, error);
    }
    if (d.options.noClobber) {
        // Placed without replacing: fails when the file has appeared since.
        int placed =
            ::renameat2(d.folder, d.temp.c_str(), d.folder, d.name.c_str(), RENAME_NOREPLACE);
        if (placed != 0 && errno == EINVAL) {  // a file system without it
            placed = ::linkat(d.folder, d.temp.c_str(), d.folder, d.name.c_str(), 0);
            if (placed == 0) ::unlinkat(d.folder, d.temp.c_str(), 0);
        }
        if (placed != 0) {
            const int error = errno;
            d.dropTemp();
            return error == EEXIST ? Refused(d.file, Refusal::Exists) : Failed(d.file, error);
        }
    } else if (::renameat(d.folder, d.temp.c_str(), d.folder, d.name.c_str()) != 0) {
        const int error = errno;
        d.dropTemp();
        return Failed(d.file, error);
    }
    d.temp.clear();
    // The rename itself on the disk; the file is replaced whatever this says.
    ::fsync(d.folder);
    done.replaced = d.replaces;
    return done;
}

Result WriteFile(const QString& file, const QByteArray& data, WriteOptions options) {
    Writer writer(file, options);
    return writer.commit(data);
}

Result ReadSmallFile(const QString& file, qint64 limit, QByteArray* content) {
    content->clear();
    // Links are followed as the writer follows them: one another user
    // planted in a shared sticky folder is not.
    const Walk walk = WalkPath(Native(file));
    if (!walk.ok()) return FromWalk(file, walk);
    if (!walk.exists) return Failed(file, ENOENT);
    const std::string path = walk.path;
    // Asked before opening: opening a serial device raises its control
    // lines, and a FIFO or a device may never end.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return Failed(file, errno);
    if (!S_ISREG(st.st_mode)) return NotRegularFile(file, st.st_mode);
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC |
                                      (walk.kernelFollows ? 0 : O_NOFOLLOW));
    if (fd < 0) return Failed(file, errno);
    Result r = Done(file);
    if (::fstat(fd, &st) != 0) {
        r = Failed(file, errno);
    } else if (!S_ISREG(st.st_mode)) {
        r = NotRegularFile(file, st.st_mode);
    } else if (st.st_size > limit) {
        r = Refused(file, Refusal::TooLarge);
    } else {
        // The file may grow while it is read: never more than limit + 1.
        QByteArray data(limit + 1, Qt::Uninitialized);
        qint64 have = 0;
        while (have <= limit) {
            const ssize_t n =
                ::read(fd, data.data() + have, static_cast<std::size_t>(limit + 1 - have));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                r = Failed(file, errno);
                break;
            }
            if (n == 0) break;
            have += n;
        }
        if (r.ok() && have > limit) r = Refused(file, Refusal::TooLarge);
        if (r.ok()) *content = data.left(have);
    }
    ::close(fd);
    r.limit = limit;
    return r;
}

std::unique_ptr<AppendFile> AppendFile::Open(const QString& file, Result* result,
                                             const AppendOptions& options) {
    *result = Done(file);
    const Walk walk = WalkPath(Native(file));
    if (!walk.ok()) {
        *result = FromWalk(file, walk);
        return nullptr;
    }
    struct stat st {};
    if (walk.kernelFollows ||
        (walk.exists && ::lstat(walk.path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))) {
        *result = Refused(file, Refusal::NotRegular);
        return nullptr;
    }
    constexpr int kFlags = O_RDWR | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
    // Created here (O_EXCL tells), or opened as it is.
    int fd = ::open(walk.path.c_str(), kFlags | O_CREAT | O_EXCL, 0666);
    const bool created = fd >= 0;
    if (fd < 0 && errno == EEXIST) fd = ::open(walk.path.c_str(), kFlags);
    if (fd < 0) {
        *result = Failed(file, errno);
        return nullptr;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !ClearNonBlocking(fd)) {
        *result = S_ISREG(st.st_mode) ? Failed(file, errno) : Refused(file, Refusal::NotRegular);
        ::close(fd);
        return nullptr;
    }
    if (created && options.folderGroup) {
        // The folder's group where the process may give it; a setgid folder
        // has given it already, and a group the user is not in is refused
        // by the kernel (the file keeps the user's group).
        const std::string path = walk.path;
        const std::size_t slash = path.rfind('/');
        const std::string folder = slash == std::string::npos ? "."
                                   : slash == 0               ? "/"
                                                              : path.substr(0, slash);
        struct stat dir {};
        if (::stat(folder.c_str(), &dir) == 0 && dir.st_gid != st.st_gid)
            (void)::fchown(fd, static_cast<uid_t>(-1), dir.st_gid);
    }
    if (created && options.createMode != 0) (void)::fchmod(fd, options.createMode);
    return std::unique_ptr<AppendFile>(new AppendFile(file, fd));
}

AppendFile::~AppendFile() {
    ::close(fd_);
}

AppendFile::Lock::Lock(int fd) : fd_(fd) {
    while (::flock(fd_, LOCK_EX) != 0) {
        if (errno != EINTR) {
            error_ = errno;
            break;
        }
    }
}

AppendFile::Lock::~Lock() {
    if (error_ == 0) ::flock(fd_, LOCK_UN);
}

Result AppendFile::fail(int error) const {
    return Failed(file_, error);
}

Result AppendFile::readAll(QByteArray* content) const {
    return readFrom(0, content);
}

Result AppendFile::size(qint64* bytes) const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return fail(errno);
    *bytes = st.st_size;
    return Done(file_);
}

Result AppendFile::readFrom(qint64 offset, QByteArray* content) const {
    content->clear();
    char buffer[65536];
    for (off_t at = offset;;) {
        const ssize_t n = ::pread(fd_, buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(errno);
        if (n == 0) break;
        content->append(buffer, n);
        at += n;
    }
    return Done(file_);
}

bool AppendFile::stillNamed() const {
    struct stat open {
    }, named{};
    if (::fstat(fd_, &open) != 0) return false;
    const Walk walk = WalkPath(Native(file_));
    if (!walk.ok() || !walk.exists || ::lstat(walk.path.c_str(), &named) != 0) return false;
    return open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

Result AppendFile::reserve(qint64 bytes) const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return fail(errno);
    if (::fallocate(fd_, FALLOC_FL_KEEP_SIZE, st.st_size, bytes) != 0) {
        const int error = errno;
        if (error == EOPNOTSUPP || error == ENOSYS) return Done(file_);
        return fail(error);
    }
    // The blocks beyond the end go back to the disk.
    if (::ftruncate(fd_, st.st_size) != 0) return fail(errno);
    return Done(file_);
}

Result AppendFile::truncate(qint64 size) const {
    if (::ftruncate(fd_, size) != 0 || !Sync(fd_)) return fail(errno);
    return Done(file_);
}

Result AppendFile::append(const QByteArray& bytes) const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return fail(errno);
    if (WriteAll(fd_, bytes.constData(), static_cast<std::size_t>(bytes.size())) && Sync(fd_))
        return Done(file_);
    const int error = errno;
    // Whatever part of the record reached the file goes again: a record is
    // in the file whole or not at all.
    if (::ftruncate(fd_, st.st_size) == 0) ::fsync(fd_);
    return fail(error);
}

}  // namespace qm571::files
