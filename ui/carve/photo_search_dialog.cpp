/*
 * Runs the Photo, Video and Raw carving searches as a three-page window: page 0 picks a sector
 * range inside the drive chosen in the tree, page 1 shows a target summary with the options and
 * destination, and page 2 lists what is recovered. next() moves forward and startScan() launches
 * the carve on a std::jthread. The worker reaches the window through QtSink, and its last post
 * stores the report and calls scanEnded(), which joins the thread. Photo shows thumbnails and an
 * extension count table; Video and Raw show a type summary and an icon list that is cleared
 * periodically.
 */
#include "ui/carve/photo_search_dialog.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QDesktopServices>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QUrl>
#include <algorithm>

#include "carving/signature_db.h"
#include "common/text.h"
#include "ui/carve/media_removed.h"
#include "ui/carve/thumbs_list.h"
#include "ui/controls/range_controls.h"
#include "ui/qt_sink.h"
#include "ui/services.h"

namespace snapmend::ui {

const char* const kSelectDriveFirst =
    "First you need to select Physical or Logical Drive from the Tree, which you want to recover.";
const char* const kThoroughLabel = "Also perform Thorough Scanning Algorithm Search";
const char* const kTrimLabel = "End each file where its format ends";
const char* const kDestinationLabel = "Browse path where the recovered data will be saved by Snapmend";

namespace {

const char* const kExplanation =
    "\nSnapmend Primary scanning Algorithm emphasizes on recovery of file types that are created by world\u2019s most "
    "of the Digital Camera, Mobile Phones, digital gadgets and Editing or Organizing tools.\n\nSnapmend Thorough "
    "Scanning Algorithm Search Empowers the recovery procedure to find additional and exceptional files structures "
    "that are not recoverable in General Recovery Procedure (most likely due to exceptional internal structure of "
    "such files). However, enabling the Thorough Scanning Algorithm Search doubles the time taken by Primary "
    "Recovery procedure.";

// Converts a UTF-8 string_view using its explicit length, so no terminating zero is needed.
QString qs(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

} // namespace

namespace {
// Every carving mode maps to a frame mode; Raw leaves the switch and reaches the final return.
Mode frameMode(carving::CarveMode mode) {
    switch (mode) {
    case carving::CarveMode::Photo: return Mode::Photo;
    case carving::CarveMode::Video: return Mode::Video;
    case carving::CarveMode::Raw: break;
    }
    return Mode::Raw;
}
} // namespace

// Adds three pages to the frame's columns: the range controls, the options with a target summary,
// and the results. Which widgets exist depends on the mode, and later code tests m_extensions,
// m_results, m_typeSummary and m_extensionTable for null to tell the modes apart.
CRawSearch::CRawSearch(QWidget* mainDialog, LaunchOptions options, carving::CarveMode mode)
    : ModeFrame(frameMode(mode), mainDialog, std::move(options)), m_carveMode(mode) {
    setObjectName(mode == carving::CarveMode::Photo ? QStringLiteral("CRawSearch") : QStringLiteral("CSignatureSearch"));

    // Page 0: the range inside the selected item.
    m_range = new RangeControls(this);
    m_rightColumn->addWidget(m_range);

    // Page 1: the options, with the summary of the target in the list's place.
    m_options = new QWidget(this);
    auto* opts = new QVBoxLayout(m_options);
    opts->setContentsMargins(0, 0, 0, 0);
    auto* box = new QGroupBox(m_options);
    auto* boxLayout = new QVBoxLayout(box);
    m_thorough = new QCheckBox(QString::fromUtf8(kThoroughLabel), box);
    m_thorough->setObjectName(QStringLiteral("thoroughBox"));
    // Thorough starts ticked, and showOptions and backFromResults tick it again each time the
    // options page is entered.
    m_thorough->setChecked(true);
    boxLayout->addWidget(m_thorough);
    auto* explanation = new QLabel(QString::fromUtf8(kExplanation), box);
    explanation->setWordWrap(true);
    boxLayout->addWidget(explanation);
    m_trim = new QCheckBox(QString::fromUtf8(kTrimLabel), box);
    m_trim->setObjectName(QStringLiteral("trimBox"));
    boxLayout->addWidget(m_trim);
    opts->addWidget(box);
    // Only Video and Raw offer a choice of extensions; Photo always searches with both of its
    // signature files.
    if (m_carveMode != carving::CarveMode::Photo) {
        m_extensions = new QTreeWidget(m_options);
        m_extensions->setObjectName(QStringLiteral("extensionList"));
        m_extensions->setRootIsDecorated(false);
        m_extensions->setHeaderLabels({QStringLiteral("Extension"), QStringLiteral("Description")});
        m_extensions->setColumnWidth(0, 100);
        m_extensions->setColumnWidth(1, 240);
        opts->addWidget(m_extensions);
        auto* tickRow = new QHBoxLayout;
        auto* all = new QPushButton(QStringLiteral("Check All"), m_options);
        all->setObjectName(QStringLiteral("checkAll"));
        auto* none = new QPushButton(QStringLiteral("Uncheck All"), m_options);
        none->setObjectName(QStringLiteral("uncheckAll"));
        tickRow->addWidget(all);
        tickRow->addWidget(none);
        tickRow->addStretch();
        opts->addLayout(tickRow);
        // Sets or clears the tick on every row of the extension list; both buttons share it.
        const auto tickAll = [this](bool on) {
            for (int i = 0; i < m_extensions->topLevelItemCount(); ++i)
                m_extensions->topLevelItem(i)->setCheckState(0, on ? Qt::Checked : Qt::Unchecked);
        };
        connect(all, &QPushButton::clicked, this, [tickAll] { tickAll(true); });
        connect(none, &QPushButton::clicked, this, [tickAll] { tickAll(false); });
    }
    opts->addWidget(new QLabel(QString::fromUtf8(kDestinationLabel), m_options));
    auto* destRow = new QHBoxLayout;
    m_destination = new QLineEdit(m_options);
    m_destination->setObjectName(QStringLiteral("destination"));
    destRow->addWidget(m_destination);
    auto* browse = new QPushButton(QStringLiteral("Browse"), m_options);
    browse->setObjectName(QStringLiteral("browseButton"));
    destRow->addWidget(browse);
    opts->addLayout(destRow);
    m_rightColumn->addWidget(m_options);
    // The options page starts hidden; showOptions switches between it and the range page.
    m_options->hide();
    connect(browse, &QPushButton::clicked, this, [this] {
        const QString dir = QFileDialog::getExistingDirectory(this, QString::fromUtf8(kDestinationLabel),
                                                              m_destination->text());
        // A cancelled folder dialog returns an empty string and leaves the typed destination as it
        // was.
        if (!dir.isEmpty()) m_destination->setText(dir);
    });

    m_summary = new QTreeWidget(this);
    m_summary->setObjectName(QStringLiteral("targetSummary"));
    m_summary->setRootIsDecorated(false);
    m_summary->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Value")});
    m_summary->setColumnWidth(0, 200);
    // The summary takes the property list's place in the list stack while the options are shown.
    m_listStack->addWidget(m_summary);

    // Page 2: the thumbnails.
    auto* results = new QWidget(this);
    auto* resultsLayout = new QVBoxLayout(results);
    resultsLayout->setContentsMargins(0, 0, 0, 0);
    // The notice above the results appears only after a list has been cleared, either through the
    // thumbs control's previewCleared signal or through listCarvedFile.
    m_clearedLabel = new QLabel(
        QString::fromUtf8(m_carveMode == carving::CarveMode::Photo ? kThumbsClearedText : kFilesClearedText), results);
    m_clearedLabel->setObjectName(QStringLiteral("clearedLabel"));
    m_clearedLabel->setWordWrap(true);
    m_clearedLabel->hide();
    resultsLayout->addWidget(m_clearedLabel);
    m_thumbs = new CThumbsListCtrl(results);
    resultsLayout->addWidget(m_thumbs);
    if (m_carveMode != carving::CarveMode::Photo) {
        // Video and Raw hide the thumbnails, but the thumbs control is still built, because
        // startScan and stopScan use it in every mode.
        m_thumbs->hide();
        m_typeSummary = new QTreeWidget(results);
        m_typeSummary->setObjectName(QStringLiteral("typeSummary"));
        m_typeSummary->setRootIsDecorated(false);
        m_typeSummary->setHeaderLabels({QStringLiteral("File Types"), QStringLiteral("No. of files found"),
                                        QStringLiteral("Name of file"), QStringLiteral("Path of file saved"),
                                        QStringLiteral("LastfileNo"), QStringLiteral("Count"),
                                        QStringLiteral("FolderName"), QStringLiteral("ICON_INDX")});
        m_typeSummary->setColumnWidth(0, 60);
        m_typeSummary->setColumnWidth(1, 100);
        // Columns 2 to 7 hold per-type bookkeeping that listCarvedFile and passStarted read and
        // write: last name, saved path, last number, pass count, folder name and icon index. Only
        // the type and the total are visible.
        for (int c = 2; c < 8; ++c) m_typeSummary->setColumnHidden(c, true);
        m_typeSummary->setMaximumHeight(120);
        resultsLayout->addWidget(m_typeSummary);
        m_results = new QListWidget(results);
        m_results->setObjectName(QStringLiteral("resultList"));
        m_results->setViewMode(QListView::IconMode);
        m_results->setIconSize(QSize(32, 32));
        m_results->setGridSize(QSize(120, 64));
        m_results->setResizeMode(QListView::Adjust);
        m_results->setMovement(QListView::Static);
        m_results->setSelectionMode(QAbstractItemView::SingleSelection);
        m_results->setWordWrap(true);
        resultsLayout->addWidget(m_results);
        connect(m_results, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
            // Each item keeps its saved path in Qt::UserRole, so a double click opens that file.
            shellOpenPath(false, item->data(Qt::UserRole).toString(), this);
        });
    }
    m_listStack->addWidget(results);
    if (m_carveMode == carving::CarveMode::Photo) {
        // Photo keeps a hidden table of per-extension counts, one row for each extension in its
        // two signature files, filled once here.
        m_extensionTable = new QTreeWidget(this);
        m_extensionTable->setObjectName(QStringLiteral("extensionTable"));
        m_extensionTable->setHeaderLabels(
            {QStringLiteral("Extension"), QStringLiteral("Count"), QStringLiteral("Folder Name")});
        for (int c = 0; c < 3; ++c) m_extensionTable->setColumnWidth(c, 100);
        m_extensionTable->hide();
        fillExtensionTable();
    }
    connect(m_thumbs, &CThumbsListCtrl::previewCleared, m_clearedLabel, &QWidget::show);
    connect(m_thumbs, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
        const QString path = m_thumbs->pathOf(item);
        // Items without a path are ignored on double click.
        if (!path.isEmpty()) shellOpenPath(false, path, this);
    });

