/*
 * Runs Save, Open, Save Log and Load Log for one results window on a single worker thread, one
 * activity at a time. m_busy guards this, and setBusy announces each start and end. The GUI thread
 * gathers its inputs before the worker starts. The worker reports through the QtSink and, for
 * saves, through a shared progress feed that a timer polls. When done, the worker queues a finish
 * call on the GUI thread. That call joins the worker, closes the activity's windows, clears busy
 * and emits the result signal. Questions the worker must ask (collisions, opening a file) run on
 * the GUI thread through callOnGui.
 */
#include "ui/save/save_actions.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "common/text.h"
#include "device/drive_enum.h"
#include "saving/recovery_log.h"
#include "ui/save/destination_dialog.h"
#include "ui/main_dialog.h"
#include "ui/message_box.h"
#include "ui/qt_sink.h"
#include "ui/save/gui_call.h"
#include "ui/save/open_window.h"
#include "ui/save/replace_dialog.h"
#include "ui/save/save_progress_window.h"
#include "ui/save/save_texts.h"

namespace snapmend::ui {

namespace {

constexpr int kProgressPollMs = 100;
// The root's stateImage must equal one of these two for a tree save to start.
constexpr int kTreeCheckedState = 2;
constexpr int kTreePartlyCheckedState = 3;

// Uses the view's explicit length, so the text need not end in a null.
QString q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// Hands the extracted file to the desktop from the GUI thread; a file whose extraction was
// stopped is not opened.
class DesktopOpener final : public saving::FileOpener {
public:
    DesktopOpener(QObject* context, const saving::SaveContext& ctx, std::stop_token stop)
        : m_context(context), m_ctx(ctx), m_stop(std::move(stop)) {}
    bool open(const std::filesystem::path& path) override {
        // A stopped extraction reports success without opening anything.
        if (m_ctx.stopAll) return true;
        const QUrl url = QUrl::fromLocalFile(QString::fromStdString(path.string()));
        // false when the stop token fires or the context is gone before the desktop call runs.
        return callOnGui<bool>(m_context, [url] { return QDesktopServices::openUrl(url); }, m_stop).value_or(false);
    }

private:
    QObject* m_context;
    const saving::SaveContext& m_ctx;
    std::stop_token m_stop;
};

QDialog* newPleaseWait(QWidget* parent) {
    auto* window = new QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint);
    window->setObjectName(QStringLiteral("PleaseWait"));
    auto* layout = new QVBoxLayout(window);
    layout->addWidget(new QLabel(QString::fromUtf8(texts::kPleaseWait), window));
    // Blocks input only to its parent window. The caller places the window and deletes it.
    window->setWindowModality(Qt::WindowModal);
    return window;
}

} // namespace

saving::OpenState& sharedOpenState() {
    if (MainDialog* main = MainDialog::instance()) return main->openState();
    // One instance for the program's lifetime, used only when no main dialog exists.
    static saving::OpenState state;  // no main dialog: a test, or a window on its own
    return state;
}

SaveActions::SaveActions(ResultsHost& host, QObject* parent)
    : QObject(parent), m_host(host), m_sink(new QtSink(host.dialog(), this)) {
    connect(m_sink, &QtSink::fieldChanged, this, &SaveActions::fieldChanged);
    m_timer = new QTimer(this);
    m_timer->setInterval(kProgressPollMs);
    connect(m_timer, &QTimer::timeout, this, &SaveActions::pollProgress);
}

// The workers capture this, so they must end before the members they use are destroyed.
SaveActions::~SaveActions() { stopAndWait(); }

CountingWindow* SaveActions::countingWindow() const { return m_counting; }
SaveProgressWindow* SaveActions::progressWindow() const { return m_progress; }

void SaveActions::stopAndWait() {
    // Set before the token stop, so code that watches only the context flag also stops.
    m_ctx.stopAll = true;
    if (m_worker.joinable()) {
        m_worker.request_stop();
        m_worker.join();
    }
}

void SaveActions::joinWorker() {
    // Joins without requesting stop. Callers use it after the worker has queued its finish call,
    // or just before starting the next worker.
    if (m_worker.joinable()) m_worker.join();
}

