#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "LogCapture.h"
#include "RavixTest.h"
#include "TestFiles.h"
#include "audio/devices/Recorder.h"

namespace {

enum class AppendNumber { Off, On };
enum class FifoReader { None, Open };

const QString kTmp = QStringLiteral("<tmp>");

// A recorder whose clock the test moves on instead of waiting for whole seconds to pass.
class SteppedClockRecorder : public Recorder
{
public:
    using Recorder::Recorder;

    void advance(qint64 seconds) { m_offsetSeconds += seconds; }

protected:
    qint64 monotonicMs() const override { return m_offsetSeconds * 1000; }

private:
    qint64 m_offsetSeconds = 0;
};

// Lowers the process's file-size limit while it lives, as a disk that fills up would; the
// signal the kernel sends past the limit is ignored so the write fails instead.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t byteCount)
    {
        getrlimit(RLIMIT_FSIZE, &m_previous);
        m_previousHandler = signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_previous;
        limit.rlim_cur = byteCount;
        m_isSet = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_previous);
        signal(SIGXFSZ, m_previousHandler);
    }
    bool isSet() const { return m_isSet; }

private:
    rlimit m_previous{};
    sighandler_t m_previousHandler = nullptr;
    bool m_isSet = false;
};

bool writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

} // namespace

Q_DECLARE_METATYPE(AppendNumber)
Q_DECLARE_METATYPE(FifoReader)
Q_DECLARE_METATYPE(Recorder::ErrorCode)

class RecorderTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void choosesFileName_data();
    void choosesFileName();
    void expandsCurrentTimeIntoName();
    void openEmptiesReusedFile();
    void openCreatesMissingFolderChain();
    void folderUnderRegularFileFailsWithoutMessage();
    void existingFolderInPlaceOfFileIsRecorded();
    void nonRegularFileInPlaceIsRefusedWithoutWaiting_data();
    void nonRegularFileInPlaceIsRefusedWithoutWaiting();
    void linkToRegularFileIsEmptiedThroughTheLink();
    void unwritablePlacesAreRefused_data();
    void unwritablePlacesAreRefused();
    void overlongExpansionIsRefused_data();
    void overlongExpansionIsRefused();
    void writeAppendsAndCountsKiloBytes();
    void writeOfNothingChangesNothing();
    void seekRewritesInPlace();
    void seekOnClosedRecorderFails();
    void fullDiskEndsTheWrite();
    void diskFillingUpKeepsEveryCountedByte();
    void failedSplitIsReported();
    void splitKeepsEveryFileOfTheName_data();
    void splitKeepsEveryFileOfTheName();
    void formatsRecordingTime_data();
    void formatsRecordingTime();
    void closedRecorderShowsZeroTime();
    void recordingSecondsRunOnAcrossSplits();

private:
    QString path(const QString& relative) const;

    QTemporaryDir* m_dir = nullptr;
    QString m_previousWorkingFolder;
};

void RecorderTest::init()
{
    m_dir = new QTemporaryDir();
    QVERIFY(m_dir->isValid());
    m_previousWorkingFolder = QDir::currentPath();
    QDir::setCurrent(m_dir->path());
}

