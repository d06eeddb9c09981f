// Saving into the window's settings store without risking the rest of it.
#pragma once

#include <QString>
#include <QVariant>

namespace qm571 {

// Sets `key` to `value` in the INI store at `path` ([Ports], [Config]). The
// store is replaced only by a file that has been read back and holds every
// key it held before plus the new value; otherwise it stays as it was, a
// warning goes to qm571.ui and the result is false.
bool SaveStoreValue(const QString& path, const QString& key, const QVariant& value);

}  // namespace qm571
