// A horizontal slider with two thumbs that selects a range [leftEdge, rightEdge] inside the
// bounds [minValue, maxValue]; the dialogs use it for a sector range. Every change made by the
// user (mouse or arrow keys) and every correction of the edges emits rangeChanged.
#pragma once

#include <QRect>
#include <QWidget>
#include <cstdint>
#include <utility>

namespace snapmend::ui {

class CRangeSlider : public QWidget {
    Q_OBJECT
public:
    explicit CRangeSlider(QWidget* parent = nullptr);

    void setBounds(double a, double b);
    void setEdges(double left, double right);
    // The edges with their fractions dropped.
    std::pair<std::int64_t, std::int64_t> edges() const;

    double minValue() const { return m_min; }
    double maxValue() const { return m_max; }
    double leftEdge() const { return m_left; }
    double rightEdge() const { return m_right; }

    // Geometry, from the current size: thumb width, track width, and the thumbs' rectangles.
    int thumbWidth() const { return height() * 3 / 4; }
    int trackWidth() const { return width() - 2 * thumbWidth(); }
    int pixelOf(double value) const;
    QRect leftThumb() const;
    QRect rightThumb() const;

    QSize sizeHint() const override { return {200, 20}; }

Q_SIGNALS:
    void rangeChanged(double left, double right);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    enum class Tracking { None, Left, Right, Range };

    void normalise();
    void notify() { Q_EMIT rangeChanged(m_left, m_right); }

    double m_min = 0, m_max = 1, m_left = 0, m_right = 1;
    Tracking m_tracking = Tracking::None;
    double m_grabOffset = 0;  // pointer minus the centre of the grabbed part
};

} // namespace snapmend::ui