void RecorderTest::cleanup()
{
    QDir::setCurrent(m_previousWorkingFolder);
    // A read-only folder left behind would keep the temporary folder from going.
    QFile::setPermissions(path("locked"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    delete m_dir;
    m_dir = nullptr;
}

QString RecorderTest::path(const QString& relative) const
{
    return m_dir->path() + QLatin1Char('/') + relative;
}

void RecorderTest::choosesFileName_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QStringList>("existing");
    QTest::addColumn<AppendNumber>("appendNumber");
    QTest::addColumn<QString>("expected");

    QTest::newRow("counter takes the first free number")
        << "<tmp>/rec/show_%i.wav" << QStringList{"rec/show_1.wav", "rec/show_2.wav"} << AppendNumber::Off
        << "rec/show_3.wav";
    QTest::newRow("counter fills the folder part") << "<tmp>/day_%i/show.wav" << QStringList{} << AppendNumber::Off
                                                   << "day_1/show.wav";
    QTest::newRow("counter in folder skips a taken folder file")
        << "<tmp>/day_%i/show.wav" << QStringList{"day_1/show.wav"} << AppendNumber::Off << "day_2/show.wav";
    QTest::newRow("numbering appends _1") << "<tmp>/rec/take.wav" << QStringList{"rec/take.wav"} << AppendNumber::On
                                          << "rec/take_1.wav";
    QTest::newRow("numbering skips taken numbers")
        << "<tmp>/rec/take.wav" << QStringList{"rec/take.wav", "rec/take_1.wav"} << AppendNumber::On
        << "rec/take_2.wav";
    QTest::newRow("numbering off reuses the name") << "<tmp>/rec/take.wav" << QStringList{"rec/take.wav"}
                                                   << AppendNumber::Off << "rec/take.wav";
    QTest::newRow("no dot leaves a trailing dot") << "<tmp>/rec/take" << QStringList{} << AppendNumber::Off
                                                  << "rec/take.";
    // Pins a search through the whole counter range that could never change the name.
    QTest::newRow("counter only in the suffix") << "<tmp>/rec/take.w%i" << QStringList{"rec/take.w%i"}
                                                << AppendNumber::Off << "rec/take.w%i";
    QTest::newRow("relative pattern lands in the working folder")
        << "rec/take.wav" << QStringList{} << AppendNumber::Off << "rec/take.wav";
}

void RecorderTest::choosesFileName()
{
    QFETCH(QString, pattern);
    QFETCH(QStringList, existing);
    QFETCH(AppendNumber, appendNumber);
    QFETCH(QString, expected);

    for (const QString& file : existing) {
        QVERIFY(writeFile(path(file), "x"));
    }
    const Recorder recorder(pattern.replace(kTmp, m_dir->path()), appendNumber == AppendNumber::On);
    QCOMPARE(recorder.getFileName(), path(expected));
}

void RecorderTest::expandsCurrentTimeIntoName()
{
    // Read the clock on both sides. The C library's clock may lag Qt's by a few milliseconds,
    // so at a second's turn the name can carry the one before: try again, a few times.
    const QString format = QStringLiteral("yyyyMMdd_HH_mm_ss");
    QString name;
    QString expected;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const QString before = QDateTime::currentDateTimeUtc().toString(format);
        const Recorder recorder(path(QStringLiteral("rec/rec_%Y%m%d_%H_%M_%S.mp3")), false);
        const QString after = QDateTime::currentDateTimeUtc().toString(format);
        name = recorder.getFileName();
        expected = path("rec/rec_" + before + ".mp3");
        if (name == expected && before == after) {
            return;
        }
    }
    QCOMPARE(name, expected);
}

void RecorderTest::openEmptiesReusedFile()
{
    QVERIFY(writeFile(path("rec/take.wav"), "old recording"));
    Recorder recorder(path("rec/take.wav"), false);
    QCOMPARE(recorder.open(), Recorder::ErrorCode::NoError);
    QCOMPARE(QFileInfo(path("rec/take.wav")).size(), 0);
}

void RecorderTest::openCreatesMissingFolderChain()
{
    Recorder recorder(path("a/b/c/take.wav"), false);
    QCOMPARE(recorder.open(), Recorder::ErrorCode::NoError);
    QVERIFY(QFileInfo(path("a/b/c/take.wav")).isFile());
}

void RecorderTest::folderUnderRegularFileFailsWithoutMessage()
{
    QVERIFY(writeFile(path("blocker"), "x"));
    Recorder recorder(path("blocker/rec/take.wav"), false);
    const RavixTest::LogCapture log;
    QCOMPARE(recorder.open(), Recorder::ErrorCode::FolderCreationFailed);
    QCOMPARE(log.messages(), QStringList());
    QCOMPARE(recorder.getLastErrorCode(), 0);
    QVERIFY(QFileInfo(path("blocker")).isFile());
}

