/*
 * Checks what the command server answers to the two status questions by sending real UDP datagrams
 * to a main window in the same process. makeWindow writes known settings, creates the window and a
 * client socket, and leaves the port in m_port; ask and askJson then carry each question and
 * answer. The tests put a song, a meter block, a panel status or a recording into the window, ask
 * for the status, and compare the JSON with what the window, its widgets or the settings hold.
 * They share one window, so a test that changes a clock or a panel sets it back, and the recording
 * test, which replaces the window, has to run last.
 */
#include <cmath>
#include <memory>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QNetworkDatagram>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtTest>

#include "DialogAnswerer.h"
#include "EngineTestSupport.h"
#include "LinkTestSupport.h"
#include "ManualClock.h"
#include "RavixTest.h"
#include "StationTestSupport.h"
#include "audio/devices/Recorder.h"
#include "core/SettingsManager.h"
#include "remote/NetworkCommandServer.h"
#include "ui/main/MainWindow.h"
#include "ui/main/RemoteCommandDispatcher.h"
#include "ui/widgets/MixerWindow.h"
#include "ui/widgets/StreamerWidget.h"
#include "ui/widgets/VUMeterWidget.h"

namespace {

constexpr int kSampleRate = 48000;
// At 48 000 frames a second, 2400 frames last 50 ms, the amount the meter tests advance their
// clock by before they feed one block.
constexpr int kBlockFrames = 2400;
// A song cut to fit leaves at most a few characters' bytes of the datagram unused.
constexpr int kFilledAnswerSlackBytes = 64;

// One stereo block of float samples at a constant amplitude on each side.
QByteArray stereoBlock(float left, float right)
{
    // 2400 frames of two 4-byte floats make 19 200 bytes. They start uninitialized, so the loop
    // has to write both samples of every frame.
    QByteArray bytes(kBlockFrames * 2 * int(sizeof(float)), Qt::Uninitialized);
    auto* samples = reinterpret_cast<float*>(bytes.data());
    for (int frame = 0; frame < kBlockFrames; ++frame) {
        samples[frame * 2] = left;
        samples[frame * 2 + 1] = right;
    }
    return bytes;
}

// True when the JSON text has no blank or line break outside its strings.
bool isCompact(const QByteArray& json)
{
    // Walks the bytes with two flags. Inside a string a backslash marks the next byte as escaped,
    // so in "a\" b" the inner quote does not end the string and the blank after it is not counted
    // as outside. Bytes of multi-byte UTF-8 characters never equal the ASCII characters compared
    // here.
    bool isInString = false;
    bool isEscaped = false;
    for (const char character : json) {
        if (isInString) {
            if (isEscaped) {
                isEscaped = false;
            } else if (character == '\\') {
                isEscaped = true;
            } else if (character == '"') {
                isInString = false;
            }
        } else if (character == '"') {
            isInString = true;
        } else if (character == ' ' || character == '\n' || character == '\r' || character == '\t') {
            return false;
        }
    }
    return true;
}

// Every value of the key in the text is written as a whole number.
bool isWrittenWhole(const QByteArray& json, const QString& key)
{
    // Counts how often the key occurs, then how often it is followed by digits and directly by a
    // comma or closing brace. "seconds":12, counts in both, while "seconds":1.5 or "seconds":1e3
    // counts only in the first. The opening quote is part of the search, so "seconds" does not
    // match inside "streamSeconds". The key goes into the pattern unescaped and must therefore be
    // plain letters.
    const QString text = QString::fromUtf8(json);
    const int all = text.count(QStringLiteral("\"%1\":").arg(key));
    const int whole = text.count(QRegularExpression(QStringLiteral("\"%1\":-?[0-9]+[,}]").arg(key)));
    // A key that does not occur at all is a failure too, so a renamed field cannot pass unnoticed.
    return all > 0 && all == whole;
}

// Sorted like the expected lists, so a comparison ignores order but fails on a missing key as well
// as on an extra one.
QStringList keys(const QJsonObject& object)
{
    QStringList found = object.keys();
    found.sort();
    return found;
}

// Takes its list by value, so a braced list can be passed and is sorted in the copy.
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

} // namespace

