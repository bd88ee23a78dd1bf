#include <clocale>

#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include "RavixTest.h"
#include "core/Util.h"

class UtilTest : public QObject
{
    Q_OBJECT

private slots:
    void qStrftimeExpandsCurrentLocalTime_data();
    void qStrftimeExpandsCurrentLocalTime();
    void qStrftimePassesCodesThrough_data();
    void qStrftimePassesCodesThrough();
    void qStrftimeKeepsEscapedPercent_data();
    void qStrftimeKeepsEscapedPercent();
    void leftWholeCharactersNeverSplitsAPair_data();
    void leftWholeCharactersNeverSplitsAPair();
    void qStrftimeFailsOnEmptyOrOverlongExpansion_data();
    void qStrftimeFailsOnEmptyOrOverlongExpansion();
    void qStrftimeKeepsExpansionOf1023Bytes();
    void qStrftimeNamesInLegacyCharsets_data();
    void qStrftimeNamesInLegacyCharsets();
    void removesInvisibleCharacters();
    void turnsBackslashesIntoSlashes();
    void normalizesURL_data();
    void normalizesURL();
    void masksUrlSecrets_data();
    void masksUrlSecrets();
    void checksEmailPlausibility_data();
    void checksEmailPlausibility();
    void validatesPlaceholders_data();
    void validatesPlaceholders();
    void namesMidiNotes_data();
    void namesMidiNotes();
};

void UtilTest::qStrftimeExpandsCurrentLocalTime_data()
{
    // The expected text comes from QDateTime, independent of the C library.
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("dateTimePattern");

    QTest::newRow("recording name") << "rec_%Y%m%d_%H_%M_%S.mp3" << "'rec_'yyyyMMdd'_'HH'_'mm'_'ss'.mp3'";
    QTest::newRow("%s is the second of the minute") << "%s" << "ss";
    QTest::newRow("%h is the hour") << "%h" << "HH";
    QTest::newRow("file number kept beside the date") << "%Y-%m-%d_%i.ogg" << "yyyy'-'MM'-'dd'_%i.ogg'";
    QTest::newRow("non-ASCII text") << "Sendung ü %H" << "'Sendung ü 'HH";
}

void UtilTest::qStrftimeExpandsCurrentLocalTime()
{
    QFETCH(QString, format);
    QFETCH(QString, dateTimePattern);

    // Read the clock on both sides. The C library's clock may lag Qt's by a few milliseconds,
    // so at a second's turn the result can name the one before: try again, a few times.
    QString result;
    QString before;
    for (int attempt = 0; attempt < 3; ++attempt) {
        before = QDateTime::currentDateTime().toString(dateTimePattern);
        result = Util::qStrftime(format);
        const QString after = QDateTime::currentDateTime().toString(dateTimePattern);
        if (result == before && before == after) {
            return;
        }
    }
    QCOMPARE(result, before);
}

void UtilTest::qStrftimePassesCodesThrough_data()
{
    QTest::addColumn<QString>("code");

    for (const char* code : {"%i", "%N", "%c", "%x", "%X", "%f", "%z", "%F", "%T", "%R", "%D", "%r", "%+", "%C",
                             "%e", "%G", "%g", "%V", "%u", "%n"}) {
        QTest::newRow(code) << QString::fromLatin1(code);
    }
}

void UtilTest::qStrftimePassesCodesThrough()
{
    QFETCH(QString, code);
    const QString format = QStringLiteral("a") + code + QStringLiteral("b");
    QCOMPARE(Util::qStrftime(format), format);
}

