/*
 * Drives one real MainWindow and its engine on a JACK server, with a steady tone at the capture
 * ports, and checks the files that recordings leave in a temporary folder. A test stores an
 * encoder and the record settings, starts through the button's slot, lets the event loop run, then
 * stops and compares status, labels, locks and file contents. Contents are judged by outside tools
 * (ffmpeg, ffprobe, flac, metaflac, soxi, opusinfo) and by reading header bytes. The window, its
 * graph and the settings singleton are shared by the tests, so init() resets the record settings,
 * the clock and the WAV limit, and cleanup() ends a recording left running. Tests that rebuild the
 * graph must join the tone again, and the test that closes the window has to run last.
 */
#include <csignal>
#include <functional>
#include <limits>
#include <memory>
#include <thread>

#include <QDateTime>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>
#include <QtEndian>
#include <QtTest>

#include <sys/resource.h>

#include "DialogAnswerer.h"
#include "EncoderTestTools.h"
#include "EngineTestSupport.h"
#include "LocalZone.h"
#include "LogCapture.h"
#include "RavixTest.h"
#include "StreamService.h"
#include "TestFiles.h"
#include "ThreadStartRefusal.h"
#include "audio/devices/Recorder.h"
#include "audio/graph/AudioProcessor.h"
#include "core/SettingsManager.h"
#include "encoders/Encoder.h"
#include "ui/dialogs/EffectsWindow.h"
#include "ui/dialogs/SettingsWindow.h"
#include "ui/main/MainWindow.h"

namespace {

// Written into the audio settings by initTestCase(), and the base of the byte and frame sums
// below: 48000 frames of 2 channels at 2 bytes are 192000 bytes a second.
constexpr int kSampleRate = 48000;
constexpr int kChannelCount = 2;
// Longer than a stop that gets no end block, which one test below expects to finish between 1.9 s
// and 5 s, so such a stop still completes within the wait.
constexpr int kStopWaitMs = 8000;

// Serves both as file extension and as the tail of encoder names. Vorbis gives "ogg", so the
// encoder is "Recorder ogg" here, while tests that name theirs "Recorder vorbis" get a separate
// entry in the settings.
QString codecName(Encoder::Codec codec)
{
    switch (codec) {
    case Encoder::Codec::MP3:
        return QStringLiteral("mp3");
    case Encoder::Codec::AAC:
        return QStringLiteral("aac");
    case Encoder::Codec::Vorbis:
        return QStringLiteral("ogg");
    case Encoder::Codec::Opus:
        return QStringLiteral("opus");
    case Encoder::Codec::FLAC:
        return QStringLiteral("flac");
    case Encoder::Codec::WAV:
        return QStringLiteral("wav");
    }
    // Reached only by a value outside the cases above. The switch has no default, so a compiler
    // can warn when a new codec is not listed.
    return QString();
}

EncoderTestTools::ToolResult run(const QString& program, const QStringList& arguments)
{
    return EncoderTestTools::runTool(program, arguments);
}

// The csv=p=0 format drops the section name and leaves the bare number. Output that is no number
// becomes 0.0, which fails each caller's lower bound, so a failed probe can't pass as a short
// file.
double probedDuration(const QString& path)
{
    const auto result =
        run(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                                        QStringLiteral("format=duration"), QStringLiteral("-of"),
                                        QStringLiteral("csv=p=0"), path});
    return result.standardOutput.trimmed().toDouble();
}

// What ffmpeg reports at level error while decoding the whole file.
QString decodeErrors(const QString& path)
{
    const auto result =
        run(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path,
                                       QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")});
    // The exit code is folded into the text because callers test only for an empty string. A tool
    // that fails without a word gives "exit 1: ", which is not empty and so still fails the check.
    return result.exitCode == 0 ? result.errorOutput.trimmed()
                                : QStringLiteral("exit %1: %2").arg(result.exitCode).arg(result.errorOutput);
}

// The decoded samples are interleaved, so 96000 of them are 48000 stereo frames. A failed decode
// gives -1, which neither passes a check for more than zero frames nor equals a sample total read
// from a header.
qint64 decodedFrames(const QString& path)
{
    const EncoderTestTools::Decoded decoded = EncoderTestTools::decode(path, kChannelCount);
    return decoded.exitCode == 0 ? decoded.samples.size() / kChannelCount : -1;
}

// The bytes must reach at least to offset + 4, as nothing is checked here. The offset need not be
// aligned, since qFromLittleEndian reads from a plain byte address.
quint32 littleEndian32(const QByteArray& bytes, int offset)
{
    return qFromLittleEndian<quint32>(bytes.constData() + offset);
}

} // namespace

// The recording of the main window on a running graph: each codec written, split and stopped
// at its stream boundaries and checked with the codec's own tools, the split plan on an
// injected clock, the WAV size limit, stops that never get their end block, and the failures
// that must stop a recording visibly.
class MainWindowRecordingTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test finds these private slots by name and runs the tests in the order of declaration.
    // init() and cleanup() surround each data row, initTestCase() and cleanupTestCase() the whole
    // run. A slot ending in _data supplies the rows of the test it is named after.
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void recordsSplitsAndStopsEachCodec_data();
    void recordsSplitsAndStopsEachCodec();
    void startFromScheduledStatusStarts();
    void firstSplitIsPlannedOnTheClock_data();
    void firstSplitIsPlannedOnTheClock();
    void fullHourSplitAcrossTheAutumnChange_data();
    void fullHourSplitAcrossTheAutumnChange();
    void splitTimerKeepsItsGridAndRestartsAfterDrift();
    void splitTimerRestartsAfterTheClockWentBack();
    void wavSizeLimitSplitsAfterTheNextBlock();
    void stopWithoutEndBlockEndsAfterTheTimeOut_data();
    void stopWithoutEndBlockEndsAfterTheTimeOut();
    void opusStopWithSplitPendingDoesNotSplitTheNextRecording();
    void stopRequestedTwiceTearsDownOnce();
    void flacRecordingAfterAStopStartsCleanly();
    void blockQueuedByTheLastEncoderStaysOutOfTheNextFile();
    void overwriteNeverTruncatesTheFileJustFinished();
    void splitOfTheSameNameKeepsTheFileAndTheTime_data();
    void splitOfTheSameNameKeepsTheFileAndTheTime();
    void failuresAreShown_data();
    void failuresAreShown();
    void openRecordingFolder_data();
    void openRecordingFolder();
    void togglesAndDetectionDriveTheRecording();
    void liveStationKeepsTheAudioSettingsLocked();
    void failedRecordingAtLaunchLeavesTheStationsGoingLive();
    // Last: the window is closed.
    void rebuildKeepsTheRecordingGrowing();
    void closingTheWindowEndsTheRecording();

public slots:
    // A public slot, because QDesktopServices calls the handler by its name through the
    // meta-object. Qt Test takes private slots without parameters as tests, so this one is not run
    // as a test.
    void openUrlSlot(const QUrl& url);

private:
    void addEncoder(const QString& name, Encoder::Codec codec);
    void configureRecording(const QString& encoderName, const QString& fileName);
    // One MP3 station "Studio" on the shared icecast2 at the mount point; false with the reason.
    bool addStation(const QString& mountpoint, QString* error);
    // Starts with the processing thread held, so every block of the new encoder is seen.
    bool startRecording();
    bool stopRecording();
    // Valid from init() on, and different for each test and data row, so file counts and "_1" or
    // %i numbering start in an empty folder.
    QString recordingFolder() const { return m_dir->path(); }
    int blockFrames() const;
    // Joins the tone to the capture ports of the stream the last graph build opened.
    bool joinTone();

    // One window for the whole run. What a test changes in it or its graph is what the next test
    // meets.
    std::unique_ptr<MainWindow> m_window;
    // Answers the message boxes that would otherwise block the run and keeps a list of them. A
    // test that expects a box has to call clear() once it has checked it, or cleanup() fails.
    std::unique_ptr<RavixTest::DialogAnswerer> m_answerer;
    // Replaced in init(); destroying the old object removes the former test's folder with its
    // files.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Holds the blocks sent by the encoder of the latest successful startRecording(), and is
    // dropped in cleanup().
    std::unique_ptr<EmissionCollector> m_collector;
    // Filled by openUrlSlot() while it is registered as the handler for file URLs.
    QList<QUrl> m_openedUrls;
    std::unique_ptr<EngineTest::ToneClient> m_tone;
};

// Builds what all tests share: the window, a graph on the JACK device and the tone. The order
// counts, because the tone can be joined only to the capture ports of a stream that the graph
// build has already opened.
void MainWindowRecordingTest::initTestCase()
{
    // Without a server there is nothing to record from. A skip in initTestCase() skips all tests
    // of the class; cleanupTestCase() then finds null pointers, on which reset() does nothing.
    const QString server = EngineTest::duplexServer();
    if (server.isEmpty()) {
        QSKIP("Runs under CTest, which starts the JACK servers");
    }
    EngineTest::useServer(server);
    // Made before the window, so boxes that open during its construction or the graph build are
    // already handled. The clear() further down discards them before the tests count dialogs.
    m_answerer = std::make_unique<RavixTest::DialogAnswerer>();
    m_window = std::make_unique<MainWindow>(CommandLineArgs());
    // The no-servers box is the start-up's; this window tests the recording.
    m_window->cancelNoServersShot();

    // Input 1 and the monitor on the JACK server's system device: its capture ports pace the
    // graph like a sound card.
    SettingsManager::AudioSettings audio = SettingsManager::instance()->audioSettings;
    audio.input1.deviceName = EngineTest::jackDeviceName();
    audio.monitor.deviceName = EngineTest::jackDeviceName();
    audio.sampleRate = kSampleRate;
    SettingsManager::instance()->audioSettings = audio;
    // The flag is captured by reference and read right after the call, so this relies on the
    // callback having run before setupAudioProcessingChainSlot() returns.
    bool isBuilt = false;
    m_window->setupAudioProcessingChainSlot(audio, [&isBuilt](bool success) { isBuilt = success; });
    QVERIFY(isBuilt);
    // A graph without the recording's sink is caught here once, instead of showing up as a failure
    // of each recording test.
    QVERIFY(m_window->engine()->findNode(QStringLiteral("recording signal sink")) != nullptr);
    m_answerer->clear();

    // jack_simple_client's tone, as a microphone would be.
    m_tone = std::make_unique<EngineTest::ToneClient>(server);
    QVERIFY(m_tone->start());
    QVERIFY(joinTone());
}