// The two JSON status documents, asked for over UDP as a client does, against an in-process
// main window: its mixer window's meters and the Mixer settings, its station panels in every
// state, its current song and meter, and a real WAV recording on the JACK device.
class MainWindowRemoteStatusTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs these slots in the order they are declared, with initTestCase first and
    // cleanupTestCase last. A slot ending in _data only supplies the rows for the test of the same
    // name.
    void initTestCase();
    void cleanupTestCase();

    void statusIsCompactWithWholeIntegers();
    void mixerShowsTheStoredValuesAndTheMeters();
    void stationsReportTheirPanels_data();
    void stationsReportTheirPanels();
    void versionOneIsTheFlatDocument();
    void longSongStillLetsTheStatusArrive_data();
    void longSongStillLetsTheStatusArrive();
    // Last: a window of its own on the JACK device.
    void recordingIsReportedDuringAndAfterIt();

private:
    // Writes the settings and makes the window; the command server answers on m_port.
    bool makeWindow(bool withJackDevices);
    // Returns the bytes of one answer, or an empty array when none arrives in time.
    QByteArray ask(const QByteArray& command);
    // Returns an empty object for no answer or for text that is not a JSON object, so callers see
    // missing keys instead of an error.
    QJsonObject askJson(const QByteArray& command);

    std::unique_ptr<RavixTest::DialogAnswerer> m_answerer;
    std::unique_ptr<MainWindow> m_window;
    std::unique_ptr<QTemporaryDir> m_recordingFolder;
    std::unique_ptr<QUdpSocket> m_client;
    // Chosen anew by each makeWindow call; 0 means that no port was found.
    int m_port = 0;
};

void MainWindowRemoteStatusTest::initTestCase()
{
    // PortAudio is set up once per process: on the JACK server when CTest runs one.
    if (!EngineTest::duplexServer().isEmpty()) {
        EngineTest::useServer(EngineTest::duplexServer());
    }
    m_answerer = std::make_unique<RavixTest::DialogAnswerer>();
    // Must exist before makeWindow, which writes its path into the recording settings.
    m_recordingFolder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_recordingFolder->isValid());
    QVERIFY(makeWindow(false));
}

void MainWindowRemoteStatusTest::cleanupTestCase()
{
    // The window is destroyed first, so that a dialog raised while it closes is still in the list
    // checked next, and so that the window is gone before the temporary folder is removed with its
    // member.
    m_window.reset();
    QVERIFY2(m_answerer->dialogs().isEmpty(), qPrintable(m_answerer->dialogs().value(0).text));
}

// Can be called again for another window: the former one is destroyed before the settings are
// rewritten. Returns false when no port is free, the client cannot bind, or the server is not on
// the chosen port.
bool MainWindowRemoteStatusTest::makeWindow(bool withJackDevices)
{
    m_window.reset();
    m_port = LinkTest::freeUdpPort(0);
    if (m_port == 0) {
        return false;
    }
    EngineTest::writeSettings([&](SettingsManager& settings) {
        settings.networkControlSettings.allowFrom = QStringLiteral("Local only");
        settings.networkControlSettings.port = m_port;
        // Servers, encoders and stations refer to each other by name, so these strings must match
        // exactly: Morning uses Server A with MP3 128, Night uses Server B with the same encoder.
        // The station test relies on this order and on the final false, which makes Night the
        // disabled one.
        settings.servers = {StationTest::icecastServer(QStringLiteral("Server A"), 8001, QStringLiteral("hackme"),
                                                       QStringLiteral("/a")),
                            StationTest::icecastServer(QStringLiteral("Server B"), 8002, QStringLiteral("hackme"),
                                                       QStringLiteral("/b"))};
        settings.encoders = {StationTest::encoder(QStringLiteral("MP3 128"), EncoderCodec::MP3),
                             StationTest::encoder(QStringLiteral("WAV"), EncoderCodec::WAV)};
        settings.stations = {StationTest::station(QStringLiteral("Morning"), QStringLiteral("Server A"),
                                                  QStringLiteral("MP3 128")),
                             StationTest::station(QStringLiteral("Night"), QStringLiteral("Server B"),
                                                  QStringLiteral("MP3 128"), false)};
        SettingsManager::MixerSettings& mixer = settings.mixerSettings;
        // All eight gains differ, so a status that reads the wrong channel's gain fails the
        // comparison in the mixer test.
        mixer.input1Gain = -3.5;
        mixer.input2Gain = 4.0;
        mixer.playerGain = -1.5;
        mixer.remoteGain = 2.0;
        mixer.streamingGain = -6.0;
        mixer.recordingGain = 1.5;
        mixer.monitorGain = -12.0;
        mixer.masterGain = 3.0;
        // Only the stream and input 2 are muted here. Input 1 is left as it is, and the tests
        // expect it unmuted, so both values of the flag are seen.
        mixer.streamingMuted = true;
        mixer.input2Muted = true;
        mixer.input2MonitorEnabled = true;
        mixer.streamingMonitorEnabled = false;
        mixer.crossFader = 25.0f;
        settings.recordSettings.folder = m_recordingFolder->path();
        // Names the WAV encoder defined above; the recording test depends on it.
        settings.recordSettings.encoderName = QStringLiteral("WAV");
        settings.recordSettings.fileName = QStringLiteral("status_%H_%M_%S.wav");
        if (withJackDevices) {
            EngineTest::selectJackDevices(settings);
        }
    });
    m_window = EngineTest::createMainWindow();
    m_window->cancelNoServersShot();
    // A new socket for each window also drops any datagram still waiting in the former one.
    m_client = std::make_unique<QUdpSocket>();
    // Port 0 lets the system choose the client's own port. Comparing the bound port catches a
    // server that did not get the port picked earlier.
    return m_client->bind(QHostAddress(QStringLiteral("127.0.0.1")), 0) &&
           m_window->networkCommandServer()->boundPort() == m_port;
}

