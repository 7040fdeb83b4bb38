// The save, open and log actions of the results dialogs, driven as a user would: a FAT32 card
// made with mkfs.fat and mtools, a Basic Search on it, then Save into a temporary folder (the
// same files as the command line saves), the Replace dialog's answers, Save Log and Load Log,
// the guards, a full destination and Open. The card is checked unchanged after every flow.
#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <sstream>

#include "device/device_map.h"
#include "fsrecovery/basic_search.h"
#include "fsrecovery/folder_listing.h"
#include "fsrecovery/session.h"
#include "saving/recovery_log.h"
#include "saving/save_context.h"
#include "ui/save/replace_dialog.h"
#include "ui/save/save_actions.h"
#include "ui/save/save_texts.h"
#include "tests/ui/support/ui_test.h"

using namespace snapmend;
namespace fs = std::filesystem;

namespace {

// Runs the command through the shell and is true only when it exits with status 0, so callers can
// wrap it in QVERIFY.
bool sh(const std::string& command) { return std::system(command.c_str()) == 0; }

// Reads the whole file as raw bytes through its stream buffer; a file that cannot be opened gives
// an empty string.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Every regular file under dir by its relative path, with its bytes.
std::map<std::string, std::string> filesUnder(const fs::path& dir) {
    // Keys use generic_string, so separators are always '/' and match literal keys such as
    // "DCIM/100CANON/IMG_0002.JPG". Comparing two such maps checks both the file set and every
    // file's bytes.
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) out[fs::relative(e.path(), dir).generic_string()] = slurp(e.path());
    return out;
}

// The folder paths of a recovered tree ("Root/DCIM/100CANON").
std::vector<std::string> treePaths(const fsrecovery::RecoveredTree& rt) {
    // The stack holds one label per level, from the root down to the current item. Resizing to
    // depth drops the deeper labels before pushing. For example, Root(0), DCIM(1), 100CANON(2),
    // then MISC(1) leaves [Root, MISC], which gives "Root/MISC".
    std::vector<std::string> out, stack;
    rt.tree.forEach([&](ItemId id, int depth) {
        stack.resize(static_cast<std::size_t>(depth));
        stack.push_back(rt.tree.label(id));
        std::string path;
        for (const auto& part : stack) path += (path.empty() ? "" : "/") + part;
        out.push_back(path);
    });
    std::sort(out.begin(), out.end());  // a loaded tree has its folders sorted by name
    return out;
}


// A results host for SaveActions. The widget is the dialog the actions report to, the log mode is
// fixed at Basic, and items and scanning are public so guards() can set what the guards see.
class TestHost : public ui::ResultsHost {
public:
    explicit TestHost(fsrecovery::Session& s) : m_session(s) {}
    QWidget* dialog() override { return &widget; }
    fsrecovery::Session& session() override { return m_session; }
    saving::LogMode logMode() const override { return saving::LogMode::Basic; }
    std::uint64_t recoveredItems() const override { return items; }
    bool scanRunning() const override { return scanning; }

    QWidget widget;
    // Non-zero, so the actions are not refused for having no results unless a test sets 0.
    std::uint64_t items = 1;
    bool scanning = false;

private:
    fsrecovery::Session& m_session;
};

// Answers every Replace dialog that comes up, while it lives, with a button, the "all" box
// ticked or not.
class ReplaceAnswerer {
public:
    // Every 5 ms, looks through the top-level widgets for a visible ReplaceDialog, sets its "all"
    // box and clicks the child button whose object name is button. asked grows once per tick that
    // finds a visible dialog, so each dialog counts once only if the click hides it before the
    // next tick.
    ReplaceAnswerer(const QString& button, bool all) {
        QObject::connect(&m_timer, &QTimer::timeout, [this, button, all] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* dialog = qobject_cast<ui::ReplaceDialog*>(w);
                if (!dialog || !dialog->isVisible()) continue;
                ++asked;
                dialog->applyToAllBox()->setChecked(all);
                dialog->findChild<QPushButton*>(button)->click();
            }
        });
        m_timer.start(5);
    }
    int asked = 0;

private:
    // Polling runs for as long as the answerer lives and stops with it.
    QTimer m_timer;
};

} // namespace

