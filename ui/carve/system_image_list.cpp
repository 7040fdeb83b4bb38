#include "ui/carve/system_image_list.h"

#include <QMimeDatabase>

namespace snapmend::ui {

int CSystemImageList::indexFor(const QString& fileName) {
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    const QString ext = dot < 0 ? QString() : fileName.mid(dot).toLower();
    if (auto it = m_indexes.constFind(ext); it != m_indexes.constEnd()) return *it;
    ++m_queries;
    const QMimeType type = QMimeDatabase().mimeTypeForFile(fileName, QMimeDatabase::MatchExtension);
    QIcon icon = QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName()));
    if (icon.isNull()) icon = QIcon::fromTheme(QStringLiteral("text-x-generic"));
    m_list.append(icon);
    const int index = int(m_list.size()) - 1;
    m_indexes.insert(ext, index);
    return index;
}

QIcon CSystemImageList::iconFor(const QString& fileName) { return icon(indexFor(fileName)); }

} // namespace snapmend::ui
