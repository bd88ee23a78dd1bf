/*
 * Feeds encoded audio to an APSrtSourceNode and judges the decoded sound by length, frequency,
 * peak and silence. ffmpeg makes the fixtures once; each test then gets a new AudioProcessor on
 * its own thread. Most tests call the node's timerSlot by hand, one block per tick, so they run
 * faster than real time and can count ticks exactly. The blocks pass through an interleaver and a
 * sink into a BlockRecorder, whose output soundOf() and measureTone() evaluate. The usual order is
 * node, recorder, codec hint, startDecoding(), then pushes and ticks.
 */
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QUdpSocket>

#include "LogCapture.h"
#include "RavixTest.h"
#include "audio/graph/APInterleaverNode.h"
#include "audio/graph/APSignalSinkNode.h"
#include "audio/graph/AudioProcessor.h"
#include "link/APSrtSourceNode.h"

namespace {

// The first three belong together: 48000 frames per second times 0.05 s gives 2400 frames per
// block. Changing one alone breaks the block arithmetic below.
constexpr int kSampleRate = 48000;
constexpr float kBlockDuration = 0.05f;
constexpr int kBlockFrames = 2400;
constexpr int kGroupBytes = 1024;
// The number of ticks skipped after a failed set-up. The next attempt falls on the tick after
// them, 41 ticks after the failure.
constexpr int kRetryTicks = 40;
constexpr int kWaitMs = 10000;

using Channels = std::vector<std::vector<float>>;

// Runs a tool to its end; false when it failed. Its standard output goes to output.
bool run(const QString& program, const QStringList& arguments, QByteArray* output = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    // The exit code means something only after a normal exit, so the exit status is asked first. A
    // program that could not be started ends up here too, because waitForFinished() then returns
    // false.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        qWarning().noquote() << program << arguments.join(' ') << "failed:" << process.readAllStandardError().right(500);
        return false;
    }
    // The caller's buffer is touched on success only.
    if (output) {
        *output = process.readAllStandardOutput();
    }
    return true;
}

QByteArray fileBytes(const QString& path)
{
    // An unreadable file gives an empty array; the size check on the fixtures catches that.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A received stream as the Link server passes it on: whole encoder outputs.
struct Fixture
{
    QString path;
    QByteArray bytes;
    QList<QByteArray> units; // packets or Ogg pages, in order, covering every byte
    float peak = 0.0f;       // of the fixture as ffmpeg decodes it
};

QList<QByteArray> cutAtPositions(const QByteArray& bytes, QList<qint64> positions)
{
    // With 0 and the size added, the units cover the whole input even when the first packet lies
    // behind a header. For 100 bytes and positions 10 and 40 the cuts are 0, 10, 40, 100, giving
    // units of 10, 30 and 60 bytes.
    positions.append(0);
    positions.append(bytes.size());
    std::sort(positions.begin(), positions.end());
    // A packet at position 0 would otherwise give an empty unit. Removing duplicates this way
    // needs the sorted order from the line before.
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    QList<QByteArray> units;
    for (int i = 0; i + 1 < positions.size(); ++i) {
        units.append(bytes.mid(positions[i], positions[i + 1] - positions[i]));
    }
    return units;
}

QList<QByteArray> oggPages(const QByteArray& bytes)
{
    QList<qint64> positions;
    // Pages are found by their capture pattern, not by parsing lengths. Should the four letters
    // occur inside a page, that page becomes two units, and no byte is lost.
    for (qint64 at = bytes.indexOf("OggS"); at >= 0; at = bytes.indexOf("OggS", at + 1)) {
        positions.append(at);
    }
    return cutAtPositions(bytes, positions);
}

// Whole units grouped to about kGroupBytes per push.
QList<QByteArray> grouped(const QList<QByteArray>& units)
{
    QList<QByteArray> groups;
    QByteArray group;
    for (const QByteArray& unit : units) {
        group += unit;
        // A unit is not split, so a group may exceed the limit: units of 400 bytes are pushed in
        // threes, as 1200 bytes. What is left at the end forms a smaller group.
        if (group.size() >= kGroupBytes) {
            groups.append(group);
            group.clear();
        }
    }
    if (!group.isEmpty()) {
        groups.append(group);
    }
    return groups;
}

QList<QByteArray> plainPieces(const QByteArray& bytes, int pieceBytes = kGroupBytes)
{
    // Cuts without regard to frames or pages, the opposite of grouped(). 2500 bytes become 1024,
    // 1024 and 452.
    QList<QByteArray> pieces;
    for (int at = 0; at < bytes.size(); at += pieceBytes) {
        pieces.append(bytes.mid(at, pieceBytes));
    }
    return pieces;
}

// The part of the output that carries sound: every block from the first to the last that is
// not all zeros, minus runs of exact zeros of a block or more (underruns, the silence around).
Channels soundOf(const Channels& output)
{
    Channels sound(output.size());
    if (output.empty()) {
        return sound;
    }
    // The length of the first channel stands for the others, since the recorder appends one sample
    // per channel for each frame.
    const size_t frames = output[0].size();
    size_t zeroRun = 0;
    for (size_t f = 0; f < frames; ++f) {
        // A frame is zero only if every channel is exactly 0.0. Quiet sound, or silence on one
        // side, breaks the run.
        bool isZero = true;
        for (const auto& channel : output) {
            isZero = isZero && channel[f] == 0.0f;
        }
        zeroRun = isZero ? zeroRun + 1 : 0;
        for (size_t c = 0; c < output.size(); ++c) {
            sound[c].push_back(output[c][f]);
        }
        if (!isZero && zeroRun == 0) {
            continue;
        }
        // The run has reached 1200 frames, which are already in the result and are taken out
        // again. Later zeros of the same run are appended and dropped one at a time. A run of 3000
        // zeros thus vanishes, while one of 1000, shorter than 25 ms, stays as part of the sound.
        if (zeroRun == size_t(kBlockFrames / 2)) {
            for (auto& channel : sound) {
                channel.resize(channel.size() - zeroRun);
            }
        } else if (zeroRun > size_t(kBlockFrames / 2)) {
            for (auto& channel : sound) {
                channel.pop_back();
            }
        }
    }
    return sound;
}

struct ToneCheck
{
    double seconds = 0.0;
    double frequency = 0.0;
    float peak = 0.0f;
};

// Length, frequency (rising zero crossings over the part above −40 dBFS) and peak of one channel.
ToneCheck measureTone(const std::vector<float>& channel)
{
    ToneCheck check;
    // Counts the samples passed in, quiet ones included, so callers strip the surrounding silence
    // with soundOf() first.
    check.seconds = double(channel.size()) / kSampleRate;
    for (float sample : channel) {
        check.peak = std::max(check.peak, std::fabs(sample));
    }
    const float floor = 0.01f; // −40 dBFS
    // The loud stretch: from the first to the last sample above the floor.
    size_t first = 0;
    size_t last = channel.size();
    // Encoder delay and fade-out hold tiny noise whose zero crossings would distort the frequency.
    // If the channel stays below the floor, first and last meet and no crossing is counted.
    while (first < channel.size() && std::fabs(channel[first]) < floor) {
        ++first;
    }
    while (last > first && std::fabs(channel[last - 1]) < floor) {
        --last;
    }
    int crossings = 0;
    size_t firstCrossing = 0;
    size_t lastCrossing = 0;
    for (size_t i = first + 1; i < last; ++i) {
        // Less than zero before and at least zero now counts a rising edge once, even when a
        // sample is exactly 0.0.
        if (channel[i - 1] < 0.0f && channel[i] >= 0.0f) {
            if (crossings == 0) {
                firstCrossing = i;
            }
            lastCrossing = i;
            ++crossings;
        }
    }
    if (crossings > 1) {
        // A number of crossings encloses one period fewer. Eleven crossings over 480 samples are
        // ten periods of 48, so 10 × 48000 / 480 = 1000 Hz. With fewer than two crossings the
        // frequency stays 0, which also avoids a division by zero.
        check.frequency = double(crossings - 1) * kSampleRate / double(lastCrossing - firstCrossing);
    }
    return check;
}

// The peak a quarter second away from either end of the sound.
float steadyPeak(const std::vector<float>& channel)
{
    // 12000 samples at each end. The loop adds the margin to i instead of subtracting it from the
    // size, because the unsigned size would wrap around for a short channel. A channel of 24000
    // samples or fewer gives a peak of 0.
    const size_t margin = kSampleRate / 4;
    float peak = 0.0f;
    for (size_t i = margin; i + margin < channel.size(); ++i) {
        peak = std::max(peak, std::fabs(channel[i]));
    }
    return peak;
}

// Records what the node emits through an interleaver and a signal sink, as the station engine
// watches it. Shared with the connection, so a tick running while a test ends finds it alive.
class BlockRecorder
{
public:
    BlockRecorder(APSrtSourceNode* node, AudioProcessor* processor)
        : m_state(std::make_shared<State>())
    {
        // Both nodes come from the processor of the source node, so they are made anew in each
        // test along with it.
        auto* interleaver = processor->createNode<APInterleaverNode>(QStringLiteral("interleaver"));
        auto* sink = processor->createNode<APSignalSinkNode>(QStringLiteral("sink"));
        QCOMPARE(processor->connectNodes(node, 0, interleaver, 0), AudioProcessor::NoError);
        QCOMPARE(processor->connectNodes(interleaver, 0, sink, 0), AudioProcessor::NoError);
        // The lambda captures this copy and not the recorder, so the state lives as long as the
        // connection, even after the recorder has gone out of scope.
        const std::shared_ptr<State> state = m_state;
        QObject::connect(
            sink, &APSignalSinkNode::newAudioDataAvailableSignal, sink,
            [state](const QByteArray& pcm, int channelCount, int frameCount) {
                // The direct connection runs this in the thread that emits, which is the
                // processor's, while the test reads from its own thread. Hence the lock here and
                // in the readers.
                QMutexLocker locker(&state->mutex);
                state->output.resize(size_t(channelCount));
                const auto* samples = reinterpret_cast<const float*>(pcm.constData());
                for (int f = 0; f < frameCount; ++f) {
                    for (int c = 0; c < channelCount; ++c) {
                        // The sink delivers interleaved samples: frame 3, channel 1 of a stereo
                        // block is sample 3 × 2 + 1 = 7.
                        state->output[size_t(c)].push_back(samples[f * channelCount + c]);
                    }
                }
                // Entered under the same lock as the samples, so a reader that sees the count also
                // finds the block's audio.
                state->blockFrames.push_back(frameCount);
            },
            Qt::DirectConnection);
    }

    int blockCount() const
    {
        QMutexLocker locker(&m_state->mutex);
        return int(m_state->blockFrames.size());
    }
    std::vector<int> blockFrames() const
    {
        QMutexLocker locker(&m_state->mutex);
        return m_state->blockFrames;
    }
    // Returns a copy of everything recorded so far, so the caller can work on it without the lock
    // while ticks go on.
    Channels output() const
    {
        QMutexLocker locker(&m_state->mutex);
        return m_state->output;
    }
    // Whether the block of that index is all zeros.
    bool isSilentBlock(int index) const
    {
        QMutexLocker locker(&m_state->mutex);
        for (const auto& channel : m_state->output) {
            // Block 3 covers frames 7200 to 9599. This holds only while each block has
            // kBlockFrames frames, and the index must lie below blockCount(), since the range is
            // not checked.
            const auto begin = channel.begin() + qsizetype(index) * kBlockFrames;
            if (std::any_of(begin, begin + kBlockFrames, [](float s) { return s != 0.0f; })) {
                return false;
            }
        }
        return true;
    }
    bool isAllSilent() const
    {
        // The mutex is not recursive, and the methods used here lock it themselves, so it must not
        // be held across the loop. A recorder without blocks counts as silent.
        const int count = blockCount();
        for (int i = 0; i < count; ++i) {
            if (!isSilentBlock(i)) {
                return false;
            }
        }
        return true;
    }

private:
    struct State
    {
        QMutex mutex;
        Channels output;
        std::vector<int> blockFrames;
    };
    std::shared_ptr<State> m_state;
};

} // namespace

class APSrtSourceNodeTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void constructionLogsAndTimerRunsOnce();
    void blocksAreSilentBeforeStartAndAfterStop();
    void setUpWaitsForTheStartThreshold_data();
    void setUpWaitsForTheStartThreshold();
    void everyCodecDecodesToTheTone_data();
    void everyCodecDecodesToTheTone();
    void piecesCutAnywhereLoseNoUnit_data();
    void piecesCutAnywhereLoseNoUnit();
    void mp3CutAnywherePlaysLikeTheOtherCodecs_data();
    void mp3CutAnywherePlaysLikeTheOtherCodecs();
    void mp3TagAnnouncingMoreThanASetUpReadsIsPassedOn();
    void channelCountsAreMixedOrSpread();
    void wrongOrUnknownHintFallsBackToProbing_data();
    void wrongOrUnknownHintFallsBackToProbing();
    void bytesThatAreNoAudioAreRetriedEvery40Ticks();
    void failedResamplerSetUpKeepsTheStreamStart();
    void startAndStopDecoding();
    void slowSenderGivesZeroPaddedBlocks();
    void fastSenderIsDecodedAtMostTwoSecondsAhead();
    void receiveBufferIsCappedAt4MiB();
    void stopDuringSetUpFromTheGuiThread();
    void damagedStreamsKeepTheNodeRunning_data();
    void damagedStreamsKeepTheNodeRunning();
    void sessionDescriptionOpensNothing();

private:
    APSrtSourceNode* createNode(int channelCount = 2);
    void tick(APSrtSourceNode* node, int count = 1);
    // Pushes one group per tick after the hint and the start, then ticks until the output
    // has been silent for a second after the tone; returns the sound.
    Channels decodeGroups(APSrtSourceNode* node, BlockRecorder& recorder, const QList<QByteArray>& groups);
    // The sound a fresh node plays for the pieces, with the hint when the codec is not empty.
    Channels playPieces(const QString& codec, int channelCount, const QList<QByteArray>& pieces);

    QTemporaryDir m_dir;
    // Filled once for the whole run and shared by the tests. The thread and the processor below it
    // are replaced for every test.
    QMap<QString, Fixture> m_fixtures;
    std::unique_ptr<QThread> m_thread;
    AudioProcessor* m_processor = nullptr;
};

void APSrtSourceNodeTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    struct Make
    {
        QString name;
        QStringList encode;
        bool isOgg;
    };
    // The tones are made at 44100 Hz while the node puts out 48000 Hz, so resampling is part of
    // what gets measured. Most fixtures last 4 s, the length the tests expect back.
    const QStringList stereoTone = {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                    QStringLiteral("sine=frequency=1000:sample_rate=44100:duration=4"),
                                    QStringLiteral("-ac"), QStringLiteral("2")};
    const QStringList monoTone = {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                  QStringLiteral("sine=frequency=1000:sample_rate=44100:duration=4"),
                                  QStringLiteral("-ac"), QStringLiteral("1")};
    // AAC is wrapped in ADTS and FLAC comes both raw and in Ogg, because the framing decides how a
    // stream can be cut and picked up. The Opus tones are brought to 48000 Hz first, since the
    // encoder does not take 44100 Hz. The 20 s tone serves the test of how far the node decodes
    // ahead.
    const QList<Make> makes = {
        {QStringLiteral("tone.mp3"), stereoTone + QStringList{"-c:a", "libmp3lame", "-b:a", "128k"}, false},
        {QStringLiteral("tone.aac"), stereoTone + QStringList{"-c:a", "aac", "-b:a", "128k", "-f", "adts"}, false},
        {QStringLiteral("tone.ogg"), stereoTone + QStringList{"-c:a", "libvorbis", "-q:a", "4"}, true},
        {QStringLiteral("tone.opus"), stereoTone + QStringList{"-ar", "48000", "-c:a", "libopus", "-b:a", "128k"}, true},
        {QStringLiteral("tone.flac"), stereoTone + QStringList{"-c:a", "flac"}, false},
        {QStringLiteral("tone.oga"), stereoTone + QStringList{"-c:a", "flac", "-f", "ogg"}, true},
        {QStringLiteral("mono.mp3"), monoTone + QStringList{"-c:a", "libmp3lame", "-b:a", "64k"}, false},
        {QStringLiteral("mono.aac"), monoTone + QStringList{"-c:a", "aac", "-b:a", "64k", "-f", "adts"}, false},
        {QStringLiteral("mono.ogg"), monoTone + QStringList{"-c:a", "libvorbis", "-q:a", "4"}, true},
        {QStringLiteral("mono.opus"), monoTone + QStringList{"-ar", "48000", "-c:a", "libopus", "-b:a", "64k"}, true},
        {QStringLiteral("mono.flac"), monoTone + QStringList{"-c:a", "flac"}, false},
        {QStringLiteral("long.mp3"),
         QStringList{"-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=44100:duration=20", "-ac", "2", "-c:a",
                     "libmp3lame", "-b:a", "128k"},
         false},
    };
    for (const Make& make : makes) {
        Fixture fixture;
        fixture.path = m_dir.filePath(make.name);
        QVERIFY(run(QStringLiteral("ffmpeg"), QStringList{"-v", "error", "-y"} + make.encode + QStringList{fixture.path}));
        fixture.bytes = fileBytes(fixture.path);
        // Stops the run here with the name of the fixture if an encoder wrote next to nothing,
        // rather than later in some decoding test.
        QVERIFY2(fixture.bytes.size() > 4096, qPrintable(make.name));
        if (make.isOgg) {
            fixture.units = oggPages(fixture.bytes);
        } else {
            QList<qint64> positions;
            QByteArray listing;
            // ffprobe prints the byte position of each packet on a line of its own. The
            // container's packets are the units for formats without Ogg pages.
            QVERIFY(run(QStringLiteral("ffprobe"),
                        {"-v", "error", "-show_entries", "packet=pos", "-of", "csv=p=0", fixture.path}, &listing));
            for (const QByteArray& line : listing.split('\n')) {
                bool isNumber = false;
                const qint64 position = line.trimmed().toLongLong(&isNumber);
                // Blank lines and positions that ffprobe does not know fail to convert and are
                // skipped. Their bytes then stay with the unit before them.
                if (isNumber) {
                    positions.append(position);
                }
            }
            QVERIFY2(positions.size() > 10, qPrintable(make.name));
            fixture.units = cutAtPositions(fixture.bytes, positions);
        }
        QByteArray pcm;
        // A second decoder gives the reference peak, so the tests compare the node with ffmpeg and
        // need no fixed level.
        QVERIFY(run(QStringLiteral("ffmpeg"), {"-v", "error", "-i", fixture.path, "-f", "f32le", "-"}, &pcm));
        for (qsizetype i = 0; i + 4 <= pcm.size(); i += 4) {
            float sample;
            // Copying the four bytes avoids reading a float through a char pointer. The loop bound
            // ignores an incomplete sample at the end.
            std::memcpy(&sample, pcm.constData() + i, 4);
            fixture.peak = std::max(fixture.peak, std::fabs(sample));
        }
        QVERIFY(fixture.peak > 0.05f); // the sine source plays at 1/8 of full scale
        m_fixtures.insert(make.name, fixture);
    }
}

void APSrtSourceNodeTest::init()
{
    // No timer may be touched from a thread it does not live on.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("[Tt]imer")));
    m_thread = std::make_unique<QThread>();
    m_thread->setObjectName(QStringLiteral("Audio Processor Thread"));
    // Created without a parent, because Qt refuses to move an object that has one to another
    // thread.
    m_processor = new AudioProcessor(kBlockDuration);
    m_processor->moveToThread(m_thread.get());
    m_thread->start();
}

void APSrtSourceNodeTest::cleanup()
{
    // The counter is static and outlives the node. A test that ended before using up its planned
    // failure would otherwise spoil the next one.
    APSrtSourceNode::failNextResamplerSetUps(0);
    // The processor is deleted from the test thread, which is allowed only once its own thread has
    // stopped running events.
    m_thread->quit();
    m_thread->wait();
    delete m_processor;
    m_processor = nullptr;
    m_thread.reset();
}

APSrtSourceNode* APSrtSourceNodeTest::createNode(int channelCount)
{
    return m_processor->createNode<APSrtSourceNode>(kSampleRate, channelCount, QStringLiteral("ravix link source"));
}

void APSrtSourceNodeTest::tick(APSrtSourceNode* node, int count)
{
    for (int i = 0; i < count; ++i) {
        // The blocking call returns after timerSlot has run in the processor's thread. As the
        // recorder is connected directly, the tick's block is stored by then and can be checked at
        // once. The node must live in that other thread: a blocking call into the caller's own
        // thread would deadlock.
        QVERIFY(QMetaObject::invokeMethod(node, "timerSlot", Qt::BlockingQueuedConnection));
    }
}

Channels APSrtSourceNodeTest::decodeGroups(APSrtSourceNode* node, BlockRecorder& recorder,
                                           const QList<QByteArray>& groups)
{
    // One group per tick delivers faster than playback. At 128 kbit/s 1024 bytes last 64 ms, while
    // a tick plays 50 ms, so sound that is missing in the result was not lost to a slow sender.
    for (const QByteArray& group : groups) {
        node->pushData(group);
        tick(node);
    }
    // Drain: until a second of silence follows the sound, within a bound.
    for (int i = 0; i < 2000; ++i) {
        tick(node);
        const int count = recorder.blockCount();
        // Twenty blocks are one second. Sound must have occurred already, otherwise the silence
        // before the decoder's set-up would end the loop too early. A stream that stays silent
        // runs to the bound of 2000 ticks.
        if (count > 20 && !recorder.isAllSilent()) {
            bool isQuiet = true;
            for (int b = count - 20; b < count && isQuiet; ++b) {
                isQuiet = recorder.isSilentBlock(b);
            }
            if (isQuiet) {
                break;
            }
        }
    }
    // Evaluates everything since the recorder was made. A second call with the same recorder
    // returns both sounds together.
    return soundOf(recorder.output());
}

Channels APSrtSourceNodeTest::playPieces(const QString& codec, int channelCount, const QList<QByteArray>& pieces)
{
    // The node puts out two channels whatever channelCount says; that number goes into the hint
    // and describes the stream.
    APSrtSourceNode* node = createNode();
    BlockRecorder recorder(node, m_processor);
    // Without a codec no hint is set, and the node has to find the format by probing.
    if (!codec.isEmpty()) {
        node->setCodecHint(codec, codec == QLatin1String("opus") ? 48000 : 44100, channelCount);
    }
    node->startDecoding();
    return decodeGroups(node, recorder, pieces);
}

void APSrtSourceNodeTest::constructionLogsAndTimerRunsOnce()
{
    // Captured from here on because the message checked next is written during construction.
    RavixTest::LogCapture log;
    APSrtSourceNode* node = createNode();
    QVERIFY(log.hasMessage(QtDebugMsg, QStringLiteral("New APSrtSourceNode with 2400 output frames, 48000 Hz, 2 ch")));
    QCOMPARE(node->getNodeParams().outputFrameCount, kBlockFrames);
    QCOMPARE(node->getOutputPort(0)->channelCount, 2);
    BlockRecorder recorder(node, m_processor);

    // A contributor is on, so the ticks send blocks (silence until its audio decodes).
    node->startDecoding();
    // The second call is the point of the test: it must neither add a timer nor double the rate of
    // the running one.
    node->setActive(true);
    node->setActive(true);
    QTRY_VERIFY_WITH_TIMEOUT(recorder.blockCount() >= 4, kWaitMs);
    auto* timer = node->findChild<QTimer*>();
    QVERIFY(timer);
    int interval = 0;
    bool isPrecise = false;
    // The timer lives in the processor's thread and is asked there. The blocking call also keeps
    // the captured local variables valid until the lambda is done.
    QMetaObject::invokeMethod(
        timer, [&]() { interval = timer->interval(); isPrecise = timer->timerType() == Qt::PreciseTimer; },
        Qt::BlockingQueuedConnection);
    QCOMPARE(interval, 50);
    QVERIFY(isPrecise);
    // Once started, not twice: about 20 ticks a second, not 40.
    const int before = recorder.blockCount();
    // The timer itself drives this test. One second should bring 20 blocks; the range from 12 to
    // 24 leaves room for a loaded machine and still excludes the 40 of a doubled timer.
    QTest::qWait(1000);
    const int ticks = recorder.blockCount() - before;
    QVERIFY2(ticks >= 12 && ticks <= 24, qPrintable(QString::number(ticks)));
    for (int frames : recorder.blockFrames()) {
        QCOMPARE(frames, kBlockFrames);
    }

    node->setActive(false);
    // Read right after setActive(false), so the timer has to be stopped when that call returns and
    // not some time later.
    const int stopped = recorder.blockCount();
    QTest::qWait(200);
    QCOMPARE(recorder.blockCount(), stopped);
}

