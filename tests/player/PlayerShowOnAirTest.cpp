#include <atomic>
#include <memory>
#include <utility>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include "DialogAnswerer.h"
#include "EngineTestSupport.h"
#include "EngineWindow.h"
#include "PlayerTestSupport.h"
#include "RavixTest.h"
#include "audio/devices/APFileSourceNode.h"
#include "core/SettingsManager.h"
#include "encoders/Encoder.h"
#include "library/LibraryManager.h"
#include "player/DeckWidget.h"
#include "player/PlayerWindow.h"
#include "player/ShowListWidget.h"
#include "ui/main/MainWindow.h"
#include "ui/widgets/MixerWindow.h"

namespace {

// Per 50 ms window of a 16-bit mono WAV: the level and the zero-crossing frequency. Prints
// "OK" when, from the first 440 Hz window on, 440, 660 and 880 Hz follow in that order and no
// window falls below -50 dBFS up to the end; else what it found.
const char kCheckScript[] = R"(
import math, struct, sys, wave
w = wave.open(sys.argv[1], 'rb')
rate = w.getframerate()
data = w.readframes(w.getnframes())
samples = struct.unpack('<%dh' % (len(data) // 2), data)
size = rate // 20
tones, quiet, started, run, runTone = [], [], False, 0, None
for start in range(0, len(samples) - size + 1, size):
    window = samples[start:start + size]
    rms = math.sqrt(sum(s * s for s in window) / size) / 32768.0
    db = 20 * math.log10(rms) if rms > 0 else -200
    crossings = sum(1 for a, b in zip(window, window[1:]) if (a < 0) != (b < 0))
    frequency = crossings * 10
    tone = next((t for t in (440, 660, 880) if abs(frequency - t) <= 0.06 * t), None)
    if tone == 440:
        started = True
    if not started:
        continue
    if db < -50:
        quiet.append('%.2f s' % (start / rate))
    # A tone counts once it holds for 200 ms: a fade's mixed windows cross zero anywhere.
    run = run + 1 if tone == runTone else 1
    runTone = tone
    if tone and run == 4 and (not tones or tones[-1] != tone):
        tones.append(tone)
ok = tones[:3] == [440, 660, 880] and not quiet
print('OK' if ok else 'tones %s, quiet windows at %s of %.2f s' % (tones, quiet, len(samples) / rate))
)";

// Of a 16-bit mono WAV, between its first and its last sample that is not zero: prints "OK"
// when no run of zero samples is longer than argv[2], else the runs that are, with their time.
const char kZeroRunScript[] = R"(
import struct, sys, wave
w = wave.open(sys.argv[1], 'rb')
rate = w.getframerate()
data = w.readframes(w.getnframes())
samples = struct.unpack('<%dh' % (len(data) // 2), data)
longest = int(sys.argv[2])
first = next((i for i, s in enumerate(samples) if s != 0), len(samples))
last = max((i for i in range(len(samples) - 1, -1, -1) if samples[i] != 0), default=-1)
runs, start = [], None
for i in range(first, last + 1):
    if samples[i] == 0:
        if start is None:
            start = i
    elif start is not None:
        if i - start > longest:
            runs.append('%d samples at %.3f s' % (i - start, start / rate))
        start = None
print('OK' if not runs and last > first else 'zero runs %s in %.2f s' % (runs, (last - first) / rate))
)";

// Each tone of the cut show: a whole number of the graph's 50 ms blocks, so that a cut
// needs no padding and any silence at a hand-over is the graph's.
constexpr double kCutToneSeconds = 0.5;
// Sixty cuts: the input's block that meets a hand-over lands there at about half of them.
constexpr int kCutShowRows = 61;
// At a cut the GUI thread waits up to this long for the input device's next block, as a busy
// window would keep it: that block then reaches the mixer during the hand-over, which a cut
// by itself makes happen only now and then. Short enough for the next deck to be started
// before its first tick, which follows the last one of the deck before by 50 ms.
constexpr int kHandOverWaitMs = 25;
// A sine crosses zero between two samples; near a crossing a 16-bit sample may round to 0.
constexpr int kLongestToneZeroRun = 3;

} // namespace

// A show of three tones, crossfaded, in the station engine's real graph on the duplex JACK
// server, recorded by the program's own WAV recording of the recording bus and checked.
class PlayerShowOnAirTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void showPlaysItsTonesWithoutAGap();
    void cutsBetweenDecksLoseNoBlock();

private:
    MainWindow* window() const { return m_engine->window(); }
    PlayerWindow* player() const { return window()->playerWindow(); }

    QTemporaryDir m_dir;
    QList<int> m_cutToneUids;
    std::unique_ptr<RavixTest::DialogAnswerer> m_answerer;
    std::unique_ptr<EngineTest::EngineWindow> m_engine;
};

void PlayerShowOnAirTest::initTestCase()
{
    PlayerWindow::setMetadataScanEnabled(false);
    QVERIFY(m_dir.isValid());
    QVERIFY2(!EngineTest::duplexServer().isEmpty(), "runs under CTest with the JACK fixture");
    for (int frequency : {440, 660, 880}) {
        QVERIFY(PlayerTest::sox({QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("48000"),
                                 QStringLiteral("-c"), QStringLiteral("2"),
                                 m_dir.filePath(QStringLiteral("%1.wav").arg(frequency)), QStringLiteral("synth"),
                                 QStringLiteral("3"), QStringLiteral("sine"), QString::number(frequency),
                                 QStringLiteral("gain"), QStringLiteral("-6")}));
    }
    EngineTest::useServer(EngineTest::duplexServer());
    m_answerer = std::make_unique<RavixTest::DialogAnswerer>();
    const QString folder = m_dir.filePath(QStringLiteral("rec"));
    QVERIFY(QDir().mkpath(folder));
    m_engine = std::make_unique<EngineTest::EngineWindow>([folder](SettingsManager& settings) {
        settings.audioSettings.input2.deviceName = EngineTest::jackDeviceName();
        settings.audioSettings.monitor.deviceName = EngineTest::jackDeviceName();
        settings.playerSettings.crossfadeDuration = 1.0;
        SettingsManager::EncoderSettings wav;
        wav.name = QStringLiteral("show wav");
        wav.codec = static_cast<int>(Encoder::Codec::WAV);
        settings.encoders.append(wav);
        settings.recordSettings.encoderName = wav.name;
        settings.recordSettings.folder = folder;
        settings.recordSettings.fileName = QStringLiteral("show.wav");
    });
    QVERIFY(m_engine->isValid());

    // The crossfaded show's three tones are the library's first rows.
    LibraryManager* library = LibraryManager::instance();
    QVERIFY(library->isOpen() || library->open());
    for (int frequency : {440, 660, 880}) {
        QVERIFY(library->addTrack(m_dir.filePath(QStringLiteral("%1.wav").arg(frequency))).uid > 0);
    }
    for (int frequency : {500, 750}) {
        const QString path = m_dir.filePath(QStringLiteral("cut%1.wav").arg(frequency));
        QVERIFY(PlayerTest::sox({QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("48000"),
                                 QStringLiteral("-c"), QStringLiteral("2"), path, QStringLiteral("synth"),
                                 QString::number(kCutToneSeconds), QStringLiteral("sine"),
                                 QString::number(frequency), QStringLiteral("gain"), QStringLiteral("-6")}));
        const int uid = library->addTrack(path).uid;
        QVERIFY(uid > 0);
        m_cutToneUids.append(uid);
    }
    player()->loadLibrary();
}

void PlayerShowOnAirTest::cleanupTestCase()
{
    m_engine.reset();
}

void PlayerShowOnAirTest::showPlaysItsTonesWithoutAGap()
{
    player()->addTracksToShow({0, 1, 2});
    for (DeckWidget* deck : player()->findChildren<DeckWidget*>()) {
        deck->setOnAir(true);
    }
    auto* showList = player()->findChild<ShowListWidget*>();
    showList->getCrossfadeButton()->setChecked(true);

    QVERIFY(window()->engine()->recordingStatus() == 0);
    window()->on_startRecordingButton_clicked();
    QCOMPARE(window()->engine()->recordingStatus(), 1);
    showList->getPlayStopButton()->click();
    QVERIFY(player()->isShowPlaying());

    // Three 3 s tones, each faded into the next over its last second: the third hands over
    // to the first again after about 6 s.
    QVERIFY(EngineTest::waitFor([&] { return player()->currentShowRow() == 2; }, 10000));
    QVERIFY(EngineTest::waitFor([&] { return player()->currentShowRow() == 0; }, 10000));
    QTest::qWait(500);
    showList->getPlayStopButton()->click();
    QVERIFY(!player()->isShowPlaying());
    QCOMPARE(player()->statusBar()->currentMessage(), QStringLiteral("Show stopped."));
    window()->on_stopRecordingButton_clicked();
    QVERIFY(EngineTest::waitFor([&] { return window()->engine()->recordingStatus() == 0; }, 10000));
    const QStringList recordings = QDir(m_dir.filePath(QStringLiteral("rec"))).entryList({QStringLiteral("*.wav")});
    QCOMPARE(recordings.size(), 1);
    const QString recording = m_dir.filePath(QStringLiteral("rec/") + recordings.first());

    // Cut where the show stopped: the stop's silence is the stop's, not a gap.
    const QString mono = m_dir.filePath(QStringLiteral("show16.wav"));
    QVERIFY(PlayerTest::sox({recording, QStringLiteral("-b"), QStringLiteral("16"), mono, QStringLiteral("remix"),
                             QStringLiteral("1"), QStringLiteral("reverse"), QStringLiteral("silence"),
                             QStringLiteral("1"), QStringLiteral("0.01"), QStringLiteral("0.3%"),
                             QStringLiteral("reverse")}));
    const QString verdict = RavixTest::runTool(QStringLiteral("/usr/bin/python3"),
                                               {QStringLiteral("-c"), QLatin1String(kCheckScript), mono})
                                .trimmed();
    QCOMPARE(verdict, QStringLiteral("OK"));
}

// Dead air at a cut: the player's mixer input went inactive for the hand-over and came back
// with its queued block thrown away, 50 ms of silence at a few cuts in a hundred.
void PlayerShowOnAirTest::cutsBetweenDecksLoseNoBlock()
{
    PlayerWindow::ShowDocument show;
    show.libraryId = LibraryManager::instance()->getLibraryId();
    for (int row = 0; row < kCutShowRows; ++row) {
        const int uid = m_cutToneUids.at(row % m_cutToneUids.size());
        show.entries.append({uid, LibraryManager::instance()->getTrack(uid).sourceHash});
    }
    const QString showPath = m_dir.filePath(QStringLiteral("cuts.rvs"));
    QFile showFile(showPath);
    QVERIFY(showFile.open(QIODevice::WriteOnly));
    QVERIFY(showFile.write(PlayerWindow::writeShowDocument(show)) > 0);
    showFile.close();
    QVERIFY(player()->loadShowFile(showPath));

    // Shared: the processing thread may still be counting when the test returns.
    const auto inputBlocks = std::make_shared<std::atomic<int>>(0);
    auto* input = window()->engine()->findNode(QStringLiteral("input2"));
    QVERIFY(input);
    QList<QMetaObject::Connection> connections;
    // Also when a check fails half-way: the next test must not wait at its cuts.
    const auto disconnectAll = qScopeGuard([&connections] {
        for (const QMetaObject::Connection& connection : std::as_const(connections)) {
            QObject::disconnect(connection);
        }
    });
    // On the processing thread: only counts.
    connections << connect(
        input, &APBaseNode::outSignal, input, [inputBlocks] { ++*inputBlocks; }, Qt::DirectConnection);
    for (const QString& deck : {QStringLiteral("deck A source"), QStringLiteral("deck B source")}) {
        auto* source = window()->engine()->node<APFileSourceNode>(deck);
        QVERIFY(source);
        // Queued after the station engine's own reaction to the deck's end and before the
        // player's, which starts the next deck.
        connections << connect(
            source, &APFileSourceNode::activeStateChanged, this,
            [this, inputBlocks](bool isActive) {
                if (isActive || !player()->isShowPlaying()) {
                    return;
                }
                const int seen = *inputBlocks;
                QElapsedTimer waited;
                waited.start();
                while (*inputBlocks == seen && waited.elapsed() < kHandOverWaitMs) {
                    QThread::usleep(200);
                }
            },
            Qt::QueuedConnection);
    }
    QCOMPARE(player()->showEntryUids().size(), kCutShowRows);
    for (DeckWidget* deck : player()->findChildren<DeckWidget*>()) {
        deck->setOnAir(true);
    }
    auto* showList = player()->findChild<ShowListWidget*>();
    showList->getCrossfadeButton()->setChecked(false);

    const QString folder = m_dir.filePath(QStringLiteral("rec"));
    for (const QString& old : QDir(folder).entryList({QStringLiteral("*.wav")})) {
        QVERIFY(QFile::remove(folder + QLatin1Char('/') + old));
    }
    QVERIFY(window()->engine()->recordingStatus() == 0);
    window()->on_startRecordingButton_clicked();
    QCOMPARE(window()->engine()->recordingStatus(), 1);
    player()->playShowFromRow(0);
    QVERIFY(player()->isShowPlaying());
    // The show goes round: its last row hands over to its first again.
    const int showMs = int(kCutShowRows * kCutToneSeconds * 1000.0);
    QVERIFY(EngineTest::waitFor([&] { return player()->currentShowRow() == kCutShowRows - 1; }, 3 * showMs));
    QVERIFY(EngineTest::waitFor([&] { return player()->currentShowRow() == 0; }, 10000));
    showList->getPlayStopButton()->click();
    QVERIFY(!player()->isShowPlaying());
    window()->on_stopRecordingButton_clicked();
    QVERIFY(EngineTest::waitFor([&] { return window()->engine()->recordingStatus() == 0; }, 10000));
    const QStringList recordings = QDir(folder).entryList({QStringLiteral("*.wav")});
    QCOMPARE(recordings.size(), 1);

    // Without dither, so that silence stays zero.
    const QString mono = m_dir.filePath(QStringLiteral("cuts16.wav"));
    QVERIFY(PlayerTest::sox({folder + QLatin1Char('/') + recordings.first(), QStringLiteral("-D"),
                             QStringLiteral("-b"), QStringLiteral("16"), mono, QStringLiteral("remix"),
                             QStringLiteral("1")}));
    const QString verdict =
        RavixTest::runTool(QStringLiteral("/usr/bin/python3"),
                           {QStringLiteral("-c"), QLatin1String(kZeroRunScript), mono,
                            QString::number(kLongestToneZeroRun)})
            .trimmed();
    QCOMPARE(verdict, QStringLiteral("OK"));
}

RAVIX_TEST_MAIN(PlayerShowOnAirTest)
#include "PlayerShowOnAirTest.moc"
