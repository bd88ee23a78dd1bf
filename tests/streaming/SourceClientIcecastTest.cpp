/*
 * Puts the program's source clients on air at a running icecast2 and judges them mostly from
 * outside: by the server's JSON status page, its access log and what curl listeners record. A
 * typical test builds a client with one of the factories, attaches signal spies, starts it, waits
 * for the login and then feeds it MP3 audio while it polls the server. The service settings and
 * the audio are loaded once, before the first test. The server outlives a single test, so a mount
 * may have to fall free before it is used again, and log entries are counted as differences.
 */
#include <memory>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include "LogCapture.h"
#include "AudioFeeder.h"
#include "ProbedClients.h"
#include "RavixTest.h"
#include "StreamService.h"
#include "core/Version.h"

namespace {

// What ffmpeg says while decoding a listener's capture. A listener joins between two frames,
// and the first frame it gets may reach back into the bit reservoir of frames sent before it
// came: the decoder says so once, which is left out. Any other complaint is a fault of the
// stream.
QStringList decoderComplaints(const QString& capture)
{
    // Decodes the whole capture into ffmpeg's null output with only errors logged, so each line
    // left is a complaint. ffmpeg logs on stderr, and merging the channels lets one readAll()
    // fetch it.
    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::MergedChannels);
    ffmpeg.start(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), capture,
                                            QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")});
    // This also covers an ffmpeg that could not be started. The result must not be empty here,
    // because callers take an empty list for a clean decode.
    if (!ffmpeg.waitForFinished(20000)) {
        return {QStringLiteral("ffmpeg did not finish")};
    }
    QStringList complaints = QString::fromUtf8(ffmpeg.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Just the first line is forgiven, and once: the same message further down means that frames
    // were lost in mid-stream, and it stays in the list.
    if (!complaints.isEmpty() && complaints.first().contains(QStringLiteral("invalid new backstep"))) {
        complaints.removeFirst();
    }
    return complaints;
}

const QString kHost = QStringLiteral("127.0.0.1");
// Short, so that a station dropped from a busy mount tries again soon and a test can watch it come
// back.
const float kReconnectDelaySeconds = 0.3f;
// The waits for an event are generous: the shared icecast2, the listeners and the client all
// run beside the whole suite on a busy machine, and a wait ends as soon as its event comes.
const int kConnectTimeoutMs = 10000;
// Three times the connect timeout, which leaves room for an attempt that fails and is repeated.
const int kEstablishTimeoutMs = 30000;
const int kEventTimeoutMs = 30000;
const int kListenerIntervalMs = 1000;


// The numeric references icecast2's status page writes for characters beyond Latin-1.
QString decodeReferences(QString text)
{
    // Static, so the pattern is compiled once although the function is called on every poll of the
    // status page.
    static const QRegularExpression reference(QStringLiteral("&#(\\d+);"));
    QRegularExpressionMatch match;
    // The search starts anew after each replacement, since the text has become shorter and old
    // offsets no longer hold. It ends because a reference of at least four characters becomes one:
    // "&#1046;" turns into "Ж". One QChar holds values up to 65535, enough for the titles used
    // here.
    while ((match = reference.match(text)).hasMatch()) {
        text.replace(match.capturedStart(), match.capturedLength(), QChar(match.captured(1).toInt()));
    }
    return text;
}

} // namespace

// The Icecast and Shoutcast clients against the shared icecast2: logins, song titles on the
// second connection and in-band, and listener counts.
class SourceClientIcecastTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls initTestCase() first and then the other slots in the order declared here; a
    // slot ending in _data fills the rows for the test of the same name. The order matters where
    // tests share a mount, as several do with the Shoutcast one.
    void initTestCase();
    void loginReachesStreaming_data();
    void loginReachesStreaming();
    void oneListenerHearsCleanAudioAndIsCounted();
    void mountWithASpaceStreamsUnderItsName();
    void stoppedSourceFreesItsMount_data();
    void stoppedSourceFreesItsMount();
    void songTitlesReachTheStatusPage();
    void titlesReadAsTypedWithoutForcedUtf8();
    void unsafeTitlesReachTheStatusPageCleaned_data();
    void unsafeTitlesReachTheStatusPageCleaned();
    void longTitlesArriveShortened_data();
    void longTitlesArriveShortened();
    void shoutcastTitlesAndTheBusyMount();
    void shoutcastTitleSentAsTheStationGoesLiveArrives();
    void inBandTitleReachesIcyListeners_data();
    void inBandTitleReachesIcyListeners();
    void twoSourcesCountOnlyTheirOwnListeners();
    void shoutcastWithoutStatisticsStopsAfterFiveRequests();

private:
    // The factories return a client that is configured but not started, owned by the caller, so
    // that a test can still change settings and attach spies before startStream().
    std::unique_ptr<ProbedIcecast> makeIcecast(const QString& name, const QString& mount, bool useSSL = false) const;
    std::unique_ptr<ProbedShoutcast> makeShoutcast(const QString& name) const;
    // An Icecast station on the mount, or a Shoutcast one on icecast2's Shoutcast mount.
    std::unique_ptr<Streamer> makeTitleStation(bool isShoutcast, const QString& name, const QString& mount) const;
    // The status page's entry for the mount. An empty object means that no source is there, but
    // also that the page could not be fetched or parsed, so callers poll instead of asking once.
    QJsonObject source(const QString& mount) const;
    // All lines of the server's access log, or an empty list if it cannot be opened.
    QStringList accessLog() const;
    // Starts curl as a listener that records to the capture file and ends by itself after the
    // given seconds. The caller owns the process and must keep it alive that long, as destroying a
    // QProcess kills it.
    bool startListener(QProcess& curl, const QString& mount, const QString& capture, int seconds,
                       bool wantsMetadata = false) const;

    RavixTest::StreamService m_icecast;
    // The plain HTTP port, used for the status page and the listeners even when the source itself
    // logs in over TLS.
    int m_port = 0;
    // The whole tone file, from which each feeder sends its audio.
    QByteArray m_mp3;
};

