/*
 * Feeds song messages to a title source over loopback sockets and checks the titles it emits, the
 * errors it records and whether it goes on listening. A typical test takes a port from freePort(),
 * puts a spy on songChangedSignal, starts the source through startSource(), then writes bytes by
 * datagram or through connectClient() and send(). That order matters: a spy misses signals raised
 * before it exists, and a client needs a listening port. The waits run the event loop, which the
 * sockets need. The refusal test sets up the source by hand to leave out or spoil one setting.
 */
#include <QtTest>

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>

#include <functional>

#include "LogCapture.h"
#include "RavixTest.h"
#include "metadata/SongFromNetwork.h"

// Real UDP and TCP peers on 127.0.0.1; the source listens on every interface of a free port.
class SongFromNetworkTest : public QObject
{
    Q_OBJECT

private slots:
    void udpDatagramsBecomeTitles();
    void unknownOutputPlaceholderStays();
    void tcpSplitMessageGivesOneTitle();
    void tcpJoinedMessagesGiveOneTitleEach();
    void tcpMessageWithoutLineFeedCountsAfterQuiet();
    void tcpOverlongLineIsDropped();
    void secondTcpClientReplacesTheFirst();
    void refusalsKeepTheSourceStopped_data();
    void refusalsKeepTheSourceStopped();
    void socketErrorIsRecordedAndListeningGoesOn();
    void floodOfTitlesIsThinnedToTheNewest_data();
    void floodOfTitlesIsThinnedToTheNewest();
    void selfTestPassesItsFourCases();

private:
    static int freePort();
    // Returns void because QCOMPARE leaves the enclosing function with a plain return. Everything
    // is set before start(), with %ARTIST%:%TITLE% as the input format throughout.
    static void startSource(SongFromNetwork& source, const QString& protocol, int port,
                            const QString& outputFormat = QStringLiteral("%ARTIST% - %TITLE%"));
    [[nodiscard]] static bool connectClient(QTcpSocket& client, int port);
    static void send(QTcpSocket& client, const QByteArray& bytes);
};

namespace {

// An upper limit, not a fixed delay: spy.wait() returns as soon as the signal comes, so the full
// three seconds pass only when it doesn't.
const int kSignalTimeoutMs = 3000;
// Long enough for a datagram or segment on loopback to have been handled.
const int kSettleMs = 300;

} // namespace

void SongFromNetworkTest::udpDatagramsBecomeTitles()
{
    const int port = freePort();
    SongFromNetwork source;
    QSignalSpy spy(&source, &SongFromNetwork::songChangedSignal);
    const RavixTest::LogCapture log;
    startSource(source, QStringLiteral("UDP"), port);
    QVERIFY(log.contains(QtInfoMsg, QStringLiteral("UDP server started on port %1").arg(port)));
    QVERIFY(source.isRunning());

    QUdpSocket sender;
    sender.writeDatagram(QByteArray("Artist:Ti:tle\n"), QHostAddress::LocalHost, quint16(port));
    QVERIFY(spy.wait(kSignalTimeoutMs));
    // The first colon separates artist from title, so the second stays in the title:
    // "Artist:Ti:tle" gives "Artist - Ti:tle". The line feed at the end isn't part of it.
    QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("Artist - Ti:tle"));
    QCOMPARE(source.getLastSong(), QStringLiteral("Artist - Ti:tle"));

    // A repeat and a message of another shape leave the title as it is.
    sender.writeDatagram(QByteArray("Artist:Ti:tle\n"), QHostAddress::LocalHost, quint16(port));
    sender.writeDatagram(QByteArray("no colon here"), QHostAddress::LocalHost, quint16(port));
    // wait() returns false when the time runs out without a signal, so the negation shows that
    // neither datagram gave a title.
    QVERIFY(!spy.wait(kSettleMs));
    QCOMPARE(spy.count(), 1);

    QCOMPARE(source.stop(), SongFromNetwork::ErrorCode::NoError);
    QVERIFY(log.contains(QtInfoMsg, QStringLiteral("UDP server stopped")));
    QVERIFY(!source.isRunning());
    sender.writeDatagram(QByteArray("Other:Song"), QHostAddress::LocalHost, quint16(port));
    QVERIFY(!spy.wait(kSettleMs));
}

