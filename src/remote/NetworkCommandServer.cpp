/*
 * Answers text commands sent as UDP datagrams, one command at a time. A datagram that passes the
 * sender list and the rate limit is split at its first colon and announced by
 * newCommandReceivedSignal; the answer returns through commandResponseSlot, which sends it to the
 * remembered client and frees the server. Until then other requests get BUSY. Refused, excess and
 * faulty datagrams are counted in time windows that share one clock and, apart from the refused
 * ones, one timer, so a flood yields few log lines. The sender list is read in start(), so a
 * changed setting counts from the next start.
 */
#include "remote/NetworkCommandServer.h"

#include <QNetworkDatagram>
#include <QUdpSocket>
#include <QtDebug>

#include "core/SettingsManager.h"
#include "core/Util.h"

namespace {

constexpr int kHighestPort = 65535;
// Senders outside allowedSenders are counted and reported at most this often.
constexpr qint64 kRefusedReportIntervalMs = 60000;

const QString kBusyAnswer = QStringLiteral("BUSY");
const QString kUnknownCommandAnswer = QStringLiteral("UNKNOWN COMMAND");
const QString kMissingParameterAnswer = QStringLiteral("MISSING PARAMETER");
const QString kAnswerTooLargeAnswer = QStringLiteral("ANSWER TOO LARGE");

// A sender on the dual-stack socket that used IPv4 arrives as ::ffff:a.b.c.d; the list
// names it as a.b.c.d.
QHostAddress plainAddress(const QHostAddress& address)
{
    if (address.protocol() != QAbstractSocket::IPv6Protocol) {
        return address;
    }
    const Q_IPV6ADDR bytes = address.toIPv6Address();
    // An IPv4-mapped address has ten zero bytes, then two of 0xff, then the four IPv4 bytes;
    // anything else is returned as it came.
    for (int i = 0; i < 10; ++i) {
        if (bytes[i] != 0) {
            return address;
        }
    }
    if (bytes[10] != 0xff || bytes[11] != 0xff) {
        return address;
    }
    // Last bytes of 10, 1, 2 and 3 give 0x0A010203. The casts come before the shifts because a
    // byte of 128 or more shifted by 24 would not fit a signed int.
    const quint32 ipv4 = (quint32(bytes[12]) << 24) | (quint32(bytes[13]) << 16) | (quint32(bytes[14]) << 8) |
                         quint32(bytes[15]);
    return QHostAddress(ipv4);
}

QString describe(const QHostAddress& address)
{
    return plainAddress(address).toString();
}

} // namespace

NetworkCommandServer::NetworkCommandServer(QObject* parent)
    : QObject(parent)
    , m_socket(new QUdpSocket(this))
{
    qDebug() << "New NetworkCommandServer";
    connect(m_socket, &QUdpSocket::readyRead, this, &NetworkCommandServer::processPendingDatagramsSlot);
    m_windowTimer.setInterval(kSenderWindowMs);
    connect(&m_windowTimer, &QTimer::timeout, this, [this] { reportClosedWindows(); });
    // The windows compare elapsed() readings of this clock, which are defined only once it has
    // been started.
    m_clock.start();
}

NetworkCommandServer::~NetworkCommandServer() = default;

