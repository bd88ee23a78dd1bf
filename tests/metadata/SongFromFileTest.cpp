/*
 * Checks that SongFromFile turns the bytes of a real file into a song title and signals it when
 * the title changes. A typical test writes a file into the directory that init made, calls
 * setFilePath and then start, and counts emissions with a QSignalSpy. It then alters the file and
 * either calls processFile directly, which tests reading without a wait, or runs the event loop
 * until the watcher's poll notices. start has to emit before it returns, since the count is
 * checked right after it. Spy counts add up over a test, so the first title is entry 0 and a later
 * change is entry 1.
 */
#include <QtTest>

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QStringEncoder>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <memory>

#include "LogCapture.h"
#include "RavixTest.h"
#include "metadata/SongFromFile.h"

// Real files, read at start and through the watcher's one-second poll.
class SongFromFileTest : public QObject
{
    Q_OBJECT

private slots:
    void init();

    // QtTest pairs this with readModesGiveTitles by the _data suffix, so the two names have to
    // change together.
    void readModesGiveTitles_data();
    void readModesGiveTitles();
    void lastLineOfEmptyFileEmitsNothing();
    void startTwiceOnUnchangedFileEmitsOnce();
    void rewrittenFileEmitsWithinTwoSeconds();
    void olderFileRenamedOverEmitsWithinTwoSeconds();
    void pipeAsSongFileNeverBlocks();
    void refusedPathKeepsThePreviousOne();
    void startWithoutPathIsRefused();
    void unreadableFileKeepsLastTitle();

private:
    QString writeFile(const QString& name, const QByteArray& bytes);
    // Sets the modification time ahead, so a poll sees the change whatever the file
    // system's time resolution.
    [[nodiscard]] static bool touchAhead(const QString& path, int seconds);

    // Replaced by init before each test function and each data row, which deletes the previous
    // directory with its files. The SongFromFile objects are locals of the tests, so they are gone
    // by then.
    std::unique_ptr<QTemporaryDir> m_dir;
};

namespace {

const QByteArray kUtf16LeMark("\xFF\xFE", 2);
const QByteArray kUtf16BeMark("\xFE\xFF", 2);
const QByteArray kUtf8Mark("\xEF\xBB\xBF", 3);
// Has to match the debug text that SongFromFile logs. Rows that expect no fallback pass when this
// text is absent, so after a change of wording only the rows that expect it would fail.
const char kLatin1Fallback[] = "Song file is not valid UTF-8/16/32, falling back to Latin-1";
// Two polls and a margin.
const int kTwoPollsMs = 2000;

// The encoder writes no byte order mark by default, so callers put the matching mark in front when
// they want one. The result is converted to QByteArray in the return, while the encoder it refers
// to is still alive.
QByteArray encode(const QString& text, QStringConverter::Encoding encoding)
{
    QStringEncoder encoder(encoding);
    return encoder.encode(text);
}

// A UTF-8 file of exactly 2000 bytes whose byte 976, the first one a 1024-byte tail reads,
// is the second byte of an "é"; its last line holds non-ASCII text too.
QByteArray utf8FileCutInsideCharacter()
{
    const QByteArray lastLine = QStringLiteral("Dernière chanson – Café\n").toUtf8();
    // The 'a' bytes fill 0 to 974, so "é" takes 975 and 976, and the line break after it brings
    // the size to 978. A tail of 1024 bytes starts at 2000 - 1024 = 976.
    QByteArray bytes(975, 'a');
    bytes += QStringLiteral("é").toUtf8();
    bytes += '\n';
    // The final 1 is for the line break added next. The last line is 28 bytes, so the filler is
    // 2000 - 978 - 28 - 1 = 993, and 978 + 993 + 1 + 28 gives 2000.
    bytes += QByteArray(2000 - bytes.size() - lastLine.size() - 1, 'b');
    bytes += '\n';
    bytes += lastLine;
    return bytes;
}

// A UTF-16 file with its mark, 3000 bytes long, so a 1024-byte tail starts far behind it.
QByteArray utf16FileOf3000Bytes(QStringConverter::Encoding encoding, const QByteArray& mark)
{
    const QString lastLine = QStringLiteral("Ünïcödé – 音楽\r\n");
    // Counts in UTF-16 units of two bytes: (3000 - 2) / 2 = 1499 in all, less 14 for the last line
    // and 1 for the line break before it, leaves 1484. This holds because no character of the last
    // line needs a surrogate pair. The tail starts at 1976, an even offset, so it does not split a
    // unit.
    const int fillerChars = (3000 - mark.size()) / 2 - int(lastLine.size()) - 1;
    const QString text = QString(fillerChars, QLatin1Char('x')) + QLatin1Char('\n') + lastLine;
    return mark + encode(text, encoding);
}

} // namespace

