/*
 * Plays a remote sender in three steps driven by the streamer's signals: the connection triggers
 * the hello, the accepted hello triggers a burst of one second, and from then on a timer sends one
 * chunk per tick. Nothing is sent before the hello is accepted, and stop() ends the timer before
 * the stream.
 */
#include "LinkContributor.h"

#include "link/RavixSrtStreamer.h"

namespace EngineTest {

namespace {

constexpr int kBitRateKbps = 128;
constexpr int kSampleRate = 48000;
constexpr int kChannelCount = 2;
constexpr int kSendIntervalMs = 50;
// 128 kbps is 16000 bytes a second; the first second goes at once so the receiver's decoder
// has enough to start from.
constexpr int kBytesPerSecond = kBitRateKbps * 1000 / 8;
// 16000 bytes a second times 50 ms gives 800 bytes a chunk.
constexpr int kChunkBytes = kBytesPerSecond * kSendIntervalMs / 1000;

} // namespace

LinkContributor::LinkContributor(const QByteArray& mp3, int port, const QString& password)
    : m_streamer(std::make_unique<RavixSrtStreamer>())
    , m_mp3(mp3)
    , m_password(password)
{
    m_streamer->setStationName(QStringLiteral("contributor"));
    m_streamer->setAddress(QStringLiteral("127.0.0.1"));
    m_streamer->setPort(port);
    m_streamer->setPassword(password);
    m_streamer->setReconnectMode(Streamer::Never);
    connect(m_streamer.get(), &Streamer::streamEstablishedSignal, this, [this] {
        m_streamer->sendHello(QStringLiteral("mp3"), kBitRateKbps, kSampleRate, kChannelCount, m_password);
    });
    connect(m_streamer.get(), &RavixSrtStreamer::helloAcceptedSignal, this, [this] {
        m_isHelloAccepted = true;
        // 1000 / 50 is 20 chunks of 800 bytes, the 16000 bytes of one second.
        for (int i = 0; i < 1000 / kSendIntervalMs; ++i) {
            sendNextChunk();
        }
        m_sendTimer.start(kSendIntervalMs);
    });
    connect(&m_sendTimer, &QTimer::timeout, this, &LinkContributor::sendNextChunk);
}

LinkContributor::~LinkContributor()
{
    stop();
}

void LinkContributor::start()
{
    m_streamer->startStream();
}

void LinkContributor::stop()
{
    m_sendTimer.stop();
    m_streamer->stopStream();
}

void LinkContributor::sendSong(const QString& song)
{
    m_streamer->sendMetadata(song);
}

void LinkContributor::sendNextChunk()
{
    if (m_mp3.isEmpty()) {
        return;
    }
    // The file comes round again, so the stream never ends while the test listens.
    if (m_position >= m_mp3.size()) {
        m_position = 0;
    }
    const QByteArray chunk = m_mp3.mid(m_position, kChunkBytes);
    // The last chunk of a round may be shorter than kChunkBytes, so the position moves by what was
    // really taken.
    m_position += static_cast<int>(chunk.size());
    m_streamer->sendData(chunk);
}

} // namespace EngineTest
