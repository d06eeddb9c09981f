// The one way the programs write files, read small files and append to
// reports.
//
// A replaced file is never left half-written: the new content goes to a
// temporary file in the same folder, is written, flushed and synced, and
// only then renamed over the old one; any failure removes the temporary file
// and leaves the old one as it was. Every step is checked: QSaveFile::commit()
// on Qt 6.4 does not report a flush that fails when it closes the file, and
// renames a short file over the old one, so it is not used. What is no
// regular file (a serial device, a FIFO, a terminal, /dev/stdout) is written
// where it is and never replaced. A replaced file keeps its owner, group and
// mode; a file with more than one hard link is refused rather than split from
// its other names. No symbolic link is followed that the kernel's
// protected-symlinks rule would not follow (see path_walk.h).
//
// Failures come back as a Result naming the file and the system's cause, for
// the caller to word in its own language.
#pragma once

#include <QByteArray>
#include <QString>
#include <memory>

namespace qm571::files {

enum class Refusal {
    None,
    UnsafeLink,  // a link the protected-symlinks rule does not follow
    HardLinks,   // a file with more than one name: replacing it would split them
    Exists,      // no-clobber, and the file exists
    NotRegular,  // a read or an append of what is no regular file
    TooLarge,    // a read of more than the limit
};

struct Result {
    QString file;   // as the caller named it
    int error = 0;  // errno of the step that failed
    Refusal refusal = Refusal::None;
    QString link;           // UnsafeLink: the link that was not followed
    long long limit = 0;    // TooLarge: the limit in bytes
    QString kind;           // NotRegular on a read: "a FIFO", "a device", "a folder", ...
    bool replaced = false;  // written: an existing file was replaced
    bool inPlace = false;   // written where it is (no regular file)

    bool ok() const { return error == 0 && refusal == Refusal::None; }
    // The cause in English: the system's text for `error` ("No space left
    // on device") or a sentence for the refusal.
    QString cause() const;
};

// The system's text for an errno value.
QString SystemText(int error);

struct WriteOptions {
    bool noClobber = false;  // an existing file (or link) is refused
    // A FIFO nobody reads or a device that cannot take the bytes at once:
    // wait (true) or fail at once with ENXIO or EAGAIN (false, for a window
    // that must not freeze).
    bool waitForReader = true;
    // Only a regular file (new or replaced): what is no regular file (a
    // FIFO, a device) is refused (NotRegular) rather than written in place.
    bool regularOnly = false;
};

// Writes a file in two steps, so that a command can find out that the file
// cannot be written before it spends time on the line: prepare() checks the
// path and that its folder takes a new file, commit() creates the temporary
// file, writes and replaces. Nothing is created before commit(), so a run
// killed in between leaves no temporary file; one that commit() made goes
// when the writer does unless commit() succeeded.
class Writer {
public:
    explicit Writer(const QString& file, WriteOptions options = {});
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    Result prepare();
    Result commit(const QByteArray& data);
    // After prepare(): an existing regular file is to be replaced.
    bool replaces() const;

private:
    struct State;
    std::unique_ptr<State> d_;
};

// prepare() and commit() in one.
Result WriteFile(const QString& file, const QByteArray& data, WriteOptions options = {});

// Reads a small regular file whole: anything else (a FIFO, a device, a
// folder) is refused by what it is, without being read or waited on, and so
// is a file larger than `limit` bytes (only limit + 1 bytes are ever read).
// A symbolic link is followed only where the writer would follow it.
Result ReadSmallFile(const QString& file, qint64 limit, QByteArray* content);

// A file that grows by whole records only, shared between processes: lock()
// takes an exclusive lock (flock) for as long as the Lock lives, under which
// the content is read, a torn end cut back and a record appended. Opened
// without following a link the protected-symlinks rule forbids; created
// when missing; refused (NotRegular) when it is no regular file.
struct AppendOptions {
    // A file this opening creates gets exactly this mode (not narrowed by
    // the umask), 0 for the umask's; and, with `folderGroup`, the group of
    // its folder where the process may give it (a setgid folder does that
    // by itself), so that a group's members share the file.
    unsigned createMode = 0;
    bool folderGroup = false;
};

class AppendFile {
public:
    static std::unique_ptr<AppendFile> Open(const QString& file, Result* result,
                                            const AppendOptions& options = {});
    ~AppendFile();
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    class Lock {
    public:
        explicit Lock(int fd);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;
        int error() const { return error_; }

    private:
        int fd_;
        int error_ = 0;
    };
    std::unique_ptr<Lock> lock() const { return std::make_unique<Lock>(fd_); }

    Result readAll(QByteArray* content) const;
    // The file's size now, and its bytes from `offset` to its end.
    Result size(qint64* bytes) const;
    Result readFrom(qint64 offset, QByteArray* content) const;
    // Whether the name the file was opened by still leads to it: another
    // process may have renamed it (a rotation) while this one waited for
    // the lock.
    bool stillNamed() const;
    // Whether `bytes` more fit on the disk: they are taken beyond the end
    // and given back, the file's content and size unchanged. A file system
    // that cannot reserve space says yes.
    Result reserve(qint64 bytes) const;
    // Cuts the file back to `size` bytes and syncs it.
    Result truncate(qint64 size) const;
    // Appends `bytes` whole and syncs them; when that fails, the file is cut
    // back to its size before, and the cause of the failure is returned.
    Result append(const QByteArray& bytes) const;

private:
    AppendFile(const QString& file, int fd) : file_(file), fd_(fd) {}
    Result fail(int error) const;
    QString file_;
    int fd_;
};

}  // namespace qm571::files
