#pragma once

#include <QMap>
#include <QString>
#include <QTemporaryDir>

namespace RavixTest {

// A server of the streaming tests, started and stopped through tests/services/stream-services.sh
// (path in RAVIX_STREAM_SERVICES): an icecast2 of the test's own (to pause, stop or cut it) or
// the python3 peer in one of its modes. Also reads the shared icecast2 of the CTest fixture
// (RAVIX_ICECAST_ENV). Values are those of the service's service.env file.
class StreamService
{
public:
    StreamService();
    // Stops a service this object started.
    ~StreamService();

    StreamService(const StreamService&) = delete;
    StreamService& operator=(const StreamService&) = delete;

    // The certificate folder comes from RAVIX_TEST_CERTIFICATE_DIR. Both wait until the
    // service answers (bounded by the script) and return false with errorText() when it fails.
    // A port given takes over one a peer held before.
    bool startIcecast(int port = 0);
    // A peer listens on 127.0.0.1 unless another loopback address, such as "::1", is given.
    bool startPeer(const QString& mode, const QString& host = QString());
    bool stop();
    // Runs the icecast2 of startIcecast() again on the same ports, after the test ended it by
    // its process id; pid() is then the new one.
    bool restartIcecast();
    // The fixture's shared icecast2.
    bool readShared();

    QString value(const QString& key) const;
    int intValue(const QString& key) const;
    qint64 pid() const { return value(QStringLiteral("SERVICE_PID")).toLongLong(); }
    // Whether the service's process still runs (neither ended nor a zombie): what a test names
    // when the server did not answer.
    bool isRunning() const;
    QString errorText() const { return m_errorText; }
    // Connections the peer accepted so far.
    int peerConnectionCount() const;

private:
    bool run(const QStringList& arguments);
    bool readEnvironmentFile(const QString& path);

    QTemporaryDir m_stateDir;
    bool m_isStarted = false;
    QMap<QString, QString> m_values;
    QString m_errorText;
};

} // namespace RavixTest
