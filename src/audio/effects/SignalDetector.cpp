#include "audio/effects/SignalDetector.h"

#include <algorithm>
#include <cmath>

#include "audio/graph/LevelConversion.h"

namespace {

constexpr float kEmptyBlockDb = -200.0F;

// An Inf would read as a peak that never ends: a broken sample counts as silence instead.
float finiteMagnitude(float sample)
{
    return std::isfinite(sample) ? std::fabs(sample) : 0.0F;
}

} // namespace

SignalDetector::Event SignalDetector::addBlock(const float* samples, qsizetype byteCount, int channelCount,
                                               int frameCount, qint64 nowMs)
{
    return addLevel(blockPeakDb(samples, byteCount, channelCount, frameCount), nowMs);
}

SignalDetector::Event SignalDetector::addLevel(float peakDb, qint64 nowMs)
{
    if (m_isResetRequested.exchange(false, std::memory_order_acquire)) {
        m_reported = Event::None;
        m_isSignalCandidate = false;
        m_isSilenceCandidate = false;
    }
    Event event = Event::None;
    const double level = peakDb;
    if (level > m_signalThresholdDb.load(std::memory_order_relaxed)) {
        if (!m_isSignalCandidate) {
            m_isSignalCandidate = true;
            m_signalSinceMs = nowMs;
        } else if (static_cast<double>(nowMs - m_signalSinceMs)
                   >= m_signalDurationS.load(std::memory_order_relaxed) * 1000.0) {
            if (m_reported != Event::Signal) {
                m_reported = Event::Signal;
                event = Event::Signal;
            }
            m_signalSinceMs = nowMs;
        }
        m_isSilenceCandidate = false;
    } else {
        m_isSignalCandidate = false;
    }

    if (level < m_silenceThresholdDb.load(std::memory_order_relaxed)) {
        if (!m_isSilenceCandidate) {
            m_isSilenceCandidate = true;
            m_silenceSinceMs = nowMs;
        } else if (static_cast<double>(nowMs - m_silenceSinceMs)
                   >= m_silenceDurationS.load(std::memory_order_relaxed) * 1000.0) {
            if (m_reported != Event::Silence) {
                m_reported = Event::Silence;
                event = Event::Silence;
            }
            m_silenceSinceMs = nowMs;
        }
        m_isSignalCandidate = false;
    } else {
        m_isSilenceCandidate = false;
    }
    return event;
}

float SignalDetector::blockPeakDb(const float* samples, qsizetype byteCount, int channelCount, int frameCount)
{
    // The block may be shorter than its counts claim: only the samples it holds are read.
    if (samples == nullptr || channelCount <= 0 || frameCount <= 0) {
        return kEmptyBlockDb;
    }
    const qsizetype framesHeld = byteCount / (static_cast<qsizetype>(channelCount) * qsizetype(sizeof(float)));
    const qsizetype frames = std::min<qsizetype>(frameCount, framesHeld);
    if (frames <= 0) {
        return kEmptyBlockDb;
    }
    const int channelsRead = channelCount == 2 ? 2 : 1;
    float peak = 0.0F;
    for (qsizetype frame = 0; frame < frames; ++frame) {
        const float* first = samples + frame * channelCount;
        for (int channel = 0; channel < channelsRead; ++channel) {
            peak = std::max(peak, finiteMagnitude(first[channel]));
        }
    }
    return linearToLog(peak);
}
