/*
 * Builds the unit sheet's window and keeps it in step with its engine. Clicks start engine runs
 * (read, write, check, batch) or local profile actions. The engine reports back through started,
 * progress, finished, handedBack, modelChanged and batchChanged, and every one of those paths
 * leads to updateButtons. updateButtons derives each control's enabled state from the engine's
 * run, its hand-back state and the link's readiness. Status text goes through Shown, and a pending
 * journal note is attached once to the next status. Dialogs are reached only through the
 * replaceable function members, and closing first settles a running batch and any unsaved profile
 * edits.
 */
#include "ui/unit_sheet.h"

#include <QCloseEvent>
#include <QDir>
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
#include <QShortcut>
#include <QTableView>
#include <QVBoxLayout>

#include "sheet/sheet_status.h"
#include "sheet/sheet_table.h"
#include "sheet/sheet_text.h"
#include "text/escape.h"
#include "ui/message_box.h"
#include "ui/sheet_delegate.h"

namespace qm571 {

using qm571::sheet::SheetText;

using Run = UnitSheetEngine::Run;
using End = UnitSheetEngine::End;

namespace {

using qm571::sheet::SheetTable;

}  // namespace

// The Qt::Window flag makes the sheet a separate top-level window even when it has a parent.
// engine_ must exist before build(), which wraps the engine's model.
UnitSheet::UnitSheet(SheetLink& link, bool threaded, QWidget* parent)
    : QWidget(parent, Qt::Window),
      link_(link),
      engine_(std::make_unique<UnitSheetEngine>(link, threaded)) {
    setObjectName(QStringLiteral("UnitSheet"));
    setWindowTitle(SheetText::tr("整机参数"));
    // The default dialogs are installed before anything can call them, and callers may replace
    // them after construction.
    askUnsaved = [this](const QString& question) {
        return QMessageBox::question(this, windowTitle(), question,
                                     QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel,
                                     QMessageBox::Save);
    };
    // The file dialogs start in the home folder, and the batch report dialog falls back to it.
    folder_ = QDir::homePath();
    chooseFile = [this](bool save, const QString& folder) {
        const QString filter = SheetText::tr("配置文件 (*.profile);;所有文件 (*)");
        return save ? QFileDialog::getSaveFileName(this, SheetText::tr("保存配置"), folder, filter)
                    : QFileDialog::getOpenFileName(this, SheetText::tr("打开配置"), folder, filter);
    };
    chooseReport = [this](const QString& folder, const QString& last) {
        // A report chosen earlier is offered again, so consecutive batches default to the same
        // file.
        QFileDialog dialog(this, SheetText::tr("连续配置: 选择报告文件"),
                           last.isEmpty() ? folder : last,
                           SheetText::tr("CSV 报告 (*.csv);;所有文件 (*)"));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setDefaultSuffix(QStringLiteral("csv"));
        // An existing report is appended to: nothing to confirm.
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
        // A cancelled dialog, or one with no file selected, returns an empty path, which
        // batchClicked takes as giving up.
        return dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()
                   ? dialog.selectedFiles().constFirst()
                   : QString();
    };
    confirm = [this](const QString& question) {
        return QMessageBox::question(this, windowTitle(), question) == QMessageBox::Yes;
    };
    // build() must run before the connects and the refresh below, because their slots use the
    // table, buttons and labels it creates.
    build();
    connect(engine_.get(), &UnitSheetEngine::started, this, &UnitSheet::onStarted);
    connect(engine_.get(), &UnitSheetEngine::progress, this, &UnitSheet::onProgress);
    connect(engine_.get(), &UnitSheetEngine::finished, this, &UnitSheet::onFinished);
    connect(engine_.get(), &UnitSheetEngine::handedBack, this, &UnitSheet::updateButtons);
    connect(engine_.get(), &UnitSheetEngine::modelChanged, this, &UnitSheet::refresh);
    connect(engine_.get(), &UnitSheetEngine::batchChanged, this, &UnitSheet::onBatchChanged);
    // The note is appended to what the label shows now and is kept. setStatus then attaches it
    // again to the next status and clears it.
    connect(engine_.get(), &UnitSheetEngine::journalFailed, this, [this](const QString& why) {
        // Shown now, and again with the run's status that follows.
        journalNote_ = SheetText::tr("变更记录无法写入 (%1): 写入照常进行, 但不被记录").arg(why);
        const QString shown = statusLabel->text();
        // A newline is added only when the label already holds text, so an empty label doesn't
        // start with a blank line.
        statusLabel->setText((shown.isEmpty() ? shown : shown + QLatin1Char('\n')) +
                             Shown(journalNote_));
    });
    // Sets the initial table contents, title and button states before any engine signal arrives.
    refresh();
    updateButtons();
}

UnitSheet::~UnitSheet() {
    // The run is ended with signals blocked, so no slot touches the sheet's widgets while it is
    // being destroyed.
    shutDown();
    // The view reads the engine's model to its end; the engine goes first.
    delete table;
}

void UnitSheet::shutDown() {
    if (!engine_) return;
    // Blocking signals keeps the cancelled run's finished and progress signals away from the
    // sheet. Unblocking afterwards matters because shutDown is public and the sheet can outlive
    // the call.
    engine_->blockSignals(true);
    engine_->cancelAndWait();
    engine_->blockSignals(false);
}

void UnitSheet::build() {
    auto* layout = new QVBoxLayout(this);
    // The table model reads the engine's model directly, and Qt's parent ownership deletes it with
    // the sheet.
    tableModel_ = new SheetTable(engine_->model(), this);
    table = new QTableView(this);
    table->setObjectName(QStringLiteral("sheetTable"));
    table->setModel(tableModel_);
    table->setItemDelegateForColumn(SheetTable::Config, new SheetDelegate(table));
    table->verticalHeader()->hide();
    // Selection and edit triggers are off because values are edited only through the persistent
    // editors opened below.
    table->setSelectionMode(QAbstractItemView::NoSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->horizontalHeader()->setSectionResizeMode(SheetTable::Caption,
                                                    QHeaderView::ResizeToContents);
    table->horizontalHeader()->setSectionResizeMode(SheetTable::Device,
                                                    QHeaderView::ResizeToContents);
    table->horizontalHeader()->setSectionResizeMode(SheetTable::Config,
                                                    QHeaderView::ResizeToContents);
    table->horizontalHeader()->setStretchLastSection(true);
    // Tab order is chained from the table through each editor in row order, skipping heading rows.
    QWidget* previous = table;
    for (int r = 0; r < tableModel_->rowCount(); ++r) {
        if (!tableModel_->parameterRow(r)) {
            // A heading row spans all columns as one cell and gets no editor.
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
    // Each profile edit re-runs updateTitle, so the unsaved mark follows typing.
    connect(tableModel_, &SheetTable::dataChanged, this, [this] { updateTitle(); });
    layout->addWidget(table, 1);

    auto* buttons = new QHBoxLayout;
    const auto addButton = [&](const char* name, const QString& text) {
        auto* b = new QPushButton(text, this);
        // Each button gets an object name by which it can be looked up.
        b->setObjectName(QString::fromLatin1(name));
        buttons->addWidget(b);
        return b;
    };
    // The ampersand in each caption makes the next letter an Alt-key mnemonic.
    readButton = addButton("readAll", SheetText::tr("读取全部(&R)"));
    copyButton = addButton("copyDevice", SheetText::tr("设备→配置(&C)"));
    openButton = addButton("openProfile", SheetText::tr("打开配置(&O)…"));
    saveButton = addButton("saveProfile", SheetText::tr("保存配置(&S)…"));
    writeButton = addButton("writeDevice", SheetText::tr("写入设备(&W)"));
    checkButton = addButton("checkDevice", SheetText::tr("核对(&V)"));
    batchButton = addButton("batch", SheetText::tr("连续配置(&B)…"));
    batchButton->setToolTip(
        SheetText::tr("一台接一台: 等待设备上电, 写入配置, 断电再上电后读回核对, 每台记入报告"));
    layout->addLayout(buttons);

    buildBatchPanel();
    layout->addWidget(batchPanel);

    auto* runRow = new QHBoxLayout;
    progressBar = new QProgressBar(this);
    progressBar->setObjectName(QStringLiteral("progress"));
    // A range of 0 to 1 at value 0 is the idle, empty bar. onStarted switches it to 0 to 0, the
    // busy indicator.
    progressBar->setRange(0, 1);
    progressBar->setValue(0);
    progressBar->setTextVisible(false);
    runRow->addWidget(progressBar, 1);
    cancelButton = new QPushButton(SheetText::tr("取消"), this);
    cancelButton->setObjectName(QStringLiteral("cancelRun"));
    runRow->addWidget(cancelButton);
    enterButton = new QPushButton(SheetText::tr("等待上电后进入设置"), this);
    enterButton->setObjectName(QStringLiteral("offerWaitEnter"));
    enterButton->setToolTip(
        SheetText::tr("在主窗口中每 0.5 秒发送“进入设置”; 设备应答后继续写入未写入的项"));
    runRow->addWidget(enterButton);
    historyButton = new QPushButton(SheetText::tr("变更记录(&H)…"), this);
    historyButton->setObjectName(QStringLiteral("history"));
    historyButton->setToolTip(
        SheetText::tr("这台设备 (按硬件编号) 被写入和核对的记录, 最新的在前"));
    runRow->addWidget(historyButton);
    layout->addLayout(runRow);

    statusLabel = new QLabel(this);
    statusLabel->setObjectName(QStringLiteral("status"));
    statusLabel->setWordWrap(true);
    // Plain text whatever it holds: a cause beginning with "<" is no markup.
    statusLabel->setTextFormat(Qt::PlainText);
    statusLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(statusLabel);

    connect(readButton, &QPushButton::clicked, this, [this] { engine_->readAll(); });
    connect(copyButton, &QPushButton::clicked, this, [this] { copyClicked(); });
    connect(openButton, &QPushButton::clicked, this, [this] { openClicked(); });
    connect(saveButton, &QPushButton::clicked, this, [this] { saveClicked(); });
    connect(writeButton, &QPushButton::clicked, this, [this] {
        // Starting a new write hides the enter offer left over from an earlier refused write.
        offerEnter_ = false;
        engine_->write();
    });
    connect(checkButton, &QPushButton::clicked, this, [this] { engine_->check(); });
    connect(cancelButton, &QPushButton::clicked, this, [this] { engine_->cancel(); });
    connect(enterButton, &QPushButton::clicked, this, [this] { enterClicked(); });
    connect(batchButton, &QPushButton::clicked, this, [this] { batchClicked(); });
    connect(historyButton, &QPushButton::clicked, this, [this] { historyClicked(); });
    // stopButton exists here only because buildBatchPanel ran above. Stop and Cancel both end the
    // run through cancel().
    connect(stopButton, &QPushButton::clicked, this, [this] { engine_->cancel(); });
    auto* openKey = new QShortcut(QKeySequence::Open, this);
    // click() on a disabled button does nothing, so Ctrl+O follows the button's enabled state.
    connect(openKey, &QShortcut::activated, openButton, &QPushButton::click);
    // Ctrl+S saves to the profile in hand (Save As when there is none),
    // Ctrl+Shift+S is Save As, as the button is.
    auto* saveKey = new QShortcut(QKeySequence::Save, this);
    connect(saveKey, &QShortcut::activated, this, [this] {
        // saveInPlace is called directly rather than through a click, so the button's enabled
        // state is checked here to keep Ctrl+S blocked during a run.
        if (saveButton->isEnabled()) saveInPlace();
    });
    auto* saveAsKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S), this);
    connect(saveAsKey, &QShortcut::activated, saveButton, &QPushButton::click);

    // Leaves no cell current, so no editor has focus when the window opens.
    table->setCurrentIndex(QModelIndex());
    resize(600, 820);
}

QString UnitSheet::cellText(std::size_t i, int column) const {
    const QModelIndex index = tableModel_->index(tableRow(i), column);
    // Profile cells are read from their editor widget, which holds what the user sees. Other
    // columns use the model's display text, trimmed.
    if (column == SheetTable::Config) return SheetDelegate::shown(table->indexWidget(index));
    return index.data().toString().trimmed();
}

// Returns whatever SheetDelegate::choose reports for the row's profile editor.
bool UnitSheet::editConfig(std::size_t i, const QString& text) {
    return SheetDelegate::choose(
        table->indexWidget(tableModel_->index(tableRow(i), SheetTable::Config)), text);
}

int UnitSheet::tableRow(std::size_t i) const {
    // Heading rows sit between parameter rows, so parameter index i is mapped through the table
    // model instead of being used as a row.
    return tableModel_->tableRow(i);
}

void UnitSheet::refresh() {
    // The model is refreshed first because updateButtons and updateTitle both read from it.
    tableModel_->refresh();
    updateButtons();
    updateTitle();
}

void UnitSheet::updateTitle() {
    // "整机参数 - COM1 (/dev/ttyUSB0) - 硬件ID 4660 - unit.profile*": the port, the
    // unit, the profile's file and its unsaved edits.
    QStringList parts{SheetText::tr("整机参数")};
    const QString port = link_.portTitle();
    if (!port.isEmpty()) parts << port;
    if (const auto id = engine_->hardwareId()) {
        const auto before = engine_->previousHardwareId();
        // When a previous hardware id is known, both ids are shown in place of the plain id text.
        parts << (before ? qm571::sheet::AnotherUnitText(*id, *before)
                         : SheetText::tr("硬件ID %1").arg(*id));
    }
    const bool unsaved = engine_->model().unsaved();
    // The file part is the profile's file name, or the untitled text only when there are unsaved
    // edits, or nothing. With no file and no edits, the title ends after the port and id.
    QString file = !profilePath_.isEmpty() ? QFileInfo(profilePath_).fileName()
                   : unsaved               ? SheetText::tr("未命名")
                                           : QString();
    if (unsaved) file += QLatin1Char('*');
    if (!file.isEmpty()) parts << file;
    setWindowTitle(parts.join(QStringLiteral(" - ")));
}

void UnitSheet::updateButtons() {
    // A run that was stopped has ended for the sheet, though it holds the
    // port until the answer it was waiting for has come.
    const bool handingBack = engine_->handingBack();
    // Example: a stopped write still handing back gives running false but handingBack true. Copy,
    // open and save are then enabled, while the device buttons and Cancel stay disabled.
    const bool running = engine_->running() != Run::None && !handingBack;
    QString why;
    const bool ready = link_.linkReady(&why);
    for (QPushButton* b : {readButton, writeButton, checkButton, batchButton}) {
        b->setEnabled(!running && !handingBack && ready);
        // While the link isn't ready, each device button's tooltip gives the link's reason.
        b->setToolTip(ready ? QString() : why);
    }
    copyButton->setEnabled(!running);
    openButton->setEnabled(!running);
    saveButton->setEnabled(!running);
    cancelButton->setEnabled(running);
    // A batch has its own Stop; one button that ends it.
    cancelButton->setVisible(engine_->running() != Run::Batch);
    stopButton->setEnabled(running && engine_->running() == Run::Batch);
    enterButton->setVisible(offerEnter_);
    enterButton->setEnabled(offerEnter_ && !running && !handingBack && ready);
    for (int r = 0; r < tableModel_->rowCount(); ++r) {
        // Profile editors are locked during a run so the values being written or checked can't
        // change under it.
        if (QWidget* editor = table->indexWidget(tableModel_->index(r, SheetTable::Config)))
            editor->setEnabled(!running);
    }
    // The link's reason is shown only when the label is empty, so an existing status isn't
    // overwritten.
    if (!running && !ready && statusLabel->text().isEmpty()) setStatus(why);
}

void UnitSheet::linkChanged() {
    updateButtons();
    updateTitle();
}

void UnitSheet::setStatus(const QString& text) {
    // Example: text "A" with a pending note "B" shows "A", a newline, then "B", and the note is
    // cleared so it appears only once.
    QString shown = Shown(text);
    if (!journalNote_.isEmpty()) {
        shown += (shown.isEmpty() ? QString() : QStringLiteral("\n")) + Shown(journalNote_);
        journalNote_.clear();
    }
    statusLabel->setText(shown);
}

void UnitSheet::setJournal(std::shared_ptr<const journal::Journal> journal) {
    journal_ = journal;
    engine_->journal = std::move(journal);
}

QString UnitSheet::Shown(const QString& text) {
    // Escaped is given one line at a time, so the sheet's own line breaks are never escaped.
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString& line : lines) line = QString::fromStdString(text::Escaped(line.toStdString()));
    return lines.join(QLatin1Char('\n'));
}

void UnitSheet::onStarted(Run run) {
    // The panel of an earlier batch is hidden when a new run starts. clearFinishedBatch leaves it
    // alone while a batch is running.
    clearFinishedBatch();
    progressBar->setRange(0, 0);
    switch (run) {
        case Run::Read:
            setStatus(SheetText::tr("正在读取…"));
            break;
        case Run::Write:
            setStatus(SheetText::tr("正在写入…"));
            break;
        case Run::Check:
            setStatus(SheetText::tr("正在核对…"));
            break;
        case Run::Batch:
            // Resetting lastWarned_ keeps warnings from a previous batch from suppressing this
            // batch's.
            lastWarned_ = 0;
            setStatus(
                SheetText::tr("连续配置: 报告 %1").arg(QDir::toNativeSeparators(reportPath_)));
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
        setStatus(SheetText::tr("请将设备断电后再上电: 等待设备重启, 还剩 %1 秒").arg(total));
        return;
    }
    // Example: done 3 of total 12 sets the range to 0–12 at value 3.
    progressBar->setRange(0, total);
    progressBar->setValue(done);
}

void UnitSheet::onFinished(Run run, End end) {
    progressBar->setRange(0, 1);
    // The bar is shown full only when the run ended Done, and empty otherwise.
    progressBar->setValue(end == End::Done ? 1 : 0);
    qm571::sheet::RunEnd e;
    e.run = run;
    e.end = end;
    e.summary = engine_->summary();
    e.batch = engine_->batchStatus();
    // When the link was unavailable, the link is asked again to fill in the reason the status text
    // shows.
    if (end == End::LinkUnavailable) link_.linkReady(&e.linkUnavailable);
    e.restartWait = engine_->restartWait;
    e.reportPath = reportPath_;
    // The waiting-enter offer appears only after a write the device refused.
    offerEnter_ = run == Run::Write && end == End::Refused;
    setStatus(qm571::sheet::StatusText(e));
    if (end == End::ReportFailed) {
        // A failed report also gets a warning box, but only when there is text to show.
        if (const QString why = qm571::sheet::ReportFailedText(e.batch); !why.isEmpty())
            MsgBox(this, why, MsgIcon::Warning, windowTitle());
    }
    // Refreshing last re-reads the model and re-enables the controls now that the run has ended.
    refresh();
}

void UnitSheet::copyClicked() {
    qm571::sheet::SheetModel& model = engine_->model();
    // The user is asked only when copying would overwrite differing profile values, and a No
    // leaves the profile untouched.
    if (model.copyWouldOverwrite() && !confirm(SheetText::tr("用设备的值覆盖配置中不同的项?")))
        return;
    model.copyDeviceToConfig();
    setStatus(SheetText::tr("已将设备的值复制到配置"));
    refresh();
}

void UnitSheet::enterClicked() {
    // resumeOnEnter_ marks this waiting enter as the sheet's own, so a waiting enter started from
    // the main window never resumes the sheet's writes.
    resumeOnEnter_ = true;
    offerEnter_ = false;
    setStatus(SheetText::tr("主窗口正在等待上电: 请将设备断电后再上电"));
    link_.startWaitingEnter();
    updateButtons();
}

void UnitSheet::waitingEnterEnded(bool answered) {
    // The buttons follow the link's change even when the waiting enter wasn't started from here.
    updateButtons();
    if (!resumeOnEnter_) return;
    resumeOnEnter_ = false;
    if (answered) {
        engine_->resumeWrite();
    } else {
        // Example: with 3 writes still pending, the message names 3 and the offer returns. With 0
        // pending, no offer is made.
        offerEnter_ = engine_->pendingWrites() > 0;
        setStatus(
            SheetText::tr("等待已结束, 设备未进入设置; %1 项未写入").arg(engine_->pendingWrites()));
        updateButtons();
    }
}

void UnitSheet::closeEvent(QCloseEvent* event) {
    // A stopped batch that only waits for a late answer is over: nothing to ask.
    if (engine_->running() == Run::Batch && !engine_->handingBack()) {
        const long long seq = engine_->batchStatus().seq;
        if (!confirm(SheetText::tr(
                         "连续配置正在进行. 停止并关闭? 手中的第 %1 台 (如有) 记为 interrupted.")
                         .arg(seq))) {
            event->ignore();
            return;
        }
        // The batch is ended and waited for before the unsaved-edits question, so no run is left
        // going behind that dialog.
        engine_->cancelAndWait();
    }
    if (!unsavedSettled(SheetText::tr("%1 有未保存的修改. 关闭前保存吗?"))) {
        event->ignore();
        return;
    }
    // Hides the panel of a finished batch so it doesn't reappear when the sheet is shown again.
    clearFinishedBatch();
    event->accept();
}

bool UnitSheet::unsavedSettled(const QString& question) {
    // With no unsaved edits, closing goes ahead without asking.
    if (!engine_->model().unsaved()) return true;
    const QString file =
        profilePath_.isEmpty() ? SheetText::tr("配置") : QFileInfo(profilePath_).fileName();
    // %1 in the question is filled with the profile's file name, or the generic profile text when
    // no file was opened or saved.
    switch (askUnsaved(question.arg(file))) {
        case QMessageBox::Save:
            // Saving settles the edits only if the save succeeds. A failed save keeps the window
            // open.
            return saveInPlace();
        case QMessageBox::Discard:
            // Back to what the file held (nothing when none was opened).
            engine_->model().discard();
            refresh();
            return true;
        // Cancel, or closing the box, stops the action that asked.
        default:
            return false;
    }
}

}  // namespace qm571
