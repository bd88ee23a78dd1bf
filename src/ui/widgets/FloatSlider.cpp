/*
 * Maps a float range onto the fixed integer positions of a QSlider. Values go in through
 * setFloatValue, which clamps them and converts them to a position; reads convert the current
 * position back, so no float value is stored and precision is limited to the grid. The base's
 * integer signals are re-emitted as float signals. The bounds may be equal or reversed, and both
 * conversions allow for that.
 */
#include "FloatSlider.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionSlider>

FloatSlider::FloatSlider(QWidget* parent)
    : QSlider(parent)
{
    initialize();
}

FloatSlider::FloatSlider(Qt::Orientation orientation, QWidget* parent)
    : QSlider(orientation, parent)
{
    initialize();
}

void FloatSlider::initialize()
{
    // Set before the connections, so construction emits no float signal. Six ticks give an
    // interval of 10000 / 6 = 1666 positions.
    setRange(m_positionMinimum, m_positionMaximum);
    setTickInterval(std::abs(m_positionMaximum - m_positionMinimum) / m_tickCount);
    connect(this, &QSlider::valueChanged, this, &FloatSlider::onValueChanged);
    connect(this, &QSlider::sliderMoved, this, &FloatSlider::onSliderMoved);
}

float FloatSlider::floatValue() const
{
    return valueAtPosition(value());
}

float FloatSlider::floatMinimum() const
{
    return m_floatMinimum;
}

float FloatSlider::floatMaximum() const
{
    return m_floatMaximum;
}

float FloatSlider::defaultValue() const
{
    return m_defaultValue;
}

int FloatSlider::tickCount() const
{
    return m_tickCount;
}

void FloatSlider::setFloatValue(float value)
{
    // A NaN would reach the float-to-int conversion below, whose result is undefined.
    if (std::isnan(value)) {
        return;
    }
    // std::clamp needs an ordered pair; an owner may set the bounds in either order.
    const float low = std::min(m_floatMinimum, m_floatMaximum);
    const float high = std::max(m_floatMinimum, m_floatMaximum);
    setValue(positionOfValue(std::clamp(value, low, high)));
}

void FloatSlider::setFloatRange(float minimum, float maximum)
{
    // Read under the old bounds, since the value exists only as a position: 0.5 in 0..1 is
    // position 5000, and after a change to 0..2 it moves to 2500.
    const float current = floatValue();
    m_floatMinimum = minimum;
    m_floatMaximum = maximum;
    setFloatValue(current);
}

void FloatSlider::setFloatMinimum(float minimum)
{
    setFloatRange(minimum, m_floatMaximum);
}

void FloatSlider::setFloatMaximum(float maximum)
{
    setFloatRange(m_floatMinimum, maximum);
}

void FloatSlider::setDefaultValue(float value)
{
    m_defaultValue = value;
}

void FloatSlider::setTickCount(int count)
{
    m_tickCount = std::max(1, count);
    setTickInterval(std::abs(m_positionMaximum - m_positionMinimum) / m_tickCount);
}

float FloatSlider::valueAtPosition(int position) const
{
    if (m_positionMaximum == m_positionMinimum) {
        return m_floatMaximum;
    }
    // The fraction first: the order of the float operations decides the last digit the
    // mixer's read-outs show.
    const float fraction = static_cast<float>(position - m_positionMinimum)
        / static_cast<float>(m_positionMaximum - m_positionMinimum);
    return (m_floatMaximum - m_floatMinimum) * fraction + m_floatMinimum;
}

// Expects a value already clamped, as setFloatValue passes it. In -60..12 the value 0 gives 60 /
// 72 of the grid, position 8333, which reads back as about -0.002.
int FloatSlider::positionOfValue(float value) const
{
    // Equal bounds would divide by zero; every position then reads as that single value.
    if (m_floatMaximum == m_floatMinimum) {
        return m_positionMaximum;
    }
    const float fraction = (value - m_floatMinimum) / (m_floatMaximum - m_floatMinimum);
    // Truncated, not rounded: a value reads back at or just below itself.
    return static_cast<int>(static_cast<float>(m_positionMaximum - m_positionMinimum) * fraction
                            + static_cast<float>(m_positionMinimum));
}

void FloatSlider::mouseDoubleClickEvent(QMouseEvent* event)
{
    QStyleOptionSlider option;
    initStyleOption(&option);
    const QRect handle = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
    const QPointF position = event->position();
    const QPoint pixel(static_cast<int>(std::lround(position.x())), static_cast<int>(std::lround(position.y())));
    // Only a double click on the handle itself resets to the default; elsewhere the base handles
    // it.
    if (handle.contains(pixel)) {
        setFloatValue(m_defaultValue);
        event->accept();
        return;
    }
    QSlider::mouseDoubleClickEvent(event);
}

void FloatSlider::onValueChanged(int)
{
    emit floatValueChanged(floatValue());
}

void FloatSlider::onSliderMoved(int)
{
    // The base emits sliderMoved before it updates value(), so the dragged position is read
    // instead.
    emit floatSliderMoved(valueAtPosition(sliderPosition()));
}
