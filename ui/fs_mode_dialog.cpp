/*
 * Holds the result half shared by the search windows. A scan worker fills the session's recovered
 * tree, which is then shown; selecting a folder runs a listing worker that fills the item table.
 * Both workers are std::jthreads that post a queued call back to the GUI thread, where flags are
 * cleared and the thread is joined. A listing asked for while another runs waits as the single
 * pending item. Save, log and menu actions go to hooks in the ResultActions table, and each hook
 * is called only when set.
 */
#include "ui/fs_mode_dialog.h"

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QTableView>
#include <QVBoxLayout>
#include <utility>

#include "fsrecovery/basic_search.h"
#include "ui/check_tree.h"
#include "ui/controls/colored_list.h"
#include "ui/drive_tree_view.h"
#include "ui/message_box.h"
#include "ui/qt_sink.h"
#include "ui/result_actions.h"
#include "ui/services.h"
#include "ui/small_windows.h"

namespace snapmend::ui {

// One function-local table shared by every window; a hook left empty makes its button or menu do
// nothing.
ResultActions& resultActions() {
    static ResultActions actions;
    return actions;
}

namespace {

constexpr const char* kSaveLogNoItems =
    "To save the Log (index of recovered files and folders) of recovery, first you need to scan the drive and recover "
    "the lost data.";
constexpr const char* kSaveLogScanRunning =
    "Disk scanning process is still going on.\n\nTo save the Log (index of recovered files and folders) of recovery, "
    "please allow the scanning process to be completed.";
constexpr const char* kSaveLogQuestion =
    "Do you want to save the Recovery scanning Log (index of recovered files and folders) file?\n\nIf you have "
    "previously saved Log file of Kestrevan Recovery, you can directly load the recovery results from Log instead of "
    "scanning the drive again.";
constexpr const char* kStopTitle = "It may take a while, Please wait...";
// The item list shows name, type, size, date and time; the other columns are for the program.
constexpr int kVisibleColumns = 5;

// Carries a listing's results from the worker to the GUI thread. It is held by shared_ptr so the
// queued lambda can be copied.
struct ListingResult {
    fsrecovery::ListingOutcome outcome;
    WorkTable rows;
    std::vector<ItemId> changed;
    QString counts;
};

} // namespace

// Text comes from the table. Column 0 gets a folder or file icon by the type column, and rows
// whose deleted column is "1" are drawn dark red. Rows too short for those columns get the file
// icon and no colour.
QVariant ListingModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    if (role == Qt::DisplayRole) return WorkTableModel::data(index, role);
    const auto& row = rowAt(index.row());
    const auto c = static_cast<std::size_t>(index.column());
    if (role == Qt::DecorationRole && c == 0) {
        const bool folder = row.size() > fsrecovery::kItType && fsrecovery::isFolderType(row[fsrecovery::kItType]);
        return QApplication::style()->standardIcon(folder ? QStyle::SP_DirIcon : QStyle::SP_FileIcon);
    }
    if (role == Qt::ForegroundRole && row.size() > fsrecovery::kItDeleted && row[fsrecovery::kItDeleted] == "1")
        return QColor(160, 0, 0);
    return {};
}

