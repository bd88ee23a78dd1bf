#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QTimer>

#include "core/LastError.h"

class QNetworkDatagram;
class QUdpSocket;

// The UDP remote control: one socket bound to the first free port of the configured one and
// the 99 after it, on 127.0.0.1 ("Local only") or on every interface ("Network"). A datagram
// holds a command word, optionally ":" and a parameter; a registered word goes to the one
// handler through newCommandReceivedSignal, one command at a time, and the handler's answer
// goes back to the sender through commandResponseSlot. The server answers "BUSY",
// "UNKNOWN COMMAND" and "MISSING PARAMETER" itself, and "ANSWER TOO LARGE" in place of an
// answer one datagram cannot carry. In "Network" mode it also admits only the senders of the
// settings' allowedSenders (when set). In both modes it takes at most 50 datagrams a second
// from each sender address and reads a bounded number of datagrams per turn of the event
// loop, dropping the rest of a burst, so a flood never holds the GUI thread; drops and
// repeated warnings are logged at most once a second each, with a count. Made once by the
// main window without parent. GUI thread, no locks.
class NetworkCommandServer : public QObject, public LastError
{
    Q_OBJECT

public:
    enum ErrorCode : int {
        UnknownCommand = 0,
        MissingParameter = 1,
        NoFreePort = 2,
        InvalidAllowFrom = 3,
        InvalidPort = 4,
        AnswerNotSent = 5,
    };

    // How many ports after the configured one are tried when it is busy.
    static constexpr int kPortFallbackRange = 99;
    // Datagrams one sender address may send within one second.
    static constexpr int kSenderDatagramLimit = 50;
    static constexpr int kSenderWindowMs = 1000;
    // Datagrams read in one turn of the event loop, each admitted or refused; the rest of a
    // burst then waiting is read and dropped, at most kMaxDroppedPerTurn of them, and the
    // socket reports what is left in the next turn. Well above what a client sends at once,
    // and with the sender limit few of them reach the handler.
    static constexpr int kMaxDatagramsPerTurn = 256;
    static constexpr int kMaxDroppedPerTurn = 1024;
    // A warning repeated within this span is counted, and the count logged when it ends.
    static constexpr int kWarningWindowMs = 1000;
    // The most one IPv4 datagram carries (65535 less the IPv4 and UDP headers); a longer
    // answer is replaced by "ANSWER TOO LARGE", so the client is never left without one.
    static constexpr int kMaxAnswerBytes = 65507;

    explicit NetworkCommandServer(QObject* parent = nullptr);
    ~NetworkCommandServer() override;

    // Closes a bound socket, then binds port, port + 1, ... port + 99 (never above 65535) on
    // 127.0.0.1 for "Local only" or on the dual-stack any-address for "Network"; any other
    // allowFrom and a port outside 1 to 65535 bind nothing. "Network" reads allowedSenders
    // from the settings store at each start. False when nothing was bound. The port is an int
    // so that a stored value beyond 16 bits is refused, not wrapped onto another port.
    bool start(int port, const QString& allowFrom);
    // Closes the socket, forgets a pending command; logged on every call.
    void stop();

    // A word registered twice keeps its first flag.
    void registerCommand(QString command, bool needsParameter);
    bool isCommandRegistered(const QString& command) const;
    bool commandNeedsParameter(const QString& command) const;

    // The last port start tries for the configured one.
    static int lastPortTried(int port);

    // The port the socket is bound to; 0 while none.
    int boundPort() const;

    // One allowedSenders entry (trimmed) as a subnet: a plain IPv4 or IPv6 address is its own
    // /32 or /128, "address/bits" a subnet in CIDR form. A null address and -1 for an entry
    // that is neither; the settings page refuses such an entry with the same rule.
    static QPair<QHostAddress, int> senderSubnet(const QString& entry);

signals:
    void newCommandReceivedSignal(QString cmd, QString param);

public slots:
    // The answer of the pending command, to its sender.
    void commandResponseSlot(QString response);

private slots:
    void processPendingDatagramsSlot();

private:
    struct Command {
        QString word;
        bool needsParameter = false;
    };
    // One sender address's current second.
    struct SenderWindow {
        qint64 startMs = 0;
        int datagramCount = 0;
        int droppedCount = 0;
    };
    using Subnet = QPair<QHostAddress, int>;
    // The current second of one kind of warning (by its error code).
    struct WarningWindow {
        qint64 startMs = 0;
        int repeatCount = 0;
        QString lastMessage;
    };

    // The allowedSenders entries as subnets; entries that are neither are logged.
    void readAllowedSenders();
    // False when the datagram is to be dropped without an answer.
    bool admits(const QHostAddress& sender);
    // One admitted datagram: answered here, or handed on as the pending command. prefix: the
    // reading slot's name, which the recorded errors carry.
    void handleDatagram(const QNetworkDatagram& datagram, const QString& prefix);
    // Records the error and logs it, unless warnings of its code are being counted: from one
    // logged until a whole second passes without another, reportClosedWindows writes their
    // count once a second.
    void warnLimited(const QString& message, ErrorCode code);
    bool isAllowedSender(const QHostAddress& sender) const;
    bool isWithinRate(const QHostAddress& sender);
    // Logs the counts of the windows (senders, warnings, burst drops) that have closed, or of
    // all of them when the server stops, and forgets them.
    void reportClosedWindows(bool isClosingAll = false);
    void reportRepeatedWarnings(const WarningWindow& window);
    void startWindowTimer();
    // One line per sender and window, when the window dropped any.
    void reportRateDrops(const QHostAddress& sender, int droppedCount);
    void sendAnswer(const QString& answer, const QHostAddress& address, quint16 port);

    QList<Command> m_commands;
    QUdpSocket* m_socket = nullptr;
    int m_boundPort = 0;
    bool m_isPending = false;
    QHostAddress m_replyAddress;
    quint16 m_replyPort = 0;

    // "Network" mode only: who may send.
    bool m_isNetworkMode = false;
    // Empty with m_hasSenderList clear: any sender.
    QList<Subnet> m_allowedSubnets;
    bool m_hasSenderList = false;
    QElapsedTimer m_clock;
    QHash<QHostAddress, SenderWindow> m_senderWindows;
    // Reports the windows that dropped datagrams once they have closed, and forgets them.
    QTimer m_windowTimer;
    int m_refusedCount = 0;
    qint64 m_lastRefusedReportMs = -1;
    QHash<int, WarningWindow> m_warningWindows;
    // Datagrams dropped as the rest of a burst since burstWindowStartMs.
    int m_burstDropCount = 0;
    qint64 m_burstWindowStartMs = 0;
};
