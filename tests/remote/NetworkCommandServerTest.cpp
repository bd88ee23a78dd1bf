/*
 * Drives a UDP command server through its real sockets and judges it by three traces: the answers
 * clients receive, the commands its handler is given, and the log lines it writes. Before a test,
 * init() builds a server, connects a handler that records each command and replies through
 * commandResponseSlot(), and registers the command words. The test then starts the server on a
 * free port and sends datagrams from Client objects. Server and clients share one thread, so
 * datagrams sit in the socket buffers until a wait runs the event loop. The sender list lives in
 * process-wide settings, is written before start() and is reset after the test.
 */
#include <algorithm>
#include <functional>
#include <memory>

#include <QElapsedTimer>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QProcess>
#include <QTimer>
#include <QUdpSocket>
#include <QtTest>

#include "LinkTestSupport.h"
#include "LogCapture.h"
#include "RavixTest.h"
#include "UdpFlood.h"
#include "core/SettingsManager.h"
#include "core/Util.h"
#include "remote/NetworkCommandServer.h"

namespace {

const QHostAddress kLoopback4(QStringLiteral("127.0.0.1"));
const QHostAddress kSecondLoopback4(QStringLiteral("127.0.0.2"));
const QHostAddress kLoopback6(QStringLiteral("::1"));
// How long a datagram that must get no answer is given to get one anyway.
constexpr int kSilenceMs = 300;

// The words and parameter flags the main window registers.
const QList<QPair<QString, bool>> kCommandWords = {
    {"CONNECT ALL", false},      {"DISCONNECT ALL", false},   {"CONNECT STATION", true},
    {"DISCONNECT STATION", true}, {"START RECORDING", false}, {"STOP RECORDING", false},
    {"SPLIT RECORDING", false},  {"SET SONG TITLE", true},    {"MUTE INPUT", true},
    {"UNMUTE INPUT", true},      {"MUTE STREAM", false},      {"UNMUTE STREAM", false},
    {"MUTE RECORDING", false},   {"UNMUTE RECORDING", false}, {"MUTE MONITOR", false},
    {"UNMUTE MONITOR", false},   {"MUTE PLAYER", false},      {"UNMUTE PLAYER", false},
    {"MUTE RAVIX-LINK", false},  {"UNMUTE RAVIX-LINK", false}, {"SET GAIN", true},
    {"INC GAIN", true},          {"DEC GAIN", true},          {"GET STATUS", false},
    {"GET STATUS V1", false},    {"QUIT", false},
};

bool hasIpv6Loopback()
{
    // Port 0 lets the system pick any free port, so a failed bind points at the address and not at
    // a port in use. The probe closes when it goes out of scope.
    QUdpSocket probe;
    return probe.bind(kLoopback6, 0);
}

// A remote client: its own socket on one loopback address, every answer it got.
class Client
{
public:
    // Binding to one address fixes the source address the server sees, which the tests on allowed
    // senders and on limits per address depend on. Check isBound() where the address may be
    // missing.
    explicit Client(const QHostAddress& address = kLoopback4)
    {
        m_isBound = m_socket.bind(address, 0);
        QObject::connect(&m_socket, &QUdpSocket::readyRead, [this] {
            // Several datagrams can stand behind one readyRead, and Qt does not signal again while
            // one is left unread, so the loop has to drain the socket.
            while (m_socket.hasPendingDatagrams()) {
                m_answers.append(m_socket.receiveDatagram());
            }
        });
    }
    bool isBound() const { return m_isBound; }
    // Only hands the datagram to the system. Calls made in a row with no wait between them are all
    // queued before the server reads the first, which the busy and flood tests build on.
    void send(const QByteArray& payload, int port, const QHostAddress& to = kLoopback4)
    {
        m_socket.writeDatagram(payload, to, quint16(port));
    }
    // Waits for a total since construction, not for new answers: a second exchange on the same
    // client waits for 2. It also succeeds when more than that arrived, so a test that needs an
    // exact number compares answers().size() as well.
    bool waitForAnswers(int count, int timeoutMs = 5000)
    {
        return LinkTest::waitFor([&] { return m_answers.size() >= count; }, timeoutMs);
    }
    const QList<QNetworkDatagram>& answers() const { return m_answers; }
    // Gives an empty array when nothing arrived, which looks the same as an empty answer, so wait
    // for an answer first.
    QByteArray lastAnswer() const { return m_answers.isEmpty() ? QByteArray() : m_answers.last().data(); }

private:
    QUdpSocket m_socket;
    QList<QNetworkDatagram> m_answers;
    bool m_isBound = false;
};

} // namespace

