// The unit sheet's profile column, edited in place: a list's entries (and a
// baud rate's) in a combo box whose first, empty entry leaves the parameter
// out of the profile; a number in a spin box whose lowest step, shown empty,
// does the same. A held value the window cannot write stays visible as an
// entry of its own after the list's, and is kept until another is chosen.
// Each choice goes to the table as the user makes it.
#pragma once

#include <QStyledItemDelegate>

namespace qm571 {

class SheetDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model,
                      const QModelIndex& index) const override;
    // The editor covers its cell: nothing is drawn beneath it.
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // What a user picking or typing `text` in `editor` does: a list entry's
    // text, or a number; empty text leaves the parameter out. False when the
    // editor offers no such entry or number.
    static bool choose(QWidget* editor, const QString& text);
    // The value `editor` shows, as cellText gives it: the entry's text, the
    // number, or empty.
    static QString shown(const QWidget* editor);
};

}  // namespace qm571
