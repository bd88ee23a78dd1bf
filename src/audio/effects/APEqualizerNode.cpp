/*
 * Runs a block in place through a chain of ten peak filters per channel, for a stereo pair or for
 * channel 0 alone. Gains enter through setEQValue, directly or band by band from loadPreset, which
 * reads a named curve from the preset table. They are accepted only once the node is connected,
 * because prepareForSource builds the sections, flat, for the source's sample rate. processBlock
 * then applies them under the enable stage of the effect frame, which decides whether a block is
 * filtered, faded or left as it came. The two filter vectors are shared between the gain setter
 * and the processing path.
 */
#include "audio/effects/APEqualizerNode.h"

#include <algorithm>

#include <QDebug>

#include "audio/effects/EffectParameter.h"

namespace {

// A band this close to Nyquist (a 16 kHz band at 32 kHz, say) has no room left for its bell:
// the section would be unstable or meaningless. It becomes an identity instead, which the
// biquad gives for Fc 0.5.
constexpr float kHighestBandFc = 0.45f;
constexpr double kIdentityFc = 0.5;
// Has to match the key in s_presets, since copyPresetToManual writes its curve under this name and
// loads it back by the same name.
constexpr const char* kManualPreset = "Manual";
// The band controls' range; a gain from the settings file goes no further.
constexpr double kLowestBandGainDb = -12.0;
constexpr double kHighestBandGainDb = 12.0;

} // namespace

