#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QtGlobal>

// The frames of the Link connection between a Link streamer and a Link source server: a type
// byte, a big-endian 32-bit payload length and the payload (encoded audio, or compact JSON).
// The connection is a byte stream, so every receiver buffers what arrives and takes whole
// frames off the front. Stateless; called on whatever thread the endpoint runs on.
namespace RavixSrtFrame {

enum FrameType : quint8 {
    Audio = 1,
    Song = 2,
    ListenerCount = 3,
    Hello = 4,
    Error = 5,
    Ping = 6,
    Pong = 7,
};

constexpr int kHeaderBytes = 5;

struct DecodedFrame {
    quint8 type = 0;
    QByteArray payload;
};

QByteArray encodeFrame(quint8 type, const QByteArray& payload);
QByteArray encodeAudioFrame(const QByteArray& encoded);
// A song too long for a receiver's JSON cap is shortened until the frame fits.
QByteArray encodeSongFrame(const QString& song);
QByteArray encodeListenerCountFrame(int count);
QByteArray encodeHelloFrame(const QString& codec, int bitrate, int samplerate, int channels,
                            const QString& password);
QByteArray encodeHelloOkFrame();
QByteArray encodeErrorFrame(const QString& message);
QByteArray encodePingFrame(qint64 ts);
QByteArray encodePongFrame(qint64 ts);

// Takes one complete frame off the front of buffer; false (buffer unchanged) while the
// frame at the front is still incomplete.
bool parseFrame(QByteArray& buffer, DecodedFrame& frame);

// The header at the front of buffer, without taking anything off; false when fewer than
// five bytes are buffered.
bool peekHeader(const QByteArray& buffer, quint8& type, quint32& length);
// The largest payload a receiver accepts for a frame of this type: whatever a peer announces
// beyond it would make the receiver buffer without end.
quint32 maxPayloadBytes(quint8 type);
constexpr quint32 kMaxJsonPayloadBytes = 64 * 1024;
constexpr quint32 kMaxAudioPayloadBytes = 1024 * 1024;

// Reading a JSON payload: anything that is not a JSON object reads as an empty one, and a
// key that is missing or of another type reads as its default.
QJsonObject payloadObject(const QByteArray& payload);
QString readString(const QJsonObject& object, const QString& key, const QString& fallback = QString());
int readInt(const QJsonObject& object, const QString& key, int fallback);
// Read as a floating-point number and truncated toward zero.
qint64 readTimestamp(const QJsonObject& object);

} // namespace RavixSrtFrame
