/*
 * Runs Recorder through Qt Test against real files: choosing and opening a name, queuing blocks,
 * seeking, splitting, closing and showing the recording time. init() gives each run a fresh
 * temporary folder as working folder and cleanup() removes it, so path() holds only between the
 * two. Recorder hands its blocks to a writer thread, so a successful write() says only that the
 * block was accepted; a test calls waitUntilWritten() or close() before it trusts the file or
 * expects a disk error. Helpers put the recorder under stress: a stepped clock, a gate that stops
 * the writer, a file-size limit and a count of pages not yet on the disk.
 */
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include "LogCapture.h"
#include "RavixTest.h"
#include "TestFiles.h"
#include "ThreadStartRefusal.h"
#include "audio/devices/Recorder.h"

namespace {

enum class AppendNumber { Off, On };
enum class FifoReader { None, Open };

// Stands for the temporary folder in data tables. Qt Test runs a _data() function before init(),
// when m_dir is still null, so the real path can only be put in by the test itself.
const QString kTmp = QStringLiteral("<tmp>");

// A recorder whose clock the test moves on instead of waiting for whole seconds to pass.
class SteppedClockRecorder : public Recorder
{
public:
    using Recorder::Recorder;

    // Moves the clock by whole seconds; nothing else moves it, so elapsed times come out exact.
    void advance(qint64 seconds) { m_offsetSeconds += seconds; }

protected:
    // Starts at 0 and counts in milliseconds: after advance(3723) it answers 3723000.
    qint64 monotonicMs() const override { return m_offsetSeconds * 1000; }

private:
    qint64 m_offsetSeconds = 0;
};

// A recorder whose writer thread waits at the disk while the test holds it, with a queue bound
// a short test can fill. The gate's state is shared with the writer thread, which a close that
// gave up leaves behind and which may still be waking up after the recorder is gone.
class HeldDiskRecorder : public Recorder
{
public:
    // Numbering is off, so a pattern without %i reuses its name. The bound and the gate are both
    // set here, before a test can open the recorder and have blocks written.
    HeldDiskRecorder(const QString& pattern, qint64 queueLimitBytes)
        : Recorder(pattern, false)
        , m_gate(std::make_shared<Gate>())
    {
        setQueueLimitBytes(queueLimitBytes);
        // Captures the shared pointer by value and not this: a writer that outlives the recorder
        // would otherwise lock a destroyed mutex.
        setDiskGate([gate = m_gate] {
            std::unique_lock<std::mutex> lock(gate->mutex);
            // Counted on every pass, held or not, and announced before the wait, so
            // waitForWriterAtDisk() learns of a writer that is about to stand still.
            ++gate->arrivals;
            gate->changed.notify_all();
            // Gives up the mutex while waiting, which lets release() take it. The predicate is
            // checked first, so a gate that is not held lets the writer straight through.
            gate->changed.wait(lock, [&gate] { return !gate->isHeld; });
        });
    }
    // Runs before the base class is torn down. A test that fails while the disk is held returns
    // early, and without this the writer would be left standing at the gate.
    ~HeldDiskRecorder() override { release(); }

    void hold()
    {
        // Stops only writes that reach the gate from now on; one already past it goes ahead. Tests
        // that compare the file during the stall therefore let the queue run empty first.
        const std::lock_guard<std::mutex> lock(m_gate->mutex);
        m_gate->isHeld = true;
        // Remembers the count so that earlier passes do not look like the held one: with 3
        // arrivals so far, the wait ends at the 4th.
        m_gate->arrivalsAtHold = m_gate->arrivals;
    }
    void release()
    {
        const std::lock_guard<std::mutex> lock(m_gate->mutex);
        m_gate->isHeld = false;
        m_gate->changed.notify_all();
    }
    // Waits, bounded, until the writer stands at the disk held since hold().
    bool waitForWriterAtDisk()
    {
        std::unique_lock<std::mutex> lock(m_gate->mutex);
        // Answers the predicate's value, so false means that 10 s went by without an arrival.
        // Because arrivals are counted, one that came before this call is seen at once. Something
        // must have been queued after hold(), or no arrival will come.
        return m_gate->changed.wait_for(lock, std::chrono::seconds(10),
                                        [this] { return m_gate->arrivals > m_gate->arrivalsAtHold; });
    }

private:
    // Shared by the test and the writer thread; the flag and both counts are read and changed only
    // under the mutex.
    struct Gate
    {
        std::mutex mutex;
        std::condition_variable changed;
        bool isHeld = false;
        int arrivals = 0;
        int arrivalsAtHold = 0;
    };
    std::shared_ptr<Gate> m_gate;
};

// Makes blocks that can be told apart: number 27 gives "00000027" followed by 'B' (27 % 26 is 1).
// A lost, doubled or swapped block then shows in a comparison. byteCount must be at least 8, or
// the block comes out longer than asked.
QByteArray numberedBlock(int number, int byteCount)
{
    QByteArray block(byteCount, char('A' + number % 26));
    block.replace(0, 8, QByteArray::number(number).rightJustified(8, '0'));
    return block;
}

// A canonical 44-byte header of 16-bit PCM, as the WAV encoder writes it.
QByteArray wavHeader(qint64 dataByteCount, int sampleRate, int channelCount)
{
    QByteArray header;
    QDataStream stream(&header, QIODevice::WriteOnly);
    // QDataStream writes big-endian unless told otherwise, while the numbers of a RIFF file are
    // little-endian. The tags go through writeRawData(), as the stream operator would put a length
    // in front of them.
    stream.setByteOrder(QDataStream::LittleEndian);
    stream.writeRawData("RIFF", 4);
    // The RIFF size leaves out its own tag and size field, 8 of the 44 bytes: 19200 bytes of data
    // give 19236.
    stream << quint32(36 + dataByteCount);
    stream.writeRawData("WAVEfmt ", 8);
    // Format chunk size, PCM tag, channels and rate, then the derived fields: 48000 Hz in stereo
    // makes 48000 * 2 * 2 = 192000 bytes a second and 2 * 2 = 4 bytes a frame.
    stream << quint32(16) << quint16(1) << quint16(channelCount) << quint32(sampleRate)
           << quint32(sampleRate * channelCount * 2) << quint16(channelCount * 2) << quint16(16);
    stream.writeRawData("data", 4);
    stream << quint32(dataByteCount);
    return header;
}

// Splits an ADTS stream into its frames.
QList<QByteArray> adtsFrames(const QByteArray& stream)
{
    QList<QByteArray> frames;
    int offset = 0;
    // Seven bytes are the shortest ADTS header; fewer left over at the end are ignored.
    while (offset + 7 <= stream.size()) {
        const auto* bytes = reinterpret_cast<const uchar*>(stream.constData() + offset);
        // The frame length is 13 bits over three bytes and includes the header: the low 2 bits of
        // byte 3, all of byte 4 and the top 3 bits of byte 5. With 0, 0x2E and 0x60 that is 46 * 8
        // + 3 = 371 bytes.
        const int length = ((bytes[3] & 0x03) << 11) | (bytes[4] << 3) | (bytes[5] >> 5);
        // One bad sync word or length voids the whole result, so the caller's check on the number
        // of frames catches it. Refusing lengths below 7 also keeps a length of 0 from looping
        // forever.
        if (bytes[0] != 0xFF || (bytes[1] & 0xF0) != 0xF0 || length < 7 || offset + length > stream.size()) {
            return {};
        }
        frames.append(stream.mid(offset, length));
        offset += length;
    }
    return frames;
}

// What ffmpeg says while decoding the file; empty when it decodes cleanly.
QString decodeErrors(const QString& path)
{
    QProcess ffmpeg;
    // The null output makes ffmpeg decode the whole file and throw the sound away; at this log
    // level only errors are printed.
    ffmpeg.start(QStringLiteral("ffmpeg"), {"-nostdin", "-v", "error", "-i", path, "-f", "null", "-"});
    // The prefix keeps the answer from being empty when ffmpeg did not start, ran past 60 s or
    // failed without a word, since an empty answer passes for a clean decode.
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0) {
        return QStringLiteral("ffmpeg failed: ") + QString::fromLocal8Bit(ffmpeg.readAllStandardError());
    }
    return QString::fromLocal8Bit(ffmpeg.readAllStandardError());
}

