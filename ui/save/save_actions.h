// The save, open and log actions of the Basic Search and Deep Search dialogs: their guards, their
// windows, and the worker each one runs its engine on. A dialog owns one SaveActions, lends it
// its session and state through ResultsHost, and calls the entry points from its buttons and
// menus. While busy() a worker owns the session: the dialog must neither change it nor let its
// views read it (busyChanged tells when).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <thread>
#include <vector>

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>

#include "common/item_tree.h"
#include "fsrecovery/session.h"
#include "saving/log_reload.h"
#include "saving/open_action.h"
#include "saving/save_context.h"
#include "saving/save_walk.h"

class QDialog;
class QTimer;
class QWidget;

namespace snapmend::ui {

class CountingWindow;
class SaveProgressWindow;
class OpenProgressWindow;
class QtSink;

// What a Basic or Deep Search dialog lends its actions.
class ResultsHost {
public:
    virtual ~ResultsHost() = default;
    virtual QWidget* dialog() = 0;
    virtual fsrecovery::Session& session() = 0;
    virtual saving::LogMode logMode() const = 0;
    virtual std::uint64_t recoveredItems() const = 0;  // the mode's recovered-item count
    virtual bool scanRunning() const = 0;              // a scan of the mode or the partition search
    // After a guard message: a dialog whose load or partition search still runs disables its drive
    // tree again and brings the partition-search window to the front.
    virtual void afterGuardMessage() {}
    // The folder whose files the item list shows now.
    virtual ItemId listedFolder() {
        const auto& s = session();
        return s.lastListedItem != kNoItem ? s.lastListedItem : s.recovered.tree.firstItem();
    }
    // The identities of the attached media a log is written with and re-found by.
    virtual saving::MediaTables mediaTables() { return saving::attachedMediaTables(session().devices); }
};

// The Open action's counter and temporary folder, one for the whole run of the program; the exit
// clean-up removes the files it names.
saving::OpenState& sharedOpenState();

class SaveActions : public QObject {
    Q_OBJECT
public:
    explicit SaveActions(ResultsHost& host, QObject* parent = nullptr);
    ~SaveActions() override;

    // Entry points.
    void save();                                   // the "Save" button: the checked folders
    void saveCheckedFromTree();                    // the tree menu's "Save"
    void saveRows(std::vector<std::size_t> rows);  // the list menu's "Save" (rows of session.itemList)
    void open(std::size_t row);                    // "Open", and a double-click on a row with a type
    void saveLog();                                // "Save Log"
    // "Load Log"; a path given (a log handed over at start or by the other mode) loads without asking.
    void loadLog(const QString& path = {});
    // The close box's offer: writes the log and waits for it, keeping the GUI responsive.
    bool saveLogAndWait();

    // Popup menus at a global position; listRows are the selected rows.
    void showTreeMenu(const QPoint& globalPos);
    void showListMenu(const QPoint& globalPos, std::vector<std::size_t> listRows);

    enum class Activity { Save, LogLoad, LogWrite, Open };
    bool busy() const { return m_busy; }
    // Asks the running worker to stop and waits for it (closing the dialog).
    void stopAndWait();

    // Choosers for paths; tests replace them. An empty result means Cancel.
    std::function<QString()> chooseDestination;
    std::function<QString()> chooseLogToSave;
    std::function<QString()> chooseLogToLoad;

    saving::SaveContext& context() { return m_ctx; }
    saving::LogLoadState& logState() { return *m_logState; }
    void setLogState(saving::LogLoadState* state) { m_logState = state ? state : &m_ownLogState; }

    // The windows of the action running now (null otherwise); for tests and screenshots.
    CountingWindow* countingWindow() const;
    SaveProgressWindow* progressWindow() const;

Q_SIGNALS:
    void busyChanged(bool busy);
    void activityChanged(snapmend::ui::SaveActions::Activity activity, bool running);
    void saveFinished(const snapmend::saving::SaveSummary& summary);
    // "Open" on a folder row: the dialog selects this tree item.
    void folderOpened(snapmend::ItemId item);
    void logSaved();
    void logWriteFailed();
    // A load ended. Loaded: show the results (the tree is in the session). SwitchMode: open the
    // other mode's dialog, which loads logState().pendingLogPath at once. endProgram: quit.
    // Anything else: return to the drive tree.
    void logLoadFinished(const snapmend::saving::LoadOutcome& outcome);
    // The hint line's text while a save runs, and empty when it ends.
    void hintChanged(const QString& hint);
    // Status lines of a load: the search range, the busy text, the "%llu Folders, %llu Files" counts.
    void fieldChanged(snapmend::Field which, const QString& text);

private:
    enum class SaveWhat { Checked, Rows };
    bool guardSave();
    void startSave(SaveWhat what, std::vector<std::size_t> rows);
    void finishSave(const saving::SaveSummary& summary, const QString& destination);
    void pollProgress();
    void setBusy(bool busy, Activity activity = Activity::Save);
    void joinWorker();
    void info(const QString& text, QWidget* owner = nullptr);
    QString askDestination();
    void finishLoad(const saving::LoadOutcome& outcome);

    ResultsHost& m_host;
    saving::SaveContext m_ctx;
    saving::LogLoadState m_ownLogState;
    saving::LogLoadState* m_logState = &m_ownLogState;
    QtSink* m_sink = nullptr;
    std::shared_ptr<class SaveProgressFeed> m_feed;
    QPointer<CountingWindow> m_counting;
    QPointer<SaveProgressWindow> m_progress;
    QPointer<OpenProgressWindow> m_openWindow;
    QPointer<QDialog> m_pleaseWait;
    QTimer* m_timer = nullptr;
    bool m_busy = false;
    Activity m_activity = Activity::Save;
    std::jthread m_worker;  // last member: joined before the rest goes
};

} // namespace snapmend::ui

Q_DECLARE_METATYPE(snapmend::saving::SaveSummary)
Q_DECLARE_METATYPE(snapmend::saving::LoadOutcome)
