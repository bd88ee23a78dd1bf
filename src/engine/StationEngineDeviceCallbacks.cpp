// The device callbacks that feed the graph's input sources and play its monitor sink, the
// restart of the device streams, and what the engine reports when a JACK input comes and goes.

#include "engine/StationEngine.h"

#include <cstring>
#include <vector>

#include <QDebug>

#include <portaudio.h>

#include "audio/devices/AudioDevice.h"
#include "audio/devices/PortAudioWrapper.h"
#include "audio/graph/APBufferSinkNode.h"
#include "audio/graph/APBufferSourceNode.h"
#include "core/AudioDebugWriter.h"
#include "core/RingBuffer.h"

namespace {

// The user data of the last entry of this callback in the list, or null.
void* ownEntry(const QList<AudioDevice::CallbackEntry>& entries, PaStreamCallback* self)
{
    void* userData = nullptr;
    for (const AudioDevice::CallbackEntry& entry : entries) {
        if (entry.callback == self) {
            // The loop runs on after a match, which is what makes a later entry win. A match whose
            // user data is null looks to the callers like no match at all.
            userData = entry.userData;
        }
    }
    return userData;
}

// The buffer is planar: output points to channelCount pointers, each to frameCount floats.
// All-zero bytes are 0.0f, so clearing 256 frames means 1024 bytes per channel. A null output is
// ignored, so callers need not test it first.
void fillSilence(void* output, int channelCount, unsigned long frameCount)
{
    if (!output) {
        return;
    }
    float* const* channels = static_cast<float* const*>(output);
    for (int channel = 0; channel < channelCount; ++channel) {
        std::memset(channels[channel], 0, frameCount * sizeof(float));
    }
}

// Input callbacks: copy the block into the source node and wake the processing thread's period.
int feedInput(int inputNumber, PaStreamCallback* self, const void* input, unsigned long frameCount,
              PaStreamCallbackFlags statusFlags, void* userData)
{
    // Tested before userData is touched: once the flag is set, neither the device nor its node is
    // read here. The stream itself keeps running.
    if (StationEngine::shuttingDown) {
        return paContinue;
    }
    // The flags are only logged and the block still goes to the node, unlike in monitorCallback,
    // which plays silence for a flagged block.
    if (statusFlags != 0) {
        qDebug().noquote() << QStringLiteral("cb%1 status flag: %2").arg(inputNumber).arg(statusFlags);
    }
    // The stream's user data is the device. Its callback list leads on to the node, and self picks
    // the entry, so both inputs can share one device.
    auto* device = static_cast<AudioDevice*>(userData);
    const QList<AudioDevice::CallbackEntry>& entries = device->inputCallbacks;
    void* entryData = ownEntry(entries, self);
    if (!entryData) {
        qDebug().noquote() << QStringLiteral("input%1Callback NOT found").arg(inputNumber);
        return paContinue;
    }
    // The entry holds the address of a node pointer, not the node. It is read again for every
    // block, so a pointer that was changed or set to null counts from the next block on.
    APBufferSourceNode* node = *static_cast<APBufferSourceNode**>(entryData);
    if (!node || !node->isActive() || !input) {
        return paContinue;
    }
    const float* const* channels = static_cast<const float* const*>(input);
    AudioDebugWriter* debugWriter = AudioDebugWriter::instance();
    if (debugWriter->isEnabled()) {
        const bool first = inputNumber == 1;
        debugWriter->writeSamples(first ? AudioDebugWriter::Tap::Input1CallbackCH1
                                        : AudioDebugWriter::Tap::Input2CallbackCH1,
                                  channels[0], static_cast<int>(frameCount));
        // A mono device delivers one channel pointer, so channels[1] may be read only from two
        // channels up.
        if (device->maxInputChannels >= 2) {
            debugWriter->writeSamples(first ? AudioDebugWriter::Tap::Input1CallbackCH2
                                            : AudioDebugWriter::Tap::Input2CallbackCH2,
                                      channels[1], static_cast<int>(frameCount));
        }
    }
    // The block is written before processing is requested, so the period that is woken finds it in
    // the node.
    node->writeAudioData(channels, static_cast<int>(frameCount));
    node->requestProcessing();
    return paContinue;
}

} // namespace

