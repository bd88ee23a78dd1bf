/*
 * Passes each backend call on to the PortMidi C library and converts its structures into the
 * backend's own types, so callers need no PortMidi header. Zero from initialize and openInput
 * means success.
 */
#include "remote/PortMidiBackend.h"

#include <algorithm>
#include <vector>

#include <portmidi.h>

#include "audio/devices/AlsaLog.h"

int PortMidiBackend::initialize()
{
    // Installed first, because initialising PortMidi can already make ALSA print errors.
    AlsaLog::install();
    return Pm_Initialize();
}

void PortMidiBackend::terminate()
{
    Pm_Terminate();
}

int PortMidiBackend::countDevices()
{
    return Pm_CountDevices();
}

std::optional<MIDIBackend::DeviceInfo> PortMidiBackend::deviceInfo(int deviceId)
{
    const PmDeviceInfo* info = Pm_GetDeviceInfo(deviceId);
    if (!info) {
        return std::nullopt;
    }
    DeviceInfo device;
    // Copies the text, since PortMidi owns the structure; a null name becomes an empty one.
    device.name = QByteArray(info->name ? info->name : "");
    device.interfaceName = QByteArray(info->interf ? info->interf : "");
    device.input = info->input != 0;
    device.output = info->output != 0;
    return device;
}

int PortMidiBackend::openInput(int deviceId, int bufferSize, Stream* stream)
{
    // No time procedure: PortMidi keeps its own clock, and the timestamps go unused.
    PortMidiStream* opened = nullptr;
    const PmError result = Pm_OpenInput(&opened, deviceId, nullptr, bufferSize, nullptr, nullptr);
    // On failure the caller's stream is left untouched and the result is nonzero.
    if (result != pmNoError) {
        return result == 0 ? -1 : static_cast<int>(result);
    }
    *stream = opened;
    return 0;
}

int PortMidiBackend::read(Stream stream, Event* events, int length)
{
    // The clamp keeps a negative length from becoming a huge size. A negative count from Pm_Read
    // copies nothing and is returned as the error.
    std::vector<PmEvent> read(static_cast<size_t>(std::max(length, 0)));
    const int count = Pm_Read(static_cast<PortMidiStream*>(stream), read.data(), length);
    for (int i = 0; i < count; ++i) {
        events[i].message = read[static_cast<size_t>(i)].message;
        events[i].timestamp = read[static_cast<size_t>(i)].timestamp;
    }
    return count;
}

void PortMidiBackend::close(Stream stream)
{
    Pm_Close(static_cast<PortMidiStream*>(stream));
}
