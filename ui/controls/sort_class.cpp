/*
 * Provides two cell comparators. compareSortCells serves CSortClass, as 32-bit numbers or as text
 * without regard to case. compareListCells tries whole hexadecimal numbers, then decimal numbers,
 * then dates, then times; each reading is used only when both cells parse, and otherwise the cells
 * compare as case-sensitive text.
 */
#include "ui/controls/sort_class.h"

#include <QDate>
#include <QLocale>
#include <QRegularExpression>
#include <QTime>
#include <optional>

#include "common/text.h"

namespace snapmend::ui {

namespace {

// Uses only operator<, which is why QDate, QTime and QString can share it.
template <typename T> int threeWay(const T& a, const T& b) { return a < b ? -1 : (b < a ? 1 : 0); }

// Digit-only text such as "100" also passes, but its order as hexadecimal matches its decimal
// order. "0A" against "9" gives 10 > 9.
std::optional<unsigned long long> wholeHex(const QString& s) {
    static const QRegularExpression re(QStringLiteral("^[0-9A-Fa-f]+$"));
    if (!re.match(s).hasMatch()) return std::nullopt;
    bool ok = false;
    const unsigned long long v = s.toULongLong(&ok, 16);
    if (!ok) return std::nullopt;  // longer than 64 bits: compared as text
    return v;
}

std::optional<double> decimalNumber(const QString& s) {
    // Accepts an optional sign, surrounding spaces and a trailing percent sign, as in " -3.5 % "
    // or ".5".
    static const QRegularExpression re(QStringLiteral("^\\s*[-+]?(\\d+(\\.\\d*)?|\\.\\d+)\\s*%?\\s*$"));
    if (!re.match(s).hasMatch()) return std::nullopt;
    QString t = s.trimmed();
    if (t.endsWith(u'%')) t.chop(1);
    bool ok = false;
    const double v = t.trimmed().toDouble(&ok);
    if (!ok) return std::nullopt;
    return v;
}

// Dates and times as the item lists write them (05-MAR-2013, 14:03:58) or in the locale's forms.
std::optional<QDate> dateOf(const QString& s) {
    const QString t = s.trimmed();
    if (t.isEmpty()) return std::nullopt;
    const QLocale c = QLocale::c();
    // The lists write the month in capitals; the C locale reads "Mar".
    QDate d = c.toDate(t.left(4) + t.mid(4).toLower(), QStringLiteral("dd-MMM-yyyy"));
    // If the list's form fails, the user's locale short form is tried, then ISO 8601.
    if (!d.isValid()) d = QLocale().toDate(t, QLocale::ShortFormat);
    if (!d.isValid()) d = QDate::fromString(t, Qt::ISODate);
    if (!d.isValid()) return std::nullopt;
    return d;
}

std::optional<QTime> timeOf(const QString& s) {
    const QString t = s.trimmed();
    if (t.isEmpty()) return std::nullopt;
    // 24-hour "HH:mm:ss" comes first, then the locale's short time form.
    QTime v = QTime::fromString(t, QStringLiteral("HH:mm:ss"));
    if (!v.isValid()) v = QLocale().toTime(t, QLocale::ShortFormat);
    if (!v.isValid()) return std::nullopt;
    return v;
}

} // namespace

int compareSortCells(const QString& a, const QString& b, bool numeric) {
    if (numeric) return threeWay(parseInt32(a.toStdString()), parseInt32(b.toStdString()));
    // Text ignores letter case here, unlike compareListCells' fallback.
    return QString::compare(a, b, Qt::CaseInsensitive);
}

int compareListCells(const QString& a, const QString& b) {
    // Each reading applies only when both cells match it: "FF" against "1.5" fails every test and
    // compares as text.
    if (auto x = wholeHex(a), y = wholeHex(b); x && y) return threeWay(*x, *y);
    if (auto x = decimalNumber(a), y = decimalNumber(b); x && y) return threeWay(*x, *y);
    if (auto x = dateOf(a), y = dateOf(b); x && y) return threeWay(*x, *y);
    if (auto x = timeOf(a), y = timeOf(b); x && y) return threeWay(*x, *y);
    return threeWay(a, b);
}

CSortClass::CSortClass(int column, bool numeric, QObject* parent)
    : QSortFilterProxyModel(parent), m_column(column), m_numeric(numeric) {}

// Compares only the two cells' display texts; m_column matters only to sort().
bool CSortClass::lessThan(const QModelIndex& left, const QModelIndex& right) const {
    return compareSortCells(left.data().toString(), right.data().toString(), m_numeric) < 0;
}

} // namespace snapmend::ui
