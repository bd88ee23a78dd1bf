// The byte stream a Link contributor sends, cut where the fuzzer says, through the source
// server's per-block handling: the frame parser, the length caps, the hello's JSON with its
// password check, songs and pings.

#include "FuzzSupport.h"
#include "link/RavixSourceServer.h"

namespace {

// No SRT socket has this id, so the server's replies go nowhere.
constexpr int kUnopenedSocket = 1;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzSupport::setUp();
    static RavixSourceServer* server = new RavixSourceServer;
    server->attachClientForTests(kUnopenedSocket, QStringLiteral("secret"));
    FuzzSupport::Input input(data, size);
    for (const QByteArray& piece : input.takePieces()) {
        if (!server->handleReceivedBlock(piece.constData(), int(piece.size()))) {
            break;
        }
    }
    return 0;
}