void SongFromNetworkTest::unknownOutputPlaceholderStays()
{
    const int port = freePort();
    SongFromNetwork source;
    QSignalSpy spy(&source, &SongFromNetwork::songChangedSignal);
    // %ALBUM% has no counterpart in the input format, so there is nothing to put in its place and
    // the text goes through unchanged.
    startSource(source, QStringLiteral("UDP"), port, QStringLiteral("%ARTIST% - %TITLE% (%ALBUM%)"));
    QUdpSocket sender;
    sender.writeDatagram(QByteArray("Artist:Title"), QHostAddress::LocalHost, quint16(port));
    QVERIFY(spy.wait(kSignalTimeoutMs));
    QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("Artist - Title (%ALBUM%)"));
}

void SongFromNetworkTest::tcpSplitMessageGivesOneTitle()
{
    const int port = freePort();
    SongFromNetwork source;
    QSignalSpy spy(&source, &SongFromNetwork::songChangedSignal);
    const RavixTest::LogCapture log;
    startSource(source, QStringLiteral("TCP"), port);
    QVERIFY(log.contains(QtInfoMsg, QStringLiteral("TCP server started on port %1").arg(port)));

    QTcpSocket client;
    QVERIFY(connectClient(client, port));
    // No line feed yet, so these bytes are only the start of a message. The pause after them must
    // stay shorter than the source's quiet time, or "Artist:Ti" would count as complete.
    send(client, "Artist:Ti");
    QTest::qWait(100);
    send(client, "tle\n");
    // Regression: each read was a message, and "Artist - Ti" went on air.
    QVERIFY(spy.wait(kSignalTimeoutMs));
    // Longer than kSettleMs because an unfinished rest comes out only after a quiet time, which
    // the test without a line feed requires to be at least about 450 ms.
    QVERIFY(!spy.wait(800));
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("Artist - Title"));

    QCOMPARE(source.stop(), SongFromNetwork::ErrorCode::NoError);
    QVERIFY(log.contains(QtInfoMsg, QStringLiteral("TCP server stopped")));
}

void SongFromNetworkTest::tcpJoinedMessagesGiveOneTitleEach()
{
    const int port = freePort();
    SongFromNetwork source;
    QSignalSpy spy(&source, &SongFromNetwork::songChangedSignal);
    startSource(source, QStringLiteral("TCP"), port);
    QTcpSocket client;
    QVERIFY(connectClient(client, port));
    // One write carries two messages, ended by CR LF and by LF. The carriage return must not end
    // up in the first title.
    send(client, "A:1\r\nB:2\n");
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 2, kSignalTimeoutMs);
    QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("A - 1"));
    QCOMPARE(spy.at(1).at(0).toString(), QStringLiteral("B - 2"));
}

void SongFromNetworkTest::tcpMessageWithoutLineFeedCountsAfterQuiet()
{
    const int port = freePort();
    SongFromNetwork source;
    QSignalSpy spy(&source, &SongFromNetwork::songChangedSignal);
    startSource(source, QStringLiteral("TCP"), port);
    QTcpSocket client;
    QVERIFY(connectClient(client, port));
    QElapsedTimer clock;
    // Started before the bytes leave, so the time covers sending and quiet time together. The
    // lower bound below fails a source that takes the bytes as a message as soon as they are read.
    clock.start();
    send(client, "Bare:Title");
    QVERIFY(spy.wait(kSignalTimeoutMs));
    QVERIFY2(clock.elapsed() >= 450, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("Bare - Title"));

    // The rest also counts when the client goes away before the quiet time.
    send(client, "Closing:Title");
    // Qt writes out pending bytes before it closes the connection, so the message arrives whole
    // although it has no line feed.
    client.disconnectFromHost();
    QVERIFY(spy.wait(kSignalTimeoutMs));
    QCOMPARE(spy.at(1).at(0).toString(), QStringLiteral("Closing - Title"));
}

