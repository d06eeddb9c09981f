/*
 * Builds the window's change journal from its settings store. The path comes from Journal/Path, or
 * the default path with its folder created when that is blank. Journal/MaxBytes is used only when
 * numeric and at least 4096.
 */
#include "ui/journal_store.h"

#include <QSettings>

namespace qm571 {

std::shared_ptr<journal::Journal> JournalFromStore(QSettings& store) {
    journal::Options options;
    options.path = store.value(QStringLiteral("Journal/Path")).toString().trimmed();
    if (options.path.isEmpty()) {
        options.path = journal::DefaultPath();
        options.makeFolder = true;
    }
    bool ok = false;
    const qint64 max = store.value(QStringLiteral("Journal/MaxBytes")).toLongLong(&ok);
    // A missing or non-numeric value, or one such as 4095, leaves maxBytes at its Options default.
    if (ok && max >= 4096) options.maxBytes = max;
    return std::make_shared<journal::Journal>(options, journal::Identity::Current("qm571-config"));
}

}  // namespace qm571
