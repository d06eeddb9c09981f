#include "unit_sheet.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

#include "batch_report.h"
#include "captions.h"
#include "file_text.h"
#include "files.h"
#include "frmmain.h"
#include "language.h"
#include "message_box.h"

namespace batch = qm571::batch;
namespace params = qm571::params;
namespace profile = qm571::profile;
using Run = UnitSheetEngine::Run;
using End = UnitSheetEngine::End;

namespace {

enum Column { kCaption, kDevice, kConfig, kNote, kColumns };

const QColor kDiffers(255, 236, 160);
const QColor kNotWritable(255, 205, 205);
const QColor kWritten(214, 232, 255);

QString utf8(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// Channel of a parameter as the main window's channel list names it.
QString groupCaption(int channel) {
    if (channel >= 0 && channel < static_cast<int>(qm571::kChannelItems.size()))
        return ProtocolText(qm571::kChannelItems[static_cast<std::size_t>(channel)]);
    return UnitSheet::tr("整机");
}

// The parameter's caption as the main window's group box gives it.
QString parameterCaption(const params::Parameter& p) {
    if (p.key == "baud") return frmMain::tr("波特率");
    if (p.key == "stop_bits") return frmMain::tr("停止位");
    if (p.key == "parity") return frmMain::tr("校验");
    if (p.key == "byte_length") return frmMain::tr("字节长度");
    if (p.key == "gap_time") return frmMain::tr("有数据溢出时间");
    if (p.key == "mode") return frmMain::tr("模式");
    if (p.key == "idle_timeout") return frmMain::tr("从机无数据溢出时间（10MS）");
    return utf8(p.name);
}

// The parameter with its channel, for messages: "主口1 波特率".
QString fullCaption(const params::Parameter& p) {
    if (p.channel < 0) return parameterCaption(p);
    return groupCaption(p.channel) + QLatin1Char(' ') + parameterCaption(p);
}

// A list parameter's entries as the main window's lists show them.
QStringList listCaptions(const params::Parameter& p) {
    QStringList out;
    const auto add = [&](const auto& items) {
        for (std::string_view item : items) out << ProtocolText(item);
    };
    if (p.key == "stop_bits") add(qm571::kStopBitsItems);
    if (p.key == "parity") add(qm571::kParityItems);
    if (p.key == "byte_length") add(qm571::kByteLengthItems);
    if (p.key == "mode") add(qm571::kWorkModeItems);
    return out;
}

// A held value as the main window shows it.
QString valueText(const params::Parameter& p, const params::Words& words) {
    const params::Display d = params::FormatValue(p, words);
    if (p.encoding == params::Encoding::List) {
        const QStringList items = listCaptions(p);
        if (d.number >= 0 && d.number < items.size()) return items[static_cast<int>(d.number)];
        return UnitSheet::tr("位置 %1").arg(d.number);
    }
    return utf8(d.value);
}

// Why a held value cannot be written back, in the window's language.
QString notWritableText(const params::Parameter& p, const params::Words& words) {
    const params::Display d = params::FormatValue(p, words);
    if (p.encoding == params::Encoding::Baud && d.number == 57600)
        return UnitSheet::tr("窗口从不发送 57600 (选择 57600 时发送的是 38400)");
    if (p.encoding == params::Encoding::Baud)
        return UnitSheet::tr("%1 bit/s 不在窗口的波特率列表中").arg(d.number);
    return UnitSheet::tr("列表中没有位置 %1").arg(d.number);
}

bool isNumber(const params::Parameter& p) {
    return p.encoding == params::Encoding::Unsigned16 || p.encoding == params::Encoding::Signed16;
}

// The device's answer, in the window's language.
QString failureText(const RtuResult& r) {
    switch (r.outcome) {
        case RtuOutcome::Exception:
            if (r.reply.exceptionCode == 4)
                return UnitSheet::tr("设备拒绝写入 (异常 04): 设备不在设置模式");
            return UnitSheet::tr("设备应答异常 %1").arg(r.reply.exceptionCode, 2, 10, QChar('0'));
        case RtuOutcome::NoAnswer:
            return UnitSheet::tr("设备无应答 (%1 次)").arg(r.attempts);
        case RtuOutcome::BadAnswer:
            return UnitSheet::tr("应答有误 (%1 次)").arg(r.attempts);
        case RtuOutcome::WriteFailed:
            return UnitSheet::tr("无法写入串口");
        case RtuOutcome::Answered:
            break;
    }
    return {};
}

// A batch result in the window's language.
QString resultText(batch::Result r) {
    switch (r) {
        case batch::Result::Ok:
            return UnitSheet::tr("合格");
        case batch::Result::Differs:
            return UnitSheet::tr("重启后读回的值不同");
        case batch::Result::WriteRefused:
            return UnitSheet::tr("设备拒绝写入");
        case batch::Result::Lost:
            return UnitSheet::tr("设备中途无应答");
        case batch::Result::Interrupted:
            return UnitSheet::tr("已中断");
    }
    return {};
}

// What a unit left by a write that ended early runs after its next power-up,
// and what to do: in the sheet the rest is written once the unit is in
// settings mode again; a batch's unit is configured again as the next one.
QString mixWarning(qm571::unit::LeftWith left, bool batchUnit) {
    using qm571::unit::LeftWith;
    QString text;
    if (left == LeftWith::Mixed)
        text = UnitSheet::tr(
            "设备收下了前面的写入后以异常 04 拒绝: 它中途退出了设置模式 (已重启), "
            "下次上电后将混用新旧设置.");
    else if (left == LeftWith::MaybeMixed)
        text = UnitSheet::tr("并非所有设置都已到达设备: 下次上电后它可能混用新旧设置.");
    else
        return {};
    return text + QLatin1Char(' ') +
           (batchUnit ? UnitSheet::tr("请断电后把它当作下一台重新配置.")
                      : UnitSheet::tr("请让设备重新进入设置模式后再次写入."));
}

const QColor kUnsettled(255, 215, 170);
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
}

void UnitSheet::shutDown() {
    if (!engine_) return;
    engine_->blockSignals(true);
    engine_->cancelAndWait();
    engine_->blockSignals(false);
}

void UnitSheet::build() {
    auto* layout = new QVBoxLayout(this);
    table = new QTableWidget(this);
    table->setObjectName(QStringLiteral("sheetTable"));
    table->setColumnCount(kColumns);
    table->setHorizontalHeaderLabels({tr("参数"), tr("设备"), tr("配置"), tr("说明")});
    table->verticalHeader()->hide();
    table->setSelectionMode(QAbstractItemView::NoSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->horizontalHeader()->setSectionResizeMode(kCaption, QHeaderView::ResizeToContents);
    table->horizontalHeader()->setSectionResizeMode(kDevice, QHeaderView::ResizeToContents);
    table->horizontalHeader()->setSectionResizeMode(kConfig, QHeaderView::ResizeToContents);
    table->horizontalHeader()->setStretchLastSection(true);

    const auto rows = engine_->model().rows();
    int channel = -2;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const params::Parameter& p = *rows[i].parameter;
        if (p.channel != channel) {
            channel = p.channel;
            const int r = table->rowCount();
            table->insertRow(r);
            auto* group = new QTableWidgetItem(groupCaption(channel));
            QFont bold = group->font();
            bold.setBold(true);
            group->setFont(bold);
            table->setItem(r, kCaption, group);
            table->setSpan(r, kCaption, 1, kColumns);
        }
        const int r = table->rowCount();
        table->insertRow(r);
        tableRows_.push_back(r);
        auto* caption = new QTableWidgetItem(QStringLiteral("  ") + parameterCaption(p));
        QString tip = utf8(p.name);
        // The list's captions beside the words profiles and reports use.
        if (p.encoding == params::Encoding::List) {
            const QStringList captions = listCaptions(p);
            for (qsizetype k = 0; k < captions.size(); ++k)
                tip += QStringLiteral("\n%1 = %2")
                           .arg(captions[k], utf8(p.items[static_cast<std::size_t>(k)].name));
        }
        caption->setToolTip(tip);
        table->setItem(r, kCaption, caption);
        table->setItem(r, kDevice, new QTableWidgetItem);
        table->setItem(r, kNote, new QTableWidgetItem);

        QWidget* editor = nullptr;
        if (isNumber(p)) {
            auto* spin = new QSpinBox;
            // One below the range stands for "not in the profile", shown empty.
            spin->setRange(static_cast<int>(p.min) - 1, static_cast<int>(p.max));
            spin->setSpecialValueText(QStringLiteral(" "));
            spin->setValue(spin->minimum());
            spin->setToolTip(
                utf8(params::AcceptedValuesText(p)) +
                (p.unit.empty() ? QString() : QStringLiteral(" (%1)").arg(utf8(p.unit))));
            connect(spin, &QSpinBox::valueChanged, this, [this, i] { onEditorChanged(i); });
            editor = spin;
        } else {
            auto* combo = new QComboBox;
            combo->addItem(QString());  // not in the profile
            if (p.encoding == params::Encoding::List) {
                const QStringList captions = listCaptions(p);
                for (qsizetype k = 0; k < captions.size(); ++k) {
                    const QString word = utf8(p.items[static_cast<std::size_t>(k)].name);
                    combo->addItem(captions[k], word);
                    combo->setItemData(combo->count() - 1, word, Qt::ToolTipRole);
                }
            } else {
                for (std::string_view rate : qm571::kBaudListItems) {
                    if (!params::ParseValue(p, rate).ok()) continue;  // 57600 is never sent
                    combo->addItem(utf8(rate), utf8(rate));
                }
            }
            connect(combo, &QComboBox::currentIndexChanged, this,
                    [this, i] { onEditorChanged(i); });
            editor = combo;
        }
        editor->setObjectName(QStringLiteral("config_%1").arg(utf8(p.name)));
        table->setCellWidget(r, kConfig, editor);
        editors_.push_back(editor);
    }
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
    enterButton = new QPushButton(frmMain::tr("等待上电后进入设置"), this);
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

    table->setCurrentCell(-1, -1);
    resize(600, 820);
}

QString UnitSheet::cellText(std::size_t i, int column) const {
    const int r = tableRows_.at(i);
    if (column == kConfig) {
        if (auto* combo = qobject_cast<QComboBox*>(table->cellWidget(r, kConfig)))
            return combo->currentText();
        if (auto* spin = qobject_cast<QSpinBox*>(table->cellWidget(r, kConfig)))
            return spin->value() == spin->minimum() ? QString() : QString::number(spin->value());
        return {};
    }
    const QTableWidgetItem* item = table->item(r, column);
    return item ? item->text().trimmed() : QString();
}

bool UnitSheet::editConfig(std::size_t i, const QString& text) {
    QWidget* editor = editors_.at(i);
    if (auto* combo = qobject_cast<QComboBox*>(editor)) {
        const int k = combo->findText(text);
        if (k < 0) return false;
        combo->setCurrentIndex(k);
        return true;
    }
    auto* spin = qobject_cast<QSpinBox*>(editor);
    if (!spin) return false;
    if (text.isEmpty()) {
        spin->setValue(spin->minimum());
        return true;
    }
    bool ok = false;
    const int v = text.toInt(&ok);
    if (!ok || v <= spin->minimum() || v > spin->maximum()) return false;
    spin->setValue(v);
    return true;
}

void UnitSheet::onEditorChanged(std::size_t i) {
    if (refreshing_) return;
    const params::Parameter& p = *engine_->model().row(i).parameter;
    QWidget* editor = editors_.at(i);
    std::optional<params::Words> words;
    if (auto* combo = qobject_cast<QComboBox*>(editor)) {
        const QVariant chosen = combo->currentData();
        if (chosen.isValid()) {
            const params::ParsedValue v = params::ParseValue(p, chosen.toString().toStdString());
            if (v.ok()) words = v.words;
        } else if (combo->currentIndex() > 0) {
            return;  // the held value that cannot be written, still chosen
        }
    } else if (auto* spin = qobject_cast<QSpinBox*>(editor)) {
        if (spin->value() != spin->minimum()) {
            const params::ParsedValue v = params::ParseValue(p, std::to_string(spin->value()));
            if (v.ok()) words = v.words;
        }
    }
    engine_->model().setConfig(i, words);
    refresh();
}

void UnitSheet::refresh() {
    refreshing_ = true;
    for (std::size_t i = 0; i < tableRows_.size(); ++i) refreshRow(i);
    refreshing_ = false;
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

void UnitSheet::refreshRow(std::size_t i) {
    const qm571::sheet::SheetModel& model = engine_->model();
    const qm571::sheet::Row& row = model.row(i);
    const params::Parameter& p = *row.parameter;
    const int r = tableRows_[i];

    QTableWidgetItem* device = table->item(r, kDevice);
    device->setText(row.device ? valueText(p, *row.device) : QString());

    QWidget* editor = editors_[i];
    if (auto* combo = qobject_cast<QComboBox*>(editor)) {
        // A held value the window cannot write stays visible as an entry of
        // its own, after the list's entries.
        while (combo->count() > 0 && !combo->itemData(combo->count() - 1).isValid() &&
               combo->count() - 1 > 0)
            combo->removeItem(combo->count() - 1);
        int index = 0;
        if (row.config) {
            if (model.configNotWritable(i)) {
                combo->addItem(valueText(p, *row.config));
                index = combo->count() - 1;
            } else {
                const params::Display d = params::FormatValue(p, *row.config);
                index = std::max(0, combo->findData(utf8(d.value)));
            }
        }
        combo->setCurrentIndex(index);
    } else if (auto* spin = qobject_cast<QSpinBox*>(editor)) {
        spin->setValue(row.config ? static_cast<int>(params::FormatValue(p, *row.config).number)
                                  : spin->minimum());
    }

    QStringList notes, tips;
    QColor colour;
    if (const auto why = model.deviceNotWritable(i)) {
        notes << tr("不可写入");
        tips << notWritableText(p, *row.device) + QStringLiteral("\n# ") + utf8(p.key) +
                    QStringLiteral(" = ") + utf8(params::FormatValue(p, *row.device).value) +
                    QStringLiteral("  # not applied: ") + utf8(*why);
        colour = kNotWritable;
    } else if (model.configNotWritable(i)) {
        notes << tr("不可写入");
        tips << notWritableText(p, *row.config);
        colour = kNotWritable;
    }
    using qm571::unit::WriteFate;
    if (row.unsettled == WriteFate::Unanswered) {
        notes << tr("已发送, 无应答");
        tips << tr("写入已发出但设备没有应答: 设备可能已收下, 也可能没有");
    } else if (row.unsettled == WriteFate::Refused) {
        notes << tr("设备拒绝写入");
    } else if (row.unsettled == WriteFate::NotSent) {
        notes << tr("未发送");
        tips << tr("写入在此项之前中断: 设备仍保持原来的值");
    } else if (row.written) {
        notes << tr("已写入, 上电后生效");
        tips << tr("设备重启前读到的仍是原来的值; 重启后点“核对”读回");
        if (!colour.isValid()) colour = kWritten;
    }
    if (row.unsettled && !colour.isValid()) colour = kUnsettled;
    if (model.differs(i)) {
        notes << tr("不同");
        if (!colour.isValid()) colour = kDiffers;
    } else if (row.checked && row.config && row.device) {
        notes << tr("已核对");
    }
    QTableWidgetItem* note = table->item(r, kNote);
    note->setText(notes.join(QStringLiteral(", ")));
    note->setToolTip(tips.join(QLatin1Char('\n')));
    device->setToolTip(tips.join(QLatin1Char('\n')));
    for (int c : {kCaption, kDevice, kNote})
        table->item(r, c)->setBackground(colour.isValid() ? QBrush(colour) : QBrush());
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
    for (QWidget* e : editors_) e->setEnabled(!running);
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
    const UnitSheetEngine::Summary& s = engine_->summary();
    const QString failure = s.failure ? failureText(*s.failure) : QString();
    QString text;
    switch (end) {
        case End::LinkUnavailable: {
            QString why;
            link_.linkReady(&why);
            text = why;
            break;
        }
        case End::Cancelled:
            // A write cut short says what reached the device.
            text = run == Run::Batch || run == Run::Write ? QString() : tr("已取消");
            break;
        case End::NothingToDo:
            text = tr("配置中没有可写入的项");
            break;
        case End::NotRestarted:
            text = tr("%1 秒内未见设备重启 (设备仍在设置模式或无应答); 未核对")
                       .arg(engine_->restartWait.count());
            break;
        case End::ReportFailed:
            break;
        case End::Done:
        case End::Failed:
        case End::Refused:
            break;
    }
    if (text.isEmpty()) {
        switch (run) {
            case Run::Read:
                text = end == End::Done ? tr("已读取 %n 项", nullptr, static_cast<int>(s.read))
                                        : tr("读取失败: %1").arg(failure);
                if (end == End::Done && s.profileFilled) text += tr(", 已填入配置");
                if (end == End::Done && s.pendingFromWindow > 0)
                    text += tr("; 主窗口已写入 %n 项, 设备重新上电后生效 (已填入配置)", nullptr,
                               static_cast<int>(s.pendingFromWindow));
                break;
            case Run::Write: {
                using qm571::unit::WriteFate;
                const auto count = [&](WriteFate f) {
                    return static_cast<int>(s.fates[static_cast<std::size_t>(f)]);
                };
                text = tr("已写入 %n 项", nullptr, static_cast<int>(s.written));
                if (end == End::Cancelled) text = tr("已取消: ") + text;
                if (end != End::Done) {
                    text += tr(", %n 项未写入", nullptr, static_cast<int>(s.notWritten));
                    if (s.failedParameter)
                        text += QStringLiteral(" (%1: %2)")
                                    .arg(fullCaption(*s.failedParameter), failure);
                    if (count(WriteFate::Unanswered) > 0)
                        text += tr("; %n 项已发送, 无应答", nullptr, count(WriteFate::Unanswered));
                    if (count(WriteFate::NotSent) > 0)
                        text += tr("; %n 项未发送", nullptr, count(WriteFate::NotSent));
                }
                if (end == End::Refused && s.left != qm571::unit::LeftWith::Mixed)
                    text += tr(". 请让设备进入设置模式后继续");
                else if (s.written > 0 && s.left == qm571::unit::LeftWith::NoMix)
                    text += tr(". 新设置在设备重新上电后生效");
                if (const QString mix = mixWarning(s.left, false); !mix.isEmpty())
                    text += QStringLiteral(". ") + mix;
                break;
            }
            case Run::Check:
                if (end != End::Done)
                    text = tr("核对失败: %1").arg(failure);
                else if (s.differences == 0)
                    text = tr("核对完成: %n 项全部一致", nullptr, static_cast<int>(s.checked));
                else
                    text = tr("核对完成: %n 项中 %1 项不同", nullptr, static_cast<int>(s.checked))
                               .arg(s.differences);
                break;
            case Run::Batch: {
                const auto& b = engine_->batchStatus();
                text = tr("连续配置已结束: %n 台, 报告 %1", nullptr, static_cast<int>(b.done))
                           .arg(QDir::toNativeSeparators(reportPath_));
                if (b.last && !b.last->readBack) {
                    const QString mix = mixWarning(qm571::unit::AfterWrite(b.last->write), true);
                    if (!mix.isEmpty()) text += tr("; 第 %1 台: ").arg(b.last->seq) + mix;
                }
                if (end == End::Failed) text += tr("; 串口失败: %1").arg(failure);
                if (end == End::ReportFailed && b.outcome) {
                    const QString why = tr("无法写入报告, 第 %1 台未记录, 连续配置已停止: %2")
                                            .arg(b.outcome->unrecorded.seq)
                                            .arg(b.outcome->recordError);
                    text += QStringLiteral("; ") + why;
                    MsgBox(this, why, MsgIcon::Warning, windowTitle());
                }
                break;
            }
            case Run::None:
                break;
        }
    }
    offerEnter_ = run == Run::Write && end == End::Refused;
    setStatus(text);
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
        for (const profile::Error& e : parsed.errors) lines << utf8(e.Text());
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
        if (!ok) text += QStringLiteral(" (") + resultText(b.last->result) + QStringLiteral(")");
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
                    for (const auto& d : b.last->differences) names << fullCaption(*d.parameter);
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
        const QString mix = mixWarning(qm571::unit::AfterWrite(b.last->write), true);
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