// Stands in for the desktop's opener.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // Each URL the desktop would have opened, in order; open() is reached by its slot name through
    // QDesktopServices::setUrlHandler.
    QList<QUrl> urls;
public Q_SLOTS:
    void open(const QUrl& url) { urls.append(url); }
};

class SaveActionsTest : public QObject {
    Q_OBJECT

private:
    // Lives for the whole test case and holds the card image, src.bin, every destination, the
    // command-line output and the logs.
    QTemporaryDir m_dir;
    fs::path m_image;
    // The image exactly as initTestCase left it; cleanup compares the card to it after every test.
    std::string m_imageBytes;
    std::unique_ptr<device::DeviceMap> m_devices;
    std::unique_ptr<fsrecovery::Session> m_session;
    std::unique_ptr<TestHost> m_host;
    std::unique_ptr<ui::SaveActions> m_actions;
    // Numbers the destinations dest0, dest1, and so on, so each newDest() is a new, empty folder.
    int m_destCount = 0;
    // Records the message boxes shown and is remade for each test in init().
    std::unique_ptr<test::MessageBoxScript> m_boxes;

    // Texts of the message boxes shown since the last call.
    QStringList takeMessages() {
        // Events are processed first so boxes still queued are recorded. The calls are then
        // cleared, so the next call returns only boxes shown after this one.
        QCoreApplication::processEvents();
        const QStringList texts = m_boxes->texts();
        m_boxes->calls.clear();
        return texts;
    }

    fs::path dir() const { return m_dir.path().toStdString(); }

    fs::path newDest() {
        const fs::path d = dir() / ("dest" + std::to_string(m_destCount++));
        fs::create_directories(d);
        return d;
    }

    // Fills size bytes from an mt19937 seeded with seed, keeping the low 8 bits of each output, so
    // each file has the same content on every run. It writes them to src.bin and mcopies that into
    // the image at the mtools path target. The temporary ofstream is closed at the end of its
    // statement, before mcopy runs.
    void put(const std::string& target, std::size_t size, unsigned seed) {
        std::mt19937 gen(seed);
        std::string bytes(size, '\0');
        for (auto& c : bytes) c = static_cast<char>(gen() & 0xFF);
        const fs::path src = dir() / "src.bin";
        std::ofstream(src, std::ios::binary) << bytes;
        QVERIFY(sh("MTOOLS_SKIP_CHECK=1 mcopy -i '" + m_image.string() + "' '" + src.string() + "' '" + target + "'"));
    }

    // Makes the destination chooser return dest without a dialog, and creates the spy before start
    // so the emission is caught. Returns whether saveFinished arrives within 20 s; saveUnticked
    // relies on a refused save returning false.
    bool saveInto(const fs::path& dest, const std::function<void()>& start) {
        m_actions->chooseDestination = [dest] { return QString::fromStdString(dest.string()); };
        QSignalSpy finished(m_actions.get(), &ui::SaveActions::saveFinished);
        start();
        return finished.wait(20000);
    }

    // State image 2 is the "checked" state (see saveUnticked_data); every item of the recovered
    // tree gets it.
    void checkAll() {
        ItemTree& tree = m_session->recovered.tree;
        tree.forEach([&](ItemId id, int) { tree.setStateImage(id, 2); });
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        m_image = dir() / "card.img";
        // Makes a 40 MiB FAT32 image with one sector per cluster and the label CARD.
        QVERIFY(sh("truncate -s 40M '" + m_image.string() + "' && mkfs.fat -F 32 -s 1 -n CARD '" + m_image.string() +
                   "' >/dev/null"));
        QVERIFY(sh("MTOOLS_SKIP_CHECK=1 mmd -i '" + m_image.string() + "' ::/DCIM ::/DCIM/100CANON ::/MISC"));
        put("::/DCIM/100CANON/IMG_0001.JPG", 5000, 1);
        put("::/DCIM/100CANON/IMG_0002.JPG", 70000, 2);
        // GONE.JPG is copied in and then deleted, so the card holds a deleted entry.
        // collisionAnswers counts it among the five saved files.
        put("::/DCIM/100CANON/GONE.JPG", 3000, 3);
        put("::/MISC/notes.txt", 700, 4);
        put("::/README", 300, 5);
        QVERIFY(sh("MTOOLS_SKIP_CHECK=1 mdel -i '" + m_image.string() + "' ::/DCIM/100CANON/GONE.JPG"));
        // Taken after the deletion, so this is the card every test must leave untouched.
        m_imageBytes = slurp(m_image);
    }

