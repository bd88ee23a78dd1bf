#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include <QByteArray>

// The few calls the MIDI input wrapper makes on the platform's MIDI library, so that the
// wrapper's states, codes and polling stay the same whichever library answers. The program
// uses PortMidi (PortMidiBackend); tests put a scripted device list and event bursts behind
// it. Used on the GUI thread only, by one wrapper at a time.
class MIDIBackend
{
public:
    // An open input, as the library hands it out; meaningful only to the backend that made it.
    using Stream = void*;

    // One device as the library reports it; names are the library's bytes (UTF-8).
    struct DeviceInfo {
        QByteArray name;
        QByteArray interfaceName;
        bool input = false;
        bool output = false;
    };

    // One event: the 32-bit message with status and data bytes in its three low bytes.
    struct Event {
        int32_t message = 0;
        int32_t timestamp = 0;
    };

    virtual ~MIDIBackend() = default;

    // 0 on success, otherwise the library's error number.
    virtual int initialize() = 0;
    virtual void terminate() = 0;
    // Negative when the library cannot count.
    virtual int countDevices() = 0;
    // Nothing when the library has no information for that id.
    virtual std::optional<DeviceInfo> deviceInfo(int deviceId) = 0;
    // 0 and the stream on success, otherwise the library's error number.
    virtual int openInput(int deviceId, int bufferSize, Stream* stream) = 0;
    // The number of events written into events (at most length); zero or less when none
    // are pending or the read failed.
    virtual int read(Stream stream, Event* events, int length) = 0;
    virtual void close(Stream stream) = 0;
};
