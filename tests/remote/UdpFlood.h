#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>

// A local process that sends one datagram to 127.0.0.1 as fast as it can for a given time and
// never reads the answers: the flood a misbehaving automation client makes.
namespace RemoteTest {

constexpr char kUdpFloodScript[] = R"(import socket, sys, time
sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
target = ('127.0.0.1', int(sys.argv[1]))
payload = sys.argv[2].encode()
end = time.monotonic() + float(sys.argv[3])
print('ready', flush=True)
while time.monotonic() < end:
    for _ in range(200):
        sender.sendto(payload, target)
)";

// Starts the flood; true once the sender runs. It ends by itself after floodSeconds.
inline bool startUdpFlood(QProcess& process, int port, const QByteArray& payload, double floodSeconds)
{
    process.setProgram(QStringLiteral("/usr/bin/python3"));
    process.setArguments({QStringLiteral("-c"), QString::fromLatin1(kUdpFloodScript), QString::number(port),
                          QString::fromLatin1(payload), QString::number(floodSeconds)});
    process.start();
    // python3 can take seconds to start on a busy machine.
    return process.waitForReadyRead(30000);
}

} // namespace RemoteTest