void SongFromNetworkTest::tcpOverlongLineIsDropped()
{
    const int port = freePort();
    SongFromNetwork source;
    QSignalSpy spy(&source, &SongFromNetwork::songChangedSignal);
    startSource(source, QStringLiteral("TCP"), port);
    QTcpSocket client;
    QVERIFY(connectClient(client, port));
    // Longer than 4 KiB, in pieces so the source sees it grow past the bound first.
    const QByteArray longLine = "Long:" + QByteArray(5000, 'x');
    // The line has 5 + 5000 = 5005 bytes. The first 3000 stay below the bound of 4096, the other
    // 2005 cross it, and the line feed that ends the line comes only in a third write.
    send(client, longLine.left(3000));
    QTest::qWait(100);
    send(client, longLine.mid(3000));
    QTest::qWait(100);
    // The leading line feed ends the overlong line. Nothing of that line may be left in front of
    // "Short:Title", nor may its tail come out as a title of its own.
    send(client, "\nShort:Title\n");
    QVERIFY(spy.wait(kSignalTimeoutMs));
    QVERIFY(!spy.wait(800));
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("Short - Title"));

    // A line of exactly 4 KiB still counts.
    const QByteArray fullLine = "Full:" + QByteArray(4096 - 5, 'y');
    // "Full:" and 4091 letters make 4096 bytes, and the line feed comes on top, so it must not
    // count towards the bound.
    send(client, fullLine + "\n");
    QVERIFY(spy.wait(kSignalTimeoutMs));
    QCOMPARE(spy.at(1).at(0).toString(), QStringLiteral("Full - ") + QString(4096 - 5, QLatin1Char('y')));
}

void SongFromNetworkTest::secondTcpClientReplacesTheFirst()
{
    const int port = freePort();
    SongFromNetwork source;
    QSignalSpy spy(&source, &SongFromNetwork::songChangedSignal);
    startSource(source, QStringLiteral("TCP"), port);

    QTcpSocket first;
    QVERIFY(connectClient(first, port));
    send(first, "First:Song\n");
    QVERIFY(spy.wait(kSignalTimeoutMs));

    QSignalSpy firstClosed(&first, &QTcpSocket::disconnected);
    QTcpSocket second;
    QVERIFY(connectClient(second, port));
    // connectClient() runs the event loop, so the first socket may have been closed by then.
    // Comparing the count accepts that, while wait() would look for one more signal.
    QTRY_COMPARE_WITH_TIMEOUT(firstClosed.count(), 1, kSignalTimeoutMs);

    send(second, "Second:Song\n");
    QVERIFY(spy.wait(kSignalTimeoutMs));
    QCOMPARE(spy.at(1).at(0).toString(), QStringLiteral("Second - Song"));
}

