/*
 * Checks, without opening a connection, the exact bytes the Icecast and Shoutcast clients send and
 * what they decide on a server's reply. A test takes its rows from the _data slot of the same
 * name, fills a client through configure(), applies what the row varies and compares the built
 * request or the resulting state. configure() sets user, port, codec and mount point, so row
 * values for these have to be set after it. Replies are handed in directly, so signals, log lines
 * and the retry flag can be read as soon as the call returns.
 */
#include <memory>

#include <QSignalSpy>
#include <QTest>

#include "LogCapture.h"
#include "ProbedClients.h"
#include "RavixTest.h"
#include "core/Version.h"

namespace {

const QByteArray kUserAgent = Ravix::kUserAgent;

// Fills a client with the baseline behind the expected texts. The station name "t" is what the log
// checks later look for as "[t] ". The Icecast protocol, the reconnect mode and the ICY texts are
// left alone, so a test may set those before or after the call.
void configure(Streamer& client)
{
    client.setStationName(QStringLiteral("t"));
    client.setAddress(QStringLiteral("example.org"));
    client.setPort(8000);
    client.setUser(QStringLiteral("source"));
    client.setPassword(QStringLiteral("pw"));
    client.setMountpoint(QStringLiteral("/live"));
    client.setCodec(0);
    client.setBitRate(128);
    client.setChannelCount(2);
    client.setSampleRate(48000);
    client.setUserAgent(QString::fromLatin1(kUserAgent));
}

} // namespace

// The texts the source clients send and their judgement of the server's replies, built and
// judged without a network.
class SourceClientRequestTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs the slot ending in _data first and then its partner once per row, so the two
    // names must stay in step; a renamed data slot would leave QFETCH without its columns.
    void icecastLoginText_data();
    void icecastLoginText();
    void shoutcastLoginText_data();
    void shoutcastLoginText();
    void songRequestText_data();
    void songRequestText();
    void longTitlesAreCutToFitTheServer_data();
    void longTitlesAreCutToFitTheServer();
    void hostLineOfEveryRequest_data();
    void hostLineOfEveryRequest();
    void replyJudgement_data();
    void replyJudgement();
    void songReplyIsRefusedOnlyByItsStatusLine_data();
    void songReplyIsRefusedOnlyByItsStatusLine();
};

