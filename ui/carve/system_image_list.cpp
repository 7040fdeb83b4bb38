#include "ui/carve/system_image_list.h"

#include <QMimeDatabase>

namespace snapmend::ui {

QIcon CSystemImageList::iconFor(const QString& fileName) {
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    const QString ext = dot < 0 ? QString() : fileName.mid(dot).toLower();
    if (auto it = m_icons.constFind(ext); it != m_icons.constEnd()) return *it;
    ++m_queries;
    const QMimeType type = QMimeDatabase().mimeTypeForFile(fileName, QMimeDatabase::MatchExtension);
    QIcon icon = QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName()));
    if (icon.isNull()) icon = QIcon::fromTheme(QStringLiteral("text-x-generic"));
    m_icons.insert(ext, icon);
    return icon;
}

} // namespace snapmend::ui