QByteArray MainWindowRemoteStatusTest::ask(const QByteArray& command)
{
    // One question is matched with one answer simply by order. A datagram left unread would be
    // taken for the answer to the next command, so every question sent has to be read before
    // another is sent.
    m_client->writeDatagram(command, QHostAddress(QStringLiteral("127.0.0.1")), quint16(m_port));
    if (!LinkTest::waitFor([&] { return m_client->hasPendingDatagrams(); }, 5000)) {
        return QByteArray();
    }
    return m_client->receiveDatagram().data();
}

QJsonObject MainWindowRemoteStatusTest::askJson(const QByteArray& command)
{
    return QJsonDocument::fromJson(ask(command)).object();
}

void MainWindowRemoteStatusTest::statusIsCompactWithWholeIntegers()
{
    // The quotes force escapes into the JSON and the blanks must be accepted inside a string,
    // which exercises both flags of isCompact.
    m_window->updateSong(QStringLiteral("Artist \"Quoted\" - Title with blanks"));
    auto* songField = m_window->findChild<QLineEdit*>(QStringLiteral("currentSongLineEdit"));
    QVERIFY(songField);

    const QByteArray answer = ask("GET STATUS");
    QVERIFY2(isCompact(answer), answer.constData());
    const QJsonObject status = QJsonDocument::fromJson(answer).object();
    QCOMPARE(keys(status), sorted({"statusVersion", "current", "recording", "mixer", "stations"}));
    QCOMPARE(status.value("statusVersion").toInt(), 2);
    // Compared with the field and not with the text passed in, since the settings can add a prefix
    // and a suffix to the song. The check after it makes sure the two are not merely both empty.
    QCOMPARE(status.value("current").toObject().value("song").toString(), songField->text());
    QVERIFY(songField->text().contains(QStringLiteral("Title with blanks")));

    // Before any recording.
    const QJsonObject recording = status.value("recording").toObject();
    QCOMPARE(keys(recording), sorted({"active", "seconds", "kBytes", "path"}));
    // Comparing QJsonValue objects checks the type as well: a missing field or a 0 is not equal to
    // false, whereas toBool() would return false for both.
    QCOMPARE(recording.value("active"), QJsonValue(false));
    QCOMPARE(recording.value("seconds"), QJsonValue(0));
    QCOMPARE(recording.value("kBytes"), QJsonValue(0));
    QCOMPARE(recording.value("path"), QJsonValue(QString()));

    // The text itself is searched, because a parsed number no longer shows whether it was written
    // as 0 or 0.0. The last three keys occur once per station, and each occurrence has to pass.
    for (const char* key : {"statusVersion", "seconds", "kBytes", "streamSeconds", "streamKBytes", "listeners"}) {
        QVERIFY2(isWrittenWhole(answer, QString::fromLatin1(key)), key);
    }
}