bool NetworkCommandServer::start(int port, const QString& allowFrom)
{
    // Comes before the arguments are checked, so a start that fails leaves the server stopped
    // rather than running on the old port.
    if (m_boundPort != 0) {
        stop();
    }
    const QString prefix = methodName(__PRETTY_FUNCTION__) + QStringLiteral(": ");
    QHostAddress address;
    if (allowFrom == QLatin1String("Local only")) {
        // This is the IPv4 loopback address alone; a client that uses the IPv6 loopback does not
        // reach the server.
        address = QHostAddress(QHostAddress::LocalHost);
    } else if (allowFrom == QLatin1String("Network")) {
        // Both families on one socket: IPv6 with V6ONLY off.
        address = QHostAddress(QHostAddress::Any);
    } else {
        setLastError(prefix + QStringLiteral("Invalid allowFrom value: %1").arg(Util::textForLog(allowFrom)),
                     InvalidAllowFrom, LogLevel::Warning);
        return false;
    }
    if (port < 1 || port > kHighestPort) {
        setLastError(prefix + QStringLiteral("Invalid port %1").arg(port), InvalidPort, LogLevel::Warning);
        return false;
    }
    m_isNetworkMode = allowFrom == QLatin1String("Network");
    // The list is read in network mode alone, because admits() does not consult it otherwise.
    if (m_isNetworkMode) {
        readAllowedSenders();
    }

    // A fresh socket layer: the previous bind may have been of the other address family.
    m_socket->abort();
    const int lastPort = lastPortTried(port);
    // The requested port is tried first and then the ones above it in turn, up to and including
    // lastPort, so clients may have to look for the server a little higher.
    for (int candidate = port; candidate <= lastPort; ++candidate) {
        // Default options: without address reuse a port someone holds counts as busy.
        if (m_socket->bind(address, static_cast<quint16>(candidate))) {
            m_boundPort = candidate;
            break;
        }
    }
    // m_boundPort doubles as the running flag: it was 0 when the loop began, and 0 still means
    // that no candidate could be bound.
    if (m_boundPort == 0) {
        m_socket->abort();
        qDebug().noquote() << "Failed to bind to any port in range" << port << "to" << lastPort;
        setLastError(prefix + QStringLiteral("Failed to bind to any port in range %1..%2").arg(port).arg(lastPort),
                     NoFreePort, LogLevel::Warning);
        return false;
    }

    if (m_boundPort != port) {
        qInfo().noquote() << "Network command server: port" << port << "was busy, bound to" << m_boundPort
                          << "instead";
    }
    qInfo().noquote() << "Network command server started on port" << m_boundPort << "with mode" << allowFrom;
    if (m_isNetworkMode) {
        QStringList admitted;
        for (const Subnet& subnet : std::as_const(m_allowedSubnets)) {
            admitted << QStringLiteral("%1/%2").arg(subnet.first.toString()).arg(subnet.second);
        }
        // Three cases: no entry at all admits every sender, entries that are all invalid admit
        // nobody, and otherwise the valid subnets are named.
        const QString who = !m_hasSenderList ? QStringLiteral("any sender")
                            : admitted.isEmpty() ? QStringLiteral("no sender, allowedSenders holds no valid entry")
                                                 : admitted.join(QStringLiteral(", "));
        qWarning().noquote() << QStringLiteral(
                                    "Network command server: port %1 is open to every interface; commands are "
                                    "accepted from %2")
                                    .arg(m_boundPort)
                                    .arg(who);
    }
    return true;
}

void NetworkCommandServer::stop()
{
    if (m_socket->state() != QAbstractSocket::UnconnectedState) {
        m_socket->close();
    }
    m_boundPort = 0;
    // Drops the command still waiting for its answer, so the next start does not begin by
    // answering BUSY.
    m_isPending = false;
    // Closes the windows whatever their age, so that counts not yet reported reach the log before
    // the timer stops.
    reportClosedWindows(true);
    m_windowTimer.stop();
    qInfo() << "Network command server stopped";
}

// A word registered twice keeps its first needsParameter. The comparison is exact and
// case-sensitive, and a word that contains a colon could not be matched, since handleDatagram cuts
// there.
void NetworkCommandServer::registerCommand(QString command, bool needsParameter)
{
    if (!isCommandRegistered(command)) {
        m_commands.append({command, needsParameter});
    }
}

bool NetworkCommandServer::isCommandRegistered(const QString& command) const
{
    for (const Command& entry : m_commands) {
        if (entry.word == command) {
            return true;
        }
    }
    return false;
}

bool NetworkCommandServer::commandNeedsParameter(const QString& command) const
{
    for (const Command& entry : m_commands) {
        if (entry.word == command) {
            return entry.needsParameter;
        }
    }
    // An unknown word gives false as well, so handleDatagram checks the registration first.
    return false;
}

int NetworkCommandServer::lastPortTried(int port)
{
    // Without the cap a candidate of 65536 would turn into 0 in the cast to quint16, and bind
    // takes port 0 as leave to pick a free port itself.
    return qMin(port + kPortFallbackRange, kHighestPort);
}

int NetworkCommandServer::boundPort() const
{
    return m_boundPort;
}

// Expects one call for each newCommandReceivedSignal: the text goes to the client remembered
// there, and the server stays busy until the call comes.
void NetworkCommandServer::commandResponseSlot(QString response)
{
    sendAnswer(response, m_replyAddress, m_replyPort);
    m_isPending = false;
}