    void init() {
        m_boxes = std::make_unique<test::MessageBoxScript>();
        m_devices = std::make_unique<device::DeviceMap>();
        // A fresh device map, session, host and actions for every test, so no state from one test
        // carries into the next.
        QVERIFY(m_devices->attachDisk(m_image.string()));
        m_session = std::make_unique<fsrecovery::Session>(*m_devices);
        m_session->target.devicePath = device::DevicePathTable[0];
        m_session->target.target.fileSystem = device::FileSystem::Fat32;
        // 40 MiB is 41943040 bytes, which is 81920 sectors of 512 bytes.
        m_session->target.target.endSector = (std::uint64_t{40} << 20) / 512;
        NullSink quiet;
        // A default std::stop_token has no stop state, so this search can never be asked to stop.
        fsrecovery::BasicSearchWorker(*m_session, quiet, std::stop_token{});
        QCOMPARE(m_session->params().partType, device::FileSystem::Fat32);
        // Lists the tree's first item, which fills itemList. The host and actions are made only
        // after the session has these results.
        fsrecovery::FolderListingWorker(*m_session, m_session->recovered.tree.firstItem(), quiet);
        m_host = std::make_unique<TestHost>(*m_session);
        m_actions = std::make_unique<ui::SaveActions>(*m_host);
    }

    // Messages are drained first, then everything is destroyed in the reverse of init's order, so
    // actions go before the host, session and devices they refer to.
    void cleanup() {
        takeMessages();
        m_actions.reset();
        m_host.reset();
        m_session.reset();
        m_devices.reset();
        m_boxes.reset();
        // The card is only ever read.
        QVERIFY(slurp(m_image) == m_imageBytes);
    }

    // Ticking every folder and saving gives what 'snapmend basic --out' gives, byte for byte.
    void saveMatchesCommandLine() {
        // The command-line copy is made with --volume --out into "cli" and compared as whole file
        // maps; listed is the row count before the save.
        const fs::path gui = newDest(), cli = dir() / "cli";
        const std::size_t listed = m_session->itemList.rowCount();
        checkAll();
        QVERIFY(saveInto(gui, [&] { m_actions->save(); }));
        const QStringList messages = takeMessages();
        QCOMPARE(messages.size(), 1);
        // The one message is checked by prefix, so only its opening text is fixed.
        QVERIFY(messages.front().startsWith(QStringLiteral("Saving completed.")));
        QVERIFY(sh(std::string(SNAPMEND_CLI) + " basic --volume --out '" + cli.string() + "' '" + m_image.string() +
                   "' >/dev/null"));
        const auto guiFiles = filesUnder(gui), cliFiles = filesUnder(cli);
        QVERIFY(guiFiles.count("DCIM/100CANON/IMG_0002.JPG"));
        QVERIFY(guiFiles.count("README"));
        QCOMPARE(guiFiles.size(), cliFiles.size());
        QVERIFY(guiFiles == cliFiles);
        // The dialog's list still shows the folder it showed before the save.
        QCOMPARE(m_session->itemList.rowCount(), listed);
    }

    void saveUnticked_data() {
        QTest::addColumn<int>("rootState");
        QTest::addColumn<bool>("saves");
        // States 0 and 1 are refused, and 2 and 3 both start a save.
        QTest::newRow("no box") << 0 << false;
        QTest::newRow("unchecked") << 1 << false;
        QTest::newRow("checked") << 2 << true;
        QTest::newRow("partly checked") << 3 << true;
    }
    // The tree menu's Save reads the root's box: nothing ticked is refused with a message.
    void saveUnticked() {
        QFETCH(int, rootState);
        QFETCH(bool, saves);
        ItemTree& tree = m_session->recovered.tree;
        tree.setStateImage(tree.firstItem(), rootState);
        const fs::path dest = newDest();
        const bool finished = saveInto(dest, [&] { m_actions->saveCheckedFromTree(); });
        QCOMPARE(finished, saves);
        // Only refused rows have a message to check, and it must be kNothingSelected alone.
        if (!saves) QCOMPARE(takeMessages(), QStringList{QString::fromUtf8(ui::texts::kNothingSelected)});
    }

