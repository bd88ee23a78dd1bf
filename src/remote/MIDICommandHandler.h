#pragma once

#include "core/MIDICommandTypes.h"

// The MIDI remote control. For now only the types the settings store keeps, which the store
// defines (core/MIDICommandTypes.h) and the handler carries as its own.
class MIDICommandHandler : public MIDICommandTypes
{
};
