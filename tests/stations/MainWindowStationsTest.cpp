#include <algorithm>
#include <memory>

#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QApplication>
#include <QCloseEvent>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QUdpSocket>
#include <QtTest>

#include "DialogAnswerer.h"
#include "ThreadStartRefusal.h"
#include "LogCapture.h"
#include "RavixTest.h"
#include "StationTestSupport.h"
#include "StreamService.h"
#include "core/CommandLineArgs.h"
#include "encoders/Encoder.h"
#include "link/RavixSourceServer.h"
#include "player/PlayerWindow.h"
#include "streaming/Streamer.h"
#include "ui/dialogs/EffectsWindow.h"
#include "ui/dialogs/SettingsWindow.h"
#include "ui/dialogs/StreamerWindow.h"

using namespace StationTest;

namespace {

constexpr int kConnectTimeoutMs = 15000;

using Dialogs = QList<RavixTest::DialogAnswerer::Dialog>;

// The message boxes among the answered dialogs: a manager opened from a box's button is a
// dialog without text or buttons of its own.
Dialogs boxesOnly(const Dialogs& dialogs)
{
    Dialogs boxes;
    for (const RavixTest::DialogAnswerer::Dialog& dialog : dialogs) {
        if (!dialog.text.isEmpty() || !dialog.buttonTexts.isEmpty()) {
            boxes.append(dialog);
        }
    }
    return boxes;
}

QStringList texts(const Dialogs& dialogs)
{
    QStringList result;
    for (const RavixTest::DialogAnswerer::Dialog& dialog : boxesOnly(dialogs)) {
        result.append(dialog.text);
    }
    return result;
}

} // namespace

// The stations as a group in one window whose graph is the playback-only chain (no audio
// device): the panels built from the station list, the title, the refusals of going live and
// of a station's set-up, and going live and offline against the shared icecast2 of the test
// fixture. The boxes are recorded and answered by the dialog answerer.
class MainWindowStationsTest : public QObject
{
    Q_OBJECT

public:
    explicit MainWindowStationsTest(RavixTest::StreamService* icecast)
        : m_icecast(icecast)
    {
    }

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void emptyStationListGivesOneFixedPanel();
    void customTitleReplacesTheProgramName();
    void setupRefusals_data();
    void setupRefusals();
    void encoderThreadThatCannotStartRefusesTheStation();
    void serverUsedTwiceRefusesGoingLive();
    void disabledStationIsSetUpButNotStarted();
    void goingLiveAgainStartsOnlyOfflineStations();
    void refusedStationDoesNotHoldTheNextOne();
    void connectClickedStartsADisabledStation();
    void disabledStationOnAirKeepsTheProgramLive();
    void stationPollLocksTheAudioSettingsWhileLive();
    void stationTableFitsTheScreen();
    void linkStationGoesOnlineWithItsHello();
    void encodedBlocksReachOnlyStreamingStations();
    void rebuildingTheListStopsLiveStations();
    void tlsToleranceReachesTheStreamer_data();
    void tlsToleranceReachesTheStreamer();
    void wrappedPortIsNeverReached();
    // Closes the shared window: the last slot.
    void closedWindowShowsNoStationBox();

private:
    // Applies the records like the station manager does: the panels are built anew.
    void applyStations(const QList<SettingsManager::StationSettings>& stations);
    QString mount(const QString& name) const;
    void goLive();
    void goOffline();

    QTemporaryDir m_instance;
    RavixTest::StreamService* m_icecast = nullptr;
    int m_tlsRun = 0;
    int m_port = 0;
    QString m_password;
    std::unique_ptr<RavixTest::DialogAnswerer> m_answerer;
    std::unique_ptr<MainWindow> m_window;
};

void MainWindowStationsTest::initTestCase()
{
    QVERIFY(m_instance.isValid());
    QVERIFY2(m_icecast != nullptr && !m_icecast->value(QStringLiteral("ICECAST_PORT")).isEmpty(),
             m_icecast ? qPrintable(m_icecast->errorText()) : "no icecast2");
    m_port = m_icecast->intValue(QStringLiteral("ICECAST_PORT"));
    m_password = m_icecast->value(QStringLiteral("ICECAST_SOURCE_PASSWORD"));
    m_answerer = std::make_unique<RavixTest::DialogAnswerer>();
    CommandLineArgs args;
    args.instanceDirectory = m_instance.path();
    args.newConfig = true;
    m_window = std::make_unique<MainWindow>(args);
    m_window->cancelNoServersShot();
}

void MainWindowStationsTest::cleanupTestCase()
{
    m_window.reset();
}

void MainWindowStationsTest::init()
{
    settings()->servers = {icecastServer(QStringLiteral("Main"), m_port, m_password, mount(QStringLiteral("main"))),
                           icecastServer(QStringLiteral("Second"), m_port, m_password, mount(QStringLiteral("second")))};
    settings()->encoders = {encoder(QStringLiteral("MP3"), EncoderCodec::MP3)};
    settings()->miscSettings.customWindowTitle.clear();
    m_answerer->setAnswerDelayMs(0);
    m_answerer->clear();
}

void MainWindowStationsTest::cleanup()
{
    goOffline();
    applyStations({station(QStringLiteral("Studio"), QString(), QString())});
}

