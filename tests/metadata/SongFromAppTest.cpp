/*
 * Runs SongFromApp against real MPRIS players on the session bus. A TestPlayer starts a python3
 * process, waits for its bus name and sets its status and track with blocking calls, so the new
 * state is in place before the source reads it. Most tests read at once through checkCurrentSong()
 * or getCurrentSong(); only the first one waits for the source's own timer. The tests share
 * playerctld, which runs from initTestCase() to cleanupTestCase(), and the process-wide bridge,
 * whose skip time init() sets back before each test.
 */
#include <QtTest>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "LogCapture.h"
#include "RavixTest.h"
#include "metadata/SongFromApp.h"
#include "platform/MusicPlayerBridgeMpris.h"

namespace {

// An upper limit for starting, stopping and controlling a player; the waits end as soon as their
// condition holds.
const int kPlayerReadyMs = 10000;
const int kSignalTimeoutMs = 3000;
// Longer than one poll interval, for checking that a running source stays quiet.
const int kQuietMs = 1500;
// A hung player that is asked again costs the bridge's whole 250 ms call time-out; a poll that
// passes over it stays below that even on a loaded two-core machine.
const int kSkippedPollMs = 225;
const QString kFormat = QStringLiteral("%ARTIST% - %TITLE%");

// The python3 MPRIS player of tests/services on the test's private session bus, told what it
// plays through its control interface and stopped by its process id. A hung one owns its name
// and never answers.
class TestPlayer
{
public:
    enum class Mode { Answering, Hung };

    // Only stores the arguments. An object that is never started stands for an absent player, and
    // stop() returns at once for it.
    explicit TestPlayer(const QString& busName, Mode mode = Mode::Answering)
        : m_busName(busName)
        , m_mode(mode)
    {
    }

    // Runs even when a failed check leaves the test function early, so that the player does not
    // stay on the bus for the next test.
    ~TestPlayer() { stop(); }

    // Returns true only when the name is on the bus. The process start and the wait for the name
    // each have the full limit, so a failure can take up to 20 s.
    [[nodiscard]] bool start()
    {
        m_process.setProgram(QStringLiteral("/usr/bin/python3"));
        // The macro has to expand to a string literal, as QStringLiteral accepts nothing else.
        QStringList arguments{QStringLiteral(RAVIX_MPRIS_TEST_PLAYER)};
        if (m_mode == Mode::Hung) {
            arguments.append(QStringLiteral("--hung"));
        }
        m_process.setArguments(arguments << m_busName);
        // Errors of the script, such as a missing python module, appear in the test's own output.
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start();
        if (!m_process.waitForStarted(kPlayerReadyMs)) {
            return false;
        }
        QElapsedTimer waited;
        waited.start();
        // A running process is not enough: the script still has to connect and claim its name, and
        // a source asked before that would find no player.
        while (waited.elapsed() < kPlayerReadyMs) {
            if (QDBusConnection::sessionBus().interface()->isServiceRegistered(m_busName)) {
                return true;
            }
            // qWait() keeps the event loop running between two looks, which a plain sleep would
            // not.
            QTest::qWait(20);
        }
        return false;
    }

    // Leaves the bus the way a closed player does.
    void stop()
    {
        // Covers a player that was never started and the destructor's call after an explicit
        // stop().
        if (m_process.state() == QProcess::NotRunning) {
            return;
        }
        // Asks the process to end first and kills it only when it is still there after the limit.
        m_process.terminate();
        if (!m_process.waitForFinished(kPlayerReadyMs)) {
            m_process.kill();
            m_process.waitForFinished(kPlayerReadyMs);
        }
        QElapsedTimer waited;
        waited.start();
        // The bus may drop the name a little after the process has ended. Returning earlier could
        // let the next read still find the player.
        while (waited.elapsed() < kPlayerReadyMs
               && QDBusConnection::sessionBus().interface()->isServiceRegistered(m_busName)) {
            QTest::qWait(20);
        }
    }

    [[nodiscard]] bool setStatus(const QString& status) { return control(QStringLiteral("SetStatus"), status); }