void UtilTest::leftWholeCharactersNeverSplitsAPair_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("maxUnits");
    QTest::addColumn<QString>("expected");

    const QString clef = QStringLiteral("\U0001D11E");
    QTest::newRow("shorter than the limit") << QStringLiteral("abc") << 5 << QStringLiteral("abc");
    QTest::newRow("cut between characters") << QStringLiteral("abcdef") << 4 << QStringLiteral("abcd");
    QTest::newRow("cut inside a pair drops it") << QStringLiteral("ab") + clef + QStringLiteral("c") << 3
                                                << QStringLiteral("ab");
    QTest::newRow("cut after a pair keeps it") << QStringLiteral("ab") + clef + QStringLiteral("c") << 4
                                               << QStringLiteral("ab") + clef;
    QTest::newRow("nothing") << QStringLiteral("abc") << 0 << QString();
}

void UtilTest::leftWholeCharactersNeverSplitsAPair()
{
    QFETCH(QString, text);
    QFETCH(int, maxUnits);
    QFETCH(QString, expected);
    QCOMPARE(Util::leftWholeCharacters(text, maxUnits), expected);
}

void UtilTest::qStrftimeKeepsEscapedPercent_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("expected");

    // "%%s" became "%S", the seconds' code written out, and "%%i" the counter's "%%i".
    QTest::newRow("escaped seconds") << "a%%sb" << "a%sb";
    QTest::newRow("escaped counter") << "a%%ib" << "a%ib";
    QTest::newRow("escaped year") << "%%Y" << "%Y";
    QTest::newRow("percent at the end") << "100%" << "100%";
    QTest::newRow("escaped path") << Util::escapeStrftime(QStringLiteral("/r/Show %s %d 100%%/%i"))
                                  << "/r/Show %s %d 100%%/%i";
}

void UtilTest::qStrftimeKeepsEscapedPercent()
{
    QFETCH(QString, format);
    QFETCH(QString, expected);
    QCOMPARE(Util::qStrftime(format), expected);
}

void UtilTest::qStrftimeFailsOnEmptyOrOverlongExpansion_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("rewrittenFormat");

    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("1024 literal bytes") << QString(1024, QLatin1Char('x')) << QString(1024, QLatin1Char('x'));
    // Each "%Y" gives four bytes, so 256 of them need 1024 bytes plus the terminator.
    QTest::newRow("expansion past the buffer") << QStringLiteral("%Y").repeated(256)
                                               << QStringLiteral("%Y").repeated(256);
    QTest::newRow("rewritten format logged") << QStringLiteral("%s").repeated(600)
                                             << QStringLiteral("%S").repeated(600);
}

void UtilTest::qStrftimeFailsOnEmptyOrOverlongExpansion()
{
    QFETCH(QString, format);
    QFETCH(QString, rewrittenFormat);

    QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("strftime failed with format: ") + rewrittenFormat));
    const QString result = Util::qStrftime(format);
    QVERIFY2(result.isNull(), qPrintable(result.left(40)));
}

void UtilTest::qStrftimeKeepsExpansionOf1023Bytes()
{
    const QString longest(1023, QLatin1Char('x'));
    QCOMPARE(Util::qStrftime(longest), longest);
}

void UtilTest::qStrftimeNamesInLegacyCharsets_data()
{
    QTest::addColumn<QByteArray>("legacyLocale");
    QTest::addColumn<QByteArray>("utf8Locale");
    // What localedef makes them from where the system has not generated them.
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("legacyCharmap");
    // Every month and day has letters outside ASCII in these.
    QTest::newRow("Russian, KOI8-R") << QByteArray("ru_RU.koi8r") << QByteArray("ru_RU.utf8")
                                     << QStringLiteral("ru_RU") << QStringLiteral("KOI8-R");
    QTest::newRow("Japanese, EUC-JP") << QByteArray("ja_JP.eucjp") << QByteArray("ja_JP.utf8")
                                      << QStringLiteral("ja_JP") << QStringLiteral("EUC-JP");
}