// The UDP command server against real sockets on 127.0.0.1, 127.0.0.2 and ::1: the protocol
// as clients speak it, one command at a time, the port scan, the two modes, and in "Network"
// mode who may send and how much.
class NetworkCommandServerTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs init() and cleanup() around each test method and also around each data row, so
    // no row sees the server, log or handled commands of the one before.
    void init();
    void cleanup();

    void answersTheProtocol_data();
    void answersTheProtocol();
    void secondRegistrationKeepsTheFirstFlag();
    void busyWhileACommandIsPending();
    void busyPortMovesToTheNextOne();
    void noFreePortUpToTheTopFails();
    void invalidAllowFromClosesAndBindsNothing_data();
    void invalidAllowFromClosesAndBindsNothing();
    void localOnlyIgnoresIpv6Loopback();
    void networkAnswersBothFamilies();
    void allowedSendersDecideWhoIsHandled_data();
    void allowedSendersDecideWhoIsHandled();
    void admittedSenderGetsTheFixedAnswers();
    void floodIsCappedPerSenderAddress();
    void localSenderIsCappedToo();
    void floodNeverHoldsTheEventLoop_data();
    void floodNeverHoldsTheEventLoop();
    void oversizedAnswerIsReplacedByAnError_data();
    void oversizedAnswerIsReplacedByAnError();
    void outsideTextCannotForgeLogLines();

private:
    // Starts the server on a free port; the handler answers "OK" at once unless told else.
    bool startServer(const QString& allowFrom, const QString& allowedSenders = QString());
    void registerAllWords();
    bool hasWarningEndingWith(const QString& end) const;
    QStringList messagesContaining(const QString& part) const;

    std::unique_ptr<NetworkCommandServer> m_server;
    std::unique_ptr<RavixTest::LogCapture> m_log;
    // Word and parameter of each command the handler was given, in order. Datagrams the server
    // refuses by itself, such as an unknown word, leave no entry here.
    QList<QPair<QString, QString>> m_handled;
    // What the handler answers; deferred: through a zero-delay timer.
    std::function<QString(const QString&, const QString&)> m_answer;
    bool m_isAnswerDeferred = false;
};

void NetworkCommandServerTest::init()
{
    // The capture starts before the server exists, so whatever the server logs from its
    // construction on is in it.
    m_log = std::make_unique<RavixTest::LogCapture>();
    m_server = std::make_unique<NetworkCommandServer>();
    m_handled.clear();
    // The handler looks up m_answer at each call, so a test can put in another function after
    // init() has made the connection.
    m_answer = [](const QString&, const QString&) { return QStringLiteral("OK"); };
    m_isAnswerDeferred = false;
    connect(m_server.get(), &NetworkCommandServer::newCommandReceivedSignal, this,
            [this](const QString& command, const QString& parameter) {
                m_handled.append({command, parameter});
                const QString answer = m_answer(command, parameter);
                if (m_isAnswerDeferred) {
                    // The signal returns with the command still pending, and the answer follows on
                    // a later turn of the event loop. With the server as context object, the
                    // timer's call is dropped if the server is destroyed first.
                    QTimer::singleShot(0, m_server.get(), [this, answer] { m_server->commandResponseSlot(answer); });
                } else {
                    // Answers while the server is still emitting its signal, so the command is
                    // already finished when the emit returns. That is why many datagrams in a row
                    // get "OK" and not "BUSY".
                    m_server->commandResponseSlot(answer);
                }
            });
    registerAllWords();
}

void NetworkCommandServerTest::cleanup()
{
    // The server goes first, while the capture still exists to take anything it logs on closing.
    m_server.reset();
    m_log.reset();
    // The settings object is shared by the whole process, so a sender list left in it would carry
    // over into the next test.
    SettingsManager::instance()->networkControlSettings = SettingsManager::NetworkControlSettings();
}

bool NetworkCommandServerTest::startServer(const QString& allowFrom, const QString& allowedSenders)
{
    // Written even when the list is empty, and before start(), so that the server starts with the
    // list this test asked for.
    SettingsManager::instance()->networkControlSettings.allowedSenders = allowedSenders;
    const int port = LinkTest::freeUdpPort(0);
    // start() also succeeds when it had to move to a higher port, so the comparison with
    // boundPort() is what proves that the requested port was taken. A port of 0 means that none
    // was found and ends the check before start() is called.
    return port != 0 && m_server->start(port, allowFrom) && m_server->boundPort() == port;
}

void NetworkCommandServerTest::registerAllWords()
{
    for (const auto& word : kCommandWords) {
        m_server->registerCommand(word.first, word.second);
    }
}

// Messages and levels are parallel lists: entry i of one belongs to entry i of the other. Only the
// end is compared, so the caller can leave out whatever prefix the line carries, and the same text
// at another level does not count.
bool NetworkCommandServerTest::hasWarningEndingWith(const QString& end) const
{
    const QStringList messages = m_log->messages();
    const QList<QtMsgType> levels = m_log->levels();
    for (int i = 0; i < messages.size(); ++i) {
        if (levels.at(i) == QtWarningMsg && messages.at(i).endsWith(end)) {
            return true;
        }
    }
    return false;
}

// Searches lines of all levels. Tests use the size of the result to prove that a line was written
// once, or no more often than allowed.
QStringList NetworkCommandServerTest::messagesContaining(const QString& part) const
{
    QStringList found;
    for (const QString& message : m_log->messages()) {
        if (message.contains(part)) {
            found << message;
        }
    }
    return found;
}

