/*
 * Opens, starts and stops the input, output and duplex streams of one device and passes every
 * audio block on to the registered consumers. A start checks the requested rate against the
 * device's list, then goes to JACK when the device has a JACK client and to PortAudio otherwise.
 * The PortAudio path looks the device up afresh and asks whether the format is supported before it
 * opens anything. The stream handles are the shared state: starting fills one, stopping clears it,
 * and null means no stream. Consumers are registered before the start, and the static callbacks
 * reach the device through their user data.
 */
#include "audio/devices/AudioDevice.h"

#include <QDebug>
#include <QLocale>

#include "audio/devices/JackClient.h"
#include "audio/devices/JackStream.h"
#include "audio/devices/PortAudioApi.h"
#include "audio/graph/APBaseNode.h"
#include "core/AudioDebugWriter.h"

namespace {

// Shared by all start failures, so only the message text tells one from another.
constexpr int kErrorCode = 1;
// Audio crosses the callbacks as one buffer of 32-bit floats per channel.
constexpr PaSampleFormat kStreamSampleFormat = paFloat32 | paNonInterleaved;

QString paErrorText(PaError error)
{
    return QString::fromUtf8(PortAudioApi::current().getErrorText(error));
}

// The callbacks index as many channels as the device reports; a stream opened with another
// count from PortAudio's fresh information would have them read or write past its buffers.
bool hasChannelCount(int freshCount, int reportedCount)
{
    return freshCount == reportedCount;
}

// Takes seconds and keeps one decimal: 0.0116 becomes 11.6.
QString milliseconds(double seconds)
{
    return QString::number(seconds * 1000.0, 'f', 1);
}

// Uses only as many digits as the value needs: 44100.0 prints as 44100, while a rate slightly off
// it keeps its decimals in the log.
QString hertz(double rate)
{
    return QString::number(rate, 'g', QLocale::FloatingPointShortest);
}

} // namespace

AudioDevice::AudioDevice(QObject* parent, float blockDuration)
    : QObject(parent)
    , debugWriter(AudioDebugWriter::instance())
    , blockDuration(blockDuration)
{
}

// Two calls cover all three kinds of stream, because stopInputStream ends a duplex stream as well.
// The callbacks use this object, so the streams must be gone before its members are. If a JACK
// stream is still open, jackClient has to be alive here.
AudioDevice::~AudioDevice()
{
    stopInputStream();
    stopOutputStream();
}

// Appends without looking for duplicates: a function registered twice is called twice per block.
// Consumers run in the order in which they were registered.
int AudioDevice::registerInputCallback(PaStreamCallback* callback, void* userData)
{
    inputCallbacks.append(CallbackEntry{callback, userData});
    return 0;
}

int AudioDevice::registerOutputCallback(PaStreamCallback* callback, void* userData)
{
    outputCallbacks.append(CallbackEntry{callback, userData});
    return 0;
}

// Matches on the function alone, not on userData, and removes the first entry found: with A, B, A
// in the list, unregistering A leaves B, A. An unknown function removes nothing and still gives 0.
int AudioDevice::unregisterInputCallback(PaStreamCallback* callback)
{
    for (qsizetype i = 0; i < inputCallbacks.size(); ++i) {
        if (inputCallbacks.at(i).callback == callback) {
            inputCallbacks.removeAt(i);
            break;
        }
    }
    inputCallbacks.squeeze();
    return 0;
}

int AudioDevice::unregisterOutputCallback(PaStreamCallback* callback)
{
    for (qsizetype i = 0; i < outputCallbacks.size(); ++i) {
        if (outputCallbacks.at(i).callback == callback) {
            outputCallbacks.removeAt(i);
            break;
        }
    }
    outputCallbacks.squeeze();
    return 0;
}

void AudioDevice::clearInputCallbacks()
{
    inputCallbacks.clear();
}

void AudioDevice::clearOutputCallbacks()
{
    outputCallbacks.clear();
}

