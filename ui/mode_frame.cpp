/*
 * Builds and runs the window that the recovery modes share: a drive tree, a stacked right panel,
 * hint and progress fields and a button row, plus virtual hooks through which each mode adds its
 * own views. Drive listing runs on m_enumThread and partition searches on m_searchThread. Each
 * worker posts its result back with a queued call, which joins the thread and then updates the
 * GUI. The flags m_enumerating, m_searchRunning and m_askingAccess, together with resultsBusy and
 * refreshRefused, block any action that would rebuild the tree or change its selection while the
 * tree is in use. initialise must be called once after construction to list the drives. Leaving
 * goes through leaveMode or the close box, and the destructor stops and joins both workers.
 */
#include "ui/mode_frame.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QGridLayout>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "common/text.h"
#include "device/device_map.h"
#include "ui/disk_watch.h"
#include "ui/drive_tree_view.h"
#include "ui/message_box.h"
#include "ui/qt_sink.h"
#include "ui/services.h"
#include "ui/small_windows.h"
#include "ui/udisks_access.h"

namespace snapmend::ui {

// Shown in the hint line by initialise and setButtonsForChoosing while the user is choosing a
// drive.
const char* const kHintChooseDrive =
    "Select the Drive (from which you want to recover data) from the List of available Physical or Logical Drives in "
    "the left Panel. In case of Deleted or missing Partitions, click on 'Search More Partitions' button to find lost "
    "drives. Select the Drive and click 'Next' Button to continue...";
const char* const kHintScanRunning =
    "You can stop searching Files and Folders by clicking on 'Stop' button. However, it is strongly recommended that "
    "you should allow the software to complete the searching Process.";
const char* const kHintResults =
    "Select Files and Folders from left Panel Directories Tree and Click on 'Save' button to save recovered Files and "
    "Folders.";
const char* const kHintCarvingRunning =
    "To Stop recovery, click on 'Stop' Button or please wait for the process to be completed.";
const char* const kHintCarvingResults =
    "To view the recovered Data, please click on 'Open Containing Folder' button. Or Click on \u2018Back\u2019 Button "
    "to select another disk for recovery.";
const char* const kHintSaving =
    "To stop saving Data press 'Stop' button or Please wait for the process to be completed. It is strongly "
    "recommended that you should allow the software to complete the saving of Data.";
// Shown by attachImage and refreshTree when a refresh is refused because started scans or a busy
// result view still hold the tree.
const char* const kRefreshRefused =
    "Disk scanning process is in progress.\n\nYou can refresh the list of Drives only before starting the scanning "
    "process.";
// Asked by the close box after the mode's own confirmClose questions.
const char* const kExitQuestion = "Do you want to exit from Snapmend?";

namespace {

// Qt reads the std::string as UTF-8.
QString qs(const std::string& s) {
    return QString::fromStdString(s);
}

// How often sysfs is looked at for disks that came or went.
constexpr int kDiskCheckMs = 2000;

// The hint line's light yellow, and the white of the statics.
constexpr const char* kHintStyle = "QLabel { background: #FFFCDF; border: 1px solid #A0A0A0; padding: 3px; }";

// Carries everything the listing worker produces to the GUI thread in one shared object.
struct Listed {
    MediaSet media;
    device::DriveList list;
    // Stays kNoItem when makeDriveTree reports no pending disk; showDrives then starts no
    // automatic search.
    ItemId firstPending = kNoItem;
};

} // namespace

// The dialog has no parent so it is a window of its own, and it deletes itself on close. The main
// dialog is only re-shown and re-enabled from leaveMode.
ModeFrame::ModeFrame(Mode mode, QWidget* mainDialog, LaunchOptions options)
    : QDialog(nullptr), m_mode(mode), m_modeName(modeTitle(mode).toStdString()), m_mainDialog(mainDialog),
      m_options(std::move(options)) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(modeTitle(mode));
    setObjectName(QStringLiteral("ModeFrame"));
    // The media sources are copied out of the options because attachImage and chooseUnreadable
    // later grow them, and every listing reads this copy.
    m_sources.diskImages = m_options.diskImages;
    m_sources.volumeImages = m_options.volumeImages;
    m_sources.mediaDescription = m_options.mediaDescription;
    m_sources.sysfsRoot = m_options.sysfsRoot;
    m_sources.openCheck = m_options.openCheck;

    auto* grid = new QGridLayout(this);

    m_treeStack = new QStackedWidget(this);
    m_driveTree = new CTreeClass(m_treeStack);
    m_driveTree->setObjectName(QStringLiteral("driveTree"));
    m_driveTree->setAttachMenu(true);
    m_treeStack->addWidget(m_driveTree);
    m_treeStack->setMinimumWidth(330);
    grid->addWidget(m_treeStack, 0, 0);