void MainWindowStationsTest::applyStations(const QList<SettingsManager::StationSettings>& stations)
{
    settings()->stations = stations;
    emit m_window->streamerWindow()->streamerSettingsChangedSignal();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A mount of its own per test: icecast2 may hold the previous test's mount a moment longer.
QString MainWindowStationsTest::mount(const QString& name) const
{
    return QStringLiteral("/stations-%1-%2").arg(QLatin1String(QTest::currentTestFunction()), name);
}

// The buttons as the operator sees them: the station poll enables each within 500 ms.
void MainWindowStationsTest::goLive()
{
    auto* button = m_window->findChild<QPushButton*>(QStringLiteral("goLiveButton"));
    QTRY_VERIFY(button->isEnabled());
    button->click();
}

void MainWindowStationsTest::goOffline()
{
    QMetaObject::invokeMethod(m_window.get(), "on_goOfflineButton_clicked");
}

void MainWindowStationsTest::emptyStationListGivesOneFixedPanel()
{
    applyStations({});
    const QList<StreamerWidget*> stations = panels(*m_window);
    QCOMPARE(stations.size(), 1);
    QCOMPARE(stations.first()->name(), QStringLiteral("Station #1"));
    QVERIFY(stations.first()->serverName().isEmpty());
    QVERIFY(stations.first()->encoderName().isEmpty());
    QVERIFY(stations.first()->isStationEnabled());
    QVERIFY(!stations.first()->findChild<QGroupBox*>(QStringLiteral("streamerGroupBox"))->isCheckable());
    QCOMPARE(settings()->stations.size(), 1);
    QCOMPARE(settings()->stations.first().name, QStringLiteral("Station #1"));

    // Going live with it needs a server chosen.
    goLive();
    QCOMPARE(texts(m_answerer->dialogs()),
             QStringList{QStringLiteral("No server selected for station Station #1.\nPlease select a server before "
                                        "going live.")});
    QVERIFY(stations.first()->isOffline());
}

void MainWindowStationsTest::customTitleReplacesTheProgramName()
{
    emit m_window->settingsWindow()->customWindowTitleSettingsChangedSignal();
    QCOMPARE(m_window->windowTitle(), QStringLiteral("RAVIX 1.2.2"));
    settings()->miscSettings.customWindowTitle = QStringLiteral("Night Radio");
    emit m_window->settingsWindow()->customWindowTitleSettingsChangedSignal();
    QCOMPARE(m_window->windowTitle(), QStringLiteral("Night Radio"));
    settings()->miscSettings.customWindowTitle.clear();
    emit m_window->settingsWindow()->customWindowTitleSettingsChangedSignal();
    QCOMPARE(m_window->windowTitle(), QStringLiteral("RAVIX 1.2.2"));
}

void MainWindowStationsTest::setupRefusals_data()
{
    QTest::addColumn<QList<SettingsManager::ServerSettings>>("servers");
    QTest::addColumn<QList<SettingsManager::EncoderSettings>>("encoders");
    QTest::addColumn<QString>("serverName");
    QTest::addColumn<QString>("encoderName");
    QTest::addColumn<int>("result");
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<QString>("button");

    const auto main = icecastServer(QStringLiteral("Main"), m_port, m_password, mount(QStringLiteral("refusals")));
    auto webrtc = main;
    webrtc.serverType = 3;
    auto wav = encoder(QStringLiteral("WAV"), EncoderCodec::WAV);
    auto codec9 = encoder(QStringLiteral("X"), EncoderCodec::MP3);
    codec9.codec = 9;
    const QList<SettingsManager::EncoderSettings> mp3 = {encoder(QStringLiteral("MP3"), EncoderCodec::MP3)};

    QTest::newRow("no server at all") << QList<SettingsManager::ServerSettings>{} << mp3 << QStringLiteral("Main") << QStringLiteral("MP3") << 14
                                      << QStringList{QStringLiteral("In order to go live you need to add a server in "
                                                                    "the Server Manager first.\n")}
                                      << QStringLiteral("Open Server Manager");
    QTest::newRow("no encoder at all") << QList<SettingsManager::ServerSettings>{main}
                                       << QList<SettingsManager::EncoderSettings>{} << QStringLiteral("Main") << QStringLiteral("MP3") << 15
                                       << QStringList{QStringLiteral("No encoders available.\nPlease add an encoder "
                                                                     "first.")}
                                       << QStringLiteral("Open Encoder Manager");
    QTest::newRow("no server chosen") << QList<SettingsManager::ServerSettings>{main} << mp3 << QString() << QStringLiteral("MP3") << 14
                                      << QStringList{QStringLiteral("No server selected for station Studio.\nPlease "
                                                                    "select a server before going live.")}
                                      << QStringLiteral("Open Station Manager");
    QTest::newRow("WAV encoder") << QList<SettingsManager::ServerSettings>{main}
                                 << QList<SettingsManager::EncoderSettings>{wav} << QStringLiteral("Main") << QStringLiteral("WAV") << 12
                                 << QStringList{QStringLiteral("The encoder \"WAV\" uses the WAV codec which can only be "
                                                               "used for recording, not for streaming.\nPlease select "
                                                               "a different encoder for station Studio.")}
                                 << QStringLiteral("Open Station Manager");
    QTest::newRow("encoder name without record")
        << QList<SettingsManager::ServerSettings>{main} << mp3 << QStringLiteral("Main") << QStringLiteral("X") << 12
        << QStringList{QStringLiteral("Failed to setup encoder X for Station Studio.")} << QStringLiteral("OK");
    QTest::newRow("codec 9") << QList<SettingsManager::ServerSettings>{main}
                             << QList<SettingsManager::EncoderSettings>{codec9} << QStringLiteral("Main") << QStringLiteral("X") << 12
                             << QStringList{QStringLiteral("Encoder X contains invalid codec"),
                                            QStringLiteral("Failed to setup encoder X for Station Studio.")}
                             << QStringLiteral("OK");
    // Values the codec would refuse or quietly replace: one box naming station, encoder and field.
    const auto encoderRefusal = [](const QString& field) {
        return QStringList{QStringLiteral("Encoder V of Station Studio has %1, which its codec does not accept.\n"
                                          "Please correct the encoder settings.")
                               .arg(field)};
    };
    const auto encoderRow = [&](const char* row, const SettingsManager::EncoderSettings& record, const QString& field) {
        QTest::newRow(row) << QList<SettingsManager::ServerSettings>{main}
                           << QList<SettingsManager::EncoderSettings>{record} << QStringLiteral("Main")
                           << QStringLiteral("V") << 12 << encoderRefusal(field) << QStringLiteral("OK");
    };
    auto badOpus = encoder(QStringLiteral("V"), EncoderCodec::Opus);
    badOpus.opus.quality = 99;
    encoderRow("Opus quality 99", badOpus, QStringLiteral("quality 99"));
    auto vorbisAt1Hz = encoder(QStringLiteral("V"), EncoderCodec::Vorbis);
    vorbisAt1Hz.vorbis.sampleRate = 1;
    encoderRow("Vorbis at 1 Hz", vorbisAt1Hz, QStringLiteral("sample rate 1 Hz"));
    auto flacAt1Hz = encoder(QStringLiteral("V"), EncoderCodec::FLAC);
    flacAt1Hz.flac.sampleRate = 1;
    encoderRow("FLAC at 1 Hz", flacAt1Hz, QStringLiteral("sample rate 1 Hz"));
    auto mp3At0 = encoder(QStringLiteral("V"), EncoderCodec::MP3);
    mp3At0.mp3.bitRate = 0;
    encoderRow("MP3 at 0 kbit/s", mp3At0, QStringLiteral("bit rate 0 kbit/s"));
    auto mp3Quality = encoder(QStringLiteral("V"), EncoderCodec::MP3);
    mp3Quality.mp3.quality = 12;
    encoderRow("MP3 quality 12", mp3Quality, QStringLiteral("quality 12"));
    auto vorbisQuality = encoder(QStringLiteral("V"), EncoderCodec::Vorbis);
    vorbisQuality.vorbis.vbrQuality = 5.0f;
    encoderRow("Vorbis VBR quality 5", vorbisQuality, QStringLiteral("VBR quality 5"));

    // Server values a client cannot use: one box naming station, server and the range.
    const auto serverRow = [&](const char* row, const SettingsManager::ServerSettings& record, const QString& reason) {
        QTest::newRow(row) << QList<SettingsManager::ServerSettings>{record} << mp3 << QStringLiteral("Main")
                           << QStringLiteral("MP3") << 12
                           << QStringList{QStringLiteral("Server Main of Station Studio cannot be used: %1").arg(reason)}
                           << QStringLiteral("OK");
    };
    for (const quint32 port : {0u, 65536u, 70000u, static_cast<quint32>(-1)}) {
        auto record = main;
        record.port = port;
        serverRow(qPrintable(QStringLiteral("Icecast port %1").arg(port)), record,
                  QStringLiteral("port %1 is outside the range 1 to 65535.").arg(port));
    }
    auto shoutcastTop = main;
    shoutcastTop.serverType = 2;
    shoutcastTop.port = 65535;
    serverRow("Shoutcast port 65535", shoutcastTop,
              QStringLiteral("port 65535 is outside the range 1 to 65534. Shoutcast takes the source on the port "
                             "plus one."));
    auto linkTooHigh = main;
    linkTooHigh.serverType = 4;
    linkTooHigh.port = 70000;
    serverRow("Link port 70000", linkTooHigh, QStringLiteral("port 70000 is outside the range 1 to 65535."));
    for (const QString& mountpoint : {QString(), QStringLiteral("/"), QStringLiteral(" ")}) {
        auto record = main;
        record.mountpoint = mountpoint;
        serverRow(qPrintable(QStringLiteral("Icecast mount \"%1\"").arg(mountpoint)), record,
                  QStringLiteral("it has no mount point."));
    }
    QTest::newRow("WebRTC server alone") << QList<SettingsManager::ServerSettings>{webrtc} << mp3 << QStringLiteral("Main") << QStringLiteral("MP3")
                                         << 12
                                         << QStringList{QStringLiteral("Failed to setup server Main for Station Studio")}
                                         << QStringLiteral("OK");
    QTest::newRow("WebRTC, then Icecast of the same name")
        << QList<SettingsManager::ServerSettings>{webrtc, main} << mp3 << QStringLiteral("Main") << QStringLiteral("MP3") << 0 << QStringList()
        << QString();
}

void MainWindowStationsTest::setupRefusals()
{
    QFETCH(QList<SettingsManager::ServerSettings>, servers);
    QFETCH(QList<SettingsManager::EncoderSettings>, encoders);
    QFETCH(QString, serverName);
    QFETCH(QString, encoderName);
    QFETCH(int, result);
    QFETCH(QStringList, boxes);
    QFETCH(QString, button);

    settings()->servers = servers;
    settings()->encoders = encoders;
    applyStations({station(QStringLiteral("Studio"), serverName, encoderName)});
    StreamerWidget* studio = panel(*m_window, QStringLiteral("Studio"));
    QVERIFY(studio);

    QCOMPARE(m_window->setupStreamerWidget(studio), result);
    // A box's button may open a modal manager; it must be answered within this row, or it
    // shows up among the next row's boxes.
    QTRY_VERIFY(!QApplication::activeModalWidget());
    const Dialogs shown = boxesOnly(m_answerer->dialogs());
    QCOMPARE(texts(shown), boxes);
    if (!shown.isEmpty()) {
        QVERIFY2(shown.last().buttonTexts.contains(button), qPrintable(shown.last().buttonTexts.join(',')));
    }
    QVERIFY(studio->isOffline());
    // The no-servers box's button opens the Server Manager, which the answerer then closes.
    if (button == QLatin1String("Open Server Manager")) {
        const Dialogs all = m_answerer->dialogs();
        QVERIFY(std::any_of(all.cbegin(), all.cend(),
                            [](const auto& dialog) { return dialog.title == QLatin1String("RAVIX Server Manager"); }));
    }
    if (result == 0) {
        QVERIFY(encoderOf(*m_window, studio) && streamerOf(*m_window, studio) && encoderThreadOf(*m_window, studio));
        QCOMPARE(streamerOf(*m_window, studio)->getServerType(), 1);
        QCOMPARE(encoderThreadOf(*m_window, studio)->objectName(), encoderName);
        QVERIFY(encoderThreadOf(*m_window, studio)->isRunning());
    } else {
        // Nothing half-made stays behind.
        QVERIFY(!encoderOf(*m_window, studio) && !streamerOf(*m_window, studio) && !encoderThreadOf(*m_window, studio));
    }
}

void MainWindowStationsTest::encoderThreadThatCannotStartRefusesTheStation()
{
    // Pins a station started at the limit of threads going on air without its encoder ever
    // running: "On Air", and not a byte sent.
    applyStations({station(QStringLiteral("Studio"), QStringLiteral("Main"), QStringLiteral("MP3"))});
    StreamerWidget* studio = panel(*m_window, QStringLiteral("Studio"));
    QVERIFY(studio);
    {
        const RavixTest::ThreadStartRefusal refusal;
        QVERIFY(refusal.isSet());
        QCOMPARE(m_window->setupStreamerWidget(studio), 12);
    }
    QTRY_VERIFY(!QApplication::activeModalWidget());
    QCOMPARE(texts(boxesOnly(m_answerer->dialogs())),
             QStringList{QStringLiteral("Failed to start encoder MP3 for Station Studio: no thread could be started "
                                        "for it.")});
    QVERIFY(studio->isOffline());
    QVERIFY(!encoderOf(*m_window, studio) && !streamerOf(*m_window, studio) && !encoderThreadOf(*m_window, studio));

    // Once threads start again, the station goes on air.
    m_answerer->clear();
    goLive();
    QTRY_VERIFY_WITH_TIMEOUT(studio->isConnected(), kConnectTimeoutMs);
    QVERIFY(encoderThreadOf(*m_window, studio)->isRunning());
}

void MainWindowStationsTest::serverUsedTwiceRefusesGoingLive()
{
    applyStations({station(QStringLiteral("A"), QStringLiteral("Main"), QStringLiteral("MP3")),
                   station(QStringLiteral("B"), QStringLiteral("Main"), QStringLiteral("MP3"))});
    goLive();
    QCOMPARE(texts(m_answerer->dialogs()),
             QStringList{QStringLiteral("Server Main is used by multiple Stations.\nPlease assure that each Station "
                                        "has a different server assigned in the Station Manager.")});
    for (StreamerWidget* stationPanel : panels(*m_window)) {
        QVERIFY(stationPanel->isOffline());
        QVERIFY(!streamerOf(*m_window, stationPanel));
    }
}

void MainWindowStationsTest::disabledStationIsSetUpButNotStarted()
{
    applyStations({station(QStringLiteral("A"), QStringLiteral("Main"), QStringLiteral("MP3")),
                   station(QStringLiteral("B"), QStringLiteral("Main"), QStringLiteral("MP3"), false),
                   station(QStringLiteral("C"), QString(), QStringLiteral("MP3"), false)});
    goLive();
    StreamerWidget* a = panel(*m_window, QStringLiteral("A"));
    StreamerWidget* b = panel(*m_window, QStringLiteral("B"));
    // The disabled station without a server is set up too, so its problem is reported. Its
    // "Open Station Manager" answer meets the refusal while live once a poll saw A connecting.
    QCOMPARE(texts(m_answerer->dialogs()).value(0),
             QStringLiteral("No server selected for station C.\nPlease select a server before going live."));
    QVERIFY(texts(m_answerer->dialogs()).size() <= 2);
    QVERIFY(streamerOf(*m_window, a) && streamerOf(*m_window, b));
    QTRY_COMPARE_WITH_TIMEOUT(a->status(), StreamerWidget::Connected, kConnectTimeoutMs);
    QCOMPARE(b->status(), StreamerWidget::Offline);
    QCOMPARE(streamerOf(*m_window, b)->getState(), Streamer::Disconnected);
    // The station manager opened; met here, not in the next test.
    const auto isManagerMet = [this] {
        const Dialogs dialogs = m_answerer->dialogs();
        return std::any_of(dialogs.cbegin(), dialogs.cend(), [](const RavixTest::DialogAnswerer::Dialog& dialog) {
            return dialog.title == QStringLiteral("RAVIX Station Manager");
        });
    };
    QTRY_VERIFY_WITH_TIMEOUT(isManagerMet(), 5000);
}

void MainWindowStationsTest::goingLiveAgainStartsOnlyOfflineStations()
{
    applyStations({station(QStringLiteral("A"), QStringLiteral("Main"), QStringLiteral("MP3")),
                   station(QStringLiteral("B"), QStringLiteral("Second"), QStringLiteral("MP3"))});
    StreamerWidget* a = panel(*m_window, QStringLiteral("A"));
    StreamerWidget* b = panel(*m_window, QStringLiteral("B"));
    goLive();
    QTRY_VERIFY_WITH_TIMEOUT(a->isConnected() && b->isConnected(), kConnectTimeoutMs);
    emit b->disconnectClicked();
    QCOMPARE(b->status(), StreamerWidget::Offline);
    QVERIFY(!encoderThreadOf(*m_window, b));

    const QPointer<Streamer> liveStreamer = streamerOf(*m_window, a);
    const QPointer<Encoder> liveEncoder = encoderOf(*m_window, a);
    goLive();
    QVERIFY(m_answerer->dialogs().isEmpty());
    QCOMPARE(streamerOf(*m_window, a), liveStreamer.data());
    QCOMPARE(encoderOf(*m_window, a), liveEncoder.data());
    QVERIFY(a->isConnected());
    QTRY_COMPARE_WITH_TIMEOUT(b->status(), StreamerWidget::Connected, kConnectTimeoutMs);
}

// A refused encoder's box held every station after it off air until someone answered it.
void MainWindowStationsTest::refusedStationDoesNotHoldTheNextOne()
{
    // The codec refuses 500 kbit/s at 8 kHz only when the encoder starts, not in its settings.
    auto refused = encoder(QStringLiteral("Vorbis 500"), EncoderCodec::Vorbis);
    refused.vorbis.encodingMode = 0;
    refused.vorbis.bitRate = 500;
    refused.vorbis.sampleRate = 8000;
    settings()->encoders.append(refused);
    applyStations({station(QStringLiteral("A"), QStringLiteral("Main"), QStringLiteral("Vorbis 500")),
                   station(QStringLiteral("B"), QStringLiteral("Second"), QStringLiteral("MP3"))});
    StreamerWidget* a = panel(*m_window, QStringLiteral("A"));
    StreamerWidget* b = panel(*m_window, QStringLiteral("B"));
    // The box is answered here once B is on air; the answerer's delay only bounds a box that
    // holds B back.
    m_answerer->setAnswerDelayMs(kConnectTimeoutMs);
    QString boxText;
    QTimer watcher;
    watcher.setInterval(20);
    connect(&watcher, &QTimer::timeout, this, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box != nullptr && b->isConnected()) {
            boxText = box->text();
            box->button(QMessageBox::Ok)->click();
        }
    });
    watcher.start();
    goLive();
    watcher.stop();
    QCOMPARE(boxText, QStringLiteral("Failed to initialize encoder Vorbis 500 for Station A."));
    QVERIFY(m_answerer->dialogs().isEmpty());
    QVERIFY(a->isOffline());
    QVERIFY(!encoderOf(*m_window, a) && !streamerOf(*m_window, a));
    QVERIFY(b->isConnected());
}

