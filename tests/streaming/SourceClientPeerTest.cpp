/*
 * Runs Shoutcast and Icecast source clients over real local connections against a scripted peer
 * process and checks what they report, log and send. A test starts the peer in a named mode,
 * configures a client for its port, attaches signal spies or a log capture, then starts the stream
 * or sends a song title. Outcomes are read from both ends: signals, last error and log lines on
 * the client, connection counts and recorded request lines on the peer. Since replies arrive
 * through the event loop, the tests wait with timeouts before comparing, and spies must exist
 * before the action they watch.
 */
#include <algorithm>
#include <memory>

#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include "LogCapture.h"
#include "ProbedClients.h"
#include "RavixTest.h"
#include "StreamService.h"
#include "core/Util.h"
#include "core/Version.h"
#include "streaming/Icecast.h"
#include "streaming/Shoutcast.h"

namespace {

const QString kHost = QStringLiteral("127.0.0.1");
// Kept short so that a retry shows up well within the waits below; a test that needs the refusal
// judged before the retry sets a longer delay itself.
const float kReconnectDelaySeconds = 0.2f;
const int kConnectTimeoutMs = 2000;
const int kReplyTimeoutMs = 5000;
// The judgement runs 500 ms after the reply; leave room on a busy machine.
const int kSongJudgedWaitMs = 1500;

// Gives a client the settings the tests share. The station name "peer" is what the expected log
// lines carry as "[peer] ". A test that needs another user, password, codec, address or delay has
// to set it after this call, or it is overwritten here.
void configure(Streamer& client, int port, Streamer::ReconnectMode mode)
{
    client.setStationName(QStringLiteral("peer"));
    client.setAddress(kHost);
    client.setPort(port);
    client.setUser(QStringLiteral("source"));
    client.setPassword(QStringLiteral("pw"));
    client.setMountpoint(QStringLiteral("/live"));
    client.setCodec(0);
    client.setBitRate(128);
    client.setUserAgent(QString::fromLatin1(Ravix::kUserAgent));
    client.setReconnectDelay(kReconnectDelaySeconds);
    client.setConnectTimeout(kConnectTimeoutMs);
    client.setReconnectMode(mode);
}

// Returns the client through the base class, so that one test body can run rows for both
// protocols. The caller owns it, and the pointer goes out of scope before the peer declared ahead
// of it.
std::unique_ptr<Streamer> makeClient(bool isShoutcast)
{
    if (isShoutcast) {
        return std::make_unique<Shoutcast>(false);
    }
    return std::make_unique<Icecast>(false);
}

// Reads the peer's record afresh on every call, so it can be polled inside the QTRY macros. A file
// that cannot be opened gives an empty list, which a poll simply treats as "nothing yet". Blank
// lines are dropped, so an index counts non-empty lines only.
QStringList requestLines(const RavixTest::StreamService& peer)
{
    QFile file(peer.value(QStringLiteral("PEER_REQUESTS_FILE")));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

// The source clients against the python3 peer, for the answers icecast2 never gives: a
// Shoutcast server's refusals, garbage, a 404 to PUT, and song replies.
class SourceClientPeerTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test finds the tests as private slots and pairs a slot with the one of the same name
    // ending in _data. The body runs once per row, so each row gets its own peer and client.
    void shoutcastRefusals_data();
    void shoutcastRefusals();
    void refusalWhileReconnecting_data();
    void refusalWhileReconnecting();
    void bareTextIsAnIllegalResponse();
    void notFoundSwitchesPutToSource();
    void songReplies_data();
    void songReplies();
    void songLogLineCannotForgeLines_data();
    void songLogLineCannotForgeLines();
    void repliesQuotingTheRequestShowNoPassword_data();
    void repliesQuotingTheRequestShowNoPassword();
    void floodedSongReplyStaysBounded_data();
    void floodedSongReplyStaysBounded();
    void ipv6Address_data();
    void ipv6Address();
};

void SourceClientPeerTest::shoutcastRefusals_data()
{
    // A row with isRetried false expects one refusal signal and a single connection; with true it
    // expects a further connection and no signal. Column names and types must match the QFETCH
    // calls in the test.
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("reason");
    QTest::addColumn<bool>("isRetried");
    QTest::newRow("Invalid Password") << QStringLiteral("reply-invalid-password") << 0 << false;
    QTest::newRow("stream in use") << QStringLiteral("reply-stream-in-use") << 1 << true;
    // An "ok" in lower case is not taken as a successful login: the test expects no established
    // stream and a second attempt.
    QTest::newRow("lower-case ok") << QStringLiteral("reply-lower-ok") << 4 << true;
}

// Uses reconnect mode Normal throughout, so that whether a new attempt follows depends on the
// refusal itself: a wrong password ends the matter, the other answers lead to another login.
void SourceClientPeerTest::shoutcastRefusals()
{
    QFETCH(QString, mode);
    QFETCH(int, reason);
    QFETCH(bool, isRetried);
    RavixTest::StreamService peer;
    QVERIFY2(peer.startPeer(mode), qPrintable(peer.errorText()));
    Shoutcast client(false);
    // The login goes to the port after the configured one.
    configure(client, peer.intValue(QStringLiteral("PEER_PORT")) - 1, Streamer::Normal);
    // Clears the user that configure() set. With no user and stream id 0 the login's first line is
    // the bare password, which the check for "pw" at the end relies on.
    client.setUser(QString());
    client.setStreamId(0);
    QSignalSpy refused(&client, &Streamer::serverResponseErrorSignal);
    QSignalSpy established(&client, &Streamer::streamEstablishedSignal);
    client.startStream();
    if (isRetried) {
        // A second connection at the peer is the proof of a retry; the client must have kept quiet
        // about the refusal until then.
        QTRY_VERIFY_WITH_TIMEOUT(peer.peerConnectionCount() >= 2, kReplyTimeoutMs);
        QCOMPARE(refused.count(), 0);
    } else {
        QVERIFY(refused.wait(kReplyTimeoutMs));
        QCOMPARE(int(refused.at(0).at(0).value<Streamer::FailedReason>()), reason);
        QCOMPARE(refused.at(0).at(1).toString(), QString());
        QCOMPARE(refused.at(0).at(2).toString(), QStringLiteral("Invalid Password"));
        QVERIFY(client.getLastErrorMessage().endsWith(QStringLiteral("Server responded with: Invalid Password")));
        // A retry would come after the 0.2 s reconnect delay, so 500 ms is long enough for an
        // unwanted one to raise the connection count from 1 to 2.
        QTest::qWait(500);
        QCOMPARE(peer.peerConnectionCount(), 1);
    }
    QCOMPARE(established.count(), 0);
    // value(0) yields an empty string for an empty list, so a missing request fails the comparison
    // instead of reading out of range.
    QCOMPARE(requestLines(peer).value(0), QStringLiteral("pw"));
    client.stopStream();
}

void SourceClientPeerTest::refusalWhileReconnecting_data()
{
    QTest::addColumn<bool>("isShoutcast");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("isRetried");
    // The close of the refused connection comes before the judgement or after it.
    QTest::newRow("Icecast 401, closed at once") << false << QStringLiteral("ok-then-unauthorized") << false;
    // In the linger modes the client has to judge the refusal while the connection is still open,
    // and the later close must not be taken for a new loss.
    QTest::newRow("Icecast 401, closed after the judgement")
        << false << QStringLiteral("ok-then-linger-unauthorized") << false;
    QTest::newRow("Shoutcast invalid password, closed after the judgement")
        << true << QStringLiteral("ok-then-linger-invalid-password") << false;
    QTest::newRow("Icecast 403, retried quietly") << false << QStringLiteral("ok-then-linger-forbidden") << true;
}

// The server drops a running stream and refuses the reconnect's login: a wrong password is
// reported once and ends the reconnect; a busy mount is retried without a new loss per close.
void SourceClientPeerTest::refusalWhileReconnecting()
{
    QFETCH(bool, isShoutcast);
    QFETCH(QString, mode);
    QFETCH(bool, isRetried);
    RavixTest::StreamService peer;
    QVERIFY2(peer.startPeer(mode), qPrintable(peer.errorText()));
    std::unique_ptr<Streamer> client = makeClient(isShoutcast);
    // A Shoutcast login goes to the port after the configured one.
    const int port = peer.intValue(QStringLiteral("PEER_PORT")) - (isShoutcast ? 1 : 0);
    configure(*client, port, Streamer::Normal);
    // Longer than the 500 ms judgement, so the refusal is judged before any retry fires.
    client->setReconnectDelay(1.0f);
    // The spies are attached before the start because a signal emitted earlier would not be
    // recorded.
    QSignalSpy established(client.get(), &Streamer::streamEstablishedSignal);
    QSignalSpy refused(client.get(), &Streamer::serverResponseErrorSignal);
    QSignalSpy lost(client.get(), &Streamer::connectionLostSignal);
    client->startStream();
    QVERIFY(established.wait(kReplyTimeoutMs));
    QVERIFY(lost.wait(kReplyTimeoutMs));
    // The loss is reported with the state Connecting, which shows that the client is already on
    // its way back rather than stopped.
    QCOMPARE(lost.at(0).at(0).value<Streamer::State>(), Streamer::Connecting);

    if (isRetried) {
        // Connection 1 carries the stream and connection 2 is the first refused login, so four
        // connections mean at least two more attempts after a refusal. With a 1 s delay between
        // them this needs the longer limit of 15 s. The loss count must still be 1, from the
        // dropped stream alone.
        QTRY_VERIFY_WITH_TIMEOUT(peer.peerConnectionCount() >= 4, kReplyTimeoutMs * 3);
        QCOMPARE(refused.count(), 0);
        QCOMPARE(lost.count(), 1);
    } else {
        // wait() only notices signals emitted after it is called. The refusal may already have
        // come in while the loss was awaited, so the count is looked at first.
        QVERIFY(refused.count() == 1 || refused.wait(kReplyTimeoutMs));
        QCOMPARE(int(refused.at(0).at(0).value<Streamer::FailedReason>()), int(Streamer::WrongPassword));
        // The number of losses is noted at the refusal and compared again later, so that a close
        // arriving after the judgement is caught if it is reported as another loss.
        const int lostAtRefusal = lost.count();
        // Three times the 1 s reconnect delay: a reconnect still running would make a third
        // connection in this time. Two are expected, the stream and the refused login.
        QTest::qWait(3000);
        QCOMPARE(refused.count(), 1);
        QCOMPARE(lost.count(), lostAtRefusal);
        QCOMPARE(peer.peerConnectionCount(), 2);
    }
    client->stopStream();
}

// Mode Never makes the client report the bad answer instead of trying again. The signal carries
// the reason, an empty second argument and the raw reply with its line break.
void SourceClientPeerTest::bareTextIsAnIllegalResponse()
{
    RavixTest::StreamService peer;
    QVERIFY2(peer.startPeer(QStringLiteral("reply-bare-text")), qPrintable(peer.errorText()));
    // Installed before the client exists, so that the lines it writes from the start are captured.
    RavixTest::LogCapture log;
    Icecast client(false);
    configure(client, peer.intValue(QStringLiteral("PEER_PORT")), Streamer::Never);
    QSignalSpy refused(&client, &Streamer::serverResponseErrorSignal);
    client.startStream();
    QVERIFY(refused.wait(kReplyTimeoutMs));
    QCOMPARE(int(refused.at(0).at(0).value<Streamer::FailedReason>()), int(Streamer::IllegalResponse));
    QCOMPARE(refused.at(0).at(1).toString(), QString());
    QCOMPARE(refused.at(0).at(2).toString(), QStringLiteral("hello there\r\n"));
    // The position is kept because the order matters: the full illegal reply must be logged first
    // and the "Server responded with" line after it, hence the second search from here and the
    // strict comparison.
    const int illegalAt = log.indexOf(QtCriticalMsg, QStringLiteral("[peer] Icecast::streamParseServerResponse: "
                                                                     "Received illegal server response:\n(hello there\r\n)"));
    QVERIFY(illegalAt >= 0);
    QVERIFY(log.indexOf(QtCriticalMsg, QStringLiteral("[peer] Icecast::streamParseServerResponse: Server responded with: "),
                        illegalAt) > illegalAt);
    client.stopStream();
}

// A server without PUT answers 404: the client logs in again with SOURCE and keeps trying.
void SourceClientPeerTest::notFoundSwitchesPutToSource()
{
    RavixTest::StreamService peer;
    QVERIFY2(peer.startPeer(QStringLiteral("reply-not-found")), qPrintable(peer.errorText()));
    Icecast client(false);
    configure(client, peer.intValue(QStringLiteral("PEER_PORT")), Streamer::Never);
    QSignalSpy refused(&client, &Streamer::serverResponseErrorSignal);
    client.startStream();
    // Two recorded lines mean that both logins have arrived, so at(0) and at(1) below are in
    // range. The limit is doubled because two connections are needed.
    QTRY_VERIFY_WITH_TIMEOUT(requestLines(peer).size() >= 2, kReplyTimeoutMs * 2);
    const QStringList lines = requestLines(peer);
    QCOMPARE(lines.at(0), QStringLiteral("PUT /live HTTP/1.1"));
    QCOMPARE(lines.at(1), QStringLiteral("SOURCE /live HTTP/1.0"));
    // The switch is kept in the client: after falling back, its protocol setting reads 1, matching
    // the SOURCE line the peer received.
    QCOMPARE(client.getIcecastProtocol(), 1);
    // A 404 to SOURCE in mode Never is reported, not retried.
    QVERIFY(refused.count() == 1 || refused.wait(kReplyTimeoutMs));
    QCOMPARE(int(refused.at(0).at(0).value<Streamer::FailedReason>()), int(Streamer::UnexpectedResponse));
    client.stopStream();
}

void SourceClientPeerTest::songReplies_data()
{
    // errorCode is what getLastErrorCode() must return once the reply has been judged: 401 for a
    // refusal, SongNotTaken when no HTTP status came, 0 when nothing is held against the update.
    QTest::addColumn<bool>("isShoutcast");
    QTest::addColumn<int>("codec");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("errorCode");
    QTest::newRow("Icecast, refused") << false << 0 << QStringLiteral("reply-song-401") << 401;
    QTest::newRow("Shoutcast, refused") << true << 0 << QStringLiteral("reply-song-401") << 401;
    // "1401" contains the digits "401", so a plain text search in the reply would report a refusal
    // here. The expected code 0 requires that the body's number is not mistaken for the status.
    QTest::newRow("Icecast, 1401 in the body") << false << 0 << QStringLiteral("reply-song-1401") << 0;
    QTest::newRow("Shoutcast, 1401 in the body") << true << 0 << QStringLiteral("reply-song-1401") << 0;
    // For codecs 3 and 4 the reply is not evaluated, so even the mode that gives 401 above must
    // leave the error code at 0.
    QTest::newRow("Opus, never judged") << false << 3 << QStringLiteral("reply-song-401") << 0;
    QTest::newRow("FLAC, never judged") << false << 4 << QStringLiteral("reply-song-401") << 0;
    // Logged as sent and nothing more, while the server had not taken the title.
    const int notTaken = Streamer::SongNotTaken;
    QTest::newRow("Icecast, closed without a reply") << false << 0 << QStringLiteral("reply-song-none") << notTaken;
    QTest::newRow("Shoutcast, closed without a reply") << true << 0 << QStringLiteral("reply-song-none") << notTaken;
    QTest::newRow("Icecast, text without a status line") << false << 0 << QStringLiteral("reply-bare-text") << notTaken;
    QTest::newRow("Opus, closed without a reply, never judged") << false << 3 << QStringLiteral("reply-song-none") << 0;
}

void SourceClientPeerTest::songReplies()
{
    QFETCH(bool, isShoutcast);
    QFETCH(int, codec);
    QFETCH(QString, mode);
    QFETCH(int, errorCode);
    RavixTest::StreamService peer;
    QVERIFY2(peer.startPeer(mode), qPrintable(peer.errorText()));
    RavixTest::LogCapture log;
    std::unique_ptr<Streamer> client = makeClient(isShoutcast);
    // The song connection goes to the configured port, also for Shoutcast.
    configure(*client, peer.intValue(QStringLiteral("PEER_PORT")), Streamer::Normal);
    // Has to follow configure(), which sets codec 0.
    client->setCodec(codec);
    // NoError only says that the update was started. The server's verdict comes later and is found
    // in the last error code and message.
    QCOMPARE(client->updateSong(QStringLiteral("A - B")), Streamer::NoError);
    QTRY_COMPARE_WITH_TIMEOUT(requestLines(peer).size(), 1, kReplyTimeoutMs);
    // The values must arrive percent-encoded, or ":", "#" and blanks would break the query.
    // Decoded, the Shoutcast pass reads "source:pw:#1", the Icecast mount "/live" and the song "A
    // - B".
    QVERIFY(requestLines(peer).at(0).startsWith(isShoutcast ? QStringLiteral("GET /admin.cgi?pass=source%3Apw%3A%231&mode=updinfo&song=A%20-%20B")
                                                            : QStringLiteral("GET /admin/metadata?mode=updinfo&mount=%2Flive&song=A%20-%20B")));
    // A fixed wait rather than a poll, because several rows expect that no error appears, and that
    // can only be told after the time for the judgement has passed.
    QTest::qWait(kSongJudgedWaitMs);
    QCOMPARE(client->getLastErrorCode(), errorCode);
    if (errorCode == 401) {
        QVERIFY(log.contains(QtWarningMsg, QStringLiteral("[peer] ")));
        QVERIFY(client->getLastErrorMessage().endsWith(QStringLiteral(": Song update failed (401)")));
    } else if (errorCode == Streamer::SongNotTaken) {
        QVERIFY(log.contains(QtWarningMsg, QStringLiteral("[peer] ")));
        QVERIFY2(client->getLastErrorMessage().endsWith(QStringLiteral(": Song update failed (no HTTP status in the reply)")),
                 qPrintable(client->getLastErrorMessage()));
    }
    // The "Response:" log line shows whether the reply was read: it must be missing for codecs 3
    // and 4 and present for the others.
    if (codec == 3 || codec == 4) {
        QVERIFY(log.messages().filter(QStringLiteral("Response:")).isEmpty());
    } else {
        QVERIFY(!log.messages().filter(QStringLiteral("Response:")).isEmpty());
    }
    // The song connection never touches the stream.
    QCOMPARE(client->getState(), Streamer::Disconnected);
}

void SourceClientPeerTest::songLogLineCannotForgeLines_data()
{
    // The two clients start the same message differently: Icecast puts its function name after the
    // station, Shoutcast only the station. The test needs the exact start to measure the line.
    QTest::addColumn<bool>("isShoutcast");
    QTest::addColumn<QString>("prefix");
    QTest::newRow("Icecast") << false << QStringLiteral("[peer] Icecast::updateSongConnectedSlot: ");
    QTest::newRow("Shoutcast") << true << QStringLiteral("[peer] ");
}

// A title with a line break wrote a made-up "Critical" line of its own into the log, once per
// station, and a title of a megabyte went into it whole.
void SourceClientPeerTest::songLogLineCannotForgeLines()
{
    QFETCH(bool, isShoutcast);
    QFETCH(QString, prefix);
    RavixTest::StreamService peer;
    QVERIFY2(peer.startPeer(QStringLiteral("reply-song-1401")), qPrintable(peer.errorText()));
    RavixTest::LogCapture log;
    std::unique_ptr<Streamer> client = makeClient(isShoutcast);
    configure(*client, peer.intValue(QStringLiteral("PEER_PORT")), Streamer::Normal);
    // The text after the line break is shaped like a complete log entry, so a raw break in the log
    // would make it look like a genuine one.
    const QString forged = QStringLiteral("Art - T1\r\n17-12-2026 04:05:00,000 | Critical | Fake::line | INJECTED");
    // The 5000 extra characters make the title long enough to check the length limit in the same
    // run as the escaping.
    QCOMPARE(client->updateSong(forged + QString(5000, QLatin1Char('x'))), Streamer::NoError);
    const QString sent = prefix + QStringLiteral("New song was sent to the server: ");
    QTRY_VERIFY_WITH_TIMEOUT(log.contains(QtInfoMsg, sent), kReplyTimeoutMs);
    const QString line = log.messages().at(log.indexOf(QtInfoMsg, sent));
    // The doubled backslashes stand for visible characters: the log must hold a backslash and "r",
    // then a backslash and "n", with the rest of the title following on the same line.
    QVERIFY2(line.startsWith(sent + QStringLiteral("Art - T1\\r\\n17-12-2026 04:05:00,000 | Critical")), qPrintable(line));
    // Twice the limit leaves room for escaping, which turns one control character into two visible
    // ones.
    QVERIFY2(line.size() < sent.size() + 2 * Util::kLogTextLimit, qPrintable(line));
}

void SourceClientPeerTest::repliesQuotingTheRequestShowNoPassword_data()
{
    // Login rows compare the reason carried by the refusal signal; song rows are judged by the log
    // and the last error instead. The same reply without a status gives reason 4 for Shoutcast and
    // 3 for Icecast.
    QTest::addColumn<bool>("isShoutcast");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("isSong");
    QTest::addColumn<int>("reason");
    QTest::newRow("Shoutcast login, 500") << true << QStringLiteral("echo-status") << false << 4;
    QTest::newRow("Shoutcast login, no status") << true << QStringLiteral("echo-bare") << false << 4;
    QTest::newRow("Icecast login, 500") << false << QStringLiteral("echo-status") << false << 4;
    QTest::newRow("Icecast login, no status") << false << QStringLiteral("echo-bare") << false << 3;
    QTest::newRow("Shoutcast song update") << true << QStringLiteral("echo-status") << true << 0;
    QTest::newRow("Icecast song update") << false << QStringLiteral("echo-status") << true << 0;
}

// A server (or whatever answers on its port) that quoted the request put the password, its
// percent-encoded form or the Basic credentials into the log, the last error and the error box.
void SourceClientPeerTest::repliesQuotingTheRequestShowNoPassword()
{
    QFETCH(bool, isShoutcast);
    QFETCH(QString, mode);
    QFETCH(bool, isSong);
    QFETCH(int, reason);
    // Blank and "&" make the percent-encoded and HTML-escaped forms differ from the raw one.
    const QString password = QStringLiteral("Zquoted pw&1");
    RavixTest::StreamService peer;
    QVERIFY2(peer.startPeer(mode), qPrintable(peer.errorText()));
    RavixTest::LogCapture log;
    std::unique_ptr<Streamer> client = makeClient(isShoutcast);
    // A Shoutcast login goes to the port after the configured one, the song update to that one.
    const int port = peer.intValue(QStringLiteral("PEER_PORT")) - (isShoutcast && !isSong ? 1 : 0);
    configure(*client, port, Streamer::Never);
    // Replaces the "pw" from configure(), which is too short and common to search for in a log.
    client->setPassword(password);
    QSignalSpy refused(client.get(), &Streamer::serverResponseErrorSignal);
    // The text meant for the error box, taken from the refusal signal. It stays empty for song
    // updates, which do not fill it here.
    QString shown;
    if (isSong) {
        QCOMPARE(client->updateSong(QStringLiteral("A - B")), Streamer::NoError);
        // The log must already hold the echoed reply when it is joined below, otherwise the search
        // would run over text without it.
        QTRY_VERIFY_WITH_TIMEOUT(log.anyContains(QStringLiteral("Response:")), kReplyTimeoutMs);
    } else {
        client->startStream();
        QVERIFY(refused.wait(kReplyTimeoutMs));
        QCOMPARE(int(refused.at(0).at(0).value<Streamer::FailedReason>()), reason);
        shown = refused.at(0).at(2).toString();
        // The mask has to be there, not just the password missing: it proves that the peer really
        // quoted the request. An empty reply would otherwise pass the checks below.
        QVERIFY2(shown.contains(QStringLiteral("********")), qPrintable(shown));
    }
    const QString logged = log.messages().join(QLatin1Char('\n'));
    QVERIFY2(logged.contains(QStringLiteral("********")), qPrintable(logged));
    // The forms in which the request or an HTML page may show the password: raw, percent-encoded
    // (blank to %20, "&" to %26), HTML-escaped ("&" to "&amp;") and the Base64 of "source:" plus
    // the password, as Basic authentication sends it.
    const QStringList secrets = {password, QStringLiteral("Zquoted%20pw%261"), QStringLiteral("Zquoted pw&amp;1"),
                                 QString::fromLatin1(QByteArray("source:" + password.toUtf8()).toBase64())};
    for (const QString& secret : secrets) {
        QVERIFY2(!logged.contains(secret), qPrintable(secret + QStringLiteral(" in the log:\n") + logged));
        QVERIFY2(!shown.contains(secret), qPrintable(secret + QStringLiteral(" in the box:\n") + shown));
        QVERIFY2(!client->getLastErrorMessage().contains(secret), qPrintable(client->getLastErrorMessage()));
    }
    client->stopStream();
}

void SourceClientPeerTest::floodedSongReplyStaysBounded_data()
{
    // The codec decides whether the client reads the reply, and isStopped adds the case where the
    // stream is stopped while the song connection is open. The same memory bound applies to the
    // four rows.
    QTest::addColumn<int>("codec");
    QTest::addColumn<bool>("isStopped");
    QTest::newRow("MP3, read and dropped") << 0 << false;
    QTest::newRow("Opus, never read") << 3 << false;
    QTest::newRow("FLAC, never read") << 4 << false;
    QTest::newRow("MP3, stopped after the title went out") << 0 << true;
}

// A server (or anything between) that answers the song update with 50 MB must not get 50 MB
// of our memory, also where the reply is left unread.
void SourceClientPeerTest::floodedSongReplyStaysBounded()
{
    QFETCH(int, codec);
    QFETCH(bool, isStopped);
    RavixTest::StreamService peer;
    QVERIFY2(peer.startPeer(QStringLiteral("garbage")), qPrintable(peer.errorText()));
    // The probe gives access to the song socket, whose buffer the client does not show otherwise.
    Probed<Icecast> client;
    configure(client, peer.intValue(QStringLiteral("PEER_PORT")), Streamer::Normal);
    client.setCodec(codec);
    QCOMPARE(client.updateSong(QStringLiteral("A - B")), Streamer::NoError);
    if (isStopped) {
        // Stopping before the socket is connected would leave no reply to receive, so the
        // connection is awaited first.
        QTRY_VERIFY_WITH_TIMEOUT(client.songSocketInUse()->state() == QAbstractSocket::ConnectedState, kReplyTimeoutMs);
        client.stopStream();
    }
    // Samples the unread bytes every 100 ms for about 2 s and keeps the highest value, since a
    // single look at the end could miss a peak that was read off in between.
    qint64 mostBuffered = 0;
    for (int i = 0; i < 20; ++i) {
        QTest::qWait(100);
        mostBuffered = qMax(mostBuffered, client.songSocketInUse()->bytesAvailable());
    }
    // 64 KiB is 65536 bytes, far below the flood, so a buffer that grows with the reply soon
    // exceeds it.
    QVERIFY2(mostBuffered <= 64 * 1024, qPrintable(QString::number(mostBuffered)));
}

void SourceClientPeerTest::ipv6Address_data()
{
    QTest::addColumn<QString>("address");
    QTest::newRow("bare") << QStringLiteral("::1");
    // As typed in a URL; the socket cannot connect with the brackets.
    QTest::newRow("in brackets") << QStringLiteral("[::1]");
}

// A server on an IPv6 address takes the login and is asked for its listeners by a valid URL,
// and every request names it in brackets.
void SourceClientPeerTest::ipv6Address()
{
    QFETCH(QString, address);
    RavixTest::StreamService peer;
    // The second argument makes the peer listen on the IPv6 loopback address instead of its usual
    // one.
    QVERIFY2(peer.startPeer(QStringLiteral("source-stats"), QStringLiteral("::1")), qPrintable(peer.errorText()));
    const int port = peer.intValue(QStringLiteral("PEER_PORT"));
    Icecast client(false);
    configure(client, port, Streamer::Never);
    // Overrides the IPv4 host from configure(). Both spellings must lead to the same connection
    // and the same Host line.
    client.setAddress(address);
    QSignalSpy established(&client, &Streamer::streamEstablishedSignal);
    QSignalSpy listeners(&client, &Streamer::listenerCountAvailableSignal);
    client.startStream();
    // The listener count is requested only after the login has succeeded, so a failure here points
    // to the connection and prints the client's own error.
    QVERIFY2(established.wait(kReplyTimeoutMs), qPrintable(client.getLastErrorMessage()));
    client.requestListenerCount();
    // The client asks for both statistics pages at once; the one this server has no lines for
    // may answer first, with an unknown count. The JSON page's count must follow.
    QTRY_VERIFY_WITH_TIMEOUT(std::any_of(listeners.cbegin(), listeners.cend(),
                                         [](const QList<QVariant>& emitted) { return emitted.at(0).toInt() == 7; }),
                             kReplyTimeoutMs);
    // The stored count must agree with the signal: an unknown count from the other page must not
    // have replaced the 7.
    QCOMPARE(client.getListenerCount(), 7);
    client.stopStream();

    // For port 8000 this reads "Host: [::1]:8000" in both rows: brackets are added to a bare
    // address and not doubled on one that has them.
    const QString host = QStringLiteral("Host: [::1]:%1").arg(port);
    const QStringList lines = requestLines(peer);
    QVERIFY2(lines.value(0).startsWith(QStringLiteral("PUT /live ")), qPrintable(lines.join(QLatin1Char('|'))));
    QCOMPARE(lines.value(1), host);
    QVERIFY(lines.contains(QStringLiteral("GET /status-json.xsl HTTP/1.1")));
    // Covers the login and the statistics requests alike, as the record holds the header lines of
    // the several connections.
    for (const QString& line : lines) {
        if (line.startsWith(QStringLiteral("Host:"))) {
            QCOMPARE(line, host);
        }
    }
}

// Provides main() for the test class. The moc include has to follow the class, because a Q_OBJECT
// class defined in a .cpp file needs its generated code compiled in the same unit.
RAVIX_TEST_GUILESS_MAIN(SourceClientPeerTest)
#include "SourceClientPeerTest.moc"