    m_openFolder = new QPushButton(QStringLiteral("Open Containing Folder"), this);
    m_openFolder->setObjectName(QStringLiteral("openFolderButton"));
    m_openFolder->hide();
    m_resultButtons->addWidget(m_openFolder);
    connect(m_openFolder, &QPushButton::clicked, this, [this] {
        // The folder comes from the report of the last finished scan.
        shellOpenPath(false, QString::fromStdString(m_report.containingFolder), this);
    });

    // The sink carries the worker's progress, fields and posted closures to this window; the
    // media-removed handler shows the modal prompt and returns the user's answer.
    m_sink = new QtSink(this, this);
    connect(m_sink, &QtSink::progressChanged, this, [this](quint64 done, quint64 total) { showProgress(done, total); });
    connect(m_sink, &QtSink::fieldChanged, this, &CRawSearch::showField);
    m_sink->setMediaRemovedHandler(
        [this](const QString& q, const QString& u) { return CMediaRemoved::ask(this, q, u); });
    connect(m_stopButton, &QPushButton::clicked, this, &CRawSearch::stopScan);
}

// Stops and joins the scan before the members are destroyed, because the worker thread uses this
// object.
CRawSearch::~CRawSearch() { stopWorkers(); }

void CRawSearch::fillExtensionList() {
    m_extensions->clear();
    carving::ExtensionList list;
    // The list is sorted only when fillExtensionList reports success; whatever rows it gathered
    // are shown either way, and every row starts ticked.
    if (carving::fillExtensionList(list, carving::signatureFolder(), carving::generalFileOf(m_carveMode),
                                   carving::thoroughFileOf(m_carveMode)))
        list.sortByExtension();
    for (const auto& row : list.rows()) {
        auto* item = new QTreeWidgetItem({QString::fromStdString(row.extension), QString::fromStdString(row.description)});
        item->setCheckState(0, Qt::Checked);
        m_extensions->addTopLevelItem(item);
    }
}

