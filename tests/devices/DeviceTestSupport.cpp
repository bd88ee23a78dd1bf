/*
 * Lets tests control and observe JACK from outside the code under test: it silences the audio
 * libraries, points this process at a server, lists ports with jack_lsp, and runs clients or a
 * whole jackd as child processes. The port list is the common yardstick: a client or server counts
 * as up when its ports appear, and a client as gone when they vanish. The destructors of the child
 * process classes call stop(), so a child lives no longer than its object.
 */
#include "DeviceTestSupport.h"

#include <csignal>
#include <functional>

#include <sys/types.h>

#include <QCoreApplication>
#include <QDebug>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QDir>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QThread>

#include <alsa/asoundlib.h>
#include <jack/jack.h>

namespace DeviceTest {

namespace {

// Used for a single wait on a client process and also for a whole polling loop, so one start() or
// stop() can take several times as long.
constexpr int kJackTimeoutMs = 10000;
constexpr int kServerTimeoutMs = 15000;
// A soak's or another test run's server frees its place within minutes.
constexpr int kServerPlaceWaitMs = 120000;
constexpr int kServerPlaceRetryMs = 1000;
constexpr int kPollIntervalMs = 50;

// An empty handler is needed because passing null to ALSA would bring back its default printing.
void alsaQuiet(const char*, int, const char*, int, const char*, ...)
{
}

void jackQuiet(const char*)
{
}

// Changes a copy of the environment for one child; selectServer() changes that of this process.
QProcessEnvironment jackClientEnvironment(const QString& server)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("JACK_DEFAULT_SERVER"), server);
    // A client must never start a server of its own when the fixture's one is missing.
    environment.insert(QStringLiteral("JACK_NO_START_SERVER"), QStringLiteral("1"));
    return environment;
}

// Checks once more after the deadline, so a condition that came true during the last sleep still
// counts. The condition itself may block, which adds to the total time.
bool waitFor(const std::function<bool()>& condition)
{
    const QDeadlineTimer deadline(kJackTimeoutMs);
    while (!deadline.hasExpired()) {
        if (condition()) {
            return true;
        }
        QThread::msleep(kPollIntervalMs);
    }
    return condition();
}

} // namespace

// The handlers apply to the whole process and stay installed.
void silenceAudioLibraries()
{
    snd_lib_error_set_handler(&alsaQuiet);
    jack_set_error_function(&jackQuiet);
    jack_set_info_function(&jackQuiet);
}

// Gives an empty string when the variable is not set, which callers take as "no server".
QString serverName(const char* environmentVariable)
{
    return qEnvironmentVariable(environmentVariable);
}

// Affects JACK clients opened afterwards in this process, not those already connected.
void selectServer(const QString& server)
{
    qputenv("JACK_DEFAULT_SERVER", server.toLocal8Bit());
    qputenv("JACK_NO_START_SERVER", "1");
}

// Matches from the start of the line: "RAVIX:" finds "RAVIX:in_1" but not "RAVIX-01:in_1". The
// result is also false when jack_lsp cannot be started or does not finish in time.
bool isPortListed(const QString& server, const QString& prefix)
{
    QProcess lsp;
    lsp.setProcessEnvironment(jackClientEnvironment(server));
    lsp.start(QStringLiteral("jack_lsp"), {QStringLiteral("-s"), server});
    if (!lsp.waitForFinished(kJackTimeoutMs)) {
        lsp.kill();
        lsp.waitForFinished();
        return false;
    }
    const QStringList ports = QString::fromLocal8Bit(lsp.readAllStandardOutput()).split(QLatin1Char('\n'));
    for (const QString& port : ports) {
        if (port.startsWith(prefix)) {
            return true;
        }
    }
    return false;
}

MetronomeClient::MetronomeClient(const QString& server, const QString& clientName)
    : m_server(server)
    , m_clientName(clientName)
{
    // jack_metro is given no server argument, so this environment alone decides where it connects.
    m_process.setProcessEnvironment(jackClientEnvironment(server));
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.setStandardOutputFile(QProcess::nullDevice());
}

MetronomeClient::~MetronomeClient()
{
    stop();
}

bool MetronomeClient::start()
{
    m_process.start(QStringLiteral("jack_metro"),
                    {QStringLiteral("-b"), QStringLiteral("120"), QStringLiteral("-n"), m_clientName});
    if (!m_process.waitForStarted(kJackTimeoutMs)) {
        return false;
    }
    const QString portPrefix = m_clientName + QLatin1Char(':');
    // A started process is not yet a JACK client; only its listed port shows that it has
    // connected.
    return waitFor([this, portPrefix] { return isPortListed(m_server, portPrefix); });
}

// Asks the process to end and kills it only after the timeout. It then waits for the ports to
// vanish, because the server may drop a client later than the process ends. True at once if
// nothing is running.
bool MetronomeClient::stop()
{
    if (m_process.state() == QProcess::NotRunning) {
        return true;
    }
    m_process.terminate();
    if (!m_process.waitForFinished(kJackTimeoutMs)) {
        m_process.kill();
        m_process.waitForFinished(kJackTimeoutMs);
    }
    const QString portPrefix = m_clientName + QLatin1Char(':');
    return waitFor([this, portPrefix] { return !isPortListed(m_server, portPrefix); });
}

PortClient::PortClient(const QString& server, const QString& clientName, int portCount)
    : m_server(server)
    , m_clientName(clientName)
    , m_portCount(portCount)
{
    m_process.setProcessEnvironment(jackClientEnvironment(server));
    // Only the error output is forwarded; standard output stays readable here because start()
    // waits for a line on it.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
}

PortClient::~PortClient()
{
    stop();
}

