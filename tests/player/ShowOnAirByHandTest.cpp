#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "DialogAnswerer.h"
#include "EngineTestSupport.h"
#include "PlayerTestSupport.h"
#include "RavixTest.h"
#include "StreamService.h"
#include "audio/devices/APFileSourceNode.h"
#include "core/CommandLineArgs.h"
#include "core/EncoderCodec.h"
#include "core/FileLogger.h"
#include "core/SettingsManager.h"
#include "library/LibraryManager.h"
#include "player/DeckWidget.h"
#include "player/PlayerWindow.h"
#include "player/ShowListWidget.h"
#include "player/SoundboardButton.h"
#include "player/SoundboardWidget.h"
#include "ui/main/MainWindow.h"
#include "ui/widgets/FloatSlider.h"
#include "ui/widgets/StreamerWidget.h"

namespace {

constexpr int kWaitMs = 15000;
const QString kMount = QStringLiteral("/by-hand");
// A tone counts as heard above this, as absent below kAbsentDb; the tones are made at -12 dBFS.
constexpr double kHeardDb = -30.0;
constexpr double kAbsentDb = -50.0;
// A window quieter than this is silence.
constexpr double kSilentDb = -50.0;
constexpr double kWindowSeconds = 0.05;

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// Runs a tool to its end while the event loop turns: the station's data passes through the
// GUI thread, which a blocking wait would stall. Its standard output; nothing on failure.
std::optional<QString> runBeside(const QString& program, const QStringList& arguments, int timeoutMs = 120000)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted()
        || !EngineTest::waitFor([&process] { return process.state() == QProcess::NotRunning; }, timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        return std::nullopt;
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

// One 50 ms window of a capture: its level and the level of each tone asked for, in dBFS.
struct Window {
    double seconds = 0.0;
    double levelDb = -200.0;
    QList<double> toneDb;
};

// A stretch of consecutive windows of one kind.
struct Run {
    int kind = 0;
    int first = 0;
    int last = 0;
    double seconds() const { return (last - first + 1) * kWindowSeconds; }
};

// The runs of windows of one kind, each at least minimumWindows long; shorter ones (the
// transitions) are left out.
QList<Run> runsOf(const QList<Window>& windows, const std::function<int(const Window&)>& kindOf, int minimumWindows)
{
    QList<Run> runs;
    for (int index = 0; index < windows.size(); ++index) {
        const int kind = kindOf(windows.at(index));
        if (index > 0 && kind == kindOf(windows.at(index - 1))) {
            runs.last().last = index;
        } else {
            runs.append({kind, index, index});
        }
    }
    runs.erase(std::remove_if(runs.begin(), runs.end(),
                              [minimumWindows](const Run& run) { return run.last - run.first + 1 < minimumWindows; }),
               runs.end());
    return runs;
}

// The median of tone tone's level over the run, its first and last 200 ms left out.
double medianToneDb(const QList<Window>& windows, const Run& run, int tone)
{
    QList<double> values;
    for (int index = run.first + 4; index <= run.last - 4; ++index) {
        values.append(windows.at(index).toneDb.at(tone));
    }
    if (values.isEmpty()) {
        return -200.0;
    }
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

// The window from index first on where the tone is loudest; null when there is none.
const Window* loudestFrom(const QList<Window>& windows, int first, int tone)
{
    const Window* loudest = nullptr;
    for (int index = std::max(0, first); index < windows.size(); ++index) {
        if (!loudest || windows.at(index).toneDb.at(tone) > loudest->toneDb.at(tone)) {
            loudest = &windows.at(index);
        }
    }
    return loudest;
}

QString describe(const QList<Run>& runs)
{
    QStringList parts;
    for (const Run& run : runs) {
        parts << QStringLiteral("%1@%2s+%3s").arg(run.kind).arg(run.first * kWindowSeconds).arg(run.seconds());
    }
    return parts.join(QLatin1Char(' '));
}

// curl as a listener on the mount, writing what it receives to a file until stopped.
class Listener
{
public:
    explicit Listener(const QString& filePath)
        : m_filePath(filePath)
    {
    }
    ~Listener() { stop(); }

    // Returns once the first bytes arrived.
    bool start(int port)
    {
        m_curl.start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-N"), QStringLiteral("--max-time"),
                                              QStringLiteral("300"), QStringLiteral("-o"), m_filePath,
                                              QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(kMount)});
        return m_curl.waitForStarted()
               && EngineTest::waitFor([this] { return QFileInfo(m_filePath).size() > 0; }, kWaitMs);
    }

    void stop()
    {
        if (m_curl.state() != QProcess::NotRunning) {
            m_curl.terminate();
            if (!EngineTest::waitFor([this] { return m_curl.state() == QProcess::NotRunning; }, 5000)) {
                m_curl.kill();
                m_curl.waitForFinished();
            }
        }
    }

private:
    QString m_filePath;
    QProcess m_curl;
};

// The station's title as status-json.xsl shows it, read every 250 ms; each change is kept
// with the moment it was seen.
class TitleWatch
{
public:
    struct Seen {
        qint64 atMs = 0;
        QString title;
    };

