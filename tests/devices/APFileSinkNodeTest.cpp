/*
 * Feeds a raw file sink with hand-made sample blocks and checks the bytes on disk, the returned
 * error codes and the messages. fillBlock writes known numbers into the buffer of one source port
 * and returns the same bytes, and emitBlock then hands that buffer to the connected sinks. Tests
 * that compare file contents destroy the sink first, because buffered bytes may not be in the file
 * before that. The tests share no state: init builds a new folder and processor, and cleanup drops
 * both.
 */
#include <cstring>
#include <memory>
#include <vector>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "../graph/TestNodes.h"
#include "RavixTest.h"
#include "TestFiles.h"
#include "audio/devices/APFileSinkNode.h"
#include "audio/graph/AudioProcessor.h"

using GraphTest::MessageCatcher;
using GraphTest::TestSourceNode;

namespace {

constexpr int kRate = 48000;
constexpr int kStereo = 2;
// 480 frames a block.
constexpr float kBlockDuration = 0.01f;
// 48000 Hz x 0.01 s = 480, so this changes together with kRate and kBlockDuration.
constexpr int kBlockFrames = 480;

enum class Layout { Planar, Interleaved };

std::unique_ptr<TestSourceNode> makeSource(Layout layout, int outputCount = 1, float blockDuration = kBlockDuration)
{
    return std::make_unique<TestSourceNode>(kRate, kStereo, blockDuration, outputCount, layout == Layout::Interleaved);
}

// Fills the source's interleaved block on that port with numbers that differ per sample and
// per block, and returns its bytes.
QByteArray fillBlock(TestSourceNode& source, int port, int blockIndex)
{
    // With interleaved layout the samples of both channels lie behind the first channel pointer,
    // so the count is frames times channels: 480 x 2 = 960 floats.
    const APBaseNode::OutputPort* out = source.getOutputPort(port);
    const int sampleCount = source.getNodeParams().outputFrameCount * out->channelCount;
    float* samples = out->channelPointers.front();
    for (int i = 0; i < sampleCount; ++i) {
        // Sample 5 is 0.000005 in block 0 and 0.100005 in block 1. Blocks of fewer than 100000
        // samples have separate ranges, so a lost, repeated or swapped block shows up in the
        // comparison.
        samples[i] = float(blockIndex * 100000 + i) / 1.0e6f;
    }
    // QByteArray copies the samples, so the expected bytes survive the next fill of the same
    // buffer.
    return QByteArray(reinterpret_cast<const char*>(samples), sampleCount * int(sizeof(float)));
}

} // namespace

class APFileSinkNodeTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void writesInterleavedBlocksRaw();
    void refusesPlanarSourceAfterEmptyingFile();
    void missingFolderFailsSilently();
    void refusesMissingPorts_data();
    void refusesMissingPorts();
    void ignoresBlockOfPortLinkedElsewhere();
    void followsMovedSourceBuffer();
    void unconnectedNodeCannotUpdatePointers();
    void fullDiskIsReportedOnceAndBlocksGoOn();

private:
    QString path(const QString& name) const;

    // Both are built anew by init before each test function and each data row.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<AudioProcessor> m_processor;
};

void APFileSinkNodeTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_processor = std::make_unique<AudioProcessor>(kBlockDuration);
}

void APFileSinkNodeTest::cleanup()
{
    m_processor.reset();
    m_dir.reset();
}

QString APFileSinkNodeTest::path(const QString& name) const
{
    return m_dir->filePath(name);
}

void APFileSinkNodeTest::writesInterleavedBlocksRaw()
{
    auto source = makeSource(Layout::Interleaved);
    auto sink = std::make_unique<APFileSinkNode>(path("out.raw"));
    QCOMPARE(m_processor->connectNodes(source.get(), 0, sink.get(), 0), AudioProcessor::NoError);
    // The sink was constructed with nothing but a path, so these three figures can only come from
    // the source it was connected to.
    QCOMPARE(sink->getNodeParams().inputFrameCount, kBlockFrames);
    QCOMPARE(sink->getNodeParams().outputSampleRate, kRate);
    QCOMPARE(sink->getInputPort(0)->channelCount, kStereo);

    // Both blocks pass through one source buffer, so each has to be emitted before the next fill
    // overwrites it.
    QByteArray sent = fillBlock(*source, 0, 0);
    source->emitBlock(0);
    sent += fillBlock(*source, 0, 1);
    source->emitBlock(0);
    // The file is closed, and its buffer written out, only by the destructor.
    sink.reset();

    // Two blocks of 480 frames x 2 channels x 4 bytes make 7680, so equality below also rules out
    // a header or padding.
    QCOMPARE(sent.size(), 7680);
    QCOMPARE(RavixTest::readFile(path("out.raw")), sent);
}

