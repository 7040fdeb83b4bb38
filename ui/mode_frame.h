// The frame every recovery mode's window shares: the drive tree on the left, the property list (or
// the mode's result view) on the right, the hint line, the progress fields and the button row, with
// drive listing, the partition search, Refresh Tree, Back and the close box. Basic and Deep Search
// add their result views on top (FsModeDialog); the carving modes will add theirs.
#pragma once

#include <QDialog>
#include <QPointer>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "common/engine_sink.h"
#include "device/drive_enum.h"
#include "device/partition_search.h"
#include "ui/media_set.h"
#include "ui/mode.h"
#include "ui/mode_launch.h"

class QGroupBox;
class QHBoxLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTreeWidget;
class QVBoxLayout;

namespace snapmend::ui {

class CNoDevice;
class CTreeClass;
class RemovableDiskWatch;
class UDisksAccess;
class PartitionSearchWindow;
class QtSink;

// Hint-line texts of the mode windows.
extern const char* const kHintChooseDrive;
extern const char* const kHintScanRunning;
extern const char* const kHintResults;
extern const char* const kHintCarvingRunning;
extern const char* const kHintCarvingResults;
extern const char* const kHintSaving;

extern const char* const kRefreshRefused;
extern const char* const kExitQuestion;

class ModeFrame : public QDialog {
    Q_OBJECT
public:
    ModeFrame(Mode mode, QWidget* mainDialog, LaunchOptions options);
    ~ModeFrame() override;

    Mode mode() const { return m_mode; }
    // "Basic Search", "Deep Search", ...
    const std::string& modeName() const { return m_modeName; }

    // Lists the drives (on a worker) and, once they are there, shows them; then starts the
    // automatic partition search or a pending log. Called once, after construction.
    void initialise();

    bool enumerating() const { return m_enumerating; }
    bool partitionSearchRunning() const { return m_searchRunning; }
    // What a scan or a load of this window would keep the drive tree from changing for.
    virtual bool resultsBusy() const { return false; }

    CTreeClass* driveTree() const { return m_driveTree; }
    const device::DriveList& driveList() const { return m_drives; }
    const device::DeviceMap& devices() const { return *m_media.devices; }
    const MediaSet& media() const { return m_media; }
    QTreeWidget* propertyList() const { return m_propertyList; }
    QPushButton* nextButton() const { return m_nextButton; }
    QPushButton* backButton() const { return m_backButton; }
    QPushButton* stopButton() const { return m_stopButton; }
    QPushButton* refreshButton() const { return m_refreshButton; }
    QPushButton* searchButton() const { return m_searchButton; }
    QLabel* hintLine() const { return m_hint; }
    QLabel* statusLine() const { return m_statusLine; }
    PartitionSearchWindow* partitionSearchWindow() const { return m_searchWindow; }
    device::TargetKind targetKind() const { return m_targetKind; }
    int startedScans() const { return m_startedScans; }

    void setHint(const QString& text);
    // Puts an engine field's text into its control.
    void showField(snapmend::Field which, const QString& text);
    void showProgress(quint64 done, quint64 total);

    // The bar offering a refresh once removable disks came or went.
    QWidget* diskChangeBar() const { return m_diskChangeBar; }

    // Attaches an image as a disk or a volume and lists the drives again (the tree's context menu).
    void attachImage(const QString& path, bool volume);

public Q_SLOTS:
    void selectDriveItem(snapmend::ItemId id);
    void refreshTree();
    // Compares the removable disks with the listed ones and offers a refresh (a timer calls it).
    void checkDisks();
    void startPartitionSearch();
    void stopPartitionSearch();
    void back();

Q_SIGNALS:
    // The drive list is (re)built and shown.
    void drivesListed();
    void partitionSearchFinished();

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

