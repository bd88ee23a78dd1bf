/*
 * Plays a generated tone through the player's decks and judges the result by what leaves the
 * monitor output: monitorLevel records the JACK ports and returns a level in dBFS. One engine
 * window is built for the whole run and shared, so init puts the decks, cues and crossfader back
 * before each test. The first two tests compare a loud and a silent recording for the on-air and
 * the cue path. The last one rebuilds the audio graph and checks that the decks return with their
 * state.
 */
#include <cmath>
#include <memory>
#include <optional>

#include <QPixmap>
#include <QTemporaryDir>
#include <QtTest>

#include "DialogAnswerer.h"
#include "EngineTestSupport.h"
#include "EngineWindow.h"
#include "PlayerTestSupport.h"
#include "RavixTest.h"
#include "audio/devices/APFileSourceNode.h"
#include "audio/effects/APGainNode.h"
#include "core/SettingsManager.h"
#include "player/DeckWidget.h"
#include "player/PlayerWindow.h"
#include "ui/dialogs/SettingsWindow.h"
#include "ui/main/MainWindow.h"
#include "ui/widgets/FloatSlider.h"
#include "ui/widgets/MixerWindow.h"

namespace {

// Upper limit for a deck's position to advance; the wait ends as soon as the condition holds.
constexpr int kWaitMs = 10000;

} // namespace

// The player's decks in the station engine's real graph, on the duplex JACK server's device
// as input 2 and monitor: what the monitor plays is recorded with jack_rec.
class PlayerDecksOnAirTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void liveDeckIsHeardOnAirAndSilentWhenOff();
    void cueSendsTheDeckToTheMonitor();
    void bufferChangeBringsTheDecksBack();

private:
    // Valid only while the engine window exists, from initTestCase to cleanupTestCase. The
    // accessors below depend on it.
    MainWindow* window() const { return m_engine->window(); }
    PlayerWindow* player() const { return window()->playerWindow(); }
    DeckWidget* deck(int index) const;
    // Looks the node up by name on each call. Pointers should not be kept across a rebuild, after
    // which the test fetches them again.
    APFileSourceNode* source(const char* name) const
    {
        return window()->engine()->node<APFileSourceNode>(QLatin1String(name));
    }
    bool loadTone(DeckWidget* target);
    // RMS in dBFS of the monitor's left channel over that many seconds.
    double monitorLevel(const QString& name, int seconds);

    QTemporaryDir m_dir;
    std::unique_ptr<RavixTest::DialogAnswerer> m_answerer;
    std::unique_ptr<EngineTest::EngineWindow> m_engine;
};

void PlayerDecksOnAirTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY2(!EngineTest::duplexServer().isEmpty(), "runs under CTest with the JACK fixture");
    // A full-scale sine has an RMS of about -3 dBFS, so with the gain of -6 dB the tone sits near
    // -9 dBFS, well inside the -30 to 0 range the tests accept. Its 60 s outlast the recordings.
    QVERIFY(PlayerTest::sox({QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("48000"), QStringLiteral("-c"),
                             QStringLiteral("2"), m_dir.filePath(QStringLiteral("tone.wav")), QStringLiteral("synth"),
                             QStringLiteral("60"), QStringLiteral("sine"), QStringLiteral("440"), QStringLiteral("gain"),
                             QStringLiteral("-6")}));
    // The server has to be chosen before the engine window is built on its device.
    EngineTest::useServer(EngineTest::duplexServer());
    m_answerer = std::make_unique<RavixTest::DialogAnswerer>();
    m_engine = std::make_unique<EngineTest::EngineWindow>([](SettingsManager& settings) {
        settings.audioSettings.input2.deviceName = EngineTest::jackDeviceName();
        settings.audioSettings.monitor.deviceName = EngineTest::jackDeviceName();
    });
    QVERIFY(m_engine->isValid());
    QVERIFY(player()->isCueAvailable());
}

void PlayerDecksOnAirTest::init()
{
    player()->clearAllCues();
    for (int index : {0, 1}) {
        deck(index)->ejectTrack();
        deck(index)->setOnAir(true);
    }
    // By the curve checked in the last test, position 0 gives deck A a gain of cos(0) = 1, so its
    // level isn't lowered by the crossfader.
    player()->getCrossfaderSlider()->setValue(0);
}

void PlayerDecksOnAirTest::cleanupTestCase()
{
    m_engine.reset();
}

DeckWidget* PlayerDecksOnAirTest::deck(int index) const
{
    for (DeckWidget* found : player()->findChildren<DeckWidget*>()) {
        // Matches the deck's own index, so the result doesn't depend on the order in which
        // findChildren returns the widgets.
        if (found->getDeckIndex() == index) {
            return found;
        }
    }
    return nullptr;
}

bool PlayerDecksOnAirTest::loadTone(DeckWidget* target)
{
    return target->loadTrack(m_dir.filePath(QStringLiteral("tone.wav")), QStringLiteral("Dawn"),
                             QStringLiteral("Nova"), QPixmap(), false, false, 0.0, 0.0);
}

