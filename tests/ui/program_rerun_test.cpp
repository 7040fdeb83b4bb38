// One program session driven as a user would, from the main dialog through its mode windows with
// Back and Go: Basic Search on a card (its log saved), Deep Search on it, the log loaded, Basic
// Search on a second card, the log loaded again in that window, Deep Search on the second card and
// on the first card again. Each step's results must be what the same step gives in a program
// started afresh.
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "tests/ui/support/mode_test.h"
#include "ui/fs_mode_dialog.h"
#include "ui/main_dialog.h"
#include "ui/result_actions.h"
#include "ui/save/fs_dialog_actions.h"
#include "ui/save/save_actions.h"

using namespace snapmend;
using namespace snapmend::ui;
using namespace snapmend::test;

namespace {

// A second card unlike the demo card: FAT16 with its own folders, one file deleted.
bool makeSecondCard(const std::filesystem::path& card, QString* why) {
    const QString c = QString::fromStdString(card.string());
    return shell(QStringLiteral("set -e; export MTOOLS_SKIP_CHECK=1; truncate -s 64M '%1'; "
                                "printf 'label: dos\\nstart=2048, type=6\\n' | sfdisk --quiet '%1'; "
                                "truncate -s %2 '%1.vol'; mkfs.fat -F 16 -h 2048 -n SECOND '%1.vol' >/dev/null; "
                                "mmd -i '%1.vol' ::/VIDEO ::/VIDEO/CLIPS ::/NOTES; "
                                "printf 'first clip' > '%1.a'; printf 'second clip, longer' > '%1.b'; "
                                "printf 'a note' > '%1.c'; "
                                "mcopy -i '%1.vol' '%1.a' ::/VIDEO/CLIPS/MOV0001.MOV; "
                                "mcopy -i '%1.vol' '%1.b' ::/VIDEO/CLIPS/MOV0002.MOV; "
                                "mcopy -i '%1.vol' '%1.c' ::/NOTES/todo.txt; "
                                "mcopy -i '%1.vol' '%1.c' ::/README.TXT; "
                                "mdel -i '%1.vol' ::/VIDEO/CLIPS/MOV0002.MOV; "
                                "dd if='%1.vol' of='%1' bs=512 seek=2048 conv=notrunc status=none; "
                                "rm '%1.vol' '%1.a' '%1.b' '%1.c'")
                     .arg(c)
                     .arg((64 * 1024 * 1024) - 2048 * 512),
                 why);
}

// LoadLog opens the log from the main dialog (as a log given at start); LoadLogInWindow is the
// Basic Search window's "Load Log" on its drive tree.
enum class Action { Basic, Deep, LoadLog, LoadLogInWindow };

struct Step {
    const char* name;
    Action action;
    int disk;  // the row of the card under "Physical Drives"
    bool saveLog = false;  // in the long session, its log is saved for the load that follows
};

FsModeDialog* modeWindowOf(const MainDialog& dialog) { return qobject_cast<FsModeDialog*>(dialog.modeWindow()); }

// The window's save and log actions, made at their first use; here a use refused at this stage
// (Load Log with results shown, Save Log without), so that no file chooser opens.
SaveActions* actionsOf(FsModeDialog* w) {
    if (auto* made = w->findChild<SaveActions*>()) return made;
    if (w->hasRecoveredItems())
        resultActions().loadLog(*w, QString());
    else
        resultActions().saveLog(*w);
    return w->findChild<SaveActions*>();
}

QPushButton* buttonOf(FsModeDialog* w, const QString& text) {
    for (auto* b : w->findChildren<QPushButton*>())
        if (b->text() == text) return b;
    return nullptr;
}

bool driveListShown(FsModeDialog* w) {
    return QTest::qWaitFor(
        [&] {
            return !w->enumerating() && !w->partitionSearchRunning() && w->driveTree()->model()->rowCount() > 0;
        },
        20000);
}

// No scan, listing or log load runs, and the item list shows a whole listing.
bool resultsShown(FsModeDialog* w, int timeoutMs = 120000) {
    return QTest::qWaitFor(
        [&] {
            return !w->scanRunning() && !w->listingRunning() && !w->busy(FsModeDialog::Busy::LogLoad) &&
                   w->listingShown() && w->listedFolder() != kNoItem;
        },
        timeoutMs);
}

void selectPartitionOf(FsModeDialog* w, int disk) {
    const QAbstractItemModel& m = *w->driveTree()->model();
    const QModelIndex drives = findLabel(m, QStringLiteral("Physical Drives"));
    QVERIFY(drives.isValid());
    const QModelIndex partition = m.index(0, 0, m.index(disk, 0, drives));
    QVERIFY2(partition.isValid(), qPrintable(treeLabels(*w->driveTree()).join('\n')));
    w->driveTree()->setCurrentIndex(partition);
}

// Every model index of a tree view in pre-order, by its rows from the top.
QList<QList<int>> rowPaths(const QAbstractItemModel& m, const QModelIndex& parent = {}, QList<int> prefix = {}) {
    QList<QList<int>> out;
    for (int r = 0; r < m.rowCount(parent); ++r) {
        QList<int> path = prefix;
        path << r;
        out << path;
        out << rowPaths(m, m.index(r, 0, parent), path);
    }
    return out;
}

QModelIndex indexAt(const QAbstractItemModel& m, const QList<int>& path) {
    QModelIndex i;
    for (int r : path) i = m.index(r, 0, i);
    return i;
}

// What the results show: the folder tree, then every folder listed in turn with the status
// line's counts and the names, sizes and dates of its rows.
QStringList results(FsModeDialog* w) {
    QStringList out = treeLabels(*w->recoveredTree());
    const QAbstractItemModel& m = *w->recoveredTree()->model();
    for (const QList<int>& path : rowPaths(m)) {
        const QModelIndex folder = indexAt(m, path);
        if (!folder.isValid()) {
            out << QStringLiteral("<gone>");
            continue;
        }
        w->recoveredTree()->setCurrentIndex(folder);
        if (!resultsShown(w)) {
            out << QStringLiteral("<listing never ended>");
            return out;
        }
        out << QStringLiteral("%1: %2").arg(w->findChild<QLabel*>(QStringLiteral("currentFolder"))->text(),
                                             w->statusLine()->text());
        for (int r = 0; r < w->itemList()->model()->rowCount(); ++r) {
            QStringList cells;
            for (int c = 0; c < 4; ++c) cells << w->itemList()->model()->index(r, c).data().toString();
            out << QStringLiteral("  ") + cells.join(QStringLiteral(" | "));
        }
    }
    // Listing may have named folders found on the way.
    out << treeLabels(*w->recoveredTree());
    return out;
}

} // namespace