    m_rightColumn = new QVBoxLayout;
    m_listStack = new QStackedWidget(this);
    m_placeholder = new QGroupBox(this);
    {
        auto* l = new QVBoxLayout(m_placeholder);
        auto* text = new QLabel(QString::fromLatin1(device::kSelectDriveHint.data(), device::kSelectDriveHint.size()),
                                m_placeholder);
        text->setAlignment(Qt::AlignCenter);
        l->addWidget(text);
    }
    m_propertyList = new QTreeWidget(this);
    m_propertyList->setObjectName(QStringLiteral("propertyList"));
    m_propertyList->setRootIsDecorated(false);
    m_propertyList->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Value")});
    m_propertyList->setColumnWidth(0, 160);
    m_propertyList->setColumnWidth(1, 325);
    m_listStack->addWidget(m_placeholder);
    m_listStack->addWidget(m_propertyList);
    m_listStack->setMinimumWidth(520);
    m_diskChangeBar = new QFrame(this);
    {
        // m_diskChangeBar is declared as a plain QWidget, so the cast reaches the QFrame created
        // just above it.
        auto* bar = static_cast<QFrame*>(m_diskChangeBar);
        bar->setObjectName(QStringLiteral("diskChangeBar"));
        bar->setStyleSheet(QString::fromLatin1(kHintStyle));
        auto* l = new QHBoxLayout(bar);
        l->setContentsMargins(6, 2, 6, 2);
        l->addWidget(new QLabel(QStringLiteral("A removable disk was connected or removed."), bar), 1);
        auto* refresh = new QPushButton(QStringLiteral("Refresh Tree"), bar);
        refresh->setObjectName(QStringLiteral("diskChangeRefresh"));
        l->addWidget(refresh);
        connect(refresh, &QPushButton::clicked, this, &ModeFrame::refreshTree);
        // The bar starts hidden; checkDisks shows it and showDrives hides it again.
        bar->hide();
    }
    m_rightColumn->addWidget(m_diskChangeBar);
    m_rightColumn->addWidget(m_listStack, 1);
    grid->addLayout(m_rightColumn, 0, 1);

    m_hint = new QLabel(this);
    m_hint->setObjectName(QStringLiteral("hintLine"));
    m_hint->setWordWrap(true);
    m_hint->setStyleSheet(QString::fromLatin1(kHintStyle));
    m_hint->setMinimumHeight(48);
    grid->addWidget(m_hint, 1, 0, 1, 2);

    auto* info = new QHBoxLayout;
    m_statusLine = new QLabel(this);
    m_statusLine->setObjectName(QStringLiteral("statusLine"));
    m_busyText = new QLabel(this);
    m_busyText->setObjectName(QStringLiteral("busyText"));
    m_rangeText = new QLabel(this);
    m_rangeText->setObjectName(QStringLiteral("rangeText"));
    info->addWidget(m_statusLine);
    info->addSpacing(20);
    info->addWidget(m_rangeText);
    info->addStretch();
    info->addWidget(m_busyText);
    grid->addLayout(info, 2, 0, 1, 2);

    m_progressGroup = new QWidget(this);
    {
        auto* l = new QHBoxLayout(m_progressGroup);
        l->setContentsMargins(0, 0, 0, 0);
        l->addWidget(new QLabel(QStringLiteral("Searching from sectors"), m_progressGroup));
        m_sectorCounter = new QLabel(QStringLiteral("0"), m_progressGroup);
        m_sectorCounter->setObjectName(QStringLiteral("sectorCounter"));
        m_ofTotal = new QLabel(QStringLiteral(" of total"), m_progressGroup);
        m_ofTotal->setObjectName(QStringLiteral("ofTotal"));
        m_progressBar = new QProgressBar(m_progressGroup);
        m_progressBar->setRange(0, 100);
        l->addWidget(m_sectorCounter);
        l->addWidget(m_ofTotal);
        l->addWidget(m_progressBar, 1);
    }
    grid->addWidget(m_progressGroup, 3, 0, 1, 2);
    m_paramsGroup = new QWidget(this);
    {
        auto* l = new QHBoxLayout(m_paramsGroup);
        l->setContentsMargins(0, 0, 0, 0);
        l->addWidget(new QLabel(QStringLiteral("Calculating Partition Params: "), m_paramsGroup));
        m_paramsCounter = new QLabel(QStringLiteral("0"), m_paramsGroup);
        m_paramsTotal = new QLabel(QStringLiteral("/ 0"), m_paramsGroup);
        m_paramsCounter->setObjectName(QStringLiteral("paramsCounter"));
        m_paramsTotal->setObjectName(QStringLiteral("paramsTotal"));
        l->addWidget(m_paramsCounter);
        l->addWidget(m_paramsTotal);
        l->addStretch();
    }
    grid->addWidget(m_paramsGroup, 4, 0, 1, 2);

