#include <QFile>
#include <QSignalSpy>
#include <QSslSocket>
#include <QTest>
#include <QUuid>

#include "RavixTest.h"
#include "StreamService.h"
#include "streaming/SSLClient.h"

// The process-wide CA file of the TLS client. It changes the default TLS configuration of the
// whole process, which is why it has an executable of its own.
class SSLClientCaFileTest : public QObject
{
    Q_OBJECT

private slots:
    void caFileTrustsServerForLaterClients();
};

// Also pins the one-shot send over TLS: it used to close on the first handshake record, unsent.
void SSLClientCaFileTest::caFileTrustsServerForLaterClients()
{
    RavixTest::StreamService icecast;
    QVERIFY2(icecast.readShared(), qPrintable(icecast.errorText()));
    const QString certificate = qEnvironmentVariable("RAVIX_TEST_CERTIFICATE_DIR") + QStringLiteral("/selfsigned.pem");
    QCOMPARE(SSLClient::setCaCertFile(certificate), SSLClient::NoError);

    const QString marker = QUuid::createUuid().toString(QUuid::WithoutBraces);
    SSLClient client;
    QSignalSpy sslErrors(client.socket(), &QSslSocket::sslErrors);
    QSignalSpy disconnected(client.socket(), &QSslSocket::disconnected);
    const QByteArray request =
        QStringLiteral("GET /status-json.xsl HTTP/1.0\r\nHost: 127.0.0.1\r\nUser-Agent: %1\r\n\r\n").arg(marker).toUtf8();
    client.connectAndSend(QStringLiteral("127.0.0.1"), quint16(icecast.intValue(QStringLiteral("ICECAST_TLS_PORT"))),
                          request);
    QVERIFY(disconnected.wait(5000));
    QCOMPARE(sslErrors.count(), 0);
    const QString logPath = icecast.value(QStringLiteral("ICECAST_LOG_DIR")) + QStringLiteral("/access.log");
    const auto isLogged = [&] {
        QFile log(logPath);
        return log.open(QIODevice::ReadOnly) && log.readAll().contains(marker.toUtf8());
    };
    QTRY_VERIFY_WITH_TIMEOUT(isLogged(), 5000);
}

RAVIX_TEST_GUILESS_MAIN(SSLClientCaFileTest)
#include "SSLClientCaFileTest.moc"