void APFileSinkNodeTest::refusesPlanarSourceAfterEmptyingFile()
{
    {
        // The inner scope closes this file, which puts its 12 bytes on disk before the sink opens
        // the same path.
        QFile old(path("out.raw"));
        QVERIFY(old.open(QIODevice::WriteOnly) && old.write("earlier take") > 0);
    }
    auto source = makeSource(Layout::Planar);
    APFileSinkNode sink(path("out.raw"));
    const QString expected =
        QStringLiteral("APFileSinkNode::connectSrcNode: The source port must have interleaved channel format");
    // QTest fails the test when an announced message does not arrive, so this checks the logging
    // as well as hiding it.
    QTest::ignoreMessage(QtCriticalMsg, qPrintable(expected));
    QCOMPARE(sink.connectSrcNode(source.get(), 0, 0), APBaseNode::WrongChannelFormat);
    QCOMPARE(sink.getLastErrorMessage(), expected);
    QCOMPARE(sink.getLastErrorCode(), 4);
    QVERIFY(QFileInfo::exists(path("out.raw")));
    QCOMPARE(QFileInfo(path("out.raw")).size(), 0);
}

void APFileSinkNodeTest::missingFolderFailsSilently()
{
    auto source = makeSource(Layout::Interleaved);
    APFileSinkNode sink(path("missing/out.raw"));
    // Created after the sink, so it covers the connection attempt alone. The return value is the
    // one sign of failure here: no critical message, and the stored error code stays 0.
    const MessageCatcher criticals(QtCriticalMsg);
    QCOMPARE(sink.connectSrcNode(source.get(), 0, 0), APBaseNode::FileOpenFailed);
    QCOMPARE(int(APBaseNode::FileOpenFailed), 7);
    QCOMPARE(criticals.messages(), QStringList());
    QCOMPARE(sink.getLastErrorCode(), 0);
    QVERIFY(!QFileInfo::exists(path("missing")));
}

void APFileSinkNodeTest::refusesMissingPorts_data()
{
    QTest::addColumn<int>("srcPort");
    QTest::addColumn<int>("dstPort");
    QTest::addColumn<QString>("message");
    QTest::newRow("input port 1") << 0 << 1 << "APFileSinkNode::connectSrcNode: Input port 1 does not exist";
    QTest::newRow("source port 5") << 5 << 0
                                   << "APFileSinkNode::connectSrcNode: Could not get source port 5 from source node";
}

void APFileSinkNodeTest::refusesMissingPorts()
{
    QFETCH(int, srcPort);
    QFETCH(int, dstPort);
    QFETCH(QString, message);

    auto source = makeSource(Layout::Interleaved);
    APFileSinkNode sink(path("out.raw"));
    // A missing source port produces two critical messages, a missing input port one. The extra
    // message is announced for its own row alone, since an announced message that stays away fails
    // the test.
    if (srcPort != 0) {
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("Output port 5 does not exist$"));
    }
    QTest::ignoreMessage(QtCriticalMsg, qPrintable(message));
    QCOMPARE(sink.connectSrcNode(source.get(), srcPort, dstPort), APBaseNode::PortNotFound);
    QCOMPARE(sink.getLastErrorMessage(), message);
    // A refused connection must not leave the source half linked.
    QVERIFY(source->getOutputPort(0)->peerNode == nullptr);
}