    m_buttonRow = new QHBoxLayout;
    m_refreshButton = new QPushButton(QStringLiteral("Refresh Tree"), this);
    m_searchButton = new QPushButton(QStringLiteral("Search More Partitions"), this);
    m_searchButton->setObjectName(QStringLiteral("searchButton"));
    m_stopButton = new QPushButton(QStringLiteral("Stop"), this);
    m_backButton = new QPushButton(QStringLiteral("Back"), this);
    m_nextButton = new QPushButton(QStringLiteral("Next"), this);
    m_nextButton->setDefault(true);
    m_buttonRow->addWidget(m_refreshButton);
    m_buttonRow->addWidget(m_searchButton);
    m_buttonRow->addStretch();
    m_resultButtons = new QHBoxLayout;
    m_buttonRow->addLayout(m_resultButtons);
    m_buttonRow->addWidget(m_stopButton);
    m_buttonRow->addWidget(m_backButton);
    m_buttonRow->addWidget(m_nextButton);
    grid->addLayout(m_buttonRow, 5, 0, 1, 2);

    auto* helpRow = new QHBoxLayout;
    auto* about = new QPushButton(QStringLiteral("About Us"), this);
    auto* help = new QPushButton(QStringLiteral("Need Help"), this);
    auto* contact = new QPushButton(QStringLiteral("Contact Us"), this);
    contact->setFlat(true);
    helpRow->addStretch();
    helpRow->addWidget(about);
    helpRow->addWidget(help);
    helpRow->addWidget(contact);
    grid->addLayout(helpRow, 6, 0, 1, 2);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(0, 1);
    // The help and about buttons do nothing when the launcher passed no callback.
    connect(about, &QPushButton::clicked, this, [this] {
        if (m_options.showAbout) m_options.showAbout(this);
    });
    for (QPushButton* b : {help, contact})
        connect(b, &QPushButton::clicked, this, [this] {
            if (m_options.showHelp) m_options.showHelp(this);
        });

    // UDisks is reached on the system bus unless the options give a bus address, in which case a
    // private connection with its own name is opened.
    m_udisks = new UDisksAccess(m_options.udisksBusAddress.isEmpty()
                                    ? QDBusConnection::systemBus()
                                    : QDBusConnection::connectToBus(m_options.udisksBusAddress,
                                                                    QStringLiteral("snapmend-udisks")),
                                this);
    m_diskWatch = std::make_unique<RemovableDiskWatch>(m_sources.sysfsRoot, m_sources.devRoot);
    // With no sysfs root there is nothing to poll, so no timer is made and the disk-change bar
    // never appears.
    if (!m_sources.sysfsRoot.empty()) {
        auto* diskTimer = new QTimer(this);
        connect(diskTimer, &QTimer::timeout, this, &ModeFrame::checkDisks);
        diskTimer->start(kDiskCheckMs);
    }
    m_searchWindow = new PartitionSearchWindow(this);
    // The progress the sink reports from the search worker is forwarded to the partition search
    // window with the text "reading".
    m_searchSink = new QtSink(this, this);
    connect(m_searchSink, &QtSink::progressChanged, this,
            [this](quint64 done, quint64 total) { m_searchWindow->setProgress(done, total, QStringLiteral("reading")); });

    connect(m_driveTree, &CTreeClass::idSelected, this, &ModeFrame::selectDriveItem);
    // A cancelled file dialog returns an empty path, and then nothing is attached.
    connect(m_driveTree, &CTreeClass::attachImageRequested, this, [this](bool volume) {
        const QString path = QFileDialog::getOpenFileName(
            this, volume ? tr("Attach volume image") : tr("Attach disk image"), QString(),
            tr("Disk images (*.img *.dd *.raw *.bin *.iso);;All files (*)"));
        if (!path.isEmpty()) attachImage(path, volume);
    });
    connect(m_refreshButton, &QPushButton::clicked, this, &ModeFrame::refreshTree);
    // One button both starts and stops the search, depending on m_searchRunning.
    connect(m_searchButton, &QPushButton::clicked, this, [this] {
        if (m_searchRunning) stopPartitionSearch();
        else startPartitionSearch();
    });
    connect(m_backButton, &QPushButton::clicked, this, &ModeFrame::back);
    connect(m_nextButton, &QPushButton::clicked, this, [this] { next(); });

    // The scan progress row, the params row and Stop start hidden; the modes show them when a scan
    // begins.
    setScanProgressVisible(false);
    m_paramsGroup->hide();
    m_stopButton->hide();
    fitToScreen(this, QSize(1100, 680));
}

// Stop is requested on both workers before either is joined, so neither join waits on a worker
// that has not yet been told to stop.
ModeFrame::~ModeFrame() {
    // Workers report to this window; they end before it does.
    if (m_searchThread.joinable()) m_searchThread.request_stop();
    if (m_enumThread.joinable()) m_enumThread.request_stop();
    if (m_searchThread.joinable()) m_searchThread.join();
    if (m_enumThread.joinable()) m_enumThread.join();
}

