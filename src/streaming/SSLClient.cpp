#include "streaming/SSLClient.h"

#include <QDebug>
#include <QFile>
#include <QSslCertificate>
#include <QSslSocket>

QSslConfiguration& SSLClient::s_sslConfig()
{
    static QSslConfiguration configuration;
    return configuration;
}

SSLClient::SSLClient()
    : m_socket(new QSslSocket(this))
{
    m_socket->setProtocol(QSsl::SecureProtocols);
    m_connectTimer.setSingleShot(true);
    QObject::connect(&m_connectTimer, &QTimer::timeout, this, &SSLClient::connectTimeoutSlot);
    QObject::connect(m_socket, &QSslSocket::encryptedBytesWritten, this, &SSLClient::closeWhenFlushed);
}

SSLClient::~SSLClient()
{
    m_connectTimer.stop();
}

SSLClient::ErrorCode SSLClient::connect(const QString& host, uint16_t port, int timeoutMs)
{
    qInfo().noquote() << QStringLiteral("Connecting to %1:%2").arg(host).arg(port);
    m_isClosing = false;
    m_socket->connectToHostEncrypted(host, port, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
    if (timeoutMs >= 1) {
        m_connectTimer.start(timeoutMs);
    } else {
        m_connectTimer.stop();
    }
    return NoError;
}

SSLClient::ErrorCode SSLClient::write(const QByteArray& data)
{
    m_socket->write(data);
    return NoError;
}

QByteArray SSLClient::readAll()
{
    return m_socket->readAll();
}

QSslSocket* SSLClient::socket() const
{
    return m_socket;
}

SSLClient::ErrorCode SSLClient::disconnectFromServer()
{
    m_connectTimer.stop();
    if (!m_socket->isEncrypted()) {
        m_socket->disconnectFromHost();
        return NoError;
    }
    // A source ends its stream by closing the connection. icecast2 2.4.4 never ends a TLS
    // source that sends the closing alert first: the mount stays taken ("Mountpoint in use"
    // at the next go-live) and its thread polls the dead connection at full speed until the
    // server restarts. So the connection closes like a plain one, once the queued audio has
    // gone out; queued, like the close it replaces, so that nothing is emitted from in here.
    m_isClosing = true;
    QMetaObject::invokeMethod(this, &SSLClient::closeWhenFlushed, Qt::QueuedConnection);
    return NoError;
}

void SSLClient::closeWhenFlushed()
{
    if (!m_isClosing) {
        return;
    }
    if (m_socket->state() != QAbstractSocket::ConnectedState) {
        m_isClosing = false;
        return;
    }
    // The next encryptedBytesWritten comes back here.
    if (m_socket->bytesToWrite() > 0 || m_socket->encryptedBytesToWrite() > 0) {
        return;
    }
    m_isClosing = false;
    m_socket->abort();
}

SSLClient::ErrorCode SSLClient::connectAndSend(const QString& host, uint16_t port, const QByteArray& data)
{
    QObject::connect(m_socket, &QSslSocket::encrypted, this, &SSLClient::encryptedSlot, Qt::UniqueConnection);
    QObject::connect(m_socket, &QSslSocket::encryptedBytesWritten, this, &SSLClient::encryptedBytesWrittenSlot,
                     Qt::UniqueConnection);
    m_pendingBytes = data;
    m_arePendingBytesSent = false;
    m_socket->connectToHostEncrypted(host, port, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
    return NoError;
}

void SSLClient::ignoreSslErrors()
{
    m_socket->ignoreSslErrors();
}

SSLClient::ErrorCode SSLClient::setCaCertFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning().noquote() << "Failed to open certificate file";
        return CertificateFileFailed;
    }
    const QByteArray pem = file.readAll();
    file.close();
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setCaCertificates(QSslCertificate::fromData(pem, QSsl::Pem));
    s_sslConfig() = configuration;
    QSslConfiguration::setDefaultConfiguration(s_sslConfig());
    return NoError;
}

void SSLClient::encryptedSlot()
{
    m_socket->write(m_pendingBytes);
    m_arePendingBytesSent = true;
    qDebug().noquote() << "encryptedSlot";
}

void SSLClient::encryptedBytesWrittenSlot()
{
    // The client's first handshake record arrives here as well, long before the data could
    // be sent; closing then would end every one-shot send unsent.
    if (!m_arePendingBytesSent) {
        return;
    }
    m_socket->disconnectFromHost();
    qDebug().noquote() << "encryptedBytesWrittenSlot";
}

void SSLClient::connectTimeoutSlot()
{
    // Unlike the plain client, a lookup, a handshake still running or an attempt that already
    // failed all count as timed out: only a finished handshake is a usable connection.
    const bool isUsable =
        m_socket->state() != QAbstractSocket::ConnectingState && m_socket->isEncrypted();
    if (isUsable) {
        return;
    }
    m_socket->abort();
    emit connectionTimeoutSignal();
}