void NetworkCommandServerTest::answersTheProtocol_data()
{
    // The values streamed into each row below must follow the order in which these columns are
    // added.
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<QByteArray>("answer");
    // Empty when the handler must not run.
    QTest::addColumn<QString>("handledWord");
    QTest::addColumn<QString>("handledParameter");
    // The end of the recorded error, empty for none.
    QTest::addColumn<QString>("recorded");

    const QString unknown = QStringLiteral("Received unknown command");
    const QString missing = QStringLiteral("Command CONNECT STATION requires parameter, but no parameter was supplied");
    QTest::newRow("word alone") << QByteArray("GET STATUS") << QByteArray("OK") << "GET STATUS" << QString()
                                << QString();
    // Nothing is trimmed from the word: the line feed becomes part of it, and "GET STATUS\n" is
    // not a registered word.
    QTest::newRow("trailing line feed") << QByteArray("GET STATUS\n") << QByteArray("UNKNOWN COMMAND") << QString()
                                        << QString() << unknown;
    QTest::newRow("lower case") << QByteArray("get status") << QByteArray("UNKNOWN COMMAND") << QString() << QString()
                                << unknown;
    QTest::newRow("empty datagram") << QByteArray() << QByteArray("UNKNOWN COMMAND") << QString() << QString()
                                    << unknown;
    QTest::newRow("parameter missing") << QByteArray("CONNECT STATION") << QByteArray("MISSING PARAMETER")
                                       << QString() << QString() << missing;
    // A colon with nothing behind it counts as no parameter, while the single blank in the next
    // row is one and reaches the handler unchanged.
    QTest::newRow("nothing after the colon") << QByteArray("CONNECT STATION:") << QByteArray("MISSING PARAMETER")
                                             << QString() << QString() << missing;
    QTest::newRow("one blank is a parameter") << QByteArray("CONNECT STATION: ") << QByteArray("OK")
                                              << "CONNECT STATION" << " " << QString();
    // The first colon ends the word "SET SONG TITLE". The other two stay in the parameter, which
    // arrives as "Artist: Live: 2024".
    QTest::newRow("split at the first colon only")
        << QByteArray("SET SONG TITLE:Artist: Live: 2024") << QByteArray("OK") << "SET SONG TITLE"
        << "Artist: Live: 2024" << QString();
    // The flag a word is registered with says that a parameter is required. A word without it
    // still accepts one and passes it on.
    QTest::newRow("parameter to a word without one") << QByteArray("GET STATUS:xyz") << QByteArray("OK")
                                                     << "GET STATUS" << "xyz" << QString();
    // The prefix has 15 bytes, so the datagram is 60015 bytes long, under the 65507 that fit into
    // one UDP datagram over IPv4.
    QTest::newRow("60 000 characters read whole")
        << QByteArray("SET SONG TITLE:") + QByteArray(60000, 'x') << QByteArray("OK") << "SET SONG TITLE"
        << QString(60000, QLatin1Char('x')) << QString();
    QTest::newRow("not UTF-8 in the word") << QByteArray("GET \xff\xfe STATUS") << QByteArray("UNKNOWN COMMAND")
                                           << QString() << QString() << unknown;
    // The byte C3 opens a two-byte UTF-8 sequence that never ends here. Decoding puts U+FFFD in
    // its place, so the handler gets two characters, and the command still runs because the word
    // itself is intact.
    QTest::newRow("not UTF-8 in the parameter") << QByteArray("SET SONG TITLE:a\xc3") << QByteArray("OK")
                                                << "SET SONG TITLE" << QStringLiteral("a\uFFFD") << QString();
}

void NetworkCommandServerTest::answersTheProtocol()
{
    QFETCH(QByteArray, datagram);
    QFETCH(QByteArray, answer);
    QFETCH(QString, handledWord);
    QFETCH(QString, handledParameter);
    QFETCH(QString, recorded);
    QVERIFY(startServer(QStringLiteral("Local only")));
    Client client;
    QVERIFY(client.isBound());

    client.send(datagram, m_server->boundPort());
    QVERIFY(client.waitForAnswers(1));
    QCOMPARE(client.lastAnswer(), answer);
    // From the bound port, to the port the client sent from.
    QCOMPARE(client.answers().last().senderPort(), m_server->boundPort());
    QCOMPARE(client.answers().last().senderAddress(), kLoopback4);
    // An empty handledWord marks the rows the server must answer by itself. In the other rows the
    // handler has to run exactly once.
    if (handledWord.isEmpty()) {
        QVERIFY(m_handled.isEmpty());
    } else {
        QCOMPARE(m_handled.size(), 1);
        QCOMPARE(m_handled.first().first, handledWord);
        // Lengths are compared first, so a parameter of 60000 characters that was cut fails with
        // two numbers instead of two long texts.
        QCOMPARE(m_handled.first().second.size(), handledParameter.size());
        QCOMPARE(m_handled.first().second, handledParameter);
    }
    // A refusal has to show in both places: as a warning in the log and as the last error, where
    // the method name stands in front.
    if (!recorded.isEmpty()) {
        QVERIFY2(hasWarningEndingWith(recorded), qPrintable(m_log->messages().join('\n')));
        QCOMPARE(m_server->getLastErrorMessage(),
                 QStringLiteral("NetworkCommandServer::processPendingDatagramsSlot: ") + recorded);
    }
}

