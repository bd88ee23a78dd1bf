/*
 * Drives an equaliser node inside an effect chain with noise, sines and damaged samples, and
 * checks the audio, error codes and log lines that come back. Two measures judge the sound: a
 * reference cascade fed the same blocks in the same order, compared sample by sample, and sox,
 * which measures the lift of a single tone. The filters remember earlier samples, so chain and
 * reference agree only if neither misses a filtered block and gain changes reach both between the
 * same two blocks. The preset table is shared by all nodes, so each test must leave it as it found
 * it.
 */
#include <cmath>
#include <cstring>
#include <random>

#include <QTemporaryDir>
#include <QtTest>

#include "EffectChain.h"
#include "LogCapture.h"
#include "RavixTest.h"
#include "SoxStats.h"

using namespace EffectTest;

namespace {

// The index is the band number given to setEQValue(): band 5 is 1000 Hz, band 9 is 16000 Hz.
const float kBandHz[10] = {32, 64, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};
// Gains in dB, one per entry of kBandHz. This is the expected content of the table's "Rock" row,
// so the two must change together.
const QList<double> kRock = {5.5, 4, 3, 2, -0.5, -1, 1, 2.5, 3.5, 4};
// Also the content "Manual" must have at the start of every test, which cleanup() sees to.
const QList<double> kFlat = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// The equaliser written out sample by sample: each filtered sample passes the ten peak
// sections of its channel in band order.
class ReferenceEqualizer
{
public:
    // Only a two-channel stream has both channels filtered; one, three or more channels give a
    // count of 1, so channel 0 alone gets sections.
    ReferenceEqualizer(int sampleRate, int channelCount)
        : filteredCount(channelCount == 2 ? 2 : 1)
    {
        for (int c = 0; c < filteredCount; ++c) {
            for (const float hz : kBandHz) {
                const float fc = hz / float(sampleRate);
                // A band at 0.45 of the sample rate or above is placed at 0.5 instead. At 32000 Hz
                // the 16 kHz band gives 16000 / 32000 = 0.5 and is moved; the 8 kHz band gives
                // 0.25 and stays where it is.
                sections[c].push_back(Biquad(Biquad::Peak, fc < 0.45f ? double(fc) : 0.5, 2.0, 0.0));
            }
        }
    }

    // Changes the gain of the existing sections and does not build new ones, so the reference can
    // follow a gain change in mid-stream. The list needs ten entries; the empty list that
    // getEQBandsFromPreset() returns for an unknown name must not get here.
    void setGains(const QList<double>& gains)
    {
        for (int c = 0; c < filteredCount; ++c) {
            for (int band = 0; band < 10; ++band) {
                sections[c][size_t(band)].setPeakGain(gains.at(band));
            }
        }
    }

    // Works on its own copy, so the caller can still send the same block elsewhere or compare with
    // it. The sections carry on from one call to the next: skipping a block the chain has
    // filtered, or passing one twice, makes later comparisons fail. Channels without sections come
    // back as they went in.
    Channels process(Channels block)
    {
        for (int c = 0; c < filteredCount; ++c) {
            for (float& sample : block[size_t(c)]) {
                for (Biquad& section : sections[c]) {
                    sample = section.process(sample);
                }
            }
        }
        return block;
    }

private:
    int filteredCount;
    // Indexed by channel; the second vector stays empty unless the stream is stereo.
    std::vector<Biquad> sections[2];
};

// Vectors of different length give infinity, so a block that is too short or too long fails every
// tolerance check even if the shared samples agree.
float largestDifference(const std::vector<float>& a, const std::vector<float>& b)
{
    float largest = 0.0f;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        largest = std::max(largest, std::fabs(a[i] - b[i]));
    }
    return a.size() == b.size() ? largest : INFINITY;
}