void APSrtSourceNodeTest::blocksAreSilentBeforeStartAndAfterStop()
{
    APSrtSourceNode* node = createNode();
    BlockRecorder recorder(node, m_processor);
    const Fixture& fixture = m_fixtures[QStringLiteral("tone.mp3")];
    // Pushed before the start on purpose. The bytes wait in the buffer, and after startDecoding()
    // they play without a further push.
    node->pushData(fixture.bytes);
    tick(node, 5); // not started: nothing decodes
    QVERIFY(recorder.isAllSilent());

    node->setCodecHint(QStringLiteral("mp3"), 44100, 2);
    node->startDecoding();
    tick(node, 5);
    QVERIFY(!recorder.isAllSilent());

    node->stopDecoding();
    const int stoppedAt = recorder.blockCount();
    tick(node, 5);
    // The loop accepts both no block and silent blocks, so it asks only that no sound follows the
    // stop.
    for (int b = stoppedAt; b < recorder.blockCount(); ++b) {
        QVERIFY(recorder.isSilentBlock(b));
    }
}

void APSrtSourceNodeTest::setUpWaitsForTheStartThreshold_data()
{
    // The rows set the number of buffered bytes at which the first set-up is due: 2048 for MP3,
    // AAC and FLAC with a hint, 8192 for Ogg streams and for streams without a hint.
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QString>("hint");
    QTest::addColumn<bool>("hasHint");
    QTest::addColumn<int>("threshold");

    QTest::newRow("mp3") << "tone.mp3" << "mp3" << true << 2048;
    QTest::newRow("aac") << "tone.aac" << "aac" << true << 2048;
    QTest::newRow("flac") << "tone.flac" << "flac" << true << 2048;
    QTest::newRow("vorbis") << "tone.ogg" << "vorbis" << true << 8192;
    QTest::newRow("opus") << "tone.opus" << "opus" << true << 8192;
    QTest::newRow("no hint") << "tone.mp3" << "" << false << 8192;
}

void APSrtSourceNodeTest::setUpWaitsForTheStartThreshold()
{
    QFETCH(QString, fixture);
    QFETCH(QString, hint);
    QFETCH(bool, hasHint);
    QFETCH(int, threshold);

    RavixTest::LogCapture log;
    APSrtSourceNode* node = createNode();
    BlockRecorder recorder(node, m_processor);
    const QByteArray& bytes = m_fixtures[fixture].bytes;
    if (hasHint) {
        node->setCodecHint(hint, 44100, 2);
    }
    node->startDecoding();
    // One byte short of the threshold, 2047 of 2048 for instance. Three ticks show that waiting
    // alone does not trigger an attempt.
    node->pushData(bytes.left(threshold - 1));
    tick(node, 3);
    // No set-up was tried: it would have logged its decoder or its failure.
    QVERIFY(!log.anyContains(QStringLiteral("APSrtSourceNode: Decoder")));
    QVERIFY(!log.anyContains(QStringLiteral("failed")));
    QVERIFY(recorder.isAllSilent());

    // The single missing byte is enough to make the next tick try.
    node->pushData(bytes.mid(threshold - 1, 1));
    tick(node);
    // Failure counts as well as success, since so short a start may not suffice for the decoder.
    // What matters is that an attempt was made.
    QVERIFY2(log.anyContains(QStringLiteral("APSrtSourceNode: Decoder initialized")) || log.anyContains("failed"),
             qPrintable(log.messages().join('\n')));
}

void APSrtSourceNodeTest::everyCodecDecodesToTheTone_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QString>("hint");
    QTest::addColumn<int>("hintRate");
    QTest::addColumn<double>("minimumSeconds");

    QTest::newRow("mp3") << "tone.mp3" << "mp3" << 44100 << 3.9;
    QTest::newRow("adts aac") << "tone.aac" << "aac" << 44100 << 3.9;
    QTest::newRow("ogg vorbis") << "tone.ogg" << "vorbis" << 44100 << 3.9;
    QTest::newRow("ogg opus") << "tone.opus" << "opus" << 48000 << 3.9;
    // FFmpeg's FLAC parser holds back about the last second until more bytes arrive.
    QTest::newRow("flac") << "tone.flac" << "flac" << 44100 << 2.9;
    QTest::newRow("mono mp3") << "mono.mp3" << "mp3" << 44100 << 3.9;
    // A station sends its FLAC in Ogg pages, under the hint "flac".
    QTest::newRow("ogg flac") << "tone.oga" << "flac" << 44100 << 3.9;
}

void APSrtSourceNodeTest::everyCodecDecodesToTheTone()
{
    QFETCH(QString, fixture);
    QFETCH(QString, hint);
    QFETCH(int, hintRate);
    QFETCH(double, minimumSeconds);

    RavixTest::LogCapture log;
    APSrtSourceNode* node = createNode();
    BlockRecorder recorder(node, m_processor);
    const Fixture& source = m_fixtures[fixture];
    node->setCodecHint(hint, hintRate, fixture.startsWith("mono") ? 1 : 2);
    node->startDecoding();
    // The stream is sent in whole units, so that this test measures decoding and resampling alone.
    // Cuts inside units have tests of their own.
    Channels sound = decodeGroups(node, recorder, grouped(source.units));

    QVERIFY(log.hasMessage(QtDebugMsg, QStringLiteral("APSrtSourceNode: Decoder ready")));
    QVERIFY2(!log.anyContains(QStringLiteral("failed")), qPrintable(log.messages().join('\n')));
    for (const auto& channel : sound) {
        const ToneCheck tone = measureTone(channel);
        // The lower bound depends on the codec, the upper one of 4.1 s does not: a longer sound
        // would mean repeated audio or gaps too short for soundOf() to remove.
        QVERIFY2(tone.seconds >= minimumSeconds && tone.seconds <= 4.1, qPrintable(QString::number(tone.seconds)));
        QVERIFY2(std::fabs(tone.frequency - 1000.0) <= 10.0, qPrintable(QString::number(tone.frequency)));
        // One decibel either way allows a ratio between about 0.89 and 1.12, room for resampling
        // but not for a wrong mixing factor.
        const double peakDifferenceDb = 20.0 * std::log10(double(tone.peak) / double(source.peak));
        QVERIFY2(std::fabs(peakDifferenceDb) <= 1.0, qPrintable(QString::number(peakDifferenceDb)));
    }
    if (fixture == QLatin1String("tone.flac")) {
        // The held-back rest follows once further bytes arrive.
        const int before = recorder.blockCount();
        // The same stream once more supplies the bytes that push out the rest of the first pass.
        decodeGroups(node, recorder, grouped(source.units));
        Q_UNUSED(before);
        sound = soundOf(recorder.output());
        // Both passes are in the recording, so the bound is a full 4.0 s for the first, the row's
        // 2.9 s for the second and 0.1 s of tolerance taken off: 6.8 s.
        const double seconds = double(sound[0].size()) / kSampleRate;
        QVERIFY2(seconds >= 4.0 + minimumSeconds - 0.1, qPrintable(QString::number(seconds)));
    }
}