void MainWindowRemoteStatusTest::mixerShowsTheStoredValuesAndTheMeters()
{
    MixerWindow* mixerWindow = m_window->mixerWindow();
    ManualClock clock;
    VUMeterWidget* meter = mixerWindow->input1VUMeter();
    // With the manual clock the meter's time moves only through advance(), so it stands still
    // between the answer and the comparisons further down.
    meter->setClock(&clock);
    clock.advance(50);
    // The block goes straight into the meter, so no audio device is needed. The sides differ so
    // that swapped channels are noticed.
    meter->updateVUMeterSlot(stereoBlock(0.5F, 0.25F), 2, kBlockFrames);

    const QJsonObject mixer = askJson("GET STATUS").value("mixer").toObject();
    QCOMPARE(keys(mixer), sorted({"input1", "input2", "player", "ravixLink", "stream", "recording", "monitor", "master",
                                  "crossFader"}));
    const QStringList levelKeys = {"levelPeakLeft", "levelPeakRight", "levelMeanLeft", "levelMeanRight"};
    // These six channels share one set of fields. The monitor has no monitorEnabled of its own,
    // and the master has a gain but neither switches nor levels.
    for (const char* name : {"input1", "input2", "player", "ravixLink", "stream", "recording"}) {
        QCOMPARE(keys(mixer.value(name).toObject()),
                 sorted(QStringList{"gain", "muted", "monitorEnabled"} + levelKeys));
    }
    QCOMPARE(keys(mixer.value("monitor").toObject()), sorted(QStringList{"gain", "muted"} + levelKeys));
    QCOMPARE(keys(mixer.value("master").toObject()), QStringList{"gain"});

    const SettingsManager::MixerSettings& stored = SettingsManager::instance()->mixerSettings;
    const QJsonObject input1 = mixer.value("input1").toObject();
    QCOMPARE(input1.value("gain").toDouble(), -3.5);
    // Confirms that the stored setting still has the value written by makeWindow, so the reported
    // gain is not compared with something the window changed.
    QCOMPARE(stored.input1Gain, -3.5);
    QCOMPARE(mixer.value("input2").toObject().value("gain").toDouble(), 4.0);
    QCOMPARE(mixer.value("player").toObject().value("gain").toDouble(), -1.5);
    // The status uses other names than the settings: ravixLink carries remoteGain, and stream
    // carries streamingGain.
    QCOMPARE(mixer.value("ravixLink").toObject().value("gain").toDouble(), 2.0);
    QCOMPARE(mixer.value("stream").toObject().value("gain").toDouble(), -6.0);
    QCOMPARE(mixer.value("recording").toObject().value("gain").toDouble(), 1.5);
    QCOMPARE(mixer.value("monitor").toObject().value("gain").toDouble(), -12.0);
    QCOMPARE(mixer.value("master").toObject().value("gain").toDouble(), 3.0);
    QCOMPARE(mixer.value("crossFader").toDouble(), 25.0);
    QCOMPARE(mixer.value("stream").toObject().value("muted"), QJsonValue(true));
    QCOMPARE(mixer.value("input2").toObject().value("muted"), QJsonValue(true));
    QCOMPARE(input1.value("muted"), QJsonValue(false));
    QCOMPARE(mixer.value("input2").toObject().value("monitorEnabled"), QJsonValue(true));
    QCOMPARE(mixer.value("stream").toObject().value("monitorEnabled"), QJsonValue(false));
    QCOMPARE(input1.value("monitorEnabled"), QJsonValue(false));

    // The block fed to the input 1 meter: -6 dB left, -12 dB right.
    QCOMPARE(input1.value("levelPeakLeft").toDouble(), meter->levelPeakLeft());
    QCOMPARE(input1.value("levelPeakRight").toDouble(), meter->levelPeakRight());
    QCOMPARE(input1.value("levelMeanLeft").toDouble(), meter->levelMeanLeft());
    QCOMPARE(input1.value("levelMeanRight").toDouble(), meter->levelMeanRight());
    // The comparisons above only show that status and meter agree; this one ties the level to a
    // known figure. 20 * log10(0.5) is -6.02, so the sum is close to 0 and may be off by less than
    // 0.1 dB.
    QVERIFY2(std::abs(input1.value("levelPeakLeft").toDouble() + 6.02) < 0.1,
             qPrintable(QString::number(input1.value("levelPeakLeft").toDouble())));
    QVERIFY(input1.value("levelPeakRight").toDouble() < input1.value("levelPeakLeft").toDouble());
    // The clock is a local of this test while the meter lives on in the window, so the pointer is
    // taken back here.
    meter->setClock(nullptr);
}