// Each expected text is the whole request, so a header in the wrong place fails as surely as a
// missing one. Values are streamed in the order and with the types of the addColumn calls.
void SourceClientRequestTest::icecastLoginText_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("protocol");
    // By the rows below, 0 is MP3, 2 is Vorbis and 4 is FLAC; the last two share the content type
    // audio/ogg.
    QTest::addColumn<int>("codec");
    QTest::addColumn<int>("inBand");
    QTest::addColumn<bool>("isPublic");
    QTest::addColumn<QStringList>("icy"); // name, URL, genre, description
    QTest::addColumn<QString>("mount");
    QTest::addColumn<QByteArray>("expected");

    const QByteArray put = "PUT /live HTTP/1.1\r\nAuthorization: Basic c291cmNlOnB3\r\nHost: example.org:8000\r\n";
    const QByteArray head = "User-Agent: " + kUserAgent + "\r\nContent-Type: audio/mpeg\r\nice-bitrate: 128\r\n";
    const QByteArray info = "ice-audio-info: ice-bitrate=128;ice-channels=2;ice-samplerate=48000\r\n";
    // Four entries even when nothing is set, because the test reads icy.at(0) to icy.at(3) and a
    // shorter list would assert.
    const QStringList noIcy{QString(), QString(), QString(), QString()};

    // An unset name is replaced by a fixed text, whereas an unset URL, genre or description drops
    // its header. ice-public is sent either way, as 0 or 1.
    QTest::newRow("PUT, MP3, nothing optional")
        << QStringLiteral("source") << 8000 << 0 << 0 << 0 << false << noIcy << QStringLiteral("/live")
        << put + head + "ice-name: Unspecified name\r\nice-public: 0\r\n" + info + "Expect: 100-continue\r\n\r\n";
    // Port 80 is the HTTP default and is left out of the Host line. An empty user still produces
    // an Authorization line, and a SOURCE login ends without the Expect line that PUT has.
    QTest::newRow("SOURCE, empty user, port 80, every ICY text, public")
        << QString() << 80 << 1 << 0 << 0 << true
        << QStringList{QStringLiteral("My Radio"), QStringLiteral("http://example.org/"), QStringLiteral("Rock"),
                       QStringLiteral("Desc")}
        << QStringLiteral("/live")
        << "SOURCE /live HTTP/1.0\r\nAuthorization: Basic OnB3\r\nHost: example.org\r\n" + head +
               "ice-name: My Radio\r\nice-public: 1\r\nice-url: http://example.org/\r\nice-genre: Rock\r\n"
               "ice-description: Desc\r\n" + info + "\r\n";
    // FLAC announces no bitrate: it is missing both as a header and inside ice-audio-info,
    // although configure() set 128. In-band titles are switched on, yet no icy-metaint line
    // appears.
    QTest::newRow("FLAC with in-band titles on")
        << QStringLiteral("source") << 8000 << 0 << 4 << 1 << false << noIcy << QStringLiteral("/live")
        << put + "User-Agent: " + kUserAgent + "\r\nContent-Type: audio/ogg\r\nice-name: Unspecified name\r\n"
               "ice-public: 0\r\nice-audio-info: ice-channels=2;ice-samplerate=48000\r\nExpect: 100-continue\r\n\r\n";
    QTest::newRow("MP3 with in-band titles on")
        << QStringLiteral("source") << 8000 << 0 << 0 << 1 << false << noIcy << QStringLiteral("/live")
        << put + head + "ice-name: Unspecified name\r\nice-public: 0\r\n" + info + "icy-metaint: 4000\r\n"
               "Expect: 100-continue\r\n\r\n";
    // Shows that the interval is left out for Ogg in general and not because FLAC has no bitrate:
    // Vorbis keeps both bitrate entries and still gets no icy-metaint.
    QTest::newRow("Vorbis with in-band titles on announces no interval")
        << QStringLiteral("source") << 8000 << 0 << 2 << 1 << false << noIcy << QStringLiteral("/live")
        << put + "User-Agent: " + kUserAgent + "\r\nContent-Type: audio/ogg\r\nice-bitrate: 128\r\n"
               "ice-name: Unspecified name\r\nice-public: 0\r\n" + info + "Expect: 100-continue\r\n\r\n";
    // The server hands these texts to every listener in its reply head and writes them
    // unescaped into its JSON status page, which a control character makes unreadable.
    QTest::newRow("ICY texts with control characters")
        << QStringLiteral("source") << 8000 << 0 << 0 << 0 << false
        << QStringList{QStringLiteral("My\r\nX-Injected: 1"), QStringLiteral("http://x/\x01"),
                       QStringLiteral("Rock\x1b[31m\t\x7f"), QString::fromUtf8("D\xc3\xa9sc\x0b\x0c")}
        << QStringLiteral("/live")
        << put + head + "ice-name: MyX-Injected: 1\r\nice-public: 0\r\nice-url: http://x/\r\nice-genre: Rock[31m\r\n"
               "ice-description: D\xc3\xa9sc\r\n" + info + "Expect: 100-continue\r\n\r\n";
    // A space or a line break in a mount point cannot end the request line early.
    QTest::newRow("mount point with a space and a line break")
        << QStringLiteral("source") << 8000 << 0 << 0 << 0 << false << noIcy << QStringLiteral("/live show\r\nX: y")
        << "PUT /live%20showX%3A%20y HTTP/1.1\r\nAuthorization: Basic c291cmNlOnB3\r\nHost: example.org:8000\r\n" +
               head + "ice-name: Unspecified name\r\nice-public: 0\r\n" + info + "Expect: 100-continue\r\n\r\n";
}

void SourceClientRequestTest::icecastLoginText()
{
    QFETCH(QString, user);
    QFETCH(int, port);
    QFETCH(int, protocol);
    QFETCH(int, codec);
    QFETCH(int, inBand);
    QFETCH(bool, isPublic);
    QFETCH(QStringList, icy);
    QFETCH(QString, mount);
    QFETCH(QByteArray, expected);
    ProbedIcecast client;
    configure(client);
    client.setUser(user);
    client.setPort(port);
    client.setIcecastProtocol(protocol);
    client.setCodec(codec);
    client.setUseICYMetadata(inBand);
    client.setIcyIsPublic(isPublic);
    client.setIcyName(icy.at(0));
    client.setIcyURL(icy.at(1));
    client.setIcyGenre(icy.at(2));
    client.setIcyDescription(icy.at(3));
    client.setMountpoint(mount);
    QCOMPARE(client.buildLoginRequest(), expected);
}