void NetworkCommandServerTest::secondRegistrationKeepsTheFirstFlag()
{
    // A server of its own, never started, because init() has already registered QUIT on m_server
    // and the first check needs it unknown.
    NetworkCommandServer server;
    QVERIFY(!server.isCommandRegistered(QStringLiteral("QUIT")));
    server.registerCommand(QStringLiteral("QUIT"), false);
    // The second call must change nothing. If it replaced the flag, commandNeedsParameter() would
    // return true below.
    server.registerCommand(QStringLiteral("QUIT"), true);
    QVERIFY(server.isCommandRegistered(QStringLiteral("QUIT")));
    QVERIFY(!server.isCommandRegistered(QStringLiteral("quit")));
    QVERIFY(!server.commandNeedsParameter(QStringLiteral("QUIT")));
    // A word that was never registered gives false too, so false alone does not tell that a word
    // is known.
    QVERIFY(!server.commandNeedsParameter(QStringLiteral("NEVER REGISTERED")));
}

void NetworkCommandServerTest::busyWhileACommandIsPending()
{
    // With the answer deferred, command A is still pending when the server reads the datagram of
    // B. B is refused with "BUSY" without reaching the handler, so m_handled holds one entry.
    m_isAnswerDeferred = true;
    m_answer = [](const QString&, const QString& parameter) { return QStringLiteral("answer ") + parameter; };
    QVERIFY(startServer(QStringLiteral("Local only")));
    Client clientA;
    Client clientB;

    // Both are waiting before the server reads either.
    clientA.send("GET STATUS:A", m_server->boundPort());
    clientB.send("GET STATUS:B", m_server->boundPort());
    QVERIFY(clientA.waitForAnswers(1));
    QVERIFY(clientB.waitForAnswers(1));
    QCOMPARE(clientA.lastAnswer(), QByteArray("answer A"));
    QCOMPARE(clientB.lastAnswer(), QByteArray("BUSY"));
    QCOMPARE(m_handled.size(), 1);

    // The answer to A has ended the pending state, so the same command from B now goes through.
    // The size check on A below shows that this answer went to B alone.
    clientB.send("GET STATUS:B", m_server->boundPort());
    QVERIFY(clientB.waitForAnswers(2));
    QCOMPARE(clientB.lastAnswer(), QByteArray("answer B"));
    QCOMPARE(clientA.answers().size(), 1);
}

void NetworkCommandServerTest::busyPortMovesToTheNextOne()
{
    // The holder takes this port and the one above must be free for the server to land on port +
    // 1. start() is called directly because startServer() returns false when the server moves.
    const int port = LinkTest::freeUdpPort(1);
    QVERIFY(port != 0);
    QUdpSocket holder;
    QVERIFY(holder.bind(kLoopback4, quint16(port)));

    QVERIFY(m_server->start(port, QStringLiteral("Local only")));
    QCOMPARE(m_server->boundPort(), port + 1);
    QVERIFY(m_log->hasMessage(
        QtInfoMsg, QStringLiteral("Network command server: port %1 was busy, bound to %2 instead").arg(port).arg(port + 1)));
    QVERIFY(m_log->hasMessage(
        QtInfoMsg, QStringLiteral("Network command server started on port %1 with mode Local only").arg(port + 1)));
    Client client;
    client.send("GET STATUS", port + 1);
    QVERIFY(client.waitForAnswers(1));
    QCOMPARE(client.lastAnswer(), QByteArray("OK"));
}

void NetworkCommandServerTest::noFreePortUpToTheTopFails()
{
    // Held here, or already held by someone else: busy either way.
    std::vector<std::unique_ptr<QUdpSocket>> holders;
    // Six ports up to the highest there is. The counter is an int because a quint16 would wrap
    // from 65535 to 0 and the loop would never end.
    for (int port = 65530; port <= 65535; ++port) {
        holders.push_back(std::make_unique<QUdpSocket>());
        holders.back()->bind(QHostAddress::AnyIPv4, quint16(port));
    }

    // The search stops at 65535 and fails instead of carrying on from a low port number, and
    // boundPort() stays 0.
    QVERIFY(!m_server->start(65530, QStringLiteral("Local only")));
    QCOMPARE(m_server->boundPort(), 0);
    QVERIFY(m_log->hasMessage(QtDebugMsg, QStringLiteral("Failed to bind to any port in range 65530 to 65535")));
    QCOMPARE(m_server->getLastErrorCode(), int(NetworkCommandServer::NoFreePort));
    QCOMPARE(m_server->getLastErrorMessage(),
             QStringLiteral("NetworkCommandServer::start: Failed to bind to any port in range 65530..65535"));
}

void NetworkCommandServerTest::invalidAllowFromClosesAndBindsNothing_data()
{
    QTest::addColumn<QString>("allowFrom");
    QTest::newRow("Disabled") << "Disabled";
    // Mode names are matched with their case: "local only" is as invalid as an empty text.
    QTest::newRow("lower case") << "local only";
    QTest::newRow("empty") << "";
}

