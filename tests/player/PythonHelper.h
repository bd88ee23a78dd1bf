#pragma once

#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace PlayerTest {

// A python3 helper on the side: holds a write lock on a database, or listens on a port.
class PythonHelper
{
public:
    // Starts the script and waits for its first line; empty when it did not come.
    QString start(const QString& script, const QStringList& arguments)
    {
        m_process.setProgram(QStringLiteral("/usr/bin/python3"));
        m_process.setArguments(QStringList{QStringLiteral("-c"), script} + arguments);
        m_process.start();
        if (!m_process.waitForStarted(10000)) {
            return {};
        }
        QElapsedTimer clock;
        clock.start();
        while (!m_process.canReadLine() && clock.elapsed() < 10000) {
            m_process.waitForReadyRead(200);
        }
        return QString::fromUtf8(m_process.readLine()).trimmed();
    }
    // Ends it by closing its input (killed by its id when it does not go) and answers the rest
    // of its output.
    QString stop()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
        return QString::fromUtf8(m_process.readAll());
    }
    ~PythonHelper()
    {
        if (m_process.state() != QProcess::NotRunning) {
            stop();
        }
    }

private:
    QProcess m_process;
};

const QString kExclusiveLockScript = QStringLiteral(
    "import sqlite3, sys\n"
    "c = sqlite3.connect(sys.argv[1], isolation_level=None, timeout=10)\n"
    "c.execute('BEGIN EXCLUSIVE')\n"
    "print('locked', flush=True)\n"
    "sys.stdin.read()\n");

// Another writer in the middle of its transaction: reads get through, writes are refused.
const QString kWriterLockScript = QStringLiteral(
    "import sqlite3, sys\n"
    "c = sqlite3.connect(sys.argv[1], isolation_level=None, timeout=10)\n"
    "c.execute('BEGIN IMMEDIATE')\n"
    "print('locked', flush=True)\n"
    "sys.stdin.read()\n");

// A reader in the middle of its transaction: writes get through, but no commit until it ends.
const QString kSharedLockScript = QStringLiteral(
    "import sqlite3, sys\n"
    "c = sqlite3.connect(sys.argv[1], isolation_level=None, timeout=10)\n"
    "c.execute('BEGIN')\n"
    "c.execute('SELECT count(*) FROM tracks').fetchall()\n"
    "print('locked', flush=True)\n"
    "sys.stdin.read()\n");

} // namespace PlayerTest