void SaveActions::setBusy(bool busy, Activity activity) {
    // A repeat of the current state emits nothing.
    if (m_busy == busy) return;
    m_busy = busy;
    // The activity is kept on false, so activityChanged names the activity that just ended.
    if (busy) m_activity = activity;
    Q_EMIT activityChanged(m_activity, busy);
    Q_EMIT busyChanged(busy);
}

void SaveActions::info(const QString& text, QWidget* owner) {
    showMessage(owner ? owner : m_host.dialog(), MessageKind::Information, text);
    // Lets the host react after each guard message.
    m_host.afterGuardMessage();
}

// ---- Save ----

bool SaveActions::guardSave() {
    if (m_host.recoveredItems() == 0) {
        info(QString::fromUtf8(texts::kSaveNotAvailable));
        return false;
    }
    if (m_host.scanRunning()) {
        info(QString::fromUtf8(texts::kSaveWhileScanning));
        return false;
    }
    // A busy action gives no message; it is simply ignored.
    return !m_busy;
}

void SaveActions::save() {
    if (!guardSave()) return;
    saveCheckedFromTree();
}

void SaveActions::saveCheckedFromTree() {
    // Repeated here because the tree menu calls this directly, bypassing guardSave.
    if (m_busy || m_host.recoveredItems() == 0) return;
    const ItemTree& tree = m_host.session().recovered.tree;
    const ItemId root = tree.firstItem();
    // An empty tree gives state 0, which leads to the nothing-selected message.
    const int state = root == kNoItem ? 0 : tree.item(root).stateImage;
    if (state != kTreeCheckedState && state != kTreePartlyCheckedState) {
        info(QString::fromUtf8(texts::kNothingSelected));
        return;
    }
    startSave(SaveWhat::Checked, {});
}

void SaveActions::saveRows(std::vector<std::size_t> rows) {
    if (!guardSave() || rows.empty()) return;
    startSave(SaveWhat::Rows, std::move(rows));
}

QString SaveActions::askDestination() { return DestinationDialog::ask(m_host.dialog()); }

void SaveActions::startSave(SaveWhat what, std::vector<std::size_t> rows) {
    // An empty destination means Cancel: nothing is started or changed.
    const QString destination = chooseDestination ? chooseDestination() : askDestination();
    if (destination.isEmpty()) return;

    fsrecovery::Session& session = m_host.session();
    saving::RowSelection selection;
    if (what == SaveWhat::Rows) {
        selection.listedFolder = m_host.listedFolder();
        for (std::size_t r : rows)
            if (r < session.itemList.rowCount()) selection.rows.push_back(session.itemList.row(r));
    }

    // The previous worker has already queued its finish call, so this join does not wait long.
    joinWorker();
    m_feed = std::make_shared<SaveProgressFeed>();
    m_counting = new CountingWindow(m_host.dialog());
    m_counting->setAttribute(Qt::WA_DeleteOnClose);
    m_counting->setWindowModality(Qt::WindowModal);
    m_progress = new SaveProgressWindow(m_host.dialog());
    m_progress->setAttribute(Qt::WA_DeleteOnClose);
    m_progress->setWindowModality(Qt::WindowModal);
    // Both stop buttons end the whole save: the context flag for the walk, the token for any
    // waiting question.
    connect(m_counting, &CountingWindow::stopClicked, this, [this] {
        m_ctx.stopAll = true;
        if (m_worker.joinable()) m_worker.request_stop();
    });
    connect(m_progress, &SaveProgressWindow::stopClicked, this, [this] {
        m_ctx.stopAll = true;
        if (m_worker.joinable()) m_worker.request_stop();
    });
    connect(m_progress, &SaveProgressWindow::skipClicked, this, [this] { m_ctx.skipCurrent = true; });
    // The counting window comes first. pollProgress swaps it for the progress window once the feed
    // reports saving.
    m_counting->QDialog::show();
    m_ctx.progress = m_feed.get();
    // Cleared for each new save, since an earlier stop left it set.
    m_ctx.stopAll = false;
    setBusy(true, Activity::Save);
    Q_EMIT hintChanged(QString::fromUtf8(texts::kSavingHint));
    m_timer->start();

    m_worker = std::jthread([this, what, selection = std::move(selection), destination,
                             feed = m_feed](std::stop_token stop) {
        fsrecovery::Session& s = m_host.session();
        m_sink->setStopToken(stop);
        m_ctx.resolveCollision = [this, stop](const std::string& path, const std::string& suggested) {
            const auto reply = callOnGui<saving::CollisionReply>(
                this,
                [this, path = q(path), suggested = q(suggested)] {
                    ReplaceDialog dialog(path, suggested,
                                         m_progress ? static_cast<QWidget*>(m_progress) : m_host.dialog());
                    dialog.exec();
                    return dialog.reply();
                },
                stop);
            // A stop or a closed window while asking gives the same reply as cancelling the
            // dialog: skip all, cancelled.
            return reply.value_or(saving::CollisionReply{saving::CollisionAnswer::SkipAll, {}, true});
        };
        // The walk lists every folder it saves into the session's item list and marks it as the
        // open folder; the dialog still shows the folder listed last.
        const WorkTable listed = s.itemList;
        const auto folders = s.folderCount, files = s.fileCount;
        const ItemId lastListed = s.lastListedItem;
        std::vector<std::pair<ItemId, int>> images;
        s.recovered.tree.forEach([&](ItemId id, int) { images.emplace_back(id, s.recovered.tree.item(id).image); });
        const std::filesystem::path dest = destination.toStdString();
        const auto summary = what == SaveWhat::Rows ? saving::saveRows(s, dest, m_ctx, *m_sink, stop, selection)
                                                    : saving::saveTree(s, dest, m_ctx, *m_sink, stop, true);
        // Restores what the walk changed, so the window keeps its own listing, counts and tree
        // images.
        s.itemList = listed;
        s.folderCount = folders;
        s.fileCount = files;
        s.lastListedItem = lastListed;
        for (const auto& [id, image] : images) s.recovered.tree.setImage(id, image);
        // Cleared before the finish call, because the lambda captures this worker's stop token.
        m_ctx.resolveCollision = nullptr;
        QMetaObject::invokeMethod(
            this, [this, summary, destination] { finishSave(summary, destination); }, Qt::QueuedConnection);
    });
}

