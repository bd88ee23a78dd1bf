/*
 * Checks how songs become lines of a CSV protocol file: the header, quoting, the choice of
 * delimiter, the marking of spreadsheet formulas, and what is left when a song or the file system
 * refuses. A test points a SongProtocolWriter at its temporary folder with setFolder() and
 * setFileName(), calls writeSong() and then judges the returned code, the stored last error and
 * the bytes in the file. Slots ending in _data hold the tables whose rows run through the test
 * body of the same name. Tests of refusals mostly start from a file with a header and one older
 * line, so a lost or stray byte shows up.
 */
#include <QtTest>

#include <QDate>
#include <QFile>
#include <QRegularExpression>
#include <QSemaphore>
#include <QTemporaryDir>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <thread>

#include "RavixTest.h"
#include "metadata/SongProtocolWriter.h"

// The protocol file on disk, read back byte for byte.
class SongProtocolWriterTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each test and before each row of a table, so no row sees a file
    // from another.
    void init();

    void firstSongWritesHeaderThenLinesAppend();
    void existingEmptyFileGetsTheHeader();
    void songAndDelimiterGiveLine_data();
    void songAndDelimiterGiveLine();
    void refusalsLeaveTheFileUnchanged_data();
    void refusalsLeaveTheFileUnchanged();
    void failedWriteLeavesTheFileUnchanged();
    void unwritableFileIsReported();
    void pipeAsProtocolFileNeverBlocks();

private:
    static QByteArray readAll(const QString& path);
    static void writeAll(const QString& path, const QByteArray& bytes);

    // Replaced by init(); letting go of the old object also deletes its folder with everything in
    // it.
    std::unique_ptr<QTemporaryDir> m_dir;
};

namespace {

const QByteArray kHeader("Date,Time,Artist,Title,Raw Track Info,Total listeners\r\n");
// Stands for what earlier runs wrote. Its date and time are fixed, so the expected bytes do not
// depend on the clock.
const QByteArray kOldLine("2026-01-01,10:00:00,Old,Song,Old - Song,3\r\n");
// Date and time with their delimiters: "yyyy-MM-dd" + d + "HH:mm:ss" + d.
const int kDateTimeChars = 20;

} // namespace

void SongProtocolWriterTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void SongProtocolWriterTest::firstSongWritesHeaderThenLinesAppend()
{
    SongProtocolWriter writer;
    // The folders do not exist yet, so the writer must expand the time codes and create both
    // levels.
    writer.setFolder(m_dir->path() + QStringLiteral("/%Y/%m"));
    writer.setFileName(QStringLiteral("RAVIX song protocol %Y-%m.csv"));
    const QDate today = QDate::currentDate();
    // The path is built a second time with Qt's date formats, independently of the writer's %
    // codes. The inner single quotes keep letters of the plain text from being read as date codes.
    const QString expectedPath = m_dir->path() + today.toString(QStringLiteral("/yyyy/MM"))
                               + today.toString(QStringLiteral("/'RAVIX song protocol 'yyyy-MM'.csv'"));
    QCOMPARE(writer.getFilePath(), expectedPath);

    const QTime before = QTime::currentTime();
    QCOMPARE(writer.writeSong(QStringLiteral("Artist - Title"), 12), SongProtocolWriter::ErrorCode::NoError);
    QCOMPARE(writer.writeSong(QStringLiteral("Second - Song"), 0), SongProtocolWriter::ErrorCode::NoError);

    const QByteArray bytes = readAll(expectedPath);
    QVERIFY2(bytes.startsWith(kHeader), bytes.constData());
    const QList<QByteArray> lines = bytes.mid(kHeader.size()).split('\n');
    // Two lines that each end in a line feed split into three parts, the last one empty. The
    // carriage return stays at the end of each line, which is why the patterns below include it.
    QCOMPARE(lines.size(), 3);
    QVERIFY(lines.at(2).isEmpty());
    const QRegularExpression first(QStringLiteral("^(\\d{4}-\\d\\d-\\d\\d),(\\d\\d:\\d\\d:\\d\\d),Artist,Title,Artist - Title,12\r$"));
    const QRegularExpressionMatch match = first.match(QString::fromUtf8(lines.at(0)));
    QVERIFY2(match.hasMatch(), lines.at(0).constData());
    QCOMPARE(match.captured(1), today.toString(QStringLiteral("yyyy-MM-dd")));
    const QTime written = QTime::fromString(match.captured(2), QStringLiteral("HH:mm:ss"));
    // The two seconds allow for the time between taking the clock here and the writer taking it.
    QVERIFY(qAbs(written.secsTo(before)) <= 2);
    QVERIFY2(lines.at(1).endsWith(",Second,Song,Second - Song,0\r"), lines.at(1).constData());
}

