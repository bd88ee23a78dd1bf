/*
 * Creates the nodes directly, without an AudioProcessor, through a table of factories, so one test
 * body can build types whose constructors take different arguments. Each constructor runs while a
 * MessageCatcher listens, and the port counts are read once the catcher is gone. The other test
 * offers an upstream node to two sources and then reads their output parameters.
 */
#include <functional>
#include <memory>

#include <QtTest>

#include "RavixTest.h"
#include "TestNodes.h"
#include "audio/devices/APFileSinkNode.h"
#include "audio/devices/APFileSourceNode.h"
#include "audio/effects/APVst3FxNode.h"
#include "link/APSrtSourceNode.h"

using namespace GraphTest;

namespace {

constexpr float kBlockDuration = 0.05f;

using NodeFactory = std::function<APBaseNode*()>;

} // namespace

// Lets a test data column hold the factory type. The macro specialises a Qt template, so it has to
// stand outside the unnamed namespace.
Q_DECLARE_METATYPE(NodeFactory)

// The stand-ins for the effect, file and Link nodes that later work replaces: their
// constructor lines, their ports, and the pass-through that lets graphs use their places.
// The gain, equaliser, compressor, limiter and ducker are real effects, tested under
// tests/effects.
class NodeStubsTest : public QObject
{
    Q_OBJECT

private slots:
    void constructorsLogTheirLine_data();
    void constructorsLogTheirLine();
    void sourcesCannotBeConnectedTo();
};

void NodeStubsTest::constructorsLogTheirLine_data()
{
    QTest::addColumn<NodeFactory>("create");
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("inputs");
    QTest::addColumn<int>("outputs");

    QTest::newRow("vst3") << NodeFactory([] { return new APVst3FxNode; }) << "New APVst3FxNode" << 1 << 1;
    QTest::newRow("file source") << NodeFactory([] { return new APFileSourceNode(48000, 2, kBlockDuration); })
                                 << "New APFileSourceNode with 2400 output frames, 48000 Hz, 2 ch" << 0 << 1;
    // The frame count is rate times duration, 44100 * 0.01 = 441. As 0.01f lies just below 0.01,
    // the exact product is about 440.99999, and cutting off its fraction would give 440.
    QTest::newRow("srt source") << NodeFactory([] { return new APSrtSourceNode(44100, 1, 0.01f); })
                                << "New APSrtSourceNode with 441 output frames, 44100 Hz, 1 ch" << 0 << 1;
    QTest::newRow("file sink") << NodeFactory([] { return new APFileSinkNode(QStringLiteral("/tmp/out.raw")); })
                               << "New APFileSinkNode: /tmp/out.raw" << 1 << 0;
}

void NodeStubsTest::constructorsLogTheirLine()
{
    QFETCH(NodeFactory, create);
    QFETCH(QString, line);
    QFETCH(int, inputs);
    QFETCH(int, outputs);

    std::unique_ptr<APBaseNode> node;
    {
        // The catcher must exist before the factory runs and goes before the node does, so only
        // construction is recorded. Comparing the whole list also fails on a second debug message.
        const MessageCatcher catcher(QtDebugMsg);
        node.reset(create());
        QCOMPARE(catcher.messages(), QStringList{line});
    }
    QCOMPARE(node->getNodeParams().inputPortCount, inputs);
    QCOMPARE(node->getNodeParams().outputPortCount, outputs);
}

void NodeStubsTest::sourcesCannotBeConnectedTo()
{
    APFileSourceNode file(48000, 2, kBlockDuration);
    APSrtSourceNode link(48000, 2, kBlockDuration);
    TestSourceNode upstream(48000, 2, kBlockDuration);
    QCOMPARE(file.connectSrcNode(&upstream, 0, 0), APBaseNode::NotSupported);
    QCOMPARE(link.connectSrcNode(&upstream, 0, 0), APBaseNode::NotSupported);
    // The refusal is reported by the return value alone, so no error text may be left behind.
    QVERIFY(file.getLastErrorMessage().isEmpty() && link.getLastErrorMessage().isEmpty());

    // A source has its channel pointers and frame count from construction on, before anything is
    // connected to it.
    const APBaseNode::OutputPort* out = file.getOutputPort(0);
    QCOMPARE(out->channelCount, 2);
    QCOMPARE(int(out->channelPointers.size()), 2);
    QCOMPARE(file.getNodeParams().outputFrameCount, 2400);
}

RAVIX_TEST_GUILESS_MAIN(NodeStubsTest)
#include "NodeStubsTest.moc"
