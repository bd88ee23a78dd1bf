#include "streaming/TCPClient.h"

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