// Runs a tool to its end, at most 30 s, and answers true only for a normal exit with code 0. Error
// output is merged into the ordinary output, so a caller can show in its skip message why the tool
// failed.
bool runTool(const QString& program, const QStringList& arguments, QString* output = nullptr)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // waitForFinished() is also false for a program that could not be started. The exit status is
    // checked as well because the exit code means nothing after a crash.
    const bool isDone = process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit
                        && process.exitCode() == 0;
    if (output != nullptr) {
        *output = QString::fromLocal8Bit(process.readAll()).trimmed();
    }
    return isDone;
}

// Lowers the process's file-size limit while it lives, as a disk that fills up would; the
// signal the kernel sends past the limit is ignored so the write fails instead.
class FileSizeLimit
{
public:
    // The limit and the signal handler belong to the whole process, so an instance should live
    // only as long as the writes it is meant to stop. Tests check isSet() first, as without the
    // limit the writes would simply succeed.
    explicit FileSizeLimit(rlim_t byteCount)
    {
        getrlimit(RLIMIT_FSIZE, &m_previous);
        // Ignored before the limit is lowered: the default action of SIGXFSZ ends the process.
        m_previousHandler = signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_previous;
        // Only the soft limit goes down. The hard one stays, so the destructor may raise the soft
        // limit again without privileges.
        limit.rlim_cur = byteCount;
        m_isSet = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit()
    {
        // The limit goes back before the handler; the other way round, a write in between could
        // still run into the limit with the signal active.
        setrlimit(RLIMIT_FSIZE, &m_previous);
        signal(SIGXFSZ, m_previousHandler);
    }
    bool isSet() const { return m_isSet; }

private:
    rlimit m_previous{};
    sighandler_t m_previousHandler = nullptr;
    bool m_isSet = false;
};

// Pages of a file the system holds in memory not yet written to the disk, which a power cut
// loses; -1 where the kernel cannot tell (cachestat came with Linux 6.5, and Debian 12's
// headers do not name it: its number is the same on every architecture).
qint64 unwrittenPageCount(const QString& path)
{
    constexpr long kCachestatCall = 451;
    // The kernel reads Range and fills Counts through their addresses, so the order and the 64-bit
    // width of the fields must stay as they are.
    struct Range
    {
        quint64 offset = 0;
        quint64 length = 0; // to the end of the file
    };
    struct Counts
    {
        quint64 cached = 0;
        quint64 dirty = 0;
        quint64 writeback = 0;
        quint64 evicted = 0;
        quint64 recentlyEvicted = 0;
    };
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    // A file that cannot be opened gives the same -1 as a kernel without the call. Callers compare
    // with 0 or ask for more than 0, so -1 never passes for "all on the disk".
    if (descriptor < 0) {
        return -1;
    }
    Range range;
    Counts counts;
    const long result = ::syscall(kCachestatCall, descriptor, &range, &counts, 0);
    ::close(descriptor);
    // Pages under write-back count too: they are on their way to the disk but have not been
    // confirmed there.
    return result == 0 ? qint64(counts.dirty + counts.writeback) : -1;
}

// Creates the folders on the way and replaces what the file held. The file closes when the
// function returns, so its content is there for the recorder or the next read.
bool writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

} // namespace

// Lets these types be columns of a data table, read back with QFETCH. The macro specialises a Qt
// template and so has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(AppendNumber)
Q_DECLARE_METATYPE(FifoReader)
Q_DECLARE_METATYPE(Recorder::ErrorCode)

enum class BlockKind { WavPcm, AdtsAac };
Q_DECLARE_METATYPE(BlockKind)

class RecorderTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls the private slots by name: init() and cleanup() around every row of every
    // test, and a slot ending in _data first, to fill the table of the test it is named after.
    void init();
    void cleanup();

    void choosesFileName_data();
    void choosesFileName();
    void expandsCurrentTimeIntoName();
    void openEmptiesReusedFile();
    void nameTakenBeforeTheOpenIsKept_data();
    void nameTakenBeforeTheOpenIsKept();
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
    void refusedWriterThreadRefusesTheStart();
    void heldDiskLeavesTheCallerFree();
    void frozenFileSystemLeavesTheCallerFree();
    void fullQueueDropsWholeBlocks_data();
    void fullQueueDropsWholeBlocks();
    void closeGivesUpOnADiskThatNeverComesBack();
    void splitKeepsEveryFileOfTheName_data();
    void splitKeepsEveryFileOfTheName();
    void recordingReachesTheDiskWhileItRunsAndAtItsEnd();
    void formatsRecordingTime_data();
    void formatsRecordingTime();
    void closedRecorderShowsZeroTime();
    void recordingSecondsRunOnAcrossSplits();

private:
    QString path(const QString& relative) const;

    // Owned by the fixture from init() to cleanup() and null otherwise, so path() must not be
    // called from a _data() function.
    QTemporaryDir* m_dir = nullptr;
    QString m_previousWorkingFolder;
};

void RecorderTest::init()
{
    m_dir = new QTemporaryDir();
    QVERIFY(m_dir->isValid());
    // Remembered because the working folder belongs to the process. It moves into the temporary
    // folder so that relative patterns land there too.
    m_previousWorkingFolder = QDir::currentPath();
    QDir::setCurrent(m_dir->path());
}

