#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include "EngineTestSupport.h"

// What the remote-control tests ask from outside the program: a tool run while the event loop
// keeps going, a status client over UDP as an automation system runs one, and the mounts the
// shared icecast2 lists. GUI thread.
namespace RemoteTest {

constexpr int kToolTimeoutMs = 10000;

// One datagram, then at most 5 s for the answer; "TIMEOUT" when none came.
constexpr char kUdpClientScript[] = R"(import socket, sys
client = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
client.settimeout(5)
client.sendto(sys.argv[2].encode('utf-8'), ('127.0.0.1', int(sys.argv[1])))
try:
    sys.stdout.buffer.write(client.recv(65536))
except socket.timeout:
    sys.stdout.write('TIMEOUT')
)";

// The tool's standard output; empty when it did not end in time. The event loop keeps running
// meanwhile, so the child's output is read and it never stops on a full pipe. A display, when
// given, is the tool's DISPLAY.
inline QByteArray runTool(const QString& program, const QStringList& arguments, const QString& display = QString())
{
    QProcess process;
    if (!display.isEmpty()) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), display);
        process.setProcessEnvironment(environment);
    }
    process.start(program, arguments);
    if (!process.waitForStarted(kToolTimeoutMs) ||
        !EngineTest::waitFor([&] { return process.state() == QProcess::NotRunning; }, kToolTimeoutMs)) {
        process.kill();
        process.waitForFinished();
        return QByteArray();
    }
    return process.readAllStandardOutput();
}

// The answer of the command server on 127.0.0.1:port to one command.
inline QByteArray askOverUdp(int port, const QString& command)
{
    return runTool(QStringLiteral("/usr/bin/python3"),
                   {QStringLiteral("-c"), QString::fromLatin1(kUdpClientScript), QString::number(port), command});
}

// The mount points icecast2 on 127.0.0.1:port lists in status-json.xsl.
inline QStringList listedMounts(int port)
{
    const QByteArray page = runTool(QStringLiteral("curl"), {QStringLiteral("-s"),
                                                             QStringLiteral("http://127.0.0.1:%1/status-json.xsl").arg(port)});
    // One source comes as an object, several as an array.
    const QJsonValue sources = QJsonDocument::fromJson(page)
                                   .object()
                                   .value(QStringLiteral("icestats"))
                                   .toObject()
                                   .value(QStringLiteral("source"));
    const QJsonArray list = sources.isArray() ? sources.toArray() : QJsonArray{sources};
    QStringList mounts;
    for (const QJsonValue& source : list) {
        const QString url = source.toObject().value(QStringLiteral("listenurl")).toString();
        if (!url.isEmpty()) {
            mounts.append(url.mid(url.lastIndexOf(QLatin1Char('/'))));
        }
    }
    return mounts;
}

} // namespace RemoteTest