// Puts back what tests commonly change. The encoder list stays as it is, which is why addEncoder()
// replaces entries of the same name, and the server and station lists stay too, so the tests that
// fill them also clear them.
void MainWindowRecordingTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_answerer->clear();
    // An empty function takes the injected clock away. Some tests inject lambdas that refer to
    // their own local variables, so such a clock must not be used once its test has returned.
    m_window->engine()->setRecordingClock({});
    // 4293918719 is 4294967295 - 1048576, so the split is asked for 1 MiB before a 32-bit size
    // field is full. The size limit test lowers this to a few blocks.
    m_window->engine()->setWavSplitThresholdBytes(4293918719LL);
    // Starts from a default-constructed object, so fields not set here, such as the split,
    // overwrite, launch and detection options, lose the value an earlier test gave them.
    SettingsManager::RecordSettings record;
    record.folder = recordingFolder();
    record.fileName = QStringLiteral("rec_%Y%m%d_%H_%M_%S.mp3");
    record.infoLabelType = 0;
    SettingsManager::instance()->recordSettings = record;
    SettingsManager::instance()->notificationSettings = SettingsManager::NotificationSettings();
}

// Runs after a failed check too, as QVERIFY and QCOMPARE merely return from the test function.
// Status 1 is a running recording, 0 none and 2 scheduled; a recording left at 1 would still be
// running when the next test starts its own.
void MainWindowRecordingTest::cleanup()
{
    if (m_window->engine()->recordingStatus() == 1) {
        stopRecording();
    }
    m_collector.reset();
    // An unexpected box fails the test even when all its own checks passed. value(0) gives a
    // default dialog when the list is empty, where first() would not be allowed.
    QVERIFY2(m_answerer->dialogs().isEmpty(), qPrintable(m_answerer->dialogs().value(0).text));
}

// The window goes first, so its stream ends while the tone client it listens to still exists. Left
// to the destructor, the members would go in reverse order of declaration, the tone before the
// window.
void MainWindowRecordingTest::cleanupTestCase()
{
    m_window.reset();
    m_tone.reset();
}

// Needed again after each graph rebuild, since a new build opens a new stream whose ports are not
// connected to the tone.
bool MainWindowRecordingTest::joinTone()
{
    return m_tone->connectToPortAudio();
}

// Replaces an encoder of the same name and leaves the fields other than name and codec at their
// defaults. The new entry is appended, and failuresAreShown() counts on finding it with last().
void MainWindowRecordingTest::addEncoder(const QString& name, Encoder::Codec codec)
{
    QList<SettingsManager::EncoderSettings>& encoders = SettingsManager::instance()->encoders;
    // Counts down, so that removing an entry does not shift the ones still to be looked at. All
    // entries of the name go, not just the first.
    for (int i = encoders.size() - 1; i >= 0; --i) {
        if (encoders.at(i).name == name) {
            encoders.removeAt(i);
        }
    }
    SettingsManager::EncoderSettings encoder;
    encoder.name = name;
    encoder.codec = static_cast<int>(codec);
    encoders.append(encoder);
}

// Only stores the settings, so it has to come before the start. The encoder is found by its name:
// one that addEncoder() did not add ends in the "Failed to setup encoder" box that
// failuresAreShown() checks.
void MainWindowRecordingTest::configureRecording(const QString& encoderName, const QString& fileName)
{
    SettingsManager::instance()->recordSettings.encoderName = encoderName;
    SettingsManager::instance()->recordSettings.fileName = fileName;
}

// Replaces the whole server and station lists, since the tests that use it want exactly one
// station. The caller has to empty both and call createStreamerWidgets() again, as init() does not
// touch them. The error text is written only when false is returned.
bool MainWindowRecordingTest::addStation(const QString& mountpoint, QString* error)
{
    RavixTest::StreamService icecast;
    if (!icecast.readShared()) {
        *error = icecast.errorText();
        return false;
    }
    SettingsManager* settings = SettingsManager::instance();
    SettingsManager::ServerSettings server;
    server.name = QStringLiteral("Local");
    server.address = QStringLiteral("127.0.0.1");
    server.port = static_cast<quint32>(icecast.intValue(QStringLiteral("ICECAST_PORT")));
    server.user = QStringLiteral("source");
    server.password = icecast.value(QStringLiteral("ICECAST_SOURCE_PASSWORD"));
    server.mountpoint = mountpoint;
    server.serverType = 1;
    settings->servers = {server};
    // The station gets an encoder entry of its own, so a test can record with a different codec
    // while this one is on air.
    addEncoder(QStringLiteral("Station mp3"), Encoder::Codec::MP3);
    SettingsManager::StationSettings station;
    station.name = QStringLiteral("Studio");
    station.serverName = server.name;
    station.encoderName = QStringLiteral("Station mp3");
    settings->stations = {station};
    // Called once the lists are complete, so that the window's station widgets follow the new
    // settings.
    m_window->createStreamerWidgets();
    return true;
}

// Starts a recording and attaches the collector before the first block can pass. A false return
// means that processing could not be held or that the start was refused; in the second case the
// box is left in the answerer for the caller to check.
bool MainWindowRecordingTest::startRecording()
{
    // Holds processing until this function returns. Without it, blocks could be encoded between
    // the click and the connect below, and the block count in recordsSplitsAndStopsEachCodec()
    // would fall short of what is in the file.
    EngineTest::ProcessingStall stall(m_window->engine()->audioProcessor());
    if (!stall.isStalled()) {
        return false;
    }
    // Calls the slot directly, so the button need not be enabled or visible.
    m_window->on_startRecordingButton_clicked();
    if (m_window->engine()->recordingStatus() != 1 || m_window->engine()->recordingEncoder() == nullptr) {
        return false;
    }
    // The encoder is new for each recording, so the connection has to be made again each time.
    // Assigning the new collector destroys the old one and its connections with it.
    m_collector = std::make_unique<EmissionCollector>();
    connect(m_window->engine()->recordingEncoder(), &Encoder::encodedDataAvailable, m_collector.get(),
            &EmissionCollector::collectSlot);
    return true;
}

// The click only asks for the stop; the recording ends later, once the encoder's end block arrives
// or the wait for it times out. qWait() keeps the event loop running, without which neither could
// be handled. Returns false if the status is still not 0 after kStopWaitMs.
bool MainWindowRecordingTest::stopRecording()
{
    m_window->on_stopRecordingButton_clicked();
    QElapsedTimer timer;
    timer.start();
    while (m_window->engine()->recordingStatus() != 0 && timer.elapsed() < kStopWaitMs) {
        QTest::qWait(20);
    }
    return m_window->engine()->recordingStatus() == 0;
}

// Frames in one block of the graph at the configured buffer duration: 0.1 s would give 4800.
// Rounding matters because a decimal duration may be stored slightly low, and cutting it off would
// lose a frame.
int MainWindowRecordingTest::blockFrames() const
{
    return qRound(kSampleRate * SettingsManager::instance()->audioSettings.globalAudioBufferDuration);
}

void MainWindowRecordingTest::recordsSplitsAndStopsEachCodec_data()
{
    QTest::addColumn<Encoder::Codec>("codec");
    // Frames a decoder may give beyond the input, per file: encoder delay and the padding of
    // the last frame.
    QTest::addColumn<int>("primingFrames");
    // Whether the block that ends a stream also carries its own audio into the file.
    QTest::addColumn<bool>("endBlockCarriesAudio");
    // The allowance is 2 * 1152 + 1105 = 3409 frames for MP3 and 3 * 1024 = 3072 for AAC. It is
    // granted once per file, so it counts twice in the test, which makes two files.
    QTest::newRow("MP3") << Encoder::Codec::MP3 << 1152 * 2 + 1105 << false;
    QTest::newRow("AAC") << Encoder::Codec::AAC << 1024 * 3 << false;
    QTest::newRow("Vorbis") << Encoder::Codec::Vorbis << 0 << true;
    QTest::newRow("Opus") << Encoder::Codec::Opus << 960 << true;
    QTest::newRow("FLAC") << Encoder::Codec::FLAC << 0 << true;
    QTest::newRow("WAV") << Encoder::Codec::WAV << 0 << true;
}