void RecorderTest::cleanup()
{
    // Leaves the temporary folder before it is deleted. The result of the permission change that
    // follows is ignored, as only unwritablePlacesAreRefused() makes the folder "locked".
    QDir::setCurrent(m_previousWorkingFolder);
    // A read-only folder left behind would keep the temporary folder from going.
    QFile::setPermissions(path("locked"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    delete m_dir;
    m_dir = nullptr;
}

// Joins the text as it stands, so the same helper also serves patterns with %i or time codes.
QString RecorderTest::path(const QString& relative) const
{
    return m_dir->path() + QLatin1Char('/') + relative;
}

// The columns "existing" and "expected" are relative to the temporary folder; the files in
// "existing" are made before the recorder is.
void RecorderTest::choosesFileName_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QStringList>("existing");
    QTest::addColumn<AppendNumber>("appendNumber");
    QTest::addColumn<QString>("expected");

    // 1 and 2 are taken, so the search that starts at 1 stops at 3.
    QTest::newRow("counter takes the first free number")
        << "<tmp>/rec/show_%i.wav" << QStringList{"rec/show_1.wav", "rec/show_2.wav"} << AppendNumber::Off
        << "rec/show_3.wav";
    QTest::newRow("counter fills the folder part") << "<tmp>/day_%i/show.wav" << QStringList{} << AppendNumber::Off
                                                   << "day_1/show.wav";
    // What counts is whether the complete file name is taken: day_1 holds a show.wav already, so
    // the counter moves on to day_2.
    QTest::newRow("counter in folder skips a taken folder file")
        << "<tmp>/day_%i/show.wav" << QStringList{"day_1/show.wav"} << AppendNumber::Off << "day_2/show.wav";
    // The number goes in front of the suffix, and the plain name counts as the first take: after
    // take.wav comes take_1.wav.
    QTest::newRow("numbering appends _1") << "<tmp>/rec/take.wav" << QStringList{"rec/take.wav"} << AppendNumber::On
                                          << "rec/take_1.wav";
    QTest::newRow("numbering skips taken numbers")
        << "<tmp>/rec/take.wav" << QStringList{"rec/take.wav", "rec/take_1.wav"} << AppendNumber::On
        << "rec/take_2.wav";
    // Without numbering or a counter a taken name is used again; openEmptiesReusedFile() shows
    // what then becomes of the old content.
    QTest::newRow("numbering off reuses the name") << "<tmp>/rec/take.wav" << QStringList{"rec/take.wav"}
                                                   << AppendNumber::Off << "rec/take.wav";
    QTest::newRow("no dot leaves a trailing dot") << "<tmp>/rec/take" << QStringList{} << AppendNumber::Off
                                                  << "rec/take.";
    // Pins a search through the whole counter range that could never change the name.
    QTest::newRow("counter only in the suffix") << "<tmp>/rec/take.w%i" << QStringList{"rec/take.w%i"}
                                                << AppendNumber::Off << "rec/take.w%i";
    // The chosen name is absolute even for a relative pattern, because the test compares it with
    // path().
    QTest::newRow("relative pattern lands in the working folder")
        << "rec/take.wav" << QStringList{} << AppendNumber::Off << "rec/take.wav";
}

void RecorderTest::choosesFileName()
{
    QFETCH(QString, pattern);
    QFETCH(QStringList, existing);
    QFETCH(AppendNumber, appendNumber);
    QFETCH(QString, expected);

    // The files must be there before the constructor runs, as that is where the name is picked.
    for (const QString& file : existing) {
        QVERIFY(writeFile(path(file), "x"));
    }
    // The recorder is never opened: the name is settled by the constructor alone. QFETCH made a
    // local copy of the pattern, so replacing the placeholder leaves the table as it was.
    const Recorder recorder(pattern.replace(kTmp, m_dir->path()), appendNumber == AppendNumber::On);
    QCOMPARE(recorder.getFileName(), path(expected));
}

void RecorderTest::expandsCurrentTimeIntoName()
{
    // Read the clock on both sides. The C library's clock may lag Qt's by a few milliseconds,
    // so at a second's turn the name can carry the one before: try again, a few times.
    const QString format = QStringLiteral("yyyyMMdd_HH_mm_ss");
    // Declared outside the loop so that the final comparison can report the last attempt.
    QString name;
    QString expected;
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Taken in UTC, so the test also fixes that the time codes expand to UTC and not to local
        // time.
        const QString before = QDateTime::currentDateTimeUtc().toString(format);
        const Recorder recorder(path(QStringLiteral("rec/rec_%Y%m%d_%H_%M_%S.mp3")), false);
        const QString after = QDateTime::currentDateTimeUtc().toString(format);
        name = recorder.getFileName();
        expected = path("rec/rec_" + before + ".mp3");
        // Equal clock readings on both sides prove that the second did not turn while the name was
        // made; only then does a match settle the test.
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
    // Read while the recorder is still open and nothing was written: the old content is gone by
    // the time open() returns.
    QCOMPARE(QFileInfo(path("rec/take.wav")).size(), 0);
}

// "picked" is the name chosen by the constructor, "opened" the one open() moves on to when the
// first has been taken meanwhile.
void RecorderTest::nameTakenBeforeTheOpenIsKept_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<AppendNumber>("appendNumber");
    QTest::addColumn<QString>("picked");
    QTest::addColumn<QString>("opened");

    QTest::newRow("numbering") << "rec/take.mp3" << AppendNumber::On << "rec/take.mp3" << "rec/take_1.mp3";
    QTest::newRow("counter") << "rec/take_%i.mp3" << AppendNumber::Off << "rec/take_1.mp3" << "rec/take_2.mp3";
}

// Two programs recording into one folder with one pattern, started in the same second, both
// picked the free name; the later open emptied the file the other one was recording into.
void RecorderTest::nameTakenBeforeTheOpenIsKept()
{
    QFETCH(QString, pattern);
    QFETCH(AppendNumber, appendNumber);
    QFETCH(QString, picked);
    QFETCH(QString, opened);
    Recorder recorder(path(pattern), appendNumber == AppendNumber::On);
    QCOMPARE(recorder.getFileName(), path(picked));
    // Written between the constructor and open(), which is just the gap in which another program
    // can take the name.
    QVERIFY(writeFile(path(picked), "the other program's recording"));

    QCOMPARE(recorder.open(), Recorder::ErrorCode::NoError);
    QCOMPARE(recorder.getFileName(), path(opened));
    // The other file must keep its content and the recorder must report its new name, or the
    // caller would go on showing a file it does not write.
    QCOMPARE(RavixTest::readFile(path(picked)), QByteArray("the other program's recording"));
    QCOMPARE(recorder.write(QByteArray("mine")), Recorder::ErrorCode::NoError);
    QCOMPARE(recorder.close(), Recorder::ErrorCode::NoError);
    QCOMPARE(RavixTest::readFile(path(opened)), QByteArray("mine"));
}

