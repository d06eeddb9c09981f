// The unit sheet as a table for a view: a heading row per channel, then one
// row per parameter with its caption, the device's value, the profile's value
// and the marks (a note, its explanation as a tooltip, a colour) that say how
// far each column can be trusted. The profile column is edited through
// setData with the value's text ("odd", "19200", "-5"; empty clears it).
//
// The SheetModel stays the truth: the table reads it on every call and is told
// with refresh() when a run, a copy or an opened profile changed it.
#pragma once

#include <QAbstractTableModel>
#include <cstddef>
#include <optional>
#include <vector>

#include "sheet/sheet_model.h"

namespace qm571 {

namespace sheet {

class SheetTable : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Caption, Device, Config, Note, Columns };
    enum Role {
        // Config column: false when the profile's value cannot be written
        // back (it is then shown as it is, and kept).
        WritableRole = Qt::UserRole,
    };

    explicit SheetTable(SheetModel& model, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // The table row of parameter row i.
    int tableRow(std::size_t i) const { return parameterLines_.at(i); }
    // The parameter row at table row r; nothing for a channel's heading.
    std::optional<std::size_t> parameterRow(int r) const;
    // The parameter shown at `index`'s row; nullptr for a heading.
    const params::Parameter* parameter(const QModelIndex& index) const;

    // The SheetModel changed: every cell may show something else.
    void refresh();

private:
    struct Marks;
    Marks marks(std::size_t i) const;

    SheetModel& model_;
    std::vector<std::optional<std::size_t>> lines_;  // table row -> parameter row
    std::vector<int> headings_;                      // table row -> channel (headings only)
    std::vector<int> parameterLines_;                // parameter row -> table row
};

}  // namespace sheet

}  // namespace qm571
