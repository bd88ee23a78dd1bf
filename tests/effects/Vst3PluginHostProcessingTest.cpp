/*
 * Runs real and instrumented plug-ins through the host and checks sound, bus setup, process
 * context, saved state and the calls between a plug-in and its host. The usual order is load, set
 * up, activate and start processing, which the start helper does in one go, followed by process
 * calls on planar blocks. Real plug-ins are judged by comparing their output with a generated
 * sine. The test plug-ins write what they received into a record looked up by bundle. That record
 * also exposes the host's component handler, through which the cases make edits as a plug-in's own
 * editor would.
 */
#include <atomic>
#include <thread>

#include <pthread.h>

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "LogCapture.h"
#include "RavixTest.h"
#include "Vst3TestSupport.h"
#include "audio/effects/Vst3Interfaces.h"
#include "audio/effects/Vst3PluginHost.h"
#include "core/SettingsManager.h"

using Vst3Test::systemBundle;
using Vst3Test::testBundle;

namespace {

constexpr int kSampleRate = 48000;
// At 48000 Hz a block lasts 50 ms.
constexpr int kBlockFrames = 2400;
// One block holds 49.85 cycles, not a whole number, so each block starts at another phase and a
// repeated or lost block shows up against the reference.
constexpr double kSineHz = 997.0;
// Leaves headroom: 6 dB more brings the peak to about 0.5, still below full scale.
constexpr float kSineAmplitude = 0.25f;

// Planar input and output buffers of one block and the tables process takes.
struct Block {
    // All samples start at zero. The pointer tables aim into this object's own vectors, so a
    // channel must not be resized afterwards, and a copy of the block would still point at the
    // original's samples.
    explicit Block(int channelCount, int frameCount = kBlockFrames)
        : input(static_cast<size_t>(channelCount), std::vector<float>(static_cast<size_t>(frameCount)))
        , output(static_cast<size_t>(channelCount), std::vector<float>(static_cast<size_t>(frameCount)))
    {
        for (int c = 0; c < channelCount; ++c) {
            inputPointers.push_back(input[static_cast<size_t>(c)].data());
            outputPointers.push_back(output[static_cast<size_t>(c)].data());
        }
    }
    std::vector<std::vector<float>> input;
    std::vector<std::vector<float>> output;
    std::vector<float*> inputPointers;
    std::vector<float*> outputPointers;
};

// Takes the first parameter whose name matches exactly, or -1 if there is none. Looking it up by
// name keeps the cases independent of the plug-in's parameter order.
int parameterIndex(const Vst3PluginHost& host, const QString& name)
{
    for (int index = 0; index < host.getParameterCount(); ++index) {
        if (host.getParameterName(index) == name) {
            return index;
        }
    }
    return -1;
}

// Loads, sets up and starts a plug-in; false when any step fails.
bool start(Vst3PluginHost& host, const QString& bundle, int channelCount, int frameCount = kBlockFrames)
{
    // The order matters: a plug-in is set up while inactive, then activated, then told to process.
    // The chain stops at the first failure and leaves the host in the state it had reached by
    // then.
    return host.loadPlugin(bundle, QString()) == Vst3PluginHost::NoError
           && host.setupProcessing(channelCount, kSampleRate, frameCount) == Vst3PluginHost::NoError
           && host.setActive(true) == Vst3PluginHost::NoError && host.setProcessing(true) == Vst3PluginHost::NoError;
}

// Runs blocks of the sine through the host; returns the output of every block, channel 0.
std::vector<float> runSine(Vst3PluginHost& host, int channelCount, int blockCount)
{
    // A new source for each call means that every run starts at the same phase, so two runs, or a
    // run and sineReference, can be compared sample by sample.
    Vst3Test::SineSource sine(kSineHz, kSampleRate, kSineAmplitude);
    Block block(channelCount);
    std::vector<float> all;
    for (int n = 0; n < blockCount; ++n) {
        sine.fill(block.input, kBlockFrames);
        if (host.process(block.inputPointers.data(), block.outputPointers.data(), channelCount, kBlockFrames)
            != Vst3PluginHost::NoError) {
            // An empty result marks a failed block. Callers notice it either directly or through
            // the size check in maxDifference.
            return {};
        }
        all.insert(all.end(), block.output[0].begin(), block.output[0].end());
    }
    return all;
}

double maxDifference(const std::vector<float>& a, const std::vector<float>& b)
{
    // Runs of different length count as hugely different. Otherwise an empty result from a failed
    // run could pass as a perfect match with a worst difference of 0.
    if (a.size() != b.size()) {
        return 1e9;
    }
    double worst = 0.0;
    for (size_t i = 0; i < a.size(); ++i) {
        worst = std::max(worst, std::abs(static_cast<double>(a[i]) - b[i]));
    }
    return worst;
}

// Fills block by block exactly as runSine does, so a host that only copies its input gives
// identical floats and can be tested with plain equality.
std::vector<float> sineReference(int blockCount)
{
    Vst3Test::SineSource sine(kSineHz, kSampleRate, kSineAmplitude);
    Block block(1);
    std::vector<float> all;
    for (int n = 0; n < blockCount; ++n) {
        sine.fill(block.input, kBlockFrames);
        all.insert(all.end(), block.input[0].begin(), block.input[0].end());
    }
    return all;
}

} // namespace