// None of the three folders exists beforehand; open() has to make the whole chain and the file.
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
    // Starts to listen after the constructor, so the list holds what open() logs. A folder that
    // cannot be made is told by the return value alone, with no message and an error code of 0.
    const RavixTest::LogCapture log;
    QCOMPARE(recorder.open(), Recorder::ErrorCode::FolderCreationFailed);
    QCOMPARE(log.messages(), QStringList());
    QCOMPARE(recorder.getLastErrorCode(), 0);
    QVERIFY(QFileInfo(path("blocker")).isFile());
}

// A folder already carries the file's name, so the parent is fine and only opening the file can
// fail. Unlike a missing folder, this is logged and kept as the last error.
void RecorderTest::existingFolderInPlaceOfFileIsRecorded()
{
    QVERIFY(QDir().mkpath(path("rec/take.wav")));
    Recorder recorder(path("rec/take.wav"), false);
    const QString expected = "Recorder::privateOpen: Error while opening file " + path("rec/take.wav");
    // Has to be announced before open(). Qt Test also fails a test whose announced message never
    // comes, so this line checks the message as well as hiding it.
    QTest::ignoreMessage(QtCriticalMsg, qPrintable(expected));
    QCOMPARE(recorder.open(), Recorder::ErrorCode::OpenFailed);
    QCOMPARE(recorder.getLastErrorMessage(), expected);
    QCOMPARE(recorder.getLastErrorCode(), int(QFileDevice::OpenError));
}

void RecorderTest::nonRegularFileInPlaceIsRefusedWithoutWaiting_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<FifoReader>("reader");
    // With a reader present even a non-blocking open for writing succeeds, so this row needs the
    // recorder to look at the kind of file. In the next row nobody reads, and a plain open would
    // wait.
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
        // Without O_NONBLOCK this open would itself wait for a writer. It only provides the
        // reading end; nothing is ever read.
        readerDescriptor = ::open(QFile::encodeName(name).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(readerDescriptor != -1);
    }
    Recorder recorder(name, false);
    QTest::ignoreMessage(QtCriticalMsg, qPrintable("Recorder::privateOpen: Error while opening file " + name));
    // Kept in a variable so that the reader's descriptor is closed before the checks, which leave
    // the function when they fail.
    const Recorder::ErrorCode result = recorder.open();
    if (readerDescriptor != -1) {
        ::close(readerDescriptor);
    }
    QCOMPARE(result, Recorder::ErrorCode::OpenFailed);
    QCOMPARE(recorder.getLastErrorCode(), int(QFileDevice::OpenError));
    // After a refused open the recorder takes no blocks: write() fails at once instead of queuing
    // for a file that is not there.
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
    // The link must survive, as emptying through it differs from replacing it with a new file. The
    // target then holds just "new", without a rest of the longer old content.
    QVERIFY(QFileInfo(path("rec/take.wav")).isSymLink());
    QFile target(path("elsewhere/old.wav"));
    QVERIFY(target.open(QIODevice::ReadOnly));
    QCOMPARE(target.readAll(), QByteArray("new"));
}