void NetworkCommandServer::processPendingDatagramsSlot()
{
    const QString prefix = methodName(__PRETTY_FUNCTION__) + QStringLiteral(": ");
    // Bounded per turn: a sender that writes faster than commands are answered would
    // otherwise keep this loop, and the whole window, busy for as long as it sends.
    for (int taken = 0; taken < kMaxDatagramsPerTurn && m_socket->hasPendingDatagrams(); ++taken) {
        // Whole, whatever its size: the server sets no limit of its own.
        const QNetworkDatagram datagram = m_socket->receiveDatagram();
        // A datagram that is not admitted gets no answer at all, not even an error text.
        if (admits(datagram.senderAddress())) {
            handleDatagram(datagram, prefix);
        }
    }
    // The rest of the burst goes unread into the count. Reading re-arms the socket's
    // notifier, so what arrives later is reported in a later turn.
    int droppedCount = 0;
    while (droppedCount < kMaxDroppedPerTurn && m_socket->hasPendingDatagrams()) {
        // A maximum size of 0 takes the datagram off the queue and discards its contents. These
        // never reach admits(), so they do not count against their sender's limit.
        m_socket->receiveDatagram(0);
        ++droppedCount;
    }
    if (droppedCount > 0) {
        // The first drop opens the burst window; later ones add to it until reportClosedWindows
        // logs the sum.
        if (m_burstDropCount == 0) {
            m_burstWindowStartMs = m_clock.elapsed();
        }
        m_burstDropCount += droppedCount;
        startWindowTimer();
    }
}

void NetworkCommandServer::handleDatagram(const QNetworkDatagram& datagram, const QString& prefix)
{
    const QHostAddress sender = datagram.senderAddress();
    const quint16 senderPort = static_cast<quint16>(datagram.senderPort());
    // Checked before the text is parsed, so even an unknown word gets BUSY while a command is
    // waiting.
    if (m_isPending) {
        sendAnswer(kBusyAnswer, sender, senderPort);
        return;
    }

    const QString text = QString::fromUtf8(datagram.data());
    // Only the first colon separates: "WORD:a:b" gives the word "WORD" and the parameter "a:b".
    // Nothing is trimmed, so a line break at the end stays part of the word or the parameter.
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    const QString word = colon < 0 ? text : text.left(colon);
    const QString parameter = colon < 0 ? QString() : text.mid(colon + 1);
    if (!isCommandRegistered(word)) {
        warnLimited(prefix + QStringLiteral("Received unknown command"), UnknownCommand);
        sendAnswer(kUnknownCommandAnswer, sender, senderPort);
        return;
    }
    const bool needsParameter = commandNeedsParameter(word);
    // "WORD" and "WORD:" both count as a missing parameter.
    if (needsParameter && parameter.isEmpty()) {
        warnLimited(prefix + QStringLiteral("Command %1 requires parameter, but no parameter was supplied")
                                 .arg(Util::textForLog(word)),
                    MissingParameter);
        sendAnswer(kMissingParameterAnswer, sender, senderPort);
        return;
    }
    // A parameter sent with a command that needs none is left out of this log line but still
    // passed on with the signal.
    if (needsParameter) {
        qDebug().noquote() << QStringLiteral("Executing command %1 with parameter %2")
                                  .arg(Util::textForLog(word), Util::textForLog(parameter));
    } else {
        qDebug().noquote() << QStringLiteral("Executing command %1").arg(Util::textForLog(word));
    }
    // The client and the pending flag are set before the signal, because a directly connected
    // receiver may answer during the emit. Set afterwards, the answer would go to the previous
    // client and the server would stay busy with nothing left to free it.
    m_replyAddress = sender;
    m_replyPort = senderPort;
    m_isPending = true;
    emit newCommandReceivedSignal(word, parameter);
}

// Logs the first warning of a code and counts those that follow in its window. Five unknown
// commands within one window give one full warning and later a line with 4 more. Texts under the
// same code share the window, and the last of them is kept.
void NetworkCommandServer::warnLimited(const QString& message, ErrorCode code)
{
    auto window = m_warningWindows.find(int(code));
    if (window != m_warningWindows.end()) {
        // Counted until reportClosedWindows writes the count at the end of the second.
        ++window->repeatCount;
        window->lastMessage = message;
        // Recorded for getLastError, not logged: a level outside the log's only stores.
        setLastError(message, code, static_cast<LogLevel>(-1));
        return;
    }
    m_warningWindows.insert(int(code), WarningWindow{m_clock.elapsed(), 0, message});
    setLastError(message, code, LogLevel::Warning);
    startWindowTimer();
}

