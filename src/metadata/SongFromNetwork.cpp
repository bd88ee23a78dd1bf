#include "metadata/SongFromNetwork.h"

#include <QDebug>
#include <QHostAddress>
#include <QMap>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>

#include "metadata/SongFormat.h"

namespace {

// A TCP message without a line feed counts as whole once the client has been quiet this
// long: senders that write a bare title and keep the connection open still get through.
const int kTcpQuietMs = 500;
// No title is this long; a longer line is dropped rather than kept growing.
const qsizetype kMaxLineBytes = 4096;
// A sender that floods titles must hold neither the GUI thread nor the stations, the protocol
// file and the notifications behind it: after a burst, titles go out one per interval, and of
// those that came meanwhile only the newest, once its interval is over. No playout changes
// titles this often; the ones passed over were never on air for longer than that.
const int kTitleBurst = 10;
const int kTitleIntervalMs = 100;
// What one turn of the event loop takes from a socket: datagrams that come faster than they
// are read, or a stream of short lines, would otherwise keep the GUI thread here for good.
const int kMaxDatagramsPerTurn = 64;
const qint64 kTcpReadBufferBytes = 64 * 1024;

QString prefix(const char* prettyFunction)
{
    return methodName(prettyFunction) + QStringLiteral(": ");
}

} // namespace

SongFromNetwork::SongFromNetwork(QObject* parent)
    : SongSource(parent)
{
    tcpQuietTimer.setSingleShot(true);
    tcpQuietTimer.setInterval(kTcpQuietMs);
    connect(&tcpQuietTimer, &QTimer::timeout, this, &SongFromNetwork::flushTcpRest);
    heldTitleTimer.setSingleShot(true);
    connect(&heldTitleTimer, &QTimer::timeout, this, &SongFromNetwork::releaseHeldTitle);
    titleCredit = kTitleBurst;
    titleClock.start();
}

SongFromNetwork::~SongFromNetwork()
{
    stop();
}

SongFromNetwork::ErrorCode SongFromNetwork::setPort(int port)
{
    if (port < 1 || port > 65535) {
        setLastError(prefix(Q_FUNC_INFO) + QStringLiteral("Invalid port number"),
                     static_cast<int>(ErrorCode::InvalidPort), LogLevel::Warning);
        return ErrorCode::InvalidPort;
    }
    this->port = port;
    return ErrorCode::NoError;
}

SongFromNetwork::ErrorCode SongFromNetwork::setProtocol(const QString& protocol)
{
    if (protocol != QLatin1String("TCP") && protocol != QLatin1String("UDP")) {
        setLastError(prefix(Q_FUNC_INFO) + QStringLiteral("Invalid protocol specified (must be TCP or UDP)"),
                     static_cast<int>(ErrorCode::InvalidFormatOrProtocol), LogLevel::Warning);
        return ErrorCode::InvalidFormatOrProtocol;
    }
    this->protocol = protocol;
    return ErrorCode::NoError;
}

SongFromNetwork::ErrorCode SongFromNetwork::setInputFormat(const QString& format)
{
    if (format.isEmpty()) {
        setLastError(prefix(Q_FUNC_INFO) + QStringLiteral("No input format specified"),
                     static_cast<int>(ErrorCode::InvalidFormatOrProtocol), LogLevel::Warning);
        return ErrorCode::InvalidFormatOrProtocol;
    }
    inputFormat = format;
    return ErrorCode::NoError;
}

SongFromNetwork::ErrorCode SongFromNetwork::setOutputFormat(const QString& format)
{
    if (format.isEmpty()) {
        setLastError(prefix(Q_FUNC_INFO) + QStringLiteral("No output format specified"),
                     static_cast<int>(ErrorCode::InvalidFormatOrProtocol), LogLevel::Warning);
        return ErrorCode::InvalidFormatOrProtocol;
    }
    outputFormat = format;
    return ErrorCode::NoError;
}