// The two rows fail at different steps: in the first the folder exists and the file cannot be
// made, in the second the folder itself cannot.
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
    // Read and execute without write: the folder can be entered and listed, but nothing can be
    // created in it.
    QVERIFY(QFile::setPermissions(path("locked"), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    Recorder recorder(path(pattern), false);
    // Only the failed file open logs a message. Announcing one for the folder row would fail the
    // test, as it would never come.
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
    // 250 characters stay below the 255 bytes Linux allows for one name, so only the total is too
    // long. Four such parts, "show" and the separators make 1008 bytes; the temporary folder's
    // path in front has to bring that past 1023.
    const QString longPart(250, QLatin1Char('a'));
    QTest::newRow("folder") << QStringList{longPart, longPart, longPart, longPart, QStringLiteral("show")}.join(QLatin1Char('/'))
                            << QStringLiteral("rvx-overlong-take");
    // Each of the 600 characters takes two bytes in UTF-8, so the base name alone has 1200 bytes
    // though it counts fewer than 1023 characters.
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
    // The name is expanded in the constructor, so this warning has to be announced before the
    // recorder is made, and the error of open() only after it.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^strftime failed with format: "));
    Recorder recorder(pattern, false);
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^Recorder::privateOpen: Error while opening file "));
    QCOMPARE(recorder.open(), Recorder::ErrorCode::OpenFailed);
    // The message ends with the pattern as given, since there is no expanded name to show.
    QVERIFY(recorder.getLastErrorMessage().endsWith(pattern));
    QCOMPARE(recorder.write("data", 4), Recorder::ErrorCode::WriteFailed);
    // An expansion that failed unnoticed would leave an empty part: an empty folder gives
    // /rvx-overlong-take.wav, an empty base name gives rec/.wav. Neither may appear.
    QVERIFY(!QFileInfo::exists(QStringLiteral("/rvx-overlong-take.wav")));
    QVERIFY(!QFileInfo::exists(path(QStringLiteral("rec/.wav"))));
}

void RecorderTest::writeAppendsAndCountsKiloBytes()
{
    Recorder recorder(path("rec/take_%i.wav"), false);
    QCOMPARE(recorder.open(), Recorder::ErrorCode::NoError);

    QByteArray data(1500000, '\0');
    // A period of 251 bytes does not divide the usual powers of two, so a piece moved by a whole
    // buffer would not match.
    for (int i = 0; i < data.size(); ++i) {
        data[i] = char(i % 251);
    }
    QCOMPARE(recorder.write(data.constData(), 1000000), Recorder::ErrorCode::NoError);
    // The second way in, which returns no error code; both must append to the same file and add to
    // the same count.
    recorder.writeData(data.mid(1000000));
    // Sizes are decimal: 1500000 bytes are 1500 kilobytes and 1.50 megabytes, not multiples of
    // 1024.
    QCOMPARE(recorder.getWrittenKBytes(), 1500);
    QCOMPARE(recorder.getFileSizeString(), QStringLiteral("1.50 MB"));
    QCOMPARE(recorder.getFileSize(), 1500000);

    // A split starts the counts again at 0 and takes the next free number at once, even though the
    // writer may still be busy with the first file.
    QCOMPARE(recorder.split(), Recorder::ErrorCode::NoError);
    QCOMPARE(recorder.getWrittenKBytes(), 0);
    QCOMPARE(recorder.getFileSizeString(), QStringLiteral("0.00 MB"));
    QCOMPARE(recorder.getFileName(), path("rec/take_2.wav"));
    // The writer closes the first file in turn, behind its blocks.
    QCOMPARE(recorder.waitUntilWritten(), Recorder::ErrorCode::NoError);
    QCOMPARE(RavixTest::readFile(path("rec/take_1.wav")), data);
}

void RecorderTest::writeOfNothingChangesNothing()
{
    Recorder recorder(path("rec/take.wav"), false);
    QCOMPARE(recorder.open(), Recorder::ErrorCode::NoError);
    QCOMPARE(recorder.write("abc", 3), Recorder::ErrorCode::NoError);
    // An empty block is a success and not an error, and moves neither the size nor the content.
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
    // Overwrites the first two bytes, giving "XYcdef". The size stays 6, so seeking to
    // getFileSize() returns to the end and "g" is appended there. A WAV header is rewritten with
    // the same steps.
    QCOMPARE(recorder.seek(0), Recorder::ErrorCode::NoError);
    QCOMPARE(recorder.write("XY", 2), Recorder::ErrorCode::NoError);
    QCOMPARE(recorder.seek(recorder.getFileSize()), Recorder::ErrorCode::NoError);
    QCOMPARE(recorder.write("g", 1), Recorder::ErrorCode::NoError);
    recorder.close();
    QCOMPARE(RavixTest::readFile(path("rec/take.wav")), QByteArray("XYcdefg"));
}

void RecorderTest::seekOnClosedRecorderFails()
{
    // Never opened, so there is no file to seek in; the failure must come back to the caller with
    // a message and an error code other than 0.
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
        // Set after open() has made the file, and lifted before close(), so the check on close()
        // is not affected by the limit.
        const FileSizeLimit limit(0);
        QVERIFY(limit.isSet());
        // One block small enough to hide in a file buffer and one that is large. The second round
        // also shows that a reported failure is not reported again: its write() is accepted
        // afresh.
        for (const int byteCount : {5000, 64 * 1024}) {
            const QByteArray block(byteCount, 'a');
            // The writer finds the disk full; the failure comes back from the next call.
            QCOMPARE(recorder.write(block.constData(), block.size()), Recorder::ErrorCode::NoError);
            QTest::ignoreMessage(QtCriticalMsg, qPrintable(expected));
            QCOMPARE(recorder.waitUntilWritten(), Recorder::ErrorCode::WriteFailed);
            QCOMPARE(recorder.getLastErrorMessage(), expected);
            QCOMPARE(recorder.getLastErrorCode(), int(QFileDevice::WriteError));
            // The count must follow what reached the file, not what was handed over.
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
        // The first 8000 bytes fit; the next 4000 would end at 12000 and cross the limit, so the
        // second block fails although part of it may get in.
        const FileSizeLimit limit(10000);
        QVERIFY(limit.isSet());
        QCOMPARE(recorder.write(data.constData(), 8000), Recorder::ErrorCode::NoError);
        QCOMPARE(recorder.write(data.constData() + 8000, 4000), Recorder::ErrorCode::NoError);
        QTest::ignoreMessage(QtCriticalMsg, "Recorder::write: Error while writing to file");
        QCOMPARE(recorder.waitUntilWritten(), Recorder::ErrorCode::WriteFailed);
    }
    QCOMPARE(recorder.getWrittenKBytes(), 8);
    QCOMPARE(recorder.close(), Recorder::ErrorCode::NoError);
    // Every byte counted is in the file; what did not fit is not counted.
    const QByteArray written = RavixTest::readFile(path("rec/take.wav"));
    // The first block is certain, while up to 2000 bytes of the failed one may stand behind it.
    // Whatever is there has to be the start of the data.
    QVERIFY2(written.size() >= 8000 && written.size() <= 10000, qPrintable(QString::number(written.size())));
    QCOMPARE(written, data.left(written.size()));
}

void RecorderTest::failedSplitIsReported()
{
    // Pins a split that lost its folder and still answered success while every write failed.
    Recorder recorder(path("rec/take_%i.wav"), false);
    QCOMPARE(recorder.open(), Recorder::ErrorCode::NoError);
    // Linux lets the folder go while its file is still open. A regular file in its place then
    // keeps the split from making the folder again.
    QVERIFY(QDir(path("rec")).removeRecursively());
    QVERIFY(writeFile(path("rec"), "now a file"));

    // The next file is opened in turn behind the blocks of the last; its failure comes back
    // from the next call.
    QCOMPARE(recorder.split(), Recorder::ErrorCode::NoError);
    QCOMPARE(recorder.waitUntilWritten(), Recorder::ErrorCode::FolderCreationFailed);
    const QString expected = QStringLiteral("Recorder::write: Error while writing to file");
    QTest::ignoreMessage(QtCriticalMsg, qPrintable(expected));
    // Once the next file could not be opened, further writes are refused, so the caller learns
    // that the recording has ended.
    QCOMPARE(recorder.write("abc", 3), Recorder::ErrorCode::WriteFailed);
    QCOMPARE(recorder.getLastErrorMessage(), expected);
    QCOMPARE(recorder.getWrittenKBytes(), 0);
}

void RecorderTest::refusedWriterThreadRefusesTheStart()
{
    // Pins a recording started at the limit of threads ending the program, and every station
    // on air with it.
    Recorder recorder(path("rec/take.wav"), false);
    {
        // Thread starts are refused only inside this block; the recorder outlives it and is opened
        // a second time below.
        const RavixTest::ThreadStartRefusal refusal;
        QVERIFY(refusal.isSet());
        QTest::ignoreMessage(QtCriticalMsg,
                             QRegularExpression(QStringLiteral("^Recorder::privateOpen: Could not start the thread "
                                                               "that writes .*take\\.wav \\(")));
        QCOMPARE(recorder.open(), Recorder::ErrorCode::OpenFailed);
        QVERIFY(recorder.getLastErrorMessage().contains(QStringLiteral("Could not start the thread")));
        // The refused start leaves no file to write to, so "lost" must be turned down and must not
        // turn up in the later recording.
        QTest::ignoreMessage(QtCriticalMsg, "Recorder::write: Error while writing to file");
        QCOMPARE(recorder.write("lost", 4), Recorder::ErrorCode::WriteFailed);
    }
    // Once threads start again, so does the recording.
    QCOMPARE(recorder.open(), Recorder::ErrorCode::NoError);
    QCOMPARE(recorder.write("kept", 4), Recorder::ErrorCode::NoError);
    QCOMPARE(recorder.close(), Recorder::ErrorCode::NoError);
    QCOMPARE(RavixTest::readFile(path("rec/take.wav")), QByteArray("kept"));
}

void RecorderTest::heldDiskLeavesTheCallerFree()
{
    // Pins a disk that stopped taking writes holding the GUI thread, and every station with it.
    HeldDiskRecorder recorder(path("rec/take_%i.wav"), 1024 * 1024);
    QCOMPARE(recorder.open(), Recorder::ErrorCode::NoError);
    QCOMPARE(recorder.write("head", 4), Recorder::ErrorCode::NoError);
    // Gets "head" onto the disk before the stall; the check during the stall expects to find
    // exactly that.
    QCOMPARE(recorder.waitUntilWritten(), Recorder::ErrorCode::NoError);

    recorder.hold();
    QByteArray expected("head");
    for (int number = 0; number < 20; ++number) {
        const QByteArray block = numberedBlock(number, 1000);
        QCOMPARE(recorder.write(block.constData(), block.size()), Recorder::ErrorCode::NoError);
        expected += block;
        // Only the first block has to bring the writer to the gate. From then on it stands there,
        // and the later calls can do no more than queue.
        if (number == 0) {
            QVERIFY(recorder.waitForWriterAtDisk());
        }
        // A header rewrite after each block, as a WAV recording does.
        QCOMPARE(recorder.seek(0), Recorder::ErrorCode::NoError);
        QCOMPARE(recorder.write("HEAD", 4), Recorder::ErrorCode::NoError);
        QCOMPARE(recorder.seek(recorder.getFileSize()), Recorder::ErrorCode::NoError);
    }
    expected.replace(0, 4, "HEAD");
    // The size counts queued blocks: 4 + 20 * 1000 = 20004 bytes, while the file on the disk still
    // has 4. Seeks to the end rely on this.
    QCOMPARE(recorder.getFileSize(), expected.size());
    // The split is queued as well: the new name shows at once, and "next" must wait its turn
    // behind the blocks of the first file.
    QCOMPARE(recorder.split(), Recorder::ErrorCode::NoError);
    QCOMPARE(recorder.write("next", 4), Recorder::ErrorCode::NoError);
    QCOMPARE(recorder.getFileName(), path("rec/take_2.wav"));
    // Nothing of the stall reached the disk yet.
    QCOMPARE(RavixTest::readFile(path("rec/take_1.wav")), QByteArray("head"));
    QCOMPARE(recorder.getDroppedBlockCount(), 0);

    recorder.release();
    // Waits for the whole queue, so both files are complete when they are read.
    QCOMPARE(recorder.close(), Recorder::ErrorCode::NoError);
    QCOMPARE(RavixTest::readFile(path("rec/take_1.wav")), expected);
    QCOMPARE(RavixTest::readFile(path("rec/take_2.wav")), QByteArray("next"));
}

void RecorderTest::frozenFileSystemLeavesTheCallerFree()
{
    // Pins a frozen recording file system taking every station off air: the real thing, a
    // small ext4 image on a loop device frozen with fsfreeze.
    if (::geteuid() != 0) {
        QSKIP("only root can mount a loop device and freeze it; the held-disk test covers the rest");
    }
    for (const QString tool : {"losetup", "mkfs.ext4", "mount", "umount", "fsfreeze"}) {
        if (QStandardPaths::findExecutable(tool, {"/usr/sbin", "/sbin", "/usr/bin", "/bin"}).isEmpty()) {
            QSKIP(qPrintable(tool + QStringLiteral(" is not installed")));
        }
    }
    const QString image = path("disk.img");
    const QString mountPoint = path("mnt");
    QVERIFY(QDir().mkpath(mountPoint));
    // Makes a sparse file, which takes up room only as the file system in it is filled.
    QVERIFY(runTool("truncate", {"-s", "16M", image}));
    QString loopDevice;
    if (!runTool("losetup", {"-f", "--show", image}, &loopDevice)) {
        QSKIP(qPrintable(QStringLiteral("no loop device here: ") + loopDevice));
    }
    // The guards run in reverse order when the test ends, by success, failure or skip: thaw,
    // unmount, detach. Each step needs the one before it, and the recorder, declared later still,
    // is gone before them.
    const auto detach = qScopeGuard([&] { runTool("losetup", {"-d", loopDevice}); });
    QVERIFY(runTool("mkfs.ext4", {"-q", loopDevice}));
    QString mountOutput;
    if (!runTool("mount", {loopDevice, mountPoint}, &mountOutput)) {
        QSKIP(qPrintable(QStringLiteral("cannot mount here: ") + mountOutput));
    }
    const auto unmount = qScopeGuard([&] { runTool("umount", {mountPoint}); });
    // Tells the guard whether there is anything left to thaw, so it does nothing after the
    // ordinary thaw below.
    bool isFrozen = false;
    const auto thaw = qScopeGuard([&] {
        if (isFrozen) {
            runTool("fsfreeze", {"-u", mountPoint});
        }
    });

    Recorder recorder(mountPoint + QStringLiteral("/rec/take.flac"), false);
    QCOMPARE(recorder.open(), Recorder::ErrorCode::NoError);
    QByteArray expected;
    for (int number = 0; number < 5; ++number) {
        expected += numberedBlock(number, 4096);
        QCOMPARE(recorder.write(expected.constData() + number * 4096, 4096), Recorder::ErrorCode::NoError);
    }
    // The first five blocks have to be written before the freeze; the other 35 then meet a file
    // system that takes none.
    QCOMPARE(recorder.waitUntilWritten(), Recorder::ErrorCode::NoError);
    QVERIFY(runTool("fsfreeze", {"-f", mountPoint}));
    isFrozen = true;

    // The blocks are handed over on a thread of the test's own, so that a caller the disk
    // holds fails the test instead of hanging it.
    std::mutex doneMutex;
    std::condition_variable doneChanged;
    bool isDone = false;
    // Works on the test's own variables by reference, so it has to be joined before they go. It
    // uses no test macros and just stops at a refused block; the comparison at the end then finds
    // the missing ones.
    std::thread caller([&] {
        for (int number = 5; number < 40; ++number) {
            const QByteArray block = numberedBlock(number, 4096);
            if (recorder.write(block.constData(), block.size()) != Recorder::ErrorCode::NoError) {
                break;
            }
        }
        const std::lock_guard<std::mutex> lock(doneMutex);
        isDone = true;
        doneChanged.notify_all();
    });
    bool isCallerFree = false;
    {
        std::unique_lock<std::mutex> lock(doneMutex);
        // False when the caller is still stuck after 10 s. The verdict is only stored here, as the
        // file system must be thawed first.
        isCallerFree = doneChanged.wait_for(lock, std::chrono::seconds(10), [&] { return isDone; });
    }
    // The thaw comes before the join, since a caller held by the frozen disk could not end
    // otherwise, and the join comes before the check, which may leave the function.
    QVERIFY(runTool("fsfreeze", {"-u", mountPoint}));
    isFrozen = false;
    caller.join();
    QVERIFY2(isCallerFree, "write() waited on the frozen file system");
    // The 35 blocks handed over during the freeze, 143360 bytes, must all have found room in the
    // recorder's default queue.
    for (int number = 5; number < 40; ++number) {
        expected += numberedBlock(number, 4096);
    }

    // The disk is back: the recording goes on, and every block is there in order.
    QCOMPARE(recorder.write("tail", 4), Recorder::ErrorCode::NoError);
    expected += "tail";
    QCOMPARE(recorder.close(), Recorder::ErrorCode::NoError);
    QCOMPARE(RavixTest::readFile(mountPoint + QStringLiteral("/rec/take.flac")), expected);
}

void RecorderTest::fullQueueDropsWholeBlocks_data()
{
    QTest::addColumn<BlockKind>("kind");
    // The two formats suffer in different ways: WAV needs a header that agrees with the length
    // kept, ADTS needs its frames whole, as each is found from the length of the one before.
    QTest::newRow("WAV, header rewritten after each block") << BlockKind::WavPcm;
    QTest::newRow("AAC in ADTS frames") << BlockKind::AdtsAac;
}

void RecorderTest::fullQueueDropsWholeBlocks()
{
    QFETCH(BlockKind, kind);
    constexpr int kSampleRate = 48000;
    constexpr int kChannelCount = 2;
    const bool isWav = kind == BlockKind::WavPcm;
    QList<QByteArray> blocks;
    if (isWav) {
        // 0.1 s of a sine per block.
        const int frameCount = kSampleRate / 10;
        for (int number = 0; number < 60; ++number) {
            QByteArray block(frameCount * kChannelCount * 2, '\0');
            auto* samples = reinterpret_cast<qint16*>(block.data());
            for (int frame = 0; frame < frameCount * kChannelCount; ++frame) {
                // The angle runs on across blocks: block 1 starts at sample 9600, where block 0
                // stopped. With a peak of 8000 the values fit 16 bits.
                samples[frame] = qint16(8000 * std::sin(0.05 * (number * frameCount * kChannelCount + frame)));
            }
            blocks.append(block);
        }
    } else {
        QVERIFY(runTool("ffmpeg", {"-nostdin", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=6",
                                   "-ac", "2", "-ar", "48000", "-c:a", "aac", "-b:a", "128k", "-f", "adts",
                                   path("source.aac")}));
        const QList<QByteArray> frames = adtsFrames(RavixTest::readFile(path("source.aac")));
        // 6 s at 48000 Hz are 288000 samples, about 281 AAC frames of 1024. An empty list from
        // adtsFrames() fails here too.
        QVERIFY(frames.size() > 100);
        // Blocks of a few frames, as the encoder hands them on.
        for (int first = 0; first < frames.size(); first += 4) {
            QByteArray block;
            // The last block may have fewer than four frames.
            for (int frame = first; frame < qMin(first + 4, int(frames.size())); ++frame) {
                block += frames.at(frame);
            }
            blocks.append(block);
        }
    }
    const QString fileName = path(isWav ? "rec/take.wav" : "rec/take.aac");
    // Room for a handful of blocks.
    HeldDiskRecorder recorder(fileName, 5 * blocks.first().size());
    QCOMPARE(recorder.open(), Recorder::ErrorCode::NoError);
    enum class Fate { Kept, Dropped, Refused };
    // Writes the block, and for WAV the header after it, as the recording does.
    const auto writeBlock = [&](const QByteArray& block) {
        // write() answers NoError for a dropped block as well, so the drop shows only in the
        // counter before and after.
        const qint64 droppedBefore = recorder.getDroppedBlockCount();
        if (recorder.write(block.constData(), block.size()) != Recorder::ErrorCode::NoError) {
            return Fate::Refused;
        }
        if (isWav) {
            // The length comes from what the recorder counts, less the 44 bytes of the header
            // itself. A dropped block must not be in that count, or the header would promise sound
            // that is not there.
            const QByteArray header = wavHeader(recorder.getFileSize() - 44, kSampleRate, kChannelCount);
            // Goes back to the end afterwards, or the next block would overwrite the sound behind
            // the header.
            if (recorder.seek(0) != Recorder::ErrorCode::NoError
                || recorder.write(header.constData(), header.size()) != Recorder::ErrorCode::NoError
                || recorder.seek(recorder.getFileSize()) != Recorder::ErrorCode::NoError) {
                return Fate::Refused;
            }
        }
        // Read after the header too: a header counted as dropped would mark a block as lost that
        // is in the file, and the comparison at the end would fail.
        return recorder.getDroppedBlockCount() == droppedBefore ? Fate::Kept : Fate::Dropped;
    };
    QByteArray expected;
    if (isWav) {
        // Takes up the first 44 bytes with a length of 0, so the later rewrites fall on a header
        // and not on sound.
        expected = wavHeader(0, kSampleRate, kChannelCount);
        QCOMPARE(recorder.write(expected.constData(), expected.size()), Recorder::ErrorCode::NoError);
    }
    // The middle third is the stall: with 60 blocks the disk is held from block 20 and let go at
    // block 40.
    const int stallFrom = blocks.size() / 3;
    const int stallTo = 2 * blocks.size() / 3;
    // The warning is due at the first block lost, which is why the count in it is 1.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("^Recorder: the disk does not keep up with .*take\\.(wav|aac); "
                                                           "1 blocks of the recording dropped so far$")));
    for (int number = 0; number < blocks.size(); ++number) {
        if (number == stallFrom) {
            recorder.hold();
        }
        if (number == stallTo) {
            // The queue runs empty before the next block is written, so from here on there is room
            // again and nothing may be dropped.
            recorder.release();
            QCOMPARE(recorder.waitUntilWritten(), Recorder::ErrorCode::NoError);
        }
        const Fate fate = writeBlock(blocks.at(number));
        QVERIFY(fate != Fate::Refused);
        if (fate == Fate::Kept) {
            expected += blocks.at(number);
        }
        // The first block of the stall brings the writer to the gate; without this wait it might
        // not have reached the disk when the next blocks come.
        if (number == stallFrom) {
            QVERIFY(recorder.waitForWriterAtDisk());
        } else if (number < stallFrom || number >= stallTo) {
            // A disk that keeps up loses nothing; the test waits for it, whatever its pace.
            QCOMPARE(recorder.waitUntilWritten(), Recorder::ErrorCode::NoError);
            QCOMPARE(fate, Fate::Kept);
        }
    }
    const qint64 droppedCount = recorder.getDroppedBlockCount();
    // Some blocks must go, but not all 20 of a WAV stall: the first ones still find room.
    QVERIFY2(droppedCount > 0 && droppedCount < stallTo - stallFrom, qPrintable(QString::number(droppedCount)));
    QCOMPARE(recorder.close(), Recorder::ErrorCode::NoError);

    // Whole blocks went, in order, and nothing else: a header that tells the length kept.
    if (isWav) {
        expected.replace(0, 44, wavHeader(expected.size() - 44, kSampleRate, kChannelCount));
    }
    QCOMPARE(RavixTest::readFile(fileName), expected);
    // Decoding checks what equal bytes do not: that the joins left by dropped blocks still make a
    // valid file.
    QCOMPARE(decodeErrors(fileName), QString());
}

