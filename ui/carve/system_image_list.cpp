#include "ui/carve/system_image_list.h"

#include <QApplication>
#include <QMimeDatabase>
#include <QStyle>

namespace snapmend::ui {

int CSystemImageList::indexFor(const QString& fileName) {
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    const QString ext = dot < 0 ? QString() : fileName.mid(dot).toLower();
    if (auto it = m_indexes.constFind(ext); it != m_indexes.constEnd()) return *it;
    ++m_queries;
    // Outside a desktop session Qt knows no theme; the freedesktop default has the generic types.
    // It is borrowed for this lookup only and the icon kept as pictures: left set, it would change
    // every icon the style takes from the theme (the drive tree's) for the rest of the run.
    const QString theme = QIcon::themeName();
    const bool borrow = theme.isEmpty() || theme == QLatin1String("hicolor");
    if (borrow) QIcon::setThemeName(QStringLiteral("Adwaita"));
    const QMimeType type = QMimeDatabase().mimeTypeForFile(fileName, QMimeDatabase::MatchExtension);
    QIcon icon = QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName()));
    if (icon.isNull()) icon = QIcon::fromTheme(QStringLiteral("text-x-generic"));
    if (borrow) {
        QIcon kept;
        if (!icon.isNull())
            for (int side : {16, 24, 32, 48}) kept.addPixmap(icon.pixmap(QSize(side, side)));
        icon = kept;
        QIcon::setThemeName(theme);
    }
    if (icon.isNull() && qApp) icon = QApplication::style()->standardIcon(QStyle::SP_FileIcon);
    m_list.append(icon);
    const int index = int(m_list.size()) - 1;
    m_indexes.insert(ext, index);
    return index;
}

QIcon CSystemImageList::iconFor(const QString& fileName) { return icon(indexFor(fileName)); }

} // namespace snapmend::ui
