// Remote commands from outside: the input's datagrams, sent over loopback to the UDP command
// server in "Local only" or "Network" mode, read by the server as it reads any client's. Every
// datagram gets exactly one answer, only registered words reach the handler, word and
// parameter give back the decoded text, and what the log would carry of them holds no
// control character.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QUdpSocket>

#include "FuzzSupport.h"
#include "core/SettingsManager.h"
#include "core/Util.h"
#include "remote/NetworkCommandServer.h"

namespace {

constexpr int kAnswerWaitMs = 2000;
constexpr int kMaxDatagrams = 40;

bool isLogSafe(const QString& text)
{
    for (const QChar character : text) {
        const char16_t code = character.unicode();
        if (code < 0x20 || (code >= 0x7f && code < 0xa0) || code == 0x2028 || code == 0x2029) {
            return false;
        }
    }
    // Each character escaped takes at most six, and one more for the mark of a cut.
    return text.size() <= Util::kLogTextLimit * 6 + 1;
}

int freePort()
{
    QUdpSocket probe;
    return probe.bind(QHostAddress::Any, 0) ? probe.localPort() : 0;
}

struct Handled {
    QString word;
    QString parameter;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzSupport::setUp();
    static NetworkCommandServer* server = [] {
        auto* made = new NetworkCommandServer;
        for (const char* word : {"CONNECT STATION", "SET SONG TITLE", "SET GAIN"}) {
            made->registerCommand(QString::fromLatin1(word), true);
        }
        for (const char* word : {"GET STATUS", "GET STATUS V1", "QUIT"}) {
            made->registerCommand(QString::fromLatin1(word), false);
        }
        return made;
    }();
    static QList<Handled> handled;
    static const bool isConnected = [] {
        QObject::connect(server, &NetworkCommandServer::newCommandReceivedSignal,
                         [](const QString& word, const QString& parameter) {
                             handled.append({word, parameter});
                             server->commandResponseSlot(QStringLiteral("OK"));
                         });
        return true;
    }();
    Q_UNUSED(isConnected)
    static const int port = freePort();
    static QUdpSocket* client = [] {
        auto* made = new QUdpSocket;
        made->bind(QHostAddress(QHostAddress::LocalHost), 0);
        return made;
    }();

    FuzzSupport::Input input(data, size);
    const bool isNetworkMode = (input.takeByte() & 1) != 0;
    // Within the per-sender rate limit and the socket's receive buffer.
    const QList<QByteArray> datagrams = input.takePieces().mid(0, kMaxDatagrams);
    // A start per input: the rate limit of "Network" mode counts from zero again.
    SettingsManager::instance()->networkControlSettings.allowedSenders = QStringLiteral("127.0.0.1, ::1");
    RAVIX_FUZZ_CHECK(port != 0 && server->start(port, isNetworkMode ? QStringLiteral("Network")
                                                                      : QStringLiteral("Local only")));

    handled.clear();
    // One too large for a datagram never leaves the client.
    QList<QByteArray> sent;
    for (const QByteArray& datagram : datagrams) {
        if (client->writeDatagram(datagram, QHostAddress(QHostAddress::LocalHost), quint16(server->boundPort())) ==
            datagram.size()) {
            sent.append(datagram);
        }
    }
    int answerCount = 0;
    QDeadlineTimer deadline(kAnswerWaitMs);
    while (answerCount < sent.size() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        while (client->hasPendingDatagrams()) {
            client->receiveDatagram();
            ++answerCount;
        }
    }
    RAVIX_FUZZ_CHECK(answerCount == sent.size());

    QStringList handledTexts;
    for (const Handled& command : std::as_const(handled)) {
        RAVIX_FUZZ_CHECK(server->isCommandRegistered(command.word));
        RAVIX_FUZZ_CHECK(!command.word.contains(QLatin1Char(':')));
        RAVIX_FUZZ_CHECK(!server->commandNeedsParameter(command.word) || !command.parameter.isEmpty());
        RAVIX_FUZZ_CHECK(isLogSafe(Util::textForLog(command.word)));
        RAVIX_FUZZ_CHECK(isLogSafe(Util::textForLog(command.parameter)));
        handledTexts << command.word + QLatin1Char(':') + command.parameter;
    }
    for (const QByteArray& datagram : std::as_const(sent)) {
        const QString text = QString::fromUtf8(datagram);
        RAVIX_FUZZ_CHECK(isLogSafe(Util::textForLog(text)));
        const qsizetype colon = text.indexOf(QLatin1Char(':'));
        const QString word = colon < 0 ? text : text.left(colon);
        if (server->isCommandRegistered(word) && !(server->commandNeedsParameter(word) && colon < 0) &&
            !(server->commandNeedsParameter(word) && text.mid(colon + 1).isEmpty())) {
            const QString expected = colon < 0 ? text + QLatin1Char(':') : text;
            RAVIX_FUZZ_CHECK(handledTexts.removeOne(expected));
        }
    }
    RAVIX_FUZZ_CHECK(handledTexts.isEmpty());
    return 0;
}
