/*
 * Implements a two-thumb range slider that maps the values [m_min, m_max] onto a track of
 * trackWidth() pixels. The left thumb covers pixelOf(left) to pixelOf(left)+w and the right thumb
 * begins one thumb width further, at pixelOf(right)+w, so the band between them is the chosen
 * range. A press picks the left thumb, the right thumb or the band, each move turns the pointer
 * back into values and emits rangeChanged, and a release ends the drag. setBounds and setEdges
 * pass through normalise, which emits once for each correction it makes.
 */
#include "ui/controls/range_slider.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygon>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <cmath>

namespace snapmend::ui {

CRangeSlider::CRangeSlider(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::ArrowCursor);
}

// Returns an offset into the track, not a widget x. Example: with range 0..1000 and a 200-pixel
// track, the value 250 maps to 50. An empty or inverted range maps every value to 0.
int CRangeSlider::pixelOf(double value) const {
    const double r = m_max - m_min;
    if (r <= 0) return 0;
    return static_cast<int>(std::lround(trackWidth() * (value - m_min) / r));
}

QRect CRangeSlider::leftThumb() const { return {pixelOf(m_left), 0, thumbWidth(), height()}; }
// The extra thumb width keeps equal edges from stacking the thumbs: they sit side by side instead.
QRect CRangeSlider::rightThumb() const { return {pixelOf(m_right) + thumbWidth(), 0, thumbWidth(), height()}; }

// The cast truncates toward zero, so 12.9 becomes 12.
std::pair<std::int64_t, std::int64_t> CRangeSlider::edges() const {
    return {static_cast<std::int64_t>(m_left), static_cast<std::int64_t>(m_right)};
}

// The steps run in this order: raise left to min, raise right to left, lower right to max, lower
// left to right. Example with bounds [0, 100] and edges (150, 200): right drops to 100 and then
// left drops to 100, so two rangeChanged signals are emitted.
void CRangeSlider::normalise() {
    if (m_left < m_min) {
        m_left = m_min;
        notify();
    }
    if (m_right < m_left) {
        m_right = m_left;
        notify();
    }
    if (m_right > m_max) {
        m_right = m_max;
        notify();
    }
    if (m_left > m_right) {
        m_left = m_right;
        notify();
    }
}

// The two bounds may come in either order.
void CRangeSlider::setBounds(double a, double b) {
    m_min = std::min(a, b);
    m_max = std::max(a, b);
    normalise();
    update();
}

void CRangeSlider::setEdges(double left, double right) {
    m_left = left;
    m_right = right;
    normalise();
    update();
}

// The grab offset is measured from the centre of the grabbed part, so the part does not jump to
// the pointer. A press on the track outside the band starts no drag.
void CRangeSlider::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    setFocus(Qt::MouseFocusReason);
    const double x = event->position().x();
    const QRect l = leftThumb(), r = rightThumb();
    if (x >= l.left() && x < l.left() + l.width()) {
        m_tracking = Tracking::Left;
        m_grabOffset = x - (l.left() + l.width() / 2.0);
    } else if (x >= r.left() && x < r.left() + r.width()) {
        m_tracking = Tracking::Right;
        m_grabOffset = x - (r.left() + r.width() / 2.0);
    } else if (x >= l.left() + l.width() && x < r.left()) {
        m_tracking = Tracking::Range;
        m_grabOffset = x - (l.left() + l.width() + r.left()) / 2.0;
    } else {
        return;
    }
    // Moves keep coming to the slider while the button is held.
    update();
}