    explicit TitleWatch(int port)
        : m_url(QStringLiteral("http://127.0.0.1:%1/status-json.xsl").arg(port))
    {
        m_timer.setInterval(250);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { poll(); });
        m_timer.start();
    }

    QList<Seen> seen() const { return m_seen; }
    QString current() const { return m_seen.isEmpty() ? QString() : m_seen.last().title; }

private:
    void poll()
    {
        if (m_reply) {
            return;
        }
        m_reply = m_network.get(QNetworkRequest(QUrl(m_url)));
        QObject::connect(m_reply, &QNetworkReply::finished, [this] {
            QNetworkReply* reply = std::exchange(m_reply, nullptr);
            reply->deleteLater();
            const QJsonValue sources = QJsonDocument::fromJson(reply->readAll())
                                           .object()
                                           .value(QStringLiteral("icestats"))
                                           .toObject()
                                           .value(QStringLiteral("source"));
            // One source comes as an object, several as an array.
            const QJsonArray list = sources.isArray() ? sources.toArray() : QJsonArray{sources};
            for (const QJsonValue& source : list) {
                const QJsonObject object = source.toObject();
                if (object.value(QStringLiteral("listenurl")).toString().endsWith(kMount)) {
                    const QString title = object.value(QStringLiteral("title")).toString();
                    if (m_seen.isEmpty() || m_seen.last().title != title) {
                        m_seen.append({nowMs(), title});
                    }
                }
            }
        });
    }

    QString m_url;
    QNetworkAccessManager m_network;
    QNetworkReply* m_reply = nullptr;
    QTimer m_timer;
    QList<Seen> m_seen;
};

} // namespace

// The player on air as the operator works it: a main window on its own instance directory,
// input 1 on the JACK duplex server and silent, one station "Studio" sending MP3 to the
// shared icecast2, the player's buttons clicked. curl listens on the mount; ffmpeg decodes
// what it got and capture-levels.py gives each 50 ms window's level and tone levels.
class ShowOnAirByHandTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void crossfaderMiddleTakesThreeDecibelsFromEachDeck();
    void jingleIsOnAirOnlyWithTheSoundboardLive();
    void deckStartedOffAirStaysOffAir();
    void pauseAfterTrackHoldsTheShowInSilence();

private:
    QString path(const QString& name) const { return m_dir.filePath(name); }
    PlayerWindow* player() const { return m_window->playerWindow(); }
    DeckWidget* deck(int index) const;
    SoundboardWidget* soundboard() const { return player()->findChild<SoundboardWidget*>(); }
    QPushButton* soundboardLiveButton() const
    {
        return soundboard()->findChild<QPushButton*>(QStringLiteral("onAirButton"));
    }
    APFileSourceNode* source(const char* name) const
    {
        return m_window->engine()->node<APFileSourceNode>(QLatin1String(name));
    }
    bool makeTone(const QString& name, int frequency, double seconds);
    // Decodes the capture and reads its windows with the given tones; empty on failure.
    QList<Window> windowsOf(const QString& capture, const QList<int>& tones);

    QTemporaryDir m_dir;
    CommandLineArgs m_args;
    RavixTest::StreamService m_icecast;
    int m_port = 0;
    std::unique_ptr<RavixTest::DialogAnswerer> m_answerer;
    std::unique_ptr<MainWindow> m_window;
    // The library's uids in the order they were added: tones A, B and C, the two long tones
    // and the jingle.
    QList<int> m_uids;
};

