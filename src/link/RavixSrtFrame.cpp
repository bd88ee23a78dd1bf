#include "link/RavixSrtFrame.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <QJsonDocument>
#include <QJsonValue>

#include "core/Util.h"

namespace RavixSrtFrame {

namespace {

// QJsonObject keeps its keys sorted, so the compact form lists them in ascending order,
// which is the byte form the peers agree on.
QByteArray jsonFrame(quint8 type, const QJsonObject& object)
{
    return encodeFrame(type, QJsonDocument(object).toJson(QJsonDocument::Compact));
}

} // namespace

QByteArray encodeFrame(quint8 type, const QByteArray& payload)
{
    const quint32 length = static_cast<quint32>(payload.size());
    QByteArray frame;
    frame.reserve(kHeaderBytes + payload.size());
    frame.append(static_cast<char>(type));
    frame.append(static_cast<char>((length >> 24) & 0xFF));
    frame.append(static_cast<char>((length >> 16) & 0xFF));
    frame.append(static_cast<char>((length >> 8) & 0xFF));
    frame.append(static_cast<char>(length & 0xFF));
    frame.append(payload);
    return frame;
}

QByteArray encodeAudioFrame(const QByteArray& encoded)
{
    return encodeFrame(Audio, encoded);
}

QByteArray encodeSongFrame(const QString& song)
{
    const auto payloadFor = [](const QString& text) {
        return QJsonDocument(QJsonObject{{QStringLiteral("song"), text}}).toJson(QJsonDocument::Compact);
    };
    const QByteArray payload = payloadFor(song);
    if (quint32(payload.size()) <= kMaxJsonPayloadBytes) {
        return encodeFrame(Song, payload);
    }
    // Receivers drop the connection on a larger frame, and the owner pushes the same song again
    // after each reconnect, so an over-long title is cut until it fits. Cut in the text, not the
    // bytes, so no escape sequence is broken, and never between the halves of a surrogate pair.
    // The payload grows with every character, at least one byte each, so the longest prefix
    // that fits is found by halving, and nothing longer than the cap in characters can fit.
    const auto prefixOf = [&song](qsizetype length) { return Util::leftWholeCharacters(song, length); };
    qsizetype fitting = 0;
    qsizetype tooLong = std::min<qsizetype>(song.size(), kMaxJsonPayloadBytes + 1);
    while (tooLong - fitting > 1) {
        const qsizetype middle = fitting + (tooLong - fitting) / 2;
        if (quint32(payloadFor(prefixOf(middle)).size()) <= kMaxJsonPayloadBytes) {
            fitting = middle;
        } else {
            tooLong = middle;
        }
    }
    return encodeFrame(Song, payloadFor(prefixOf(fitting)));
}

QByteArray encodeListenerCountFrame(int count)
{
    return jsonFrame(ListenerCount, QJsonObject{{QStringLiteral("count"), count}});
}

QByteArray encodeHelloFrame(const QString& codec, int bitrate, int samplerate, int channels, const QString& password)
{
    return jsonFrame(Hello, QJsonObject{{QStringLiteral("codec"), codec},
                                        {QStringLiteral("bitrate"), bitrate},
                                        {QStringLiteral("samplerate"), samplerate},
                                        {QStringLiteral("channels"), channels},
                                        {QStringLiteral("password"), password}});
}

QByteArray encodeHelloOkFrame()
{
    return jsonFrame(Hello, QJsonObject{{QStringLiteral("status"), QStringLiteral("ok")}});
}

QByteArray encodeErrorFrame(const QString& message)
{
    return jsonFrame(Error, QJsonObject{{QStringLiteral("message"), message}});
}

QByteArray encodePingFrame(qint64 ts)
{
    return jsonFrame(Ping, QJsonObject{{QStringLiteral("ts"), ts}});
}

QByteArray encodePongFrame(qint64 ts)
{
    return jsonFrame(Pong, QJsonObject{{QStringLiteral("ts"), ts}});
}

bool peekHeader(const QByteArray& buffer, quint8& type, quint32& length)
{
    if (buffer.size() < kHeaderBytes) {
        return false;
    }
    const auto* bytes = reinterpret_cast<const uchar*>(buffer.constData());
    type = bytes[0];
    length = (quint32(bytes[1]) << 24) | (quint32(bytes[2]) << 16) | (quint32(bytes[3]) << 8) | quint32(bytes[4]);
    return true;
}

bool parseFrame(QByteArray& buffer, DecodedFrame& frame)
{
    quint8 type = 0;
    quint32 length = 0;
    if (!peekHeader(buffer, type, length)) {
        return false;
    }
    // Compared in 64 bits: a length near 4 GiB must not wrap into a small frame size.
    if (quint64(buffer.size()) < quint64(kHeaderBytes) + length) {
        return false;
    }
    frame.type = type;
    frame.payload = buffer.mid(kHeaderBytes, static_cast<qsizetype>(length));
    buffer.remove(0, kHeaderBytes + static_cast<qsizetype>(length));
    return true;
}

quint32 maxPayloadBytes(quint8 type)
{
    return type == Audio ? kMaxAudioPayloadBytes : kMaxJsonPayloadBytes;
}

QJsonObject payloadObject(const QByteArray& payload)
{
    const QJsonDocument document = QJsonDocument::fromJson(payload);
    return document.isObject() ? document.object() : QJsonObject();
}

QString readString(const QJsonObject& object, const QString& key, const QString& fallback)
{
    const QJsonValue value = object.value(key);
    return value.isString() ? value.toString() : fallback;
}

int readInt(const QJsonObject& object, const QString& key, int fallback)
{
    const QJsonValue value = object.value(key);
    if (!value.isDouble()) {
        return fallback;
    }
    return value.toInt(fallback);
}

qint64 readTimestamp(const QJsonObject& object)
{
    const QJsonValue value = object.value(QStringLiteral("ts"));
    if (!value.isDouble()) {
        return 0;
    }
    const double ts = std::trunc(value.toDouble());
    // Out of range (or NaN, which JSON cannot carry but a double can) reads as no time, so
    // the conversion stays defined.
    if (!(std::fabs(ts) < 9.2e18)) {
        return 0;
    }
    return static_cast<qint64>(ts);
}

} // namespace RavixSrtFrame
