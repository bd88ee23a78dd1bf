/*
 * Carries out MIDI commands on plain QWidget pointers by casting each to the class its control
 * type calls for. A target of another class is left alone, and reading its level reports failure.
 * Targets must not be null for isEnabled, which does not check.
 */
#include "ui/widgets/MIDIWidgetControls.h"

#include <QAbstractButton>
#include <QWidget>

#include "ui/widgets/FloatSlider.h"
#include "ui/widgets/SliderSpinBoxWidget.h"

bool MIDIWidgetControls::isEnabled(const QWidget* target) const
{
    return target->isEnabled();
}

void MIDIWidgetControls::click(QWidget* target)
{
    if (auto* button = qobject_cast<QAbstractButton*>(target)) {
        // Acts like a user's click: it toggles a checkable button and does nothing on a disabled
        // one.
        button->click();
    }
}

bool MIDIWidgetControls::readLevel(const QWidget* target, MIDICommandTypes::ControlType type, double& minimum,
                                   double& maximum, double& value) const
{
    if (type == MIDICommandTypes::GainControl) {
        if (const auto* gain = qobject_cast<const SliderSpinBoxWidget*>(target)) {
            minimum = gain->minimum();
            maximum = gain->maximum();
            value = gain->value();
            return true;
        }
    } else if (type == MIDICommandTypes::FloatSlider) {
        if (const auto* slider = qobject_cast<const ::FloatSlider*>(target)) {
            minimum = static_cast<double>(slider->floatMinimum());
            maximum = static_cast<double>(slider->floatMaximum());
            value = static_cast<double>(slider->floatValue());
            return true;
        }
    }
    // The three outputs are untouched here, so callers must check the result before using them.
    return false;
}

void MIDIWidgetControls::setLevel(QWidget* target, MIDICommandTypes::ControlType type, double value)
{
    if (type == MIDICommandTypes::GainControl) {
        if (auto* gain = qobject_cast<SliderSpinBoxWidget*>(target)) {
            gain->setValue(value);
        }
    } else if (type == MIDICommandTypes::FloatSlider) {
        if (auto* slider = qobject_cast<::FloatSlider*>(target)) {
            // The slider clamps the value to its range and ignores NaN.
            slider->setFloatValue(static_cast<float>(value));
        }
    }
}