void MainWindowStationsTest::connectClickedStartsADisabledStation()
{
    applyStations({station(QStringLiteral("A"), QStringLiteral("Main"), QStringLiteral("MP3"), false),
                   station(QStringLiteral("B"), QStringLiteral("Second"), QStringLiteral("MP3"))});
    StreamerWidget* a = panel(*m_window, QStringLiteral("A"));
    QVERIFY(!a->isStationEnabled());
    emit a->connectClicked();
    QTRY_COMPARE_WITH_TIMEOUT(a->status(), StreamerWidget::Connected, kConnectTimeoutMs);
    QCOMPARE(panel(*m_window, QStringLiteral("B"))->status(), StreamerWidget::Offline);
    QVERIFY(m_answerer->dialogs().isEmpty());
}

void MainWindowStationsTest::disabledStationOnAirKeepsTheProgramLive()
{
    applyStations({station(QStringLiteral("A"), QStringLiteral("Main"), QStringLiteral("MP3"), false),
                   station(QStringLiteral("B"), QStringLiteral("Second"), QStringLiteral("MP3"))});
    StreamerWidget* a = panel(*m_window, QStringLiteral("A"));
    auto* goLiveButton = m_window->findChild<QPushButton*>(QStringLiteral("goLiveButton"));
    auto* goOfflineButton = m_window->findChild<QPushButton*>(QStringLiteral("goOfflineButton"));
    auto* updateSongButton = m_window->findChild<QPushButton*>(QStringLiteral("updateSongButton"));
    auto* statusLabel = m_window->playerWindow()->findChild<QLabel*>(QStringLiteral("statusLabel"));
    QVERIFY(statusLabel);
    // As the remote CONNECT STATION does it.
    emit a->connectClicked();
    QTRY_COMPARE_WITH_TIMEOUT(a->status(), StreamerWidget::Connected, kConnectTimeoutMs);

    // Regression: the poll skipped the disabled station, so Disconnect All stayed greyed and a
    // manager's Save took the station off air.
    QTRY_VERIFY(m_window->isLive());
    QVERIFY(goOfflineButton->isEnabled());
    QVERIFY(updateSongButton->isEnabled());
    QVERIFY(m_window->playerWindow()->isDisconnectAllEnabled());
    QVERIFY(!m_window->settingsWindow()->isAudioSettingsEnabled());
    QVERIFY(!m_window->effectsWindow()->isRoutingChangeAllowed());
    QVERIFY(!m_window->streamerWindow()->isSaveButtonEnabled());
    // The counts and Connect All still speak of the enabled station, which is offline.
    QCOMPARE(statusLabel->text(), QStringLiteral("Stations: 0 / 1"));
    QVERIFY(goLiveButton->isEnabled());

    goOfflineButton->click();
    QCOMPARE(a->status(), StreamerWidget::Offline);
    QTRY_VERIFY(!m_window->isLive());
    QVERIFY(!goOfflineButton->isEnabled());
    QVERIFY(m_window->settingsWindow()->isAudioSettingsEnabled());
    QVERIFY(m_window->streamerWindow()->isSaveButtonEnabled());
    QVERIFY(m_answerer->dialogs().isEmpty());
}