void SongFromNetworkTest::refusalsKeepTheSourceStopped_data()
{
    QTest::addColumn<QString>("refusal");
    // Plain numbers, because they are compared with the returned code and with getLastErrorCode().
    // The rows use 1 for a port, 2 for a failed UDP bind, 3 for a protocol or format and 4 for a
    // failed TCP listen.
    QTest::addColumn<int>("expectedCode");
    QTest::addColumn<QString>("expectedMessage");

    QTest::newRow("port 0") << "setPort 0" << 1 << "SongFromNetwork::setPort: Invalid port number";
    QTest::newRow("port 65536") << "setPort 65536" << 1 << "SongFromNetwork::setPort: Invalid port number";
    QTest::newRow("start without port") << "start without port" << 1 << "SongFromNetwork::start: Invalid port number";
    QTest::newRow("lower-case protocol") << "setProtocol udp" << 3
                                         << "SongFromNetwork::setProtocol: Invalid protocol specified (must be TCP or UDP)";
    QTest::newRow("empty input format") << "setInputFormat empty" << 3
                                        << "SongFromNetwork::setInputFormat: No input format specified";
    QTest::newRow("empty output format") << "setOutputFormat empty" << 3
                                         << "SongFromNetwork::setOutputFormat: No output format specified";
    QTest::newRow("start with empty format") << "start without format" << 3
                                             << "SongFromNetwork::start: Input or output format not specified";
    // An ending of colon and space marks a message that goes on with the socket's own text; the
    // test uses it to ask for something after the prefix.
    QTest::newRow("UDP port bound elsewhere") << "UDP port in use" << 2
                                              << "SongFromNetwork::start: Failed to bind UDP socket: ";
    QTest::newRow("TCP port in use") << "TCP port in use" << 4 << "SongFromNetwork::start: Failed to start TCP server: ";
}

void SongFromNetworkTest::refusalsKeepTheSourceStopped()
{
    QFETCH(QString, refusal);
    QFETCH(int, expectedCode);
    QFETCH(QString, expectedMessage);

    const int port = freePort();
    SongFromNetwork source;
    // Only the setting named by the row is left out and the others are valid, so a refused start()
    // can have no second cause.
    const bool hasFormats = refusal != QLatin1String("start without format");
    if (hasFormats) {
        QCOMPARE(source.setInputFormat(QStringLiteral("%ARTIST%:%TITLE%")), SongFromNetwork::ErrorCode::NoError);
        QCOMPARE(source.setOutputFormat(QStringLiteral("%ARTIST% - %TITLE%")), SongFromNetwork::ErrorCode::NoError);
    }
    if (refusal != QLatin1String("start without port")) {
        QCOMPARE(source.setPort(port), SongFromNetwork::ErrorCode::NoError);
    }

    QUdpSocket udpHolder;
    QTcpServer tcpHolder;
    SongFromNetwork::ErrorCode result = SongFromNetwork::ErrorCode::NoError;
    if (refusal == QLatin1String("setPort 0")) {
        result = source.setPort(0);
    } else if (refusal == QLatin1String("setPort 65536")) {
        result = source.setPort(65536);
    } else if (refusal == QLatin1String("setProtocol udp")) {
        result = source.setProtocol(QStringLiteral("udp"));
    } else if (refusal == QLatin1String("setInputFormat empty")) {
        result = source.setInputFormat(QString());
    } else if (refusal == QLatin1String("setOutputFormat empty")) {
        result = source.setOutputFormat(QString());
    } else if (refusal == QLatin1String("UDP port in use")) {
        // Without address sharing, so the source's bind cannot share the port either.
        QVERIFY(udpHolder.bind(QHostAddress::LocalHost, quint16(port), QAbstractSocket::DontShareAddress));
        QCOMPARE(source.setProtocol(QStringLiteral("UDP")), SongFromNetwork::ErrorCode::NoError);
        result = source.start();
    } else if (refusal == QLatin1String("TCP port in use")) {
        // No protocol is set in this row, so it relies on TCP being the default.
        QVERIFY(tcpHolder.listen(QHostAddress::Any, quint16(port)));
        result = source.start();
    } else {
        result = source.start();
    }
    QCOMPARE(int(result), expectedCode);
    QCOMPARE(source.getLastErrorCode(), expectedCode);
    QVERIFY2(source.getLastErrorMessage().startsWith(expectedMessage), qPrintable(source.getLastErrorMessage()));
    if (expectedMessage.endsWith(QLatin1String(": "))) {
        // The socket's own reason follows.
        QVERIFY(source.getLastErrorMessage().size() > expectedMessage.size());
    }
    QVERIFY(!source.isRunning());

    // A refused setter leaves the previous value: the default protocol and the port stay.
    if (refusal.startsWith(QLatin1String("set"))) {
        // Made only now, so the start message found below is from this start() and names the port
        // set at the top, not a refused one.
        const RavixTest::LogCapture log;
        QCOMPARE(source.start(), SongFromNetwork::ErrorCode::NoError);
        QVERIFY(log.contains(QtInfoMsg, QStringLiteral("TCP server started on port %1").arg(port)));
    }
}

