// The sector range controls of Deep Search and the carving windows: the range slider with its
// hint, the "Start Sector" and "End Sector" fields, and the selected item's limits "Min" and "Max"
// beside them. Typed values are kept inside the limits, and the slider and the fields follow
// each other.
#pragma once

#include <QWidget>
#include <cstdint>

class QLineEdit;

namespace snapmend::ui {

class CRangeSlider;

class RangeControls : public QWidget {
    Q_OBJECT
public:
    explicit RangeControls(QWidget* parent = nullptr);

    // The chosen [start, end] inside the limits [min, max], as given (the window computes them).
    void setRange(std::uint64_t start, std::uint64_t end, std::uint64_t min, std::uint64_t max);
    // Brings the typed values inside the limits, the end not before the start; the slider follows.
    void clampTyped();

    // The fields' values as typed (0 for an empty field).
    std::uint64_t start() const;
    std::uint64_t end() const;
    std::uint64_t min() const { return m_min; }
    std::uint64_t max() const { return m_max; }

    CRangeSlider* slider() const { return m_slider; }
    QLineEdit* startEdit() const { return m_startEdit; }
    QLineEdit* endEdit() const { return m_endEdit; }
    QLineEdit* minEdit() const { return m_minEdit; }
    QLineEdit* maxEdit() const { return m_maxEdit; }

private:
    CRangeSlider* m_slider;
    QLineEdit* m_startEdit;
    QLineEdit* m_endEdit;
    QLineEdit* m_minEdit;
    QLineEdit* m_maxEdit;
    std::uint64_t m_min = 0;
    std::uint64_t m_max = 0;
};

} // namespace snapmend::ui
