// Read access through UDisks2, against a stand-in service on a private bus: it answers
// OpenForBackup for /dev/sdz with a descriptor of a card image, refuses /dev/sdy as a user who
// dismissed the password prompt would, and hands /dev/sdw out writable (which must be refused).
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusUnixFileDescriptor>
#include <QLabel>
#include <QPushButton>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <unistd.h>

#include "device/device_map.h"
#include "tests/ui/support/mode_test.h"
#include "tests/ui/support/ui_test.h"
#include "ui/basic_search_dialog.h"
#include "ui/udisks_access.h"

using namespace snapmend;
using namespace snapmend::ui;

namespace {

// Stands in for a UDisks2 Block object, one per device path. Its exported slots become D-Bus
// methods, and `QDBusContext` lets a slot reply with a D-Bus error instead of a value.
class MockBlock : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.UDisks2.Block")
public:
    // Grant hands out a read-only descriptor, Dismiss replies with the error a dismissed password
    // prompt gives, and Writable hands out a read-write descriptor that the client must reject.
    enum class Answer { Grant, Dismiss, Writable };
    MockBlock(QString image, Answer answer) : m_image(std::move(image)), m_answer(answer) {}
    // Counts `OpenForBackup` requests, so a test can check that the client asked exactly once.
    int calls = 0;

public Q_SLOTS:
    QDBusUnixFileDescriptor OpenForBackup(const QVariantMap&) {
        ++calls;
        if (m_answer == Answer::Dismiss) {
            // Once an error reply has been sent, Qt ignores the slot's return value, so the empty
            // descriptor below is never delivered. `refusalsSayWhy` looks for this message text in
            // the client's error detail.
            sendErrorReply(QStringLiteral("org.freedesktop.UDisks2.Error.NotAuthorizedDismissed"),
                           QStringLiteral("The authentication dialog was dismissed"));
            return {};
        }
        // `O_RDWR` in the Writable case makes the descriptor's access mode betray write access,
        // which is what the client has to notice. `O_CLOEXEC` keeps the descriptor from leaking
        // into child processes.
        const int fd = ::open(QFile::encodeName(m_image).constData(),
                              (m_answer == Answer::Grant ? O_RDONLY : O_RDWR) | O_CLOEXEC);
        QDBusUnixFileDescriptor handed(fd);  // keeps its own copy
        ::close(fd);
        return handed;
    }

private:
    QString m_image;
    Answer m_answer;
};

using Outcome = Result<std::shared_ptr<const device::SectorSource>>;

} // namespace

// Starts a private `dbus-daemon`, registers the mock service on it, and drives `UDisksAccess` and
// the search window against it. The daemon and the card image live for the whole test case.
class UDisksAccessTest : public QObject {
    Q_OBJECT
private:
    // The private bus daemon, started in `initTestCase` and terminated in `cleanupTestCase`.
    QProcess m_daemon;
    QString m_address;
    test::TempDir m_dir;
    std::filesystem::path m_image;
    // Kept alive here because D-Bus registration holds only raw pointers to these objects.
    std::vector<std::unique_ptr<MockBlock>> m_blocks;

    // Sends one read request on the connection named "client" and pumps the event loop until the
    // callback fires. A later call with the same name gets the existing connection back.
    Outcome ask(const QString& device) {
        UDisksAccess access(QDBusConnection::connectToBus(m_address, QStringLiteral("client")));
        std::optional<Outcome> outcome;
        access.requestRead(device, [&](Outcome o) { outcome = std::move(o); });
        // If there is no answer within 10 s, an Io error comes back instead of the test hanging.
        if (!QTest::qWaitFor([&] { return outcome.has_value(); }, 10000)) return makeError(Errc::Io, "no answer");
        return std::move(*outcome);
    }

private Q_SLOTS:
    void initTestCase() {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty()) QSKIP("dbus-daemon is not installed (scripts/install-deps.sh)");
        // `--nofork` keeps the daemon a child process that `terminate` can stop.
        // `--print-address=1` writes the bus address as the first line of stdout, which is read
        // next.
        m_daemon.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        QVERIFY(m_daemon.waitForStarted());
        QVERIFY(QTest::qWaitFor([&] { return m_daemon.canReadLine(); }, 10000));
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
        QVERIFY(!m_address.isEmpty());