class Vst3PluginHostProcessingTest : public QObject
{
    Q_OBJECT

private slots:
    void monoEqualizerGainReachesTheAudio();
    void monoSetupAsksForSpeakerMOnBothBuses();
    void otherChannelCountIsRefused();
    void unsupportedChannelCountIsForcedToStereo();
    void sideChainBusGetsFlaggedSilence();
    void processBeforeProcessingCopiesInput();
    void processContextCountsBlocks();
    void stateRestoresTheSameSound();
    void stateSurvivesARestartThroughItsFile();
    void stateBlobLayout_data();
    void stateBlobLayout();
    void damagedStateBlobs_data();
    void damagedStateBlobs();
    void controllerHearsTheProcessorOnTheGuiThread();
    void editorEditsReachTheNextBlock();
    void editsStateAndValuesReachTheTwin();
    void groupedEditsArriveTogetherAtOffsetZero();
    void stateSignalsAndRestartLogging();
};

void Vst3PluginHostProcessingTest::monoEqualizerGainReachesTheAudio()
{
    Vst3PluginHost host;
    QVERIFY(start(host, systemBundle(QStringLiteral("ZamEQ2")), 1));
    const int gain = parameterIndex(host, QStringLiteral("Master Gain"));
    QVERIFY(gain >= 0);

    // 0 dB: the equaliser with flat bands leaves the sine alone.
    QCOMPARE(host.setParameterValue(gain, 0.5), Vst3PluginHost::NoError);
    const std::vector<float> flat = runSine(host, 1, 10);
    QVERIFY2(maxDifference(flat, sineReference(10)) < 1e-6, "0 dB changed the signal");

    // +6 dB is 0.75 of the -12..+12 dB range, as the controller's own conversion gives.
    QCOMPARE(host.setParameterValue(gain, 0.75), Vst3PluginHost::NoError);
    const std::vector<float> louder = runSine(host, 1, 10);
    const std::vector<float> reference = sineReference(10);
    // Measures the last 4 of 10 blocks, 9600 frames or 200 ms, so that a gradual change to the new
    // gain in the earlier blocks doesn't lower the result. Input and output use the same stretch,
    // so the sine's phase affects both alike.
    const std::vector<float> lastIn(reference.end() - kBlockFrames * 4, reference.end());
    const std::vector<float> lastOut(louder.end() - kBlockFrames * 4, louder.end());
    // The usual amplitude formula: an output about 1.995 times as strong as the input gives 6.0
    // dB.
    const double gainDb = 20.0 * std::log10(Vst3Test::rms(lastOut) / Vst3Test::rms(lastIn));
    QVERIFY2(std::abs(gainDb - 6.0) <= 0.1, qPrintable(QString::number(gainDb)));
}

void Vst3PluginHostProcessingTest::monoSetupAsksForSpeakerMOnBothBuses()
{
    const QString bundle = testBundle(QStringLiteral("RavixTestPlugin"));
    Vst3PluginHost host;
    QVERIFY(start(host, bundle, 1));
    Vst3TestPluginRecord* record = Vst3Test::recordOf(bundle);
    QVERIFY(record);
    // Speaker M is bit 19, and 1 shifted left by 19 is 0x80000. A mono bus must be asked for with
    // this bit and not with the one for the left speaker.
    QCOMPARE(record->inputArrangement, uint64_t(0x80000));
    QCOMPARE(record->outputArrangement, uint64_t(0x80000));
}

void Vst3PluginHostProcessingTest::otherChannelCountIsRefused()
{
    RavixTest::LogCapture log;
    Vst3PluginHost host;
    QCOMPARE(host.loadPlugin(systemBundle(QStringLiteral("ZamComp")), QString()), Vst3PluginHost::NoError);
    // A mismatch has its own result code, so a caller can tell "try another channel count" from a
    // setup that failed for good.
    QCOMPARE(host.setupProcessing(2, kSampleRate, kBlockFrames), Vst3PluginHost::ChannelCountMismatch);
    QVERIFY2(log.contains(QStringLiteral(
                 "Plugin uses different number of channels than requested. Input channels: 1 Output channels: 1")),
             qPrintable(log.messages().join(QLatin1Char('\n'))));
    // Not yet a failure: the rack tries one channel next.
    QVERIFY(log.contains(QStringLiteral("VST3: the plugin does not take 2 channels")));
    QVERIFY(!log.levels().contains(QtCriticalMsg));
    // Unprepared: no bus tables were built.
    QVERIFY(!log.contains(QStringLiteral("VST3 setup - Input buses:")));
}