void APSrtSourceNodeTest::piecesCutAnywhereLoseNoUnit_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QString>("hint");
    QTest::addColumn<int>("pieceBytes");

    // The piece sizes have no relation to the frame or page lengths, so cuts land at changing
    // places inside the units.
    QTest::newRow("adts aac, 1 KiB") << "tone.aac" << "aac" << 1024;
    QTest::newRow("ogg opus, 1 KiB") << "tone.opus" << "opus" << 1024;
    QTest::newRow("ogg opus, 777 bytes") << "tone.opus" << "opus" << 777;
    QTest::newRow("adts aac, 333 bytes") << "tone.aac" << "aac" << 333;
}

// A read that ended inside an Ogg page or ADTS frame made FFmpeg drop that unit: gaps.
void APSrtSourceNodeTest::piecesCutAnywhereLoseNoUnit()
{
    QFETCH(QString, fixture);
    QFETCH(QString, hint);
    QFETCH(int, pieceBytes);

    APSrtSourceNode* node = createNode();
    BlockRecorder recorder(node, m_processor);
    node->setCodecHint(hint, 44100, 2);
    node->startDecoding();
    const Channels sound = decodeGroups(node, recorder, plainPieces(m_fixtures[fixture].bytes, pieceBytes));
    const ToneCheck tone = measureTone(sound[0]);
    // An AAC frame of 1024 samples lasts about 23 ms at 44100 Hz, so losing five of them already
    // exceeds the tolerance of 0.1 s.
    QVERIFY2(std::fabs(tone.seconds - 4.0) <= 0.1, qPrintable(QString::number(tone.seconds)));
    QVERIFY2(std::fabs(tone.frequency - 1000.0) <= 10.0, qPrintable(QString::number(tone.frequency)));
}

void APSrtSourceNodeTest::mp3CutAnywherePlaysLikeTheOtherCodecs_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QString>("hint");
    QTest::addColumn<int>("channelCount");

    QTest::newRow("stereo, 128 kbit/s") << "tone.mp3" << "mp3" << 2;
    QTest::newRow("mono, 64 kbit/s") << "mono.mp3" << "mp3" << 1;
    QTest::newRow("stereo, without the hint") << "tone.mp3" << "" << 2;
}

// MP3 cut inside its frames played at 1005 Hz with peaks 3 to 11 dB above the other codecs.
void APSrtSourceNodeTest::mp3CutAnywherePlaysLikeTheOtherCodecs()
{
    QFETCH(QString, fixture);
    QFETCH(QString, hint);
    QFETCH(int, channelCount);

    // The level of the same tone through the node in the other codecs, sent whole, away from
    // the overshoot some encoders put at the start (FFmpeg's AAC up to 5 dB). Mono
    // against mono: ffmpeg makes its stereo tones 3 dB lower, and the node plays a mono
    // contribution at its own level on both channels.
    const QString prefix = channelCount == 1 ? QStringLiteral("mono") : QStringLiteral("tone");
    const QList<QPair<QString, QString>> references = {
        {prefix + QStringLiteral(".flac"), QStringLiteral("flac")},
        {prefix + QStringLiteral(".ogg"), QStringLiteral("vorbis")},
        {prefix + QStringLiteral(".opus"), QStringLiteral("opus")},
        {prefix + QStringLiteral(".aac"), QStringLiteral("aac")},
    };
    std::vector<float> referencePeaks;
    for (const auto& [name, codec] : references) {
        // Each reference plays through a node of its own, in whole units, so no state passes from
        // one codec to the next.
        const Channels sound = playPieces(codec, channelCount, grouped(m_fixtures[name].units));
        referencePeaks.push_back(steadyPeak(sound[0]));
    }

    // 80 equal pieces, one per block, none of them ending where a frame ends.
    const Fixture& source = m_fixtures[fixture];
    // Rounded up, so that 80 pieces cover the file: 64400 bytes give 805 per piece. Eighty blocks
    // of 50 ms are 4 s, which makes this a sender at exactly the speed of playback.
    const int pieceBytes = int((source.bytes.size() + 79) / 80);
    QList<qint64> frameEnds;
    qint64 end = 0;
    // The running sum of the unit sizes gives the byte offset at which each frame ends.
    for (const QByteArray& unit : source.units) {
        end += unit.size();
        frameEnds.append(end);
    }
    const QList<QByteArray> pieces = plainPieces(source.bytes, pieceBytes);
    QCOMPARE(pieces.size(), 80);
    // Checks the premise of the test. If an encoder change made a cut fall on a frame's end, the
    // input would be easier than intended, and this says so with the number of the piece.
    for (int i = 1; i < pieces.size(); ++i) {
        QVERIFY2(!frameEnds.contains(qint64(i) * pieceBytes), qPrintable(QString::number(i)));
    }

    const Channels sound = playPieces(hint, channelCount, pieces);
    QCOMPARE(sound.size(), size_t(2));
    for (const auto& channel : sound) {
        const ToneCheck tone = measureTone(channel);
        QVERIFY2(std::fabs(tone.seconds - 4.0) <= 0.1, qPrintable(QString::number(tone.seconds)));
        QVERIFY2(std::fabs(tone.frequency - 1000.0) <= 5.0, qPrintable(QString::number(tone.frequency)));
        for (qsizetype r = 0; r < references.size(); ++r) {
            // The tested stream counts with its whole peak, start included, against the steady
            // peak of the references. A burst caused by a badly joined frame therefore cannot hide
            // at the edges.
            const double differenceDb = 20.0 * std::log10(double(tone.peak) / double(referencePeaks[size_t(r)]));
            QVERIFY2(std::fabs(differenceDb) <= 1.0,
                     qPrintable(QStringLiteral("%1 dB against %2").arg(differenceDb).arg(references[r].first)));
        }
        // A click is a step between neighbouring samples that the tone cannot make: a sine of
        // that peak moves at most 2·peak·sin(π·f/rate) from one sample to the next.
        const double largestStep = 2.0 * double(referencePeaks[0]) * std::sin(M_PI * 1000.0 / kSampleRate);
        int clicks = 0;
        for (size_t i = 1; i < channel.size(); ++i) {
            // For 1000 Hz at 48000 Hz the largest step of the sine is about 0.13 times its peak.
            // The factor 1.25 raises the limit to about 0.16, which leaves room for coding noise.
            // The comparison adds 1 for each step beyond it.
            clicks += std::fabs(double(channel[i]) - double(channel[i - 1])) > 1.25 * largestStep;
        }
        QVERIFY2(clicks == 0, qPrintable(QStringLiteral("%1 clicks").arg(clicks)));
    }
}

// A tag header may announce 256 MiB: had the node waited for the whole tag before handing
// anything on, the rest of the stream would have stayed silent.
void APSrtSourceNodeTest::mp3TagAnnouncingMoreThanASetUpReadsIsPassedOn()
{
    const Fixture& source = m_fixtures[QStringLiteral("tone.mp3")];
    QByteArray bytes;
    for (qsizetype i = 0; i < source.units.size(); ++i) {
        // The header goes between two whole units, so the frames around it stay intact and the tag
        // is the only foreign matter. It announces 2^28 − 1 bytes, far more than the rest of the
        // stream holds.
        if (i == source.units.size() / 2) {
            // "ID3", version 4.0, no flags, the largest size four seven-bit bytes can hold.
            bytes += QByteArray::fromHex("4944330400007f7f7f7f");
        }
        bytes += source.units[i];
    }
    // Plain pieces may also cut through the ten bytes of the header, so the node cannot count on
    // seeing it in one push.
    const Channels sound = playPieces(QStringLiteral("mp3"), 2, plainPieces(bytes));
    const ToneCheck tone = measureTone(sound[0]);
    // Nearly the full 4 s are asked for. Had the second half been taken for the tag's content,
    // about 2 s would be left.
    QVERIFY2(tone.seconds >= 3.9, qPrintable(QString::number(tone.seconds)));
}

