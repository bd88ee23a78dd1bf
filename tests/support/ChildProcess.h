#pragma once

#include <functional>
#include <utility>

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace RavixTest {

// Environment changes for one child: a null value removes the variable.
using EnvironmentChanges = QList<std::pair<QString, QString>>;

// One run of the test's own executable as a child process that reports event lines
// (ChildEvents.h), started in the given working folder; killed when still running at the end.
// Every wait is bounded by kTimeoutMs.
class ChildProcess
{
public:
    static constexpr int kTimeoutMs = 30000;

    // childSetup runs in the child between fork and exec (limits, signal dispositions).
    ChildProcess(const QString& workingDirectory, const QStringList& arguments, const EnvironmentChanges& changes = {},
                 const std::function<void()>& childSetup = {});
    ~ChildProcess();

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Waits for an event line of that name; false when the child ends or time runs out first.
    bool waitForEvent(const QString& name);
    // Waits for the end; true when the child ended by itself, not by a signal.
    bool finish(int timeoutMs = kTimeoutMs);
    void kill();
    // What "| head" does once it has read enough: the program's next write finds no reader.
    void closeStandardOutput();

    int exitCode() const { return m_process.exitCode(); }
    qint64 processId() const { return m_process.processId(); }
    QByteArray standardOutput() const { return m_standardOutput; }
    QString standardError() const { return QString::fromUtf8(m_standardError); }
    QList<QJsonObject> events() const;
    QJsonObject event(const QString& name) const;
    QList<QJsonObject> dialogs() const;

private:
    void collect();

    QProcess m_process;
    QByteArray m_standardOutput;
    QByteArray m_standardError;
};

} // namespace RavixTest