// Passes its own address as the key for the entry lookup, so it must be the same function that was
// entered in the device's inputCallbacks.
int StationEngine::input1Callback(const void* input, void*, unsigned long frameCount, const PaStreamCallbackTimeInfo*,
                               PaStreamCallbackFlags statusFlags, void* userData)
{
    return feedInput(1, &StationEngine::input1Callback, input, frameCount, statusFlags, userData);
}

int StationEngine::input2Callback(const void* input, void*, unsigned long frameCount, const PaStreamCallbackTimeInfo*,
                               PaStreamCallbackFlags statusFlags, void* userData)
{
    return feedInput(2, &StationEngine::input2Callback, input, frameCount, statusFlags, userData);
}

// Fills the output on every path, because PortAudio plays whatever the buffer holds on return. The
// block is taken from the sink's rings only when each of them has enough data; otherwise silence
// goes out and nothing is consumed.
int StationEngine::monitorCallback(const void*, void* output, unsigned long frameCount, const PaStreamCallbackTimeInfo*,
                                PaStreamCallbackFlags statusFlags, void* userData)
{
    auto* device = static_cast<AudioDevice*>(userData);
    const int outputCount = device->maxOutputChannels;
    if (statusFlags != 0) {
        qDebug().noquote() << QStringLiteral("monitorCallback status flag: %1").arg(statusFlags);
        fillSilence(output, outputCount, frameCount);
        return paContinue;
    }
    const QList<AudioDevice::CallbackEntry>& entries = device->outputCallbacks;
    void* entryData = ownEntry(entries, &StationEngine::monitorCallback);
    if (!entryData) {
        qDebug() << "AudioMonitorCallbackData cbData NOT found";
        fillSilence(output, outputCount, frameCount);
        return paContinue;
    }
    // Tested before the entry is followed to the node, so the sink is not touched once shutdown
    // has begun.
    if (shuttingDown) {
        fillSilence(output, outputCount, frameCount);
        return paContinue;
    }
    APBufferSinkNode* node = *static_cast<APBufferSinkNode**>(entryData);
    std::vector<RingBuffer>* rings = node ? node->getRingBuffers() : nullptr;
    if (!rings || rings->empty() || !output) {
        fillSilence(output, outputCount, frameCount);
        return paContinue;
    }
    // The rings count bytes per channel: 480 frames of 4-byte floats need 1920 bytes in each ring.
    const int byteCount = static_cast<int>(frameCount * sizeof(float));
    // The block's duration in seconds becomes microseconds: 0.01 s gives 10000. The limit applies
    // to each ring's wait, not to the loop as a whole.
    const unsigned timeoutMicroseconds = static_cast<unsigned>(device->getBlockDuration() * 1000000.0f);
    const bool mayWait = !device->isJackDevice();
    for (RingBuffer& ring : *rings) {
        // JACK's process thread must never wait: a block the graph has not made yet is played
        // as silence there, and the next one finds it. A timeout of 0 would wait without limit.
        const bool isReady = mayWait ? rb_wait(&ring, byteCount, timeoutMicroseconds > 0 ? timeoutMicroseconds : 1) == 0
                                     : rb_data_available(&ring) >= byteCount;
        if (!isReady) {
            if (mayWait) {
                qDebug().noquote() << QStringLiteral("Monitor: %1 frames Missed").arg(frameCount);
            }
            // One ring that is short silences all channels. No ring has been read at this point,
            // so they stay level with each other for the next block.
            fillSilence(output, outputCount, frameCount);
            return paContinue;
        }
    }
    // One step under the sink's lock: a block the graph writes between the reads of two rings
    // overwrites the oldest block of a full ring but not of one just read, and left and right
    // would play a block apart from then on. Rings no pair routes are consumed alongside, so
    // they cannot fall out of step either; what nothing routes is silence.
    if (!node->readAudioData(static_cast<float* const*>(output), outputCount, static_cast<int>(frameCount))) {
        fillSilence(output, outputCount, frameCount);
    }
    return paContinue;
}

