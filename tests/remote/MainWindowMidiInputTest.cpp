/*
 * Drives a main window through a scripted MIDI backend and checks what incoming messages do to the
 * mixer, the deck player and the stations. A test first has the settings written and then the
 * window created, because bindings and device name must be in the store by then. send puts one
 * event into the script and returns once it has been handled, so the checks after it see the
 * result. The script is shared by the test and the backend that the wrapper's factory makes, so a
 * new one has to be in place before a window is created.
 */
#include <cmath>
#include <functional>
#include <memory>

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include "DialogAnswerer.h"
#include "EngineTestSupport.h"
#include "RavixTest.h"
#include "ScriptedMIDIBackend.h"
#include "StreamService.h"
#include "audio/effects/APGainNode.h"
#include "core/EncoderCodec.h"
#include "core/SettingsManager.h"
#include "player/DeckWidget.h"
#include "player/PlayerWindow.h"
#include "remote/MIDICommandHandler.h"
#include "remote/PortMIDIWrapper.h"
#include "ui/main/MainWindow.h"
#include "ui/widgets/FloatSlider.h"
#include "ui/widgets/MixerWindow.h"
#include "ui/widgets/SliderSpinBoxWidget.h"
#include "ui/widgets/StreamerWidget.h"

namespace {

// Upper limit for a real connection to the streaming server; the retrying check ends as soon as
// the status matches, so a quick connection costs no extra time.
constexpr int kConnectWaitMs = 15000;
// The script's device list and the stored setting both use this name, and the window finds the
// device only if the two agree.
const QString kController = QStringLiteral("Test Controller");

SettingsManager* settings()
{
    return SettingsManager::instance();
}

DeckWidget* deck(PlayerWindow* player, int deckIndex)
{
    // Matches the deck's own index instead of its place among the children, so the order of
    // creation does not matter. Gives null when no deck has the index.
    for (DeckWidget* candidate : player->findChildren<DeckWidget*>()) {
        if (candidate->getDeckIndex() == deckIndex) {
            return candidate;
        }
    }
    return nullptr;
}

// Enables the stored command of that name with a message of its own.
void bind(SettingsManager& store, const QString& name, uint8_t type, uint8_t number)
{
    const int index = store.findMIDICommandIndex(name);
    // Leaves this function before a negative index could reach the list below. The failure is
    // recorded, but the calling code goes on.
    QVERIFY(index >= 0);
    MIDICommandHandler::MIDICommand& command = store.midiControlSettings.MIDICommands[index];
    command.isEnabled = true;
    command.messageType = type;
    command.messageNumber = number;
    // The tests jump from one end of a control to the other and expect it to follow at once, so
    // the value has to count as an absolute position with no takeover phase.
    command.softTakeover = false;
    command.mode = MIDICommandHandler::Absolute;
}

} // namespace

// The MIDI bindings at work in a main window made from a settings file: the scripted backend
// lists "Test Controller", its events go through the wrapper's poll and the queued connection
// to the handler, and the handler drives the mixer, the player and the stations. Input 1 on a
// JACK server of the fixture; the station on the shared icecast2.
class MainWindowMidiInputTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void freshConfigurationOpensTheDeviceAndActsOnNothing();
    void boundCommandsDriveTheWindows();
    void liveToggleTakesAStationOnAndOffAir();
    void closingTheWindowClosesTheDevice();
    void missingDeviceIsReportedOnceAndForgotten();

private:
    std::unique_ptr<MainWindow> makeWindow(const std::function<void(SettingsManager&)>& edit = {});
    // Delivers one event and waits until the backend has handed it over and the queued
    // message has been handled.
    void send(int status, int data1, int data2);

    // Replaced for each window. The backend holds a share of it, so the counters can still be read
    // after the window has closed the device.
    std::shared_ptr<ScriptedMIDIBackend::Script> m_script;
    // Null until initTestCase has got past its check for the JACK server, hence the test for null
    // in cleanup.
    std::unique_ptr<RavixTest::DialogAnswerer> m_answerer;
    std::unique_ptr<MainWindow> m_window;
};