void ShowOnAirByHandTest::initTestCase()
{
    const QString server = EngineTest::duplexServer();
    QVERIFY2(!server.isEmpty(), "runs under CTest with the JACK fixture");
    QVERIFY(m_dir.isValid());
    QVERIFY2(m_icecast.readShared(), qPrintable(m_icecast.errorText()));
    m_port = m_icecast.intValue(QStringLiteral("ICECAST_PORT"));
    PlayerWindow::setMetadataScanEnabled(false);

    const struct {
        const char* name;
        int frequency;
        double seconds;
        const char* title;
    } tracks[] = {{"a.wav", 440, 6, "Tone A"},       {"b.wav", 660, 6, "Tone B"},
                  {"c.wav", 880, 6, "Tone C"},       {"longa.wav", 440, 30, "Long A"},
                  {"longb.wav", 660, 30, "Long B"}, {"jingle.wav", 1000, 1, "Jingle"}};
    for (const auto& track : tracks) {
        QVERIFY(makeTone(QLatin1String(track.name), track.frequency, track.seconds));
    }

    // The instance's own settings file, written before the window reads it.
    const QString instance = path(QStringLiteral("inst"));
    QVERIFY(QDir().mkpath(instance));
    EngineTest::useServer(server);
    EngineTest::writeSettings();
    SettingsManager* store = SettingsManager::instance();
    store->init(instance + QStringLiteral("/RAVIX.ini"));
    EngineTest::selectJackDevices(*store, false);
    SettingsManager::ServerSettings icecast;
    icecast.name = QStringLiteral("Main");
    icecast.serverType = 1;
    icecast.address = QStringLiteral("127.0.0.1");
    icecast.port = static_cast<quint32>(m_port);
    icecast.user = QStringLiteral("source");
    icecast.password = m_icecast.value(QStringLiteral("ICECAST_SOURCE_PASSWORD"));
    icecast.mountpoint = kMount;
    store->servers = {icecast};
    SettingsManager::EncoderSettings mp3;
    mp3.name = QStringLiteral("MP3 128");
    mp3.codec = static_cast<int>(EncoderCodec::MP3);
    mp3.mp3.bitRate = 128;
    store->encoders = {mp3};
    SettingsManager::StationSettings studio;
    studio.name = QStringLiteral("Studio");
    studio.serverName = icecast.name;
    studio.encoderName = mp3.name;
    studio.isEnabled = true;
    store->stations = {studio};
    store->songUpdateSettings.updateFromRavixPlayer = true;
    store->songUpdateSettings.ravixPlayerOutputFormat = QStringLiteral("%ARTIST% - %TITLE%");
    store->playerSettings.crossfadeEnabled = true;
    store->playerSettings.crossfadeDuration = 2.0;
    QCOMPARE(store->saveToFile(), SettingsManager::Success);

    m_answerer = std::make_unique<RavixTest::DialogAnswerer>();
    m_args.instanceDirectory = instance;
    m_args.rawInstanceDirectory = instance;
    m_window = std::make_unique<MainWindow>(m_args);
    m_window->cancelNoServersShot();
    FileLogger::close();
    QVERIFY(player());
    QCOMPARE(LibraryManager::instance()->getDbFolder(), instance);

    // The library filled through its store writer, titled as a tagged file would be.
    LibraryManager* library = LibraryManager::instance();
    QVERIFY(library->isOpen() || library->open());
    QCOMPARE(library->getTrackCount(), 0);
    for (const auto& track : tracks) {
        const LibraryManager::AddTrackResult added = library->addTrack(path(QLatin1String(track.name)));
        QVERIFY2(added.uid > 0, qPrintable(added.error));
        QVERIFY(library->updateTrackMetadata(added.uid, QLatin1String(track.title), QStringLiteral("Test"), QString(),
                                             track.seconds, 48000, 2, 16, QStringLiteral("pcm_s16le")));
        m_uids << added.uid;
    }
    player()->loadLibrary();

    StreamerWidget* panel = nullptr;
    for (StreamerWidget* candidate : m_window->findChildren<StreamerWidget*>()) {
        panel = candidate->name() == studio.name ? candidate : panel;
    }
    QVERIFY(panel);
    QCOMPARE(m_window->setupStreamerWidget(panel), 0);
    auto* goLive = m_window->findChild<QPushButton*>(QStringLiteral("goLiveButton"));
    QVERIFY(EngineTest::waitFor([goLive] { return goLive->isEnabled(); }));
    goLive->click();
    QVERIFY(EngineTest::waitFor([panel] { return panel->isConnected(); }, kWaitMs));
}

