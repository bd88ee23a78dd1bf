#include <memory>

#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "LogCapture.h"
#include "LoginStreamer.h"
#include "RavixTest.h"
#include "StreamService.h"

namespace {

const QString kHost = QStringLiteral("127.0.0.1");
const float kReconnectDelaySeconds = 0.2f;
const int kConnectTimeoutMs = 1000;
// 128 kbit/s MP3 in 50 ms pieces.
const int kPieceBytes = 128000 / 8 / 20;
const int kPieceIntervalMs = 50;
const int kEstablishTimeoutMs = 5000;

} // namespace

// The streamer base against a real icecast2 (the shared instance of the CTest fixture): a
// normal run, its Shoutcast source port, refusals and TLS.
class StreamerIcecastTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void normalRunPassesEveryStateOnce();
    void sendDataBeforeTheJudgementWritesNothing();
    void listenerHearsMp3AndStopLeavesTheMount();
    void shoutcastServerTypeUsesTheNextPort();
    void closeBeforeAnyReplyIsALoss_data();
    void closeBeforeAnyReplyIsALoss();
    void refusalThenCloseIsJudgedOnce_data();
    void refusalThenCloseIsJudgedOnce();
    void tlsToleranceDecidesTheHandshake_data();
    void tlsToleranceDecidesTheHandshake();
    void ignoreAllIsLoggedAsWarning();
    void caFileTrustsTheStreamConnection();
    void destroyingWithPendingStepsRunsNothingLater();

private:
    std::unique_ptr<LoginStreamer> makeStreamer(const QString& name, int serverType, bool useSSL,
                                                Streamer::ReconnectMode mode = Streamer::Normal) const;
    QByteArray sourceLogin(const QString& mount) const;
    QByteArray shoutcastLogin(const QString& password) const;
    QString statusJson() const;

    RavixTest::StreamService m_icecast;
    int m_port = 0;
    int m_tlsPort = 0;
    QString m_certificate;
};

void StreamerIcecastTest::initTestCase()
{
    QVERIFY2(m_icecast.readShared(), qPrintable(m_icecast.errorText()));
    m_port = m_icecast.intValue(QStringLiteral("ICECAST_PORT"));
    m_tlsPort = m_icecast.intValue(QStringLiteral("ICECAST_TLS_PORT"));
    m_certificate = m_icecast.value(QStringLiteral("ICECAST_CERTIFICATE"));
    QVERIFY(m_port > 0 && m_tlsPort > 0);
}

std::unique_ptr<LoginStreamer> StreamerIcecastTest::makeStreamer(const QString& name, int serverType, bool useSSL,
                                                                 Streamer::ReconnectMode mode) const
{
    auto streamer = std::make_unique<LoginStreamer>(serverType, useSSL);
    streamer->setStationName(name);
    streamer->setAddress(kHost);
    streamer->setPort(useSSL ? m_tlsPort : m_port);
    streamer->setCodec(0);
    streamer->setReconnectDelay(kReconnectDelaySeconds);
    streamer->setConnectTimeout(kConnectTimeoutMs);
    streamer->setReconnectMode(mode);
    return streamer;
}

QByteArray StreamerIcecastTest::sourceLogin(const QString& mount) const
{
    const QByteArray credentials =
        (QStringLiteral("source:") + m_icecast.value(QStringLiteral("ICECAST_SOURCE_PASSWORD"))).toUtf8().toBase64();
    return "SOURCE " + mount.toUtf8() + " HTTP/1.0\r\nAuthorization: Basic " + credentials +
           "\r\nContent-Type: audio/mpeg\r\n\r\n";
}

QByteArray StreamerIcecastTest::shoutcastLogin(const QString& password) const
{
    return password.toUtf8() + "\r\n";
}

QString StreamerIcecastTest::statusJson() const
{
    QProcess curl;
    curl.start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("--max-time"), QStringLiteral("2"),
                                        QStringLiteral("http://127.0.0.1:%1/status-json.xsl").arg(m_port)});
    curl.waitForFinished(5000);
    return QString::fromUtf8(curl.readAllStandardOutput());
}

