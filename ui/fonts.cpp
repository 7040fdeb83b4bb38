/*
 * Builds the shared fonts: each requested face is mapped to one installed here, and its pixel size
 * is shrunk until its line height fits the table's cell height.
 */
#include "ui/fonts.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QStringList>
#include <array>

namespace snapmend::ui {

namespace {

struct FontSpec {
    const char* face;
    int height;
    int weight;
    bool underline;
};

// Rows follow SharedFont's order, because sharedFont indexes this array by the enum's value; an
// entry added or moved in one must be matched in the other.
constexpr std::array<FontSpec, 10> kFonts = {{
    {"Verdana", 13, 700, false},
    {"Verdana", 13, 700, true},
    {"Verdana", 13, 400, true},
    {"Verdana", 13, 500, false},
    {"Consolas", 16, 700, false},
    {"Arial", 16, 700, false},
    {"Arial", 14, 700, false},
    {"Consolas", 22, 700, false},
    {"Arial", 16, 700, false},
    {"Calibri", 36, 500, false},
}};

// Metric-compatible or look-alike faces first, then the DejaVu faces every install has.
QStringList substitutes(const QString& face) {
    if (face == QLatin1String("Verdana")) return {"DejaVu Sans", "Bitstream Vera Sans"};
    if (face == QLatin1String("Consolas")) return {"DejaVu Sans Mono", "Liberation Mono"};
    if (face == QLatin1String("Arial")) return {"Liberation Sans", "Arimo", "DejaVu Sans"};
    if (face == QLatin1String("Calibri")) return {"Carlito", "DejaVu Sans"};
    return {"DejaVu Sans"};
}

} // namespace

// Matches case-insensitively. When neither the face nor any substitute is installed, the family of
// the system's general font is used.
QString availableFace(const QString& face) {
    const QStringList installed = QFontDatabase::families();
    if (installed.contains(face, Qt::CaseInsensitive)) return face;
    for (const QString& s : substitutes(face))
        if (installed.contains(s, Qt::CaseInsensitive)) return s;
    return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
}

QFont fontWithCellHeight(const QString& face, int cellHeight, int weight, bool underline) {
    QFont font(availableFace(face));
    font.setWeight(static_cast<QFont::Weight>(weight));
    font.setUnderline(underline);
    font.setStyleHint(QFont::SansSerif);
    // The table gives cell heights; a font's pixel size is its em height, a little smaller.
    for (int px = cellHeight; px > 1; --px) {
        font.setPixelSize(px);
        if (QFontMetrics(font).height() <= cellHeight) break;
    }
    return font;
}

const QFont& sharedFont(SharedFont which) {
    // A function-local static, so the fonts are built once on the first call and every later
    // caller shares them.
    static const std::array<QFont, kFonts.size()> fonts = [] {
        std::array<QFont, kFonts.size()> made;
        for (std::size_t i = 0; i < kFonts.size(); ++i)
            made[i] = fontWithCellHeight(QString::fromLatin1(kFonts[i].face), kFonts[i].height, kFonts[i].weight,
                                         kFonts[i].underline);
        return made;
    }();
    return fonts[static_cast<std::size_t>(which)];
}

} // namespace snapmend::ui
