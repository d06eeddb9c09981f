#include "unit_sheet.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QTableView>
#include <QVBoxLayout>

#include "batch_report.h"
#include "file_text.h"
#include "files.h"
#include "message_box.h"
#include "sheet_delegate.h"
#include "sheet_status.h"
#include "sheet_table.h"
#include "sheet_text.h"

namespace batch = qm571::batch;
namespace profile = qm571::profile;
using Run = UnitSheetEngine::Run;
using End = UnitSheetEngine::End;

namespace {

using qm571::sheet::SheetTable;
using qm571::sheet::SheetText;

const QColor kBatchOk(150, 230, 150);
const QColor kBatchFailed(255, 150, 150);
const QColor kBatchAsk(255, 225, 120);

}  // namespace

UnitSheet::UnitSheet(SheetLink& link, bool threaded, QWidget* parent)
    : QWidget(parent, Qt::Window),
      link_(link),
      engine_(std::make_unique<UnitSheetEngine>(link, threaded)) {
    setObjectName(QStringLiteral("UnitSheet"));
    setWindowTitle(tr("整机参数"));
    askUnsaved = [this](const QString& question) {
        return QMessageBox::question(this, windowTitle(), question,
                                     QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel,
                                     QMessageBox::Save);
    };
    folder_ = QDir::homePath();
    chooseFile = [this](bool save, const QString& folder) {
        const QString filter = tr("配置文件 (*.profile);;所有文件 (*)");
        return save ? QFileDialog::getSaveFileName(this, tr("保存配置"), folder, filter)
                    : QFileDialog::getOpenFileName(this, tr("打开配置"), folder, filter);
    };
    chooseReport = [this](const QString& folder, const QString& last) {
        QFileDialog dialog(this, tr("连续配置: 选择报告文件"), last.isEmpty() ? folder : last,
                           tr("CSV 报告 (*.csv);;所有文件 (*)"));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setDefaultSuffix(QStringLiteral("csv"));
        // An existing report is appended to: nothing to confirm.
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
        return dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()
                   ? dialog.selectedFiles().constFirst()
                   : QString();
    };
    confirm = [this](const QString& question) {
        return QMessageBox::question(this, windowTitle(), question) == QMessageBox::Yes;
    };
    build();
    connect(engine_.get(), &UnitSheetEngine::started, this, &UnitSheet::onStarted);
    connect(engine_.get(), &UnitSheetEngine::progress, this, &UnitSheet::onProgress);
    connect(engine_.get(), &UnitSheetEngine::finished, this, &UnitSheet::onFinished);
    connect(engine_.get(), &UnitSheetEngine::modelChanged, this, &UnitSheet::refresh);
    connect(engine_.get(), &UnitSheetEngine::batchChanged, this, &UnitSheet::onBatchChanged);
    refresh();
    updateButtons();
}

UnitSheet::~UnitSheet() {
    shutDown();
    // The view reads the engine's model to its end; the engine goes first.
    delete table;
}

void UnitSheet::shutDown() {
    if (!engine_) return;
    engine_->blockSignals(true);
    engine_->cancelAndWait();
    engine_->blockSignals(false);
}