void SongFromFileTest::init()
{
    // If the check below fails, QtTest does not run the test function, so the tests can use m_dir
    // without checking it again.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void SongFromFileTest::readModesGiveTitles_data()
{
    // The values streamed into a row have to follow the order and types of these columns. A plain
    // string literal in the QString column is read as UTF-8. QtTest calls this function before
    // init, so a row must not depend on m_dir.
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("isLatin1Fallback");

    const QString byArtist = QStringLiteral("%TITLE% by %ARTIST%");
    QTest::newRow("first line, CRLF") << 0 << QString() << QByteArray("Title\r\nNext") << "Title" << false;
    // Contrast with the next row: a line holding just a CR counts as the first line and gives an
    // empty title, while bare line breaks are skipped until some text comes.
    QTest::newRow("first line empty but for CR") << 0 << QString() << QByteArray("\r\nTitle") << "" << false;
    QTest::newRow("first line after blank lines") << 0 << QString() << QByteArray("\n\n  Title  \n") << "Title"
                                                  << false;
    // In mode 1 the first line is the artist and the second the title, so "A\nT" comes out as "T
    // by A".
    QTest::newRow("two lines") << 1 << byArtist << QByteArray("A\nT") << "T by A" << false;
    QTest::newRow("two lines, CRLF") << 1 << byArtist << QByteArray("A\r\nT\r\n") << "T by A" << false;
    // The missing second line leaves %TITLE% empty, and the space after it in the format is kept.
    QTest::newRow("one line for two") << 1 << byArtist << QByteArray("A") << " by A" << false;
    QTest::newRow("first line, UTF-16LE with mark")
        << 0 << QString() << kUtf16LeMark + encode(QStringLiteral("Café ♫\r\nNext"), QStringConverter::Utf16LE)
        << "Café ♫" << false;
    QTest::newRow("two lines, UTF-16LE with mark")
        << 1 << byArtist << kUtf16LeMark + encode(QStringLiteral("Björk\nJóga"), QStringConverter::Utf16LE)
        << "Jóga by Björk" << false;
    QTest::newRow("first line, UTF-8 with mark") << 0 << QString() << kUtf8Mark + QStringLiteral("Café").toUtf8()
                                                 << "Café" << false;
    // 0xE9 is "é" in Latin-1, but in UTF-8 it opens a three-byte sequence that is missing here, so
    // the decoder has to fall back.
    QTest::newRow("Latin-1 without mark") << 0 << QString() << QByteArray("Caf\xE9") << "Café" << true;
    // The blank line at the end is skipped and the CR is cut from "Two".
    QTest::newRow("last line") << 2 << QString() << QByteArray("One\nTwo\r\n\n") << "Two" << false;
    QTest::newRow("other modes read the last line") << 7 << QString() << QByteArray("One\nTwo") << "Two" << false;
    QTest::newRow("last line, UTF-16BE short file")
        << 2 << QString() << kUtf16BeMark + encode(QStringLiteral("A\nÖsterreich"), QStringConverter::Utf16BE)
        << "Österreich" << false;
    // Regression: the tail began inside "é", and the whole tail came out as Latin-1.
    const QByteArray cutFile = utf8FileCutInsideCharacter();
    QCOMPARE(cutFile.size(), 2000);
    // 0xA9 is the second byte of "é" in UTF-8. The check guards the layout the row relies on: if
    // the file were built differently, the row could pass without a cut character.
    QCOMPARE(quint8(cutFile.at(976)), quint8(0xA9));
    QTest::newRow("last line, UTF-8 cut inside a character")
        << 2 << QString() << cutFile << "Dernière chanson – Café" << false;
    // Regression: the mark is not in the tail, which was then read as UTF-8 or Latin-1.
    QCOMPARE(utf16FileOf3000Bytes(QStringConverter::Utf16LE, kUtf16LeMark).size(), 3000);
    QTest::newRow("last line, UTF-16LE of 3000 bytes")
        << 2 << QString() << utf16FileOf3000Bytes(QStringConverter::Utf16LE, kUtf16LeMark) << "Ünïcödé – 音楽"
        << false;
    QTest::newRow("last line, UTF-16BE of 3000 bytes")
        << 2 << QString() << utf16FileOf3000Bytes(QStringConverter::Utf16BE, kUtf16BeMark) << "Ünïcödé – 音楽"
        << false;
    // The file is 1500 + 6 = 1506 bytes, longer than a 1024-byte tail, so the fallback is also
    // tested on a tail that starts inside the file.
    QTest::newRow("last line, Latin-1 tail") << 2 << QString() << QByteArray(1500, 'x') + "\nCaf\xE9\n" << "Café"
                                             << true;
}

void SongFromFileTest::readModesGiveTitles()
{
    QFETCH(int, mode);
    QFETCH(QString, format);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, expected);
    QFETCH(bool, isLatin1Fallback);

    // A title first, so an empty result shows as a change.
    const QString path = writeFile(QStringLiteral("song.txt"), "Earlier\n");
    SongFromFile source;
    QSignalSpy spy(&source, &SongFromFile::songChangedSignal);
    QCOMPARE(source.setFilePath(path), SongFromFile::ErrorCode::NoError);
    QCOMPARE(source.setReadMode(2), SongFromFile::ErrorCode::NoError);
    QCOMPARE(source.start(), SongFromFile::ErrorCode::NoError);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("Earlier"));

    // Mode and format are changed while the source is running, and the next read has to use them
    // without a restart.
    QCOMPARE(source.setReadMode(mode), SongFromFile::ErrorCode::NoError);
    QCOMPARE(source.setOutputFormat(format), SongFromFile::ErrorCode::NoError);
    writeFile(QStringLiteral("song.txt"), bytes);
    const RavixTest::LogCapture log;
    // Called directly, with no event loop running in this test, so the second emission comes from
    // this read and not from a poll.
    source.processFile();
    QCOMPARE(spy.count(), 2);
    QCOMPARE(spy.at(1).at(0).toString(), expected);
    QCOMPARE(source.getLastSong(), expected);
    // Compared with the row's flag in both directions: a fallback that is logged for decodable
    // text fails the row as well as one that is missing.
    QCOMPARE(log.contains(QtDebugMsg, QString::fromLatin1(kLatin1Fallback)), isLatin1Fallback);
    QCOMPARE(source.stop(), SongFromFile::ErrorCode::NoError);
}