// What decides about the header is whether the file is empty, not whether it exists.
void SongProtocolWriterTest::existingEmptyFileGetsTheHeader()
{
    const QString path = m_dir->filePath(QStringLiteral("protocol.csv"));
    writeAll(path, QByteArray());
    SongProtocolWriter writer;
    writer.setFolder(m_dir->path());
    writer.setFileName(QStringLiteral("protocol.csv"));
    QCOMPARE(writer.writeSong(QStringLiteral("A - B"), 1), SongProtocolWriter::ErrorCode::NoError);
    const QByteArray bytes = readAll(path);
    QVERIFY(bytes.startsWith(kHeader));
    // One line end for the header and one for the song.
    QCOMPARE(bytes.count('\n'), 2);
}

void SongProtocolWriterTest::songAndDelimiterGiveLine_data()
{
    QTest::addColumn<QString>("song");
    QTest::addColumn<QString>("delimiter");
    QTest::addColumn<int>("listeners");
    // The line after date and time, and the header line, both without CRLF.
    QTest::addColumn<QString>("expectedRest");
    QTest::addColumn<QString>("expectedHeader");

    const QString commaHeader = QStringLiteral("Date,Time,Artist,Title,Raw Track Info,Total listeners");
    // Only the first " - " separates: the artist is "A" and the title keeps the rest, "B - C".
    QTest::newRow("separator twice") << "A - B - C" << "," << 7 << "A,B - C,A - B - C,7" << commaHeader;
    // A run of control characters counts as one: the three between "Ti" and "tle" become a single
    // blank, and the one at the end leaves nothing behind.
    QTest::newRow("tab and line breaks become one blank")
        << "Ar\ttist - Ti\r\n\ntle\x7F" << "," << 7 << "Ar tist,Ti tle,Ar tist - Ti tle,7" << commaHeader;
    // Quotes inside a field are doubled and the field is then wrapped in quotes. The artist holds
    // none and stays bare.
    QTest::newRow("double quote") << "Artist - Say \"Hi\"" << "," << 7
                                  << "Artist,\"Say \"\"Hi\"\"\",\"Artist - Say \"\"Hi\"\"\",7" << commaHeader;
    QTest::newRow("delimiter inside") << "A, B - C" << "," << 7 << "\"A, B\",C,\"A, B - C\",7" << commaHeader;
    // The tab inside the song has already become a blank when the fields are joined, so with this
    // delimiter only a double quote makes a field quoted.
    QTest::newRow("TAB never quotes for tabs") << "A\tB - C \"D\"" << "TAB" << 7
                                               << "A B\t\"C \"\"D\"\"\"\t\"A B - C \"\"D\"\"\"\t7"
                                               << "Date\tTime\tArtist\tTitle\tRaw Track Info\tTotal listeners";
    QTest::newRow("tab in lower case") << "A - B" << "tab" << 7 << "A\tB\tA - B\t7"
                                       << "Date\tTime\tArtist\tTitle\tRaw Track Info\tTotal listeners";
    // Of ";;" a single semicolon is used; a field that holds it is quoted as with the comma.
    QTest::newRow("first character only") << "A;B - C" << ";;" << 7 << "\"A;B\";C;\"A;B - C\";7"
                                          << "Date;Time;Artist;Title;Raw Track Info;Total listeners";
    QTest::newRow("empty is a comma") << "A - B" << "" << 7 << "A,B,A - B,7" << commaHeader;
    // The quoting rule applies to the header too: with a blank as delimiter, the two column names
    // that contain one need quotes.
    QTest::newRow("blank quotes the header") << "A - B" << " " << 7 << "A B \"A - B\" 7"
                                             << "Date Time Artist Title \"Raw Track Info\" \"Total listeners\"";
    QTest::newRow("no listeners") << "A - B" << "," << 0 << "A,B,A - B,0" << commaHeader;
    // Titles come from outside; a spreadsheet must show these as text, not run them.
    QTest::newRow("formula title") << "Artist - =1+2" << "," << 7 << "Artist,'=1+2,Artist - =1+2,7" << commaHeader;
    // The leading apostrophe is decided for each field by its own first character. The raw text
    // begins with the artist's minus sign here and gets one; in the row above it begins with a
    // letter and gets none.
    QTest::newRow("formula characters at field starts")
        << "-5 dB - @home" << "," << 7 << "'-5 dB,'@home,'-5 dB - @home,7" << commaHeader;
    QTest::newRow("formula in the track text") << "+Plus - Title" << "," << 7 << "'+Plus,Title,'+Plus - Title,7"
                                               << commaHeader;
    // The apostrophe comes first and the quoting after it, so it ends up inside the quotes as part
    // of the field's text.
    QTest::newRow("formula quoted when it holds the delimiter")
        << "=HYPERLINK(\"x\",\"y\") - T" << "," << 7
        << "\"'=HYPERLINK(\"\"x\"\",\"\"y\"\")\",T,\"'=HYPERLINK(\"\"x\"\",\"\"y\"\") - T\",7" << commaHeader;
    QTest::newRow("non-ASCII") << "Björk - Jóga ♫" << "," << 7 << "Björk,Jóga ♫,Björk - Jóga ♫,7" << commaHeader;
}

