// The main dialog: Go and its loading window, a log given at start, Exit and the temporary
// files, the progress-bar services and the help file.
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>

#include "saving/recovery_log.h"
#include "tests/ui/support/ui_test.h"
#include "ui/main_dialog.h"
#include "ui/services.h"

using namespace snapmend;
using namespace snapmend::ui;

namespace {

// Records what the recording launcher was last asked: the mode, the pending log path from the
// launch options, and how many launches happened, so a test can prove that a second Go or a bad
// log launched nothing.
struct Launch {
    Mode mode = Mode::None;
    QString pendingLogPath;
    int count = 0;
};

// A launcher that opens a plain window for the mode and remembers what it was asked.
MainDialog::Launcher recordingLauncher(Launch& seen, QWidget** window) {
    // The lambda holds seen by reference, so the Launch must outlive every call; the new window is
    // written through the window pointer so the test can later close or delete it.
    return [&seen, window](Mode mode, QWidget*, const LaunchOptions& options) -> QWidget* {
        seen.mode = mode;
        seen.pendingLogPath = options.pendingLogPath;
        ++seen.count;
        auto* w = new QWidget;
        // WA_DeleteOnClose makes close() delete the widget later from the event loop, and the
        // destroyed connection then calls finished, which is how the dialog learns the mode window
        // has ended.
        w->setAttribute(Qt::WA_DeleteOnClose);
        // finished is copied into the lambda because options is only a reference, and the window
        // is destroyed long after this call returns.
        QObject::connect(w, &QObject::destroyed, [finished = options.finished] { finished(); });
        w->show();
        // started is reported only after the window is shown; the Go test then expects the loading
        // window gone and the main dialog hidden.
        options.started();
        *window = w;
        return w;
    };
}

// Opens in binary mode so encoded log bytes reach the file unchanged; the temporary stream flushes
// and closes at the end of the statement, before the dialog reads the file.
void writeFile(const std::filesystem::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// Builds the encoded bytes of a partition recovery log whose mode field is the given number, so
// each data row can pick a mode by its raw value.
std::string logOfMode(std::uint32_t mode) {
    saving::RecoveryLog log;
    log.targetKind = device::TargetKind::Partition;
    log.diskDescription = "Removable Media (Disk1 - 128 MB)";
    log.mode = static_cast<saving::LogMode>(mode);  // 3 is no mode: the file says so, not the type
    const auto bytes = saving::encodeRecoveryLog(log);
    // Copies the encoded bytes byte for byte into a std::string, the form that writeFile and
    // QByteArray::fromStdString take.
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

} // namespace

class MainDialogTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Go hides the main dialog while a mode runs; only the mode window's destruction, through
    // finished, shows it again, enables it and emits modeFinished once.
    void goOpensTheModeOverTheMainDialogAndComesBack() {
        MainDialog dialog;
        Launch seen;
        QWidget* window = nullptr;
        dialog.setLauncher(recordingLauncher(seen, &window));
        dialog.show();
        test::saveShot(&dialog, QStringLiteral("main-dialog"));
        QSignalSpy back(&dialog, &MainDialog::modeFinished);

        dialog.goButton(Mode::Deep)->click();
        QCOMPARE(seen.mode, Mode::Deep);
        QCOMPARE(dialog.currentMode(), Mode::Deep);
        // Go is expected to hide the main dialog at once, and QTRY_VERIFY keeps the event loop
        // running until the loading window is gone, so its removal may come after click() returns.
        QVERIFY(!dialog.isVisible());
        QTRY_VERIFY(!dialog.loadingWindow());

        // A second Go while the mode runs opens nothing more.
        dialog.go(Mode::Basic);
        // The count is still 1, so the second go was dropped rather than queued for later.
        QCOMPARE(seen.count, 1);

        // close() deletes the window through deleteLater, so destroyed and then finished run from
        // the event loop, which is why the spy count is polled.
        window->close();
        QTRY_COMPARE(back.count(), 1);
        QVERIFY(dialog.isVisible());
        QVERIFY(dialog.isEnabled());
    }

    // While a log load runs, the dialog is disabled and go neither launches nor changes
    // currentMode; clearing the flag enables the dialog again.
    void goIsIgnoredWhileALogLoads() {
        MainDialog dialog;
        Launch seen;
        QWidget* window = nullptr;
        dialog.setLauncher(recordingLauncher(seen, &window));
        dialog.setLogLoadRunning(true);
        dialog.go(Mode::Basic);
        QCOMPARE(seen.count, 0);
        QCOMPARE(dialog.currentMode(), Mode::None);
        QVERIFY(!dialog.isEnabled());
        dialog.setLogLoadRunning(false);
        QVERIFY(dialog.isEnabled());
    }

    // A launcher that returns no window stands for a mode that did not open; no finished call will
    // ever come, yet the dialog must drop its loading window and stay shown and enabled.
    void modeWithoutAWindowLeavesTheMainDialogUsable() {
        MainDialog dialog;
        dialog.setLauncher([](Mode, QWidget*, const LaunchOptions&) -> QWidget* { return nullptr; });
        dialog.show();
        dialog.go(Mode::Photo);
        QTRY_VERIFY(!dialog.loadingWindow());
        QVERIFY(dialog.isVisible());
        QVERIFY(dialog.isEnabled());
    }

    // Log modes 1 and 2 open Basic and Deep. Mode 3, a file with the wrong magic and an empty file
    // all leave the mode at None, show one corruption box and launch nothing.
    void logOnTheCommandLine_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("expectedMode");
        QTest::newRow("Basic Search log") << QByteArray::fromStdString(logOfMode(1)) << int(Mode::Basic);
        QTest::newRow("Deep Search log") << QByteArray::fromStdString(logOfMode(2)) << int(Mode::Deep);
        QTest::newRow("carving mode") << QByteArray::fromStdString(logOfMode(3)) << int(Mode::None);
        QTest::newRow("wrong magic") << QByteArray("\x04partXXXXXXXXXXXXXXXXXXXXXXXX", 29) << int(Mode::None);
        QTest::newRow("empty file") << QByteArray() << int(Mode::None);
    }
    void logOnTheCommandLine() {
        QFETCH(QByteArray, content);
        QFETCH(int, expectedMode);
        test::TempDir dir;
        const auto path = dir / "result.QSL";
        writeFile(path, content.toStdString());
        test::MessageBoxScript boxes;
        MainDialog dialog;
        Launch seen;
        QWidget* window = nullptr;
        dialog.setLauncher(recordingLauncher(seen, &window));
        dialog.show();

        // startWithLog returns true for every row here, corrupt ones included; only a path that
        // cannot be opened gives false, as the next test shows.
        QVERIFY(dialog.startWithLog(QString::fromStdString(path.string())));
        QCOMPARE(int(dialog.currentMode()), expectedMode);
        if (expectedMode == int(Mode::None)) {
            QCOMPARE(seen.count, 0);
            QVERIFY(dialog.pendingLogPath().isEmpty());
            QCOMPARE(boxes.texts(), QStringList{QString::fromUtf8(saving::kLogCorrupted.data())});
            QVERIFY(dialog.isVisible());
        } else {
            QCOMPARE(seen.pendingLogPath, QString::fromStdString(path.string()));
            QVERIFY(boxes.calls.empty());
            QVERIFY(dialog.logLoadStarted());  // the splash may close
            // Deleting the window directly fires destroyed, and so finished, while the dialog is
            // still alive.
            delete window;
        }
    }

