// Start-up: the log path taken from the command line, the ".QSL" type written for the user, and
// the shared fonts' cell heights.
#include <QFile>
#include <QFontMetrics>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "saving/recovery_log.h"
#include "tests/ui/support/ui_test.h"
#include "ui/application.h"
#include "ui/fonts.h"
#include "ui/main_dialog.h"
#include <QPointer>

using namespace snapmend;
using namespace snapmend::ui;

namespace {

// An unreadable file gives an empty array, so the contains and compare checks fail rather than the
// test crashing.
QByteArray readAll(const std::filesystem::path& p) {
    QFile f(QString::fromStdString(p.string()));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class ApplicationTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The rows expect arguments joined with single spaces, surrounding quotes dropped even when
    // only the leading one is there, blank-only input giving an empty path, and each --disk option
    // with its value counted as a disk image instead of becoming part of the path.
    void logPathFromTheCommandLine_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("logPath");
        QTest::addColumn<int>("disks");
        QTest::newRow("quoted path") << QStringList{"\"/media/card/result.QSL\""} << "/media/card/result.QSL" << 0;
        QTest::newRow("unquoted path") << QStringList{"/tmp/a.qsl"} << "/tmp/a.qsl" << 0;
        QTest::newRow("blanks only") << QStringList{"   "} << "" << 0;
        QTest::newRow("nothing") << QStringList{} << "" << 0;
        QTest::newRow("two paths are one") << QStringList{"/a.QSL", "/b.QSL"} << "/a.QSL /b.QSL" << 0;
        QTest::newRow("split quoted path with blanks") << QStringList{"\"/my", "logs/a.QSL\""} << "/my logs/a.QSL"
                                                       << 0;
        QTest::newRow("only a leading quote") << QStringList{"\"/x.QSL"} << "/x.QSL" << 0;
        QTest::newRow("media options are not the path") << QStringList{"--disk", "card.img", "/x.QSL", "--disk",
                                                                       "other.img"}
                                                        << "/x.QSL" << 2;
    }
    void logPathFromTheCommandLine() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, logPath);
        QFETCH(int, disks);
        // Parsing alone is tested; nothing is opened, so the paths need not exist.
        const CommandLine line = parseCommandLine(arguments);
        QCOMPARE(line.logPath, logPath);
        QCOMPARE(int(line.diskImages.size()), disks);
    }

    // The program path holds a space, so the desktop entry must quote it in Exec, with %f after it
    // for the opened file.
    void logFileTypeIsWrittenForTheUser() {
        test::TempDir home;
        const QString dataHome = QString::fromStdString((home / "share").string());
        const QString program = QStringLiteral("/opt/snap mend/snapmend-gui");
        // dataHome points into the temporary folder, so the user's real data folder is not
        // touched.
        QVERIFY(registerLogFileType(program, dataHome));

        const QByteArray desktop = readAll(home / "share/applications/snapmend-gui.desktop");
        QVERIFY(desktop.contains("Exec=\"/opt/snap mend/snapmend-gui\" %f\n"));
        QVERIFY(desktop.contains("MimeType=application/x-snapmend-log;"));
        const QByteArray mime = readAll(home / "share/mime/packages/snapmend-qsl.xml");
        QVERIFY(mime.contains("pattern=\"*.QSL\""));
        QVERIFY(mime.contains("pattern=\"*.qsl\""));
        // The same package cmake --install puts in place.
        QCOMPARE(mime, readAll(test::sourceDir() / "data/desktop/snapmend-qsl.xml"));

        // A second start leaves the files as they are.
        const auto before = std::filesystem::last_write_time(home / "share/applications/snapmend-gui.desktop");
        // The second call must still succeed but leave the desktop entry unwritten, which the
        // unchanged modification time shows.
        QVERIFY(registerLogFileType(program, dataHome));
        QCOMPARE(std::filesystem::last_write_time(home / "share/applications/snapmend-gui.desktop"), before);
    }

    void logFileTypeThatCannotBeWrittenIsReported() {
        test::TempDir home;
        // A plain file named share blocks creating the folder of that name, so writing must fail
        // and the call must return false.
        std::ofstream(home / "share") << "a file where the folder should be";
        QVERIFY(!registerLogFileType(QStringLiteral("/usr/bin/snapmend-gui"),
                                     QString::fromStdString((home / "share").string())));
    }

    // The splash of a start with a log stays until the mode has begun loading it.
    void splashClosesOnceTheLogLoadHasStarted() {
        test::TempDir dir;
        MainDialog dialog;
        // This launcher returns no window.
        dialog.setLauncher([](Mode, QWidget*, const LaunchOptions&) -> QWidget* { return nullptr; });
        // QPointer turns null once the splash is deleted, which is how the QTRY checks see it
        // close.
        QPointer<CSplash> splash = new CSplash(&dialog);
        dialog.setSplash(splash);
        splash->show();
        // A log whose mode cannot open closes the splash at once, with the message.
        std::ofstream(dir / "bad.QSL") << "not a log";
        // boxes collects the message boxes shown while it lives; the bad log must show exactly
        // one.
        test::MessageBoxScript boxes;
        QVERIFY(dialog.startWithLog(QString::fromStdString((dir / "bad.QSL").string())));
        QTRY_VERIFY(!splash);
        QCOMPARE(boxes.calls.size(), std::size_t(1));

        // A good log: the splash waits through a tick for the mode to begin loading.
        saving::RecoveryLog log;
        log.mode = saving::LogMode::Basic;
        const auto bytes = saving::encodeRecoveryLog(log);
        std::ofstream(dir / "good.QSL", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        QWidget mode;
        // This launcher returns a real widget, so the good log's mode opens.
        dialog.setLauncher([&mode](Mode, QWidget*, const LaunchOptions&) -> QWidget* { return &mode; });
        splash = new CSplash(&dialog);
        dialog.setSplash(splash);
        splash->show();
        QVERIFY(dialog.startWithLog(QString::fromStdString((dir / "good.QSL").string())));
        // Waiting 2.5 seconds shows the splash is not closed by time alone while loading has not
        // started.
        QTest::qWait(2500);
        QVERIFY(splash);
        dialog.setLogLoadRunning(true);  // what the mode says when it starts loading
        // Once loading is reported running, the splash must close within 3 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(!splash, 3000);
    }

    // Heights are upper bounds on the measured cell height; weights must match exactly.
    void sharedFontsKeepTheirCellHeights_data() {
        QTest::addColumn<int>("which");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("weight");
        QTest::newRow("title") << int(SharedFont::Title) << 13 << 700;
        QTest::newRow("light link") << int(SharedFont::LightLink) << 13 << 400;
        QTest::newRow("large mono") << int(SharedFont::LargeMono) << 22 << 700;
        QTest::newRow("banner") << int(SharedFont::Banner) << 36 << 500;
    }
    void sharedFontsKeepTheirCellHeights() {
        QFETCH(int, which);
        QFETCH(int, height);
        QFETCH(int, weight);
        const QFont& font = sharedFont(static_cast<SharedFont>(which));
        const int cell = QFontMetrics(font).height();
        // Accepted cells lie in [height - 3, height], so Title passes from 10 to 13 pixels; a
        // failure prints the measured height.
        QVERIFY2(cell <= height && cell >= height - 3, qPrintable(QString::number(cell)));
        QCOMPARE(int(font.weight()), weight);
    }
};

// QTEST_MAIN creates the application object and runs each private slot in turn, feeding each _data
// slot's rows to the slot of the same name.
QTEST_MAIN(ApplicationTest)
#include "application_test.moc"