// Compares the bytes, not the values: 0.0 and -0.0 count as different here, although == calls them
// equal. A bypass has to pass even this.
bool isBitIdentical(const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Switches the equaliser in and runs its two fade blocks of noise, the second (processed,
// fading in) also through the reference, so both filters have seen the same samples.
void switchIn(EffectChain& chain, ReferenceEqualizer& reference, std::mt19937& generator)
{
    // Must run before any gain is set on the chain, since the reference is still at its starting
    // gains. After it the chain is fully faded in and the next block can be compared.
    chain.equalizer->enable(true);
    // The reference does not get this block, because the equaliser does not filter it yet.
    chain.run(noiseBlock(generator, chain.channels, chain.frameCount(), 0.5f));
    const Channels fadeIn = noiseBlock(generator, chain.channels, chain.frameCount(), 0.5f);
    chain.run(fadeIn);
    // The result is dropped, as the chain's output is still a mix during the fade; only the filter
    // state matters here.
    reference.process(fadeIn);
}

// Runs blocks of noise through both and returns the largest difference on the channels
// compared.
float compareWithReference(EffectChain& chain, ReferenceEqualizer& reference, std::mt19937& generator,
                           int blockCount, int channelCount)
{
    // Call it only after the same gains have been set on both sides. The reference filters the
    // whole block even if fewer channels are compared, so its state stays in step for the next
    // call.
    float largest = 0.0f;
    for (int b = 0; b < blockCount; ++b) {
        const Channels block = noiseBlock(generator, chain.channels, chain.frameCount(), 0.5f);
        const Channels out = chain.run(block);
        const Channels expected = reference.process(block);
        for (int c = 0; c < channelCount; ++c) {
            largest = std::max(largest, largestDifference(out[size_t(c)], expected[size_t(c)]));
        }
    }
    return largest;
}

} // namespace

// The ten-band equaliser in the station's effect chain: bypassed until switched in, its bands
// against a reference cascade and sox, its presets, channel layouts and low sample rates.
class APEqualizerNodeTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this by name after each test function and after each data row, also when the
    // test failed, so a row that rewrote "Manual" cannot affect the next one.
    void cleanup();
    void neverEnabledLeavesTheBlockBitIdentical();
    void bandFiveLiftsOneKilohertzBySixDecibels();
    void bandSetBeforeConnectionIsNotKept();
    void loadPresetSetsTheRowOnBothChannels();
    void copyPresetToManualReplacesAndLoadsManual_data();
    void copyPresetToManualReplacesAndLoadsManual();
    void bandOutsideTheTableIsRefused();
    void damagedGainKeepsTheStationAudible_data();
    void damagedGainKeepsTheStationAudible();
    void nonFiniteInputIsForgottenAfterItsBlock_data();
    void nonFiniteInputIsForgottenAfterItsBlock();
    void channelLayouts_data();
    void channelLayouts();
    void lowRatesStayFinite_data();
    void lowRatesStayFinite();
    void bandAboveNyquistPassesUnchanged();
    void presetTableNamesAndGains();
};

void APEqualizerNodeTest::cleanup()
{
    // The table is shared by every node: put "Manual" back to 0 dB for the next test.
    APEqualizerNode equalizer;
    RavixTest::LogCapture quiet;
    equalizer.copyPresetToManual(QStringLiteral("Flat"));
}

// Loads a preset but never calls enable(): loading gains alone must not switch the filters into
// the signal path.
void APEqualizerNodeTest::neverEnabledLeavesTheBlockBitIdentical()
{
    EffectChain chain;
    QVERIFY(chain.isConnected);
    int code = -1;
    // The lambda writes to a local that is read on the next line, so this relies on
    // onProcessingThread() returning only when the lambda has finished.
    chain.onProcessingThread([&] { code = chain.equalizer->loadPreset(QStringLiteral("Loudness")); });
    QCOMPARE(code, 0);
    std::mt19937 generator(8);
    for (int b = 0; b < 4; ++b) {
        const Channels block = noiseBlock(generator, 2, kBlockFrames, 0.9f);
        const Channels out = chain.run(block);
        QVERIFY(isBitIdentical(out[0], block[0]) && isBitIdentical(out[1], block[1]));
    }
}

