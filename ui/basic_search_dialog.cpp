#include "ui/basic_search_dialog.h"

#include <QLabel>

#include "device/partition_search.h"
#include "device/scan_target.h"
#include "fsrecovery/basic_search.h"
#include "fsrecovery/folder_listing.h"
#include "ui/message_box.h"
#include "ui/small_windows.h"

namespace snapmend::ui {

CBasicSearch::CBasicSearch(QWidget* mainDialog, LaunchOptions options)
    : FsModeDialog(Mode::Basic, mainDialog, std::move(options)) {
    setObjectName(QStringLiteral("CBasicSearch"));
    connect(this, &FsModeDialog::scanFinished, this, &CBasicSearch::scanDone);
}

bool CBasicSearch::prepareScan() {
    if (!m_selection.target) return false;
    if (m_selection.targetKind == device::TargetKind::HardDisk) {
        // A whole disk is scanned only when the user says so.
        const auto text = [](std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); };
        if (askChoice(this, text(device::kWholeDiskPrompt), text(device::kSearchWholeDriveButton),
                      text(device::kGoBackButton)) != Answer::Yes)
            return false;
    }
    device::TargetState state;
    const auto outcome = device::setTargetFromSelection(state, *m_selection.target, mode());
    if (!outcome) {
        notice(QString::fromStdString(outcome.error().detail));
        return false;
    }
    fsrecovery::LeaveBasicResults(*m_session);
    m_session->target = state;
    m_session->logicalDevicePath = m_selection.logicalDevicePath;
    m_session->waitingSearch.reset();
    m_session->waitingSearchEntry = nullptr;
    // A disk without partitions may have lost its table: when its NTFS boot sectors give nothing,
    // the scan first searches the disk and takes the first partition found. The drive tree is
    // left as it is (the worker must not write the list the window shows).
    const device::TargetSelection& sel = *m_selection.target;
    const auto* record = m_drives.record(m_selectedItem);
    if (sel.kind == device::TargetKind::HardDisk && sel.partitionFileSystems.empty() && record &&
        m_drives.tree.parent(m_selectedItem) == m_drives.physicalGroup) {
        device::PartitionSearchRequest request;
        request.disk = sel.diskIndex;
        request.devicePath = state.devicePath;
        request.diskItem = m_selectedItem;
        request.geometry = device::searchGeometryFromText(record->cylinders, record->heads, record->sectorsPerTrack);
        request.diskTotalSectors = sel.diskTotalSectors;
        request.mode = modeName();
        m_session->waitingSearch = request;
    }
    m_rangeText->setText(QString::fromStdString(outcome->noticePrefix + outcome->rangeText).trimmed());
    return true;
}

void CBasicSearch::runScan(fsrecovery::Session& session, EngineSink& sink, std::stop_token stop) {
    m_summary = fsrecovery::BasicSearchWorker(session, sink, stop);
}

void CBasicSearch::scanDone() {
    // The range shown was the whole disk's; say which partition the search found and scanned.
    if (!m_summary.partitionSearched || !m_summary.partitionFound) return;
    const auto& t = m_session->target.target;
    m_rangeText->setText(QString::fromStdString(device::searchRangeText(t.startSector, t.endSector)));
}

void CBasicSearch::showNothingFound() {
    if (interceptNotice(QString::fromLatin1(fsrecovery::kBasicNothingFound.data(),
                                            static_cast<qsizetype>(fsrecovery::kBasicNothingFound.size()))))
        return;
    CMsgStand window(this);
    window.exec();
}

} // namespace snapmend::ui