void CRawSearch::fillExtensionTable() {
    // The program's own databases, not the medium: small enough to read here.
    carving::PhotoSignatureSets sets;
    const auto folder = carving::signatureFolder();
    (void)carving::loadSignatureFile(folder, carving::kPhotoGeneralFile, "General", sets);
    (void)carving::loadSignatureFile(folder, carving::kPhotoThoroughFile, "Advance", sets);
    QStringList seen;
    for (const auto* set : {&sets.photoGeneralSet, &sets.photoAdvanceSet})
        for (const auto& record : set->records) {
            QString ext = QString::fromStdString(record.extension);
            // Extensions are stored without a leading dot and compared without regard to case, so
            // .JPG and jpg share one row; the folder name starts equal to the extension.
            if (ext.startsWith(QLatin1Char('.'))) ext.remove(0, 1);
            if (ext.isEmpty() || seen.contains(ext, Qt::CaseInsensitive)) continue;
            seen << ext;
            m_extensionTable->addTopLevelItem(new QTreeWidgetItem({ext, QStringLiteral("0"), ext}));
        }
}

void CRawSearch::passStarted(carving::CarvePass pass) {
    // At every pass, the Photo table restarts its counts at 0 and resets each folder name to its
    // extension.
    if (m_extensionTable)
        for (int i = 0; i < m_extensionTable->topLevelItemCount(); ++i) {
            auto* row = m_extensionTable->topLevelItem(i);
            row->setText(1, QStringLiteral("0"));
            row->setText(2, row->text(0));
        }
    // The type summary resets only its pass columns, Count and FolderName, and only at the
    // Thorough pass; the total in column 1 keeps counting across both passes.
    if (m_typeSummary && pass == carving::CarvePass::Thorough)
        for (int i = 0; i < m_typeSummary->topLevelItemCount(); ++i) {
            auto* row = m_typeSummary->topLevelItem(i);
            row->setText(5, QStringLiteral("0"));
            row->setText(6, row->text(0));
        }
}