void SourceClientRequestTest::shoutcastLoginText_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<int>("streamId");
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("codec");
    QTest::addColumn<bool>("hasTexts");
    QTest::addColumn<QByteArray>("expected");

    // Stream id 1 adds ":#1" behind the password. With an empty user the line starts at the
    // password, giving "pw:#1" and not ":pw:#1".
    QTest::newRow("empty user, stream id 1")
        << QString() << 1 << 8000 << 0 << false
        << QByteArray("pw:#1\r\nHost: example.org:8000\r\nicy-name:No Name\r\nicy-br:128\r\nicy-pub:0\r\n"
                      "content-type:audio/mpeg\r\n\r\n");
    QTest::newRow("user u, every text, port 80")
        << QStringLiteral("u") << 1 << 80 << 0 << true
        << QByteArray("u:pw:#1\r\nHost: example.org\r\nicy-name:My Radio\r\nicy-genre:Rock\r\nicy-url:http://x/\r\n"
                      "icy-irc:#irc\r\nicy-icq:123\r\nicy-AIM:aim\r\nicy-br:128\r\nicy-pub:1\r\n"
                      "content-type:audio/mpeg\r\n\r\n");
    // Id 0 leaves the suffix off, so the first line is the password alone. FLAC drops icy-br, as
    // it drops ice-bitrate in the Icecast login.
    QTest::newRow("stream id 0, FLAC")
        << QString() << 0 << 8000 << 4 << false
        << QByteArray("pw\r\nHost: example.org:8000\r\nicy-name:No Name\r\nicy-pub:0\r\ncontent-type:audio/ogg\r\n\r\n");
}

void SourceClientRequestTest::shoutcastLoginText()
{
    QFETCH(QString, user);
    QFETCH(int, streamId);
    QFETCH(int, port);
    QFETCH(int, codec);
    QFETCH(bool, hasTexts);
    QFETCH(QByteArray, expected);
    ProbedShoutcast client;
    configure(client);
    client.setUser(user);
    client.setStreamId(streamId);
    client.setPort(port);
    client.setCodec(codec);
    if (hasTexts) {
        client.setIcyName(QStringLiteral("My Radio"));
        client.setIcyGenre(QStringLiteral("Rock"));
        client.setIcyURL(QStringLiteral("http://x/"));
        client.setIcyIRC(QStringLiteral("#irc"));
        client.setIcyICQ(QStringLiteral("123"));
        client.setIcyAIM(QStringLiteral("aim"));
        client.setIcyIsPublic(true);
    }
    QCOMPARE(client.buildLoginRequest(), expected);
}