    void logThatCannotBeOpenedEndsTheStart() {
        MainDialog dialog;
        // Neither file exists, so startWithLog is expected to return false.
        QVERIFY(!dialog.startWithLog(QStringLiteral("/nonexistent/a.QSL /nonexistent/b.QSL")));
    }

    // Exit asks first. No keeps the dialog and every file. Yes closes the dialog and removes from
    // the temp folder only the QTM-named regular file, leaving other files and a QTM-named
    // directory in place.
    void exitAsksAndCleansTheOpenedFiles() {
        test::TempDir temp;
        writeFile(temp / "QTM4.jpg", "x");
        writeFile(temp / "notes.txt", "x");
        std::filesystem::create_directory(temp / "QTM5.dir");

        test::MessageBoxScript boxes;
        MainDialog dialog;
        // Points the dialog's open state at the test folder, so the exit cleanup works only on
        // files made here.
        dialog.openState().tempFolder = temp.path();
        dialog.show();

        boxes.answers = {Answer::No};
        QVERIFY(!dialog.close());
        QCOMPARE(boxes.texts(), QStringList{"Do you want to exit from Snapmend?"});
        QVERIFY(std::filesystem::exists(temp / "QTM4.jpg"));

        boxes.answers = {Answer::Yes};
        QVERIFY(dialog.close());
        QVERIFY(!std::filesystem::exists(temp / "QTM4.jpg"));
        QVERIFY(std::filesystem::exists(temp / "notes.txt"));
        QVERIFY(std::filesystem::is_directory(temp / "QTM5.dir"));
    }