void ModeFrame::initialise() {
    // A second call does nothing, so the first listing, the pending log and the automatic search
    // happen only once.
    if (m_initialised) return;
    m_initialised = true;
    setHint(QString::fromUtf8(kHintChooseDrive));
    showPlaceholder();
    enumerate(true);
}

void ModeFrame::setHint(const QString& text) {
    m_hint->setText(text);
}

void ModeFrame::enumerate(bool initial) {
    // A listing already in flight is not restarted; m_enumerating is cleared only in showDrives.
    if (m_enumerating) return;
    m_enumerating = true;
    // The whole window is disabled until showDrives re-enables it, so nothing can touch the tree
    // while it is being rebuilt.
    setEnabled(false);
    // Joins a worker that has already finished, so that a new jthread can be assigned to
    // m_enumThread.
    if (m_enumThread.joinable()) m_enumThread.join();
    // The sources and the mode name are copied so the worker never reads members that the GUI
    // thread may change meanwhile.
    const MediaSources sources = m_sources;
    const std::string mode = m_modeName;
    // Listing reads every disk's partition table, so it runs off the GUI thread.
    m_enumThread = std::jthread([this, sources, mode, initial](std::stop_token) {
        auto listed = std::make_shared<Listed>();
        listed->media = attachMediaSet(sources);
        listed->firstPending =
            device::makeDriveTree(*listed->media.devices, listed->media.machine, mode, listed->list);
        // The worker only builds data; the queued call runs showDrives on the GUI thread, the only
        // place the widgets and members are replaced.
        QMetaObject::invokeMethod(
            this,
            [this, listed, initial] {
                // The worker has posted this call as its last step, so the join here waits at most
                // for it to return.
                if (m_enumThread.joinable()) m_enumThread.join();
                showDrives(std::move(listed->media), std::move(listed->list), listed->firstPending, initial);
            },
            Qt::QueuedConnection);
    });
}

// poll is skipped entirely while busy because the && short-circuits, so a change seen during a
// scan is reported by the first check after it.
void ModeFrame::checkDisks() {
    // Never offered while a scan or anything else that holds the tree runs.
    const bool busy = m_enumerating || m_searchRunning || m_askingAccess || refreshRefused() || resultsBusy();
    m_diskChangeBar->setVisible(!busy && m_diskWatch->poll());
}

void ModeFrame::showDrives(MediaSet media, device::DriveList list, ItemId firstPending, bool initial) {
    // Makes the current disks the new baseline for poll, so the disks just listed do not raise the
    // bar again.
    m_diskWatch->rebase();
    m_diskChangeBar->hide();
    m_media = std::move(media);
    // A card given access to and then pulled out leaves a dead descriptor: one that comes back
    // asks again.
    std::erase_if(m_sources.granted, [this](const auto& grant) {
        for (const auto& d : m_media.devices->disks())
            if (d.path == grant.first) return false;
        return true;
    });
    m_drives = std::move(list);
    m_unreadable.clear();
    // Each unreadable medium becomes an item under the logical or physical group, depending on
    // whether it is a volume. m_unreadable maps that item back to the medium so selection and
    // search can recognise it.
    for (const auto& u : m_media.unreadable) {
        const ItemId group = u.volume ? m_drives.logicalGroup : m_drives.physicalGroup;
        const ItemId item = m_drives.tree.insert(group, unreadableLabel(u), u.volume ? device::kDriveImage
                                                                                    : device::kDiskImage);
        m_unreadable[item] = u;
    }
    m_drives.tree.expand(m_drives.physicalGroup);
    m_drives.tree.expand(m_drives.logicalGroup);
    m_driveTree->mirror(m_drives.tree, m_drives.itemColors, false);

    // m_enumerating is cleared before the root is selected, because selectDriveItem ignores every
    // selection while it is set.
    m_enumerating = false;
    setEnabled(true);
    // The new tree has no scans and no selection yet; driveListRebuilt lets the mode drop its own
    // per-list state too.
    m_startedScans = 0;
    m_selection = {};
    m_selectedItem = kNoItem;
    m_selectedLabel.clear();
    m_targetKind = device::TargetKind::None;
    driveListRebuilt();
    m_driveTree->selectId(m_drives.root);
    m_driveTree->setFocus();
    if (!m_media.error.empty()) notice(qs(m_media.error));
    Q_EMIT drivesListed();

    // When the no-device dialog is open, this listing came from its retry. Finding a drive accepts
    // it so that its exec returns, and nothing further starts on this path.
    if (m_noDevice && m_noDevice->isVisible()) {
        if (hasAnyDrive()) m_noDevice->accept();
        return;
    }
    if (!hasAnyDrive()) {
        runNoDevice();
        return;
    }
    // A pending log is loaded only after the first listing and takes the place of the automatic
    // search.
    if (initial && !m_options.pendingLogPath.isEmpty()) {
        loadPendingLog(m_options.pendingLogPath);
        return;
    }
    if (firstPending != kNoItem) {
        const std::string mode = m_modeName;
        // The worker reads m_media and m_drives through this, and both stay unchanged until it
        // ends because refresh and selection are refused while m_searchRunning is set.
        startSearchWorker([this, mode](std::stop_token stop) {
            return device::autoSearchPendingDisks(*m_media.devices, m_drives, mode, *m_searchSink, stop);
        });
    }
}