// Measures one band with a tone at its centre. The 0.25 sine has an RMS level of about -15.05 dB;
// a lift of 6 dB multiplies it by 1.995, giving a peak near 0.5 and about -9.05 dB. The peak stays
// below full scale, so nothing needs to clip on the way through sox.
void APEqualizerNodeTest::bandFiveLiftsOneKilohertzBySixDecibels()
{
    EffectChain chain;
    QVERIFY(chain.isConnected);
    chain.onProcessingThread([&] { chain.equalizer->setEQValue(5, 6.0); });
    chain.equalizer->enable(true);
    QList<Channels> dry;
    QList<Channels> wet;
    for (int b = 0; b < 40; ++b) {
        // The start frame grows with the block number, so the sine runs on without a phase jump at
        // block borders, which would add other frequencies to the measurement.
        const Channels block = sineBlock(2, kBlockFrames, 1000.0, kSampleRate, 0.25f, long(b) * kBlockFrames);
        const Channels out = chain.run(block);
        // The fades and the filters' start are over after half a second.
        if (b >= 10) {
            dry.append(block);
            wet.append(out);
        }
    }
    QTemporaryDir folder;
    const QString dryPath = folder.filePath(QStringLiteral("dry.f32"));
    const QString wetPath = folder.filePath(QStringLiteral("wet.f32"));
    QVERIFY(writeRaw(dryPath, dry) && writeRaw(wetPath, wet));
    const QList<double> dryLevels = soxLevels(QStringLiteral("RMS lev dB"), dryPath, kSampleRate, 2);
    const QList<double> wetLevels = soxLevels(QStringLiteral("RMS lev dB"), wetPath, kSampleRate, 2);
    // One level per channel is expected; a sox run that gives none must stop the test here, before
    // the lists are indexed.
    QCOMPARE(dryLevels.size(), 2);
    QCOMPARE(wetLevels.size(), 2);
    for (int c = 0; c < 2; ++c) {
        const double lift = wetLevels[c] - dryLevels[c];
        QVERIFY2(std::fabs(lift - 6.0) <= 0.1, qPrintable(QStringLiteral("channel %1 lifted by %2 dB").arg(c).arg(lift)));
    }
}

void APEqualizerNodeTest::bandSetBeforeConnectionIsNotKept()
{
    // Has to exist before the chain, because the message is logged while the chain is being
    // constructed.
    RavixTest::LogCapture log;
    // The callback gets the chain before its nodes are connected, which is the only moment at
    // which this refusal can be provoked through the chain.
    EffectChain chain(2, kSampleRate, [](EffectChain& unconnected) { unconnected.equalizer->setEQValue(3, 6.0); });
    QVERIFY(chain.isConnected);
    const QString text = QStringLiteral("APEqualizerNode::setEQValue: Node is not connected");
    QVERIFY2(log.contains(text), qPrintable(log.messages().join('\n')));
    QCOMPARE(log.levels().at(log.indexOf(text)), QtCriticalMsg);
    QVERIFY(!log.contains(QStringLiteral("Changed EQ band")));

    // Each connection starts at 0 dB: a 250 Hz sine passes as it came.
    chain.equalizer->enable(true);
    long frame = 0;
    float largest = 0.0f;
    for (int b = 0; b < 6; ++b, frame += kBlockFrames) {
        const Channels block = sineBlock(2, kBlockFrames, 250.0, kSampleRate, 0.5f, frame);
        const Channels out = chain.run(block);
        // Blocks 0 and 1 are the fades. From then on a kept 6 dB would show clearly: 250 Hz is the
        // centre of band 3, and a 0.5 sine would grow to nearly 1.0, far beyond the 1e-6 allowed.
        if (b >= 2) {
            largest = std::max({largest, largestDifference(out[0], block[0]), largestDifference(out[1], block[1])});
        }
    }
    QVERIFY2(largest <= 1e-6f, qPrintable(QString::number(double(largest))));
}