void SaveActions::pollProgress() {
    if (!m_feed) return;
    const SaveProgressState state = m_feed->snapshot();
    if (!state.saving) {
        // Before the copying starts, only the counting window is updated.
        if (m_counting) m_counting->show(state);
        return;
    }
    if (m_counting) {
        m_counting->hide();
        m_counting->deleteLater();
        m_counting = nullptr;
    }
    if (m_progress) {
        // Shown on the first poll after saving starts.
        if (!m_progress->isVisible()) m_progress->QDialog::show();
        m_progress->show(state);
    }
}

void SaveActions::finishSave(const saving::SaveSummary& summary, const QString& destination) {
    joinWorker();
    m_timer->stop();
    // One last poll so the final numbers reach the window before it closes.
    pollProgress();
    // Cleared before the feed is released, since the context points into it.
    m_ctx.progress = nullptr;
    m_feed.reset();
    for (QDialog* window : {static_cast<QDialog*>(m_counting.data()), static_cast<QDialog*>(m_progress.data())}) {
        if (!window) continue;
        window->hide();
        window->deleteLater();
    }
    m_counting = nullptr;
    m_progress = nullptr;
    setBusy(false);
    Q_EMIT hintChanged({});
    // The window's handler redraws the tree from this signal.
    Q_EMIT saveFinished(summary);
    // Not a fixed text: says what reached the destination.
    if (!summary.diskFull) {
        const QString what = summary.stopped ? QStringLiteral("Saving was stopped.") : QStringLiteral("Saving completed.");
        info(QStringLiteral("%1\n\n%2 Files and %3 Folders were saved to:\n%4")
                 .arg(what)
                 .arg(summary.filesWritten)
                 .arg(summary.foldersCreated)
                 .arg(destination));
    }
}

// ---- Menus ----

void SaveActions::showTreeMenu(const QPoint& globalPos) {
    // No menu at all while nothing is recovered, a scan runs, or an action is busy.
    if (m_host.recoveredItems() == 0 || m_host.scanRunning() || m_busy) return;
    QMenu menu(m_host.dialog());
    QAction* save = menu.addAction(QString::fromUtf8(texts::kSaveMenuItem));
    if (menu.exec(globalPos) == save) saveCheckedFromTree();
}