void NetworkCommandServerTest::invalidAllowFromClosesAndBindsNothing()
{
    QFETCH(QString, allowFrom);
    // The server has to be running first, because the test is about a second start() that fails
    // and still closes the socket the first one opened.
    QVERIFY(startServer(QStringLiteral("Local only")));
    // Kept now, because boundPort() is 0 after the failed start.
    const int previousPort = m_server->boundPort();

    QVERIFY(!m_server->start(previousPort, allowFrom));
    QCOMPARE(m_server->boundPort(), 0);
    QCOMPARE(m_server->getLastErrorCode(), int(NetworkCommandServer::InvalidAllowFrom));
    QVERIFY(hasWarningEndingWith(QStringLiteral("Invalid allowFrom value: %1").arg(allowFrom)));
    QVERIFY(m_log->hasMessage(QtInfoMsg, QStringLiteral("Network command server stopped")));
    Client client;
    client.send("GET STATUS", previousPort);
    QTest::qWait(kSilenceMs);
    QVERIFY(client.answers().isEmpty());
    // Nobody holds the port any more.
    QUdpSocket taker;
    QVERIFY(taker.bind(kLoopback4, quint16(previousPort)));
}

void NetworkCommandServerTest::localOnlyIgnoresIpv6Loopback()
{
    if (!hasIpv6Loopback()) {
        QSKIP("This machine has no ::1");
    }
    QVERIFY(startServer(QStringLiteral("Local only")));
    Client ipv6Client(kLoopback6);
    Client ipv4Client;
    // Sent before the IPv4 command, so it has had its chance by the time the IPv4 answer arrives.
    // The silence after that covers a late answer, and one entry in m_handled shows that only one
    // of the two commands ran.
    ipv6Client.send("GET STATUS", m_server->boundPort(), kLoopback6);
    ipv4Client.send("GET STATUS", m_server->boundPort());
    QVERIFY(ipv4Client.waitForAnswers(1));
    QTest::qWait(kSilenceMs);
    QVERIFY(ipv6Client.answers().isEmpty());
    QCOMPARE(m_handled.size(), 1);
}

void NetworkCommandServerTest::networkAnswersBothFamilies()
{
    QVERIFY(startServer(QStringLiteral("Network")));
    const QStringList openWarnings = messagesContaining(QStringLiteral("is open to every interface"));
    // Compares the whole list, so the warning must be there exactly once and word for word. It
    // also makes first() below valid, because a mismatch leaves the test here.
    QCOMPARE(openWarnings,
             QStringList{QStringLiteral("Network command server: port %1 is open to every interface; commands are "
                                        "accepted from any sender")
                             .arg(m_server->boundPort())});
    QVERIFY(m_log->contains(QtWarningMsg, openWarnings.first()));

    Client ipv4Client;
    ipv4Client.send("GET STATUS", m_server->boundPort());
    QVERIFY(ipv4Client.waitForAnswers(1));
    QCOMPARE(ipv4Client.lastAnswer(), QByteArray("OK"));
    // Skips only after the IPv4 half has been checked. Without ::1 the test is reported as skipped
    // although that half passed.
    if (!hasIpv6Loopback()) {
        QSKIP("This machine has no ::1");
    }
    Client ipv6Client(kLoopback6);
    ipv6Client.send("GET STATUS", m_server->boundPort(), kLoopback6);
    QVERIFY(ipv6Client.waitForAnswers(1));
    QCOMPARE(ipv6Client.lastAnswer(), QByteArray("OK"));
}

void NetworkCommandServerTest::allowedSendersDecideWhoIsHandled_data()
{
    QTest::addColumn<QString>("allowedSenders");
    QTest::addColumn<bool>("isFirstAdmitted");  // 127.0.0.1
    QTest::addColumn<bool>("isSecondAdmitted"); // 127.0.0.2
    QTest::addColumn<QString>("startWarning");

    QTest::newRow("empty: any sender") << "" << true << true << QString();
    // 127.0.0.2 reaches the dual-stack socket as ::ffff:127.0.0.2.
    QTest::newRow("one address") << "127.0.0.2" << false << true << QString();
    QTest::newRow("subnet") << "127.0.0.0/31" << true << false << QString();
    QTest::newRow("mapped form in the list") << "::ffff:127.0.0.1" << true << false << QString();
    QTest::newRow("bogus entry ignored") << "bogus, 127.0.0.2" << false << true << "bogus";
    // A list whose entries are all invalid is not the same as an empty list: the empty one admits
    // any sender, this one admits none.
    QTest::newRow("no valid entry admits nobody") << "bogus" << false << false << "bogus";
}

