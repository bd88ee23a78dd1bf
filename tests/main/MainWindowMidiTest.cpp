/*
 * Builds one real MainWindow on a JACK server of the fixture, reads its MIDI command list back and
 * clicks bound widgets to make stations and a recording start and stop. initTestCase() builds the
 * window and its audio chain once, and Qt Test then runs the slots in declaration order on that
 * shared window, so state left by one test reaches the next. The tests edit the settings singleton
 * in place and let the window act on it. boundWidget() turns a command name into the widget to
 * click; results are read from the panel, the window and the engine. cleanupTestCase() fails if a
 * dialog box was recorded after the set-up.
 */
#include <functional>
#include <memory>

#include <QAbstractButton>
#include <QFileInfo>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include "DialogAnswerer.h"
#include "EngineTestSupport.h"
#include "LogCapture.h"
#include "RavixTest.h"
#include "StationTestSupport.h"
#include "StreamService.h"
#include "audio/devices/Recorder.h"
#include "core/CommandLineArgs.h"
#include "core/EncoderCodec.h"
#include "core/SettingsManager.h"
#include "player/DeckWidget.h"
#include "player/PlayerWindow.h"
#include "remote/MIDICommandHandler.h"
#include "ui/main/MainWindow.h"
#include "ui/widgets/FloatSlider.h"
#include "ui/widgets/MixerWindow.h"
#include "ui/widgets/SliderSpinBoxWidget.h"
#include "ui/widgets/StreamerWidget.h"

namespace {

// Upper bounds, not fixed delays: the QTRY macros go on as soon as their condition holds, so a
// generous value costs time only in a failing run.
constexpr int kConnectWaitMs = 15000;
constexpr int kRecordingWaitMs = 10000;
// The loop in freshConfigurationBindsEveryCommandInOrder() indexes both the handler's list and the
// expected table up to this count. A new command needs a row there, a new count here and a second
// look at the positions 2, 5, 14 and 31 used after the loop.
constexpr int kCommandCount = 32;

SettingsManager* settings()
{
    return SettingsManager::instance();
}

DeckWidget* deck(PlayerWindow* player, int deckIndex)
{
    // Matches on the deck's own index rather than its place among the children, so the result does
    // not depend on the order in which the decks were created. An index that no deck has gives
    // null.
    for (DeckWidget* candidate : player->findChildren<DeckWidget*>()) {
        if (candidate->getDeckIndex() == deckIndex) {
            return candidate;
        }
    }
    return nullptr;
}

QWidget* boundWidget(MainWindow* window, const QString& commandName)
{
    // The comparison is exact, case included, and the first match wins. An unknown name gives
    // null, so callers check the result before they click.
    for (const MIDICommandHandler::MIDICommand& command : window->midiCommandHandler()->commands()) {
        if (command.commandName == commandName) {
            return command.widget;
        }
    }
    return nullptr;
}

} // namespace

// The main window's MIDI bindings read back from the handler's list: which command drives
// which control, in which order, and what a stored list with unknown names binds. There is no
// MIDI device here: the tests click the bound widgets, as the handler does for a learned
// message. The live toggle takes a station on the shared icecast2 live; the recording toggle
// records from input 1 on a JACK server of the fixture.
class MainWindowMidiTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void freshConfigurationBindsEveryCommandInOrder();
    void storedListBindsOnlyExactNamesOnce();
    void liveToggleTakesAStationLiveAndOffline();
    void recordingToggleStartsAndStopsARecording();

private:
    // Declared before the window, so it is destroyed after it: members go in reverse order.
    std::unique_ptr<RavixTest::DialogAnswerer> m_answerer;
    std::unique_ptr<MainWindow> m_window;
    QTemporaryDir m_recordings;
};

