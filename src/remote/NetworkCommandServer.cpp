#include "remote/NetworkCommandServer.h"

#include <QHostAddress>
#include <QUdpSocket>
#include <QtDebug>

namespace {

constexpr int kHighestPort = 65535;

} // namespace

NetworkCommandServer::NetworkCommandServer(QObject* parent)
    : QObject(parent)
{
    qDebug() << "New NetworkCommandServer";
}

NetworkCommandServer::~NetworkCommandServer() = default;

bool NetworkCommandServer::start(int port, const QString& allowFrom)
{
    stop();
    const QString prefix = methodName(__PRETTY_FUNCTION__) + QStringLiteral(": ");
    QHostAddress address;
    if (allowFrom == QLatin1String("Local only")) {
        address = QHostAddress(QHostAddress::LocalHost);
    } else if (allowFrom == QLatin1String("Network")) {
        address = QHostAddress(QHostAddress::AnyIPv4);
    } else {
        setLastError(prefix + QStringLiteral("Invalid allowFrom value: %1").arg(allowFrom), InvalidAllowFrom,
                     LogLevel::Warning);
        return false;
    }
    if (port < 1 || port > kHighestPort) {
        setLastError(prefix + QStringLiteral("Invalid port %1").arg(port), InvalidPort, LogLevel::Warning);
        return false;
    }

    const int lastPort = qMin(port + kPortFallbackRange, kHighestPort);
    auto* socket = new QUdpSocket(this);
    for (int candidate = port; candidate <= lastPort; ++candidate) {
        // Never shared: a port another program holds counts as busy.
        if (socket->bind(address, static_cast<quint16>(candidate), QAbstractSocket::DontShareAddress)) {
            m_socket = socket;
            qInfo().noquote() << QStringLiteral("Network command server listening on %1:%2")
                                     .arg(address.toString())
                                     .arg(candidate);
            return true;
        }
    }
    delete socket;
    setLastError(prefix + QStringLiteral("No free port from %1 to %2").arg(port).arg(lastPort), BindFailed,
                 LogLevel::Warning);
    return false;
}

void NetworkCommandServer::stop()
{
    delete m_socket;
    m_socket = nullptr;
}

int NetworkCommandServer::boundPort() const
{
    return m_socket ? m_socket->localPort() : 0;
}

void NetworkCommandServer::commandResponseSlot(QString response)
{
    // No command is read yet, so there is nobody to answer.
    Q_UNUSED(response)
}