namespace {

QTreeWidgetItem* rowOf(QTreeWidget* list, const QString& extension) {
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        if (list->topLevelItem(i)->text(0).compare(extension, Qt::CaseInsensitive) == 0) return list->topLevelItem(i);
    return nullptr;
}

QString extensionOf(const QString& name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : name.mid(dot + 1);
}

void addOne(QTreeWidgetItem* row, int column) {
    row->setText(column, QString::number(row->text(column).toULongLong() + 1));
}

} // namespace

void CRawSearch::listCarvedFile(const QString& name, const QString& savedPath, carving::CarvePass pass) {
    // Only Video and Raw have a result list; Photo files are never listed here.
    if (!m_results) return;
    // At kFilesBeforeClearing rows the list is emptied before this file is added, so it never
    // holds more than that many. Example: with 1500 General and 500 Thorough rows, a new Thorough
    // file raises thorough to 501; clearing 2000 rows then leaves general 0 and thorough 1, the
    // row about to be added.
    if (m_results->count() >= kFilesBeforeClearing) {
        m_clearedLabel->show();
        // A file closed while the search stops is not listed.
        if (m_stopRequested) return;
        m_listed.add(pass);
        clearResultList(pass);
    } else {
        m_listed.add(pass);
    }
    const QString ext = extensionOf(name);
    int iconIndex = -1;
    if (QTreeWidgetItem* row = rowOf(m_typeSummary, ext)) {
        addOne(row, 1);
        row->setText(2, name);
        row->setText(3, savedPath);
        // Names are the type, the number, then the extension again: CR200003.CR2.
        const QString number = name.left(name.size() - ext.size() - 1).mid(row->text(0).size());
        // Only a numeric middle sets LastfileNo: JPG00042.JPG with type JPG leaves 00042, which is
        // stored as 42.
        bool isNumber = false;
        number.toULongLong(&isNumber);
        if (isNumber) row->setText(4, QString::number(number.toULongLong()));
        addOne(row, 5);
        // The theme is asked once per type; later files reuse the row's index.
        if (row->text(7).isEmpty()) row->setText(7, QString::number(m_icons.indexFor(name)));
        iconIndex = row->text(7).toInt();
    } else {
        // A file whose extension has no summary row still gets an icon, but the index is requested
        // again for each such file.
        iconIndex = m_icons.indexFor(name);
    }
    auto* item = new QListWidgetItem(m_icons.icon(iconIndex), name);
    item->setData(Qt::UserRole, savedPath);
    item->setToolTip(savedPath);
    m_results->addItem(item);
    // The view scrolls to every tenth file, the 1st, 11th, 21st and so on, rather than to each new
    // one.
    if ((m_results->count() - 1) % 10 == 0) m_results->scrollToItem(item);
}