void UtilTest::qStrftimeNamesInLegacyCharsets()
{
    // Under a Latin-1 locale, the "ä" of "März" in recording names came out as U+FFFD.
    QFETCH(QByteArray, legacyLocale);
    QFETCH(QByteArray, utf8Locale);
    QFETCH(QString, source);
    QFETCH(QString, legacyCharmap);
    const QByteArray saved = setlocale(LC_ALL, nullptr);
    const QByteArray savedPath = qgetenv("LOCPATH");
    const bool hadPath = qEnvironmentVariableIsSet("LOCPATH");
    const auto restore = qScopeGuard([&] {
        if (hadPath) {
            qputenv("LOCPATH", savedPath);
        } else {
            qunsetenv("LOCPATH");
        }
        setlocale(LC_ALL, saved.constData());
    });
    const QString format = QStringLiteral("Müller_%B_%a_日本");

    // A machine without these locales (a fresh one has none) gets both made for this test;
    // glibc reads LOCPATH at each setlocale.
    QTemporaryDir localeFolder;
    if (setlocale(LC_ALL, utf8Locale.constData()) == nullptr || setlocale(LC_ALL, legacyLocale.constData()) == nullptr) {
        QVERIFY(localeFolder.isValid());
        const auto makeLocale = [&](const QString& charmap, const QByteArray& name) {
            QProcess localedef;
            localedef.start(QStringLiteral("localedef"),
                            {QStringLiteral("-c"), QStringLiteral("-i"), source, QStringLiteral("-f"), charmap,
                             localeFolder.filePath(QString::fromLatin1(name))});
            return localedef.waitForFinished(60000) && localedef.exitStatus() == QProcess::NormalExit;
        };
        if (!makeLocale(QStringLiteral("UTF-8"), utf8Locale) || !makeLocale(legacyCharmap, legacyLocale)) {
            QSKIP("localedef could not make the locales (the locales package is missing)");
        }
        qputenv("LOCPATH", QFile::encodeName(localeFolder.path()));
    }
    QVERIFY2(setlocale(LC_ALL, utf8Locale.constData()) != nullptr, utf8Locale.constData());
    const QString before = Util::qStrftime(format);
    QVERIFY2(setlocale(LC_ALL, legacyLocale.constData()) != nullptr, legacyLocale.constData());
    const QString legacy = Util::qStrftime(format);
    setlocale(LC_ALL, utf8Locale.constData());
    const QString after = Util::qStrftime(format);

    QVERIFY2(!legacy.contains(QChar::ReplacementCharacter), qPrintable(legacy));
    // Read twice in UTF-8, in case midnight passed between the readings.
    QVERIFY2(legacy == before || legacy == after, qPrintable(legacy + QStringLiteral(" / ") + before));
    QVERIFY(legacy.startsWith(QStringLiteral("Müller_")) && legacy.endsWith(QStringLiteral("_日本")));
}

void UtilTest::removesInvisibleCharacters()
{
    const QString pasted = QChar(0xFEFF) + QStringLiteral("/home/op/Mu") + QChar(0x200F)
        + QStringLiteral("sic/") + QChar(0x202A) + QChar(0x2066) + QChar(0x2069) + QChar(0x200B)
        + QStringLiteral("show ") + QChar(0x202E) + QStringLiteral(" ");
    QCOMPARE(Util::removeInvisibleCharacters(pasted), QStringLiteral("/home/op/Music/show"));
    // Neighbours of the dropped ranges stay.
    const QString kept = QStringLiteral("a") + QChar(0x200A) + QChar(0x2010) + QChar(0x2065) + QChar(0x206A)
        + QStringLiteral("b");
    QCOMPARE(Util::removeInvisibleCharacters(kept), kept);
}

void UtilTest::turnsBackslashesIntoSlashes()
{
    QCOMPARE(Util::toForwardSlashes(QStringLiteral("C:\\Music/shows\\\\late\\x.mp3")),
             QStringLiteral("C:/Music/shows//late/x.mp3"));
}

void UtilTest::normalizesURL_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("expected");

    QTest::newRow("no scheme") << "example.com/x" << "https://example.com/x";
    QTest::newRow("http in capitals") << "HTTP://X.ORG" << "HTTP://X.ORG";
    QTest::newRow("https kept") << "https://radio.example:8443/status.json" << "https://radio.example:8443/status.json";
    QTest::newRow("empty") << "" << QString();
    QTest::newRow("invalid port") << "example.com:99999999999" << QString();
}

