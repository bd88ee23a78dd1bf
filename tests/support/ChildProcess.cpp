/*
 * Runs the test's own executable as a child and gathers its two output streams in growing buffers.
 * Reading goes through collect(), called by the ready-read signals while an event loop runs and
 * directly by the methods that wait. Each event query parses the whole standard output buffer
 * anew, so it sees only what has been collected so far.
 */
#include "ChildProcess.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcessEnvironment>

#include "ChildEvents.h"

namespace RavixTest {

namespace {

constexpr int kReadPollMs = 50;

} // namespace

ChildProcess::ChildProcess(const QString& workingDirectory, const QStringList& arguments,
                           const EnvironmentChanges& changes, const std::function<void()>& childSetup)
{
    // Must be set before start(), like the environment and the folder below.
    if (childSetup) {
        m_process.setChildProcessModifier(childSetup);
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const auto& [name, value] : changes) {
        // Null and empty differ: an empty but non-null string keeps the variable, with no value.
        if (value.isNull()) {
            environment.remove(name);
        } else {
            environment.insert(name, value);
        }
    }
    // A child that runs for long writes more than a pipe holds: it would stop at its next
    // write while the test waits for it, unless the output is read whenever the loop runs.
    QObject::connect(&m_process, &QProcess::readyReadStandardOutput, &m_process, [this] { collect(); });
    QObject::connect(&m_process, &QProcess::readyReadStandardError, &m_process, [this] { collect(); });
    m_process.setProcessEnvironment(environment);
    m_process.setWorkingDirectory(workingDirectory);
    m_process.start(QCoreApplication::applicationFilePath(), arguments);
}

ChildProcess::~ChildProcess()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(kTimeoutMs);
    }
}

bool ChildProcess::waitForEvent(const QString& name)
{
    const QDeadlineTimer deadline(kTimeoutMs);
    while (!deadline.hasExpired()) {
        // Output is searched before the state is checked, so an event printed just before the
        // child ended is still found.
        collect();
        if (!findEvent(events(), name).isEmpty()) {
            return true;
        }
        if (m_process.state() == QProcess::NotRunning) {
            return false;
        }
        // Waits in slices of at most 50 ms, so that the deadline and the state are looked at
        // again.
        m_process.waitForReadyRead(kReadPollMs);
    }
    return false;
}

bool ChildProcess::finish(int timeoutMs)
{
    const bool hasFinished = m_process.waitForFinished(timeoutMs);
    collect();
    return hasFinished && m_process.exitStatus() == QProcess::NormalExit;
}

void ChildProcess::kill()
{
    m_process.kill();
    m_process.waitForFinished(kTimeoutMs);
}

void ChildProcess::closeStandardOutput()
{
    // Saves what has already arrived before the channel is closed.
    collect();
    m_process.closeReadChannel(QProcess::StandardOutput);
}

QList<QJsonObject> ChildProcess::events() const
{
    return parseEvents(m_standardOutput);
}

QJsonObject ChildProcess::event(const QString& name) const
{
    return findEvent(events(), name);
}

QList<QJsonObject> ChildProcess::dialogs() const
{
    return findEvents(events(), QStringLiteral("dialog"));
}

void ChildProcess::collect()
{
    m_standardOutput += m_process.readAllStandardOutput();
    m_standardError += m_process.readAllStandardError();
}

} // namespace RavixTest