void MainWindowMidiInputTest::initTestCase()
{
    const QString server = EngineTest::duplexServer();
    if (server.isEmpty()) {
        QSKIP("Runs under CTest, which starts the JACK servers");
    }
    EngineTest::useServer(server);
    m_answerer = std::make_unique<RavixTest::DialogAnswerer>();
    // The lambda reads m_script when the wrapper asks for a backend, not now, so a window gets
    // whichever script was set last before its creation.
    PortMIDIWrapper::setBackendFactory([this] { return std::make_unique<ScriptedMIDIBackend>(m_script); });
}

void MainWindowMidiInputTest::cleanupTestCase()
{
    // The factory captured this object, so it is taken out before the object goes away.
    PortMIDIWrapper::setBackendFactory({});
}

void MainWindowMidiInputTest::cleanup()
{
    // The window goes first: a dialog raised while it is torn down is then wiped with the rest and
    // does not count in the next test.
    m_window.reset();
    if (m_answerer) {
        m_answerer->clear();
    }
}

std::unique_ptr<MainWindow> MainWindowMidiInputTest::makeWindow(const std::function<void(SettingsManager&)>& edit)
{
    m_script = std::make_shared<ScriptedMIDIBackend::Script>();
    ScriptedMIDIBackend::Device device;
    device.name = kController.toUtf8();
    m_script->devices = {device};
    EngineTest::writeSettings([&](SettingsManager& store) {
        EngineTest::selectJackDevices(store, false);
        store.midiControlSettings.deviceName = kController;
        // Runs last, so a test can add to the defaults above or override them. The default
        // argument is an empty function, and calling that would throw.
        if (edit) {
            edit(store);
        }
    });
    return EngineTest::createMainWindow();
}

void MainWindowMidiInputTest::send(int status, int data1, int data2)
{
    // Taken before the delivery, so that a higher count later proves a read that could already see
    // the event.
    const int readsBefore = m_script->readCalls;
    m_script->deliver(status, data1, data2);
    QTRY_VERIFY(m_script->pending.empty() && m_script->readCalls > readsBefore);
    // The poll has emitted; the queued message is handled on the next turn of the loop.
    QCoreApplication::processEvents();
}

void MainWindowMidiInputTest::freshConfigurationOpensTheDeviceAndActsOnNothing()
{
    m_window = makeWindow();
    // The one listed device has id 0, and the single entry also shows that it was opened only
    // once.
    QCOMPARE(m_script->openedIds, QList<int>{0});
    QCOMPARE(m_window->portMidiWrapper()->state(), PortMIDIWrapper::DeviceOpen);
    QCOMPARE(m_window->midiCommandHandler()->commands().size(), 32);

    SliderSpinBoxWidget* gain = m_window->mixerWindow()->input1GainSlider();
    QPushButton* mute = m_window->mixerWindow()->input1MuteButton();
    const double gainBefore = gain->value();
    const bool muteBefore = mute->isChecked();
    // Every command's default number, as control change and as NOTE ON, on two channels.
    for (int number = 1; number <= 32; ++number) {
        // 0xB0 is control change and 0x90 NOTE ON, both on channel 1; 0xB5 is control change on
        // channel 6. With values 0 and 127 this makes 32 * 3 * 2 = 192 events.
        for (int status : {0xB0, 0x90, 0xB5}) {
            m_script->deliver(status, number, 0);
            m_script->deliver(status, number, 127);
        }
    }
    QTRY_VERIFY(m_script->pending.empty());
    // An empty queue only shows that the backend has handed the events over. The pause lets the
    // queued messages reach the handler before the checks that nothing moved.
    QTest::qWait(100);
    QCOMPARE(gain->value(), gainBefore);
    QCOMPARE(mute->isChecked(), muteBefore);
    QCOMPARE(m_window->isLive(), false);
    QCOMPARE(m_window->engine()->recordingStatus(), 0);
}

