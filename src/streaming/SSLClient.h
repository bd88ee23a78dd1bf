#pragma once

#include <cstdint>

#include <QByteArray>
#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <QTimer>

#include "core/LastError.h"

class QSslSocket;

// Owner of one TLS client socket with a connect time-out that also covers the handshake.
// The streamer wires the socket's signals itself. Lives on its owner's thread (the GUI
// thread). setCaCertFile changes the TLS default of the whole process: nothing in the program
// calls it, the streamer gives each socket its own configuration instead.
class SSLClient : public QObject, public LastError
{
    Q_OBJECT

public:
    enum ErrorCode : int {
        NoError = 0,
        CertificateFileFailed = 2,
    };

    SSLClient();
    ~SSLClient() override;

    // Starts the TCP connection and the handshake right after it; returns at once.
    ErrorCode connect(const QString& host, uint16_t port, int timeoutMs);
    ErrorCode write(const QByteArray& data);
    QByteArray readAll();
    QSslSocket* socket() const;
    // Closes once what is queued has gone out, without TLS's closing alert (see the source).
    ErrorCode disconnectFromServer();
    ErrorCode connectAndSend(const QString& host, uint16_t port, const QByteArray& data);
    // Accepts the TLS errors of the handshake under way.
    void ignoreSslErrors();

    // Replaces the CA certificates of the process's default TLS configuration by those of the
    // PEM file; every TLS socket created afterwards starts from it.
    static ErrorCode setCaCertFile(const QString& path);

signals:
    void connectionTimeoutSignal();

private slots:
    void encryptedSlot();
    void encryptedBytesWrittenSlot();

private:
    void connectTimeoutSlot();
    void closeWhenFlushed();

    QSslSocket* m_socket = nullptr;
    QByteArray m_pendingBytes;
    // Handshake records count as encrypted bytes written too; the one-shot send closes only
    // after its own bytes went out.
    bool m_arePendingBytesSent = false;
    bool m_isClosing = false;
    QTimer m_connectTimer;

    // The configuration setCaCertFile made, for the whole process. Made on first use: a TLS
    // configuration built before the application object exists finds no TLS backend.
    static QSslConfiguration& s_sslConfig();
};