void SongProtocolWriterTest::songAndDelimiterGiveLine()
{
    QFETCH(QString, song);
    QFETCH(QString, delimiter);
    QFETCH(int, listeners);
    QFETCH(QString, expectedRest);
    QFETCH(QString, expectedHeader);

    SongProtocolWriter writer;
    writer.setFolder(m_dir->path());
    writer.setFileName(QStringLiteral("protocol.csv"));
    writer.setDelimiter(delimiter);
    QCOMPARE(writer.writeSong(song, listeners), SongProtocolWriter::ErrorCode::NoError);

    const QByteArray bytes = readAll(m_dir->filePath(QStringLiteral("protocol.csv")));
    // The file must start with the header itself, without a UTF-8 byte order mark.
    QVERIFY(!bytes.startsWith("\xEF\xBB\xBF"));
    const QStringList lines = QString::fromUtf8(bytes).split(QStringLiteral("\r\n"));
    // Header, song and the empty rest after the last line end. A bare line feed would not split
    // here and the count would be off.
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines.at(0), expectedHeader);
    // Cuts off 10 characters of date, 8 of time and the delimiter after each, 20 in all, because
    // they change with the clock.
    QCOMPARE(lines.at(1).mid(kDateTimeChars), expectedRest);
    QVERIFY(lines.at(2).isEmpty());
}

