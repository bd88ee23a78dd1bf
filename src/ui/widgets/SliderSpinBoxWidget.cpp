/*
 * A slider and a spin box mirror one value. A change in either reaches a slot here, which copies
 * it to the other control with that control's signals blocked, stores it and emits valueChanged
 * once. setValue instead writes both controls unblocked, lets the same slots run, and then stores
 * the exact clamped number over whatever they left. The range setters also recompute the step, and
 * enabling or disabling the widget swaps its colours.
 */
#include "SliderSpinBoxWidget.h"

#include <algorithm>
#include <cmath>

#include <QDoubleSpinBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "ui/widgets/FloatSlider.h"

namespace {

const char* const kSpinBoxStyle = "QDoubleSpinBox {border: 1px solid gray;border-radius: 4px;background-color: transparent;}";
const char* const kDisabledSpinBoxStyle =
    "QDoubleSpinBox {border: 1px solid gray;border-radius: 4px;background-color: transparent;color: #555555;}";
const char* const kDisabledLabelStyle = "QLabel { color: #555555; }";
const char* const kDisabledColor = "#555555";
constexpr int kSliderTickCount = 15;

} // namespace

SliderSpinBoxWidget::SliderSpinBoxWidget(QWidget* parent)
    : QWidget(parent)
    , m_spinBox(new QDoubleSpinBox(this))
    , m_slider(new FloatSlider(this))
    , m_label(new QLabel(this))
{
    auto* column = new QVBoxLayout;
    column->addWidget(m_label, 0, Qt::AlignHCenter);
    column->addWidget(m_slider, 0, Qt::AlignHCenter);
    column->addWidget(m_spinBox, 0, Qt::AlignHCenter);
    auto* row = new QHBoxLayout(this);
    row->setSpacing(4);
    row->setContentsMargins(4, 10, 4, 10);
    row->addLayout(column);

    m_spinBox->setDecimals(1);
    m_spinBox->setRange(m_minimum, m_maximum);
    // The starting range of 0..100 divided by 100 steps gives a step of 1.
    updateSingleStep();
    m_spinBox->setButtonSymbols(QAbstractSpinBox::NoButtons);
    m_spinBox->setStyleSheet(kSpinBoxStyle);
    // A typed value counts once it is confirmed, not at every key.
    m_spinBox->setKeyboardTracking(false);

    m_slider->setTickPosition(QSlider::TicksBothSides);
    m_slider->setTickCount(kSliderTickCount);
    m_slider->setFloatRange(static_cast<float>(m_minimum), static_cast<float>(m_maximum));

    m_label->setText(tr("Label"));

    // Connected last, so that setting up the initial range above reaches none of these slots.
    connect(m_slider, &FloatSlider::floatValueChanged, this, &SliderSpinBoxWidget::sliderValueChanged);
    connect(m_slider, &FloatSlider::floatSliderMoved, this, &SliderSpinBoxWidget::sliderPositionChanged);
    connect(m_spinBox, &QDoubleSpinBox::valueChanged, this, &SliderSpinBoxWidget::spinBoxValueChanged);
}

double SliderSpinBoxWidget::minimum() const
{
    return m_minimum;
}

double SliderSpinBoxWidget::maximum() const
{
    return m_maximum;
}

double SliderSpinBoxWidget::value() const
{
    return m_value;
}

double SliderSpinBoxWidget::defaultValue() const
{
    return m_defaultValue;
}

QString SliderSpinBoxWidget::sliderName() const
{
    return m_sliderName;
}

QString SliderSpinBoxWidget::spinBoxSuffix() const
{
    return m_spinBoxSuffix;
}

void SliderSpinBoxWidget::setMinimum(double minimum)
{
    m_minimum = minimum;
    // The spin box moves a value that the new minimum excludes and reports it through
    // spinBoxValueChanged: raising the minimum to 10 while it shows 0 makes m_value 10 and emits
    // valueChanged.
    m_spinBox->setMinimum(minimum);
    // Needs the new bound already in m_minimum, because the step is computed from the members and
    // not from the spin box.
    updateSingleStep();
    m_slider->setFloatMinimum(static_cast<float>(minimum));
}

