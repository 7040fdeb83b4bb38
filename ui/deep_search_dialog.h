// The Deep Search window: reads every sector of a chosen range for the boot sectors, directory
// clusters and file records of the file system the user names, and rebuilds their folders. A
// logical drive can first be searched for file systems that once lay on it ("Recognised" items).
#pragma once

#include <QPointer>

#include "common/work_table.h"
#include "ui/fs_mode_dialog.h"

class QComboBox;
class QLineEdit;
class QTreeWidget;

namespace snapmend::ui {

class CRangeSlider;
class RangeControls;

class CDeepSearch final : public FsModeDialog {
    Q_OBJECT
public:
    CDeepSearch(QWidget* mainDialog, LaunchOptions options);
    ~CDeepSearch() override;

    QComboBox* fileSystemChoice() const { return m_fsChoice; }
    RangeControls* rangeControls() const { return m_range; }
    QLineEdit* startSectorEdit() const;
    QLineEdit* endSectorEdit() const;
    CRangeSlider* rangeSlider() const;
    QTreeWidget* foundFsView() const { return m_foundView; }
    const WorkTable& foundFsList() const { return m_foundFs; }

    // The range controls: the chosen [start, end) inside [min, max].
    void setRange(std::uint64_t start, std::uint64_t end, std::uint64_t min, std::uint64_t max);
    // The choice's entry for a file system: FAT16, FAT32, NTFS, otherwise "Unknown".
    void chooseFileSystem(device::FileSystem fs);

protected:
    bool prepareScan() override;
    void runScan(fsrecovery::Session& session, EngineSink& sink, std::stop_token stop) override;
    void showNothingFound() override;
    void driveItemSelected(ItemId id, const device::DriveSelection& selection) override;
    bool startLogicalDriveSearch() override;
    void choosingDriveAgain() override;
    void driveListRebuilt() override;
    void partitionSearchEnded(const std::vector<device::PartitionSearchResult>& results) override;
    std::optional<std::uint64_t> rangeEndSector() const override;

private:
    QComboBox* m_fsChoice;
    RangeControls* m_range;
    QWidget* m_rangeControls;
    QTreeWidget* m_foundView;
    WorkTable m_foundFs;
    // What a Deep Search on a "Recognised" item reads.
    std::string m_recognisedPath;
    std::uint64_t m_recognisedStart = 0;
    std::uint64_t m_recognisedDriveSectors = 0;
};

} // namespace snapmend::ui
