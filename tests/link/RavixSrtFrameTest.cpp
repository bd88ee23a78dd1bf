/*
 * Pins the wire format of the link frames byte by byte, without opening a connection. A frame is
 * one type byte, a four-byte big-endian length and the payload, which is raw for audio and compact
 * JSON for the other encoders tested here. Received bytes gather in a buffer; parseFrame() takes
 * one whole frame off its front per call and leaves an incomplete one untouched, and the read
 * functions then turn a JSON payload into values with defaults. The last test fixes the passphrase
 * derived from a password, which both ends must compute alike.
 */
#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QTest>

#include "RavixTest.h"
#include "link/RavixSrtFrame.h"
#include "link/RavixSrtSocket.h"

using namespace RavixSrtFrame;

class RavixSrtFrameTest : public QObject
{
    Q_OBJECT

private slots:
    void headerAnnouncesLengthBigEndian();
    void emptyFrameReadsAsEmptyObject();
    void jsonPayloadsAreCompactWithSortedKeys_data();
    void jsonPayloadsAreCompactWithSortedKeys();
    void frameFedByteByByteComesOnceWhole();
    void severalFramesComeInOrderAndLeaveThePartialOne();
    void missingOrMistypedValuesReadAsDefaults_data();
    void missingOrMistypedValuesReadAsDefaults();
    void timestampIsTruncatedToInteger();
    void audioPayloadComesBackVerbatim();
    void hugeLengthWaitsWithoutWrapping();
    void passphraseIsHexSha256OfThePassword();
};

// 258 is 0x0102, so its two low bytes differ and a swapped byte order would show: little-endian
// would give 02010000. The size is 5 header bytes plus 258, that is 263, so the length field
// counts the payload alone.
void RavixSrtFrameTest::headerAnnouncesLengthBigEndian()
{
    const QByteArray frame = encodeFrame(Audio, QByteArray(258, 'x'));
    QCOMPARE(frame.size(), 263);
    QCOMPARE(frame.left(5), QByteArray::fromHex("0100000102"));
}

// A length of 0 makes the five header bytes a complete frame, so the parser must return it and not
// wait for more. The empty payload is not valid JSON, yet it reads as an object without keys, and
// the count falls back to -1.
void RavixSrtFrameTest::emptyFrameReadsAsEmptyObject()
{
    QByteArray buffer = encodeFrame(ListenerCount, QByteArray());
    QCOMPARE(buffer, QByteArray::fromHex("0300000000"));
    DecodedFrame frame;
    QVERIFY(parseFrame(buffer, frame));
    QVERIFY(buffer.isEmpty());
    QCOMPARE(frame.type, quint8(ListenerCount));
    QVERIFY(frame.payload.isEmpty());
    QCOMPARE(readInt(payloadObject(frame.payload), QStringLiteral("count"), -1), -1);
}

void RavixSrtFrameTest::jsonPayloadsAreCompactWithSortedKeys_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("payload");

    // The keys come out in alphabetical order, whatever the order of the arguments: the codec is
    // passed first but follows bitrate and channels.
    QTest::newRow("hello of an MP3 station")
        << encodeHelloFrame(QStringLiteral("mp3"), 128, 48000, 2, QStringLiteral("pw")) << int(Hello)
        << QByteArray(R"({"bitrate":128,"channels":2,"codec":"mp3","password":"pw","samplerate":48000})");
    QTest::newRow("hello answer") << encodeHelloOkFrame() << int(Hello) << QByteArray(R"({"status":"ok"})");
    // Non-ASCII letters go out as plain UTF-8, while a quote inside the title gains a backslash.
    // In the raw string on the right that backslash is a real byte of the payload.
    QTest::newRow("song, UTF-8") << encodeSongFrame(QStringLiteral("Artist – Tïtle \"x\"")) << int(Song)
                                 << QByteArray(R"({"song":"Artist – Tïtle \"x\""})");
    QTest::newRow("listener count") << encodeListenerCountFrame(7) << int(ListenerCount) << QByteArray(R"({"count":7})");
    QTest::newRow("error") << encodeErrorFrame(QStringLiteral("Authentication failed")) << int(Error)
                           << QByteArray(R"({"message":"Authentication failed"})");
    // The time is too large for 32 bits and must be written as whole digits, neither cut short nor
    // in exponent form.
    QTest::newRow("ping, 64-bit time") << encodePingFrame(1900000000123LL) << int(Ping)
                                       << QByteArray(R"({"ts":1900000000123})");
    QTest::newRow("pong") << encodePongFrame(42) << int(Pong) << QByteArray(R"({"ts":42})");
}