void MainWindowMidiTest::initTestCase()
{
    const QString server = EngineTest::duplexServer();
    if (server.isEmpty()) {
        // The skip keeps the tests from running but leaves m_answerer and m_window empty. Qt Test
        // still calls cleanupTestCase(), which therefore has to cope with both being null.
        QSKIP("Runs under CTest, which starts the JACK servers");
    }
    QVERIFY(m_recordings.isValid());
    EngineTest::useServer(server);
    // The answerer exists before the window, so that it is in place for a box the constructor
    // might open.
    m_answerer = std::make_unique<RavixTest::DialogAnswerer>();
    m_window = std::make_unique<MainWindow>(CommandLineArgs());
    m_window->cancelNoServersShot();
    SettingsManager::AudioSettings audio = settings()->audioSettings;
    audio.input1.deviceName = EngineTest::jackDeviceName();
    audio.sampleRate = 48000;
    settings()->audioSettings = audio;
    bool isBuilt = false;
    // The result is checked without turning the event loop, so the chain has to report through the
    // callback before the slot returns.
    m_window->setupAudioProcessingChainSlot(audio, [&isBuilt](bool success) { isBuilt = success; });
    QVERIFY(isBuilt);
    // Boxes from the set-up are dropped here. From now on a box stays recorded until
    // cleanupTestCase() checks for it.
    m_answerer->clear();
}

void MainWindowMidiTest::cleanupTestCase()
{
    // The window goes first, so that a box shown during its destruction is still counted by the
    // check below.
    m_window.reset();
    if (m_answerer) {
        // value(0) gives a default entry for an empty list, so the message can be formed even when
        // there is no dialog to quote.
        QVERIFY2(m_answerer->dialogs().isEmpty(), qPrintable(m_answerer->dialogs().value(0).text));
    }
}

void MainWindowMidiTest::freshConfigurationBindsEveryCommandInOrder()
{
    MixerWindow* mixer = m_window->mixerWindow();
    PlayerWindow* player = m_window->playerWindow();
    DeckWidget* deckA = deck(player, 0);
    DeckWidget* deckB = deck(player, 1);
    // Checked before the table is built, because its rows call methods on both decks.
    QVERIFY(deckA && deckB);
    const auto formButton = [this](const char* name) {
        return static_cast<QWidget*>(m_window->findChild<QPushButton*>(QLatin1String(name)));
    };
    // nullptr: one of the two hidden toggle buttons, checked below.
    const QList<QPair<QString, QWidget*>> expected = {
        {QStringLiteral("Connect all Stations"), formButton("goLiveButton")},
        {QStringLiteral("Disconnect all Stations"), formButton("goOfflineButton")},
        {QStringLiteral("Connect/Disconnect all Stations"), nullptr},
        {QStringLiteral("Start recording"), formButton("startRecordingButton")},
        {QStringLiteral("Stop recording"), formButton("stopRecordingButton")},
        {QStringLiteral("Start/Stop recording"), nullptr},
        {QStringLiteral("Input 1 gain"), mixer->input1GainSlider()},
        {QStringLiteral("Input 2 gain"), mixer->input2GainSlider()},
        {QStringLiteral("Audio Player gain"), mixer->playerGainSlider()},
        {QStringLiteral("RAVIX Link gain"), mixer->ravixLinkGainSlider()},
        {QStringLiteral("Streaming gain"), mixer->streamingGainSlider()},
        {QStringLiteral("Recording gain"), mixer->recordingGainSlider()},
        {QStringLiteral("Monitor gain"), mixer->monitorGainSlider()},
        {QStringLiteral("Master gain"), mixer->masterGainSlider()},
        {QStringLiteral("Crossfader"), mixer->crossFaderSlider()},
        {QStringLiteral("Mute/Unmute input 1"), mixer->input1MuteButton()},
        {QStringLiteral("Mute/Unmute input 2"), mixer->input2MuteButton()},
        {QStringLiteral("Mute/Unmute Audio Player"), mixer->playerMuteButton()},
        {QStringLiteral("Mute/Unmute RAVIX Link"), mixer->ravixLinkMuteButton()},
        {QStringLiteral("Mute/Unmute Streaming"), mixer->streamingMuteButton()},
        {QStringLiteral("Mute/Unmute Recording"), mixer->recordingMuteButton()},
        {QStringLiteral("Mute/Unmute Monitor"), mixer->monitorMuteButton()},
        {QStringLiteral("Deck A Play/Pause"), deckA->getPlayPauseButton()},
        {QStringLiteral("Deck A Stop"), deckA->getStopButton()},
        {QStringLiteral("Deck A Volume"), deckA->getVolumeSlider()},
        {QStringLiteral("Deck A Live"), deckA->getOnAirButton()},
        {QStringLiteral("Deck B Play/Pause"), deckB->getPlayPauseButton()},
        {QStringLiteral("Deck B Stop"), deckB->getStopButton()},
        {QStringLiteral("Deck B Volume"), deckB->getVolumeSlider()},
        {QStringLiteral("Deck B Live"), deckB->getOnAirButton()},
        {QStringLiteral("Start/Stop Show"), player->getShowPlayStopButton()},
        {QStringLiteral("Audio Player Crossfader"), player->getCrossfaderSlider()},
    };
    const QList<MIDICommandHandler::MIDICommand>& commands = m_window->midiCommandHandler()->commands();
    // A wrong size ends the test here, before at(index) could run past the end of the list.
    QCOMPARE(commands.size(), kCommandCount);
    for (int index = 0; index < kCommandCount; ++index) {
        const MIDICommandHandler::MIDICommand& command = commands.at(index);
        // Name and widget are compared position by position, so two swapped commands fail although
        // both are present.
        QCOMPARE(command.commandName, expected.at(index).first);
        if (expected.at(index).second) {
            QVERIFY2(command.widget == expected.at(index).second, qPrintable(command.commandName));
        } else {
            // The toggles: buttons of their own, without parent and never shown.
            auto* button = qobject_cast<QPushButton*>(command.widget);
            QVERIFY2(button && !button->parent() && !button->isVisible(), qPrintable(command.commandName));
        }
        // Disabled until the operator enables and teaches them.
        QVERIFY(!command.isEnabled);
    }
    // The loop checks each toggle by itself; this rules out one button bound to both the live and
    // the recording command.
    QVERIFY(commands.at(2).widget != commands.at(5).widget);
    // The stored name at 14 is plain "Crossfader", so its display name has to tell it from the
    // player's crossfader at 31.
    QCOMPARE(commands.at(14).displayName, QStringLiteral("Mixer Crossfader"));
    QCOMPARE(commands.at(31).displayName, QStringLiteral("Audio Player Crossfader"));
}