// Four panel statuses map to three state words, as a scheduled station is reported as offline.
// Only the connected row expects a running time.
void MainWindowRemoteStatusTest::stationsReportTheirPanels_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("state");
    QTest::addColumn<int>("streamSeconds");
    QTest::addColumn<int>("listeners");

    QTest::newRow("offline") << int(StreamerWidget::Offline) << "offline" << 0 << 0;
    QTest::newRow("connecting") << int(StreamerWidget::Connecting) << "connecting" << 0 << 0;
    // The Icecast client has not received a count yet.
    QTest::newRow("connected 100 s") << int(StreamerWidget::Connected) << "online" << 100 << -1;
    QTest::newRow("scheduled") << int(StreamerWidget::Scheduled) << "offline" << 0 << 0;
}

void MainWindowRemoteStatusTest::stationsReportTheirPanels()
{
    QFETCH(int, status);
    QFETCH(QString, state);
    QFETCH(int, streamSeconds);
    QFETCH(int, listeners);
    StreamerWidget* panel = StationTest::panel(*m_window, QStringLiteral("Morning"));
    QVERIFY(panel);
    ManualClock clock;
    panel->setClock(&clock);
    // Each row first connects, sends bytes and lets 100 s pass, and only then moves to its own
    // status. The rows that are not connected thus show that the seconds go back to 0 after a real
    // stream, not just that they were never counted.
    panel->setStatus(StreamerWidget::Connected);
    panel->addSentBytes(123456);
    clock.advance(100000, 1000);
    // Connected again would start the count anew.
    if (status != StreamerWidget::Connected) {
        panel->setStatus(StreamerWidget::Status(status));
    }

    const QJsonArray stations = askJson("GET STATUS").value("stations").toArray();
    // Put back before the first comparison, because a failing QCOMPARE returns from the function
    // at once and would leave the panel with a pointer to a clock that no longer exists.
    panel->setStatus(StreamerWidget::Offline);
    panel->setClock(nullptr);

    // Both stations are listed in the order of the settings, the disabled one included.
    QCOMPARE(stations.size(), 2);
    const QJsonObject morning = stations.at(0).toObject();
    QCOMPARE(keys(morning), sorted({"stationName", "serverName", "encoderName", "enabled", "state", "streamSeconds",
                                    "streamKBytes", "listeners"}));
    QCOMPARE(morning.value("stationName").toString(), QStringLiteral("Morning"));
    QCOMPARE(morning.value("serverName").toString(), QStringLiteral("Server A"));
    QCOMPARE(morning.value("encoderName").toString(), QStringLiteral("MP3 128"));
    QCOMPARE(morning.value("enabled"), QJsonValue(true));
    QCOMPARE(morning.value("state").toString(), state);
    QCOMPARE(morning.value("streamSeconds").toInt(), streamSeconds);
    QCOMPARE(morning.value("listeners").toInt(), listeners);
    // What the panel holds, in every state.
    QCOMPARE(morning.value("streamKBytes").toInt(), 123);

    // Nothing was done to Night, so it also shows that Morning's status does not spill over to
    // another panel.
    const QJsonObject night = stations.at(1).toObject();
    QCOMPARE(night.value("stationName").toString(), QStringLiteral("Night"));
    QCOMPARE(night.value("serverName").toString(), QStringLiteral("Server B"));
    QCOMPARE(night.value("enabled"), QJsonValue(false));
    QCOMPARE(night.value("state").toString(), QStringLiteral("offline"));
}

