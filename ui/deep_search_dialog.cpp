/*
 * Implements CDeepSearch, the Deep mode of FsModeDialog. It adds a found-file-system list to the
 * list stack and, in the right column, a file-system choice with a RangeControls panel. Selecting
 * a drive item sets the choice and the range; a recognised item also fills the found list and
 * keeps its device path, start sector and sector count. prepareScan checks the choice and range,
 * stores the target in the session and hides the controls. runScan readies the session on the
 * worker, adds recognised NTFS rows and runs the deep search, and choosingDriveAgain shows the
 * controls again.
 */
#include "ui/deep_search_dialog.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QStackedWidget>
#include <QTreeWidget>

#include <algorithm>
#include <array>

#include "common/text.h"
#include "device/logical_drive_search.h"
#include "device/partition_table.h"
#include "fsrecovery/deep_search.h"
#include "ui/controls/range_controls.h"
#include "ui/drive_tree_view.h"
#include "fsrecovery/folder_listing.h"
#include "ui/message_box.h"
#include "ui/qt_sink.h"
#include "ui/small_windows.h"

namespace snapmend::ui {

namespace {

// The file-system choice's entries, in order; the last one cannot be scanned.
constexpr std::array kFileSystems = {device::FileSystem::Fat16, device::FileSystem::Fat32, device::FileSystem::Ntfs,
                                     device::FileSystem::Unknown};
// The index of Unknown in kFileSystems; prepareScan rejects it and every index after it.
constexpr int kUnknownChoice = 3;

} // namespace

CDeepSearch::CDeepSearch(QWidget* mainDialog, LaunchOptions options)
    : FsModeDialog(Mode::Deep, mainDialog, std::move(options)) {
    setObjectName(QStringLiteral("CDeepSearch"));

    m_foundView = new QTreeWidget(this);
    m_foundView->setObjectName(QStringLiteral("foundFsView"));
    m_foundView->setRootIsDecorated(false);
    QStringList headers;
    for (const auto& h : device::foundFsColumns()) headers << QString::fromStdString(h);
    headers.removeFirst();  // "SNo" stays in the hidden list only
    m_foundView->setHeaderLabels(headers);
    // Counted after "SNo" was removed: the first five shown columns get 75 pixels, and the rest
    // are hidden.
    for (int c = 0; c < headers.size(); ++c) {
        if (c < 5) m_foundView->setColumnWidth(c, 75);
        else m_foundView->setColumnHidden(c, true);
    }
    m_listStack->addWidget(m_foundView);

    auto* controls = new QWidget(this);
    auto* grid = new QGridLayout(controls);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->addWidget(new QLabel(QStringLiteral("Search selected Drive's file system as:"), controls), 0, 0, 1, 2);
    m_fsChoice = new QComboBox(controls);
    m_fsChoice->setObjectName(QStringLiteral("fileSystemChoice"));
    for (const auto fs : kFileSystems) m_fsChoice->addItem(QString::fromLatin1(device::toText(fs)));
    // The choice starts at Unknown, which prepareScan refuses until a drive selection or the user
    // picks a file system.
    m_fsChoice->setCurrentIndex(3);
    grid->addWidget(m_fsChoice, 0, 2, 1, 2);
    m_range = new RangeControls(controls);
    grid->addWidget(m_range, 1, 0, 1, 4);
    m_rightColumn->addWidget(controls);
    // The whole container is kept, so hiding it hides the file-system choice together with the
    // range.
    m_rangeControls = controls;
}

CDeepSearch::~CDeepSearch() {
    // The scan and the logical drive search read this window's found-file-system list.
    stopWorkers();
}

void CDeepSearch::setRange(std::uint64_t start, std::uint64_t end, std::uint64_t min, std::uint64_t max) {
    m_range->setRange(start, end, min, max);
}

QLineEdit* CDeepSearch::startSectorEdit() const { return m_range->startEdit(); }
QLineEdit* CDeepSearch::endSectorEdit() const { return m_range->endEdit(); }
CRangeSlider* CDeepSearch::rangeSlider() const { return m_range->slider(); }

// Always holds a value: an empty End field gives 0.
std::optional<std::uint64_t> CDeepSearch::rangeEndSector() const { return m_range->end(); }

void CDeepSearch::chooseFileSystem(device::FileSystem fs) {
    // A file system missing from the list, such as None, selects the Unknown entry.
    const auto it = std::find(kFileSystems.begin(), kFileSystems.end(), fs);
    m_fsChoice->setCurrentIndex(it == kFileSystems.end() ? kUnknownChoice : static_cast<int>(it - kFileSystems.begin()));
}

// A rebuilt drive list drops the found-file-system table, its view and the remembered recognised
// path.
void CDeepSearch::driveListRebuilt() {
    FsModeDialog::driveListRebuilt();
    m_foundFs = WorkTable(device::foundFsColumns());
    m_foundView->clear();
    m_recognisedPath.clear();
}

// Results are read from the back; entries whose choice is None are passed over.
void CDeepSearch::partitionSearchEnded(const std::vector<device::PartitionSearchResult>& results) {
    // The choice follows the first partition of the disk searched last.
    for (auto it = results.rbegin(); it != results.rend(); ++it)
        if (it->fileSystemChoice != device::FileSystem::None) {
            chooseFileSystem(it->fileSystemChoice);
            return;
        }
}

// A recognised item refills the found view even when its result is invalid, and leaves the range
// unchanged in that case. A hard disk gets 0 up to its sector count, a logical drive 0 up to its
// end, and a partition its own start and end as both range and limits.
void CDeepSearch::driveItemSelected(ItemId id, const device::DriveSelection& sel) {
    if (sel.recognised) {
        const auto rs = device::selectRecognisedItem(m_drives, id, m_foundFs, m_drives.logDriveTable);
        m_foundView->clear();
        for (const auto& row : rs.view) {
            QStringList cells;
            for (const auto& c : row) cells << QString::fromStdString(c);
            m_foundView->addTopLevelItem(new QTreeWidgetItem(cells));
        }
        m_listStack->setCurrentWidget(m_foundView);
        m_selectedLabel.clear();
        if (!rs.valid) return;
        chooseFileSystem(rs.fileSystemChoice);
        // The range's limits run from sector 0 to the drive's sector count, not just over the item
        // itself.
        setRange(rs.startSector, rs.endSector, 0, rs.maxSector);
        m_recognisedPath = rs.logicalDevicePath;
        m_recognisedStart = rs.listedStartSector;
        m_recognisedDriveSectors = rs.maxSector;
        return;
    }
    if (!sel.target) return;
    const auto& t = *sel.target;
    if (sel.targetKind == device::TargetKind::HardDisk) {
        const auto& parts = t.partitionFileSystems;
        chooseFileSystem(parts.empty() ? device::FileSystem::Unknown : parts.front());
        const auto* record = m_drives.record(id);
        // The record's sector text wins; without a record, the target's end sector is used.
        const std::uint64_t sectors = record ? parseU64(record->sectors) : t.end;
        setRange(0, sectors, 0, sectors);
    } else if (sel.targetKind == device::TargetKind::Logical) {
        chooseFileSystem(t.fileSystem);
        setRange(0, t.end, 0, t.end);
    } else if (sel.targetKind == device::TargetKind::Partition) {
        chooseFileSystem(t.fileSystem);
        setRange(t.start, t.end, t.start, t.end);
    }
}

// Returns false, with no worker started, when the selected item has no record or is not a valid
// tree item. The result lives in a shared_ptr held by both lambdas, so it outlives whichever runs
// last.
bool CDeepSearch::startLogicalDriveSearch() {
    const auto* record = m_drives.record(m_selectedItem);
    if (!record || !m_drives.tree.valid(m_selectedItem)) return false;
    device::LogicalSearchRequest request;
    request.logicalDevicePath = m_selection.logicalDevicePath;
    request.driveItem = m_selectedItem;
    request.endSector = parseU64(record->endSector);
    auto result = std::make_shared<device::LogicalSearchResult>();
    startLogicalSearchWorker(
        [this, request, result](std::stop_token stop) {
            *result = device::searchLogicalDrive(devices(), m_drives, m_foundFs, request, *searchSink(), stop);
        },
        [this, result] {
            // kNoItem means no item was added, so the tree selection is left alone.
            if (result->lastAdded != kNoItem) {
                m_driveTree->selectId(result->lastAdded);
                m_driveTree->setFocus();
            }
            notice(QString::fromStdString(result->message));
        });
    return true;
}

bool CDeepSearch::prepareScan() {
    if (m_selection.targetKind != device::TargetKind::Recognised && !m_selection.target) return false;
    // Clamping first keeps the start and end passed to setRangeTarget inside the limits, and shows
    // them corrected in the fields.
    m_range->clampTyped();
    const int fsChoice = m_fsChoice->currentIndex();
    // Rejects both no selection (-1) and Unknown (3), then moves focus to the choice.
    if (fsChoice < 0 || fsChoice >= kUnknownChoice) {
        notice(QString::fromLatin1(fsrecovery::kSelectFileSystemType.data(),
                                   static_cast<qsizetype>(fsrecovery::kSelectFileSystemType.size())));
        m_fsChoice->setFocus();
        return false;
    }
    device::TargetSelection sel;
    // A recognised item uses the remembered path and start sector, with the drive's sector count
    // as its end.
    if (m_selection.targetKind == device::TargetKind::Recognised) {
        sel.kind = device::TargetKind::Recognised;
        sel.logicalDevicePath = m_recognisedPath;
        sel.start = m_recognisedStart;
        sel.end = m_recognisedDriveSectors;
    } else {
        sel = *m_selection.target;
    }
    device::TargetState state;
    const auto outcome =
        device::setRangeTarget(state, sel, mode(), m_range->start(), m_range->end(), m_range->min(), m_range->max());
    if (!outcome) {
        notice(QString::fromStdString(outcome.error().detail));
        return false;
    }
    // The chosen file system is written into the state only after setRangeTarget succeeds.
    state.target.fileSystem = kFileSystems[static_cast<std::size_t>(fsChoice)];
    m_session->target = state;
    m_session->logicalDevicePath =
        sel.kind == device::TargetKind::Recognised ? m_recognisedPath : m_selection.logicalDevicePath;
    m_rangeText->setText(QString::fromStdString(outcome->noticePrefix + outcome->rangeText).trimmed());
    // The controls stay hidden while this target is scanned; choosingDriveAgain shows them again.
    m_rangeControls->hide();
    return true;
}

void CDeepSearch::runScan(fsrecovery::Session& session, EngineSink& sink, std::stop_token stop) {
    // Readying the session walks the disk's partition table, so it runs here on the worker.
    if (!fsrecovery::StartDeepSearch(session, sink)) return;
    // Only recognised targets add NTFS rows from the found list before the deep search runs.
    if (session.target.targetKind == device::TargetKind::Recognised)
        device::appendRecognisedDeepNtfsRows(session.DeepNtfsVolumeList, m_foundFs, m_recognisedPath,
                                             m_recognisedDriveSectors);
    fsrecovery::DeepSearchWorker(session, sink, stop);
}

void CDeepSearch::choosingDriveAgain() {
    m_rangeControls->show();
}

// When interceptNotice returns true, the modal CAdvanceDlg is not opened.
void CDeepSearch::showNothingFound() {
    if (interceptNotice(QString::fromLatin1(fsrecovery::kDeepNothingFound.data(),
                                            static_cast<qsizetype>(fsrecovery::kDeepNothingFound.size()))))
        return;
    CAdvanceDlg window(this);
    window.exec();
}

} // namespace snapmend::ui
