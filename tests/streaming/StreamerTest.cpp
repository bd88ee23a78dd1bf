/*
 * Checks which settings a Streamer accepts, what it stores and reports for them, and which TLS
 * errors it lets pass. Most tests are table-driven: a _data method fills named rows, and Qt Test
 * runs the method of the same name once per row, where QFETCH reads the columns by name and type.
 * A setter is usually checked from two sides, by the error code it returns and by what the getters
 * give afterwards. Where log lines count, a LogCapture is made before the call that logs. The last
 * test alone opens a socket, a local listener that must see no connection.
 */
#include <limits>

#include <memory>

#include <QSslError>
#include <QTcpServer>
#include <QTest>

#include "LogCapture.h"
#include "RavixTest.h"
#include "streaming/Shoutcast.h"
#include "streaming/Streamer.h"

// Test table columns rely on Qt's meta-type system knowing their type; two columns of
// sslErrorRule_data hold this list.
Q_DECLARE_METATYPE(QList<QSslError::SslError>)

// The streamer's configuration and its TLS tolerance rule, without a network.
class StreamerTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs these slots by name: one ending in _data is not run as a test but supplies the
    // rows for the slot without the suffix, so the two must be renamed together.
    void mountpointsGetOneLeadingSlash_data();
    void mountpointsGetOneLeadingSlash();
    void reconnectDelayIsRoundedAndRaised_data();
    void reconnectDelayIsRoundedAndRaised();
    void codecSetsContentType_data();
    void codecSetsContentType();
    void unsupportedCodecKeepsPreviousSettings();
    void statesHaveTheirTexts();
    void lineBreaksAndNulAreRemovedFromTexts();
    void missingCaFileIsRecordedAtWarning();
    void sslErrorRule_data();
    void sslErrorRule();
    void portsOutsideTheRangeAreRefused_data();
    void portsOutsideTheRangeAreRefused();
    void refusedPortConnectsNowhere_data();
    void refusedPortConnectsNowhere();
};

// Both spellings must end as the same path: "live" gains a slash, while "/live" keeps its one and
// does not become "//live".
void StreamerTest::mountpointsGetOneLeadingSlash_data()
{
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("stored");
    QTest::newRow("without slash") << QStringLiteral("live") << QStringLiteral("/live");
    QTest::newRow("with slash") << QStringLiteral("/live") << QStringLiteral("/live");
}

// The same text goes through both mountpoint setters, which must normalise it alike.
void StreamerTest::mountpointsGetOneLeadingSlash()
{
    QFETCH(QString, given);
    QFETCH(QString, stored);
    Streamer streamer(1, false);
    QCOMPARE(streamer.setMountpoint(given), Streamer::NoError);
    QCOMPARE(streamer.setCustomListenersMountpoint(given), Streamer::NoError);
    QCOMPARE(streamer.getMountpoint(), stored);
    QCOMPARE(streamer.getCustomListenersMountpoint(), stored);
}

// The delay is given in seconds and stored in whole milliseconds, at least 100 and at most what an
// int holds: 2.5 becomes 2500, 0.2004 is 200.4 ms and rounds to 200, and 0.05 would be 50 and is
// raised to 100.
void StreamerTest::reconnectDelayIsRoundedAndRaised_data()
{
    QTest::addColumn<float>("seconds");
    QTest::addColumn<int>("storedMs");
    QTest::newRow("below the floor") << 0.05f << 100;
    QTest::newRow("two and a half seconds") << 2.5f << 2500;
    QTest::newRow("rounded to the nearest ms") << 0.2004f << 200;
    QTest::newRow("negative") << -3.0f << 100;
    // Every ordered comparison with NaN is false, so a check of the form "less than the floor"
    // does not catch it; the floor is expected all the same.
    QTest::newRow("not a number") << std::numeric_limits<float>::quiet_NaN() << 100;
    // 1e10 seconds are 1e13 ms, far beyond the 2147483647 of a 32-bit int. The limit has to be
    // applied before the conversion, because converting an out-of-range float to int is undefined.
    QTest::newRow("beyond a timer") << 1e10f << std::numeric_limits<int>::max();
}