// The rate list, the channel count and PortAudio's format check are passed in turn; the first that
// fails records its reason and ends the start before a stream is opened.
int AudioDevice::startInputStream(int sampleRate, bool ditherOff)
{
    const QString method = methodName(Q_FUNC_INFO);
    qDebug() << "Starting input stream";
    if (!inputSampleRates.contains(sampleRate)) {
        return startFailed(method, QStringLiteral("Audio device does not support requested sample rate (%1)")
                                       .arg(sampleRate));
    }
    // Comes after the rate check, which holds for both back ends, and before the first PortAudio
    // call. ditherOff has no effect on a JACK stream.
    if (jackClient) {
        return startJackStream(jackInputStream, static_cast<int>(JackStream::Kind::Input), sampleRate, method);
    }
    const PortAudioApi& pa = PortAudioApi::current();
    // The structure belongs to PortAudio and is not freed here; an index out of range gives null.
    const PaDeviceInfo* info = pa.getDeviceInfo(index);
    if (!info) {
        return startFailed(method, QStringLiteral("Could not get device info"));
    }
    const PaStreamParameters parameters{index, info->maxInputChannels, kStreamSampleFormat,
                                        info->defaultLowInputLatency, nullptr};
    // A changed channel count becomes an ordinary PortAudio error and is reported like an
    // unsupported format. With 2 channels recorded and 1 in the fresh information,
    // isFormatSupported is not called at all. Comparing with paNoError works for the call's own
    // result too, since paFormatIsSupported is also 0.
    PaError result = hasChannelCount(info->maxInputChannels, maxInputChannels)
        ? pa.isFormatSupported(&parameters, nullptr, sampleRate)
        : paInvalidChannelCount;
    if (result != paNoError) {
        return startFailed(method, QStringLiteral("Format not supported: %1").arg(paErrorText(result)));
    }
    if (openAndStart(inputStream, &parameters, nullptr, sampleRate, ditherOff ? paDitherOff : paNoFlag,
                     &AudioDevice::inputCallback, method) != 0) {
        return -1;
    }

    // The parameter hides the member, hence the explicit this. A failed start returns earlier and
    // leaves the previous rate in place.
    this->sampleRate = sampleRate;
    // Can be null; the stream runs all the same, and only the lines that need the information are
    // left out.
    const PaStreamInfo* streamInfo = pa.getStreamInfo(inputStream);
    qInfo().noquote() << QStringLiteral("Input stream for device %1 started.").arg(name);
    if (streamInfo) {
        qInfo().noquote() << QStringLiteral("Input stream latency: %1 ms").arg(milliseconds(streamInfo->inputLatency));
    }
    // This is the duration asked for, whereas the latency and the sample rate are the values
    // PortAudio reports for the open stream.
    qInfo().noquote() << QStringLiteral("Input stream buffer duration: %1 ms").arg(milliseconds(blockDuration));
    if (streamInfo) {
        qInfo().noquote() << QStringLiteral("Input stream sample rate: %1 Hz").arg(hertz(streamInfo->sampleRate));
    }
    return 0;
}