void APSrtSourceNodeTest::channelCountsAreMixedOrSpread()
{
    {
        APSrtSourceNode* node = createNode(2);
        BlockRecorder recorder(node, m_processor);
        node->setCodecHint(QStringLiteral("mp3"), 44100, 1);
        node->startDecoding();
        const Channels sound = decodeGroups(node, recorder, grouped(m_fixtures["mono.mp3"].units));
        QCOMPARE(sound.size(), size_t(2));
        // More than a second of sound is required before the comparison, because two empty
        // channels would be equal as well.
        QVERIFY(sound[0].size() > size_t(kSampleRate));
        // A mono stream is copied to both outputs, so the samples must be identical and not merely
        // close.
        QVERIFY(sound[0] == sound[1]);
    }
    {
        // The other direction: a stereo stream on a node with one output channel. Length and
        // frequency show that the two were mixed and not strung together, which would double the
        // length.
        APSrtSourceNode* node = createNode(1);
        BlockRecorder recorder(node, m_processor);
        node->setCodecHint(QStringLiteral("mp3"), 44100, 2);
        node->startDecoding();
        const Channels sound = decodeGroups(node, recorder, grouped(m_fixtures["tone.mp3"].units));
        QCOMPARE(sound.size(), size_t(1));
        const ToneCheck tone = measureTone(sound[0]);
        QVERIFY2(std::fabs(tone.seconds - 4.0) <= 0.1, qPrintable(QString::number(tone.seconds)));
        QVERIFY2(std::fabs(tone.frequency - 1000.0) <= 10.0, qPrintable(QString::number(tone.frequency)));
    }
}

void APSrtSourceNodeTest::wrongOrUnknownHintFallsBackToProbing_data()
{
    QTest::addColumn<QString>("hint");
    QTest::newRow("flac on mp3") << "flac";
    QTest::newRow("unknown") << "unknown";
}

void APSrtSourceNodeTest::wrongOrUnknownHintFallsBackToProbing()
{
    QFETCH(QString, hint);

    RavixTest::LogCapture log;
    APSrtSourceNode* node = createNode();
    BlockRecorder recorder(node, m_processor);
    node->setCodecHint(hint, 44100, 2);
    node->startDecoding();
    // Enough for the hinted and the probing threshold at once: both in the same tick.
    node->pushData(m_fixtures["tone.mp3"].bytes.left(16384));
    // A single tick has to cover the failed attempt with the hint and the successful one by
    // probing. Had the failure started the usual waiting time, the decoder would not be ready yet.
    tick(node);
    QVERIFY2(log.hasMessage(QtDebugMsg, QStringLiteral("APSrtSourceNode: Decoder ready")),
             qPrintable(log.messages().join('\n')));
    QVERIFY(log.anyContains(QStringLiteral("APSrtSourceNode: Decoder initialized (mp3")));
    // The message of a decoder set up from the hint says "with hints"; its absence shows that
    // probing found the MP3.
    QVERIFY(!log.anyContains(QStringLiteral("with hints")));
    tick(node, 3);
    QVERIFY(!recorder.isAllSilent());
}

void APSrtSourceNodeTest::bytesThatAreNoAudioAreRetriedEvery40Ticks()
{
    RavixTest::LogCapture log;
    APSrtSourceNode* node = createNode();
    BlockRecorder recorder(node, m_processor);
    QByteArray noise(16 * 1024, '\0');
    // The fixed seed gives the same noise in each run, so it cannot resemble audio on one day and
    // not on another.
    QRandomGenerator random(31);
    // fillRange() counts in words of 32 bits, hence the size divided by four. The buffer's size
    // must be a multiple of four, or its tail would stay zero.
    random.fillRange(reinterpret_cast<quint32*>(noise.data()), noise.size() / 4);
    node->pushData(noise);
    node->startDecoding();

    // A set-up can fail at several stages, and which one the noise reaches is up to FFmpeg. A
    // message starting with one of these texts counts as a failed attempt.
    const QStringList setUpWarnings = {
        QStringLiteral("APSrtSourceNode: avformat_open_input failed:"),
        QStringLiteral("APSrtSourceNode: avformat_find_stream_info failed:"),
        QStringLiteral("APSrtSourceNode: No audio stream found"),
        QStringLiteral("APSrtSourceNode: Failed to create resampler"),
        QStringLiteral("APSrtSourceNode: Failed to init resampler"),
    };
    const auto failures = [&]() {
        int count = 0;
        for (const QString& message : log.messages()) {
            count += std::any_of(setUpWarnings.begin(), setUpWarnings.end(),
                                 [&](const QString& w) { return message.startsWith(w); });
        }
        return count;
    };
    std::vector<int> failedAtTick;
    // 2 × 41 + 1 = 83 ticks, numbered 0 to 82, just enough for a third attempt on the last of
    // them.
    for (int t = 0; t < 2 * (kRetryTicks + 1) + 1; ++t) {
        const int before = failures();
        QElapsedTimer clock;
        clock.start();
        tick(node);
        // The count is compared before and after the tick, so a failure is booked on the tick that
        // caused it.
        if (failures() > before) {
            failedAtTick.push_back(t);
            // A failed set-up reads at most 64 KiB and must not make the tick late.
            QVERIFY2(clock.elapsed() < 40, qPrintable(QString::number(clock.elapsed())));
        }
    }
    // Attempts at ticks 0, 41 and 82: one failure, forty ticks of rest, then the next try. An
    // attempt on each tick would cost time without new bytes to look at.
    QCOMPARE(failedAtTick, (std::vector<int>{0, kRetryTicks + 1, 2 * (kRetryTicks + 1)}));
    QVERIFY(recorder.isAllSilent());
    QVERIFY(!log.anyContains(QStringLiteral("Decoder ready")));

    // Still switched on: a real stream after a stop and start decodes.
    node->stopDecoding();
    node->setCodecHint(QStringLiteral("mp3"), 44100, 2);
    node->startDecoding();
    const Channels sound = decodeGroups(node, recorder, grouped(m_fixtures["tone.mp3"].units));
    QVERIFY(std::fabs(measureTone(sound[0]).seconds - 4.0) <= 0.1);
}

// Ogg headers exist only at the stream's start: without the rewind no later attempt worked.
void APSrtSourceNodeTest::failedResamplerSetUpKeepsTheStreamStart()
{
    RavixTest::LogCapture log;
    APSrtSourceNode* node = createNode();
    BlockRecorder recorder(node, m_processor);
    // Makes exactly one resampler set-up fail, after the stream has been read and recognised. That
    // is the case in which the bytes already consumed have to be given back.
    APSrtSourceNode::failNextResamplerSetUps(1);
    node->setCodecHint(QStringLiteral("opus"), 48000, 2);
    node->startDecoding();
    const QList<QByteArray> groups = grouped(m_fixtures["tone.opus"].units);
    int failedAt = -1;
    int readyAt = -1;
    // The 300 extra ticks are 15 s of playback, enough to sit out the waiting time and play the
    // whole tone.
    for (int t = 0; t < groups.size() + 300; ++t) {
        if (t < groups.size()) {
            node->pushData(groups[t]);
        }
        tick(node);
        // The negative start value keeps the first occurrence; the message stays in the log and
        // would match again on later ticks.
        if (failedAt < 0 && log.contains(QtWarningMsg, QStringLiteral("APSrtSourceNode: Failed to create resampler"))) {
            failedAt = t;
        }
        if (readyAt < 0 && log.contains(QtDebugMsg, QStringLiteral("APSrtSourceNode: Decoder ready"))) {
            readyAt = t;
        }
    }
    QVERIFY(failedAt >= 0);
    // The failed attempt, then 40 ticks of rest, then success on the 41st, the same rhythm as with
    // bytes that are no audio.
    QCOMPARE(readyAt, failedAt + kRetryTicks + 1);
    // The length proves that the sound starts at the stream's beginning, although the first
    // attempt had read that part already.
    const ToneCheck tone = measureTone(soundOf(recorder.output())[0]);
    QVERIFY2(std::fabs(tone.seconds - 4.0) <= 0.1, qPrintable(QString::number(tone.seconds)));
}