SongFromNetwork::ErrorCode SongFromNetwork::start()
{
    if (running) {
        stop();
    }
    if (port < 1 || port > 65535) {
        setLastError(prefix(Q_FUNC_INFO) + QStringLiteral("Invalid port number"),
                     static_cast<int>(ErrorCode::InvalidPort), LogLevel::Warning);
        return ErrorCode::InvalidPort;
    }
    if (inputFormat.isEmpty() || outputFormat.isEmpty()) {
        setLastError(prefix(Q_FUNC_INFO) + QStringLiteral("Input or output format not specified"),
                     static_cast<int>(ErrorCode::InvalidFormatOrProtocol), LogLevel::Warning);
        return ErrorCode::InvalidFormatOrProtocol;
    }
    forgetLastSong();
    titleCredit = kTitleBurst;
    titleClock.start();
    creditedUpToMs = 0;

    if (protocol == QLatin1String("UDP")) {
        udpSocket = new QUdpSocket(this);
        connect(udpSocket, &QUdpSocket::readyRead, this, &SongFromNetwork::handleUdpReadyRead);
        connect(udpSocket, &QUdpSocket::errorOccurred, this, &SongFromNetwork::handleSocketError);
        if (!udpSocket->bind(QHostAddress::Any, quint16(port))) {
            const QString error = udpSocket->errorString();
            delete udpSocket;
            udpSocket = nullptr;
            setLastError(prefix(Q_FUNC_INFO) + QStringLiteral("Failed to bind UDP socket: ") + error,
                         static_cast<int>(ErrorCode::UdpBindFailed), LogLevel::Warning);
            return ErrorCode::UdpBindFailed;
        }
        running = true;
        qInfo().noquote() << QStringLiteral("UDP server started on port %1").arg(port);
        return ErrorCode::NoError;
    }

    tcpServer = new QTcpServer(this);
    connect(tcpServer, &QTcpServer::newConnection, this, &SongFromNetwork::handleNewTcpConnection);
    if (!tcpServer->listen(QHostAddress::Any, quint16(port))) {
        const QString error = tcpServer->errorString();
        delete tcpServer;
        tcpServer = nullptr;
        setLastError(prefix(Q_FUNC_INFO) + QStringLiteral("Failed to start TCP server: ") + error,
                     static_cast<int>(ErrorCode::TcpListenFailed), LogLevel::Warning);
        return ErrorCode::TcpListenFailed;
    }
    running = true;
    qInfo().noquote() << QStringLiteral("TCP server started on port %1").arg(port);
    return ErrorCode::NoError;
}

SongFromNetwork::ErrorCode SongFromNetwork::stop()
{
    running = false;
    // A message still waiting for its line feed goes with the server.
    tcpQuietTimer.stop();
    tcpBuffer.clear();
    isSkippingLongLine = false;
    heldTitleTimer.stop();
    heldTitle.clear();
    if (tcpServer) {
        dropTcpClient();
        disconnect(tcpServer, nullptr, this, nullptr);
        tcpServer->close();
        tcpServer->deleteLater();
        tcpServer = nullptr;
        qInfo().noquote() << "TCP server stopped";
    }
    if (udpSocket) {
        disconnect(udpSocket, nullptr, this, nullptr);
        udpSocket->close();
        udpSocket->deleteLater();
        udpSocket = nullptr;
        qInfo().noquote() << "UDP server stopped";
    }
    return ErrorCode::NoError;
}

QString SongFromNetwork::parseWithFormats(const QString& inputFormat, const QString& outputFormat,
                                          const QString& message)
{
    this->inputFormat = inputFormat;
    this->outputFormat = outputFormat;
    return parseMessage(message);
}

void SongFromNetwork::processMessage(const QString& message)
{
    const QString title = parseMessage(message);
    if (!title.isEmpty()) {
        offerTitle(title);
    }
}

QString SongFromNetwork::parseMessage(const QString& message) const
{
    QList<SongFormat::Field> fields;
    if (!SongFormat(inputFormat).match(message, &fields)) {
        return QString();
    }
    // Ordered by name; a name the input format repeats keeps its last capture.
    QMap<QString, QString> values;
    for (const SongFormat::Field& field : std::as_const(fields)) {
        values.insert(field.name, field.value);
    }
    return SongFormat::fill(outputFormat, values);
}

void SongFromNetwork::handleNewTcpConnection()
{
    QTcpSocket* next = tcpServer ? tcpServer->nextPendingConnection() : nullptr;
    if (!next) {
        return;
    }
    // What the previous client sent last is complete now that it is replaced.
    flushTcpRest();
    dropTcpClient();
    tcpClient = next;
    // Bytes wait in the system's buffer, slowing the sender down, until these are taken.
    tcpClient->setReadBufferSize(kTcpReadBufferBytes);
    connect(tcpClient, &QTcpSocket::readyRead, this, &SongFromNetwork::handleTcpReadyRead);
    connect(tcpClient, &QTcpSocket::errorOccurred, this, &SongFromNetwork::handleSocketError);
    connect(tcpClient, &QTcpSocket::disconnected, this, &SongFromNetwork::flushTcpRest);
    while (QTcpSocket* extra = tcpServer->nextPendingConnection()) {
        extra->close();
        extra->deleteLater();
    }
}

void SongFromNetwork::handleTcpReadyRead()
{
    auto* socket = qobject_cast<QTcpSocket*>(sender());
    if (!socket || socket != tcpClient) {
        return;
    }
    receiveTcpBytes(socket->readAll());
}

void SongFromNetwork::receiveTcpBytes(const QByteArray& bytes)
{
    if (bytes.isEmpty()) {
        return;
    }
    tcpBuffer.append(bytes);
    takeTcpLines();
}

void SongFromNetwork::handleUdpReadyRead()
{
    if (!udpSocket) {
        return;
    }
    // The rest is read at the next turn: the socket tells again while datagrams wait.
    for (int turnCount = 0; turnCount < kMaxDatagramsPerTurn && udpSocket->hasPendingDatagrams(); ++turnCount) {
        QByteArray datagram(qMax<qint64>(0, udpSocket->pendingDatagramSize()), Qt::Uninitialized);
        const qint64 byteCount = udpSocket->readDatagram(datagram.data(), datagram.size());
        if (byteCount < 0) {
            // Nothing could be read; the socket reports the error itself.
            break;
        }
        datagram.truncate(byteCount);
        processBytes(datagram);
    }
}