// Takes one running chain through four states: starting gains, "Rock", a refused name and
// "Manual". The reference is updated only where the chain is expected to change, and the filters
// are never restarted in between.
void APEqualizerNodeTest::loadPresetSetsTheRowOnBothChannels()
{
    EffectChain chain;
    QVERIFY(chain.isConnected);
    ReferenceEqualizer reference(kSampleRate, 2);
    std::mt19937 generator(13);
    switchIn(chain, reference, generator);
    // A baseline at the starting gains: if this fails, chain and reference were out of step before
    // any preset was involved.
    QVERIFY(compareWithReference(chain, reference, generator, 2, 2) <= 1e-6f);

    // Created after switching in, so that the captured list holds the messages of the preset load
    // and nothing else.
    RavixTest::LogCapture log;
    int code = -1;
    chain.onProcessingThread([&] { code = chain.equalizer->loadPreset(QStringLiteral("Rock")); });
    QCOMPARE(code, 0);
    QStringList expectedLines;
    for (int band = 0; band < 10; ++band) {
        expectedLines << QStringLiteral("Changed EQ band %1 to %2 dB").arg(band).arg(kRock[band]);
    }
    // Ties the generated texts to one written-out line, so a change in how arg() prints 5.5 cannot
    // slip into the expected list unseen.
    QCOMPARE(expectedLines.first(), QStringLiteral("Changed EQ band 0 to 5.5 dB"));
    QCOMPARE(log.messages(), expectedLines);
    QCOMPARE(log.levels(), QList<QtMsgType>(10, QtDebugMsg));
    reference.setGains(kRock);
    float largest = compareWithReference(chain, reference, generator, 3, 2);
    QVERIFY2(largest <= 1e-6f, qPrintable(QString::number(double(largest))));

    // Names match exactly: the lower-case name is refused and changes nothing.
    log.clear();
    chain.onProcessingThread([&] { code = chain.equalizer->loadPreset(QStringLiteral("rock")); });
    QCOMPARE(code, int(APBaseNode::PresetNotFound));
    QCOMPARE(chain.equalizer->getLastErrorCode(), int(APBaseNode::PresetNotFound));
    QCOMPARE(log.messages(), QStringList{QStringLiteral("APEqualizerNode::loadPreset: EQ preset rock not found")});
    QCOMPARE(log.levels(), QList<QtMsgType>{QtWarningMsg});
    // The reference still holds the "Rock" gains on purpose: a refused load must leave the earlier
    // preset sounding.
    largest = compareWithReference(chain, reference, generator, 2, 2);
    QVERIFY2(largest <= 1e-6f, qPrintable(QString::number(double(largest))));

    chain.onProcessingThread([&] { code = chain.equalizer->loadPreset(QStringLiteral("Manual")); });
    QCOMPARE(code, 0);
    // Correct only while "Manual" is at 0 dB in the shared table, which depends on cleanup() after
    // the previous test.
    reference.setGains(kFlat);
    largest = compareWithReference(chain, reference, generator, 2, 2);
    QVERIFY2(largest <= 1e-6f, qPrintable(QString::number(double(largest))));
}

// An unknown name does not leave "Manual" alone: it is filled with 0 dB in all bands and loaded,
// after a warning. An empty warning column means that none is expected.
void APEqualizerNodeTest::copyPresetToManualReplacesAndLoadsManual_data()
{
    QTest::addColumn<QString>("preset");
    QTest::addColumn<QList<double>>("manual");
    QTest::addColumn<QString>("warning");

    QTest::newRow("Rock") << QStringLiteral("Rock") << kRock << QString();
    QTest::newRow("unknown name") << QStringLiteral("Rocky") << kFlat
                                  << QStringLiteral("APEqualizerNode::copyPresetToManual: EQ preset Rocky not found");
}

