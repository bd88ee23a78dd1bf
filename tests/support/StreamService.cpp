#include "StreamService.h"

#include <QDir>
#include <QFile>
#include <QProcess>

namespace RavixTest {

namespace {

// The script's own waits are bounded: up to three starts of 30 s readiness each, with a stop
// of 15 s at most after a failed one. Cut short before that, a loaded machine's slow start was
// reported as failed while the icecast2 it had begun went on running, with no watchdog yet.
const int kScriptTimeoutMs = 180000;
// A stop is a TERM, 10 s for it to act, then a KILL.
const int kStopTimeoutMs = 30000;

} // namespace

StreamService::StreamService()
    : m_stateDir(QDir::tempPath() + QStringLiteral("/ravix-stream-service-XXXXXX"))
{
}

StreamService::~StreamService()
{
    if (m_isStarted) {
        stop();
    }
}

bool StreamService::startIcecast(int port)
{
    const QString certificates = qEnvironmentVariable("RAVIX_TEST_CERTIFICATE_DIR");
    QStringList arguments{QStringLiteral("start"), m_stateDir.path(), QStringLiteral("icecast"), certificates};
    if (port > 0) {
        arguments << QString::number(port);
    }
    if (!run(arguments)) {
        return false;
    }
    m_isStarted = true;
    return readEnvironmentFile(m_stateDir.filePath(QStringLiteral("service.env")));
}

bool StreamService::startPeer(const QString& mode, const QString& host)
{
    const QString certificates = qEnvironmentVariable("RAVIX_TEST_CERTIFICATE_DIR");
    if (!run({QStringLiteral("start"), m_stateDir.path(), QStringLiteral("peer"), mode, certificates, host})) {
        return false;
    }
    m_isStarted = true;
    return readEnvironmentFile(m_stateDir.filePath(QStringLiteral("service.env")));
}

bool StreamService::stop()
{
    m_isStarted = false;
    return run({QStringLiteral("stop"), m_stateDir.path()});
}

bool StreamService::restartIcecast()
{
    if (!run({QStringLiteral("restart"), m_stateDir.path()})) {
        return false;
    }
    return readEnvironmentFile(m_stateDir.filePath(QStringLiteral("service.env")));
}

bool StreamService::readShared()
{
    const QString path = qEnvironmentVariable("RAVIX_ICECAST_ENV");
    if (path.isEmpty()) {
        m_errorText = QStringLiteral("RAVIX_ICECAST_ENV is not set; run through ctest so the icecast2 fixture starts");
        return false;
    }
    return readEnvironmentFile(path);
}

QString StreamService::value(const QString& key) const
{
    return m_values.value(key);
}

int StreamService::intValue(const QString& key) const
{
    return m_values.value(key).toInt();
}

bool StreamService::isRunning() const
{
    if (pid() <= 0) {
        return false;
    }
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid()));
    if (!stat.open(QIODevice::ReadOnly)) {
        return false;
    }
    // "pid (name) state ...": the name may hold blanks and parentheses, the state follows the last ")".
    const QByteArray line = stat.readAll();
    const qsizetype nameEnd = line.lastIndexOf(") ");
    return nameEnd >= 0 && line.size() > nameEnd + 2 && line.at(nameEnd + 2) != 'Z';
}

int StreamService::peerConnectionCount() const
{
    QFile file(value(QStringLiteral("PEER_CONNECTIONS_FILE")));
    if (!file.open(QIODevice::ReadOnly)) {
        return -1;
    }
    return file.readAll().count('\n');
}

bool StreamService::run(const QStringList& arguments)
{
    const QString script = qEnvironmentVariable("RAVIX_STREAM_SERVICES");
    if (script.isEmpty() || !m_stateDir.isValid()) {
        m_errorText = QStringLiteral("RAVIX_STREAM_SERVICES is not set or no state folder");
        return false;
    }
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("/bin/bash"), QStringList{script} + arguments);
    const bool isFinished = process.waitForFinished(kScriptTimeoutMs);
    if (isFinished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0) {
        return true;
    }
    process.kill();
    process.waitForFinished(1000);
    m_errorText = QString::fromLocal8Bit(process.readAll());
    if (!isFinished && arguments.value(0) != QStringLiteral("stop")) {
        // The killed script leaves the server it was starting behind; its state folder names it.
        QProcess stop;
        stop.start(QStringLiteral("/bin/bash"), {script, QStringLiteral("stop"), m_stateDir.path()});
        stop.waitForFinished(kStopTimeoutMs);
        m_errorText += QStringLiteral("\n(the script did not end within %1 s)").arg(kScriptTimeoutMs / 1000);
    }
    return false;
}

bool StreamService::readEnvironmentFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        m_errorText = QStringLiteral("Cannot read %1").arg(path);
        return false;
    }
    m_values.clear();
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray& line : lines) {
        const int equals = line.indexOf('=');
        if (equals > 0) {
            m_values.insert(QString::fromUtf8(line.left(equals)), QString::fromUtf8(line.mid(equals + 1)));
        }
    }
    return true;
}

} // namespace RavixTest
