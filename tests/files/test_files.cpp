// The one file writer: what a full disk, a device node, a second hard link
// or a link planted by another user in a shared folder must never do to a
// file. The link and owner cases need root (as CI runs the tests); without
// it they skip.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cerrno>
#include <thread>
#include <vector>

#include "file_helpers.h"
#include "files/files.h"
#include "small_disk.h"

using namespace qm571;

namespace files = qm571::files;

namespace {

QByteArray Native(const QString& path) {
    return QFile::encodeName(path);
}

struct stat Lstat(const QString& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(Native(path).constData(), &st), 0) << path.toStdString();
    return st;
}

QStringList Names(const QString& dir) {
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

constexpr uid_t kOther = 4242;  // a user id that is neither root nor the folder's owner
constexpr gid_t kOtherGroup = 4343;

#define REQUIRE_ROOT() \
    if (::geteuid() != 0) GTEST_SKIP() << "needs root (owners and links of other users)"

// A replacement is a new file (a new inode, renamed over the old) that keeps
// the old one's owner, group and mode, and is dated later than the old one
// to the millisecond, even when it follows at once: QSettings' cache trusts
// size and time. A new file gets the usual mode (0666 less the umask).
TEST(FileWriter, ReplacesWholeKeepingOwnerGroupModeAndALaterStamp) {
    REQUIRE_ROOT();
    QTemporaryDir dir;
    const QString path = dir.filePath("unit.profile");
    PutFile(path, "old=1\n");
    ASSERT_EQ(::chown(Native(path).constData(), kOther, kOtherGroup), 0);
    ASSERT_EQ(::chmod(Native(path).constData(), 0640), 0);
    const struct stat before = Lstat(path);

    const files::Result r = files::WriteFile(path, "new=2\n");
    ASSERT_TRUE(r.ok()) << r.cause().toStdString();
    EXPECT_TRUE(r.replaced);
    const struct stat after = Lstat(path);
    EXPECT_EQ(FileContents(path), "new=2\n");
    EXPECT_NE(after.st_ino, before.st_ino) << "written in place, not replaced";
    EXPECT_EQ(after.st_uid, kOther);
    EXPECT_EQ(after.st_gid, kOtherGroup);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    const auto ms = [](const timespec& t) { return t.tv_sec * 1000LL + t.tv_nsec / 1000000; };
    EXPECT_GT(ms(after.st_mtim), ms(before.st_mtim));
    EXPECT_EQ(Names(dir.path()), QStringList{"unit.profile"}) << "a temporary file was left";

    const mode_t mask = ::umask(022);
    const files::Result fresh = files::WriteFile(dir.filePath("new.profile"), "x");
    ::umask(mask);
    ASSERT_TRUE(fresh.ok()) << fresh.cause().toStdString();
    EXPECT_FALSE(fresh.replaced);
    EXPECT_EQ(Lstat(dir.filePath("new.profile")).st_mode & 07777, 0644u);
}

// A full disk: the write, the sync or the close fails, the old file stays
// whole, no temporary file is left and the cause is the system's.
TEST(FileWriter, FullDiskLeavesTheOldFileWhole) {
    QTemporaryDir dir;
    const SmallDisk disk(dir.filePath("disk").toStdString());
    if (!disk.mounted()) GTEST_SKIP() << disk.error();
    const QString folder = QString::fromStdString(disk.path());
    const QString path = folder + "/unit.profile";
    PutFile(path, "old=1\n");
    disk.fill();
    for (const QString& target : {path, folder + "/new.profile"}) {
        SCOPED_TRACE(target.toStdString());
        const files::Result r = files::WriteFile(target, QByteArray(16384, 'x'));
        EXPECT_FALSE(r.ok());
        EXPECT_EQ(r.error, ENOSPC);
        EXPECT_EQ(r.cause(), "No space left on device");
        EXPECT_EQ(r.file, target);
    }
    EXPECT_EQ(FileContents(path), "old=1\n");
    EXPECT_EQ(Names(folder), (QStringList{"fill", "unit.profile"}));
}

// What is no regular file is written where it is and stays what it is: a
// device node (a private null and a private full device), a FIFO with a
// reader. A FIFO nobody reads fails at once when the caller may not wait.
TEST(FileWriter, DevicesAndFifosAreWrittenInPlace) {
    REQUIRE_ROOT();  // mknod
    QTemporaryDir dir;
    const QString null = dir.filePath("null");
    const QString full = dir.filePath("full");
    const QString fifo = dir.filePath("fifo");
    ASSERT_EQ(::mknod(Native(null).constData(), S_IFCHR | 0666, makedev(1, 3)), 0);
    ASSERT_EQ(::mknod(Native(full).constData(), S_IFCHR | 0666, makedev(1, 7)), 0);
    ASSERT_EQ(::mkfifo(Native(fifo).constData(), 0600), 0);

    files::Result r = files::WriteFile(null, "profile\n");
    EXPECT_TRUE(r.ok() && r.inPlace) << r.cause().toStdString();
    r = files::WriteFile(full, "profile\n");
    EXPECT_EQ(r.error, ENOSPC);

    r = files::WriteFile(fifo, "profile\n", {.waitForReader = false});
    EXPECT_EQ(r.error, ENXIO);
    // A caller that wants a file and nothing else is refused at once.
    for (const QString& node : {null, fifo})
        EXPECT_EQ(files::WriteFile(node, "profile\n", {.regularOnly = true}).refusal,
                  files::Refusal::NotRegular);
    QByteArray read;
    std::thread reader([&] { read = FileContents(fifo); });
    r = files::WriteFile(fifo, "profile\n");
    reader.join();
    EXPECT_TRUE(r.ok() && r.inPlace) << r.cause().toStdString();
    EXPECT_EQ(read, "profile\n");

    EXPECT_TRUE(S_ISCHR(Lstat(null).st_mode));
    EXPECT_TRUE(S_ISCHR(Lstat(full).st_mode));
    EXPECT_TRUE(S_ISFIFO(Lstat(fifo).st_mode));
    EXPECT_EQ(Names(dir.path()), (QStringList{"fifo", "full", "null"}));
}

// prepare() makes nothing in the folder: a writer that ends before commit()
// (a run killed while it reads the unit) leaves no temporary file. commit()
// replaces the file prepare() looked at.
TEST(FileWriter, NothingIsCreatedBeforeThereIsSomethingToWrite) {
    QTemporaryDir dir;
    const QString path = dir.filePath("unit.profile");
    PutFile(path, "old=1\n");
    {
        files::Writer abandoned(path);
        ASSERT_TRUE(abandoned.prepare().ok());
        EXPECT_TRUE(abandoned.replaces());
        EXPECT_EQ(Names(dir.path()), QStringList{"unit.profile"});
    }
    EXPECT_EQ(FileContents(path), "old=1\n");
    files::Writer writer(dir.filePath("new.profile"));
    ASSERT_TRUE(writer.prepare().ok());
    EXPECT_EQ(Names(dir.path()), QStringList{"unit.profile"});
    ASSERT_TRUE(writer.commit("new=2\n").ok());
    EXPECT_EQ(Names(dir.path()), (QStringList{"new.profile", "unit.profile"}));
    // A folder that is not there is found by prepare().
    EXPECT_EQ(files::Writer(dir.filePath("gone/x")).prepare().error, ENOENT);
}

// A file with a second name is refused: replacing it would leave the other
// name with the old content. Both stay as they were.
TEST(FileWriter, FileWithTwoHardLinksIsRefused) {
    QTemporaryDir dir;
    const QString path = dir.filePath("unit.profile");
    PutFile(path, "old=1\n");
    ASSERT_EQ(::link(Native(path).constData(), Native(dir.filePath("twin")).constData()), 0);
    const files::Result r = files::WriteFile(path, "new=2\n");
    EXPECT_EQ(r.refusal, files::Refusal::HardLinks);
    EXPECT_TRUE(r.cause().contains("hard link")) << r.cause().toStdString();
    EXPECT_EQ(FileContents(path), "old=1\n");
    EXPECT_EQ(Lstat(path).st_nlink, 2u);
    EXPECT_EQ(Names(dir.path()), (QStringList{"twin", "unit.profile"}));
}

// Links in folders, as the kernel's protected-symlinks rule judges them: in
// a sticky world-writable folder (like /tmp) a link is followed only when
// it belongs to this user or to the folder's owner. A link that may not be
// followed is refused for writing, for appending and as a folder on the
// way, its target untouched or never created, and is not read either; one
// that may is followed and stays a link.
TEST(FileWriter, LinksInASharedStickyFolderAreJudgedAsTheKernelWould) {
    REQUIRE_ROOT();
    QTemporaryDir dir;
    const QString target = dir.filePath("root-owned");
    const QString missing = dir.filePath("never-created");
    const QString privateDir = dir.filePath("private");
    ASSERT_TRUE(QDir().mkdir(privateDir));
    struct Case {
        const char* name;
        mode_t folderMode;
        uid_t folderOwner;
        uid_t linkOwner;
        bool dangling;
        bool followed;
    };
    const Case cases[] = {
        {"another user's link", 01777, 0, kOther, false, false},
        {"another user's dangling link", 01777, 0, kOther, true, false},
        {"another user's link in a folder of a third", 01777, kOtherGroup, kOther, false, false},
        {"my own link", 01777, 0, 0, false, true},
        {"my own dangling link", 01777, 0, 0, true, true},
        {"the folder owner's link", 01777, kOther, kOther, false, true},
        {"another user's link, folder not sticky", 0777, 0, kOther, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PutFile(target, "root's file\n");
        QFile::remove(missing);
        const QString shared = dir.filePath("shared");
        QDir(shared).removeRecursively();
        ASSERT_TRUE(QDir().mkdir(shared));
        ASSERT_EQ(::chmod(Native(shared).constData(), c.folderMode), 0);
        ASSERT_EQ(::chown(Native(shared).constData(), c.folderOwner, 0), 0);
        const QString link = shared + "/unit.profile";
        const QString pointsTo = c.dangling ? missing : target;
        ASSERT_EQ(::symlink(Native(pointsTo).constData(), Native(link).constData()), 0);
        ASSERT_EQ(::lchown(Native(link).constData(), c.linkOwner, 0), 0);
        const QString dirLink = shared + "/folder";
        ASSERT_EQ(::symlink(Native(privateDir).constData(), Native(dirLink).constData()), 0);
        ASSERT_EQ(::lchown(Native(dirLink).constData(), c.linkOwner, 0), 0);

        // The reader follows what the writer follows, and nothing else.
        QByteArray before;
        const files::Result readThrough = files::ReadSmallFile(link, 100, &before);
        if (c.followed && !c.dangling) {
            EXPECT_TRUE(readThrough.ok()) << readThrough.cause().toStdString();
            EXPECT_EQ(before, "root's file\n");
        } else if (!c.followed) {
            EXPECT_EQ(readThrough.refusal, files::Refusal::UnsafeLink);
            EXPECT_TRUE(before.isEmpty());
        }
        const files::Result written = files::WriteFile(link, "new\n");
        files::Result appended;
        const bool opened = files::AppendFile::Open(link, &appended) != nullptr;
        const files::Result through = files::WriteFile(dirLink + "/x", "new\n");
        QByteArray content;
        const files::Result read = files::ReadSmallFile(link, 1024, &content);
        if (c.followed) {
            EXPECT_TRUE(written.ok()) << written.cause().toStdString();
            EXPECT_TRUE(opened) << appended.cause().toStdString();
            EXPECT_TRUE(through.ok()) << through.cause().toStdString();
            EXPECT_EQ(FileContents(pointsTo), "new\n");
            EXPECT_TRUE(read.ok()) << read.cause().toStdString();
            EXPECT_EQ(content, "new\n");
        } else {
            EXPECT_TRUE(content.isEmpty());
            for (const files::Result& r : {written, appended, through, read}) {
                EXPECT_EQ(r.refusal, files::Refusal::UnsafeLink);
                EXPECT_TRUE(r.cause().contains(shared)) << r.cause().toStdString();
            }
            EXPECT_FALSE(opened);
            EXPECT_EQ(FileContents(target), "root's file\n");
            EXPECT_FALSE(QFile::exists(missing));
            EXPECT_FALSE(QFile::exists(privateDir + "/x"));
        }
        EXPECT_TRUE(S_ISLNK(Lstat(link).st_mode)) << "the link itself was replaced";
        EXPECT_EQ(Lstat(target).st_gid, 0u);
        QFile::remove(privateDir + "/x");
    }
}

// The bounded reader never opens or waits on what is no regular file and
// never reads more than its limit + 1 bytes.
TEST(SmallFileReader, RefusesWhatIsNoSmallRegularFile) {
    QTemporaryDir dir;
    const QString fifo = dir.filePath("fifo");
    ASSERT_EQ(::mkfifo(Native(fifo).constData(), 0600), 0);
    const QString sparse = dir.filePath("sparse");
    {
        QFile f(sparse);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(300LL * 1024 * 1024));
    }
    const QString small = dir.filePath("small");
    PutFile(small, "1234");
    // A node of /dev/zero's numbers: endless bytes, never to be read whole.
    const QString zero = dir.filePath("zero");
    const bool haveZero = ::mknod(Native(zero).constData(), S_IFCHR | 0600, makedev(1, 5)) == 0;
    struct Case {
        QString path;
        files::Refusal refusal;
        int error;
        QString cause = {};
    };
    std::vector<Case> cases = {
        {fifo, files::Refusal::NotRegular, 0, "it is a FIFO, not a regular file"},
        {dir.path(), files::Refusal::NotRegular, 0, "it is a folder, not a regular file"},
        {sparse, files::Refusal::TooLarge, 0},
        {small, files::Refusal::TooLarge, 0},  // one byte over a limit of 3
        {dir.filePath("missing"), files::Refusal::None, ENOENT},
    };
    if (haveZero)
        cases.push_back(
            {zero, files::Refusal::NotRegular, 0, "it is a device, not a regular file"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        QByteArray content("stale");
        const files::Result r = files::ReadSmallFile(c.path, 3, &content);
        EXPECT_EQ(r.refusal, c.refusal);
        EXPECT_EQ(r.error, c.error);
        if (!c.cause.isEmpty()) {
            EXPECT_EQ(r.cause(), c.cause);
        }
        EXPECT_TRUE(content.isEmpty());
    }
    QByteArray content;
    ASSERT_TRUE(files::ReadSmallFile(small, 4, &content).ok());
    EXPECT_EQ(content, "1234");
}

// An append the disk cannot take whole is cut back: the file is as it was.
TEST(AppendFile, RecordTheDiskCannotTakeIsCutBack) {
    QTemporaryDir dir;
    const SmallDisk disk(dir.filePath("disk").toStdString());
    if (!disk.mounted()) GTEST_SKIP() << disk.error();
    const QString path = QString::fromStdString(disk.path()) + "/units.csv";
    files::Result r;
    const auto file = files::AppendFile::Open(path, &r);
    ASSERT_TRUE(file) << r.cause().toStdString();
    ASSERT_TRUE(file->append("head\r\n").ok());
    // Larger than the whole disk: part of it is written before the disk is
    // full.
    r = file->append(QByteArray(128 * 1024, 'r') + "\r\n");
    EXPECT_EQ(r.error, ENOSPC);
    EXPECT_EQ(FileContents(path), "head\r\n");
}

}  // namespace