void ShowOnAirByHandTest::init()
{
    if (player()->isShowPlaying()) {
        player()->findChild<ShowListWidget*>()->getPlayStopButton()->click();
    }
    for (int index : {0, 1}) {
        if (deck(index)->isLoaded()) {
            deck(index)->getStopButton()->click();
        }
        if (!deck(index)->isOnAir()) {
            deck(index)->getOnAirButton()->click();
        }
    }
    if (!soundboardLiveButton()->isChecked()) {
        soundboardLiveButton()->click();
    }
    player()->getCrossfaderSlider()->setValue(0);
}

void ShowOnAirByHandTest::cleanupTestCase()
{
    if (m_window) {
        QMetaObject::invokeMethod(m_window.get(), "on_goOfflineButton_clicked");
    }
    m_window.reset();
    PlayerWindow::setMetadataScanEnabled(true);
}

DeckWidget* ShowOnAirByHandTest::deck(int index) const
{
    for (DeckWidget* found : player()->findChildren<DeckWidget*>()) {
        if (found->getDeckIndex() == index) {
            return found;
        }
    }
    return nullptr;
}

bool ShowOnAirByHandTest::makeTone(const QString& name, int frequency, double seconds)
{
    return PlayerTest::sox({QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("48000"), QStringLiteral("-c"),
                            QStringLiteral("2"), QStringLiteral("-b"), QStringLiteral("16"), path(name),
                            QStringLiteral("synth"), QString::number(seconds), QStringLiteral("sine"),
                            QString::number(frequency), QStringLiteral("gain"), QStringLiteral("-12")});
}

QList<Window> ShowOnAirByHandTest::windowsOf(const QString& capture, const QList<int>& tones)
{
    const QString wav = capture + QStringLiteral(".wav");
    if (!runBeside(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                                             QStringLiteral("-i"), capture, QStringLiteral("-ac"), QStringLiteral("1"),
                                             QStringLiteral("-ar"), QStringLiteral("48000"), QStringLiteral("-c:a"),
                                             QStringLiteral("pcm_s16le"), wav})) {
        return {};
    }
    QStringList arguments{qEnvironmentVariable("RAVIX_CAPTURE_LEVELS"), wav};
    for (int tone : tones) {
        arguments << QString::number(tone);
    }
    QList<Window> windows;
    const QString table = runBeside(QStringLiteral("/usr/bin/python3"), arguments).value_or(QString());
    for (const QString& line : table.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList fields = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (fields.size() != 2 + tones.size()) {
            return {};
        }
        Window window{fields.at(0).toDouble(), fields.at(1).toDouble(), {}};
        for (int index = 2; index < fields.size(); ++index) {
            window.toneDb << fields.at(index).toDouble();
        }
        windows << window;
    }
    return windows;
}