void UnitSheet::build() {
    auto* layout = new QVBoxLayout(this);
    tableModel_ = new SheetTable(engine_->model(), this);
    table = new QTableView(this);
    table->setObjectName(QStringLiteral("sheetTable"));
    table->setModel(tableModel_);
    table->setItemDelegateForColumn(SheetTable::Config, new SheetDelegate(table));
    table->verticalHeader()->hide();
    table->setSelectionMode(QAbstractItemView::NoSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->horizontalHeader()->setSectionResizeMode(SheetTable::Caption,
                                                    QHeaderView::ResizeToContents);
    table->horizontalHeader()->setSectionResizeMode(SheetTable::Device,
                                                    QHeaderView::ResizeToContents);
    table->horizontalHeader()->setSectionResizeMode(SheetTable::Config,
                                                    QHeaderView::ResizeToContents);
    table->horizontalHeader()->setStretchLastSection(true);
    QWidget* previous = table;
    for (int r = 0; r < tableModel_->rowCount(); ++r) {
        if (!tableModel_->parameterRow(r)) {
            table->setSpan(r, SheetTable::Caption, 1, SheetTable::Columns);  // a channel's heading
            continue;
        }
        // The profile's editors are always there, as the device's values,
        // in the table's order for the Tab key.
        const QModelIndex index = tableModel_->index(r, SheetTable::Config);
        table->openPersistentEditor(index);
        QWidget* editor = table->indexWidget(index);
        // Opened, a spin box has its text selected, as for typing over.
        if (auto* text = editor->findChild<QLineEdit*>()) text->deselect();
        setTabOrder(previous, editor);
        previous = editor;
    }
    connect(tableModel_, &SheetTable::dataChanged, this, [this] { updateTitle(); });
    layout->addWidget(table, 1);

    auto* buttons = new QHBoxLayout;
    const auto addButton = [&](const char* name, const QString& text) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(QString::fromLatin1(name));
        buttons->addWidget(b);
        return b;
    };
    readButton = addButton("readAll", tr("读取全部(&R)"));
    copyButton = addButton("copyDevice", tr("设备→配置(&C)"));
    openButton = addButton("openProfile", tr("打开配置(&O)…"));
    saveButton = addButton("saveProfile", tr("保存配置(&S)…"));
    writeButton = addButton("writeDevice", tr("写入设备(&W)"));
    checkButton = addButton("checkDevice", tr("核对(&V)"));
    batchButton = addButton("batch", tr("连续配置(&B)…"));
    batchButton->setToolTip(
        tr("一台接一台: 等待设备上电, 写入配置, 断电再上电后读回核对, 每台记入报告"));
    layout->addLayout(buttons);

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
    batchBig->setMinimumHeight(90);
    panel->addWidget(batchBig);
    batchDetail = new QLabel(batchPanel);
    batchDetail->setObjectName(QStringLiteral("batchDetail"));
    batchDetail->setAlignment(Qt::AlignCenter);
    batchDetail->setWordWrap(true);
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
    countRow->addWidget(batchCount, 1);
    stopButton = new QPushButton(tr("停止(&T)"), batchPanel);
    stopButton->setObjectName(QStringLiteral("stopBatch"));
    stopButton->setFont(medium);
    countRow->addWidget(stopButton);
    panel->addLayout(countRow);
    batchPanel->hide();
    layout->addWidget(batchPanel);

    auto* runRow = new QHBoxLayout;
    progressBar = new QProgressBar(this);
    progressBar->setObjectName(QStringLiteral("progress"));
    progressBar->setRange(0, 1);
    progressBar->setValue(0);
    progressBar->setTextVisible(false);
    runRow->addWidget(progressBar, 1);
    cancelButton = new QPushButton(tr("取消"), this);
    cancelButton->setObjectName(QStringLiteral("cancelRun"));
    runRow->addWidget(cancelButton);
    enterButton = new QPushButton(tr("等待上电后进入设置"), this);
    enterButton->setObjectName(QStringLiteral("offerWaitEnter"));
    enterButton->setToolTip(tr("在主窗口中每 0.5 秒发送“进入设置”; 设备应答后继续写入未写入的项"));
    runRow->addWidget(enterButton);
    layout->addLayout(runRow);

    statusLabel = new QLabel(this);
    statusLabel->setObjectName(QStringLiteral("status"));
    statusLabel->setWordWrap(true);
    statusLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(statusLabel);

    connect(readButton, &QPushButton::clicked, this, [this] { engine_->readAll(); });
    connect(copyButton, &QPushButton::clicked, this, [this] { copyClicked(); });
    connect(openButton, &QPushButton::clicked, this, [this] { openClicked(); });
    connect(saveButton, &QPushButton::clicked, this, [this] { saveClicked(); });
    connect(writeButton, &QPushButton::clicked, this, [this] {
        offerEnter_ = false;
        engine_->write();
    });
    connect(checkButton, &QPushButton::clicked, this, [this] { engine_->check(); });
    connect(cancelButton, &QPushButton::clicked, this, [this] { engine_->cancel(); });
    connect(enterButton, &QPushButton::clicked, this, [this] { enterClicked(); });
    connect(batchButton, &QPushButton::clicked, this, [this] { batchClicked(); });
    connect(stopButton, &QPushButton::clicked, this, [this] { engine_->cancel(); });
    auto* openKey = new QShortcut(QKeySequence::Open, this);
    connect(openKey, &QShortcut::activated, openButton, &QPushButton::click);
    auto* saveKey = new QShortcut(QKeySequence::Save, this);
    connect(saveKey, &QShortcut::activated, saveButton, &QPushButton::click);

    table->setCurrentIndex(QModelIndex());
    resize(600, 820);
}

