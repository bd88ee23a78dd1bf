#include <QTest>

#include "ProbedClients.h"
#include "RavixTest.h"

namespace {

// A port nothing listens on: startStream only has to reset the in-band count.
const int kClosedPort = 9;

QByteArray audioBytes(int byteCount, char fill = 'a')
{
    return QByteArray(byteCount, fill);
}

} // namespace

// The in-band ICY title blocks: their byte layout, where sendData puts them, and how a title
// from outside is made safe.
class IcyMetadataTest : public QObject
{
    Q_OBJECT

private slots:
    void blockLayout_data();
    void blockLayout();
    void unsafeTitlesCannotEndTheField_data();
    void unsafeTitlesCannotEndTheField();
    void pointsFollowEveryIntervalAcrossCalls();
    void freshConnectionDropsAnEarlierTitle();
    void oggCodecsStoreTheTitleAndInsertNothing();
};

void IcyMetadataTest::blockLayout_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("blockBytes");

    QTest::newRow("abc") << QStringLiteral("abc") << QByteArray("StreamTitle='abc';") << 33;
    QTest::newRow("empty") << QString() << QByteArray("StreamTitle='';") << 17;
    // Icecast keeps all of a source's block but its last byte, which it takes for the NUL
    // that ends the text: a text filling its units exactly lost its closing ";".
    QTest::newRow("a text of whole units still ends in a NUL")
        << QStringLiteral("x") << QByteArray("StreamTitle='x';") << 33;
    QTest::newRow("thirty-two bytes of text")
        << QStringLiteral("ABCDEFGHIJKLMNOPQ") << QByteArray("StreamTitle='ABCDEFGHIJKLMNOPQ';") << 49;
    QTest::newRow("non-ASCII counted in UTF-8 bytes")
        << QStringLiteral("Café – Ünï") << QStringLiteral("StreamTitle='Café – Ünï';").toUtf8() << 33;
}

void IcyMetadataTest::blockLayout()
{
    QFETCH(QString, title);
    QFETCH(QByteArray, text);
    QFETCH(int, blockBytes);
    ProbedIcecast client;
    client.buildIcyMetadataBlock(title);
    const QByteArray block = client.icyBlock();
    QCOMPARE(int(block.size()), blockBytes);
    QCOMPARE(int(static_cast<unsigned char>(block.at(0))), (blockBytes - 1) / 16);
    QCOMPARE(block.mid(1, text.size()), text);
    QCOMPARE(block.mid(1 + text.size()), QByteArray(blockBytes - 1 - int(text.size()), '\0'));
}

void IcyMetadataTest::unsafeTitlesCannotEndTheField_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QByteArray>("expectedText"); // empty: only the general checks

    QTest::newRow("a second field") << QStringLiteral("x';StreamUrl='http://example.invalid/';")
                                    << QByteArray("StreamTitle='x' ;StreamUrl='http://example.invalid/' ;';");
    QTest::newRow("CR, LF, NUL, tab and DEL")
        << QString::fromUtf8("a\r\nb\0c\td\x7f" "e", 10) << QByteArray("StreamTitle='abcde';");
    // A title beginning with ";" closed the field right after its opening quote.
    QTest::newRow("a leading semicolon") << QStringLiteral(";le") << QByteArray("StreamTitle=' ;le';");
    QTest::newRow("a semicolon behind control characters")
        << QStringLiteral("\x1e\x1e;x") << QByteArray("StreamTitle=' ;x';");
    // 1667 three-byte characters are 5001 bytes: the length byte would wrap.
    QTest::newRow("5001 bytes") << QString(1667, QChar(0x20AC)) << QByteArray();
    QTest::newRow("4066 bytes of ASCII") << QString(4066, QLatin1Char('z')) << QByteArray();
    QTest::newRow("4065 bytes of ASCII, the block's whole room")
        << QString(4065, QLatin1Char('z')) << QByteArray("StreamTitle='" + QByteArray(4064, 'z') + "';");
}

void IcyMetadataTest::unsafeTitlesCannotEndTheField()
{
    QFETCH(QString, title);
    QFETCH(QByteArray, expectedText);
    ProbedIcecast client;
    client.buildIcyMetadataBlock(title);
    const QByteArray block = client.icyBlock();
    const int unitCount = static_cast<unsigned char>(block.at(0));
    QCOMPARE(int(block.size()), 1 + unitCount * 16);
    QByteArray text = block.mid(1);
    while (text.endsWith('\0')) {
        text.chop(1);
    }
    QVERIFY(text.size() < unitCount * 16);
    QVERIFY(text.startsWith("StreamTitle='") && text.endsWith("';"));
    QCOMPARE(text.indexOf("';"), text.size() - 2);
    for (char byte : text) {
        QVERIFY2(static_cast<unsigned char>(byte) >= 0x20 && byte != 0x7f, text.constData());
    }
    // Cut on a character boundary: the text is still valid UTF-8.
    QCOMPARE(QString::fromUtf8(text).toUtf8(), text);
    QVERIFY(!QString::fromUtf8(text).contains(QChar::ReplacementCharacter));
    if (!expectedText.isEmpty()) {
        QCOMPARE(text, expectedText);
    }
    if (title.size() == 1667) {
        QCOMPARE(unitCount, 255);
        QCOMPARE(int(text.size()), 13 + 1354 * 3 + 2);
    }
}

void IcyMetadataTest::pointsFollowEveryIntervalAcrossCalls()
{
    ProbedIcecast client;
    client.setAddress(QStringLiteral("127.0.0.1"));
    client.setPort(kClosedPort);
    client.startStream();
    client.buildIcyMetadataBlock(QStringLiteral("abc"));
    const QByteArray block = client.icyBlock();

    const QByteArray first = client.insertIcyMetadata(audioBytes(10000));
    const QByteArray expected = audioBytes(4000) + block + audioBytes(4000) + QByteArray(1, '\0') + audioBytes(2000);
    QCOMPARE(first, expected);
    // The count goes on at 2000: the next point comes after 2000 more bytes.
    const QByteArray second = client.insertIcyMetadata(audioBytes(2500, 'b'));
    QCOMPARE(second, audioBytes(2000, 'b') + QByteArray(1, '\0') + audioBytes(500, 'b'));
    QCOMPARE(client.insertIcyMetadata(QByteArray()), QByteArray());
    client.stopStream();
}

void IcyMetadataTest::freshConnectionDropsAnEarlierTitle()
{
    ProbedIcecast client;
    client.setAddress(QStringLiteral("127.0.0.1"));
    client.setPort(kClosedPort);
    client.buildIcyMetadataBlock(QStringLiteral("before the connection"));
    client.startStream();
    const QByteArray output = client.insertIcyMetadata(audioBytes(4000));
    QCOMPARE(output, audioBytes(4000) + QByteArray(1, '\0'));
    client.stopStream();
}

void IcyMetadataTest::oggCodecsStoreTheTitleAndInsertNothing()
{
    for (int codec : {2, 3, 4}) {
        ProbedIcecast client;
        client.setAddress(QStringLiteral("127.0.0.1"));
        client.setPort(kClosedPort);
        client.setCodec(codec);
        client.setUseICYMetadata(1);
        QCOMPARE(client.updateSong(QStringLiteral("title")), Streamer::NoError);
        QVERIFY(client.icyBlock().isEmpty());
        // Nothing was connected for it either.
        QCOMPARE(client.getState(), Streamer::Disconnected);
    }
}

RAVIX_TEST_GUILESS_MAIN(IcyMetadataTest)
#include "IcyMetadataTest.moc"