void APEqualizerNodeTest::copyPresetToManualReplacesAndLoadsManual()
{
    QFETCH(QString, preset);
    QFETCH(QList<double>, manual);
    QFETCH(QString, warning);

    EffectChain chain;
    QVERIFY(chain.isConnected);
    ReferenceEqualizer reference(kSampleRate, 2);
    std::mt19937 generator(17);
    switchIn(chain, reference, generator);
    // Gives band 1 a value found in neither row (4 for "Rock", 0 for flat), so a copy that changed
    // the table but did not load it would be heard. No block runs before the copy, so the
    // reference never needs this gain.
    chain.onProcessingThread([&] { chain.equalizer->setEQValue(1, -7.0); });

    RavixTest::LogCapture log;
    chain.onProcessingThread([&] { chain.equalizer->copyPresetToManual(preset); });
    QCOMPARE(APEqualizerNode::getEQBandsFromPreset(QStringLiteral("Manual")), manual);
    // The source row must survive the copy unchanged.
    QCOMPARE(APEqualizerNode::getEQBandsFromPreset(QStringLiteral("Rock")), kRock);
    QStringList expectedLines;
    if (!warning.isEmpty()) {
        expectedLines << warning;
    }
    // The whole list is compared, so order and count matter: ten band lines for "Rock", and for
    // the unknown name eleven, with the warning first.
    for (int band = 0; band < 10; ++band) {
        expectedLines << QStringLiteral("Changed EQ band %1 to %2 dB").arg(band).arg(manual[band]);
    }
    QCOMPARE(log.messages(), expectedLines);
    if (!warning.isEmpty()) {
        QCOMPARE(log.levels().first(), QtWarningMsg);
        // The band changes come after the warning, so they must not clear the error code that the
        // failed lookup has set.
        QCOMPARE(chain.equalizer->getLastErrorCode(), int(APBaseNode::PresetNotFound));
    }
    // Loaded: both channels now filter with the "Manual" gains.
    reference.setGains(manual);
    const float largest = compareWithReference(chain, reference, generator, 2, 2);
    QVERIFY2(largest <= 1e-6f, qPrintable(QString::number(double(largest))));
}

// Checks the order of the two refusals, connection first and band number second, and that a
// refused band leaves the filters alone.
void APEqualizerNodeTest::bandOutsideTheTableIsRefused()
{
    {
        // Unwired, the missing connection is what is reported.
        APEqualizerNode unwired;
        RavixTest::LogCapture log;
        unwired.setEQValue(10, 3.0);
        QCOMPARE(unwired.getLastErrorCode(), int(APBaseNode::NotConnected));
        QCOMPARE(log.messages(), QStringList{QStringLiteral("APEqualizerNode::setEQValue: Node is not connected")});
    }
    EffectChain chain;
    QVERIFY(chain.isConnected);
    ReferenceEqualizer reference(kSampleRate, 2);
    std::mt19937 generator(19);
    switchIn(chain, reference, generator);
    // 10 is the first number past the table, -1 lies just below it and 1000 is far outside. The
    // gain of 12 dB is itself within range, so only the band number can be the reason for the
    // refusal.
    for (const int band : {10, -1, 1000}) {
        RavixTest::LogCapture log;
        chain.onProcessingThread([&] { chain.equalizer->setEQValue(band, 12.0); });
        QCOMPARE(chain.equalizer->getLastErrorCode(), int(APBaseNode::PortNotFound));
        QCOMPARE(log.messages(),
                 QStringList{QStringLiteral("APEqualizerNode::setEQValue: EQ band %1 does not exist").arg(band)});
        QCOMPARE(log.levels(), QList<QtMsgType>{QtWarningMsg});
    }
    // Neither the refused bands nor reset() changed the filters.
    chain.onProcessingThread([&] { chain.equalizer->reset(); });
    const float largest = compareWithReference(chain, reference, generator, 2, 2);
    QVERIFY2(largest <= 1e-6f, qPrintable(QString::number(double(largest))));
}

void APEqualizerNodeTest::damagedGainKeepsTheStationAudible_data()
{
    // gainDb is sent to a band already at 6 dB; storedDb is what the node must then report.
    // Non-finite values are ignored, so 6 remains, while finite ones are limited to -12 to 12: 1e9
    // becomes 12.
    QTest::addColumn<double>("gainDb");
    QTest::addColumn<double>("storedDb");

    // A band gain of NaN or +1e9 dB from a damaged settings file made every coefficient NaN,
    // and the station stayed silent after the band was set back to 0 dB.
    QTest::newRow("NaN keeps the previous gain") << double(NAN) << 6.0;
    QTest::newRow("+Inf keeps the previous gain") << double(INFINITY) << 6.0;
    QTest::newRow("+1e9 dB stops at the top of the range") << 1e9 << 12.0;
    QTest::newRow("-1e9 dB stops at the bottom of the range") << -1e9 << -12.0;
}