QPair<QHostAddress, int> NetworkCommandServer::senderSubnet(const QString& entry)
{
    if (entry.contains(QLatin1Char('/'))) {
        return QHostAddress::parseSubnet(entry);
    }
    const QHostAddress address(entry);
    if (address.isNull()) {
        // The null address with length -1 marks an unreadable entry; parseSubnet reports failure
        // in the same way, so the caller needs one test for both.
        return Subnet(QHostAddress(), -1);
    }
    // A single address becomes a subnet of full length, 32 bits for IPv4 and 128 for IPv6, that
    // holds just this host.
    return Subnet(address, address.protocol() == QAbstractSocket::IPv4Protocol ? 32 : 128);
}

void NetworkCommandServer::readAllowedSenders()
{
    m_allowedSubnets.clear();
    m_hasSenderList = false;
    const QString list = SettingsManager::instance()->networkControlSettings.allowedSenders;
    for (const QString& rawEntry : list.split(QLatin1Char(','))) {
        const QString entry = rawEntry.trimmed();
        // An empty setting or a comma too many yields empty entries; they do not count as a list.
        if (entry.isEmpty()) {
            continue;
        }
        // Set before the entry is checked, so a list made up of mistyped entries shuts everybody
        // out instead of letting everybody in.
        m_hasSenderList = true;
        Subnet subnet = senderSubnet(entry);
        if (subnet.first.isNull() || subnet.second < 0) {
            qWarning().noquote() << QStringLiteral(
                                        "Network command server: allowedSenders entry %1 is neither an address nor a "
                                        "subnet; ignored")
                                        .arg(Util::textForLog(entry));
            continue;
        }
        // "::ffff:a.b.c.d/128" names the same sender as a.b.c.d.
        const QHostAddress plain = plainAddress(subnet.first);
        // A changed protocol means the entry was an IPv4-mapped one. Its prefix length then loses
        // the 96 bits in front of the IPv4 part: 128 becomes 32 and 120 becomes 24.
        if (plain.protocol() != subnet.first.protocol()) {
            subnet = Subnet(plain, qMax(0, subnet.second - 96));
        }
        m_allowedSubnets.append(subnet);
    }
}

bool NetworkCommandServer::admits(const QHostAddress& sender)
{
    // The list comes before the rate limit, so refused senders get no entry in m_senderWindows and
    // cannot make it grow. In local mode the rate limit alone applies.
    if (m_isNetworkMode && !isAllowedSender(sender)) {
        ++m_refusedCount;
        const qint64 nowMs = m_clock.elapsed();
        // A negative time lets the report out at once. After that refusals are only counted, and
        // the first one to come once the interval has passed logs the sum and starts a new count.
        if (m_lastRefusedReportMs < 0 || nowMs - m_lastRefusedReportMs >= kRefusedReportIntervalMs) {
            qWarning().noquote() << QStringLiteral(
                                        "Network command server: dropped %1 datagram(s) from senders outside "
                                        "allowedSenders, the last from %2")
                                        .arg(m_refusedCount)
                                        .arg(describe(sender));
            m_refusedCount = 0;
            m_lastRefusedReportMs = nowMs;
        }
        return false;
    }
    return isWithinRate(sender);
}

bool NetworkCommandServer::isAllowedSender(const QHostAddress& sender) const
{
    if (!m_hasSenderList) {
        return true;
    }
    // isInSubnet does not match across address families, so a mapped sender has to be compared in
    // its IPv4 form, as the list entries are.
    const QHostAddress plain = plainAddress(sender);
    for (const Subnet& subnet : m_allowedSubnets) {
        if (plain.isInSubnet(subnet)) {
            return true;
        }
    }
    return false;
}

bool NetworkCommandServer::isWithinRate(const QHostAddress& sender)
{
    const qint64 nowMs = m_clock.elapsed();
    // The key leaves out the port, so several sockets on one host share a single allowance.
    const QHostAddress key = plainAddress(sender);
    auto window = m_senderWindows.find(key);
    // The window is fixed and starts with the sender's first datagram; it does not slide along
    // with later ones.
    if (window != m_senderWindows.end() && nowMs - window->startMs >= kSenderWindowMs) {
        // The timer reports a closed window within a second; this sender came back first.
        reportRateDrops(key, window->droppedCount);
        m_senderWindows.erase(window);
        window = m_senderWindows.end();
    }
    if (window == m_senderWindows.end()) {
        window = m_senderWindows.insert(key, SenderWindow{nowMs, 0, 0});
        startWindowTimer();
    }
    // The datagram that reaches the limit is still accepted and the next one is dropped. Drops do
    // not lengthen the window, so the sender is heard again once it has run out.
    if (window->datagramCount >= kSenderDatagramLimit) {
        ++window->droppedCount;
        return false;
    }
    ++window->datagramCount;
    return true;
}