void StreamerIcecastTest::normalRunPassesEveryStateOnce()
{
    auto streamer = makeStreamer(QStringLiteral("normal"), 1, false);
    streamer->setLogin(sourceLogin(QStringLiteral("/normal-run")));
    QSignalSpy established(streamer.get(), &Streamer::streamEstablishedSignal);
    qint64 firstReplyAtMs = -1;
    connect(streamer->socketInUse(), &QAbstractSocket::readyRead, this, [&] {
        if (firstReplyAtMs < 0) {
            firstReplyAtMs = streamer->elapsedMs();
        }
    });

    QCOMPARE(streamer->startStream(), Streamer::NoError);
    QCOMPARE(streamer->getState(), Streamer::Connecting);
    QVERIFY(established.wait(kEstablishTimeoutMs));
    QCOMPARE(streamer->seenStates,
             (QList<Streamer::State>{Streamer::Connected, Streamer::ParsingResponse, Streamer::Streaming}));
    QCOMPARE(streamer->getState(), Streamer::Streaming);
    // This clock starts in a slot that runs after the streamer's own, so allow it a few ms; a
    // coarse timer would judge up to 25 ms early.
    QVERIFY2(streamer->judgedAtMs - firstReplyAtMs >= 495,
             qPrintable(QStringLiteral("judged %1 ms after the first reply byte").arg(streamer->judgedAtMs - firstReplyAtMs)));
    QTest::qWait(300);
    QCOMPARE(established.count(), 1);
    streamer->stopStream();
}

void StreamerIcecastTest::sendDataBeforeTheJudgementWritesNothing()
{
    RavixTest::LogCapture log;
    auto streamer = makeStreamer(QStringLiteral("early"), 1, false);
    streamer->setLogin(sourceLogin(QStringLiteral("/early-data")));
    QSignalSpy established(streamer.get(), &Streamer::streamEstablishedSignal);
    bool wasChecked = false;
    qint64 queuedBytes = -1;
    connect(streamer->socketInUse(), &QAbstractSocket::readyRead, this, [&] {
        if (!wasChecked && streamer->getState() == Streamer::Connected) {
            wasChecked = true;
            streamer->sendData(QByteArray(4096, 'x'));
            queuedBytes = streamer->socketInUse()->bytesToWrite();
        }
    });
    streamer->startStream();
    QVERIFY(established.wait(kEstablishTimeoutMs));
    QVERIFY(wasChecked);
    QCOMPARE(queuedBytes, 0);
    QVERIFY(log.contains(QtInfoMsg, QStringLiteral("Station not streaming. Current state: 2")));
    streamer->stopStream();
}

void StreamerIcecastTest::listenerHearsMp3AndStopLeavesTheMount()
{
    const QString mount = QStringLiteral("/listener-run");
    QFile tone(qEnvironmentVariable("RAVIX_STREAM_TONE"));
    QVERIFY2(tone.open(QIODevice::ReadOnly), qPrintable(tone.fileName()));
    const QByteArray mp3 = tone.readAll();

    auto streamer = makeStreamer(QStringLiteral("listener"), 1, false);
    streamer->setLogin(sourceLogin(mount));
    QSignalSpy established(streamer.get(), &Streamer::streamEstablishedSignal);
    QSignalSpy lost(streamer.get(), &Streamer::connectionLostSignal);
    QSignalSpy timeouts(streamer.get(), &Streamer::connectionTimeoutSignal);
    streamer->startStream();
    QVERIFY(established.wait(kEstablishTimeoutMs));

    QTemporaryDir captureDir;
    const QString capture = captureDir.filePath(QStringLiteral("capture.mp3"));
    QProcess curl;
    curl.start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("--max-time"), QStringLiteral("4"),
                                        QStringLiteral("-o"), capture,
                                        QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(mount)});
    QVERIFY(curl.waitForStarted());

    // Six seconds of audio at real pace, as an encoder would hand it over.
    int offset = 0;
    const int endOffset = qMin(int(mp3.size()), kPieceBytes * 20 * 6);
    QTimer pace;
    connect(&pace, &QTimer::timeout, this, [&] {
        streamer->sendData(mp3.mid(offset, kPieceBytes));
        offset += kPieceBytes;
        if (offset >= endOffset) {
            pace.stop();
        }
    });
    pace.start(kPieceIntervalMs);
    QTRY_VERIFY_WITH_TIMEOUT(!pace.isActive(), 15000);
    QVERIFY(curl.state() == QProcess::NotRunning || curl.waitForFinished(10000));
    QCOMPARE(streamer->getState(), Streamer::Streaming);

    QProcess ffprobe;
    ffprobe.start(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                                              QStringLiteral("stream=codec_name"), QStringLiteral("-of"),
                                              QStringLiteral("default=nw=1"), capture});
    QVERIFY(ffprobe.waitForFinished(10000));
    QVERIFY2(ffprobe.readAllStandardOutput().contains("codec_name=mp3"), qPrintable(ffprobe.readAllStandardError()));

    QVERIFY(statusJson().contains(mount));
    QCOMPARE(streamer->stopStream(), Streamer::NoError);
    QCOMPARE(streamer->getState(), Streamer::Disconnected);
    QTRY_VERIFY_WITH_TIMEOUT(!statusJson().contains(mount), 5000);
    QCOMPARE(lost.count(), 0);
    QCOMPARE(timeouts.count(), 0);

    // The same object streams again.
    streamer->startStream();
    QVERIFY(established.wait(kEstablishTimeoutMs));
    QCOMPARE(established.count(), 2);
    streamer->stopStream();
}