void SliderSpinBoxWidget::setMaximum(double maximum)
{
    m_maximum = maximum;
    m_spinBox->setMaximum(maximum);
    updateSingleStep();
    m_slider->setFloatMaximum(static_cast<float>(maximum));
}

void SliderSpinBoxWidget::setValue(double value)
{
    // A gain stored as text that reads as NaN must not reach the slider's int conversion.
    if (std::isnan(value)) {
        return;
    }
    // The limits are set one at a time, so the minimum can be above the maximum for a while, for
    // example 200 against the default 100. std::clamp is undefined for reversed bounds, hence the
    // ordering here.
    const double clamped = std::clamp(value, std::min(m_minimum, m_maximum), std::max(m_minimum, m_maximum));
    // Neither is blocked: the spin box reports its rounded value, then the slider reports its
    // own reading if its position still differs.
    m_spinBox->setValue(clamped);
    m_slider->setFloatValue(static_cast<float>(clamped));
    // Has to come last. For 3.14 the spin box rounds to 3.1 and its slot may store that; this line
    // puts 3.14 back, so value() returns what was set.
    m_value = clamped;
}

void SliderSpinBoxWidget::setDefaultValue(double value)
{
    m_defaultValue = value;
    m_slider->setDefaultValue(static_cast<float>(value));
}

void SliderSpinBoxWidget::setSliderName(const QString& name)
{
    m_sliderName = name;
    m_label->setText(name);
}

void SliderSpinBoxWidget::setSpinBoxSuffix(const QString& suffix)
{
    m_spinBoxSuffix = suffix;
    m_spinBox->setSuffix(suffix);
}

void SliderSpinBoxWidget::setTracking(bool enable)
{
    m_slider->setTracking(enable);
}

FloatSlider* SliderSpinBoxWidget::slider() const
{
    return m_slider;
}

QDoubleSpinBox* SliderSpinBoxWidget::spinBox() const
{
    return m_spinBox;
}

QLabel* SliderSpinBoxWidget::label() const
{
    return m_label;
}

void SliderSpinBoxWidget::sliderValueChanged(float value)
{
    {
        // Without the blocker the spin box would report its rounded number back, which would move
        // the slider again and emit valueChanged a second time.
        const QSignalBlocker blocker(m_spinBox);
        m_spinBox->setValue(value);
    }
    m_value = value;
    emit valueChanged(value);
}

// Only previews the handle's position in the spin box. m_value stays as it is, so value() returns
// the old number until the slider reports floatValueChanged.
void SliderSpinBoxWidget::sliderPositionChanged(float value)
{
    {
        const QSignalBlocker blocker(m_spinBox);
        m_spinBox->setValue(value);
    }
    emit sliderMoved(value);
}

void SliderSpinBoxWidget::spinBoxValueChanged(double value)
{
    {
        const QSignalBlocker blocker(m_slider);
        m_slider->setFloatValue(static_cast<float>(value));
    }
    // Takes the spin box's number, so the slider's own resolution does not alter a typed value.
    m_value = value;
    emit valueChanged(value);
}

void SliderSpinBoxWidget::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Qt also sends this event when a parent is enabled or disabled, so the colours follow that
    // too.
    if (event->type() == QEvent::EnabledChange) {
        updateEnabledAppearance();
    }
}

void SliderSpinBoxWidget::updateSingleStep()
{
    // A range of -20..20 gives a step of 0.4.
    m_spinBox->setSingleStep((m_maximum - m_minimum) / m_steps);
}

void SliderSpinBoxWidget::updateEnabledAppearance()
{
    if (isEnabled()) {
        // A default palette drops the override below, so the slider inherits its colours again.
        m_slider->setPalette(QPalette());
        m_label->setStyleSheet(QString());
        m_spinBox->setStyleSheet(kSpinBoxStyle);
        return;
    }
    QPalette palette = m_slider->palette();
    const QColor color(kDisabledColor);
    // All three groups get the grey, so the result does not depend on which one the slider paints
    // with.
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Highlight, color);
    }
    m_slider->setPalette(palette);
    m_label->setStyleSheet(kDisabledLabelStyle);
    m_spinBox->setStyleSheet(kDisabledSpinBoxStyle);
}
