// Each journal record also goes to the system's journal, with its members as
// structured fields (QM571_UNIT=, QM571_PARAMETER=, QM571_VALUE=,
// QM571_OUTCOME=, ...), so that `journalctl QM571_UNIT=23063` finds a unit's
// history and a plant's log shipper forwards it. Where the system journal's
// socket does not exist (no systemd), one syslog(3) line says the same.
#pragma once

#include <QByteArray>
#include <QString>
#include <vector>

namespace qm571::journal {

struct Record;

// The fields as sent: "QM571_UNIT=23063", ..., "MESSAGE=...".
std::vector<QByteArray> SystemLogFields(const Record& r);
// The line syslog(3) gets where there is no system journal.
QByteArray SyslogLine(const Record& r);

// Sends the record; a system log that does not take it is not said (the
// journal file is the record that counts).
void SendToSystemLog(const Record& r);

}  // namespace qm571::journal
