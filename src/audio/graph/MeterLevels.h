#pragma once

#include <array>
#include <atomic>
#include <cstdint>

// The peak and RMS of each block a signal sink passes, handed to the level meters without a
// queued block: the sink writes them into a short ring of atomics, and each meter takes what
// arrived since its last look on its own repaint timer. Nothing is measured while no meter
// reads. One writer (the processing thread), any number of readers on the GUI thread; owned
// jointly by the sink and its meters, so either may go first.
class MeterLevels
{
public:
    // Which samples a meter side shows: a channel, or the mean of the first two.
    enum class Source : int { Channel0 = 0, Channel1 = 1, MonoMix = 2 };
    static constexpr int kSourceCount = 3;

    // Linear levels: the largest block peak and the largest block RMS of each source among
    // the blocks taken; with one channel, or more than two, every source is channel 0.
    struct Reading {
        int blockCount = 0;
        std::array<float, kSourceCount> peak{};
        std::array<float, kSourceCount> rms{};
    };

    // A reader's place in the stream of blocks. GUI thread.
    struct Cursor {
        std::uint64_t nextBlock = 0;
    };

    MeterLevels();

    // GUI thread: a meter starts or stops reading; the first start skips what arrived before.
    void addReader(Cursor& cursor);
    void removeReader();
    // Processing thread: whether measuring the next block is worth it.
    bool hasReaders() const;

    // Processing thread, once per block: interleaved samples, frameCount × channelCount.
    void addBlock(const float* samples, int channelCount, int frameCount);

    // GUI thread: the blocks written since the cursor's last take, at most the ring's length.
    Reading take(Cursor& cursor) const;

private:
    // Twenty blocks of 50 ms: a second of blocks between two looks of a meter that stalls.
    static constexpr std::uint64_t kRingLength = 20;

    // A slot is being rewritten while its stamp is not its block's number.
    struct Slot {
        std::atomic<std::uint64_t> stamp{~std::uint64_t{0}};
        std::array<std::atomic<float>, kSourceCount> peak{};
        std::array<std::atomic<float>, kSourceCount> rms{};
    };

    // Written by the GUI thread, read by the processing thread.
    std::atomic<int> m_readerCount{0};

    // Written by the processing thread only; the count is published after its slot.
    std::array<Slot, kRingLength> m_ring;
    std::atomic<std::uint64_t> m_writtenCount{0};
};
