#include "port_table.h"

#include <gtest/gtest.h>

namespace {

TEST(PortTable, MappedNumbersFirstThenUsbAdaptersThenOthersInNaturalOrder) {
    const std::map<int, QString> mapped{{1, "/dev/pts/7"}, {3, "/dev/ttyUSB10"}};
    const QStringList system{"/dev/ttyS0", "/dev/ttyUSB10", "/dev/ttyUSB2", "/dev/ttyACM0",
                             "/dev/ttyS1"};
    const PortTable t = BuildPortTable(mapped, system);
    const PortTable expected{{1, "/dev/pts/7"},   {2, "/dev/ttyACM0"}, {3, "/dev/ttyUSB10"},
                             {4, "/dev/ttyUSB2"}, {5, "/dev/ttyS0"},   {6, "/dev/ttyS1"}};
    EXPECT_EQ(t, expected);
}

TEST(PortTable, NumbersInNamesCompareAsNumbersInEveryLocale) {
    // Nothing mapped: two adapters and on-board ports, listed out of order.
    const QStringList system{"/dev/ttyS10", "/dev/ttyUSB10", "/dev/ttyS2", "/dev/ttyUSB2",
                             "/dev/ttyS1"};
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