// Ten gains in dB for each name, matched to bandFrequencies by position: the first belongs to 32
// Hz, the last to 16 kHz. The table is static, so a curve copied into "Manual" is seen by every
// equalizer node in the process.
QMap<QString, QList<double>> APEqualizerNode::s_presets = {
    {QStringLiteral("Manual"), {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {QStringLiteral("Acoustic"), {5, 5, 4, 1.5, 2.5, 2, 3.5, 4, 3.5, 2.5}},
    {QStringLiteral("Bass Booster"), {6, 4, 3.5, 3, 2, 0, 0, 0, 0, 0}},
    {QStringLiteral("Bass Reducer"), {-6, -4, -3.5, -3, -2, 0, 0, 0, 0, 0}},
    {QStringLiteral("Classical"), {4.5, 3.5, 3, 3, -2, -2, 0, 2.5, 3, 3.5}},
    {QStringLiteral("Dance"), {3.5, 6.5, 5, 0, 2.5, 3.5, 6, 4.5, 4, 0}},
    {QStringLiteral("Deep"), {5, 3.5, 2, 1, 3, 3, 2, -2.5, -3.5, 4}},
    {QStringLiteral("Electronic"), {4, 3.8, 2, 0, -2.5, 2.5, 2.5, 2, 4, 4.5}},
    {QStringLiteral("Flat"), {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {QStringLiteral("HipHop"), {5, 4, 2, 3, -1, -1, 2, -0.5, 2.5, 3}},
    {QStringLiteral("Jazz"), {4, 3, 2, 2.5, -2, -2, 0, 2, 3, 3.5}},
    {QStringLiteral("Latin"), {4, 3, 0, 0, -2, -2, -2, 0, 3, 4}},
    {QStringLiteral("Loudness"), {6.5, 4, 0, 0, -2, 0, -1, -5, 5, 1.5}},
    {QStringLiteral("Lounge"), {-3, -2, 0, 1.5, 4, 3, 0, -1.5, 2, 1}},
    {QStringLiteral("Piano"), {3, 2.5, 0, 3, 3, 2, 3.5, 4, 3, 3.5}},
    {QStringLiteral("Pop"), {-1.5, -1, 0, 2.5, 4, 4, 2.5, 0, -1.5, -2}},
    {QStringLiteral("RnB"), {3, 7.5, 6, 2, -2.5, -2, 2.8, 2.9, 3, 3.5}},
    {QStringLiteral("Rock"), {5.5, 4, 3, 2, -0.5, -1, 1, 2.5, 3.5, 4}},
    {QStringLiteral("Small Speakers"), {6, 4, 3.5, 3, 2, 0, -2, -3, -3.5, -4}},
    {QStringLiteral("Speech"), {-3.5, -0.5, 0, 0.5, 3.5, 4.5, 4.5, 4, 3, 0}},
    {QStringLiteral("Treble Booster"), {0, 0, 0, 0, 0, 2, 3, 3.5, 4, 5.5}},
    {QStringLiteral("Treble Reducer"), {0, 0, 0, 0, 0, -2, -3, -3.5, -4, -5.5}},
    {QStringLiteral("Vocal Booster"), {-2, -3, -3, 2, 4, 4, 3.5, 2, 0, -2}},
};

// The position in this frequency list is the band number used by the presets, the stored gains and
// the filter sections, so reordering it would shift every curve.
APEqualizerNode::APEqualizerNode()
    : APPassThroughNode(1, "APEqualizerNode")
    , bandFrequencies{32.0f, 64.0f, 125.0f, 250.0f, 500.0f, 1000.0f, 2000.0f, 4000.0f, 8000.0f, 16000.0f}
{
}

APEqualizerNode::~APEqualizerNode()
{
    // The filters go with this part of the object, before the frame's own wait would run.
    waitWhileBusy();
}

QStringList APEqualizerNode::getPresetNames()
{
    // QMap returns its keys sorted, which would put "Manual" in the middle; it is taken out and
    // put first, and the others stay alphabetical.
    QStringList names = s_presets.keys();
    names.removeAll(QLatin1String(kManualPreset));
    names.prepend(QLatin1String(kManualPreset));
    return names;
}

QList<double> APEqualizerNode::getEQBandsFromPreset(const QString& presetName)
{
    // constFind leaves the table as it is for an unknown name, where operator[] would insert an
    // empty curve. The caller gets an empty list in that case.
    const auto preset = s_presets.constFind(presetName);
    if (preset == s_presets.constEnd()) {
        qWarning().noquote() << methodName(Q_FUNC_INFO) + QStringLiteral(": EQ preset %1 not found").arg(presetName);
        return {};
    }
    return preset.value();
}

void APEqualizerNode::copyPresetToManual(const QString& presetName)
{
    const auto preset = s_presets.constFind(presetName);
    if (preset == s_presets.constEnd()) {
        setLastError(methodName(Q_FUNC_INFO) + QStringLiteral(": EQ preset %1 not found").arg(presetName),
                     PresetNotFound, LogLevel::Warning);
    } else {
        s_presets[QLatin1String(kManualPreset)] = preset.value();
    }
    // Also reached after an unknown name: the warning is set, "Manual" keeps its former curve, and
    // that curve is loaded.
    loadPreset(QLatin1String(kManualPreset));
}

double APEqualizerNode::getEQValue(int bandNum) const
{
    // A band that does not exist reads as 0 dB, the same as a flat one.
    if (bandNum < 0 || bandNum >= static_cast<int>(bandGains.size())) {
        return 0.0;
    }
    return bandGains[static_cast<size_t>(bandNum)].load(std::memory_order_relaxed);
}

void APEqualizerNode::setEQValue(int bandNum, double valueLog)
{
    if (!isConnected()) {
        setLastError(methodName(Q_FUNC_INFO) + QStringLiteral(": Node is not connected"), NotConnected,
                     LogLevel::Critical);
        return;
    }
    // Callers pass 0..9; anything else would index past the sections.
    if (bandNum < 0 || bandNum >= static_cast<int>(bandCount) || bandNum >= static_cast<int>(filtersChannel0.size())
        || bandNum >= static_cast<int>(filtersChannel1.size())) {
        setLastError(methodName(Q_FUNC_INFO) + QStringLiteral(": EQ band %1 does not exist").arg(bandNum),
                     PortNotFound, LogLevel::Warning);
        return;
    }
    // An unusable value leaves the band's former gain in place. From here on the returned gain
    // counts, not valueLog, so the filters and getEQValue agree.
    const std::optional<double> gain =
        EffectParameter::usable(methodName(Q_FUNC_INFO), valueLog, kLowestBandGainDb, kHighestBandGainDb);
    if (!gain) {
        return;
    }
    filtersChannel0[static_cast<size_t>(bandNum)].setPeakGain(*gain);
    filtersChannel1[static_cast<size_t>(bandNum)].setPeakGain(*gain);
    bandGains[static_cast<size_t>(bandNum)].store(*gain, std::memory_order_relaxed);
    qDebug().noquote() << QStringLiteral("Changed EQ band %1 to %2 dB").arg(bandNum).arg(*gain, 0, 'g', 6);
}

APBaseNode::ErrorCode APEqualizerNode::loadPreset(const QString& presetName)
{
    const auto preset = s_presets.constFind(presetName);
    if (preset == s_presets.constEnd()) {
        setLastError(methodName(Q_FUNC_INFO) + QStringLiteral(": EQ preset %1 not found").arg(presetName),
                     PresetNotFound, LogLevel::Warning);
        return PresetNotFound;
    }
    const QList<double> gains = preset.value();
    // Bands beyond the end of a shorter list would keep their gain. With "Rock", band 0 gets 5.5
    // dB and band 9 gets 4 dB.
    for (int band = 0; band < gains.size() && band < static_cast<int>(bandCount); ++band) {
        setEQValue(band, gains.at(band));
    }
    return NoError;
}

void APEqualizerNode::enable(bool enable)
{
    requestEnable(enable);
}

void APEqualizerNode::reset()
{
}

void APEqualizerNode::processBlock(InputPort& in, int frameCount)
{
    const EnableStage stage = beginEnableStage();
    // The smaller of the two counts, so that no index below runs past the channel pointers.
    const int channelCount = static_cast<int>(in.channelPointers.size()) < in.channelCount
        ? static_cast<int>(in.channelPointers.size())
        : in.channelCount;
    // Two channels are filtered only as a stereo pair; any other layout has channel 0
    // filtered and the rest passed as they are.
    const int filteredCount = channelCount == 2 ? 2 : (channelCount >= 1 ? 1 : 0);
    if (stage != EnableStage::Bypassed && frameCount > 0) {
        // Stages not named here skip the filters and get only the fade, over the dry samples.
        const bool isFiltering = stage == EnableStage::ProcessedFadingIn || stage == EnableStage::ProcessedFadingOut
            || stage == EnableStage::Processing;
        if (isFiltering && filteredCount == 2) {
            filterPair(in.channelPointers[0], in.channelPointers[1], frameCount);
        } else if (isFiltering && filteredCount == 1) {
            filterChannel(filtersChannel0, in.channelPointers[0], frameCount);
        }
        // The fade follows the filters so that it shapes their output. Channels that are never
        // filtered are not faded either.
        for (int c = 0; c < filteredCount; ++c) {
            applyFade(stage, in.channelPointers[static_cast<size_t>(c)], frameCount);
        }
    }
    // Closes the stage for empty and bypassed blocks too, so each beginEnableStage has its
    // counterpart.
    finishEnableStage(stage);
}

void APEqualizerNode::prepareForSource()
{
    const int sampleRate = nodeParams.inputSampleRate;
    std::vector<Biquad> channel0;
    channel0.reserve(bandFrequencies.size());
    for (const float frequency : bandFrequencies) {
        // Without a valid rate the ratio becomes 1.0, which avoids a division by zero and makes
        // every band an identity. At 44100 Hz the 16 kHz band gives about 0.363 and stays a bell;
        // at 32000 Hz it gives 0.5 and becomes an identity.
        const float bandFc = sampleRate > 0 ? frequency / static_cast<float>(sampleRate) : 1.0f;
        const double fc = bandFc < kHighestBandFc ? static_cast<double>(bandFc) : kIdentityFc;
        channel0.emplace_back(Biquad::Peak, fc, static_cast<double>(filterQ), 0.0);
    }
    // Copy first, then move: both channels get equal coefficients but separate state, and the
    // other order would copy an emptied vector.
    filtersChannel1 = channel0;
    filtersChannel0 = std::move(channel0);
}

// Band after band over the whole block: the same result as passing each sample through the ten
// sections in turn (each hands on a single-precision sample), with one section's state kept in
// registers.
void APEqualizerNode::filterChannel(std::vector<Biquad>& filters, float* samples, int frameCount)
{
    for (Biquad& section : filters) {
        Biquad local = section;
        for (int i = 0; i < frameCount; ++i) {
            samples[i] = local.process(samples[i]);
        }
        // Only the state goes back. Storing the whole copy would also restore the coefficients
        // read before the loop and undo a gain set in the meantime.
        section.z1 = local.z1;
        section.z2 = local.z2;
        // A NaN or Inf in the state would feed back into every later block; checking once per
        // block keeps the test out of the sample loop.
        section.clearStateIfNotFinite();
    }
}

// Each section's recursion waits for its previous output; running the two channels in one loop
// gives the processor two independent chains to overlap, about halving the time.
void APEqualizerNode::filterPair(float* left, float* right, int frameCount)
{
    // Before the sections are built this is 0, and the samples stay untouched.
    const size_t bandTotal = std::min(filtersChannel0.size(), filtersChannel1.size());
    for (size_t band = 0; band < bandTotal; ++band) {
        Biquad l = filtersChannel0[band];
        Biquad r = filtersChannel1[band];
        for (int i = 0; i < frameCount; ++i) {
            left[i] = l.process(left[i]);
            right[i] = r.process(right[i]);
        }
        filtersChannel0[band].z1 = l.z1;
        filtersChannel0[band].z2 = l.z2;
        filtersChannel1[band].z1 = r.z1;
        filtersChannel1[band].z2 = r.z2;
        filtersChannel0[band].clearStateIfNotFinite();
        filtersChannel1[band].clearStateIfNotFinite();
    }
}
