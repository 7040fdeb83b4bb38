/*
 * Implements three small dialog controls. CColorStatic holds its colours in its own palette over
 * an auto-filled background. CMyBtn sets its icon, icon size and optionally its caption in one
 * call. CMy_Link_Static uses fixed colours and a Verdana font, and counts the pointer as over the
 * link only when its x lies within textWidth(); this applies to both the cursor and the click.
 */
#include "ui/controls/small_controls.h"

#include <QApplication>
#include <QFontMetrics>
#include <QMouseEvent>

#include "ui/fonts.h"

namespace snapmend::ui {

// The ground starts as the application's Button colour and the text as black.
CColorStatic::CColorStatic(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setAutoFillBackground(true);
    setBackgroundColor(QApplication::palette().color(QPalette::Button));
    setTextColor(Qt::black);
}

// The palette is copied, one role is changed and the palette is set back, so the other colour
// keeps its value.
void CColorStatic::setBackgroundColor(const QColor& color) {
    QPalette p = palette();
    p.setColor(QPalette::Window, color);
    setPalette(p);
    update();
}

void CColorStatic::setTextColor(const QColor& color) {
    QPalette p = palette();
    p.setColor(QPalette::WindowText, color);
    setPalette(p);
    update();
}

CMyBtn::CMyBtn(const QString& text, QWidget* parent) : QPushButton(text, parent) {}

void CMyBtn::setIcon(const QIcon& icon, int width, int height, const QString& caption) {
    QPushButton::setIcon(icon);
    setIconSize(QSize(width, height));
    // A null caption, the default, keeps the current text; an empty but non-null caption clears
    // it.
    if (!caption.isNull()) setText(caption);
}

CMy_Link_Static::CMy_Link_Static(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, background());
    p.setColor(QPalette::WindowText, foreground());
    setPalette(p);
    setFont(fontWithCellHeight(QStringLiteral("Verdana"), 13, 400));
    // Mouse tracking delivers moves with no button held, which the cursor change over the text
    // needs.
    setMouseTracking(true);
    // As wide as its text, so a click beside the text is a click beside the link.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Capping at the width keeps text clipped by the control from making the link reach past its edge.
int CMy_Link_Static::textWidth() const {
    return std::min(QFontMetrics(font()).horizontalAdvance(text()), width());
}

void CMy_Link_Static::mouseMoveEvent(QMouseEvent* event) {
    const bool overText = event->position().x() < textWidth();
    setCursor(overText ? Qt::PointingHandCursor : Qt::ArrowCursor);
    QLabel::mouseMoveEvent(event);
}

void CMy_Link_Static::mouseReleaseEvent(QMouseEvent* event) {
    // Only the release position is checked, so a left press beside the text that is released over
    // it still counts as a click.
    if (event->button() == Qt::LeftButton && event->position().x() < textWidth()) Q_EMIT clicked();
    QLabel::mouseReleaseEvent(event);
}

void CMy_Link_Static::changeEvent(QEvent* event) {
    // A new font changes the text's extent: lay the control out again at its size.
    if (event->type() == QEvent::FontChange) updateGeometry();
    QLabel::changeEvent(event);
}

} // namespace snapmend::ui