        m_image = m_dir / "card.img";
        {
            std::ofstream out(m_image, std::ios::binary);
            // Four 512-byte sectors filled with 'A', 'B', 'C' and 'D', so the image is 2048 bytes
            // and the sector number can be read off any byte.
            for (int n = 0; n < 4; ++n) {
                const std::string s(512, static_cast<char>('A' + n));
                out.write(s.data(), 512);
            }
        }
        QDBusConnection service = QDBusConnection::connectToBus(m_address, QStringLiteral("mock-udisks"));
        QVERIFY(service.isConnected());
        // The mock claims the well-known UDisks2 name on the private bus, so the client finds it
        // just as it would find the real service.
        QVERIFY(service.registerService(QString::fromLatin1(kUDisksService)));
        const QString image = QString::fromStdString(m_image.string());
        const std::pair<const char*, MockBlock::Answer> devices[] = {
            {"/dev/sdz", MockBlock::Answer::Grant},
            {"/dev/sdy", MockBlock::Answer::Dismiss},
            {"/dev/sdw", MockBlock::Answer::Writable},
        };
        // Each device gets its own mock at the object path that `udisksBlockObjectPath` derives
        // from it. `/dev/sdx` is deliberately left out.
        for (const auto& [device, answer] : devices) {
            m_blocks.push_back(std::make_unique<MockBlock>(image, answer));
            QVERIFY(service.registerObject(udisksBlockObjectPath(QString::fromLatin1(device)), m_blocks.back().get(),
                                           QDBusConnection::ExportAllSlots));
        }
    }

    void cleanupTestCase() {
        // Both named connections are dropped before the daemon goes away.
        QDBusConnection::disconnectFromBus(QStringLiteral("client"));
        QDBusConnection::disconnectFromBus(QStringLiteral("mock-udisks"));
        if (m_daemon.state() != QProcess::NotRunning) {
            m_daemon.terminate();
            m_daemon.waitForFinished(5000);
        }
    }

    void objectPathsFollowTheKernelName_data() {
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("path");
        QTest::newRow("usb disk") << "/dev/sdb" << "/org/freedesktop/UDisks2/block_devices/sdb";
        QTest::newRow("card slot partition") << "/dev/mmcblk0p1" << "/org/freedesktop/UDisks2/block_devices/mmcblk0p1";
        // The hyphen is not allowed in an object path, so it appears escaped as "_2d".
        QTest::newRow("mapped device") << "/dev/dm-0" << "/org/freedesktop/UDisks2/block_devices/dm_2d0";
    }
    void objectPathsFollowTheKernelName() {
        QFETCH(QString, device);
        QFETCH(QString, path);
        QCOMPARE(udisksBlockObjectPath(device), path);
    }

    // A symlink such as a by-id name must be resolved to the target's own file name. Here that
    // name is "sdq".
    void linkResolvesToItsDevice() {
        const auto target = m_dir / "sdq";
        std::ofstream(target).put('x');
        const auto link = m_dir / "by-id-card";
        std::filesystem::create_symlink(target, link);
        QCOMPARE(udisksBlockObjectPath(QString::fromStdString(link.string())),
                 QStringLiteral("/org/freedesktop/UDisks2/block_devices/sdq"));
    }

    void grantedDescriptorReadsTheCard() {
        // Guards that the image is still unchanged after the read, so a read-only descriptor
        // really stayed read-only.
        test::UnchangedGuard unchanged(m_image);
        const Outcome outcome = ask(QStringLiteral("/dev/sdz"));
        QVERIFY2(outcome.has_value(), outcome ? "" : outcome.error().detail.c_str());
        device::DeviceMap devices;
        const auto disk = devices.attachSource(*outcome, "/dev/sdz");
        QVERIFY(disk.has_value());
        // 2048 = 4 × 512, the size of the image written in `initTestCase`.
        QCOMPARE(devices.disk(*disk)->sizeBytes, std::uint64_t{2048});
        std::vector<std::byte> sector(512);
        // Sector 2 is the third one, filled with 'C'.
        QVERIFY(devices.readSectors(device::physicalDrivePath(*disk), 2, 1, sector));
        QCOMPARE(sector.front(), std::byte{'C'});
        QCOMPARE(m_blocks[0]->calls, 1);
    }

    void refusalsSayWhy_data() {
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("says");
        QTest::newRow("prompt dismissed") << "/dev/sdy" << "authentication dialog was dismissed";
        QTest::newRow("handed out writable") << "/dev/sdw" << "opened for writing";
        // No object is registered for `/dev/sdx`, so the error detail is expected to name the
        // device.
        QTest::newRow("no such device") << "/dev/sdx" << "/dev/sdx";
    }
    void refusalsSayWhy() {
        QFETCH(QString, device);
        QFETCH(QString, says);
        const Outcome outcome = ask(device);
        QVERIFY(!outcome.has_value());
        const QString detail = QString::fromStdString(outcome.error().detail);
        QVERIFY2(detail.contains(says), qPrintable(detail));
    }

    // The window on a card the user may not open (tests run as root, so the refusal is made up):
    // the tree says it is locked and what to do, Next asks the system, and the descriptor it
    // hands out is scanned. A refusal says why and lists nothing new.
    void lockedCardIsReadThroughTheSystem() {
        const auto folder = m_dir / "locked";
        std::filesystem::create_directories(folder);
        // Named as the kernel names a card; the stand-in service knows them by that name.
        const auto card = folder / "sdv";
        QString why;
        // Building the demo card needs external tools, so without them the test is skipped with
        // the script's output.
        if (!test::makeDemoCard(card, &why)) QSKIP(qPrintable(why));
        const auto dismissed = folder / "sdu";
        // A plain copy of the 2048-byte image, so this entry shows as 2.00 KB in the tree.
        std::filesystem::copy_file(m_image, dismissed);
        QDBusConnection service = QDBusConnection::connectToBus(m_address, QStringLiteral("mock-udisks"));
        const std::pair<const char*, MockBlock::Answer> devices[] = {{"sdv", MockBlock::Answer::Grant},
                                                                     {"sdu", MockBlock::Answer::Dismiss}};
        for (const auto& [name, answer] : devices) {
            // Both mocks are given the demo card's path. The dismissing one never opens it.
            m_blocks.push_back(std::make_unique<MockBlock>(QString::fromStdString(card.string()), answer));
            QVERIFY(service.registerObject(udisksBlockObjectPath(QString::fromLatin1(name)), m_blocks.back().get(),
                                           QDBusConnection::ExportAllSlots));
        }
        // The sdv mock was pushed just before the sdu mock, so it sits second from the end.
        MockBlock& granting = *m_blocks[m_blocks.size() - 2];

        test::UnchangedGuard unchanged(card);
        // No answers are queued, so any question would get No. The test expects exactly one box in
        // total.
        test::MessageBoxScript boxes;
        auto options = test::ModeWindow<CBasicSearch>::options({card.string(), dismissed.string()});
        // Both paths are reported as failing with `EACCES`, which is what makes them appear as
        // locked media. Every other path goes through the real check.
        options.openCheck = [card, dismissed](const std::string& path) {
            if (path == card.string() || path == dismissed.string()) return OpenCheck{EACCES, true};
            return checkOpen(path);
        };
        // Points the window's UDisks requests at the private bus rather than the system bus.
        options.udisksBusAddress = m_address;
        test::ModeWindow<CBasicSearch> w{test::ModeWindow<CBasicSearch>::Options(options)};
        QVERIFY(w.listed());
        const QStringList labels = test::treeLabels(*w->driveTree());
        // The size is that of the demo card built by the script, and sdu shows the 2 KB copy.
        QVERIFY2(labels.contains(QStringLiteral("    Locked Media (sdv - 128.00 MB)")), qPrintable(labels.join('\n')));
        QVERIFY(labels.contains(QStringLiteral("    Locked Media (sdu - 2.00 KB)")));

        w.select(QStringLiteral("Locked Media (sdv - 128.00 MB)"));
        QCOMPARE(test::propertyValue(*w->propertyList(), "3. Status :"),
                 QStringLiteral("Cannot be opened for reading: Permission denied"));
        QVERIFY(test::propertyValue(*w->propertyList(), "4. What to do :")
                    .contains(QStringLiteral("asks the system for read-only access")));

        // The user says no to the system's prompt: the window says why and keeps the item.
        w.select(QStringLiteral("Locked Media (sdu - 2.00 KB)"));
        w->nextButton()->click();
        // The refusal arrives asynchronously over D-Bus, so the test waits up to 10 s for the box.
        QVERIFY(QTest::qWaitFor([&] { return !boxes.calls.empty(); }, 10000));
        QVERIFY2(boxes.texts().back().contains(QStringLiteral("The system did not give access")) &&
                     boxes.texts().back().contains(QStringLiteral("dismissed")),
                 qPrintable(boxes.texts().back()));
        // After the refusal the window stays usable and no scan has started.
        QVERIFY(w->isEnabled());
        QCOMPARE(w->startedScans(), 0);

        // The system gives a read-only descriptor: the card is listed as any other and scanned.
        w.select(QStringLiteral("Locked Media (sdv - 128.00 MB)"));
        w->nextButton()->click();
        QCOMPARE(w->statusLine()->text(), QStringLiteral("Asking the system for read access to %1...")
                                              .arg(QString::fromStdString(card.string())));
        // Success means the mock was asked once and the locked sdv entry has left the tree, since
        // the card is now listed from the granted descriptor.
        QVERIFY(QTest::qWaitFor(
            [&] { return granting.calls == 1 && !test::treeLabels(*w->driveTree()).join('\n').contains("sdv"); },
            10000));
        QVERIFY(w.listed());
        const QStringList after = test::treeLabels(*w->driveTree());
        QVERIFY(after.contains(QStringLiteral("    Locked Media (sdu - 2.00 KB)")));
        // The granted descriptor exposes the demo card's FAT32 partition, which can be scanned
        // like any other.
        w.select(QStringLiteral("Partition - 1 ( FAT32 )"));
        QVERIFY(w.runNext());
        QVERIFY(w->session().recovered.tree.size() > 1);
        QVERIFY(!test::columnTexts(*w->itemList(), 0).isEmpty());
        // Only the earlier refusal produced a box; the grant showed none.
        QCOMPARE(boxes.calls.size(), std::size_t{1});
    }
};

QTEST_MAIN(UDisksAccessTest)
#include "udisks_access_test.moc"
