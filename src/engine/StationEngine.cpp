// The engine's device layer and processing thread: made at start, and ended in the order that
// keeps every device callback away from a node that is going.

#include "engine/StationEngine.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include <QDebug>
#include <QThread>

#include "audio/devices/AudioDevice.h"
#include "audio/devices/PortAudioWrapper.h"
#include "audio/devices/Recorder.h"
#include "audio/effects/APVst3FxNode.h"
#include "audio/effects/SignalDetector.h"
#include "audio/graph/AudioProcessor.h"
#include "encoders/Encoder.h"
#include "link/RavixSourceServer.h"
#include "platform/RealtimePriority.h"

namespace {

// How long the close waits for the device streams to stop. A working device stops well within
// a second; a stream whose JACK server died while a new one came up under the same name never
// returns from its close, since PortAudio waits for a process cycle the new server never runs.
constexpr int kDeviceStopTimeoutMs = 5000;

// Stops every stream of the device, then empties its callback lists: a running callback has
// returned once its stream is stopped, so no list changes under it.
void stopDeviceStreams(AudioDevice* device)
{
    // PortAudio returns from a stop only after a running callback has returned.
    device->stopInputStream();
    device->stopOutputStream();
    device->clearInputCallbacks();
    device->clearOutputCallbacks();
}

// What the thread that stops the streams tells the closing engine, which may stop waiting
// for it; shared, so it outlives whichever of the two ends last.
struct DeviceStopProgress
{
    std::mutex mutex;
    std::condition_variable finished;
    // Guarded by mutex.
    bool isDone = false;
    QString deviceName;
};

} // namespace

std::atomic<bool> StationEngine::shuttingDown{false};

StationEngine::StationEngine(QObject* parent)
    : QObject(parent)
    , m_signalDetector(std::make_shared<SignalDetector>())
{
    m_fileSplitTimer.setTimerType(Qt::PreciseTimer);
}

StationEngine::~StationEngine()
{
    // The order of the window's close: the recording ends with the audio still flowing, then
    // the stations, then the audio.
    shutDownRecording();
    releaseRecordingEncoder();
    shutDownStations();
    shutDownAudio();
    delete m_recorder;
}

void StationEngine::openAudioDevices(const SettingsManager::AudioSettings& audio, const QString& cacheFilePath)
{
    m_portAudioWrapper = new PortAudioWrapper(nullptr, static_cast<float>(audio.globalAudioBufferDuration));
    m_portAudioWrapper->setASIOEnabled(audio.enableASIO);
    m_portAudioWrapper->setDirectSoundEnabled(audio.enableDirectSound);
    m_portAudioWrapper->setProbeCacheFilePath(cacheFilePath);
    m_portAudioWrapper->init();
    m_portAudioWrapper->evalAvailableDevices(false, false);
    m_portAudioWrapper->printProbeCache();
}

void StationEngine::startAudioProcessorThread(const SettingsManager::AudioSettings& audio)
{
    m_audioProcessorThread = new QThread;
    m_audioProcessorThread->setObjectName(QStringLiteral("Audio Processor Thread"));
    m_audioProcessor = new AudioProcessor(static_cast<float>(audio.globalAudioBufferDuration));
    m_audioProcessor->moveToThread(m_audioProcessorThread);
    m_audioProcessorThread->start(QThread::TimeCriticalPriority);
    // Time-critical means something on Linux only through a real-time policy, which the
    // thread has to ask for itself.
    QMetaObject::invokeMethod(
        m_audioProcessor, [] { RealtimePriority::applyToCurrentThread(); }, Qt::BlockingQueuedConnection);
}

