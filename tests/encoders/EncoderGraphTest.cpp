/*
 * Drives a sine tone through an audio graph on one thread and an MP3 encoder on a second, then has
 * ffprobe and ffmpeg judge the joined output. The test thread writes a block into the source node
 * and queues the trigger; the interleaver and sink pass it on, and the sink's signal queues it to
 * the encoder. A semaphore released on the encoder thread paces the blocks, while the encoded
 * bytes wait in the test thread's event queue until the final check runs events.
 */
#include <QtTest>

#include <QProcess>
#include <QSemaphore>
#include <QThread>

#include <vector>

#include "EncoderTestTools.h"
#include "RavixTest.h"
#include "audio/graph/APBufferSourceNode.h"
#include "audio/graph/APInterleaverNode.h"
#include "audio/graph/APSignalSinkNode.h"
#include "audio/graph/AudioProcessor.h"
#include "encoders/Encoder.h"

namespace {

constexpr int kRate = 48000;
constexpr int kStereo = 2;
constexpr float kBlockDuration = 0.05f;
// Frames in one graph block: 0.05 s at 48000 Hz is 2400, so this must change together with
// kBlockDuration and kRate.
constexpr int kBlockFrames = 2400;
constexpr int kBlockCount = 60;
constexpr int kWaitMs = 20000;

} // namespace

class EncoderGraphTest : public QObject
{
    Q_OBJECT

private slots:
    void graphBlocksBecomeOneCleanMP3Stream();

private:
    QTemporaryDir m_dir;
};

void EncoderGraphTest::graphBlocksBecomeOneCleanMP3Stream()
{
    QThread processingThread;
    auto* processor = new AudioProcessor(kBlockDuration);
    processor->moveToThread(&processingThread);
    processingThread.start();

    auto* source = processor->createNode<APBufferSourceNode>(kRate, kStereo, QStringLiteral("input1"));
    auto* interleaver = processor->createNode<APInterleaverNode>(QStringLiteral("streaming interleaver"));
    auto* sink = processor->createNode<APSignalSinkNode>(QStringLiteral("streaming signal sink"));
    QCOMPARE(processor->connectNodes(source, 0, interleaver, 0), AudioProcessor::NoError);
    QCOMPARE(processor->connectNodes(interleaver, 0, sink, 0), AudioProcessor::NoError);
    source->setActive(true);

    // As the station engine starts a station: init, own thread, queued from the sink.
    auto* encoder = new Encoder(Encoder::Codec::MP3);
    QCOMPARE(encoder->init(), Encoder::ErrorCode::NoError);
    QThread encoderThread;
    encoder->moveToThread(&encoderThread);
    encoderThread.start();
    connect(sink, &APSignalSinkNode::newAudioDataAvailableSignal, encoder, &Encoder::encodeSlot, Qt::QueuedConnection);
    EmissionCollector collector;
    // The collector lives on the test thread, which runs no events while blocks are delivered, so
    // its emissions pile up until QTRY_COMPARE_WITH_TIMEOUT below processes them.
    connect(encoder, &Encoder::encodedDataAvailable, &collector, &EmissionCollector::collectSlot, Qt::QueuedConnection);
    QSemaphore encoded;
    // The direct connection runs the lambda on the encoder thread, so it can wake this thread
    // while it is blocked in tryAcquire().
    connect(encoder, &Encoder::encodedDataAvailable, encoder, [&encoded](QByteArray, Encoder*, int) { encoded.release(); },
            Qt::DirectConnection);

    // This thread stands in for the device callback: one buffer, then the queued trigger.
    // Each block is waited for, so the source's rings never overflow.
    auto deliverBlock = [&](int block) {
        const QByteArray interleaved = EncoderTestTools::sineBlock(kBlockFrames, kStereo, kRate, EncoderTestTools::kToneHz,
                                                                   static_cast<long long>(block) * kBlockFrames);
        const auto* samples = reinterpret_cast<const float*>(interleaved.constData());
        std::vector<float> left(kBlockFrames);
        std::vector<float> right(kBlockFrames);
        // Interleaved to planar: frame 5 is read from samples 10 and 11.
        for (int frame = 0; frame < kBlockFrames; ++frame) {
            left[static_cast<size_t>(frame)] = samples[frame * kStereo];
            right[static_cast<size_t>(frame)] = samples[frame * kStereo + 1];
        }
        float* channels[] = {left.data(), right.data()};
        source->writeAudioData(channels, kBlockFrames);
        QMetaObject::invokeMethod(source, "triggerProcessingChainSlot", Qt::QueuedConnection);
        return encoded.tryAcquire(1, kWaitMs);
    };

    for (int block = 0; block < kBlockCount; ++block) {
        QVERIFY2(deliverBlock(block), qPrintable(QStringLiteral("block %1 was not encoded").arg(block)));
    }
    // The end of the stream comes out with the next block, so one more has to follow; its emission
    // carries codec state 4.
    QCOMPARE(encoder->flush(), Encoder::ErrorCode::NoError);
    QVERIFY(deliverBlock(kBlockCount));

    QTRY_COMPARE_WITH_TIMEOUT(collector.emissions.size(), kBlockCount + 1, kWaitMs);
    QCOMPARE(collector.emissions.last().codecState, 4);

    disconnect(sink, &APSignalSinkNode::newAudioDataAvailableSignal, encoder, &Encoder::encodeSlot);
    // Both threads have finished before the objects living on them are deleted from here, so no
    // slot can still be running on them.
    encoderThread.quit();
    encoderThread.wait();
    delete encoder;
    processingThread.quit();
    processingThread.wait();
    delete processor;

    const QString path = EncoderTestTools::writeFile(m_dir.path(), QStringLiteral("out.mp3"), collector.allBytes());
    const QStringList probe = EncoderTestTools::probeStream(path);
    QVERIFY2(probe.contains(QStringLiteral("codec_name=mp3")), qPrintable(probe.join(QLatin1Char(' '))));
    QVERIFY2(probe.contains(QStringLiteral("sample_rate=48000")), qPrintable(probe.join(QLatin1Char(' '))));
    QVERIFY2(probe.contains(QStringLiteral("channels=2")), qPrintable(probe.join(QLatin1Char(' '))));

    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"),
                                            QStringLiteral("-i"), path, QStringLiteral("-f"), QStringLiteral("null"),
                                            QStringLiteral("-")});
    QVERIFY(ffmpeg.waitForFinished(kWaitMs));
    QCOMPARE(ffmpeg.exitCode(), 0);
    // With -v error ffmpeg prints errors alone, and it can exit with 0 despite damaged frames, so
    // the output has to be empty as well.
    QCOMPARE(QString::fromUtf8(ffmpeg.readAllStandardError() + ffmpeg.readAllStandardOutput()), QString());

    const EncoderTestTools::Decoded decoded = EncoderTestTools::decode(path, kStereo);
    // Samples are counted over both channels. 60 blocks of 0.05 s make 3.0 s, and the tolerance of
    // 0.1 s leaves room for the block after the flush and the encoder's padding.
    const double seconds = static_cast<double>(decoded.samples.size()) / kStereo / kRate;
    QVERIFY2(std::abs(seconds - 3.0) <= 0.1, qPrintable(QString::number(seconds)));
}

RAVIX_TEST_GUILESS_MAIN(EncoderGraphTest)
#include "EncoderGraphTest.moc"