// There is a drive when the physical group exists and either the physical or the logical group has
// at least one child item.
bool ModeFrame::hasAnyDrive() const {
    return m_drives.tree.valid(m_drives.physicalGroup) &&
           (m_drives.tree.hasChildren(m_drives.physicalGroup) || m_drives.tree.hasChildren(m_drives.logicalGroup));
}

void ModeFrame::runNoDevice() {
    // The dialog is made once and reused; its retry lists again as a non-initial listing.
    if (!m_noDevice) {
        m_noDevice = new CNoDevice(this);
        connect(m_noDevice, &CNoDevice::retryRequested, this, [this] { enumerate(false); });
    }
    // exec blocks here in a nested loop. Any result other than Accepted, such as closing the
    // dialog, leaves the mode.
    if (m_noDevice->exec() != QDialog::Accepted) leaveMode();
}

void ModeFrame::attachImage(const QString& path, bool volume) {
    if (m_enumerating || m_searchRunning) return;
    if (refreshRefused() || resultsBusy()) {
        notice(QString::fromUtf8(kRefreshRefused));
        return;
    }
    // The path is added to the stored sources, so every later listing includes the image as well,
    // not just the next one.
    auto& list = volume ? m_sources.volumeImages : m_sources.diskImages;
    list.push_back(path.toStdString());
    enumerate(false);
}

void ModeFrame::chooseUnreadable(const UnreadableMedium& medium) {
    // Only one access request is outstanding at a time.
    if (m_askingAccess) return;
    if (!medium.accessCanBeAsked) {
        notice(qs(unreadableMessage(medium)));
        return;
    }
    // The system's password prompt is a window of its own; this one waits without blocking.
    m_askingAccess = true;
    // The window stays disabled until the callback runs, whether access was granted or refused.
    setEnabled(false);
    m_statusLine->setText(QStringLiteral("Asking the system for read access to %1...").arg(qs(medium.path)));
    using Granted = Result<std::shared_ptr<const device::SectorSource>>;
    m_udisks->requestRead(qs(medium.path), [this, medium](Granted outcome) {
        m_askingAccess = false;
        setEnabled(true);
        m_statusLine->clear();
        if (!outcome) {
            notice(qs(unreadableMessage(medium, outcome.error().detail)));
            return;
        }
        // The granted sector source is kept under the medium's path, and the new listing then
        // reads it like any other disk.
        m_sources.granted[medium.path] = std::move(*outcome);
        enumerate(false);
    });
}

void ModeFrame::refreshTree() {
    // These cases return silently; the refusals that follow are explained to the user.
    if (m_enumerating || m_searchRunning || (m_noDevice && m_noDevice->isVisible())) return;
    if (refreshRefused() || resultsBusy()) {
        notice(QString::fromUtf8(kRefreshRefused));
        return;
    }
    enumerate(false);
}

void ModeFrame::showPlaceholder() {
    m_listStack->setCurrentWidget(m_placeholder);
}

void ModeFrame::showPropertyRows(const std::vector<device::PropertyRow>& rows, bool physicalDrivesColumns) {
    m_propertyList->clear();
    // For the physical drives group, rows get a running number from 1 in arrival order. The row's
    // name goes under "Disk number" and its value under "Name", the fourth column stays empty, and
    // the list is then sorted by the "Disk number" text.
    if (physicalDrivesColumns) {
        m_propertyList->setColumnCount(4);
        m_propertyList->setHeaderLabels(
            {QStringLiteral("No."), QStringLiteral("Disk number"), QStringLiteral("Name"), QStringLiteral("Value")});
        int n = 1;
        for (const auto& r : rows) {
            auto* item = new QTreeWidgetItem({QString::number(n++), qs(r.name), qs(r.value), QString()});
            m_propertyList->addTopLevelItem(item);
        }
        m_propertyList->sortItems(1, Qt::AscendingOrder);
    } else {
        // Restores the two-column layout and the widths from the constructor, which the
        // four-column form replaced.
        m_propertyList->setColumnCount(2);
        m_propertyList->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Value")});
        m_propertyList->setColumnWidth(0, 160);
        m_propertyList->setColumnWidth(1, 325);
        for (const auto& r : rows) m_propertyList->addTopLevelItem(new QTreeWidgetItem({qs(r.name), qs(r.value)}));
    }
    m_listStack->setCurrentWidget(m_propertyList);
}

