/*
 * Checks the writer that dumps audio samples from fourteen taps into raw files, one file per tap.
 * Each case works on the process-wide writer: init points it at an empty dump folder, the case
 * switches it on, writes blocks and compares file sizes, and cleanup switches it off again. The
 * failure cases block a path beforehand and expect the writer to stay off as a whole. The last
 * case closes the writer while two threads are still writing.
 */
#include <atomic>
#include <thread>
#include <vector>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include "RavixTest.h"
#include "core/AudioDebugWriter.h"
#include "core/SettingsManager.h"

namespace {

using Tap = AudioDebugWriter::Tap;

// The order must follow the Tap enum: the cases use a tap's number as the index into this list.
const QStringList kDumpFileNames = {
    QStringLiteral("PACallbackDebugFileCH1.rawAudio"),
    QStringLiteral("PACallbackDebugFileCH2.rawAudio"),
    QStringLiteral("input1CBDebugFileCH1.rawAudio"),
    QStringLiteral("input1CBDebugFileCH2.rawAudio"),
    QStringLiteral("input2CBDebugFileCH1.rawAudio"),
    QStringLiteral("input2CBDebugFileCH2.rawAudio"),
    QStringLiteral("srcNodeDebugFileCH1.rawAudio"),
    QStringLiteral("srcNodeDebugFileCH2.rawAudio"),
    QStringLiteral("mixerNodeDebugFileCH1.rawAudio"),
    QStringLiteral("mixerNodeDebugFileCH2.rawAudio"),
    QStringLiteral("vst3BeforeProcessingDebugFileCH1.rawAudio"),
    QStringLiteral("vst3BeforeProcessingDebugFileCH2.rawAudio"),
    QStringLiteral("vst3AfterProcessingDebugFileCH1.rawAudio"),
    QStringLiteral("vst3AfterProcessingDebugFileCH2.rawAudio"),
};

// QFileInfo reports 0 for a missing file too, so a size of 0 does not prove that the file exists.
qint64 fileBytes(const QString& folder, const QString& name)
{
    return QFileInfo(folder + QLatin1Char('/') + name).size();
}

} // namespace

class AudioDebugWriterTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void enableCreatesTheFourteenFilesInTheInstanceFolder();
    void dumpFolderLiesInTheMusicFolderWithoutInstance();
    void writesAppendSamplesToTheirTapOnly();
    void enablingTwiceKeepsDataAndReEnablingEmpties();
    void blockedDumpFolderLeavesTheWriterOff();
    void blockedTapFileLeavesTheWriterOff();
    void disablingWhileThreadsWriteDropsLaterBlocks();

private:
    QString dumpFolder() const;

    QTemporaryDir instanceDir;
    // One writer serves the whole process, so whatever a case leaves switched on would leak into
    // the next one.
    AudioDebugWriter* writer = AudioDebugWriter::instance();
};

void AudioDebugWriterTest::init()
{
    QVERIFY(instanceDir.isValid());
    // The temporary folder outlives the single case, so the dump path is cleared here. It may hold
    // a folder or, after the blocked-folder case, a regular file; each call removes one kind.
    QDir(dumpFolder()).removeRecursively();
    QFile::remove(dumpFolder());
    SettingsManager::instance()->setInstanceDirectory(instanceDir.path());
}

void AudioDebugWriterTest::cleanup()
{
    // Runs after a failed case as well, so the next one starts with the writer off.
    writer->disable();
    SettingsManager::instance()->setInstanceDirectory(QString());
}

QString AudioDebugWriterTest::dumpFolder() const
{
    return instanceDir.path() + QStringLiteral("/RAVIX_audio_debug");
}

void AudioDebugWriterTest::enableCreatesTheFourteenFilesInTheInstanceFolder()
{
    QVERIFY(!writer->isEnabled());
    QCOMPARE(writer->getDebugFolderPath(), dumpFolder());
    writer->enable();
    QVERIFY(writer->isEnabled());
    QStringList files = QDir(dumpFolder()).entryList(QDir::Files);
    QStringList expected = kDumpFileNames;
    // Both lists are sorted the same way because the directory listing's own order need not match
    // a plain string sort.
    files.sort();
    expected.sort();
    QCOMPARE(files, expected);
    for (int tap = 0; tap < AudioDebugWriter::kTapCount; ++tap) {
        QCOMPARE(AudioDebugWriter::tapFileName(Tap(tap)), kDumpFileNames.at(tap));
    }
}

