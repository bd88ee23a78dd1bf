#include <cmath>
#include <cstdint>
#include <cstring>

#include <QtTest>

#include "DeviceFeeder.h"
#include "ProcessingThread.h"
#include "RavixTest.h"
#include "StationGraph.h"

using namespace GraphTest;

namespace {

constexpr float kBlockDuration = 0.05f;
constexpr int kBlocks = 120;
constexpr int kChannels = 2;

// A fixed programme for both inputs: two sines per channel at levels that reach the effects'
// thresholds, so the compressors and the limiter work on it when they are switched in.
float programmeSample(qint64 frame, int channel, int rate, double level)
{
    const double t = double(frame) / double(rate);
    const double first = std::sin(2.0 * M_PI * (220.0 + 110.0 * channel) * t);
    const double second = std::sin(2.0 * M_PI * 3150.0 * t + 0.5 * channel);
    return float(level * (0.7 * first + 0.3 * second));
}

// What one signal sink handed on over the run: a 64-bit FNV-1a hash of the float bytes, the
// block count and a few samples for a reader who wants to see where a difference starts.
struct SinkDigest {
    quint64 hash = 14695981039346656037ULL;
    int blocks = 0;
    int samples = 0;
    float sampleAt[3] = {0.0f, 0.0f, 0.0f};
};

constexpr int kWatchedSamples[3] = {1, 4801, 57601};

void addBlock(SinkDigest& digest, const QByteArray& pcm)
{
    for (const char byte : pcm) {
        digest.hash = (digest.hash ^ quint64(quint8(byte))) * 1099511628211ULL;
    }
    const int count = int(pcm.size() / int(sizeof(float)));
    for (int k = 0; k < 3; ++k) {
        const int index = kWatchedSamples[k] - digest.samples;
        if (index >= 0 && index < count) {
            std::memcpy(&digest.sampleAt[k], pcm.constData() + index * int(sizeof(float)), sizeof(float));
        }
    }
    digest.samples += count;
    ++digest.blocks;
}

struct Reference {
    quint64 hash;
    int blocks;
    float sampleAt[3];
};

} // namespace

// The station graph's output, sink by sink, against the output the graph gave before its
// block path was reworked: any change in what a node computes or in the order blocks meet
// shows as a different hash.
class GraphReferenceOutputTest : public QObject
{
    Q_OBJECT

private slots:
    void signalSinksMatchTheReference_data();
    void signalSinksMatchTheReference();
};

void GraphReferenceOutputTest::signalSinksMatchTheReference_data()
{
    QTest::addColumn<int>("input1Rate");
    QTest::addColumn<bool>("effectsOn");
    QTest::addColumn<QList<quint64>>("hashes");
    QTest::addColumn<QList<int>>("blocks");
    QTest::addColumn<QList<float>>("samples");

    // Sinks in the order the graph lists them: input 1 meter, input 2 meter, stream,
    // recording, mixer meter; three samples each.
    QTest::newRow("48 kHz, effects bypassed")
        << 48000 << false
        << QList<quint64>{0x602bbc157ca1e8eaULL, 0x1beeb4d2faf1895eULL, 0xfeba3bb9323cd305ULL, 0xfeba3bb9323cd305ULL,
                        0xfeba3bb9323cd305ULL}
        << QList<int>{120, 120, 120, 120, 120}
        << QList<float>{0.129444897f, -0.0916399658f, 0.0916399658f, 0.0575310662f, -0.0407288745f, 0.0407288745f,
                        0.186975956f, -0.132368833f, 0.132368833f, 0.186975956f, -0.132368833f, 0.132368833f,
                        0.186975956f, -0.132368833f, 0.132368833f};
    QTest::newRow("48 kHz, effects on")
        << 48000 << true
        << QList<quint64>{0xf597c46d06ccd534ULL, 0xb52c37b2313de12aULL, 0xc63d0fff9e8a4c62ULL, 0xc63d0fff9e8a4c62ULL,
                        0xc63d0fff9e8a4c62ULL}
        << QList<int>{120, 120, 120, 120, 120}
        << QList<float>{0.129444897f, 0.0f, 0.0342042819f, 0.0575310662f, 0.0f, 0.0279276781f, 0.186975956f, 0.0f,
                        0.164842963f, 0.186975956f, 0.0f, 0.164842963f, 0.186975956f, 0.0f, 0.164842963f};
    QTest::newRow("input 1 at 44.1 kHz through the resampler")
        << 44100 << false
        << QList<quint64>{0xbc57337553371818ULL, 0x1beeb4d2faf1895eULL, 0x041526dac1f7a6c6ULL, 0x041526dac1f7a6c6ULL,
                        0x041526dac1f7a6c6ULL}
        << QList<int>{119, 120, 119, 119, 119}
        << QList<float>{0.127014384f, -0.0916399881f, 0.0916399881f, 0.0575310662f, -0.0407288745f, 0.0407288745f,
                        0.184545457f, -0.132368863f, 0.132368863f, 0.184545457f, -0.132368863f, 0.132368863f,
                        0.184545457f, -0.132368863f, 0.132368863f};
}