class ProgramRerunTest : public QObject {
    Q_OBJECT
    TempDir m_dir;
    std::filesystem::path m_cards[2];
    std::filesystem::path m_log;

    LaunchOptions launchOptions() const {
        LaunchOptions o;
        o.diskImages = {m_cards[0].string(), m_cards[1].string()};
        o.sysfsRoot.clear();
        return o;
    }

    // Back from the results and from the drive tree: the main dialog shows again.
    static void leave(MainDialog& dialog, FsModeDialog*& w) {
        if (!w) return;
        if (w->startedScans() != 0) w->back();
        w->back();
        QTRY_VERIFY(!dialog.modeWindow());
        QVERIFY(dialog.isVisible());
        w = nullptr;
    }

    // Runs a step from wherever the session is: the same window goes Back to its drive tree, a
    // different mode is opened from the main dialog.
    static QStringList run(MainDialog& dialog, FsModeDialog*& w, const Step& step, const QString& log) {
        if (step.action == Action::LoadLog) {
            leave(dialog, w);
            if (!dialog.startWithLog(log)) return {QStringLiteral("<log not opened>")};
            w = modeWindowOf(dialog);
            if (!w) return {QStringLiteral("<no window for the log>")};
            if (!resultsShown(w)) return {QStringLiteral("<log load never ended>")};
            return results(w);
        }
        const Mode mode = step.action == Action::Deep ? Mode::Deep : Mode::Basic;
        if (w && w->mode() == mode) {
            w->back();
        } else {
            leave(dialog, w);
            dialog.go(mode);
            w = modeWindowOf(dialog);
            if (!w) return {QStringLiteral("<no mode window>")};
        }
        if (!driveListShown(w)) return {QStringLiteral("<drive list never shown>")};
        if (step.action == Action::LoadLogInWindow) {
            SaveActions* actions = actionsOf(w);
            if (!actions) return {QStringLiteral("<no log actions>")};
            actions->chooseLogToLoad = [log] { return log; };
            buttonOf(w, QStringLiteral("Load Log"))->click();
            if (!resultsShown(w)) return {QStringLiteral("<log load never ended>")};
            return results(w);
        }
        selectPartitionOf(w, step.disk);
        w->nextButton()->click();
        if (w->startedScans() == 0) return {QStringLiteral("<Next started no scan>")};
        if (!resultsShown(w)) return {QStringLiteral("<scan never ended>")};
        return results(w);
    }

private Q_SLOTS:
    void initTestCase() {
        installSaveActions();
        m_cards[0] = m_dir / "card.img";
        m_cards[1] = m_dir / "second.img";
        m_log = m_dir / "basic.QSL";
        QString why;
        if (!makeDemoCard(m_cards[0], &why) || !makeSecondCard(m_cards[1], &why)) QSKIP(qPrintable(why));
    }

