// The unit sheet's batch: the report chosen once, the engine started on it,
// and the panel that shows the technician, from a metre away, what to do
// with the unit in hand.
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "files/files.h"
#include "modbus/batch_report.h"
#include "sheet/sheet_text.h"
#include "ui/file_text.h"
#include "ui/message_box.h"
#include "ui/unit_sheet.h"

namespace qm571 {

using qm571::sheet::SheetText;
using Run = UnitSheetEngine::Run;

namespace {

const QColor kBatchOk(150, 230, 150);
const QColor kBatchFailed(255, 150, 150);
const QColor kBatchAsk(255, 225, 120);

}  // namespace

void UnitSheet::buildBatchPanel() {
    // The batch's panel, readable from a metre away: the state in big
    // letters on a coloured ground, what to do, the count, and Stop.
    batchPanel = new QWidget(this);
    batchPanel->setObjectName(QStringLiteral("batchPanel"));
    auto* panel = new QVBoxLayout(batchPanel);
    panel->setContentsMargins(0, 0, 0, 0);
    batchBig = new QLabel(batchPanel);
    batchBig->setObjectName(QStringLiteral("batchState"));
    batchBig->setAlignment(Qt::AlignCenter);
    batchBig->setAutoFillBackground(true);
    QFont big = batchBig->font();
    big.setPointSize(36);
    big.setBold(true);
    batchBig->setFont(big);
    // Every text of the panel wraps at the sheet's width rather than
    // widening the sheet (English texts are long).
    batchBig->setWordWrap(true);
    batchBig->setMinimumHeight(90);
    panel->addWidget(batchBig);
    batchDetail = new QLabel(batchPanel);
    batchDetail->setObjectName(QStringLiteral("batchDetail"));
    batchDetail->setAlignment(Qt::AlignCenter);
    batchDetail->setWordWrap(true);
    batchDetail->setTextFormat(Qt::PlainText);
    QFont medium = batchDetail->font();
    medium.setPointSize(14);
    batchDetail->setFont(medium);
    // Room for its lines whatever the wrapping: a wrapped label's height is
    // not passed up through the panel.
    batchDetail->setMinimumHeight(QFontMetrics(medium).lineSpacing() * 3);
    panel->addWidget(batchDetail);
    auto* countRow = new QHBoxLayout;
    batchCount = new QLabel(batchPanel);
    batchCount->setObjectName(QStringLiteral("batchCount"));
    batchCount->setFont(medium);
    batchCount->setWordWrap(true);
    countRow->addWidget(batchCount, 1);
    stopButton = new QPushButton(SheetText::tr("停止(&T)"), batchPanel);
    stopButton->setObjectName(QStringLiteral("stopBatch"));
    stopButton->setFont(medium);
    countRow->addWidget(stopButton);
    panel->addLayout(countRow);
    batchPanel->hide();
}

void UnitSheet::clearFinishedBatch() {
    if (engine_->running() == Run::Batch) return;
    batchPanel->hide();
}

void UnitSheet::batchClicked() {
    const std::vector<profile::Entry> entries = engine_->model().entriesToWrite();
    if (entries.empty()) {
        setStatus(SheetText::tr("配置中没有可写入的项"));
        return;
    }
    const QString path = chooseReport(folder_, reportPath_);
    if (path.isEmpty()) return;
    reportPath_ = path;
    // Another profile's report is refused here, before any unit is touched.
    QString why;
    auto report = report::CsvReport::Open(
        path, batch::ReportHeader(entries), &why,
        [entries](const QStringList& row) { return batch::ReportRowIsWhole(entries, row); });
    if (!report) {
        const QString text = SheetText::tr("不能使用此报告文件: %1").arg(why);
        setStatus(text);
        MsgBox(this, text, MsgIcon::Warning, windowTitle());
        return;
    }
    // A row the disk cannot take is told in the window's language.
    report->setFailureText([](const qm571::files::Result& r) {
        return QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(r.file), FileCauseText(r));
    });
    if (!report->mended().isEmpty())
        MsgBox(
            this,
            SheetText::tr("报告 %1 的最后一行没有完整写入, 已删除: %2").arg(path, report->mended()),
            MsgIcon::Information, windowTitle());
    engine_->batch(std::move(report));
}