// Even a negative delay or NaN returns NoError; the correction shows only in getReconnectDelay(),
// which answers in milliseconds.
void StreamerTest::reconnectDelayIsRoundedAndRaised()
{
    QFETCH(float, seconds);
    QFETCH(int, storedMs);
    Streamer streamer(1, false);
    QCOMPARE(streamer.setReconnectDelay(seconds), Streamer::NoError);
    QCOMPARE(streamer.getReconnectDelay(), storedMs);
}

// Three codecs share audio/ogg, so the content type does not identify the codec; the test compares
// the codec number as well.
void StreamerTest::codecSetsContentType_data()
{
    QTest::addColumn<int>("codec");
    QTest::addColumn<QString>("contentType");
    QTest::newRow("MP3") << 0 << QStringLiteral("audio/mpeg");
    QTest::newRow("AAC") << 1 << QStringLiteral("audio/aac");
    QTest::newRow("Vorbis") << 2 << QStringLiteral("audio/ogg");
    QTest::newRow("Opus") << 3 << QStringLiteral("audio/ogg");
    QTest::newRow("FLAC") << 4 << QStringLiteral("audio/ogg");
}

void StreamerTest::codecSetsContentType()
{
    QFETCH(int, codec);
    QFETCH(QString, contentType);
    Streamer streamer(1, false);
    QCOMPARE(streamer.setCodec(codec), Streamer::NoError);
    QCOMPARE(streamer.getContentType(), contentType);
    QCOMPARE(streamer.getCodec(), codec);
}

// Codec 1 is set first so that a refused 5, one past the last number in the table above, has
// something it could overwrite: content type and codec must both remain those of 1.
void StreamerTest::unsupportedCodecKeepsPreviousSettings()
{
    Streamer streamer(1, false);
    QCOMPARE(streamer.setCodec(1), Streamer::NoError);
    QCOMPARE(streamer.setCodec(5), Streamer::UnsupportedCodec);
    // Pins the number behind the enumerator, so inserting or reordering error codes makes this
    // test fail.
    QCOMPARE(int(Streamer::UnsupportedCodec), 3);
    QCOMPARE(streamer.getContentType(), QStringLiteral("audio/aac"));
    QCOMPARE(streamer.getCodec(), 1);
}

// The position in the list is the numeric value of the state, from 0 for Disconnected to 6 for
// ConnectionRefused, so the list has to follow the order of the enumeration.
void StreamerTest::statesHaveTheirTexts()
{
    const QStringList texts = {QStringLiteral("Disconnected"),    QStringLiteral("Connecting"),
                               QStringLiteral("Connected"),       QStringLiteral("ParsingResponse"),
                               QStringLiteral("Streaming"),       QStringLiteral("ConnectionFailed"),
                               QStringLiteral("ConnectionRefused")};
    for (int state = 0; state < texts.size(); ++state) {
        QCOMPARE(Streamer::stateToString(static_cast<Streamer::State>(state)), texts.at(state));
    }
    // 7 is one past the last listed state and must give the fallback text.
    QCOMPARE(Streamer::stateToString(static_cast<Streamer::State>(7)), QStringLiteral("Unknown state"));
}

// A configured value must never add a header line to a login or request.
void StreamerTest::lineBreaksAndNulAreRemovedFromTexts()
{
    Streamer streamer(1, false);
    streamer.setMountpoint(QStringLiteral("/live\r\nX-Injected: 1"));
    // Only the line break characters go. The rest stays, so the would-be header ends up as part of
    // the path on the same line.
    QCOMPARE(streamer.getMountpoint(), QStringLiteral("/liveX-Injected: 1"));
    // The NUL is joined on as a QChar of its own. The leading slash is still added, so "stats",
    // LF, NUL and "x" become "/statsx".
    streamer.setCustomListenersMountpoint(QStringLiteral("stats\n") + QChar(0) + QStringLiteral("x"));
    QCOMPARE(streamer.getCustomListenersMountpoint(), QStringLiteral("/statsx"));
}