QString UnitSheet::cellText(std::size_t i, int column) const {
    const QModelIndex index = tableModel_->index(tableRow(i), column);
    if (column == SheetTable::Config) return SheetDelegate::shown(table->indexWidget(index));
    return index.data().toString().trimmed();
}

bool UnitSheet::editConfig(std::size_t i, const QString& text) {
    return SheetDelegate::choose(
        table->indexWidget(tableModel_->index(tableRow(i), SheetTable::Config)), text);
}

int UnitSheet::tableRow(std::size_t i) const {
    return tableModel_->tableRow(i);
}

void UnitSheet::refresh() {
    tableModel_->refresh();
    updateButtons();
    updateTitle();
}

void UnitSheet::updateTitle() {
    // "整机参数 - COM1 (/dev/ttyUSB0) - 硬件ID 4660 - unit.profile*": the port, the
    // unit, the profile's file and its unsaved edits.
    QStringList parts{tr("整机参数")};
    const QString port = link_.portTitle();
    if (!port.isEmpty()) parts << port;
    if (const auto id = engine_->hardwareId()) parts << tr("硬件ID %1").arg(*id);
    const bool unsaved = engine_->model().unsaved();
    QString file = !profilePath_.isEmpty() ? QFileInfo(profilePath_).fileName()
                   : unsaved               ? tr("未命名")
                                           : QString();
    if (unsaved) file += QLatin1Char('*');
    if (!file.isEmpty()) parts << file;
    setWindowTitle(parts.join(QStringLiteral(" - ")));
}

void UnitSheet::profileFileIs(const QString& path) {
    profilePath_ = path;
    engine_->model().markSaved();
    updateTitle();
}

void UnitSheet::updateButtons() {
    const bool running = engine_->running() != Run::None;
    QString why;
    const bool ready = link_.linkReady(&why);
    for (QPushButton* b : {readButton, writeButton, checkButton, batchButton}) {
        b->setEnabled(!running && ready);
        b->setToolTip(ready ? QString() : why);
    }
    copyButton->setEnabled(!running);
    openButton->setEnabled(!running);
    saveButton->setEnabled(!running);
    cancelButton->setEnabled(running);
    // A batch has its own Stop; one button that ends it.
    cancelButton->setVisible(engine_->running() != Run::Batch);
    stopButton->setEnabled(engine_->running() == Run::Batch);
    enterButton->setVisible(offerEnter_);
    enterButton->setEnabled(offerEnter_ && !running && ready);
    for (int r = 0; r < tableModel_->rowCount(); ++r) {
        if (QWidget* editor = table->indexWidget(tableModel_->index(r, SheetTable::Config)))
            editor->setEnabled(!running);
    }
    if (!running && !ready && statusLabel->text().isEmpty()) setStatus(why);
}

void UnitSheet::linkChanged() {
    updateButtons();
    updateTitle();
}

void UnitSheet::setStatus(const QString& text) {
    statusLabel->setText(text);
}

void UnitSheet::onStarted(Run run) {
    progressBar->setRange(0, 0);
    switch (run) {
        case Run::Read:
            setStatus(tr("正在读取…"));
            break;
        case Run::Write:
            setStatus(tr("正在写入…"));
            break;
        case Run::Check:
            setStatus(tr("正在核对…"));
            break;
        case Run::Batch:
            lastWarned_ = 0;
            setStatus(tr("连续配置: 报告 %1").arg(QDir::toNativeSeparators(reportPath_)));
            batchPanel->show();
            onBatchChanged();
            break;
        case Run::None:
            break;
    }
    updateButtons();
}

