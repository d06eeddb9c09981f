// The unit sheet's history view: the change journal's records of the unit in
// hand (by its hardware id), newest first, in the window's language. What a
// record carries from outside (a user's name, a port, a value) is shown
// with its controls escaped.
#include <QDateTime>
#include <QDialog>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "sheet/sheet_text.h"
#include "text/escape.h"
#include "ui/unit_sheet.h"

namespace qm571 {

using qm571::sheet::SheetText;

namespace {

// Converts to a UTF-8 std::string for text::Escaped and back, so journal text from outside reaches
// the table with its controls escaped.
QString Escaped(const QString& text) {
    return QString::fromStdString(text::Escaped(text.toStdString()));
}

}  // namespace

// Each of the six journal outcome codes gets its translated label; any other outcome string is
// shown as its own escaped text rather than dropped.
QString UnitSheet::OutcomeText(const QString& outcome) {
    if (outcome == QLatin1String(journal::kWritten)) return SheetText::tr("已写入");
    if (outcome == QLatin1String(journal::kUnanswered)) return SheetText::tr("已发送, 无应答");
    if (outcome == QLatin1String(journal::kRefused)) return SheetText::tr("被拒绝");
    if (outcome == QLatin1String(journal::kNotSent)) return SheetText::tr("未发送");
    if (outcome == QLatin1String(journal::kVerified)) return SheetText::tr("核对一致");
    if (outcome == QLatin1String(journal::kDiffers)) return SheetText::tr("核对不一致");
    return Escaped(outcome);
}

// Same scheme as OutcomeText: the three known fronts are translated, and anything else is shown
// escaped.
QString UnitSheet::FrontText(const QString& front) {
    if (front == QLatin1String(journal::kFrontWindow)) return SheetText::tr("主窗口");
    if (front == QLatin1String(journal::kFrontSheet)) return SheetText::tr("整机参数");
    if (front == QLatin1String(journal::kFrontBatch)) return SheetText::tr("连续配置");
    return Escaped(front);
}

// Returns an empty list, and leaves *error untouched, when there is no journal or the unit's
// hardware id has not been read yet.
std::vector<journal::Record> UnitSheet::history(QString* error) const {
    std::vector<journal::Record> records;
    const auto id = engine_->hardwareId();
    if (!journal_ || !id) return records;
    const QStringList files = journal::FilesOldestFirst(journal_->options().path);
    // Files come oldest first, so records are gathered in reading order; ReadLines may report a
    // read problem through error while the records found so far are still kept.
    journal::ReadLines(
        files,
        [&](const journal::ReadLine& l) {
            // Lines that parsed to no record are skipped, and only records whose unit equals this
            // unit's hardware id are kept; the callback returns true for every line.
            if (l.record && l.record->unit == int(*id)) records.push_back(*l.record);
            return true;
        },
        error);
    // Reversing puts the last record read first, which is what the caption calls newest first.
    std::reverse(records.begin(), records.end());
    return records;
}

void UnitSheet::historyClicked() {
    // The dialog and its widgets are built on the first click only; later clicks reuse them and
    // only refill the table and caption.
    if (!historyView) {
        historyView = new QDialog(this);
        historyView->setObjectName(QStringLiteral("historyView"));
        auto* layout = new QVBoxLayout(historyView);
        historyCaption = new QLabel(historyView);
        // Plain text, so nothing in an escaped journal error is taken as markup.
        historyCaption->setTextFormat(Qt::PlainText);
        historyCaption->setWordWrap(true);
        layout->addWidget(historyCaption);
        historyTable = new QTableWidget(historyView);
        historyTable->setObjectName(QStringLiteral("historyTable"));
        // Seven columns, matching the seven cells built for each row below.
        historyTable->setColumnCount(7);
        historyTable->setHorizontalHeaderLabels({SheetText::tr("时间"), SheetText::tr("用户"),
                                                 SheetText::tr("来源"), SheetText::tr("参数"),
                                                 SheetText::tr("原值"), SheetText::tr("新值"),
                                                 SheetText::tr("结果")});
        historyTable->verticalHeader()->hide();
        historyTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
        historyTable->horizontalHeader()->setStretchLastSection(true);
        layout->addWidget(historyTable, 1);
        auto* close = new QPushButton(SheetText::tr("关闭"), historyView);
        connect(close, &QPushButton::clicked, historyView, &QDialog::close);
        layout->addWidget(close, 0, Qt::AlignRight);
        historyView->resize(720, 360);
    }
    historyView->setWindowTitle(SheetText::tr("变更记录"));
    const auto id = engine_->hardwareId();
    QString error;
    const std::vector<journal::Record> records = history(&error);
    // Setting the row count drops the rows of an earlier, longer history; setItem then replaces
    // each remaining cell.
    historyTable->setRowCount(static_cast<int>(records.size()));
    for (int row = 0; row < static_cast<int>(records.size()); ++row) {
        const journal::Record& r = records[static_cast<std::size_t>(row)];
        // A time that is not ISO with milliseconds is shown as its escaped raw text instead of a
        // local time.
        const QDateTime t = QDateTime::fromString(r.time, Qt::ISODateWithMs);
        QString what = Escaped(r.parameter);
        // An enter-settings event names no parameter of its own, so it gets a fixed label in that
        // column.
        if (r.event == QLatin1String(journal::kEventEnter)) what = SheetText::tr("进入设置");
        const QStringList cells{
            t.isValid() ? t.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                        : Escaped(r.time),
            Escaped(r.user) + QLatin1Char('@') + Escaped(r.host),
            FrontText(r.front),
            what,
            r.previous ? Escaped(*r.previous) : QString(),
            r.value ? Escaped(*r.value) : QString(),
            OutcomeText(r.outcome)};
        for (int column = 0; column < cells.size(); ++column)
            historyTable->setItem(row, column, new QTableWidgetItem(cells[column]));
    }
    historyTable->resizeColumnsToContents();
    QString caption;
    // The caption says why the table may be empty: no journal file, or no hardware id read yet;
    // otherwise it gives the id and the row count.
    if (!journal_)
        caption = SheetText::tr("没有变更记录文件");
    else if (!id)
        caption = SheetText::tr("设备的硬件编号尚未读取: 请先读取全部");
    else
        caption =
            SheetText::tr("硬件编号 %1 的变更, 最新的在前 (%2 条)").arg(*id).arg(records.size());
    if (!error.isEmpty()) caption += QLatin1Char('\n') + Escaped(error);
    historyCaption->setText(caption);
    // raise() brings an already open dialog to the front on a repeated click.
    historyView->show();
    historyView->raise();
}

}  // namespace qm571
