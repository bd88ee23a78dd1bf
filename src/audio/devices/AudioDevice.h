#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <portaudio.h>

#include "core/LastError.h"

class AudioDebugWriter;
class JackClient;
class JackStream;

// One audio device as PortAudio or the program's JACK client reports it, with the input,
// output and duplex streams the program runs on it. PortAudioWrapper creates and owns it on
// the GUI thread and fills the public fields; the stream callbacks run on PortAudio's threads
// or JACK's process thread and only hand each block to the callbacks registered on the device.
class AudioDevice : public QObject, public LastError
{
    Q_OBJECT

public:
    // A registered stream callback. It is called with the AudioDevice as its user data and
    // finds its own context by looking up its entry in the device's list.
    struct CallbackEntry
    {
        PaStreamCallback* callback = nullptr;
        void* userData = nullptr;
    };

    AudioDevice(QObject* parent, float blockDuration);
    ~AudioDevice() override;

    // Change the lists only while the device runs no stream: the callbacks read them unlocked.
    int registerInputCallback(PaStreamCallback* callback, void* userData);
    int registerOutputCallback(PaStreamCallback* callback, void* userData);
    int unregisterInputCallback(PaStreamCallback* callback);
    int unregisterOutputCallback(PaStreamCallback* callback);
    void clearInputCallbacks();
    void clearOutputCallbacks();

    // 0 on success; -1 after recording the reason. Callers stop a stream before starting it again.
    int startInputStream(int sampleRate, bool ditherOff);
    int startOutputStream(int sampleRate);
    int startDuplexStream(int sampleRate, bool ditherOff);
    // Safe on a device without a stream; stopping input or output also ends a duplex stream.
    int stopInputStream();
    int stopOutputStream();
    int stopDuplexStream();

    bool isInputStreamActive();
    bool isOutputStreamActive();
    bool isDuplexStreamActive();
    bool hasInputs();
    bool hasOutputs();
    // True for a device of the JACK server: its callbacks run on JACK's process thread, which
    // must never wait.
    bool isJackDevice() const;

    float getBlockDuration();
    // Takes effect at the next start; a running stream keeps its buffer size.
    int setBlockDuration(float seconds);

    // The stream callbacks, with the device itself as user data: PortAudio's streams are opened
    // with them, and a JACK stream calls them from JACK's process thread at every block.
    static int inputCallback(const void* input, void* output, unsigned long frameCount,
                             const PaStreamCallbackTimeInfo* timeInfo, PaStreamCallbackFlags statusFlags,
                             void* userData);
    static int outputCallback(const void* input, void* output, unsigned long frameCount,
                              const PaStreamCallbackTimeInfo* timeInfo, PaStreamCallbackFlags statusFlags,
                              void* userData);
    static int duplexCallback(const void* input, void* output, unsigned long frameCount,
                              const PaStreamCallbackTimeInfo* timeInfo, PaStreamCallbackFlags statusFlags,
                              void* userData);

private:
    int startFailed(const QString& method, const QString& text);
    int startJackStream(JackStream*& stream, int kind, int sampleRate, const QString& method);
    bool stopJackStream(JackStream*& stream);
    // Opens and starts one input or output stream; on failure the handle is closed and cleared.
    int openAndStart(PaStream*& stream, const PaStreamParameters* input, const PaStreamParameters* output,
                     int sampleRate, unsigned long flags, PaStreamCallback* callback, const QString& method);
    int framesPerBuffer(int sampleRate) const;
    bool isActive(PaStream* stream) const;
    // Aborts a running stream, closes it and clears its handle; false when there was none.
    bool closeStream(PaStream*& stream);
    // Callback thread only.
    void feedDebugTaps(const void* input, unsigned long frameCount);
    void callAll(const QList<CallbackEntry>& entries, const void* input, void* output, unsigned long frameCount,
                 const PaStreamCallbackTimeInfo* timeInfo, PaStreamCallbackFlags statusFlags);

public:
    // Filled by PortAudioWrapper after construction; read by the station engine and the
    // settings dialog on the GUI thread.
    int index = paNoDevice;
    QString name;
    QString hostApiName;
    QList<int> inputSampleRates;
    QList<int> outputSampleRates;
    int maxInputChannels = 0;
    int maxOutputChannels = 0;
    int defaultSampleRate = 0;
    // Rate of the stream started last; 0 until one has started.
    int sampleRate = 0;
    bool isDefaultInput = false;
    bool isDefaultOutput = false;

    // Set by PortAudioWrapper for a device of the JACK server: the program's client, and the
    // JACK client whose ports the device stands for.
    JackClient* jackClient = nullptr;
    QString jackClientName;

    // GUI thread only.
    JackStream* jackInputStream = nullptr;
    JackStream* jackOutputStream = nullptr;
    JackStream* jackDuplexStream = nullptr;
    PaStream* inputStream = nullptr;
    PaStream* outputStream = nullptr;
    PaStream* duplexStream = nullptr;

    // Written on the GUI thread while no stream runs; read by the callbacks through const
    // references, so implicit sharing never detaches on PortAudio's thread.
    QList<CallbackEntry> inputCallbacks;
    QList<CallbackEntry> outputCallbacks;

    AudioDebugWriter* debugWriter = nullptr;
    float blockDuration = 0.0f;
};
