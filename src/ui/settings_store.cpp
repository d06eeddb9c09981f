#include "ui/settings_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSettings>

#include "files/files.h"
#include "ui/ui_log.h"

namespace qm571 {

// QSettings writes its file through QSaveFile, which on Qt 6.4 does not
// notice a flush that fails when the file is closed: on a full disk it
// renames an empty file over the store and QSettings::status() still says
// NoError, so [Ports] and [Config] are gone. QSettings therefore only writes
// the new store to a scratch file beside it, which is read back under a name
// QSettings has not seen (it caches the files it wrote); once that holds
// every key, its bytes replace the store through the project's one file
// writer, which also dates the new store so that QSettings' cache (which
// trusts a file's size and modification time) sees it changed.
bool SaveStoreValue(const QString& path, const QString& key, const QVariant& value) {
    static int serial = 0;
    QMap<QString, QVariant> want;
    {
        const QSettings current(path, QSettings::IniFormat);
        for (const QString& k : current.allKeys()) want[k] = current.value(k);
    }
    want[key] = value;
    const QString base = QStringLiteral("%1.new-%2-%3")
                             .arg(path)
                             .arg(QCoreApplication::applicationPid())
                             .arg(++serial);
    const QString written = base + QStringLiteral("-w");
    const QString readBack = base + QStringLiteral("-r");
    const auto cleanUp = [&] {
        QFile::remove(written);
        QFile::remove(readBack);
    };
    const auto fail = [&](const QString& why) {
        cleanUp();
        qCWarning(lcUi).noquote() << "could not save the settings to" << path << "(" + why + ")"
                                  << "- the store is left as it was";
        return false;
    };
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) return fail("cannot create its folder");
    {
        QSettings out(written, QSettings::IniFormat);
        for (auto it = want.cbegin(); it != want.cend(); ++it) out.setValue(it.key(), it.value());
        out.sync();
        if (out.status() != QSettings::NoError) return fail("cannot write " + written);
    }
    if (!QFile::rename(written, readBack)) return fail("cannot rename " + written);
    {
        const QSettings in(readBack, QSettings::IniFormat);
        if (in.status() != QSettings::NoError || in.allKeys().size() != want.size())
            return fail("the new file is incomplete; is the disk full?");
        for (auto it = want.cbegin(); it != want.cend(); ++it)
            if (in.value(it.key()) != it.value())
                return fail("the new file is incomplete; is the disk full?");
    }
    QFile scratch(readBack);
    if (!scratch.open(QIODevice::ReadOnly)) return fail(scratch.errorString());
    const QByteArray bytes = scratch.readAll();
    scratch.close();
    const qm571::files::Result r = qm571::files::WriteFile(path, bytes);
    if (!r.ok()) return fail(r.cause());
    cleanUp();
    return true;
}

}  // namespace qm571