void SourceClientIcecastTest::initTestCase()
{
    // A failure in this function makes Qt Test leave out all the tests, so a missing service is
    // reported once, with its reason, and not as a row of timeouts.
    QVERIFY2(m_icecast.readShared(), qPrintable(m_icecast.errorText()));
    m_port = m_icecast.intValue(QStringLiteral("ICECAST_PORT"));
    QVERIFY(m_port > 0);
    // With the variable unset the name is empty and open() fails, which stops the run here and not
    // later, when a station would have no audio to send.
    QFile tone(qEnvironmentVariable("RAVIX_STREAM_TONE"));
    QVERIFY2(tone.open(QIODevice::ReadOnly), qPrintable(tone.fileName()));
    m_mp3 = tone.readAll();
}

std::unique_ptr<ProbedIcecast> SourceClientIcecastTest::makeIcecast(const QString& name, const QString& mount,
                                                                    bool useSSL) const
{
    auto client = std::make_unique<ProbedIcecast>(useSSL);
    client->setStationName(name);
    client->setAddress(kHost);
    // TLS has a port of its own at the server, so the port has to change together with the flag
    // given to the constructor.
    client->setPort(useSSL ? m_icecast.intValue(QStringLiteral("ICECAST_TLS_PORT")) : m_port);
    client->setUser(QStringLiteral("source"));
    client->setPassword(m_icecast.value(QStringLiteral("ICECAST_SOURCE_PASSWORD")));
    client->setMountpoint(mount);
    client->setCodec(0);
    client->setBitRate(128);
    client->setChannelCount(2);
    client->setSampleRate(48000);
    // The same constant is looked for in the server's access log, to tell the client's own
    // requests from those of curl.
    client->setUserAgent(QString::fromLatin1(Ravix::kUserAgent));
    client->setReconnectDelay(kReconnectDelaySeconds);
    client->setConnectTimeout(kConnectTimeoutMs);
    client->setIgnoredSslErrors({QSslError::SelfSignedCertificate});
    return client;
}

std::unique_ptr<ProbedShoutcast> SourceClientIcecastTest::makeShoutcast(const QString& name) const
{
    auto client = std::make_unique<ProbedShoutcast>(false);
    client->setStationName(name);
    client->setAddress(kHost);
    client->setPort(m_port);
    // icecast2 compares the whole first line with its password.
    client->setStreamId(0);
    client->setPassword(m_icecast.value(QStringLiteral("ICECAST_SOURCE_PASSWORD")));
    client->setCodec(0);
    client->setBitRate(128);
    client->setUserAgent(QString::fromLatin1(Ravix::kUserAgent));
    client->setReconnectDelay(kReconnectDelaySeconds);
    client->setConnectTimeout(kConnectTimeoutMs);
    return client;
}

std::unique_ptr<Streamer> SourceClientIcecastTest::makeTitleStation(bool isShoutcast, const QString& name,
                                                                    const QString& mount) const
{
    // The mount is ignored for Shoutcast, whose client is not given one. The caller must then look
    // for the source under ICECAST_SHOUTCAST_MOUNT.
    if (isShoutcast) {
        return makeShoutcast(name);
    }
    return makeIcecast(name, mount);
}

QJsonObject SourceClientIcecastTest::source(const QString& mount) const
{
    // Blocks without running this thread's event loop, so timers and socket events wait until curl
    // is done. The QTRY macros run the loop between two calls, which keeps the stream going during
    // a poll.
    QProcess curl;
    curl.start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("--max-time"), QStringLiteral("2"),
                                        QStringLiteral("http://127.0.0.1:%1/status-json.xsl").arg(m_port)});
    // curl gives up after 2 seconds, well before this limit. The result needs no check: without
    // output the parse yields a null document, and every step below falls through to an empty
    // object.
    curl.waitForFinished(5000);
    const QJsonValue sources =
        QJsonDocument::fromJson(curl.readAllStandardOutput()).object().value(QStringLiteral("icestats")).toObject().value(
            QStringLiteral("source"));
    // icecast2 writes a plain object for a single source and an array for several, so the single
    // one is wrapped. With no source at all the wrapped value is null, its path is empty and
    // nothing matches.
    const QJsonArray list = sources.isArray() ? sources.toArray() : QJsonArray{sources};
    for (const QJsonValue& value : list) {
        // Compares the whole path, so "/live" does not match "/radio/live". QUrl::path() returns
        // it decoded, which lets "/live%20show" match the mount "/live show".
        if (QUrl(value.toObject().value(QStringLiteral("listenurl")).toString()).path() == mount) {
            return value.toObject();
        }
    }
    return QJsonObject();
}

