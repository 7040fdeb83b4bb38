/*
 * Gives each Basic or Deep Search window its own SaveActions and routes the window's result hooks
 * to it. FsHost answers the actions' questions about the window: its session, mode, scan state,
 * listed folder and media tables. FsDialogActions owns the host and the actions as a child of the
 * window. It turns the actions' signals into changes on the window: busy state, hint, tree
 * refresh, folder selection and the results of a loaded log. installSaveActions fills the hooks so
 * that the first use creates this object and later uses find it again.
 */
#include "ui/save/fs_dialog_actions.h"

#include <QCoreApplication>
#include <QLabel>
#include <QTableView>
#include <QTimer>

#include "ui/controls/colored_list.h"
#include "ui/drive_tree_view.h"
#include "ui/fs_mode_dialog.h"
#include "ui/main_dialog.h"
#include "ui/result_actions.h"
#include "ui/save/save_actions.h"

namespace snapmend::ui {

namespace {

class FsHost final : public ResultsHost {
public:
    explicit FsHost(FsModeDialog& dialog) : m_dialog(dialog) {}
    QWidget* dialog() override { return &m_dialog; }
    fsrecovery::Session& session() override { return m_dialog.session(); }
    saving::LogMode logMode() const override {
        return m_dialog.mode() == Mode::Deep ? saving::LogMode::Deep : saving::LogMode::Basic;
    }
    // A yes/no flag rather than a count: 1 when the window has any recovered items. The callers
    // shown only compare it with 0.
    std::uint64_t recoveredItems() const override { return m_dialog.hasRecoveredItems() ? 1 : 0; }
    bool scanRunning() const override {
        // A save or log action counts as blocked while any of the three searches runs.
        return m_dialog.scanRunning() || m_dialog.partitionSearchRunning() || m_dialog.listingRunning();
    }
    ItemId listedFolder() override {
        const ItemId listed = m_dialog.listedFolder();
        // With nothing listed, row saves are resolved against the tree's first item.
        return listed != kNoItem ? listed : m_dialog.session().recovered.tree.firstItem();
    }
    saving::MediaTables mediaTables() override {
        // Built anew on each call from the window's current devices and drive list.
        return saving::mediaTablesOf(m_dialog.devices(), m_dialog.driveList());
    }

private:
    FsModeDialog& m_dialog;
};

FsModeDialog::Busy busyOf(SaveActions::Activity activity) {
    switch (activity) {
        case SaveActions::Activity::Save: return FsModeDialog::Busy::Save;
        case SaveActions::Activity::LogLoad: return FsModeDialog::Busy::LogLoad;
        case SaveActions::Activity::LogWrite: return FsModeDialog::Busy::LogWrite;
        case SaveActions::Activity::Open: return FsModeDialog::Busy::Open;
    }
    // Reached only for a value outside the four enumerators.
    return FsModeDialog::Busy::Save;
}

// One per window, its child: the host, the actions and their wiring.
class FsDialogActions final : public QObject {
public:
    // The QObject parent ties this object's life to the window. m_host is declared before
    // m_actions, so it is built before m_actions receives a reference to it.
    explicit FsDialogActions(FsModeDialog& dialog) : QObject(&dialog), m_host(dialog), m_actions(m_host, this) {
        FsModeDialog* d = &dialog;
        // The window's busy flag follows every activity. Only a log load also locks the tree and
        // the list and tells the main dialog.
        connect(&m_actions, &SaveActions::activityChanged, this, [d](SaveActions::Activity a, bool running) {
            d->setBusy(busyOf(a), running);
            if (a == SaveActions::Activity::LogLoad) {
                // The load replaces the session's tree: nothing may list from it meanwhile.
                d->recoveredTree()->setEnabled(!running);
                d->itemList()->setEnabled(!running);
                if (MainDialog* main = MainDialog::instance()) main->setLogLoadRunning(running);
            }
        });
        connect(&m_actions, &SaveActions::hintChanged, this, [d](const QString& hint) {
            // The actions send an empty hint when a save ends. The window then goes back to its
            // results hint.
            d->setHint(hint.isEmpty() ? QString::fromUtf8(kHintResults) : hint);
        });
        connect(&m_actions, &SaveActions::saveFinished, this, [d] {
            // The save named folders as it listed them.
            const ItemTree& tree = d->session().recovered.tree;
            std::vector<ItemId> all;
            // Collects every item id, so the whole tree is redrawn with the folder names the save
            // gave it.
            tree.forEach([&](ItemId id, int) { all.push_back(id); });
            d->recoveredTree()->refreshItems(tree, all);
        });
        connect(&m_actions, &SaveActions::folderOpened, this, [d](ItemId item) { d->recoveredTree()->selectId(item); });
        connect(&m_actions, &SaveActions::logSaved, this, [d] { d->setLogSaved(true); });
        connect(&m_actions, &SaveActions::fieldChanged, d, &ModeFrame::showField);
        connect(&m_actions, &SaveActions::logLoadFinished, this, [this, d](const saving::LoadOutcome& outcome) {
            // The busy text is found by object name. Nothing happens when the window has no such
            // label.
            if (auto* busy = d->findChild<QLabel*>(QStringLiteral("busyText"))) busy->clear();
            switch (outcome.status) {
                case saving::LoadStatus::Loaded:
                    d->showLoadedResults();
                    return;
                case saving::LoadStatus::SwitchMode: {
                    // The other mode's window takes the log: this one goes back, the main dialog
                    // opens the log's mode, which loads it without asking.
                    const QString path = QString::fromStdString(m_actions.logState().pendingLogPath);
                    m_actions.logState().pendingLogPath.clear();
                    m_actions.logState().switching = false;
                    d->back();
                    if (MainDialog* main = MainDialog::instance())
                        QTimer::singleShot(0, main, [main, path] { main->startWithLog(path); });
                    return;
                }
                default:
                    // A load that asks to end the program exits the event loop with code 0 and
                    // skips the step back.
                    if (outcome.endProgram) {
                        QCoreApplication::exit(0);
                        return;
                    }
                    // A failed load goes back to the drive tree only when a scan has been started
                    // in this window.
                    if (d->startedScans() != 0) d->returnToDriveTree();
                    return;
            }
        });
    }