void APSrtSourceNodeTest::startAndStopDecoding()
{
    RavixTest::LogCapture log;
    APSrtSourceNode* node = createNode();
    BlockRecorder recorder(node, m_processor);
    node->setCodecHint(QStringLiteral("mp3"), 44100, 2);
    node->startDecoding();
    // The whole file at once, so that later silence comes from a stop and not from a lack of data.
    node->pushData(m_fixtures["tone.mp3"].bytes);
    tick(node, 5);
    // The five ticks made blocks 0 to 4, and the last one must sound. The tick after the second
    // start adds block 5.
    QVERIFY(!recorder.isSilentBlock(4));

    // A second start while running changes nothing: no new request, the FIFO keeps playing.
    node->startDecoding();
    tick(node);
    QCOMPARE(log.messages().count(QStringLiteral("APSrtSourceNode: Decoding requested, waiting for data")), 1);
    QVERIFY(!recorder.isSilentBlock(5));

    node->stopDecoding();
    QVERIFY(log.hasMessage(QtDebugMsg, QStringLiteral("APSrtSourceNode: Decoding stopped")));
    // Without a contributor the node is idle: its ticks send nothing.
    QVERIFY(node->isOutputIdle(0));
    tick(node, 3);
    // Five blocks, one more after the second start, and none from the three ticks after the stop.
    QCOMPARE(recorder.blockCount(), 6);

    // Another stream after a new start: the old bytes are gone, the new ones play.
    node->setCodecHint(QStringLiteral("opus"), 48000, 2);
    node->startDecoding();
    const int restartAt = recorder.blockCount();
    decodeGroups(node, recorder, grouped(m_fixtures["tone.opus"].units));
    Channels output = recorder.output();
    for (auto& channel : output) {
        // Removes the blocks before the restart, 6 × 2400 = 14400 frames, so the MP3 sound does
        // not count towards the length of the Opus tone.
        channel.erase(channel.begin(), channel.begin() + qsizetype(restartAt) * kBlockFrames);
    }
    const ToneCheck tone = measureTone(soundOf(output)[0]);
    QVERIFY2(std::fabs(tone.seconds - 4.0) <= 0.1, qPrintable(QString::number(tone.seconds)));
}

void APSrtSourceNodeTest::slowSenderGivesZeroPaddedBlocks()
{
    APSrtSourceNode* node = createNode();
    BlockRecorder recorder(node, m_processor);
    node->setCodecHint(QStringLiteral("mp3"), 44100, 2);
    node->startDecoding();
    // 0.9 × real time: each 50 ms tick gets the bytes of 45 ms.
    const QByteArray& bytes = m_fixtures["tone.mp3"].bytes;
    // 4 s divided into slices of 45 ms make about 88.9 ticks, so the file is used up on the 89th.
    const double bytesPerTick = double(bytes.size()) / (4.0 / 0.045);
    double sent = 0.0;
    int underruns = 0;
    for (int t = 0; sent < bytes.size(); ++t) {
        // The position is kept as a fraction and cut to whole bytes at both ends. Each piece
        // starts where the last one ended, without a gap or an overlap. In the last round mid()
        // stops at the end of the file.
        const qint64 from = qint64(sent);
        sent += bytesPerTick;
        node->pushData(bytes.mid(from, qint64(sent) - from));
        tick(node);
        const Channels output = recorder.output();
        const std::vector<float>& left = output[0];
        // Block t starts at frame t × 2400. This relies on each tick having sent one full block
        // from the first tick on.
        const size_t blockStart = size_t(t) * kBlockFrames;
        // A block that starts with sound and ends in zeros ran out of data.
        if (left[blockStart] != 0.0f && left[blockStart + kBlockFrames - 1] == 0.0f
            && left[blockStart + kBlockFrames - 2] == 0.0f) {
            ++underruns;
        }
    }
    // An underrun must be filled up to the full block length. A shorter block would shift
    // everything that follows.
    for (int frames : recorder.blockFrames()) {
        QCOMPARE(frames, kBlockFrames);
    }
    QVERIFY2(underruns > 0, "no block was completed with zeros");
}

void APSrtSourceNodeTest::fastSenderIsDecodedAtMostTwoSecondsAhead()
{
    APSrtSourceNode* node = createNode();
    BlockRecorder recorder(node, m_processor);
    node->setCodecHint(QStringLiteral("mp3"), 44100, 2);
    node->startDecoding();
    const QByteArray& bytes = m_fixtures["long.mp3"].bytes;
    node->pushData(bytes);
    int maxFifo = 0;
    qint64 minBuffered = bytes.size();
    // Twenty ticks a second for 20 s, plus 40 ticks or 2 s for the remainder: 440 in all.
    for (int t = 0; t < 20 * 20 + 40; ++t) {
        tick(node);
        maxFifo = std::max(maxFifo, node->fifoFrameCount());
        // After six ticks 0.3 s have played and about 2 s lie decoded, so far more than half of
        // the 20 s must still be in the receive buffer.
        if (t == 5) {
            minBuffered = node->bufferedByteCount();
        }
    }
    // Half the 4 s FIFO, plus what one decoded MP3 frame adds past the mark.
    QVERIFY2(maxFifo <= kSampleRate * 2 + 2048, qPrintable(QString::number(maxFifo)));
    // The upper bound shows that decoding pauses, the lower one that it really fills up to the two
    // seconds. One block less is allowed because the count is read after the tick.
    QVERIFY2(maxFifo >= kSampleRate * 2 - kBlockFrames, qPrintable(QString::number(maxFifo)));
    // The rest waited encoded.
    QVERIFY2(minBuffered > bytes.size() / 2, qPrintable(QString::number(minBuffered)));
    // Pausing the decoder must not cost any audio: the full 20 s have to come out in the end.
    const ToneCheck tone = measureTone(soundOf(recorder.output())[0]);
    QVERIFY2(std::fabs(tone.seconds - 20.0) <= 0.1, qPrintable(QString::number(tone.seconds)));
    QVERIFY2(std::fabs(tone.frequency - 1000.0) <= 10.0, qPrintable(QString::number(tone.frequency)));
}

void APSrtSourceNodeTest::receiveBufferIsCappedAt4MiB()
{
    RavixTest::LogCapture log;
    APSrtSourceNode* node = createNode();
    // One push larger than the whole buffer, followed by a small one into the full buffer. The
    // warning may appear once for both, so a sender that is too fast does not flood the log.
    node->pushData(QByteArray(5 * 1024 * 1024, 'x'));
    node->pushData(QByteArray(1024, 'y'));
    QCOMPARE(log.messages().count(QStringLiteral("APSrtSourceNode: Receive buffer full, dropping old data")), 1);
    QVERIFY(log.contains(QtWarningMsg, QStringLiteral("APSrtSourceNode: Receive buffer full, dropping old data")));
    QCOMPARE(node->bufferedByteCount(), qint64(4 * 1024 * 1024));
    node->stopDecoding();
    // A stop empties the buffer even if decoding was not started.
    QCOMPARE(node->bufferedByteCount(), qint64(0));
}

