/*
 * Moves planar float frames through fixed lanes that share one read index, one write index and one
 * fill count, which keeps the channels in step. allocate must come before the first write or read,
 * because both take an index modulo the capacity, which is zero until then.
 */
#include "audio/graph/APPlanarRing.h"

#include <algorithm>

void APPlanarRing::allocate(int channelCount, int capacity)
{
    m_capacity = std::max(capacity, 1);
    m_lanes.assign(size_t(std::max(channelCount, 0)), std::vector<float>(size_t(m_capacity), 0.0f));
    clear();
}

void APPlanarRing::clear()
{
    m_readIndex = 0;
    m_writeIndex = 0;
    // The fill count tells a full ring from an empty one, since the two indices are equal in both.
    m_fill = 0;
}

int APPlanarRing::write(const float* const* channels, int frameCount)
{
    const int count = std::min(m_capacity - m_fill, std::max(frameCount, 0));
    // With capacity 8, write index 6 and 5 frames to store, 2 go to the lane's end and 3 to its
    // start.
    const int firstPart = std::min(count, m_capacity - m_writeIndex);
    for (size_t c = 0; c < m_lanes.size(); ++c) {
        float* lane = m_lanes[c].data();
        std::copy(channels[c], channels[c] + firstPart, lane + m_writeIndex);
        std::copy(channels[c] + firstPart, channels[c] + count, lane);
    }
    m_writeIndex = (m_writeIndex + count) % m_capacity;
    m_fill += count;
    return count;
}

int APPlanarRing::read(float* const* channels, int frameCount)
{
    const int count = std::min(m_fill, std::max(frameCount, 0));
    const int firstPart = std::min(count, m_capacity - m_readIndex);
    for (size_t c = 0; c < m_lanes.size(); ++c) {
        const float* lane = m_lanes[c].data();
        std::copy(lane + m_readIndex, lane + m_readIndex + firstPart, channels[c]);
        std::copy(lane, lane + (count - firstPart), channels[c] + firstPart);
    }
    m_readIndex = (m_readIndex + count) % m_capacity;
    m_fill -= count;
    return count;
}