void SongFromNetwork::handleSocketError(QAbstractSocket::SocketError socketError)
{
    if (socketError == QAbstractSocket::RemoteHostClosedError) {
        return;
    }
    const auto* socket = qobject_cast<QAbstractSocket*>(sender());
    const QString text = socket ? socket->errorString() : QString();
    setLastError(prefix(Q_FUNC_INFO) + QStringLiteral("Socket error: ") + text,
                 static_cast<int>(ErrorCode::SocketError), LogLevel::Warning);
}

void SongFromNetwork::takeTcpLines()
{
    qsizetype lineEnd = 0;
    while ((lineEnd = tcpBuffer.indexOf('\n')) >= 0) {
        const QByteArray line = tcpBuffer.left(lineEnd);
        tcpBuffer.remove(0, lineEnd + 1);
        if (isSkippingLongLine) {
            isSkippingLongLine = false;
        } else if (line.size() <= kMaxLineBytes) {
            processBytes(line);
        }
    }
    if (isSkippingLongLine || tcpBuffer.size() > kMaxLineBytes) {
        // The line is too long already; everything up to its line feed goes.
        tcpBuffer.clear();
        isSkippingLongLine = true;
    }
    if (tcpBuffer.isEmpty()) {
        tcpQuietTimer.stop();
    } else {
        tcpQuietTimer.start();
    }
}

void SongFromNetwork::flushTcpRest()
{
    tcpQuietTimer.stop();
    const QByteArray rest = tcpBuffer;
    tcpBuffer.clear();
    isSkippingLongLine = false;
    if (!rest.isEmpty()) {
        processBytes(rest);
    }
}

void SongFromNetwork::dropTcpClient()
{
    if (!tcpClient) {
        return;
    }
    disconnect(tcpClient, nullptr, this, nullptr);
    tcpClient->close();
    tcpClient->deleteLater();
    tcpClient = nullptr;
}

void SongFromNetwork::offerTitle(const QString& title)
{
    if (!heldTitleTimer.isActive()) {
        // A repeat of the title on air costs nothing.
        if (title == lastSong) {
            return;
        }
        if (takeTitleCredit()) {
            publishSong(title);
            return;
        }
        heldTitleTimer.start(kTitleIntervalMs);
    }
    heldTitle = title;
}

void SongFromNetwork::releaseHeldTitle()
{
    if (!takeTitleCredit()) {
        heldTitleTimer.start(kTitleIntervalMs);
        return;
    }
    const QString title = heldTitle;
    heldTitle.clear();
    publishSong(title);
}

bool SongFromNetwork::takeTitleCredit()
{
    const qint64 nowMs = titleClock.elapsed();
    const qint64 earned = (nowMs - creditedUpToMs) / kTitleIntervalMs;
    creditedUpToMs += earned * kTitleIntervalMs;
    titleCredit = int(qMin<qint64>(kTitleBurst, titleCredit + earned));
    if (titleCredit == kTitleBurst) {
        // A full credit earns nothing more; the next one is due one interval after it is spent.
        creditedUpToMs = nowMs;
    }
    if (titleCredit == 0) {
        return false;
    }
    --titleCredit;
    return true;
}

void SongFromNetwork::processBytes(const QByteArray& bytes)
{
    processMessage(QString::fromUtf8(bytes).trimmed());
}

void testSongFromNetwork()
{
    SongFromNetwork source;
    const auto report = [](const char* label, bool passed) {
        qDebug().noquote() << label << (passed ? "PASSED" : "FAILED");
    };

    report("Test 1 (Basic):", source.parseWithFormats(QStringLiteral("Current song: %TITLE%"),
                                                      QStringLiteral("Now playing: %TITLE%"),
                                                      QStringLiteral("Current song: Test Title"))
                                  == QLatin1String("Now playing: Test Title"));
    report("Test 2 (Multiple tokens):",
           source.parseWithFormats(QStringLiteral("%ARTIST% - %TITLE%"), QStringLiteral("%TITLE% by %ARTIST%"),
                                   QStringLiteral("Test Artist - Test Title"))
               == QLatin1String("Test Title by Test Artist"));
    report("Test 3 (Complex format):",
           source.parseWithFormats(QStringLiteral("Artist: %ARTIST%, Title: %TITLE%, Album: %ALBUM%"),
                                   QStringLiteral("%ARTIST% - %TITLE% (%ALBUM%)"),
                                   QStringLiteral("Artist: Test Artist, Title: Test Title, Album: Test Album"))
               == QLatin1String("Test Artist - Test Title (Test Album)"));
    report("Test 4 (Non-matching):",
           source.parseWithFormats(QStringLiteral("%ARTIST% - %TITLE%"), QStringLiteral("%ARTIST% - %TITLE%"),
                                   QStringLiteral("This doesn't match the format"))
               .isEmpty());

    qDebug().noquote() << "------------------------------";
    qDebug().noquote() << "SongFromNetwork Tests Complete";
    qDebug().noquote() << "------------------------------";
}