void NetworkCommandServerTest::allowedSendersDecideWhoIsHandled()
{
    QFETCH(QString, allowedSenders);
    QFETCH(bool, isFirstAdmitted);
    QFETCH(bool, isSecondAdmitted);
    QFETCH(QString, startWarning);
    QVERIFY(startServer(QStringLiteral("Network"), allowedSenders));
    if (!startWarning.isEmpty()) {
        const QStringList warnings = messagesContaining(QStringLiteral("allowedSenders entry"));
        QCOMPARE(warnings.size(), 1);
        QVERIFY2(warnings.first().contains(startWarning), qPrintable(warnings.first()));
    }

    Client first(kLoopback4);
    Client second(kSecondLoopback4);
    QVERIFY(first.isBound() && second.isBound());
    first.send("GET STATUS:first", m_server->boundPort());
    second.send("GET STATUS:second", m_server->boundPort());
    if (isFirstAdmitted) {
        QVERIFY(first.waitForAnswers(1));
    }
    if (isSecondAdmitted) {
        QVERIFY(second.waitForAnswers(1));
    }
    // The waits above end with the first answer. This pause leaves time for an answer to a sender
    // who must get none, and for a second answer to one who must get a single one.
    QTest::qWait(kSilenceMs);
    QCOMPARE(first.answers().size(), isFirstAdmitted ? 1 : 0);
    QCOMPARE(second.answers().size(), isSecondAdmitted ? 1 : 0);
    QStringList handledParameters;
    for (const auto& command : std::as_const(m_handled)) {
        handledParameters << command.second;
    }
    QStringList expected;
    if (isFirstAdmitted) {
        expected << QStringLiteral("first");
    }
    if (isSecondAdmitted) {
        expected << QStringLiteral("second");
    }
    // Sorting makes the check independent of which command was handled first. The expected list is
    // built in alphabetical order already.
    handledParameters.sort();
    QCOMPARE(handledParameters, expected);
    if (!isFirstAdmitted || !isSecondAdmitted) {
        // One line covers the refused datagrams together: the row that admits nobody drops two,
        // from two addresses, and still expects a single line.
        QCOMPARE(messagesContaining(QStringLiteral("from senders outside allowedSenders")).size(), 1);
    }
}

void NetworkCommandServerTest::admittedSenderGetsTheFixedAnswers()
{
    QVERIFY(startServer(QStringLiteral("Network"), QStringLiteral("127.0.0.1")));
    Client client;
    client.send("NO SUCH WORD", m_server->boundPort());
    client.send(QByteArray(), m_server->boundPort());
    client.send("SET GAIN", m_server->boundPort());
    // All three are refused without the handler, so none stays pending and none is answered
    // "BUSY". The answers are then compared in the order the datagrams were sent, the empty one
    // included.
    QVERIFY(client.waitForAnswers(3));
    QCOMPARE(client.answers().at(0).data(), QByteArray("UNKNOWN COMMAND"));
    QCOMPARE(client.answers().at(1).data(), QByteArray("UNKNOWN COMMAND"));
    QCOMPARE(client.answers().at(2).data(), QByteArray("MISSING PARAMETER"));
    QVERIFY(m_handled.isEmpty());
}

void NetworkCommandServerTest::floodIsCappedPerSenderAddress()
{
    QVERIFY(startServer(QStringLiteral("Network")));
    const int port = m_server->boundPort();
    Client flooder(kLoopback4);
    Client neighbour(kSecondLoopback4);
    Client flooderSecondPort(kLoopback4);
    QElapsedTimer sinceFirstDatagram;
    // Started before the first datagram is sent, so the elapsed time is never shorter than the
    // time the server has been counting.
    sinceFirstDatagram.start();
    for (int i = 0; i < 120; ++i) {
        flooder.send("GET STATUS:flood", port);
    }
    for (int i = 0; i < 10; ++i) {
        neighbour.send("GET STATUS:neighbour", port);
    }
    QVERIFY(flooder.waitForAnswers(50));
    QVERIFY(neighbour.waitForAnswers(10));
    // Same address, other source port, same second: still the same sender.
    for (int i = 0; i < 5; ++i) {
        flooderSecondPort.send("GET STATUS:second port", port);
    }
    // The counts below hold only if all datagrams fall into one window. On a slow machine the last
    // five could open a new one and be answered, so the test stops here with a message that says
    // why.
    QVERIFY2(sinceFirstDatagram.elapsed() < NetworkCommandServer::kSenderWindowMs, "the machine was too slow");

    // The flooding address sends 120 datagrams from one port and 5 from another, 125 in all. With
    // 50 handled, 75 are dropped. The 10 from the neighbour count separately, which gives 60
    // handled commands.
    const QString dropLine = QStringLiteral("Network command server: dropped 75 datagram(s) from 127.0.0.1 over the "
                                            "limit of 50 a second");
    QVERIFY(LinkTest::waitFor([&] { return m_log->hasMessage(QtWarningMsg, dropLine); }, 5000));
    QCOMPARE(flooder.answers().size(), 50);
    QCOMPARE(neighbour.answers().size(), 10);
    QVERIFY(flooderSecondPort.answers().isEmpty());
    QCOMPARE(m_handled.size(), 60);
    QCOMPARE(messagesContaining(QStringLiteral("over the limit")).size(), 1);

    // The drop line states a total, so it must not appear before the window is over. After that
    // the same address is admitted again, even from the port that got no answer before.
    QVERIFY(sinceFirstDatagram.elapsed() >= NetworkCommandServer::kSenderWindowMs);
    flooderSecondPort.send("GET STATUS:again", port);
    QVERIFY(flooderSecondPort.waitForAnswers(1));
    QCOMPARE(m_handled.last().second, QStringLiteral("again"));
}