    // No artist list leaves xesam:artist out of the track.
    [[nodiscard]] bool setTrack(const std::optional<QStringList>& artists, const QString& title)
    {
        QVariantMap metadata{{QStringLiteral("xesam:title"), title}};
        // An absent optional leaves the key out, while an empty list would be sent as an artist
        // field without entries.
        if (artists) {
            metadata.insert(QStringLiteral("xesam:artist"), *artists);
        }
        return control(QStringLiteral("SetMetadata"), metadata);
    }

    // Takes the map as it is, so a test can send fields of the wrong type, which setTrack()
    // cannot.
    [[nodiscard]] bool setMetadata(const QVariantMap& metadata)
    {
        return control(QStringLiteral("SetMetadata"), metadata);
    }

    // Gives a player property a value of any type, even one that MPRIS does not allow there. It
    // builds its own message because control() passes only one argument.
    [[nodiscard]] bool setProperty(const QString& name, const QVariant& value)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(m_busName, QStringLiteral("/org/mpris/MediaPlayer2"),
                                                           QStringLiteral("org.ravix.TestPlayer"),
                                                           QStringLiteral("SetProperty"));
        // The QDBusVariant wrapper makes the value travel as a D-Bus variant, so the method's
        // signature stays the same whether a string or a map is inside.
        call << name << QVariant::fromValue(QDBusVariant(value));
        return QDBusConnection::sessionBus().call(call, QDBus::Block, kPlayerReadyMs).type()
               == QDBusMessage::ReplyMessage;
    }

    [[nodiscard]] bool setDelay(double seconds) { return control(QStringLiteral("SetDelay"), seconds); }

    [[nodiscard]] bool play(const QStringList& artists, const QString& title)
    {
        // The track goes first, so the player does not report Playing with the old track in
        // between; if it is refused, the status is left alone.
        return setTrack(artists, title) && setStatus(QStringLiteral("Playing"));
    }

private:
    // Calls one method of the player's control interface and blocks until it replies. An error
    // reply or a time-out has another message type and gives false, which the callers' QVERIFY
    // turns into a test failure.
    bool control(const QString& method, const QVariant& argument)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(m_busName, QStringLiteral("/org/mpris/MediaPlayer2"),
                                                           QStringLiteral("org.ravix.TestPlayer"), method);
        // The content of the QVariant is sent with its own type: a string for SetStatus, a double
        // for SetDelay, a map for SetMetadata.
        call << argument;
        return QDBusConnection::sessionBus().call(call, QDBus::Block, kPlayerReadyMs).type()
               == QDBusMessage::ReplyMessage;
    }

    QString m_busName;
    Mode m_mode;
    QProcess m_process;
};

// The bridge the song source reads through, one per process.
MusicPlayerBridgeMpris& systemBridge()
{
    // A cast to a reference throws std::bad_cast when the system bridge is of another class, so no
    // caller has to check for null.
    return dynamic_cast<MusicPlayerBridgeMpris&>(MusicPlayerBridge::system());
}

const QString kSpotifyBusName = QStringLiteral("org.mpris.MediaPlayer2.spotify");

// Asks the player directly, past the bridge, so a test can wait for a state without the code under
// test. Any failure gives an empty string, which equals no real status.
QString playbackStatus(const QString& busName)
{
    QDBusMessage get = QDBusMessage::createMethodCall(busName, QStringLiteral("/org/mpris/MediaPlayer2"),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << QStringLiteral("org.mpris.MediaPlayer2.Player") << QStringLiteral("PlaybackStatus");
    const QDBusMessage reply = QDBusConnection::sessionBus().call(get, QDBus::Block, kPlayerReadyMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return QString();
    }
    // Get returns its value inside a D-Bus variant, so it is unwrapped to a QVariant before it can
    // be read as text.
    return qvariant_cast<QDBusVariant>(reply.arguments().constFirst()).variant().toString();
}

} // namespace