// Expected title updates for both servers. The test passes streamId to Shoutcast clients and
// forceUTF8 to Icecast clients, so in rows of the other kind the value has no effect.
void SourceClientRequestTest::songRequestText_data()
{
    QTest::addColumn<bool>("isShoutcast");
    QTest::addColumn<QString>("user");
    QTest::addColumn<int>("streamId");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("forceUTF8");
    QTest::addColumn<QString>("song");
    QTest::addColumn<QByteArray>("expected");

    const QByteArray icecastTail = " HTTP/1.0\r\nUser-Agent: " + kUserAgent + "\r\nAuthorization: Basic c291cmNlOnB3\r\n";
    QTest::newRow("Icecast, port 8000")
        << false << QStringLiteral("source") << 0 << 8000 << false << QStringLiteral("Rock/Pop - A.B.C.")
        << "GET /admin/metadata?mode=updinfo&mount=%2Flive&song=Rock%2FPop%20-%20A.B.C." + icecastTail +
               "Host: example.org:8000\r\n\r\n";
    // With UTF-8 forced, é goes out as two bytes, %C3%A9, and the charset parameter tells the
    // server how to read them. It follows the song, which longTitlesAreCutToFitTheServer relies on
    // to find the title's end.
    QTest::newRow("Icecast, force UTF-8, port 80")
        << false << QStringLiteral("source") << 0 << 80 << true << QStringLiteral("Café")
        << "GET /admin/metadata?mode=updinfo&mount=%2Flive&song=Caf%C3%A9&charset=utf-8" + icecastTail +
               "Host: example.org\r\n\r\n";
    // Icecast reads a title without a charset as ISO-8859-1: UTF-8 bytes sent that way showed
    // as "CafÃ©" to listeners.
    QTest::newRow("Icecast, Latin-1 title without force")
        << false << QStringLiteral("source") << 0 << 8000 << false << QStringLiteral("Café Ünïcödé")
        << "GET /admin/metadata?mode=updinfo&mount=%2Flive&song=Caf%E9%20%DCn%EFc%F6d%E9" + icecastTail +
               "Host: example.org:8000\r\n\r\n";
    // The dash and the Japanese characters do not exist in ISO-8859-1, so the whole title changes
    // to UTF-8 without being forced. Even é, which would fit in one byte as %E9, becomes %C3%A9,
    // since one request holds one charset.
    QTest::newRow("Icecast, title beyond Latin-1 without force")
        << false << QStringLiteral("source") << 0 << 8000 << false << QStringLiteral("Café – 日本")
        << "GET /admin/metadata?mode=updinfo&mount=%2Flive&song=Caf%C3%A9%20%E2%80%93%20%E6%97%A5%E6%9C%AC"
           "&charset=utf-8" +
               icecastTail + "Host: example.org:8000\r\n\r\n";
    QTest::newRow("Icecast, force UTF-8, ASCII title")
        << false << QStringLiteral("source") << 0 << 8000 << true << QStringLiteral("A - B")
        << "GET /admin/metadata?mode=updinfo&mount=%2Flive&song=A%20-%20B&charset=utf-8" + icecastTail +
               "Host: example.org:8000\r\n\r\n";
    // Placeholders in a title are text: they reach neither the user agent nor the credentials.
    QTest::newRow("Icecast, placeholders in the title")
        << false << QStringLiteral("source") << 0 << 8000 << false << QStringLiteral("%4 %5")
        << "GET /admin/metadata?mode=updinfo&mount=%2Flive&song=%254%20%255" + icecastTail +
               "Host: example.org:8000\r\n\r\n";
    // The server puts the title into StreamTitle='...'; for every listener: a line break
    // split the field, a "';" ended it and let the title add a StreamUrl of its own.
    QTest::newRow("Icecast, a line break and a parameter in the title")
        << false << QStringLiteral("source") << 0 << 8000 << false << QStringLiteral("a&mount=/x\r\nHost: evil")
        << "GET /admin/metadata?mode=updinfo&mount=%2Flive&song=a%26mount%3D%2FxHost%3A%20evil" + icecastTail +
               "Host: example.org:8000\r\n\r\n";
    // A space is put between the quote and the semicolon, so "x';" is sent as x%27%20%3B. The
    // title stays readable, but the pair that closes the field no longer occurs in it.
    QTest::newRow("Icecast, a title that ends the field")
        << false << QStringLiteral("source") << 0 << 8000 << false
        << QStringLiteral("Art - x';StreamUrl='http://evil.invalid/';")
        << "GET /admin/metadata?mode=updinfo&mount=%2Flive&song=Art%20-%20x%27%20%3BStreamUrl%3D%27http%3A%2F%2F"
           "evil.invalid%2F%27%20%3B" +
               icecastTail + "Host: example.org:8000\r\n\r\n";
    // Here the pair would form with the quote the server writes in front of the title, so a
    // leading space is added. The escape byte is dropped while its printable rest, "[2J", stays.
    QTest::newRow("Icecast, a title that starts with a semicolon")
        << false << QStringLiteral("source") << 0 << 8000 << true << QStringLiteral(";\x1b[2Jx")
        << "GET /admin/metadata?mode=updinfo&mount=%2Flive&song=%20%3B%5B2Jx&charset=utf-8" + icecastTail +
               "Host: example.org:8000\r\n\r\n";
    // The tail has no Authorization line, because the credentials travel in the pass parameter of
    // the query.
    const QByteArray shoutcastTail = " HTTP/1.0\r\nUser-Agent: " + kUserAgent + " (Mozilla Compatible)\r\n";
    // pass holds the same kind of text as the first line of the login, here "u:pw:#2", with colons
    // and hash encoded; a raw # would start a URL fragment.
    QTest::newRow("Shoutcast, user, stream id 2")
        << true << QStringLiteral("u") << 2 << 8000 << false << QStringLiteral("Rock/Pop")
        << "GET /admin.cgi?pass=u%3Apw%3A%232&mode=updinfo&song=Rock%2FPop" + shoutcastTail +
               "Host: example.org:8000\r\n\r\n";
    QTest::newRow("Shoutcast, no user, stream id 0, port 80")
        << true << QString() << 0 << 80 << false << QStringLiteral("%4 %5")
        << "GET /admin.cgi?pass=pw&mode=updinfo&song=%254%20%255" + shoutcastTail + "Host: example.org\r\n\r\n";
    QTest::newRow("Shoutcast, a title that ends the field after a line break")
        << true << QString() << 0 << 8000 << false << QStringLiteral("Art\r\n - x';StreamUrl='http://evil.invalid/';")
        << "GET /admin.cgi?pass=pw&mode=updinfo&song=Art%20-%20x%27%20%3BStreamUrl%3D%27http%3A%2F%2Fevil.invalid%2F"
           "%27%20%3B" +
               shoutcastTail + "Host: example.org:8000\r\n\r\n";
}

void SourceClientRequestTest::songRequestText()
{
    QFETCH(bool, isShoutcast);
    QFETCH(QString, user);
    QFETCH(int, streamId);
    QFETCH(int, port);
    QFETCH(bool, forceUTF8);
    QFETCH(QString, song);
    QFETCH(QByteArray, expected);
    QByteArray request;
    if (isShoutcast) {
        ProbedShoutcast client;
        configure(client);
        client.setUser(user);
        client.setStreamId(streamId);
        client.setPort(port);
        client.setSong(song);
        request = client.buildSongRequest();
    } else {
        ProbedIcecast client;
        configure(client);
        client.setUser(user);
        client.setPort(port);
        client.setForceUTF8(forceUTF8);
        client.setSong(song);
        request = client.buildSongRequest();
    }
    QCOMPARE(request, expected);
    if (isShoutcast) {
        QVERIFY(!request.contains("Authorization"));
    }
}

