// The Basic Search window: rebuilds the directory tree of the selected FAT16, FAT32 or NTFS
// partition, drive or disk from its file system.
#pragma once

#include "fsrecovery/basic_search.h"
#include "ui/fs_mode_dialog.h"

namespace snapmend::ui {

class CBasicSearch final : public FsModeDialog {
    Q_OBJECT
public:
    CBasicSearch(QWidget* mainDialog, LaunchOptions options);

protected:
    bool prepareScan() override;
    void runScan(fsrecovery::Session& session, EngineSink& sink, std::stop_token stop) override;
    void showNothingFound() override;

private:
    void scanDone();

    fsrecovery::BasicSearchSummary m_summary;  // written by the scan worker, read once it ended
};

} // namespace snapmend::ui