void MainWindowMidiTest::storedListBindsOnlyExactNamesOnce()
{
    // A reference into the singleton: the edits below are what the second window finds as its
    // stored list.
    QList<MIDICommandHandler::MIDICommand>& stored = settings()->midiControlSettings.MIDICommands;
    const int deckAStop = settings()->findMIDICommandIndex(QStringLiteral("Deck A Stop"));
    QVERIFY(deckAStop >= 0);
    // Taking the entry out and appending it under a lower-case name keeps the stored length, while
    // the exact name "Deck A Stop" is gone.
    MIDICommandHandler::MIDICommand caseVariant = stored.takeAt(deckAStop);
    caseVariant.commandName = QStringLiteral("deck a stop");
    stored.append(caseVariant);
    // The index is looked up after the removal, which moved later entries down by one. This
    // appends a second "Deck B Stop".
    stored.append(stored.at(settings()->findMIDICommandIndex(QStringLiteral("Deck B Stop"))));

    // Has to exist before the second window is built, since binding warnings are logged during
    // construction.
    RavixTest::LogCapture log;
    std::unique_ptr<MainWindow> window = std::make_unique<MainWindow>(CommandLineArgs());
    window->cancelNoServersShot();
    QStringList names;
    for (const MIDICommandHandler::MIDICommand& command : window->midiCommandHandler()->commands()) {
        names.append(command.commandName);
    }
    window.reset();
    // The window is destroyed and the defaults are restored before the first check: a failing
    // check returns at once and would otherwise leave the edited list to the following tests.
    settings()->setDefaultMIDICommands();

    QVERIFY(log.hasMessage(QtWarningMsg, QStringLiteral("MIDI command \"Deck A Stop\" not found in commandList")));
    // 32 commands less the one without an exact match make 31. Neither the lower-case entry nor
    // the second "Deck B Stop" adds to that.
    QCOMPARE(names.size(), kCommandCount - 1);
    QVERIFY(!names.contains(QStringLiteral("Deck A Stop")));
    QVERIFY(!names.contains(QStringLiteral("deck a stop")));
    QCOMPARE(names.count(QStringLiteral("Deck B Stop")), 1);
}

