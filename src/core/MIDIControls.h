#pragma once

#include "core/MIDICommandTypes.h"

class QWidget;

// What the MIDI command handler does to a command's target. The handler knows its targets
// only as pointers; the window side, which made the controls, reads and moves them. GUI thread.
class MIDIControls
{
public:
    virtual ~MIDIControls() = default;

    // Whether the target takes input now; a disabled control is left alone.
    virtual bool isEnabled(const QWidget* target) const = 0;
    // Clicks a button target; other targets are left alone.
    virtual void click(QWidget* target) = 0;
    // The range and value of a gain or slider target of that type; false when the target is
    // not a control of that type.
    virtual bool readLevel(const QWidget* target, MIDICommandTypes::ControlType type, double& minimum, double& maximum,
                           double& value) const = 0;
    // Moves a target readLevel accepted through the control's ordinary setter.
    virtual void setLevel(QWidget* target, MIDICommandTypes::ControlType type, double value) = 0;
};
