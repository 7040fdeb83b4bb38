#include "ui/basic_search_dialog.h"

#include <QLabel>

#include "fsrecovery/basic_search.h"
#include "fsrecovery/folder_listing.h"
#include "ui/message_box.h"
#include "ui/small_windows.h"

namespace snapmend::ui {

CBasicSearch::CBasicSearch(QWidget* mainDialog, LaunchOptions options)
    : FsModeDialog(Mode::Basic, mainDialog, std::move(options)) {
    setObjectName(QStringLiteral("CBasicSearch"));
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
    m_rangeText->setText(QString::fromStdString(outcome->noticePrefix + outcome->rangeText).trimmed());
    return true;
}

void CBasicSearch::runScan(fsrecovery::Session& session, EngineSink& sink, std::stop_token stop) {
    fsrecovery::BasicSearchWorker(session, sink, stop);
}

void CBasicSearch::showNothingFound() {
    if (interceptNotice(QString::fromLatin1(fsrecovery::kBasicNothingFound.data(),
                                            static_cast<qsizetype>(fsrecovery::kBasicNothingFound.size()))))
        return;
    CMsgStand window(this);
    window.exec();
}

} // namespace snapmend::ui
