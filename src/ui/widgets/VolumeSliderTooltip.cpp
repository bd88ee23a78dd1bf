/*
 * Shows a slider's value as decibels in a tooltip that follows the handle. eventFilter decides
 * when: at once for a press or drag, through the event queue for keys and the wheel, and after
 * setting unity for a left double-click. showTooltip then joins the two const helpers, one asking
 * the style where the handle sits, the other turning the value into text. The slider pointer is
 * guarded and tested before each use.
 */
#include "VolumeSliderTooltip.h"

#include <cmath>

#include <QEvent>
#include <QMetaObject>
#include <QMouseEvent>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QToolTip>

namespace {

// Offsets of the tip from the handle centre, in pixels: above a horizontal handle, to the
// right of a vertical one, so the finger or pointer does not cover it.
constexpr int kHorizontalOffsetX = -20;
constexpr int kHorizontalOffsetY = -32;
constexpr int kVerticalOffsetX = 8;
constexpr int kVerticalOffsetY = -12;

} // namespace

VolumeSliderTooltip::VolumeSliderTooltip(QSlider* slider, int unityValue)
    : QObject(slider)
    , m_slider(slider)
    , m_unityValue(unityValue)
{
    if (slider) {
        slider->installEventFilter(this);
    }
}

bool VolumeSliderTooltip::eventFilter(QObject* watched, QEvent* event)
{
    if (!m_slider || watched != m_slider) {
        return QObject::eventFilter(watched, event);
    }
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseMove:
        showTooltip();
        break;
    case QEvent::MouseButtonDblClick:
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            // Returning true below keeps the slider from handling the double-click itself, which
            // could move it off the unity value just set.
            m_slider->setValue(m_unityValue);
            showTooltip();
            return true;
        }
        break;
    case QEvent::KeyPress:
    case QEvent::Wheel:
        // The slider applies the key or wheel step after this filter; show the value after it.
        QMetaObject::invokeMethod(this, &VolumeSliderTooltip::showTooltip, Qt::QueuedConnection);
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

QString VolumeSliderTooltip::volumeText(int value) const
{
    // Zero has no logarithm, so it takes the -∞ text below. With unity 100, a value of 50 gives
    // 20·log10(0.5), shown as "-6.0 dB", and 200 gives "+6.0 dB"; only the plus has to be added by
    // hand.
    if (value > 0 && m_unityValue > 0) {
        const double dB = 20.0 * std::log10(static_cast<double>(value) / m_unityValue);
        return QStringLiteral("%1%2 dB").arg(dB > 0.0 ? QStringLiteral("+") : QString()).arg(dB, 0, 'f', 1);
    }
    return QStringLiteral("-∞ dB");
}

QPoint VolumeSliderTooltip::tooltipPosition() const
{
    if (!m_slider) {
        return {};
    }
    QStyleOptionSlider option;
    option.initFrom(m_slider);
    option.subControls = QStyle::SC_None;
    option.activeSubControls = QStyle::SC_None;
    option.orientation = m_slider->orientation();
    option.minimum = m_slider->minimum();
    option.maximum = m_slider->maximum();
    option.tickPosition = m_slider->tickPosition();
    option.tickInterval = m_slider->tickInterval();
    // A vertical slider has its minimum at the bottom unless inverted, hence the negation. For a
    // horizontal one, inversion and right-to-left layout cancel out. This reads option.direction,
    // so it must run before the direction is forced to left-to-right, which keeps the style from
    // mirroring a second time.
    option.upsideDown = (m_slider->orientation() == Qt::Horizontal)
        ? (m_slider->invertedAppearance() != (option.direction == Qt::RightToLeft))
        : (!m_slider->invertedAppearance());
    option.direction = Qt::LeftToRight;
    option.sliderPosition = m_slider->sliderPosition();
    option.sliderValue = m_slider->value();
    option.singleStep = m_slider->singleStep();
    option.pageStep = m_slider->pageStep();
    if (m_slider->orientation() == Qt::Horizontal) {
        option.state |= QStyle::State_Horizontal;
    }
    const QRect handle = m_slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, m_slider);
    const QPoint anchor = m_slider->mapToGlobal(handle.center());
    if (m_slider->orientation() == Qt::Horizontal) {
        // A handle 20 pixels high centred at (300, 200) puts the tip at (280, 158): 200 - 10 - 32.
        return {anchor.x() + kHorizontalOffsetX, anchor.y() - handle.height() / 2 + kHorizontalOffsetY};
    }
    return {anchor.x() + handle.width() / 2 + kVerticalOffsetX, anchor.y() + kVerticalOffsetY};
}

void VolumeSliderTooltip::showTooltip()
{
    if (!m_slider) {
        return;
    }
    QToolTip::showText(tooltipPosition(), volumeText(m_slider->value()), m_slider);
}