// Takes each codec through a whole recording with one split, checking the window's state before,
// during and after it. Then the two files are examined: by decoding, by comparing their frames
// with the blocks the encoder sent, and by checks that suit the format.
void MainWindowRecordingTest::recordsSplitsAndStopsEachCodec()
{
    QFETCH(Encoder::Codec, codec);
    QFETCH(int, primingFrames);
    QFETCH(bool, endBlockCarriesAudio);
    const QString extension = codecName(codec);
    addEncoder(QStringLiteral("Recorder ") + extension, codec);
    configureRecording(QStringLiteral("Recorder ") + extension, QStringLiteral("rec_%Y%m%d_%H_%M_%S.") + extension);
    SettingsWindow* settingsWindow = m_window->settingsWindow();

    QVERIFY(startRecording());
    // Measured from the return of the start, so the time the state checks take is part of the
    // first file's three seconds.
    QElapsedTimer recordingTime;
    recordingTime.start();
    const QString firstPath = m_window->engine()->recorder()->getFileName();
    // The two calls differ on purpose: absolutePath() of the file is the folder it lies in, while
    // absolutePath() of the folder would be its parent.
    QCOMPARE(QFileInfo(firstPath).absolutePath(), QFileInfo(recordingFolder()).absoluteFilePath());
    QVERIFY(firstPath.endsWith(QStringLiteral(".") + extension));

    auto* infoLabel = m_window->findChild<QLabel*>(QStringLiteral("recordingInfoLabel"));
    auto* pathLabel = m_window->findChild<QLabel*>(QStringLiteral("recordingPathLabel"));
    QVERIFY(infoLabel != nullptr && pathLabel != nullptr);
    // Gives the window time to refresh its labels before their texts are compared.
    QTest::qWait(300);
    QCOMPARE(infoLabel->text(), QStringLiteral("Recording"));
    QCOMPARE(infoLabel->styleSheet(), QStringLiteral("color: rgb(0, 255, 0);"));
    QCOMPARE(pathLabel->text(), QStringLiteral("Recording to: ") + firstPath);
    QCOMPARE(pathLabel->toolTip(), firstPath);
    // While recording, the record settings, the audio settings and the routing are locked. The
    // same three are checked again after the stop, when they must be free.
    QVERIFY(!settingsWindow->isRecordSettingsEnabled());
    QVERIFY(!settingsWindow->isAudioSettingsEnabled());
    QVERIFY(!m_window->effectsWindow()->isRoutingChangeAllowed());

    // About 3 s in the first file, then split now, then about 1 s in the second.
    QTest::qWait(qMax<qint64>(0, 3000 - recordingTime.elapsed()));
    // Sent in place of the settings window's own split command. The signal returns before the
    // split is done, because the running stream has to be ended first; the changed file name shows
    // that the next file is open.
    emit settingsWindow->recordingFileSplitNowSignal();
    QTRY_VERIFY_WITH_TIMEOUT(m_window->engine()->recorder()->getFileName() != firstPath, 5000);
    // A request left standing would split the second file as well.
    QVERIFY(!m_window->engine()->isFileSplitRequested());
    const QString secondPath = m_window->engine()->recorder()->getFileName();
    QCOMPARE(pathLabel->text(), QStringLiteral("Recording to: ") + secondPath);
    QTest::qWait(1000);
    QVERIFY(stopRecording());

    QCOMPARE(infoLabel->text(), QStringLiteral("Not recording"));
    QCOMPARE(infoLabel->styleSheet(), QStringLiteral("color: palette(window-text);"));
    QVERIFY(pathLabel->text().isEmpty());
    QVERIFY(settingsWindow->isRecordSettingsEnabled());
    QVERIFY(settingsWindow->isAudioSettingsEnabled());
    QVERIFY(m_window->effectsWindow()->isRoutingChangeAllowed());
    // The encoder and its thread belong to one recording, so both must be gone as soon as the
    // status is back at 0.
    QVERIFY(m_window->engine()->recordingEncoder() == nullptr);
    QVERIFY(m_window->engine()->recordingEncoderThread() == nullptr);

    for (const QString& path : {firstPath, secondPath}) {
        QVERIFY2(decodeErrors(path).isEmpty(), qPrintable(path + QStringLiteral(": ") + decodeErrors(path)));
    }
    // The tone on the capture ports is what was recorded.
    const EncoderTestTools::Decoded firstDecoded = EncoderTestTools::decode(firstPath, kChannelCount);
    // A file of the right length could still hold silence. A level above 0.03 shows that the tone
    // went through capture, graph and encoder.
    const double toneLevel = EncoderTestTools::rms(firstDecoded.samples);
    QVERIFY2(toneLevel > 0.03, qPrintable(QString::number(toneLevel)));
    const double firstDuration = probedDuration(firstPath);
    // The 0.3 s of play cover the split falling on a block boundary and not at the moment of the
    // request. The other three codecs are judged by the frame total or header checks further down.
    if (codec == Encoder::Codec::MP3 || codec == Encoder::Codec::AAC || codec == Encoder::Codec::Vorbis) {
        QVERIFY2(qAbs(firstDuration - 3.0) <= 0.3, qPrintable(QString::number(firstDuration)));
    }

    // Every block the encoder took up to the one that ended the recording is in the two files.
    const QList<EmissionCollector::Emission>& emissions = m_collector->emissions;
    // The codecState that marks the block ending a stream: 3 for Opus, 5 for FLAC, and 4 for MP3,
    // AAC and Vorbis. WAV falls to 4 as well, but the loop below does not run for it.
    const int endState = codec == Encoder::Codec::Opus ? 3 : codec == Encoder::Codec::FLAC ? 5 : 4;
    int endCount = 0;
    // Stays at -1 until the second end block is found. The first one belongs to the split and the
    // second to the stop, so blocks sent after the second are left out of the count.
    int stopIndex = -1;
    for (int i = 0; i < emissions.size() && codec != Encoder::Codec::WAV; ++i) {
        if (emissions.at(i).codecState == endState && ++endCount == 2) {
            stopIndex = i;
            break;
        }
    }
    const qint64 firstFrames = decodedFrames(firstPath);
    const qint64 secondFrames = decodedFrames(secondPath);
    QVERIFY(firstFrames > 0 && secondFrames > 0);
    if (codec != Encoder::Codec::WAV) {
        QVERIFY2(stopIndex > 0, "no second end block");
        // An index equals the number of blocks before it. With stopIndex 10 and blocks of 4800
        // frames, 10 blocks or 48000 frames are expected; where the end block carries audio of its
        // own it is 11 blocks, 52800 frames.
        const qint64 inputFrames = static_cast<qint64>(stopIndex + (endBlockCarriesAudio ? 1 : 0)) * blockFrames();
        const qint64 decoded = firstFrames + secondFrames;
        // Both files are summed, so audio lost or doubled at the split shows up. For 48000 input
        // frames of MP3 the decoded total may be from 48000 - 1920 = 46080 to 48000 + 6818 + 1920
        // = 56738, with 6818 being the priming of two files.
        QVERIFY2(decoded >= inputFrames - 2 * 960 && decoded <= inputFrames + 2 * primingFrames + 2 * 960,
                 qPrintable(QStringLiteral("decoded %1, input %2").arg(decoded).arg(inputFrames)));
    }

    switch (codec) {
    case Encoder::Codec::FLAC:
        for (const QString& path : {firstPath, secondPath}) {
            const QByteArray bytes = RavixTest::readFile(path);
            QVERIFY(bytes.startsWith("fLaC"));
            QCOMPARE(run(QStringLiteral("flac"), {QStringLiteral("-t"), QStringLiteral("-s"), path}).exitCode, 0);
            // The total stands in the STREAMINFO block at the head of the file and is known only
            // when the stream ends. That it equals the decoded frames shows the header was
            // completed after the last block, in the split file as well as in the stopped one.
            const qint64 total = run(QStringLiteral("metaflac"), {QStringLiteral("--show-total-samples"), path})
                                     .standardOutput.trimmed()
                                     .toLongLong();
            QCOMPARE(total, decodedFrames(path));
            const QString md5 =
                run(QStringLiteral("metaflac"), {QStringLiteral("--show-md5sum"), path}).standardOutput.trimmed();
            // An MD5 of all zeros is how FLAC marks a checksum that was never filled in. The test
            // run of flac above can compare the audio with a checksum only if there is one.
            QVERIFY2(md5 != QString(32, QLatin1Char('0')), qPrintable(path));
        }
        break;
    case Encoder::Codec::WAV:
        for (const QString& path : {firstPath, secondPath}) {
            const QByteArray bytes = RavixTest::readFile(path);
            // The header is 44 bytes long. Offset 4 holds the size of everything after the first 8
            // bytes, offset 40 the size of the audio data: a file of 192044 bytes must say 192036
            // and 192000. Both numbers can be right only if they were written again when the file
            // was closed.
            QCOMPARE(qint64(littleEndian32(bytes, 4)), qint64(bytes.size()) - 8);
            QCOMPARE(qint64(littleEndian32(bytes, 40)), qint64(bytes.size()) - 44);
            const double seconds =
                run(QStringLiteral("soxi"), {QStringLiteral("-D"), path}).standardOutput.trimmed().toDouble();
            // Seconds by file size, at 192000 bytes a second. The allowed difference of 0.001 s is
            // 192 bytes, or 48 frames.
            const double written = double(bytes.size() - 44) / (kSampleRate * kChannelCount * 2);
            QVERIFY2(qAbs(seconds - written) < 0.001, qPrintable(QStringLiteral("%1 %2").arg(seconds).arg(written)));
        }
        break;
    case Encoder::Codec::Opus: {
        // Each file has to be an Ogg stream of its own: the first ends with a page flagged as end
        // of stream, and the second opens with a page flagged as beginning that carries the
        // OpusHead header. A split that merely cut the page sequence would fail here.
        const auto first = EncoderTestTools::readOggPages(RavixTest::readFile(firstPath));
        const auto second = EncoderTestTools::readOggPages(RavixTest::readFile(secondPath));
        QVERIFY2(first.error.isEmpty() && second.error.isEmpty(), qPrintable(first.error + second.error));
        QVERIFY(first.pages.last().isEndOfStream());
        QVERIFY(second.pages.first().isBeginOfStream());
        QVERIFY(second.pages.first().body.startsWith("OpusHead"));
        for (const QString& path : {firstPath, secondPath}) {
            const auto info = run(QStringLiteral("opusinfo"), {path});
            QCOMPARE(info.exitCode, 0);
            // The texts are searched as well as the exit code, in both outputs, so a problem that
            // is merely printed still counts.
            QVERIFY2(!info.standardOutput.contains(QStringLiteral("ERROR"), Qt::CaseInsensitive)
                         && !info.errorOutput.contains(QStringLiteral("ERROR"), Qt::CaseInsensitive),
                     qPrintable(info.standardOutput + info.errorOutput));
        }
        break;
    }
    // MP3, AAC and Vorbis have no further checks; their durations and frame totals were compared
    // above.
    default:
        break;
    }
}

// Status 2 stands for a recording waiting for its time. A start by hand must work from there as it
// does from 0, and lead to 1.
void MainWindowRecordingTest::startFromScheduledStatusStarts()
{
    addEncoder(QStringLiteral("Recorder wav"), Encoder::Codec::WAV);
    configureRecording(QStringLiteral("Recorder wav"), QStringLiteral("scheduled.wav"));
    m_window->engine()->setRecordingStatus(2);
    auto* infoLabel = m_window->findChild<QLabel*>(QStringLiteral("recordingInfoLabel"));
    QCOMPARE(infoLabel->text(), QStringLiteral("Scheduled"));
    QCOMPARE(infoLabel->styleSheet(), QStringLiteral("QLabel { color: rgb(0, 0, 255); }"));
    QVERIFY(startRecording());
    QCOMPARE(m_window->engine()->recordingStatus(), 1);
    QVERIFY(stopRecording());
}

