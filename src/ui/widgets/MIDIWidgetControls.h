#pragma once

#include "core/MIDIControls.h"

// The MIDI commands' targets as the window makes them: buttons, the mixer's gain controls
// (SliderSpinBoxWidget) and float sliders (FloatSlider).
class MIDIWidgetControls : public MIDIControls
{
public:
    bool isEnabled(const QWidget* target) const override;
    void click(QWidget* target) override;
    bool readLevel(const QWidget* target, MIDICommandTypes::ControlType type, double& minimum, double& maximum,
                   double& value) const override;
    void setLevel(QWidget* target, MIDICommandTypes::ControlType type, double value) override;
};