void MainWindowRemoteStatusTest::versionOneIsTheFlatDocument()
{
    auto* mainMeter = m_window->findChild<VUMeterWidget*>(QStringLiteral("mainVUMeter"));
    QVERIFY(mainMeter);
    ManualClock clock;
    mainMeter->setClock(&clock);
    clock.advance(50);
    // The louder side is the right one here, the reverse of the mixer test. The stream levels of
    // this document come from the main window's meter, not from a meter of the mixer window.
    mainMeter->updateVUMeterSlot(stereoBlock(0.25F, 0.5F), 2, kBlockFrames);

    m_window->updateSong(QStringLiteral("Version one - Flat"));

    const QByteArray answer = ask("GET STATUS V1");
    QVERIFY2(isCompact(answer), answer.constData());
    const QJsonObject status = QJsonDocument::fromJson(answer).object();
    mainMeter->setClock(nullptr);
    QCOMPARE(keys(status), sorted({"recording", "recordingSeconds", "recordingKBytes", "recordingPath", "currentSong",
                                   "streamLevelPeakLeft", "streamLevelPeakRight", "input1Muted", "input2Muted",
                                   "stations"}));
    // In this version "recording" is a plain boolean, while the other document uses the same key
    // for an object.
    QCOMPARE(status.value("recording"), QJsonValue(false));
    QCOMPARE(status.value("recordingSeconds"), QJsonValue(0));
    QCOMPARE(status.value("recordingKBytes"), QJsonValue(0));
    QCOMPARE(status.value("recordingPath"), QJsonValue(QString()));
    QCOMPARE(status.value("currentSong").toString(), QStringLiteral("Version one - Flat"));
    QCOMPARE(status.value("streamLevelPeakLeft").toDouble(), mainMeter->levelPeakLeft());
    QCOMPARE(status.value("streamLevelPeakRight").toDouble(), mainMeter->levelPeakRight());
    QVERIFY(status.value("streamLevelPeakLeft").toDouble() < status.value("streamLevelPeakRight").toDouble());
    QCOMPARE(status.value("input1Muted"), QJsonValue(false));
    QCOMPARE(status.value("input2Muted"), QJsonValue(true));
    // The station list must be exactly what the dispatcher builds when called directly; no panel
    // changes between the two.
    QCOMPARE(status.value("stations").toArray(), m_window->remoteCommands()->buildStationStatusJson());
    for (const char* key : {"recordingSeconds", "recordingKBytes", "streamSeconds", "streamKBytes", "listeners"}) {
        QVERIFY2(isWrittenWhole(answer, QString::fromLatin1(key)), key);
    }
}

void MainWindowRemoteStatusTest::longSongStillLetsTheStatusArrive_data()
{
    QTest::addColumn<QString>("song");
    // True when the song must come back uncut, false when it has to be shortened to fit.
    QTest::addColumn<bool>("isWhole");

    // Longer than the song field holds (32 767), short enough for one datagram.
    QTest::newRow("40000 letters") << QString(40000, QLatin1Char('a')) << true;
    // Six bytes each once escaped in the JSON text.
    QTest::newRow("30000 control characters") << QString(30000, QChar(0x0001)) << false;
    // Each of these characters takes two QChars and four bytes in UTF-8, so the song has 42 000
    // QChars and 84 000 bytes, more than one UDP datagram can carry.
    QString emoji;
    for (int i = 0; i < 21000; ++i) {
        emoji += QString::fromUcs4(U"\U0001F3B5");
    }
    QTest::newRow("21000 characters beyond the BMP") << emoji << false;
}

void MainWindowRemoteStatusTest::longSongStillLetsTheStatusArrive()
{
    // A status over one datagram was never sent; the song reported was the field's, cut at
    // 32 767 characters, not the one the stations got.
    QFETCH(QString, song);
    QFETCH(bool, isWhole);
    const SettingsManager::SongUpdateSettings& songSettings = SettingsManager::instance()->songUpdateSettings;
    // The whole text the status should report, with prefix and suffix. A shortened song has to be
    // a beginning of this string, not of the bare row value.
    const QString fullSong = songSettings.songPrefix + song + songSettings.songSuffix;
    m_window->updateSong(song);

    // Both documents carry the song, under different keys, so the limit is checked for each.
    for (const QByteArray& command : {QByteArray("GET STATUS"), QByteArray("GET STATUS V1")}) {
        const QByteArray answer = ask(command);
        QVERIFY2(!answer.isEmpty(), command.constData());
        QVERIFY(answer.size() <= NetworkCommandServer::kMaxAnswerBytes);
        // A cut made in the middle of an escape or of a UTF-8 sequence would damage the document,
        // so the parser has to accept the answer as it arrived.
        QJsonParseError error;
        const QJsonObject status = QJsonDocument::fromJson(answer, &error).object();
        QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
        const QString reported = command == "GET STATUS" ? status.value("current").toObject().value("song").toString()
                                                         : status.value("currentSong").toString();
        if (isWhole) {
            QCOMPARE(reported, fullSong);
        } else {
            QVERIFY2(!reported.isEmpty() && reported.size() < fullSong.size(), command.constData());
            QVERIFY(fullSong.startsWith(reported));
            // A high surrogate at the end would be half of a character beyond the BMP, left over
            // from a cut between its two QChars.
            QVERIFY(!reported.back().isHighSurrogate());
            // Cut by what was over, not by more: the answer fills the datagram.
            QVERIFY2(answer.size() > NetworkCommandServer::kMaxAnswerBytes - kFilledAnswerSlackBytes,
                     qPrintable(QString::number(answer.size())));
        }
        // Only the song may be shortened; the stations have to survive the cut.
        QCOMPARE(status.value("stations").toArray().size(), 2);
    }
    // Clears the long song so that it does not stay in the window for the tests that follow.
    m_window->updateSong(QString());
}

