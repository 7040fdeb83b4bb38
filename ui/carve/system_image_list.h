// Type icons for carved files from the desktop's icon theme, asked once per extension.
#pragma once

#include <QHash>
#include <QIcon>
#include <QString>

namespace snapmend::ui {

class CSystemImageList {
public:
    // The icon of a file name's type; only the extension matters, no file is touched.
    QIcon iconFor(const QString& fileName);
    // The same as an index into this list, for a type's summary row to keep.
    int indexFor(const QString& fileName);
    QIcon icon(int index) const { return index >= 0 && index < m_list.size() ? m_list[index] : QIcon(); }
    // How many times the theme was asked.
    int queries() const { return m_queries; }

private:
    QHash<QString, int> m_indexes;
    QList<QIcon> m_list;
    int m_queries = 0;
};

} // namespace snapmend::ui