// Each run has a private session bus (dbus-run-session) with real players on it.
class SongFromAppTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void spotifyTitleIsEmittedAboutOneSecondAfterStart();
    void pausedKeepsTheTitleStoppedOrClosedEmitsNothing();
    void tracksFillTheFormat_data();
    void tracksFillTheFormat();
    void formatWithoutPlaceholdersIsEmittedOnce();
    void brokenPlayerAnswersGiveNothing();
    void musicTakesTheFirstOtherPlayingPlayer();
    void playingPlayerGoesBeforeAPausedOne();
    void voxReadsItsOwnPlayer();
    void unsupportedApplicationIsRecordedAtEveryPoll();
    void missingNameIsRefused();
    void lateAnswersDoNotHoldThePoll();
    void hungPlayersCostOnePollThenNothing_data();
    void hungPlayersCostOnePollThenNothing();
    void playerThatTimedOutIsAskedAgainLater();

private:
    QProcess m_playerctld;
};

void SongFromAppTest::initTestCase()
{
    if (!QDBusConnection::sessionBus().isConnected()) {
        // A skip in initTestCase() skips all tests of the class, so none of them has to look for
        // the bus itself.
        QSKIP("needs a session bus of its own (run through dbus-run-session)");
    }
    // Started here, the bus need not start it on demand for playerctl, with its complaints
    // about every interface the test player lacks in the test's output.
    m_playerctld.setStandardOutputFile(QProcess::nullDevice());
    m_playerctld.setStandardErrorFile(QProcess::nullDevice());
    m_playerctld.start(QStringLiteral("playerctld"), {});
    QVERIFY(m_playerctld.waitForStarted(kPlayerReadyMs));
    // Waits for the name and not just the process, as a later test reads playerctld as a player on
    // the bus.
    QTRY_VERIFY_WITH_TIMEOUT(QDBusConnection::sessionBus().interface()->isServiceRegistered(
                                 QStringLiteral("org.mpris.MediaPlayer2.playerctld")),
                             kPlayerReadyMs);
}

void SongFromAppTest::cleanupTestCase()
{
    // After the skip above, playerctld was never started and there is nothing to end.
    if (m_playerctld.state() != QProcess::NotRunning) {
        m_playerctld.terminate();
        QVERIFY(m_playerctld.waitForFinished(kPlayerReadyMs));
    }
}

// Players passed over by an earlier test are asked again.
void SongFromAppTest::init()
{
    // The bridge outlives each test, and lateAnswersDoNotHoldThePoll() leaves its skip time at 0.
    systemBridge().setSkipTimeForTests(MusicPlayerBridgeMpris::kSkipTime);
}

void SongFromAppTest::spotifyTitleIsEmittedAboutOneSecondAfterStart()
{
    TestPlayer player(kSpotifyBusName);
    QVERIFY(player.start());
    QVERIFY(player.play({QStringLiteral("Artist")}, QStringLiteral("Title")));

    SongFromApp source;
    QSignalSpy spy(&source, &SongFromApp::songChangedSignal);
    QCOMPARE(source.setAppName(QStringLiteral("Spotify")), SongFromApp::ErrorCode::NoError);
    QCOMPARE(source.setOutputFormat(kFormat), SongFromApp::ErrorCode::NoError);
    // Started before start(), so the measured time cannot come out shorter than the real wait.
    QElapsedTimer sinceStart;
    sinceStart.start();
    QCOMPARE(source.start(), SongFromApp::ErrorCode::NoError);
    QVERIFY(spy.wait(kSignalTimeoutMs));
    // The lower bound rules out a first poll made at once in start(), and leaves 100 ms for a
    // timer that fires early. The upper bound is the 3 s limit of the wait above.
    QVERIFY2(sinceStart.elapsed() >= 900, qPrintable(QString::number(sinceStart.elapsed())));
    QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("Artist - Title"));
    // The same song on later polls is not announced again.
    QVERIFY(!spy.wait(kQuietMs));
    source.stop();

    // Read after stop(), so getCurrentSong() works without a running source, and the application
    // name is found in any letter case.
    for (const QString& name : {QStringLiteral("spotify"), QStringLiteral("SPOTIFY")}) {
        QCOMPARE(source.getCurrentSong(name, kFormat), QStringLiteral("Artist - Title"));
    }
    QCOMPARE(source.getLastErrorCode(), 0);

    // playerctl reads the same player independently.
    QProcess playerctl;
    playerctl.start(QStringLiteral("playerctl"), {QStringLiteral("-p"), QStringLiteral("spotify"), QStringLiteral("metadata"),
                                                  QStringLiteral("--format"), QStringLiteral("{{artist}} - {{title}}")});
    // Also false when playerctl could not be started, so the test needs that program installed.
    QVERIFY(playerctl.waitForFinished(kPlayerReadyMs));
    QCOMPARE(QString::fromUtf8(playerctl.readAllStandardOutput()).trimmed(), QStringLiteral("Artist - Title"));
}

