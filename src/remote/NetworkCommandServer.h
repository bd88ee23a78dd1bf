#pragma once

#include <QObject>
#include <QString>

#include "core/LastError.h"

class QUdpSocket;

// The UDP remote control's socket: bound to the first free port of the configured one and the
// 99 after it, on the local machine only or on every interface. Reading commands comes with
// the command protocol; so far the socket is only bound. Made once by the main window without
// parent and never deleted. GUI thread.
class NetworkCommandServer : public QObject, public LastError
{
    Q_OBJECT

public:
    enum ErrorCode : int {
        NoError = 0,
        InvalidAllowFrom = 1,
        InvalidPort = 2,
        BindFailed = 3,
    };

    // How many ports after the configured one are tried when it is busy.
    static constexpr int kPortFallbackRange = 99;

    explicit NetworkCommandServer(QObject* parent = nullptr);
    ~NetworkCommandServer() override;

    // Closes a bound socket, then binds port, port + 1, ... port + 99 (never above 65535) on
    // 127.0.0.1 for "Local only" or on every interface for "Network"; any other allowFrom and
    // a port outside 1 to 65535 bind nothing. False when nothing was bound. The port is an
    // int so that a stored value beyond 16 bits is refused, not wrapped onto another port.
    bool start(int port, const QString& allowFrom);
    void stop();

    // The port the socket is bound to; 0 while none.
    int boundPort() const;

signals:
    void newCommandReceivedSignal(QString cmd, QString param);

public slots:
    void commandResponseSlot(QString response);

private:
    QUdpSocket* m_socket = nullptr;
};