void SaveActions::showListMenu(const QPoint& globalPos, std::vector<std::size_t> listRows) {
    // No scan check here: the save items reach guardSave, and Open runs in any state.
    if (m_host.recoveredItems() == 0 || m_busy) return;
    QMenu menu(m_host.dialog());
    QAction* open = menu.addAction(QString::fromUtf8(texts::kOpenMenuItem));
    menu.addSeparator();
    QAction* save = menu.addAction(QString::fromUtf8(texts::kSaveMenuItem));
    QAction* saveAll = menu.addAction(QString::fromUtf8(texts::kSaveAllMenuItem));
    QAction* chosen = menu.exec(globalPos);
    if (chosen == open && !listRows.empty()) {
        // Only the first selected row is opened; an empty selection makes Open do nothing.
        this->open(listRows.front());
    } else if (chosen == save) {
        saveRows(std::move(listRows));
    } else if (chosen == saveAll) {
        // Save All builds the indices 0 to rowCount-1 and passes them through the same row path as
        // Save.
        std::vector<std::size_t> all(m_host.session().itemList.rowCount());
        for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
        saveRows(std::move(all));
    }
}

// ---- Open ----

void SaveActions::open(std::size_t row) {
    if (m_busy) return;  // one Open at a time, and never beside a save or a log
    fsrecovery::Session& session = m_host.session();
    // Rows outside the list and rows with a blank type cell are ignored.
    if (row >= session.itemList.rowCount() || trim(session.itemList.cell(row, fsrecovery::kItType)).empty()) return;
    const QString name = q(session.itemList.cell(row, fsrecovery::kItName));
    const QString size = q(device::formatSize(session.itemList.u64At(row, fsrecovery::kItSize)));

    joinWorker();
    m_openWindow = new OpenProgressWindow(name, size, m_host.dialog());
    m_openWindow->setAttribute(Qt::WA_DeleteOnClose);
    m_openWindow->setWindowModality(Qt::WindowModal);
    // This Stop sets only the context flag. The stop callback below also maps a token stop to it.
    connect(m_openWindow, &OpenProgressWindow::stopClicked, this, [this] { m_ctx.stopAll = true; });
    m_openWindow->show();
    m_openWindow->raise();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    setBusy(true, Activity::Open);

    // The open state is looked up on the GUI thread and shared with every other window's Open.
    m_worker = std::jthread([this, row, &state = sharedOpenState()](std::stop_token stop) {
        m_sink->setStopToken(stop);
        DesktopOpener opener(this, m_ctx, stop);
        std::stop_callback onStop(stop, [this] { m_ctx.stopAll = true; });
        // The walk runs with the session of this window, read from the worker thread.
        const auto outcome = saving::OpenRecoveredFile(m_host.session(), row, state, m_ctx, opener, *m_sink, stop);
        QMetaObject::invokeMethod(
            this,
            [this, outcome] {
                joinWorker();
                QApplication::restoreOverrideCursor();
                // close() deletes the window because of WA_DeleteOnClose; the QPointer is then
                // null.
                if (m_openWindow) m_openWindow->close();
                setBusy(false);
                // The results window selects this folder in its tree.
                if (outcome.status == saving::OpenStatus::FolderSelected) Q_EMIT folderOpened(outcome.folderItem);
            },
            Qt::QueuedConnection);
    });
}

// ---- Save Log ----