void SongFromAppTest::pausedKeepsTheTitleStoppedOrClosedEmitsNothing()
{
    TestPlayer player(kSpotifyBusName);
    QVERIFY(player.start());
    QVERIFY(player.play({QStringLiteral("Artist")}, QStringLiteral("Title")));
    SongFromApp source;
    QSignalSpy spy(&source, &SongFromApp::songChangedSignal);
    QCOMPARE(source.setAppName(QStringLiteral("Spotify")), SongFromApp::ErrorCode::NoError);
    source.setOutputFormat(kFormat);
    // Makes one poll directly, so the test does not wait for the timer.
    source.checkCurrentSong();
    QCOMPARE(spy.count(), 1);

    QVERIFY(player.setStatus(QStringLiteral("Paused")));
    source.checkCurrentSong();
    QCOMPARE(spy.count(), 1);
    // The unchanged count above could also mean that paused players are ignored. A new track
    // during the pause shows that they are read.
    QVERIFY(player.setTrack(QStringList{QStringLiteral("Next")}, QStringLiteral("Track")));
    source.checkCurrentSong();
    QCOMPARE(spy.count(), 2);
    QCOMPARE(spy.at(1).at(0).toString(), QStringLiteral("Next - Track"));

    QVERIFY(player.setStatus(QStringLiteral("Stopped")));
    // The track changes along with the status, so a source that still read the stopped player
    // would emit "Hidden - Track" and raise the count to 3.
    QVERIFY(player.setTrack(QStringList{QStringLiteral("Hidden")}, QStringLiteral("Track")));
    source.checkCurrentSong();
    QCOMPARE(spy.count(), 2);
    QCOMPARE(source.getLastSong(), QStringLiteral("Next - Track"));

    // Playing again with the hidden track set, so only the closed player can be the reason that
    // nothing is emitted below.
    QVERIFY(player.setStatus(QStringLiteral("Playing")));
    player.stop();
    source.checkCurrentSong();
    QCOMPARE(spy.count(), 2);
    QCOMPARE(source.getLastSong(), QStringLiteral("Next - Track"));
    QCOMPARE(source.getLastErrorCode(), 0);
}

void SongFromAppTest::tracksFillTheFormat_data()
{
    QTest::addColumn<std::optional<QStringList>>("artists");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("expected");

    QTest::newRow("two artists") << std::optional<QStringList>(QStringList{QStringLiteral("A"), QStringLiteral("B")})
                                 << QStringLiteral("Title") << kFormat << QStringLiteral("A, B - Title");
    QTest::newRow("title only, no artist") << std::optional<QStringList>() << QStringLiteral("Title")
                                           << QStringLiteral("%TITLE%") << QStringLiteral("Title");
    // A missing artist gives no song at all instead of " - Title". The row above shows that the
    // same track is fine when the format does not ask for an artist.
    QTest::newRow("artist wanted, none given") << std::optional<QStringList>() << QStringLiteral("Title") << kFormat
                                               << QString();
    // The artist is put in first, giving "By %TITLE% - %TITLE%", and the title then fills both
    // places. Filling the title first would leave "By %TITLE% - Song".
    QTest::newRow("title placeholder in the artist")
        << std::optional<QStringList>(QStringList{QStringLiteral("By %TITLE%")}) << QStringLiteral("Song") << kFormat
        << QStringLiteral("By Song - Song");
    QTest::newRow("padded fields") << std::optional<QStringList>(QStringList{QStringLiteral("  Artist ")})
                                   << QStringLiteral(" Title\t") << kFormat << QStringLiteral("Artist - Title");
    QTest::newRow("markup stays text") << std::optional<QStringList>(QStringList{QStringLiteral("<b>Ä</b>")})
                                       << QStringLiteral("Ü & \"ß\"") << kFormat << QStringLiteral("<b>Ä</b> - Ü & \"ß\"");
}