void ShowOnAirByHandTest::crossfaderMiddleTakesThreeDecibelsFromEachDeck()
{
    // The player's library rows follow the uids: 3 and 4 are the long tones.
    player()->loadTrackIntoDeck(deck(0), 3);
    player()->loadTrackIntoDeck(deck(1), 4);
    QVERIFY(deck(0)->isLoaded() && deck(1)->isLoaded());
    FloatSlider* crossfader = player()->getCrossfaderSlider();
    deck(0)->getPlayPauseButton()->click();
    deck(1)->getPlayPauseButton()->click();
    QVERIFY(deck(0)->isPlaying() && deck(1)->isPlaying());

    const QString capture = path(QStringLiteral("crossfader.mp3"));
    Listener listener(capture);
    QVERIFY(listener.start(m_port));
    // Each position held long enough for a steady stretch in the capture.
    QTest::qWait(3000);
    crossfader->setValue(crossfader->maximum());
    QTest::qWait(3000);
    crossfader->setValue(crossfader->maximum() / 2);
    QTest::qWait(3000);
    deck(1)->getOnAirButton()->click();
    QVERIFY(!deck(1)->isOnAir() && deck(1)->isPlaying());
    QTest::qWait(3000);
    listener.stop();

    const QList<Window> windows = windowsOf(capture, {440, 660});
    QVERIFY(!windows.isEmpty());
    // 1: 440 Hz alone, 2: 660 Hz alone, 3: both.
    const QList<Run> runs = runsOf(
        windows,
        [](const Window& window) {
            return (window.toneDb.at(0) > kHeardDb ? 1 : 0) + (window.toneDb.at(1) > kHeardDb ? 2 : 0);
        },
        20);
    QVERIFY2(runs.size() >= 4, qPrintable(describe(runs)));
    const QList<Run> phases = runs.mid(runs.size() - 4);
    QVERIFY2(phases.at(0).kind == 1 && phases.at(1).kind == 2 && phases.at(2).kind == 3 && phases.at(3).kind == 1,
             qPrintable(describe(runs)));

    const double ownA = medianToneDb(windows, phases.at(0), 0);
    const double ownB = medianToneDb(windows, phases.at(1), 1);
    const double middleA = medianToneDb(windows, phases.at(2), 0);
    const double middleB = medianToneDb(windows, phases.at(2), 1);
    const double aloneA = medianToneDb(windows, phases.at(3), 0);
    const QString levels = QStringLiteral("A %1 at its end, %2 in the middle, %3 with B off; B %4 at its end, %5 in "
                                          "the middle")
                               .arg(ownA)
                               .arg(middleA)
                               .arg(aloneA)
                               .arg(ownB)
                               .arg(middleB);
    qInfo("%s", qPrintable(levels));
    QVERIFY2(ownA > -16.0 && ownB > -16.0, qPrintable(levels));
    for (const double drop : {ownA - middleA, ownB - middleB, ownA - aloneA}) {
        QVERIFY2(std::abs(drop - 3.0) <= 1.0, qPrintable(levels));
    }
    // Deck B plays on, but from its LIVE off to the end of the capture 660 Hz is gone.
    for (int index = phases.at(3).first; index < windows.size(); ++index) {
        const Window& window = windows.at(index);
        QVERIFY2(window.toneDb.at(1) < kAbsentDb,
                 qPrintable(QStringLiteral("660 Hz at %1 dBFS at %2 s").arg(window.toneDb.at(1)).arg(window.seconds)));
    }
}