void UtilTest::normalizesURL()
{
    QFETCH(QString, address);
    QFETCH(QString, expected);

    const QString result = Util::normalizeURL(address);
    QCOMPARE(result, expected);
    QCOMPARE(result.isNull(), expected.isNull());
}

void UtilTest::masksUrlSecrets_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("expected");

    QTest::newRow("password and query values")
        << "http://alice:hunter2secret@host/hook?token=tok123secret&sig=abc"
        << "http://alice:****@host/hook?token=****&sig=****";
    QTest::newRow("empty value and bare name stay") << "https://host/x?a=&flag&b=1#frag"
                                                    << "https://host/x?a=&flag&b=****#frag";
    QTest::newRow("encoded separators inside a value") << "http://host/?t=a%26b%3Dc&n=2"
                                                       << "http://host/?t=****&n=****";
    QTest::newRow("user without password") << "http://bob@host/p" << "http://bob@host/p";
    QTest::newRow("nothing secret") << "http://host:8000/status-json.xsl" << "http://host:8000/status-json.xsl";
    QTest::newRow("empty") << "" << "";
}

void UtilTest::masksUrlSecrets()
{
    QFETCH(QString, url);
    QFETCH(QString, expected);
    QCOMPARE(Util::maskedUrl(QUrl(url)), expected);
}

void UtilTest::checksEmailPlausibility_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("valid");

    QTest::newRow("ordinary") << "op@radio.example" << true;
    QTest::newRow("nothing before @") << "@radio.example" << true;
    QTest::newRow("dot right after @") << "op@.example" << true;
    QTest::newRow("dot at the end") << "op@radio." << true;
    QTest::newRow("no @") << "op.radio.example" << false;
    QTest::newRow("ends in @") << "op.radio@" << false;
    QTest::newRow("no dot after @") << "op.x@radio" << false;
    QTest::newRow("two @") << "op@radio@example.org" << false;
    QTest::newRow("empty") << "" << false;
}

void UtilTest::checksEmailPlausibility()
{
    QFETCH(QString, address);
    QFETCH(bool, valid);
    QCOMPARE(Util::isValidEmail(address), valid);
}

void UtilTest::validatesPlaceholders_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");

    QTest::newRow("both in capitals") << "%ARTIST% - %TITLE%" << true;
    QTest::newRow("lower case") << "%artist%" << false;
    QTest::newRow("lone percent pairs with the next") << "50% %TITLE%" << false;
    QTest::newRow("no placeholders") << "Live from the studio" << true;
    QTest::newRow("unknown name") << "%TITLE% (%ALBUM%)" << false;
    QTest::newRow("empty percent pair is no placeholder") << "%%TITLE%" << true;
}

void UtilTest::validatesPlaceholders()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QCOMPARE(Util::validatePlaceholders(text, {QStringLiteral("ARTIST"), QStringLiteral("TITLE")}), valid);
}

void UtilTest::namesMidiNotes_data()
{
    QTest::addColumn<int>("note");
    QTest::addColumn<QString>("name");

    QTest::newRow("middle C") << 60 << "C4";
    QTest::newRow("lowest") << 0 << "C-1";
    QTest::newRow("highest") << 127 << "G9";
    QTest::newRow("sharp") << 61 << "C#4";
    QTest::newRow("B below middle C") << 59 << "B3";
    QTest::newRow("first past the range") << 128 << "128";
    QTest::newRow("out of range") << 200 << "200";
}

void UtilTest::namesMidiNotes()
{
    QFETCH(int, note);
    QFETCH(QString, name);
    QCOMPARE(Util::midiNoteName(static_cast<uint8_t>(note)), name);
}

RAVIX_TEST_GUILESS_MAIN(UtilTest)
#include "UtilTest.moc"
