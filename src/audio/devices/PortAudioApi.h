#pragma once

#include <portaudio.h>

// The PortAudio calls of the device layer, as one table of function pointers. It holds the
// real functions; tests replace single entries to reach host APIs and failures that no
// device on a test machine shows, and put the real table back with reset().
// Used on the GUI thread only: the stream callbacks never go through it.
struct PortAudioApi
{
    PaError (*initialize)();
    PaError (*terminate)();
    const char* (*getErrorText)(PaError errorCode);
    PaHostApiIndex (*getHostApiCount)();
    const PaHostApiInfo* (*getHostApiInfo)(PaHostApiIndex hostApi);
    PaDeviceIndex (*getDeviceCount)();
    PaDeviceIndex (*getDefaultInputDevice)();
    PaDeviceIndex (*getDefaultOutputDevice)();
    const PaDeviceInfo* (*getDeviceInfo)(PaDeviceIndex device);
    PaError (*isFormatSupported)(const PaStreamParameters* inputParameters,
                                 const PaStreamParameters* outputParameters, double sampleRate);
    PaError (*openStream)(PaStream** stream, const PaStreamParameters* inputParameters,
                          const PaStreamParameters* outputParameters, double sampleRate,
                          unsigned long framesPerBuffer, PaStreamFlags streamFlags,
                          PaStreamCallback* streamCallback, void* userData);
    PaError (*startStream)(PaStream* stream);
    PaError (*abortStream)(PaStream* stream);
    PaError (*closeStream)(PaStream* stream);
    PaError (*isStreamActive)(PaStream* stream);
    const PaStreamInfo* (*getStreamInfo)(PaStream* stream);

    // The table the device layer calls through.
    static PortAudioApi& current();
    // The real PortAudio functions.
    static PortAudioApi real();
    // Puts the real functions back into the current table.
    static void reset();
};