void MainWindowStationsTest::stationPollLocksTheAudioSettingsWhileLive()
{
    applyStations({station(QStringLiteral("A"), QStringLiteral("Main"), QStringLiteral("MP3"))});
    StreamerWidget* a = panel(*m_window, QStringLiteral("A"));
    auto* goLiveButton = m_window->findChild<QPushButton*>(QStringLiteral("goLiveButton"));
    auto* goOfflineButton = m_window->findChild<QPushButton*>(QStringLiteral("goOfflineButton"));
    auto* statusLabel = m_window->playerWindow()->findChild<QLabel*>(QStringLiteral("statusLabel"));
    QVERIFY(statusLabel);
    QTRY_COMPARE(statusLabel->text(), QStringLiteral("Stations: 0 / 1"));
    QVERIFY(goLiveButton->isEnabled());

    goLive();
    // The lock held only from the first poll, up to 500 ms after going live.
    QVERIFY(!m_window->settingsWindow()->isAudioSettingsEnabled());
    QVERIFY(!m_window->effectsWindow()->isRoutingChangeAllowed());
    QTRY_COMPARE_WITH_TIMEOUT(a->status(), StreamerWidget::Connected, kConnectTimeoutMs);
    QTRY_COMPARE(statusLabel->text(), QStringLiteral("Stations: 1 / 1"));
    QVERIFY(!m_window->settingsWindow()->isAudioSettingsEnabled());
    QVERIFY(!m_window->effectsWindow()->isRoutingChangeAllowed());
    QVERIFY(!goLiveButton->isEnabled());
    QVERIFY(goOfflineButton->isEnabled());

    goOffline();
    QCOMPARE(a->status(), StreamerWidget::Offline);
    QTRY_COMPARE(statusLabel->text(), QStringLiteral("Stations: 0 / 1"));
    QVERIFY(m_window->settingsWindow()->isAudioSettingsEnabled());
    QVERIFY(m_window->effectsWindow()->isRoutingChangeAllowed());
    QVERIFY(goLiveButton->isEnabled());
    QVERIFY(!goOfflineButton->isEnabled());
}

