#pragma once

#include <vector>

// Momentary (0.4 s) and short-term (3 s) loudness in LUFS of an interleaved stream, after
// ITU-R BS.1770: the first two channels are K-weighted (a high shelf, then a high-pass), and
// the mean square over the window of whole blocks gives the loudness, floored at -70. A plain
// object owned by one level meter and used on that meter's thread; it allocates only in
// setSampleRate.
class LoudnessMeter
{
public:
    LoudnessMeter();

    // Nothing happens for the rate already set; a new rate recomputes the filters and empties
    // the windows.
    void setSampleRate(int sampleRate);
    // frameCount frames of channelCount interleaved samples. Ignored before a rate is set and
    // for empty blocks; channels from the third on are not measured, and a single channel
    // counts as two equal ones.
    void process(const float* interleaved, int channelCount, int frameCount);
    float getMomentaryLoudness() const;
    float getShortTermLoudness() const;
    // Empties the windows and the filter states; the rate stays.
    void reset();

private:
    // b0, b1, b2 feed forward, a1, a2 fed back.
    struct Coefficients {
        double b0 = 1.0;
        double b1 = 0.0;
        double b2 = 0.0;
        double a1 = 0.0;
        double a2 = 0.0;
    };
    struct State {
        double z1 = 0.0;
        double z2 = 0.0;
    };
    // One processed block: its K-weighted energy (the sum of squares over frames and
    // measured channels) and its length.
    struct Entry {
        double energy = 0.0;
        int frameCount = 0;
    };
    // The newest blocks that fit a window, at least one.
    struct Window {
        std::vector<Entry> entries;
        int capacity = 0;
        int writeIndex = 0;
        int count = 0;
    };

    void calculateCoefficients();
    double weigh(double input, State& shelf, State& highPass) const;
    static void add(Window& window, const Entry& entry, double windowFrames);
    static float loudnessOf(const Window& window);
    static void clear(Window& window);

    int sampleRate = 0;
    Coefficients preFilter;
    Coefficients rlbFilter;
    // Stage 1 and stage 2 of channel 0, then of channel 1.
    State states[4];
    Window momentary;
    Window shortTerm;
};