void StreamerIcecastTest::shoutcastServerTypeUsesTheNextPort()
{
    RavixTest::LogCapture log;
    auto streamer = makeStreamer(QStringLiteral("sc"), 2, false);
    streamer->setLogin(shoutcastLogin(m_icecast.value(QStringLiteral("ICECAST_SOURCE_PASSWORD"))));
    streamer->startStream();
    QVERIFY(log.contains(QtDebugMsg, QStringLiteral("Connecting to 127.0.0.1:%1").arg(m_port + 1)));
    QTRY_COMPARE_WITH_TIMEOUT(streamer->judgedReplySizes.size(), 1, kEstablishTimeoutMs);
    streamer->stopStream();
}

void StreamerIcecastTest::closeBeforeAnyReplyIsALoss_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<Streamer::State>("reported");
    QTest::newRow("normal retries") << int(Streamer::Normal) << Streamer::Connecting;
    QTest::newRow("never stops") << int(Streamer::Never) << Streamer::ConnectionFailed;
}

// icecast2's Shoutcast port closes on a wrong password before it sends a byte.
void StreamerIcecastTest::closeBeforeAnyReplyIsALoss()
{
    QFETCH(int, mode);
    QFETCH(Streamer::State, reported);
    RavixTest::LogCapture log;
    auto streamer = makeStreamer(QStringLiteral("wrongpw"), 2, false, Streamer::ReconnectMode(mode));
    streamer->setLogin(shoutcastLogin(QStringLiteral("wrong-password")));
    QSignalSpy lost(streamer.get(), &Streamer::connectionLostSignal);
    streamer->startStream();
    QVERIFY(lost.wait(kEstablishTimeoutMs));
    QCOMPARE(lost.takeFirst().at(0).value<Streamer::State>(), reported);
    const QString prefix = QStringLiteral("[wrongpw] Streamer::streamErrorOccurredSlot: ");
    const int lostAt = log.indexOf(QtWarningMsg, prefix + QStringLiteral("Connection lost..."));
    QVERIFY(lostAt >= 0);
    if (mode == Streamer::Never) {
        QVERIFY(log.indexOf(QtWarningMsg,
                            prefix + QStringLiteral("Connection lost but reconnect mode is set to never. Stopping stream..."),
                            lostAt) > lostAt);
        QCOMPARE(streamer->getState(), Streamer::Disconnected);
    } else {
        QVERIFY(log.indexOf(QtWarningMsg, prefix + QStringLiteral("Reconnecting..."), lostAt) > lostAt);
        // A new connection after the delay: the next attempt logs in again.
        const int attempts = streamer->seenStates.count(Streamer::Connected);
        QTRY_VERIFY_WITH_TIMEOUT(streamer->seenStates.count(Streamer::Connected) > attempts, 3000);
    }
    streamer->stopStream();
}

