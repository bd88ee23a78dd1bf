/*
 * Fills one shared function table with PortAudio's own functions and hands it out by reference, so
 * a replaced entry holds for later callers until reset().
 */
#include "audio/devices/PortAudioApi.h"

PortAudioApi& PortAudioApi::current()
{
    // Built on the first call only; later calls return the same table.
    static PortAudioApi table = real();
    return table;
}

PortAudioApi PortAudioApi::real()
{
    PortAudioApi api{};
    api.initialize = &Pa_Initialize;
    api.terminate = &Pa_Terminate;
    api.getErrorText = &Pa_GetErrorText;
    api.getHostApiCount = &Pa_GetHostApiCount;
    api.getHostApiInfo = &Pa_GetHostApiInfo;
    api.getDeviceCount = &Pa_GetDeviceCount;
    api.getDefaultInputDevice = &Pa_GetDefaultInputDevice;
    api.getDefaultOutputDevice = &Pa_GetDefaultOutputDevice;
    api.getDeviceInfo = &Pa_GetDeviceInfo;
    api.isFormatSupported = &Pa_IsFormatSupported;
    api.openStream = &Pa_OpenStream;
    api.startStream = &Pa_StartStream;
    api.abortStream = &Pa_AbortStream;
    api.closeStream = &Pa_CloseStream;
    api.isStreamActive = &Pa_IsStreamActive;
    api.getStreamInfo = &Pa_GetStreamInfo;
    return api;
}

void PortAudioApi::reset()
{
    // Assigns into the existing table, so references taken earlier see the restored entries.
    current() = real();
}