void SongFromNetworkTest::socketErrorIsRecordedAndListeningGoesOn()
{
    const int port = freePort();
    SongFromNetwork source;
    QSignalSpy spy(&source, &SongFromNetwork::songChangedSignal);
    startSource(source, QStringLiteral("TCP"), port);
    QTcpSocket client;
    QVERIFY(connectClient(client, port));
    send(client, "Before:Error\n");
    QVERIFY(spy.wait(kSignalTimeoutMs));

    // The accepted socket is the source's own; its error signal is raised as the network
    // layer would.
    auto* accepted = source.findChild<QTcpSocket*>();
    QVERIFY(accepted);
    // A client closing its end is the normal finish of a connection, so the recorded code stays 0;
    // NetworkError below becomes code 5 with the socket's text.
    emit accepted->errorOccurred(QAbstractSocket::RemoteHostClosedError);
    QCOMPARE(source.getLastErrorCode(), 0);
    emit accepted->errorOccurred(QAbstractSocket::NetworkError);
    QCOMPARE(source.getLastErrorCode(), 5);
    QVERIFY2(source.getLastErrorMessage().startsWith(QStringLiteral("SongFromNetwork::handleSocketError: Socket error: ")),
             qPrintable(source.getLastErrorMessage()));

    QVERIFY(source.isRunning());
    // Only the signal was raised and the connection itself is intact, so the same client must get
    // its next title through.
    send(client, "After:Error\n");
    QVERIFY(spy.wait(kSignalTimeoutMs));
    QCOMPARE(spy.at(1).at(0).toString(), QStringLiteral("After - Error"));
}

void SongFromNetworkTest::floodOfTitlesIsThinnedToTheNewest_data()
{
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<int>("messageCount");

    // Over UDP no more than the system's receive buffer holds, so that none is dropped, but
    // more than the source reads in one turn.
    QTest::newRow("TCP, one write") << QStringLiteral("TCP") << 20000;
    QTest::newRow("UDP") << QStringLiteral("UDP") << 150;
}

void SongFromNetworkTest::floodOfTitlesIsThinnedToTheNewest()
{
    // Regression: every message of a flood went out as a title, each one on to the stations
    // and the protocol file; the window froze and the stations fell off their servers.
    QFETCH(QString, protocol);
    QFETCH(int, messageCount);
    const int port = freePort();
    SongFromNetwork source;
    QSignalSpy spy(&source, &SongFromNetwork::songChangedSignal);
    startSource(source, protocol, port);

    QList<QByteArray> messages;
    // Gives messageCount - 1 numbered titles, and "Last:Title" makes up the total: for 150,
    // artists 1 to 149 and then the last one.
    for (int index = 1; index < messageCount; ++index) {
        messages.append(QByteArray("Artist ") + QByteArray::number(index) + ":Title\n");
    }
    messages.append(QByteArrayLiteral("Last:Title\n"));
    QTcpSocket client;
    QUdpSocket sender;
    if (protocol == QLatin1String("TCP")) {
        QVERIFY(connectClient(client, port));
        send(client, messages.join());
    } else {
        for (const QByteArray& message : std::as_const(messages)) {
            sender.writeDatagram(message, QHostAddress::LocalHost, quint16(port));
        }
    }

    QTRY_COMPARE_WITH_TIMEOUT(source.getLastSong(), QStringLiteral("Last - Title"), 5 * kSignalTimeoutMs);
    QVERIFY(!spy.wait(kSettleMs));
    // For 20000 messages fewer than 6666 titles may go out, for 150 fewer than 50. The first and
    // the newest must be among them, since thinning may only drop titles in between.
    QVERIFY2(spy.count() < messageCount / 3, qPrintable(QString::number(spy.count())));
    QCOMPARE(spy.first().at(0).toString(), QStringLiteral("Artist 1 - Title"));
    QCOMPARE(spy.last().at(0).toString(), QStringLiteral("Last - Title"));
}

