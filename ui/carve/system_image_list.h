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
    // How many times the theme was asked.
    int queries() const { return m_queries; }

private:
    QHash<QString, QIcon> m_icons;
    int m_queries = 0;
};

} // namespace snapmend::ui
