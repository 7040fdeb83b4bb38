// The thumbnail view: how a picture is fitted into its 100 x 100 square, where each thumbnail
// goes in the grid, the clearing after 2000, and decoding that never holds up the caller.
#include <QBuffer>
#include <QFile>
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

// A JPEG of the main picture with an Exif block whose IFD1 holds preview (and, when ifd1 is
// given, points there instead of to the real IFD1).
QByteArray withExifPreview(const QByteArray& main, const QByteArray& preview, quint32 ifd1 = 14) {
    QByteArray tiff("II\x2a\x00\x08\x00\x00\x00", 8);
    const auto le16 = [&](quint32 v) { tiff.append(char(v & 0xFF)).append(char(v >> 8 & 0xFF)); };
    const auto le32 = [&](quint32 v) { le16(v & 0xFFFF), le16(v >> 16); };
    le16(0);     // IFD0: no entries
    le32(ifd1);  // then IFD1
    le16(2);
    const quint32 data = 14 + 2 + 2 * 12 + 4;
    le16(0x0201), le16(4), le32(1), le32(data);
    le16(0x0202), le16(4), le32(1), le32(quint32(preview.size()));
    le32(0);
    tiff.append(preview);
    QByteArray app1("\xff\xe1", 2);
    const int length = 2 + 6 + int(tiff.size());
    app1.append(char(length >> 8)).append(char(length & 0xFF)).append("Exif\0\0", 6).append(tiff);
    return main.left(2) + app1 + main.mid(2);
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

    // A camera's Exif preview stands in for the picture only when it has its proportions and is
    // big enough; anything else, broken blocks included, decodes the picture itself.
    void exifPreview_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QColor>("centre");
        const QByteArray main43 = encoded(400, 300, Qt::red, "JPEG");
        const QByteArray wide = encoded(400, 200, Qt::red, "JPEG");
        const QByteArray preview = encoded(160, 120, Qt::blue, "JPEG");
        QTest::newRow("preview used") << withExifPreview(main43, preview) << QColor(Qt::blue);
        QTest::newRow("no Exif") << main43 << QColor(Qt::red);
        QImage boxed(160, 120, QImage::Format_RGB32);  // 2:1 in a 4:3 preview, black above and below
        boxed.fill(Qt::black);
        for (int y = 20; y < 100; ++y)
            for (int x = 0; x < 160; ++x) boxed.setPixelColor(x, y, Qt::blue);
        QByteArray boxedJpeg;
        QBuffer buf(&boxedJpeg);
        buf.open(QIODevice::WriteOnly);
        boxed.save(&buf, "JPEG", 95);
        QTest::newRow("letterboxed preview, bars cut") << withExifPreview(wide, boxedJpeg) << QColor(Qt::blue);

        // Other segments after the Exif block put the picture's frame header past the first read.
        QByteArray padded = main43.left(2);
        for (int i = 0; i < 2; ++i) padded.append("\xff\xe2\x9c\x42", 4).append(QByteArray(40000, 'p'));
        padded.append(main43.mid(2));
        QTest::newRow("preview used, frame header far in") << withExifPreview(padded, preview) << QColor(Qt::blue);

        QTest::newRow("preview too small") << withExifPreview(main43, encoded(40, 30, Qt::blue, "JPEG"))
                                           << QColor(Qt::red);
        // A portrait picture: a landscape preview is used only as the picture between plain bars.
        const QByteArray portrait = encoded(300, 400, Qt::red, "JPEG");
        const auto preview43 = [](int picture, QColor outside) {
            QImage img(160, 120, QImage::Format_RGB32);
            img.fill(outside);
            const int left = (160 - picture) / 2;
            for (int y = 0; y < 120; ++y)
                for (int x = left; x < left + picture; ++x) img.setPixelColor(x, y, Qt::blue);
            if (outside == Qt::green)  // the sideways picture: stripes across it all, bars included
                for (int y = 0; y < 120; ++y)
                    for (int x = 0; x < 160; x += 8) img.setPixelColor(x, y, Qt::white);
            QByteArray bytes;
            QBuffer out(&bytes);
            out.open(QIODevice::WriteOnly);
            img.save(&out, "JPEG", 95);
            return bytes;
        };
        QTest::newRow("portrait between bars") << withExifPreview(portrait, preview43(90, Qt::black))
                                               << QColor(Qt::blue);
        QTest::newRow("picture turned, preview not") << withExifPreview(portrait, preview43(90, Qt::green))
                                                     << QColor(Qt::red);
        QTest::newRow("IFD1 past the end") << withExifPreview(main43, preview, 0xFFFFFF00u) << QColor(Qt::red);
        QTest::newRow("IFD1 is IFD0") << withExifPreview(main43, preview, 8) << QColor(Qt::red);
        QTest::newRow("preview not a JPEG") << withExifPreview(main43, encoded(160, 120, Qt::blue)) << QColor(Qt::red);
    }
    void exifPreview() {
        QFETCH(QByteArray, file);
        QFETCH(QColor, centre);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("GNDR00001.jpg"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(file);
        f.close();
        const QImage thumb = makeThumbnailFromFile(path);
        QCOMPARE(thumb.size(), QSize(kThumbSize, kThumbSize));
        // The first bytes the scan hands over make the same thumbnail.
        const auto head = qsizetype(kThumbHeadBytes);
        QCOMPARE(makeThumbnailFromHead(file.left(head), file.size() <= head, path), thumb);
        const QColor got = thumb.pixelColor(50, 50);
        // JPEG colours are near, not exact.
        QVERIFY2(std::abs(got.red() - centre.red()) < 40 && std::abs(got.blue() - centre.blue()) < 40,
                 qPrintable(got.name()));
        // None of these is square: a white band either way, and no black bar where it is drawn.
        const bool tall = QImage::fromData(file).height() > QImage::fromData(file).width();
        QVERIFY(tall ? isWhite(thumb, 5, 50) : isWhite(thumb, 50, 5));
        const QColor edge = tall ? thumb.pixelColor(27, 50) : thumb.pixelColor(50, 27);
        QVERIFY2(edge.value() > 100, qPrintable(edge.name()));
    }

    // A preview in the handed-over bytes needs no file; without one the file is read back, and
    // a file that is gone gives the placeholder.
    void headWithoutFile() {
        QTemporaryDir dir;
        const QString gone = dir.filePath(QStringLiteral("gone.jpg"));
        const QByteArray main43 = encoded(400, 300, Qt::red, "JPEG");
        const QImage fromPreview = makeThumbnailFromHead(
            withExifPreview(main43, encoded(160, 120, Qt::blue, "JPEG")), false, gone);
        QVERIFY(fromPreview.pixelColor(50, 50).blue() > 200);
        QCOMPARE(makeThumbnailFromHead(main43.left(200), false, gone), placeholderThumbnail());
        QVERIFY(makeThumbnailFromHead(main43, true, gone).pixelColor(50, 50).red() > 200);
        // The view keeps only the head's part before the picture's data while it is queued.
        CThumbsListCtrl view;
        view.addThumbnail(gone, QStringLiteral("GNDR00001.jpg"),
                          withExifPreview(main43, encoded(160, 120, Qt::blue, "JPEG")), false);
        QTRY_COMPARE(view.count(), 1);
        QVERIFY(view.item(0)->icon().pixmap(100, 100).toImage().pixelColor(50, 50).blue() > 200);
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

    // Thumbnails keep the order their files came in, whichever decodes first.
    void keepsOrder() {
        QTemporaryDir dir;
        QImage noise(3000, 2000, QImage::Format_RGB32);  // slow to decode, next to tiny ones
        for (int y = 0; y < noise.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(noise.scanLine(y));
            for (int x = 0; x < noise.width(); ++x) line[x] = qRgb((x * 7 + y * 13) % 256, (x * y) % 256, (x ^ y) % 256);
        }
        const QString big = dir.filePath(QStringLiteral("big.png"));
        QVERIFY(noise.save(big));
        const QString small = dir.filePath(QStringLiteral("small.png"));
        {
            QFile f(small);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(encoded(8, 4, Qt::green));
        }
        CThumbsListCtrl view;
        QStringList names;
        for (int i = 0; i < 12; ++i) {
            names << QStringLiteral("GNDR%1.png").arg(i + 1, 5, 10, QChar('0'));
            view.addThumbnail(i % 6 == 0 ? big : small, names.back());
        }
        QTRY_COMPARE_WITH_TIMEOUT(view.pending(), 0, 60000);
        QStringList shown;
        for (int i = 0; i < view.count(); ++i) shown << view.item(i)->text();
        QCOMPARE(shown, names);
    }

    // A Thorough-pass picture that is the main picture of a General-pass file (its own start at a
    // sector inside that file, the same frame header at the same place) shares its thumbnail;
    // any other is decoded.
    void sharesGeneralThumbnail_data() {
        QTest::addColumn<quint64>("thoroughSector");
        QTest::addColumn<bool>("otherSize");
        QTest::addColumn<int>("reused");
        QTest::newRow("same frame") << quint64(101) << false << 1;
        QTest::newRow("elsewhere on the medium") << quint64(900) << false << 0;
        QTest::newRow("other frame size") << quint64(101) << true << 0;
    }
    void sharesGeneralThumbnail() {
        QFETCH(quint64, thoroughSector);
        QFETCH(bool, otherSize);
        QFETCH(int, reused);
        // A JPEG whose first segment is a comment ending on a second SOI at byte 512: carved from
        // there, the rest walks to the same frame header.
        const QByteArray jpeg = encoded(40, 20, Qt::red, "JPEG");
        QByteArray comment("\xff\xfe", 2);
        comment.append(char(510 >> 8)).append(char(510 & 0xFF)).append(QByteArray(506, 'x')).append("\xff\xd8", 2);
        const QByteArray general = jpeg.left(2) + comment + jpeg.mid(2);
        QByteArray thorough = general.mid(512);
        if (otherSize) {
            const qsizetype sof = thorough.indexOf(QByteArray("\xff\xc0", 2));
            QVERIFY(sof > 0);
            thorough[sof + 8] = char(30);  // width 40 -> 30
        }
        CThumbsListCtrl view;
        view.addThumbnail(QStringLiteral("/nowhere/g.jpg"), QStringLiteral("g.jpg"), general, true,
                          CarvedPlace{100, quint64(general.size()), false});
        QTRY_COMPARE_WITH_TIMEOUT(view.pending(), 0, 20000);
        view.addThumbnail(QStringLiteral("/nowhere/t.jpg"), QStringLiteral("t.jpg"), thorough, true,
                          CarvedPlace{thoroughSector, quint64(thorough.size()), true});
        QTRY_COMPARE_WITH_TIMEOUT(view.pending(), 0, 20000);
        QTRY_COMPARE(view.count(), 2);
        QCOMPARE(view.reused(), reused);
        const QImage first = view.item(0)->icon().pixmap(100, 100).toImage();
        const QImage second = view.item(1)->icon().pixmap(100, 100).toImage();
        QVERIFY(!QImage::fromData(general).isNull());
        QVERIFY(first != placeholderThumbnail());
        QCOMPARE(view.item(1)->text(), QStringLiteral("t.jpg"));
        if (!otherSize) QCOMPARE(second, first);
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
        QCOMPARE(view.item(0)->icon().pixmap(100, 100).toImage().convertToFormat(placeholderThumbnail().format()),
                 placeholderThumbnail());
    }
};

QTEST_MAIN(ThumbsListTest)
#include "thumbs_list_test.moc"