bool PortClient::start()
{
    const QString program = qEnvironmentVariable("RAVIX_JACK_PORT_CLIENT");
    if (program.isEmpty()) {
        return false;
    }
    m_process.start(program, {m_server, m_clientName, QString::number(m_portCount)});
    if (!m_process.waitForStarted(kJackTimeoutMs)) {
        return false;
    }
    const QDeadlineTimer deadline(kJackTimeoutMs);
    // Ends on a full line, on the end of the process or at the deadline. In the last two cases
    // readLine() does not yield "ready", so the comparison below covers them all.
    while (!m_process.canReadLine() && m_process.state() == QProcess::Running && !deadline.hasExpired()) {
        m_process.waitForReadyRead(kPollIntervalMs);
    }
    return m_process.readLine().trimmed() == "ready";
}

bool PortClient::stop()
{
    if (m_process.state() == QProcess::NotRunning) {
        return true;
    }
    // The end of its standard input is the client's signal to finish; killing it is the fallback.
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(kJackTimeoutMs)) {
        m_process.kill();
        m_process.waitForFinished(kJackTimeoutMs);
    }
    const QString portPrefix = m_clientName + QLatin1Char(':');
    return waitFor([this, portPrefix] { return !isPortListed(m_server, portPrefix); });
}

OwnJackServer::OwnJackServer(const QString& name)
    : m_name(name)
{
}

OwnJackServer::~OwnJackServer()
{
    stop();
}

QString OwnJackServer::name() const
{
    return m_name;
}

// Tries again only when jackd ended because too many servers were active, for up to two minutes
// from the first try. Any other failure returns false at once, with the output logged. If jackd
// merely failed to show its ports in time, it is still running then, until stop() or the
// destructor ends it.
bool OwnJackServer::start(int rate)
{
    QElapsedTimer sinceFirstTry;
    sinceFirstTry.start();
    while (true) {
        // Repeated for each try, so that files left by an earlier server of this name do not meet
        // the new one.
        removeFiles();
        m_output.clear();
        // Merged so that the refusal text is found whichever channel jackd prints it on.
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(QStringLiteral("jackd"),
                        {QStringLiteral("-n"), m_name, QStringLiteral("--no-realtime"), QStringLiteral("-d"),
                         QStringLiteral("dummy"), QStringLiteral("--rate"), QString::number(rate),
                         QStringLiteral("--period"), QStringLiteral("1024"), QStringLiteral("--capture"),
                         QStringLiteral("2"), QStringLiteral("--playback"), QStringLiteral("2")});
        if (!m_process.waitForStarted()) {
            return false;
        }
        const QDeadlineTimer deadline(kServerTimeoutMs);
        while (!deadline.hasExpired() && m_process.state() == QProcess::Running) {
            if (isPortListed(m_name, QStringLiteral("system:"))) {
                return true;
            }
            // QProcess learns of the end of jackd through the event loop; without this, state()
            // would stay Running and the loop would last until its deadline.
            QCoreApplication::processEvents(QEventLoop::AllEvents, kPollIntervalMs);
            QThread::msleep(kPollIntervalMs);
        }
        m_output = m_process.readAll();
        const bool isRefusedForPlace =
            m_process.state() == QProcess::NotRunning && m_output.contains("Too many servers already active");
        if (!isRefusedForPlace || sinceFirstTry.elapsed() > kServerPlaceWaitMs) {
            qWarning().noquote() << "jackd" << m_name << "did not come up:" << report();
            return false;
        }
        QThread::msleep(kServerPlaceRetryMs);
    }
}

// Reading empties the process buffer, so output returned here is not repeated by the next call,
// except for what start() kept in m_output.
QString OwnJackServer::report()
{
    QString text = QString::fromLocal8Bit(m_output + m_process.readAll());
    if (m_process.state() == QProcess::NotRunning) {
        text += QStringLiteral("[jackd ended, exit code %1]").arg(m_process.exitCode());
    }
    return text;
}

// Ends the server without giving it a chance to tidy up, so its files are removed here. False also
// when no process was running.
bool OwnJackServer::kill()
{
    m_process.kill();
    const bool isGone = m_process.waitForFinished(kServerTimeoutMs);
    removeFiles();
    return isGone;
}

// Freezes jackd without ending it, so the process exists but no longer answers. The leading ::
// selects the system call instead of the member kill().
void OwnJackServer::pause()
{
    ::kill(static_cast<pid_t>(m_process.processId()), SIGSTOP);
}

void OwnJackServer::resume()
{
    ::kill(static_cast<pid_t>(m_process.processId()), SIGCONT);
}

void OwnJackServer::stop()
{
    if (m_process.state() == QProcess::NotRunning) {
        return;
    }
    // A process halted by pause() would not act on the terminate request until it is continued.
    // For a running one this changes nothing.
    resume();
    m_process.terminate();
    if (!m_process.waitForFinished(kServerTimeoutMs)) {
        m_process.kill();
        m_process.waitForFinished();
    }
    removeFiles();
}

void OwnJackServer::removeFiles()
{
    const QDir shm(QStringLiteral("/dev/shm"));
    // For a server named "abc" the patterns are "jack_abc_*" and "jack_sem.*_abc_*". QDir::System
    // is needed because sockets and pipes are otherwise left out of the listing.
    const QStringList files =
        shm.entryList({QStringLiteral("jack_%1_*").arg(m_name), QStringLiteral("jack_sem.*_%1_*").arg(m_name)},
                      QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& file : files) {
        const QFileInfo info(shm.filePath(file));
        info.isDir() ? QDir(info.filePath()).removeRecursively() : QFile::remove(info.filePath());
    }
}

} // namespace DeviceTest
