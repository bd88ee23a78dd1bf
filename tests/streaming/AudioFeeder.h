#pragma once

#include <QByteArray>
#include <QObject>
#include <QTimer>

#include "streaming/Streamer.h"

namespace StreamTest {

// Sends an MP3 fixture to a streamer at real pace (128 kbit/s in 50 ms pieces) while it
// streams, from the start again at its end, for as long as the feeder lives.
class AudioFeeder
{
public:
    static constexpr int kPieceBytes = 128000 / 8 / 20;
    static constexpr int kPieceIntervalMs = 50;

    AudioFeeder(Streamer* streamer, const QByteArray& mp3)
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this, streamer, mp3] {
            if (m_offset + kPieceBytes > mp3.size()) {
                m_offset = 0;
            }
            if (streamer->getState() == Streamer::Streaming) {
                streamer->sendData(mp3.mid(m_offset, kPieceBytes));
                m_offset += kPieceBytes;
            }
        });
        m_timer.start(kPieceIntervalMs);
    }

private:
    QTimer m_timer;
    int m_offset = 0;
};

} // namespace StreamTest