    void progressBars_data() {
        QTest::addColumn<quint64>("start");
        QTest::addColumn<quint64>("total");
        QTest::addColumn<int>("step");
        QTest::addColumn<QList<quint64>>("currents");
        QTest::addColumn<int>("maximum");
        QTest::addColumn<int>("value");
        // Three calls with a step of 2 over a 0 to 100 range are expected to leave the value at 6.
        QTest::newRow("counts") << quint64(0) << quint64(100) << 2 << QList<quint64>{1, 2, 3} << 100 << 6;
        // The maximum is total minus start, 1010 - 1000 = 10, and current 1001 lies 1 past the
        // start.
        QTest::newRow("counts from a start") << quint64(1000) << quint64(1010) << 1 << QList<quint64>{1001} << 10 << 1;
        // A total of 0x7FFFFFFE is still kept as the bar's own maximum, and no call leaves the
        // value at 0.
        QTest::newRow("largest count") << quint64(0) << quint64(0x7FFFFFFE) << 1 << QList<quint64>{} << 0x7FFFFFFE << 0;
        // 3000000000 does not fit the int maximum, so the bar counts in percent: 1500000000 of
        // 3000000000 is 50.
        QTest::newRow("percent beyond the count range") << quint64(0) << quint64(3000000000) << 1
                                                        << QList<quint64>{1500000000} << 100 << 50;
        // The second current alone would give 50, but the bar keeps the 80 reached with
        // 2400000000.
        QTest::newRow("percent never goes back") << quint64(0) << quint64(3000000000) << 1
                                                 << QList<quint64>{2400000000, 1500000000} << 100 << 80;
        // The percent is taken from the start: 1000000000 past 2^40 out of a 4000000000 range is
        // 25, which needs 64-bit arithmetic.
        QTest::newRow("percent of a range far out") << quint64(1ull << 40) << quint64((1ull << 40) + 4000000000)
                                                    << 1 << QList<quint64>{(1ull << 40) + 1000000000} << 100 << 25;
    }
    void progressBars() {
        QFETCH(quint64, start);
        QFETCH(quint64, total);
        QFETCH(int, step);
        QFETCH(QList<quint64>, currents);
        QFETCH(int, maximum);
        QFETCH(int, value);
        QProgressBar bar;
        setupProgressBar(&bar, start, total, step);
        // setupProgressBar always starts the value at 0, whatever the start count.
        QCOMPARE(bar.value(), 0);
        for (quint64 c : currents) stepProgressBar(&bar, start, total, c);
        QCOMPARE(bar.maximum(), maximum);
        QCOMPARE(bar.value(), value);
    }

    // showPleaseWait disables both the mode window and the main dialog. hidePleaseWait enables the
    // mode window again, and the shared please-wait window is gone later, so the test polls until
    // pleaseWaitWindow returns null.
    void pleaseWaitDisablesTheDialogUntilHidden() {
        MainDialog dialog;
        QWidget mode;
        mode.show();
        showPleaseWait(&mode, true);
        QVERIFY(pleaseWaitWindow() && pleaseWaitWindow()->isVisible());
        QVERIFY(!mode.isEnabled());
        QVERIFY(!dialog.isEnabled());
        QVERIFY(pleaseWaitWindow()->findChild<QLabel*>()->text() == "It may take a while, Please wait...");
        hidePleaseWait(&mode);
        QVERIFY(mode.isEnabled());
        QTRY_VERIFY(!pleaseWaitWindow());
    }

    void missingPathDoesNotExist() {
        test::MessageBoxScript boxes;
        // A path that does not exist makes shellOpenPath return false after one message box.
        QVERIFY(!shellOpenPath(false, QStringLiteral("/nonexistent/Software Guide.html"), nullptr));
        QCOMPARE(boxes.texts(), QStringList{"Does not exist."});
    }

    void userGuideIsBesideTheProgram() {
        // Checks that the help file sits in the program's directory.
        QVERIFY(std::filesystem::exists(test::programDir() / "Software Guide.html"));
    }

    void helpAndAboutDialogs_data() {
        QTest::addColumn<bool>("help");
        QTest::addColumn<QString>("title");
        QTest::newRow("help") << true << "Help and Support";
        QTest::newRow("about") << false << "About Snapmend";
    }
    void helpAndAboutDialogs() {
        QFETCH(bool, help);
        QFETCH(QString, title);
        QString seen;
        // The dialogs are modal and block in their own loop. A zero-delay timer runs inside that
        // loop, reads the active modal widget's title, saves a shot and closes the widget so the
        // show call returns.
        QTimer::singleShot(0, [&seen, help] {
            QWidget* w = QApplication::activeModalWidget();
            if (!w) return;
            seen = w->windowTitle();
            test::saveShot(w, help ? QStringLiteral("help-dialog") : QStringLiteral("about-dialog"));
            w->close();
        });
        help ? showHelpDialog(nullptr) : showAboutDialog(nullptr);
        // seen stays empty if no modal widget was active when the timer fired, and then the
        // compare fails.
        QCOMPARE(seen, title);
    }
};

QTEST_MAIN(MainDialogTest)
#include "main_dialog_test.moc"