// The failure must show in the return value, in the last error code and message, and as a warning
// in the log with the same text.
void StreamerTest::missingCaFileIsRecordedAtWarning()
{
    RavixTest::LogCapture log;
    Streamer streamer(1, true);
    QCOMPARE(streamer.setCaFileAndDirectory(QStringLiteral("/nonexistent/ca.pem"), QString()), Streamer::CaFileFailed);
    QCOMPARE(int(Streamer::CaFileFailed), 8);
    QCOMPARE(streamer.getLastErrorCode(), 8);
    const QString message = QStringLiteral("Streamer::setCaFileAndDirectory: Failed to set CA file and directory");
    QCOMPARE(streamer.getLastErrorMessage(), message);
    QVERIFY(log.contains(QtWarningMsg, message));
}

// The rule: errors are accepted when ignoreAll is set or when every one of them is in the
// tolerated list. Order does not matter, and one tolerated error does not excuse another:
// self-signed plus a host name mismatch fails when only self-signed is listed, whichever comes
// first.
void StreamerTest::sslErrorRule_data()
{
    QTest::addColumn<QList<QSslError::SslError>>("errors");
    QTest::addColumn<QList<QSslError::SslError>>("tolerated");
    QTest::addColumn<bool>("ignoreAll");
    QTest::addColumn<bool>("accepted");

    using E = QSslError;
    const QList<E::SslError> none;
    QTest::newRow("no errors, nothing tolerated") << none << none << false << true;
    QTest::newRow("no errors, ignore-all") << none << none << true << true;
    QTest::newRow("self-signed tolerated") << QList<E::SslError>{E::SelfSignedCertificate}
                                           << QList<E::SslError>{E::SelfSignedCertificate} << false << true;
    QTest::newRow("self-signed, nothing tolerated")
        << QList<E::SslError>{E::SelfSignedCertificate} << none << false << false;
    QTest::newRow("mismatch first, only self-signed tolerated")
        << QList<E::SslError>{E::HostNameMismatch, E::SelfSignedCertificate}
        << QList<E::SslError>{E::SelfSignedCertificate} << false << false;
    QTest::newRow("self-signed first, mismatch not tolerated")
        << QList<E::SslError>{E::SelfSignedCertificate, E::HostNameMismatch}
        << QList<E::SslError>{E::SelfSignedCertificate} << false << false;
    QTest::newRow("both tolerated") << QList<E::SslError>{E::HostNameMismatch, E::SelfSignedCertificate}
                                    << QList<E::SslError>{E::SelfSignedCertificate, E::HostNameMismatch} << false
                                    << true;
    // Unlike the request service, "untrusted" is not implied by a tolerated cause.
    QTest::newRow("untrusted not listed") << QList<E::SslError>{E::CertificateUntrusted}
                                          << QList<E::SslError>{E::SelfSignedCertificate} << false << false;
    QTest::newRow("expired, ignore-all") << QList<E::SslError>{E::CertificateExpired} << none << true << true;
}

void StreamerTest::sslErrorRule()
{
    QFETCH(QList<QSslError::SslError>, errors);
    QFETCH(QList<QSslError::SslError>, tolerated);
    QFETCH(bool, ignoreAll);
    QFETCH(bool, accepted);
    QList<QSslError> sslErrors;
    // The reported errors are passed as QSslError objects, the tolerated ones as bare codes, so
    // only the first list is converted.
    for (QSslError::SslError error : errors) {
        sslErrors.append(QSslError(error));
    }
    RavixTest::LogCapture log;
    QCOMPARE(Streamer::acceptsSslErrors(sslErrors, tolerated, ignoreAll, QStringLiteral("[T] ")), accepted);
    // The warning must appear exactly when ignoreAll is set, even for an empty error list.
    QCOMPARE(log.contains(QtWarningMsg, QStringLiteral("Ignoring all SSL errors as configured")), ignoreAll);
    // Without ignoreAll an error is logged at debug level behind the given prefix, whether it is
    // tolerated or not.
    if (!ignoreAll && !errors.isEmpty()) {
        QVERIFY(log.contains(QtDebugMsg, QStringLiteral("[T] SSL error: ")));
    }
}