// Follows the same steps as startInputStream with the output side's list, channel count and
// latency. There is no dither choice: the stream is opened with paNoFlag.
int AudioDevice::startOutputStream(int sampleRate)
{
    const QString method = methodName(Q_FUNC_INFO);
    qDebug() << "Starting output stream";
    if (!outputSampleRates.contains(sampleRate)) {
        return startFailed(method, QStringLiteral("Audio device does not support requested sample rate (%1)")
                                       .arg(sampleRate));
    }
    if (jackClient) {
        return startJackStream(jackOutputStream, static_cast<int>(JackStream::Kind::Output), sampleRate, method);
    }
    const PortAudioApi& pa = PortAudioApi::current();
    const PaDeviceInfo* info = pa.getDeviceInfo(index);
    if (!info) {
        return startFailed(method, QStringLiteral("Could not get device info"));
    }
    const PaStreamParameters parameters{index, info->maxOutputChannels, kStreamSampleFormat,
                                        info->defaultLowOutputLatency, nullptr};
    PaError result = hasChannelCount(info->maxOutputChannels, maxOutputChannels)
        ? pa.isFormatSupported(nullptr, &parameters, sampleRate)
        : paInvalidChannelCount;
    if (result != paNoError) {
        return startFailed(method, QStringLiteral("Format not supported: %1").arg(paErrorText(result)));
    }
    if (openAndStart(outputStream, nullptr, &parameters, sampleRate, paNoFlag, &AudioDevice::outputCallback,
                     method) != 0) {
        return -1;
    }

    this->sampleRate = sampleRate;
    const PaStreamInfo* streamInfo = pa.getStreamInfo(outputStream);
    qInfo().noquote() << QStringLiteral("Output stream for device %1 started.").arg(name);
    if (streamInfo) {
        qInfo().noquote() << QStringLiteral("Output stream latency: %1 ms")
                                 .arg(milliseconds(streamInfo->outputLatency));
    }
    qInfo().noquote() << QStringLiteral("Output stream buffer duration: %1 ms").arg(milliseconds(blockDuration));
    if (streamInfo) {
        qInfo().noquote() << QStringLiteral("Output stream sample rate: %1 Hz").arg(hertz(streamInfo->sampleRate));
    }
    return 0;
}

int AudioDevice::startDuplexStream(int sampleRate, bool ditherOff)
{
    const QString method = methodName(Q_FUNC_INFO);
    qDebug() << "Starting duplex stream";
    // The rate has to be in both lists: with 44100 and 48000 for input but only 48000 for output,
    // 44100 is refused.
    if (!inputSampleRates.contains(sampleRate) || !outputSampleRates.contains(sampleRate)) {
        return startFailed(
            method,
            QStringLiteral("Audio device does not support requested sample rate (%1) for duplex operation")
                .arg(sampleRate));
    }
    if (jackClient) {
        return startJackStream(jackDuplexStream, static_cast<int>(JackStream::Kind::Duplex), sampleRate, method);
    }
    const PortAudioApi& pa = PortAudioApi::current();
    const PaDeviceInfo* info = pa.getDeviceInfo(index);
    if (!info) {
        return startFailed(method, QStringLiteral("Could not get device info"));
    }
    // Both parameter sets carry the same index, so one device serves both directions of the
    // stream.
    const PaStreamParameters inputParameters{index, info->maxInputChannels, kStreamSampleFormat,
                                             info->defaultLowInputLatency, nullptr};
    const PaStreamParameters outputParameters{index, info->maxOutputChannels, kStreamSampleFormat,
                                              info->defaultLowOutputLatency, nullptr};
    // The && binds tighter than the ?:, so both counts must match before PortAudio is asked. A
    // device recorded with 2 inputs and 2 outputs that now reports 2 and 1 ends in
    // paInvalidChannelCount.
    PaError result = hasChannelCount(info->maxInputChannels, maxInputChannels)
            && hasChannelCount(info->maxOutputChannels, maxOutputChannels)
        ? pa.isFormatSupported(&inputParameters, &outputParameters, sampleRate)
        : paInvalidChannelCount;
    if (result != paNoError) {
        return startFailed(method, QStringLiteral("Duplex format not supported: %1").arg(paErrorText(result)));
    }
    // Opened here and not through openAndStart, so that the error texts below can name the duplex
    // stream.
    result = pa.openStream(&duplexStream, &inputParameters, &outputParameters, sampleRate,
                           framesPerBuffer(sampleRate), ditherOff ? paDitherOff : paNoFlag,
                           &AudioDevice::duplexCallback, this);
    if (result != paNoError) {
        // The stop and activity methods take a null handle to mean no stream, so nothing else may
        // remain in it after a failed open.
        duplexStream = nullptr;
        return startFailed(method, QStringLiteral("Pa_OpenStream (duplex) failed: %1").arg(paErrorText(result)));
    }
    result = pa.startStream(duplexStream);
    if (result != paNoError) {
        // The results of both calls are dropped, so result still holds the start's error for the
        // message below.
        pa.abortStream(duplexStream);
        pa.closeStream(duplexStream);
        duplexStream = nullptr;
        return startFailed(method, QStringLiteral("Pa_StartStream (duplex) failed: %1").arg(paErrorText(result)));
    }

    this->sampleRate = sampleRate;
    const PaStreamInfo* streamInfo = pa.getStreamInfo(duplexStream);
    qInfo().noquote() << QStringLiteral("Duplex stream for device %1 started.").arg(name);
    if (streamInfo) {
        qInfo().noquote() << QStringLiteral("Duplex stream input latency: %1 ms")
                                 .arg(milliseconds(streamInfo->inputLatency));
        qInfo().noquote() << QStringLiteral("Duplex stream output latency: %1 ms")
                                 .arg(milliseconds(streamInfo->outputLatency));
    }
    qInfo().noquote() << QStringLiteral("Duplex stream buffer duration: %1 ms").arg(milliseconds(blockDuration));
    if (streamInfo) {
        qInfo().noquote() << QStringLiteral("Duplex stream sample rate: %1 Hz").arg(hertz(streamInfo->sampleRate));
    }
    return 0;
}

