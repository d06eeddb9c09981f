/*
 * Keeps the unit sheet's device and profile columns and their marks in step as runs and edits
 * arrive. The constructor makes one row per settable parameter, and own_ and file_ shadow each
 * row's profile value as the user made it and as the file last held it. Reads, checks, the
 * window's pending writes and write outcomes update the device column and the written, unsettled,
 * windowUnknown and checked marks. Edits, opens, saves, copies and discards update the profile
 * column. touched_ decides whether a read may fill the profile, unsaved_ whether it has changed
 * since it was opened or saved, and fromFile_ what discard and anotherUnit set touched_ back to.
 */
#include "sheet/sheet_model.h"

#include "modbus/unit_ops.h"

namespace qm571 {

namespace sheet {

SheetModel::SheetModel() {
    for (const params::Parameter* p : unit::SettableParameters()) {
        Row row;
        row.parameter = p;
        rows_.push_back(std::move(row));
    }
    // own_ and file_ are indexed like rows_ and never resized again, so every later loop relies on
    // all three having the same length.
    own_.resize(rows_.size());
    file_.resize(rows_.size());
}

std::size_t SheetModel::indexOf(const params::Parameter* p) const {
    // This is a linear search, and the pointer identity of the parameter decides the match.
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].parameter == p) return i;
    // rows_.size() means "no row", so callers test i < rows_.size() before indexing.
    return rows_.size();
}

std::size_t SheetModel::configCount() const {
    std::size_t n = 0;
    for (const Row& r : rows_) n += r.config ? 1 : 0;
    return n;
}

bool SheetModel::applyRead(const params::RegisterValues& values) {
    // This is taken before the loop and touched_ is set only after it, so every row of this read
    // fills the profile, not just the first one.
    const bool fill = !touched_;
    bool filled = false;
    for (Row& r : rows_) {
        auto words = params::WordsOf(*r.parameter, values);
        if (!words) continue;
        r.device = *words;
        // A pending write is in force once the device answers with it, unless its write ended
        // unsettled. For example, if 5 was written and 5 is now read, the written mark goes and
        // the row counts as checked.
        if (r.written == words && !r.unsettled) {
            r.written.reset();
            r.checked = true;
        }
        // A window write of unknown target that the device now answers with is no longer pending.
        if (r.windowUnknown == words) r.windowUnknown.reset();
        if (fill) {
            r.config = std::move(words);
            filled = true;
        }
    }
    // Read-then-save is a dump; from now on a read leaves the profile alone.
    if (filled) touched_ = true;
    return filled;
}

void SheetModel::applyCheck(const params::RegisterValues& values) {
    for (Row& r : rows_) {
        auto words = params::WordsOf(*r.parameter, values);
        if (!words) continue;
        // Unlike applyRead, every row read back loses its marks whether or not the value matches,
        // and the profile is never filled.
        r.device = std::move(words);
        r.written.reset();
        r.unsettled.reset();
        r.checked = true;
    }
}

void SheetModel::setConfig(std::size_t i, std::optional<params::Words> words) {
    // own_ keeps the edit so that anotherUnit restores it, and file_ is left alone so that discard
    // can undo it.
    own_.at(i) = words;
    rows_.at(i).config = std::move(words);
    touched_ = true;
    unsaved_ = true;
}

void SheetModel::loadProfile(std::span<const profile::Entry> entries) {
    // Rows the profile omits end up empty, and entries whose parameter has no row are dropped.
    for (Row& r : rows_) r.config.reset();
    for (const profile::Entry& e : entries) {
        const std::size_t i = indexOf(e.parameter);
        if (i < rows_.size()) rows_[i].config = e.words;
    }
    markSaved();
}

void SheetModel::markSaved() {
    // Both shadows take the column as it is now, a read's fill included, so discard and
    // anotherUnit return exactly here.
    for (std::size_t i = 0; i < rows_.size(); ++i) own_[i] = file_[i] = rows_[i].config;
    fromFile_ = true;
    touched_ = true;
    unsaved_ = false;
}

void SheetModel::discard() {
    // The file's values go into both the column and own_, so a later anotherUnit keeps no dropped
    // edit.
    for (std::size_t i = 0; i < rows_.size(); ++i) rows_[i].config = own_[i] = file_[i];
    // With no file behind it the column is as new: the next read fills it.
    touched_ = fromFile_;
    unsaved_ = false;
}