void ShowOnAirByHandTest::jingleIsOnAirOnlyWithTheSoundboardLive()
{
    emit soundboard()->padLibraryRowDropped(0, 0, m_uids.at(5));
    QCOMPARE(soundboard()->getPadUids().value(0), m_uids.at(5));
    SoundboardButton* pad = nullptr;
    for (SoundboardButton* candidate : soundboard()->findChildren<SoundboardButton*>()) {
        pad = candidate->getUid() == m_uids.at(5) ? candidate : pad;
    }
    QVERIFY(pad);
    APFileSourceNode* board = source("soundboard source");
    QVERIFY(board);
    const auto playJingle = [&] {
        QTest::mouseClick(pad, Qt::LeftButton, Qt::NoModifier, pad->rect().center());
        return EngineTest::waitFor([board] { return board->isActive(); }, kWaitMs)
               && EngineTest::waitFor([board] { return !board->isActive(); }, kWaitMs);
    };

    const QString capture = path(QStringLiteral("jingle.mp3"));
    Listener listener(capture);
    QVERIFY(listener.start(m_port));
    QTest::qWait(1000);
    QVERIFY(soundboard()->isOnAir());
    const qint64 liveClick = nowMs();
    QVERIFY(playJingle());
    QTest::qWait(1000);
    soundboardLiveButton()->click();
    QVERIFY(!soundboard()->isOnAir());
    const qint64 offClick = nowMs();
    // It plays, for the operator's Cue, but not on air.
    QVERIFY(playJingle());
    QTest::qWait(1500);
    listener.stop();

    const QList<Window> windows = windowsOf(capture, {1000});
    QVERIFY(!windows.isEmpty());
    const QList<Run> jingles =
        runsOf(windows, [](const Window& window) { return window.toneDb.at(0) > kHeardDb ? 1 : 0; }, 4);
    const auto heard = std::count_if(jingles.cbegin(), jingles.cend(), [](const Run& run) { return run.kind == 1; });
    QVERIFY2(heard == 1, qPrintable(describe(jingles)));
    const Run jingle = *std::find_if(jingles.cbegin(), jingles.cend(), [](const Run& run) { return run.kind == 1; });
    // The 1 s jingle is heard as one run; a machine loaded far beyond its cores starves the
    // file source now and then, so the run may come out shorter, never longer.
    QVERIFY2(jingle.seconds() >= 0.5 && jingle.seconds() <= 1.2, qPrintable(describe(jingles)));
    // The capture runs on past the moment the second jingle ended, counted from the first.
    const double after = (windows.size() - jingle.first) * kWindowSeconds;
    const double betweenClicks = (offClick - liveClick) / 1000.0;
    const QString span = QStringLiteral("%1 s after the jingle, %2 s between the clicks").arg(after).arg(betweenClicks);
    QVERIFY2(after > betweenClicks + 1.0, qPrintable(span));

    // Not a single window of it with the soundboard's LIVE off.
    const Window* loudest = loudestFrom(windows, jingle.last + 2, 0);
    QVERIFY(loudest);
    // A pad fired in the same moment its LIVE went off once ramped down on air across its
    // first block.
    QVERIFY2(loudest->toneDb.at(0) < kAbsentDb,
             qPrintable(QStringLiteral("1 kHz at %1 dBFS at %2 s").arg(loudest->toneDb.at(0)).arg(loudest->seconds)));
}

void ShowOnAirByHandTest::deckStartedOffAirStaysOffAir()
{
    player()->loadTrackIntoDeck(deck(1), 4);
    FloatSlider* crossfader = player()->getCrossfaderSlider();
    crossfader->setValue(crossfader->maximum());
    const QString capture = path(QStringLiteral("deck-off.mp3"));
    Listener listener(capture);
    QVERIFY(listener.start(m_port));
    deck(1)->getPlayPauseButton()->click();
    QTest::qWait(1500);
    deck(1)->getStopButton()->click();
    QVERIFY(!deck(1)->isPlaying());
    QTest::qWait(1000);
    deck(1)->getOnAirButton()->click();
    QVERIFY(!deck(1)->isOnAir());
    deck(1)->getPlayPauseButton()->click();
    QVERIFY(deck(1)->isPlaying());
    QTest::qWait(2500);
    listener.stop();

    const QList<Window> windows = windowsOf(capture, {660});
    QVERIFY(!windows.isEmpty());
    const QList<Run> runs =
        runsOf(windows, [](const Window& window) { return window.toneDb.at(0) > kHeardDb ? 1 : 0; }, 4);
    const auto live = std::find_if(runs.crbegin(), runs.crend(), [](const Run& run) { return run.kind == 1; });
    // The deck played 1.5 s on air; a loaded two-core machine starts it late (0.95 s heard), and
    // what counts is that it was heard there at all.
    QVERIFY2(live != runs.crend() && live->seconds() >= 0.5, qPrintable(describe(runs)));
    QVERIFY2((windows.size() - live->last) * kWindowSeconds > 3.0, qPrintable(describe(runs)));
    const Window* loudest = loudestFrom(windows, live->last + 2, 0);
    QVERIFY(loudest);
    // As the soundboard's: the deck's first block once ramped down on air.
    QVERIFY2(loudest->toneDb.at(0) < kAbsentDb,
             qPrintable(QStringLiteral("660 Hz at %1 dBFS at %2 s").arg(loudest->toneDb.at(0)).arg(loudest->seconds)));
}