void MainWindowMidiInputTest::boundCommandsDriveTheWindows()
{
    // Each binding has a number of its own, so a message can reach only one of the four commands.
    m_window = makeWindow([](SettingsManager& store) {
        bind(store, MIDICmd::Input1Gain, 0xB0, 7);
        bind(store, MIDICmd::DeckALive, 0x90, 26);
        bind(store, MIDICmd::AudioPlayerCrossfader, 0xB0, 32);
        bind(store, MIDICmd::Crossfader, 0xB0, 13);
    });
    MixerWindow* mixer = m_window->mixerWindow();
    PlayerWindow* player = m_window->playerWindow();

    SliderSpinBoxWidget* gain = mixer->input1GainSlider();
    auto* input1 = m_window->engine()->node<APGainNode>(QStringLiteral("input1 gain"));
    QVERIFY(input1);
    // The values 0 to 127 spread evenly over -18 to 18 dB. 64 lies just past the middle: 36 * 64 /
    // 127 is about 18.14, which gives 0.14 dB and not 0.
    const QList<std::pair<int, double>> gains = {{0, -18.0}, {64, -18.0 + 36.0 * 64 / 127.0}, {127, 18.0}};
    for (const auto& [value, dB] : gains) {
        send(0xB0, 7, value);
        QCOMPARE(gain->value(), dB);
        // The setting and the node follow the gain control's announced value, in single
        // precision.
        const double stored = settings()->mixerSettings.input1Gain;
        QVERIFY2(qAbs(stored - dB) < 0.01, qPrintable(QString::number(stored)));
        QTRY_VERIFY(qAbs(input1->getLinearGain() - std::pow(10.0, stored / 20.0)) < 1e-5);
    }

    DeckWidget* deckA = deck(player, 0);
    QVERIFY(deckA);
    // Each NOTE ON flips the state, so the test compares with the state it found and a second note
    // brings that state back.
    const bool onAir = deckA->isOnAir();
    send(0x90, 26, 100);
    QCOMPARE(deckA->isOnAir(), !onAir);
    send(0x90, 26, 100);
    QCOMPARE(deckA->isOnAir(), onAir);

    send(0xB0, 32, 127);
    FloatSlider* deckFader = player->getCrossfaderSlider();
    QCOMPARE(deckFader->floatValue(), deckFader->floatMaximum());
    auto* deckBGain = m_window->engine()->node<APGainNode>(QStringLiteral("deck B crossfade gain"));
    QVERIFY(deckBGain);
    // With the fader at its upper end deck B passes at full level, a factor of 1.0.
    QTRY_COMPARE(deckBGain->getLinearGain(), 1.0);

    // Without input 2 the mixer's crossfader is disabled through its group: not driven.
    const float crossfade = mixer->crossFaderSlider()->floatValue();
    QVERIFY(!mixer->crossFaderSlider()->isEnabled());
    send(0xB0, 13, 0);
    QCOMPARE(mixer->crossFaderSlider()->floatValue(), crossfade);
    // The same message is sent again once the control is enabled. That it now moves the fader to
    // -100 shows that the binding worked and that the disabled state held it back before.
    mixer->setCrossFaderEnabled(true);
    send(0xB0, 13, 0);
    QCOMPARE(mixer->crossFaderSlider()->floatValue(), -100.0F);
    QVERIFY(m_answerer->dialogs().isEmpty());
}