// Each row gives the clock's readings, the split time planned from them and the timer's length.
// The planned times have 400 ms as their fraction of a second, whatever the fraction of the
// reading was.
void MainWindowRecordingTest::firstSplitIsPlannedOnTheClock_data()
{
    QTest::addColumn<bool>("syncToFullHour");
    QTest::addColumn<int>("intervalMinutes");
    QTest::addColumn<QList<QDateTime>>("clockReadings");
    QTest::addColumn<QDateTime>("plannedSplit");
    QTest::addColumn<int>("timerMs");
    QTest::addColumn<bool>("usesFallback");
    const QDate day(2026, 3, 4);
    // From 12:34:56 to 13:00:00.400 are 25 min 4 s and 400 ms, so the timer runs 1504400 ms. With
    // the full hour chosen, the first split comes earlier than the 60 minute interval would put
    // it.
    QTest::newRow("full hour") << true << 60 << QList<QDateTime>{QDateTime(day, QTime(12, 34, 56))}
                               << QDateTime(day, QTime(13, 0, 0, 400)) << (25 * 60 + 4) * 1000 + 400 << false;
    // An hour after 12:00:05.730 is 13:00:05.730; setting the fraction to 400 moves it 330 ms
    // earlier, hence 3599670 ms.
    QTest::newRow("60 minutes") << false << 60 << QList<QDateTime>{QDateTime(day, QTime(12, 0, 5, 730))}
                                << QDateTime(day, QTime(13, 0, 5, 400)) << 3600000 - 330 << false;
    // Hand-edited intervals: none at all splits every minute, not on every block; one of
    // weeks waits as long as a timer can instead of overflowing.
    QTest::newRow("interval 0") << false << 0 << QList<QDateTime>{QDateTime(day, QTime(12, 0, 5, 730))}
                                << QDateTime(day, QTime(12, 1, 5, 400)) << 60000 - 330 << false;
    // 100000 minutes are 6000000000 ms, while an int holds at most 2147483647. The planned time
    // keeps the full distance of about 69 days, and just the timer is cut to the largest int.
    const QDateTime farSplit = QDateTime(day, QTime(12, 0, 5, 730)).addSecs(100000LL * 60);
    QTest::newRow("interval 100000 minutes")
        << false << 100000 << QList<QDateTime>{QDateTime(day, QTime(12, 0, 5, 730))}
        << QDateTime(farSplit.date(),
                     QTime(farSplit.time().hour(), farSplit.time().minute(), farSplit.time().second(), 400))
        << std::numeric_limits<int>::max() << false;
    // The clock moves past the planned time between planning and the check.
    QTest::newRow("full hour, clock ran past")
        << true << 60
        << QList<QDateTime>{QDateTime(day, QTime(12, 59, 59, 900)), QDateTime(day, QTime(13, 0, 1, 0))}
        << QDateTime(day, QTime(14, 0, 1, 400)) << 3600000 << true;
}

// Reads back the plan that the start made from an injected clock, so no row has to wait for a real
// split.
void MainWindowRecordingTest::firstSplitIsPlannedOnTheClock()
{
    QFETCH(bool, syncToFullHour);
    QFETCH(int, intervalMinutes);
    QFETCH(QList<QDateTime>, clockReadings);
    QFETCH(QDateTime, plannedSplit);
    QFETCH(int, timerMs);
    QFETCH(bool, usesFallback);
    addEncoder(QStringLiteral("Recorder wav"), Encoder::Codec::WAV);
    configureRecording(QStringLiteral("Recorder wav"), QStringLiteral("plan.wav"));
    SettingsManager::RecordSettings& record = SettingsManager::instance()->recordSettings;
    record.fileSplitIsActive = true;
    record.syncFileSplitToFullHour = syncToFullHour;
    record.fileSplitInterval = intervalMinutes;
    int reading = 0;
    // Hands out the readings one by one and then stays on the last: with two readings, the calls
    // get index 0, 1, 1 and so on. The counter is a local variable held by reference, so the clock
    // has to be taken away again at the end of the test.
    m_window->engine()->setRecordingClock(
        [clockReadings, &reading] { return clockReadings.value(qMin(reading++, int(clockReadings.size()) - 1)); });

    // Opened before the start, because the fallback's warning is logged while the start plans the
    // split.
    RavixTest::LogCapture log;
    QVERIFY(startRecording());
    QCOMPARE(m_window->engine()->nextFileSplitTime(), plannedSplit);
    QCOMPARE(m_window->engine()->fileSplitTimerIntervalMs(), timerMs);
    QCOMPARE(log.hasMessage(QStringLiteral("[FileSplit] WARNING: msUntilNextHour <= 0, using fallback")), usesFallback);
    QVERIFY(stopRecording());
    m_window->engine()->setRecordingClock({});
}

// The offset in each text tells the two passes of the hour from 02:00 to 03:00 apart; without it,
// 02:04:09 would name two instants.
void MainWindowRecordingTest::fullHourSplitAcrossTheAutumnChange_data()
{
    // Berlin instants with their offsets: on 25 October 2026 the clocks go back from 03:00
    // summer time to 02:00.
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("plannedSplit");
    QTest::addColumn<int>("timerMs");
    QTest::newRow("before the change") << QStringLiteral("2026-10-25T01:58:00.000+02:00")
                                       << QStringLiteral("2026-10-25T02:00:00.400+02:00") << 120400;
    // In UTC the start is 00:04:09 and the next full hour, the second 02:00, is 01:00:00. The wait
    // is therefore 55 min 51 s and 400 ms, 3351400 ms, though the wall clock then shows an earlier
    // time than at the start.
    QTest::newRow("first pass of the repeated hour") << QStringLiteral("2026-10-25T02:04:09.000+02:00")
                                                     << QStringLiteral("2026-10-25T02:00:00.400+01:00")
                                                     << (55 * 60 + 51) * 1000 + 400;
    QTest::newRow("second pass of the repeated hour") << QStringLiteral("2026-10-25T02:04:09.000+01:00")
                                                      << QStringLiteral("2026-10-25T03:00:00.400+01:00")
                                                      << (55 * 60 + 51) * 1000 + 400;
}

void MainWindowRecordingTest::fullHourSplitAcrossTheAutumnChange()
{
    // Started in the first 02:xx, the recording split an hour after its start, off the hour.
    QFETCH(QString, start);
    QFETCH(QString, plannedSplit);
    QFETCH(int, timerMs);
    // Has to stand before the conversion to local time below, which goes by the time zone in force
    // at that moment.
    const LocalZone berlin("Europe/Berlin");
    addEncoder(QStringLiteral("Recorder wav"), Encoder::Codec::WAV);
    configureRecording(QStringLiteral("Recorder wav"), QStringLiteral("hour.wav"));
    SettingsManager::RecordSettings& record = SettingsManager::instance()->recordSettings;
    record.fileSplitIsActive = true;
    record.syncFileSplitToFullHour = true;
    record.fileSplitInterval = 60;
    const QDateTime now = QDateTime::fromString(start, Qt::ISODateWithMs).toLocalTime();
    m_window->engine()->setRecordingClock([now] { return now; });

    QVERIFY(startRecording());
    // Compared as instants. The wall time 02:00:00.400 occurs twice that night, 3600000 ms apart,
    // and a comparison of clock faces would accept the wrong one.
    QCOMPARE(m_window->engine()->nextFileSplitTime().toMSecsSinceEpoch(),
             QDateTime::fromString(plannedSplit, Qt::ISODateWithMs).toMSecsSinceEpoch());
    QCOMPARE(m_window->engine()->fileSplitTimerIntervalMs(), timerMs);
    QVERIFY(stopRecording());
    m_window->engine()->setRecordingClock({});
}

// Moves a clock by hand and calls the timeout handler directly, so a quarter-hour plan is tested
// in moments. The same recording runs through a late timeout, a long gap and the stopped state.
void MainWindowRecordingTest::splitTimerKeepsItsGridAndRestartsAfterDrift()
{
    addEncoder(QStringLiteral("Recorder wav"), Encoder::Codec::WAV);
    configureRecording(QStringLiteral("Recorder wav"), QStringLiteral("grid_%i.wav"));
    SettingsManager::RecordSettings& record = SettingsManager::instance()->recordSettings;
    record.fileSplitIsActive = true;
    record.syncFileSplitToFullHour = true;
    record.fileSplitInterval = 15;
    const QDate day(2026, 3, 4);
    QDateTime now(day, QTime(9, 59, 0));
    // The clock refers to the local variable, so assigning to it moves the engine's time. It must
    // be taken away before the function returns.
    m_window->engine()->setRecordingClock([&now] { return now; });
    QVERIFY(startRecording());
    // The first split goes to the full hour although the interval is 15 minutes; the interval sets
    // the steps after it.
    QCOMPARE(m_window->engine()->nextFileSplitTime(), QDateTime(day, QTime(10, 0, 0, 400)));

    // A timeout that fires late still plans on the grid of the first split.
    now = QDateTime(day, QTime(10, 0, 2, 100));
    m_window->engine()->onFileSplitTimer();
    QVERIFY(m_window->engine()->isFileSplitRequested());
    // 10:15:00.400 is the first split plus 15 minutes, not the late timeout plus 15. The timer is
    // shortened by the 1700 ms of delay, from 900000 to 898300 ms, so delays do not add up over a
    // long recording.
    QCOMPARE(m_window->engine()->nextFileSplitTime(), QDateTime(day, QTime(10, 15, 0, 400)));
    QCOMPARE(m_window->engine()->fileSplitTimerIntervalMs(), (14 * 60 + 58) * 1000 + 300);

    // After a sleep past the next due time: one split and a fresh grid from now.
    RavixTest::LogCapture log;
    // The step after 10:15:00.400 would be 10:30:00.400, long past at 11:03:07.900. Catching up
    // step by step would split several times in a row; the new grid starts at now plus 15 minutes
    // with its fraction set to 400 ms, which is 899500 ms away.
    now = QDateTime(day, QTime(11, 3, 7, 900));
    m_window->engine()->onFileSplitTimer();
    QVERIFY(log.hasMessage(QStringLiteral("[FileSplit] WARNING: Drifted too far behind, resetting timer")));
    QCOMPARE(m_window->engine()->nextFileSplitTime(), QDateTime(day, QTime(11, 18, 7, 400)));
    QCOMPARE(m_window->engine()->fileSplitTimerIntervalMs(), 15 * 60 * 1000 - 500);
    QVERIFY(stopRecording());
    m_window->engine()->setRecordingClock({});

    // Not recording: the timeout plans nothing.
    const QDateTime planned = m_window->engine()->nextFileSplitTime();
    // A timeout can still come in after the stop. It must leave the plan as it was.
    m_window->engine()->onFileSplitTimer();
    QCOMPARE(m_window->engine()->nextFileSplitTime(), planned);
}

