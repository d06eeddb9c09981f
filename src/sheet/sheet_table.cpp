/*
 * Presents the SheetModel as a four-column Qt table with a bold heading line before each channel's
 * parameters. The constructor maps table lines to model rows: lines_ holds an empty optional for a
 * heading and the model index for a parameter, headings_ holds the channel of every line, and
 * parameterLines_ holds the line of each model row. data derives each cell's text, tooltip and
 * background from the model through marks, and setData parses typed text into the profile column.
 * refresh repaints every cell after the model changes behind the table.
 */
#include "sheet/sheet_table.h"

#include <QBrush>
#include <QColor>
#include <QFont>

#include "sheet/sheet_text.h"

namespace qm571 {

namespace sheet {

namespace {

// These are the row backgrounds. In marks the first mark to set a colour keeps it, so not-writable
// outranks written, unsettled and differing.
const QColor kDiffers(255, 236, 160);
const QColor kNotWritable(255, 205, 205);
const QColor kWritten(214, 232, 255);
const QColor kUnsettled(255, 215, 170);

QString utf8(std::string_view s) {
    // The explicit length lets the view be converted without needing a terminating zero.
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

bool isNumber(const params::Parameter& p) {
    return p.encoding == params::Encoding::Unsigned16 || p.encoding == params::Encoding::Signed16;
}

}  // namespace

// What the note column says of a row, why (its tooltip, also the device
// value's) and the row's colour.
struct SheetTable::Marks {
    QStringList notes, tips;
    QColor colour;
};

SheetTable::SheetTable(SheetModel& model, QObject* parent)
    : QAbstractTableModel(parent), model_(model) {
    // Starting at -2 makes the first row open a heading, unless its channel is -2.
    int channel = -2;
    for (std::size_t i = 0; i < model_.size(); ++i) {
        const params::Parameter& p = *model_.row(i).parameter;
        // A heading opens whenever the channel changes from the row before. For example, channels
        // 0, 0, 1 give the lines heading 0, p0, p1, heading 1, p2, and a channel that reappears
        // later gets a second heading.
        if (p.channel != channel) {
            channel = p.channel;
            lines_.emplace_back();
            headings_.push_back(channel);
        }
        // This is taken before the emplace, so it is the table line of this parameter.
        parameterLines_.push_back(static_cast<int>(lines_.size()));
        lines_.emplace_back(i);
        headings_.push_back(channel);
    }
}

int SheetTable::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(lines_.size());
}

int SheetTable::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : Columns;
}

std::optional<std::size_t> SheetTable::parameterRow(int r) const {
    // Out-of-range lines and heading lines both give nothing, so callers cannot tell them apart.
    if (r < 0 || r >= static_cast<int>(lines_.size())) return std::nullopt;
    return lines_[static_cast<std::size_t>(r)];
}

const params::Parameter* SheetTable::parameter(const QModelIndex& index) const {
    const auto i = parameterRow(index.row());
    return i ? model_.row(*i).parameter : nullptr;
}

SheetTable::Marks SheetTable::marks(std::size_t i) const {
    const Row& row = model_.row(i);
    const params::Parameter& p = *row.parameter;
    Marks m;
    // The device's reason is checked first, and the profile's reason shows only when the device
    // value is writable or unread.
    if (const auto why = model_.deviceNotWritable(i)) {
        m.notes << SheetText::tr("不可写入");
        // Short lines: a tooltip does not wrap, and one wider than the
        // screen is cut off at its edge.
        m.tips << SheetText::notWritable(*why, p, *row.device) + QLatin1Char('\n') +
                      SheetText::tr("保存的配置文件中此项写为注释,\n应用该文件时设备的值不变");
        m.colour = kNotWritable;
    } else if (const auto configWhy = model_.configNotWritable(i)) {
        m.notes << SheetText::tr("不可写入");
        m.tips << SheetText::notWritable(*configWhy, p, *row.config);
        m.colour = kNotWritable;
    }
    using unit::WriteFate;
    // At most one of these notes shows. An unsettled fate outranks the written mark, which
    // outranks the window's unknown-unit write, and a refusal has no tooltip.
    if (row.unsettled == WriteFate::Unanswered) {
        m.notes << SheetText::tr("已发送, 无应答");
        m.tips << SheetText::tr("写入已发出但设备没有应答: 设备可能已收下, 也可能没有");
    } else if (row.unsettled == WriteFate::Refused) {
        m.notes << SheetText::tr("设备拒绝写入");
    } else if (row.unsettled == WriteFate::NotSent) {
        m.notes << SheetText::tr("未发送");
        m.tips << SheetText::tr("写入在此项之前中断: 设备仍保持原来的值");
    } else if (row.written) {
        m.notes << SheetText::tr("已写入, 上电后生效");
        m.tips << SheetText::tr("设备重启前读到的仍是原来的值; 重启后点“核对”读回");
        if (!m.colour.isValid()) m.colour = kWritten;
    } else if (row.windowUnknown) {
        m.notes << SheetText::tr("主窗口已写入, 设备不明");
        m.tips << SheetText::tr(
                      "主窗口写入了 %1, 当时尚未读取硬件ID: 不知写入的是否为此设备, 未填入配置")
                      .arg(utf8(params::FormatValue(p, *row.windowUnknown).value));
        if (!m.colour.isValid()) m.colour = kUnsettled;
    }
    // An unsettled row with no colour yet, such as a refused one, is still coloured.
    if (row.unsettled && !m.colour.isValid()) m.colour = kUnsettled;
    // "不同" and "已核对" exclude each other. A checked mark shows only when both columns hold equal
    // values.
    if (model_.differs(i)) {
        m.notes << SheetText::tr("不同");
        if (!m.colour.isValid()) m.colour = kDiffers;
    } else if (row.checked && row.config && row.device) {
        m.notes << SheetText::tr("已核对");
    }
    return m;
}

QVariant SheetTable::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    const auto i = parameterRow(index.row());
    const int column = index.column();
    // This is a heading line: only its caption cell shows text, in bold.
    if (!i) {
        // A channel's heading, across the row.
        if (column != Caption) return {};
        if (role == Qt::DisplayRole)
            return SheetText::group(headings_[static_cast<std::size_t>(index.row())]);
        if (role == Qt::FontRole) {
            QFont bold;
            bold.setBold(true);
            return bold;
        }
        return {};
    }
    const Row& row = model_.row(*i);
    const params::Parameter& p = *row.parameter;
    switch (role) {
        case Qt::DisplayRole:
            switch (column) {
                case Caption:
                    return QStringLiteral("  ") + SheetText::caption(p);
                case Device:
                    return row.device ? SheetText::value(p, *row.device) : QString();
                case Config:
                    return row.config ? SheetText::value(p, *row.config) : QString();
                case Note:
                    // marks is recomputed on each note, tooltip and background query rather than
                    // cached.
                    return marks(*i).notes.join(QStringLiteral(", "));
            }
            break;
        case Qt::EditRole:
            if (column == Config)
                return row.config ? utf8(params::FormatValue(p, *row.config).value) : QString();
            break;
        case WritableRole:
            // An empty profile cell counts as writable.
            if (column == Config) return !row.config || !model_.configNotWritable(*i);
            break;
        case Qt::ToolTipRole:
            switch (column) {
                case Caption: {
                    QString tip = utf8(p.name);
                    // The list's captions beside the words profiles and reports use.
                    const QStringList captions = SheetText::listCaptions(p);
                    // Each list caption is paired with the item at the same position in p.items.
                    for (qsizetype k = 0; k < captions.size(); ++k)
                        tip +=
                            QStringLiteral("\n%1 = %2")
                                .arg(captions[k], utf8(p.items[static_cast<std::size_t>(k)].name));
                    return tip;
                }
                case Config: {
                    // Only numeric parameters get an accepted-values tooltip in the profile
                    // column.
                    if (!isNumber(p)) break;
                    const QString unit = SheetText::unit(p);
                    return SheetText::acceptedValues(p) +
                           (unit.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(unit));
                }
                default:
                    return marks(*i).tips.join(QLatin1Char('\n'));
            }
            break;
        case Qt::BackgroundRole:
            // The profile column is never coloured, and the other three cells show the row's mark
            // colour.
            if (column != Config) {
                const QColor colour = marks(*i).colour;
                if (colour.isValid()) return QBrush(colour);
            }
            break;
        default:
            break;
    }
    return {};
}

