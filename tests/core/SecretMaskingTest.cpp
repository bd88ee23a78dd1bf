#include <QtTest>

#include <QSettings>
#include <QTemporaryDir>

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
    void masksCredentialsInsideUrls_data();
    void masksCredentialsInsideUrls();
    void maskedUrlsLoadBackThroughQSettings();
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

void SecretMaskingTest::masksCredentialsInsideUrls_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("masked");

    // Before: passwords and keys written into a URL value left with the "without passwords" copy.
    QTest::newRow("user-info and api key")
        << QByteArray("connectedURL=https://alerts:S3cretPw@hooks.example/notify?api_key=K3Y")
        << QByteArray("connectedURL=https://alerts:********@hooks.example/notify?api_key=********");
    QTest::newRow("song source") << QByteArray("URL=http://dj:NowPlayingPw@host/now.txt")
                                 << QByteArray("URL=http://dj:********@host/now.txt");
    QTest::newRow("port kept")
        << QByteArray("1\\customListenersURL=http://admin:IcecastAdminPw@ice.example:8000/admin/stats")
        << QByteArray("1\\customListenersURL=http://admin:********@ice.example:8000/admin/stats");
    QTest::newRow("access token, other parameters kept")
        << QByteArray("1\\whip=https://whip.example/endpoint?room=a%20b&access_token=WHIPTOKEN&x=1")
        << QByteArray("1\\whip=https://whip.example/endpoint?room=a%20b&access_token=********&x=1");
    QTest::newRow("quoted, encoded, fragment")
        << QByteArray("URL=\"https://u:p%40ss@h.example/n?song=%SONG%&api%5Fkey=k,1#access-Token=f&b\"")
        << QByteArray("URL=\"https://u:********@h.example/n?song=%SONG%&api%5Fkey=********#access-Token=********&b\"");
    QTest::newRow("escaped quote in the password") << QByteArray("URL=\"http://u:a\\\"b@h/\"")
                                                   << QByteArray("URL=\"http://u:********@h/\"");
    QTest::newRow("unencoded @ in the password") << QByteArray("URL=http://u:p@ss@host/")
                                                 << QByteArray("URL=http://u:********@host/");
    QTest::newRow("two URLs in a list") << QByteArray("urls=http://a:1@x/?q=1, ftp://b:2@y/")
                                        << QByteArray("urls=http://a:********@x/?q=1, ftp://b:********@y/");
    QTest::newRow("Shoutcast admin password")
        << QByteArray("1\\customListenersURL=http://127.0.0.1:8000/admin.cgi?pass=AdminPw&mode=viewxml")
        << QByteArray("1\\customListenersURL=http://127.0.0.1:8000/admin.cgi?pass=********&mode=viewxml");
    QTest::newRow("short secret names as whole names, any case")
        << QByteArray("URL=https://h/e?key=K&Auth=A&p_w=P&PWD=D&sig=S&signature=G&x-key=X")
        << QByteArray("URL=https://h/e?key=********&Auth=********&p_w=********&PWD=********&sig=********"
                      "&signature=********&x-key=X");
    QTest::newRow("short names inside longer ones kept")
        << QByteArray("URL=https://h/e?keyword=k&author=a&passthrough=1&design=d&mode=viewxml")
        << QByteArray("URL=https://h/e?keyword=k&author=a&passthrough=1&design=d&mode=viewxml");
    QTest::newRow("carriage return kept") << QByteArray("URL=http://u:pw@h/?secret=s\r")
                                          << QByteArray("URL=http://u:********@h/?secret=********\r");
    QTest::newRow("no credentials") << QByteArray("URL=https://h.example:8443/a?song=%SONG%&station=x#top")
                                    << QByteArray("URL=https://h.example:8443/a?song=%SONG%&station=x#top");
    QTest::newRow("user without password") << QByteArray("URL=ftp://dj@host/a?user=dj")
                                           << QByteArray("URL=ftp://dj@host/a?user=dj");
    QTest::newRow("empty password and key") << QByteArray("URL=http://dj:@host/?token=")
                                            << QByteArray("URL=http://dj:@host/?token=");
    QTest::newRow("not a URL") << QByteArray("mailFrom=Studio? dj@station.example: token=x")
                               << QByteArray("mailFrom=Studio? dj@station.example: token=x");
}

void SecretMaskingTest::masksCredentialsInsideUrls()
{
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, masked);
    const QByteArray before = "[NotificationSettings]\r\n";
    const QByteArray after = "\nuser=source";
    QCOMPARE(maskSecretLines(before + line + after), before + masked + after);
}

void SecretMaskingTest::maskedUrlsLoadBackThroughQSettings()
{
    // The copy is handed to somebody to load: QSettings' own quoting and escapes must survive.
    const QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("RAVIX.ini"));
    const QString key = QStringLiteral("NotificationSettings/connectedURL");
    {
        QSettings settings(path, QSettings::IniFormat);
        settings.setValue(key, QStringLiteral("https://dj:p\"w;1@h.example/n?a=1,2&api_key=K%20Y&song=\u00e9"));
    }
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray masked = maskSecretLines(file.readAll());
    file.close();
    QVERIFY2(!masked.contains("K%20Y") && !masked.contains("p\\\"w;1"), masked.constData());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(masked);
    file.close();

    const QSettings loaded(path, QSettings::IniFormat);
    QCOMPARE(loaded.status(), QSettings::NoError);
    QCOMPARE(loaded.value(key).toString(),
             QStringLiteral("https://dj:********@h.example/n?a=1,2&api_key=********&song=\u00e9"));
}

RAVIX_TEST_GUILESS_MAIN(SecretMaskingTest)
#include "SecretMaskingTest.moc"