void APFileSinkNodeTest::ignoresBlockOfPortLinkedElsewhere()
{
    // Both sinks hear every emission of the source; each may write only its own port's.
    auto source = makeSource(Layout::Interleaved, 2);
    auto first = std::make_unique<APFileSinkNode>(path("first.raw"));
    auto second = std::make_unique<APFileSinkNode>(path("second.raw"));
    QCOMPARE(m_processor->connectNodes(source.get(), 0, first.get(), 0), AudioProcessor::NoError);
    QCOMPARE(m_processor->connectNodes(source.get(), 1, second.get(), 0), AudioProcessor::NoError);

    const QByteArray sent = fillBlock(*source, 1, 0);
    source->emitBlock(1);
    first.reset();
    second.reset();

    // Port 0 never emitted, so its sink's file stays empty although that sink heard the signal for
    // port 1.
    QCOMPARE(RavixTest::readFile(path("first.raw")), QByteArray());
    QCOMPARE(RavixTest::readFile(path("second.raw")), sent);
}

void APFileSinkNodeTest::followsMovedSourceBuffer()
{
    auto source = makeSource(Layout::Interleaved);
    auto sink = std::make_unique<APFileSinkNode>(path("out.raw"));
    QCOMPARE(m_processor->connectNodes(source.get(), 0, sink.get(), 0), AudioProcessor::NoError);

    // The source reallocates its block, as a rebuilt upstream node does.
    std::vector<float> moved(kBlockFrames * kStereo);
    for (size_t i = 0; i < moved.size(); ++i) {
        moved[i] = -float(i);
    }
    APBaseNode::OutputPort* out = source->getOutputPort(0);
    // In interleaved layout each channel entry holds the same address, the start of the shared
    // block.
    out->channelPointers.assign(kStereo, moved.data());
    // Has to follow the change of pointers and precede the next block, so that the sink reads from
    // the new buffer.
    sink->updateAudioChannelPointers();
    source->emitBlock(0);
    sink.reset();

    QCOMPARE(RavixTest::readFile(path("out.raw")), QByteArray(reinterpret_cast<const char*>(moved.data()),
                                                   int(moved.size() * sizeof(float))));
}

void APFileSinkNodeTest::unconnectedNodeCannotUpdatePointers()
{
    APFileSinkNode sink(path("out.raw"));
    QTest::ignoreMessage(QtCriticalMsg, "APFileSinkNode::updateAudioChannelPointers: Node is not connected");
    sink.updateAudioChannelPointers();
    QCOMPARE(sink.getLastErrorCode(), 5);
}

void APFileSinkNodeTest::fullDiskIsReportedOnceAndBlocksGoOn()
{
    // This Linux device accepts an open and fails writes as if the disk were full.
    if (!QFileInfo::exists(QStringLiteral("/dev/full"))) {
        QSKIP("/dev/full is missing");
    }
    QVERIFY(QFile::link(QStringLiteral("/dev/full"), path("full.raw")));
    // 2400 stereo frames are 19200 bytes, beyond QFile's 16 KiB buffer, so every block fails.
    auto source = makeSource(Layout::Interleaved, 1, 0.05f);
    APFileSinkNode sink(path("full.raw"));
    QCOMPARE(m_processor->connectNodes(source.get(), 0, &sink, 0), AudioProcessor::NoError);

    const MessageCatcher warnings(QtWarningMsg);
    for (int block = 0; block < 3; ++block) {
        fillBlock(*source, 0, block);
        source->emitBlock(0);
        // A failed write must still release the sink, so that the next block is taken.
        QVERIFY(!sink.isBusy());
    }
    const QString prefix = "APFileSinkNode::inSlot: Writing to file " + path("full.raw") + " failed with error: ";
    // Three blocks failed but one warning is allowed, or a full disk would flood the log at block
    // rate.
    QCOMPARE(warnings.messages().size(), 1);
    QVERIFY2(warnings.messages().front().startsWith(prefix), qPrintable(warnings.messages().front()));
    QCOMPARE(sink.getLastErrorCode(), 8);
    // The system's own error text follows the prefix. Its wording is left open, and only its
    // presence is checked.
    QVERIFY(sink.getLastErrorMessage().size() > prefix.size());
}

RAVIX_TEST_GUILESS_MAIN(APFileSinkNodeTest)

#include "APFileSinkNodeTest.moc"