QStringList SourceClientIcecastTest::accessLog() const
{
    // Read afresh on each call, since the server keeps appending. It may hold requests of earlier
    // tests, so a count means something only against one taken before.
    QFile file(m_icecast.value(QStringLiteral("ICECAST_LOG_DIR")) + QStringLiteral("/access.log"));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

bool SourceClientIcecastTest::startListener(QProcess& curl, const QString& mount, const QString& capture, int seconds,
                                            bool wantsMetadata) const
{
    // The time limit is what ends the recording of an endless stream. Callers wait for the process
    // to stop before they read the capture.
    QStringList arguments{QStringLiteral("-s"), QStringLiteral("--max-time"), QString::number(seconds),
                          QStringLiteral("-o"), capture};
    if (wantsMetadata) {
        arguments << QStringLiteral("-H") << QStringLiteral("Icy-MetaData: 1");
    }
    // Slashes are kept and other special characters escaped, so a space becomes %20. The mount is
    // filled in last: inserted before the port, its "%20" would be taken for a place marker by the
    // next arg().
    arguments << QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(QString::fromUtf8(QUrl::toPercentEncoding(mount, "/")));
    curl.start(QStringLiteral("curl"), arguments);
    // True means that curl runs, not that it is connected yet. Tests that need the listener on the
    // mount poll the status page or the client's count.
    return curl.waitForStarted();
}

void SourceClientIcecastTest::loginReachesStreaming_data()
{
    // The number goes to setIcecastProtocol() as it is. The test expects an interim 100 Continue
    // for 0 and accepts a plain 200 for 1.
    QTest::addColumn<int>("protocol");
    QTest::addColumn<bool>("useSSL");
    QTest::newRow("PUT") << 0 << false;
    QTest::newRow("SOURCE") << 1 << false;
    QTest::newRow("PUT over TLS, self-signed tolerated") << 0 << true;
}

void SourceClientIcecastTest::loginReachesStreaming()
{
    QFETCH(int, protocol);
    QFETCH(bool, useSSL);
    // Must exist before the client starts, or the login's messages would be missed.
    RavixTest::LogCapture log;
    // Each row gets its own mount, "/login-0-0", "/login-1-0" and "/login-0-1", so no row can meet
    // a source of the row before that the server has not let go yet.
    auto client = makeIcecast(QStringLiteral("login"), QStringLiteral("/login-%1-%2").arg(protocol).arg(useSSL), useSSL);
    client->setIcecastProtocol(protocol);
    // Attached before startStream(), so that no emission can slip past the spy. Its wait() runs
    // the event loop, which the client needs to get through its login.
    QSignalSpy established(client.get(), &Streamer::streamEstablishedSignal);
    client->startStream();
    QVERIFY(established.wait(kEstablishTimeoutMs));
    QCOMPARE(client->getState(), Streamer::Streaming);
    QVERIFY(log.contains(QtInfoMsg, QStringLiteral("[login] Icecast::streamParseServerResponse: HTTP Code: 200")));
    const QStringList replies = log.messages().filter(QStringLiteral("Server response: "));
    // One entry for the whole login: both statuses of the PUT exchange have to be in it, which is
    // why their order can be checked within a single string.
    QCOMPARE(replies.size(), 1);
    if (protocol == 0) {
        // The interim status comes first; the last one decides.
        QVERIFY2(replies.first().contains(QStringLiteral("HTTP/1.1 100 Continue")) &&
                     replies.first().indexOf(QStringLiteral("HTTP/1.0 200 OK")) >
                         replies.first().indexOf(QStringLiteral("HTTP/1.1 100 Continue")),
                 qPrintable(replies.first()));
    } else {
        QVERIFY2(replies.first().contains(QStringLiteral("HTTP/1.0 200 OK")), qPrintable(replies.first()));
    }
    client->stopStream();
}

void SourceClientIcecastTest::oneListenerHearsCleanAudioAndIsCounted()
{
    const QString mount = QStringLiteral("/live");
    auto client = makeIcecast(QStringLiteral("live"), mount);
    client->setUpdateListenerCountInterval(kListenerIntervalMs);
    QSignalSpy established(client.get(), &Streamer::streamEstablishedSignal);
    QSignalSpy counts(client.get(), &Streamer::listenerCountAvailableSignal);
    client->startStream();
    QVERIFY(established.wait(kEstablishTimeoutMs));
    // Declared after the client and so destroyed before it, which the raw pointer it is given
    // calls for. The same order is kept in the other tests.
    StreamTest::AudioFeeder feeder(client.get(), m_mp3);

    QTemporaryDir dir;
    const QString capture = dir.filePath(QStringLiteral("capture.mp3"));
    QProcess listener;
    // The six seconds have to cover both polls below, for the page and the client must each show
    // the listener while it is still connected.
    QVERIFY(startListener(listener, mount, capture, 6));
    QTRY_VERIFY_WITH_TIMEOUT(source(mount).value(QStringLiteral("listeners")).toInt() == 1, kEventTimeoutMs);
    const QJsonObject status = source(mount);
    // setStationName() gives the name that stands in brackets in the log. It does not become the
    // stream's name at the server, which shows its own default.
    QCOMPARE(status.value(QStringLiteral("server_name")).toString(), QStringLiteral("Unspecified name"));
    QCOMPARE(status.value(QStringLiteral("bitrate")).toInt(), 128);
    // Within two ticks of a listener arriving.
    counts.clear();
    // Looking at the last count passes over a 0 from a tick that was already under way, and the
    // cleared spy makes sure that the 1 was signalled after the server itself had shown the
    // listener.
    QTRY_VERIFY_WITH_TIMEOUT(!counts.isEmpty() && counts.last().at(0).toInt() == 1, kEventTimeoutMs);
    QCOMPARE(client->getListenerCount(), 1);

    QTRY_COMPARE_WITH_TIMEOUT(listener.state(), QProcess::NotRunning, 10000);
    QCOMPARE(client->getState(), Streamer::Streaming);
    QCOMPARE(decoderComplaints(capture), QStringList());
    // At 128 kbit/s, 16,000 bytes a second, this is three seconds of the six. A capture can decode
    // without complaint and still be far too short.
    QVERIFY(QFile(capture).size() > 48000);

    const QString agent = QStringLiteral("\"%1 (Mozilla Compatible)\"").arg(QLatin1String(Ravix::kUserAgent));
    // source() asks for the same page with curl's own agent, so the path alone would prove
    // nothing. The second filter leaves the requests that the client made for its listener count.
    QTRY_VERIFY_WITH_TIMEOUT(!accessLog().filter(QStringLiteral("GET /status-json.xsl")).filter(agent).isEmpty(), kEventTimeoutMs);
    client->stopStream();
}

void SourceClientIcecastTest::mountWithASpaceStreamsUnderItsName()
{
    auto client = makeIcecast(QStringLiteral("space"), QStringLiteral("/live show"));
    QSignalSpy established(client.get(), &Streamer::streamEstablishedSignal);
    client->startStream();
    QVERIFY(established.wait(kEstablishTimeoutMs));
    StreamTest::AudioFeeder feeder(client.get(), m_mp3);
    // The lookup uses the decoded name, so this passes only if the space got through the login as
    // a space and not as an escape the server kept literally.
    QTRY_VERIFY_WITH_TIMEOUT(!source(QStringLiteral("/live show")).isEmpty(), kEventTimeoutMs);
    client->stopStream();
}

void SourceClientIcecastTest::stoppedSourceFreesItsMount_data()
{
    QTest::addColumn<bool>("useSSL");
    QTest::addColumn<bool>("sendsAudio");
    QTest::newRow("plain") << false << true;
    QTest::newRow("TLS") << true << true;
    // The connection test of the Server Manager logs in and stops without a byte of audio.
    QTest::newRow("TLS, login only") << true << false;
}

// Off air and on air again on the same mount: icecast2 must have let the first source go.
void SourceClientIcecastTest::stoppedSourceFreesItsMount()
{
    QFETCH(bool, useSSL);
    QFETCH(bool, sendsAudio);
    const QString mount = QStringLiteral("/again-%1-%2").arg(useSSL).arg(sendsAudio);
    auto client = makeIcecast(QStringLiteral("again"), mount, useSSL);
    QSignalSpy established(client.get(), &Streamer::streamEstablishedSignal);
    client->startStream();
    QVERIFY(established.wait(kEstablishTimeoutMs));
    {
        // Held by pointer so that the login-only row can go without one. The block ends its life
        // right after stopStream(), so audio is still being fed when the stop comes.
        std::unique_ptr<StreamTest::AudioFeeder> feeder;
        if (sendsAudio) {
            feeder = std::make_unique<StreamTest::AudioFeeder>(client.get(), m_mp3);
        }
        // An Icecast source is expected on the page from its login on, since the login-only row
        // has no audio to wait for. Seeing it here is what gives its later absence a meaning.
        QTRY_VERIFY_WITH_TIMEOUT(!source(mount).isEmpty(), kEventTimeoutMs);
        if (sendsAudio) {
            // A few pieces of audio in flight when the stop comes.
            QTest::qWait(8 * StreamTest::AudioFeeder::kPieceIntervalMs);
        }
        client->stopStream();
    }
    // The client stays, with its event loop running, as in the program.
    QTRY_VERIFY_WITH_TIMEOUT(source(mount).isEmpty(), kEventTimeoutMs);

    established.clear();
    client->startStream();
    QVERIFY(established.wait(kEstablishTimeoutMs));
    QCOMPARE(client->getState(), Streamer::Streaming);
    client->stopStream();
    // The second stop has to free the mount as well, so going on air again must not leave anything
    // behind that keeps the connection open.
    QTRY_VERIFY_WITH_TIMEOUT(source(mount).isEmpty(), kEventTimeoutMs);
}

void SourceClientIcecastTest::songTitlesReachTheStatusPage()
{
    const QString mount = QStringLiteral("/songs");
    RavixTest::LogCapture log;
    auto client = makeIcecast(QStringLiteral("songs"), mount);
    client->setForceUTF8(true);
    QSignalSpy established(client.get(), &Streamer::streamEstablishedSignal);
    client->startStream();
    QVERIFY(established.wait(kEstablishTimeoutMs));
    StreamTest::AudioFeeder feeder(client.get(), m_mp3);
    QTRY_VERIFY_WITH_TIMEOUT(!source(mount).isEmpty(), kEventTimeoutMs);

    // The first title has a slash and dots, the second a character within Latin-1, the third a
    // dash beyond it, which the page writes as a numeric reference. Each takes a different way
    // through the escaping, so all three are compared after decoding.
    for (const QString& title : {QStringLiteral("Rock/Pop - A.B.C."), QStringLiteral("Café"), QStringLiteral("Café – Ünï")}) {
        QCOMPARE(client->updateSong(title), Streamer::NoError);
        QTRY_COMPARE_WITH_TIMEOUT(decodeReferences(source(mount).value(QStringLiteral("title")).toString()), title, kEventTimeoutMs);
        QVERIFY(log.contains(QtInfoMsg, QStringLiteral("[songs] Icecast::updateSongConnectedSlot: New song was sent to the server: ") + title));
    }
    const QStringList requests = log.messages().filter(QStringLiteral("updateSongConnectedSlot request: "));
    // Without this the loop below would pass on an empty list and prove nothing about the logged
    // requests, which must not carry the login.
    QVERIFY(!requests.isEmpty());
    for (const QString& request : requests) {
        QVERIFY2(!request.contains(QStringLiteral("Authorization")), qPrintable(request));
    }
    // The baseline for the next step: the 401 awaited below can then come from nothing but the
    // refused title.
    QCOMPARE(client->getLastErrorCode(), 0);

    // A refused update is noted and leaves the stream alone.
    client->setPassword(QStringLiteral("wrong"));
    // The stream is logged in already, so the changed password is met first by the request for
    // this title, which has its own connection.
    client->updateSong(QStringLiteral("refused"));
    QTRY_COMPARE_WITH_TIMEOUT(client->getLastErrorCode(), 401, kEventTimeoutMs);
    QCOMPARE(client->getLastErrorMessage(), QStringLiteral("[songs] Icecast::updateSongParseServerResponse: Song update failed (401)"));
    // Gives a wrongly triggered disconnect time to show before the state is read.
    QTest::qWait(500);
    QCOMPARE(client->getState(), Streamer::Streaming);
    client->stopStream();
}

void SourceClientIcecastTest::titlesReadAsTypedWithoutForcedUtf8()
{
    // With the default song settings, accented titles reached listeners as "CafÃ©": Icecast
    // takes a title without a charset for ISO-8859-1.
    const QString mount = QStringLiteral("/default-charset");
    auto client = makeIcecast(QStringLiteral("charset"), mount);
    client->setForceUTF8(false);
    QSignalSpy established(client.get(), &Streamer::streamEstablishedSignal);
    client->startStream();
    QVERIFY(established.wait(kEstablishTimeoutMs));
    StreamTest::AudioFeeder feeder(client.get(), m_mp3);
    QTRY_VERIFY_WITH_TIMEOUT(!source(mount).isEmpty(), kEventTimeoutMs);

    // The first title fits in Latin-1, the second does not, and the last is ASCII. Coming after
    // the others, it also shows that a plain title still works once an accented one was sent.
    for (const QString& title : {QStringLiteral("Café Ünïcödé"), QStringLiteral("Café – 日本"), QStringLiteral("Plain")}) {
        QCOMPARE(client->updateSong(title), Streamer::NoError);
        QTRY_COMPARE_WITH_TIMEOUT(decodeReferences(source(mount).value(QStringLiteral("title")).toString()), title, kEventTimeoutMs);
    }
    client->stopStream();
}

void SourceClientIcecastTest::unsafeTitlesReachTheStatusPageCleaned_data()
{
    QTest::addColumn<bool>("isShoutcast");
    QTest::addRow("Icecast") << false;
    QTest::addRow("Shoutcast") << true;
}

// icecast2 builds StreamTitle='...'; from the request's title: "';" in a title gave every
// listener a StreamUrl of the title's choosing, and a line break went into its error log.
void SourceClientIcecastTest::unsafeTitlesReachTheStatusPageCleaned()
{
    QFETCH(bool, isShoutcast);
    const QString mount =
        isShoutcast ? m_icecast.value(QStringLiteral("ICECAST_SHOUTCAST_MOUNT")) : QStringLiteral("/unsafe-titles");
    std::unique_ptr<Streamer> client = makeTitleStation(isShoutcast, QStringLiteral("unsafe"), mount);
    QSignalSpy established(client.get(), &Streamer::streamEstablishedSignal);
    client->startStream();
    QVERIFY(established.wait(kEstablishTimeoutMs));
    StreamTest::AudioFeeder feeder(client.get(), m_mp3);
    QTRY_VERIFY_WITH_TIMEOUT(!source(mount).isEmpty(), kEventTimeoutMs);

    // Both "';" pairs come out with a space between quote and semicolon, so the quote no longer
    // closes the title field. The line break is dropped with nothing in its place: ";\r\nnext"
    // ends as ";next".
    client->updateSong(QStringLiteral("Art - x';StreamUrl='http://evil.invalid/';\r\nnext"));
    QTRY_COMPARE_WITH_TIMEOUT(source(mount).value(QStringLiteral("title")).toString(),
                              QStringLiteral("Art - x' ;StreamUrl='http://evil.invalid/' ;next"), 3000);
    client->stopStream();
}

void SourceClientIcecastTest::longTitlesArriveShortened_data()
{
    QTest::addColumn<bool>("isShoutcast");
    QTest::addRow("Icecast") << false;
    QTest::addRow("Shoutcast") << true;
}

// A title whose request passed 4 KB was never answered nor taken, and the listeners kept the
// old one while the log said "sent"; it arrives shortened, in whole characters.
void SourceClientIcecastTest::longTitlesArriveShortened()
{
    QFETCH(bool, isShoutcast);
    const QString mount =
        isShoutcast ? m_icecast.value(QStringLiteral("ICECAST_SHOUTCAST_MOUNT")) : QStringLiteral("/long-titles");
    RavixTest::LogCapture log;
    std::unique_ptr<Streamer> client = makeTitleStation(isShoutcast, QStringLiteral("long"), mount);
    QSignalSpy established(client.get(), &Streamer::streamEstablishedSignal);
    client->startStream();
    QVERIFY(established.wait(kEstablishTimeoutMs));
    StreamTest::AudioFeeder feeder(client.get(), m_mp3);
    QTRY_VERIFY_WITH_TIMEOUT(!source(mount).isEmpty(), kEventTimeoutMs);
    // Fetches the page again on each call, so two calls in one condition may see different
    // moments.
    const auto shownTitle = [this, &mount]() {
        return decodeReferences(source(mount).value(QStringLiteral("title")).toString());
    };

    // Each title is answered with 200. The status page shows the shortened text while it
    // stays under about 4 KB as the page writes it: not for Cyrillic or CJK, which it writes as
    // "&#1046;". The request's other lines take less than 250 bytes, which bounds the cut.
    // icecast2 reads admin.cgi titles as Latin-1, so the Shoutcast client sends ASCII only.
    struct LongTitle {
        QString text;
        // How many characters the page must show at least. Zero means that the page is not looked
        // at and the server's answer alone counts.
        int leastShownLength;
    };
    // About 4096 bytes less 250 for the other lines leave 3846 for the title. At one byte a letter
    // that is 3846 of the 6000, just above the bound of 3800.
    QList<LongTitle> longTitles = {{QString(6000, QLatin1Char('A')), 3800}};
    if (!isShoutcast) {
        // At three bytes for an é, as in "%E9", 3846 bytes hold 1282 of them, hence 1250. As
        // escaped UTF-8 a Ж takes six bytes and a 日 nine, so a thousand of either pass 4 KB.
        longTitles += {{QStringLiteral("é").repeated(3000), 1250},
                       {QStringLiteral("Ж").repeated(1000), 0},
                       {QStringLiteral("日").repeated(1000), 0}};
    }
    const auto answeredCount = [&log]() {
        int count = 0;
        for (const QString& message : log.messages()) {
            // The comparison adds 0 or 1. The login's own response may match too, so the total is
            // used as a difference and not as a number of titles.
            count += message.startsWith(QStringLiteral("[long] ")) && message.contains(QStringLiteral("Response:")) &&
                     message.contains(QStringLiteral("HTTP/1.0 200"));
        }
        return count;
    };
    for (const LongTitle& title : std::as_const(longTitles)) {
        // Taken before the title is sent, so that the step to exactly one more is the answer to
        // this title. It also makes the titles go out one by one, each answered before the next.
        const int answeredBefore = answeredCount();
        client->updateSong(title.text);
        QTRY_COMPARE_WITH_TIMEOUT(answeredCount(), answeredBefore + 1, kEventTimeoutMs);
        if (title.leastShownLength > 0) {
            // Until the update is in, the page may show the old title or none. An old title of
            // other letters fails the prefix test; an empty one passes it, as every text starts
            // with an empty string, and is caught by the length.
            QTRY_VERIFY2_WITH_TIMEOUT(title.text.startsWith(shownTitle()) && shownTitle().size() >= title.leastShownLength,
                                      qPrintable(QStringLiteral("%1 characters shown").arg(shownTitle().size())), kEventTimeoutMs);
            // Strictly shorter: the title was really cut, so the row did exercise the limit.
            QVERIFY(shownTitle().size() < title.text.size());
        }
    }
    QCOMPARE(client->getLastErrorCode(), 0);
    client->stopStream();
}

void SourceClientIcecastTest::shoutcastTitlesAndTheBusyMount()
{
    const QString mount = m_icecast.value(QStringLiteral("ICECAST_SHOUTCAST_MOUNT"));
    RavixTest::LogCapture log;
    auto first = makeShoutcast(QStringLiteral("sc1"));
    QSignalSpy firstUp(first.get(), &Streamer::streamEstablishedSignal);
    first->startStream();
    QVERIFY(firstUp.wait(kEstablishTimeoutMs));
    StreamTest::AudioFeeder firstFeeder(first.get(), m_mp3);
    // icecast2 knows a Shoutcast source once its audio flows.
    QTRY_VERIFY_WITH_TIMEOUT(!source(mount).isEmpty(), kEventTimeoutMs);

    // icecast2 reads admin.cgi titles as Latin-1: an ASCII title.
    const int connectsBefore = int(log.messages().filter(QStringLiteral("Connecting to 127.0.0.1:%1").arg(m_port)).size());
    // The count before it was taken because the log may already hold such lines. The match
    // includes the port: with 8000 configured, a login on 8001 would not be counted.
    first->updateSong(QStringLiteral("Shoutcast - Title"));
    QTRY_COMPARE_WITH_TIMEOUT(source(mount).value(QStringLiteral("title")).toString(), QStringLiteral("Shoutcast - Title"),
                              kEventTimeoutMs);

    // The song connection goes to the configured port, the login went to the next one.
    QCOMPARE(log.messages().filter(QStringLiteral("Connecting to 127.0.0.1:%1").arg(m_port)).size(), connectsBefore + 1);
    QVERIFY(log.contains(QtInfoMsg, QStringLiteral("[sc1] New song was sent to the server: Shoutcast - Title")));

    // A second station on the busy mount is accepted, then dropped: lost and retried.
    auto second = makeShoutcast(QStringLiteral("sc2"));
    QSignalSpy secondUp(second.get(), &Streamer::streamEstablishedSignal);
    QSignalSpy secondLost(second.get(), &Streamer::connectionLostSignal);
    // Fed like a station: audio goes out whenever it is Streaming.
    StreamTest::AudioFeeder secondFeeder(second.get(), m_mp3);
    second->startStream();
    QVERIFY(secondLost.wait(kEstablishTimeoutMs));
    // The signal carries the state the client is in after the loss. Connecting means that it goes
    // on trying by itself, which the end of this test relies on.
    QCOMPARE(secondLost.at(0).at(0).value<Streamer::State>(), Streamer::Connecting);
    QVERIFY(second->getState() != Streamer::Streaming);
    // The login that was accepted and then dropped has been counted. Forgetting it makes the later
    // check wait for a new one, made after the mount is free.
    secondUp.clear();

    // Refused title: the stream stays.
    first->setPassword(QStringLiteral("wrong"));
    // As with Icecast, the title request has a connection of its own, so the wrong password
    // strikes there and not at the running stream.
    first->updateSong(QStringLiteral("refused"));
    QTRY_COMPARE_WITH_TIMEOUT(first->getLastErrorCode(), 401, kEventTimeoutMs);
    QCOMPARE(first->getState(), Streamer::Streaming);

    first->stopStream();
    // Nothing restarts the second station here; its own retries must find the mount freed. A login
    // alone is not enough, as the first one was accepted too, so the state must hold at the same
    // moment.
    QTRY_VERIFY_WITH_TIMEOUT(secondUp.count() > 0 && second->getState() == Streamer::Streaming, kEventTimeoutMs);
    // Longer than the reconnect delay, so that a drop right after the login would show in the
    // state below.
    QTest::qWait(1000);
    QCOMPARE(second->getState(), Streamer::Streaming);
    second->stopStream();
}

void SourceClientIcecastTest::shoutcastTitleSentAsTheStationGoesLiveArrives()
{
    const QString mount = m_icecast.value(QStringLiteral("ICECAST_SHOUTCAST_MOUNT"));
    // Earlier tests used this mount. If their source were still on it, this client would be
    // accepted and then dropped, and its title would be lost for another reason than the one
    // tested.
    QTRY_VERIFY_WITH_TIMEOUT(source(mount).isEmpty(), kEstablishTimeoutMs);
    auto client = makeShoutcast(QStringLiteral("live"));
    // As the window does: the title goes out the moment the station is on air, and the
    // encoder's first audio comes after it.
    QObject::connect(client.get(), &Streamer::streamEstablishedSignal, client.get(),
                     [&client]() { client->updateSong(QStringLiteral("On air at once")); });
    QSignalSpy established(client.get(), &Streamer::streamEstablishedSignal);
    client->startStream();
    QVERIFY(established.wait(kEstablishTimeoutMs));
    // A second without audio, during which icecast2 does not yet know the source. The title sent
    // at the login thus comes too early for it and must still be there once audio flows.
    QTest::qWait(1000);
    StreamTest::AudioFeeder feeder(client.get(), m_mp3);
    QTRY_COMPARE_WITH_TIMEOUT(source(mount).value(QStringLiteral("title")).toString(), QStringLiteral("On air at once"),
                              kEventTimeoutMs);
    client->stopStream();
}

void SourceClientIcecastTest::inBandTitleReachesIcyListeners_data()
{
    QTest::addColumn<QString>("mount");
    QTest::addColumn<QString>("title");

    // StreamTitle=' and '; take 13 and 2 bytes. This title has 15 in UTF-8, which makes 30 and
    // leaves two spare in two units of 16. The 17 letters of the next row make exactly 32, so
    // without an extra unit the dropped byte would be part of the text.
    QTest::newRow("UTF-8") << QStringLiteral("/inband") << QStringLiteral("Café – Ünï");
    // StreamTitle='...'; of 32 bytes fills two units: icecast2 drops a block's last byte.
    QTest::newRow("a text of whole units") << QStringLiteral("/inband-units") << QStringLiteral("ABCDEFGHIJKLMNOPQ");
}

void SourceClientIcecastTest::inBandTitleReachesIcyListeners()
{
    QFETCH(QString, mount);
    QFETCH(QString, title);
    auto client = makeIcecast(QStringLiteral("inband"), mount);
    client->setUseICYMetadata(1);
    // The login announces how many audio bytes lie between two metadata blocks. A server that is
    // not told would take the blocks for audio. At 16,000 bytes a second, 4000 is a block every
    // quarter second.
    QVERIFY(client->buildLoginRequest().contains("icy-metaint: 4000\r\n"));
    QSignalSpy established(client.get(), &Streamer::streamEstablishedSignal);
    client->startStream();
    QVERIFY(established.wait(kEstablishTimeoutMs));
    StreamTest::AudioFeeder feeder(client.get(), m_mp3);

    QTemporaryDir dir;
    const QString icyCapture = dir.filePath(QStringLiteral("icy.bin"));
    const QString plainCapture = dir.filePath(QStringLiteral("plain.mp3"));
    QProcess icyListener;
    QProcess plainListener;
    // Two listeners on one mount: this one asks for metadata and must receive the title, the other
    // does not and must get pure audio.
    QVERIFY(startListener(icyListener, mount, icyCapture, 5, true));
    QVERIFY(startListener(plainListener, mount, plainCapture, 5));
    // Bounds for a loaded machine, where a listener process takes seconds to start.
    QTRY_VERIFY_WITH_TIMEOUT(source(mount).value(QStringLiteral("listeners")).toInt() == 2, 15000);
    // Sent once both are connected, so the new title falls into both captures.
    client->updateSong(title);
    // The feeder runs while the listeners hear: wait in the event loop.
    QTRY_COMPARE_WITH_TIMEOUT(icyListener.state(), QProcess::NotRunning, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(plainListener.state(), QProcess::NotRunning, 30000);

    QFile icy(icyCapture);
    QVERIFY(icy.open(QIODevice::ReadOnly));
    const QByteArray icyBytes = icy.readAll();
    // Searched in the raw bytes, as the block lies somewhere between audio and may be padded. The
    // title must come through as the same UTF-8 bytes.
    QVERIFY(icyBytes.contains("StreamTitle='" + title.toUtf8() + "';"));
    // No metadata byte is left in what a plain listener hears.
    QCOMPARE(decoderComplaints(plainCapture), QStringList());
    // Two and a half seconds at 16,000 bytes a second, half of the listening time.
    QVERIFY(QFile(plainCapture).size() > 40000);
    client->stopStream();
}

void SourceClientIcecastTest::twoSourcesCountOnlyTheirOwnListeners()
{
    // This mount ends in the other one's whole name, so a client that matched its mount by the end
    // of the address would count the wrong listeners.
    auto radio = makeIcecast(QStringLiteral("radio"), QStringLiteral("/radio/live"));
    auto live = makeIcecast(QStringLiteral("plain"), QStringLiteral("/live"));
    QSignalSpy radioUp(radio.get(), &Streamer::streamEstablishedSignal);
    QSignalSpy liveUp(live.get(), &Streamer::streamEstablishedSignal);
    radio->setUpdateListenerCountInterval(kListenerIntervalMs);
    live->setUpdateListenerCountInterval(kListenerIntervalMs);
    radio->startStream();
    live->startStream();
    // The two logins run at once, and wait() looks for a new emission. A signal that came during
    // the other station's wait would be missed without the look at the count first.
    QVERIFY(radioUp.count() == 1 || radioUp.wait(kEstablishTimeoutMs));
    QVERIFY(liveUp.count() == 1 || liveUp.wait(kEstablishTimeoutMs));
    StreamTest::AudioFeeder radioFeeder(radio.get(), m_mp3);
    StreamTest::AudioFeeder liveFeeder(live.get(), m_mp3);

    QTemporaryDir dir;
    QProcess listener;
    QVERIFY(startListener(listener, QStringLiteral("/radio/live"), dir.filePath(QStringLiteral("radio.mp3")), 5));
    QSignalSpy radioCounts(radio.get(), &Streamer::listenerCountAvailableSignal);
    QSignalSpy liveCounts(live.get(), &Streamer::listenerCountAvailableSignal);
    QTRY_VERIFY_WITH_TIMEOUT(!radioCounts.isEmpty() && radioCounts.last().at(0).toInt() == 1, kEventTimeoutMs);
    // At least one report for the mount without listeners has to be in, or the comparison with 0
    // would have nothing to read.
    QTRY_VERIFY_WITH_TIMEOUT(!liveCounts.isEmpty(), kEventTimeoutMs);
    QCOMPARE(liveCounts.last().at(0).toInt(), 0);
    radio->stopStream();
    live->stopStream();
}

void SourceClientIcecastTest::shoutcastWithoutStatisticsStopsAfterFiveRequests()
{
    // The quote before GET ties the match to the start of the request. "/stats" also finds a
    // request with a query after it, but not "/status-json.xsl", which differs at the sixth
    // character.
    const auto countRequests = [this](const QString& path) {
        return int(accessLog().filter(QStringLiteral("\"GET %1").arg(path)).size());
    };
    const int sevenBefore = countRequests(QStringLiteral("/7.html"));
    const int statsBefore = countRequests(QStringLiteral("/stats"));
    auto client = makeShoutcast(QStringLiteral("nostats"));
    // Five rounds at 200 ms take about a second, where the usual interval of these tests would
    // need five.
    client->setUpdateListenerCountInterval(200);
    QSignalSpy established(client.get(), &Streamer::streamEstablishedSignal);
    client->startStream();
    QVERIFY(established.wait(kEstablishTimeoutMs));
    StreamTest::AudioFeeder feeder(client.get(), m_mp3);
    QVERIFY(client->isListenerTimerActive());
    // No one stops the timer here: the client has to give up by itself while it stays on air.
    QTRY_VERIFY_WITH_TIMEOUT(!client->isListenerTimerActive(), kEventTimeoutMs);
    // More than two intervals, so a sixth request would be in the log by now. It also gives the
    // server time to write the last lines.
    QTest::qWait(500);
    // Five for each of the two paths: both are asked in every round, and the limit counts rounds
    // and not single requests.
    QCOMPARE(countRequests(QStringLiteral("/7.html")) - sevenBefore, 5);
    QCOMPARE(countRequests(QStringLiteral("/stats")) - statsBefore, 5);
    QCOMPARE(client->getState(), Streamer::Streaming);
    client->stopStream();
}

// The class with Q_OBJECT is declared in a source file and not in a header, so its generated code
// has to be included after it for the signals and slots to link.
RAVIX_TEST_GUILESS_MAIN(SourceClientIcecastTest)
#include "SourceClientIcecastTest.moc"