void MainWindowMidiInputTest::liveToggleTakesAStationOnAndOffAir()
{
    RavixTest::StreamService icecast;
    QVERIFY2(icecast.readShared(), qPrintable(icecast.errorText()));
    m_window = makeWindow([&icecast](SettingsManager& store) {
        bind(store, MIDICmd::ConnectDisconnectAllStations, 0xB0, 3);
        bind(store, MIDICmd::ConnectAllStations, 0xB0, 1);
        SettingsManager::ServerSettings server;
        server.name = QStringLiteral("Local");
        server.serverType = 1;
        server.address = QStringLiteral("127.0.0.1");
        server.port = static_cast<quint32>(icecast.intValue(QStringLiteral("ICECAST_PORT")));
        server.user = QStringLiteral("source");
        server.password = icecast.value(QStringLiteral("ICECAST_SOURCE_PASSWORD"));
        server.mountpoint = QStringLiteral("/midi-input");
        store.servers = {server};
        SettingsManager::EncoderSettings mp3;
        mp3.name = QStringLiteral("MP3");
        mp3.codec = static_cast<int>(EncoderCodec::MP3);
        store.encoders = {mp3};
        SettingsManager::StationSettings station;
        station.name = QStringLiteral("Studio");
        // Stations refer to their server and encoder by name, so these must equal the names set
        // above.
        station.serverName = server.name;
        station.encoderName = mp3.name;
        station.isEnabled = true;
        store.stations = {station};
    });
    const QList<StreamerWidget*> panels = m_window->findChildren<StreamerWidget*>();
    QCOMPARE(panels.size(), 1);
    StreamerWidget* panel = panels.first();

    // Value 127 takes the station on air here, and value 0 of the same controller takes it off at
    // the end.
    send(0xB0, 3, 127);
    QTRY_COMPARE_WITH_TIMEOUT(panel->status(), StreamerWidget::Connected, kConnectWaitMs);
    QTRY_VERIFY(m_window->isLive());

    // Every station is on air: "Connect all Stations" is disabled and does nothing.
    auto* goLive = m_window->findChild<QPushButton*>(QStringLiteral("goLiveButton"));
    QVERIFY(goLive);
    // The button has to be disabled before the message goes out, or a click count of zero would
    // prove nothing.
    QTRY_VERIFY(!goLive->isEnabled());
    QSignalSpy goLiveClicks(goLive, &QPushButton::clicked);
    send(0xB0, 1, 127);
    QCOMPARE(goLiveClicks.size(), 0);

    send(0xB0, 3, 0);
    QCOMPARE(panel->status(), StreamerWidget::Offline);
    QTRY_VERIFY(!m_window->isLive());
}

void MainWindowMidiInputTest::closingTheWindowClosesTheDevice()
{
    m_window = makeWindow();
    QCOMPARE(m_script->openStreams, 1);
    // Creating the window may already have counted some of these calls, so only the difference
    // made by closing is checked.
    const int terminationsBefore = m_script->terminateCalls;
    // Closes without destroying the window, so that it can still be asked for its wrapper
    // afterwards.
    m_window->close();
    QCOMPARE(m_script->closedStreams, 1);
    QCOMPARE(m_script->terminateCalls, terminationsBefore + 1);
    QCOMPARE(m_window->portMidiWrapper(), nullptr);
}

void MainWindowMidiInputTest::missingDeviceIsReportedOnceAndForgotten()
{
    m_window = makeWindow();
    m_window.reset();
    m_answerer->clear();
    // Swapped only after the first window is gone. The new window is created directly below, since
    // makeWindow would list the device again.
    m_script = std::make_shared<ScriptedMIDIBackend::Script>(); // lists nothing
    EngineTest::writeSettings([](SettingsManager& store) {
        EngineTest::selectJackDevices(store, false);
        store.midiControlSettings.deviceName = kController;
    });
    m_window = EngineTest::createMainWindow();
    QTRY_COMPARE(m_answerer->dialogs().size(), 1);
    const RavixTest::DialogAnswerer::Dialog box = m_answerer->dialogs().first();
    QCOMPARE(box.title, QStringLiteral("Warning"));
    QCOMPARE(box.text, QStringLiteral("MIDI device Test Controller could not be found."));
    QCOMPARE(box.icon, QMessageBox::Warning);
    // The stored name is reset, so a later start has no missing device to look for.
    QCOMPARE(settings()->midiControlSettings.deviceName, QStringLiteral("None"));
    QVERIFY(m_script->openedIds.isEmpty());
    // Leaves time for a second report to show up before the dialogs are counted again.
    QTest::qWait(200);
    QCOMPARE(m_answerer->dialogs().size(), 1);
}

RAVIX_TEST_MAIN(MainWindowMidiInputTest)
#include "MainWindowMidiInputTest.moc"