// Tells two kinds of early timeout apart by the time left to the planned split: less than an
// interval is waited out, more than an interval can only mean that the clock was set back.
void MainWindowRecordingTest::splitTimerRestartsAfterTheClockWentBack()
{
    // After the wall clock went back an hour, a recording split every minute was not split for
    // that hour: the timer waited for the old wall time again.
    addEncoder(QStringLiteral("Recorder wav"), Encoder::Codec::WAV);
    configureRecording(QStringLiteral("Recorder wav"), QStringLiteral("back_%i.wav"));
    SettingsManager::RecordSettings& record = SettingsManager::instance()->recordSettings;
    record.fileSplitIsActive = true;
    record.syncFileSplitToFullHour = false;
    record.fileSplitInterval = 1;
    const QDate day(2026, 6, 1);
    QDateTime now(day, QTime(10, 0, 2, 0));
    m_window->engine()->setRecordingClock([&now] { return now; });
    QVERIFY(startRecording());
    QCOMPARE(m_window->engine()->nextFileSplitTime(), QDateTime(day, QTime(10, 1, 2, 400)));

    // Set back less than an interval: the timer waits for the rest, as for a long interval.
    now = QDateTime(day, QTime(10, 0, 32, 400));
    m_window->engine()->onFileSplitTimer();
    QVERIFY(!m_window->engine()->isFileSplitRequested());
    QCOMPARE(m_window->engine()->fileSplitTimerIntervalMs(), 30000);

    // Set back an hour: the timer ran its time, so one split now and a fresh grid.
    RavixTest::LogCapture log;
    // Now 59 min 59.9 s are left to the same planned time, far more than one interval. The new
    // plan is a minute on from 09:01:02.500 with the fraction set to 400 ms, 09:02:02.400, which
    // is 59900 ms away.
    now = QDateTime(day, QTime(9, 1, 2, 500));
    m_window->engine()->onFileSplitTimer();
    QVERIFY(m_window->engine()->isFileSplitRequested());
    QVERIFY(log.hasMessage(QStringLiteral("[FileSplit] WARNING: Clock went back, resetting timer")));
    QCOMPARE(m_window->engine()->nextFileSplitTime(), QDateTime(day, QTime(9, 2, 2, 400)));
    QCOMPARE(m_window->engine()->fileSplitTimerIntervalMs(), 59900);
    QVERIFY(stopRecording());
    m_window->engine()->setRecordingClock({});
}

// Lowers the threshold to a few blocks, so the automatic split comes at once and the first file's
// size can be told to the byte.
void MainWindowRecordingTest::wavSizeLimitSplitsAfterTheNextBlock()
{
    addEncoder(QStringLiteral("Recorder wav"), Encoder::Codec::WAV);
    configureRecording(QStringLiteral("Recorder wav"), QStringLiteral("limit_%i.wav"));
    // Two blocks and a bit: the third block reaches the limit.
    const qint64 blockBytes = qint64(blockFrames()) * kChannelCount * 2;
    m_window->engine()->setWavSplitThresholdBytes(44 + 2 * blockBytes + 1);
    RavixTest::LogCapture log;
    QVERIFY(startRecording());
    const QString firstPath = m_window->engine()->recorder()->getFileName();
    QTRY_VERIFY_WITH_TIMEOUT(m_window->engine()->recorder()->getFileName() != firstPath, 5000);
    QVERIFY(log.hasMessage(QtWarningMsg,
                           QStringLiteral("WAV file size approaching 4 GB limit, requesting automatic file split")));
    // Raised again as soon as the second file is open, so that it does not run into the low limit
    // as well.
    m_window->engine()->setWavSplitThresholdBytes(4293918719LL);
    QVERIFY(stopRecording());

    // The block after the request still went into the first file, which was then closed with
    // a header that carries its final size.
    const QByteArray first = RavixTest::readFile(firstPath);
    // After two blocks the file is one byte short of the limit, so the third reaches it and asks
    // for the split. The fourth still goes into the old file: 44 + 4 * 19200 = 76844 bytes with
    // blocks of 4800 frames.
    QCOMPARE(qint64(first.size()), 44 + 4 * blockBytes);
    QCOMPARE(qint64(littleEndian32(first, 4)), qint64(first.size()) - 8);
    QCOMPARE(qint64(littleEndian32(first, 40)), qint64(first.size()) - 44);
    QVERIFY(QFileInfo(m_window->engine()->recorder()->getFileName()).size() > 44);
}

void MainWindowRecordingTest::stopWithoutEndBlockEndsAfterTheTimeOut_data()
{
    QTest::addColumn<Encoder::Codec>("codec");
    QTest::newRow("MP3") << Encoder::Codec::MP3;
    QTest::newRow("FLAC") << Encoder::Codec::FLAC;
    QTest::newRow("WAV") << Encoder::Codec::WAV;
}

// Ends a recording whose encoder gets no more audio and so can't deliver the end block that a stop
// waits for. The stop must still finish, and the file must be readable up to the last block it
// got.
void MainWindowRecordingTest::stopWithoutEndBlockEndsAfterTheTimeOut()
{
    QFETCH(Encoder::Codec, codec);
    const QString extension = codecName(codec);
    addEncoder(QStringLiteral("Recorder ") + extension, codec);
    configureRecording(QStringLiteral("Recorder ") + extension, QStringLiteral("orphan_%i.") + extension);
    QVERIFY(startRecording());
    QTest::qWait(500);
    const QString path = m_window->engine()->recorder()->getFileName();

    // The graph goes away under the recording: no block reaches its encoder again.
    m_window->engine()->tearDownGraph();
    // Blocks the old graph had already handed to the encoder still arrive; a WAV stop would
    // take any of them as its end block.
    QTest::qWait(300);
    QElapsedTimer stopTime;
    stopTime.start();
    m_window->on_stopRecordingButton_clicked();
    QTRY_COMPARE_WITH_TIMEOUT(m_window->engine()->recordingStatus(), 0, 5000);
    // Shows that the stop really waited for an end block and was ended by the time-out. A shorter
    // time would mean that some late block had completed it, and the case meant here would not
    // have been tested.
    QVERIFY(stopTime.elapsed() >= 1900);
    QVERIFY(m_window->engine()->recordingEncoder() == nullptr);
    QVERIFY2(decodeErrors(path).isEmpty(), qPrintable(decodeErrors(path)));
    if (codec == Encoder::Codec::FLAC) {
        // Without its end the stream keeps the STREAMINFO it began with, which decoders accept.
        QCOMPARE(run(QStringLiteral("flac"), {QStringLiteral("-t"), QStringLiteral("-s"), path}).exitCode, 0);
    } else if (codec == Encoder::Codec::WAV) {
        const QByteArray bytes = RavixTest::readFile(path);
        // The sizes in the header must be right on this way out too, though the recording ended
        // without an end block.
        QCOMPARE(qint64(littleEndian32(bytes, 4)), qint64(bytes.size()) - 8);
        QCOMPARE(qint64(littleEndian32(bytes, 40)), qint64(bytes.size()) - 44);
    }

    // A new graph records again.
    bool rebuilt = false;
    // Also needed by the tests that follow, as they use the same window. The tone has to be joined
    // again because the rebuilt graph opened a new stream.
    m_window->setupAudioProcessingChainSlot(SettingsManager::instance()->audioSettings,
                                            [&rebuilt](bool success) { rebuilt = success; });
    QVERIFY(rebuilt);
    QVERIFY(joinTone());
    QVERIFY(startRecording());
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(m_window->engine()->recorder()->getFileName()).size() > 0, 5000);
    QVERIFY(stopRecording());
}

// A split waits for the end of the stream, and so does a stop. When both are pending the stop
// wins, and the request that remains must have no effect on the next recording.
void MainWindowRecordingTest::opusStopWithSplitPendingDoesNotSplitTheNextRecording()
{
    addEncoder(QStringLiteral("Recorder opus"), Encoder::Codec::Opus);
    configureRecording(QStringLiteral("Recorder opus"), QStringLiteral("take_%i.opus"));
    QVERIFY(startRecording());
    QTest::qWait(500);
    // Split and stop at once: the stream end completes the stop first, the split stays.
    emit m_window->settingsWindow()->recordingFileSplitNowSignal();
    QVERIFY(stopRecording());
    // Makes sure that the case has come about: without a request left over, the second half of the
    // test would prove nothing.
    QVERIFY(m_window->engine()->isFileSplitRequested());

    QVERIFY(startRecording());
    const QString path = m_window->engine()->recorder()->getFileName();
    QTest::qWait(800);
    // The request from the first recording would change this name soon after the start. The count
    // of two files below says the same for the whole test: one per recording, with no third from a
    // split.
    QCOMPARE(m_window->engine()->recorder()->getFileName(), path);
    QVERIFY(stopRecording());
    QCOMPARE(QDir(recordingFolder()).entryList(QDir::Files).size(), 2);
}

// Asks for the stop three times before the first request can finish. The repeats must neither tear
// down again nor, through the toggle, start a new recording. The second round shows that the state
// of the first does not linger.
void MainWindowRecordingTest::stopRequestedTwiceTearsDownOnce()
{
    addEncoder(QStringLiteral("Recorder vorbis"), Encoder::Codec::Vorbis);
    configureRecording(QStringLiteral("Recorder vorbis"), QStringLiteral("twice.ogg"));
    for (int recording = 0; recording < 2; ++recording) {
        QVERIFY(startRecording());
        QTest::qWait(300);
        // Read while the recording runs, so the call made by its start is already counted and just
        // the stop's own call may be added.
        const int recordLockCalls = m_window->settingsWindow()->recordLockCallCount();
        m_window->on_stopRecordingButton_clicked();
        m_window->on_stopRecordingButton_clicked();
        m_window->toggleRecording();
        QTRY_COMPARE_WITH_TIMEOUT(m_window->engine()->recordingStatus(), 0, kStopWaitMs);
        // Leaves time for a second teardown still in the event queue, which would otherwise run
        // after the count was compared.
        QTest::qWait(200);
        // The stop handler unlocks the record settings once per recording.
        QCOMPARE(m_window->settingsWindow()->recordLockCallCount(), recordLockCalls + 1);
    }
}