void MainWindowStationsTest::stationTableFitsTheScreen()
{
    QList<SettingsManager::StationSettings> many;
    for (int i = 0; i < 40; ++i) {
        many.append(station(QStringLiteral("S%1").arg(i), QString(), QString()));
    }
    m_window->show();
    applyStations(many);
    QCoreApplication::processEvents();
    auto* table = m_window->findChild<QTableWidget*>(QStringLiteral("streamerTable"));
    const QRect available = m_window->screen()->availableGeometry();
    QVERIFY2(table->rowHeight(0) * 40 > available.height(), "the table must be taller than the screen");
    QCOMPARE(m_window->height(), available.height() - 25);
    QVERIFY(table->height() >= table->minimumSizeHint().height());
    QCOMPARE(table->minimumHeight(), table->maximumHeight());
    m_window->hide();
}

void MainWindowStationsTest::linkStationGoesOnlineWithItsHello()
{
    const QString password = QStringLiteral("link pass");
    RavixSourceServer server;
    QUdpSocket probe;
    QVERIFY(probe.bind(QHostAddress::LocalHost, 0));
    const int port = probe.localPort();
    probe.close();
    QVERIFY(server.start(port, password));
    auto link = icecastServer(QStringLiteral("Link"), server.boundPort(), password, QString());
    link.serverType = 4;
    settings()->servers = {link};
    applyStations({station(QStringLiteral("Remote"), QStringLiteral("Link"), QStringLiteral("MP3"))});
    StreamerWidget* remote = panel(*m_window, QStringLiteral("Remote"));
    QSignalSpy hello(&server, &RavixSourceServer::clientConnectedSignal);

    goLive();
    QCOMPARE(remote->status(), StreamerWidget::Connecting);
    QTRY_COMPARE_WITH_TIMEOUT(hello.count(), 1, kConnectTimeoutMs);
    QCOMPARE(hello.first().at(0).toString(), QStringLiteral("mp3"));
    QTRY_COMPARE_WITH_TIMEOUT(remote->status(), StreamerWidget::Connected, kConnectTimeoutMs);
    QCOMPARE(streamerOf(*m_window, remote)->getState(), Streamer::Streaming);
    QVERIFY(server.isClientAuthenticated());
    // Audio flows once the hello is accepted.
    QTRY_VERIFY_WITH_TIMEOUT(remote->sentKBytes() > 0, kConnectTimeoutMs);
    goOffline();
    QCOMPARE(remote->status(), StreamerWidget::Offline);
    server.stop();
}