// The lowest port is 1; the highest is 65535 for type 1 and 65534 for type 2. The rows sit on both
// sides of these limits.
void StreamerTest::portsOutsideTheRangeAreRefused_data()
{
    QTest::addColumn<int>("serverType");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("isAccepted");
    QTest::newRow("Icecast, 0") << 1 << 0 << false;
    QTest::newRow("Icecast, -1") << 1 << -1 << false;
    QTest::newRow("Icecast, 1") << 1 << 1 << true;
    QTest::newRow("Icecast, 65535") << 1 << 65535 << true;
    QTest::newRow("Icecast, 65536") << 1 << 65536 << false;
    QTest::newRow("Icecast, 70000") << 1 << 70000 << false;
    QTest::newRow("Shoutcast, 0") << 2 << 0 << false;
    QTest::newRow("Shoutcast, 65534") << 2 << 65534 << true;
    // Its login goes to the port plus one, which does not exist.
    QTest::newRow("Shoutcast, 65535") << 2 << 65535 << false;
    QTest::newRow("Shoutcast, 70000") << 2 << 70000 << false;
}

void StreamerTest::portsOutsideTheRangeAreRefused()
{
    QFETCH(int, serverType);
    QFETCH(int, port);
    QFETCH(bool, isAccepted);
    RavixTest::LogCapture log;
    // Type 2 is built as the derived class, whose constructor takes no server type; the checks
    // then go through a Streamer pointer for both.
    std::unique_ptr<Streamer> streamer =
        serverType == 2 ? std::make_unique<Shoutcast>(false) : std::make_unique<Streamer>(serverType, false);
    QCOMPARE(streamer->highestPort(), serverType == 2 ? 65534 : 65535);
    QCOMPARE(streamer->setPort(port), isAccepted ? Streamer::NoError : Streamer::InvalidPort);
    if (!isAccepted) {
        QCOMPARE(streamer->getLastErrorCode(), int(Streamer::InvalidPort));
        QVERIFY(log.anyContains(QStringLiteral("Port %1 is outside 1 to %2").arg(port).arg(streamer->highestPort())));
    }
}

void StreamerTest::refusedPortConnectsNowhere_data()
{
    QTest::addColumn<int>("serverType");
    QTest::newRow("Icecast") << 1;
    QTest::newRow("Shoutcast") << 2;
}

// A port of 70000 wrapped to 4464 and the login, password and all, went there.
void StreamerTest::refusedPortConnectsNowhere()
{
    QFETCH(int, serverType);
    RavixTest::LogCapture log;
    // Port 0 lets the system pick a free port. If it picks 40000, the configured value is 105536
    // for Icecast and 105535 for Shoutcast; cut to 16 bits, after Shoutcast's plus one, both lead
    // back to 40000, where this listener would notice the connection.
    QTcpServer wrappedPeer;
    QVERIFY(wrappedPeer.listen(QHostAddress::LocalHost, 0));
    // Shoutcast adds one to the port before it connects.
    const int configured = wrappedPeer.serverPort() + 65536 - (serverType == 2 ? 1 : 0);
    std::unique_ptr<Streamer> streamer =
        serverType == 2 ? std::make_unique<Shoutcast>(false) : std::make_unique<Streamer>(serverType, false);
    streamer->setAddress(QStringLiteral("127.0.0.1"));
    streamer->setPassword(QStringLiteral("secret"));
    streamer->setCodec(0);
    QCOMPARE(streamer->setPort(configured), Streamer::InvalidPort);
    // Starting after the refusal must fail with the same code and leave the state untouched, not
    // go on with some other port.
    QCOMPARE(streamer->startStream(), Streamer::InvalidPort);
    QCOMPARE(streamer->getState(), Streamer::Disconnected);
    // A passing run spends the whole second here, since the absence of a connection can only be
    // shown by waiting.
    QVERIFY2(!wrappedPeer.waitForNewConnection(1000), "the source client connected to the wrapped port");
}

// The moc output is included below because the Q_OBJECT class is defined in a source file, not in
// a header.
RAVIX_TEST_GUILESS_MAIN(StreamerTest)
#include "StreamerTest.moc"
