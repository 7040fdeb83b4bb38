// The part Basic Search and Deep Search share on top of the mode frame: the scan on a worker with
// Stop, the recovered-folder tree with its check boxes, the folder listing into the item list,
// Back to the drive tree, the result buttons and the close box's save-log question.
#pragma once

#include <memory>
#include <stop_token>
#include <thread>

#include "common/work_table.h"
#include "fsrecovery/folder_listing.h"
#include "fsrecovery/session.h"
#include "ui/mode_frame.h"
#include "ui/models/work_table_model.h"


namespace snapmend::ui {

class CColoredListCtrl;
class CPopulate;

// The rows of the folder listed last, copied off the session so the view never reads what a
// worker writes; folders and deleted items look apart.
class ListingModel final : public WorkTableModel {
    Q_OBJECT
public:
    explicit ListingModel(QObject* parent = nullptr) : WorkTableModel(parent) {}
    QVariant data(const QModelIndex& index, int role) const override;
};

class FsModeDialog : public ModeFrame {
    Q_OBJECT
public:
    FsModeDialog(Mode mode, QWidget* mainDialog, LaunchOptions options);
    ~FsModeDialog() override;

    // The session's state belongs to whichever worker runs; read it only while none does.
    fsrecovery::Session& session() { return *m_session; }
    CTreeClass* recoveredTree() const { return m_recoveredTree; }
    // Shows listing() through a sorting proxy: map its indexes with sourceIndex().
    CColoredListCtrl* itemList() const { return m_itemList; }
    ListingModel* listing() const { return m_listing; }
    ItemId listedFolder() const { return m_listedItem; }
    // Rows of the item list the user selected, in view order.
    std::vector<int> selectedRows() const;

    bool scanRunning() const { return m_scanRunning; }
    bool listingRunning() const { return m_listingRunning; }
    // The last listing's rows are all in the item list (they are shown a batch per event-loop turn).
    bool listingShown() const { return !m_listing->filling(); }
    bool hasRecoveredItems() const;

    // Long actions of the saving windows, so the window's checks can refuse what clashes with them.
    enum class Busy { Save, LogLoad, LogWrite, Open };
    void setBusy(Busy what, bool on);
    bool busy(Busy what) const { return m_busy[static_cast<int>(what)]; }
    bool logSaved() const { return m_logSaved; }
    void setLogSaved(bool saved) { m_logSaved = saved; }

    // A log was loaded into the session: show its tree and list "Root".
    void showLoadedResults();
    // A log could not be used: back to choosing a drive.
    void returnToDriveTree();

    bool resultsBusy() const override;

public Q_SLOTS:
    void stop();
    void saveLog();

Q_SIGNALS:
    void scanFinished();
    void listingFinished();

protected:
    // Checks the selection and fills the session's target on the GUI thread; false starts nothing.
    virtual bool prepareScan() = 0;
    // The mode's run, on the scan worker.
    virtual void runScan(fsrecovery::Session& session, EngineSink& sink, std::stop_token stop) = 0;
    virtual void showNothingFound() = 0;
    // Back to choosing a drive after results.
    virtual void choosingDriveAgain() {}

    void next() override;
    bool backFromResults() override;
    bool confirmClose() override;
    void stopWorkers() override;
    void requestStopWorkers() override;
    void driveListRebuilt() override;
    void loadPendingLog(const QString& path) override;
    bool refreshRefused() const override;

    void startScan();
    QtSink* scanSink() const { return m_scanSink; }
    std::unique_ptr<fsrecovery::Session> m_session;

private:
    void scanEnded();
    void showResultsView();
    void startListing(ItemId item);
    void checkClicked(ItemId item);
    void clearItemList();
    void setResultButtonsEnabled(bool on);

    CTreeClass* m_recoveredTree;
    CColoredListCtrl* m_itemList;
    ListingModel* m_listing;
    QLabel* m_currentFolder;
    QPushButton* m_saveButton;
    QPushButton* m_loadLogButton;
    QPushButton* m_saveLogButton;
    CPopulate* m_populate;
    QtSink* m_scanSink;
    QtSink* m_listSink;
    std::jthread m_scanThread;
    std::jthread m_listThread;
    bool m_scanRunning = false;
    bool m_stopping = false;
    bool m_listingRunning = false;
    bool m_logSaved = false;
    bool m_busy[4] = {};
    ItemId m_listedItem = kNoItem;
    ItemId m_pendingListing = kNoItem;
    bool m_fillingListing = false;  // listingFinished is due when the item list is filled
    QString m_savedTitle;
};

} // namespace snapmend::ui