void CRangeSlider::mouseMoveEvent(QMouseEvent* event) {
    if (m_tracking == Tracking::None) return;
    const double T = trackWidth();
    if (T <= 0) return;
    const int w = thumbWidth();
    // x is where the centre of the grabbed part should now be.
    const double x = event->position().x() - m_grabOffset;
    const double r = m_max - m_min;
    switch (m_tracking) {
    case Tracking::Left:
        // This inverts the left thumb centre pixelOf(left)+w/2, with w/2 in integer division.
        // Example: w 15, a 200-pixel track, range 1000 and a centre at 57 give (57-7)/200*1000 =
        // 250.
        m_left = m_min + (x - w / 2) / T * r;
        m_left = std::max(std::min(m_left, m_right), m_min);
        break;
    case Tracking::Right:
        // The right thumb's centre lies at pixelOf(right)+3w/2, since the right thumb starts one
        // thumb width after its pixel.
        m_right = m_min + (x - 3 * w / 2) / T * r;
        m_right = std::min(std::max(m_right, m_left), m_max);
        break;
    case Tracking::Range: {
        // The band centre lies midway between pixelOf(left)+w and pixelOf(right)+w, so removing w
        // gives the pixel of the range's midpoint.
        const double c = m_min + (x - w) / T * r;
        const double s = m_right - m_left;
        m_left = c - s / 2;
        m_right = c + s / 2;
        // Pushed against an end, the range keeps its span.
        if (m_left <= m_min) {
            m_left = m_min;
            m_right = m_min + s;
        }
        if (m_right >= m_max) {
            m_left = m_max - s;
            m_right = m_max;
        }
        break;
    }
    case Tracking::None: break;
    }
    // The signal is emitted after every move, even when clamping left the edges unchanged.
    notify();
    update();
}

// Any button's release ends the drag.
void CRangeSlider::mouseReleaseEvent(QMouseEvent*) {
    if (m_tracking == Tracking::None) return;
    m_tracking = Tracking::None;
    update();
}

// Left and Right move the range by one track pixel, and with Shift they move only the right edge.
// Any other key, or any key with Ctrl, goes to QWidget.
void CRangeSlider::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if ((key != Qt::Key_Left && key != Qt::Key_Right) || (event->modifiers() & Qt::ControlModifier)) {
        QWidget::keyPressEvent(event);
        return;
    }
    const int T = trackWidth();
    if (T <= 0) return;
    // step is the value of one pixel: a range of 1000 on a 200-pixel track gives 5.
    const double step = (m_max - m_min) / T;
    if (step == 0) return;
    // Both edges are snapped to whole pixels first, so a key press also rounds them onto the pixel
    // grid.
    int left = pixelOf(m_left), right = pixelOf(m_right);
    const int d = key == Qt::Key_Right ? 1 : -1;
    if (!(event->modifiers() & Qt::ShiftModifier)) left += d;
    right += d;
    // A step that would leave the track is dropped, but rangeChanged is still emitted.
    if (left >= 0 && right <= T) {
        m_left = m_min + left * step;
        m_right = m_min + right * step;
    }
    notify();
    update();
}

void CRangeSlider::paintEvent(QPaintEvent*) {
    QStylePainter p(this);
    const QRect l = leftThumb(), r = rightThumb();
    // The track starts at x = w, fills the middle third of the height and is trackWidth()+1 wide,
    // so it reaches under the right thumb's start.
    const QRect track(thumbWidth(), height() / 3, std::max(trackWidth(), 0) + 1, height() - 2 * (height() / 3));
    p.fillRect(track, palette().color(QPalette::Mid));
    p.fillRect(QRect(QPoint(l.right() + 1, track.top()), QPoint(r.left() - 1, track.bottom())),
               palette().color(isEnabled() ? QPalette::Highlight : QPalette::Dark));

    // Each thumb is a push-button bevel, sunken while that thumb is dragged, with a filled
    // triangle whose half-size is a fifth of the thumb width and at least 2.
    auto thumb = [&](const QRect& rect, bool pressed, bool pointsLeft) {
        QStyleOptionButton opt;
        opt.initFrom(this);
        opt.rect = rect;
        opt.state |= pressed ? QStyle::State_Sunken : QStyle::State_Raised;
        p.drawControl(QStyle::CE_PushButtonBevel, opt);
        const int cx = rect.center().x(), cy = rect.center().y(), a = std::max(2, rect.width() / 5);
        QPolygon tri;
        if (pointsLeft)
            tri << QPoint(cx - a, cy) << QPoint(cx + a, cy - a) << QPoint(cx + a, cy + a);
        else
            tri << QPoint(cx + a, cy) << QPoint(cx - a, cy - a) << QPoint(cx - a, cy + a);
        p.setPen(Qt::NoPen);
        p.setBrush(palette().color(isEnabled() ? QPalette::WindowText : QPalette::Dark));
        p.drawPolygon(tri);
    };
    thumb(l, m_tracking == Tracking::Left, true);
    thumb(r, m_tracking == Tracking::Right, false);
}

} // namespace snapmend::ui