void RecorderTest::existingFolderInPlaceOfFileIsRecorded()
{
    QVERIFY(QDir().mkpath(path("rec/take.wav")));
    Recorder recorder(path("rec/take.wav"), false);
    const QString expected = "Recorder::privateOpen: Error while opening file " + path("rec/take.wav");
    QTest::ignoreMessage(QtCriticalMsg, qPrintable(expected));
    QCOMPARE(recorder.open(), Recorder::ErrorCode::OpenFailed);
    QCOMPARE(recorder.getLastErrorMessage(), expected);
    QCOMPARE(recorder.getLastErrorCode(), int(QFileDevice::OpenError));
}

void RecorderTest::nonRegularFileInPlaceIsRefusedWithoutWaiting_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<FifoReader>("reader");
    QTest::newRow("FIFO with a reader") << "fifo" << FifoReader::Open;
    QTest::newRow("FIFO nobody reads") << "fifo" << FifoReader::None;
    QTest::newRow("link to a character device") << "device" << FifoReader::None;
}

// A FIFO at the name of a recording that overwrites blocked the GUI thread in the open, and
// with it every station, until something read from it.
void RecorderTest::nonRegularFileInPlaceIsRefusedWithoutWaiting()
{
    QFETCH(QString, kind);
    QFETCH(FifoReader, reader);
    QVERIFY(QDir().mkpath(path("rec")));
    const QString name = path("rec/take.wav");
    if (kind == QLatin1String("fifo")) {
        QVERIFY(mkfifo(QFile::encodeName(name).constData(), 0600) == 0);
    } else {
        QVERIFY(QFile::link(QStringLiteral("/dev/null"), name));
    }
    int readerDescriptor = -1;
    if (reader == FifoReader::Open) {
        readerDescriptor = ::open(QFile::encodeName(name).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(readerDescriptor != -1);
    }
    Recorder recorder(name, false);
    QTest::ignoreMessage(QtCriticalMsg, qPrintable("Recorder::privateOpen: Error while opening file " + name));
    const Recorder::ErrorCode result = recorder.open();
    if (readerDescriptor != -1) {
        ::close(readerDescriptor);
    }
    QCOMPARE(result, Recorder::ErrorCode::OpenFailed);
    QCOMPARE(recorder.getLastErrorCode(), int(QFileDevice::OpenError));
    QCOMPARE(recorder.write("data", 4), Recorder::ErrorCode::WriteFailed);
}

void RecorderTest::linkToRegularFileIsEmptiedThroughTheLink()
{
    QVERIFY(writeFile(path("elsewhere/old.wav"), "old recording"));
    QVERIFY(QDir().mkpath(path("rec")));
    QVERIFY(QFile::link(path("elsewhere/old.wav"), path("rec/take.wav")));
    Recorder recorder(path("rec/take.wav"), false);
    QCOMPARE(recorder.open(), Recorder::ErrorCode::NoError);
    QCOMPARE(recorder.write("new", 3), Recorder::ErrorCode::NoError);
    QCOMPARE(recorder.close(), Recorder::ErrorCode::NoError);
    QVERIFY(QFileInfo(path("rec/take.wav")).isSymLink());
    QFile target(path("elsewhere/old.wav"));
    QVERIFY(target.open(QIODevice::ReadOnly));
    QCOMPARE(target.readAll(), QByteArray("new"));
}

void RecorderTest::unwritablePlacesAreRefused_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<Recorder::ErrorCode>("expected");
    QTest::newRow("file in a read-only folder") << "locked/take.wav" << Recorder::ErrorCode::OpenFailed;
    QTest::newRow("folder under a read-only folder") << "locked/rec/take.wav"
                                                     << Recorder::ErrorCode::FolderCreationFailed;
}