void MainWindowRecordingTest::flacRecordingAfterAStopStartsCleanly()
{
    // A FLAC codec closed and opened again kept the old stream's tail for its next output;
    // every recording has an encoder of its own, so no file begins with another's bytes.
    addEncoder(QStringLiteral("Recorder flac"), Encoder::Codec::FLAC);
    configureRecording(QStringLiteral("Recorder flac"), QStringLiteral("again_%i.flac"));
    QStringList paths;
    for (int recording = 0; recording < 2; ++recording) {
        QVERIFY(startRecording());
        paths.append(m_window->engine()->recorder()->getFileName());
        QTest::qWait(600);
        QVERIFY(stopRecording());
    }
    for (const QString& path : paths) {
        QVERIFY(RavixTest::readFile(path).startsWith("fLaC"));
        QCOMPARE(run(QStringLiteral("flac"), {QStringLiteral("-t"), QStringLiteral("-s"), path}).exitCode, 0);
        const qint64 total = run(QStringLiteral("metaflac"), {QStringLiteral("--show-total-samples"), path})
                                 .standardOutput.trimmed()
                                 .toLongLong();
        // For each file by itself: the header's total has to match what is decoded, so neither
        // samples carried over from the first recording nor a total left from it would pass.
        QCOMPARE(total, decodedFrames(path));
    }
}

void MainWindowRecordingTest::blockQueuedByTheLastEncoderStaysOutOfTheNextFile()
{
    // Pins a recording begun right after a stop that started with a block of the last
    // recording's encoder, still queued when that encoder was deleted: such blocks were told
    // apart by the encoder's address alone, which the next encoder of the same codec usually
    // takes again (an Opus file that began with a Vorbis stream's headers on a loaded machine).
    addEncoder(QStringLiteral("Recorder mp3"), Encoder::Codec::MP3);
    configureRecording(QStringLiteral("Recorder mp3"), QStringLiteral("queued_%i.mp3"));
    QVERIFY(startRecording());
    // A plain pointer, usable until the stop deletes the encoder. The hook below uses it while the
    // stopped signal is being sent, and the test does not touch it after that.
    Encoder* const lastEncoder = m_window->engine()->recordingEncoder();
    const QByteArray stale("A BLOCK THE LAST RECORDING'S ENCODER QUEUED");
    // Posted from another thread as the stop completes, so that it is delivered in the next
    // pass of the event loop, after the next start.
    const QMetaObject::Connection hook = connect(m_window.get(), &MainWindow::recordingStoppedSignal, this, [&] {
        // Qt delivers directly when sender and receiver share the current thread, but queues when
        // the signal comes from another. join() has the block in the queue before the stop goes
        // on, and keeps the captured variables alive for the thread.
        std::thread([&] { emit lastEncoder->encodedDataAvailable(stale, lastEncoder, 1); }).join();
    });
    QTest::qWait(300);
    m_window->on_stopRecordingButton_clicked();
    QElapsedTimer timer;
    timer.start();
    // stopRecording() is not used here, because its qWait() would go on handling events for up to
    // 20 ms and could deliver the stale block while no recording runs. This loop looks at the
    // status after each pass, so the next start comes before the queued block.
    while (m_window->engine()->recordingStatus() != 0 && timer.elapsed() < kStopWaitMs) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    disconnect(hook);
    QCOMPARE(m_window->engine()->recordingStatus(), 0);

    QVERIFY(startRecording());
    const QString path = m_window->engine()->recorder()->getFileName();
    QTest::qWait(600);
    QVERIFY(stopRecording());
    // A search for the bytes finds the stale block wherever it went in the file; a decoder might
    // skip over it without complaint.
    QVERIFY(!RavixTest::readFile(path).contains(stale));
    QVERIFY2(decodeErrors(path).isEmpty(), qPrintable(decodeErrors(path)));
}

// The name has no time in it, so the split arrives at the name of the file it has just closed.
// Overwriting applies to files from before the recording, while the recording's own files must be
// kept by numbering the next one.
void MainWindowRecordingTest::overwriteNeverTruncatesTheFileJustFinished()
{
    addEncoder(QStringLiteral("Recorder mp3"), Encoder::Codec::MP3);
    configureRecording(QStringLiteral("Recorder mp3"), QStringLiteral("rec_%Y%m%d.mp3"));
    SettingsManager::instance()->recordSettings.overwriteExistingFiles = true;
    // An existing file of the name is overwritten at the start.
    const QString expected =
        QDir(recordingFolder()).filePath(QDate::currentDate().toString(QStringLiteral("'rec_'yyyyMMdd'.mp3'")));
    {
        QFile old(expected);
        QVERIFY(old.open(QIODevice::WriteOnly));
        // Longer than a bare header, so remains of the old content would show up as decode errors
        // in the check at the end.
        old.write(QByteArray(100000, 'x'));
    }
    QVERIFY(startRecording());
    QCOMPARE(m_window->engine()->recorder()->getFileName(), expected);
    QTest::qWait(1500);
    emit m_window->settingsWindow()->recordingFileSplitNowSignal();
    QTRY_VERIFY_WITH_TIMEOUT(m_window->engine()->recorder()->getFileName() != expected, 5000);
    QCOMPARE(QFileInfo(m_window->engine()->recorder()->getFileName()).fileName(),
             QFileInfo(expected).completeBaseName() + QStringLiteral("_1.mp3"));
    QTest::qWait(500);
    QVERIFY(stopRecording());
    const double firstDuration = probedDuration(expected);
    // About 1.5 s were recorded before the split. A file opened anew by the split would hold just
    // the half second that came after it.
    QVERIFY2(firstDuration > 1.2, qPrintable(QString::number(firstDuration)));
    QVERIFY(decodeErrors(expected).isEmpty());
}

void MainWindowRecordingTest::splitOfTheSameNameKeepsTheFileAndTheTime_data()
{
    QTest::addColumn<Encoder::Codec>("codec");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<bool>("overwriteAtSplit");
    // The setting is editable while recording; the split once chose by its current value,
    // and the recorder started without numbering reopened the file it had just closed.
    QTest::newRow("overwrite unticked while recording") << Encoder::Codec::MP3 << "show.mp3" << false;
    // Pins the numbered split starting the recording time again from zero.
    QTest::newRow("overwrite kept") << Encoder::Codec::WAV << "rec.wav" << true;
}

// Splits onto a file name without any changing part, with overwriting on at the start and either
// kept or switched off before the split. In both cases the second file must get the number and the
// first must keep its audio.
void MainWindowRecordingTest::splitOfTheSameNameKeepsTheFileAndTheTime()
{
    QFETCH(Encoder::Codec, codec);
    QFETCH(QString, fileName);
    QFETCH(bool, overwriteAtSplit);
    const QString encoderName = QStringLiteral("Recorder ") + codecName(codec);
    addEncoder(encoderName, codec);
    configureRecording(encoderName, fileName);
    SettingsManager::instance()->recordSettings.overwriteExistingFiles = true;
    const QString firstPath = QDir(recordingFolder()).filePath(fileName);

    QVERIFY(startRecording());
    QCOMPARE(m_window->engine()->recorder()->getFileName(), firstPath);
    QTest::qWait(2200);
    // Changed while the recording runs, so a split that went by the present value would act
    // differently from the start.
    SettingsManager::instance()->recordSettings.overwriteExistingFiles = overwriteAtSplit;
    emit m_window->settingsWindow()->recordingFileSplitNowSignal();
    QTRY_VERIFY_WITH_TIMEOUT(m_window->engine()->recorder()->getFileName() != firstPath, 5000);
    QCOMPARE(QFileInfo(m_window->engine()->recorder()->getFileName()).fileName(),
             QFileInfo(fileName).completeBaseName() + QStringLiteral("_1.") + codecName(codec));
    // The recording's time, as the info label and the remote status show it, runs on.
    QVERIFY2(m_window->engine()->recorder()->getRecordingSeconds() >= 2,
             qPrintable(QString::number(m_window->engine()->recorder()->getRecordingSeconds())));
    QTest::qWait(300);
    QVERIFY(stopRecording());
    const double firstDuration = probedDuration(firstPath);
    QVERIFY2(firstDuration > 1.8, qPrintable(QString::number(firstDuration)));
    QVERIFY(decodeErrors(firstPath).isEmpty());
}

// The expected text is compared as the beginning of the box's text, so rows can stop before the
// folder's path, which differs on each run. An empty text means that no box may appear.
void MainWindowRecordingTest::failuresAreShown_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QString>("expectedText");
    QTest::newRow("unknown encoder") << "unknown encoder" << "Failed to setup encoder Nowhere for recording.";
    QTest::newRow("folder under a file") << "folder under a file"
                                         << "Recording could not be started\nReason:\nCould not create folder ";
    QTest::newRow("folder without slash") << "folder without slash" << "";
    QTest::newRow("empty file name") << "empty file name"
                                     << "Recording could not be started\nReason:\nNo record file name is set.";
    QTest::newRow("folder replaced, split") << "folder replaced"
                                            << "Recording stopped\nReason:\nCould not create folder ";
    QTest::newRow("writes fail") << "writes fail"
                                 << "Recording stopped\nReason:\nRecorder::write: Error while writing to file";
    QTest::newRow("WAV header fails")
        << "wav header fails"
        << "Recording could not be started\nReason:\nRecorder::write: Error while writing to file";
    QTest::newRow("WAV header on a full disk")
        << "wav header on a full disk"
        << "Recording could not be started\nReason:\nRecorder::write: Error while writing to file";
    QTest::newRow("no thread can start")
        << "no thread"
        << "Recording could not be started\nReason:\nNo thread could be started for encoder Recorder mp3.";
    QTest::newRow("encoder value its codec refuses")
        << "encoder value"
        << "Encoder Recorder vorbis of the recording has sample rate 1 Hz, which its codec does not accept.";
}