void NetworkCommandServerTest::localSenderIsCappedToo()
{
    // In "Local only" mode every datagram of a local flood was handled.
    QVERIFY(startServer(QStringLiteral("Local only")));
    Client flooder;
    // All sent before the server, on this thread, reads the first: one sender window takes them.
    for (int i = 0; i < 120; ++i) {
        flooder.send("GET STATUS", m_server->boundPort());
    }
    QVERIFY(flooder.waitForAnswers(50));
    // Waits for the drop line before counting, so a 51st answer would have had time to arrive. The
    // other 70 of the 120 datagrams must be gone by then.
    QVERIFY(LinkTest::waitFor([&] { return !messagesContaining(QStringLiteral("over the limit")).isEmpty(); }, 5000));
    QCOMPARE(flooder.answers().size(), 50);
    QCOMPARE(m_handled.size(), 50);
}

void NetworkCommandServerTest::floodNeverHoldsTheEventLoop_data()
{
    QTest::addColumn<QString>("allowFrom");
    QTest::addColumn<QByteArray>("payload");
    // Part of the line that this row's datagrams make the server log. The test counts how often it
    // appears.
    QTest::addColumn<QString>("repeatedLine");
    // A local process sending GET STATUS faster than it was answered held the window for the
    // whole flood; junk wrote a warning line per datagram, megabytes a second into the log.
    QTest::newRow("local, GET STATUS") << "Local only" << QByteArray("GET STATUS") << "Executing command";
    QTest::newRow("local, junk") << "Local only" << QByteArray("NO SUCH WORD") << "Received unknown command";
    QTest::newRow("network, junk") << "Network" << QByteArray("NO SUCH WORD") << "Received unknown command";
    QTest::newRow("local, missing parameter") << "Local only" << QByteArray("SET GAIN") << "requires parameter";
}

void NetworkCommandServerTest::floodNeverHoldsTheEventLoop()
{
    QFETCH(QString, allowFrom);
    QFETCH(QByteArray, payload);
    QFETCH(QString, repeatedLine);
    constexpr double kFloodSeconds = 3.0;
    constexpr int kTickMs = 50;
    QVERIFY(startServer(allowFrom));

    // The flood comes from another process, so it keeps sending while this thread is busy reading.
    // Sent from here, it would pause whenever the server runs.
    QProcess flooder;
    QList<qint64> tickTimes;
    QElapsedTimer clock;
    QTimer ticker;
    ticker.setInterval(kTickMs);
    // The ticker stands in for the rest of the application: a tick is recorded only when the event
    // loop gets back to its timers between datagrams.
    connect(&ticker, &QTimer::timeout, this, [&] { tickTimes.append(clock.elapsed()); });
    QVERIFY(RemoteTest::startUdpFlood(flooder, m_server->boundPort(), payload, kFloodSeconds));
    clock.start();
    ticker.start();
    // This wait runs the event loop, so the server's reading and the ticker both happen inside it
    // until the flooding process ends.
    QTRY_VERIFY_WITH_TIMEOUT(flooder.state() == QProcess::NotRunning, 60000);
    ticker.stop();

    // The middle of the flood, away from its start and end: the event loop kept turning.
    const qint64 fromMs = 1000;
    // The part looked at runs from 1000 to 2500 ms. An idle loop would give about 30 ticks of 50
    // ms in that time. Five are enough here, so a loaded machine passes but a blocked loop does
    // not.
    const qint64 toMs = qint64(kFloodSeconds * 1000) - 500;
    const auto ticksInFlood = std::count_if(tickTimes.cbegin(), tickTimes.cend(),
                                            [&](qint64 ms) { return ms >= fromMs && ms <= toMs; });
    QVERIFY2(ticksInFlood >= 5, qPrintable(QStringLiteral("%1 ticks of %2 ms between %3 and %4 ms into the flood")
                                               .arg(ticksInFlood)
                                               .arg(kTickMs)
                                               .arg(fromMs)
                                               .arg(toMs)));
    // A line each at most once a second per kind, for the seconds of the flood and the one after.
    const int maxLinesPerKind = int(kFloodSeconds) + 2;
    const QStringList repeated = messagesContaining(repeatedLine);
    QVERIFY2(repeated.size() <= NetworkCommandServer::kSenderDatagramLimit * maxLinesPerKind,
             qPrintable(QString::number(repeated.size())));
    // "Executing command" is logged for each handled command, so only the looser bound above
    // applies to it. Warnings are held to 5 lines, and a summary line must give the number of
    // those held back.
    if (!repeatedLine.startsWith(QLatin1String("Executing"))) {
        QVERIFY2(repeated.size() <= maxLinesPerKind, qPrintable(QString::number(repeated.size())));
        QVERIFY(LinkTest::waitFor(
            [&] { return !messagesContaining(QStringLiteral("more warning(s) within a second")).isEmpty(); }, 5000));
    }
    QVERIFY(LinkTest::waitFor([&] { return !messagesContaining(QStringLiteral("over the limit")).isEmpty(); }, 5000));
    QVERIFY(messagesContaining(QStringLiteral("over the limit")).size() <= maxLinesPerKind);
    QVERIFY(messagesContaining(QStringLiteral("came in bursts")).size() <= maxLinesPerKind);

    // The server still answers once the flood is over.
    QTest::qWait(NetworkCommandServer::kSenderWindowMs);
    Client client;
    client.send("GET STATUS:after", m_server->boundPort());
    QVERIFY(client.waitForAnswers(1));
}