void SongFromAppTest::tracksFillTheFormat()
{
    QFETCH(std::optional<QStringList>, artists);
    QFETCH(QString, title);
    QFETCH(QString, format);
    QFETCH(QString, expected);

    TestPlayer player(kSpotifyBusName);
    QVERIFY(player.start());
    // play() takes a plain list and cannot leave the artist out, so the track and the status are
    // set one by one.
    QVERIFY(player.setTrack(artists, title));
    QVERIFY(player.setStatus(QStringLiteral("Playing")));
    SongFromApp source;
    QCOMPARE(source.getCurrentSong(QStringLiteral("Spotify"), format), expected);
}

void SongFromAppTest::formatWithoutPlaceholdersIsEmittedOnce()
{
    // A fixed text needs nothing from a player, so it comes out once whether or not one is
    // running.
    for (const bool withPlayer : {false, true}) {
        TestPlayer player(kSpotifyBusName);
        if (withPlayer) {
            QVERIFY(player.start());
            QVERIFY(player.play({QStringLiteral("Artist")}, QStringLiteral("Title")));
        }
        SongFromApp source;
        QSignalSpy spy(&source, &SongFromApp::songChangedSignal);
        source.setAppName(QStringLiteral("Spotify"));
        source.setOutputFormat(QStringLiteral("On air"));
        source.checkCurrentSong();
        // The second poll finds the same text and has to stay silent.
        source.checkCurrentSong();
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("On air"));
    }
}

void SongFromAppTest::brokenPlayerAnswersGiveNothing()
{
    TestPlayer player(kSpotifyBusName);
    QVERIFY(player.start());
    QVERIFY(player.setStatus(QStringLiteral("Playing")));
    SongFromApp source;
    const QString spotify = QStringLiteral("Spotify");

    // Fields of the wrong type.
    QVERIFY(player.setMetadata({{QStringLiteral("xesam:artist"), 42},
                                {QStringLiteral("xesam:title"), QStringList{QStringLiteral("Title")}}}));
    // Each field has a type the other could not use either: a number as the artist and a list as
    // the title. Both read as empty and are not converted to text.
    QCOMPARE(source.getArtist(spotify), QString());
    QCOMPARE(source.getTitle(spotify), QString());

    // A track that is no map, and a state that MPRIS does not know.
    QVERIFY(player.setProperty(QStringLiteral("Metadata"), QStringLiteral("Artist - Title")));
    QCOMPARE(source.getCurrentSong(spotify, kFormat), QString());
    QVERIFY(player.setTrack(QStringList{QStringLiteral("Artist")}, QStringLiteral("Title")));
    // Sends a proper map by the same way as the string before. That it gives a song shows that the
    // string itself was refused, not the route it took.
    QVERIFY(player.setProperty(QStringLiteral("Metadata"), QVariant::fromValue(QVariantMap{
                                   {QStringLiteral("xesam:artist"), QStringList{QStringLiteral("Artist")}},
                                   {QStringLiteral("xesam:title"), QStringLiteral("Title")}})));
    QCOMPARE(source.getCurrentSong(spotify, kFormat), QStringLiteral("Artist - Title"));
    // The valid track is still set, so the unknown state alone makes the result empty.
    QVERIFY(player.setProperty(QStringLiteral("PlaybackStatus"), QStringLiteral("Buffering")));
    QCOMPARE(source.getCurrentSong(spotify, kFormat), QString());
    QCOMPARE(source.getLastErrorCode(), 0);
}