void MainWindowMidiTest::liveToggleTakesAStationLiveAndOffline()
{
    RavixTest::StreamService icecast;
    QVERIFY2(icecast.readShared(), qPrintable(icecast.errorText()));
    settings()->servers = {StationTest::icecastServer(QStringLiteral("Local"),
                                                      icecast.intValue(QStringLiteral("ICECAST_PORT")),
                                                      icecast.value(QStringLiteral("ICECAST_SOURCE_PASSWORD")),
                                                      QStringLiteral("/midi-toggle"))};
    settings()->encoders = {StationTest::encoder(QStringLiteral("MP3"), EncoderCodec::MP3)};
    // The station refers to its server and encoder by name, so "Local" and "MP3" have to match the
    // two records above.
    settings()->stations = {
        StationTest::station(QStringLiteral("Studio"), QStringLiteral("Local"), QStringLiteral("MP3"))};
    m_window->createStreamerWidgets();
    StreamerWidget* panel = nullptr;
    // The loop has no break, so of several panels with index 0 the last one found is kept.
    for (StreamerWidget* candidate : m_window->findChildren<StreamerWidget*>()) {
        if (candidate->stationIndex() == 0) {
            panel = candidate;
        }
    }
    QVERIFY(panel);
    auto* toggle = qobject_cast<QAbstractButton*>(
        boundWidget(m_window.get(), QStringLiteral("Connect/Disconnect all Stations")));
    QVERIFY(toggle);

    toggle->click();
    // Connecting involves a real server and takes time, hence the wait; the window's live state is
    // awaited separately because it follows the panel.
    QTRY_COMPARE_WITH_TIMEOUT(panel->status(), StreamerWidget::Connected, kConnectWaitMs);
    QTRY_VERIFY(m_window->isLive());
    toggle->click();
    // The same button now takes the station offline. The panel's status has to change within the
    // click, while isLive() may follow later.
    QCOMPARE(panel->status(), StreamerWidget::Offline);
    QTRY_VERIFY(!m_window->isLive());
    // The shared window goes back to having no stations, and its panels are rebuilt to match.
    settings()->servers = {};
    settings()->stations = {};
    m_window->createStreamerWidgets();
}

void MainWindowMidiTest::recordingToggleStartsAndStopsARecording()
{
    SettingsManager::EncoderSettings wav;
    wav.name = QStringLiteral("WAV");
    wav.codec = static_cast<int>(EncoderCodec::WAV);
    settings()->encoders = {wav};
    // The recording finds its encoder by name, so this has to equal the name of the record stored
    // above.
    settings()->recordSettings.encoderName = wav.name;
    settings()->recordSettings.folder = m_recordings.path();
    settings()->recordSettings.fileName = QStringLiteral("midi_%i.wav");
    auto* toggle = qobject_cast<QAbstractButton*>(boundWidget(m_window.get(), QStringLiteral("Start/Stop recording")));
    QVERIFY(toggle);

    toggle->click();
    QCOMPARE(m_window->engine()->recordingStatus(), 1);
    // The name is read while the recording runs and kept, so the file can still be checked after
    // the stop.
    const QString file = m_window->engine()->recorder()->getFileName();
    // Input 1's blocks reach the file: it grows past its header.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(file).size() > 4096, kRecordingWaitMs);
    toggle->click();
    // Starting takes effect within the click, but stopping finishes later, so the status has to be
    // awaited before the file is looked at.
    QTRY_COMPARE_WITH_TIMEOUT(m_window->engine()->recordingStatus(), 0, kRecordingWaitMs);
    QVERIFY(QFileInfo::exists(file));
}

RAVIX_TEST_MAIN(MainWindowMidiTest)
#include "MainWindowMidiTest.moc"