// Each title exceeds the limit once encoded, which the test needs in order to look at the first
// character left out. Per character, "A" costs 1 byte, é in Latin-1 3 (%E9), Ж 6, 日 9 and 😀 12.
// The Cyrillic row is 1000 * 6 = 6000 bytes against a limit of 4095.
void SourceClientRequestTest::longTitlesAreCutToFitTheServer_data()
{
    QTest::addColumn<bool>("isShoutcast");
    QTest::addColumn<bool>("forceUTF8");
    QTest::addColumn<QString>("title");
    QTest::newRow("Icecast, ASCII") << false << false << QString(5000, QLatin1Char('A'));
    QTest::newRow("Icecast, Latin-1") << false << false << QStringLiteral("é").repeated(3000);
    QTest::newRow("Icecast, Cyrillic") << false << false << QStringLiteral("Ж").repeated(1000);
    // QString counts UTF-16 units, so these 1000 characters have a size of 2000, and a cut at an
    // odd position would split one.
    QTest::newRow("Icecast, force UTF-8, surrogate pairs") << false << true << QStringLiteral("😀").repeated(1000);
    QTest::newRow("Icecast, mixed widths") << false << false << QStringLiteral("a日😀é").repeated(800);
    QTest::newRow("Shoutcast, ASCII") << true << false << QString(5000, QLatin1Char('A'));
    QTest::newRow("Shoutcast, mixed widths") << true << false << QStringLiteral("Ж😀a").repeated(1000);
}

// Icecast never answered a song request of more than 4095 bytes and kept the old title, while
// the log said "sent". The title arrives cut instead, on a character boundary, as long as fits.
void SourceClientRequestTest::longTitlesAreCutToFitTheServer()
{
    QFETCH(bool, isShoutcast);
    QFETCH(bool, forceUTF8);
    QFETCH(QString, title);
    // What Icecast reads of a request, on its own admin path and on the Shoutcast one.
    const int maxRequestBytes = 4095;
    QByteArray request;
    QByteArray icyBlock;
    if (isShoutcast) {
        ProbedShoutcast client;
        configure(client);
        client.setSong(title);
        request = client.buildSongRequest();
        client.buildIcyMetadataBlock(title);
        icyBlock = client.icyBlock();
    } else {
        ProbedIcecast client;
        configure(client);
        client.setForceUTF8(forceUTF8);
        client.setSong(title);
        request = client.buildSongRequest();
    }
    // Shoutcast requests carry UTF-8 without naming it, so the client type decides. For Icecast
    // the charset parameter tells which encoding the client picked for this title.
    const bool isUtf8 = isShoutcast || request.contains("&charset=utf-8");
    const qsizetype start = request.indexOf("&song=") + 6;
    // The title ends at the charset parameter if there is one, else at the space before HTTP. The
    // first match is the right one because a space or ampersand inside the title is
    // percent-encoded.
    const QByteArray encoded = request.mid(start, request.indexOf(isUtf8 && !isShoutcast ? "&charset" : " HTTP/") - start);
    const QByteArray bytes = QByteArray::fromPercentEncoding(encoded);
    const QString sent = isUtf8 ? QString::fromUtf8(bytes) : QString::fromLatin1(bytes);
    // The text sent has to be a non-empty beginning of the title. That it is shorter also makes
    // title.at(sent.size()) below a valid index.
    QVERIFY2(!sent.isEmpty() && sent.size() < title.size() && title.startsWith(sent),
             qPrintable(QStringLiteral("%1 characters sent").arg(sent.size())));
    // Whole characters: the bytes are the UTF-8 of the text, and no pair is split.
    if (isUtf8) {
        // Half a character would not survive the round trip: the lone first byte of Ж, 0xD0,
        // decodes to the replacement character, which encodes back as EF BF BD.
        QCOMPARE(sent.toUtf8(), bytes);
    }
    QVERIFY(!sent.back().isHighSurrogate());
    QVERIFY2(request.size() <= maxRequestBytes, qPrintable(QString::number(request.size())));
    // As long as fits: the next character would not.
    const QString next = title.mid(sent.size(), title.at(sent.size()).isHighSurrogate() ? 2 : 1);
    const QByteArray nextEncoded = isUtf8 ? next.toUtf8().toPercentEncoding() : next.toLatin1().toPercentEncoding();
    // For "A" this leaves one right size, exactly 4095 bytes. For 😀, at 12 encoded bytes, 4084 to
    // 4095 pass.
    QVERIFY(request.size() + nextEncoded.size() > maxRequestBytes);
    // The first byte of the block is its length, so the text starts at index 1. The block must
    // hold at least the whole title that the request carries.
    if (isShoutcast) {
        // The in-band title is the same text, cut only for the block's length.
        QVERIFY(icyBlock.mid(1).startsWith("StreamTitle='" + bytes));
    }
}