void MainWindowStationsTest::encodedBlocksReachOnlyStreamingStations()
{
    applyStations({station(QStringLiteral("A"), QStringLiteral("Main"), QStringLiteral("MP3"))});
    StreamerWidget* a = panel(*m_window, QStringLiteral("A"));
    QCOMPARE(m_window->setupStreamerWidget(a), 0);
    const QByteArray block(4000, 'x');

    RavixTest::LogCapture log;
    // A station that is set up but not Streaming drops the block silently.
    m_window->engine()->encodedDataForStreamingAvailableSlot(block, encoderOf(*m_window, a), 1);
    QCOMPARE(a->sentKBytes(), 0);
    QVERIFY(!log.contains(QStringLiteral("Server not found")));

    // An encoder no panel holds.
    Encoder stray(Encoder::Codec::MP3);
    m_window->engine()->encodedDataForStreamingAvailableSlot(block, &stray, 1);
    QVERIFY(log.hasMessage(QStringLiteral("Server not found")));
    log.clear();
    m_window->engine()->encodedDataForStreamingAvailableSlot(block, nullptr, 1);
    QVERIFY(!log.contains(QStringLiteral("Server not found")));

    emit a->connectClicked();
    QTRY_COMPARE_WITH_TIMEOUT(a->status(), StreamerWidget::Connected, kConnectTimeoutMs);
    const int before = a->sentKBytes();
    m_window->engine()->encodedDataForStreamingAvailableSlot(QByteArray(40000, 'x'), encoderOf(*m_window, a), 1);
    QCOMPARE(a->sentKBytes() - before, 40);
}