void GraphReferenceOutputTest::signalSinksMatchTheReference()
{
    QFETCH(int, input1Rate);
    QFETCH(bool, effectsOn);
    QFETCH(QList<quint64>, hashes);
    QFETCH(QList<int>, blocks);
    QFETCH(QList<float>, samples);

    ProcessingThread thread(kBlockDuration);
    StationRates rates;
    rates.input1 = input1Rate;
    auto graph = buildStationGraph(thread.processor, rates);
    QVERIFY(graph.isConnected);
    QCOMPARE(graph.signalSinks.size(), 5);
    if (effectsOn) {
        for (APCompressorNode* compressor : std::as_const(graph.compressors)) {
            compressor->setTreshold(-20.0f);
            compressor->enable(true);
        }
        graph.limiter->setCeiling(-6.0f);
        graph.limiter->enable(true);
    }

    QList<SinkDigest> digests(graph.signalSinks.size());
    QObject receiver;
    for (int s = 0; s < graph.signalSinks.size(); ++s) {
        connect(graph.signalSinks[s], &APSignalSinkNode::newAudioDataAvailableSignal, &receiver,
                [&digests, s](const QByteArray& pcm, int, int) { addBlock(digests[s], pcm); }, Qt::DirectConnection);
    }

    DeviceFeeder feeder1(kChannels, [input1Rate](qint64 frame, int channel) {
        return programmeSample(frame, channel, input1Rate, 0.9);
    });
    DeviceFeeder feeder2(kChannels,
                         [](qint64 frame, int channel) { return programmeSample(frame, channel, 48000, 0.4); });
    const int frames1 = graph.input1->getNodeParams().outputFrameCount;
    const int frames2 = graph.input2->getNodeParams().outputFrameCount;
    graph.input1->setActive(true);
    graph.input2->setActive(true);
    // All blocks in one call on the processing thread, writes and triggers in a fixed order,
    // so that no timer of the thread runs between them.
    QMetaObject::invokeMethod(
        &thread.processor,
        [&] {
            for (int b = 0; b < kBlocks; ++b) {
                feeder1.write(graph.input1, frames1);
                feeder2.write(graph.input2, frames2);
                graph.input1->triggerProcessingChainSlot();
                graph.input2->triggerProcessingChainSlot();
            }
        },
        Qt::BlockingQueuedConnection);

    QString actual;
    for (const SinkDigest& digest : std::as_const(digests)) {
        actual += QStringLiteral("0x%1ULL/%2/%3,%4,%5 ")
                      .arg(digest.hash, 16, 16, QLatin1Char('0'))
                      .arg(digest.blocks)
                      .arg(double(digest.sampleAt[0]), 0, 'g', 9)
                      .arg(double(digest.sampleAt[1]), 0, 'g', 9)
                      .arg(double(digest.sampleAt[2]), 0, 'g', 9);
    }
    for (int s = 0; s < digests.size(); ++s) {
        const QString context = QStringLiteral("sink %1 (%2); all sinks: %3")
                                    .arg(s)
                                    .arg(graph.signalSinks[s]->getName(), actual);
        QVERIFY2(digests[s].blocks == blocks.value(s), qPrintable(context));
        for (int k = 0; k < 3; ++k) {
            QVERIFY2(digests[s].sampleAt[k] == samples.value(3 * s + k), qPrintable(context));
        }
        QVERIFY2(digests[s].hash == hashes.value(s), qPrintable(context));
    }
}

RAVIX_TEST_GUILESS_MAIN(GraphReferenceOutputTest)
#include "GraphReferenceOutputTest.moc"
