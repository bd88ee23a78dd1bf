// The signal and silence detection on the blocks that go to the stations: the detector runs
// on the processing thread with each block, and only a completed detection crosses to the
// engine's thread.

#include "engine/StationEngine.h"

#include <chrono>

#include "audio/effects/SignalDetector.h"
#include "audio/graph/APSignalSinkNode.h"

void StationEngine::applySignalDetectionSettings()
{
    const SettingsManager::AudioSettings& audio = SettingsManager::instance()->audioSettings;
    m_signalDetector->setSignalThreshold(audio.signalThreshold);
    m_signalDetector->setSilenceThreshold(audio.silenceThreshold);
    m_signalDetector->setSignalDuration(audio.signalDuration);
    m_signalDetector->setSilenceDuration(audio.silenceDuration);
    // The next signal or silence is reported afresh under the new values.
    m_signalDetector->reset();
}

void StationEngine::watchStreamingLevel()
{
    auto* sink = node<APSignalSinkNode>(QStringLiteral("streaming signal sink"));
    if (sink == nullptr) {
        return;
    }
    // Direct, so each block is measured on the processing thread without a queued call of
    // its own; the sink's own context ends the connection with the sink. The engine outlives
    // every graph it builds.
    connect(
        sink, &APSignalSinkNode::newAudioDataAvailableSignal, sink,
        [this, detector = m_signalDetector](const QByteArray& pcm, int channelCount, int frameCount) {
            const qint64 nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count();
            const SignalDetector::Event event =
                detector->addBlock(reinterpret_cast<const float*>(pcm.constData()), pcm.size(), channelCount,
                                   frameCount, nowMs);
            if (event == SignalDetector::Event::None) {
                return;
            }
            QMetaObject::invokeMethod(
                this,
                [this, event] {
                    if (event == SignalDetector::Event::Signal) {
                        emit signalDetected();
                    } else {
                        emit silenceDetected();
                    }
                },
                Qt::QueuedConnection);
        },
        Qt::DirectConnection);
}