void SourceClientRequestTest::hostLineOfEveryRequest_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("port");
    QTest::addColumn<QByteArray>("host");

    QTest::newRow("name") << QStringLiteral("example.org") << 8000 << QByteArray("example.org:8000");
    QTest::newRow("IPv4") << QStringLiteral("192.0.2.7") << 8000 << QByteArray("192.0.2.7:8000");
    QTest::newRow("IPv4, port 80") << QStringLiteral("192.0.2.7") << 80 << QByteArray("192.0.2.7");
    // "Host: ::1:8000" is no valid Host line: an IPv6 address goes in brackets.
    QTest::newRow("IPv6") << QStringLiteral("::1") << 8000 << QByteArray("[::1]:8000");
    QTest::newRow("IPv6 given in brackets") << QStringLiteral("[::1]") << 8000 << QByteArray("[::1]:8000");
    QTest::newRow("IPv6, port 80") << QStringLiteral("2001:db8::7") << 80 << QByteArray("[2001:db8::7]");
    // The dots of the embedded IPv4 part do not make this an IPv4 address; its colons still call
    // for brackets.
    QTest::newRow("IPv4-mapped IPv6")
        << QStringLiteral("::ffff:192.0.2.7") << 8000 << QByteArray("[::ffff:192.0.2.7]:8000");
}

// The logins and song requests of both clients carry the same Host line.
void SourceClientRequestTest::hostLineOfEveryRequest()
{
    QFETCH(QString, address);
    QFETCH(int, port);
    QFETCH(QByteArray, host);
    const QByteArray line = "\r\nHost: " + host + "\r\n";
    ProbedIcecast icecast;
    configure(icecast);
    icecast.setAddress(address);
    icecast.setPort(port);
    QVERIFY2(icecast.buildLoginRequest().contains(line), icecast.buildLoginRequest().constData());
    QVERIFY2(icecast.buildSongRequest().contains(line), icecast.buildSongRequest().constData());
    ProbedShoutcast shoutcast;
    configure(shoutcast);
    shoutcast.setAddress(address);
    shoutcast.setPort(port);
    QVERIFY2(shoutcast.buildLoginRequest().contains(line), shoutcast.buildLoginRequest().constData());
    QVERIFY2(shoutcast.buildSongRequest().contains(line), shoutcast.buildSongRequest().constData());
}

