// The window's change journal, from its settings store: [Journal] Path= (the
// default $XDG_STATE_HOME/qm571/journal.jsonl when empty) and MaxBytes=
// (10 MiB when missing or no whole number above 4 KiB).
#pragma once

#include <memory>

#include "journal/journal.h"

class QSettings;

namespace qm571 {

std::shared_ptr<journal::Journal> JournalFromStore(QSettings& store);

}  // namespace qm571
