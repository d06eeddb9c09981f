/*
 * Provides in-place editors for the sheet's profile column: createEditor builds a spin box for
 * 16-bit numbers or a combo box for lists and baud rates, and setEditorData loads the cell's value
 * with signals blocked. Every user change emits commitData, so setModelData writes it back at
 * once. For these cells paint and sizeHint draw nothing, leaving the editor as the cell. choose
 * and shown drive and read an editor the way a user would.
 */
#include "ui/sheet_delegate.h"

#include <QComboBox>
#include <QSignalBlocker>
#include <QSpinBox>

#include "protocol/captions.h"
#include "sheet/sheet_table.h"
#include "sheet/sheet_text.h"

namespace qm571 {

using qm571::sheet::SheetTable;
using qm571::sheet::SheetText;

namespace {

// Passing the length explicitly means the view need not be null-terminated.
QString utf8(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// Null when the model is not a SheetTable or when the table has no parameter at this index.
const params::Parameter* parameterAt(const QModelIndex& index) {
    const auto* table = qobject_cast<const SheetTable*>(index.model());
    return table ? table->parameter(index) : nullptr;
}

bool editable(const QModelIndex& index) {
    return index.column() == SheetTable::Config && parameterAt(index);
}

}  // namespace

QWidget* SheetDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                     const QModelIndex& index) const {
    const params::Parameter* p = parameterAt(index);
    if (!p || index.column() != SheetTable::Config)
        return QStyledItemDelegate::createEditor(parent, option, index);
    // commitData is emitted from lambdas connected inside this const method, which needs a
    // non-const delegate.
    auto* self = const_cast<SheetDelegate*>(this);
    QWidget* editor = nullptr;
    if (p->encoding == params::Encoding::Unsigned16 || p->encoding == params::Encoding::Signed16) {
        auto* spin = new QSpinBox(parent);
        // One below the range stands for "not in the profile", shown empty.
        spin->setRange(static_cast<int>(p->min) - 1, static_cast<int>(p->max));
        // The special text replaces the minimum's display, so with min 0 and max 100 the range is
        // -1..100 and -1 shows blank.
        spin->setSpecialValueText(QStringLiteral(" "));
        // The editor starts out of the profile until setEditorData loads the cell.
        spin->setValue(spin->minimum());
        spin->setToolTip(index.data(Qt::ToolTipRole).toString());
        connect(spin, &QSpinBox::valueChanged, self, [self, spin] { emit self->commitData(spin); });
        editor = spin;
    } else {
        auto* combo = new QComboBox(parent);
        combo->addItem(QString());  // not in the profile
        if (p->encoding == params::Encoding::List) {
            // Captions and items are indexed in step; each entry shows the caption but carries the
            // item name as data, which setEditorData finds with findData.
            const QStringList captions = SheetText::listCaptions(*p);
            for (qsizetype k = 0; k < captions.size(); ++k) {
                const QString word = utf8(p->items[static_cast<std::size_t>(k)].name);
                combo->addItem(captions[k], word);
                combo->setItemData(combo->count() - 1, word, Qt::ToolTipRole);
            }
        } else {
            for (std::string_view rate : qm571::kBaudListItems) {
                if (!params::ParseValue(*p, rate).ok()) continue;  // 57600 is never sent
                combo->addItem(utf8(rate), utf8(rate));
            }
        }
        connect(combo, &QComboBox::currentIndexChanged, self,
                [self, combo] { emit self->commitData(combo); });
        editor = combo;
    }
    editor->setObjectName(QStringLiteral("config_%1").arg(utf8(p->name)));
    return editor;
}

void SheetDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    // Blocking signals keeps the commit connections from writing back the value being loaded.
    const QSignalBlocker quiet(editor);
    const QString value = index.data(Qt::EditRole).toString();
    if (auto* combo = qobject_cast<QComboBox*>(editor)) {
        // Only the list's entries stay; a held value the window cannot write
        // gets an entry of its own.
        while (combo->count() > 1 && !combo->itemData(combo->count() - 1).isValid())
            combo->removeItem(combo->count() - 1);
        // The loop above stops at the last entry with data or at the empty first one, so only a
        // held entry added by an earlier call is removed.
        int at = 0;
        if (!value.isEmpty() && !index.data(SheetTable::WritableRole).toBool()) {
            combo->addItem(index.data(Qt::DisplayRole).toString());
            at = combo->count() - 1;
        } else if (!value.isEmpty()) {
            // A value that matches no entry gives -1, which max turns into 0, the empty entry.
            at = std::max(0, combo->findData(value));
        }
        combo->setCurrentIndex(at);
    } else if (auto* spin = qobject_cast<QSpinBox*>(editor)) {
        // toInt gives 0 for text that is not a number.
        spin->setValue(value.isEmpty() ? spin->minimum() : value.toInt());
    } else {
        QStyledItemDelegate::setEditorData(editor, index);
    }
}

void SheetDelegate::setModelData(QWidget* editor, QAbstractItemModel* model,
                                 const QModelIndex& index) const {
    if (auto* combo = qobject_cast<QComboBox*>(editor)) {
        // Only the empty first entry, or no selection at all, clears the value; a held entry has
        // no data and an index above 0, so nothing is written for it.
        const QVariant chosen = combo->currentData();
        if (chosen.isValid())
            model->setData(index, chosen.toString());
        else if (combo->currentIndex() <= 0)
            model->setData(index, QString());
        // else the held value that cannot be written, still chosen: kept.
    } else if (auto* spin = qobject_cast<QSpinBox*>(editor)) {
        model->setData(
            index, spin->value() == spin->minimum() ? QString() : QString::number(spin->value()));
    } else {
        QStyledItemDelegate::setModelData(editor, model, index);
    }
}

void SheetDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const {
    if (editable(index)) return;
    QStyledItemDelegate::paint(painter, option, index);
}

QSize SheetDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // The editor's own size hint sizes its column.
    if (editable(index)) return {};
    return QStyledItemDelegate::sizeHint(option, index);
}

bool SheetDelegate::choose(QWidget* editor, const QString& text) {
    if (auto* combo = qobject_cast<QComboBox*>(editor)) {
        // This matches the shown caption, not the item name stored as data.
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
    // The minimum is the blank step, reachable only through empty text: with range -1..100, "-1"
    // fails and "0" succeeds.
    if (!ok || v <= spin->minimum() || v > spin->maximum()) return false;
    spin->setValue(v);
    return true;
}

QString SheetDelegate::shown(const QWidget* editor) {
    if (const auto* combo = qobject_cast<const QComboBox*>(editor)) return combo->currentText();
    if (const auto* spin = qobject_cast<const QSpinBox*>(editor))
        return spin->value() == spin->minimum() ? QString() : QString::number(spin->value());
    return {};
}

}  // namespace qm571