// Brings about one failure per row, then checks the same end state for all: one box with the
// reason, no encoder or thread left, and the start button usable again. The row of a folder
// without a slash is a start that has to succeed.
void MainWindowRecordingTest::failuresAreShown()
{
    QFETCH(QString, situation);
    QFETCH(QString, expectedText);
    addEncoder(QStringLiteral("Recorder mp3"), Encoder::Codec::MP3);
    addEncoder(QStringLiteral("Recorder wav"), Encoder::Codec::WAV);
    configureRecording(QStringLiteral("Recorder mp3"), QStringLiteral("take.mp3"));
    // A reference into the settings, so the changes in the branches below take effect without
    // being stored back.
    SettingsManager::RecordSettings& record = SettingsManager::instance()->recordSettings;
    const QString folder = QDir(recordingFolder()).filePath(QStringLiteral("shows"));

    if (situation == QLatin1String("unknown encoder")) {
        record.encoderName = QStringLiteral("Nowhere");
        m_window->on_startRecordingButton_clicked();
    } else if (situation == QLatin1String("folder under a file")) {
        QFile blocker(QDir(recordingFolder()).filePath(QStringLiteral("plain")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        // A folder can't be created below something that is a plain file, so this fails even for a
        // user with full rights.
        record.folder = blocker.fileName() + QStringLiteral("/inside/");
        m_window->on_startRecordingButton_clicked();
        QVERIFY(m_window->engine()->recorder() == nullptr);
    } else if (situation == QLatin1String("folder without slash")) {
        // The folder does not exist yet and its name has no slash at the end. The start has to
        // create it and put the file inside, not beside it under a joined name such as
        // "showstake.mp3".
        record.folder = folder;
        QVERIFY(startRecording());
        QCOMPARE(m_window->engine()->recorder()->getFileName(), folder + QStringLiteral("/take.mp3"));
        QVERIFY(stopRecording());
        QVERIFY(QFileInfo(folder + QStringLiteral("/take.mp3")).size() > 0);
    } else if (situation == QLatin1String("empty file name")) {
        // The start recorded to a file beside the folder, named after it with a trailing dot.
        record.folder = folder;
        record.fileName.clear();
        m_window->on_startRecordingButton_clicked();
        const QStringList beside = QDir(recordingFolder()).entryList({QStringLiteral("shows*")}, QDir::Files);
        QVERIFY2(beside.isEmpty(), qPrintable(beside.join(' ')));
    } else if (situation == QLatin1String("folder replaced")) {
        record.folder = folder;
        record.fileName = QStringLiteral("take_%i.mp3");
        QVERIFY(startRecording());
        QTest::qWait(300);
        // The folder goes away while its file is still open, which Unix systems allow. If it can't
        // be removed it is moved aside; either way its name is free for the plain file below.
        QVERIFY(QDir(folder).removeRecursively() || QDir().rename(folder, folder + QStringLiteral(".gone")));
        QFile blocker(folder);
        // A file now has the folder's name, so the split can't create the folder again for the
        // next file, and the running recording has to stop with a box.
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        emit m_window->settingsWindow()->recordingFileSplitNowSignal();
        QTRY_COMPARE_WITH_TIMEOUT(m_window->engine()->recordingStatus(), 0, kStopWaitMs);
    } else if (situation == QLatin1String("writes fail") || situation == QLatin1String("wav header fails")) {
        const bool isWav = situation == QLatin1String("wav header fails");
        record.encoderName = isWav ? QStringLiteral("Recorder wav") : QStringLiteral("Recorder mp3");
        record.fileName = QStringLiteral("take.wav");
        // No room from the first byte on: a file-size limit of nothing stands in for a full
        // disk (a device such as /dev/full at the name is refused as no regular file), and
        // SIGXFSZ would end the test.
        rlimit saved {};
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        // The limit holds for the whole process, so the guard puts it back even when a check below
        // returns early; otherwise later tests could not write either.
        const auto restoreLimit = qScopeGuard([saved, previousHandler] {
            ::setrlimit(RLIMIT_FSIZE, &saved);
            std::signal(SIGXFSZ, previousHandler);
        });
        rlimit limited = saved;
        // Just the soft limit is lowered. The hard limit stays, so the process may raise the soft
        // one again without special rights.
        limited.rlim_cur = 0;
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limited), 0);
        // A WAV file gets its header during the start, so the start itself fails. MP3 writes
        // nothing until the first encoded block, so that recording starts and is stopped by the
        // failing write a little later.
        if (isWav) {
            m_window->on_startRecordingButton_clicked();
        } else {
            QVERIFY(startRecording());
            QTRY_COMPARE_WITH_TIMEOUT(m_window->engine()->recordingStatus(), 0, kStopWaitMs);
        }
    } else if (situation == QLatin1String("wav header on a full disk")) {
        record.encoderName = QStringLiteral("Recorder wav");
        record.fileName = QStringLiteral("full.wav");
        // A file-size limit below the header stands in for a full disk; SIGXFSZ would end the test.
        rlimit saved {};
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = saved;
        // 16 bytes are less than the 44 of the header, so the write can begin but not be
        // completed. This differs from the limit of zero, where not even the first byte fits.
        limited.rlim_cur = 16;
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limited), 0);
        // The limit is lifted right after this call and before the checks that follow, so none of
        // them can return with it still in force.
        m_window->on_startRecordingButton_clicked();
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previousHandler);
        // A refused start left an empty "full.wav" behind.
        QVERIFY(!QFileInfo::exists(QDir(recordingFolder()).filePath(QStringLiteral("full.wav"))));
    } else if (situation == QLatin1String("no thread")) {
        // Pins a recording started at the limit of threads showing "Recording" while its
        // encoder never ran and its file stayed empty.
        {
            const RavixTest::ThreadStartRefusal refusal;
            // Without this check, a refusal that did not take hold would let a normal recording
            // start and the test would fail with a misleading message.
            QVERIFY(refusal.isSet());
            m_window->on_startRecordingButton_clicked();
        }
        // Checked outside the block, where threads can be started again. Neither a recorder nor a
        // file may remain, so the thread failure must also have undone the file's creation.
        QVERIFY(m_window->engine()->recorder() == nullptr);
        QVERIFY(QDir(recordingFolder()).isEmpty());
    } else if (situation == QLatin1String("encoder value")) {
        addEncoder(QStringLiteral("Recorder vorbis"), Encoder::Codec::Vorbis);
        // last() is the Vorbis encoder just added, as addEncoder() appends.
        SettingsManager::instance()->encoders.last().vorbis.sampleRate = 1;
        record.encoderName = QStringLiteral("Recorder vorbis");
        m_window->on_startRecordingButton_clicked();
        QVERIFY(m_window->engine()->recorder() == nullptr);
    }

    const QList<RavixTest::DialogAnswerer::Dialog> dialogs = m_answerer->dialogs();
    if (expectedText.isEmpty()) {
        QVERIFY(dialogs.isEmpty());
    } else {
        QCOMPARE(dialogs.size(), 1);
        QCOMPARE(dialogs.first().title, QStringLiteral("Error"));
        QVERIFY2(dialogs.first().text.startsWith(expectedText), qPrintable(dialogs.first().text));
    }
    // These boxes were expected; left in the list, they would make cleanup() fail.
    m_answerer->clear();
    // Nothing of the failed recording is left, and the buttons are back.
    QCOMPARE(m_window->engine()->recordingStatus(), 0);
    QVERIFY(m_window->engine()->recordingEncoder() == nullptr);
    QVERIFY(m_window->engine()->recordingEncoderThread() == nullptr);
    QVERIFY(m_window->findChild<QPushButton*>(QStringLiteral("startRecordingButton"))->isEnabled());
    QVERIFY(!m_window->findChild<QPushButton*>(QStringLiteral("stopRecordingButton"))->isEnabled());
    QVERIFY(m_window->settingsWindow()->isRecordSettingsEnabled());
}

// Where the expected text contains %1, the test puts in the folder's path, which is not known
// until the run.
void MainWindowRecordingTest::openRecordingFolder_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("expectedText");
    QTest::addColumn<bool>("opens");
    QTest::newRow("empty") << QString() << "Recording folder is not set" << false;
    QTest::newRow("missing") << "missing" << "Recording folder %1 does not exist." << false;
    QTest::newRow("existing with date codes") << "shows_%Y" << QString() << true;
}

// The click must either open the folder with its date codes replaced or show one box, never both.
// A handler for file URLs takes the place of the desktop, so no file manager opens.
void MainWindowRecordingTest::openRecordingFolder()
{
    QFETCH(QString, folder);
    QFETCH(QString, expectedText);
    QFETCH(bool, opens);
    QString expanded;
    if (!folder.isEmpty()) {
        SettingsManager::instance()->recordSettings.folder = QDir(recordingFolder()).filePath(folder);
        // Repeats the replacement of the year by hand to have an independent value to compare. The
        // row "missing" has no code in its folder name, so the folder's part of the path stays as
        // it is.
        expanded = QDir(recordingFolder())
                       .filePath(folder)
                       .replace(QStringLiteral("%Y"), QString::number(QDate::currentDate().year()));
        if (opens) {
            QVERIFY(QDir().mkpath(expanded));
        }
    } else {
        SettingsManager::instance()->recordSettings.folder.clear();
    }
    m_openedUrls.clear();
    QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "openUrlSlot");
    m_window->on_openRecordingFolderButton_clicked();
    // Taken away directly after the click and before any check, so a failing check can't leave the
    // handler registered.
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    if (opens) {
        QCOMPARE(m_openedUrls, QList<QUrl>{QUrl::fromLocalFile(expanded)});
        QVERIFY(m_answerer->dialogs().isEmpty());
    } else {
        QVERIFY(m_openedUrls.isEmpty());
        QCOMPARE(m_answerer->dialogs().size(), 1);
        // arg() is used only where there is a place for it, since Qt logs a warning when the text
        // has no marker.
        const QString text = expectedText.contains(QStringLiteral("%1")) ? expectedText.arg(expanded) : expectedText;
        QCOMPARE(m_answerer->dialogs().first().text, text);
        m_answerer->clear();
    }
}

void MainWindowRecordingTest::openUrlSlot(const QUrl& url)
{
    m_openedUrls.append(url);
}