void APSrtSourceNodeTest::stopDuringSetUpFromTheGuiThread()
{
    // Outside the processor, which would delete it a second time.
    auto* node = new APSrtSourceNode(kSampleRate, 2, kBlockDuration);
    node->moveToThread(m_thread.get());
    // The counter is written in the processor's thread and read here, so it is atomic. Lambda and
    // test share it, which lets it be read after the node is gone.
    auto ticks = std::make_shared<std::atomic<int>>(0);
    QObject::connect(
        node, &APBaseNode::outSignal, node, [ticks]() { ++*ticks; }, Qt::DirectConnection);
    // Blocks flow only while a contributor is on.
    node->startDecoding();
    node->setActive(true);
    QTRY_VERIFY_WITH_TIMEOUT(*ticks > 0, kWaitMs);
    node->stopDecoding();
    const QByteArray& opus = m_fixtures["tone.opus"].bytes;
    QByteArray noise(20000, '\0');
    // 20000 bytes are 5000 words of 32 bits and lie above the probing threshold of 8192, so each
    // portion of noise leads to a set-up attempt.
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32*>(noise.data()), noise.size() / 4);
    // A second clock ticks every millisecond besides the node's own, so that many stops land
    // inside a set-up.
    auto* ticker = new QTimer;
    ticker->setTimerType(Qt::PreciseTimer);
    ticker->moveToThread(m_thread.get());
    // The timer and the node live in the same thread, so the slot runs as a direct call and does
    // not overlap with the node's own tick.
    QObject::connect(ticker, &QTimer::timeout, node, &APSrtSourceNode::timerSlot);
    // A timer can be started only from its own thread. The same holds for deleting it further
    // down.
    QMetaObject::invokeMethod(ticker, [ticker]() { ticker->start(1); }, Qt::BlockingQueuedConnection);
    for (int round = 0; round < 200; ++round) {
        node->pushData(round % 2 ? opus : noise);
        // Even rounds bring noise and odd ones Opus, and the hint is renewed every third round.
        // Stops thus meet failing as well as succeeding set-ups.
        if (round % 3 == 0) {
            node->setCodecHint(QStringLiteral("opus"), 48000, 2);
        }
        node->startDecoding();
        // A random pause below 3 ms moves the stop to a different point of the set-up in each
        // round.
        QThread::usleep(QRandomGenerator::global()->bounded(3000));
        // The last round leaves decoding switched on, so the destructor meets a running node.
        if (round == 199) {
            break;
        }
        node->stopDecoding();
    }
    // The extra clock goes first and in its own thread, so that no timeout of its is under way
    // when the node is destroyed.
    QMetaObject::invokeMethod(ticker, [ticker]() { delete ticker; }, Qt::BlockingQueuedConnection);
    // The last round ends with the node's destruction while its own timer still ticks.
    node->pushData(opus);
    delete node;
    const int ticksAfterDelete = *ticks;
    // Three intervals of 50 ms. A timer that survived the node would be noticed by then.
    QTest::qWait(150);
    QCOMPARE(*ticks, ticksAfterDelete);
}

void APSrtSourceNodeTest::damagedStreamsKeepTheNodeRunning_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QString>("hint");
    QTest::addColumn<QString>("damage");

    QTest::newRow("adts, junk in the middle") << "tone.aac" << "aac" << "junk";
    QTest::newRow("ogg opus, junk in the middle") << "tone.opus" << "opus" << "junk";
    QTest::newRow("ogg opus, cut in half") << "tone.opus" << "opus" << "cut";
    QTest::newRow("flac, page length of 64 KiB") << "tone.flac" << "flac" << "huge page";
    QTest::newRow("mp3, every byte flipped after 8 KiB") << "tone.mp3" << "mp3" << "flip";
}

// What a poor line or a hostile peer sends: short gaps at most, never a stalled or late tick.
void APSrtSourceNodeTest::damagedStreamsKeepTheNodeRunning()
{
    QFETCH(QString, fixture);
    QFETCH(QString, hint);
    QFETCH(QString, damage);

    QByteArray bytes = m_fixtures[fixture].bytes;
    // Damage goes into the middle, so that the decoder is set up and playing when it arrives.
    const qsizetype middle = bytes.size() / 2;
    if (damage == QLatin1String("junk")) {
        // 0xFF is also how an ADTS sync word begins, so the run invites a parser to see frame
        // starts that are none.
        bytes.insert(middle, QByteArray(333, char(0xFF)));
    } else if (damage == QLatin1String("cut")) {
        bytes.truncate(middle);
    } else if (damage == QLatin1String("huge page")) {
        // An Ogg page header whose segment table promises 255 segments of 255 bytes.
        QByteArray page("OggS", 4);
        // Four letters, 22 zero bytes and the segment count form the 27 bytes of an Ogg page
        // header. The table that follows promises 255 × 255 = 65025 bytes, and the stream is not
        // even Ogg.
        page.append(QByteArray(22, '\0'));
        page.append(char(255));
        page.append(QByteArray(255, char(255)));
        bytes.insert(middle, page);
    } else {
        // The first 8 KiB stay intact and let the decoder start. After that no frame header is
        // right any more.
        for (qsizetype i = 8192; i < bytes.size(); ++i) {
            bytes[i] = char(~bytes[i]);
        }
    }

    APSrtSourceNode* node = createNode();
    BlockRecorder recorder(node, m_processor);
    node->setCodecHint(hint, 44100, 2);
    node->startDecoding();
    qint64 longestTickMs = 0;
    const QList<QByteArray> pieces = plainPieces(bytes);
    // The 200 ticks after the last piece, 10 s of playback, cover the time in which a decoder
    // starved of data might wait.
    for (int t = 0; t < pieces.size() + 200; ++t) {
        if (t < pieces.size()) {
            node->pushData(pieces[t]);
        }
        QElapsedTimer clock;
        clock.start();
        tick(node);
        longestTickMs = std::max(longestTickMs, clock.elapsed());
    }
    // One block per tick, with or without usable data. A skipped block would mean that decoding
    // trouble reached the output.
    QCOMPARE(recorder.blockCount(), pieces.size() + 200);
    // A tick that waited on the decoder would take its time-out; a loaded machine only delays
    // one by a scheduling slice or two.
    QVERIFY2(longestTickMs < 500, qPrintable(QString::number(longestTickMs)));
    QVERIFY(!recorder.isAllSilent());
}

void APSrtSourceNodeTest::sessionDescriptionOpensNothing()
{
    // Two free ports in a row for RTP and RTCP.
    quint16 port = 0;
    for (int attempt = 0; attempt < 50 && port == 0; ++attempt) {
        QUdpSocket probe;
        QVERIFY(probe.bind(QHostAddress::LocalHost, 0));
        // Clearing the lowest bit makes the number even, as is usual for RTP, with RTCP on the odd
        // one above: 50001 becomes 50000 and 50001.
        const quint16 candidate = probe.localPort() & ~quint16(1);
        probe.close();
        QUdpSocket rtp;
        QUdpSocket rtcp;
        // The system vouched for one port only, so both are tried together. The sockets close at
        // the end of the round, which frees the pair for the check after the ticks.
        if (candidate > 1024 && rtp.bind(QHostAddress::LocalHost, candidate)
            && rtcp.bind(QHostAddress::LocalHost, candidate + 1)) {
            port = candidate;
        }
    }
    QVERIFY(port != 0);

    RavixTest::LogCapture log;
    APSrtSourceNode* node = createNode();
    BlockRecorder recorder(node, m_processor);
    // A session description is plain text that asks its reader to listen on a network port. FFmpeg
    // can recognise it while probing, and bytes from a peer must not make the node open sockets.
    QByteArray sdp = QStringLiteral("v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=ravix\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                                    "m=audio %1 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n")
                         .arg(port)
                         .toLatin1();
    // Spaces fill the text up to 16 KiB. No hint is set, so below 8192 bytes the node would not
    // even try it.
    sdp.append(QByteArray(16 * 1024 - sdp.size(), ' '));
    node->startDecoding();
    node->pushData(sdp);
    tick(node, 3);
    QVERIFY2(log.contains(QtWarningMsg, QStringLiteral("APSrtSourceNode: avformat_open_input failed:")),
             qPrintable(log.messages().join('\n')));
    QVERIFY(!log.anyContains(QStringLiteral("Decoder ready")));
    QVERIFY(recorder.isAllSilent());
    QUdpSocket rtp;
    QUdpSocket rtcp;
    // Both ports are bound while the node still exists. If its demuxer had opened them, this would
    // fail.
    QVERIFY(rtp.bind(QHostAddress::LocalHost, port));
    QVERIFY(rtcp.bind(QHostAddress::LocalHost, port + 1));

    node->stopDecoding();
    node->startDecoding();
    const int restartAt = recorder.blockCount();
    decodeGroups(node, recorder, grouped(m_fixtures["tone.mp3"].units));
    QVERIFY(log.anyContains(QStringLiteral("Decoder ready")));
    // Groups of at least 1024 bytes reach the threshold of 8192 by the eighth tick, so the
    // eleventh block after the restart must already sound.
    QVERIFY(!recorder.isSilentBlock(restartAt + 10));
}

RAVIX_TEST_GUILESS_MAIN(APSrtSourceNodeTest)
#include "APSrtSourceNodeTest.moc"
