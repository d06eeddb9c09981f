// The unit sheet's table model: consistent for any view (Qt's model tester
// watching it through reads, edits and writes), and what each cell shows.
#include <gtest/gtest.h>
#include <QAbstractItemModelTester>
#include <QBrush>
#include <QFont>
#include <QGuiApplication>
#include <QSignalSpy>

#include "modbus/unit_ops.h"
#include "sheet/sheet_table.h"

using namespace qm571;

void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace {

namespace params = qm571::params;
using qm571::sheet::SheetModel;
using qm571::sheet::SheetTable;

QGuiApplication& app() {
    static int argc = 1;
    static char name[] = "test_sheet_table";
    static char* argv[] = {name, nullptr};
    static QGuiApplication a(argc, argv);
    return a;
}

// The model tester's complaints, as warnings.
QStringList complaints;
void record(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type != QtDebugMsg && type != QtInfoMsg) complaints << text;
}

// What a read of a unit gives: every settable parameter at an ordinary
// value, a few changed by `changes` ("master1.baud" -> "57600" as words).
params::RegisterValues unitHolding(
    const std::vector<std::pair<const char*, params::Words>>& changes = {}) {
    params::RegisterValues values;
    const auto put = [&](const params::Parameter& p, const params::Words& words) {
        for (std::size_t k = 0; k < words.size(); ++k)
            values[static_cast<std::uint16_t>(p.address + k)] = words[k];
    };
    for (const params::Parameter* p : qm571::unit::SettableParameters()) {
        const std::string text = p->encoding == params::Encoding::Baud   ? "9600"
                                 : p->encoding == params::Encoding::List ? "0"
                                                                         : "4";
        params::Words words = p->encoding == params::Encoding::List
                                  ? params::Words{0}
                                  : params::ParseValue(*p, text).words;
        put(*p, words);
    }
    for (const auto& [name, words] : changes) put(*params::FindParameter(name), words);
    return values;
}

class SheetTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        app();
        complaints.clear();
        previous_ = qInstallMessageHandler(record);
        tester_ = std::make_unique<QAbstractItemModelTester>(
            &table, QAbstractItemModelTester::FailureReportingMode::Warning);
    }
    void TearDown() override {
        tester_.reset();
        qInstallMessageHandler(previous_);
        EXPECT_TRUE(complaints.isEmpty()) << complaints.join('\n').toStdString();
    }

    std::size_t row(const char* name) const { return model.indexOf(params::FindParameter(name)); }
    QModelIndex at(const char* name, int column) const {
        return table.index(table.tableRow(row(name)), column);
    }
    QString text(const char* name, int column) const { return at(name, column).data().toString(); }

    SheetModel model;
    SheetTable table{model};

private:
    std::unique_ptr<QAbstractItemModelTester> tester_;
    QtMessageHandler previous_ = nullptr;
};

}  // namespace

// A bold heading per channel, spanning the row, then the channel's
// parameters under their captions; only the profile column is editable.
TEST_F(SheetTableTest, HeadingsThenParametersByChannel) {
    ASSERT_EQ(table.rowCount(), 4 + 17);
    ASSERT_EQ(table.columnCount(), 4);
    struct Heading {
        int row;
        const char* text;
    };
    for (const Heading& h :
         {Heading{0, "从机口"}, Heading{6, "主口1"}, Heading{12, "主口2"}, Heading{18, "整机"}}) {
        EXPECT_FALSE(table.parameterRow(h.row)) << h.text;
        EXPECT_EQ(table.index(h.row, 0).data().toString(), QString::fromUtf8(h.text));
        EXPECT_TRUE(table.index(h.row, 0).data(Qt::FontRole).value<QFont>().bold());
        EXPECT_FALSE(table.flags(table.index(h.row, SheetTable::Config)) & Qt::ItemIsEditable);
    }
    EXPECT_EQ(table.tableRow(row("master1.baud")), 7);
    EXPECT_EQ(table.parameterRow(7), row("master1.baud"));
    EXPECT_EQ(text("master1.baud", SheetTable::Caption), QString::fromUtf8("  波特率"));
    EXPECT_EQ(text("device.idle_timeout", SheetTable::Caption),
              QString::fromUtf8("  从机无数据溢出时间（10MS）"));
    EXPECT_TRUE(table.flags(at("slave.gap_time", SheetTable::Config)) & Qt::ItemIsEditable);
    EXPECT_FALSE(table.flags(at("slave.gap_time", SheetTable::Device)) & Qt::ItemIsEditable);
    EXPECT_EQ(table.headerData(SheetTable::Config, Qt::Horizontal).toString(),
              QString::fromUtf8("配置"));
    const QString tip = at("device.mode", SheetTable::Caption).data(Qt::ToolTipRole).toString();
    EXPECT_EQ(tip, QString::fromUtf8("device.mode\n边收边发 = send-while-receiving\n"
                                     "收完再发 = send-after-receiving"));
    EXPECT_EQ(at("slave.gap_time", SheetTable::Config).data(Qt::ToolTipRole).toString(),
              QString::fromUtf8("0 到 65535 之间的整数 (字节时间)"));
}

