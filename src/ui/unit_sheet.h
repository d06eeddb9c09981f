// The unit sheet: every settable parameter of a unit in one window, what the
// device holds beside the profile being made, saved to and opened from the
// same profile files as qm571ctl, written to the device and checked after its
// restart. One per main window, beside it and not modal; its runs go through
// the main window's open port (sheet_engine.h).
#pragma once

#include <QRect>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "sheet/sheet_engine.h"

class QCloseEvent;
class QDialog;
class QLabel;
class QProgressBar;
class QPushButton;
class QTableView;
class QTableWidget;
class QWidget;

namespace qm571 {

namespace sheet {
class SheetTable;
}

class UnitSheet : public QWidget {
    Q_OBJECT
public:
    UnitSheet(SheetLink& link, bool threaded, QWidget* parent = nullptr);
    ~UnitSheet() override;

    UnitSheetEngine& engine() { return *engine_; }

    // The change journal the sheet's writes and checks are recorded in, and
    // its history view reads (null: none).
    void setJournal(std::shared_ptr<const journal::Journal> journal);
    // The journal's records of the unit in hand (its hardware id as last
    // read), newest first; `error` says when the journal could not be read.
    std::vector<journal::Record> history(QString* error) const;
    // Outcomes and front ends in the window's language.
    static QString OutcomeText(const QString& outcome);
    static QString FrontText(const QString& front);

    // Loads a profile file into the profile column; nothing is sent. On a
    // bad file nothing is loaded and the errors are shown with file and line.
    bool openProfile(const QString& path);
    // Saves the profile column, atomically; false (and a message) on failure.
    bool saveProfile(const QString& path);

    // The main window's port opened or closed, or its waiting enter started
    // or ended: the device buttons follow.
    void linkChanged();
    // The main window's waiting enter ended; after a refused write an answer
    // resumes the writes.
    void waitingEnterEnded(bool answered);

    // Ends a run and waits for it (the main window is closing).
    void shutDown();
    // A request is about to go out (the sheet's own run, or the main
    // window's): the panel of a batch that has ended, its last result, goes.
    void clearFinishedBatch();

    // Where the sheet's frame goes on a screen whose available area is
    // `available`, for a main window whose frame is `main` (unit_sheet_place.cpp):
    // beside it, on the side with more room, at the size `frame` or narrowed
    // to the room there down to the size `least`; where neither side has
    // that room, over the main window, as little of it as can be and none of
    // `keepClear` (the main window's controls that stay in use). Always
    // within the available area, shrunk when it is smaller.
    static QRect PlaceBeside(const QRect& main, const QRect& available, QSize frame, QSize least,
                             const std::vector<QRect>& keepClear);
    // The least size the sheet is placed at (without the window frame).
    QSize leastSize() const;
    // Places the sheet beside `main` on its screen, clear of the controls in
    // `keepClear` (children of `main`).
    void placeBeside(const QWidget& main, const std::vector<const QWidget*>& keepClear);

    // Dialogs, replaceable by tests. chooseFile gets the save flag and the
    // folder to start in and gives a path or empty; confirm gives the answer
    // to a yes/no question.
    std::function<QString(bool save, const QString& folder)> chooseFile;
    std::function<bool(const QString& question)> confirm;
    // Closing with unsaved profile edits: QMessageBox::Save, Discard or Cancel.
    std::function<int(const QString& question)> askUnsaved;
    // The batch's report file: the folder to start in, the last one chosen;
    // a path or empty. An existing report is appended to, never replaced.
    std::function<QString(const QString& folder, const QString& last)> chooseReport;

    // Controls, by their role.
    QTableView* table = nullptr;
    QPushButton* readButton = nullptr;
    QPushButton* copyButton = nullptr;
    QPushButton* openButton = nullptr;
    QPushButton* saveButton = nullptr;
    QPushButton* writeButton = nullptr;
    QPushButton* checkButton = nullptr;
    QPushButton* cancelButton = nullptr;
    QPushButton* enterButton = nullptr;  // offered after a refused write
    QPushButton* batchButton = nullptr;
    QPushButton* historyButton = nullptr;
    // The history view (unit_sheet_history.cpp), made at the first click.
    QDialog* historyView = nullptr;
    QLabel* historyCaption = nullptr;
    QTableWidget* historyTable = nullptr;
    // The batch's panel: its state in big letters, what it means, the
    // running count and Stop.
    QWidget* batchPanel = nullptr;
    QLabel* batchBig = nullptr;
    QLabel* batchDetail = nullptr;
    QLabel* batchCount = nullptr;
    QPushButton* stopButton = nullptr;
    QProgressBar* progressBar = nullptr;
    QLabel* statusLabel = nullptr;

    // The table row of parameter row i (group rows sit between them).
    int tableRow(std::size_t i) const;
    // The text of column `column` (0 caption, 1 device, 2 profile, 3 note) of row i.
    QString cellText(std::size_t i, int column) const;
    // Sets the profile value of row i as a user picking or typing it would:
    // a list entry's text, or a number. Empty text clears it.
    bool editConfig(std::size_t i, const QString& text);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void build();
    void buildBatchPanel();  // unit_sheet_batch.cpp
    void updateTitle();
    // A profile was opened or saved as `path` (the title names it);
    // unit_sheet_files.cpp, with the clicks that open and save.
    void profileFileIs(const QString& path);
    // The engine's model changed: the table, the buttons and the title follow.
    void refresh();
    void updateButtons();
    void onStarted(UnitSheetEngine::Run run);
    void onProgress(int done, int total);
    void onFinished(UnitSheetEngine::Run run, UnitSheetEngine::End end);
    void copyClicked();
    void openClicked();
    // Save As: asks for the file.
    bool saveClicked();
    // Saves to the profile in hand; Save As when there is none.
    bool saveInPlace();
    // Unsaved profile edits before they would be lost: `question` (with %1
    // for the file) asks to save, discard (the column goes back to the
    // file's) or cancel; true to go on.
    bool unsavedSettled(const QString& question);
    void enterClicked();
    void batchClicked();
    void historyClicked();
    // The batch panel after a change of the batch: its big text and line,
    // its count, and the warning after a unit whose write ended early.
    void onBatchChanged();
    void showBatchPanel(const UnitSheetEngine::BatchStatus& b, bool running);
    void showBatchCount(const UnitSheetEngine::BatchStatus& b);
    void warnOfEarlyEnd(const UnitSheetEngine::BatchStatus& b, bool running);
    void setStatus(const QString& text);
    // Text as a label shows it: a cause may carry a server's or a
    // certificate's words, so each line's controls are escaped (the line
    // breaks the sheet itself puts in stay).
    static QString Shown(const QString& text);

    SheetLink& link_;
    std::unique_ptr<UnitSheetEngine> engine_;
    qm571::sheet::SheetTable* tableModel_ = nullptr;
    QString folder_;
    QString reportPath_;          // the last batch report chosen
    QString profilePath_;         // the profile opened or saved last
    long long lastWarned_ = 0;    // the batch's unit whose mixed settings were told
    bool offerEnter_ = false;     // a write was refused: the waiting enter is offered
    bool resumeOnEnter_ = false;  // the waiting enter was started from here
    std::shared_ptr<const journal::Journal> journal_;
    // The journal could not be written: said once, with the next status.
    QString journalNote_;
};

}  // namespace qm571
