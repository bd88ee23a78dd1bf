#pragma once

#include <QString>
#include <QtGlobal>

class QWidget;

// The MIDI remote control's types that the settings store keeps: one command binding and the
// two kinds it is made of. They live with the settings store, the lowest layer that names
// them; the MIDI command handler carries them as its own (MIDICommandHandler::MIDICommand).
struct MIDICommandTypes {
    // How a control-change value is read.
    enum CommandMode : int {
        Absolute = 0,
        RelativeTwosComplement = 1,
        RelativeBinaryOffset = 2,
        RelativeSignMagnitude = 3,
    };

    // The kind of target widget; only buttons accept NOTE ON.
    enum ControlType : int {
        GainControl = 1,
        FloatSlider = 2,
        Button = 3,
    };

    // MIDI status kinds of messageType; 0 means the command is not bound.
    static constexpr quint8 kNoteOn = 0x90;
    static constexpr quint8 kControlChange = 0xB0;

    // One binding. commandName is the stable key stored in the settings file; displayName,
    // controlType, widget and noteOnSupported are not stored.
    struct MIDICommand {
        QString commandName;
        QString displayName;
        CommandMode mode = Absolute;
        ControlType controlType = GainControl;
        QWidget* widget = nullptr; // set by the main window when it binds the commands
        bool isEnabled = false;
        bool softTakeover = false;
        bool noteOnSupported = false;
        quint8 channel = 0; // 0 any channel, 1 to 16
        quint8 messageNumber = 0; // controller or note number
        quint8 messageType = 0;
    };
};
