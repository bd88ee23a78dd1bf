#include "SliderSpinBoxWidget.h"

#include <algorithm>
#include <cmath>

#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QSlider>

namespace {

// The slider moves in integer steps; this many steps span the whole range.
constexpr int kSliderSteps = 1000;

} // namespace

SliderSpinBoxWidget::SliderSpinBoxWidget(QWidget* parent)
    : QWidget(parent)
    , m_spinBox(new QDoubleSpinBox(this))
    , m_slider(new QSlider(Qt::Horizontal, this))
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_slider, 1);
    layout->addWidget(m_spinBox);

    m_slider->setRange(0, kSliderSteps);
    m_spinBox->setDecimals(1);
    setRange(m_minimum, m_maximum);

    connect(m_spinBox, &QDoubleSpinBox::valueChanged, this, &SliderSpinBoxWidget::spinBoxValueChangedSlot);
    connect(m_slider, &QSlider::sliderMoved, this, &SliderSpinBoxWidget::sliderMovedSlot);
}

void SliderSpinBoxWidget::setRange(double minimum, double maximum)
{
    m_minimum = std::min(minimum, maximum);
    m_maximum = std::max(minimum, maximum);
    m_spinBox->setRange(m_minimum, m_maximum);
    setValue(m_value);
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

void SliderSpinBoxWidget::setValue(double value)
{
    m_value = std::clamp(value, m_minimum, m_maximum);
    m_spinBox->setValue(m_value);
    m_slider->setValue(sliderPosition(m_value));
}

void SliderSpinBoxWidget::spinBoxValueChangedSlot(double value)
{
    m_value = value;
    {
        // The slider only follows here; its own moves come from the user.
        const QSignalBlocker blocker(m_slider);
        m_slider->setValue(sliderPosition(value));
    }
    emit valueChanged(value);
}

void SliderSpinBoxWidget::sliderMovedSlot(int position)
{
    const double value = valueAtPosition(position);
    emit sliderMoved(value);
    // The spin box reports the new value through valueChanged.
    m_spinBox->setValue(value);
}

int SliderSpinBoxWidget::sliderPosition(double value) const
{
    const double span = m_maximum - m_minimum;
    if (span <= 0.0) {
        return 0;
    }
    return static_cast<int>(std::lround((value - m_minimum) / span * kSliderSteps));
}

double SliderSpinBoxWidget::valueAtPosition(int position) const
{
    return m_minimum + (m_maximum - m_minimum) * position / kSliderSteps;
}
