// The Photo Search window: choose a drive and a sector range, then the options (Thorough pass,
// trimming, destination), then carve, with every picture appearing as a thumbnail as it is closed.
#pragma once

#include <atomic>
#include <memory>
#include <thread>

#include "carving/carve_passes.h"
#include "device/scan_target.h"
#include "ui/carve/listed_counts.h"
#include "ui/carve/system_image_list.h"
#include "ui/mode_frame.h"

class QListWidget;

class QCheckBox;
class QLineEdit;
class QTreeWidget;

namespace snapmend::ui {

class RangeControls;
class CThumbsListCtrl;
class QtSink;

extern const char* const kSelectDriveFirst;
extern const char* const kThoroughLabel;
extern const char* const kTrimLabel;
extern const char* const kDestinationLabel;

class CRawSearch final : public ModeFrame {
    Q_OBJECT
public:
    // Photo Search; Video and Raw Search take a list of types and show type icons instead.
    CRawSearch(QWidget* mainDialog, LaunchOptions options, carving::CarveMode mode = carving::CarveMode::Photo);
    ~CRawSearch() override;

    int page() const { return m_page; }
    bool scanRunning() const { return m_scan.joinable() && !m_scanDone; }
    RangeControls* rangeControls() const { return m_range; }
    QLineEdit* startSectorEdit() const;
    QLineEdit* endSectorEdit() const;
    QCheckBox* thoroughBox() const { return m_thorough; }
    QCheckBox* trimBox() const { return m_trim; }
    QLineEdit* destinationEdit() const { return m_destination; }
    QTreeWidget* summaryList() const { return m_summary; }
    CThumbsListCtrl* thumbsView() const { return m_thumbs; }
    QPushButton* openFolderButton() const { return m_openFolder; }
    const carving::CarveReport& report() const { return m_report; }
    QTreeWidget* extensionList() const { return m_extensions; }
    QListWidget* resultList() const { return m_results; }
    const CSystemImageList& icons() const { return m_icons; }
    // Video and Raw: one row per ticked type, with the hidden columns of the listing.
    QTreeWidget* typeSummary() const { return m_typeSummary; }
    // Photo: the hidden per-extension table ("Extension", "Count", "Folder Name").
    QTreeWidget* extensionTable() const { return m_extensionTable; }
    const ListedCounts& listedCounts() const { return m_listed; }
    QLabel* clearedLabel() const { return m_clearedLabel; }

    // Video and Raw: lists a file the scan closed (on this thread, in the order they were closed).
    void listCarvedFile(const QString& name, const QString& savedPath, carving::CarvePass pass);
    // The start of a pass: the type rows' pass columns go back to their start values.
    void passStarted(carving::CarvePass pass);

    void setRange(std::uint64_t start, std::uint64_t end, std::uint64_t min, std::uint64_t max);
    void stopScan();

Q_SIGNALS:
    void scanFinished();

protected:
    void next() override;
    bool backFromResults() override;
    void driveItemSelected(ItemId id, const device::DriveSelection& selection) override;
    bool resultsBusy() const override { return scanRunning(); }
    bool refreshRefused() const override { return scanRunning(); }
    void stopWorkers() override;
    void requestStopWorkers() override;

private:
    bool checkRange(device::TargetState& state, std::string& rangeText);
    void showOptions(bool visible);
    void startScan();
    void scanEnded();
    void fillExtensionList();
    void fillExtensionTable();
    void clearResultList(carving::CarvePass pass);

    int m_page = 0;
    RangeControls* m_range;
    QWidget* m_options;
    QCheckBox* m_thorough;
    QCheckBox* m_trim;
    QLineEdit* m_destination;
    QTreeWidget* m_summary;
    QLabel* m_clearedLabel;
    CThumbsListCtrl* m_thumbs;
    QPushButton* m_openFolder;

    carving::CarveMode m_carveMode;
    QTreeWidget* m_extensions = nullptr;
    QListWidget* m_results = nullptr;
    QTreeWidget* m_typeSummary = nullptr;
    QTreeWidget* m_extensionTable = nullptr;
    ListedCounts m_listed;
    bool m_stopRequested = false;
    CSystemImageList m_icons;
    device::TargetState m_target;
    carving::CarveReport m_report;
    QtSink* m_sink;
    std::atomic<bool> m_scanDone{false};
    std::jthread m_scan;
};

} // namespace snapmend::ui
