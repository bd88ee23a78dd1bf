// What a streaming server answers: the Icecast and Shoutcast login replies, the reply to
// the admin song request, and the listener documents (status-json.xsl, status2.xsl,
// 7.html, stats). The first byte picks the reader; every reply is also cleaned as a box
// shows a refusal.

#include "FuzzSupport.h"
#include "ProbedClients.h"
#include "streaming/ServerReplyText.h"

namespace {

// One client of each kind for the process: making one per input would spend the fuzzer's
// time on sockets and timers. Each reader starts from the reply it is handed; the timers a
// reply starts never fire, since no event loop runs.
template <typename Client>
Client* client()
{
    static Client* configured = []() {
        auto* made = new Client();
        made->setAddress(QStringLiteral("127.0.0.1"));
        made->setPort(9);
        made->setMountpoint(QStringLiteral("/live"));
        made->setPassword(QStringLiteral("secret"));
        return made;
    }();
    return configured;
}

// However the reply runs, the box's text stays short, has no control character but the line
// feed, and splits no pair.
void checkShownReply(const QByteArray& reply)
{
    const QString shown = ServerReplyText::plainText(QString::fromUtf8(reply));
    RAVIX_FUZZ_CHECK(shown.size() <= ServerReplyText::kMaxChars + 4);
    for (qsizetype at = 0; at < shown.size(); ++at) {
        const QChar c = shown.at(at);
        RAVIX_FUZZ_CHECK(c == QLatin1Char('\n') || c.category() != QChar::Other_Control);
        RAVIX_FUZZ_CHECK(!c.isHighSurrogate() || (at + 1 < shown.size() && shown.at(at + 1).isLowSurrogate()));
        RAVIX_FUZZ_CHECK(!c.isLowSurrogate() || (at > 0 && shown.at(at - 1).isHighSurrogate()));
    }
}

template <typename Client>
void judgeStatistics(const QString& document, const QByteArray& body)
{
    Client* const client = ::client<Client>();
    client->deliverStatistics(QStringLiteral("http://127.0.0.1:9") + document, body);
    // -1 stands for "not known"; no server text may make a count below that.
    RAVIX_FUZZ_CHECK(client->getListenerCount() >= -1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzSupport::setUp();
    FuzzSupport::Input input(data, size);
    const int reader = input.takeByte() % 8;
    const QByteArray reply = input.takeRest();
    checkShownReply(reply);
    switch (reader) {
    case 0:
        client<ProbedIcecast>()->judgeReply(reply);
        break;
    case 1:
        client<ProbedShoutcast>()->judgeReply(reply);
        break;
    case 2:
        client<ProbedIcecast>()->judgeSongReply(reply);
        break;
    case 3:
        client<ProbedShoutcast>()->judgeSongReply(reply);
        break;
    case 4:
        judgeStatistics<ProbedIcecast>(QStringLiteral("/status-json.xsl"), reply);
        break;
    case 5:
        judgeStatistics<ProbedIcecast>(QStringLiteral("/status2.xsl"), reply);
        break;
    case 6:
        judgeStatistics<ProbedShoutcast>(QStringLiteral("/7.html"), reply);
        break;
    default:
        judgeStatistics<ProbedShoutcast>(QStringLiteral("/stats?sid=1"), reply);
        break;
    }
    return 0;
}