void CRawSearch::clearResultList(carving::CarvePass pass) {
    // The notice stays for a second while the list goes on; the GUI thread never waits.
    CRawDlg::flash(this, QString::fromUtf8(kClearingFilesHeading), QString::fromUtf8(kFilesClearedText));
    // The count is taken before clear() and passed with the pass of the file being listed, so
    // ListedCounts removes only rows that were actually there.
    const auto removed = std::uint64_t(m_results->count());
    m_results->clear();
    m_listed.cleared(pass, removed);
}

void CRawSearch::stopWorkers() {
    // Asks the scan to stop and waits for it, then lets the frame stop its own workers.
    if (m_scan.joinable()) {
        m_scan.request_stop();
        m_scan.join();
    }
    ModeFrame::stopWorkers();
}

void CRawSearch::requestStopWorkers() {
    // Only asks: nothing waits here, and the thread is joined later in scanEnded or stopWorkers.
    if (m_scan.joinable()) m_scan.request_stop();
    ModeFrame::requestStopWorkers();
}

void CRawSearch::setRange(std::uint64_t start, std::uint64_t end, std::uint64_t min, std::uint64_t max) {
    m_range->setRange(start, end, min, max);
}

QLineEdit* CRawSearch::startSectorEdit() const { return m_range->startEdit(); }
QLineEdit* CRawSearch::endSectorEdit() const { return m_range->endEdit(); }

// A partition's range is bounded by its own start and end; any other item offers 0 to its end.
void CRawSearch::driveItemSelected(ItemId, const device::DriveSelection& sel) {
    if (!sel.target) return;
    const auto& t = *sel.target;
    if (sel.targetKind == device::TargetKind::Partition)
        setRange(t.start, t.end, t.start, t.end);
    else
        setRange(0, t.end, 0, t.end);
}

bool CRawSearch::checkRange(device::TargetState& state, std::string& rangeText) {
    if (!m_selection.target) {
        notice(QString::fromUtf8(kSelectDriveFirst));
        return false;
    }
    // An empty Start Sector is refused before the typed values are clamped.
    if (m_range->startEdit()->text().isEmpty()) {
        notice(QString::fromUtf8("Please enter the \u2018Start Sector\u2019 of the Drive."));
        return false;
    }
    m_range->clampTyped();
    const std::uint64_t start = m_range->start();
    const std::uint64_t end = m_range->end();
    // The range must span at least two sectors and end above zero: start 10 with end 11 is
    // refused, start 10 with end 12 is accepted. End is one past the last sector scanned, as
    // startScan shows.
    if (end == 0 || start + 1 >= end) {
        notice(qs(device::kEndSectorRefused));
        return false;
    }
    // setRangeTarget fills state and may still refuse; its notice prefix and range text become the
    // range shown to the user.
    const auto outcome = device::setRangeTarget(state, *m_selection.target, mode(), start, end, m_range->min(), m_range->max());
    if (!outcome) {
        notice(QString::fromStdString(outcome.error().detail));
        return false;
    }
    rangeText = outcome->noticePrefix + outcome->rangeText;
    return true;
}

