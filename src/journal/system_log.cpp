/*
 * Turns a journal Record into either structured journal fields or one syslog line, and sends it.
 * SendToSystemLog looks for the journal socket: if it is there, the fields from SystemLogFields go
 * out through sd_journal_sendv; if not, the same text goes to syslog at notice level, with the
 * record's program as the identifier. Words builds the readable text, which serves as both MESSAGE
 * and the syslog line.
 */
#include "journal/system_log.h"

#include <sys/stat.h>
#include <sys/uio.h>
#include <syslog.h>
#include <systemd/sd-journal.h>

#include "journal/journal.h"

namespace qm571::journal {

namespace {

// The system journal's socket: sd_journal_send() writes to it.
constexpr const char* kJournalSocket = "/run/systemd/journal/socket";

QByteArray Shown(const std::optional<QString>& s) {
    // An absent value is written as "-", so "-> 5" reads as a first setting.
    return s ? s->toUtf8() : QByteArray("-");
}

QByteArray Words(const Record& r) {
    // The event comes first only when it is set; trimmed() below drops the space left when the
    // parameter is empty.
    const QByteArray what =
        r.event.isEmpty() ? r.parameter.toUtf8() : r.event.toUtf8() + ' ' + r.parameter.toUtf8();
    return "unit " + (r.unit ? QByteArray::number(*r.unit) : QByteArray("unknown")) + " on " +
           r.port.toUtf8() + ": " + what.trimmed() + ' ' + Shown(r.previous) + " -> " +
           Shown(r.value) + ' ' + r.outcome.toUtf8() + " (" + r.front.toUtf8() + ", " +
           r.user.toUtf8() + ", seq " + QByteArray::number(r.seq) + ")";
}

}  // namespace

std::vector<QByteArray> SystemLogFields(const Record& r) {
    std::vector<QByteArray> fields;
    const auto add = [&](const char* key, const QByteArray& value) {
        fields.push_back(QByteArray(key) + '=' + value);
    };
    add("MESSAGE", Words(r));
    add("PRIORITY", QByteArray::number(LOG_NOTICE));
    add("SYSLOG_IDENTIFIER", r.program.toUtf8());
    // An unknown unit gives an empty QM571_UNIT=, while MESSAGE says "unit unknown".
    add("QM571_UNIT", r.unit ? QByteArray::number(*r.unit) : QByteArray());
    add("QM571_PORT", r.port.toUtf8());
    add("QM571_PARAMETER", r.parameter.toUtf8());
    add("QM571_VALUE", r.value.value_or(QString()).toUtf8());
    add("QM571_PREVIOUS", r.previous.value_or(QString()).toUtf8());
    add("QM571_OUTCOME", r.outcome.toUtf8());
    add("QM571_FRONT", r.front.toUtf8());
    add("QM571_USER", r.user.toUtf8());
    add("QM571_UID", QByteArray::number(r.uid));
    add("QM571_SEQ", QByteArray::number(r.seq));
    add("QM571_HASH", r.hash.toUtf8());
    // Profile and event are left out when empty, so the field count is 14 to 16.
    if (!r.profile.isEmpty()) add("QM571_PROFILE", r.profile.toUtf8());
    if (!r.event.isEmpty()) add("QM571_EVENT", r.event.toUtf8());
    return fields;
}

QByteArray SyslogLine(const Record& r) {
    return Words(r);
}

void SendToSystemLog(const Record& r) {
    struct stat st {};
    // If stat fails or the path is not a socket, the syslog path below is taken.
    if (::stat(kJournalSocket, &st) == 0 && S_ISSOCK(st.st_mode)) {
        // Fields as they are: a value may hold a newline or any byte.
        std::vector<QByteArray> fields = SystemLogFields(r);
        std::vector<iovec> iov;
        // Each iovec points into a buffer owned by `fields`, which must outlive the send.
        for (QByteArray& f : fields) iov.push_back({f.data(), static_cast<size_t>(f.size())});
        (void)sd_journal_sendv(iov.data(), static_cast<int>(iov.size()));
        return;
    }
    const QByteArray line = SyslogLine(r);
    // openlog keeps the ident pointer, so `ident` must stay alive until closelog.
    const QByteArray ident = r.program.toUtf8();
    ::openlog(ident.constData(), LOG_PID, LOG_USER);
    ::syslog(LOG_NOTICE, "%s", line.constData());
    ::closelog();
}

}  // namespace qm571::journal