bool SheetModel::copyWouldOverwrite() const {
    for (const Row& r : rows_)
        if (r.device && r.config && *r.config != *r.device) return true;
    return false;
}

void SheetModel::copyDeviceToConfig() {
    // The user's own choice: kept as an edit.
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].device) own_[i] = rows_[i].config = rows_[i].device;
    touched_ = true;
    unsaved_ = true;
}

bool SheetModel::differs(std::size_t i) const {
    const Row& r = rows_.at(i);
    return r.device && r.config && *r.device != *r.config;
}

std::optional<params::NotWritable> SheetModel::deviceNotWritable(std::size_t i) const {
    const Row& r = rows_.at(i);
    // An unread row reports nothing, the same as a writable one.
    if (!r.device) return std::nullopt;
    return params::WhyNotWritable(*r.parameter, *r.device);
}

std::optional<params::NotWritable> SheetModel::configNotWritable(std::size_t i) const {
    const Row& r = rows_.at(i);
    if (!r.config) return std::nullopt;
    return params::WhyNotWritable(*r.parameter, *r.config);
}

std::vector<profile::Entry> SheetModel::entriesToWrite() const {
    std::vector<profile::Entry> out;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        const Row& r = rows_[i];
        // Profile values that cannot be written are left out, so a write never sends them.
        if (r.config && !configNotWritable(i)) out.push_back({r.parameter, *r.config, 0});
    }
    return out;
}

void SheetModel::forgetDevice() {
    for (Row& r : rows_) r.device.reset();
    // A device column that is gone takes its marks with it.
    forgetMarks();
}

void SheetModel::forgetMarks() {
    for (Row& r : rows_) {
        r.written.reset();
        r.unsettled.reset();
        r.windowUnknown.reset();
        r.checked = false;
    }
}

void SheetModel::anotherUnit() {
    forgetDevice();
    bool own = false;
    bool edited = false;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        // The column goes back to own_, which drops a read's fill and applyPending's values, since
        // neither updates own_.
        rows_[i].config = own_[i];
        own = own || own_[i];
        edited = edited || own_[i] != file_[i];
    }
    // The next read fills the profile only when no file was used and the user put in nothing.
    touched_ = fromFile_ || own;
    unsaved_ = edited;
}

SheetModel::PendingRows SheetModel::applyPending(const params::RegisterValues& known,
                                                 const params::RegisterValues& unknownUnit) {
    PendingRows marked;
    for (Row& r : rows_) {
        auto words = params::WordsOf(*r.parameter, known);
        auto unknown = params::WordsOf(*r.parameter, unknownUnit);
        // A known pending value counts only when the device does not already answer with it.
        // Comparing the optionals means an unread row counts too.
        if (words && r.device != words) {
            // The pending value enters the profile column so a write from the sheet sends it
            // again. It stays out of own_, so anotherUnit drops it.
            if (r.config != words) {
                r.config = words;
                touched_ = true;
                unsaved_ = true;
            }
            r.written = std::move(words);
            r.unsettled.reset();
            r.checked = false;
            ++marked.known;
        } else if (unknown && r.device != unknown) {
            r.windowUnknown = std::move(unknown);
            ++marked.unknownUnit;
        }
    }
    return marked;
}

void SheetModel::applyWrite(std::span<const profile::Entry> entries,
                            const unit::WriteOutcome& out) {
    // The fates line up with entries by position.
    const std::vector<unit::WriteFate> fates = unit::WriteFates(out, entries.size());
    for (std::size_t k = 0; k < entries.size(); ++k) {
        const std::size_t i = indexOf(entries[k].parameter);
        // Entries whose parameter has no row are skipped.
        if (i >= rows_.size()) continue;
        Row& r = rows_[i];
        r.checked = false;
        if (fates[k] == unit::WriteFate::Written) {
            r.written = entries[k].words;
            r.unsettled.reset();
        } else {
            // The last written value stays marked, because only a Written fate replaces it.
            r.unsettled = fates[k];
        }
    }
}

void SheetModel::markWritten(std::size_t i, const params::Words& words) {
    rows_.at(i).written = words;
    rows_.at(i).checked = false;
}

std::string SheetModel::profileText(const profile::Header& header) const {
    std::vector<profile::Held> held;
    for (const Row& r : rows_)
        if (r.config) held.push_back({r.parameter, *r.config});
    return profile::Format(header, held);
}

}  // namespace sheet

}  // namespace qm571