    // Hooks of the modes.
    virtual void next() {}
    // Back while results are shown: return to choosing a drive. False when there are none.
    virtual bool backFromResults() { return false; }
    // A drive-tree item was selected while no scan has been started.
    virtual void driveItemSelected(ItemId, const device::DriveSelection&) {}
    // Deep Search starts the logical drive search for a logical drive; others refuse.
    virtual bool startLogicalDriveSearch() { return false; }
    // The drive list was rebuilt (all per-list state is gone).
    virtual void driveListRebuilt() {}
    // A partition search ended (after the tree shows its items).
    virtual void partitionSearchEnded(const std::vector<device::PartitionSearchResult>&) {}
    // The close box: questions of the mode before "exit from Snapmend?". False keeps the window.
    virtual bool confirmClose() { return true; }
    // Stops and joins every worker of the mode (the window's end).
    virtual void stopWorkers();
    // Asks every worker of the mode to stop without waiting for it (the close box's Yes): a read
    // stuck on a dying card must not freeze the windows; the window's end joins them.
    virtual void requestStopWorkers();
    // A pending log to load at once (Basic and Deep Search).
    virtual void loadPendingLog(const QString&) {}
    // Whether a refresh must be refused now.
    virtual bool refreshRefused() const { return m_startedScans > 0; }
    // Deep Search's end-sector box, read by the partition search's checks.
    virtual std::optional<std::uint64_t> rangeEndSector() const { return std::nullopt; }

    // Runs a logical drive search on the partition-search worker; finished runs on this thread.
    void startLogicalSearchWorker(std::function<void(std::stop_token)> work, std::function<void()> finished);
    QtSink* searchSink() const { return m_searchSink; }

    // A medium that cannot be read was chosen: asks the system for access when it can be asked
    // (the drive list is rebuilt with the medium once given), else says what to do.
    void chooseUnreadable(const UnreadableMedium& medium);

    // Shows a notice with caption "Message"; afterwards a running load or partition search keeps
    // the drive tree disabled and its window in front.
    void notice(const QString& text);
    bool question(const QString& text);

    void setButtonsForChoosing();
    void showPropertyRows(const std::vector<device::PropertyRow>& rows, bool physicalDrivesColumns = false);
    void showPlaceholder();
    void setScanProgressVisible(bool visible);
    void resetProgress();
    void leaveMode();

    Mode m_mode;
    std::string m_modeName;
    QPointer<QWidget> m_mainDialog;
    LaunchOptions m_options;
    MediaSources m_sources;

    MediaSet m_media;
    device::DriveList m_drives;
    std::map<ItemId, UnreadableMedium> m_unreadable;
    device::DriveSelection m_selection;
    ItemId m_selectedItem = kNoItem;
    std::string m_selectedLabel;
    device::TargetKind m_targetKind = device::TargetKind::None;
    int m_startedScans = 0;  // scans started since the tree was built; 10 after a log load
    bool m_leaving = false;
    QString m_progressTitle;  // the title's text while it shows progress, empty otherwise
    QString m_titleBeforeProgress;

    // Layout pieces the modes extend.
    QStackedWidget* m_treeStack;
    QStackedWidget* m_listStack;
    CTreeClass* m_driveTree;
    QGroupBox* m_placeholder;
    QTreeWidget* m_propertyList;
    QVBoxLayout* m_rightColumn;
    QLabel* m_hint;
    QLabel* m_statusLine;
    QLabel* m_busyText;
    QLabel* m_rangeText;  // "Search Range : ..." of the running scan
    QWidget* m_progressGroup;
    QLabel* m_sectorCounter;
    QLabel* m_ofTotal;
    QProgressBar* m_progressBar;
    QWidget* m_paramsGroup;
    QLabel* m_paramsCounter;
    QLabel* m_paramsTotal;
    QHBoxLayout* m_buttonRow;
    QHBoxLayout* m_resultButtons;
    QPushButton* m_refreshButton;
    QPushButton* m_searchButton;
    QPushButton* m_stopButton;
    QPushButton* m_backButton;
    QPushButton* m_nextButton;
    PartitionSearchWindow* m_searchWindow;
    CNoDevice* m_noDevice = nullptr;

private:
    void enumerate(bool initial);
    void showDrives(MediaSet media, device::DriveList list, ItemId firstPending, bool initial);
    void startSearchWorker(std::function<std::vector<device::PartitionSearchResult>(std::stop_token)> work);
    void setSearchControls(bool running);
    void runNoDevice();
    bool hasAnyDrive() const;

    bool m_enumerating = false;
    bool m_searchRunning = false;
    bool m_askingAccess = false;
    UDisksAccess* m_udisks;
    std::unique_ptr<RemovableDiskWatch> m_diskWatch;
    QWidget* m_diskChangeBar;
    bool m_initialised = false;
    std::jthread m_enumThread;
    std::jthread m_searchThread;
    QtSink* m_searchSink;
};

} // namespace snapmend::ui