void MainWindowRemoteStatusTest::recordingIsReportedDuringAndAfterIt()
{
    if (EngineTest::duplexServer().isEmpty()) {
        QSKIP("Runs under CTest, which starts the JACK servers");
    }
    QVERIFY(makeWindow(true));

    m_window->on_startRecordingButton_clicked();
    // The engine's recording status is 1 while recording, 0 when stopped and 2 when scheduled.
    QCOMPARE(m_window->engine()->recordingStatus(), 1);
    // Waits for a full second and some written data, so the checks for seconds and kBytes above
    // zero cannot fail just by asking too early. The recorder pointer is tested first because the
    // other two conditions use it.
    QVERIFY(EngineTest::waitFor([&] {
        return m_window->engine()->recorder() && m_window->engine()->recorder()->getRecordingSeconds() >= 1 &&
               m_window->engine()->recorder()->getWrittenKBytes() > 0;
    }));
    // Taken from the recorder, since the file name is made from a pattern; only the folder is
    // known in advance.
    const QString path = m_window->engine()->recorder()->getFileName();
    QVERIFY(path.startsWith(m_recordingFolder->path()));

    QJsonObject recording = askJson("GET STATUS").value("recording").toObject();
    QCOMPARE(recording.value("active"), QJsonValue(true));
    // Recording goes on while the question travels, so only a lower bound can be checked.
    QVERIFY(recording.value("seconds").toInt() >= 1);
    QVERIFY(recording.value("kBytes").toInt() > 0);
    QCOMPARE(recording.value("path").toString(), path);
    const QJsonObject flat = askJson("GET STATUS V1");
    QCOMPARE(flat.value("recording"), QJsonValue(true));
    QCOMPARE(flat.value("recordingPath").toString(), path);
    // Kept for the check after the stop, where the final length may be longer but not shorter.
    const int secondsWhileRecording = recording.value("seconds").toInt();

    m_window->on_stopRecordingButton_clicked();
    QVERIFY(EngineTest::waitFor([&] { return m_window->engine()->recordingStatus() == 0; }));
    // The closed recorder stays the current one until the next start.
    recording = askJson("GET STATUS").value("recording").toObject();
    QCOMPARE(recording.value("active"), QJsonValue(false));
    // After the stop the size is reported as 0 again, while the seconds and the path of the
    // finished recording remain.
    QCOMPARE(recording.value("kBytes"), QJsonValue(0));
    QVERIFY(recording.value("seconds").toInt() >= secondsWhileRecording);
    QCOMPARE(recording.value("path").toString(), path);

    // Scheduled is not recording.
    m_window->engine()->setRecordingStatus(2);
    QCOMPARE(askJson("GET STATUS").value("recording").toObject().value("active"), QJsonValue(false));
    QCOMPARE(askJson("GET STATUS V1").value("recording"), QJsonValue(false));
    // Back to stopped, so the window is not closed with a scheduled recording.
    m_window->engine()->setRecordingStatus(0);
}

// The moc file included next is needed because the Q_OBJECT class is declared in a .cpp file;
// without it the class's meta-object code would be missing at link time.
RAVIX_TEST_MAIN(MainWindowRemoteStatusTest)
#include "MainWindowRemoteStatusTest.moc"