void Vst3PluginHostProcessingTest::unsupportedChannelCountIsForcedToStereo()
{
    RavixTest::LogCapture log;
    Vst3PluginHost host;
    QVERIFY(start(host, systemBundle(QStringLiteral("ZaMaximX2")), 6));
    QVERIFY(log.contains(QStringLiteral("Forcing stereo bus arrangement")));
    QVERIFY(log.contains(QStringLiteral("Input channel count for bus 0 is 2")));

    Vst3Test::SineSource sine(kSineHz, kSampleRate, kSineAmplitude);
    // The caller keeps passing six channels although the plug-in's bus has two, so process has to
    // cope with the difference on every block.
    Block block(6);
    for (int n = 0; n < 5; ++n) {
        sine.fill(block.input, kBlockFrames);
        QCOMPARE(host.process(block.inputPointers.data(), block.outputPointers.data(), 6, kBlockFrames),
                 Vst3PluginHost::NoError);
    }
    // The input sine has an RMS of about 0.18, so 0.01 only asks whether sound came through on the
    // two channels the plug-in runs, not how loud it is.
    QVERIFY(Vst3Test::rms(block.output[0]) > 0.01);
    QVERIFY(Vst3Test::rms(block.output[1]) > 0.01);
}

void Vst3PluginHostProcessingTest::sideChainBusGetsFlaggedSilence()
{
    // ZamCompX2's component has a side-chain input beside its main buses.
    RavixTest::LogCapture log;
    Vst3PluginHost real;
    QVERIFY(start(real, systemBundle(QStringLiteral("ZamCompX2")), 2));
    QVERIFY(log.contains(QStringLiteral("Input channel count for bus 1 is")));
    const std::vector<float> output = runSine(real, 2, 5);
    QVERIFY(!output.empty());
    QVERIFY(Vst3Test::rms(output) > 0.01);

    // Regression: extra outputs wrote into the buffer the side chain read as silence.
    const QString bundle = testBundle(QStringLiteral("RavixTestSideChain"));
    Vst3PluginHost host;
    QVERIFY(start(host, bundle, 2));
    // The blocks must run before the record is read, since the side-chain fields describe what the
    // plug-in was given during processing.
    QVERIFY(!runSine(host, 2, 3).empty());
    Vst3TestPluginRecord* record = Vst3Test::recordOf(bundle);
    QVERIFY(record);
    QCOMPARE(record->inputBusCount, 2);
    QCOMPARE(record->sideChainChannels, 2);
    // Silence flags hold one bit per channel, so two silent channels give binary 11, or 0x3. The
    // samples must really be zero as well, because a plug-in may ignore the flags and read the
    // buffer.
    QCOMPARE(record->sideChainSilenceFlags, uint64_t(0x3));
    QVERIFY(record->sideChainAllZero);
}

void Vst3PluginHostProcessingTest::processBeforeProcessingCopiesInput()
{
    Vst3PluginHost host;
    QCOMPARE(host.loadPlugin(systemBundle(QStringLiteral("ZamEQ2")), QString()), Vst3PluginHost::NoError);
    QCOMPARE(host.setupProcessing(1, kSampleRate, kBlockFrames), Vst3PluginHost::NoError);
    // Set to the top of the range, so the output would be clearly louder if the plug-in ran
    // although processing was not switched on.
    QCOMPARE(host.setParameterValue(parameterIndex(host, QStringLiteral("Master Gain")), 1.0),
             Vst3PluginHost::NoError);
    // Plain equality and no tolerance: the input has to be copied through untouched. An empty
    // result from a failed call would also differ here.
    QVERIFY(runSine(host, 1, 3) == sineReference(3));

    // A host with no plug-in loaded must likewise pass the sound through and report no error.
    Vst3PluginHost empty;
    QVERIFY(runSine(empty, 2, 1) == sineReference(1));
}