void SongFromFileTest::lastLineOfEmptyFileEmitsNothing()
{
    const QString path = writeFile(QStringLiteral("song.txt"), "Title\n");
    SongFromFile source;
    QSignalSpy spy(&source, &SongFromFile::songChangedSignal);
    QCOMPARE(source.setFilePath(path), SongFromFile::ErrorCode::NoError);
    QCOMPARE(source.setReadMode(2), SongFromFile::ErrorCode::NoError);
    QCOMPARE(source.start(), SongFromFile::ErrorCode::NoError);
    QCOMPARE(spy.count(), 1);

    // No bytes at all and nothing but line breaks are both "no last line", and the old title
    // stays. This belongs to mode 2: with the default mode, rewrittenFileEmitsWithinTwoSeconds
    // expects an empty file to emit an empty title.
    for (const QByteArray& empty : {QByteArray(), QByteArray("\n\n\n")}) {
        writeFile(QStringLiteral("song.txt"), empty);
        source.processFile();
        QCOMPARE(spy.count(), 1);
        QCOMPARE(source.getLastSong(), QStringLiteral("Title"));
    }
}

void SongFromFileTest::startTwiceOnUnchangedFileEmitsOnce()
{
    const QString path = writeFile(QStringLiteral("song.txt"), "Title\n");
    SongFromFile source;
    QSignalSpy spy(&source, &SongFromFile::songChangedSignal);
    QCOMPARE(source.setFilePath(path), SongFromFile::ErrorCode::NoError);
    QCOMPARE(source.start(), SongFromFile::ErrorCode::NoError);
    QCOMPARE(source.stop(), SongFromFile::ErrorCode::NoError);
    // Starting again after a stop, and once more while already running, has to succeed without
    // emitting the same title again.
    QCOMPARE(source.start(), SongFromFile::ErrorCode::NoError);
    QCOMPARE(source.start(), SongFromFile::ErrorCode::NoError);
    // The watcher's first poll counts as a change; the title it reads is the same.
    QVERIFY(!spy.wait(kTwoPollsMs));
    QCOMPARE(spy.count(), 1);
}

