#pragma once

#include <vector>

// A fixed-size ring of planar float audio, one lane per channel. Not thread-safe: its owner
// guards it.
class APPlanarRing
{
public:
    // Allocates the lanes, filled with silence, and empties the ring.
    void allocate(int channelCount, int capacity);
    void clear();

    // Copies up to frameCount frames in; returns how many fitted.
    int write(const float* const* channels, int frameCount);
    // Copies up to frameCount frames out; returns how many there were.
    int read(float* const* channels, int frameCount);

    int fill() const { return m_fill; }         // frames
    int capacity() const { return m_capacity; } // frames per channel

private:
    std::vector<std::vector<float>> m_lanes;
    int m_capacity = 0;
    int m_readIndex = 0;
    int m_writeIndex = 0;
    int m_fill = 0;
};