void RecorderTest::unwritablePlacesAreRefused()
{
    if (RavixTest::isRoot()) {
        QSKIP("root passes every permission check; the run as nobody covers this");
    }
    QFETCH(QString, pattern);
    QFETCH(Recorder::ErrorCode, expected);

    QVERIFY(QDir().mkpath(path("locked")));
    QVERIFY(QFile::setPermissions(path("locked"), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    Recorder recorder(path(pattern), false);
    if (expected == Recorder::ErrorCode::OpenFailed) {
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^Recorder::privateOpen: Error while opening file "));
    }
    QCOMPARE(recorder.open(), expected);
    QVERIFY(!QFileInfo::exists(path(pattern)));
}

void RecorderTest::overlongExpansionIsRefused_data()
{
    QTest::addColumn<QString>("relativeFolder");
    QTest::addColumn<QString>("baseName");
    const QString longPart(250, QLatin1Char('a'));
    QTest::newRow("folder") << QStringList{longPart, longPart, longPart, longPart, QStringLiteral("show")}.join(QLatin1Char('/'))
                            << QStringLiteral("rvx-overlong-take");
    QTest::newRow("base name, two bytes a character") << QStringLiteral("rec") << QString(600, QChar(0xE9));
}

// Linux takes paths far longer than the 1023 bytes the time codes expand into: a folder or a
// name beyond that must not send the recording to the root of the disk or into a hidden
// file while the start passes for a success.
void RecorderTest::overlongExpansionIsRefused()
{
    QFETCH(QString, relativeFolder);
    QFETCH(QString, baseName);
    const QString pattern = path(relativeFolder) + QLatin1Char('/') + baseName + QStringLiteral(".wav");
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^strftime failed with format: "));
    Recorder recorder(pattern, false);
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^Recorder::privateOpen: Error while opening file "));
    QCOMPARE(recorder.open(), Recorder::ErrorCode::OpenFailed);
    QVERIFY(recorder.getLastErrorMessage().endsWith(pattern));
    QCOMPARE(recorder.write("data", 4), Recorder::ErrorCode::WriteFailed);
    QVERIFY(!QFileInfo::exists(QStringLiteral("/rvx-overlong-take.wav")));
    QVERIFY(!QFileInfo::exists(path(QStringLiteral("rec/.wav"))));
}

void RecorderTest::writeAppendsAndCountsKiloBytes()
{
    Recorder recorder(path("rec/take_%i.wav"), false);
    QCOMPARE(recorder.open(), Recorder::ErrorCode::NoError);

    QByteArray data(1500000, '\0');
    for (int i = 0; i < data.size(); ++i) {
        data[i] = char(i % 251);
    }
    QCOMPARE(recorder.write(data.constData(), 1000000), Recorder::ErrorCode::NoError);
    recorder.writeData(data.mid(1000000));
    QCOMPARE(recorder.getWrittenKBytes(), 1500);
    QCOMPARE(recorder.getFileSizeString(), QStringLiteral("1.50 MB"));
    QCOMPARE(recorder.getFileSize(), 1500000);

    QCOMPARE(recorder.split(), Recorder::ErrorCode::NoError);
    QCOMPARE(recorder.getWrittenKBytes(), 0);
    QCOMPARE(recorder.getFileSizeString(), QStringLiteral("0.00 MB"));
    QCOMPARE(recorder.getFileName(), path("rec/take_2.wav"));
    QCOMPARE(RavixTest::readFile(path("rec/take_1.wav")), data);
}

void RecorderTest::writeOfNothingChangesNothing()
{
    Recorder recorder(path("rec/take.wav"), false);
    QCOMPARE(recorder.open(), Recorder::ErrorCode::NoError);
    QCOMPARE(recorder.write("abc", 3), Recorder::ErrorCode::NoError);
    QCOMPARE(recorder.write("def", 0), Recorder::ErrorCode::NoError);
    QCOMPARE(recorder.getFileSize(), 3);
    QCOMPARE(recorder.getFileSizeString(), QStringLiteral("0.00 MB"));
    recorder.close();
    QCOMPARE(RavixTest::readFile(path("rec/take.wav")), QByteArray("abc"));
}

void RecorderTest::seekRewritesInPlace()
{
    Recorder recorder(path("rec/take.wav"), false);
    QCOMPARE(recorder.open(), Recorder::ErrorCode::NoError);
    QCOMPARE(recorder.write("abcdef", 6), Recorder::ErrorCode::NoError);
    QCOMPARE(recorder.seek(0), Recorder::ErrorCode::NoError);
    QCOMPARE(recorder.write("XY", 2), Recorder::ErrorCode::NoError);
    QCOMPARE(recorder.seek(recorder.getFileSize()), Recorder::ErrorCode::NoError);
    QCOMPARE(recorder.write("g", 1), Recorder::ErrorCode::NoError);
    recorder.close();
    QCOMPARE(RavixTest::readFile(path("rec/take.wav")), QByteArray("XYcdefg"));
}

void RecorderTest::seekOnClosedRecorderFails()
{
    Recorder recorder(path("rec/take.wav"), false);
    const QString expected = QStringLiteral("Recorder::seek: Could not seek to position 0");
    QTest::ignoreMessage(QtCriticalMsg, qPrintable(expected));
    QCOMPARE(recorder.seek(0), Recorder::ErrorCode::SeekFailed);
    QCOMPARE(recorder.getLastErrorMessage(), expected);
    QVERIFY(recorder.getLastErrorCode() != 0);
}

void RecorderTest::fullDiskEndsTheWrite()
{
    Recorder recorder(path("rec/take.wav"), false);
    QCOMPARE(recorder.open(), Recorder::ErrorCode::NoError);

    // Pins a small block that sat in a buffer, was counted as written and was lost at close.
    // A disk with no room left is a file-size limit of nothing here (the recording refuses
    // /dev/full, which is no regular file).
    const QString expected = QStringLiteral("Recorder::write: Error while writing to file");
    {
        const FileSizeLimit limit(0);
        QVERIFY(limit.isSet());
        for (const int byteCount : {5000, 64 * 1024}) {
            const QByteArray block(byteCount, 'a');
            QTest::ignoreMessage(QtCriticalMsg, qPrintable(expected));
            QCOMPARE(recorder.write(block.constData(), block.size()), Recorder::ErrorCode::WriteFailed);
            QCOMPARE(recorder.getLastErrorMessage(), expected);
            QCOMPARE(recorder.getLastErrorCode(), int(QFileDevice::WriteError));
            QCOMPARE(recorder.getWrittenKBytes(), 0);
        }
    }
    // Nothing is left over to fail at the end.
    QCOMPARE(recorder.close(), Recorder::ErrorCode::NoError);
    QCOMPARE(QFileInfo(path("rec/take.wav")).size(), 0);
}

void RecorderTest::diskFillingUpKeepsEveryCountedByte()
{
    Recorder recorder(path("rec/take.wav"), false);
    QCOMPARE(recorder.open(), Recorder::ErrorCode::NoError);
    QByteArray data(12000, '\0');
    for (int i = 0; i < data.size(); ++i) {
        data[i] = char(i % 251);
    }
    {
        const FileSizeLimit limit(10000);
        QVERIFY(limit.isSet());
        QCOMPARE(recorder.write(data.constData(), 8000), Recorder::ErrorCode::NoError);
        QTest::ignoreMessage(QtCriticalMsg, "Recorder::write: Error while writing to file");
        QCOMPARE(recorder.write(data.constData() + 8000, 4000), Recorder::ErrorCode::WriteFailed);
    }
    QCOMPARE(recorder.getWrittenKBytes(), 8);
    QCOMPARE(recorder.close(), Recorder::ErrorCode::NoError);
    // Every byte counted is in the file; what did not fit is not counted.
    const QByteArray written = RavixTest::readFile(path("rec/take.wav"));
    QVERIFY2(written.size() >= 8000 && written.size() <= 10000, qPrintable(QString::number(written.size())));
    QCOMPARE(written, data.left(written.size()));
}

void RecorderTest::failedSplitIsReported()
{
    // Pins a split that lost its folder and still answered success while every write failed.
    Recorder recorder(path("rec/take_%i.wav"), false);
    QCOMPARE(recorder.open(), Recorder::ErrorCode::NoError);
    QVERIFY(QDir(path("rec")).removeRecursively());
    QVERIFY(writeFile(path("rec"), "now a file"));

    QCOMPARE(recorder.split(), Recorder::ErrorCode::FolderCreationFailed);
    const QString expected = QStringLiteral("Recorder::write: Error while writing to file");
    QTest::ignoreMessage(QtCriticalMsg, qPrintable(expected));
    QCOMPARE(recorder.write("abc", 3), Recorder::ErrorCode::WriteFailed);
    QCOMPARE(recorder.getLastErrorMessage(), expected);
    QCOMPARE(recorder.getWrittenKBytes(), 0);
}

void RecorderTest::splitKeepsEveryFileOfTheName_data()
{
    QTest::addColumn<AppendNumber>("appendNumber");
    // Pins the overwriting recorder reopening the name it had just closed, truncating it, and
    // after a numbered split going back to the first file of the name.
    QTest::newRow("overwriting") << AppendNumber::Off;
    QTest::newRow("numbering") << AppendNumber::On;
}

void RecorderTest::splitKeepsEveryFileOfTheName()
{
    QFETCH(AppendNumber, appendNumber);
    Recorder recorder(path("rec/show.mp3"), appendNumber == AppendNumber::On);
    QCOMPARE(recorder.open(), Recorder::ErrorCode::NoError);
    const QStringList expected{"rec/show.mp3", "rec/show_1.mp3", "rec/show_2.mp3"};
    for (int piece = 0; piece < expected.size(); ++piece) {
        if (piece > 0) {
            QCOMPARE(recorder.split(), Recorder::ErrorCode::NoError);
        }
        QCOMPARE(recorder.getFileName(), path(expected.at(piece)));
        recorder.writeData(expected.at(piece).toUtf8());
    }
    QCOMPARE(recorder.close(), Recorder::ErrorCode::NoError);
    for (const QString& piece : expected) {
        QCOMPARE(RavixTest::readFile(path(piece)), piece.toUtf8());
    }
}

void RecorderTest::formatsRecordingTime_data()
{
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QString>("expected");
    QTest::newRow("zero") << qint64(0) << "00:00:00";
    QTest::newRow("one of each") << qint64(3723) << "01:02:03";
    QTest::newRow("last second of a day") << qint64(86399) << "23:59:59";
    QTest::newRow("hundred hours") << qint64(360000) << "100:00:00";
}

void RecorderTest::formatsRecordingTime()
{
    QFETCH(qint64, seconds);
    QFETCH(QString, expected);
    QCOMPARE(Recorder::formatRecordingTime(seconds), expected);
}

void RecorderTest::closedRecorderShowsZeroTime()
{
    SteppedClockRecorder recorder(path("rec/take.wav"), false);
    QCOMPARE(recorder.getRecordingTimeString(), QStringLiteral("00:00:00"));
    QCOMPARE(recorder.getRecordingSeconds(), 0);
    QCOMPARE(recorder.open(), Recorder::ErrorCode::NoError);
    recorder.advance(3723);
    QCOMPARE(recorder.getRecordingTimeString(), QStringLiteral("01:02:03"));
    QCOMPARE(recorder.close(), Recorder::ErrorCode::NoError);
    QCOMPARE(recorder.getRecordingTimeString(), QStringLiteral("00:00:00"));
}

void RecorderTest::recordingSecondsRunOnAcrossSplits()
{
    SteppedClockRecorder recorder(path("rec/take_%i.wav"), false);
    QCOMPARE(recorder.open(), Recorder::ErrorCode::NoError);
    recorder.advance(2);
    QCOMPARE(recorder.split(), Recorder::ErrorCode::NoError);
    recorder.advance(1);
    QCOMPARE(recorder.getRecordingSeconds(), 3);
    QCOMPARE(recorder.getRecordingTimeString(), QStringLiteral("00:00:03"));
}

RAVIX_TEST_GUILESS_MAIN(RecorderTest)

#include "RecorderTest.moc"
