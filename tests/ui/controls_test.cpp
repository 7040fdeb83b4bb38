// The list sorters, the hideable-column list, the range slider with the range controls around it,
// and the coloured list.
#include <QHeaderView>
#include <QLineEdit>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>

#include "ui/controls/colored_list.h"
#include "ui/controls/hide_column.h"
#include "ui/controls/range_controls.h"
#include "ui/controls/range_slider.h"
#include "ui/controls/sort_class.h"

using namespace snapmend::ui;

namespace {

// Builds a one-column model with one row per string, in the given order. As a child of parent, it
// is deleted with the sorter that owns it.
QStandardItemModel* columnModel(const QStringList& cells, QObject* parent) {
    auto* m = new QStandardItemModel(parent);
    for (const QString& c : cells) m->appendRow(new QStandardItem(c));
    return m;
}

// Reads one column's display texts in the model's current row order. For a sorting proxy, that is
// the sorted order.
QStringList columnOf(const QAbstractItemModel& m, int column = 0) {
    QStringList out;
    for (int r = 0; r < m.rowCount(); ++r) out << m.index(r, column).data().toString();
    return out;
}

int sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

} // namespace

class ControlsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Each row gives the numeric flag, the cells in source order and the order expected after an
    // ascending sort. In numeric mode an empty cell counts as 0 and sorts first, while as text
    // both "268435455" and "10" would come before "9".
    void sortClassOrdersRows_data() {
        QTest::addColumn<bool>("numeric");
        QTest::addColumn<QStringList>("cells");
        QTest::addColumn<QStringList>("ascending");
        QTest::newRow("numbers, empty is 0") << true << QStringList{"10", "9", "268435455", ""}
                                             << QStringList{"", "9", "10", "268435455"};
        // Only leading digits count: "12abc" is 12 and "x", having none, is 0, giving -4, 0, 3,
        // 12.
        QTest::newRow("leading digits only") << true << QStringList{"12abc", "3", "-4", "x"}
                                             << QStringList{"-4", "x", "3", "12abc"};
        // Ignoring case the order is Abb, abc, ABD, whereas byte order would give ABD, Abb, abc.
        QTest::newRow("text ignores case") << false << QStringList{"ABD", "abc", "Abb"}
                                           << QStringList{"Abb", "abc", "ABD"};
    }
    void sortClassOrdersRows() {
        QFETCH(bool, numeric);
        QFETCH(QStringList, cells);
        QFETCH(QStringList, ascending);
        CSortClass sorter(0, numeric);
        sorter.setSourceModel(columnModel(cells, &sorter));
        // The descending expectation is the ascending one reversed, which holds only because each
        // row's cells have distinct sort keys.
        sorter.sort(true);
        QCOMPARE(columnOf(sorter), ascending);
        sorter.sort(false);
        QStringList descending = ascending;
        std::reverse(descending.begin(), descending.end());
        QCOMPARE(columnOf(sorter), descending);
        // The list's own rows keep their order and texts.
        QCOMPARE(columnOf(*sorter.sourceModel()), cells);
    }

    // Each row gives two cells and the expected sign of their comparison. Hex and decimal numbers,
    // percentages, dates and times are compared by value, and other text is compared with case
    // counting.
    void listCellsCompareByWhatTheyHold_data() {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("expected");
        // As hex, 1F is 31 and A is 10, so the first is larger even though "1" sorts before "A" as
        // text.
        QTest::newRow("hex numbers") << "1F" << "A" << 1;
        QTest::newRow("digits as numbers, not text") << "9" << "10" << -1;
        QTest::newRow("equal numbers") << "0010" << "10" << 0;
        QTest::newRow("decimals") << "1.5" << "10" << -1;
        QTest::newRow("percentages") << "50%" << "7%" << 1;
        QTest::newRow("list dates") << "05-MAR-2013" << "01-APR-2012" << 1;
        // Within one year the month decides: FEB before MAR gives -1, where text order would put
        // "28" after "05".
        QTest::newRow("list dates in a year") << "28-FEB-2013" << "05-MAR-2013" << -1;
        QTest::newRow("times") << "09:00:00" << "14:03:58" << -1;
        // "abx" is larger than "ABX" because lower-case letters follow upper-case ones. On the
        // next row "abc" and "ABC" are both read as the hex number ABC and come out equal.
        QTest::newRow("text, case counts") << "abx" << "ABX" << 1;
        QTest::newRow("letters that are hex digits") << "abc" << "ABC" << 0;
        QTest::newRow("number against text") << "FF" << "1.5" << 1;
    }
    // Each pair is compared both ways, so swapping the arguments must flip the sign, and the equal
    // rows must give 0 both times.
    void listCellsCompareByWhatTheyHold() {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, expected);
        QCOMPARE(sign(compareListCells(a, b)), expected);
        QCOMPARE(sign(compareListCells(b, a)), -expected);
    }

    // A header click sorts by that column: ascending on the first click, reversed on a repeated
    // click of the same column, and ascending again for a different column. Each click emits
    // sorted once, carrying the clicked column.
    void coloredListHeaderClicksFlipDirection() {
        CColoredListCtrl list;
        auto* model = new QStandardItemModel(0, 2, &list);
        // Rows are added as b, a, c, so "a" is source row 1, which the sourceIndex check expects
        // after sorting column 0.
        for (auto [a, b] : {std::pair{"b", "3"}, {"a", "20"}, {"c", "1"}})
            model->appendRow({new QStandardItem(a), new QStandardItem(b)});
        list.setModel(model);
        QSignalSpy sorted(&list, &CColoredListCtrl::sorted);

        list.headerClicked(1);
        QCOMPARE(columnOf(*list.model(), 1), (QStringList{"1", "3", "20"}));
        QVERIFY(list.sortAscending());
        list.headerClicked(1);
        QCOMPARE(columnOf(*list.model(), 1), (QStringList{"20", "3", "1"}));
        QVERIFY(!list.sortAscending());
        list.headerClicked(0);
        QCOMPARE(columnOf(*list.model(), 0), (QStringList{"a", "b", "c"}));
        QVERIFY(list.sortAscending());
        // A view row maps back to the model's own row.
        QCOMPARE(list.sourceIndex(list.model()->index(0, 0)).row(), 1);
        QCOMPARE(sorted.count(), 3);
        QCOMPARE(sorted.last().at(0).toInt(), 0);
    }

    // Hiding a column moves it to the front of the display order. Hiding 5, 6, 7 and 8 in turn
    // gives 8, 7, 6, 5 first, as though each newly hidden column goes before those hidden earlier.
    void hiddenColumnsStayInFront() {
        CHideColumn list;
        QStandardItemModel model(1, 9);
        list.setModel(&model);
        for (int c : {5, 6, 7, 8}) list.hideColumn(c);
        QCOMPARE(list.displayOrder(), (QList<int>{8, 7, 6, 5, 0, 1, 2, 3, 4}));

        // A hidden column cannot be widened.
        list.horizontalHeader()->resizeSection(5, 100);
        QVERIFY(list.isColumnHidden(5));
        QCOMPARE(list.horizontalHeader()->sectionSize(5), 0);

        // A column dropped in front of the hidden ones lands at the first visible place.
        QHeaderView* header = list.horizontalHeader();
        // Column 3 is dropped at display place 1, inside the hidden places 0 to 3, and is expected
        // at place 4, straight after them.
        header->moveSection(header->visualIndex(3), 1);
        QCOMPARE(list.displayOrder(), (QList<int>{8, 7, 6, 5, 3, 0, 1, 2, 4}));

        // Ctrl + keypad plus fits the visible columns and leaves the hidden ones hidden.
        model.setItem(0, 0, new QStandardItem(QString(60, QLatin1Char('x'))));
        // Column 0 is squeezed to 10 pixels so the fit has to widen it to the 60-character cell.
        header->resizeSection(0, 10);
        QTest::keyClick(&list, Qt::Key_Plus, Qt::ControlModifier | Qt::KeypadModifier);
        QVERIFY(header->sectionSize(0) > 100);
        QVERIFY(list.isColumnHidden(5));
        QCOMPARE(header->sectionSize(5), 0);
    }

    // Each row gives the arguments to setBounds, the arguments to setEdges, the edges expected
    // after clamping, and how many rangeChanged signals setEdges should emit. Edges already inside
    // the range emit none.
    void sliderBoundsAndEdgesAreNormalised_data() {
        QTest::addColumn<double>("a");
        QTest::addColumn<double>("b");
        QTest::addColumn<double>("left");
        QTest::addColumn<double>("right");
        QTest::addColumn<double>("expectedLeft");
        QTest::addColumn<double>("expectedRight");
        QTest::addColumn<int>("notifications");
        // Bounds 100, 0 are stored as 0..100, so -5 and 200 are clamped to 0 and 100.
        QTest::newRow("reversed bounds, edges outside") << 100.0 << 0.0 << -5.0 << 200.0 << 0.0 << 100.0 << 2;
        QTest::newRow("edges inside") << 0.0 << 100.0 << 10.0 << 20.0 << 10.0 << 20.0 << 0;
        QTest::newRow("crossed edges meet") << 0.0 << 100.0 << 60.0 << 40.0 << 60.0 << 60.0 << 1;
        QTest::newRow("both above the range") << 0.0 << 100.0 << 150.0 << 120.0 << 100.0 << 100.0 << 3;
    }
    void sliderBoundsAndEdgesAreNormalised() {
        QFETCH(double, a);
        QFETCH(double, b);
        QFETCH(double, left);
        QFETCH(double, right);
        QFETCH(double, expectedLeft);
        QFETCH(double, expectedRight);
        QFETCH(int, notifications);
        CRangeSlider slider;
        slider.setBounds(a, b);
        QCOMPARE(slider.minValue(), std::min(a, b));
        QCOMPARE(slider.maxValue(), std::max(a, b));
        // The spy starts after setBounds, so only signals from setEdges are counted.
        QSignalSpy changed(&slider, &CRangeSlider::rangeChanged);
        slider.setEdges(left, right);
        QCOMPARE(slider.leftEdge(), expectedLeft);
        QCOMPARE(slider.rightEdge(), expectedRight);
        QCOMPARE(changed.count(), notifications);
        QVERIFY(slider.minValue() <= slider.leftEdge() && slider.leftEdge() <= slider.rightEdge() &&
                slider.rightEdge() <= slider.maxValue());
    }

    void sliderGeometry() {
        CRangeSlider slider;
        slider.resize(200, 20);  // thumb 15, track 170
        slider.setBounds(0, 1000);
        slider.setEdges(250, 500);
        QCOMPARE(slider.thumbWidth(), 15);
        // The track is the width less two thumbs, 200 − 2 × 15, so each unit of 0..1000 is 0.17
        // pixels.
        QCOMPARE(slider.trackWidth(), 170);
        QCOMPARE(slider.leftThumb(), QRect(43, 0, 15, 20));   // 42.5 rounds up
        QCOMPARE(slider.rightThumb(), QRect(100, 0, 15, 20)); // 85 + 15
        QCOMPARE(slider.edges(), (std::pair<std::int64_t, std::int64_t>{250, 500}));
    }

    void sliderDragsKeepTheInvariant() {
        CRangeSlider slider;
        slider.resize(200, 20);
        slider.setBounds(0, 170);  // one value per pixel
        slider.setEdges(20, 60);
        slider.show();
        QSignalSpy changed(&slider, &CRangeSlider::rangeChanged);

        // The selected range pushed against the right end keeps its span.
        const QPoint middle((slider.leftThumb().right() + slider.rightThumb().left()) / 2, 10);
        // Pressing between the thumbs grabs the whole range. Moving to x = 199 would carry the
        // right edge past 170, so the range stops at 130..170, keeping its span of 40.
        QTest::mousePress(&slider, Qt::LeftButton, {}, middle);
        QTest::mouseMove(&slider, QPoint(199, 10));
        QTest::mouseRelease(&slider, Qt::LeftButton, {}, QPoint(199, 10));
        QCOMPARE(slider.rightEdge(), 170.0);
        QCOMPARE(slider.rightEdge() - slider.leftEdge(), 40.0);
        QVERIFY(changed.count() >= 1);

        // The left thumb dragged past the right one stops at it.
        QTest::mousePress(&slider, Qt::LeftButton, {}, slider.leftThumb().center());
        // With the edges at 130 and 170, the left thumb dragged to the far right stops at 170.
        QTest::mouseMove(&slider, QPoint(199, 10));
        QTest::mouseRelease(&slider, Qt::LeftButton, {}, QPoint(199, 10));
        QCOMPARE(slider.leftEdge(), slider.rightEdge());

        // The right thumb dragged past the left end stops at the left edge.
        slider.setEdges(20, 60);
        // From 20..60, the right thumb dragged to x = 0 stops at the left edge, 20.
        QTest::mousePress(&slider, Qt::LeftButton, {}, slider.rightThumb().center());
        QTest::mouseMove(&slider, QPoint(0, 10));
        QTest::mouseRelease(&slider, Qt::LeftButton, {}, QPoint(0, 10));
        QCOMPARE(slider.rightEdge(), 20.0);
    }

    // Each row gives a key, its modifiers, the starting edges and the edges expected after one
    // press, on bounds 0..170. A plain arrow moves both edges by 1, Shift moves only the right
    // edge, and Ctrl moves neither.
    void sliderKeys_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<double>("left");
        QTest::addColumn<double>("right");
        QTest::addColumn<double>("expectedLeft");
        QTest::addColumn<double>("expectedRight");
        QTest::newRow("right moves both") << int(Qt::Key_Right) << 0 << 20.0 << 60.0 << 21.0 << 61.0;
        QTest::newRow("left moves both") << int(Qt::Key_Left) << 0 << 20.0 << 60.0 << 19.0 << 59.0;
        QTest::newRow("shift moves the right edge") << int(Qt::Key_Right) << int(Qt::ShiftModifier) << 20.0
                                                    << 60.0 << 20.0 << 61.0;
        QTest::newRow("ctrl is ignored") << int(Qt::Key_Right) << int(Qt::ControlModifier) << 20.0 << 60.0 << 20.0
                                         << 60.0;
        // With the right edge already at Max, Right keeps both edges rather than shrinking the
        // range; the next row does the same at Min.
        QTest::newRow("not past the right end") << int(Qt::Key_Right) << 0 << 20.0 << 170.0 << 20.0 << 170.0;
        QTest::newRow("not past the left end") << int(Qt::Key_Left) << 0 << 0.0 << 60.0 << 0.0 << 60.0;
    }
    void sliderKeys() {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(double, left);
        QFETCH(double, right);
        QFETCH(double, expectedLeft);
        QFETCH(double, expectedRight);
        CRangeSlider slider;
        slider.resize(200, 20);
        slider.setBounds(0, 170);
        slider.setEdges(left, right);
        QSignalSpy changed(&slider, &CRangeSlider::rangeChanged);
        QTest::keyClick(&slider, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(slider.leftEdge(), expectedLeft);
        QCOMPARE(slider.rightEdge(), expectedRight);
        // One signal is expected for every row but the Ctrl one, including the two end rows where
        // the edges stay put.
        QCOMPARE(changed.count(), modifiers == int(Qt::ControlModifier) ? 0 : 1);
    }

    // Equal bounds leave no room to move: an arrow changes nothing, emits nothing, and the left
    // edge stays at 5.
    void sliderWithNoRangeIgnoresKeys() {
        CRangeSlider slider;
        slider.resize(200, 20);
        slider.setBounds(5, 5);
        QSignalSpy changed(&slider, &CRangeSlider::rangeChanged);
        QTest::keyClick(&slider, Qt::Key_Right);
        QCOMPARE(changed.count(), 0);
        QCOMPARE(slider.leftEdge(), 5.0);
    }

    // Typed edges are kept inside Min..Max with the end not before the start, and the slider
    // takes what the fields end up showing.
    void rangeControlsClampTypedValues_data() {
        // Each row gives the typed start and end, and the values expected afterwards in both
        // fields, in the accessors and on the slider, on limits 100..1000.
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("end");
        QTest::addColumn<quint64>("expectedStart");
        QTest::addColumn<quint64>("expectedEnd");
        QTest::newRow("inside") << "300" << "700" << quint64{300} << quint64{700};
        QTest::newRow("end beyond Max") << "300" << "999999999" << quint64{300} << quint64{1000};
        QTest::newRow("start below Min") << "5" << "700" << quint64{100} << quint64{700};
        QTest::newRow("empty start") << "" << "700" << quint64{100} << quint64{700};
        QTest::newRow("end before start") << "800" << "300" << quint64{800} << quint64{800};
        QTest::newRow("both beyond Max") << "5000" << "4000" << quint64{1000} << quint64{1000};
    }
    void rangeControlsClampTypedValues() {
        QFETCH(QString, start);
        QFETCH(QString, end);
        QFETCH(quint64, expectedStart);
        QFETCH(quint64, expectedEnd);
        RangeControls range;
        // The arguments are start, end, Min and Max, matching how the next test's values appear in
        // its fields.
        range.setRange(100, 900, 100, 1000);
        range.startEdit()->setText(start);
        range.endEdit()->setText(end);
        // Only the end field reports finished editing, yet both fields are expected to be clamped
        // and rewritten.
        Q_EMIT range.endEdit()->editingFinished();
        QCOMPARE(range.startEdit()->text(), QString::number(expectedStart));
        QCOMPARE(range.endEdit()->text(), QString::number(expectedEnd));
        QCOMPARE(range.start(), expectedStart);
        QCOMPARE(range.end(), expectedEnd);
        QCOMPARE(range.slider()->edges(),
                 (std::pair<std::int64_t, std::int64_t>(std::int64_t(expectedStart), std::int64_t(expectedEnd))));
    }

    // setRange should fill the read-only Min and Max fields and place the slider without a
    // rangeChanged signal. Shift+Right then moves only the end, and the end field and end() follow
    // the slider's right edge.
    void rangeControlsShowTheLimitsAndFollowTheSlider() {
        RangeControls range;
        range.resize(600, 80);
        QSignalSpy moved(range.slider(), &CRangeSlider::rangeChanged);
        range.setRange(2048, 4096, 2048, 262144);
        QCOMPARE(moved.count(), 0);  // setting the range is no move of the user's
        QCOMPARE(range.minEdit()->text(), QStringLiteral("2048"));
        QCOMPARE(range.maxEdit()->text(), QStringLiteral("262144"));
        QVERIFY(range.minEdit()->isReadOnly() && range.maxEdit()->isReadOnly());
        QCOMPARE(range.slider()->edges(), (std::pair<std::int64_t, std::int64_t>{2048, 4096}));

        QTest::keyClick(range.slider(), Qt::Key_Right, Qt::ShiftModifier);
        QCOMPARE(range.startEdit()->text(), QStringLiteral("2048"));
        QVERIFY(range.end() > 4096);
        QCOMPARE(std::int64_t(range.end()), range.slider()->edges().second);
    }
};

// QTEST_MAIN runs each private slot as a test. The .moc include is needed because the Q_OBJECT
// class is declared in this .cpp file.
QTEST_MAIN(ControlsTest)
#include "controls_test.moc"