void UnitSheet::onProgress(int done, int total) {
    if (done < 0) {
        // The check waits for the restart; `total` is the seconds left.
        progressBar->setRange(0, 0);
        setStatus(tr("请将设备断电后再上电: 等待设备重启, 还剩 %1 秒").arg(total));
        return;
    }
    progressBar->setRange(0, total);
    progressBar->setValue(done);
}

void UnitSheet::onFinished(Run run, End end) {
    progressBar->setRange(0, 1);
    progressBar->setValue(end == End::Done ? 1 : 0);
    qm571::sheet::RunEnd e;
    e.run = run;
    e.end = end;
    e.summary = engine_->summary();
    e.batch = engine_->batchStatus();
    if (end == End::LinkUnavailable) link_.linkReady(&e.linkUnavailable);
    e.restartWait = engine_->restartWait;
    e.reportPath = reportPath_;
    offerEnter_ = run == Run::Write && end == End::Refused;
    setStatus(qm571::sheet::StatusText(e));
    if (end == End::ReportFailed) {
        if (const QString why = qm571::sheet::ReportFailedText(e.batch); !why.isEmpty())
            MsgBox(this, why, MsgIcon::Warning, windowTitle());
    }
    refresh();
}

void UnitSheet::copyClicked() {
    qm571::sheet::SheetModel& model = engine_->model();
    if (model.copyWouldOverwrite() && !confirm(tr("用设备的值覆盖配置中不同的项?"))) return;
    model.copyDeviceToConfig();
    setStatus(tr("已将设备的值复制到配置"));
    refresh();
}

void UnitSheet::openClicked() {
    const QString path = chooseFile(false, folder_);
    if (!path.isEmpty() && openProfile(path)) profileFileIs(path);
}

bool UnitSheet::saveClicked() {
    QString path = chooseFile(true, folder_);
    if (path.isEmpty()) return false;
    if (QFileInfo(path).suffix().isEmpty()) path += QStringLiteral(".profile");
    if (!saveProfile(path)) return false;
    profileFileIs(path);
    return true;
}

bool UnitSheet::openProfile(const QString& path) {
    folder_ = QFileInfo(path).absolutePath();
    // qm571ctl's limits: a regular file of at most 1 MiB, read without ever
    // waiting on a FIFO or a device, so that nothing picked here can freeze
    // the window or exhaust its memory.
    QByteArray content;
    const qm571::files::Result read =
        qm571::files::ReadSmallFile(path, static_cast<qint64>(profile::kMaxBytes), &content);
    if (!read.ok()) {
        const QString text = tr("无法读取 %1: %2").arg(path, FileCauseText(read));
        setStatus(text);
        MsgBox(this, text, MsgIcon::Warning, windowTitle());
        return false;
    }
    const profile::Parsed parsed = profile::Parse(
        std::string_view(content.constData(), static_cast<std::size_t>(content.size())),
        path.toStdString());
    if (!parsed.ok()) {
        QStringList lines;
        for (const profile::Error& e : parsed.errors) lines << QString::fromStdString(e.Text());
        setStatus(tr("配置文件有误, 未打开: %1").arg(lines.front()));
        MsgBox(this, tr("配置文件有误, 未打开:") + QStringLiteral("\n") + lines.join('\n'),
               MsgIcon::Warning, windowTitle());
        return false;
    }
    engine_->model().loadProfile(parsed.entries);
    setStatus(tr("已打开 %1: %2 项").arg(QFileInfo(path).fileName()).arg(parsed.entries.size()));
    refresh();
    return true;
}

bool UnitSheet::saveProfile(const QString& path) {
    folder_ = QFileInfo(path).absolutePath();
    profile::Header header;
    header.program =
        QStringLiteral("qm571-config %1").arg(QStringLiteral(QM571_VERSION)).toStdString();
    header.when =
        QDateTime::currentDateTimeUtc().toString("yyyy-MM-dd HH:mm:ss 'UTC'").toStdString();
    header.hardwareId = engine_->hardwareId();
    const std::string text = engine_->model().profileText(header);
    // The old file is replaced only by a whole new one, and a FIFO or a
    // device picked here is never waited on.
    qm571::files::Writer out(path, {.waitForReader = false});
    const qm571::files::Result r =
        out.commit(QByteArray(text.data(), static_cast<qsizetype>(text.size())));
    if (!r.ok()) {
        const QString message =
            out.replaces() ? tr("无法保存 %1: %2; 原文件未改动").arg(path, FileCauseText(r))
                           : tr("无法保存 %1: %2").arg(path, FileCauseText(r));
        setStatus(message);
        MsgBox(this, message, MsgIcon::Warning, windowTitle());
        return false;
    }
    setStatus(
        tr("已保存 %1: %2 项").arg(QFileInfo(path).fileName()).arg(engine_->model().configCount()));
    return true;
}