void Vst3PluginHostProcessingTest::processContextCountsBlocks()
{
    const QString bundle = testBundle(QStringLiteral("RavixTestPlugin"));
    Vst3PluginHost host;
    QVERIFY(start(host, bundle, 2));
    Vst3TestPluginRecord* record = Vst3Test::recordOf(bundle);
    QVERIFY(record);

    Block block(2);
    // The position is that of the block's first frame: 0, 2400, 4800, 7200 and 9600.
    for (int n = 0; n < 5; ++n) {
        QCOMPARE(host.process(block.inputPointers.data(), block.outputPointers.data(), 2, kBlockFrames),
                 Vst3PluginHost::NoError);
        QCOMPARE(record->projectTimeSamples, int64_t(n) * kBlockFrames);
        QCOMPARE(record->continuousTimeSamples, int64_t(n) * kBlockFrames);
    }
    QCOMPARE(record->contextState, 140290u);
    QCOMPARE(record->contextSampleRate, double(kSampleRate));
    QCOMPARE(record->tempo, 120.0);
    QCOMPARE(record->timeSigNumerator, 4);
    QCOMPARE(record->timeSigDenominator, 4);

    // Stopping goes in the reverse order of starting, because a plug-in must be inactive while it
    // is set up again. The new setup restarts the clock; if it ran on, the next block would report
    // 12000 instead of 0.
    QCOMPARE(host.setProcessing(false), Vst3PluginHost::NoError);
    QCOMPARE(host.setActive(false), Vst3PluginHost::NoError);
    QCOMPARE(host.setupProcessing(2, kSampleRate, kBlockFrames), Vst3PluginHost::NoError);
    QCOMPARE(host.setActive(true), Vst3PluginHost::NoError);
    QCOMPARE(host.setProcessing(true), Vst3PluginHost::NoError);
    QCOMPARE(host.process(block.inputPointers.data(), block.outputPointers.data(), 2, kBlockFrames),
             Vst3PluginHost::NoError);
    QCOMPARE(record->projectTimeSamples, int64_t(0));
}

void Vst3PluginHostProcessingTest::stateRestoresTheSameSound()
{
    RavixTest::LogCapture log;
    Vst3PluginHost first;
    QVERIFY(start(first, systemBundle(QStringLiteral("ZamEQ2")), 1));
    const int gain = parameterIndex(first, QStringLiteral("Master Gain"));
    QCOMPARE(first.setParameterValue(gain, 0.75), Vst3PluginHost::NoError);
    // These blocks also carry the new gain to the component, which takes parameter changes with a
    // block, before its state is read below.
    const std::vector<float> expected = runSine(first, 1, 6);
    const QByteArray blob = first.getState();
    // Eight bytes are just the two length fields with nothing behind them, so a useful state has
    // to be longer.
    QVERIFY(blob.size() > 8);
    QVERIFY(log.contains(QStringLiteral("Saved plugin state, total size: %1 bytes").arg(blob.size())));

    Vst3PluginHost second;
    QVERIFY(start(second, systemBundle(QStringLiteral("ZamEQ2")), 1));
    // The state is restored while the second host is already processing, and the sound that
    // follows must match the first host's.
    QCOMPARE(second.setState(blob), Vst3PluginHost::NoError);
    QVERIFY(log.contains(QStringLiteral("Restored plugin state from %1 bytes").arg(blob.size())));
    QCOMPARE(second.getParameterValue(gain), first.getParameterValue(gain));
    QVERIFY(maxDifference(runSine(second, 1, 6), expected) < 1e-6);
}

void Vst3PluginHostProcessingTest::stateSurvivesARestartThroughItsFile()
{
    QTemporaryDir dir;
    SettingsManager* store = SettingsManager::instance();
    // The store is a single shared instance, so it is pointed at a file in a temporary folder
    // before anything is saved.
    QCOMPARE(store->init(dir.filePath(QStringLiteral("RAVIX.ini"))), SettingsManager::Success);
    const QString slotId = SettingsManager::generateSlotId();
    const QString bundle = systemBundle(QStringLiteral("ZamEQ2"));

    QByteArray saved;
    double savedValue = 0.0;
    {
        // The inner scope destroys the first host before the second one loads, as a restart would.
        // What gets across is the store's entry under the slot id; the two locals serve for
        // comparison.
        Vst3PluginHost before;
        QVERIFY(start(before, bundle, 1));
        const int gain = parameterIndex(before, QStringLiteral("Master Gain"));
        QCOMPARE(before.setParameterValue(gain, 0.625), Vst3PluginHost::NoError);
        // The component takes the change with the next block; its state holds it from then.
        QVERIFY(!runSine(before, 1, 1).empty());
        saved = before.getState();
        savedValue = before.getParameterValue(gain);
        const Vst3PluginHost::PluginInfo info = before.getPluginInfo();
        QVERIFY(store->saveVst3PluginState(info.name, info.vendor, info.uid, info.path, slotId, saved));
    }

    Vst3PluginHost after;
    // The plug-in is loaded but not set up or started, so restoring a state must work before any
    // audio runs.
    QCOMPARE(after.loadPlugin(bundle, QString()), Vst3PluginHost::NoError);
    const QByteArray restored = store->loadVst3PluginStateBySlotId(slotId);
    QCOMPARE(restored, saved);
    QCOMPARE(after.setState(restored), Vst3PluginHost::NoError);
    QCOMPARE(after.getParameterValue(parameterIndex(after, QStringLiteral("Master Gain"))), savedValue);
}

