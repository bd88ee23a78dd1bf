#pragma once

#include <array>
#include <atomic>
#include <vector>

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include "audio/effects/APPassThroughNode.h"
#include "audio/effects/Biquad.h"

// The ten-band graphic equaliser of the processing graph: one or two channels filtered in
// place through ten peak sections each, one per band from 32 Hz to 16 kHz, with 23 named
// presets shared by every node. It starts bypassed and switches in and out with the two
// fades of the effect frame. Lives on the processing thread, owned by the AudioProcessor;
// enable may be called from any thread, the band and preset slots run on the node's thread
// (queued) or before blocks flow.
class APEqualizerNode : public APPassThroughNode
{
    Q_OBJECT

public:
    APEqualizerNode();
    ~APEqualizerNode() override;

    // The preset names, "Manual" first and the rest in key order.
    static QStringList getPresetNames();
    // A copy of the preset's ten gains in dB; an empty list, with a warning, for an unknown
    // name.
    static QList<double> getEQBandsFromPreset(const QString& presetName);

    // The "Manual" entry takes the gains of presetName (left as it is, with a warning, when
    // there is no such preset); then "Manual" is loaded.
    void copyPresetToManual(const QString& presetName);

    // The gain the band was last set to in dB (0.0 for a band that does not exist); any
    // thread.
    double getEQValue(int bandNum) const;

public slots:
    void setEQValue(int bandNum, double valueLog);
    // Sets the preset's gains band by band; PresetNotFound for a name not in the table (names
    // match exactly, case included).
    ErrorCode loadPreset(const QString& presetName);
    void enable(bool enable);
    void reset();

protected:
    void processBlock(InputPort& in, int frameCount) override;
    // New sections for every band at 0 dB, for the source's rate.
    void prepareForSource() override;

private:
    void filterChannel(std::vector<Biquad>& filters, float* samples, int frameCount);
    void filterPair(float* left, float* right, int frameCount);

    static QMap<QString, QList<double>> s_presets;

    const float bandCount = 10.0f;
    const float filterQ = 2.0f;
    const std::vector<float> bandFrequencies;

    // For readers only: what setEQValue stored last, per band.
    std::array<std::atomic<double>, 10> bandGains{};

    // Replaced by each connection while no block flows; then processing thread only.
    std::vector<Biquad> filtersChannel0;
    std::vector<Biquad> filtersChannel1;
};