void AudioDebugWriterTest::dumpFolderLiesInTheMusicFolderWithoutInstance()
{
    // Takes back the folder that init set, so the writer has to fall back to the music folder.
    SettingsManager::instance()->setInstanceDirectory(QString());
    const QString music = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
    // The test environment gives this process its own home; never dump into a real one.
    QVERIFY2(music.startsWith(QDir::homePath()) && QDir::homePath() == RavixTest::testEnvironment().home(),
             qPrintable(music));
    QCOMPARE(writer->getDebugFolderPath(), music + QStringLiteral("/RAVIX_audio_debug"));
    writer->enable();
    QVERIFY(writer->isEnabled());
    QCOMPARE(QDir(music + QStringLiteral("/RAVIX_audio_debug")).entryList(QDir::Files).size(), 14);
}

void AudioDebugWriterTest::writesAppendSamplesToTheirTapOnly()
{
    constexpr int kWrites = 5;
    constexpr int kFrames = 480;
    const std::vector<float> block(kFrames, 0.25f);

    // Off: nothing is written and nothing is opened.
    QCOMPARE(writer->writeSamples(Tap::PACallbackCH1, block.data(), kFrames), 0);
    // A disabled writer must not even create its folder.
    QVERIFY(!QFileInfo::exists(dumpFolder()));

    writer->enable();
    for (int i = 0; i < kWrites; ++i) {
        QCOMPARE(writer->writeSamples(Tap::PACallbackCH1, block.data(), kFrames), kFrames);
        QCOMPARE(writer->writeSamples(Tap::PACallbackCH2, block.data(), kFrames), kFrames);
        QCOMPARE(writer->writeSamples(Tap::MixerNodeCH1, block.data(), kFrames), kFrames);
    }
    writer->disable();

    // A sample is a 4-byte float: 4 * 5 * 480 = 9600 bytes in each written file, and 0 in the
    // other eleven.
    const qint64 expectedBytes = 4 * kWrites * kFrames;
    for (int tap = 0; tap < AudioDebugWriter::kTapCount; ++tap) {
        const QString& name = kDumpFileNames.at(tap);
        const bool written = tap == int(Tap::PACallbackCH1) || tap == int(Tap::PACallbackCH2) || tap == int(Tap::MixerNodeCH1);
        QVERIFY2(fileBytes(dumpFolder(), name) == (written ? expectedBytes : 0), qPrintable(name));
    }
    QFile first(dumpFolder() + QStringLiteral("/PACallbackDebugFileCH1.rawAudio"));
    QVERIFY(first.open(QIODevice::ReadOnly));
    float sample = 0.0f;
    QCOMPARE(first.read(reinterpret_cast<char*>(&sample), sizeof(sample)), qint64(sizeof(sample)));
    QCOMPARE(sample, 0.25f);
}

void AudioDebugWriterTest::enablingTwiceKeepsDataAndReEnablingEmpties()
{
    const float samples[4] = {1.0f, 2.0f, 3.0f, 4.0f};
    writer->enable();
    QCOMPARE(writer->writeSamples(Tap::SourceNodeCH1, samples, 4), 4);
    // Enabling a writer that is already on must not empty its files: two writes of 4 floats make 8
    // * 4 = 32 bytes.
    writer->enable();
    QCOMPARE(writer->writeSamples(Tap::SourceNodeCH1, samples, 4), 4);
    writer->disable();
    QCOMPARE(fileBytes(dumpFolder(), QStringLiteral("srcNodeDebugFileCH1.rawAudio")), qint64(32));

    // After a disable, enabling starts a new recording and empties every file.
    writer->enable();
    for (const QString& name : kDumpFileNames) {
        QCOMPARE(fileBytes(dumpFolder(), name), qint64(0));
    }
}