// Goes through the ways a recording can start or stop without the two buttons: toggle, signal and
// silence detection, and launch. For detection and launch, the option is tried switched off first
// and then on.
void MainWindowRecordingTest::togglesAndDetectionDriveTheRecording()
{
    addEncoder(QStringLiteral("Recorder wav"), Encoder::Codec::WAV);
    configureRecording(QStringLiteral("Recorder wav"), QStringLiteral("toggle_%i.wav"));
    SettingsManager::RecordSettings& record = SettingsManager::instance()->recordSettings;

    // The toggle starts while the stop button is disabled, also from the scheduled status.
    m_window->engine()->setRecordingStatus(2);
    m_window->toggleRecording();
    QCOMPARE(m_window->engine()->recordingStatus(), 1);
    m_window->toggleRecording();
    // The request is visible at once, while the status changes only when the stream has ended.
    QVERIFY(m_window->engine()->isRecordingStopRequested());
    QTRY_COMPARE_WITH_TIMEOUT(m_window->engine()->recordingStatus(), 0, kStopWaitMs);

    // Signal detection starts only when asked; silence stops only a running recording.
    m_window->onSignalDetected();
    QCOMPARE(m_window->engine()->recordingStatus(), 0);
    record.startRecordingOnSignalDetection = true;
    m_window->onSignalDetected();
    QCOMPARE(m_window->engine()->recordingStatus(), 1);
    m_window->onSilenceDetected();
    QVERIFY(!m_window->engine()->isRecordingStopRequested());
    record.stopRecordingOnSilenceDetection = true;
    m_window->onSilenceDetected();
    QVERIFY(m_window->engine()->isRecordingStopRequested());
    QTRY_COMPARE_WITH_TIMEOUT(m_window->engine()->recordingStatus(), 0, kStopWaitMs);
    // With no recording running, silence must not leave a request behind that would stop the next
    // one as soon as it starts.
    m_window->onSilenceDetected();
    QVERIFY(!m_window->engine()->isRecordingStopRequested());

    // Blocks that arrive after the stop are dropped.
    {
        RavixTest::LogCapture log;
        // Calls the receiving slot as a late block would, after the encoder is gone. The log line
        // shows that the block was turned away at the check for a missing encoder.
        m_window->engine()->encodedDataForRecordingAvailableSlot(QByteArray(16, 'x'), nullptr, 1);
        QVERIFY(log.hasMessage(QStringLiteral("m_recordingEncoder is nullptr")));
    }

    // Start on launch, only when asked.
    m_window->startOnLaunch();
    QCOMPARE(m_window->engine()->recordingStatus(), 0);
    record.startRecordingOnAppLaunch = true;
    m_window->startOnLaunch();
    QCOMPARE(m_window->engine()->recordingStatus(), 1);
    QVERIFY(stopRecording());
}

// Two users share the audio lock: a station on air and a recording. The end of one must not free
// the devices that the other still needs.
void MainWindowRecordingTest::liveStationKeepsTheAudioSettingsLocked()
{
    QString error;
    QVERIFY2(addStation(QStringLiteral("/recording-lock"), &error), qPrintable(error));
    addEncoder(QStringLiteral("Recorder wav"), Encoder::Codec::WAV);
    SettingsManager* settings = SettingsManager::instance();
    configureRecording(QStringLiteral("Recorder wav"), QStringLiteral("live_%i.wav"));
    SettingsWindow* settingsWindow = m_window->settingsWindow();

    m_window->on_goLiveButton_clicked();
    // Going live takes a connection to the server, so the lock is waited for; it shows that the
    // station counts as running before the recording starts.
    QTRY_VERIFY_WITH_TIMEOUT(!settingsWindow->isAudioSettingsEnabled(), 10000);
    QVERIFY(startRecording());
    QTest::qWait(300);
    QVERIFY(stopRecording());
    // The record settings are free again; the devices and the routing stay locked for the
    // station on air.
    QVERIFY(settingsWindow->isRecordSettingsEnabled());
    QVERIFY(!settingsWindow->isAudioSettingsEnabled());
    QVERIFY(!m_window->effectsWindow()->isRoutingChangeAllowed());

    // Going offline asks the running recording to stop when the settings say so; then the
    // poll lifts the lock.
    settings->recordSettings.stopRecordingOnDisconnect = true;
    QVERIFY(startRecording());
    QTest::qWait(300);
    // One click sets off both: the station leaves the air, and through the option set above the
    // recording is asked to stop. The audio lock may be lifted only after both have ended.
    m_window->on_goOfflineButton_clicked();
    QTRY_COMPARE_WITH_TIMEOUT(m_window->engine()->recordingStatus(), 0, kStopWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(settingsWindow->isAudioSettingsEnabled(), 5000);
    QVERIFY(m_window->effectsWindow()->isRoutingChangeAllowed());

    // init() does not reset these lists, so the station would otherwise still be there in the next
    // test. The final clear() drops boxes that came up while the station was on air.
    settings->stations.clear();
    settings->servers.clear();
    m_window->createStreamerWidgets();
    m_answerer->clear();
}

// A recording that could not start at launch held the stations off air behind its error box
// until someone answered it.
void MainWindowRecordingTest::failedRecordingAtLaunchLeavesTheStationsGoingLive()
{
    QString error;
    QVERIFY2(addStation(QStringLiteral("/launch-box"), &error), qPrintable(error));
    addEncoder(QStringLiteral("Recorder wav"), Encoder::Codec::WAV);
    SettingsManager* settings = SettingsManager::instance();
    configureRecording(QStringLiteral("Recorder wav"), QStringLiteral("launch_%i.wav"));
    QFile blocker(QDir(recordingFolder()).filePath(QStringLiteral("plain")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    settings->recordSettings.folder = blocker.fileName() + QStringLiteral("/inside/");
    settings->recordSettings.startRecordingOnAppLaunch = true;
    settings->streamSettings.startOnAppLaunch = true;
    // Runs on each way out of the function, also after a failed check, because init() does not
    // reset the stream settings or the station lists.
    const auto offAir = qScopeGuard([this, settings] {
        settings->streamSettings.startOnAppLaunch = false;
        // Comes first in the guard: the chooser refers to a local variable declared after the
        // guard, which is already gone when the guard runs. A box opened during the wait below
        // must not reach it.
        m_answerer->setChooser({});
        m_window->on_goOfflineButton_clicked();
        if (!QTest::qWaitFor([this] { return !m_window->isLive(); }, 5000)) {
            qWarning("The station of the launch test did not go off air");
        }
        settings->stations.clear();
        settings->servers.clear();
        m_window->createStreamerWidgets();
        m_answerer->clear();
    });

    // The box is answered only once the station is live, or after the bound.
    bool wasLiveWithBoxOpen = false;
    // Keeps the error box open while it waits, with the event loop running inside the wait. If the
    // launch needed the box closed before going on to the stations, the 10 s would pass and the
    // flag would stay false.
    m_answerer->setChooser([this, &wasLiveWithBoxOpen](QMessageBox*) -> QAbstractButton* {
        wasLiveWithBoxOpen = QTest::qWaitFor([this] { return m_window->isLive(); }, 10000);
        return nullptr;
    });
    m_window->startOnLaunch();

    QCOMPARE(m_answerer->dialogs().size(), 1);
    QVERIFY(m_answerer->dialogs().first().text.startsWith(QStringLiteral("Recording could not be started")));
    QVERIFY(wasLiveWithBoxOpen);
    QCOMPARE(m_window->engine()->recordingStatus(), 0);
}

// After a rebuild the recording showed "Recording" and its file stopped growing.
void MainWindowRecordingTest::rebuildKeepsTheRecordingGrowing()
{
    addEncoder(QStringLiteral("Recorder wav"), Encoder::Codec::WAV);
    configureRecording(QStringLiteral("Recorder wav"), QStringLiteral("rebuild_%i.wav"));
    QVERIFY(startRecording());
    const QString path = m_window->engine()->recorder()->getFileName();
    // Waits for audio beyond the 44 byte header, so that the recording is known to be working
    // before the graph is replaced.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(path).size() > 44, 5000);

    // As the effects dialog's change signal reaches it.
    bool isBuilt = false;
    m_window->setupAudioProcessingChainSlot(SettingsManager::instance()->audioSettings,
                                            [&isBuilt](bool success) { isBuilt = success; });
    QVERIFY(isBuilt);
    QVERIFY(joinTone());
    QCOMPARE(m_window->engine()->recordingStatus(), 1);
    // Taken after the rebuild, so blocks that the old graph had delivered by then are not counted
    // as growth. More than a second of new audio is asked for, which a few late blocks from the
    // old graph are not meant to reach.
    const qint64 sizeAfterRebuild = QFileInfo(path).size();
    // One second of 16-bit stereo at 48000 Hz is 192000 bytes.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(path).size() > sizeAfterRebuild + 192000, 10000);
    QVERIFY(stopRecording());
}

void MainWindowRecordingTest::closingTheWindowEndsTheRecording()
{
    // Quitting during a show must leave a file that opens with its full length, not one
    // whose codec never wrote its end.
    addEncoder(QStringLiteral("Recorder flac"), Encoder::Codec::FLAC);
    configureRecording(QStringLiteral("Recorder flac"), QStringLiteral("closing_%i.flac"));
    QVERIFY(startRecording());
    const QString path = m_window->engine()->recorder()->getFileName();
    QTest::qWait(600);
    // The answer has to be set beforehand: the question opens while sendEvent() below is still
    // running.
    m_answerer->clickButtonWithText(QStringLiteral("Yes, close RAVIX"));

    QCloseEvent closeEvent;
    // sendEvent() returns after the event has been handled, so the event can live on the stack and
    // its acceptance can be read right away.
    QCoreApplication::sendEvent(m_window.get(), &closeEvent);

    QVERIFY(closeEvent.isAccepted());
    QCOMPARE(m_answerer->dialogs().size(), 1);
    QCOMPARE(m_answerer->dialogs().first().title, QStringLiteral("Recording"));
    m_answerer->clear();
    // Checked without waiting, unlike after a click on stop. The close must have finished the
    // recording before it returned, as the window may be destroyed next.
    QCOMPARE(m_window->engine()->recordingStatus(), 0);
    QCOMPARE(run(QStringLiteral("flac"), {QStringLiteral("-t"), QStringLiteral("-s"), path}).exitCode, 0);
    const qint64 total = run(QStringLiteral("metaflac"), {QStringLiteral("--show-total-samples"), path})
                             .standardOutput.trimmed()
                             .toLongLong();
    // FLAC uses a total of 0 for a length that is not known, which is what a stream without a
    // proper end would have kept.
    QVERIFY(total > 0);
    QCOMPARE(total, decodedFrames(path));
}

// The moc include after this line is needed because the class with Q_OBJECT is declared in this
// source file and not in a header.
RAVIX_TEST_MAIN(MainWindowRecordingTest)
#include "MainWindowRecordingTest.moc"