    void collisionAnswers_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("all");
        QTest::addColumn<int>("dialogs");      // Replace dialogs shown for the 5 colliding files
        QTest::addColumn<int>("renamed");      // *_dd_0 files written
        QTest::addColumn<bool>("overwritten");  // the planted bytes are gone
        QTest::addColumn<bool>("stopped");
        // With "all" ticked, one dialog answers for all five colliding files. "Rename each" asks
        // five times and renames five. Cancel asks once and stops the save.
        QTest::newRow("Overwrite, all") << "Overwrite" << true << 1 << 0 << true << false;
        QTest::newRow("Skip, all") << "Skip" << true << 1 << 0 << false << false;
        QTest::newRow("Rename, all") << "Rename" << true << 1 << 5 << false << false;
        QTest::newRow("Rename each") << "Rename" << false << 5 << 5 << false << false;
        QTest::newRow("Cancel") << "Cancel" << false << 1 << 0 << false << true;
    }
    // A second save into the same folder meets every file again.
    void collisionAnswers() {
        QFETCH(QString, button);
        QFETCH(bool, all);
        QFETCH(int, dialogs);
        QFETCH(int, renamed);
        QFETCH(bool, overwritten);
        QFETCH(bool, stopped);
        checkAll();
        const fs::path dest = newDest();
        // The first save goes into an empty folder, so no Replace dialog comes up before the
        // answerer exists.
        QVERIFY(saveInto(dest, [&] { m_actions->save(); }));
        takeMessages();
        const auto first = filesUnder(dest);
        QCOMPARE(first.size(), std::size_t{5});  // with the deleted GONE.JPG
        // Changes README so the second save's effect can be seen. It matches the first save again
        // only after an overwrite, because Skip, Rename and Cancel leave "planted" in place.
        std::ofstream(dest / "README", std::ios::binary) << "planted";

        ReplaceAnswerer answerer(button, all);
        QSignalSpy finished(m_actions.get(), &ui::SaveActions::saveFinished);
        m_actions->save();
        QVERIFY(finished.wait(20000));
        // The first argument of the first saveFinished emission, read as a SaveSummary.
        const auto summary = finished.front().front().value<saving::SaveSummary>();
        QCOMPARE(answerer.asked, dialogs);
        QCOMPARE(summary.stopped, stopped);
        const auto after = filesUnder(dest);
        int renamedCount = 0;
        for (const auto& [path, bytes] : after)
            if (path.find("_dd_0") != std::string::npos) ++renamedCount;
        QCOMPARE(renamedCount, renamed);
        QCOMPARE(after.at("README") == first.at("README"), overwritten);
    }

    // A destination that is full stops the save with its message, and nothing else is said.
    void diskFullStops() {
        checkAll();
        int attempts = 0;
        // Every output open fails with ENOSPC and no file. attempts == 1 shows the save stopped at
        // the first file instead of trying the rest.
        m_actions->context().openOutput = [&attempts](const std::string&) {
            ++attempts;
            return saving::OpenedOutput{nullptr, ENOSPC};
        };
        QSignalSpy finished(m_actions.get(), &ui::SaveActions::saveFinished);
        m_actions->chooseDestination = [d = newDest()] { return QString::fromStdString(d.string()); };
        m_actions->save();
        QVERIFY(finished.wait(20000));
        QVERIFY(finished.front().front().value<saving::SaveSummary>().stopped);
        QCOMPARE(attempts, 1);
        QCOMPARE(takeMessages(), QStringList{QString::fromStdString(std::string(saving::kDiskFullMessage))});
    }

    void guards_data() {
        // action selects the call in guards(): 0 is save, 1 is saveLog and 2 is loadLog.
        QTest::addColumn<int>("action");
        QTest::addColumn<quint64>("items");
        QTest::addColumn<bool>("scanning");
        QTest::addColumn<QString>("message");
        using namespace ui::texts;
        QTest::newRow("Save, no results") << 0 << quint64{0} << false << QString::fromUtf8(kSaveNotAvailable);
        QTest::newRow("Save, scanning") << 0 << quint64{5} << true << QString::fromUtf8(kSaveWhileScanning);
        QTest::newRow("Save Log, no results") << 1 << quint64{0} << false << QString::fromUtf8(kSaveLogNoResults);
        QTest::newRow("Save Log, scanning") << 1 << quint64{5} << true << QString::fromUtf8(kSaveLogWhileScanning);
        QTest::newRow("Load Log, scanning") << 2 << quint64{5} << true << QString::fromUtf8(kLoadLogWhileScanning);
        // Load Log is refused both during a scan and once results exist (items 5, not scanning).
        QTest::newRow("Load Log, results") << 2 << quint64{5} << false << QString::fromUtf8(kLoadLogAtThisStage);
    }
    void guards() {
        QFETCH(int, action);
        QFETCH(quint64, items);
        QFETCH(bool, scanning);
        QFETCH(QString, message);
        m_host->items = items;
        m_host->scanning = scanning;
        bool chooserAsked = false;
        // One lambda serves all three choosers. chooserAsked staying false shows each refusal
        // comes before any file dialog, and busy() staying false shows no work was started.
        m_actions->chooseDestination = m_actions->chooseLogToSave = m_actions->chooseLogToLoad = [&] {
            chooserAsked = true;
            return QString();
        };
        if (action == 0) m_actions->save();
        if (action == 1) m_actions->saveLog();
        if (action == 2) m_actions->loadLog();
        QCOMPARE(takeMessages(), QStringList{message});
        QVERIFY(!chooserAsked);
        QVERIFY(!m_actions->busy());
    }

    // Save Log, then Load Log into a fresh session on the same card: the same tree comes back,
    // and its files save as before.
    void logRoundTrip() {
        const QString log = QString::fromStdString((dir() / "card.QSL").string());
        m_actions->chooseLogToSave = [log] { return log; };
        QSignalSpy saved(m_actions.get(), &ui::SaveActions::logSaved);
        m_actions->saveLog();
        QVERIFY(saved.wait(20000));
        QCOMPARE(takeMessages(), QStringList{QString::fromStdString(std::string(saving::kLogSaved))});

        // A second session on the same DeviceMap, so the loaded tree reads the same card. items is
        // 0 so Load Log is not refused as in the "Load Log, results" guard.
        fsrecovery::Session loaded(*m_devices);
        TestHost host(loaded);
        host.items = 0;
        ui::SaveActions actions(host);
        actions.chooseLogToLoad = [log] { return log; };
        QSignalSpy finished(&actions, &ui::SaveActions::logLoadFinished);
        actions.loadLog();
        QVERIFY(finished.wait(20000));
        const auto outcome = finished.front().front().value<saving::LoadOutcome>();
        // Compared as int because the enum class values are not printable by QCOMPARE.
        QCOMPARE(int(outcome.status), int(saving::LoadStatus::Loaded));
        QCOMPARE(takeMessages(), QStringList{QString::fromStdString(std::string(saving::kLogLoaded))});
        QCOMPARE(treePaths(loaded.recovered), treePaths(m_session->recovered));

        // Takes the loaded item count, so the following save is not refused for having no results.
        host.items = outcome.recoveredItems;
        ItemTree& tree = loaded.recovered.tree;
        tree.forEach([&](ItemId id, int) { tree.setStateImage(id, 2); });
        const fs::path fromLog = newDest(), fromScan = newDest();
        actions.chooseDestination = [fromLog] { return QString::fromStdString(fromLog.string()); };
        QSignalSpy savedFromLog(&actions, &ui::SaveActions::saveFinished);
        actions.save();
        QVERIFY(savedFromLog.wait(20000));
        // Saves the scanned session too, with every item ticked, and requires the two destinations
        // to hold identical files.
        checkAll();
        QVERIFY(saveInto(fromScan, [&] { m_actions->save(); }));
        QVERIFY(filesUnder(fromLog) == filesUnder(fromScan));
    }

    // A log that is not one: the corrupt-log message, and the session keeps what it had.
    void loadCorruptLog() {
        // Only the status, the count of messages and the empty tree are checked, not the message
        // text.
        const fs::path bad = dir() / "bad.QSL";
        std::ofstream(bad, std::ios::binary) << "not a log";
        fsrecovery::Session fresh(*m_devices);
        TestHost host(fresh);
        host.items = 0;
        ui::SaveActions actions(host);
        actions.chooseLogToLoad = [bad] { return QString::fromStdString(bad.string()); };
        QSignalSpy finished(&actions, &ui::SaveActions::logLoadFinished);
        actions.loadLog();
        QVERIFY(finished.wait(20000));
        QVERIFY(finished.front().front().value<saving::LoadOutcome>().status != saving::LoadStatus::Loaded);
        QCOMPARE(takeMessages().size(), 1);
        // A fresh session starts with an empty tree, so size 0 means the failed load added
        // nothing.
        QCOMPARE(fresh.recovered.tree.size(), std::size_t{0});
    }

    // The list menu's Save: a file row lands in the listed folder's place, a folder row brings
    // its whole folder.
    void saveListRows() {
        // The rows are chosen by their names: README is a file row and MISC a folder row. Exactly
        // two rows must match.
        const auto& list = m_session->itemList;  // "Root": DCIM, MISC, README
        std::vector<std::size_t> rows;
        for (std::size_t r = 0; r < list.rowCount(); ++r)
            if (list.cell(r, fsrecovery::kItName) == "README" || list.cell(r, fsrecovery::kItName) == "MISC")
                rows.push_back(r);
        QCOMPARE(rows.size(), std::size_t{2});
        const fs::path dest = newDest();
        QVERIFY(saveInto(dest, [&] { m_actions->saveRows(rows); }));
        const auto files = filesUnder(dest);
        QCOMPARE(files.size(), std::size_t{2});
        // MISC's file is expected as NOTES.TXT in upper case, though put() copied it in as
        // notes.txt.
        QVERIFY(files.count("README") && files.count("MISC/NOTES.TXT"));
    }

    // Open extracts to the temporary folder and hands the file to the desktop; a folder row
    // selects its folder instead.
    void openFileAndFolder() {
        // The temporary folder is deleted at the end of this test. File URLs go to the catcher's
        // open slot instead of a desktop program.
        QTemporaryDir temp;
        ui::sharedOpenState().tempFolder = temp.path().toStdString();
        UrlCatcher catcher;
        QList<QUrl>& opened = catcher.urls;
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");

        const auto& list = m_session->itemList;
        // A row that is not found stays 0.
        std::size_t readme = 0, dcim = 0;
        for (std::size_t r = 0; r < list.rowCount(); ++r) {
            if (list.cell(r, fsrecovery::kItName) == "README") readme = r;
            if (list.cell(r, fsrecovery::kItName) == "DCIM") dcim = r;
        }
        QSignalSpy busy(m_actions.get(), &ui::SaveActions::busyChanged);
        m_actions->open(readme);
        // Opening is asynchronous, so the test polls busy() until the extraction has finished.
        QTRY_VERIFY_WITH_TIMEOUT(!m_actions->busy(), 20000);
        QCOMPARE(opened.size(), 1);
        const fs::path file = opened.front().toLocalFile().toStdString();
        // The extracted copy is named QTM0 and has README's 300 bytes from initTestCase.
        QCOMPARE(QString::fromStdString(file.filename().string()), QStringLiteral("QTM0"));
        QCOMPARE(slurp(file).size(), std::size_t{300});

        QSignalSpy folder(m_actions.get(), &ui::SaveActions::folderOpened);
        m_actions->open(dcim);
        QVERIFY(folder.wait(20000));
        // Still one URL, so opening a folder row handed nothing to the desktop.
        QCOMPARE(opened.size(), 1);
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    }
};

// QTEST_MAIN makes the application and runs the private slots in order, with init and cleanup
// around each test and each _data row as its own run.
QTEST_MAIN(SaveActionsTest)
#include "save_actions_test.moc"
