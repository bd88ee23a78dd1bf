#pragma once

#include "remote/MIDIBackend.h"

// MIDIBackend over PortMidi, which reaches Linux MIDI devices through the ALSA sequencer.
// ALSA's error lines go to the log rather than standard error: a machine without a
// sequencer would otherwise print them at every initialisation.
class PortMidiBackend : public MIDIBackend
{
public:
    int initialize() override;
    void terminate() override;
    int countDevices() override;
    std::optional<DeviceInfo> deviceInfo(int deviceId) override;
    int openInput(int deviceId, int bufferSize, Stream* stream) override;
    int read(Stream stream, Event* events, int length) override;
    void close(Stream stream) override;
};