int AudioDevice::stopInputStream()
{
    // Ending the duplex stream also ends the output side; a caller that wants output to go on has
    // to start it again.
    if (duplexStream || jackDuplexStream) {
        stopDuplexStream();
    }
    // Both helpers return false for a null handle, so nothing is logged when nothing was open. The
    // JACK handle is tried only if there was no PortAudio stream; the start methods fill one or
    // the other, depending on jackClient.
    if (closeStream(inputStream) || stopJackStream(jackInputStream)) {
        qInfo().noquote() << QStringLiteral("Input stream for device %1 stopped.").arg(name);
    }
    return 0;
}

int AudioDevice::stopOutputStream()
{
    if (duplexStream || jackDuplexStream) {
        stopDuplexStream();
    }
    if (closeStream(outputStream) || stopJackStream(jackOutputStream)) {
        qInfo().noquote() << QStringLiteral("Output stream for device %1 stopped.").arg(name);
    }
    return 0;
}

int AudioDevice::stopDuplexStream()
{
    if (closeStream(duplexStream) || stopJackStream(jackDuplexStream)) {
        qInfo().noquote() << QStringLiteral("Duplex stream for device %1 stopped.").arg(name);
    }
    return 0;
}

// A duplex stream answers for the input side whenever its handle is set; the plain input handle
// counts only without one.
bool AudioDevice::isInputStreamActive()
{
    if (jackClient) {
        JackStream* stream = jackDuplexStream ? jackDuplexStream : jackInputStream;
        return stream && jackClient->isStreamRunning(stream);
    }
    return isActive(duplexStream ? duplexStream : inputStream);
}

bool AudioDevice::isOutputStreamActive()
{
    if (jackClient) {
        return jackOutputStream && jackClient->isStreamRunning(jackOutputStream);
    }
    return isActive(outputStream);
}

bool AudioDevice::isDuplexStreamActive()
{
    if (jackClient) {
        return jackDuplexStream && jackClient->isStreamRunning(jackDuplexStream);
    }
    return isActive(duplexStream);
}

bool AudioDevice::hasInputs()
{
    return maxInputChannels > 0;
}

bool AudioDevice::hasOutputs()
{
    return maxOutputChannels > 0;
}

bool AudioDevice::isJackDevice() const
{
    return jackClient != nullptr;
}

float AudioDevice::getBlockDuration()
{
    return blockDuration;
}

int AudioDevice::setBlockDuration(float seconds)
{
    blockDuration = seconds;
    return 0;
}

// Answers paContinue whatever the consumers return, so the stream runs until it is stopped from
// outside.
int AudioDevice::inputCallback(const void* input, void* output, unsigned long frameCount,
                               const PaStreamCallbackTimeInfo* timeInfo, PaStreamCallbackFlags statusFlags,
                               void* userData)
{
    AudioDevice* device = static_cast<AudioDevice*>(userData);
    // The taps get the captured block before any consumer runs.
    device->feedDebugTaps(input, frameCount);
    device->callAll(device->inputCallbacks, input, output, frameCount, timeInfo, statusFlags);
    return paContinue;
}

