#include <QtTest>

#include "RavixTest.h"
#include "core/SecretMasking.h"

// What "Export without passwords" leaves of a settings file, line by line.
class SecretMaskingTest : public QObject
{
    Q_OBJECT

private slots:
    void masksLinesByKey_data();
    void masksLinesByKey();
    void fileWithoutSecretsStaysByteForByte();
};

void SecretMaskingTest::masksLinesByKey_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("masked");

    QTest::newRow("mail password") << QByteArray("mailPassword=hunter2") << QByteArray("mailPassword = ********");
    QTest::newRow("Link server password") << QByteArray("serverPassword=link")
                                          << QByteArray("serverPassword = ********");
    QTest::newRow("server in the list") << QByteArray("servers\\1\\password=pw")
                                        << QByteArray("servers\\1\\password = ********");
    // Before: the value's padding was taken for the key's end and the password stayed.
    QTest::newRow("base64 padding") << QByteArray("password=c2VjcmV0==") << QByteArray("password = ********");
    QTest::newRow("value with equals signs") << QByteArray("password=a=b=c") << QByteArray("password = ********");
    QTest::newRow("bearer token") << QByteArray("servers\\2\\bearerToken=eyJhbGciOi")
                                  << QByteArray("servers\\2\\bearerToken = ********");
    QTest::newRow("quoted value") << QByteArray("apiKeySecret=\"a, b\"") << QByteArray("apiKeySecret = ********");
    QTest::newRow("any case") << QByteArray("SMTP_PASSWD=x") << QByteArray("SMTP_PASSWD = ********");
    QTest::newRow("passphrase") << QByteArray("keyPassphrase=words") << QByteArray("keyPassphrase = ********");
    QTest::newRow("apikey") << QByteArray("ApiKey=k") << QByteArray("ApiKey = ********");
    QTest::newRow("blank before equals") << QByteArray("token =t") << QByteArray("token = ********");
    QTest::newRow("empty value") << QByteArray("password=") << QByteArray("password = ********");
    QTest::newRow("carriage return kept") << QByteArray("password=x\r") << QByteArray("password = ********\r");
    QTest::newRow("value mentions password") << QByteArray("icyDescription=the password is on air")
                                             << QByteArray("icyDescription=the password is on air");
    QTest::newRow("equals in a plain value") << QByteArray("a=b=c") << QByteArray("a=b=c");
    QTest::newRow("group header") << QByteArray("[password]") << QByteArray("[password]");
    QTest::newRow("word without equals") << QByteArray("password") << QByteArray("password");
}

void SecretMaskingTest::masksLinesByKey()
{
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, masked);
    const QByteArray before = "[General]\nsettingsVersion=6\n";
    const QByteArray after = "\nuser=source\n";
    QCOMPARE(maskSecretLines(before + line + after), before + masked + after);
}

void SecretMaskingTest::fileWithoutSecretsStaysByteForByte()
{
    const QByteArray text = "[General]\nsettingsVersion=6\n\n[Record]\nfolder=/tmp/a b\nname=\xc3\xa9t\xc3\xa9";
    QCOMPARE(maskSecretLines(text), text);
    QCOMPARE(maskSecretLines(QByteArray()), QByteArray());
}

RAVIX_TEST_GUILESS_MAIN(SecretMaskingTest)
#include "SecretMaskingTest.moc"