void RecorderTest::closeGivesUpOnADiskThatNeverComesBack()
{
    HeldDiskRecorder recorder(path("rec/take.wav"), 1024 * 1024);
    QCOMPARE(recorder.open(), Recorder::ErrorCode::NoError);
    recorder.hold();
    QCOMPARE(recorder.write("held", 4), Recorder::ErrorCode::NoError);
    // Makes sure the block is in the writer's hands and stuck, so close() has something to wait
    // for.
    QVERIFY(recorder.waitForWriterAtDisk());
    const QString expected =
        QStringLiteral("Recorder::close: The disk did not take what was queued within 10 s; %1 lacks the rest")
            .arg(path("rec/take.wav"));
    QTest::ignoreMessage(QtCriticalMsg, qPrintable(expected));
    // Comes back after the 10 s named in the message instead of waiting forever, and tells both by
    // its result and by the last error that the file is incomplete.
    QCOMPARE(recorder.close(), Recorder::ErrorCode::WriteFailed);
    QCOMPARE(recorder.getLastErrorMessage(), expected);
    // The writer left behind finishes once the disk is back; the recorder no longer waits.
    recorder.release();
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
    // Both modes give the same names: a split never goes back to a name of its own recording, so
    // _1 and _2 appear even when overwriting.
    const QStringList expected{"rec/show.mp3", "rec/show_1.mp3", "rec/show_2.mp3"};
    for (int piece = 0; piece < expected.size(); ++piece) {
        if (piece > 0) {
            QCOMPARE(recorder.split(), Recorder::ErrorCode::NoError);
        }
        QCOMPARE(recorder.getFileName(), path(expected.at(piece)));
        // Each file gets its own name as content, so a piece that is emptied, swapped or appended
        // to another shows when they are read back.
        recorder.writeData(expected.at(piece).toUtf8());
    }
    QCOMPARE(recorder.close(), Recorder::ErrorCode::NoError);
    for (const QString& piece : expected) {
        QCOMPARE(RavixTest::readFile(path(piece)), piece.toUtf8());
    }
}

