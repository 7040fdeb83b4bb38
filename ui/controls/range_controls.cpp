/*
 * Builds the sector range panel: a hint label, a CRangeSlider and one row of four fields, where
 * Min and Max are read-only and only Start and End take typing. Dragging the slider rewrites Start
 * and End through rangeChanged. Finishing an edit in either typed field clamps both fields and
 * moves the slider with its signals blocked, so the slider's corrections do not write back into
 * the fields. setRange sets the limits, the fields and the slider together, and start() and end()
 * read the fields back with parseU64.
 */
#include "ui/controls/range_controls.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QSignalBlocker>

#include <algorithm>

#include "common/text.h"
#include "ui/controls/range_slider.h"

namespace snapmend::ui {

RangeControls::RangeControls(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("rangeControls"));
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->addWidget(new QLabel(QStringLiteral("You can change the range of sectors by moving the edges of slider:"),
                               this),
                    0, 0, 1, 8);
    m_slider = new CRangeSlider(this);
    m_slider->setObjectName(QStringLiteral("rangeSlider"));
    m_slider->setMinimumHeight(22);
    grid->addWidget(m_slider, 1, 0, 1, 8);

    // Sector numbers only: up to 20 digits hold any 64-bit value.
    auto* digits = new QRegularExpressionValidator(QRegularExpression(QStringLiteral("\\d{0,20}")), this);
    // Every field starts at "0"; the read-only ones also take no focus, so Tab passes over Min and
    // Max.
    const auto field = [this](const char* name, bool typed) {
        auto* edit = new QLineEdit(QStringLiteral("0"), this);
        edit->setObjectName(QLatin1String(name));
        if (!typed) {
            // The limits come from the selected item; they are shown, not chosen.
            edit->setReadOnly(true);
            edit->setFocusPolicy(Qt::NoFocus);
        }
        return edit;
    };
    m_minEdit = field("minSector", false);
    m_startEdit = field("startSector", true);
    m_endEdit = field("endSector", true);
    m_maxEdit = field("maxSector", false);
    // The validator also accepts an empty text, which start() and end() then read as 0.
    m_startEdit->setValidator(digits);
    m_endEdit->setValidator(digits);
    grid->addWidget(new QLabel(QStringLiteral("Min"), this), 2, 0);
    grid->addWidget(m_minEdit, 2, 1);
    grid->addWidget(new QLabel(QStringLiteral("Start Sector"), this), 2, 2);
    grid->addWidget(m_startEdit, 2, 3);
    grid->addWidget(new QLabel(QStringLiteral("End Sector"), this), 2, 4);
    grid->addWidget(m_endEdit, 2, 5);
    grid->addWidget(new QLabel(QStringLiteral("Max"), this), 2, 6);
    grid->addWidget(m_maxEdit, 2, 7);

    // The signal's own double arguments are ignored: edges() truncates, so a drag to 12.7 shows
    // 12.
    connect(m_slider, &CRangeSlider::rangeChanged, this, [this] {
        const auto [left, right] = m_slider->edges();
        m_startEdit->setText(QString::number(left));
        m_endEdit->setText(QString::number(right));
    });
    connect(m_startEdit, &QLineEdit::editingFinished, this, &RangeControls::clampTyped);
    connect(m_endEdit, &QLineEdit::editingFinished, this, &RangeControls::clampTyped);
}

// The fields show the four values exactly as given; only the slider corrects its edges into the
// bounds, and it cannot report that while blocked.
void RangeControls::setRange(std::uint64_t start, std::uint64_t end, std::uint64_t min, std::uint64_t max) {
    m_min = min;
    m_max = max;
    m_minEdit->setText(QString::number(min));
    m_maxEdit->setText(QString::number(max));
    m_startEdit->setText(QString::number(start));
    m_endEdit->setText(QString::number(end));
    const QSignalBlocker quiet(m_slider);
    // Bounds go before edges, so normalise checks the new edges against the new bounds and not
    // against the old ones.
    m_slider->setBounds(static_cast<double>(min), static_cast<double>(max));
    m_slider->setEdges(static_cast<double>(start), static_cast<double>(end));
}

// Example with limits [100, 500]: typing 50 and 80 gives 100 and 100, and typing 600 and 200 gives
// 500 and 500, because the end is clamped first and then raised to the start.
void RangeControls::clampTyped() {
    const std::uint64_t start = std::clamp(this->start(), m_min, m_max);
    const std::uint64_t end = std::max(std::clamp(this->end(), m_min, m_max), start);
    m_startEdit->setText(QString::number(start));
    m_endEdit->setText(QString::number(end));
    const QSignalBlocker quiet(m_slider);
    m_slider->setEdges(static_cast<double>(start), static_cast<double>(end));
}

// Reads the field text as typed, without clamping; callers that need values inside the limits call
// clampTyped first.
std::uint64_t RangeControls::start() const { return parseU64(m_startEdit->text().toStdString()); }
std::uint64_t RangeControls::end() const { return parseU64(m_endEdit->text().toStdString()); }

} // namespace snapmend::ui
