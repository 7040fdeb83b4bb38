// The windows on a 1024 x 768 screen: each stays whole on it, on every page, with the buttons a
// user needs to go on (Next, Back, the mode buttons) inside the screen.
#include <QApplication>
#include <QFile>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <functional>

#include "carving/signature_db.h"
#include "tests/ui/support/carving_window.h"
#include "tests/ui/support/mode_test.h"
#include "ui/basic_search_dialog.h"
#include "ui/carve/photo_search_dialog.h"
#include "ui/deep_search_dialog.h"
#include "ui/main_dialog.h"

using namespace snapmend;
using namespace snapmend::ui;
using namespace snapmend::test;

namespace {

const QString kDisk = QStringLiteral("Removable Media (Disk0 - 125.51 MB)");

// Where on the screen a widget is drawn.
QRect onScreen(const QWidget* w) { return QRect(w->mapToGlobal(QPoint(0, 0)), w->size()); }

// The window, and every visible button of it, lie inside the screen's free area.
void fitsOnScreen(QWidget* window, const char* where) {
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QCoreApplication::processEvents();
    const QRect screen = window->screen()->availableGeometry();
    QCOMPARE(screen.size(), QSize(1024, 768));
    QVERIFY2(screen.contains(window->frameGeometry()),
             qPrintable(QStringLiteral("%1: window %2x%3 at %4,%5")
                            .arg(QLatin1String(where))
                            .arg(window->frameGeometry().width())
                            .arg(window->frameGeometry().height())
                            .arg(window->frameGeometry().x())
                            .arg(window->frameGeometry().y())));
    for (const QPushButton* b : window->findChildren<QPushButton*>())
        if (b->isVisible() && b->window() == window)
            QVERIFY2(screen.contains(onScreen(b)),
                     qPrintable(QStringLiteral("%1: \"%2\" off the screen").arg(QLatin1String(where), b->text())));
}

} // namespace

class SmallScreenTest : public QObject {
    Q_OBJECT
    TempDir m_dir;
    std::filesystem::path m_card;

private Q_SLOTS:
    void initTestCase() {
        qputenv(carving::kSignatureFolderVariable, QByteArray::fromStdString(programDir().string()));
        m_card = m_dir / "card.img";
        QString why;
        if (!makeDemoCard(m_card, &why)) QSKIP(qPrintable(why));
    }

    void mainDialog() {
        MainDialog dialog;
        dialog.show();
        fitsOnScreen(&dialog, "main dialog");
    }

    // The file-system searches on their drive page.
    void fileSystemSearches_data() {
        QTest::addColumn<bool>("deep");
        QTest::newRow("basic") << false;
        QTest::newRow("deep") << true;
    }
    void fileSystemSearches() {
        QFETCH(bool, deep);
        MessageBoxScript boxes;
        LaunchOptions o;
        o.diskImages = {m_card.string()};
        QPointer<ModeFrame> w = deep ? static_cast<ModeFrame*>(new CDeepSearch(nullptr, o))
                                     : static_cast<ModeFrame*>(new CBasicSearch(nullptr, o));
        w->show();
        w->initialise();
        QTRY_VERIFY_WITH_TIMEOUT(!w->enumerating() && !w->partitionSearchRunning(), 20000);
        fitsOnScreen(w, deep ? "Deep Search" : "Basic Search");
        delete w.data();
    }

    // The carving searches on their drive page and on their options page, the tallest one.
    void carvingSearches_data() { addCarveModeRows(); }
    void carvingSearches() {
        QFETCH(int, mode);
        MessageBoxScript boxes;
        LaunchOptions o;
        o.diskImages = {m_card.string()};
        QPointer<CRawSearch> w = openCarvingWindow(o, carving::CarveMode(mode));
        QVERIFY(w);
        const QModelIndex disk = findLabel(*w->driveTree()->model(), kDisk);
        QVERIFY(disk.isValid());
        w->driveTree()->setCurrentIndex(disk);
        fitsOnScreen(w, "drive page");
        w->nextButton()->click();
        QCOMPARE(w->page(), 1);
        fitsOnScreen(w, "options page");
        delete w.data();
    }
};

int main(int argc, char** argv) {
    // An off-screen display with one 1024 x 768 screen, whatever display the other tests use.
    QTemporaryDir dir;
    const QString config = dir.filePath(QStringLiteral("screen.json"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)) return 1;
    file.write(R"({"screens": [{"name": "small", "x": 0, "y": 0, "width": 1024, "height": 768,
                   "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
    file.close();
    qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen:configfile=") + config.toLocal8Bit());
    QApplication app(argc, argv);
    SmallScreenTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "small_screen_test.moc"