// Separates two questions: whether the reply is a refusal, given by state and reason, and what
// follows from it, given by retry, signal and Critical lines. In these rows a refusal that is
// retried raises no signal and no Critical line, while one that ends the attempt raises both.
void SourceClientRequestTest::replyJudgement_data()
{
    QTest::addColumn<bool>("isShoutcast");
    QTest::addColumn<int>("protocol");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("state");
    // By the rows, 0 is wrong credentials, 1 a mount point or stream in use, 2 a status line
    // without a code, 3 text that is no status line and 4 another refusal.
    QTest::addColumn<int>("reason"); // -1: not refused
    QTest::addColumn<bool>("isRetried");
    QTest::addColumn<QString>("signalCode"); // "-": no signal
    QTest::addColumn<QStringList>("recorded"); // Critical lines, in order
    QTest::addColumn<int>("protocolAfter");

    const int streaming = Streamer::Streaming;
    const int failed = Streamer::ConnectionFailed;
    // The interim reply and the final one in a single buffer. Judging the first status line alone
    // would miss the refusal behind it.
    const QByteArray continue401 = "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.0 401 Authentication Required\r\n\r\n";
    QTest::newRow("Icecast 100 then 200")
        << false << 0 << 1 << QByteArray("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.0 200 OK\r\n\r\n") << streaming << -1
        << false << QStringLiteral("-") << QStringList{} << 0;
    QTest::newRow("Icecast SOURCE 200") << false << 1 << 1 << QByteArray("HTTP/1.0 200 OK\r\n\r\n") << streaming << -1
                                        << false << QStringLiteral("-") << QStringList{} << 1;
    // Waiting does not mend wrong credentials, so Normal gives up: a signal with the code, one
    // Critical line and no retry.
    QTest::newRow("Icecast 100 then 401, Normal")
        << false << 0 << 1 << continue401 << failed << 0 << false << QStringLiteral("401")
        << QStringList{QStringLiteral("Server responded with: 401")} << 0;
    // Always changes what follows but not the verdict: state and reason are the same as in Normal.
    QTest::newRow("Icecast 100 then 401, Always")
        << false << 0 << 2 << continue401 << failed << 0 << true << QStringLiteral("-") << QStringList{} << 0;
    QTest::newRow("Icecast 403, Normal")
        << false << 0 << 1 << QByteArray("HTTP/1.0 403 Forbidden\r\nContent-Type: text/html\r\n\r\nMountpoint in use")
        << failed << 1 << true << QStringLiteral("-") << QStringList{} << 0;
    // A 404 to PUT makes the client fall back to SOURCE: the protocol changes from 0 to 1 and the
    // login is tried again, even in mode Never. This is no refusal, so the state stays
    // ParsingResponse and the row expects no reason, signal or Critical line.
    QTest::newRow("Icecast 404 to PUT, Never")
        << false << 0 << 0 << QByteArray("HTTP/1.0 404 File Not Found\r\n\r\n") << int(Streamer::ParsingResponse) << -1
        << true << QStringLiteral("-") << QStringList{} << 1;
    QTest::newRow("Icecast 404 to SOURCE, Normal")
        << false << 1 << 1 << QByteArray("HTTP/1.0 404 File Not Found\r\n\r\n") << failed << 4 << true
        << QStringLiteral("-") << QStringList{} << 1;
    // Two Critical lines are due, first the raw reply and then the verdict with an empty code. A
    // signal is expected too, since an empty signalCode differs from "-".
    QTest::newRow("Icecast bare text, Never")
        << false << 0 << 0 << QByteArray("hello there\r\n") << failed << 3 << false << QString()
        << QStringList{QStringLiteral("Received illegal server response:\n(hello there\r\n)"),
                       QStringLiteral("Server responded with: ")}
        << 0;
    QTest::newRow("Icecast status line without code, Never")
        << false << 0 << 0 << QByteArray("HTTP/1.0") << failed << 2 << false << QString()
        << QStringList{QStringLiteral("No HTTP status code in server response found:\n(HTTP/1.0)"),
                       QStringLiteral("Server responded with: ")}
        << 0;
    QTest::newRow("Shoutcast OK2 from icecast2")
        << true << 0 << 0 << QByteArray("OK2\r\nicy-caps:11\r\n\r\n") << streaming << -1 << false << QStringLiteral("-")
        << QStringList{} << 0;
    QTest::newRow("Shoutcast ok, Normal") << true << 0 << 1 << QByteArray("ok") << failed << 4 << true
                                          << QStringLiteral("-") << QStringList{} << 0;
    // The reply has no status code, so the code in the signal is empty and the log line quotes the
    // reply text instead.
    QTest::newRow("Shoutcast Invalid Password, Normal")
        << true << 0 << 1 << QByteArray("Invalid Password") << failed << 0 << false << QString()
        << QStringList{QStringLiteral("Server responded with: Invalid Password")} << 0;
    QTest::newRow("Shoutcast stream in use, Normal") << true << 0 << 1 << QByteArray("stream in use") << failed << 1
                                                     << true << QStringLiteral("-") << QStringList{} << 0;
}