void CRawSearch::showOptions(bool visible) {
    m_treeStack->setVisible(!visible);
    m_refreshButton->setVisible(!visible);
    m_searchButton->setVisible(!visible);
    m_range->setVisible(!visible);
    m_options->setVisible(visible);
    // Video and Raw need the room for their type list.
    if (m_extensions) m_listStack->setMaximumHeight(visible ? 110 : QWIDGETSIZE_MAX);
    if (visible) {
        m_thorough->setChecked(true);
        m_listStack->setCurrentWidget(m_summary);
        setHint(qs(carving::resultsLocationText(carving::modeWord(m_carveMode))));
    }
}

void CRawSearch::next() {
    // Does nothing while a scan, a drive enumeration or a partition search is running.
    if (scanRunning() || enumerating() || partitionSearchRunning()) return;
    if (m_page == 0) {
        // A medium that is listed but cannot be opened has no range to choose: say why, or ask
        // the system for access, as the file-system searches do.
        if (const auto u = m_unreadable.find(m_selectedItem); u != m_unreadable.end()) {
            chooseUnreadable(u->second);
            return;
        }
        device::TargetState state;
        std::string rangeText;
        if (!checkRange(state, rangeText)) return;
        m_target = state;
        m_rangeText->setText(QString::fromStdString(rangeText).trimmed());
        m_summary->clear();
        // The summary has three rows for a whole disk and four for a partition, whose type is the
        // value of the third property when one exists.
        const bool disk = m_selection.targetKind == device::TargetKind::HardDisk;
        const QString start = QString::number(state.target.startSector);
        const QString end = QString::number(state.target.endSector);
        QList<QStringList> rows{{QStringLiteral("1. Search Type : "), qs(carving::modeFolder(m_carveMode))}};
        if (disk) {
            rows << QStringList{QStringLiteral("2. Start Sector : "), start}
                 << QStringList{QStringLiteral("3. End Sector : "), end};
        } else {
            const auto& props = m_selection.properties;
            rows << QStringList{QStringLiteral("2. Partition Type : "),
                                props.size() > 2 ? QString::fromStdString(props[2].value) : QString()}
                 << QStringList{QStringLiteral("3. Start Sector : "), start}
                 << QStringList{QStringLiteral("4. End Sector : "), end};
        }
        for (const auto& r : rows) m_summary->addTopLevelItem(new QTreeWidgetItem(r));
        // The extension list is refilled each time the options page is entered, so earlier ticks
        // are lost.
        if (m_extensions) fillExtensionList();
        showOptions(true);
        m_summary->setFocus();
        m_page = 1;
        return;
    }
    if (m_page == 1) {
        // The target stored on page 0 is checked again before the scan starts.
        if (m_target.target.endSector <= m_target.target.startSector + 1) {
            notice(qs(device::kEndSectorRefused));
            return;
        }
        if (m_extensions) {
            // Video and Raw need at least one ticked type.
            bool any = false;
            for (int i = 0; i < m_extensions->topLevelItemCount(); ++i)
                any = any || m_extensions->topLevelItem(i)->checkState(0) == Qt::Checked;
            if (!any) {
                notice(qs(carving::kNoExtensionTicked));
                return;
            }
        }
        if (m_destination->text().trimmed().isEmpty()) {
            notice(QString::fromUtf8(kDestinationLabel));
            m_destination->setFocus();
            return;
        }
        startScan();
    }
}