void SongFromAppTest::musicTakesTheFirstOtherPlayingPlayer()
{
    SongFromApp source;
    const QString music = QStringLiteral("Music/iTunes");
    TestPlayer spotify(kSpotifyBusName);
    QVERIFY(spotify.start());
    QVERIFY(spotify.play({QStringLiteral("Spotify Artist")}, QStringLiteral("Spotify Title")));
    // Spotify is playing, yet Music/iTunes does not take it: that choice stands for the other
    // players.
    QCOMPARE(source.getCurrentSong(music, kFormat), QString());

    // playerctld (started for the whole run) mirrors the Spotify player under its own name.
    const QString proxyName = QStringLiteral("org.mpris.MediaPlayer2.playerctld");
    // Without this wait the next check could pass merely because the proxy had not yet picked up
    // the Spotify player.
    QTRY_COMPARE_WITH_TIMEOUT(playbackStatus(proxyName), QStringLiteral("Playing"), kPlayerReadyMs);
    QCOMPARE(source.getCurrentSong(music, kFormat), QString());

    // A stopped player that sorts first is passed over.
    TestPlayer stopped(QStringLiteral("org.mpris.MediaPlayer2.amarok"));
    QVERIFY(stopped.start());
    QVERIFY(stopped.setTrack(QStringList{QStringLiteral("Stopped")}, QStringLiteral("Player")));
    TestPlayer vlc(QStringLiteral("org.mpris.MediaPlayer2.vlc.instance42"));
    QVERIFY(vlc.start());
    QVERIFY(vlc.play({QStringLiteral("VLC Artist")}, QStringLiteral("VLC Title")));
    // The name ending in "instance42" is accepted too, so a player need not have a plain name to
    // be found.
    QCOMPARE(source.getCurrentSong(music, kFormat), QStringLiteral("VLC Artist - VLC Title"));
    QCOMPARE(source.getCurrentSong(QStringLiteral("music/itunes"), kFormat), QStringLiteral("VLC Artist - VLC Title"));

}

void SongFromAppTest::playingPlayerGoesBeforeAPausedOne()
{
    // Regression: a player paused in the background whose name sorted first kept its old
    // title on air while another one played.
    TestPlayer paused(QStringLiteral("org.mpris.MediaPlayer2.audacious"));
    QVERIFY(paused.start());
    QVERIFY(paused.play({QStringLiteral("Paused Artist")}, QStringLiteral("Paused Title")));
    // Paused only after playing, so this player keeps a complete track that could be taken by
    // mistake.
    QVERIFY(paused.setStatus(QStringLiteral("Paused")));
    TestPlayer playing(QStringLiteral("org.mpris.MediaPlayer2.vlc"));
    QVERIFY(playing.start());
    QVERIFY(playing.play({QStringLiteral("Playing Artist")}, QStringLiteral("Playing Title")));
    SongFromApp source;
    const QString music = QStringLiteral("Music/iTunes");
    QCOMPARE(source.getCurrentSong(music, kFormat), QStringLiteral("Playing Artist - Playing Title"));

    // With nothing playing, the paused track is still the one in force.
    QVERIFY(playing.setStatus(QStringLiteral("Stopped")));
    // The vlc player still has its track but is stopped, so the choice falls back to the paused
    // one.
    QCOMPARE(source.getCurrentSong(music, kFormat), QStringLiteral("Paused Artist - Paused Title"));
}

void SongFromAppTest::voxReadsItsOwnPlayer()
{
    TestPlayer vox(QStringLiteral("org.mpris.MediaPlayer2.vox"));
    QVERIFY(vox.start());
    QVERIFY(vox.play({QStringLiteral("Vox Artist")}, QStringLiteral("Vox Title")));
    SongFromApp source;
    QCOMPARE(source.getCurrentSong(QStringLiteral("VOX"), kFormat), QStringLiteral("Vox Artist - Vox Title"));
    QCOMPARE(source.getCurrentSong(QStringLiteral("vox"), kFormat), QStringLiteral("Vox Artist - Vox Title"));
    // Vox is playing, but like Spotify it has an application name of its own and is left out of
    // Music/iTunes.
    QCOMPARE(source.getCurrentSong(QStringLiteral("Music/iTunes"), kFormat), QString());
    QCOMPARE(source.getCurrentSong(QStringLiteral("Spotify"), kFormat), QString());
}