void ShowOnAirByHandTest::pauseAfterTrackHoldsTheShowInSilence()
{
    auto* showList = player()->findChild<ShowListWidget*>();
    player()->addTracksToShow({0, 1, 2});
    QVERIFY(showList->getCrossfadeButton()->isChecked());
    TitleWatch titles(m_port);

    const QString capture = path(QStringLiteral("pause.mp3"));
    Listener listener(capture);
    QVERIFY(listener.start(m_port));
    showList->getPlayStopButton()->click();
    QVERIFY(player()->isShowPlaying());
    QCOMPARE(player()->currentShowDeck(), deck(0));
    QVERIFY(EngineTest::waitFor([this] { return deck(0)->getPosition() > 1.0; }, kWaitMs));
    QVERIFY(EngineTest::waitFor([&titles] { return titles.current() == QStringLiteral("Test - Tone A"); }, kWaitMs));

    QSignalSpy onAir(player(), &PlayerWindow::deckTrackStartedOnAir);
    showList->getPauseAfterTrackButton()->click();
    QCOMPARE(player()->statusBar()->currentMessage(), QStringLiteral("Show will pause after the current track."));
    // Tone A plays to its end, with no fade into Tone B.
    QVERIFY(EngineTest::waitFor([this] { return !deck(0)->isPlaying(); }, kWaitMs));
    const qint64 pausedAt = nowMs();
    QVERIFY(player()->isShowPlaying());
    QVERIFY(!deck(1)->isPlaying());
    // The silence the test measures in the capture.
    QTest::qWait(3000);
    QCOMPARE(onAir.size(), 0);
    const qint64 resumedAt = nowMs();
    showList->getPauseAfterTrackButton()->click();
    QVERIFY(deck(1)->isPlaying());
    QCOMPARE(player()->currentShowDeck(), deck(1));
    QVERIFY(EngineTest::waitFor([&titles] { return titles.current() == QStringLiteral("Test - Tone B"); }, kWaitMs));
    QTest::qWait(2000);
    showList->getPlayStopButton()->click();
    listener.stop();

    QCOMPARE(onAir.size(), 1);
    QCOMPARE(onAir.at(0).at(0).toString(), QStringLiteral("Tone B"));
    // Tone A's title from before the pause until after the click that ended it.
    for (const TitleWatch::Seen& seen : titles.seen()) {
        if (seen.atMs > pausedAt - 1000 && seen.atMs <= resumedAt) {
            QFAIL(qPrintable(
                QStringLiteral("title \"%1\" %2 ms into the pause").arg(seen.title).arg(seen.atMs - pausedAt)));
        }
    }

    const QList<Window> windows = windowsOf(capture, {440, 660, 880});
    QVERIFY(!windows.isEmpty());
    // 0: silence, 1: 440 Hz, 2: 660 Hz, 3: 880 Hz, -1: anything else.
    const QList<Run> runs = runsOf(
        windows,
        [](const Window& window) {
            if (window.levelDb < kSilentDb) {
                return 0;
            }
            for (int tone = 0; tone < 3; ++tone) {
                if (window.toneDb.at(tone) > kHeardDb) {
                    return tone + 1;
                }
            }
            return -1;
        },
        4);
    const auto silence = std::find_if(runs.cbegin(), runs.cend(), [&runs](const Run& run) {
        const qsizetype at = &run - runs.constData();
        return run.kind == 0 && at > 0 && at + 1 < runs.size() && runs.at(at - 1).kind == 1
               && runs.at(at + 1).kind == 2;
    });
    QVERIFY2(silence != runs.cend(), qPrintable(describe(runs)));
    // Tone A whole up to the silence: the capture began before the show.
    QVERIFY2(std::abs(runs.at(silence - runs.cbegin() - 1).seconds() - 6.0) <= 0.3, qPrintable(describe(runs)));
    QVERIFY2(std::abs(silence->seconds() - 3.0) <= 0.5, qPrintable(describe(runs)));
    QVERIFY2(runs.at(silence - runs.cbegin() + 1).seconds() >= 1.5, qPrintable(describe(runs)));
}

RAVIX_TEST_MAIN(ShowOnAirByHandTest)
#include "ShowOnAirByHandTest.moc"