void CRawSearch::startScan() {
    m_options->hide();
    m_listStack->setMaximumHeight(QWIDGETSIZE_MAX);
    m_clearedLabel->hide();
    m_openFolder->hide();
    m_thumbs->clearThumbnails();
    if (m_results) m_results->clear();
    // Every count and flag of the previous scan is reset before the new one starts.
    m_listed = {};
    m_stopRequested = false;
    if (m_typeSummary) {
        m_typeSummary->clear();
        // The type summary gets one row per ticked extension, in upper case, with zero counts, the
        // folder name set to the type and an empty icon index, so listCarvedFile requests the icon
        // at the first file.
        for (int i = 0; i < m_extensions->topLevelItemCount(); ++i) {
            const auto* item = m_extensions->topLevelItem(i);
            if (item->checkState(0) != Qt::Checked) continue;
            const QString ext = item->text(0).toUpper();
            m_typeSummary->addTopLevelItem(new QTreeWidgetItem(
                {ext, QStringLiteral("0"), QString(), QString(), QStringLiteral("0"), QStringLiteral("0"), ext, QString()}));
        }
    }
    // The results page is the widget that holds the thumbs control.
    m_listStack->setCurrentWidget(m_thumbs->parentWidget());
    resetProgress();
    // The counter counts the range's sectors from 0.
    m_ofTotal->setText(QStringLiteral(" of total %1 Sectors")
                           .arg(m_target.target.endSector - m_target.target.startSector));
    setScanProgressVisible(true);
    setHint(QString::fromUtf8(kHintCarvingRunning));
    m_nextButton->setEnabled(false);
    m_backButton->setEnabled(false);
    m_stopButton->show();
    m_stopButton->setEnabled(true);
    m_page = 2;
    ++m_startedScans;

    carving::CarveRun run;
    run.devices = &devices();
    run.devicePath = m_target.devicePath;
    run.firstSector = m_target.target.startSector;
    // lastSector is inclusive: start 0 with end 100 scans sectors 0 to 99, the 100 sectors the
    // counter shows.
    run.lastSector = m_target.target.endSector - 1;
    run.destination = m_destination->text().trimmed().toStdString();
    run.thorough = m_thorough->isChecked();
    run.trim = m_trim->isChecked();
    CThumbsListCtrl* thumbs = m_thumbs;
    QtSink* sink = m_sink;
    if (m_carveMode == carving::CarveMode::Photo) {
        // Thumbnails come from the bytes the scan hands over, not from reading the files back.
        run.keepHead = kThumbHeadBytes;
        // Called for each saved file. The thumbnail goes straight to the thumbs control inside the
        // call, together with a flag telling whether the kept head holds the whole file and the
        // file's place on the medium; the extension count goes through sink->post.
        run.onFile = [this, thumbs, sink](const carving::CarvedFile& f) {
            const QByteArray head(reinterpret_cast<const char*>(f.head.data()), qsizetype(f.head.size()));
            thumbs->addThumbnail(QString::fromStdString(f.savedPath), QString::fromStdString(f.fileName), head,
                                 f.head.size() == f.bytes,
                                 CarvedPlace{f.startSector, f.bytes, f.pass == carving::CarvePass::Thorough});
            sink->post([this, name = QString::fromStdString(f.fileName)] {
                if (QTreeWidgetItem* row = rowOf(m_extensionTable, extensionOf(name))) addOne(row, 1);
            });
        };
    } else {
        // The name, path and pass are copied into the posted closure, so it does not refer to the
        // callback's argument.
        run.onFile = [this, sink](const carving::CarvedFile& f) {
            sink->post([this, name = QString::fromStdString(f.fileName), path = QString::fromStdString(f.savedPath),
                        pass = f.pass] { listCarvedFile(name, path, pass); });
        };
    }
    run.onPass = [this, sink](carving::CarvePass pass) { sink->post([this, pass] { passStarted(pass); }); };
    // The ticked state of every row is sent with the list; Photo sends an empty list.
    auto list = std::make_shared<carving::ExtensionList>();
    if (m_extensions)
        for (int i = 0; i < m_extensions->topLevelItemCount(); ++i) {
            const auto* item = m_extensions->topLevelItem(i);
            list->rows().push_back({item->text(0).toStdString(), item->text(1).toStdString(),
                                    item->checkState(0) == Qt::Checked});
        }
    const carving::CarveMode mode = m_carveMode;
    m_scanDone = false;
    // The thread receives copies of run and the list pointer; the shared_ptr keeps the list alive
    // for as long as the thread runs.
    m_scan = std::jthread([this, run, list, mode](std::stop_token stop) {
        m_sink->setStopToken(stop);
        carving::PhotoSignatureSets sets;
        const auto folder = carving::signatureFolder();
        // Starts as an error, so a failed signature load leaves no report and the closure below
        // gets an empty CarveReport.
        Result<carving::CarveReport> report = makeError(Errc::Io, "");
        if (mode != carving::CarveMode::Photo) {
            carving::SignatureSet carveSet;
            report = carving::runSignatureSearch(mode, folder, *list, carveSet, run, *m_sink, stop);
            if (!report) m_sink->message(MessageKind::Error, report.error().detail);
        } else {
        auto general = carving::loadSignatureFile(folder, carving::kPhotoGeneralFile, "General", sets);
        auto advance = carving::loadSignatureFile(folder, carving::kPhotoThoroughFile, "Advance", sets);
        if (!general) m_sink->message(MessageKind::Error, general.error().detail);
        else if (!advance) m_sink->message(MessageKind::Error, advance.error().detail);
        else report = carving::runPhotoSearch(sets, run, *m_sink, stop);
        }
        // The report is wrapped in a shared_ptr so the posted closure, which may be copied, shares
        // a single copy.
        auto result = std::make_shared<carving::CarveReport>(report ? *report : carving::CarveReport{});
        m_scanDone = true;
        // The thread's last post: it stores the report and ends the scan on the window's side.
        m_sink->post([this, result] {
            m_report = *result;
            scanEnded();
        });
    });
}

