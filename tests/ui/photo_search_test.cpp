// Photo Search end to end on the demo card: the page rules and their messages, a scan whose
// carved files match the command-line program's byte for byte, Back refused while it runs, and
// Stop during the first pass skipping the Thorough pass.
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>

#include "carving/signature_db.h"
#include "tests/ui/support/mode_test.h"
#include "ui/carve/photo_search_dialog.h"
#include "ui/carve/system_image_list.h"
#include "ui/carve/thumbs_list.h"

using namespace snapmend;
using namespace snapmend::ui;
using namespace snapmend::test;

namespace {
const QString kDisk = QStringLiteral("Removable Media (Disk0 - 125.51 MB)");
}

class PhotoSearchTest : public QObject {
    Q_OBJECT
    TempDir m_dir;
    std::filesystem::path m_card;
    QString m_sum;

private Q_SLOTS:
    void initTestCase() {
        qputenv(carving::kSignatureFolderVariable, QByteArray::fromStdString(programDir().string()));
        m_card = m_dir / "card.img";
        QString why;
        if (!makeDemoCard(m_card, &why)) QSKIP(qPrintable(why));
        QVERIFY(shell(QStringLiteral("md5sum '%1' > '%1.md5'").arg(QString::fromStdString(m_card.string()))));
    }

    void pageRules() {
        MessageBoxScript boxes;
        ModeWindow<CRawSearch> w({m_card.string()});
        QVERIFY(w.listed());
        w->nextButton()->click();
        QCOMPARE(w->page(), 0);
        w.select(kDisk);
        w->endSectorEdit()->setText(w->startSectorEdit()->text());
        w->nextButton()->click();
        QCOMPARE(w->page(), 0);
        w->endSectorEdit()->setText(QStringLiteral("1000"));
        w->nextButton()->click();
        QCOMPARE(w->page(), 1);
        QVERIFY(w->thoroughBox()->isChecked());
        QCOMPARE(w->summaryList()->topLevelItem(0)->text(1), QStringLiteral("Photo Search"));
        QCOMPARE(w->summaryList()->topLevelItem(2)->text(1), QStringLiteral("1000"));
        w.shot("photo_search_options");
        QCOMPARE(boxes.texts(), QStringList({QString::fromUtf8(kSelectDriveFirst),
                                             QString::fromUtf8(device::kEndSectorRefused.data())}));
        w->backButton()->click();
        QCOMPARE(w->page(), 0);
    }

    void carvesAsTheCommandLineDoes() {
        const QString gui = QString::fromStdString((m_dir / "gui").string());
        const QString cli = QString::fromStdString((m_dir / "cli").string());
        const QString card = QString::fromStdString(m_card.string());
        {
            MessageBoxScript boxes;
            ModeWindow<CRawSearch> w({m_card.string()});
            QVERIFY(w.listed());
            w.select(kDisk);
            w->nextButton()->click();
            QCOMPARE(w->page(), 1);
            w->trimBox()->setChecked(true);
            w->destinationEdit()->setText(gui);
            QSignalSpy finished(w.get(), &CRawSearch::scanFinished);
            w->nextButton()->click();
            QCOMPARE(w->page(), 2);
            w->backButton()->click();  // refused while scanning
            QCOMPARE(w->page(), 2);
            QVERIFY(finished.wait(120000));
            QVERIFY(w->openFolderButton()->isVisible());
            QVERIFY(w->report().thoroughRan);
            QTRY_COMPARE_WITH_TIMEOUT(w->thumbsView()->pending(), 0, 30000);
            QCOMPARE(std::uint64_t(w->thumbsView()->shownTotal()), w->report().generalCount + w->report().thoroughCount);
            QVERIFY(w->thumbsView()->count() > 0);
            w.shot("photo_search_results");
        }
        QString why;
        QVERIFY2(shell(QStringLiteral("'%1' photo '%2' --trim --yes --out '%3' >/dev/null").arg(SNAPMEND_CLI, card, cli),
                       &why),
                 qPrintable(why));
        QVERIFY2(shell(QStringLiteral("diff -r '%1' '%2'").arg(gui, cli), &why), qPrintable(why));
        QVERIFY(shell(QStringLiteral("md5sum -c --quiet '%1.md5'").arg(card)));
    }