void RavixSrtFrameTest::jsonPayloadsAreCompactWithSortedKeys()
{
    QFETCH(QByteArray, frame);
    QFETCH(int, type);
    QFETCH(QByteArray, payload);
    // The expected frame is built with encodeFrame(), so type byte and length are compared along
    // with the JSON; the header layout itself is pinned by the first test.
    QCOMPARE(frame, encodeFrame(quint8(type), payload));
}

void RavixSrtFrameTest::frameFedByteByByteComesOnceWhole()
{
    const QByteArray whole = encodeSongFrame(QStringLiteral("Artist - Title"));
    QByteArray buffer;
    DecodedFrame frame;
    // Stops one byte short of the whole. Each earlier call must report no frame and leave the
    // buffer as it was, since a parser that consumed the header early would lose its place at the
    // next byte.
    for (int i = 0; i < whole.size() - 1; ++i) {
        buffer.append(whole[i]);
        QVERIFY2(!parseFrame(buffer, frame), qPrintable(QStringLiteral("frame returned after %1 bytes").arg(i + 1)));
        QCOMPARE(buffer, whole.left(i + 1));
    }
    buffer.append(whole.back());
    QVERIFY(parseFrame(buffer, frame));
    QCOMPARE(frame.type, quint8(Song));
    QCOMPARE(readString(payloadObject(frame.payload), QStringLiteral("song")), QStringLiteral("Artist - Title"));
    QVERIFY(buffer.isEmpty());
    // The frame is handed out once; an empty buffer gives no second one.
    QVERIFY(!parseFrame(buffer, frame));
}

void RavixSrtFrameTest::severalFramesComeInOrderAndLeaveThePartialOne()
{
    const QByteArray fourth = encodePongFrame(99);
    // The pong frame has 14 bytes, 5 of header and 9 of JSON. Seven of them give the parser a full
    // header and a known length but only part of the body.
    QByteArray buffer = encodePingFrame(1) + encodeAudioFrame("abc") + encodeListenerCountFrame(3) + fourth.left(7);
    DecodedFrame frame;
    QVERIFY(parseFrame(buffer, frame));
    QCOMPARE(frame.type, quint8(Ping));
    QVERIFY(parseFrame(buffer, frame));
    QCOMPARE(frame.type, quint8(Audio));
    QCOMPARE(frame.payload, QByteArray("abc"));
    QVERIFY(parseFrame(buffer, frame));
    QCOMPARE(frame.type, quint8(ListenerCount));
    QVERIFY(!parseFrame(buffer, frame));
    // The leftover bytes must stay in front, so that the rest of the pong can simply be appended
    // to them.
    QCOMPARE(buffer, fourth.left(7));
}

void RavixSrtFrameTest::missingOrMistypedValuesReadAsDefaults_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("expected");

    QTest::newRow("count missing") << QByteArray(R"({"other":1})") << "count" << QVariant(-1);
    // A number in quotes is not converted: the result is the default 0, not 128.
    QTest::newRow("bitrate as string") << QByteArray(R"({"bitrate":"128"})") << "bitrate" << QVariant(0);
    QTest::newRow("message missing") << QByteArray(R"({})") << "message" << QVariant(QStringLiteral("Unknown error"));
    QTest::newRow("message as number") << QByteArray(R"({"message":5})") << "message"
                                       << QVariant(QStringLiteral("Unknown error"));
    QTest::newRow("not JSON") << QByteArray("{\"count\":7") << "count" << QVariant(-1);
    // Valid JSON, but not an object, so it is treated like a payload without keys.
    QTest::newRow("JSON array") << QByteArray("[7]") << "count" << QVariant(-1);
    QTest::newRow("codec missing") << QByteArray(R"({"bitrate":1})") << "codec" << QVariant(QString());
    QTest::newRow("ts missing") << QByteArray(R"({})") << "ts" << QVariant(qint64(0));
    QTest::newRow("ts as string") << QByteArray(R"({"ts":"5"})") << "ts" << QVariant(qint64(0));
}