void SourceClientRequestTest::replyJudgement()
{
    QFETCH(bool, isShoutcast);
    QFETCH(int, protocol);
    QFETCH(int, mode);
    QFETCH(QByteArray, reply);
    QFETCH(int, state);
    QFETCH(int, reason);
    QFETCH(bool, isRetried);
    QFETCH(QString, signalCode);
    QFETCH(QStringList, recorded);
    QFETCH(int, protocolAfter);

    RavixTest::LogCapture log;
    // The probe calls go through the concrete types and the shared settings through the Streamer
    // pointer. Exactly one of the two owners is filled, and the choices on isShoutcast below
    // depend on that.
    std::unique_ptr<ProbedIcecast> icecast;
    std::unique_ptr<ProbedShoutcast> shoutcast;
    Streamer* client = nullptr;
    if (isShoutcast) {
        shoutcast = std::make_unique<ProbedShoutcast>();
        client = shoutcast.get();
    } else {
        icecast = std::make_unique<ProbedIcecast>();
        icecast->setIcecastProtocol(protocol);
        client = icecast.get();
    }
    configure(*client);
    client->setReconnectMode(mode);
    // Both spies must be connected before the reply is judged, since the signals are counted
    // without running the event loop.
    QSignalSpy established(client, &Streamer::streamEstablishedSignal);
    QSignalSpy refused(client, &Streamer::serverResponseErrorSignal);

    if (isShoutcast) {
        shoutcast->judgeReply(reply);
    } else {
        icecast->judgeReply(reply);
    }

    QCOMPARE(int(client->getState()), state);
    QCOMPARE(established.count(), state == Streamer::Streaming ? 1 : 0);
    const bool isPending = isShoutcast ? shoutcast->isRetryPending() : icecast->isRetryPending();
    QCOMPARE(isPending, isRetried);
    if (reason >= 0) {
        QCOMPARE(int(isShoutcast ? shoutcast->failedReason() : icecast->failedReason()), reason);
    }
    if (signalCode == QLatin1String("-")) {
        QCOMPARE(refused.count(), 0);
    } else {
        QCOMPARE(refused.count(), 1);
        QCOMPARE(int(refused.at(0).at(0).value<Streamer::FailedReason>()), reason);
        QCOMPARE(refused.at(0).at(1).toString(), signalCode);
        QCOMPARE(refused.at(0).at(2).toString(), QString::fromUtf8(reply));
        // The last error holds the number of the reason and not the HTTP code: 0 for a 401.
        QCOMPARE(client->getLastErrorCode(), reason);
    }
    QStringList criticals;
    for (int i = 0; i < log.messages().size(); ++i) {
        if (log.levels().at(i) == QtCriticalMsg) {
            criticals.append(log.messages().at(i));
        }
    }
    // Compared first, so that criticals.at(i) in the loop stays within the list.
    QCOMPARE(criticals.size(), recorded.size());
    for (int i = 0; i < recorded.size(); ++i) {
        // Start and end are pinned but not the text between them, so a row does not depend on
        // which method logged the line.
        QVERIFY2(criticals.at(i).startsWith(QStringLiteral("[t] ")) && criticals.at(i).endsWith(recorded.at(i)),
                 qPrintable(criticals.at(i)));
    }
    if (!isShoutcast) {
        QCOMPARE(icecast->getIcecastProtocol(), protocolAfter);
        // Tells from the reply itself whether a code was there to find; the log must show one in
        // just those cases.
        const bool hasCode = reply.contains(" 200") || reply.contains(" 401") || reply.contains(" 403") ||
                             reply.contains(" 404");
        QCOMPARE(log.contains(QtInfoMsg, QStringLiteral("[t] ")) && !log.messages().filter(QStringLiteral("HTTP Code: ")).isEmpty(),
                 hasCode);
    }
}

void SourceClientRequestTest::songReplyIsRefusedOnlyByItsStatusLine_data()
{
    QTest::addColumn<bool>("isShoutcast");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("errorCode");
    for (bool isShoutcast : {false, true}) {
        const char* client = isShoutcast ? "Shoutcast" : "Icecast";
        QTest::addRow("%s, 401", client) << isShoutcast << QByteArray("HTTP/1.0 401 Authentication Required\r\n\r\n")
                                         << 401;
        // 1401 contains the digits 401, so a search through the whole reply would refuse a title
        // that was taken.
        QTest::addRow("%s, 200 with 1401 in the body", client)
            << isShoutcast << QByteArray("HTTP/1.0 200 OK\r\n\r\n1401 listeners") << 0;
        QTest::addRow("%s, 200", client) << isShoutcast << QByteArray("HTTP/1.0 200 OK\r\n\r\n") << 0;
        // A reply without a status, or none at all, counted as a title taken.
        QTest::addRow("%s, no reply", client) << isShoutcast << QByteArray() << int(Streamer::SongNotTaken);
        // The reverse case: 401 appears, but not in a status line, so the result is SongNotTaken
        // and not 401.
        QTest::addRow("%s, text without a status line", client)
            << isShoutcast << QByteArray("<html>401</html>\r\n") << int(Streamer::SongNotTaken);
    }
}

void SourceClientRequestTest::songReplyIsRefusedOnlyByItsStatusLine()
{
    QFETCH(bool, isShoutcast);
    QFETCH(QByteArray, reply);
    QFETCH(int, errorCode);
    // The reply is judged on the concrete type, then ownership moves to the common base so that
    // the checks are written once.
    std::unique_ptr<Streamer> holder;
    if (isShoutcast) {
        auto client = std::make_unique<ProbedShoutcast>();
        configure(*client);
        client->judgeSongReply(reply);
        holder = std::move(client);
    } else {
        auto client = std::make_unique<ProbedIcecast>();
        configure(*client);
        client->judgeSongReply(reply);
        holder = std::move(client);
    }
    QCOMPARE(holder->getLastErrorCode(), errorCode);
    if (errorCode == 401) {
        QVERIFY(holder->getLastErrorMessage().endsWith(QStringLiteral(": Song update failed (401)")));
    }
}

// The test class is declared in this source file, so its moc output is included below; without it
// the meta-object would be missing at link time.
RAVIX_TEST_GUILESS_MAIN(SourceClientRequestTest)
#include "SourceClientRequestTest.moc"