    SaveActions& actions() { return m_actions; }

private:
    FsHost m_host;
    SaveActions m_actions;
};

// The class has no meta-object of its own, so findChild would take any child for it.
FsDialogActions* existingActions(FsModeDialog& dialog) {
    // Searches direct children only, where actionsFor places the object.
    for (QObject* child : dialog.children())
        if (auto* actions = dynamic_cast<FsDialogActions*>(child)) return actions;
    return nullptr;
}

SaveActions& actionsFor(FsModeDialog& dialog) {
    if (auto* existing = existingActions(dialog)) return existing->actions();
    // Created on first use. The window owns it from then on.
    return (new FsDialogActions(dialog))->actions();
}

std::vector<std::size_t> selected(FsModeDialog& dialog) {
    std::vector<std::size_t> rows;
    // Converts the window's int rows to the indices SaveActions takes.
    for (int r : dialog.selectedRows()) rows.push_back(static_cast<std::size_t>(r));
    return rows;
}

} // namespace

// Must run before any hook is used. Every hook except stopWorkers creates the window's actions if
// they do not exist yet.
void installSaveActions() {
    ResultActions& hooks = resultActions();
    hooks.save = [](FsModeDialog& d) { actionsFor(d).save(); };
    hooks.loadLog = [](FsModeDialog& d, const QString& path) { actionsFor(d).loadLog(path); };
    hooks.saveLog = [](FsModeDialog& d) { actionsFor(d).saveLog(); };
    hooks.writeLogNow = [](FsModeDialog& d) { return actionsFor(d).saveLogAndWait(); };
    hooks.itemListMenu = [](FsModeDialog& d, const QPoint& pos) { actionsFor(d).showListMenu(pos, selected(d)); };
    hooks.treeMenu = [](FsModeDialog& d, const QPoint& pos) { actionsFor(d).showTreeMenu(pos); };
    hooks.openRow = [](FsModeDialog& d, int row) { actionsFor(d).open(static_cast<std::size_t>(row)); };
    hooks.stopWorkers = [](FsModeDialog& d) {
        // Never creates actions: a window that never used a hook has no worker to stop.
        if (auto* existing = existingActions(d)) existing->actions().stopAndWait();
    };
}

} // namespace snapmend::ui