void SongFromFileTest::rewrittenFileEmitsWithinTwoSeconds()
{
    const QString path = writeFile(QStringLiteral("song.txt"), "First\n");
    SongFromFile source;
    QSignalSpy spy(&source, &SongFromFile::songChangedSignal);
    QCOMPARE(source.setFilePath(path), SongFromFile::ErrorCode::NoError);
    QCOMPARE(source.start(), SongFromFile::ErrorCode::NoError);
    QCOMPARE(spy.count(), 1);

    writeFile(QStringLiteral("song.txt"), "Second\n");
    QVERIFY(touchAhead(path, 10));
    QElapsedTimer clock;
    clock.start();
    // The macro runs the event loop while it waits, which lets the poll happen. A plain sleep
    // would hold it back.
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 2, kTwoPollsMs);
    QCOMPARE(spy.at(1).at(0).toString(), QStringLiteral("Second"));

    // An empty file after a title is a change to the empty title.
    writeFile(QStringLiteral("song.txt"), QByteArray());
    // Rewriting the file has just set its time back to now, so it is moved again, to a value other
    // than the earlier 10 seconds, for the poll to see a new time.
    QVERIFY(touchAhead(path, 20));
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 3, kTwoPollsMs);
    QCOMPARE(spy.at(2).at(0).toString(), QString());
}

void SongFromFileTest::olderFileRenamedOverEmitsWithinTwoSeconds()
{
    // A prepared file moved over the song file with its older time (cp -p, rsync -t) was
    // never read: the watcher waited for a later time.
    const QString path = writeFile(QStringLiteral("song.txt"), "First\n");
    SongFromFile source;
    QSignalSpy spy(&source, &SongFromFile::songChangedSignal);
    QCOMPARE(source.setFilePath(path), SongFromFile::ErrorCode::NoError);
    QCOMPARE(source.start(), SongFromFile::ErrorCode::NoError);
    QCOMPARE(spy.count(), 1);

    const QString prepared = writeFile(QStringLiteral("prepared.txt"), "Prepared\n");
    // The negative offset dates the prepared file one hour back, older than the song file it
    // replaces.
    QVERIFY(touchAhead(prepared, -3600));
    // The system call is used because QFile::rename refuses to replace an existing file. Both
    // names are in m_dir, hence on one file system, as rename() requires.
    QVERIFY(::rename(QFile::encodeName(prepared).constData(), QFile::encodeName(path).constData()) == 0);
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 2, kTwoPollsMs);
    QCOMPARE(spy.at(1).at(0).toString(), QStringLiteral("Prepared"));
}

void SongFromFileTest::pipeAsSongFileNeverBlocks()
{
    // A named pipe as the song file blocked the window in open() until a writer came.
    const QString fifo = m_dir->filePath(QStringLiteral("song.fifo"));
    QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
    SongFromFile source;
    QSignalSpy spy(&source, &SongFromFile::songChangedSignal);
    RavixTest::LogCapture log;
    // A pipe is refused when the path is set, with the same code as a missing file. The source
    // stays usable, and the regular path set below is accepted.
    QCOMPARE(source.setFilePath(fifo), SongFromFile::ErrorCode::NoFileSpecified);
    QVERIFY(log.contains(QtWarningMsg, QStringLiteral("FileWatcher::setFilePath: Not a regular file: ") + fifo));

    // The song file turns into a pipe while it is watched: the read is refused, not stuck.
    const QString path = writeFile(QStringLiteral("song.txt"), "Before\n");
    QCOMPARE(source.setFilePath(path), SongFromFile::ErrorCode::NoError);
    QCOMPARE(source.start(), SongFromFile::ErrorCode::NoError);
    QCOMPARE(spy.count(), 1);
    // mkfifo fails if the name exists, so the regular file has to go first.
    QVERIFY(QFile::remove(path));
    QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
    log.clear();
    QElapsedTimer clock;
    clock.start();
    source.processFile();
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY2(log.contains(QtWarningMsg, QStringLiteral("Song file is not a regular file: ") + path),
             qPrintable(log.messages().join(QLatin1Char('\n'))));
    QCOMPARE(spy.count(), 1);
    QCOMPARE(source.getLastSong(), QStringLiteral("Before"));
}

