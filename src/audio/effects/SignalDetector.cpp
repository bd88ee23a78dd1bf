/*
 * Turns a stream of block peaks into single signal and silence events. Each block is reduced to a
 * peak in dB, which starts, continues or ends two timed waits, one per threshold; a wait that runs
 * its full duration gives an event unless the same one was reported last. Time comes only from the
 * caller, so waits advance only when blocks arrive.
 */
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
    // The exchange consumes the request, so one reset acts once, and it runs before the level is
    // judged so that this block can already start a new wait.
    if (m_isResetRequested.exchange(false, std::memory_order_acquire)) {
        m_reported = Event::None;
        m_signal.isActive = false;
        m_silence.isActive = false;
    }
    Event event = Event::None;
    const double level = peakDb;
    if (level > m_signalThresholdDb.load(std::memory_order_relaxed)) {
        // hasLasted stands first because it also starts and renews the wait, which must happen
        // even when the signal was already reported.
        if (hasLasted(m_signal, nowMs, m_signalDurationS.load(std::memory_order_relaxed))
            && m_reported != Event::Signal) {
            m_reported = event = Event::Signal;
        }
        m_silence.isActive = false;
    } else {
        m_signal.isActive = false;
    }
    // Both comparisons are strict, so a level equal to a threshold counts as not past it. Should
    // the silence threshold lie above the signal threshold, a level between them restarts both
    // waits on each block and neither event comes.
    if (level < m_silenceThresholdDb.load(std::memory_order_relaxed)) {
        if (hasLasted(m_silence, nowMs, m_silenceDurationS.load(std::memory_order_relaxed))
            && m_reported != Event::Silence) {
            m_reported = event = Event::Silence;
        }
        m_signal.isActive = false;
    } else {
        m_silence.isActive = false;
    }
    return event;
}

bool SignalDetector::hasLasted(Candidate& candidate, qint64 nowMs, double durationS)
{
    // The first block only starts the clock, so even a duration of 0 needs a second block. With 1
    // s and a start at 5000 ms, the first true comes at 6000 ms or later.
    if (!candidate.isActive) {
        candidate.isActive = true;
        candidate.sinceMs = nowMs;
        return false;
    }
    if (static_cast<double>(nowMs - candidate.sinceMs) < durationS * 1000.0) {
        return false;
    }
    // Reported at most once per duration while the level stays.
    candidate.sinceMs = nowMs;
    return true;
}

float SignalDetector::blockPeakDb(const float* samples, qsizetype byteCount, int channelCount, int frameCount)
{
    // The block may be shorter than its counts claim: only the samples it holds are read.
    if (samples == nullptr || channelCount <= 0 || frameCount <= 0) {
        return kEmptyBlockDb;
    }
    // Whole frames only: 1000 bytes of stereo floats hold 125 frames, and a trailing partial frame
    // is dropped.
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
