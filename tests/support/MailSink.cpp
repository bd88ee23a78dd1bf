/*
 * Starts and stops mail sinks through a bash script and reads what they leave on disk. A sink's
 * settings come from a file of KEY=value lines, which readFile() turns into a MailSink. The
 * messages come from its spool folder, where each .json record is paired with the .eml file of the
 * same number. Nothing is cached: messages() and waitForMessages() list the folder anew on each
 * call.
 */
#include "MailSink.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QTest>

#include <algorithm>

namespace RavixTest {

namespace {

constexpr int kScriptTimeoutMs = 60000;

bool runScript(const QStringList& arguments)
{
    QProcess script;
    script.setProcessChannelMode(QProcess::ForwardedChannels);
    script.start(QStringLiteral("/bin/bash"), QStringList{qEnvironmentVariable("RAVIX_MAIL_SERVICES")} + arguments);
    // False for a script that could not be started as well as for one that ran out of time. The
    // second wait lets the killed process end before the QProcess is destroyed.
    if (!script.waitForFinished(kScriptTimeoutMs)) {
        script.kill();
        script.waitForFinished();
        return false;
    }
    // The exit code means something only after a normal exit, so a crashed script is ruled out
    // first.
    return script.exitStatus() == QProcess::NormalExit && script.exitCode() == 0;
}

MailSink readFile(const QString& path)
{
    MailSink sink;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return sink;
    }
    for (const QByteArray& line : file.readAll().split('\n')) {
        // Only the first equals sign separates, so a value may hold more of them:
        // "MAIL_PASSWORD=a=b" gives "a=b". Lines without one, such as the empty piece after the
        // last newline, are skipped.
        const int equals = line.indexOf('=');
        if (equals < 0) {
            continue;
        }
        const QByteArray key = line.left(equals);
        const QString value = QString::fromUtf8(line.mid(equals + 1));
        if (key == "MAIL_HOST") {
            sink.host = value;
        } else if (key == "MAIL_PORT") {
            sink.port = value.toInt();
        } else if (key == "MAIL_SPOOL") {
            sink.spool = value;
        } else if (key == "MAIL_USER") {
            sink.user = value;
        } else if (key == "MAIL_PASSWORD") {
            sink.password = value;
        } else if (key == "MAIL_CERTIFICATE") {
            sink.certificate = value;
        }
    }
    return sink;
}

} // namespace

MailSink MailSink::read(const char* variable)
{
    return readFile(qEnvironmentVariable(variable));
}

MailSink MailSink::startTls(const QString& stateDir, const QString& certificateName)
{
    if (!runScript({QStringLiteral("start"), stateDir, QStringLiteral("tls"),
                    qEnvironmentVariable("RAVIX_TEST_CERTIFICATE_DIR"), certificateName})) {
        return MailSink();
    }
    MailSink sink = readFile(stateDir + QStringLiteral("/service.env"));
    // The settings file does not supply this folder. stop() runs the script only when it is set,
    // and otherwise reports success without doing anything.
    sink.stateDir = stateDir;
    return sink;
}

bool MailSink::stop() const
{
    return stateDir.isEmpty() || runScript({QStringLiteral("stop"), stateDir});
}

QList<MailSink::Message> MailSink::messages() const
{
    QList<Message> result;
    const QDir folder(spool);
    QStringList records = folder.entryList({QStringLiteral("*.json")}, QDir::Files);
    // Sorted by number, since by name 10.json would come before 2.json.
    std::sort(records.begin(), records.end(), [](const QString& a, const QString& b) {
        return a.section('.', 0, 0).toInt() < b.section('.', 0, 0).toInt();
    });
    for (const QString& name : records) {
        Message message;
        QFile record(folder.filePath(name));
        QFile bytes(folder.filePath(name.section('.', 0, 0) + QStringLiteral(".eml")));
        if (record.open(QIODevice::ReadOnly) && bytes.open(QIODevice::ReadOnly)) {
            message.record = QJsonDocument::fromJson(record.readAll()).object();
            message.bytes = bytes.readAll();
        }
        // Appended even when one of the two files could not be opened, so the list keeps one entry
        // per record, then with empty contents.
        result.append(message);
    }
    return result;
}

bool MailSink::waitForMessages(int count, int polls, int pollMs) const
{
    const QDir folder(spool);
    for (int i = 0; i < polls; ++i) {
        if (folder.entryList({QStringLiteral("*.json")}, QDir::Files).size() >= count) {
            return true;
        }
        // Runs the event loop while waiting, so a client on this thread can go on sending. With
        // 100 polls of 50 ms the wait gives up after about 5 s.
        QTest::qWait(pollMs);
    }
    return false;
}

void MailSink::clear() const
{
    if (spool.isEmpty()) {
        return;
    }
    QDir folder(spool);
    for (const QString& name : folder.entryList(QDir::Files)) {
        folder.remove(name);
    }
}

} // namespace RavixTest
