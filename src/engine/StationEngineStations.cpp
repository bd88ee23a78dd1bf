// A station's run as the engine drives it: the encoder's own thread, the feed from the
// "streaming signal sink", the encoded blocks to the streamer, the stop and the release.

#include "engine/StationEngine.h"

#include <QThread>

#include "audio/graph/APSignalSinkNode.h"
#include "encoders/Encoder.h"
#include "streaming/Streamer.h"

bool StationEngine::isStationChainReady() const
{
    return findNode(QStringLiteral("mixer")) != nullptr && findNode(QStringLiteral("streaming signal sink")) != nullptr
           && findNode(QStringLiteral("recording signal sink")) != nullptr;
}

QThread* StationEngine::startStationEncoderThread(Encoder* encoder, const QString& encoderName)
{
    auto* thread = new QThread();
    thread->setObjectName(encoderName);
    thread->start(QThread::InheritPriority);
    // A program at its limit of threads (ulimit -u, a cgroup's pids.max) starts none: the
    // encoder would wait on a thread that never runs, and the station would go on air
    // without sending a byte.
    if (!thread->isRunning()) {
        delete thread;
        return nullptr;
    }
    encoder->moveToThread(thread);
    return thread;
}

void StationEngine::startStationEncoding(Encoder* encoder)
{
    if (encoder == nullptr) {
        return;
    }
    // Disconnected first, so a reconnect never leaves two feeds.
    leaveStreamingFeed(encoder);
    if (encoder->getCodec() == EncoderCodec::Vorbis) {
        encoder->vorbisStartNewStream();
    } else if (encoder->getCodec() == EncoderCodec::Opus) {
        encoder->opusResetStream();
    }
    if (auto* sink = node<APSignalSinkNode>(QStringLiteral("streaming signal sink"))) {
        // The sink runs on the processing thread and the encoder on its own: each block is queued.
        connect(sink, &APSignalSinkNode::newAudioDataAvailableSignal, encoder, &Encoder::encodeSlot);
    }
}

void StationEngine::rejoinStreamingFeed(Encoder* encoder)
{
    auto* sink = node<APSignalSinkNode>(QStringLiteral("streaming signal sink"));
    if (sink == nullptr || encoder == nullptr) {
        return;
    }
    leaveStreamingFeed(encoder);
    connect(sink, &APSignalSinkNode::newAudioDataAvailableSignal, encoder, &Encoder::encodeSlot);
}

void StationEngine::leaveStreamingFeed(Encoder* encoder)
{
    auto* sink = node<APSignalSinkNode>(QStringLiteral("streaming signal sink"));
    if (sink != nullptr && encoder != nullptr) {
        disconnect(sink, &APSignalSinkNode::newAudioDataAvailableSignal, encoder, &Encoder::encodeSlot);
    }
}

bool StationEngine::sendStationData(Streamer* streamer, const QByteArray& encodedData)
{
    // Blocks queued before a stop or while the station reconnects are dropped here.
    if (streamer == nullptr || streamer->getState() != Streamer::Streaming) {
        return false;
    }
    streamer->sendData(encodedData);
    return true;
}

void StationEngine::stopStationRun(Encoder* encoder, QThread*& encoderThread, Streamer* streamer)
{
    leaveStreamingFeed(encoder);
    if (streamer != nullptr) {
        streamer->stopStream();
    }
    if (encoder != nullptr) {
        encoder->close();
    }
    if (encoderThread != nullptr) {
        encoderThread->quit();
        encoderThread->wait();
        delete encoderThread;
        encoderThread = nullptr;
    }
}

void StationEngine::releaseStationRun(Encoder*& encoder, QThread*& encoderThread, Streamer*& streamer)
{
    // The thread has finished before its encoder goes: deleting an object its thread still
    // runs would race the encoding.
    if (encoderThread != nullptr) {
        encoderThread->quit();
        encoderThread->wait();
    }
    leaveStreamingFeed(encoder);
    delete streamer;
    streamer = nullptr;
    delete encoder;
    encoder = nullptr;
    delete encoderThread;
    encoderThread = nullptr;
}