void CRawSearch::stopScan() {
    m_stopButton->setEnabled(false);
    // The flag is set even when no scan thread exists, so from then on listCarvedFile drops a file
    // that would trigger a clear.
    m_stopRequested = true;
    if (!m_scan.joinable()) return;
    // Files the scan closes while it stops get no thumbnail.
    m_thumbs->refuseNew();
    m_scan.request_stop();
}

void CRawSearch::scanEnded() {
    // The worker posts this call as its last step, so join waits only for the thread to return.
    if (m_scan.joinable()) m_scan.join();
    setHint(QString::fromUtf8(kHintCarvingResults));
    setScanProgressVisible(false);
    m_stopButton->hide();
    // The folder button appears only if the window is still on the results page.
    if (m_page == 2) m_openFolder->show();
    m_nextButton->setEnabled(true);
    m_backButton->setEnabled(true);
    Q_EMIT scanFinished();
}

bool CRawSearch::backFromResults() {
    // From the results page the window returns to the options, keeping the target, extension ticks
    // and destination and clearing every result.
    if (m_page == 2) {
        m_thumbs->clearThumbnails();
        if (m_results) m_results->clear();
        if (m_typeSummary) m_typeSummary->clear();
        m_listed = {};
        m_clearedLabel->hide();
        m_openFolder->hide();
        setScanProgressVisible(false);
        // The pass line names a search that is over.
        m_statusLine->clear();
        m_statusLine->hide();
        m_options->show();
        if (m_extensions) m_listStack->setMaximumHeight(110);
        m_thorough->setChecked(true);
        m_listStack->setCurrentWidget(m_summary);
        setHint(qs(carving::resultsLocationText(carving::modeWord(m_carveMode))));
        m_page = 1;
        return true;
    }
    // From the options page it returns to the range page and forgets the summary, extension list,
    // destination and count of started scans; on any other page it returns false.
    if (m_page == 1) {
        showOptions(false);
        m_summary->clear();
        if (m_extensions) m_extensions->clear();
        m_destination->clear();
        m_listStack->setCurrentWidget(m_propertyList);
        m_statusLine->clear();
        m_statusLine->hide();
        m_rangeText->clear();
        setHint(QString::fromUtf8(kHintChooseDrive));
        m_startedScans = 0;
        m_page = 0;
        return true;
    }
    return false;
}

} // namespace snapmend::ui