void RavixSrtFrameTest::missingOrMistypedValuesReadAsDefaults()
{
    QFETCH(QByteArray, payload);
    QFETCH(QString, key);
    QFETCH(QVariant, expected);
    const QJsonObject object = payloadObject(payload);
    // The key and the type of the expected value choose the reader. Times are tested first because
    // readTimestamp() takes no default and returns 64 bits, so their rows hold a qint64 and would
    // miss the Int branch.
    if (key == QLatin1String("ts")) {
        QCOMPARE(readTimestamp(object), expected.toLongLong());
    } else if (expected.typeId() == QMetaType::Int) {
        // A missing count reads as -1 to keep it apart from a real count of 0.
        const int fallback = key == QLatin1String("count") ? -1 : 0;
        QCOMPARE(readInt(object, key, fallback), expected.toInt());
    } else {
        const QString fallback = key == QLatin1String("message") ? QStringLiteral("Unknown error") : QString();
        QCOMPARE(readString(object, key, fallback), expected.toString());
    }
}

void RavixSrtFrameTest::timestampIsTruncatedToInteger()
{
    QCOMPARE(readTimestamp(payloadObject(R"({"ts":1.9e12})")), qint64(1900000000000LL));
    QCOMPARE(readTimestamp(payloadObject(R"({"ts":12.9})")), qint64(12));
    // Cut towards zero: rounding down would give -13 here.
    QCOMPARE(readTimestamp(payloadObject(R"({"ts":-12.9})")), qint64(-12));
    // Beyond 64 bits reads as no time rather than an undefined conversion.
    QCOMPARE(readTimestamp(payloadObject(R"({"ts":1e300})")), qint64(0));
}

void RavixSrtFrameTest::audioPayloadComesBackVerbatim()
{
    // Bytes that look like a header of a frame of 5 bytes, and a NUL.
    const QByteArray payload = QByteArray::fromHex("0100000005") + QByteArray("\0xyz", 4) + encodePingFrame(1);
    // The parser has to go by the announced length alone. If it looked for headers inside the
    // audio, or stopped at the NUL, the payload would come back short and the song behind it would
    // not be found.
    QByteArray buffer = encodeAudioFrame(payload) + encodeSongFrame(QStringLiteral("s"));
    DecodedFrame frame;
    QVERIFY(parseFrame(buffer, frame));
    QCOMPARE(frame.type, quint8(Audio));
    QCOMPARE(frame.payload, payload);
    QVERIFY(parseFrame(buffer, frame));
    QCOMPARE(frame.type, quint8(Song));
}

void RavixSrtFrameTest::hugeLengthWaitsWithoutWrapping()
{
    // 5 + 0xFFFFFFFF wraps to 4 in 32 bits; the parser must not take 4 bytes as the frame.
    QByteArray buffer = QByteArray::fromHex("09FFFFFFFF") + QByteArray(100, 'x');
    DecodedFrame frame;
    QVERIFY(!parseFrame(buffer, frame));
    // Nothing was consumed: 5 header bytes and 100 of the body are still there.
    QCOMPARE(buffer.size(), 105);
    quint8 type = 0;
    quint32 length = 0;
    // The header can be read before the body is complete, which lets a receiver compare the length
    // with the limit at once. Here 4294967295 is far above the 65536 allowed for type 9.
    QVERIFY(peekHeader(buffer, type, length));
    QCOMPARE(type, quint8(9));
    QCOMPARE(length, 0xFFFFFFFFu);
    QVERIFY(length > maxPayloadBytes(type));
    QCOMPARE(maxPayloadBytes(Audio), 1024u * 1024u);
    QCOMPARE(maxPayloadBytes(Hello), 64u * 1024u);
    // A type without a meaning of its own gets the same 64 KiB as a hello; the larger limit is for
    // audio.
    QCOMPARE(maxPayloadBytes(0), 64u * 1024u);
}

void RavixSrtFrameTest::passphraseIsHexSha256OfThePassword()
{
    // Pinned with sha256sum, so both ends of the link and an outside tool derive the same key.
    QCOMPARE(RavixSrtSocket::passphrase(QStringLiteral("pw")),
             QByteArray("6e6faba354a98642879a14a528388dbad2d5a3c69d1dbd5260e695cfa91ae1ae"));
    QCOMPARE(RavixSrtSocket::passphrase(QString()),
             QByteArray("6d8c9ee60c7ef28955eb16066a869e48ccdf5414ec6bce2593e1d835898c7f3a"));
}

// As the class sits in a .cpp file, its moc output must be included after it for the Q_OBJECT code
// to be linked.
RAVIX_TEST_GUILESS_MAIN(RavixSrtFrameTest)
#include "RavixSrtFrameTest.moc"