void Vst3PluginHostProcessingTest::stateBlobLayout_data()
{
    // A blob holds the component's part and then the controller's, each led by a four-byte length
    // with the lowest byte first: 03000000 means that 3 bytes follow. Both lengths are present
    // even when a part is empty, so the smallest blob has 8 bytes.
    QTest::addColumn<QString>("action");
    QTest::addColumn<QByteArray>("blob");

    QTest::newRow("component state, no controller")
        << QStringLiteral("no-controller") << QByteArray::fromHex("03000000414243" "00000000");
    QTest::newRow("component and controller state")
        << QString() << QByteArray::fromHex("03000000414243" "0300000043544C");
    // A failed getState counts as an empty part, so two failures leave two zero lengths and
    // nothing else.
    QTest::newRow("both getState calls fail") << QStringLiteral("state-fail") << QByteArray(8, '\0');
}

void Vst3PluginHostProcessingTest::stateBlobLayout()
{
    QFETCH(QString, action);
    QFETCH(QByteArray, blob);

    // Must be in force before the plug-in loads and stay so until getState has run, since the
    // failing row acts only then. It is cleared right after so that later cases load a plug-in
    // with its normal behaviour.
    qputenv("RAVIX_TEST_PLUGIN_ACTION", action.toUtf8());
    Vst3PluginHost host;
    QCOMPARE(host.loadPlugin(testBundle(QStringLiteral("RavixTestPlugin")), QString()), Vst3PluginHost::NoError);
    const QByteArray state = host.getState();
    qunsetenv("RAVIX_TEST_PLUGIN_ACTION");
    // Compared as hex so that a mismatch prints readable bytes.
    QCOMPARE(state.toHex(), blob.toHex());
}

void Vst3PluginHostProcessingTest::damagedStateBlobs_data()
{
    QTest::addColumn<QByteArray>("blob");
    QTest::addColumn<int>("componentStates");  // setState calls the component received
    QTest::addColumn<int>("controllerStates"); // setState calls the controller received
    QTest::addColumn<QByteArray>("componentBytes");

    // An empty blob is no error: nothing is passed on and the plug-in keeps what it has.
    QTest::newRow("empty") << QByteArray() << 0 << 0 << QByteArray();
    QTest::newRow("whole") << QByteArray::fromHex("0300000078797A" "020000005151") << 1 << 1 << QByteArray("xyz");
    // The component length reaches past its part but not past the blob: C = size.
    QTest::newRow("component length is the blob size")
        << QByteArray::fromHex("0B00000078797A" "00000000") << 0 << 0 << QByteArray();
    // Read as a signed number this length is -1, which a check against the upper limit alone would
    // let through. The row before it has a length of 11 in a blob of 4 + 3 + 4 = 11 bytes, where
    // only 7 bytes follow the length.
    QTest::newRow("component length negative") << QByteArray::fromHex("FFFFFFFF78797A" "00000000") << 0 << 0
                                               << QByteArray();
    // Claims 5 bytes where 1 is left. The component's part was whole and has already been
    // delivered, so only the controller goes without.
    QTest::newRow("controller length past the end")
        << QByteArray::fromHex("0300000078797A" "0500000051") << 1 << 0 << QByteArray("xyz");
    QTest::newRow("controller length negative")
        << QByteArray::fromHex("0300000078797A" "FEFFFFFF51") << 1 << 0 << QByteArray("xyz");
    // A length of zero means that there is nothing to deliver, so the component gets no call at
    // all, yet the controller's part after it is still found and used.
    QTest::newRow("no component part") << QByteArray::fromHex("00000000" "020000005151") << 0 << 1 << QByteArray();
    QTest::newRow("cut inside the first length") << QByteArray::fromHex("0300") << 0 << 0 << QByteArray();
}