void SongProtocolWriterTest::refusalsLeaveTheFileUnchanged_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("song");
    QTest::addColumn<int>("expectedCode");
    QTest::addColumn<QString>("expectedMessage");

    // An empty message means that the song itself was refused: the code is returned, but the
    // writer's last error stays at 0.
    QTest::newRow("no separator") << "file" << "NoSeparator" << 3 << QString();
    QTest::newRow("only blanks") << "file" << "   " << 4 << QString();
    QTest::newRow("only control characters") << "file" << "\t\r\n" << 4 << QString();
    // Has a separator, but nothing remains of the artist, so it gives the same code as a song
    // without one.
    QTest::newRow("empty artist") << "file" << " - Title" << 3 << QString();
    QTest::newRow("no file name") << "no name" << "A - B" << 1 << "No protocol file specified";
    QTest::newRow("folder blocked by a file") << "blocked" << "A - B" << 2 << "Failed to create protocol folder: ";
    // Not the current folder instead.
    QTest::newRow("folder beyond what its time codes expand into") << "overlong" << "A - B" << 1
                                                                   << "No protocol file specified";
}

void SongProtocolWriterTest::refusalsLeaveTheFileUnchanged()
{
    QFETCH(QString, setup);
    QFETCH(QString, song);
    QFETCH(int, expectedCode);
    QFETCH(QString, expectedMessage);

    const QString path = m_dir->filePath(QStringLiteral("protocol.csv"));
    const QByteArray before = kHeader + kOldLine;
    writeAll(path, before);
    SongProtocolWriter writer;
    writer.setFolder(m_dir->path());
    writer.setFileName(QStringLiteral("protocol.csv"));
    // The part of the message that is known only at run time: the temporary folder's path and the
    // current year.
    QString messageTail;
    if (setup == QLatin1String("no name")) {
        writer.setFileName(QString());
    } else if (setup == QLatin1String("blocked")) {
        // A plain file stands where the writer needs a folder, so creating the year's folder below
        // it must fail.
        writeAll(m_dir->filePath(QStringLiteral("blocker")), "a file, not a folder");
        writer.setFolder(m_dir->filePath(QStringLiteral("blocker/%Y")));
        messageTail = m_dir->filePath(QStringLiteral("blocker/")) + QString::number(QDate::currentDate().year());
    } else if (setup == QLatin1String("overlong")) {
        writer.setFolder(m_dir->filePath(QString(1100, QLatin1Char('a'))));
        // Doubles as a check: Qt Test fails the test if the announced message does not come.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^strftime failed with format: "));
    }

    QCOMPARE(int(writer.writeSong(song, 5)), expectedCode);
    if (!expectedMessage.isEmpty()) {
        QCOMPARE(writer.getLastErrorCode(), expectedCode);
        QCOMPARE(writer.getLastErrorMessage(), expectedMessage + messageTail);
    } else {
        QCOMPARE(writer.getLastErrorCode(), 0);
    }
    QCOMPARE(readAll(path), before);
    // Nothing new may appear beside the protocol file. The blocked case has its blocker file as a
    // second entry.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot).size(),
             setup == QLatin1String("blocked") ? 2 : 1);
}

void SongProtocolWriterTest::failedWriteLeavesTheFileUnchanged()
{
    // Regression: a write the disk refused was reported as written, and a half line stayed.
    // A device that refuses every write is no protocol file at all.
    SongProtocolWriter full;
    // An absolute name with no folder set. The refusal comes at opening, before any write is
    // tried, as the message checked below shows.
    full.setFileName(QStringLiteral("/dev/full"));
    QCOMPARE(full.writeSong(QStringLiteral("A - B"), 1), SongProtocolWriter::ErrorCode::FileFailed);
    QCOMPARE(full.getLastErrorMessage(), QStringLiteral("Failed to open protocol file: /dev/full"));

    // A file-size limit that lets part of the line through.
    const QString path = m_dir->filePath(QStringLiteral("protocol.csv"));
    const QByteArray before = kHeader + kOldLine;
    writeAll(path, before);
    SongProtocolWriter writer;
    writer.setFolder(m_dir->path());
    writer.setFileName(QStringLiteral("protocol.csv"));

    rlimit saved{};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Going over the limit raises SIGXFSZ, which by default ends the process. Ignored, it lets the
    // write fail with an error instead.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    // Room for ten bytes past the old content, which is just the date of the new line: the write
    // starts and then breaks off. Only the soft limit is lowered, so the process can raise it
    // again.
    limited.rlim_cur = rlim_t(before.size() + 10);
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    // The result is kept and checked after the limit and the handler are restored. A failing
    // QCOMPARE returns at once and would leave the limit in force for the whole process, including
    // files the test run itself writes.
    const SongProtocolWriter::ErrorCode result = writer.writeSong(QStringLiteral("Artist - A title longer than ten bytes"), 2);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    QCOMPARE(result, SongProtocolWriter::ErrorCode::FileFailed);
    QCOMPARE(writer.getLastErrorMessage(), QStringLiteral("Failed to write protocol file: ") + path);
    QCOMPARE(readAll(path), before);
}