FsModeDialog::FsModeDialog(Mode mode, QWidget* mainDialog, LaunchOptions options)
    : ModeFrame(mode, mainDialog, std::move(options)) {
    m_recoveredTree = new CTreeClass(m_treeStack);
    m_recoveredTree->setObjectName(QStringLiteral("recoveredTree"));
    m_recoveredTree->setContextMenuPolicy(Qt::CustomContextMenu);
    m_treeStack->addWidget(m_recoveredTree);

    m_currentFolder = new QLabel(this);
    m_currentFolder->setObjectName(QStringLiteral("currentFolder"));
    m_currentFolder->hide();
    m_rightColumn->insertWidget(0, m_currentFolder);

    m_listing = new ListingModel(this);
    m_itemList = new CColoredListCtrl(this);
    m_itemList->setObjectName(QStringLiteral("itemList"));
    m_itemList->setModel(m_listing);
    m_itemList->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_itemList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_itemList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_itemList->verticalHeader()->hide();
    m_itemList->verticalHeader()->setDefaultSectionSize(20);
    m_itemList->horizontalHeader()->setStretchLastSection(false);
    m_itemList->setShowGrid(true);
    m_itemList->setContextMenuPolicy(Qt::CustomContextMenu);
    m_listStack->addWidget(m_itemList);

    m_saveButton = new QPushButton(QStringLiteral("Save"), this);
    m_loadLogButton = new QPushButton(QStringLiteral("Load Log"), this);
    m_saveLogButton = new QPushButton(QStringLiteral("Save Log"), this);
    m_resultButtons->addWidget(m_saveButton);
    m_resultButtons->addWidget(m_loadLogButton);
    m_resultButtons->addWidget(m_saveLogButton);

    m_populate = new CPopulate(this);
    // The scan's sink reports progress and fields; the listing's sink reports only fields and
    // messages.
    m_scanSink = new QtSink(this, this);
    m_listSink = new QtSink(this, this);
    connect(m_scanSink, &QtSink::progressChanged, this, &FsModeDialog::showProgress);
    connect(m_scanSink, &QtSink::fieldChanged, this, &FsModeDialog::showField);
    connect(m_listSink, &QtSink::fieldChanged, this, &FsModeDialog::showField);
    // The listing's nothing-found notice is a window of its own, shown from the outcome.
    m_listSink->setMessageHandler([this](MessageKind kind, const QString& text) {
        if (text == QLatin1String(fsrecovery::kBasicNothingFound.data()) ||
            text == QLatin1String(fsrecovery::kDeepNothingFound.data()))
            return;
        showMessage(this, kind, text);
    });
    // listingFinished fires only for the first fill after a listing completes. m_fillingListing is
    // set just before that fill and cleared by clearItemList, so other fills stay silent.
    connect(m_listing, &WorkTableModel::filled, this, [this] {
        if (!std::exchange(m_fillingListing, false)) return;
        Q_EMIT listingFinished();
    });
    // Cancelling only asks the listing to stop; its result is still applied when it ends.
    connect(m_populate, &CPopulate::cancelRequested, this, [this] {
        if (m_listingRunning) m_listThread.request_stop();
    });

    connect(m_stopButton, &QPushButton::clicked, this, &FsModeDialog::stop);
    connect(m_saveLogButton, &QPushButton::clicked, this, &FsModeDialog::saveLog);
    connect(m_saveButton, &QPushButton::clicked, this, [this] {
        if (resultActions().save) resultActions().save(*this);
    });
    connect(m_loadLogButton, &QPushButton::clicked, this, [this] {
        if (resultActions().loadLog) resultActions().loadLog(*this, QString());
    });
    // A selection made while a scan or listing runs is dropped, not queued.
    connect(m_recoveredTree, &CTreeClass::idSelected, this, [this](ItemId id) {
        if (m_scanRunning || m_listingRunning) return;
        startListing(id);
    });
    connect(m_recoveredTree, &CTreeClass::checkClicked, this, &FsModeDialog::checkClicked);
    connect(m_recoveredTree, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        if (hasRecoveredItems() && !m_scanRunning && resultActions().treeMenu)
            resultActions().treeMenu(*this, m_recoveredTree->viewport()->mapToGlobal(pos));
    });
    connect(m_itemList, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        if (resultActions().itemListMenu) resultActions().itemListMenu(*this, m_itemList->viewport()->mapToGlobal(pos));
    });
    connect(m_itemList, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
        if (index.isValid() && !m_scanRunning && !m_listingRunning && resultActions().openRow)
            resultActions().openRow(*this, m_itemList->sourceIndex(index).row());
    });

    // Load Log stays enabled; Save and Save Log wait for results.
    setResultButtonsEnabled(false);
}

FsModeDialog::~FsModeDialog() {
    // Workers use this window's session and sinks; they end before those do.
    stopWorkers();
}