// A read shows in the device column of every row, and the view hears of it.
TEST_F(SheetTableTest, ReadIsShownAndAnnounced) {
    QSignalSpy changed(&table, &QAbstractItemModel::dataChanged);
    model.applyRead(unitHolding({{"slave.parity", {1}}, {"device.idle_timeout", {0xFFFB}}}));
    table.refresh();
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed[0][0].value<QModelIndex>(), table.index(0, 0));
    EXPECT_EQ(changed[0][1].value<QModelIndex>(), table.index(table.rowCount() - 1, 3));
    EXPECT_EQ(text("slave.parity", SheetTable::Device), "ODD");
    EXPECT_EQ(text("slave.parity", SheetTable::Config), "ODD") << "an untouched profile is filled";
    EXPECT_EQ(at("slave.parity", SheetTable::Config).data(Qt::EditRole).toString(), "odd");
    EXPECT_EQ(text("device.idle_timeout", SheetTable::Device), "-5");
    EXPECT_EQ(text("device.mode", SheetTable::Device), QString::fromUtf8("边收边发"));
    EXPECT_EQ(text("master2.baud", SheetTable::Device), "9600");
    EXPECT_EQ(text("master2.baud", SheetTable::Note), "");
    EXPECT_FALSE(at("master2.baud", SheetTable::Note).data(Qt::BackgroundRole).isValid());
}

// Editing the profile column: a value's words or a list's caption's word,
// refused when it is none, cleared by empty text; the row's marks follow
// and the same value again changes nothing.
TEST_F(SheetTableTest, ProfileEditsMarkTheRow) {
    model.applyRead(unitHolding());
    model.markSaved();
    const QModelIndex parity = at("slave.parity", SheetTable::Config);
    QSignalSpy changed(&table, &QAbstractItemModel::dataChanged);
    EXPECT_TRUE(table.setData(parity, "none"));
    EXPECT_EQ(changed.size(), 0) << "the value it holds";
    EXPECT_FALSE(model.unsaved());

    EXPECT_TRUE(table.setData(parity, "even"));
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed[0][0].value<QModelIndex>().row(), parity.row());
    EXPECT_EQ(text("slave.parity", SheetTable::Config), "EVEN");
    EXPECT_EQ(text("slave.parity", SheetTable::Note), QString::fromUtf8("不同"));
    EXPECT_EQ(at("slave.parity", SheetTable::Device).data(Qt::BackgroundRole).value<QBrush>(),
              QBrush(QColor(255, 236, 160)));
    EXPECT_TRUE(model.unsaved());

    EXPECT_FALSE(table.setData(parity, "sometimes"));
    EXPECT_FALSE(table.setData(at("slave.gap_time", SheetTable::Config), "70000"));
    EXPECT_FALSE(table.setData(at("slave.gap_time", SheetTable::Device), "5"));
    EXPECT_EQ(text("slave.parity", SheetTable::Config), "EVEN");

    EXPECT_TRUE(table.setData(parity, ""));
    EXPECT_EQ(text("slave.parity", SheetTable::Config), "");
    EXPECT_EQ(text("slave.parity", SheetTable::Note), "");
    EXPECT_EQ(model.entriesToWrite().size(), 16u);
}

// A value the window cannot write: shown as held, marked, explained in the
// window's words and as a saved profile comments it out; the profile's copy
// is kept as it is, and flagged so that an editor shows it on its own.
TEST_F(SheetTableTest, UnwritableValueIsMarkedAndExplained) {
    model.applyRead(unitHolding({{"master1.baud", {0, 57600}}, {"slave.stop_bits", {3}}}));
    EXPECT_EQ(text("master1.baud", SheetTable::Device), "57600");
    EXPECT_EQ(text("master1.baud", SheetTable::Note), QString::fromUtf8("不可写入"));
    EXPECT_EQ(at("master1.baud", SheetTable::Note).data(Qt::BackgroundRole).value<QBrush>(),
              QBrush(QColor(255, 205, 205)));
    EXPECT_EQ(at("master1.baud", SheetTable::Device).data(Qt::ToolTipRole).toString(),
              QString::fromUtf8("窗口从不发送 57600 (选择 57600 时发送的是 38400)\n"
                                "保存的配置文件中此项写为注释,\n应用该文件时设备的值不变"));
    EXPECT_FALSE(at("master1.baud", SheetTable::Config).data(SheetTable::WritableRole).toBool());
    EXPECT_TRUE(at("slave.baud", SheetTable::Config).data(SheetTable::WritableRole).toBool());
    EXPECT_EQ(text("slave.stop_bits", SheetTable::Device), QString::fromUtf8("位置 3"));
    EXPECT_TRUE(at("slave.stop_bits", SheetTable::Note)
                    .data(Qt::ToolTipRole)
                    .toString()
                    .startsWith(QString::fromUtf8("列表中没有位置 3\n")));
}

// After a write each row says what became of it: written and waiting for
// the restart, or not sent when the write stopped before it.
TEST_F(SheetTableTest, WriteMarksEachRowByItsFate) {
    model.applyRead(unitHolding());
    const std::vector<qm571::profile::Entry> entries = model.entriesToWrite();
    qm571::unit::WriteOutcome out;
    out.written = 2;
    out.stopped = true;
    model.applyWrite(entries, out);
    table.refresh();
    const auto note = [&](std::size_t i) {
        return table.index(table.tableRow(i), SheetTable::Note).data().toString();
    };
    const auto colour = [&](std::size_t i) {
        return table.index(table.tableRow(i), SheetTable::Caption)
            .data(Qt::BackgroundRole)
            .value<QBrush>()
            .color();
    };
    EXPECT_EQ(note(0), QString::fromUtf8("已写入, 上电后生效"));
    EXPECT_EQ(colour(0), QColor(214, 232, 255));
    EXPECT_EQ(note(2), QString::fromUtf8("未发送"));
    EXPECT_EQ(colour(2), QColor(255, 215, 170));
    EXPECT_EQ(table.index(table.tableRow(2), SheetTable::Device).data(Qt::ToolTipRole).toString(),
              QString::fromUtf8("写入在此项之前中断: 设备仍保持原来的值"));
}