void UnitSheet::enterClicked() {
    resumeOnEnter_ = true;
    offerEnter_ = false;
    setStatus(tr("主窗口正在等待上电: 请将设备断电后再上电"));
    link_.startWaitingEnter();
    updateButtons();
}

void UnitSheet::waitingEnterEnded(bool answered) {
    updateButtons();
    if (!resumeOnEnter_) return;
    resumeOnEnter_ = false;
    if (answered) {
        engine_->resumeWrite();
    } else {
        offerEnter_ = engine_->pendingWrites() > 0;
        setStatus(tr("等待已结束, 设备未进入设置; %1 项未写入").arg(engine_->pendingWrites()));
        updateButtons();
    }
}

void UnitSheet::batchClicked() {
    const std::vector<profile::Entry> entries = engine_->model().entriesToWrite();
    if (entries.empty()) {
        setStatus(tr("配置中没有可写入的项"));
        return;
    }
    const QString path = chooseReport(folder_, reportPath_);
    if (path.isEmpty()) return;
    reportPath_ = path;
    // Another profile's report is refused here, before any unit is touched.
    QString why;
    auto report = report::CsvReport::Open(path, batch::ReportHeader(entries), &why);
    if (!report) {
        const QString text = tr("不能使用此报告文件: %1").arg(why);
        setStatus(text);
        MsgBox(this, text, MsgIcon::Warning, windowTitle());
        return;
    }
    // A row the disk cannot take is told in the window's language.
    report->setFailureText([](const qm571::files::Result& r) {
        return QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(r.file), FileCauseText(r));
    });
    if (!report->mended().isEmpty())
        MsgBox(this, tr("报告 %1 的最后一行没有完整写入, 已删除: %2").arg(path, report->mended()),
               MsgIcon::Information, windowTitle());
    engine_->batch(std::move(report));
}

void UnitSheet::onBatchChanged() {
    const UnitSheetEngine::BatchStatus& b = engine_->batchStatus();
    QString big, detail;
    QColor ground;
    const auto lastText = [&] {
        if (!b.last) return QString();
        const bool ok = b.last->result == batch::Result::Ok;
        QString text = tr("第 %1 台: %2").arg(b.last->seq).arg(ok ? tr("合格") : tr("失败"));
        if (!ok)
            text +=
                QStringLiteral(" (") + SheetText::batchResult(b.last->result) + QStringLiteral(")");
        return text;
    };
    // The unit in hand, by its number and hardware id.
    const auto inHand = [&] {
        return b.hardwareId ? tr("第 %1 台, 硬件ID %2").arg(b.seq).arg(*b.hardwareId)
                            : tr("第 %1 台").arg(b.seq);
    };
    const bool running = engine_->running() == Run::Batch;
    if (!running && b.outcome) {
        big = tr("已停止");
        detail = lastText();
    } else if (b.state) {
        switch (*b.state) {
            case batch::State::WaitingForUnit:
                big = tr("等待设备");
                detail = tr("请接上第 %1 台设备并上电").arg(b.seq);
                if (b.last) detail = tr("上一台: ") + lastText() + QStringLiteral("\n") + detail;
                break;
            case batch::State::SwitchOffAndOn:
            case batch::State::WaitingForRestart:
                big = tr("请断电后再上电");
                detail =
                    *b.state == batch::State::SwitchOffAndOn
                        ? tr("设备上电已超过 2 秒, 不能进入设置")
                        : tr("第 %1 台已写入: 断电再上电后读回核对").arg(b.seq) +
                              (b.hardwareId ? QStringLiteral(" (") + inHand() + QLatin1Char(')')
                                            : QString());
                ground = kBatchAsk;
                break;
            case batch::State::Writing:
                big = tr("正在写入");
                detail = inHand();
                break;
            case batch::State::ReadingBack:
                big = tr("正在核对");
                detail = inHand();
                break;
            case batch::State::WaitingToLeave: {
                const bool ok = b.last && b.last->result == batch::Result::Ok;
                big = ok ? tr("合格") : tr("失败");
                ground = ok ? kBatchOk : kBatchFailed;
                detail = lastText();
                if (b.last && !b.last->differences.empty()) {
                    QStringList names;
                    for (const auto& d : b.last->differences)
                        names << SheetText::fullCaption(*d.parameter);
                    detail += QStringLiteral(": ") + names.join(QStringLiteral(", "));
                }
                detail += QStringLiteral("\n") + tr("请断电并接上下一台");
                break;
            }
        }
    }
    batchBig->setText(big);
    QPalette palette = batchBig->palette();
    palette.setColor(QPalette::Window,
                     ground.isValid() ? ground : this->palette().color(QPalette::Window));
    batchBig->setPalette(palette);
    batchDetail->setText(detail);
    long long failed = 0;
    for (const auto& [result, n] : b.counts)
        if (result != batch::Result::Ok) failed += n;
    batchCount->setText(tr("已配置 %n 台", nullptr, static_cast<int>(b.done)) +
                        tr(": %1 台合格, %2 台失败").arg(b.done - failed).arg(failed));
    // A unit whose write ended early: what it now holds and what to do.
    if (running && b.last && !b.last->readBack && b.last->seq != lastWarned_) {
        const QString mix = SheetText::mixWarning(qm571::unit::AfterWrite(b.last->write), true);
        if (!mix.isEmpty()) setStatus(tr("第 %1 台: ").arg(b.last->seq) + mix);
        lastWarned_ = b.last->seq;
    }
    updateButtons();
}