bool SheetTable::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || role != Qt::EditRole || index.column() != Config) return false;
    const auto i = parameterRow(index.row());
    if (!i) return false;
    const QString text = value.toString();
    std::optional<params::Words> words;
    // Empty text clears the row's profile value. Unparseable text returns false and leaves the
    // value as it was.
    if (!text.isEmpty()) {
        const params::ParsedValue v =
            params::ParseValue(*model_.row(*i).parameter, text.toUtf8().toStdString());
        if (!v.ok()) return false;
        words = v.words;
    }
    // The same value again (an editor losing focus) changes nothing.
    if (model_.row(*i).config == words) return true;
    model_.setConfig(*i, std::move(words));
    // The whole line is repainted because the note, device tooltip and colour all depend on the
    // profile value.
    emit dataChanged(this->index(index.row(), 0), this->index(index.row(), Columns - 1));
    return true;
}

Qt::ItemFlags SheetTable::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    // Only a parameter's profile cell is editable, and heading lines never are.
    if (index.column() == Config && parameterRow(index.row()))
        return Qt::ItemIsEnabled | Qt::ItemIsEditable;
    return Qt::ItemIsEnabled;
}

QVariant SheetTable::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole) return {};
    // Vertical headers number table lines from 1, heading lines included.
    if (orientation == Qt::Vertical) return section + 1;
    switch (section) {
        case Caption:
            return SheetText::tr("参数");
        case Device:
            return SheetText::tr("设备");
        case Config:
            return SheetText::tr("配置");
        case Note:
            return SheetText::tr("说明");
        default:
            return {};
    }
}

void SheetTable::refresh() {
    // Without this, an empty table would ask for index(-1, …).
    if (lines_.empty()) return;
    emit dataChanged(index(0, 0), index(rowCount() - 1, Columns - 1));
}

}  // namespace sheet

}  // namespace qm571
