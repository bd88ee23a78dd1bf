/*
 * Measures each audio block into a ring slot and lets meters collect the maxima later without a
 * lock. addBlock stamps the slot as unfinished, stores the levels, stamps it with the block number
 * and then raises the written count. take walks from the reader's cursor to that count and checks
 * the stamp before and after copying, dropping a block whose slot changed meanwhile.
 */
#include "audio/graph/MeterLevels.h"

#include <algorithm>
#include <cmath>

namespace {

// The stamp of a slot the writer is filling: no block has this number.
constexpr std::uint64_t kSlotBeingWritten = ~std::uint64_t{0};

} // namespace

MeterLevels::MeterLevels() = default;

void MeterLevels::addReader(Cursor& cursor)
{
    // Starting at the current count keeps levels still in the ring out of this reader's first
    // take.
    cursor.nextBlock = m_writtenCount.load(std::memory_order_acquire);
    m_readerCount.fetch_add(1, std::memory_order_relaxed);
}

void MeterLevels::removeReader()
{
    m_readerCount.fetch_sub(1, std::memory_order_relaxed);
}

bool MeterLevels::hasReaders() const
{
    return m_readerCount.load(std::memory_order_relaxed) > 0;
}

void MeterLevels::addBlock(const float* samples, int channelCount, int frameCount)
{
    float peak[kSourceCount] = {0.0F, 0.0F, 0.0F};
    double sumSquares[kSourceCount] = {0.0, 0.0, 0.0};
    // Null samples, a channel count below one or a negative frame count become zero frames; the
    // block is still published, with zero levels.
    const int frames = samples && channelCount > 0 ? std::max(frameCount, 0) : 0;
    if (channelCount == 2) {
        for (int frame = 0; frame < frames; ++frame) {
            const float left = samples[2 * frame];
            const float right = samples[2 * frame + 1];
            // Opposite signals cancel here: 0.5 and -0.5 give channel peaks of 0.5 but a mix peak
            // of 0.
            const float mix = (left + right) * 0.5F;
            peak[0] = std::max(peak[0], std::fabs(left));
            peak[1] = std::max(peak[1], std::fabs(right));
            peak[2] = std::max(peak[2], std::fabs(mix));
            sumSquares[0] += static_cast<double>(left) * left;
            sumSquares[1] += static_cast<double>(right) * right;
            sumSquares[2] += static_cast<double>(mix) * mix;
        }
    } else {
        for (int frame = 0; frame < frames; ++frame) {
            const float value = samples[static_cast<std::size_t>(frame) * static_cast<std::size_t>(channelCount)];
            peak[0] = std::max(peak[0], std::fabs(value));
            sumSquares[0] += static_cast<double>(value) * value;
        }
        peak[1] = peak[2] = peak[0];
        sumSquares[1] = sumSquares[2] = sumSquares[0];
    }

    const std::uint64_t block = m_writtenCount.load(std::memory_order_relaxed);
    Slot& slot = m_ring[block % kRingLength];
    // A reader that sees any of the new values also sees the slot marked as being written.
    slot.stamp.store(kSlotBeingWritten, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    for (int source = 0; source < kSourceCount; ++source) {
        const float rms = frames > 0 ? static_cast<float>(std::sqrt(sumSquares[source] / frames)) : 0.0F;
        slot.peak[source].store(peak[source], std::memory_order_relaxed);
        slot.rms[source].store(rms, std::memory_order_relaxed);
    }
    // The stamp goes before the count, both with release order, so a reader that sees the new
    // count finds this slot complete.
    slot.stamp.store(block, std::memory_order_release);
    m_writtenCount.store(block + 1, std::memory_order_release);
}

MeterLevels::Reading MeterLevels::take(Cursor& cursor) const
{
    Reading reading;
    const std::uint64_t written = m_writtenCount.load(std::memory_order_acquire);
    // With 25 blocks written, oldest is 5: blocks 5 to 24 fill the ring, and block 25 will
    // overwrite slot 5.
    const std::uint64_t oldest = written > kRingLength ? written - kRingLength : 0;
    for (std::uint64_t block = std::max(cursor.nextBlock, oldest); block < written; ++block) {
        const Slot& slot = m_ring[block % kRingLength];
        if (slot.stamp.load(std::memory_order_acquire) != block) {
            continue;
        }
        float peak[kSourceCount];
        float rms[kSourceCount];
        for (int source = 0; source < kSourceCount; ++source) {
            peak[source] = slot.peak[source].load(std::memory_order_relaxed);
            rms[source] = slot.rms[source].load(std::memory_order_relaxed);
        }
        // Pairs with the release fence in addBlock: if a value copied above came from a newer
        // block, the stamp load below can no longer return the old number.
        std::atomic_thread_fence(std::memory_order_acquire);
        // Rewritten while it was read, by a block the next take reads: this one is skipped.
        if (slot.stamp.load(std::memory_order_relaxed) != block) {
            continue;
        }
        for (int source = 0; source < kSourceCount; ++source) {
            reading.peak[source] = std::max(reading.peak[source], peak[source]);
            reading.rms[source] = std::max(reading.rms[source], rms[source]);
        }
        ++reading.blockCount;
    }
    // Skipped blocks are passed for good; blocks published after the count was loaded wait for the
    // next take.
    cursor.nextBlock = written;
    return reading;
}