// Feeds no debug taps: the stream is opened without input parameters, so there is no captured
// block to write.
int AudioDevice::outputCallback(const void* input, void* output, unsigned long frameCount,
                                const PaStreamCallbackTimeInfo* timeInfo, PaStreamCallbackFlags statusFlags,
                                void* userData)
{
    AudioDevice* device = static_cast<AudioDevice*>(userData);
    device->callAll(device->outputCallbacks, input, output, frameCount, timeInfo, statusFlags);
    return paContinue;
}

// Both lists get the same two buffers, so an input consumer sees a real output pointer here,
// unlike in an input-only stream. A function registered in both lists runs twice per block.
int AudioDevice::duplexCallback(const void* input, void* output, unsigned long frameCount,
                                const PaStreamCallbackTimeInfo* timeInfo, PaStreamCallbackFlags statusFlags,
                                void* userData)
{
    AudioDevice* device = static_cast<AudioDevice*>(userData);
    device->feedDebugTaps(input, frameCount);
    // Inputs first, so a consumer that plays what was just captured sees this cycle's input.
    device->callAll(device->inputCallbacks, input, output, frameCount, timeInfo, statusFlags);
    device->callAll(device->outputCallbacks, input, output, frameCount, timeInfo, statusFlags);
    return paContinue;
}

// The fixed -1 lets a start method record its reason and leave in one return statement. The
// recorded text has the form "method: text".
int AudioDevice::startFailed(const QString& method, const QString& text)
{
    setLastError(method + QStringLiteral(": ") + text, kErrorCode, LogLevel::Critical);
    return -1;
}

// The reference selects which of the three JACK handles is written. The kind arrives as an int
// because the header only forward-declares JackStream, and an enum nested in an incomplete class
// cannot be named there.
int AudioDevice::startJackStream(JackStream*& stream, int kind, int sampleRate, const QString& method)
{
    const auto streamKind = static_cast<JackStream::Kind>(kind);
    const QString kindName = streamKind == JackStream::Kind::Input ? QStringLiteral("Input")
        : streamKind == JackStream::Kind::Output                   ? QStringLiteral("Output")
                                                                   : QStringLiteral("Duplex");
    const QString formatText = streamKind == JackStream::Kind::Duplex ? QStringLiteral("Duplex format not supported")
                                                                      : QStringLiteral("Format not supported");
    JackClient::StartError error = JackClient::StartError::None;
    QString errorText;
    // The handle takes the return value before error is looked at. Since stopJackStream treats a
    // non-null handle as a stream to stop, this relies on getting null from a failed start.
    stream = jackClient->startStream(this, streamKind, sampleRate, framesPerBuffer(sampleRate), error, errorText);
    // There is no default: a new StartError value without its own case would run on into the
    // success lines below.
    switch (error) {
    case JackClient::StartError::None:
        break;
    case JackClient::StartError::NoDevice:
        return startFailed(method, QStringLiteral("Could not get device info"));
    case JackClient::StartError::ChannelCount:
        // Same wording as PortAudio's text for paInvalidChannelCount, so a failure reads alike for
        // both back ends; the sample rate case does the same.
        return startFailed(method, QStringLiteral("%1: Invalid number of channels").arg(formatText));
    case JackClient::StartError::SampleRate:
        return startFailed(method, QStringLiteral("%1: Invalid sample rate").arg(formatText));
    case JackClient::StartError::Failed:
        return startFailed(method, errorText);
    }
    this->sampleRate = sampleRate;
    qInfo().noquote() << QStringLiteral("%1 stream for device %2 started.").arg(kindName, name);
    qInfo().noquote() << QStringLiteral("%1 stream buffer duration: %2 ms").arg(kindName, milliseconds(blockDuration));
    qInfo().noquote() << QStringLiteral("%1 stream sample rate: %2 Hz").arg(kindName).arg(sampleRate);
    return 0;
}

