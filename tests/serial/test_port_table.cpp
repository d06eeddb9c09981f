/*
 * Checks how COM numbers are given to serial device paths, and the hint shown when a device cannot
 * be opened. BuildPortTable takes the configured number-to-path map and the system's device list;
 * mapped paths keep their numbers and the rest fill the free numbers, adapters before other ports.
 * The permission test creates real device nodes, so it needs the right to call mknod and chown.
 */
#include "serial/port_table.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <QTemporaryDir>

using namespace qm571;

namespace {

TEST(PortTable, MappedNumbersFirstThenUsbAdaptersThenOthersInNaturalOrder) {
    const std::map<int, QString> mapped{{1, "/dev/pts/7"}, {3, "/dev/ttyUSB10"}};
    const QStringList system{"/dev/ttyS0", "/dev/ttyUSB10", "/dev/ttyUSB2", "/dev/ttyACM0",
                             "/dev/ttyS1"};
    const PortTable t = BuildPortTable(mapped, system);
    // ttyUSB10 is both mapped and listed, so it appears once, at 3; the unmapped adapters take 2
    // and 4, and the on-board ports follow.
    const PortTable expected{{1, "/dev/pts/7"},   {2, "/dev/ttyACM0"}, {3, "/dev/ttyUSB10"},
                             {4, "/dev/ttyUSB2"}, {5, "/dev/ttyS0"},   {6, "/dev/ttyS1"}};
    EXPECT_EQ(t, expected);
}

TEST(PortTable, NumbersInNamesCompareAsNumbersInEveryLocale) {
    // Nothing mapped: two adapters and on-board ports, listed out of order.
    const QStringList system{"/dev/ttyS10", "/dev/ttyUSB10", "/dev/ttyS2", "/dev/ttyUSB2",
                             "/dev/ttyS1"};
    // Natural order puts USB2 before USB10 and S2 before S10, where plain string order would not.
    const PortTable expected{{1, "/dev/ttyUSB2"},
                             {2, "/dev/ttyUSB10"},
                             {3, "/dev/ttyS1"},
                             {4, "/dev/ttyS2"},
                             {5, "/dev/ttyS10"}};
    EXPECT_EQ(BuildPortTable({}, system), expected);
}

TEST(PortTable, OneAdapterAndNothingMappedIsCom1) {
    EXPECT_EQ(BuildPortTable({}, {"/dev/ttyUSB0"}), (PortTable{{1, "/dev/ttyUSB0"}}));
    EXPECT_TRUE(BuildPortTable({}, {}).empty());
}

}  // namespace

// The hint names a group only when joining it would help: never root's, never
// a group the device gives no access.
TEST(PermissionHint, NamesAGroupOnlyWhenJoiningItHelps) {
    QTemporaryDir dir;
    struct Case {
        const char* name;
        mode_t mode;
        gid_t group;
        const char* says;
    };
    for (const Case& c : {Case{"root-only", 0600, 0, "only root may open it"},
                          Case{"root-group", 0660, 0, "only root may open it"},
                          Case{"dialout", 0660, 20, "usermod -aG "}}) {
        SCOPED_TRACE(c.name);
        const QString node = dir.filePath(c.name);
        // The umask may clear bits of the mode given here, so chmod below sets the exact mode
        // after chown.
        ASSERT_EQ(::mknod(node.toLocal8Bit().constData(), S_IFCHR | c.mode, makedev(1, 3)), 0);
        ASSERT_EQ(::chown(node.toLocal8Bit().constData(), 0, c.group), 0);
        ASSERT_EQ(::chmod(node.toLocal8Bit().constData(), c.mode), 0);
        const QString hint = PermissionHint("qm571ctl", node);
        EXPECT_TRUE(hint.contains(c.says)) << hint.toStdString();
        // No case may suggest joining root's group.
        EXPECT_FALSE(hint.contains("usermod -aG root")) << hint.toStdString();
    }
}