void Vst3PluginHostProcessingTest::damagedStateBlobs()
{
    QFETCH(QByteArray, blob);
    QFETCH(int, componentStates);
    QFETCH(int, controllerStates);
    QFETCH(QByteArray, componentBytes);

    const QString bundle = testBundle(QStringLiteral("RavixTestPlugin"));
    Vst3PluginHost host;
    QCOMPARE(host.loadPlugin(bundle, QString()), Vst3PluginHost::NoError);
    Vst3TestPluginRecord* record = Vst3Test::recordOf(bundle);
    QVERIFY(record);
    // This counter may already stand above zero once the plug-in is loaded, so the check below
    // uses the difference.
    const int componentStatesBefore = record->controllerSetComponentStateCount.load();

    // The blob is copied to memory of its own size, so a read past it would be out of bounds.
    const QByteArray exact(blob.constData(), blob.size());
    // Damaged blobs also return NoError: a part that can't be read is left out, and the counters
    // below show which parts arrived.
    QCOMPARE(host.setState(exact), Vst3PluginHost::NoError);
    QCOMPARE(record->componentSetStateCount.load(), componentStates);
    QCOMPARE(record->controllerSetStateCount.load(), controllerStates);
    // The controller has to be told the component's state whenever the component gets one, or its
    // parameter values would no longer match the sound.
    QCOMPARE(record->controllerSetComponentStateCount.load() - componentStatesBefore, componentStates);
    QCOMPARE(QByteArray(record->componentState, record->componentStateLength), componentBytes);
}