void ModeFrame::selectDriveItem(ItemId id) {
    // The partition search and the listing change the tree; their own end selects what they found.
    if (m_enumerating || m_searchRunning || m_startedScans != 0 || resultsBusy()) return;
    if (!m_drives.tree.valid(id)) return;
    const std::string& label = m_drives.tree.label(id);

    // Unreadable media have no device entry, so they show their own properties and skip
    // device::selectDriveItem.
    if (const auto u = m_unreadable.find(id); u != m_unreadable.end()) {
        m_selection = {};
        m_targetKind = device::TargetKind::Unreadable;
        m_selectedItem = id;
        m_selectedLabel = label;
        showPropertyRows(unreadableProperties(u->second));
        return;
    }

    // Computed before m_selectedLabel and m_selectedItem are overwritten below, so it compares
    // against the previous selection.
    const bool sameDrive = label == m_selectedLabel && m_selectedItem == id;
    device::DriveSelection sel = device::selectDriveItem(*m_media.devices, m_drives, id, m_modeName);
    m_targetKind = sel.targetKind;
    m_selectedItem = id;
    // A hint from the selection means there is nothing to list, and the placeholder text is shown
    // instead.
    if (!sel.hint.empty()) {
        showPlaceholder();
    } else if (sel.recognised) {
        // The mode shows the found-file-system view.
    } else if (!(sameDrive && (sel.targetKind == device::TargetKind::HardDisk || sel.targetKind == device::TargetKind::Logical))) {
        showPropertyRows(sel.properties, sel.group == device::DriveGroup::PhysicalDrives);
    }
    // A selected partition gets the drive icon, and only that tree item is redrawn.
    if (sel.targetKind == device::TargetKind::Partition) {
        m_drives.tree.setImage(id, device::kDriveImage);
        m_driveTree->refreshItems(m_drives.tree, {id});
    }
    m_selection = std::move(sel);
    m_selectedLabel = label;
    // Called after m_selection and m_selectedLabel are stored, so the mode's hook sees the
    // finished state.
    driveItemSelected(id, m_selection);
}

// While a search runs, the tree, Refresh, Back and Next are disabled and the search window is put
// in front; ending the search re-enables them and hides the window.
void ModeFrame::setSearchControls(bool running) {
    m_searchRunning = running;
    m_searchButton->setText(running ? QStringLiteral("Stop Searching Partitions")
                                    : QStringLiteral("Search More Partitions"));
    m_driveTree->setEnabled(!running);
    m_refreshButton->setEnabled(!running);
    m_backButton->setEnabled(!running);
    m_nextButton->setEnabled(!running);
    if (running) {
        m_searchWindow->reset();
        m_searchWindow->show();
        m_searchWindow->raise();
    } else {
        m_searchWindow->hide();
    }
}

void ModeFrame::startSearchWorker(std::function<std::vector<device::PartitionSearchResult>(std::stop_token)> work) {
    // A previous search worker may still be joinable; it is joined before the new one is assigned.
    if (m_searchThread.joinable()) m_searchThread.join();
    setSearchControls(true);
    m_searchThread = std::jthread([this, work = std::move(work)](std::stop_token stop) {
        // The sink gets the new worker's token so that stopping the search also reaches the
        // progress reporting.
        m_searchSink->setStopToken(stop);
        auto results = std::make_shared<std::vector<device::PartitionSearchResult>>(work(stop));
        QMetaObject::invokeMethod(
            this,
            [this, results] {
                if (m_searchThread.joinable()) m_searchThread.join();
                setSearchControls(false);
                m_driveTree->mirror(m_drives.tree, m_drives.itemColors, false);
                // When several results name an item, the last one wins.
                ItemId select = kNoItem;
                for (const auto& r : *results)
                    if (r.selectedItem != kNoItem) select = r.selectedItem;
                if (select != kNoItem) {
                    m_driveTree->selectId(select);
                    // Safe to take back() here: select is set only if some result exists. The last
                    // result's target kind is used unless it is None, in which case the kind that
                    // selectDriveItem computes is used.
                    const auto& last = results->back();
                    m_selection = device::selectDriveItem(*m_media.devices, m_drives, select, m_modeName);
                    m_targetKind = last.targetKind == device::TargetKind::None ? m_selection.targetKind : last.targetKind;
                    m_selectedItem = select;
                    m_selectedLabel = m_drives.tree.label(select);
                    showPropertyRows(m_selection.properties);
                    driveItemSelected(select, m_selection);
                }
                m_driveTree->setFocus();
                // The mode's hook runs after the tree and selection are updated, and before any
                // result messages are shown.
                partitionSearchEnded(*results);
                for (const auto& r : *results)
                    if (!r.message.empty()) notice(qs(r.message));
                Q_EMIT partitionSearchFinished();
            },
            Qt::QueuedConnection);
    });
}