void APEqualizerNodeTest::damagedGainKeepsTheStationAudible()
{
    QFETCH(double, gainDb);
    QFETCH(double, storedDb);

    EffectChain chain;
    QVERIFY(chain.isConnected);
    RavixTest::LogCapture log;
    chain.onProcessingThread([&] {
        // A previous gain other than 0 is needed to tell "kept" from "fell back to 0 dB".
        chain.equalizer->setEQValue(5, 6.0);
        chain.equalizer->setEQValue(5, gainDb);
    });
    QCOMPARE(chain.equalizer->getEQValue(5), storedDb);
    QVERIFY2(log.levels().contains(QtWarningMsg), qPrintable(log.messages().join('\n')));
    chain.equalizer->enable(true);
    long frame = 0;
    for (int b = 0; b < 6; ++b, frame += kBlockFrames) {
        const Channels out = chain.run(sineBlock(2, kBlockFrames, 1000.0, kSampleRate, 0.25f, frame));
        QVERIFY2(isFiniteBlock(out), qPrintable(QStringLiteral("block %1").arg(b)));
    }

    // Back at 0 dB the band passes the sine as it came once the filter has settled.
    chain.onProcessingThread([&] { chain.equalizer->setEQValue(5, 0.0); });
    float largest = 0.0f;
    // The frame counter runs on from the first loop, so the sine has no jump when the gain
    // changes. Blocks 0 to 5 give the filter time to settle and only 6 to 9 are compared with the
    // input.
    for (int b = 0; b < 10; ++b, frame += kBlockFrames) {
        const Channels block = sineBlock(2, kBlockFrames, 1000.0, kSampleRate, 0.25f, frame);
        const Channels out = chain.run(block);
        if (b >= 6) {
            largest = std::max({largest, largestDifference(out[0], block[0]), largestDifference(out[1], block[1])});
        }
    }
    QVERIFY2(largest <= 1e-3f, qPrintable(QString::number(double(largest))));
}

void APEqualizerNodeTest::nonFiniteInputIsForgottenAfterItsBlock_data()
{
    QTest::addColumn<int>("channelCount");
    QTest::addColumn<float>("badSample");

    // Stereo runs both channels in one loop, any other layout filters channel 0 alone.
    QTest::newRow("stereo, NaN") << 2 << float(NAN);
    QTest::newRow("stereo, +Inf") << 2 << float(INFINITY);
    QTest::newRow("mono, NaN") << 1 << float(NAN);
}

void APEqualizerNodeTest::nonFiniteInputIsForgottenAfterItsBlock()
{
    QFETCH(int, channelCount);
    QFETCH(float, badSample);

    // One NaN from upstream (a plug-in, say) used to stay in the filter state for good.
    EffectChain chain(channelCount);
    QVERIFY(chain.isConnected);
    chain.equalizer->enable(true);
    std::mt19937 generator(21);
    // Two blocks for the fades and one at full effect, so that the bad sample meets filters that
    // are really running.
    for (int b = 0; b < 3; ++b) {
        chain.run(noiseBlock(generator, channelCount, kBlockFrames, 0.5f));
    }
    Channels poisoned = noiseBlock(generator, channelCount, kBlockFrames, 0.5f);
    // Every channel gets the bad sample, so in stereo the state of both filter chains has to
    // recover, not just that of channel 0.
    for (std::vector<float>& channel : poisoned) {
        channel[100] = badSample;
    }
    // The output of this block is not checked: it may hold non-finite samples. The rule is only
    // that the next block is finite again.
    chain.run(poisoned);
    for (int b = 0; b < 3; ++b) {
        const Channels out = chain.run(noiseBlock(generator, channelCount, kBlockFrames, 0.5f));
        QVERIFY2(isFiniteBlock(out), qPrintable(QStringLiteral("block %1 after the bad sample").arg(b)));
    }
}

