// The shared fonts of every window, created once at start. Their faces map to what fontconfig
// offers on this machine, with the same cell heights in pixels and the same weights.
#pragma once

#include <QFont>
#include <QString>

namespace snapmend::ui {

enum class SharedFont {
    Title,          // "Verdana" 13, 700
    Link,           // "Verdana" 13, 700, underlined
    LightLink,      // "Verdana" 13, 400, underlined
    Medium,         // "Verdana" 13, 500
    MonoBold,       // "Consolas" 16, 700
    Heading,        // "Arial" 16, 700
    SmallHeading,   // "Arial" 14, 700
    LargeMono,      // "Consolas" 22, 700
    SecondHeading,  // "Arial" 16, 700
    Banner,         // "Calibri" 36, 500
};

// A font of the table. The fonts are made on first use, after the application object exists.
const QFont& sharedFont(SharedFont which);

// A face close to `face` that is installed here (itself when it is).
QString availableFace(const QString& face);
// The font of this face and weight whose cell (ascent plus descent) is at most cellHeight pixels.
QFont fontWithCellHeight(const QString& face, int cellHeight, int weight, bool underline = false);

} // namespace snapmend::ui
