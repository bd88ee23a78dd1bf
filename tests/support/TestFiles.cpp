/*
 * Small helpers with which tests read and write files, run outside tools and search a request log.
 * Failure comes back in the result (empty bytes, false, a null string), and sqlite() builds on
 * runTool(), relying on null meaning failure and empty meaning no output.
 */
#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>

#include <unistd.h>

namespace {

constexpr int kToolTimeoutMs = 60000;

} // namespace

namespace RavixTest {

bool isRoot()
{
    return ::geteuid() == 0;
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString readTextFile(const QString& path)
{
    return QString::fromUtf8(readFile(path));
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QString runTool(const QString& program, const QStringList& arguments, QString* errorText)
{
    QProcess process;
    process.start(program, arguments);
    const bool isFinished = process.waitForFinished(kToolTimeoutMs);
    // Filled after success too, so callers judge by the returned string and not by this text.
    if (errorText != nullptr) {
        *errorText = QString::fromUtf8(process.readAllStandardError()) + process.errorString();
    }
    // Also reached when the tool never started or ran out of time; one still running is killed and
    // reaped before its QProcess is destroyed.
    if (!isFinished || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        process.kill();
        process.waitForFinished(kToolTimeoutMs);
        return QString();
    }
    QString output = QString::fromUtf8(process.readAllStandardOutput());
    // A successful tool that prints nothing must not look like a failure, so null becomes empty.
    return output.isNull() ? QStringLiteral("") : output;
}

QString sqlite(const QString& database, const QString& sql)
{
    QString errorText;
    const QString output = runTool(QStringLiteral("sqlite3"), {database, sql}, &errorText);
    if (output.isNull()) {
        return QStringLiteral("sqlite3 failed: ") + errorText;
    }
    return output.trimmed();
}

QList<QJsonObject> webRequests(const QString& logPath, const QString& path)
{
    QList<QJsonObject> found;
    QFile log(logPath);
    if (!log.open(QIODevice::ReadOnly)) {
        return found;
    }
    while (!log.atEnd()) {
        // A line that is not a JSON object gives an empty record, which cannot match a non-empty
        // path.
        const QJsonObject record = QJsonDocument::fromJson(log.readLine()).object();
        if (record.value(QStringLiteral("path")).toString() == path) {
            found.append(record);
        }
    }
    return found;
}

} // namespace RavixTest