// Rows of the view are mapped to model rows and returned in ascending order.
std::vector<int> FsModeDialog::selectedRows() const {
    std::vector<int> rows;
    for (const QModelIndex& i : m_itemList->selectionModel()->selectedRows())
        rows.push_back(m_itemList->sourceIndex(i).row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

// A loaded log counts too, since showLoadedResults makes m_startedScans nonzero.
bool FsModeDialog::hasRecoveredItems() const {
    return m_session && m_startedScans != 0 && !m_scanRunning &&
           (!m_session->recovered.folders.empty() || m_session->resultsFound);
}

void FsModeDialog::setBusy(Busy what, bool on) {
    m_busy[static_cast<int>(what)] = on;
}

bool FsModeDialog::resultsBusy() const {
    return m_scanRunning || m_listingRunning || busy(Busy::Save) || busy(Busy::LogLoad) || busy(Busy::LogWrite);
}

// Unlike resultsBusy, shown results refuse a refresh even after the scan has ended, while a log
// being written does not.
bool FsModeDialog::refreshRefused() const {
    return m_startedScans > 0 || m_listingRunning || busy(Busy::Save) || busy(Busy::LogLoad);
}

void FsModeDialog::driveListRebuilt() {
    // The session reads through the device map that was just replaced.
    m_session = std::make_unique<fsrecovery::Session>(devices());
    // Reset so the next listing is not skipped as a repeat of an item from the old session.
    m_listedItem = kNoItem;
}

void FsModeDialog::setResultButtonsEnabled(bool on) {
    for (QPushButton* b : {m_saveButton, m_saveLogButton}) b->setEnabled(on);
}

// Nothing starts while results are shown or a scan, enumeration or partition search runs. An item
// marked unreadable goes to chooseUnreadable, and prepareScan may still refuse.
void FsModeDialog::next() {
    if (m_startedScans != 0 || m_scanRunning || enumerating() || partitionSearchRunning()) return;
    if (const auto u = m_unreadable.find(m_selectedItem); u != m_unreadable.end()) {
        chooseUnreadable(u->second);
        return;
    }
    if (!m_session || !prepareScan()) return;
    startScan();
}

void FsModeDialog::startScan() {
    // The counter stays above zero until returnToDriveTree, so next and refresh stay refused while
    // results are on screen.
    ++m_startedScans;
    m_scanRunning = true;
    m_logSaved = false;
    m_listedItem = kNoItem;
    m_savedTitle = windowTitle();

    m_recoveredTree->clearTree();
    m_treeStack->setCurrentWidget(m_recoveredTree);
    clearItemList();
    m_listStack->setCurrentWidget(m_itemList);
    m_currentFolder->hide();
    resetProgress();
    setScanProgressVisible(true);
    m_statusLine->setText(QString::fromStdString(fsrecovery::countsText(0, 0)));
    m_statusLine->show();
    setHint(QString::fromUtf8(kHintScanRunning));
    m_refreshButton->hide();
    m_searchButton->hide();
    m_nextButton->hide();
    m_stopButton->show();
    m_stopButton->setEnabled(true);
    m_recoveredTree->setEnabled(false);
    setResultButtonsEnabled(false);

    // runScan works on this thread against the session. scanEnded is posted to the GUI thread once
    // it returns, so widgets are touched only there.
    m_scanThread = std::jthread([this](std::stop_token stop) {
        m_scanSink->setStopToken(stop);
        runScan(*m_session, *m_scanSink, stop);
        QMetaObject::invokeMethod(this, [this] { scanEnded(); }, Qt::QueuedConnection);
    });
}

void FsModeDialog::stop() {
    // The guard keeps the wait cursor pushed once, matching the single restore in scanEnded.
    if (!m_scanRunning || m_stopping) return;
    m_stopping = true;
    m_stopButton->setEnabled(false);
    setWindowTitle(QString::fromLatin1(kStopTitle));
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The scan ends within one block or record and assembles what it found.
    m_scanThread.request_stop();
}

void FsModeDialog::scanEnded() {
    // The worker posts this call as its last step, so the join waits at most for its return.
    if (m_scanThread.joinable()) m_scanThread.join();
    if (m_stopping) QApplication::restoreOverrideCursor();
    m_scanRunning = false;
    m_stopping = false;
    setWindowTitle(m_savedTitle);
    setScanProgressVisible(false);
    m_busyText->clear();
    m_stopButton->hide();
    // A root is ensured so that the tree has a first item to expand and select, even when nothing
    // was found.
    m_session->recovered.ensureRoot();
    showResultsView();
    Q_EMIT scanFinished();
}

void FsModeDialog::showResultsView() {
    auto& tree = m_session->recovered.tree;
    m_recoveredTree->mirror(tree, {}, true);
    m_treeStack->setCurrentWidget(m_recoveredTree);
    m_listStack->setCurrentWidget(m_itemList);
    m_recoveredTree->setEnabled(true);
    m_statusLine->show();
    setHint(QString::fromUtf8(kHintResults));
    m_refreshButton->hide();
    m_searchButton->hide();
    m_nextButton->hide();
    setResultButtonsEnabled(true);
    const ItemId root = tree.firstItem();
    m_recoveredTree->expand(m_recoveredTree->indexFor(root));
    m_recoveredTree->setFocus();
    // Clearing m_listedItem means the root is not skipped as the folder already listed. When
    // selectId makes the root current, idSelected lists it.
    m_listedItem = kNoItem;
    m_recoveredTree->selectId(root);
}

void FsModeDialog::startListing(ItemId item) {
    if (item == kNoItem || !m_session || !m_session->recovered.tree.valid(item)) return;
    // Only the latest request is kept: a newer one overwrites m_pendingListing, and the running
    // listing is asked to stop so that its completion starts the pending one.
    if (m_listingRunning) {
        m_pendingListing = item;
        m_listThread.request_stop();
        return;
    }
    if (item == m_listedItem) return;
    // Any earlier listing thread has posted its completion already, so this join only reclaims it.
    if (m_listThread.joinable()) m_listThread.join();
    m_listingRunning = true;
    m_recoveredTree->setEnabled(false);
    m_backButton->setEnabled(false);
    setResultButtonsEnabled(false);
    clearItemList();
    m_populate->adjustSize();
    m_populate->move(geometry().center() - m_populate->rect().center());
    m_populate->show();

    const ItemId previous = m_listedItem;
    // The worker copies the session's item list and gathers the ids to refresh: the listed folder,
    // the one listed before, and the new folder's children.
    m_listThread = std::jthread([this, item, previous](std::stop_token stop) {
        auto result = std::make_shared<ListingResult>();
        fsrecovery::Session& s = *m_session;
        result->outcome = fsrecovery::FolderListingWorker(s, item, *m_listSink, stop);
        result->rows = s.itemList;
        result->changed.push_back(item);
        if (previous != kNoItem) result->changed.push_back(previous);
        for (const ItemId c : s.recovered.tree.children(item)) result->changed.push_back(c);
        result->counts = QString::fromStdString(fsrecovery::countsText(s.folderCount, s.fileCount));
        QMetaObject::invokeMethod(
            this,
            [this, item, result] {
                // Applied even when the listing was stopped: its rows are shown before the pending
                // listing starts.
                if (m_listThread.joinable()) m_listThread.join();
                m_listingRunning = false;
                m_populate->hide();
                m_recoveredTree->setEnabled(true);
                m_backButton->setEnabled(true);
                setResultButtonsEnabled(true);
                m_fillingListing = true;
                m_listing->setTable(std::move(result->rows));
                // Hiding is redone after every fill, since the column count comes from the new
                // table; the name column is then set to 220 pixels.
                for (int c = 0; c < m_listing->columnCount(); ++c) m_itemList->setColumnHidden(c, c >= kVisibleColumns);
                m_itemList->setColumnWidth(0, 220);
                m_recoveredTree->refreshItems(m_session->recovered.tree, result->changed);
                m_listedItem = item;
                m_statusLine->setText(result->counts);

                QStringList path;
                const auto& tree = m_session->recovered.tree;
                // Labels are prepended while walking up the parents, so a folder "Docs" under a
                // root labelled "Root" reads "Current Folder : Root/Docs".
                for (ItemId p = item; p != kNoItem && tree.valid(p); p = tree.parent(p))
                    path.prepend(QString::fromStdString(tree.label(p)));
                m_currentFolder->setText(QStringLiteral("Current Folder : ") + path.join(QLatin1Char('/')));
                m_currentFolder->show();
                m_recoveredTree->setFocus();

                if (result->outcome.nothingFound) showNothingFound();
                // With m_listingRunning now false, the pending item starts at once unless it is
                // the folder just listed.
                if (m_pendingListing != kNoItem) {
                    const ItemId next = m_pendingListing;
                    m_pendingListing = kNoItem;
                    startListing(next);
                }
            },
            Qt::QueuedConnection);
    });
}

void FsModeDialog::clearItemList() {
    // The flag is cleared first so that this emptying emits no listingFinished.
    m_fillingListing = false;
    m_listing->clear();
}

void FsModeDialog::checkClicked(ItemId item) {
    // Ticks are ignored while a scan, listing, save or log job runs. toggleCheck returns the ids
    // it changed, and these are refreshed.
    if (resultsBusy() || !m_session) return;
    const auto changed = toggleCheck(m_session->recovered.tree, item);
    m_recoveredTree->refreshItems(m_session->recovered.tree, changed);
}

bool FsModeDialog::backFromResults() {
    // Returns false and changes nothing when no results are shown.
    if (m_startedScans == 0) return false;
    returnToDriveTree();
    return true;
}

// The session leaves its results behind a wait window. Then state is reset, and the first drive
// item is selected and handled directly through selectDriveItem.
void FsModeDialog::returnToDriveTree() {
    showPleaseWait(this, true);
    fsrecovery::LeaveBasicResults(*m_session);
    m_recoveredTree->clearTree();
    clearItemList();
    hidePleaseWait(this);
    m_options.pendingLogPath.clear();
    m_logSaved = false;
    m_startedScans = 0;
    m_listedItem = kNoItem;
    m_currentFolder->hide();
    m_statusLine->clear();
    m_statusLine->hide();
    m_treeStack->setCurrentWidget(m_driveTree);
    setButtonsForChoosing();
    setResultButtonsEnabled(false);
    m_selectedLabel.clear();
    m_selectedItem = kNoItem;
    choosingDriveAgain();
    m_driveTree->setFocus();
    const ItemId first = driveList().root;
    m_driveTree->selectId(first);
    selectDriveItem(first);
}

void FsModeDialog::showLoadedResults() {
    // Any nonzero count marks results as shown for hasRecoveredItems, backFromResults and
    // refreshRefused; the counts start at zero.
    m_startedScans = 10;
    m_statusLine->setText(QString::fromStdString(fsrecovery::countsText(0, 0)));
    m_session->recovered.ensureRoot();
    showResultsView();
}

void FsModeDialog::saveLog() {
    // Checks run in order: a running scan or search, then no results, then a log write already
    // under way, which returns silently.
    if (m_scanRunning || partitionSearchRunning()) {
        notice(QString::fromUtf8(kSaveLogScanRunning));
        return;
    }
    if (!hasRecoveredItems()) {
        notice(QString::fromUtf8(kSaveLogNoItems));
        return;
    }
    if (busy(Busy::LogWrite)) return;
    if (resultActions().saveLog) resultActions().saveLog(*this);
}

bool FsModeDialog::confirmClose() {
    // Closing is always allowed. The question is asked only for unsaved results while no scan or
    // log load runs, and m_logSaved records whether the write succeeded.
    if (hasRecoveredItems() && !m_logSaved && !m_scanRunning && !busy(Busy::LogLoad)) {
        if (question(QString::fromUtf8(kSaveLogQuestion)) && resultActions().writeLogNow)
            m_logSaved = resultActions().writeLogNow(*this);
    }
    return true;
}

void FsModeDialog::stopWorkers() {
    // The hooks stop their own workers first; then the scan and listing threads are stopped and
    // joined, then the base class's workers.
    if (resultActions().stopWorkers) resultActions().stopWorkers(*this);
    if (m_scanThread.joinable()) {
        m_scanThread.request_stop();
        m_scanThread.join();
    }
    if (m_listThread.joinable()) {
        m_listThread.request_stop();
        m_listThread.join();
    }
    ModeFrame::stopWorkers();
}

// Only asks the workers to stop, without waiting for them.
void FsModeDialog::requestStopWorkers() {
    if (m_scanThread.joinable()) m_scanThread.request_stop();
    if (m_listThread.joinable()) m_listThread.request_stop();
    ModeFrame::requestStopWorkers();
}

void FsModeDialog::loadPendingLog(const QString& path) {
    // The item list is shown before the loadLog hook gets the path.
    m_listStack->setCurrentWidget(m_itemList);
    if (resultActions().loadLog) resultActions().loadLog(*this, path);
}

} // namespace snapmend::ui
