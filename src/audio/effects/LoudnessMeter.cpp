/*
 * Measures loudness block by block. Each block's samples run through two filters in series, their
 * squares are summed into one energy figure, and that figure goes into two rings, one for each
 * window length. A reading adds up the blocks its ring still counts and converts their mean square
 * to LUFS, so the cost of a reading grows with the number of blocks and not with the number of
 * samples. The sample rate has to be set first, since that sizes the rings and designs the
 * filters.
 */
#include "audio/effects/LoudnessMeter.h"

#include <algorithm>
#include <cmath>

namespace {

// Ring sizes count blocks, not frames. At 48 kHz with 240-frame blocks, 80 blocks make 0.4 s and
// 600 make 3 s, which leaves one slot spare in each ring; with shorter blocks the ring size
// becomes the limit.
constexpr int kMomentaryCapacity = 81;
constexpr int kShortTermCapacity = 601;
constexpr double kMomentarySeconds = 0.4;
constexpr int kShortTermSeconds = 3;
constexpr double kAbsoluteFloorLufs = -70.0;
// The K-weighting's offset, so that a full-scale 997 Hz sine on two channels reads 0 LUFS.
constexpr double kLoudnessOffset = -0.691;
// Keeps log10 away from zero: 1e-20 gives about -200 dB, which the absolute floor then lifts to
// -70.
constexpr double kMeanSquareFloor = 1e-20;

// The recommendation's tabulated coefficients at 48 kHz; every other rate designs its own.
constexpr double kPre48b0 = 1.53512485958697;
constexpr double kPre48b1 = -2.69169618940638;
constexpr double kPre48b2 = 1.19839281085285;
constexpr double kPre48a1 = -1.69065929318241;
constexpr double kPre48a2 = 0.73248077421585;
constexpr double kRlb48a1 = -1.99004745483398;
constexpr double kRlb48a2 = 0.99007225036621;

// π times the shelf's 1681.97 Hz and the high-pass's 38.14 Hz, with the designs' Q and gains.
constexpr double kShelfPiFrequency = 5284.078578647628;
constexpr double kShelfQ = 0.7071752369554196;
constexpr double kShelfVh = 1.58486470614087;
constexpr double kShelfVb = 1.2589140979990932;
constexpr double kHighPassPiFrequency = 119.8061151453059;
constexpr double kHighPassQ = 0.5003270373238773;

} // namespace

LoudnessMeter::LoudnessMeter() = default;

void LoudnessMeter::setSampleRate(int newSampleRate)
{
    if (newSampleRate == sampleRate) {
        return;
    }
    sampleRate = newSampleRate;
    calculateCoefficients();
    momentary.capacity = kMomentaryCapacity;
    shortTerm.capacity = kShortTermCapacity;
    momentary.entries.assign(kMomentaryCapacity, Entry());
    shortTerm.entries.assign(kShortTermCapacity, Entry());
    // Filter states and frame counts gathered at the old rate mean nothing at the new one.
    reset();
}

void LoudnessMeter::process(const float* interleaved, int channelCount, int frameCount)
{
    if (frameCount <= 0 || sampleRate == 0 || !interleaved || momentary.entries.empty()) {
        return;
    }
    double energy = 0.0;
    if (channelCount >= 1) {
        for (int f = 0; f < frameCount; ++f) {
            const float* frame = interleaved + static_cast<long>(f) * channelCount;
            const double left = weigh(frame[0], states[0], states[1]);
            energy += left * left;
            if (channelCount >= 2) {
                const double right = weigh(frame[1], states[2], states[3]);
                energy += right * right;
            }
        }
    }
    if (channelCount == 1) {
        energy *= 2.0;
    }
    // A block with no channels still gets here with zero energy, so it takes up time in the
    // windows as silence.
    const Entry entry{energy, frameCount};
    add(momentary, entry, kMomentarySeconds * sampleRate);
    add(shortTerm, entry, static_cast<double>(kShortTermSeconds * sampleRate));
}

float LoudnessMeter::getMomentaryLoudness() const
{
    return loudnessOf(momentary);
}

float LoudnessMeter::getShortTermLoudness() const
{
    return loudnessOf(shortTerm);
}

void LoudnessMeter::reset()
{
    std::fill(std::begin(states), std::end(states), State());
    clear(momentary);
    clear(shortTerm);
}

