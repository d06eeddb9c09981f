/*
 * Makes the header of a profile dumped from a unit and loads a profile file into parsed entries.
 * LoadProfile reads a FIFO only when the caller allows it and the file is one; anything else goes
 * through ReadSmallFile. The bytes then go to profile::Parse under the file name as given, so that
 * parse errors quote it. Each early return sets exactly one Failure.
 */
#include "plant/profile_file.h"

#include <string_view>

#include "files/fifo.h"

namespace qm571::plant {

profile::Header DumpHeader(const QString& program, const QDateTime& when, const QString& port,
                           std::optional<std::uint16_t> hardwareId) {
    profile::Header header;
    header.program =
        QStringLiteral("%1 %2").arg(program, QStringLiteral(QM571_VERSION)).toStdString();
    // Converted to UTC first, so the header does not depend on the machine's time zone.
    header.when = when.toUTC().toString("yyyy-MM-dd HH:mm:ss 'UTC'").toStdString();
    header.port = port.toStdString();
    header.hardwareId = hardwareId;
    return header;
}

QString PortInHeader(const QString& name, const QString& path) {
    // ("COM1", "/dev/ttyUSB0") gives "COM1 (/dev/ttyUSB0)". A port named by its path gives the
    // path once.
    return name == path ? path : name + " (" + path + ")";
}

LoadedProfile LoadProfile(const QString& file, const ProfileReading& how) {
    // A profile is a small file: anything larger is no profile.
    constexpr qint64 kMax = static_cast<qint64>(profile::kMaxBytes);
    LoadedProfile out;
    QByteArray content;
    if (how.fifo && files::IsFifo(file)) {
        const auto read = files::ReadFifo(file, kMax, how.stop, out.why);
        if (!read) {
            // A failed FIFO read counts as Interrupted only if `stop` exists and now returns true.
            // Otherwise it is Unreadable, with `why` filled by ReadFifo.
            out.failure = how.stop && how.stop() ? LoadedProfile::Failure::Interrupted
                                                 : LoadedProfile::Failure::Unreadable;
            return out;
        }
        content = *read;
        // The FIFO's bytes are checked against kMax here too; more than that is TooLarge.
        if (content.size() > kMax) {
            out.failure = LoadedProfile::Failure::TooLarge;
            return out;
        }
    } else {
        out.read = files::ReadSmallFile(file, kMax, &content);
        // TooLarge is tested before ok(), so an oversized file is not reported as Unreadable, and
        // `why` stays empty.
        if (out.read.refusal == files::Refusal::TooLarge) {
            out.failure = LoadedProfile::Failure::TooLarge;
            return out;
        }
        if (!out.read.ok()) {
            out.failure = LoadedProfile::Failure::Unreadable;
            out.why = out.read.cause();
            return out;
        }
    }
    profile::Parsed parsed = profile::Parse(
        std::string_view(content.constData(), static_cast<std::size_t>(content.size())),
        file.toStdString());
    if (!parsed.ok()) {
        out.failure = LoadedProfile::Failure::Errors;
        out.errors = std::move(parsed.errors);
        return out;
    }
    out.entries = std::move(parsed.entries);
    return out;
}

}  // namespace qm571::plant