void UnitSheet::closeEvent(QCloseEvent* event) {
    if (engine_->running() == Run::Batch) {
        const long long seq = engine_->batchStatus().seq;
        if (!confirm(tr("连续配置正在进行. 停止并关闭? 手中的第 %1 台 (如有) 记为 interrupted.")
                         .arg(seq))) {
            event->ignore();
            return;
        }
        engine_->cancelAndWait();
    }
    if (engine_->model().unsaved()) {
        const QString file =
            profilePath_.isEmpty() ? tr("配置") : QFileInfo(profilePath_).fileName();
        switch (askUnsaved(tr("%1 有未保存的修改. 关闭前保存吗?").arg(file))) {
            case QMessageBox::Save:
                if (!saveClicked()) {
                    event->ignore();
                    return;
                }
                break;
            case QMessageBox::Discard:
                break;
            default:
                event->ignore();
                return;
        }
    }
    event->accept();
}

QRect UnitSheet::PlaceBeside(const QRect& main, const QRect& available, QSize frame) {
    frame = frame.boundedTo(available.size());
    const int right = available.right() - main.right();
    const int left = main.left() - available.left();
    QRect placed(QPoint(0, main.top()), frame);
    if (right >= frame.width() || right >= left)
        placed.moveLeft(main.right() + 1);
    else
        placed.moveRight(main.left() - 1);
    // Kept inside the available area, over the main window if it must.
    if (placed.right() > available.right()) placed.moveRight(available.right());
    if (placed.left() < available.left()) placed.moveLeft(available.left());
    if (placed.bottom() > available.bottom()) placed.moveBottom(available.bottom());
    if (placed.top() < available.top()) placed.moveTop(available.top());
    return placed;
}

void UnitSheet::placeBeside(const QWidget& main) {
    const QScreen* screen = main.screen();
    if (!screen) return;
    // The frame the window system adds; before the sheet was first shown it
    // is not known yet, so allow for a title bar and borders.
    QSize extra = frameGeometry().size() - geometry().size();
    if (extra.isEmpty()) extra = QSize(2 * 4, 30 + 4);
    const QRect available = screen->availableGeometry();
    QSize wanted = size().expandedTo(minimumSizeHint()) + extra;
    const QRect frame = PlaceBeside(main.frameGeometry(), available, wanted);
    resize(frame.size() - extra);
    move(frame.topLeft());
}