// jackClient is used only once a stream exists, so PortAudio devices, where it is null, can pass
// through here on every stop.
bool AudioDevice::stopJackStream(JackStream*& stream)
{
    if (!stream) {
        return false;
    }
    jackClient->stopStream(stream);
    stream = nullptr;
    return true;
}

// The direction follows from which parameter pointer is null. The handle is passed by reference,
// so the member itself is filled, or cleared again on failure.
int AudioDevice::openAndStart(PaStream*& stream, const PaStreamParameters* input, const PaStreamParameters* output,
                              int sampleRate, unsigned long flags, PaStreamCallback* callback, const QString& method)
{
    const PortAudioApi& pa = PortAudioApi::current();
    PaError result = pa.openStream(&stream, input, output, sampleRate, framesPerBuffer(sampleRate), flags, callback,
                                   this);
    if (result != paNoError) {
        stream = nullptr;
        return startFailed(method, QStringLiteral("Pa_OpenStream failed: %1").arg(paErrorText(result)));
    }
    result = pa.startStream(stream);
    if (result != paNoError) {
        // An opened stream that never ran would otherwise stay open until PortAudio ends.
        closeStream(stream);
        // closeStream keeps PortAudio's results to itself, so result is still the error of the
        // start.
        return startFailed(method, QStringLiteral("Pa_StartStream failed: %1").arg(paErrorText(result)));
    }
    return 0;
}

// Worked out anew at each start from the current blockDuration. Going through sourceFrameCount
// gives the same block size as any other caller with the same rate and duration.
int AudioDevice::framesPerBuffer(int sampleRate) const
{
    return APBaseNode::sourceFrameCount(sampleRate, blockDuration);
}

bool AudioDevice::isActive(PaStream* stream) const
{
    // The null test comes first, so PortAudio is never asked about a missing stream.
    return stream && PortAudioApi::current().isStreamActive(stream) != 0;
}

bool AudioDevice::closeStream(PaStream*& stream)
{
    if (!stream) {
        return false;
    }
    const PortAudioApi& pa = PortAudioApi::current();
    // Abort, not stop: buffers still queued are of no use once the graph is rebuilt.
    if (pa.isStreamActive(stream) == 1) {
        pa.abortStream(stream);
    }
    // Needed for an inactive stream too: one that was opened but never ran still holds its
    // resources.
    pa.closeStream(stream);
    // The closed stream's pointer is no longer valid; clearing it makes a second stop return false
    // instead of closing it again.
    stream = nullptr;
    return true;
}

void AudioDevice::feedDebugTaps(const void* input, unsigned long frameCount)
{
    // Runs for each captured block, so it leaves at once while the writer is disabled.
    if (!input || !debugWriter->isEnabled()) {
        return;
    }
    // The streams are opened non-interleaved, so input points to an array with one sample buffer
    // per channel, not to the samples themselves.
    const float* const* channels = static_cast<const float* const*>(input);
    const int sampleCount = static_cast<int>(frameCount);
    debugWriter->writeSamples(AudioDebugWriter::Tap::PACallbackCH1, channels[0], sampleCount);
    // A mono device supplies a single channel pointer, and channels[1] would lie past the array.
    // maxInputChannels can be relied on because the PortAudio start refuses a stream with another
    // count.
    if (maxInputChannels >= 2) {
        debugWriter->writeSamples(AudioDebugWriter::Tap::PACallbackCH2, channels[1], sampleCount);
    }
}

void AudioDevice::callAll(const QList<CallbackEntry>& entries, const void* input, void* output,
                          unsigned long frameCount, const PaStreamCallbackTimeInfo* timeInfo,
                          PaStreamCallbackFlags statusFlags)
{
    // Return values are ignored: one consumer asking to abort must not end the others' stream.
    for (const CallbackEntry& entry : entries) {
        // Passes the device, not entry.userData; a consumer written to expect its own pointer here
        // would cast the wrong object.
        entry.callback(input, output, frameCount, timeInfo, statusFlags, this);
    }
}