void AudioDebugWriterTest::blockedDumpFolderLeavesTheWriterOff()
{
    // A regular file where the folder should be stops mkpath even for root.
    QFile blocker(dumpFolder());
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    const QString message = QStringLiteral("AudioDebugWriter::openFiles: Error creating debug directory: ") + dumpFolder();
    // Must be registered before enable. The text has to match exactly, and the case fails if the
    // message never comes.
    QTest::ignoreMessage(QtCriticalMsg, qPrintable(message));
    writer->enable();
    QVERIFY(!writer->isEnabled());
    QCOMPARE(writer->getLastErrorCode(), 1);
    QCOMPARE(writer->getLastErrorMessage(), message);
    const float sample = 1.0f;
    QCOMPARE(writer->writeSamples(Tap::PACallbackCH1, &sample, 1), 0);
}

void AudioDebugWriterTest::blockedTapFileLeavesTheWriterOff()
{
    // A folder of the tap file's name cannot be opened for writing, root or not.
    QVERIFY(QDir().mkpath(dumpFolder() + QStringLiteral("/PACallbackDebugFileCH1.rawAudio")));

    const QString message = QStringLiteral("AudioDebugWriter::openFiles: Error opening PACallbackDebugFileCH1.rawAudio");
    QTest::ignoreMessage(QtCriticalMsg, qPrintable(message));
    writer->enable();
    QVERIFY(!writer->isEnabled());
    QCOMPARE(writer->getLastErrorMessage(), message);
    const float sample = 1.0f;
    QCOMPARE(writer->writeSamples(Tap::PACallbackCH1, &sample, 1), 0);
    // This tap's own file was not blocked, yet it takes nothing either: one file that fails to
    // open keeps all taps off.
    QCOMPARE(writer->writeSamples(Tap::MixerNodeCH1, &sample, 1), 0);
}

void AudioDebugWriterTest::disablingWhileThreadsWriteDropsLaterBlocks()
{
    constexpr int kFrames = 256;
    const std::vector<float> block(kFrames, 0.5f);
    writer->enable();

    std::atomic<bool> closed{false};
    std::atomic<bool> stop{false};
    std::atomic<int> writtenAfterClose{0};
    std::atomic<int> roundsAfterClose{0};
    std::atomic<int> startedThreads{0};
    auto writeLoop = [&](Tap tap) {
        startedThreads.fetch_add(1);
        while (!stop.load()) {
            // Read before the write, not after. A true value then means that disable had returned
            // before this write began, so the write has to yield 0; read afterwards, a write that
            // was under way during the close could be counted by mistake.
            const bool wasClosed = closed.load();
            const int result = writer->writeSamples(tap, block.data(), kFrames);
            if (wasClosed) {
                roundsAfterClose.fetch_add(1);
                if (result != 0) {
                    writtenAfterClose.fetch_add(1);
                }
            }
        }
    };
    // Both threads use the same tap, so they contend for one file as well as with the close.
    std::thread first(writeLoop, Tap::PACallbackCH1);
    std::thread second(writeLoop, Tap::PACallbackCH1);
    QTRY_COMPARE_WITH_TIMEOUT(startedThreads.load(), 2, 5000);
    // Bytes on disk show that the writes are really running before the writer is closed under
    // them.
    QTRY_VERIFY_WITH_TIMEOUT(fileBytes(dumpFolder(), QStringLiteral("PACallbackDebugFileCH1.rawAudio")) > 0, 5000);

    writer->disable();
    closed.store(true);
    const qint64 bytesAtClose = fileBytes(dumpFolder(), QStringLiteral("PACallbackDebugFileCH1.rawAudio"));
    // Gives the threads at least 1000 attempts against the closed writer, so the checks below do
    // not pass merely because nobody tried.
    QTRY_VERIFY_WITH_TIMEOUT(roundsAfterClose.load() >= 1000, 5000);
    stop.store(true);
    first.join();
    second.join();

    QCOMPARE(writtenAfterClose.load(), 0);
    // A block is 4 * 256 = 1024 bytes. A remainder would mean that the close had cut a block in
    // two.
    QCOMPARE(bytesAtClose % (4 * kFrames), qint64(0));
    QCOMPARE(fileBytes(dumpFolder(), QStringLiteral("PACallbackDebugFileCH1.rawAudio")), bytesAtClose);
}

RAVIX_TEST_GUILESS_MAIN(AudioDebugWriterTest)
#include "AudioDebugWriterTest.moc"