    // Video and Raw Search: a search with no type ticked is refused; then the same files as the
    // command line, each with its type's icon, the theme asked once per extension.
    void signatureSearches_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("command");
        QTest::newRow("video") << int(carving::CarveMode::Video) << QStringLiteral("video");
        QTest::newRow("raw") << int(carving::CarveMode::Raw) << QStringLiteral("raw");
    }
    void signatureSearches() {
        QFETCH(int, mode);
        QFETCH(QString, command);
        const QString gui = QString::fromStdString((m_dir / ("gui-" + command.toStdString())).string());
        const QString cli = QString::fromStdString((m_dir / ("cli-" + command.toStdString())).string());
        MessageBoxScript boxes;
        {
            LaunchOptions o;
            o.diskImages = {m_card.string()};
            o.sysfsRoot.clear();
            QPointer<CRawSearch> w = new CRawSearch(nullptr, o, carving::CarveMode(mode));
            w->show();
            w->initialise();
            QTRY_VERIFY_WITH_TIMEOUT(!w->enumerating() && !w->partitionSearchRunning(), 20000);
            const QModelIndex disk = findLabel(*w->driveTree()->model(), kDisk);
            QVERIFY(disk.isValid());
            w->driveTree()->setCurrentIndex(disk);
            w->nextButton()->click();
            QCOMPARE(w->page(), 1);
            QVERIFY(w->extensionList()->topLevelItemCount() > 0);
            for (int i = 0; i < w->extensionList()->topLevelItemCount(); ++i)
                w->extensionList()->topLevelItem(i)->setCheckState(0, Qt::Unchecked);
            w->destinationEdit()->setText(gui);
            w->nextButton()->click();
            QCOMPARE(w->page(), 1);
            QCOMPARE(boxes.texts().last(), QString::fromUtf8(carving::kNoExtensionTicked.data()));
            for (int i = 0; i < w->extensionList()->topLevelItemCount(); ++i)
                w->extensionList()->topLevelItem(i)->setCheckState(0, Qt::Checked);
            QSignalSpy finished(w.data(), &CRawSearch::scanFinished);
            w->nextButton()->click();
            QCOMPARE(w->page(), 2);
            QVERIFY(finished.wait(120000));
            QCoreApplication::processEvents();
            const auto& r = w->report();
            QCOMPARE(std::uint64_t(w->resultList()->count()), r.generalCount + r.thoroughCount);
            QSet<QString> exts;
            for (int i = 0; i < w->resultList()->count(); ++i)
                exts.insert(w->resultList()->item(i)->text().section(QLatin1Char('.'), -1).toLower());
            QCOMPARE(w->icons().queries(), exts.size());
            delete w.data();
        }
        QString why;
        QVERIFY2(shell(QStringLiteral("'%1' %4 '%2' --yes --out '%3' >/dev/null; mkdir -p '%3' '%5'")
                           .arg(SNAPMEND_CLI, QString::fromStdString(m_card.string()), cli, command, gui),
                       &why),
                 qPrintable(why));
        QVERIFY2(shell(QStringLiteral("diff -r '%1' '%2'").arg(gui, cli), &why), qPrintable(why));
    }

    void iconsOncePerExtension() {
        CSystemImageList icons;
        for (const char* name : {"VID00001.mp4", "VID00002.mp4", "CLIP.MOV", "x.mp4", "RAW00001.cr2", "noext"})
            icons.iconFor(QString::fromLatin1(name));
        QCOMPARE(icons.queries(), 4);
    }

    void stopSkipsThorough() {
        MessageBoxScript boxes;
        ModeWindow<CRawSearch> w({m_card.string()});
        QVERIFY(w.listed());
        w.select(kDisk);
        w->nextButton()->click();
        w->destinationEdit()->setText(QString::fromStdString((m_dir / "stopped").string()));
        QSignalSpy finished(w.get(), &CRawSearch::scanFinished);
        w->nextButton()->click();
        w->stopButton()->click();
        QVERIFY(finished.wait(60000));
        QVERIFY(w->report().stopped);
        QVERIFY(!w->report().thoroughRan);
    }
};

QTEST_MAIN(PhotoSearchTest)
#include "photo_search_test.moc"