double PlayerDecksOnAirTest::monitorLevel(const QString& name, int seconds)
{
    const QString server = EngineTest::duplexServer();
    if (!EngineTest::waitForPortAudioPlaybackPorts(server, 2)) {
        // A failure value that no check accepts: 1000 is neither below 0 for a sounding deck nor
        // below -80 for a silent one.
        return 1000.0;
    }
    const QString recording = m_dir.filePath(name);
    EngineTest::Recorder recorder(server, recording);
    // The limit is the recording time plus 15 s, so 17000 ms for a recording of two seconds.
    if (!recorder.startOnPortAudioOutput(seconds) || !recorder.waitForFinished(seconds * 1000 + 15000)) {
        return 1000.0;
    }
    return EngineTest::wavRmsDb(recording, 1);
}

void PlayerDecksOnAirTest::liveDeckIsHeardOnAirAndSilentWhenOff()
{
    window()->mixerWindow()->selectStreamingMonitor();
    QVERIFY(loadTone(deck(0)));
    deck(0)->play();
    // The recording starts only after the deck has demonstrably advanced, so it doesn't open with
    // silence.
    QVERIFY(EngineTest::waitFor([&] { return source("deck A source")->getPosition() > 0.2; }, kWaitMs));
    const double live = monitorLevel(QStringLiteral("live.wav"), 2);
    QVERIFY2(live > -30.0 && live < 0.0, qPrintable(QString::number(live)));

    deck(0)->setOnAir(false);
    // Gives the change time to reach the output, so that the tail of the tone doesn't count into
    // the silent recording.
    QTest::qWait(200);
    const double off = monitorLevel(QStringLiteral("off.wav"), 1);
    QVERIFY2(off < -80.0, qPrintable(QString::number(off)));
    // The silence must come from the deck being off air, not from playback having stopped.
    QVERIFY(deck(0)->isPlaying());
}

void PlayerDecksOnAirTest::cueSendsTheDeckToTheMonitor()
{
    window()->mixerWindow()->selectInput2Monitor();
    QVERIFY(loadTone(deck(0)));
    // Off air, the deck can reach the monitor only through its cue.
    deck(0)->setOnAir(false);
    deck(0)->play();
    player()->setDeckCueActive(0, true);
    const double cued = monitorLevel(QStringLiteral("cue.wav"), 2);
    QVERIFY2(cued > -30.0 && cued < 0.0, qPrintable(QString::number(cued)));

    player()->setDeckCueActive(0, false);
    QTest::qWait(200);
    const double uncued = monitorLevel(QStringLiteral("uncued.wav"), 1);
    QVERIFY2(uncued < -80.0, qPrintable(QString::number(uncued)));
}

void PlayerDecksOnAirTest::bufferChangeBringsTheDecksBack()
{
    QVERIFY(loadTone(deck(0)));
    QVERIFY(loadTone(deck(1)));
    deck(0)->play();
    deck(1)->play();
    // Deck B has to be well past the start: the later check allows 0.05 s, so a deck that came
    // back at 0 would fail it.
    QVERIFY(EngineTest::waitFor([&] { return source("deck B source")->getPosition() > 0.5; }, kWaitMs));
    deck(1)->pause();
    deck(1)->setOnAir(false);
    player()->getCrossfaderSlider()->setValue(2500);

    SettingsManager::AudioSettings audio = m_engine->settings()->audioSettings;
    audio.globalAudioBufferDuration = 0.02;
    // Stays empty if the callback is never called, which the check below treats like a failed
    // rebuild. No event loop runs in between, so the answer has to arrive during the emit.
    std::optional<bool> rebuilt;
    const double positionA = source("deck A source")->getPosition();
    const double positionB = source("deck B source")->getPosition();
    emit window()->settingsWindow()->audioDeviceSettingsChangedSignal(audio, [&rebuilt](bool ok) { rebuilt = ok; });
    QVERIFY(rebuilt.value_or(false));

    APFileSourceNode* deckA = source("deck A source");
    APFileSourceNode* deckB = source("deck B source");
    QVERIFY(deckA->isActive());
    // The saved position is taken during the teardown, a little after ours.
    QVERIFY2(deckA->getPosition() >= positionA && deckA->getPosition() - positionA < 0.5,
             qPrintable(QString::number(deckA->getPosition() - positionA)));
    // A paused deck comes back with its file open but not playing.
    QVERIFY(deckB->isFileOpen() && !deckB->isActive());
    QVERIFY(std::abs(deckB->getPosition() - positionB) <= 0.05);
    auto* crossfadeA = window()->engine()->node<APGainNode>(QStringLiteral("deck A crossfade gain"));
    auto* crossfadeB = window()->engine()->node<APGainNode>(QStringLiteral("deck B crossfade gain"));
    // 2500 stands for a quarter of the way, so deck A's gain is cos(0.25 * pi / 2), about 0.924.
    QVERIFY(std::abs(crossfadeA->getLinearGain() - std::cos(0.25 * M_PI * 0.5)) < 1e-12);
    // Deck B is off air, so its gain stays at exactly 0 although the crossfader has left deck A's
    // end.
    QCOMPARE(crossfadeB->getLinearGain(), 0.0);
    QVERIFY(!source("soundboard source")->isActive());

    audio.globalAudioBufferDuration = 0.05;
    QVERIFY(m_engine->rebuild(audio));
}

RAVIX_TEST_MAIN(PlayerDecksOnAirTest)
#include "PlayerDecksOnAirTest.moc"