    void everyStepOfOneSessionGivesWhatAFreshProgramGives() {
        UnchangedGuard first(m_cards[0]);
        UnchangedGuard second(m_cards[1]);
        const Step steps[] = {
            {"Basic Search on the first card", Action::Basic, 0, true},
            {"Deep Search on the first card", Action::Deep, 0},
            {"the Basic Search's log", Action::LoadLog, 0},
            {"Basic Search on the second card", Action::Basic, 1},
            {"the log loaded in the Basic Search window", Action::LoadLogInWindow, 0},
            {"Deep Search on the second card", Action::Deep, 1},
            {"Deep Search on the first card again", Action::Deep, 0},
        };
        const QString log = QString::fromStdString(m_log.string());
        MessageBoxScript boxes;

        std::vector<QStringList> inSession;
        {
            MainDialog dialog;
            dialog.setLaunchOptions(launchOptions());
            dialog.show();
            FsModeDialog* w = nullptr;
            for (const Step& step : steps) {
                inSession.push_back(run(dialog, w, step, log));
                if (step.saveLog) {
                    QVERIFY2(w, step.name);
                    SaveActions* actions = actionsOf(w);
                    QVERIFY2(actions, step.name);
                    actions->chooseLogToSave = [log] { return log; };
                    buttonOf(w, QStringLiteral("Save Log"))->click();
                    QTRY_VERIFY(w->logSaved());
                }
            }
            leave(dialog, w);
        }

        for (std::size_t i = 0; i < std::size(steps); ++i) {
            MainDialog dialog;
            dialog.setLaunchOptions(launchOptions());
            dialog.show();
            FsModeDialog* w = nullptr;
            const QStringList fresh = run(dialog, w, steps[i], log);
            leave(dialog, w);
            QVERIFY2(fresh.size() > 2, steps[i].name);
            if (inSession[i] != fresh)
                QFAIL(qPrintable(QStringLiteral("%1 differs from a fresh program's:\n%2\n---- fresh:\n%3")
                                     .arg(QString::fromUtf8(steps[i].name), inSession[i].join('\n'),
                                          fresh.join('\n'))));
        }
    }
};

QTEST_MAIN(ProgramRerunTest)
#include "program_rerun_test.moc"
