/*
 * Runs jack_simple_client as a child process and does all port work through jackd2's command-line
 * tools, so the test process needs no JACK client of its own. start() returns once the tone's
 * output ports are listed, which joinPortAudioInputs() needs, as it looks up both sides afresh and
 * pairs them. Each tool run is bounded by a timeout and killed when it passes.
 */
#include "JackTone.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcessEnvironment>
#include <QStringList>
#include <QThread>

namespace EngineTest {

namespace {

constexpr int kJackTimeoutMs = 10000;
constexpr int kPollIntervalMs = 50;

QProcessEnvironment jackEnvironment(const QString& server)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("JACK_DEFAULT_SERVER"), server);
    // Keeps the JACK library from launching a server itself when the named one is not running.
    environment.insert(QStringLiteral("JACK_NO_START_SERVER"), QStringLiteral("1"));
    return environment;
}

// jack_lsp with port directions: each port line is followed by its "properties:" line.
QStringList ports(const QString& server, const QString& clientPrefix, const QString& direction)
{
    QProcess lsp;
    lsp.setProcessEnvironment(jackEnvironment(server));
    lsp.start(QStringLiteral("jack_lsp"), {QStringLiteral("-s"), server, QStringLiteral("-p")});
    if (!lsp.waitForFinished(kJackTimeoutMs)) {
        lsp.kill();
        lsp.waitForFinished();
        return {};
    }
    const QStringList lines = QString::fromLocal8Bit(lsp.readAllStandardOutput()).split(QLatin1Char('\n'));
    QStringList found;
    // Stops one line short of the end because each match also reads the line after it.
    for (int i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i].startsWith(clientPrefix) && lines[i + 1].contains(QStringLiteral("properties:"))
            && lines[i + 1].contains(direction + QLatin1Char(','))) {
            found.append(lines[i].trimmed());
        }
    }
    return found;
}

bool runJack(const QString& server, const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setProcessEnvironment(jackEnvironment(server));
    process.start(program, arguments);
    if (!process.waitForFinished(kJackTimeoutMs)) {
        process.kill();
        process.waitForFinished();
        return false;
    }
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace

JackTone::JackTone(const QString& server)
    : m_server(server)
    , m_clientName(QStringLiteral("ravixtone%1").arg(QCoreApplication::applicationPid()))
{
    // The environment must be set before start(), as a running process keeps the one it was given.
    m_process.setProcessEnvironment(jackEnvironment(server));
    m_process.setStandardOutputFile(QProcess::nullDevice());
    m_process.setStandardErrorFile(QProcess::nullDevice());
}

JackTone::~JackTone()
{
    stop();
}

bool JackTone::start()
{
    m_process.start(QStringLiteral("jack_simple_client"), {m_clientName, m_server});
    if (!m_process.waitForStarted(kJackTimeoutMs)) {
        return false;
    }
    // A started process has not registered its ports yet, so they are polled for, with a time
    // limit of their own.
    const QDeadlineTimer deadline(kJackTimeoutMs);
    while (!deadline.hasExpired()) {
        // The colon ends the client name: without it "ravixtone12" would also match the ports of
        // "ravixtone123".
        if (!ports(m_server, m_clientName + QLatin1Char(':'), QStringLiteral("output")).isEmpty()) {
            return true;
        }
        QThread::msleep(kPollIntervalMs);
    }
    return false;
}

bool JackTone::joinPortAudioInputs()
{
    const QStringList tone = ports(m_server, m_clientName + QLatin1Char(':'), QStringLiteral("output"));
    const QStringList inputs = ports(m_server, QStringLiteral("PortAudio"), QStringLiteral("input"));
    bool isJoined = false;
    for (int i = 0; i < inputs.size() && !tone.isEmpty(); ++i) {
        // The outputs are reused in turn: with two outputs, inputs 0, 1 and 2 get outputs 0, 1 and
        // 0. runJack stands before the || so that an earlier success does not skip the remaining
        // connections.
        isJoined = runJack(m_server, QStringLiteral("jack_connect"), {tone.at(i % tone.size()), inputs.at(i)})
            || isJoined;
    }
    return isJoined;
}

void JackTone::stop()
{
    if (m_process.state() == QProcess::NotRunning) {
        return;
    }
    m_process.terminate();
    if (!m_process.waitForFinished(kJackTimeoutMs)) {
        m_process.kill();
        m_process.waitForFinished(kJackTimeoutMs);
    }
}

} // namespace EngineTest