// Fills both filters for the current rate. Outside 48 kHz each is a bilinear design: K is the
// tangent of π times the corner frequency over the rate, and dividing by n scales the first
// feedback coefficient to 1, which is why it is not stored. At 44100 Hz the shelf's K is
// tan(0.1198), about 0.1204.
void LoudnessMeter::calculateCoefficients()
{
    if (sampleRate == 48000) {
        preFilter = {kPre48b0, kPre48b1, kPre48b2, kPre48a1, kPre48a2};
        rlbFilter = {1.0, -2.0, 1.0, kRlb48a1, kRlb48a2};
        return;
    }
    const double fs = sampleRate;
    {
        const double K = std::tan(kShelfPiFrequency / fs);
        const double n = 1.0 + K / kShelfQ + K * K;
        preFilter.b0 = (kShelfVh + kShelfVb * K / kShelfQ + K * K) / n;
        preFilter.b1 = 2.0 * (K * K - kShelfVh) / n;
        preFilter.b2 = (kShelfVh - kShelfVb * K / kShelfQ + K * K) / n;
        preFilter.a1 = 2.0 * (K * K - 1.0) / n;
        preFilter.a2 = (1.0 - K / kShelfQ + K * K) / n;
    }
    {
        const double K = std::tan(kHighPassPiFrequency / fs);
        const double n = 1.0 + K / kHighPassQ + K * K;
        // The three feed-forward terms add up to zero, so a constant offset in the input adds
        // nothing lasting to the energy.
        rlbFilter.b0 = 1.0 / n;
        rlbFilter.b1 = -2.0 / n;
        rlbFilter.b2 = 1.0 / n;
        rlbFilter.a1 = 2.0 * (K * K - 1.0) / n;
        rlbFilter.a2 = (1.0 - K / kHighPassQ + K * K) / n;
    }
}

double LoudnessMeter::weigh(double input, State& shelf, State& highPass) const
{
    // A broken sample is measured as silence: a NaN or Inf in a filter state would stay there and
    // keep every later reading NaN. Finite float samples keep the double states and sums finite.
    const double sample = std::isfinite(input) ? input : 0.0;
    const Coefficients& p = preFilter;
    const double shelved = p.b0 * sample + shelf.z1;
    // z1 takes in the old z2, so it has to be updated before z2 is overwritten; the same holds for
    // the high-pass below.
    shelf.z1 = p.b1 * sample + shelf.z2 - p.a1 * shelved;
    shelf.z2 = p.b2 * sample - p.a2 * shelved;
    const Coefficients& r = rlbFilter;
    const double weighted = r.b0 * shelved + highPass.z1;
    highPass.z1 = r.b1 * shelved + highPass.z2 - r.a1 * weighted;
    highPass.z2 = r.b2 * shelved - r.a2 * weighted;
    return weighted;
}

// Writes the block over the slot at writeIndex, then shrinks count until the counted blocks fit
// windowFrames. At 48 kHz the 0.4 s window is 19200 frames, so of 1024-frame blocks 18 stay (18432
// frames). The capacity must not be zero here because of the remainder operations.
void LoudnessMeter::add(Window& window, const Entry& entry, double windowFrames)
{
    window.entries[static_cast<size_t>(window.writeIndex)] = entry;
    window.writeIndex = (window.writeIndex + 1) % window.capacity;
    window.count = std::min(window.count + 1, window.capacity);
    // Oldest blocks leave while the rest still fill the window; the newest always stays, so
    // a block longer than the window is measured whole.
    long frameSum = 0;
    for (int k = 0; k < window.count; ++k) {
        frameSum += window.entries[static_cast<size_t>((window.writeIndex - 1 - k + window.capacity) % window.capacity)]
                        .frameCount;
    }
    while (window.count >= 2 && static_cast<double>(frameSum) > windowFrames) {
        // The oldest counted block lies count slots behind writeIndex; adding the capacity keeps
        // the remainder from going negative. Dropping it only lowers count, and its slot is
        // overwritten later.
        const int oldest = (window.writeIndex - window.count + window.capacity) % window.capacity;
        frameSum -= window.entries[static_cast<size_t>(oldest)].frameCount;
        --window.count;
    }
}

float LoudnessMeter::loudnessOf(const Window& window)
{
    if (window.count <= 0) {
        return static_cast<float>(kAbsoluteFloorLufs);
    }
    double energy = 0.0;
    long frameSum = 0;
    for (int k = 0; k < window.count; ++k) {
        const Entry& entry =
            window.entries[static_cast<size_t>((window.writeIndex - 1 - k + window.capacity) % window.capacity)];
        energy += entry.energy;
        frameSum += entry.frameCount;
    }
    if (frameSum == 0) {
        return static_cast<float>(kAbsoluteFloorLufs);
    }
    // Divided by frames and not by samples, so the channels' powers add. A full-scale sine has a
    // mean square of 0.5 per channel, 1.0 for two, before the weighting's gain.
    const double meanSquare = std::max(energy / static_cast<double>(frameSum), kMeanSquareFloor);
    return static_cast<float>(std::max(kLoudnessOffset + 10.0 * std::log10(meanSquare), kAbsoluteFloorLufs));
}

void LoudnessMeter::clear(Window& window)
{
    std::fill(window.entries.begin(), window.entries.end(), Entry());
    window.writeIndex = 0;
    window.count = 0;
}