void StreamerIcecastTest::refusalThenCloseIsJudgedOnce_data()
{
    QTest::addColumn<bool>("useSSL");
    QTest::newRow("plain") << false;
    QTest::newRow("TLS") << true;
}

// icecast2 answers a second source on a busy mount with 403 and closes.
void StreamerIcecastTest::refusalThenCloseIsJudgedOnce()
{
    QFETCH(bool, useSSL);
    const QString mount = useSSL ? QStringLiteral("/busy-tls") : QStringLiteral("/busy-plain");
    auto holder = makeStreamer(QStringLiteral("holder"), 1, false);
    holder->setLogin(sourceLogin(mount));
    QSignalSpy holderUp(holder.get(), &Streamer::streamEstablishedSignal);
    holder->startStream();
    QVERIFY(holderUp.wait(kEstablishTimeoutMs));

    auto streamer = makeStreamer(QStringLiteral("second"), 1, useSSL);
    streamer->setIgnoredSslErrors({QSslError::SelfSignedCertificate});
    streamer->setLogin(sourceLogin(mount));
    QSignalSpy lost(streamer.get(), &Streamer::connectionLostSignal);
    QSignalSpy timeouts(streamer.get(), &Streamer::connectionTimeoutSignal);
    streamer->startStream();
    QTRY_COMPARE_WITH_TIMEOUT(streamer->judgedReplySizes.size(), 1, kEstablishTimeoutMs);
    // Judged on the whole reply, body included, after the close.
    QVERIFY2(streamer->lastJudgedReply.startsWith("HTTP/1.0 403 Forbidden")
                 && streamer->lastJudgedReply.endsWith("Mountpoint in use"),
             streamer->lastJudgedReply.constData());
    QCOMPARE(streamer->getState(), Streamer::ConnectionFailed);
    QCOMPARE(streamer->getLastErrorCode(), int(Streamer::SocketFailed));
    QCOMPARE(streamer->getLastErrorMessage(),
             QStringLiteral("[second] Streamer::streamErrorOccurredSlot: Socket error (The remote host closed the connection)"));
    QCOMPARE(lost.count(), 0);
    QCOMPARE(timeouts.count(), 0);
    streamer->stopStream();
    holder->stopStream();
}

void StreamerIcecastTest::tlsToleranceDecidesTheHandshake_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QList<QSslError::SslError>>("tolerated");
    QTest::addColumn<bool>("isAccepted");
    using E = QSslError;
    QTest::newRow("self-signed tolerated") << QStringLiteral("127.0.0.1") << QList<E::SslError>{E::SelfSignedCertificate}
                                           << true;
    QTest::newRow("nothing tolerated") << QStringLiteral("127.0.0.1") << QList<E::SslError>{} << false;
    QTest::newRow("localhost, only self-signed tolerated")
        << QStringLiteral("localhost") << QList<E::SslError>{E::SelfSignedCertificate} << false;
    QTest::newRow("localhost, both tolerated")
        << QStringLiteral("localhost") << QList<E::SslError>{E::SelfSignedCertificate, E::HostNameMismatch} << true;
}

void StreamerIcecastTest::tlsToleranceDecidesTheHandshake()
{
    QFETCH(QString, address);
    QFETCH(QList<QSslError::SslError>, tolerated);
    QFETCH(bool, isAccepted);
    RavixTest::LogCapture log;
    auto streamer = makeStreamer(QStringLiteral("tls"), 1, true);
    streamer->setAddress(address);
    streamer->setIgnoredSslErrors(tolerated);
    static int s_mountNumber = 0;
    streamer->setLogin(sourceLogin(QStringLiteral("/tls-tolerance-%1").arg(++s_mountNumber)));
    QSignalSpy established(streamer.get(), &Streamer::streamEstablishedSignal);
    QSignalSpy lost(streamer.get(), &Streamer::connectionLostSignal);
    streamer->startStream();
    const QString sslErrorLine = QStringLiteral("[tls] Streamer::streamSSLErrorsSlot: SSL error: ");
    if (isAccepted) {
        QVERIFY(established.wait(kEstablishTimeoutMs));
        const QStringList errorLines = log.messages().filter(sslErrorLine);
        QVERIFY(!errorLines.isEmpty());
        QVERIFY2(errorLines.last().endsWith(QStringLiteral(" (9)")), qPrintable(errorLines.join(QLatin1Char('\n'))));
    } else {
        QVERIFY(lost.wait(kEstablishTimeoutMs));
        QCOMPARE(lost.takeFirst().at(0).value<Streamer::State>(), Streamer::ConnectionRefused);
        QCOMPARE(streamer->getState(), Streamer::Disconnected);
        QCOMPARE(established.count(), 0);
        if (address == QStringLiteral("localhost")) {
            // Refused at the first error not in the list: the host-name mismatch comes first.
            const QStringList errorLines = log.messages().filter(sslErrorLine);
            QCOMPARE(errorLines.size(), 1);
            QVERIFY2(errorLines.first().endsWith(QStringLiteral(" (22)")), qPrintable(errorLines.first()));
        }
    }
    streamer->stopStream();
}