void ModeFrame::startPartitionSearch() {
    if (m_enumerating || m_searchRunning || resultsBusy() || (m_noDevice && m_noDevice->isVisible())) return;
    // Choosing to search an unreadable medium asks for read access instead of searching it.
    if (const auto u = m_unreadable.find(m_selectedItem); u != m_unreadable.end()) {
        chooseUnreadable(u->second);
        return;
    }
    const bool deep = m_mode == Mode::Deep;
    // Deep mode and the mode's end-sector box go into the start checks; the result refuses, routes
    // to the logical drive search, or lets a disk search go ahead.
    const auto start = device::startPartitionSearch(m_drives, m_selectedItem, m_targetKind, deep, rangeEndSector());
    if (start.kind == device::SearchStartKind::Refused) {
        notice(qs(start.message));
        // When the refusal asks for a physical disk, or for a physical or logical drive, the
        // physical group is selected to point the user there.
        if (start.message == device::kSelectPhysicalDisk || start.message == device::kSelectPhysicalOrLogical)
            m_driveTree->selectId(m_drives.physicalGroup);
        return;
    }
    if (start.kind == device::SearchStartKind::LogicalDrive) {
        startLogicalDriveSearch();
        return;
    }
    const auto* record = m_drives.record(m_selectedItem);
    // An item without a disk record cannot be searched, and this returns silently.
    if (!record) return;
    device::PartitionSearchRequest request;
    request.disk = m_drives.diskNumber(m_selectedItem);
    // The device path is looked up only when the disk number lies in [0, kMaxDisks); otherwise the
    // request keeps its default path.
    if (request.disk >= 0 && request.disk < device::kMaxDisks)
        request.devicePath = device::DevicePathTable[static_cast<std::size_t>(request.disk)];
    request.diskItem = m_selectedItem;
    request.geometry = device::searchGeometryFromText(record->cylinders, record->heads, record->sectorsPerTrack);
    // The record holds its geometry and sector count as text, which are converted here.
    request.diskTotalSectors = parseU64(record->sectors);
    request.mode = m_modeName;
    // The request is captured by value, so the worker never reads members that describe the
    // selection.
    startSearchWorker([this, request](std::stop_token stop) {
        return std::vector<device::PartitionSearchResult>{
            device::partitionSearch(*m_media.devices, m_drives, request, *m_searchSink, stop)};
    });
}

void ModeFrame::startLogicalSearchWorker(std::function<void(std::stop_token)> work,
                                         std::function<void()> finished) {
    if (m_searchThread.joinable()) m_searchThread.join();
    setSearchControls(true);
    // Works like startSearchWorker, except the work returns nothing and finished does the mode's
    // own follow-up on the GUI thread.
    m_searchThread = std::jthread([this, work = std::move(work), finished = std::move(finished)](std::stop_token stop) {
        m_searchSink->setStopToken(stop);
        work(stop);
        QMetaObject::invokeMethod(
            this,
            [this, finished] {
                if (m_searchThread.joinable()) m_searchThread.join();
                setSearchControls(false);
                m_driveTree->mirror(m_drives.tree, m_drives.itemColors, false);
                finished();
                Q_EMIT partitionSearchFinished();
            },
            Qt::QueuedConnection);
    });
}

void ModeFrame::stopPartitionSearch() {
    // Ignored while no search runs, or while a listing is in progress.
    if (!m_searchRunning || m_enumerating) return;
    if (!question(QString::fromLatin1(device::kStopSearchQuestion.data(), device::kStopSearchQuestion.size()))) return;
    // Only asks the worker to stop; the controls come back when its queued completion runs.
    m_searchThread.request_stop();
}

void ModeFrame::notice(const QString& text) {
    showMessage(this, text);
    // After a notice a running search keeps the tree and its window as they were.
    if (m_searchRunning) {
        m_driveTree->setEnabled(false);
        m_searchWindow->raise();
    }
}

bool ModeFrame::question(const QString& text) {
    return askYesNo(this, text) == Answer::Yes;
}

void ModeFrame::setButtonsForChoosing() {
    m_refreshButton->show();
    m_backButton->show();
    m_nextButton->show();
    // Next is re-enabled explicitly, because the modes may have disabled it while showing results.
    m_nextButton->setEnabled(true);
    m_searchButton->show();
    m_stopButton->hide();
    m_rangeText->clear();
    setHint(QString::fromUtf8(kHintChooseDrive));
}

void ModeFrame::setScanProgressVisible(bool visible) {
    m_progressGroup->setVisible(visible);
}

// The params row is hidden here; showField shows it again when the engine sends a params label.
void ModeFrame::resetProgress() {
    m_sectorCounter->setText(QStringLiteral("0"));
    m_ofTotal->setText(QStringLiteral(" of total"));
    m_progressBar->setValue(0);
    m_busyText->clear();
    m_paramsGroup->hide();
}