void MainWindowStationsTest::rebuildingTheListStopsLiveStations()
{
    const QList<SettingsManager::StationSettings> stations = {
        station(QStringLiteral("A"), QStringLiteral("Main"), QStringLiteral("MP3")),
        station(QStringLiteral("B"), QStringLiteral("Second"), QStringLiteral("MP3"))};
    applyStations(stations);
    goLive();
    StreamerWidget* a = panel(*m_window, QStringLiteral("A"));
    QTRY_VERIFY_WITH_TIMEOUT(a->isConnected() && panel(*m_window, QStringLiteral("B"))->isConnected(),
                             kConnectTimeoutMs);
    const QPointer<QThread> thread = encoderThreadOf(*m_window, a);
    const QPointer<Streamer> streamer = streamerOf(*m_window, a);
    const QPointer<StreamerWidget> oldPanel = a;

    // The station manager saved a changed list while both stations are on air.
    applyStations(stations);
    QVERIFY(oldPanel.isNull());
    QVERIFY(thread.isNull());
    QVERIFY(streamer.isNull());
    for (StreamerWidget* rebuilt : panels(*m_window)) {
        QCOMPARE(rebuilt->status(), StreamerWidget::Offline);
    }
    // The freed mounts take the stations again.
    goLive();
    QTRY_VERIFY_WITH_TIMEOUT(panel(*m_window, QStringLiteral("A"))->isConnected()
                                 && panel(*m_window, QStringLiteral("B"))->isConnected(),
                             kConnectTimeoutMs);
}

void MainWindowStationsTest::tlsToleranceReachesTheStreamer_data()
{
    QTest::addColumn<SettingsManager::SecuritySettings>("security");
    QTest::addColumn<bool>("isEstablished");

    SettingsManager::SecuritySettings none;
    QTest::newRow("no tolerance: the self-signed server is refused") << none << false;
    SettingsManager::SecuritySettings selfSigned;
    selfSigned.allowSelfSignedCertificates = true;
    QTest::newRow("self-signed allowed") << selfSigned << true;
    SettingsManager::SecuritySettings ignoreAll;
    ignoreAll.ignoreAllSSLErrors = true;
    QTest::newRow("all errors ignored") << ignoreAll << true;
    SettingsManager::SecuritySettings expiredOnly;
    expiredOnly.allowExpiredCertificates = true;
    expiredOnly.allowHostnameMismatch = true;
    QTest::newRow("other errors allowed only") << expiredOnly << false;
    SettingsManager::SecuritySettings trusted;
    trusted.caCertFile = m_icecast->value(QStringLiteral("ICECAST_CERTIFICATE"));
    QTest::newRow("its certificate as CA file") << trusted << true;
}

void MainWindowStationsTest::tlsToleranceReachesTheStreamer()
{
    QFETCH(SettingsManager::SecuritySettings, security);
    QFETCH(bool, isEstablished);

    auto server = icecastServer(QStringLiteral("TLS"), m_icecast->intValue(QStringLiteral("ICECAST_TLS_PORT")),
                                m_password, mount(QStringLiteral("tls%1").arg(++m_tlsRun)));
    server.useEncryption = true;
    settings()->servers = {server};
    settings()->securitySettings = security;
    settings()->streamSettings.reconnectMode = 0;
    std::unique_ptr<Encoder> mp3(m_window->setupEncoder(QStringLiteral("MP3"), EncoderType::Streaming));
    QVERIFY(mp3);
    QCOMPARE(mp3->init(), Encoder::ErrorCode::NoError);
    std::unique_ptr<Streamer> streamer(m_window->setupStreamerServer(QStringLiteral("TLS"), mp3.get()));
    QVERIFY(streamer);
    QVERIFY(streamer->getUseSSL());

    QSignalSpy established(streamer.get(), &Streamer::streamEstablishedSignal);
    QSignalSpy lost(streamer.get(), &Streamer::connectionLostSignal);
    streamer->setConnectTimeout(kConnectTimeoutMs);
    streamer->startStream();
    QTRY_VERIFY_WITH_TIMEOUT(!established.isEmpty() || !lost.isEmpty(), kConnectTimeoutMs);
    QCOMPARE(!established.isEmpty(), isEstablished);
    streamer->stopStream();
    mp3->close();
    settings()->securitySettings = SettingsManager::SecuritySettings();
    settings()->streamSettings = SettingsManager::StreamSettings();
}