void APEqualizerNodeTest::channelLayouts_data()
{
    QTest::addColumn<int>("channelCount");
    QTest::newRow("one channel") << 1;
    QTest::newRow("stereo") << 2;
    QTest::newRow("three channels") << 3;
}

// Filtered channels must match the reference, and the others must come through bit for bit. With
// three channels, channel 0 is filtered and channels 1 and 2 are not.
void APEqualizerNodeTest::channelLayouts()
{
    QFETCH(int, channelCount);

    EffectChain chain(channelCount);
    QVERIFY(chain.isConnected);
    ReferenceEqualizer reference(kSampleRate, channelCount);
    std::mt19937 generator(23);
    switchIn(chain, reference, generator);
    chain.onProcessingThread([&] { chain.equalizer->loadPreset(QStringLiteral("Small Speakers")); });
    // Takes the gains from the node's own table, so this test is about which channels are filtered
    // and not about the values of the row.
    reference.setGains(APEqualizerNode::getEQBandsFromPreset(QStringLiteral("Small Speakers")));
    // Must follow the same rule as the ReferenceEqualizer constructor, or the wrong channels are
    // expected to stay untouched.
    const int filteredCount = channelCount == 2 ? 2 : 1;
    for (int b = 0; b < 3; ++b) {
        const Channels block = noiseBlock(generator, channelCount, kBlockFrames, 0.5f);
        const Channels out = chain.run(block);
        const Channels expected = reference.process(block);
        for (int c = 0; c < channelCount; ++c) {
            if (c < filteredCount) {
                QVERIFY2(largestDifference(out[size_t(c)], expected[size_t(c)]) <= 1e-6f,
                         qPrintable(QStringLiteral("channel %1 not filtered as expected").arg(c)));
                // Matching the reference is not enough on its own: the output must also differ
                // from the input, which shows that the preset had an effect.
                QVERIFY(!isBitIdentical(out[size_t(c)], block[size_t(c)]));
            } else {
                QVERIFY2(isBitIdentical(out[size_t(c)], block[size_t(c)]),
                         qPrintable(QStringLiteral("channel %1 was touched").arg(c)));
            }
        }
    }
}

// At these rates the upper bands reach or pass half the sample rate. 16 kHz is exactly half of
// 32000 and above half of 22050; at 16000 Hz the 8 kHz band is at the limit as well.
void APEqualizerNodeTest::lowRatesStayFinite_data()
{
    QTest::addColumn<int>("sampleRate");
    QTest::newRow("32000 Hz") << 32000;
    QTest::newRow("22050 Hz") << 22050;
    QTest::newRow("16000 Hz") << 16000;
}

void APEqualizerNodeTest::lowRatesStayFinite()
{
    QFETCH(int, sampleRate);

    EffectChain chain(2, sampleRate);
    QVERIFY(chain.isConnected);
    chain.onProcessingThread([&] {
        for (int band = 0; band < 10; ++band) {
            chain.equalizer->setEQValue(band, 12.0);
        }
    });
    chain.equalizer->enable(true);
    std::mt19937 generator(29);
    // Ten seconds of audio, rounded up to whole blocks, so that a slowly growing instability has
    // time to show. The block length is asked from the chain, as it need not be kBlockFrames at
    // other rates.
    const int blockCount = int(std::ceil(10.0 * sampleRate / chain.frameCount()));
    float loudest = 0.0f;
    for (int b = 0; b < blockCount; ++b) {
        const Channels out = chain.run(noiseBlock(generator, 2, chain.frameCount(), 1.0f));
        for (const std::vector<float>& channel : out) {
            for (const float sample : channel) {
                // Has to come before the peak is updated: a comparison with NaN is false, so
                // std::max would keep the old value and hide it. QFAIL leaves the test at the
                // first such sample.
                if (!std::isfinite(sample)) {
                    QFAIL(qPrintable(QStringLiteral("block %1 holds %2").arg(b).arg(double(sample))));
                }
                loudest = std::max(loudest, std::fabs(sample));
            }
        }
    }
    // Ten bands at +12 dB lift white noise by a good deal, but a stable filter keeps it bounded.
    QVERIFY2(loudest < 100.0f, qPrintable(QString::number(double(loudest))));
}