void SongFromAppTest::unsupportedApplicationIsRecordedAtEveryPoll()
{
    SongFromApp source;
    QSignalSpy spy(&source, &SongFromApp::songChangedSignal);
    // Any name that is not empty is accepted here; an unknown one is reported only when a song is
    // read.
    QCOMPARE(source.setAppName(QStringLiteral("Winamp")), SongFromApp::ErrorCode::NoError);
    source.setOutputFormat(kFormat);
    const QString message = QStringLiteral("Unsupported application: Winamp");
    for (int poll = 0; poll < 2; ++poll) {
        // A new capture for each round, so the second round shows that the message is logged again
        // and not only the first time.
        const RavixTest::LogCapture log;
        source.checkCurrentSong();
        // One poll records the message twice, both times as critical.
        QCOMPARE(log.messages(), QStringList({message, message}));
        QCOMPARE(log.levels(), QList<QtMsgType>({QtCriticalMsg, QtCriticalMsg}));
        QCOMPARE(source.getLastErrorCode(), 2);
        QCOMPARE(source.getLastErrorMessage(), message);
    }
    QCOMPARE(spy.count(), 0);
}

void SongFromAppTest::missingNameIsRefused()
{
    SongFromApp source;
    const RavixTest::LogCapture log;
    QCOMPARE(source.start(), SongFromApp::ErrorCode::NoAppSpecified);
    QCOMPARE(source.getLastErrorMessage(), QStringLiteral("SongFromApp::start: No application specified"));
    // An empty name is refused at once, unlike the unknown one in the test above.
    QCOMPARE(source.setAppName(QString()), SongFromApp::ErrorCode::NoAppSpecified);
    QCOMPARE(source.getLastErrorCode(), 3);
    QCOMPARE(source.getLastErrorMessage(), QStringLiteral("SongFromApp::setAppName: No application specified"));
    QVERIFY(log.contains(QtWarningMsg, QStringLiteral("SongFromApp::setAppName: No application specified")));
}

void SongFromAppTest::lateAnswersDoNotHoldThePoll()
{
    TestPlayer player(kSpotifyBusName);
    QVERIFY(player.start());
    QVERIFY(player.play({QStringLiteral("Artist")}, QStringLiteral("Title")));
    // Answers now take 5 s, far beyond the 750 ms that a poll may last below, so a poll that
    // waited for one would fail.
    QVERIFY(player.setDelay(5.0));
    // Asked at every poll, so that the first prompt answer is read.
    systemBridge().setSkipTimeForTests(std::chrono::milliseconds(0));
    SongFromApp source;
    QSignalSpy spy(&source, &SongFromApp::songChangedSignal);
    source.setAppName(QStringLiteral("Spotify"));
    source.setOutputFormat(kFormat);
    // A hung player used to hold the window for QtDBus's 25 s default on every call.
    for (int poll = 0; poll < 3; ++poll) {
        QElapsedTimer pollTime;
        pollTime.start();
        source.checkCurrentSong();
        QVERIFY2(pollTime.elapsed() < 750, qPrintable(QString::number(pollTime.elapsed())));
    }
    QCOMPARE(spy.count(), 0);
    QCOMPARE(source.getLastErrorCode(), 0);

    // control() waits up to 10 s, longer than the delay of 5 s, so this call has time to succeed
    // even if its own answer is held back.
    QVERIFY(player.setDelay(0.0));
    source.checkCurrentSong();
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("Artist - Title"));
}

void SongFromAppTest::hungPlayersCostOnePollThenNothing_data()
{
    QTest::addColumn<int>("hungCount");
    QTest::newRow("one hung player") << 1;
    QTest::newRow("four hung players") << 4;
}