void RecorderTest::recordingReachesTheDiskWhileItRunsAndAtItsEnd()
{
    // Pins a recording left in memory by the system until its write-back came (ten minutes on
    // some machines): a power cut emptied the running file and the files already finished.
    {
        QFile probe(path("probe"));
        // Unbuffered, so the bytes are with the kernel as soon as write() returns and can show up
        // as unwritten pages.
        QVERIFY(probe.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        QVERIFY(probe.write(QByteArray(64 * 1024, 'p')) == 64 * 1024);
        const qint64 beforeSync = unwrittenPageCount(probe.fileName());
        QVERIFY(::fdatasync(probe.handle()) == 0);
        // The test makes sense only where the count is above 0 before the sync and 0 after it.
        // File systems or kernels that report otherwise are skipped, not failed.
        if (beforeSync <= 0 || unwrittenPageCount(probe.fileName()) != 0) {
            QSKIP("the kernel cannot tell this file system's unwritten pages (cachestat, Linux 6.5)");
        }
    }

    Recorder recorder(path("rec/take_%i.wav"), false);
    QCOMPARE(recorder.open(), Recorder::ErrorCode::NoError);
    QCOMPARE(recorder.write(QByteArray(64 * 1024, 'a')), Recorder::ErrorCode::NoError);
    QCOMPARE(recorder.waitUntilWritten(), Recorder::ErrorCode::NoError);
    // waitUntilWritten() promises only that the system has the blocks, not the disk: pages are
    // still unwritten here.
    QVERIFY(unwrittenPageCount(path("rec/take_1.wav")) > 0);
    // The blocks of a running recording, a few seconds on.
    QElapsedTimer waited;
    waited.start();
    // Keeps blocks coming, as in a running recording, until the recorder has brought the file to
    // the disk by itself; there is no split or close to do it. An answer of -1 differs from 0 and
    // so does not end the loop early.
    while (unwrittenPageCount(path("rec/take_1.wav")) != 0 && waited.elapsed() < 10000) {
        QCOMPARE(recorder.write(QByteArray(4096, 'b')), Recorder::ErrorCode::NoError);
        QTest::qWait(100);
    }
    QCOMPARE(unwrittenPageCount(path("rec/take_1.wav")), 0);

    // A file that ends, by a split or the stop, is on the disk once its close is done.
    QCOMPARE(recorder.split(), Recorder::ErrorCode::NoError);
    QCOMPARE(recorder.write(QByteArray(64 * 1024, 'c')), Recorder::ErrorCode::NoError);
    QCOMPARE(recorder.close(), Recorder::ErrorCode::NoError);
    // Both files are checked after close(): the first ended with the split, the second with the
    // close, and neither may have pages left in memory.
    QCOMPARE(unwrittenPageCount(path("rec/take_1.wav")), 0);
    QCOMPARE(unwrittenPageCount(path("rec/take_2.wav")), 0);
    QCOMPARE(QFileInfo(path("rec/take_2.wav")).size(), 64 * 1024);
}

void RecorderTest::formatsRecordingTime_data()
{
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QString>("expected");
    QTest::newRow("zero") << qint64(0) << "00:00:00";
    // 3723 is 1 * 3600 + 2 * 60 + 3.
    QTest::newRow("one of each") << qint64(3723) << "01:02:03";
    QTest::newRow("last second of a day") << qint64(86399) << "23:59:59";
    // 360000 / 3600 is 100: hours neither start again after a day nor are cut to two digits.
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
    // The clock still stands at 3723 s, so the zero comes from the recorder being closed and not
    // from the time.
    QCOMPARE(recorder.getRecordingTimeString(), QStringLiteral("00:00:00"));
}

void RecorderTest::recordingSecondsRunOnAcrossSplits()
{
    SteppedClockRecorder recorder(path("rec/take_%i.wav"), false);
    QCOMPARE(recorder.open(), Recorder::ErrorCode::NoError);
    recorder.advance(2);
    QCOMPARE(recorder.split(), Recorder::ErrorCode::NoError);
    recorder.advance(1);
    // 2 s before the split and 1 s after it give 3: the time belongs to the whole recording,
    // whereas the written size starts again with each file.
    QCOMPARE(recorder.getRecordingSeconds(), 3);
    QCOMPARE(recorder.getRecordingTimeString(), QStringLiteral("00:00:03"));
}

RAVIX_TEST_GUILESS_MAIN(RecorderTest)

#include "RecorderTest.moc"
