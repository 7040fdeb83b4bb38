// The small owner-drawn controls of the dialogs: a static text with its own colours, a button
// with an icon beside its caption, and a link text that opens its target when clicked.
#pragma once

#include <QColor>
#include <QIcon>
#include <QLabel>
#include <QPushButton>

namespace snapmend::ui {

class CColorStatic : public QLabel {
    Q_OBJECT
public:
    explicit CColorStatic(const QString& text = {}, QWidget* parent = nullptr);
    void setBackgroundColor(const QColor& color);
    void setTextColor(const QColor& color);
};

class CMyBtn : public QPushButton {
    Q_OBJECT
public:
    explicit CMyBtn(const QString& text = {}, QWidget* parent = nullptr);
    // The disabled look (grey icon and caption) comes from the icon's own disabled mode.
    void setIcon(const QIcon& icon, int width = 16, int height = 16, const QString& caption = {});
};

// Blue text on a light blue-grey ground; the hand cursor shows only over the text.
class CMy_Link_Static : public QLabel {
    Q_OBJECT
public:
    explicit CMy_Link_Static(const QString& text = {}, QWidget* parent = nullptr);

    static QColor background() { return QColor(241, 244, 250); }
    static QColor foreground() { return QColor(0, 0, 255); }
    // The width of the text in the control's font, at most the control's width.
    int textWidth() const;

Q_SIGNALS:
    void clicked();

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;
};

} // namespace snapmend::ui