void SongFromNetworkTest::selfTestPassesItsFourCases()
{
    const RavixTest::LogCapture log;
    testSongFromNetwork();
    const QStringList expected = {
        QStringLiteral("Test 1 (Basic): PASSED"),
        QStringLiteral("Test 2 (Multiple tokens): PASSED"),
        QStringLiteral("Test 3 (Complex format): PASSED"),
        QStringLiteral("Test 4 (Non-matching): PASSED"),
        QStringLiteral("------------------------------"),
        QStringLiteral("SongFromNetwork Tests Complete"),
        QStringLiteral("------------------------------"),
    };
    int from = 0;
    // Each search begins one past the last hit, so the lines must come in this order, with others
    // allowed between. The dashed line is listed twice and therefore needs two separate messages.
    for (const QString& line : expected) {
        from = log.indexOf(QtDebugMsg, line, from);
        QVERIFY2(from >= 0, qPrintable(line + QStringLiteral("\nin\n") + log.messages().join(QLatin1Char('\n'))));
        ++from;
    }
}

int SongFromNetworkTest::freePort()
{
    // A port both protocols leave free right now.
    for (int attempt = 0; attempt < 20; ++attempt) {
        // Port 0 lets the system choose a free TCP port. The probe stays open while UDP is tried
        // on the same number; both close on leaving the loop body, which frees the port for the
        // source.
        QTcpServer probe;
        if (!probe.listen(QHostAddress::Any, 0)) {
            continue;
        }
        const quint16 port = probe.serverPort();
        QUdpSocket udpProbe;
        if (udpProbe.bind(QHostAddress::Any, port, QAbstractSocket::DontShareAddress)) {
            return port;
        }
    }
    qFatal("no free port");
}

void SongFromNetworkTest::startSource(SongFromNetwork& source, const QString& protocol, int port,
                                      const QString& outputFormat)
{
    QCOMPARE(source.setProtocol(protocol), SongFromNetwork::ErrorCode::NoError);
    QCOMPARE(source.setPort(port), SongFromNetwork::ErrorCode::NoError);
    QCOMPARE(source.setInputFormat(QStringLiteral("%ARTIST%:%TITLE%")), SongFromNetwork::ErrorCode::NoError);
    QCOMPARE(source.setOutputFormat(outputFormat), SongFromNetwork::ErrorCode::NoError);
    QCOMPARE(source.start(), SongFromNetwork::ErrorCode::NoError);
}

bool SongFromNetworkTest::connectClient(QTcpSocket& client, int port)
{
    client.connectToHost(QHostAddress::LocalHost, quint16(port));
    QSignalSpy connected(&client, &QTcpSocket::connected);
    // The connection may already stand when the spy is made; then no further signal comes, and
    // waiting for it would fail after the full time.
    if (client.state() != QAbstractSocket::ConnectedState && !connected.wait(kSignalTimeoutMs)) {
        return false;
    }
    // Let the source accept it before anything is sent.
    QTest::qWait(50);
    return true;
}

void SongFromNetworkTest::send(QTcpSocket& client, const QByteArray& bytes)
{
    // flush() hands the bytes to the system at once where it can, instead of leaving them for the
    // event loop, so that two calls with a pause between go out as separate pieces.
    client.write(bytes);
    client.flush();
}

RAVIX_TEST_GUILESS_MAIN(SongFromNetworkTest)
#include "SongFromNetworkTest.moc"