void APEqualizerNodeTest::bandAboveNyquistPassesUnchanged()
{
    // The 16 kHz band sits at Nyquist of a 32 kHz stream: it cannot lift a 15 kHz tone.
    constexpr int kRate = 32000;
    EffectChain chain(2, kRate);
    QVERIFY(chain.isConnected);
    // The tone lies just below the band's nominal 16 kHz, so a section that did work there at +12
    // dB, almost four times the amplitude, could not stay within 1e-6 of the input.
    chain.onProcessingThread([&] { chain.equalizer->setEQValue(9, 12.0); });
    chain.equalizer->enable(true);
    float largest = 0.0f;
    const int frames = chain.frameCount();
    for (int b = 0; b < 8; ++b) {
        const Channels block = sineBlock(2, frames, 15000.0, kRate, 0.5f, long(b) * frames);
        const Channels out = chain.run(block);
        // The two fade blocks are left out, as in the other comparisons with the raw input.
        if (b >= 2) {
            largest = std::max({largest, largestDifference(out[0], block[0]), largestDifference(out[1], block[1])});
        }
    }
    QVERIFY2(largest <= 1e-6f, qPrintable(QString::number(double(largest))));
}

void APEqualizerNodeTest::presetTableNamesAndGains()
{
    // Order counts as well as spelling: "Manual" comes first and the rest follow alphabetically. A
    // new preset has to be added here at its place.
    const QStringList expected = {
        "Manual", "Acoustic", "Bass Booster", "Bass Reducer", "Classical", "Dance", "Deep", "Electronic",
        "Flat", "HipHop", "Jazz", "Latin", "Loudness", "Lounge", "Piano", "Pop",
        "RnB", "Rock", "Small Speakers", "Speech", "Treble Booster", "Treble Reducer", "Vocal Booster",
    };
    QCOMPARE(APEqualizerNode::getPresetNames(), expected);
    QCOMPARE(APEqualizerNode::getEQBandsFromPreset(QStringLiteral("Vocal Booster")),
             QList<double>({-2, -3, -3, 2, 4, 4, 3.5, 2, 0, -2}));

    {
        RavixTest::LogCapture log;
        // An unknown name gives an empty list, not ten zeros, so callers must check before they
        // index it. Names are case-sensitive here just as in loadPreset().
        QCOMPARE(APEqualizerNode::getEQBandsFromPreset(QStringLiteral("vocal booster")), QList<double>());
        QCOMPARE(log.messages(),
                 QStringList{QStringLiteral("APEqualizerNode::getEQBandsFromPreset: EQ preset vocal booster not found")});
        QCOMPARE(log.levels(), QList<QtMsgType>{QtWarningMsg});
    }

    // Moving a band changes the filters only, never the table.
    EffectChain chain;
    QVERIFY(chain.isConnected);
    // Each band is moved while the preset just loaded is the current one, the case in which a
    // write back to the table would happen. Band 2 of "Rock" must still be 3 and band 4 of
    // "Manual" still 0 afterwards.
    chain.onProcessingThread([&] {
        chain.equalizer->loadPreset(QStringLiteral("Rock"));
        chain.equalizer->setEQValue(2, 9.0);
        chain.equalizer->loadPreset(QStringLiteral("Manual"));
        chain.equalizer->setEQValue(4, -9.0);
    });
    QCOMPARE(APEqualizerNode::getEQBandsFromPreset(QStringLiteral("Rock")), kRock);
    QCOMPARE(APEqualizerNode::getEQBandsFromPreset(QStringLiteral("Manual")), kFlat);
}

// The Q_OBJECT class is declared in a .cpp, so the moc output has to be included below it; without
// that the class's meta-object code would be missing at link time.
RAVIX_TEST_GUILESS_MAIN(APEqualizerNodeTest)
#include "APEqualizerNodeTest.moc"
