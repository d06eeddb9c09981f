// The window's part of the change journal: every write of its parameter
// buttons, by the parameter it set and with its fate, and the waiting
// enter's accepted enter-settings as an event of its own.
//
// The window's requests do not wait for their answers, so a write is
// recorded once its fate is settled (its echo, its exception, or the next
// request or the port's end first: sent_unanswered). The unit is the
// hardware id the window's unit sheet read on that port in this power
// cycle, else null: the window sends nothing to learn it. The journal is
// opened on the first record, as the settings store places it; a record
// that cannot be appended is said once in the log, and the writes go on.
#include <QSettings>

#include "journal/journal.h"
#include "ui/frmmain.h"
#include "ui/journal_store.h"
#include "ui/window_write.h"

namespace qm571 {

class frmMain::JournalKeeper : public WindowWriteObserver {
public:
    explicit JournalKeeper(frmMain& w) : w_(w) {}

    void windowWrote(const WindowWrite& write) override {
        journal::Change c;
        c.front = journal::kFrontWindow;
        c.port = portText(write.port);
        c.unit = unitOn(write.port);
        c.parameter = QString::fromUtf8(write.row->name.data(),
                                        static_cast<qsizetype>(write.row->name.size()));
        c.value = QString::fromStdString(write.value());
        switch (write.fate) {
            case WriteFate::Echoed:
                c.outcome = journal::kWritten;
                break;
            case WriteFate::Refused:
                c.outcome = journal::kRefused;
                break;
            case WriteFate::Unanswered:
                c.outcome = journal::kUnanswered;
                break;
        }
        record(c);
    }

    void entered(int port) {
        journal::Change c;
        c.front = journal::kFrontWindow;
        c.port = portText(port);
        c.unit = unitOn(port);
        c.outcome = journal::kWritten;
        c.event = journal::kEventEnter;
        record(c);
    }

private:
    QString portText(int port) const {
        const QString name = QStringLiteral("COM%1").arg(port);
        const QString where = w_.services_.devicePath ? w_.services_.devicePath(port) : QString();
        return where.isEmpty() ? name : QStringLiteral("%1 (%2)").arg(name, where);
    }

    std::optional<int> unitOn(int port) const {
        const auto id = w_.UnitOnPort(port);
        return id ? std::optional<int>(*id) : std::nullopt;
    }

    void record(const journal::Change& c) {
        if (!journal_) {
            QSettings store(w_.services_.settingsApp, w_.services_.settingsApp);
            journal_ = JournalFromStore(store);
        }
        const journal::Appended a = journal_->append(c);
        if (a.ok() || warned_) return;
        warned_ = true;
        w_.LogLine(frmMain::tr("变更记录无法写入 (%1): 写入照常进行, 但不被记录").arg(a.result.cause()));
    }

    frmMain& w_;
    std::shared_ptr<journal::Journal> journal_;
    bool warned_ = false;
};

void frmMain::ConnectJournal() {
    journalKeeper_ = std::make_shared<JournalKeeper>(*this);
    addWriteObserver(journalKeeper_.get());
}

void frmMain::JournalEnter(int port) {
    if (journalKeeper_) journalKeeper_->entered(port);
}

}  // namespace qm571
