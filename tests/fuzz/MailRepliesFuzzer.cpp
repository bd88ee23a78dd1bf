// The SMTP server's replies as the mail sender reads them: a server on the loopback sends
// the bytes, whatever the sender says, and closes; the sender runs its whole dialogue
// against them with the protocol trace on.

#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "FuzzSupport.h"
#include "services/SendMail.h"

namespace {

constexpr int kDrainTimeoutMs = 2000;

int openListener(int* port)
{
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0
        || listen(listener, 1) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return -1;
    }
    *port = ntohs(address.sin_port);
    return listener;
}

// One connection: the replies go out at once, then the server reads (and ignores) what the
// sender writes until it gives up, so the sender never meets a reset instead of the bytes.
void serveOnce(int listener, QByteArray replies)
{
    const int connection = accept(listener, nullptr, nullptr);
    if (connection < 0) {
        return;
    }
    for (qsizetype sent = 0; sent < replies.size();) {
        const ssize_t written = send(connection, replies.constData() + sent, size_t(replies.size() - sent), MSG_NOSIGNAL);
        if (written <= 0) {
            break;
        }
        sent += written;
    }
    shutdown(connection, SHUT_WR);
    char sink[4096];
    pollfd wait{connection, POLLIN, 0};
    while (poll(&wait, 1, kDrainTimeoutMs) > 0 && recv(connection, sink, sizeof sink, 0) > 0) {
    }
    close(connection);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzSupport::setUp();
    static int port = 0;
    static const int listener = openListener(&port);
    RAVIX_FUZZ_CHECK(listener >= 0);

    std::thread server(serveOnce, listener, QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    SendMail mail;
    mail.setServer(QStringLiteral("127.0.0.1"), port);
    mail.setCredentials(QStringLiteral("station"), QStringLiteral("fuzz-password"));
    mail.setUseTLS(false);
    mail.setFrom(QStringLiteral("station@example.org"));
    mail.setTo({QStringLiteral("studio@example.org")});
    mail.setSubject(QStringLiteral("Stream down"));
    mail.setBody(QStringLiteral("The stream went down."));
    mail.setVerbose(true);
    mail.send();
    server.join();
    RAVIX_FUZZ_CHECK(!mail.getLastErrorMessage().contains(QStringLiteral("fuzz-password")));
    return 0;
}
