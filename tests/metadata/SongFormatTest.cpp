/*
 * Checks SongFormat in both directions with data tables: match() takes a text apart by a format
 * such as "%ARTIST% - %TITLE%", and fill() and fillArtistTitle() put values into one. Each _data()
 * function supplies the rows, and the test function of the same name runs once per row. Matching
 * has to cover the whole subject and treats everything outside a placeholder as literal text.
 */
#include <QtTest>

#include "RavixTest.h"
#include "metadata/SongFormat.h"

// The one placeholder matcher and filler that the network source, the protocol writer and
// the artist-and-title sources share.
class SongFormatTest : public QObject
{
    Q_OBJECT

private slots:
    void matchTakesFieldsOrRefuses_data();
    void matchTakesFieldsOrRefuses();
    void fillReplacesNamesInOrder_data();
    void fillReplacesNamesInOrder();
};

void SongFormatTest::matchTakesFieldsOrRefuses_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<bool>("isMatch");
    // "NAME=value" per placeholder, in the format's order.
    QTest::addColumn<QStringList>("fields");

    // ARTIST takes as little as it can, "A", and the last placeholder takes the rest, "B - C".
    QTest::newRow("separator twice splits at the first") << "%ARTIST% - %TITLE%" << "A - B - C" << true
                                                         << QStringList{"ARTIST=A", "TITLE=B - C"};
    // With no text between them, the first placeholder gets a single character and the last one
    // gets what remains.
    QTest::newRow("adjacent placeholders") << "%A%%B%" << "xyz" << true << QStringList{"A=x", "B=yz"};
    QTest::newRow("brackets stand for themselves") << "(%ARTIST%) [%TITLE%]" << "(A) [B]" << true
                                                   << QStringList{"ARTIST=A", "TITLE=B"};
    // Unescaped, the brackets would be a group and a character class, and this would match.
    QTest::newRow("brackets are not an expression") << "(%ARTIST%) [%TITLE%]" << "A T" << false << QStringList();
    // Read as an expression, ".*" would accept ".mp3"; as literal text the subject has to end in a
    // dot and a star.
    QTest::newRow("dot and star are literal") << "%TITLE%.*" << "song.mp3" << false << QStringList();
    QTest::newRow("dot and star matched") << "%TITLE%.*" << "song.*" << true << QStringList{"TITLE=song"};
    QTest::newRow("no placeholders, equal") << "Now playing" << "Now playing" << true << QStringList();
    QTest::newRow("no placeholders, longer") << "Now playing" << "Now playing!" << false << QStringList();
    // An expression closed with "$" would still accept one line feed at the end, so this row
    // catches that kind of anchoring.
    QTest::newRow("no placeholders, trailing line feed") << "Now playing" << "Now playing\n" << false
                                                         << QStringList();
    // If a placeholder could take a line break, this would match with the title "B\nC - D".
    QTest::newRow("line break inside") << "%ARTIST% - %TITLE%" << "A - B\nC - D" << false << QStringList();
    QTest::newRow("line feed at the end") << "%ARTIST% - %TITLE%" << "A - B\n" << false << QStringList();
    QTest::newRow("placeholder needs a character") << "%ARTIST% - %TITLE%" << " - B" << false << QStringList();
    // A repeated name yields one field per occurrence, and the values may differ: X is "a" first
    // and "c" later.
    QTest::newRow("names are case-sensitive and repeat") << "%X%/%x%/%X%" << "a/b/c" << true
                                                         << QStringList{"X=a", "x=b", "X=c"};
    QTest::newRow("a lone percent is literal") << "%TITLE% 100%" << "Hits 100%" << true
                                               << QStringList{"TITLE=Hits"};
}

void SongFormatTest::matchTakesFieldsOrRefuses()
{
    QFETCH(QString, format);
    QFETCH(QString, subject);
    QFETCH(bool, isMatch);
    QFETCH(QStringList, fields);

    const SongFormat songFormat(format);
    QList<SongFormat::Field> captured;
    QCOMPARE(songFormat.match(subject, &captured), isMatch);
    // For a refused subject only the return value is checked; what match() leaves in the list is
    // not.
    if (!isMatch) {
        return;
    }
    QStringList texts;
    // as_const keeps the range-based for from detaching the list.
    for (const SongFormat::Field& field : std::as_const(captured)) {
        texts.append(field.name + QLatin1Char('=') + field.value);
    }
    QCOMPARE(texts, fields);
}

void SongFormatTest::fillReplacesNamesInOrder_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("artist");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("expected");

    QTest::newRow("both, reordered") << "%TITLE% by %ARTIST%" << "A" << "T" << "T by A";
    QTest::newRow("repeated") << "%ARTIST%/%ARTIST%" << "A" << "T" << "A/A";
    // Only exact, known names are replaced; other text between percent signs stays, percent signs
    // included.
    QTest::newRow("unknown and lower-case names stay") << "%ALBUM%: %artist% %ARTIST%" << "A" << "T"
                                                       << "%ALBUM%: %artist% A";
    QTest::newRow("no placeholders") << "Live show" << "A" << "T" << "Live show";
    // An empty value is still filled in, and the space after it stays, so the result starts with a
    // blank.
    QTest::newRow("empty title") << "%TITLE% by %ARTIST%" << "A" << "" << " by A";
}

void SongFormatTest::fillReplacesNamesInOrder()
{
    QFETCH(QString, format);
    QFETCH(QString, artist);
    QFETCH(QString, title);
    QFETCH(QString, expected);

    QCOMPARE(SongFormat::fillArtistTitle(format, artist, title), expected);
    // The pairs come title first in every row, whatever the order in the format, so the places are
    // found by name.
    QCOMPARE(SongFormat::fill(format, {{QStringLiteral("TITLE"), title}, {QStringLiteral("ARTIST"), artist}}),
             expected);
}

RAVIX_TEST_GUILESS_MAIN(SongFormatTest)
#include "SongFormatTest.moc"
