// The unit sheet's content: one row per settable parameter, with what the
// device answered at the last read and the profile being made, and the marks
// a technician needs to trust both columns. No widgets and no port: the
// window's sheet shows it, the run engine fills it.
//
// What fills which column, so that nothing typed is lost silently:
// - a read fills the device column; on a sheet whose profile column is still
//   untouched (nothing opened, typed or copied) it fills the profile too, so
//   read-then-save gives the same lines as qm571ctl dump;
// - otherwise a read leaves the profile alone and the rows that differ are
//   marked;
// - copying the device's values over the profile replaces what it held for
//   every row the device answered.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "modbus/unit_ops.h"
#include "protocol/parameters.h"
#include "protocol/profile.h"

namespace qm571 {

namespace sheet {

struct Row {
    const params::Parameter* parameter = nullptr;
    std::optional<params::Words> device;  // the last read; nothing before
    std::optional<params::Words> config;  // the profile's value; nothing when the profile omits it
    // Written to the device since it was last read back by a check: the
    // device keeps answering with the old value until it restarts.
    std::optional<params::Words> written;
    bool checked = false;  // read back by a check after the last write
    // A write that ended early left this row refused, sent without an answer
    // or not sent (a row it wrote is `written`); cleared by the next write or
    // read back.
    std::optional<unit::WriteFate> unsettled;
    // The main window wrote this value while no unit had been read on the
    // port: pending in a unit, perhaps not this one. Never in the profile.
    std::optional<params::Words> windowUnknown;
};

class SheetModel {
public:
    SheetModel();

    std::span<const Row> rows() const { return rows_; }
    const Row& row(std::size_t i) const { return rows_.at(i); }
    std::size_t size() const { return rows_.size(); }
    // The row of `p`, or size() when the sheet has none.
    std::size_t indexOf(const params::Parameter* p) const;

    // Nothing opened, typed or copied into the profile column yet.
    bool configUntouched() const { return !touched_; }
    // The profile column was changed since it was last opened or saved.
    bool unsaved() const { return unsaved_; }
    // The profile column is now the file's: what discard() goes back to.
    void markSaved();
    // The edits since the profile was last opened or saved are dropped: the
    // column holds what the file held (nothing when no file was opened or
    // saved), and it is no longer unsaved.
    void discard();
    // How many rows hold a profile value.
    std::size_t configCount() const;

    // A read: every row whose registers are in `values` gets its device
    // value; an untouched profile column takes the same values. A row written
    // with the value the unit now answers with has it in force: no longer
    // pending, it counts as read back. True when the profile column was
    // filled.
    bool applyRead(const params::RegisterValues& values);
    // A check after the restart: as a read (the profile column is never
    // filled), and every row read back loses its written mark.
    void applyCheck(const params::RegisterValues& values);

    // The profile value of row i, typed by the user; nothing clears it.
    void setConfig(std::size_t i, std::optional<params::Words> words);
    // Replaces the whole profile column with a profile's entries.
    void loadProfile(std::span<const profile::Entry> entries);
    // True when copying the device column would replace or clear a profile
    // value that differs from it.
    bool copyWouldOverwrite() const;
    // Copies every device value over the profile column.
    void copyDeviceToConfig();

    // Device and profile both hold a value for row i, and they differ.
    bool differs(std::size_t i) const;
    // Why the device's value of row i cannot be written back as it is
    // (57600, a rate off the list, a list position the list lacks), as
    // profile files comment it out; nothing when it can or was not read.
    std::optional<params::NotWritable> deviceNotWritable(std::size_t i) const;
    // The same for the profile value.
    std::optional<params::NotWritable> configNotWritable(std::size_t i) const;

    // Another unit is in hand (a batch's next one): nothing the device column
    // or the marks say is about it.
    void forgetDevice();
    // The marks (written, checked, a write's fate, the window's writes) are
    // of one unit in one power cycle: the port was closed, lost or opened
    // again, or the unit restarted.
    void forgetMarks();
    // A read found another unit than the last one on the port: the device
    // column and the marks go, and the profile column keeps only what came
    // from the profile file and the user's edits (a read's fill and the
    // window's pending values were the other unit's).
    void anotherUnit();
    // Writes the main window made in the unit's present power cycle, after a
    // read: the device still answers with the old values, so each row they
    // cover is marked written and takes the pending value into the profile
    // column (a write from here then sends it again instead of reverting
    // it). Writes made while the unit was not known are only marked, never
    // put into the profile. A row whose device value already is the written
    // one has it in force and is not marked.
    struct PendingRows {
        std::size_t known = 0;
        std::size_t unknownUnit = 0;
    };
    PendingRows applyPending(const params::RegisterValues& known,
                             const params::RegisterValues& unknownUnit = {});
    // What a write of `entries` that ended as `out` did to each row: the
    // written ones are marked written, the rest keep the fate of their write;
    // none of them counts as checked any more.
    void applyWrite(std::span<const profile::Entry> entries, const unit::WriteOutcome& out);

    // The profile column as the entries a write sends, in profile order:
    // every row with a value that can be written.
    std::vector<profile::Entry> entriesToWrite() const;
    // Marks row i as written with `words`.
    void markWritten(std::size_t i, const params::Words& words);

    // The profile column as a profile file (profile::Format): a value that
    // cannot be written is kept as a commented-out line, as dump writes it.
    std::string profileText(const profile::Header& header) const;

private:
    std::vector<Row> rows_;
    // Per row: the profile column as the user made it (opened, saved, typed,
    // copied), without a read's fill or the window's pending values; and as
    // the file held it when last opened or saved.
    std::vector<std::optional<params::Words>> own_, file_;
    bool fromFile_ = false;  // a profile was opened or saved
    bool touched_ = false;
    bool unsaved_ = false;
};

}  // namespace sheet

}  // namespace qm571
