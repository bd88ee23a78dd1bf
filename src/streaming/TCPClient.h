#pragma once

#include <cstdint>

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include "core/LastError.h"

class QTcpSocket;

// Owner of one plain TCP client socket with a connect time-out of its own. A streamer holds
// one for its stream and one for its song connection and wires the socket's signals itself.
// Lives on its owner's thread (the GUI thread); the socket is reused for every attempt.
class TCPClient : public QObject, public LastError
{
    Q_OBJECT

public:
    enum ErrorCode : int {
        NoError = 0,
    };

    TCPClient();
    ~TCPClient() override;

    // Starts connecting and returns at once; the outcome arrives through the socket's signals
    // or connectionTimeoutSignal. A time-out below 1 arms no timer.
    ErrorCode connect(const QString& host, uint16_t port, int timeoutMs);
    ErrorCode write(const QByteArray& data);
    // Hands the data to the kernel in this call where the kernel takes it and nothing waits
    // in the socket's own queue; the rest, or all of it on a full buffer or an error, goes
    // through write, whose notifier, progress signal and error reporting carry on as before.
    void writeNow(const QByteArray& data);
    QByteArray readAll();
    QTcpSocket* socket() const;
    // Graceful close: queued bytes are written first.
    ErrorCode disconnectFromServer();
    // One-shot send: connects, writes the data once connected, closes once it was written.
    ErrorCode connectAndSend(const QString& host, uint16_t port, const QByteArray& data);

signals:
    void connectionTimeoutSignal();

private slots:
    void connectedSlot();
    void bytesWrittenSlot();

private:
    void connectTimeoutSlot();

    QByteArray m_pendingBytes;
    QTcpSocket* m_socket = nullptr;
    QTimer m_connectTimer;
};