void ModeFrame::showProgress(quint64 done, quint64 total) {
    m_sectorCounter->setText(QString::number(done));
    // For example, done 250 of total 1000 gives 25. A total of 0 gives 0 instead of dividing by
    // zero.
    const int percent = total ? static_cast<int>(done * 100 / total) : 0;
    m_progressBar->setValue(percent);
    // While the title shows progress, the percentage is appended to it, so "Scanning " becomes
    // "Scanning 25%".
    if (!m_progressTitle.isEmpty()) setWindowTitle(m_progressTitle + QStringLiteral("%1%").arg(percent));
    if (m_paramsGroup->isVisible()) {
        m_paramsCounter->setText(QString::number(done));
        m_paramsTotal->setText(QStringLiteral("/ %1").arg(total));
    }
}

void ModeFrame::showField(Field which, const QString& text) {
    switch (which) {
        case Field::SectorCounter:
        case Field::FirstSector: m_sectorCounter->setText(text); break;
        case Field::OfTotal: m_ofTotal->setText(text); break;
        case Field::StatusLine:
            m_statusLine->setText(text);
            if (!text.isEmpty()) m_statusLine->show();
            break;
        case Field::Title:
            // The title from before progress is saved only when no progress title is active yet.
            // An empty text then restores it and ends the progress title.
            if (m_progressTitle.isEmpty()) m_titleBeforeProgress = windowTitle();
            m_progressTitle = text;
            setWindowTitle(text.isEmpty() ? m_titleBeforeProgress : text);
            break;
        case Field::BusyText: m_busyText->setText(text); break;
        case Field::HintLine: setHint(text); break;
        case Field::SearchRange: m_rangeText->setText(text); break;
        // An empty label hides the params row, and any other text shows it. The text itself is not
        // displayed.
        case Field::ParamsLabel: m_paramsGroup->setVisible(!text.isEmpty()); break;
        case Field::ParamsCounter: m_paramsCounter->setText(text); break;
        case Field::ParamsTotal: m_paramsTotal->setText(text); break;
        // The status line carries these counts together; the boot-sector count has no control.
        case Field::BootSectors:
        case Field::FolderCount:
        case Field::FileCount: break;
    }
}

void ModeFrame::back() {
    // Back is refused while a scan or search holds the tree. Otherwise the mode may first return
    // from its results, and only when it has none is the mode left.
    if (resultsBusy() || m_searchRunning) {
        notice(QString::fromUtf8("Disk scanning process is still going on.\n\nPlease allow the scanning process to be "
                                 "completed or you can also cancel the scanning by clicking on \u2018Stop\u2019 button."));
        return;
    }
    if (backFromResults()) return;
    leaveMode();
}

void ModeFrame::stopWorkers() {
    // The search worker is told to stop before the join. The listing worker's lambda ignores its
    // token, so it is only waited for.
    if (m_searchThread.joinable()) {
        m_searchThread.request_stop();
        m_searchThread.join();
    }
    if (m_enumThread.joinable()) m_enumThread.join();
}

void ModeFrame::requestStopWorkers() {
    if (m_searchThread.joinable()) m_searchThread.request_stop();
    if (m_enumThread.joinable()) m_enumThread.request_stop();
}

void ModeFrame::leaveMode() {
    // m_leaving makes this run once and makes closeEvent accept the window's own close.
    if (m_leaving) return;
    m_leaving = true;
    // Workers are joined before the window hides, so no queued completion can reach a window that
    // is being torn down.
    stopWorkers();
    m_searchWindow->hide();
    hide();
    if (m_mainDialog) {
        m_mainDialog->showNormal();
        m_mainDialog->setEnabled(true);
        m_mainDialog->raise();
    }
    // The launcher's callback runs before the deferred delete, while this window still exists.
    if (m_options.finished) m_options.finished();
    deleteLater();
}

void ModeFrame::closeEvent(QCloseEvent* event) {
    if (m_leaving) {
        event->accept();
        return;
    }
    // The event is ignored up front, so every early return below keeps the window open.
    event->ignore();
    // A minimised window is restored so its questions are seen.
    showNormal();
    if (!confirmClose()) return;
    if (!question(QString::fromLatin1(kExitQuestion))) return;
    // Workers are asked to stop and the windows go at once; the workers are waited for when the
    // windows are destroyed, so none is cut off mid-read and a stuck read freezes nothing shown.
    requestStopWorkers();
    m_searchWindow->hide();
    hide();
    // Set after hiding, so the close that the exit triggers is accepted rather than asked about
    // again.
    m_leaving = true;
    if (m_options.exitProgram) m_options.exitProgram();
    else QCoreApplication::exit(0);
}

void ModeFrame::keyPressEvent(QKeyEvent* event) {
    // Escape would close the dialog behind the close box's questions.
    if (event->key() == Qt::Key_Escape) return;
    // F1 opens help only when the launcher gave a help callback; otherwise it reaches QDialog like
    // any other key.
    if (event->key() == Qt::Key_F1 && m_options.showHelp) {
        m_options.showHelp(this);
        return;
    }
    QDialog::keyPressEvent(event);
}

} // namespace snapmend::ui