// Finds the devices of the nodes present in the graph, reinitialises PortAudio, then starts one
// stream per device. The device pointers are taken before reinit() and used after it, so reinit()
// has to keep those objects alive.
void StationEngine::restartAudioStreams()
{
    if (!m_portAudioWrapper) {
        qCritical() << "PortAudioWrapper is null";
        return;
    }
    const SettingsManager::AudioSettings& audio = SettingsManager::instance()->audioSettings;
    AudioDevice* input1Device = nullptr;
    AudioDevice* input2Device = nullptr;
    AudioDevice* monitorDevice = nullptr;
    if (findNode(QStringLiteral("input1"))) {
        input1Device = m_portAudioWrapper->getDevice(audio.input1.deviceName, 0);
        if (!input1Device) {
            qWarning() << "Input1 device not found:" << audio.input1.deviceName;
        }
    }
    if (findNode(QStringLiteral("input2"))) {
        input2Device = m_portAudioWrapper->getDevice(audio.input2.deviceName, 0);
        if (!input2Device) {
            qWarning() << "Input2 device not found:" << audio.input2.deviceName;
        }
    }
    if (findNode(QStringLiteral("monitor"))) {
        monitorDevice = m_portAudioWrapper->getDevice(audio.monitor.deviceName, 1);
        if (!monitorDevice) {
            qWarning() << "Monitor device not found:" << audio.monitor.deviceName;
        }
    }
    // A monitor alone does not bring about a restart: without an input device the method ends
    // before reinit() and leaves the streams as they are.
    if (!input1Device && !input2Device) {
        qDebug() << "No active audio devices to restart";
        return;
    }
    if (m_portAudioWrapper->reinit() != 0) {
        qCritical() << "Failed to reinitialize PortAudio:" << m_portAudioWrapper->getLastErrorMessage();
        return;
    }
    const bool ditherOff = audio.disableDithering;
    if (input1Device) {
        // A device that is both input and monitor gets one duplex stream in place of two. With
        // input1 on A and both input2 and monitor on B, A starts as input and B as duplex. A
        // failed start is logged and the remaining devices are still tried.
        if (input1Device == monitorDevice) {
            if (input1Device->startDuplexStream(input1Device->sampleRate, ditherOff) != 0) {
                qCritical() << "Failed to restart input1 duplex stream:" << input1Device->name;
            }
        } else if (input1Device->startInputStream(input1Device->sampleRate, ditherOff) != 0) {
            qCritical() << "Failed to restart input1 stream:" << input1Device->name;
        }
    }
    // If both inputs use one device, the branch above has already started it, and a second start
    // is skipped.
    if (input2Device && input2Device != input1Device) {
        if (input2Device == monitorDevice) {
            if (input2Device->startDuplexStream(input2Device->sampleRate, ditherOff) != 0) {
                qCritical() << "Failed to restart input2 duplex stream:" << input2Device->name;
            }
        } else if (input2Device->startInputStream(input2Device->sampleRate, ditherOff) != 0) {
            qCritical() << "Failed to restart input2 stream:" << input2Device->name;
        }
    }
    // Reached only by a monitor with a device of its own; a shared one already plays through the
    // duplex stream of an input.
    if (monitorDevice && monitorDevice != input1Device && monitorDevice != input2Device) {
        if (monitorDevice->startOutputStream(monitorDevice->sampleRate) != 0) {
            qCritical() << "Failed to restart monitor stream:" << monitorDevice->name;
        }
    }
    qDebug() << "Audio streams restarted";
}

// The stored text is also the mark that the input is lost, which reportAudioInputRestored tests. A
// second loss before the return replaces the text and is signalled again.
void StationEngine::reportAudioInputLost(const QString& reason)
{
    m_audioInputLostText = tr("Audio input lost: %1. The stations go on with silence until it is back.").arg(reason);
    emit audioInputLostSignal(m_audioInputLostText);
}

void StationEngine::reportAudioInputRestored()
{
    // Without a reported loss there is nothing to take back, so repeated calls emit the signal
    // once per loss.
    if (m_audioInputLostText.isEmpty()) {
        return;
    }
    qInfo() << "Audio input is back";
    // Cleared before the signal, so a slot that calls this method again directly gets no second
    // signal.
    m_audioInputLostText.clear();
    emit audioInputRestoredSignal();
}
