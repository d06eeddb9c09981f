// The unit sheet's profile files: opened and saved with qm571ctl's rules
// (profile.h), so that a file made in either is the other's.
#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include "files/files.h"
#include "plant/profile_file.h"
#include "protocol/profile.h"
#include "sheet/sheet_text.h"
#include "ui/file_text.h"
#include "ui/message_box.h"
#include "ui/unit_sheet.h"

namespace qm571 {

using qm571::sheet::SheetText;

void UnitSheet::profileFileIs(const QString& path) {
    profilePath_ = path;
    engine_->journalProfile = path;
    engine_->model().markSaved();
    updateTitle();
}

void UnitSheet::openClicked() {
    if (!unsavedSettled(SheetText::tr("%1 有未保存的修改. 打开其他配置前保存吗?"))) return;
    const QString path = chooseFile(false, folder_);
    if (!path.isEmpty() && openProfile(path)) profileFileIs(path);
}

bool UnitSheet::saveInPlace() {
    if (profilePath_.isEmpty()) return saveClicked();
    if (!saveProfile(profilePath_)) return false;
    profileFileIs(profilePath_);
    return true;
}

bool UnitSheet::saveClicked() {
    QString path = chooseFile(true, folder_);
    if (path.isEmpty()) return false;
    if (QFileInfo(path).suffix().isEmpty()) path += QStringLiteral(".profile");
    if (!saveProfile(path)) return false;
    profileFileIs(path);
    return true;
}

bool UnitSheet::openProfile(const QString& path) {
    folder_ = QFileInfo(path).absolutePath();
    // qm571ctl's limits: a regular file of at most 1 MiB, read without ever
    // waiting on a FIFO or a device, so that nothing picked here can freeze
    // the window or exhaust its memory.
    const plant::LoadedProfile loaded = plant::LoadProfile(path);
    using Failure = plant::LoadedProfile::Failure;
    if (loaded.failure == Failure::Unreadable || loaded.failure == Failure::TooLarge) {
        const QString text = SheetText::tr("无法读取 %1: %2").arg(path, FileCauseText(loaded.read));
        setStatus(text);
        MsgBox(this, text, MsgIcon::Warning, windowTitle());
        return false;
    }
    if (!loaded.ok()) {
        // Each error by its line, in the window's language; qm571ctl says
        // the same in English.
        QStringList lines;
        for (const profile::Error& e : loaded.errors) lines << SheetText::profileError(e);
        setStatus(SheetText::tr("配置文件有误, 未打开: %1: %2")
                      .arg(QFileInfo(path).fileName(), lines.front()));
        MsgBox(this,
               SheetText::tr("配置文件有误, 未打开:") + QStringLiteral("\n") + path +
                   QStringLiteral("\n") + lines.join('\n'),
               MsgIcon::Warning, windowTitle());
        return false;
    }
    engine_->model().loadProfile(loaded.entries);
    setStatus(SheetText::tr("已打开 %1: %2 项")
                  .arg(QFileInfo(path).fileName())
                  .arg(loaded.entries.size()));
    refresh();
    return true;
}

bool UnitSheet::saveProfile(const QString& path) {
    folder_ = QFileInfo(path).absolutePath();
    const profile::Header header = plant::DumpHeader(
        QStringLiteral("qm571-config"), QDateTime::currentDateTimeUtc(), {}, engine_->hardwareId());
    const std::string text = engine_->model().profileText(header);
    // The old file is replaced only by a whole new one, and a FIFO or a
    // device picked here is never waited on.
    qm571::files::Writer out(path, {.waitForReader = false});
    const qm571::files::Result r =
        out.commit(QByteArray(text.data(), static_cast<qsizetype>(text.size())));
    if (!r.ok()) {
        const QString message =
            out.replaces()
                ? SheetText::tr("无法保存 %1: %2; 原文件未改动").arg(path, FileCauseText(r))
                : SheetText::tr("无法保存 %1: %2").arg(path, FileCauseText(r));
        setStatus(message);
        MsgBox(this, message, MsgIcon::Warning, windowTitle());
        return false;
    }
    setStatus(SheetText::tr("已保存 %1: %2 项")
                  .arg(QFileInfo(path).fileName())
                  .arg(engine_->model().configCount()));
    return true;
}

}  // namespace qm571
