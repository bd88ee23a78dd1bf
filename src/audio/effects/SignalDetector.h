#pragma once

#include <atomic>

#include <QtGlobal>

// Signal and silence detection on a stream's blocks: a signal is reported once the block peak
// has stayed above the signal threshold for the signal duration, silence once it has stayed
// below the silence threshold for the silence duration; each is reported once until the other
// one (or a reset) comes. A level between the thresholds ends both waits and keeps what was
// reported. The blocks come from one thread at a time (the processing thread), which also
// gives the time; the values and the reset may be set from any thread.
class SignalDetector
{
public:
    enum class Event { None, Signal, Silence };

    // Both thresholds in dB of the block peak, both durations in seconds.
    void setSignalThreshold(double dB) { m_signalThresholdDb.store(dB, std::memory_order_relaxed); }
    void setSilenceThreshold(double dB) { m_silenceThresholdDb.store(dB, std::memory_order_relaxed); }
    void setSignalDuration(double seconds) { m_signalDurationS.store(seconds, std::memory_order_relaxed); }
    void setSilenceDuration(double seconds) { m_silenceDurationS.store(seconds, std::memory_order_relaxed); }
    // The next signal or silence is reported afresh, from the next block on.
    void reset() { m_isResetRequested.store(true, std::memory_order_release); }

    // One block of frameCount frames of channelCount interleaved floats, of which only the
    // byteCount bytes held are read, at nowMs of a steady clock; the event it completes.
    Event addBlock(const float* samples, qsizetype byteCount, int channelCount, int frameCount, qint64 nowMs);
    // The same for a block whose peak is already known.
    Event addLevel(float peakDb, qint64 nowMs);

    // The block's peak in dB as the level meter reads it: the louder of the first two
    // channels, the first channel alone for any other count, a sample that is not finite as
    // silence, and -200 dB for an empty block.
    static float blockPeakDb(const float* samples, qsizetype byteCount, int channelCount, int frameCount);

private:
    // A level past one threshold, since sinceMs.
    struct Candidate {
        bool isActive = false;
        qint64 sinceMs = 0;
    };

    // Starts the candidate, or tells whether it has lasted the whole duration; each time it
    // has, the next duration starts.
    static bool hasLasted(Candidate& candidate, qint64 nowMs, double durationS);

    // Written from any thread, read by the blocks' thread.
    std::atomic<double> m_signalThresholdDb{-20.0};
    std::atomic<double> m_silenceThresholdDb{-40.0};
    std::atomic<double> m_signalDurationS{1.0};
    std::atomic<double> m_silenceDurationS{3.0};
    std::atomic<bool> m_isResetRequested{false};

    // The blocks' thread only.
    Event m_reported = Event::None;
    Candidate m_signal;
    Candidate m_silence;
};