void SongProtocolWriterTest::unwritableFileIsReported()
{
    // Root is not held back by the permission bits, so the open would succeed.
    if (::geteuid() == 0) {
        QSKIP("root writes every file; the unprivileged re-run covers this");
    }
    const QString path = m_dir->filePath(QStringLiteral("protocol.csv"));
    const QByteArray before = kHeader + kOldLine;
    writeAll(path, before);
    // Still readable for the owner, so the content can be compared at the end.
    QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner));
    SongProtocolWriter writer;
    writer.setFolder(m_dir->path());
    writer.setFileName(QStringLiteral("protocol.csv"));
    QCOMPARE(writer.writeSong(QStringLiteral("A - B"), 1), SongProtocolWriter::ErrorCode::FileFailed);
    QCOMPARE(writer.getLastErrorCode(), 2);
    QCOMPARE(writer.getLastErrorMessage(), QStringLiteral("Failed to open protocol file: ") + path);
    QCOMPARE(readAll(path), before);
}

void SongProtocolWriterTest::pipeAsProtocolFileNeverBlocks()
{
    // Regression: a named pipe in the file's place held the GUI thread in open() until a
    // reader came, and the stations dropped meanwhile. Should the open wait all the same, a
    // reader comes after a while, so this fails instead of hanging.
    const QString path = m_dir->filePath(QStringLiteral("protocol.csv"));
    QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    QSemaphore isWritten;
    std::thread lateReader([&path, &isWritten] {
        // The normal way out: the write returns within three seconds and the thread ends without
        // touching the pipe.
        if (isWritten.tryAcquire(1, 3000)) {
            return;
        }
        // Opening the read end lets a writer waiting in open() go on. O_NONBLOCK keeps this thread
        // from waiting for a writer in its turn.
        const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        // Keeps the read end open until writeSong() has returned. The attempt above took nothing
        // from the semaphore when it timed out, so a single release() serves either path.
        isWritten.acquire();
        if (descriptor != -1) {
            ::close(descriptor);
        }
    });
    SongProtocolWriter writer;
    writer.setFolder(m_dir->path());
    writer.setFileName(QStringLiteral("protocol.csv"));
    const SongProtocolWriter::ErrorCode result = writer.writeSong(QStringLiteral("A - B"), 1);
    isWritten.release();
    // Must come before the checks: a failing QCOMPARE returns, and destroying a thread that has
    // not been joined ends the program.
    lateReader.join();

    QCOMPARE(result, SongProtocolWriter::ErrorCode::FileFailed);
    QCOMPARE(writer.getLastErrorMessage(), QStringLiteral("Failed to open protocol file: ") + path);
}

QByteArray SongProtocolWriterTest::readAll(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened reads as empty, so the comparisons with expected content fail
    // rather than crash.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void SongProtocolWriterTest::writeAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
        // Ends the whole run, because without its starting file a test would prove nothing. A
        // short write counts as a failure too.
        qFatal("cannot write %s", qPrintable(path));
    }
}

RAVIX_TEST_GUILESS_MAIN(SongProtocolWriterTest)
#include "SongProtocolWriterTest.moc"