void SongFromFileTest::refusedPathKeepsThePreviousOne()
{
    const QString path = writeFile(QStringLiteral("song.txt"), "Kept\n");
    SongFromFile source;
    QSignalSpy spy(&source, &SongFromFile::songChangedSignal);
    QCOMPARE(source.setFilePath(path), SongFromFile::ErrorCode::NoError);

    for (const QString& refused : {m_dir->filePath(QStringLiteral("missing.txt")), QString()}) {
        // A missing file and an empty path are refused alike. The error code and message are set,
        // yet they do not stop the later start, which reads the path accepted before.
        QCOMPARE(source.setFilePath(refused), SongFromFile::ErrorCode::NoFileSpecified);
        QCOMPARE(source.getLastErrorCode(), 2);
        QCOMPARE(source.getLastErrorMessage(), QStringLiteral("Failed to set file path for watcher"));
    }
    QCOMPARE(source.start(), SongFromFile::ErrorCode::NoError);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("Kept"));
}

void SongFromFileTest::startWithoutPathIsRefused()
{
    SongFromFile source;
    QSignalSpy spy(&source, &SongFromFile::songChangedSignal);
    QCOMPARE(source.start(), SongFromFile::ErrorCode::NoFileSpecified);
    QCOMPARE(source.getLastErrorCode(), 2);
    QCOMPARE(source.getLastErrorMessage(), QStringLiteral("No file specified"));
    // Longer than one poll of a second, so it also shows that the refused start left no polling
    // behind that emits.
    QVERIFY(!spy.wait(1300));
}

void SongFromFileTest::unreadableFileKeepsLastTitle()
{
    // Root can open a file whatever its permission bits, so the read below would succeed and there
    // would be no failure to check.
    if (::geteuid() == 0) {
        QSKIP("root reads every file; the unprivileged re-run covers this");
    }
    const QString path = writeFile(QStringLiteral("song.txt"), "Readable\n");
    SongFromFile source;
    QSignalSpy spy(&source, &SongFromFile::songChangedSignal);
    QCOMPARE(source.setFilePath(path), SongFromFile::ErrorCode::NoError);
    QCOMPARE(source.start(), SongFromFile::ErrorCode::NoError);
    QCOMPARE(spy.count(), 1);

    writeFile(QStringLiteral("song.txt"), "Hidden\n");
    // An empty permission set takes all access away, also from the owner, so the next open for
    // reading fails.
    QVERIFY(QFile::setPermissions(path, QFileDevice::Permissions()));
    const RavixTest::LogCapture log;
    source.processFile();
    QVERIFY2(log.contains(QtWarningMsg, QStringLiteral("Failed to open song file: ") + path),
             qPrintable(log.messages().join(QLatin1Char('\n'))));
    QCOMPARE(source.getLastErrorCode(), 1);
    QCOMPARE(source.getLastErrorMessage(), QStringLiteral("Failed to open song file: ") + path);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(source.getLastSong(), QStringLiteral("Readable"));

    // Readable again: the next change is read.
    QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    // Has to follow the restored permissions, because touchAhead opens the file for reading and
    // writing.
    QVERIFY(touchAhead(path, 10));
    QVERIFY(spy.wait(kTwoPollsMs));
    QCOMPARE(spy.last().at(0).toString(), QStringLiteral("Hidden"));
}

// Rewrites an existing file in place and cuts it to the new bytes. The file is flushed and closed
// when the function returns, so a read right after it sees the full content.
QString SongFromFileTest::writeFile(const QString& name, const QByteArray& bytes)
{
    const QString path = m_dir->filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
        // QVERIFY returns without a value and would not compile in a function that returns a
        // string, so a failed write ends the whole program instead.
        qFatal("cannot write %s", qPrintable(path));
    }
    return path;
}

// A negative number of seconds sets the time back. The content stays as it is, because the file is
// opened without truncation, and it has to be open for its time to be set. Callers wrap the result
// in QVERIFY.
bool SongFromFileTest::touchAhead(const QString& path, int seconds)
{
    QFile file(path);
    return file.open(QIODevice::ReadWrite)
        && file.setFileTime(QDateTime::currentDateTime().addSecs(seconds), QFileDevice::FileModificationTime);
}

// The moc output is included below because the class with Q_OBJECT is defined in a source file and
// not in a header.
RAVIX_TEST_GUILESS_MAIN(SongFromFileTest)
#include "SongFromFileTest.moc"