void SaveActions::saveLog() {
    if (m_host.recoveredItems() == 0) {
        info(QString::fromUtf8(texts::kSaveLogNoResults));
        return;
    }
    if (m_host.scanRunning()) {
        info(QString::fromUtf8(texts::kSaveLogWhileScanning));
        return;
    }
    if (m_busy) return;
    QString path = chooseLogToSave ? chooseLogToSave()
                                   : QFileDialog::getSaveFileName(m_host.dialog(), {}, {},
                                                                  QString::fromUtf8(texts::kLogFilter));
    if (path.isEmpty()) return;
    // "recovery" becomes "recovery.QSL"; "recovery.log" is kept as typed.
    if (QFileInfo(path).suffix().isEmpty()) path += QStringLiteral(".QSL");

    joinWorker();
    m_pleaseWait = newPleaseWait(m_host.dialog());
    m_pleaseWait->show();
    // Centres the wait window on the results window by shifting it by the difference of their
    // centres.
    if (QWidget* d = m_host.dialog()) m_pleaseWait->move(d->geometry().center() - m_pleaseWait->rect().center());
    setBusy(true, Activity::LogWrite);
    // The media tables are built on the GUI thread and copied into the worker.
    m_worker = std::jthread([this, path, tables = m_host.mediaTables()](std::stop_token stop) {
        const auto written = saving::WriteRecoveryLog(m_host.session(), m_host.logMode(), tables.diskIdentityTable,
                                                      path.toStdString(), stop);
        // The failure text is cut to 255 characters for the message box.
        const QString error = written ? QString() : QString::fromStdString(written.error().detail).left(255);
        QMetaObject::invokeMethod(
            this,
            [this, ok = bool(written), error] {
                joinWorker();
                if (m_pleaseWait) {
                    m_pleaseWait->hide();
                    m_pleaseWait->deleteLater();
                }
                setBusy(false);
                if (ok) {
                    Q_EMIT logSaved();
                    showMessage(m_host.dialog(), MessageKind::Information, q(saving::kLogSaved));
                } else {
                    // The failure signal ends a waiting saveLogAndWait before the message appears.
                    Q_EMIT logWriteFailed();
                    showMessage(m_host.dialog(), MessageKind::Information, error);
                }
            },
            Qt::QueuedConnection);
    });
}

bool SaveActions::saveLogAndWait() {
    QEventLoop loop;
    bool ok = false;
    // Connected before saveLog, so a write that finishes while the loop runs is caught. ok becomes
    // true only on logSaved.
    const auto a = connect(this, &SaveActions::logSaved, &loop, [&] {
        ok = true;
        loop.quit();
    });
    const auto b = connect(this, &SaveActions::logWriteFailed, &loop, &QEventLoop::quit);
    saveLog();
    // Runs a nested event loop while saveLog left the actions busy. When saveLog returned early
    // (no results, scanning, file dialog cancelled), the result is false at once.
    if (m_busy) loop.exec();
    disconnect(a);
    disconnect(b);
    return ok;
}

// ---- Load Log ----

void SaveActions::loadLog(const QString& given) {
    // A log is loaded only into a window with no results yet. The message depends on whether a
    // scan is running.
    if (m_host.recoveredItems() != 0) {
        info(QString::fromUtf8(m_host.scanRunning() ? texts::kLoadLogWhileScanning : texts::kLoadLogAtThisStage));
        return;
    }
    if (m_busy) return;
    QString path;
    // A path handed over at start is kept in the shared log state. The loader then takes it from
    // there, and path stays empty.
    if (!given.isEmpty()) m_logState->pendingLogPath = given.toStdString();
    if (!m_logState->pendingLogPath.empty()) {
        m_logState->switching = false;  // this dialog takes the handed-over log
    } else {
        path = chooseLogToLoad ? chooseLogToLoad()
                               : QFileDialog::getOpenFileName(m_host.dialog(), {}, {},
                                                              QString::fromUtf8(texts::kLogFilter));
        if (path.isEmpty()) return;
    }

    joinWorker();
    setBusy(true, Activity::LogLoad);
    // The media tables are taken on the GUI thread before the worker starts.
    m_worker = std::jthread([this, path, tables = m_host.mediaTables()](std::stop_token stop) {
        m_sink->setStopToken(stop);
        const auto outcome = saving::LoadRecoveryLog(m_host.session(), m_host.logMode(), path.toStdString(), tables,
                                                     *m_logState, *m_sink, stop);
        QMetaObject::invokeMethod(this, [this, outcome] { finishLoad(outcome); }, Qt::QueuedConnection);
    });
}

void SaveActions::finishLoad(const saving::LoadOutcome& outcome) {
    // Busy is cleared before logLoadFinished, so the window's handler can start another action,
    // such as a mode switch.
    joinWorker();
    setBusy(false);
    Q_EMIT logLoadFinished(outcome);
}

} // namespace snapmend::ui
