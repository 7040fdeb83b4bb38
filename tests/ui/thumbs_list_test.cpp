// The thumbnail view: how a picture is fitted into its 100 x 100 square, where each thumbnail
// goes in the grid, the clearing after 2000, and decoding that never holds up the caller.
#include <QBuffer>
#include <QTemporaryDir>
#include <QTest>

#include "ui/carve/thumbs_list.h"

using namespace snapmend::ui;

namespace {

QByteArray encoded(int w, int h, QColor colour, const char* format = "PNG") {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(colour);
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, format);
    return bytes;
}

bool isWhite(const QImage& img, int x, int y) { return img.pixelColor(x, y) == QColor(Qt::white); }

} // namespace

class ThumbsListTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void geometry_data() {
        QTest::addColumn<int>("w");
        QTest::addColumn<int>("h");
        QTest::addColumn<QSize>("drawn");
        QTest::addColumn<QPoint>("offset");
        QTest::newRow("wide, reduced") << 400 << 200 << QSize(100, 50) << QPoint(0, 25);
        QTest::newRow("tall, kept") << 50 << 100 << QSize(50, 100) << QPoint(25, 0);
        QTest::newRow("square, enlarged") << 10 << 10 << QSize(100, 100) << QPoint(0, 0);
        QTest::newRow("camera 4:3") << 4000 << 3000 << QSize(100, 75) << QPoint(0, 12);
        QTest::newRow("one pixel line") << 1000 << 1 << QSize(100, 0) << QPoint(0, 49);
        QTest::newRow("no pixels") << 0 << 100 << QSize() << QPoint();
    }
    void geometry() {
        QFETCH(int, w);
        QFETCH(int, h);
        QFETCH(QSize, drawn);
        QFETCH(QPoint, offset);
        const ThumbGeometry g = thumbnailGeometry(w, h);
        QCOMPARE(g.drawn, drawn);
        QCOMPARE(g.offset, offset);
    }

    // The drawn picture sits on white where the geometry says, and a stream that is no picture
    // gives the placeholder.
    void drawing() {
        const QImage wide = makeThumbnail(encoded(400, 200, Qt::red));
        QCOMPARE(wide.size(), QSize(100, 100));
        QVERIFY(isWhite(wide, 50, 10));
        QVERIFY(isWhite(wide, 50, 90));
        QCOMPARE(wide.pixelColor(50, 50), QColor(Qt::red));
        const QImage tall = makeThumbnail(encoded(50, 100, Qt::blue, "JPG"));
        QVERIFY(isWhite(tall, 10, 50));
        QVERIFY(isWhite(tall, 90, 50));
        QVERIFY(tall.pixelColor(50, 50).blue() > 200);
        for (const QByteArray& junk : {QByteArray("not a picture at all"), QByteArray(),
                                       encoded(400, 200, Qt::red).left(40)})
            QCOMPARE(makeThumbnail(junk), placeholderThumbnail());
        QCOMPARE(placeholderThumbnail().size(), QSize(100, 100));
    }

    void grid_data() {
        QTest::addColumn<int>("index");
        QTest::addColumn<QPoint>("position");
        QTest::newRow("first") << 0 << QPoint(35, 35);
        QTest::newRow("fifth") << 4 << QPoint(575, 35);
        QTest::newRow("sixth") << 5 << QPoint(35, 170);
        QTest::newRow("twelfth") << 11 << QPoint(170, 305);
    }
    void grid() {
        QFETCH(int, index);
        QFETCH(QPoint, position);
        QCOMPARE(thumbnailPosition(index), position);
    }

    // 2001 pictures: the view is cleared once, and the 2001st stands alone at the first place.
    void clearsAfter2000() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("a.png"));
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(encoded(8, 4, Qt::green));
        }
        CThumbsListCtrl view;
        view.resize(760, 500);
        int cleared = 0;
        connect(&view, &CThumbsListCtrl::previewCleared, this, [&] { ++cleared; });
        for (int i = 0; i < 2001; ++i) view.addThumbnail(path, QStringLiteral("GNDR%1.png").arg(i + 1, 5, 10, QChar('0')));
        QTRY_COMPARE_WITH_TIMEOUT(view.pending(), 0, 60000);
        QCOMPARE(cleared, 1);
        QCOMPARE(view.count(), 1);
        QCOMPARE(view.shownTotal(), 2001);
        QCOMPARE(view.item(0)->text(), QStringLiteral("GNDR02001.png"));
        QCOMPARE(view.positionOf(view.item(0)), QPoint(35, 35));
        QCOMPARE(view.pathOf(view.item(0)), path);
        // Later batches keep every thumbnail on its grid place.
        for (int i = 0; i < 5; ++i) view.addThumbnail(path, QStringLiteral("again"));
        QTRY_COMPARE_WITH_TIMEOUT(view.pending(), 0, 60000);
        QCOMPARE(view.count(), 6);
        QCOMPARE(view.positionOf(view.item(0)), QPoint(35, 35));
        QCOMPARE(view.positionOf(view.item(5)), QPoint(35, 170));
    }

    // Once the scan stops, files it closes get no thumbnail; a new scan takes them again.
    void refusesWhileStopping() {
        QTemporaryDir dir;
        CThumbsListCtrl view;
        view.refuseNew();
        view.addThumbnail(dir.filePath(QStringLiteral("missing.jpg")), QStringLiteral("missing.jpg"));
        QCOMPARE(view.pending(), 0);
        view.clearThumbnails();
        view.addThumbnail(dir.filePath(QStringLiteral("missing.jpg")), QStringLiteral("missing.jpg"));
        QTRY_COMPARE(view.count(), 1);
        QCOMPARE(view.item(0)->icon().pixmap(100, 100).toImage().convertToFormat(QImage::Format_RGB888),
                 placeholderThumbnail());
    }
};

QTEST_MAIN(ThumbsListTest)
#include "thumbs_list_test.moc"
