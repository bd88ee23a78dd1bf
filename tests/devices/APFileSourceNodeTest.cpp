/*
 * Plays, seeks and closes generated audio fixtures through a file source node and compares
 * samples, signals, tags, covers and errors with known values. Playback tests create the node in a
 * processor living on its own thread, steer it from the test thread and attach a Recorder before
 * the timer is enabled, so that the first block is caught. Decoding and tag tests mostly use a
 * local node without a timer and pull frames with pullAll. The Recorder's state is filled from
 * both threads and guarded by a mutex. At the end shutDown stops the thread before the processor
 * deletes its nodes.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstring>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QObject>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include "RavixTest.h"
#include "ThreadStartRefusal.h"
#include "audio/devices/APFileSourceNode.h"
#include "audio/graph/APInterleaverNode.h"
#include "audio/graph/APSignalSinkNode.h"
#include "audio/graph/AudioProcessor.h"
#include "core/FFmpegLog.h"
#include "core/FileLogger.h"

namespace {

constexpr int kSampleRate = 48000;
constexpr int kChannelCount = 2;
constexpr float kBlockDuration = 0.05f;
// 48000 Hz x 0.05 s = 2400, so this changes together with kSampleRate and kBlockDuration.
constexpr int kBlockFrames = 2400;
// An upper bound and not a delay: the QTRY macros go on as soon as their condition holds.
constexpr int kWaitMs = 10000;

QString fixture(const QString& name)
{
    return QStringLiteral(RAVIX_FILE_SOURCE_FIXTURES "/") + name;
}

// A file that cannot be opened gives the same empty array as an empty file. Where that could hide
// a missing fixture, the caller has to check for content itself, as coverArt does.
QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What the node emitted, in the order the processing thread emitted it.
struct Event
{
    enum class Kind { Block, Position, Active, Finished };
    Kind kind;
    // Seconds for Position, 1.0 or 0.0 for Active, and unused for Block and Finished. The channels
    // below are filled for Block alone, one vector of samples per channel.
    double value = 0.0;
    std::vector<std::vector<float>> channels;
};

// Records the node's signals and its blocks, in emission order on the processing thread.
// Given the processor, it watches the blocks as the station engine will: through an
// interleaver and a signal sink connected to the node. Without one (a node outside the
// processor), it copies the output port inside the tick. The record is shared with the
// connections, so a tick still running while a test ends finds it alive.
class Recorder
{
public:
    explicit Recorder(APFileSourceNode* node, AudioProcessor* processor = nullptr)
        : m_state(std::make_shared<State>())
    {
        const std::shared_ptr<State> state = m_state;
        if (processor) {
            // Both nodes belong to the processor and stay in its graph after the Recorder is gone,
            // until the processor is reset or deleted. A second Recorder in the same test adds a
            // second pair under the same names.
            auto* interleaver = processor->createNode<APInterleaverNode>(QStringLiteral("interleaver"));
            auto* sink = processor->createNode<APSignalSinkNode>(QStringLiteral("sink"));
            QCOMPARE(processor->connectNodes(node, 0, interleaver, 0), AudioProcessor::NoError);
            QCOMPARE(processor->connectNodes(interleaver, 0, sink, 0), AudioProcessor::NoError);
            QObject::connect(
                sink, &APSignalSinkNode::newAudioDataAvailableSignal, sink,
                [state](const QByteArray& pcm, int channelCount, int frameCount) {
                    const auto* samples = reinterpret_cast<const float*>(pcm.constData());
                    Event event{Event::Kind::Block, 0.0, std::vector<std::vector<float>>(size_t(channelCount))};
                    for (int c = 0; c < channelCount; ++c) {
                        for (int f = 0; f < frameCount; ++f) {
                            // Takes the interleaved samples apart: frame f of channel c lies at f
                            // x channelCount + c, so frame 3 of the right channel of a stereo
                            // block is sample 7.
                            event.channels[size_t(c)].push_back(samples[f * channelCount + c]);
                        }
                    }
                    state->add(std::move(event));
                },
                Qt::DirectConnection);
        } else {
            QObject::connect(
                node, &APBaseNode::outSignal, node,
                [state](APBaseNode* source, int port) {
                    APBaseNode::OutputPort* output = source->getOutputPort(port);
                    // The port gives pointers without a length, so the frame count comes from the
                    // node's parameters. The samples are copied while the node is still inside its
                    // emission, because the pointers lead into its own buffer.
                    const int frameCount = source->getNodeParams().outputFrameCount;
                    Event event{Event::Kind::Block, 0.0, {}};
                    for (float* channel : output->channelPointers) {
                        event.channels.emplace_back(channel, channel + frameCount);
                    }
                    state->add(std::move(event));
                },
                Qt::DirectConnection);
        }
        QObject::connect(
            node, &APFileSourceNode::positionChanged, node,
            [state](double seconds) { state->add(Event{Event::Kind::Position, seconds, {}}); }, Qt::DirectConnection);
        // play, pause and closeFile emit this on the test thread. The direct connection records it
        // before such a call returns; a queued one would file it later, somewhere between the
        // blocks.
        QObject::connect(
            node, &APFileSourceNode::activeStateChanged, node,
            [state](bool active) { state->add(Event{Event::Kind::Active, active ? 1.0 : 0.0, {}}); },
            Qt::DirectConnection);
        QObject::connect(
            node, &APFileSourceNode::playbackFinished, node,
            [state]() { state->add(Event{Event::Kind::Finished, 0.0, {}}); }, Qt::DirectConnection);
    }

    // Returns a copy taken under the lock, so a test can walk through it while further ticks are
    // being recorded.
    std::vector<Event> events() const
    {
        QMutexLocker locker(&m_state->mutex);
        return m_state->events;
    }

    int count(Event::Kind kind) const
    {
        QMutexLocker locker(&m_state->mutex);
        return int(std::count_if(m_state->events.begin(), m_state->events.end(),
                                 [kind](const Event& e) { return e.kind == kind; }));
    }

    // Empties the record but leaves the connections in place. A tick running at this moment may
    // add its events right afterwards, so a test that needs a clean start calls this while the
    // deck is inactive.
    void clear()
    {
        QMutexLocker locker(&m_state->mutex);
        m_state->events.clear();
    }

private:
    // Held by the Recorder and by each connection's lambda. The lambdas capture this and not the
    // Recorder, which is a local variable that may go out of scope while ticks still run.
    struct State
    {
        void add(Event event)
        {
            QMutexLocker locker(&mutex);
            events.push_back(std::move(event));
        }
        QMutex mutex;
        std::vector<Event> events;
    };
    std::shared_ptr<State> m_state;
};

// Index of the first playbackFinished, or the largest index when there is none.
size_t finishedAt(const std::vector<Event>& events)
{
    const auto it = std::find_if(events.begin(), events.end(),
                                 [](const Event& e) { return e.kind == Event::Kind::Finished; });
    // One less than the largest value, because waitForFinish adds 1 to the result. With the
    // largest value itself the sum would wrap to 0, and the wait would end at once although
    // nothing had finished.
    return it == events.end() ? std::numeric_limits<size_t>::max() - 1 : size_t(it - events.begin());
}

// Copies the blocks out in their order of emission. The result is independent of the argument, so
// passing a temporary from events() is fine.
std::vector<Event> blocksOf(const std::vector<Event>& events)
{
    std::vector<Event> blocks;
    for (const Event& event : events) {
        if (event.kind == Event::Kind::Block) {
            blocks.push_back(event);
        }
    }
    return blocks;
}

// Looks for exact zeros from frame index from onwards in each channel. With from = 480 it checks
// the padding behind a 480-frame remainder; a channel shorter than from counts as silent.
bool isSilent(const Event& block, int from = 0)
{
    for (const auto& channel : block.channels) {
        for (size_t i = size_t(from); i < channel.size(); ++i) {
            if (channel[i] != 0.0f) {
                return false;
            }
        }
    }
    return true;
}

// The reference is raw 32-bit float with the channels alternating, so a caller divides the size by
// the channel count to get frames. A missing file gives an empty vector, which the size checks of
// the callers have to catch.
std::vector<float> readInterleavedReference(const QString& path)
{
    const QByteArray bytes = fileBytes(path);
    std::vector<float> samples(size_t(bytes.size()) / sizeof(float));
    std::memcpy(samples.data(), bytes.constData(), samples.size() * sizeof(float));
    return samples;
}

// Pulls the whole file through the node's pull path; returns the channels.
// Sends everything written to standard error into a file while it lives.
class StandardErrorToFile
{
public:
    explicit StandardErrorToFile(const QString& path)
    {
        // Whatever stdio still holds is sent to the earlier target before the descriptor changes.
        // The switch is made on the descriptor and not on the stream, so it also catches libraries
        // that write to standard error on their own.
        std::fflush(stderr);
        m_saved = dup(STDERR_FILENO);
        const int file = open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // From here on the standard error descriptor refers to the file itself, so the descriptor
        // that open returned is no longer needed.
        dup2(file, STDERR_FILENO);
        close(file);
    }
    ~StandardErrorToFile()
    {
        // Flushed while the file is still the target. After the dup2 below, buffered text would
        // end up on the real standard error and be missing from the file.
        std::fflush(stderr);
        dup2(m_saved, STDERR_FILENO);
        close(m_saved);
    }

private:
    // Duplicate of the real standard error, needed to put it back. It belongs to this object,
    // which closes it after the restore.
    int m_saved = -1;
};

// Asks an opened node for 1000 frames at a time until it returns 0. Neither play nor the timer is
// needed, so it decodes on the calling thread as fast as it can. Chunks may come back short, and
// only the frames reported are kept.
std::vector<std::vector<float>> pullAll(APFileSourceNode& node)
{
    std::vector<std::vector<float>> all(kChannelCount);
    std::vector<std::vector<float>> chunk(kChannelCount, std::vector<float>(1000));
    // These pointers stay valid because the chunk vectors are overwritten in place and never
    // resized.
    std::vector<float*> pointers = {chunk[0].data(), chunk[1].data()};
    // The bound ends the loop even if the node never reports the end of its file.
    for (int guard = 0; guard < 100000; ++guard) {
        const int frames = node.readAudioData(pointers.data(), 1000);
        if (frames == 0) {
            break;
        }
        for (int c = 0; c < kChannelCount; ++c) {
            all[c].insert(all[c].end(), chunk[c].begin(), chunk[c].begin() + frames);
        }
    }
    return all;
}

} // namespace

class APFileSourceNodeTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void constructorSizesBlockAndTimer_data();
    void constructorSizesBlockAndTimer();
    void idleTicksEmitNothing();
    void idleDeckRestsItsTimerUntilItPlays();
    void openedFileStaysPaused();
    void playsTheFileSamplesToTheEnd();
    void playAfterTheEndFinishesAgain();
    void seekStartsAtTheRequestedFrame();
    void transportEmitsOnlyOnChange();
    void disablingTheTimerSilencesWithoutSignal();
    void closeWhilePlayingClearsTheFile();
    void monoFileBecomesTwoEqualChannels();
    void surroundFileIsNoLouderThanItsChannels();
    void badInputFailsCleanly_data();
    void badInputFailsCleanly();
    void extremeLegalRatesPlaySampleExact_data();
    void extremeLegalRatesPlaySampleExact();
    void damagedFramesAreLoggedNotPrinted();
    void damagedMp3PlaysToTheEnd_data();
    void damagedMp3PlaysToTheEnd();

    void tagsFillTheRecord();
    void oggStreamTagsFillTheRecord_data();
    void oggStreamTagsFillTheRecord();
    void longTagIsCut();
    void tagThatIsNotUtf8IsReadAsLatin1_data();
    void tagThatIsNotUtf8IsReadAsLatin1();
    void logLinesQuotePercentSignsAsText();
    void trackNumbers_data();
    void trackNumbers();
    void coverArt_data();
    void coverArt();
    void coverArtNotLoadedWhenNotAsked();
    void saveCoverArtWritesTheBytes();
    void detectImageMimeType_data();
    void detectImageMimeType();
    void hostileCoversAreSkipped_data();
    void hostileCoversAreSkipped();

    void protocolNamesNeverReachTheNetwork();
    void fileNamedLikeAProtocolPlaysItself();
    void seekCloseAndReopenNeverTearABlock();
    void gettersNeverSilenceAPlayingDeck();
    void deletingAPlayingNodeFromTheGuiThread();
    void processorResetDeletesAPlayingNode();
    void shutdownDeletesAPlayingNodeAfterTheThreadStopped();
    void stalledFileSilencesOnlyItsOwnDeck();
    void nodeWithoutAReaderThreadOpensNoFile();

private:
    // The processor owns the returned node, so a test must not delete it.
    APFileSourceNode* createNode(float blockDuration = kBlockDuration);
    void startPlaying(APFileSourceNode* node, const QString& path);
    void waitForFinish(Recorder& recorder);
    // Plays a witness source on the same clock until it has sent count blocks: every other
    // source of the clock has been ticked about as often by then.
    void waitForTicks(int count);
    void shutDown();

    // Event loop in which the processor and its nodes live. The tests run on the main thread and
    // reach the nodes by direct calls.
    std::unique_ptr<QThread> m_thread;
    // Deleted by shutDown once m_thread has ended, and set to null there so that a second shutDown
    // does nothing.
    AudioProcessor* m_processor = nullptr;
};

// QTest runs no test function when this one fails, so missing fixtures give one clear message
// instead of a failure in each test.
void APFileSourceNodeTest::initTestCase()
{
    QVERIFY2(QFile::exists(fixture(QStringLiteral("tone1s01.wav"))), "the fixture files were not generated");
}

void APFileSourceNodeTest::init()
{
    // Whatever a test does, no timer may be touched from a thread it does not live on.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("[Tt]imer")));
    // Built anew for each test function and data row, so a deck left playing by one test cannot
    // tick in the next.
    m_thread = std::make_unique<QThread>();
    m_thread->setObjectName(QStringLiteral("Audio Processor Thread"));
    m_processor = new AudioProcessor(kBlockDuration);
    // An object can be moved only from the thread it lives on, so this happens here, right after
    // construction on the test thread.
    m_processor->moveToThread(m_thread.get());
    m_thread->start();
}

void APFileSourceNodeTest::cleanup()
{
    // As the main window shuts down: the thread stops first, then the processor deletes its
    // nodes from this thread.
    shutDown();
}

void APFileSourceNodeTest::shutDown()
{
    // False on a second call. The test of the shutdown calls this function itself, and cleanup
    // then calls it again.
    if (m_thread) {
        m_thread->quit();
        // Once the thread has ended no tick can run, so the delete below cannot meet a node in the
        // middle of a block.
        m_thread->wait();
    }
    delete m_processor;
    m_processor = nullptr;
    m_thread.reset();
}

APFileSourceNode* APFileSourceNodeTest::createNode(float blockDuration)
{
    // The node is handed no block duration, so it has to be set on the processor beforehand. A
    // later call changes it again: waitForTicks creates its witness with the default of 50 ms.
    m_processor->setBlockDuration(blockDuration);
    return m_processor->createNode<APFileSourceNode>(kSampleRate, kChannelCount, QStringLiteral("deck"));
}

void APFileSourceNodeTest::startPlaying(APFileSourceNode* node, const QString& path)
{
    QCOMPARE(node->openFile(path, false), APFileSourceNode::NoError);
    // Playing before the timer starts makes the very first block carry the file.
    node->play();
    node->enableTimer(true);
}

// For tone1s01.wav the record ends up with 45 events: play's own Active, twenty ticks of Position
// and Block, then Position, Active, Finished and Block. Finished has index 43, so the wait ends
// when 44 < 45, that is, when the last block is in.
void APFileSourceNodeTest::waitForFinish(Recorder& recorder)
{
    // Until the finishing tick's own block, emitted after playbackFinished, is recorded too.
    QTRY_VERIFY_WITH_TIMEOUT(finishedAt(recorder.events()) + 1 < recorder.events().size(), kWaitMs);
}

// Gives tests that expect silence a clock to wait on. The callers ask for 3 or 4 blocks, well
// below the 21 that the witness file of 1.01 s fills. The witness stays in the processor when this
// returns.
void APFileSourceNodeTest::waitForTicks(int count)
{
    APFileSourceNode* witness = createNode();
    Recorder recorder(witness, m_processor);
    startPlaying(witness, fixture(QStringLiteral("tone1s01.wav")));
    QTRY_VERIFY_WITH_TIMEOUT(recorder.count(Event::Kind::Block) >= count, kWaitMs);
}

void APFileSourceNodeTest::constructorSizesBlockAndTimer_data()
{
    QTest::addColumn<float>("blockDuration");
    QTest::addColumn<int>("frameCount");
    QTest::addColumn<int>("intervalMs");

    QTest::newRow("default 50 ms") << 0.05f << 2400 << 50;
    // 48000 x 0.0107 = 513.6: the block rounds up while the interval truncates.
    QTest::newRow("0.0107 s") << 0.0107f << 514 << 10;
}

void APFileSourceNodeTest::constructorSizesBlockAndTimer()
{
    QFETCH(float, blockDuration);
    QFETCH(int, frameCount);
    QFETCH(int, intervalMs);

    const QString created = QStringLiteral("New APFileSourceNode with %1 output frames, 48000 Hz, 2 ch");
    // Announced before the node exists because the constructor writes this line. If it does not
    // come, the test fails.
    QTest::ignoreMessage(QtDebugMsg, qPrintable(created.arg(frameCount)));
    APFileSourceNode* node = createNode(blockDuration);
    QCOMPARE(node->thread(), m_thread.get());
    const APBaseNode::NodeParams params = node->getNodeParams();
    QCOMPARE(params.outputFrameCount, frameCount);
    QCOMPARE(params.outputPortCount, 1);
    QCOMPARE(params.inputPortCount, 0);
    QCOMPARE(node->getOutputPort(0)->channelPointers.size(), size_t(2));
    QVERIFY(!node->getOutputPort(0)->interleaved);

    Recorder recorder(node, m_processor);
    startPlaying(node, fixture(QStringLiteral("tone1s01.wav")));
    // Waits for a block first, so the interval read below belongs to a timer that has really run.
    QTRY_VERIFY_WITH_TIMEOUT(recorder.count(Event::Kind::Block) > 0, kWaitMs);
    const QList<QTimer*> timers = node->findChildren<QTimer*>();
    QCOMPARE(timers.size(), 1);
    QCOMPARE(timers.constFirst()->interval(), intervalMs);
    QCOMPARE(timers.constFirst()->thread(), m_thread.get());
}

void APFileSourceNodeTest::idleTicksEmitNothing()
{
    APFileSourceNode* node = createNode();
    Recorder recorder(node, m_processor);
    // Enabled twice on purpose: the second call must neither add a timer nor double the ticks,
    // which the child count below checks.
    node->enableTimer(true);
    node->enableTimer(true);
    QVERIFY(node->isTimerEnabled());
    QVERIFY(node->isOutputIdle(0));

    // Silence cannot be waited for directly. Four blocks of the witness show that the idle deck
    // had time to send about as many.
    waitForTicks(4);
    QCOMPARE(node->findChildren<QTimer*>().size(), 1);
    QVERIFY2(recorder.events().empty(), "a deck that plays nothing sent something");
}

// A stopped deck must not wake the processing thread every block for nothing.
void APFileSourceNodeTest::idleDeckRestsItsTimerUntilItPlays()
{
    APFileSourceNode* node = createNode();
    Recorder recorder(node, m_processor);
    auto* timer = node->findChild<QTimer*>();
    QVERIFY(timer);
    // Asks the timer on its own thread, since that thread may be starting or stopping it at this
    // moment. The blocking call keeps the captured references alive. It needs the processing
    // thread's event loop to be running and would wait forever without it.
    const auto isTicking = [timer] {
        bool isRunning = false;
        QMetaObject::invokeMethod(
            timer, [&] { isRunning = timer->isActive(); }, Qt::BlockingQueuedConnection);
        return isRunning;
    };
    startPlaying(node, fixture(QStringLiteral("tone1s01.wav")));
    QTRY_VERIFY_WITH_TIMEOUT(isTicking(), kWaitMs);
    waitForFinish(recorder);
    // After the end the node stops its timer by itself, while isTimerEnabled still says true: the
    // first is the present state, the second is what the caller asked for.
    QTRY_VERIFY_WITH_TIMEOUT(!isTicking(), kWaitMs);
    QVERIFY(node->isTimerEnabled());

    // Played again, it ticks and sends again.
    const size_t blocksBefore = blocksOf(recorder.events()).size();
    // Back to the start first. A play from the end would finish again on its first tick, as
    // playAfterTheEndFinishesAgain shows.
    QCOMPARE(node->seek(0.0), APFileSourceNode::NoError);
    node->play();
    QTRY_VERIFY_WITH_TIMEOUT(blocksOf(recorder.events()).size() > blocksBefore, kWaitMs);
    QVERIFY(isTicking());
}

void APFileSourceNodeTest::openedFileStaysPaused()
{
    APFileSourceNode* node = createNode();
    const QString path = fixture(QStringLiteral("tone1s01.wav"));
    QTest::ignoreMessage(QtDebugMsg, qPrintable(QStringLiteral("Opened '%1' (48000 Hz, 2 ch, 1.01 s)").arg(path)));
    QCOMPARE(node->openFile(path, false), APFileSourceNode::NoError);
    QVERIFY(node->isFileOpen());
    QVERIFY(!node->isActive());
    QCOMPARE(node->getDuration(), 1.01);
    QCOMPARE(node->getFileSampleRate(), 48000);
    QCOMPARE(node->getFileChannelCount(), 2);
    QCOMPARE(node->getFilePath(), path);
    QVERIFY(node->getBitsPerSample() > 0);
    QVERIFY(!node->getCodecName().isEmpty());

    Recorder recorder(node, m_processor);
    // The timer is enabled while the file is open but not playing. Three blocks of the witness
    // later there must be no event, and the position must still be 0.
    node->enableTimer(true);
    waitForTicks(3);
    QVERIFY(node->isOutputIdle(0));
    QVERIFY(recorder.events().empty());
    QCOMPARE(node->getPosition(), 0.0);
}

void APFileSourceNodeTest::playsTheFileSamplesToTheEnd()
{
    APFileSourceNode* node = createNode();
    Recorder recorder(node, m_processor);
    QSignalSpy activeSpy(node, &APFileSourceNode::activeStateChanged);
    startPlaying(node, fixture(QStringLiteral("tone1s01.wav")));
    // play emits the signal before it returns, so the spy already holds it without any wait.
    QCOMPARE(activeSpy.size(), 1);
    QCOMPARE(activeSpy.at(0).at(0).toBool(), true);
    waitForFinish(recorder);

    // Ticks after the end (silent blocks) are left out.
    std::vector<Event> events = recorder.events();
    // Keeps everything up to the block that follows Finished: an index of 43 gives a size of 45.
    events.resize(finishedAt(events) + 2);
    const std::vector<float> reference = readInterleavedReference(fixture(QStringLiteral("tone1s01.f32")));
    const size_t fileFrames = reference.size() / kChannelCount;
    // 1.01 s x 48000 Hz = 48480 frames, which is 20 full blocks of 2400 and a remainder of 480.
    QCOMPARE(fileFrames, size_t(48480));

    // Every tick: the position, then the block; the last adds the end before its block.
    std::vector<const Event*> blocks;
    // The blocks vector above points into events, which therefore must not be resized or changed
    // from here on.
    std::vector<double> positions;
    for (const Event& event : events) {
        if (event.kind == Event::Kind::Block) {
            blocks.push_back(&event);
        } else if (event.kind == Event::Kind::Position) {
            positions.push_back(event.value);
        }
        if (event.kind == Event::Kind::Finished) {
            break;
        }
    }
    // The loop stopped at Finished, one event before the last block, so that block is added by
    // hand: 20 + 1 = 21.
    blocks.push_back(&events.back());
    QCOMPARE(blocks.size(), size_t(21));
    QCOMPARE(positions.size(), size_t(21));
    // Positions advance by 0.05 s a tick: 0.05, 0.10 and so on up to 1.00. The last one is left
    // out here because it is cut to the duration, 1.01 instead of 1.05, and is checked further
    // down.
    for (size_t i = 0; i + 1 < positions.size(); ++i) {
        QVERIFY2(std::abs(positions[i] - 0.05 * double(i + 1)) < 1e-9, qPrintable(QString::number(positions[i])));
    }

    size_t frame = 0;
    for (const Event* block : blocks) {
        // frame runs on across the blocks, so a dropped or repeated frame shifts all later ones
        // and shows up as a difference. The second condition stops in the last block after its 480
        // real frames, before the padding.
        for (int i = 0; i < kBlockFrames && frame < fileFrames; ++i, ++frame) {
            for (int c = 0; c < kChannelCount; ++c) {
                const float expected = reference[frame * kChannelCount + size_t(c)];
                if (std::abs(block->channels[size_t(c)][size_t(i)] - expected) > 1e-6f) {
                    QFAIL(qPrintable(
                        QStringLiteral("frame %1 channel %2 differs from FFmpeg's decode").arg(frame).arg(c)));
                }
            }
        }
    }

    // The end: position 1.01, inactive, finished, then 480 frames of tone and 1920 zeros.
    const size_t n = events.size();
    QVERIFY(n >= 4);
    QCOMPARE(int(events[n - 4].kind), int(Event::Kind::Position));
    QCOMPARE(events[n - 4].value, 1.01);
    QCOMPARE(int(events[n - 3].kind), int(Event::Kind::Active));
    QCOMPARE(events[n - 3].value, 0.0);
    QCOMPARE(int(events[n - 2].kind), int(Event::Kind::Finished));
    QCOMPARE(int(events[n - 1].kind), int(Event::Kind::Block));
    QVERIFY(!isSilent(events[n - 1]));
    // Index 479 holds the last frame of the file. One channel may happen to cross zero there, so
    // it is enough that the other does not.
    QVERIFY(events[n - 1].channels[0][479] != 0.0f || events[n - 1].channels[1][479] != 0.0f);
    QVERIFY(isSilent(events[n - 1], 480));
    QVERIFY(!node->isActive());
}

void APFileSourceNodeTest::playAfterTheEndFinishesAgain()
{
    APFileSourceNode* node = createNode();
    Recorder recorder(node, m_processor);
    startPlaying(node, fixture(QStringLiteral("tone1s01.wav")));
    waitForFinish(recorder);

    // Without this, waitForFinish would find the Finished event of the first run and return at
    // once.
    recorder.clear();
    node->play();
    waitForFinish(recorder);
    const std::vector<Event> events = recorder.events();
    QCOMPARE(recorder.count(Event::Kind::Finished), 1);
    // The only finishing tick carries a silent block; the position stays at the end.
    for (size_t i = 0; i < events.size(); ++i) {
        if (events[i].kind == Event::Kind::Finished) {
            QVERIFY(i + 1 < events.size());
            QVERIFY(isSilent(events[i + 1]));
        }
        if (events[i].kind == Event::Kind::Position) {
            QCOMPARE(events[i].value, 1.01);
        }
    }
    QVERIFY(!node->isActive());
}

void APFileSourceNodeTest::seekStartsAtTheRequestedFrame()
{
    APFileSourceNode* node = createNode();
    Recorder recorder(node, m_processor);
    QCOMPARE(node->openFile(fixture(QStringLiteral("tone1s01.wav")), false), APFileSourceNode::NoError);
    // Seeking before play and before the timer starts makes the first block begin at the requested
    // place, with no frames from the start of the file in front of it.
    QCOMPARE(node->seek(0.5), APFileSourceNode::NoError);
    QCOMPARE(node->getPosition(), 0.5);
    node->play();
    node->enableTimer(true);
    QTRY_VERIFY_WITH_TIMEOUT(recorder.count(Event::Kind::Block) >= 1, kWaitMs);

    const std::vector<float> reference = readInterleavedReference(fixture(QStringLiteral("tone1s01.f32")));
    const Event first = blocksOf(recorder.events()).front();
    for (int i = 0; i < kBlockFrames; ++i) {
        for (int c = 0; c < kChannelCount; ++c) {
            // 0.5 s x 48000 Hz = 24000, so frame 0 of the first block must be frame 24000 of the
            // file.
            const float expected = reference[size_t(24000 + i) * kChannelCount + size_t(c)];
            QVERIFY2(std::abs(first.channels[size_t(c)][size_t(i)] - expected) < 1e-6f,
                     qPrintable(QStringLiteral("frame %1 of the block is not frame %2 of the file")
                                    .arg(i)
                                    .arg(24000 + i)));
        }
    }
    QTRY_VERIFY_WITH_TIMEOUT(node->getPosition() > 0.5, kWaitMs);

    // A seek beyond the end is taken as asked; the next tick clamps it to the duration.
    node->pause();
    QCOMPARE(node->seek(5.0), APFileSourceNode::NoError);
    QCOMPARE(node->getPosition(), 5.0);
    node->play();
    QTRY_COMPARE_WITH_TIMEOUT(node->getPosition(), 1.01, kWaitMs);
}

void APFileSourceNodeTest::transportEmitsOnlyOnChange()
{
    // The timer stays off in this test, so no tick runs and each signal counted comes from a call
    // made here.
    APFileSourceNode* node = createNode();
    QSignalSpy activeSpy(node, &APFileSourceNode::activeStateChanged);
    QSignalSpy positionSpy(node, &APFileSourceNode::positionChanged);

    node->play(); // no file
    QCOMPARE(node->seek(1.0), APFileSourceNode::SeekFailed);
    QCOMPARE(node->getLastErrorMessage(), QString()); // no file: no message
    QCOMPARE(node->getPosition(), 0.0);

    QCOMPARE(node->openFile(fixture(QStringLiteral("tone1s01.wav")), false), APFileSourceNode::NoError);
    QCOMPARE(node->seek(0.5), APFileSourceNode::NoError);
    // Moves a paused node from 0.5 s back to 0. As it was not active, its state does not change
    // and there is nothing to signal.
    node->stop(); // paused: back to 0 without a signal
    QCOMPARE(node->getPosition(), 0.0);
    node->pause();
    QCOMPARE(activeSpy.size(), 0);

    node->play();
    node->play();
    node->pause();
    node->pause();
    // Two play and two pause calls changed the state twice. The play and stop below add two more,
    // which makes four.
    QCOMPARE(activeSpy.size(), 2);
    node->play();
    node->stop();
    QCOMPARE(activeSpy.size(), 4);
    QCOMPARE(activeSpy.at(3).at(0).toBool(), false);
    QCOMPARE(node->getPosition(), 0.0);
    // positionChanged stays away even though seek and stop moved the position; in these tests it
    // is seen from ticks alone.
    QCOMPARE(positionSpy.size(), 0);

    // A failed seek is reported and leaves the position where it was.
    QCOMPARE(node->seek(0.25), APFileSourceNode::NoError);
    // The odd word is the number printed as "nan" followed by the unit "s".
    QTest::ignoreMessage(QtCriticalMsg, "APFileSourceNode::seek: Seek to nans failed");
    // NaN is neither below 0 nor above the duration, so range comparisons alone do not catch it.
    QCOMPARE(node->seek(std::nan("")), APFileSourceNode::SeekFailed);
    QCOMPARE(node->getLastErrorCode(), 6);
    QCOMPARE(node->getPosition(), 0.25);
}

void APFileSourceNodeTest::disablingTheTimerSilencesWithoutSignal()
{
    APFileSourceNode* node = createNode();
    Recorder recorder(node, m_processor);
    startPlaying(node, fixture(QStringLiteral("tone1s01.wav")));
    QTRY_VERIFY_WITH_TIMEOUT(recorder.count(Event::Kind::Block) >= 2, kWaitMs);

    // Attached after play, so it counts only what disabling the timer sends.
    QSignalSpy activeSpy(node, &APFileSourceNode::activeStateChanged);
    node->enableTimer(false);
    QVERIFY(!node->isTimerEnabled());
    QVERIFY(!node->isActive());
    // Read without any wait: the timer must have stopped by the time enableTimer returns.
    QVERIFY(!node->findChild<QTimer*>()->isActive());
    QCOMPARE(activeSpy.size(), 0);
    QCOMPARE(recorder.count(Event::Kind::Active), 1); // only play's
    // Disabling a second time changes nothing, and the file stays open through both calls.
    node->enableTimer(false);
    QVERIFY(node->isFileOpen());
}

void APFileSourceNodeTest::closeWhilePlayingClearsTheFile()
{
    APFileSourceNode* node = createNode();
    Recorder recorder(node, m_processor);
    QCOMPARE(node->openFile(fixture(QStringLiteral("tagged.flac")), false), APFileSourceNode::NoError);
    // Checked before closing, since the empty title expected afterwards would prove nothing if it
    // had never been filled.
    QCOMPARE(node->getMetadata().title, QStringLiteral("T"));
    node->play();
    node->enableTimer(true);
    // Two positions mean that playback has moved away from 0, so the 0 expected after closing is a
    // real reset.
    QTRY_VERIFY_WITH_TIMEOUT(recorder.count(Event::Kind::Position) >= 2, kWaitMs);

    QSignalSpy activeSpy(node, &APFileSourceNode::activeStateChanged);
    node->closeFile();
    QCOMPARE(activeSpy.size(), 1);
    QCOMPARE(activeSpy.at(0).at(0).toBool(), false);
    QVERIFY(!node->isFileOpen());
    QVERIFY(!node->isActive());
    QCOMPARE(node->getFilePath(), QString());
    QCOMPARE(node->getDuration(), 0.0);
    QCOMPARE(node->getPosition(), 0.0);
    QCOMPARE(node->getFileSampleRate(), 0);
    QCOMPARE(node->getFileChannelCount(), 0);
    QCOMPARE(node->getMetadata().title, QString());
    QCOMPARE(node->getMetadata().track, 0);
    QCOMPARE(node->getBitsPerSample(), 0);
    QCOMPARE(node->getCodecName(), QString());
}

void APFileSourceNodeTest::monoFileBecomesTwoEqualChannels()
{
    // This node lives on the test thread outside any processor. pullAll fetches its frames, so no
    // timer or event loop takes part.
    APFileSourceNode node(kSampleRate, kChannelCount, kBlockDuration);
    QCOMPARE(node.openFile(fixture(QStringLiteral("mono.wav")), false), APFileSourceNode::NoError);
    QCOMPARE(node.getFileSampleRate(), 44100);
    QCOMPARE(node.getFileChannelCount(), 1);
    const std::vector<std::vector<float>> channels = pullAll(node);

    // One second at 48000 Hz, less what the resampler still holds (it is not flushed).
    const int frameCount = int(channels[0].size());
    QVERIFY2(frameCount <= 48000 && frameCount >= 47900, qPrintable(QString::number(frameCount)));
    // Compared bit for bit: both outputs must carry the same signal at the same level.
    QVERIFY(channels[0] == channels[1]);
    int rising = 0;
    float peak = 0.0f;
    for (int i = 1; i < frameCount; ++i) {
        // Each upward zero crossing is one period of the tone, so a second of it must hold about
        // 440. A wrong conversion from 44100 to 48000 Hz would change this count or the frame
        // count above.
        rising += channels[0][size_t(i - 1)] < 0.0f && channels[0][size_t(i)] >= 0.0f;
        peak = std::max(peak, std::abs(channels[0][size_t(i)]));
    }
    QVERIFY2(std::abs(rising - 440) <= 2, qPrintable(QString::number(rising)));
    QVERIFY2(peak > 0.25f && peak <= 1.0f, qPrintable(QString::number(peak)));
}

void APFileSourceNodeTest::surroundFileIsNoLouderThanItsChannels()
{
    // Pins the downmix of more than two channels: FFmpeg's default matrix adds the centre and
    // surround channels to the front ones without scaling the sum, and a 7.1 jingle clipped.
    APFileSourceNode node(kSampleRate, kChannelCount, kBlockDuration);
    QCOMPARE(node.openFile(fixture(QStringLiteral("surround8.wav")), false), APFileSourceNode::NoError);
    QCOMPARE(node.getFileChannelCount(), 8);
    const std::vector<std::vector<float>> channels = pullAll(node);
    QVERIFY2(channels[0].size() >= 47900, qPrintable(QString::number(channels[0].size())));
    for (const std::vector<float>& channel : channels) {
        float peak = 0.0f;
        for (const float sample : channel) {
            peak = std::max(peak, std::abs(sample));
        }
        // Both output channels must peak close to 0.5. A higher peak means that the mixed channels
        // add up, a lower one that the mix lost level.
        QVERIFY2(peak > 0.49f && peak <= 0.501f, qPrintable(QString::number(peak)));
    }
}

void APFileSourceNodeTest::badInputFailsCleanly_data()
{
    QTest::addColumn<QString>("path");
    // The numeric error code openFile must return, or -1 where either 1 or 2 is accepted and no
    // message is compared.
    QTest::addColumn<int>("expectedError");
    QTest::addColumn<QString>("message");

    const QString missing = fixture(QStringLiteral("missing.wav"));
    QTest::newRow("missing file") << missing << 1 << QStringLiteral("Could not open file: ") + missing;
    const QString picture = fixture(QStringLiteral("cover.png"));
    QTest::newRow("picture only") << picture << 2 << QStringLiteral("No audio stream found in: ") + picture;
    // A header this slow would turn every sample into thousands of frames on the processing thread.
    QTest::newRow("header says 8 Hz") << fixture(QStringLiteral("rate8.wav")) << 5
                                      << QStringLiteral("Could not init resampler");
    QTest::newRow("header says 1 Hz") << fixture(QStringLiteral("rate1.wav")) << 5
                                      << QStringLiteral("Could not init resampler");
    // Random bytes under an audio name: refused with 1 or 2, never a crash.
    QTest::newRow("random bytes") << fixture(QStringLiteral("random.mp3")) << -1 << QString();
}

void APFileSourceNodeTest::badInputFailsCleanly()
{
    QFETCH(QString, path);
    QFETCH(int, expectedError);
    QFETCH(QString, message);

    APFileSourceNode node(kSampleRate, kChannelCount, kBlockDuration);
    // Asks for the cover as well, so the picture-only row also shows that a refused file leaves no
    // cover behind.
    const int result = node.openFile(path, true);
    if (expectedError < 0) {
        QVERIFY2(result == 1 || result == 2, qPrintable(QString::number(result)));
    } else {
        QCOMPARE(result, expectedError);
        // The stored text has something in front of the message, so only its end is compared.
        QVERIFY2(node.getLastErrorMessage().endsWith(QStringLiteral(": ") + message),
                 qPrintable(node.getLastErrorMessage()));
    }
    QCOMPARE(node.getLastErrorCode(), result);
    QVERIFY(!node.isFileOpen());
    // The path is kept after a failed open, although isFileOpen says no. It must therefore not be
    // taken as a sign that a file is open.
    QCOMPARE(node.getFilePath(), path);
    QCOMPARE(node.getDuration(), 0.0);
    QVERIFY(node.getMetadata().coverArt.isEmpty());
    // Playing after a failed open must do nothing.
    node.play();
    QVERIFY(!node.isActive());
}

void APFileSourceNodeTest::extremeLegalRatesPlaySampleExact_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("fileRate");
    // One 20000-sample frame becomes 120000 frames at 48000 Hz, more than the ring holds.
    QTest::newRow("8000 Hz, one long FLAC frame") << QStringLiteral("rate8000") << 8000;
    QTest::newRow("384000 Hz") << QStringLiteral("rate384000") << 384000;
}

void APFileSourceNodeTest::extremeLegalRatesPlaySampleExact()
{
    QFETCH(QString, name);
    QFETCH(int, fileRate);
    APFileSourceNode* node = createNode();
    Recorder recorder(node, m_processor);
    startPlaying(node, fixture(name + QStringLiteral(".flac")));
    QCOMPARE(node->getFileSampleRate(), fileRate);
    waitForFinish(recorder);

    // The frames played, from the last position (the file's duration is not reached, so it is
    // not clamped), and the blocks that carried them.
    std::vector<Event> events = recorder.events();
    // Cut after the finishing tick's block, since later ticks could add silent ones.
    events.resize(finishedAt(events) + 2);
    double lastPosition = 0.0;
    std::vector<std::vector<float>> played(kChannelCount);
    for (const Event& event : events) {
        if (event.kind == Event::Kind::Position) {
            // Overwritten by each tick, so after the loop it holds the position of the finishing
            // one.
            lastPosition = event.value;
        } else if (event.kind == Event::Kind::Block) {
            for (int c = 0; c < kChannelCount; ++c) {
                played[size_t(c)].insert(played[size_t(c)].end(), event.channels[size_t(c)].begin(),
                                         event.channels[size_t(c)].end());
            }
        }
    }
    // A position of 2.5 s would give 120000 frames. Rounding matters because the product can lie a
    // hair below the whole number, where a plain cast would lose a frame.
    const size_t frameCount = size_t(std::llround(lastPosition * kSampleRate));
    const std::vector<float> reference = readInterleavedReference(fixture(name + QStringLiteral(".f32")));
    const size_t referenceFrames = reference.size() / kChannelCount;

    // The node does not flush its converter at the end, FFmpeg does: only that tail may be missing.
    QVERIFY2(frameCount <= referenceFrames && frameCount + 256 >= referenceFrames && frameCount <= played[0].size(),
             qPrintable(QStringLiteral("%1 frames against %2").arg(frameCount).arg(referenceFrames)));
    for (size_t frame = 0; frame < frameCount; ++frame) {
        for (int c = 0; c < kChannelCount; ++c) {
            const float expected = reference[frame * kChannelCount + size_t(c)];
            if (std::abs(played[size_t(c)][frame] - expected) > 1e-6f) {
                QFAIL(qPrintable(QStringLiteral("frame %1 channel %2 differs from FFmpeg's resampled decode")
                                     .arg(frame)
                                     .arg(c)));
            }
        }
    }
}

void APFileSourceNodeTest::damagedFramesAreLoggedNotPrinted()
{
    // Pins FFmpeg's complaints going to standard error, where nobody supporting the operator looks.
    QTemporaryDir dir;
    const QString logPath = dir.filePath(QStringLiteral("RAVIX.log"));
    const QString errorPath = dir.filePath(QStringLiteral("stderr.txt"));
    // The logger must be running before FFmpegLog is created, as FFmpeg's messages are to end up
    // in this file.
    QCOMPARE(FileLogger::init(logPath, false, LogLevel::Debug, false), 0);
    {
        // The scope ends in reverse order: the node goes first, then standard error is put back,
        // then FFmpegLog is destroyed, all while the logger is still open.
        const FFmpegLog ffmpegLog;
        const StandardErrorToFile redirect(errorPath);
        APFileSourceNode node(kSampleRate, kChannelCount, kBlockDuration);
        QCOMPARE(node.openFile(fixture(QStringLiteral("zeroed.mp3")), false), APFileSourceNode::NoError);
        pullAll(node);
    }
    // Closed before the file is read, so that its lines have been written out.
    FileLogger::close();

    const QString logged = QString::fromUtf8(fileBytes(logPath));
    // Matches the columns of a log line: the level, then the FFmpeg component, then the text. The
    // number of spaces is left open because columns may be padded.
    QVERIFY2(logged.contains(QRegularExpression(QStringLiteral("\\| Warning +\\| mp3float \\| Header missing"))),
             qPrintable(logged));
    // Nothing may have reached standard error while the damaged file was decoded.
    QCOMPARE(fileBytes(errorPath), QByteArray());
}

void APFileSourceNodeTest::damagedMp3PlaysToTheEnd_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("cut inside a frame") << QStringLiteral("cut.mp3");
    QTest::newRow("4 KiB zeroed") << QStringLiteral("zeroed.mp3");
}

void APFileSourceNodeTest::damagedMp3PlaysToTheEnd()
{
    QFETCH(QString, name);
    APFileSourceNode* node = createNode();
    Recorder recorder(node, m_processor);
    startPlaying(node, fixture(name));
    waitForFinish(recorder);
    int audibleBlocks = 0;
    for (const Event& block : blocksOf(recorder.events())) {
        // Adds 1 for each block that holds a sample other than zero.
        audibleBlocks += !isSilent(block);
    }
    // Five blocks are a quarter of a second. The damaged part may come out as silence or be
    // skipped, so no exact count is expected.
    QVERIFY2(audibleBlocks >= 5, "the undamaged part was not played");
}

void APFileSourceNodeTest::tagsFillTheRecord()
{
    APFileSourceNode node(kSampleRate, kChannelCount, kBlockDuration);
    // Asks for the cover as well, so the empty cover checked below means that the file has none
    // and not that it was left out.
    QCOMPARE(node.openFile(fixture(QStringLiteral("tagged.flac")), true), APFileSourceNode::NoError);
    const APFileSourceNode::Metadata metadata = node.getMetadata();
    QCOMPARE(metadata.title, QStringLiteral("T"));
    QCOMPARE(metadata.artist, QStringLiteral("A"));
    QCOMPARE(metadata.track, 3);
    QCOMPARE(metadata.disc, 1);
    // "album artist" without the underscore is not the album artist tag.
    QCOMPARE(metadata.albumArtist, QStringLiteral("Y"));
    // A tag the file lacks gives an empty string and no error.
    QCOMPARE(metadata.album, QString());
    QVERIFY(metadata.coverArt.isEmpty());
    QCOMPARE(metadata.coverArtMimeType, QString());
}

void APFileSourceNodeTest::oggStreamTagsFillTheRecord_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("Vorbis") << QStringLiteral("tagged.ogg");
    QTest::newRow("Opus") << QStringLiteral("tagged.opus");
}

void APFileSourceNodeTest::oggStreamTagsFillTheRecord()
{
    // Their comments sit on the audio stream; read from the container alone, such a track went
    // into the library and on air under its file name.
    QFETCH(QString, name);
    APFileSourceNode node(kSampleRate, kChannelCount, kBlockDuration);
    QCOMPARE(node.openFile(fixture(name), false), APFileSourceNode::NoError);
    const APFileSourceNode::Metadata metadata = node.getMetadata();
    QCOMPARE(metadata.title, QStringLiteral("T"));
    QCOMPARE(metadata.artist, QStringLiteral("A"));
    QCOMPARE(metadata.album, QStringLiteral("L"));
}

void APFileSourceNodeTest::longTagIsCut()
{
    // A title of 200,000 characters, drawn at each refresh of a playing soundboard pad, held
    // the window for a second at a time. The cut never leaves half of a surrogate pair.
    APFileSourceNode node(kSampleRate, kChannelCount, kBlockDuration);
    QCOMPARE(node.openFile(fixture(QStringLiteral("longtitle.flac")), false), APFileSourceNode::NoError);
    QCOMPARE(node.getMetadata().title, QString(1023, QLatin1Char('T')));
}

void APFileSourceNodeTest::tagThatIsNotUtf8IsReadAsLatin1_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("artist");
    // ID3v1 is Latin-1 by its definition, and FFmpeg passes its bytes on as they are.
    QTest::newRow("ID3v1") << QStringLiteral("latin1v1.mp3") << QStringLiteral("Caf\u00e9")
                           << QStringLiteral("J\u00fcrgen");
    // The byte 0xFF cannot occur in valid UTF-8, so the whole text falls back to Latin-1, where
    // the byte is the character U+00FF. This file has no artist, hence the empty string.
    QTest::newRow("FLAC comment") << QStringLiteral("badutf8.flac") << QStringLiteral("a\u00ffb") << QString();
}

void APFileSourceNodeTest::tagThatIsNotUtf8IsReadAsLatin1()
{
    // Read as UTF-8, every accented letter of such a tag went on air as a replacement character.
    QFETCH(QString, name);
    QFETCH(QString, title);
    QFETCH(QString, artist);
    APFileSourceNode node(kSampleRate, kChannelCount, kBlockDuration);
    QCOMPARE(node.openFile(fixture(name), false), APFileSourceNode::NoError);
    QCOMPARE(node.getMetadata().title, title);
    QCOMPARE(node.getMetadata().artist, artist);
}

void APFileSourceNodeTest::logLinesQuotePercentSignsAsText()
{
    // A '%2' in a path or tag once took the place of the numbers that follow it.
    const QString path = fixture(QStringLiteral("percent%2.flac"));
    APFileSourceNode node(kSampleRate, kChannelCount, kBlockDuration);
    // The path is put in last and by a single arg call, so its own "%2" is not taken for a
    // placeholder. The numbers are written out for the same reason.
    QTest::ignoreMessage(QtDebugMsg, qPrintable(QStringLiteral("Opened '%1' (48000 Hz, 2 ch, 1.01 s)").arg(path)));
    QCOMPARE(node.openFile(path, false), APFileSourceNode::NoError);
    // The title is "%2x". It must appear as it stands, without taking in the artist or one of the
    // numbers behind it.
    QTest::ignoreMessage(QtDebugMsg, "Metadata: %2x, A, , , , , 0, 0, 0, ");
    node.printMetadata();
}

void APFileSourceNodeTest::trackNumbers_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("track");
    // The leading zero is dropped: "07" gives 7. A tag that is empty or does not start with a
    // digit gives 0, the same value as no track at all.
    QTest::newRow("07") << QStringLiteral("track07.flac") << 7;
    QTest::newRow("empty") << QStringLiteral("trackempty.flac") << 0;
    QTest::newRow("A1") << QStringLiteral("trackA1.flac") << 0;
}

void APFileSourceNodeTest::trackNumbers()
{
    QFETCH(QString, name);
    QFETCH(int, track);
    APFileSourceNode node(kSampleRate, kChannelCount, kBlockDuration);
    QCOMPARE(node.openFile(fixture(name), false), APFileSourceNode::NoError);
    QCOMPARE(node.getMetadata().track, track);
    QCOMPARE(node.getMetadata().disc, 1);
}

void APFileSourceNodeTest::coverArt_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("picture");
    QTest::addColumn<QString>("mimeType");
    // True where the picture is expected from the node's own search through the MP4 atoms and not
    // from FFmpeg's attached pictures.
    QTest::addColumn<bool>("fromAtomWalk");

    QTest::newRow("MP3 with ID3 picture") << QStringLiteral("cover.mp3") << QStringLiteral("cover.jpg")
                                          << QStringLiteral("image/jpeg") << false;
    QTest::newRow("M4A attached picture") << QStringLiteral("cover.m4a") << QStringLiteral("cover.png")
                                          << QStringLiteral("image/png") << false;
    QTest::newRow("M4A cover FFmpeg skips") << QStringLiteral("patched.m4a") << QStringLiteral("cover.png")
                                            << QStringLiteral("image/png") << true;
}

void APFileSourceNodeTest::coverArt()
{
    QFETCH(QString, name);
    QFETCH(QString, picture);
    QFETCH(QString, mimeType);
    QFETCH(bool, fromAtomWalk);

    const QByteArray expected = fileBytes(fixture(picture));
    // If the picture fixture were missing, an empty expectation would match an empty cover and the
    // test would pass for nothing.
    QVERIFY(!expected.isEmpty());
    if (fromAtomWalk) {
        const QString extracted =
            QStringLiteral("APFileSourceNode: Extracted cover art from MP4 covr atom (%1 bytes, %2)");
        // The row fails if this line is not logged, which proves that the cover came by way of the
        // atom search.
        QTest::ignoreMessage(QtDebugMsg, qPrintable(extracted.arg(expected.size()).arg(mimeType)));
    }
    APFileSourceNode node(kSampleRate, kChannelCount, kBlockDuration);
    QCOMPARE(node.openFile(fixture(name), true), APFileSourceNode::NoError);
    // The cover must equal the picture file byte for byte, so it is passed on as stored and not
    // encoded again.
    QCOMPARE(node.getMetadata().coverArt, expected);
    QCOMPARE(node.getMetadata().coverArtMimeType, mimeType);
}

void APFileSourceNodeTest::coverArtNotLoadedWhenNotAsked()
{
    APFileSourceNode node(kSampleRate, kChannelCount, kBlockDuration);
    // One file for each of the two ways to a cover. The same node opens the second without
    // closeFile in between, so openFile has to cope with a file that is still open.
    for (const char* name : {"cover.mp3", "patched.m4a"}) {
        QCOMPARE(node.openFile(fixture(QLatin1String(name)), false), APFileSourceNode::NoError);
        QVERIFY(node.getMetadata().coverArt.isEmpty());
        QCOMPARE(node.getMetadata().coverArtMimeType, QString());
    }
}

void APFileSourceNodeTest::saveCoverArtWritesTheBytes()
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("cover.jpg"));
    APFileSourceNode node(kSampleRate, kChannelCount, kBlockDuration);

    QTest::ignoreMessage(QtWarningMsg, "APFileSourceNode::saveCoverArt: No cover art available");
    // Without a cover the call must fail and leave no empty file behind.
    QVERIFY(!node.saveCoverArt(target));
    QVERIFY(!QFile::exists(target));

    QCOMPARE(node.openFile(fixture(QStringLiteral("cover.mp3")), true), APFileSourceNode::NoError);
    const QByteArray expected = fileBytes(fixture(QStringLiteral("cover.jpg")));
    QTest::ignoreMessage(QtDebugMsg, qPrintable(QStringLiteral("APFileSourceNode: Saved cover art to %1 (%2 bytes)")
                                                    .arg(target)
                                                    .arg(expected.size())));
    QVERIFY(node.saveCoverArt(target));
    QCOMPARE(fileBytes(target), expected);
}

void APFileSourceNodeTest::detectImageMimeType_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("mimeType");
    // Lengths are given where the exact number of bytes matters. The rows step down to the
    // shortest input that may still be recognised: three bytes for JPEG, two for BMP.
    QTest::newRow("JPEG") << QByteArray("\xFF\xD8\xFF\xE0", 4) << QStringLiteral("image/jpeg");
    QTest::newRow("JPEG, three bytes") << QByteArray("\xFF\xD8\xFF", 3) << QStringLiteral("image/jpeg");
    QTest::newRow("PNG") << QByteArray("\x89PNG\r\n", 6) << QStringLiteral("image/png");
    QTest::newRow("0x89 and anything else") << QByteArray("\x89XYZ", 4) << QStringLiteral("image/unknown");
    // Three bytes are one too few for the PNG mark, so the check must look at the length before it
    // reads a fourth.
    QTest::newRow("0x89 and PN only") << QByteArray("\x89PN", 3) << QStringLiteral("image/unknown");
    QTest::newRow("BMP") << QByteArray("BM") << QStringLiteral("image/bmp");
    QTest::newRow("two other bytes") << QByteArray("GI") << QStringLiteral("image/unknown");
    // With a size of 0 no byte may be read at all.
    QTest::newRow("empty") << QByteArray() << QStringLiteral("image/unknown");
}

void APFileSourceNodeTest::detectImageMimeType()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, mimeType);
    QCOMPARE(APFileSourceNode::detectImageMimeType(bytes.constData(), bytes.size()), mimeType);
}

void APFileSourceNodeTest::hostileCoversAreSkipped_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("17 MiB attached picture") << QStringLiteral("bigcover.m4a");
    QTest::newRow("17 MiB cover for the atom walk") << QStringLiteral("bigpatched.m4a");
    QTest::newRow("64-bit data size past the file") << QStringLiteral("pastend.m4a");
    // Adding 16 to this size wraps round to 0 in 64 bits, so an end computed as offset plus size
    // could look like a small, valid one.
    QTest::newRow("data size 0xFFFFFFFFFFFFFFF0") << QStringLiteral("hugesize.m4a");
}

void APFileSourceNodeTest::hostileCoversAreSkipped()
{
    QFETCH(QString, name);
    APFileSourceNode* node = createNode();
    // A bad cover must not cost the track: opening succeeds, the cover stays empty, and the audio
    // has to play below.
    QCOMPARE(node->openFile(fixture(name), true), APFileSourceNode::NoError);
    QVERIFY(node->getMetadata().coverArt.isEmpty());

    Recorder recorder(node, m_processor);
    node->play();
    node->enableTimer(true);
    QTRY_VERIFY_WITH_TIMEOUT(recorder.count(Event::Kind::Block) >= 2, kWaitMs);
    const std::vector<Event> blocks = blocksOf(recorder.events());
    QVERIFY2(std::any_of(blocks.begin(), blocks.end(), [](const Event& block) { return !isSilent(block); }),
             "the audio did not play");
}

void APFileSourceNodeTest::protocolNamesNeverReachTheNetwork()
{
    QTcpServer server;
    // Port 0 lets the system pick a free one. The server listens on the local machine, so the test
    // needs no network of its own.
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    const QString a = fixture(QStringLiteral("tone1s01.wav"));
    const QString b = fixture(QStringLiteral("mono.wav"));
    // The first two would connect to the server above. The other two name files that exist, so
    // they would open if FFmpeg took the prefix for a protocol.
    const QStringList paths = {
        QStringLiteral("http://127.0.0.1:%1/a.mp3").arg(server.serverPort()),
        QStringLiteral("tcp://127.0.0.1:%1").arg(server.serverPort()),
        QStringLiteral("concat:%1|%2").arg(a, b),
        QStringLiteral("subfile:,,start,0,end,0,,:%1").arg(a),
    };
    for (const QString& path : paths) {
        APFileSourceNode node(kSampleRate, kChannelCount, kBlockDuration);
        // The same error as for a missing file: each string is treated as a plain file name, and
        // no file has that name.
        QCOMPARE(int(node.openFile(path, false)), 1);
        QVERIFY2(node.getLastErrorMessage().endsWith(QStringLiteral(": Could not open file: ") + path),
                 qPrintable(node.getLastErrorMessage()));
    }
    // A connection FFmpeg made would already sit in the listen queue.
    QVERIFY(!server.waitForNewConnection(0));
    QVERIFY(!server.hasPendingConnections());
}

void APFileSourceNodeTest::fileNamedLikeAProtocolPlaysItself()
{
    const QString previous = QDir::currentPath();
    // The name has to be passed as a relative one, since an absolute path would no longer begin
    // with "concat:".
    QVERIFY(QDir::setCurrent(fixture(QStringLiteral("names"))));
    APFileSourceNode node(kSampleRate, kChannelCount, kBlockDuration);
    const APFileSourceNode::FileSourceError result = node.openFile(QStringLiteral("concat:intro.wav"), false);
    // The current folder belongs to the whole process, so it is put back before a check can end
    // the test early.
    QDir::setCurrent(previous);
    QCOMPARE(result, APFileSourceNode::NoError);

    // Its own 0.3 s of 0.25, not the 0.5 s sine of intro.wav.
    QCOMPARE(node.getDuration(), 0.3);
    const std::vector<std::vector<float>> channels = pullAll(node);
    // 0.3 s x 48000 Hz = 14400 frames.
    QCOMPARE(channels[0].size(), size_t(14400));
    // 0.25 has an exact binary form, so it can be compared without a tolerance.
    QVERIFY(std::all_of(channels[0].begin(), channels[0].end(), [](float s) { return s == 0.25f; }));
}

void APFileSourceNodeTest::seekCloseAndReopenNeverTearABlock()
{
    const QString path = fixture(QStringLiteral("ramp.wav"));
    // 0.0107 s gives blocks of 514 frames and a 10 ms timer, so ticks fall between the calls about
    // five times as often as with the default.
    APFileSourceNode* node = createNode(0.0107f);
    Recorder recorder(node, m_processor);
    startPlaying(node, path);

    // Bursts of back-to-back calls keep the decoder busy on this thread while ticks run;
    // between bursts the node plays, so the blocks carry audio.
    QRandomGenerator random(7);
    for (int round = 0; round < 40; ++round) {
        for (int call = 0; call < 20; ++call) {
            // Of five equal chances three seek, one closes and opens the file again, and one
            // pauses.
            switch (random.bounded(5)) {
            case 0:
            case 1:
            case 2:
                node->seek(random.bounded(9.0));
                break;
            case 3:
                node->closeFile();
                QCOMPARE(node->openFile(path, false), APFileSourceNode::NoError);
                QCOMPARE(node->seek(random.bounded(9.0)), APFileSourceNode::NoError);
                break;
            default:
                node->pause();
                break;
            }
            // Closing and pausing leave the node inactive, so each call is followed by play, which
            // changes nothing when the node plays already.
            node->play();
        }
        const int before = recorder.count(Event::Kind::Block);
        // Two new blocks show that the burst left the deck neither stuck nor silent for good.
        QTRY_VERIFY_WITH_TIMEOUT(recorder.count(Event::Kind::Block) >= before + 2, kWaitMs);
    }

    // Each block: one run of consecutive ramp samples, the same on both channels, then zeros.
    int audibleBlocks = 0;
    for (const Event& block : blocksOf(recorder.events())) {
        QVERIFY(block.channels[0] == block.channels[1]);
        const std::vector<float>& samples = block.channels[0];
        // Length of the ramp at the start of the block, at least 1 because the first sample has
        // nothing before it. A silent block stops there and passes as all zeros.
        size_t run = 1;
        while (run < samples.size()) {
            const int previous = int(std::lround(samples[run - 1] * 32768.0f));
            const int current = int(std::lround(samples[run] * 32768.0f));
            // Adding 65536 handles the jump of the 16-bit ramp: from 32767 to -32768 the
            // difference is -65535, which becomes 1 and counts as an ordinary step.
            const int step = (current - previous + 65536) % 65536;
            if (step != 1) {
                break;
            }
            ++run;
        }
        // After the first break there may be nothing but zeros. Another stretch of ramp would mean
        // that samples from before and after a seek share one block.
        for (size_t i = run; i < samples.size(); ++i) {
            if (samples[i] != 0.0f) {
                QFAIL(qPrintable(QStringLiteral("a block mixes two runs at frame %1").arg(i)));
            }
        }
        audibleBlocks += run > 1;
    }
    // One audible block for each of the 40 rounds. Without this the test would also pass on a deck
    // that sent silence throughout.
    QVERIFY(audibleBlocks >= 40);
}

void APFileSourceNodeTest::gettersNeverSilenceAPlayingDeck()
{
    // Pins the GUI's getters taking the decoder lock, so the tick's try-lock failed and the
    // deck went silent for a block.
    APFileSourceNode* node = createNode(0.0107f);
    Recorder recorder(node, m_processor);
    startPlaying(node, fixture(QStringLiteral("ramp.wav")));
    int bitsPerSample = 0;
    int codecNameLength = 0;
    const QDeadlineTimer deadline(kWaitMs);
    // Calls the getters without a pause for 60 blocks, about 0.64 s of audio, so that many ticks
    // coincide with one of them.
    while (recorder.count(Event::Kind::Block) < 60 && !deadline.hasExpired()) {
        // Adding the results up shows afterwards that the getters really returned the values of
        // the open file.
        bitsPerSample += node->getBitsPerSample();
        codecNameLength += int(node->getCodecName().size());
    }
    QVERIFY2(recorder.count(Event::Kind::Block) >= 60, "the deck did not play");
    QVERIFY(bitsPerSample > 0 && codecNameLength > 0);

    // Block after block the ramp runs on, one frame after the other.
    const std::vector<Event> blocks = blocksOf(recorder.events());
    int previous = -1;
    for (size_t b = 0; b < blocks.size(); ++b) {
        for (const float sample : blocks[b].channels[0]) {
            // Shifts the signed sample to 0..65535, so -32768 becomes 0 and 32767 becomes 65535.
            // The step after 65535 is then (65535 + 1) % 65536 = 0, and -1 stays free to mean that
            // no sample has been seen yet.
            const int current = int(std::lround(sample * 32768.0f)) + 32768;
            if (previous >= 0 && current != (previous + 1) % 65536) {
                QFAIL(qPrintable(
                    QStringLiteral("block %1 breaks the ramp (%2 after %3)").arg(b).arg(current).arg(previous)));
            }
            // Carried over from block to block, so a silent or missing block in the middle breaks
            // the ramp just as a missing frame does.
            previous = current;
        }
    }
}

void APFileSourceNodeTest::deletingAPlayingNodeFromTheGuiThread()
{
    // Outside the processor, which would delete it a second time.
    auto* node = new APFileSourceNode(kSampleRate, kChannelCount, kBlockDuration);
    // Moved while the node is still idle and owned by the test thread, so its timer later runs on
    // the processing thread.
    node->moveToThread(m_thread.get());
    // Held through shared pointers by the connection below, so the lambda does not depend on this
    // function's local variables.
    auto ticksAfterDelete = std::make_shared<std::atomic<int>>(0);
    auto deleted = std::make_shared<std::atomic<bool>>(false);
    Recorder recorder(node);
    QObject::connect(
        node, &APBaseNode::outSignal, node,
        [ticksAfterDelete, deleted]() {
            if (*deleted) {
                ++*ticksAfterDelete;
            }
        },
        Qt::DirectConnection);
    startPlaying(node, fixture(QStringLiteral("ramp.wav")));
    QTRY_VERIFY_WITH_TIMEOUT(recorder.count(Event::Kind::Block) >= 3, kWaitMs);

    QTest::ignoreMessage(QtDebugMsg, "Delete APFileSourceNode");
    // The node is ticking on the other thread at this moment, so its destructor has to end the
    // ticks before the memory goes.
    delete node;
    *deleted = true;

    // Let the processing thread run whatever it still had queued, then look.
    QMetaObject::invokeMethod(m_processor, []() {}, Qt::BlockingQueuedConnection);
    QCOMPARE(ticksAfterDelete->load(), 0);
}

void APFileSourceNodeTest::processorResetDeletesAPlayingNode()
{
    APFileSourceNode* node = createNode();
    Recorder recorder(node, m_processor);
    startPlaying(node, fixture(QStringLiteral("ramp.wav")));
    QTRY_VERIFY_WITH_TIMEOUT(recorder.count(Event::Kind::Block) >= 3, kWaitMs);
    QTest::ignoreMessage(QtDebugMsg, "Delete APFileSourceNode");
    // Runs on the test thread while the processing thread goes on ticking, unlike the deletion in
    // shutDown.
    m_processor->reset();
    QVERIFY(m_processor->getNodes().isEmpty());
}

void APFileSourceNodeTest::shutdownDeletesAPlayingNodeAfterTheThreadStopped()
{
    APFileSourceNode* node = createNode();
    Recorder recorder(node, m_processor);
    startPlaying(node, fixture(QStringLiteral("ramp.wav")));
    QTRY_VERIFY_WITH_TIMEOUT(recorder.count(Event::Kind::Block) >= 3, kWaitMs);
    // The timer must not be left running on a thread that has ended, where nobody may stop it.
    QTest::ignoreMessage(QtDebugMsg, "Delete APFileSourceNode");
    // The processor deletes the node here, after the thread has ended. A timer warning from Qt
    // would fail the test through the pattern that init set.
    shutDown();
}

// A file on a disk or network share that stops answering: a FIFO whose writer sends the first
// seconds of a WAV file and then holds its end open without writing. Reading it blocked the
// processing thread, and with it every input, deck and station, until the file came back.
void APFileSourceNodeTest::stalledFileSilencesOnlyItsOwnDeck()
{
    // A failed open closes the reading end while the writer may still write.
    std::signal(SIGPIPE, SIG_IGN);
    const QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QByteArray fifoPath = QFile::encodeName(folder.filePath(QStringLiteral("stalled.wav")));
    // A FIFO looks like a file to the opener but delivers only what the writer has sent, and a
    // read on it waits while the writer keeps its end open.
    QCOMPARE(::mkfifo(fifoPath.constData(), 0600), 0);
    // The header and three seconds: more than an open decodes at once.
    const QByteArray sent = fileBytes(fixture(QStringLiteral("ramp.wav"))).left(44 + 3 * kSampleRate * 4);
    std::atomic<bool> isReleased{false};
    std::thread writer([&fifoPath, &sent, &isReleased]() {
        // Never blocking, so that the release below always ends this thread.
        int fd = -1;
        while (fd < 0 && !isReleased) {
            // Without blocking, opening the writing end fails until somebody has opened the
            // reading end, so the loop tries again until the deck opens the file.
            fd = ::open(fifoPath.constData(), O_WRONLY | O_NONBLOCK);
            if (fd < 0) {
                QThread::msleep(10);
            }
        }
        qsizetype offset = 0;
        while (fd >= 0 && offset < sent.size() && !isReleased) {
            // The pipe takes only as much as it has room for, so a write may be partial and the
            // offset moves on by what was accepted. EAGAIN means that the pipe is full until the
            // deck reads on.
            const ssize_t written = ::write(fd, sent.constData() + offset, size_t(sent.size() - offset));
            if (written > 0) {
                offset += written;
            } else if (errno == EAGAIN) {
                QThread::msleep(10);
            } else {
                break;
            }
        }
        // Keeps the descriptor open without writing. Closing it would tell the reader that the
        // file had ended, and the deck would finish instead of stalling.
        while (!isReleased) {
            QThread::msleep(10);
        }
        if (fd >= 0) {
            ::close(fd);
        }
    });
    // The end of the file reaches the stalled deck before the nodes go, whatever the outcome.
    const auto release = qScopeGuard([&isReleased, &writer]() {
        // The flag comes before the join, since the writer runs until it sees it. The guard was
        // created after the thread and is thus destroyed before it, also when a check ends the
        // test early; a thread destroyed without a join would end the program.
        isReleased = true;
        writer.join();
    });

    APFileSourceNode* stalled = createNode();
    APFileSourceNode* playing = createNode();
    // The open has to succeed on what the writer has sent so far, as the rest never comes.
    startPlaying(stalled, QFile::decodeName(fifoPath));
    startPlaying(playing, fixture(QStringLiteral("ramp.wav")));
    // The second deck ticks on the same thread. Reaching 5 s shows that the stalled read does not
    // hold that thread up, and it is well past the 3 s the other deck can have.
    QTRY_VERIFY_WITH_TIMEOUT(playing->getPosition() >= 5.0, kWaitMs);
    // Silent without an end: the rest of its file may still come.
    QVERIFY(stalled->isActive());
    // The position must not run on over silence: three seconds of audio were sent, so no more can
    // have been played.
    QVERIFY(stalled->getPosition() <= 3.0);
}

RAVIX_TEST_GUILESS_MAIN(APFileSourceNodeTest)
void APFileSourceNodeTest::nodeWithoutAReaderThreadOpensNoFile()
{
    // Pins an audio chain built at the limit of threads ending the program by an exception
    // nobody caught.
    APFileSourceNode* node = nullptr;
    {
        // Lives in a scope of its own, so that threads can be started again for the witness node
        // further down.
        const RavixTest::ThreadStartRefusal refusal;
        // If the refusal could not be set up, the reader thread would start as usual and the test
        // would check nothing.
        QVERIFY(refusal.isSet());
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^APFileSourceNode: no reader thread could be started")));
        node = createNode();
    }
    // The node is created all the same, so the graph around it can be built as usual.
    QVERIFY(node);
    QCOMPARE(node->openFile(fixture(QStringLiteral("tone1s01.wav")), false), APFileSourceNode::OpenFailed);
    QVERIFY(!node->isFileOpen());
    // Unlike a file that fails to open, which keeps its path, this refusal leaves the path empty.
    QVERIFY(node->getFilePath().isEmpty());
    node->play();
    QVERIFY(!node->isActive());
    // The branch stays idle, and the others run on.
    Recorder recorder(node, m_processor);
    node->enableTimer(true);
    // The witness gets its reader thread and plays, which shows that one node without a reader
    // does not hold up the others.
    waitForTicks(3);
    QVERIFY(node->isOutputIdle(0));
    QVERIFY(recorder.events().empty());
}

#include "APFileSourceNodeTest.moc"