void NetworkCommandServerTest::oversizedAnswerIsReplacedByAnError_data()
{
    QTest::addColumn<int>("answerBytes");
    QTest::addColumn<bool>("isWhole");

    // The two rows at the limit and one byte above it pin down that an answer of exactly
    // kMaxAnswerBytes is still sent whole.
    QTest::newRow("one full datagram") << NetworkCommandServer::kMaxAnswerBytes << true;
    QTest::newRow("one byte over") << NetworkCommandServer::kMaxAnswerBytes + 1 << false;
    // As a status of hundreds of stations would be.
    QTest::newRow("70000 bytes") << 70000 << false;
}

void NetworkCommandServerTest::oversizedAnswerIsReplacedByAnError()
{
    // An answer over one datagram was never sent: the client waited in vain.
    QFETCH(int, answerBytes);
    QFETCH(bool, isWhole);
    // The letter takes one byte in UTF-8, so the number of characters is also the number of bytes
    // sent.
    const QString bigAnswer(answerBytes, QLatin1Char('s'));
    // The text is captured by reference, so this function may be called only while the test method
    // runs. The next init() replaces it.
    m_answer = [&bigAnswer](const QString& command, const QString&) {
        // Compares the full word, so "GET STATUS V1" at the end of the test gets the short "OK".
        return command == QLatin1String("GET STATUS") ? bigAnswer : QStringLiteral("OK");
    };
    QVERIFY(startServer(QStringLiteral("Local only")));
    Client client;

    client.send("GET STATUS", m_server->boundPort());

    QVERIFY(client.waitForAnswers(1));
    const QStringList logged =
        messagesContaining(QStringLiteral("An answer of %1 bytes to 127.0.0.1 port").arg(answerBytes));
    if (isWhole) {
        QCOMPARE(client.lastAnswer(), bigAnswer.toUtf8());
        QVERIFY2(logged.isEmpty(), qPrintable(logged.join('\n')));
    } else {
        // The client gets a short fixed text in place of the answer, never a cut part of it, and
        // the log names the real size once.
        QCOMPARE(client.lastAnswer(), QByteArray("ANSWER TOO LARGE"));
        QVERIFY2(logged.size() == 1, qPrintable(m_log->messages().join('\n')));
        QCOMPARE(m_server->getLastErrorCode(), int(NetworkCommandServer::AnswerNotSent));
    }

    // No longer pending: the next command is handled, not answered "BUSY".
    client.send("GET STATUS V1", m_server->boundPort());
    QVERIFY(client.waitForAnswers(2));
    QCOMPARE(client.lastAnswer(), QByteArray("OK"));
}

void NetworkCommandServerTest::outsideTextCannotForgeLogLines()
{
    QVERIFY(startServer(QStringLiteral("Local only")));
    Client client;
    // The parameter breaks the line and goes on with text shaped like a log entry, then adds a
    // carriage return and the terminal sequence that clears the screen. Written raw, it would read
    // as an entry of its own.
    const QByteArray forged("SET SONG TITLE:Song\n01-01-2026 00:00:00,000 | Critical | x | forged\r\x1b[2J");
    client.send(forged, m_server->boundPort());
    client.send("SET SONG TITLE:" + QByteArray(500, 'y'), m_server->boundPort());
    // The line feed makes this an unknown word, so the text goes through the log line for refused
    // commands and not the one for executed ones.
    client.send("CONNECT STATION\n", m_server->boundPort());
    QVERIFY(client.waitForAnswers(3));
    // The handler gets the parameter as sent.
    QCOMPARE(m_handled.first().second, QString::fromUtf8(forged.mid(15)));
    QCOMPARE(m_handled.at(1).second.size(), 500);

    for (const QString& message : m_log->messages()) {
        QVERIFY2(!message.contains(QLatin1Char('\n')) && !message.contains(QLatin1Char('\r')) &&
                     !message.contains(QChar(0x1b)),
                 qPrintable(message));
    }
    QVERIFY(m_log->hasMessage(QtDebugMsg,
                              QStringLiteral("Executing command SET SONG TITLE with parameter Song\\n01-01-2026 "
                                             "00:00:00,000 | Critical | x | forged\\r\\u001b[2J")));
    // Of the 500 characters the log shows 200, followed by an ellipsis, U+2026, as the sign of the
    // cut.
    QVERIFY(m_log->hasMessage(QtDebugMsg, QStringLiteral("Executing command SET SONG TITLE with parameter ") +
                                              QString(200, QLatin1Char('y')) + QChar(0x2026)));
    // The cut never leaves half of a character outside the basic plane.
    QCOMPARE(Util::textForLog(QString(199, QLatin1Char('y')) + QStringLiteral("😀z")),
             QString(199, QLatin1Char('y')) + QChar(0x2026));
}

// The class with Q_OBJECT is declared in a source file, so the code moc generates for it has to be
// included here, after the declaration.
RAVIX_TEST_MAIN(NetworkCommandServerTest)
#include "NetworkCommandServerTest.moc"