void StationEngine::shutDownAudio()
{
    if (m_audioIsShutDown) {
        return;
    }
    m_audioIsShutDown = true;
    // Set before the stop: from here a device callback touches neither a node nor the engine,
    // so the graph may go even while a stream has not stopped.
    shuttingDown = true;
    const bool haveStreamsStopped = stopAllDeviceStreamsWithin(kDeviceStopTimeoutMs);
    input1CallbackNode = nullptr;
    input2CallbackNode = nullptr;
    monitorCallbackNode = nullptr;
    if (m_ravixSourceServer) {
        m_ravixSourceServer->setSourceNode(nullptr);
    }
    emptyVst3Rack();
    if (m_audioProcessor) {
        // Destroys the nodes on the running thread, then the thread ends.
        m_audioProcessor->reset();
    }
    m_nodes.clear();
    if (m_audioProcessorThread) {
        m_audioProcessorThread->quit();
        m_audioProcessorThread->wait();
    }
    delete m_audioProcessor;
    m_audioProcessor = nullptr;
    delete m_audioProcessorThread;
    m_audioProcessorThread = nullptr;
    if (haveStreamsStopped) {
        delete m_portAudioWrapper;
    }
    // Otherwise the thread still inside PortAudio uses the wrapper's devices, and ending
    // PortAudio under it could hang the close again: both are left to the end of the process.
    m_portAudioWrapper = nullptr;
}

void StationEngine::stopAllDeviceStreams()
{
    if (!m_portAudioWrapper) {
        return;
    }
    for (AudioDevice* device : std::as_const(m_portAudioWrapper->devices)) {
        stopDeviceStreams(device);
    }
}

bool StationEngine::stopAllDeviceStreamsWithin(int timeoutMs)
{
    if (!m_portAudioWrapper) {
        return true;
    }
    auto progress = std::make_shared<DeviceStopProgress>();
    // The same stops in the same order as stopAllDeviceStreams, on a thread of their own; this
    // one waits and does nothing else meanwhile, so PortAudio is still used by one thread at a
    // time. Devices and wrapper are left alive for good if the thread does not come back.
    const auto stopAll = [devices = m_portAudioWrapper->devices, progress] {
        for (AudioDevice* device : devices) {
            {
                const std::lock_guard<std::mutex> lock(progress->mutex);
                progress->deviceName = device->name;
            }
            stopDeviceStreams(device);
        }
        {
            const std::lock_guard<std::mutex> lock(progress->mutex);
            progress->isDone = true;
        }
        progress->finished.notify_all();
    };
    try {
        std::thread(stopAll).detach();
    } catch (const std::system_error& error) {
        // A program at its limit of threads stops them on this one, without the bound, rather
        // than end in the exception once the recording and the settings are saved.
        qWarning("No thread could be started to stop the audio devices (%s); stopping them here", error.what());
        stopAll();
    }

    std::unique_lock<std::mutex> lock(progress->mutex);
    const auto isDone = [&progress] { return progress->isDone; };
    if (progress->finished.wait_for(lock, std::chrono::milliseconds(timeoutMs), isDone)) {
        return true;
    }
    qWarning().noquote() << QStringLiteral("The streams of audio device %1 did not stop within %2 s; the program "
                                           "closes without them, and PortAudio is left as it is")
                                .arg(progress->deviceName)
                                .arg(timeoutMs / 1000);
    return false;
}

bool StationEngine::connectNodes(APBaseNode* source, int sourcePort, APBaseNode* destination, int destinationPort)
{
    if (!source || !destination) {
        qWarning() << "Cannot connect a node that was not built";
        return false;
    }
    return m_audioProcessor->connectNodes(source, sourcePort, destination, destinationPort)
           == AudioProcessor::NoError;
}

void StationEngine::clearNodes()
{
    m_audioProcessor->reset();
    m_nodes.clear();
    input1CallbackNode = nullptr;
    input2CallbackNode = nullptr;
    monitorCallbackNode = nullptr;
}

void StationEngine::emptyVst3Rack()
{
    if (auto* rack = node<APVst3FxNode>(QStringLiteral("vst3 rack"))) {
        rack->removeAllPlugins();
    }
}