// Hung players sort before the one that plays. Each costs its timeout once, all of them
// together at most what one poll may block; later polls pass over them.
void SongFromAppTest::hungPlayersCostOnePollThenNothing()
{
    QFETCH(int, hungCount);
    // Held by pointer because a TestPlayer contains a QProcess, which can be neither copied nor
    // moved when the vector grows.
    std::vector<std::unique_ptr<TestPlayer>> hung;
    for (int i = 0; i < hungCount; ++i) {
        // The names run from hung0 to hung3 and sort before "player", so the bridge meets the hung
        // ones first.
        hung.push_back(std::make_unique<TestPlayer>(QStringLiteral("org.mpris.MediaPlayer2.hung%1").arg(i),
                                                    TestPlayer::Mode::Hung));
        QVERIFY(hung.back()->start());
    }
    TestPlayer player(QStringLiteral("org.mpris.MediaPlayer2.player"));
    QVERIFY(player.start());
    QVERIFY(player.play({QStringLiteral("Artist")}, QStringLiteral("Title")));
    SongFromApp source;
    const QString music = QStringLiteral("Music/iTunes");

    QString song;
    // Allows as many polls as there are hung players. Four time-outs of 250 ms make 1000 ms, more
    // than the 750 ms one poll may take, so they have to be spread over several polls; with one
    // hung player the first poll must already give the song.
    for (int poll = 0; poll < hungCount && song.isEmpty(); ++poll) {
        QElapsedTimer pollTime;
        pollTime.start();
        song = source.getCurrentSong(music, kFormat);
        QVERIFY2(pollTime.elapsed() < 750, qPrintable(QString::number(pollTime.elapsed())));
    }
    QCOMPARE(song, QStringLiteral("Artist - Title"));

    for (int poll = 0; poll < 2; ++poll) {
        QElapsedTimer pollTime;
        pollTime.start();
        QCOMPARE(source.getCurrentSong(music, kFormat), QStringLiteral("Artist - Title"));
        // The limit of 225 ms is below a single time-out, so one hung player asked again would
        // already break it.
        QVERIFY2(pollTime.elapsed() < kSkippedPollMs, qPrintable(QString::number(pollTime.elapsed())));
    }
}

void SongFromAppTest::playerThatTimedOutIsAskedAgainLater()
{
    TestPlayer player(kSpotifyBusName);
    QVERIFY(player.start());
    QVERIFY(player.play({QStringLiteral("Artist")}, QStringLiteral("Title")));
    // A bridge of its own, so the short skip time and the player passed over do not touch the one
    // the other tests share.
    MusicPlayerBridgeMpris bridge;
    const std::chrono::milliseconds skipTime(1500);
    bridge.setSkipTimeForTests(skipTime);
    const auto title = [&bridge] {
        return bridge.currentTrackField(MusicPlayerBridge::Application::Spotify, MusicPlayerBridge::Field::Title);
    };

    QVERIFY(player.setDelay(5.0));
    QElapsedTimer sinceTimeout;
    // This read runs into the time-out and starts the skip time. The clock is started after it, so
    // it never shows more than has really passed.
    QVERIFY(!title());
    sinceTimeout.start();
    QVERIFY(player.setDelay(0.0));
    QElapsedTimer pollTime;
    pollTime.start();
    // The player would answer promptly by now; no title, and that quickly, means it was not asked.
    QVERIFY(!title());
    QVERIFY2(pollTime.elapsed() < kSkippedPollMs, qPrintable(QString::number(pollTime.elapsed())));
    // Were the skip time already over, the empty answer above would prove nothing about passing
    // over the player.
    QVERIFY(sinceTimeout.elapsed() < skipTime.count());

    // Waits for the rest of the skip time and 100 ms more: after 40 ms, for example, 1500 - 40 +
    // 100 = 1560 ms.
    QTest::qWait(int(skipTime.count() - sinceTimeout.elapsed()) + 100);
    const std::optional<QString> later = title();
    // Checked before the value is read, because dereferencing an empty optional is undefined.
    QVERIFY(later);
    QCOMPARE(*later, QStringLiteral("Title"));
}

RAVIX_TEST_GUILESS_MAIN(SongFromAppTest)

#include "SongFromAppTest.moc"