// Runs on each timer tick to log and remove the windows that have run out; with isClosingAll their
// age does not matter.
void NetworkCommandServer::reportClosedWindows(bool isClosingAll)
{
    const qint64 nowMs = m_clock.elapsed();
    for (auto window = m_senderWindows.begin(); window != m_senderWindows.end();) {
        if (!isClosingAll && nowMs - window->startMs < kSenderWindowMs) {
            ++window;
            continue;
        }
        reportRateDrops(window.key(), window->droppedCount);
        window = m_senderWindows.erase(window);
    }
    // A second with repeats is followed by another that counts on; a quiet one ends the
    // window, and the next warning of its kind is logged whole again.
    for (auto window = m_warningWindows.begin(); window != m_warningWindows.end();) {
        if (!isClosingAll && nowMs - window->startMs < kWarningWindowMs) {
            ++window;
            continue;
        }
        // The count must be logged before the window is replaced or erased, since it goes with it.
        reportRepeatedWarnings(*window);
        if (!isClosingAll && window->repeatCount > 0) {
            *window = WarningWindow{nowMs, 0, window->lastMessage};
            ++window;
            continue;
        }
        window = m_warningWindows.erase(window);
    }
    if (m_burstDropCount > 0 && (isClosingAll || nowMs - m_burstWindowStartMs >= kSenderWindowMs)) {
        qWarning().noquote() << QStringLiteral("Network command server: dropped %1 datagram(s) that came in bursts "
                                               "of more than %2 a turn")
                                    .arg(m_burstDropCount)
                                    .arg(kMaxDatagramsPerTurn);
        m_burstDropCount = 0;
    }
    // With nothing left to count the timer rests; startWindowTimer wakes it when the next window
    // opens.
    if (m_senderWindows.isEmpty() && m_warningWindows.isEmpty() && m_burstDropCount == 0) {
        m_windowTimer.stop();
    }
}

void NetworkCommandServer::reportRepeatedWarnings(const WarningWindow& window)
{
    // Without repeats there is nothing to add, as the first warning was logged when the window
    // opened.
    if (window.repeatCount > 0) {
        qWarning().noquote() << QStringLiteral("Network command server: %1 more warning(s) within a second, the last: "
                                               "%2")
                                    .arg(window.repeatCount)
                                    .arg(window.lastMessage);
    }
}

void NetworkCommandServer::startWindowTimer()
{
    // Starting a running QTimer begins its interval anew, so without this check a steady stream of
    // datagrams could put the timeout off again and again.
    if (!m_windowTimer.isActive()) {
        m_windowTimer.start();
    }
}

void NetworkCommandServer::reportRateDrops(const QHostAddress& sender, int droppedCount)
{
    if (droppedCount > 0) {
        qWarning().noquote() << QStringLiteral(
                                    "Network command server: dropped %1 datagram(s) from %2 over the limit of %3 a "
                                    "second")
                                    .arg(droppedCount)
                                    .arg(describe(sender))
                                    .arg(kSenderDatagramLimit);
    }
}

void NetworkCommandServer::sendAnswer(const QString& answer, const QHostAddress& address, quint16 port)
{
    QByteArray bytes = answer.toUtf8();
    // The limit is in UTF-8 bytes, not characters, so a text with many accented letters reaches it
    // sooner. An answer that is too long is replaced rather than cut, and the client still hears
    // that its command was dealt with.
    if (bytes.size() > kMaxAnswerBytes) {
        warnLimited(methodName(__PRETTY_FUNCTION__) +
                         QStringLiteral(": An answer of %1 bytes to %2 port %3 does not fit one datagram: answered %4")
                             .arg(bytes.size())
                             .arg(describe(address))
                             .arg(port)
                             .arg(kAnswerTooLargeAnswer),
                    AnswerNotSent);
        bytes = kAnswerTooLargeAnswer.toUtf8();
    }
    if (m_socket->writeDatagram(bytes, address, port) < 0) {
        // The pending command ends all the same; the client asks again or gives up. A client
        // that went away makes every answer fail, so this too is limited.
        warnLimited(methodName(__PRETTY_FUNCTION__) +
                         QStringLiteral(": Could not send an answer of %1 bytes to %2 port %3: %4")
                             .arg(bytes.size())
                             .arg(describe(address))
                             .arg(port)
                             .arg(m_socket->errorString()),
                    AnswerNotSent);
    }
}