// A port of 70000 wrapped to 4464, and the source password went to whatever listened there.
void MainWindowStationsTest::wrappedPortIsNeverReached()
{
    QTcpServer wrappedPeer;
    QVERIFY(wrappedPeer.listen(QHostAddress::LocalHost, 0));
    auto record = icecastServer(QStringLiteral("Main"), 0, m_password, mount(QStringLiteral("main")));
    record.port = wrappedPeer.serverPort() + 65536u;
    settings()->servers = {record};
    applyStations({station(QStringLiteral("Studio"), QStringLiteral("Main"), QStringLiteral("MP3"))});
    goLive();
    QCOMPARE(texts(m_answerer->dialogs()),
             QStringList{QStringLiteral("Server Main of Station Studio cannot be used: port %1 is outside the range 1 "
                                        "to 65535.")
                             .arg(record.port)});
    QVERIFY2(!wrappedPeer.waitForNewConnection(1000), "the station connected to the wrapped port");
    QVERIFY(panel(*m_window, QStringLiteral("Studio"))->isOffline());
}

// A window closed while its station connected showed the station's failure box afterwards.
void MainWindowStationsTest::closedWindowShowsNoStationBox()
{
    QTcpServer refusing;
    QVERIFY(refusing.listen(QHostAddress::LocalHost, 0));
    const int closedPort = refusing.serverPort();
    refusing.close();
    settings()->servers = {icecastServer(QStringLiteral("Main"), closedPort, m_password, mount(QStringLiteral("main")))};
    applyStations({station(QStringLiteral("Studio"), QStringLiteral("Main"), QStringLiteral("MP3"))});
    StreamerWidget* studio = panel(*m_window, QStringLiteral("Studio"));
    goLive();
    QCOMPARE(studio->status(), StreamerWidget::Connecting);
    QSignalSpy lost(streamerOf(*m_window, studio), &Streamer::connectionLostSignal);

    m_answerer->clickButtonWithText(QStringLiteral("Yes, close RAVIX"));
    QCloseEvent closeEvent;
    QCoreApplication::sendEvent(m_window.get(), &closeEvent);
    QVERIFY(closeEvent.isAccepted());
    QCOMPARE(m_answerer->dialogs().size(), 1);
    QCOMPARE(m_answerer->dialogs().first().title, QStringLiteral("Streaming"));
    m_answerer->clear();
    // The refusal comes within milliseconds when nothing stopped the station.
    lost.wait(2000);
    QCoreApplication::sendPostedEvents();
    QCOMPARE(texts(m_answerer->dialogs()), QStringList());
    QCOMPARE(studio->status(), StreamerWidget::Offline);
    // The close released the station's client with its encoder.
    QCOMPARE(streamerOf(*m_window, studio), nullptr);

    // Going live after the close began set the station up on the torn-down graph, a box each.
    QMetaObject::invokeMethod(m_window.get(), "on_goLiveButton_clicked");
    emit studio->connectClicked();
    QCOMPARE(texts(m_answerer->dialogs()), QStringList());
    QCOMPARE(studio->status(), StreamerWidget::Offline);
    QVERIFY(!encoderOf(*m_window, studio) && !streamerOf(*m_window, studio));
}

namespace {

// The shared icecast2 of the ctest fixture, or outside ctest (the ThreadSanitizer run) one of
// the test's own. That one starts before the application object, while the process has one
// thread: ThreadSanitizer refuses new threads after a fork in a threaded process.
std::unique_ptr<RavixTest::StreamService> icecastForTheTest(const QString& certificateFolder)
{
    auto icecast = std::make_unique<RavixTest::StreamService>();
    if (qEnvironmentVariableIsSet("RAVIX_ICECAST_ENV")) {
        icecast->readShared();
        return icecast;
    }
    if (QProcess::execute(QStringLiteral("/bin/bash"),
                          {QStringLiteral(RAVIX_TEST_SERVICES_DIR "/make-test-certificates.sh"), certificateFolder})
        == 0) {
        qputenv("RAVIX_TEST_CERTIFICATE_DIR", certificateFolder.toLocal8Bit());
        qputenv("RAVIX_STREAM_SERVICES", RAVIX_TEST_SERVICES_DIR "/stream-services.sh");
        icecast->startIcecast();
    }
    return icecast;
}

} // namespace

int main(int argc, char* argv[])
{
    RavixTest::TestEnvironment environment;
    QTemporaryDir certificates;
    std::unique_ptr<RavixTest::StreamService> icecast = icecastForTheTest(certificates.filePath(QStringLiteral("certs")));
    QApplication app(argc, argv);
    MainWindowStationsTest testObject(icecast.get());
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&testObject, argc, argv);
}
#include "MainWindowStationsTest.moc"