namespace {

// The batch panel's big text, its ground (none: the window's) and the line
// under it.
struct BatchPanel {
    QString big;
    QString detail;
    QColor ground;
};

using BatchStatus = UnitSheetEngine::BatchStatus;

// The last unit handled and how it ended: "第 3 台: 失败 (原因)".
QString LastUnitText(const BatchStatus& b) {
    if (!b.last) return QString();
    const bool ok = b.last->result == batch::Result::Ok;
    QString text = SheetText::tr("第 %1 台: %2")
                       .arg(b.last->seq)
                       .arg(ok ? SheetText::tr("合格") : SheetText::tr("失败"));
    if (!ok)
        text += QStringLiteral(" (") + SheetText::batchResult(b.last->result) + QStringLiteral(")");
    return text;
}

// The unit in hand, by its number and hardware id.
QString InHandText(const BatchStatus& b) {
    return b.hardwareId ? SheetText::tr("第 %1 台, 硬件ID %2").arg(b.seq).arg(*b.hardwareId)
                        : SheetText::tr("第 %1 台").arg(b.seq);
}

// A unit handled: passed or failed, with the rows that differed, and the
// next step.
BatchPanel UnitDonePanel(const BatchStatus& b) {
    const bool ok = b.last && b.last->result == batch::Result::Ok;
    BatchPanel p{ok ? SheetText::tr("合格") : SheetText::tr("失败"), LastUnitText(b),
                 ok ? kBatchOk : kBatchFailed};
    if (b.last && !b.last->differences.empty()) {
        QStringList names;
        for (const auto& d : b.last->differences) names << SheetText::fullCaption(*d.parameter);
        p.detail += QStringLiteral(": ") + names.join(QStringLiteral(", "));
    }
    p.detail += QStringLiteral("\n") + SheetText::tr("请断电并接上下一台");
    return p;
}

// What the panel says in a running batch's state.
BatchPanel StatePanel(const BatchStatus& b, batch::State state) {
    switch (state) {
        case batch::State::WaitingForUnit: {
            BatchPanel p{SheetText::tr("等待设备"),
                         SheetText::tr("请接上第 %1 台设备并上电").arg(b.seq),
                         {}};
            if (b.last)
                p.detail =
                    SheetText::tr("上一台: ") + LastUnitText(b) + QStringLiteral("\n") + p.detail;
            return p;
        }
        case batch::State::SwitchOffAndOn:
            return {SheetText::tr("请断电后再上电"),
                    SheetText::tr("设备上电已超过 2 秒, 不能进入设置"), kBatchAsk};
        case batch::State::WaitingForRestart:
            return {SheetText::tr("请断电后再上电"),
                    SheetText::tr("第 %1 台已写入: 断电再上电后读回核对").arg(b.seq) +
                        (b.hardwareId ? QStringLiteral(" (") + InHandText(b) + QLatin1Char(')')
                                      : QString()),
                    kBatchAsk};
        case batch::State::UnitAgain:
            return {SheetText::tr("请断电后再上电"),
                    SheetText::tr("%1 已记录, 其后未断电再上电: 不再写入").arg(InHandText(b)),
                    kBatchAsk};
        case batch::State::Writing:
            return {SheetText::tr("正在写入"), InHandText(b), {}};
        case batch::State::ReadingBack:
            return {SheetText::tr("正在核对"), InHandText(b), {}};
        case batch::State::WaitingToLeave:
            return UnitDonePanel(b);
    }
    return {};
}

BatchPanel PanelFor(const BatchStatus& b, bool running) {
    if (!running && b.outcome) return {SheetText::tr("已停止"), LastUnitText(b), {}};
    if (b.state) return StatePanel(b, *b.state);
    return {};
}

}  // namespace

void UnitSheet::onBatchChanged() {
    const BatchStatus& b = engine_->batchStatus();
    const bool running = engine_->running() == Run::Batch && !engine_->handingBack();
    showBatchPanel(b, running);
    showBatchCount(b);
    warnOfEarlyEnd(b, running);
    updateButtons();
}

void UnitSheet::showBatchPanel(const BatchStatus& b, bool running) {
    const BatchPanel p = PanelFor(b, running);
    batchBig->setText(p.big);
    QPalette palette = batchBig->palette();
    palette.setColor(QPalette::Window,
                     p.ground.isValid() ? p.ground : this->palette().color(QPalette::Window));
    batchBig->setPalette(palette);
    batchDetail->setText(Shown(p.detail));
}

void UnitSheet::showBatchCount(const BatchStatus& b) {
    long long failed = 0;
    for (const auto& [result, n] : b.counts)
        if (result != batch::Result::Ok) failed += n;
    batchCount->setText(SheetText::tr("已配置 %n 台", nullptr, static_cast<int>(b.done)) +
                        SheetText::tr(": %1 台合格, %2 台失败").arg(b.done - failed).arg(failed));
}

void UnitSheet::warnOfEarlyEnd(const BatchStatus& b, bool running) {
    // A unit whose write ended early: what it now holds and what to do.
    if (!running || !b.last || b.last->readBack || b.last->seq == lastWarned_) return;
    const QString mix = SheetText::mixWarning(qm571::unit::AfterWrite(b.last->write), true);
    if (!mix.isEmpty()) setStatus(SheetText::tr("第 %1 台: ").arg(b.last->seq) + mix);
    lastWarned_ = b.last->seq;
}

}  // namespace qm571