void StreamerIcecastTest::ignoreAllIsLoggedAsWarning()
{
    RavixTest::LogCapture log;
    auto streamer = makeStreamer(QStringLiteral("all"), 1, true);
    streamer->setIgnoreAllSSLErrors(true);
    streamer->setLogin(sourceLogin(QStringLiteral("/tls-ignore-all")));
    QSignalSpy established(streamer.get(), &Streamer::streamEstablishedSignal);
    streamer->startStream();
    QVERIFY(established.wait(kEstablishTimeoutMs));
    QVERIFY(log.contains(QtWarningMsg, QStringLiteral("Ignoring all SSL errors as configured")));
    streamer->stopStream();
}

void StreamerIcecastTest::caFileTrustsTheStreamConnection()
{
    auto streamer = makeStreamer(QStringLiteral("ca"), 1, true);
    QCOMPARE(streamer->setCaFileAndDirectory(m_certificate, QString()), Streamer::NoError);
    streamer->setLogin(sourceLogin(QStringLiteral("/tls-ca-file")));
    QSignalSpy established(streamer.get(), &Streamer::streamEstablishedSignal);
    QSignalSpy sslErrors(static_cast<QSslSocket*>(streamer->socketInUse()), &QSslSocket::sslErrors);
    streamer->startStream();
    QVERIFY(established.wait(kEstablishTimeoutMs));
    QCOMPARE(sslErrors.count(), 0);
    streamer->stopStream();

    // A rejected CA file leaves the stream connection's trust as it was.
    QCOMPARE(streamer->setCaFileAndDirectory(QStringLiteral("/nonexistent/ca.pem"), QString()), Streamer::CaFileFailed);
    streamer->startStream();
    QVERIFY(established.wait(kEstablishTimeoutMs));
    streamer->stopStream();
}

void StreamerIcecastTest::destroyingWithPendingStepsRunsNothingLater()
{
    RavixTest::LogCapture log;
    {
        // The judgement is armed by the first reply bytes.
        auto streamer = makeStreamer(QStringLiteral("gone1"), 1, false);
        streamer->setLogin(sourceLogin(QStringLiteral("/destroyed")));
        bool hasReply = false;
        connect(streamer->socketInUse(), &QAbstractSocket::readyRead, this, [&] { hasReply = true; });
        streamer->startStream();
        QTRY_VERIFY_WITH_TIMEOUT(hasReply, kEstablishTimeoutMs);
    }
    {
        // The restart is armed by the retry after a loss.
        auto streamer = makeStreamer(QStringLiteral("gone2"), 2, false);
        streamer->setLogin(shoutcastLogin(QStringLiteral("wrong-password")));
        streamer->startStream();
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("[gone2] Streamer::retryToConnect: ")), kEstablishTimeoutMs);
    }
    const int endedAt = log.messages().size();
    QTest::qWait(1000);
    const QStringList later = log.messages().mid(endedAt);
    QVERIFY2(later.filter(QStringLiteral("[gone")).isEmpty() && later.filter(QStringLiteral("Connecting to")).isEmpty(),
             qPrintable(later.join(QLatin1Char('\n'))));
}

RAVIX_TEST_GUILESS_MAIN(StreamerIcecastTest)
#include "StreamerIcecastTest.moc"