void Vst3PluginHostProcessingTest::controllerHearsTheProcessorOnTheGuiThread()
{
    // Regression: the controller was called from the processing thread after each block.
    const QString bundle = testBundle(QStringLiteral("RavixTestPlugin"));
    Vst3PluginHost host;
    QVERIFY(start(host, bundle, 2, 256));
    Vst3TestPluginRecord* record = Vst3Test::recordOf(bundle);
    QVERIFY(record);
    // Later calls are found by their index in the record's list of threads, so this count marks
    // where the ones to check begin.
    const int callsBefore = record->setParamCount.load();

    // Both values are written on the processing thread and read on this one, hence atomic.
    std::atomic<bool> done{false};
    std::atomic<unsigned long> processingThread{0};
    std::thread processing([&host, &done, &processingThread] {
        processingThread = static_cast<unsigned long>(pthread_self());
        Block block(2, 256);
        for (int n = 0; n < 200; ++n) {
            host.process(block.inputPointers.data(), block.outputPointers.data(), 2, 256);
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        done = true;
    });
    // Waiting this way keeps the GUI thread's event loop running, so calls meant for the
    // controller can be delivered during processing. A bare join would block them until the thread
    // had ended.
    QTRY_VERIFY_WITH_TIMEOUT(done.load(), 20000);
    processing.join();
    QCOMPARE(record->processCount.load(), 200);
    // The thread is joined, so the last meter value no longer changes, but it may still be on its
    // way to the controller. The comparison therefore retries while events run.
    QTRY_COMPARE(record->controllerMeterValue.load(), record->lastMeterValue);

    const unsigned long guiThread = static_cast<unsigned long>(pthread_self());
    const int calls = record->setParamCount.load();
    QVERIFY(calls > callsBefore);
    // Each call since the baseline is checked, so a single one from the processing thread fails
    // the case even if the final value is right.
    for (int call = callsBefore; call < calls; ++call) {
        QVERIFY(record->setParamThreads[call] != processingThread.load());
        QCOMPARE(record->setParamThreads[call], guiThread);
    }
}

void Vst3PluginHostProcessingTest::editorEditsReachTheNextBlock()
{
    const QString bundle = testBundle(QStringLiteral("RavixTestPlugin"));
    Vst3PluginHost host;
    QVERIFY(start(host, bundle, 2));
    Vst3TestPluginRecord* record = Vst3Test::recordOf(bundle);
    QVERIFY(record);
    QVERIFY(record->componentHandler);
    QSignalSpy stateChanged(&host, &Vst3PluginHost::pluginStateChangedSignal);

    // What the plug-in's editor does on the GUI thread while a fader moves.
    vst3::IComponentHandler* handler = record->componentHandler;
    // One whole gesture of begin, three edits and end must count as a single state change, not one
    // for each step of the fader.
    QCOMPARE(handler->beginEdit(Vst3TestPluginRecord::kGainParamId), vst3::kResultOk);
    for (double value : {0.1, 0.2, 0.25}) {
        QCOMPARE(handler->performEdit(Vst3TestPluginRecord::kGainParamId, value), vst3::kResultOk);
    }
    QCOMPARE(handler->endEdit(Vst3TestPluginRecord::kGainParamId), vst3::kResultOk);
    QCOMPARE(stateChanged.size(), 1);
    void* second = nullptr;
    // The dirty flag belongs to a second interface of the same handler. Setting it signals a state
    // change at once, with no edit gesture around it.
    QCOMPARE(handler->queryInterface(vst3::IComponentHandler2::iid.data(), &second), vst3::kResultOk);
    QCOMPARE(static_cast<vst3::IComponentHandler2*>(second)->setDirty(true), vst3::kResultOk);
    QCOMPARE(stateChanged.size(), 2);

    Block block(2);
    // With an input of ones, each output sample is the gain factor itself.
    std::fill(block.input[0].begin(), block.input[0].end(), 1.0f);
    std::fill(block.input[1].begin(), block.input[1].end(), 1.0f);
    QCOMPARE(host.process(block.inputPointers.data(), block.outputPointers.data(), 2, kBlockFrames),
             Vst3PluginHost::NoError);
    // The last edit wins: a factor of 2 × 0.25.
    QCOMPARE(block.output[0].front(), 0.5f);
    // The first and last samples are both checked, so the new gain must hold from the start of the
    // block through to its end.
    QCOMPARE(block.output[1].back(), 0.5f);
}

void Vst3PluginHostProcessingTest::editsStateAndValuesReachTheTwin()
{
    // The second instance of a mono plug-in, which runs the other channel, must sound like the
    // first: it hears the editor's edits, the values set and the state restored.
    const QString bundle = testBundle(QStringLiteral("RavixTestPlugin"));
    Vst3PluginHost host;
    QVERIFY(start(host, bundle, 1));
    Vst3TestPluginRecord* record = Vst3Test::recordOf(bundle);
    QVERIFY(record && record->componentHandler);
    // Fetched before the twin is loaded: both instances share one bundle and so one record, which
    // may name the twin's handler afterwards.
    vst3::IComponentHandler* handler = record->componentHandler;
    Vst3PluginHost twin;
    QVERIFY(start(twin, bundle, 1));
    host.mirrorTo(&twin);

    Block block(1);
    std::fill(block.input[0].begin(), block.input[0].end(), 1.0f);
    // Runs one block of ones through the given instance and returns its last sample, which is the
    // gain that instance ends the block with.
    const auto outputOf = [&block](Vst3PluginHost& instance) {
        instance.process(block.inputPointers.data(), block.outputPointers.data(), 1, kBlockFrames);
        return block.output[0].back();
    };
    QCOMPARE(handler->performEdit(Vst3TestPluginRecord::kGainParamId, 0.25), vst3::kResultOk);
    QCOMPARE(outputOf(host), 0.5f);
    QCOMPARE(outputOf(twin), 0.5f);

    // Taken while the gain value is 0.25, then the value is moved to 0.1 so that restoring has
    // something to undo in both instances.
    const QByteArray state = host.getState();
    QCOMPARE(host.setParameterValue(0, 0.1), Vst3PluginHost::NoError);
    QCOMPARE(outputOf(twin), outputOf(host));
    QCOMPARE(host.setState(state), Vst3PluginHost::NoError);
    // The state was given to the host alone, so the twin can only match it if the host passed it
    // on.
    QCOMPARE(twin.getState(), state);

    // Ended: the twin keeps what it had.
    host.mirrorTo(nullptr);
    const float twinBefore = outputOf(twin);
    QCOMPARE(handler->performEdit(Vst3TestPluginRecord::kGainParamId, 0.4), vst3::kResultOk);
    // The factor is 2 × 0.4 = 0.8 for the host, while the twin, no longer mirrored, must repeat
    // the sample it gave before the edit.
    QCOMPARE(outputOf(host), 0.8f);
    QCOMPARE(outputOf(twin), twinBefore);
}

void Vst3PluginHostProcessingTest::groupedEditsArriveTogetherAtOffsetZero()
{
    const QString bundle = testBundle(QStringLiteral("RavixTestPlugin"));
    Vst3PluginHost host;
    QVERIFY(start(host, bundle, 2));
    Vst3TestPluginRecord* record = Vst3Test::recordOf(bundle);
    QVERIFY(record && record->componentHandler);
    vst3::IComponentHandler* handler = record->componentHandler;
    Block block(2);
    std::fill(block.input[0].begin(), block.input[0].end(), 1.0f);
    std::fill(block.input[1].begin(), block.input[1].end(), 1.0f);
    QCOMPARE(host.process(block.inputPointers.data(), block.outputPointers.data(), 2, kBlockFrames),
             Vst3PluginHost::NoError);
    // Three edits fall between two blocks, so they all have to travel with the next one.
    for (double value : {0.1, 0.2, 0.25}) {
        QCOMPARE(handler->performEdit(Vst3TestPluginRecord::kGainParamId, value), vst3::kResultOk);
    }
    QCOMPARE(host.process(block.inputPointers.data(), block.outputPointers.data(), 2, kBlockFrames),
             Vst3PluginHost::NoError);
    // One queue at offset 0, where a later value replaces an earlier one: the block ends
    // with the last edit.
    QVERIFY(record->gainPointCount >= 1);
    // The number of points is left open, since the host may merge the edits or send each of them.
    // What counts is that none lies later in the block, where the old gain would still be heard at
    // its start.
    for (int point = 0; point < record->gainPointCount; ++point) {
        QCOMPARE(record->gainPointOffsets[point], 0);
    }
    QCOMPARE(block.output[0].front(), 0.5f);
    QCOMPARE(block.output[1].back(), 0.5f);

    // After release the handler queues nothing: a reloaded plug-in starts at its own gain.
    host.releasePlugin();
    // The handler is still called after the release, as a plug-in holding on to it might do. The
    // call must succeed and yet have no effect.
    QCOMPARE(handler->performEdit(Vst3TestPluginRecord::kGainParamId, 0.05), vst3::kResultOk);
    QVERIFY(start(host, bundle, 2));
    QCOMPARE(host.process(block.inputPointers.data(), block.outputPointers.data(), 2, kBlockFrames),
             Vst3PluginHost::NoError);
    // The test plug-in's factor is twice the value, so 1.0 is its own starting gain of 0.5. Had
    // the late edit of 0.05 been kept, the sample would be 0.1.
    QCOMPARE(block.output[0].front(), 1.0f);
}

void Vst3PluginHostProcessingTest::stateSignalsAndRestartLogging()
{
    const QString bundle = testBundle(QStringLiteral("RavixTestPlugin"));
    Vst3PluginHost host;
    QVERIFY(start(host, bundle, 2));
    Vst3TestPluginRecord* record = Vst3Test::recordOf(bundle);
    QVERIFY(record && record->componentHandler);
    vst3::IComponentHandler* handler = record->componentHandler;
    QSignalSpy stateChanged(&host, &Vst3PluginHost::pluginStateChangedSignal);

    void* object = nullptr;
    QCOMPARE(handler->queryInterface(vst3::FUnknown::iid.data(), &object), vst3::kResultOk);
    // The base interface and IComponentHandler must give the same address, because plug-ins may
    // compare such pointers to tell whether two belong to one object.
    QCOMPARE(object, static_cast<void*>(handler));
    QCOMPARE(handler->queryInterface(vst3::IComponentHandler::iid.data(), &object), vst3::kResultOk);
    QCOMPARE(object, static_cast<void*>(handler));
    void* second = nullptr;
    QCOMPARE(handler->queryInterface(vst3::IComponentHandler2::iid.data(), &second), vst3::kResultOk);
    void* third = nullptr;
    QCOMPARE(handler->queryInterface(vst3::IComponentHandler3::iid.data(), &third), vst3::kResultOk);
    QVERIFY(second && third);
    QCOMPARE(handler->queryInterface(vst3::IPlugFrame::iid.data(), &object), vst3::kNoInterface);
    // The variable still held the handler from the query above, so null here shows that a refused
    // query clears the result instead of leaving an old pointer in it.
    QCOMPARE(object, nullptr);
    QCOMPARE(static_cast<vst3::IComponentHandler3*>(third)->createContextMenu(nullptr, nullptr), nullptr);

    auto* handler2 = static_cast<vst3::IComponentHandler2*>(second);
    QCOMPARE(handler->beginEdit(Vst3TestPluginRecord::kGainParamId), vst3::kResultOk);
    QCOMPARE(handler2->setDirty(false), vst3::kResultOk);
    // Neither the start of an edit nor clearing the dirty flag is a change worth saving. The end
    // of the edit and setting the flag then bring one signal each.
    QCOMPARE(stateChanged.size(), 0);
    QCOMPARE(handler->endEdit(Vst3TestPluginRecord::kGainParamId), vst3::kResultOk);
    QCOMPARE(handler2->setDirty(true), vst3::kResultOk);
    QCOMPARE(stateChanged.size(), 2);

    RavixTest::LogCapture log;
    // The flags come as one combined number, and each one set must give its own message.
    QCOMPARE(handler->restartComponent(vst3::kLatencyChanged | vst3::kParamValuesChanged), vst3::kResultOk);
    QCOMPARE(log.messages(), (QStringList{QStringLiteral("Plugin requested latency change"),
                                          QStringLiteral("Plugin parameter values changed")}));
    log.clear();
    // The four flags are named in another order than the messages expected below. A combined
    // number keeps no order, so the sequence in the log is the one in which the host tests the
    // flags.
    QCOMPARE(handler->restartComponent(vst3::kReloadComponent | vst3::kIoChanged | vst3::kParamValuesChanged
                                       | vst3::kLatencyChanged),
             vst3::kResultOk);
    QCOMPARE(log.messages(), (QStringList{QStringLiteral("Plugin requested latency change"),
                                          QStringLiteral("Plugin parameter values changed"),
                                          QStringLiteral("Plugin I/O configuration changed"),
                                          QStringLiteral("Plugin requested reload")}));
}

RAVIX_TEST_MAIN(Vst3PluginHostProcessingTest)
#include "Vst3PluginHostProcessingTest.moc"
