#include "streaming/TCPClient.h"

#include <sys/socket.h>

#include <QDebug>
#include <QTcpSocket>

TCPClient::TCPClient()
    : m_socket(new QTcpSocket(this))
{
    m_connectTimer.setSingleShot(true);
    QObject::connect(&m_connectTimer, &QTimer::timeout, this, &TCPClient::connectTimeoutSlot);
}

TCPClient::~TCPClient()
{
    m_connectTimer.stop();
}

TCPClient::ErrorCode TCPClient::connect(const QString& host, uint16_t port, int timeoutMs)
{
    qDebug().noquote() << QStringLiteral("Connecting to %1:%2").arg(host).arg(port);
    m_socket->connectToHost(host, port, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
    if (timeoutMs >= 1) {
        m_connectTimer.start(timeoutMs);
    } else {
        m_connectTimer.stop();
    }
    return NoError;
}

TCPClient::ErrorCode TCPClient::write(const QByteArray& data)
{
    m_socket->write(data);
    return NoError;
}

void TCPClient::writeNow(const QByteArray& data)
{
    // QTcpSocket::write only queues the bytes and turns the write notifier on; the notifier
    // writes them in a later pass of the event loop and is turned off again. For a stream
    // that is a pass, two wake-ups of the loop's own descriptor and a stall-timer start and
    // stop per block of audio on the GUI thread; a send straight to the descriptor is one
    // system call. Qt's queue must be empty first, or the bytes would overtake it.
    const qintptr descriptor = m_socket->socketDescriptor();
    if (data.isEmpty() || descriptor < 0 || m_socket->state() != QAbstractSocket::ConnectedState
        || m_socket->bytesToWrite() > 0) {
        m_socket->write(data);
        return;
    }
    const ssize_t sent = ::send(static_cast<int>(descriptor), data.constData(), static_cast<size_t>(data.size()),
                                MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent == data.size()) {
        return;
    }
    // A full kernel buffer or a failed connection: Qt queues the rest and finds out.
    const qsizetype done = sent > 0 ? static_cast<qsizetype>(sent) : 0;
    m_socket->write(data.constData() + done, data.size() - done);
}

QByteArray TCPClient::readAll()
{
    return m_socket->readAll();
}

QTcpSocket* TCPClient::socket() const
{
    return m_socket;
}

TCPClient::ErrorCode TCPClient::disconnectFromServer()
{
    m_connectTimer.stop();
    m_socket->disconnectFromHost();
    return NoError;
}

TCPClient::ErrorCode TCPClient::connectAndSend(const QString& host, uint16_t port, const QByteArray& data)
{
    QObject::connect(m_socket, &QTcpSocket::connected, this, &TCPClient::connectedSlot, Qt::UniqueConnection);
    QObject::connect(m_socket, &QTcpSocket::bytesWritten, this, &TCPClient::bytesWrittenSlot, Qt::UniqueConnection);
    m_pendingBytes = data;
    m_socket->connectToHost(host, port, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
    return NoError;
}

void TCPClient::connectedSlot()
{
    m_socket->write(m_pendingBytes);
    qDebug().noquote() << "Connected to server";
}

void TCPClient::bytesWrittenSlot()
{
    m_socket->disconnectFromHost();
    qDebug().noquote() << "bytesWrittenSlot";
}

void TCPClient::connectTimeoutSlot()
{
    // A host-name lookup that outlasts the time-out is left to run: only a connect that is
    // under way counts as timed out.
    if (m_socket->state() != QAbstractSocket::ConnectingState) {
        return;
    }
    m_socket->abort();
    emit connectionTimeoutSignal();
}
