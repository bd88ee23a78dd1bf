/*
 * Closes a main window that is streaming and recording, then checks what it leaves behind. The one
 * test body runs once per recording codec: it writes settings, builds the window, goes live,
 * changes a plug-in parameter, sends a close event, and inspects the recording, the plug-in state,
 * the INI file and the player's autosave. The free functions judge recordings with command line
 * tools and some parsing of their own, and return an empty text when nothing is wrong. Server,
 * port and password are found once in initTestCase() and shared by the rows. The order counts: the
 * INI file goes before the close, and the autosave is read after the window is destroyed.
 */
#include <memory>

#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QtEndian>
#include <QtTest>

#include "DialogAnswerer.h"
#include "EngineTestSupport.h"
#include "LogCapture.h"
#include "RavixTest.h"
#include "StationTestSupport.h"
#include "StreamService.h"
#include "audio/devices/Recorder.h"
#include "audio/effects/APVst3FxNode.h"
#include "audio/effects/Vst3PluginHost.h"
#include "library/LibraryManager.h"

using namespace StationTest;

namespace {

constexpr int kConnectTimeoutMs = 15000;
constexpr int kToolTimeoutMs = 30000;
const QString kMaximizer = QStringLiteral("/usr/lib/vst3/ZaMaximX2.vst3");
const QString kSlotId = QStringLiteral("slot-close");
// Far from the maximiser's default release of about 0.24.
constexpr double kChangedRelease = 0.8;

// The exit code stays -1 when the tool did not start, ran too long or crashed, so a caller's test
// for a code other than 0 covers those cases too.
struct ToolRun {
    int exitCode = -1;
    QString output;
};

// Error output is merged into the result so that a failure text can be shown. A number read from
// it parses only if the tool printed nothing else.
ToolRun runTool(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    ToolRun run;
    // A program that is not installed fails in waitForStarted(). After a timeout the process is
    // killed and waited for, so that the QProcess is not destroyed while its child still runs.
    if (!process.waitForStarted() || !process.waitForFinished(kToolTimeoutMs)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    // QProcess gives a meaningful exit code only after a normal exit, so a crash becomes -1 here.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.output = QString::fromUtf8(process.readAll());
    return run;
}

// The comparison is exact and case-sensitive, the first match wins, and -1 means that no parameter
// has this name.
int parameterIndex(const Vst3PluginHost* host, const QString& name)
{
    for (int index = 0; index < host->getParameterCount(); ++index) {
        if (host->getParameterName(index) == name) {
            return index;
        }
    }
    return -1;
}

// The maximiser's "Release" as a fresh host reads it from a saved state.
double releaseInState(const QByteArray& state)
{
    // The plug-in has to be loaded before a state can be set on it. An empty state, a failed load
    // or a refused state gives -1.0, which is far enough from 0.8 to fail the caller's comparison.
    Vst3PluginHost host;
    if (state.isEmpty() || host.loadPlugin(kMaximizer, QString()) != Vst3PluginHost::NoError
        || host.setState(state) != Vst3PluginHost::NoError) {
        return -1.0;
    }
    return host.getParameterValue(parameterIndex(&host, QStringLiteral("Release")));
}

// Why a WAV file is not whole, or an empty text: the RIFF size covers the file, the data chunk
// ends with it, and soxi counts the frames the data chunk holds.
QString wavProblem(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return QStringLiteral("cannot open");
    }
    const QByteArray bytes = file.readAll();
    // 44 bytes are the smallest plain PCM header: 12 for RIFF and WAVE, 24 for the format chunk
    // and 8 for the data chunk's head.
    if (bytes.size() < 44 || !bytes.startsWith("RIFF") || bytes.mid(8, 4) != "WAVE") {
        return QStringLiteral("no RIFF/WAVE header");
    }
    const quint32 riffSize = qFromLittleEndian<quint32>(bytes.constData() + 4);
    // The RIFF size leaves out its own first 8 bytes: a file of 1044 bytes must say 1036. A header
    // not updated when the recording ended shows up here.
    if (riffSize != static_cast<quint32>(bytes.size() - 8)) {
        return QStringLiteral("RIFF size %1, file size %2").arg(riffSize).arg(bytes.size());
    }
    qsizetype offset = 12;
    // The first chunk starts at byte 12, after "WAVE". The condition makes sure that the 8 bytes
    // of id and size can be read before they are.
    while (offset + 8 <= bytes.size()) {
        const QByteArray id = bytes.mid(offset, 4);
        const quint32 size = qFromLittleEndian<quint32>(bytes.constData() + offset + 4);
        if (id == "data") {
            // With the data chunk at offset 36 and a size of 1000, the file must be 36 + 8 + 1000
            // = 1044 bytes long. A chunk after the data would therefore fail as well.
            if (offset + 8 + static_cast<qsizetype>(size) != bytes.size()) {
                return QStringLiteral("data chunk of %1 bytes at %2 in a file of %3")
                    .arg(size)
                    .arg(offset)
                    .arg(bytes.size());
            }
            // 16-bit stereo.
            const qint64 frames = size / 4;
            // soxi -s prints the samples per channel, which is the number of frames: 1000 data
            // bytes make 250. A recording with no frames is refused even if both counts agree on
            // 0.
            const ToolRun soxi = runTool(QStringLiteral("soxi"), {QStringLiteral("-s"), path});
            if (soxi.exitCode != 0 || soxi.output.trimmed().toLongLong() != frames || frames == 0) {
                return QStringLiteral("soxi says %1 (exit %2), the data chunk holds %3 frames")
                    .arg(soxi.output.trimmed())
                    .arg(soxi.exitCode)
                    .arg(frames);
            }
            return QString();
        }
        // RIFF chunks are padded to an even length without counting the pad byte: a chunk of 5
        // bytes moves the offset on by 8 + 5 + 1 = 14.
        offset += 8 + size + (size & 1);
    }
    return QStringLiteral("no data chunk");
}

QString flacProblem(const QString& path)
{
    // With -t the file is decoded completely but nothing is written, so a damaged or cut frame
    // gives an exit code other than 0.
    const ToolRun test = runTool(QStringLiteral("flac"), {QStringLiteral("-t"), QStringLiteral("-s"), path});
    if (test.exitCode != 0) {
        return QStringLiteral("flac -t: ") + test.output;
    }
    const ToolRun total = runTool(QStringLiteral("metaflac"), {QStringLiteral("--show-total-samples"), path});
    // FLAC stores 0 for an unknown total. An encoder learns the total only at the end, so a
    // positive number shows that the header was completed after the last frame.
    if (total.exitCode != 0 || total.output.trimmed().toLongLong() <= 0) {
        return QStringLiteral("total samples: ") + total.output;
    }
    return QString();
}

QString opusProblem(const QString& path)
{
    const ToolRun info = runTool(QStringLiteral("opusinfo"), {path});
    // The text is searched as well as the exit code, so a warning fails the check even when
    // opusinfo exits with 0.
    if (info.exitCode != 0 || info.output.contains(QStringLiteral("WARNING"))
        || info.output.contains(QStringLiteral("ERROR"))) {
        return QStringLiteral("opusinfo: ") + info.output;
    }
    // The last page carries the end-of-stream flag (header type 0x04).
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return QStringLiteral("cannot open");
    }
    const QByteArray bytes = file.readAll();
    const qsizetype lastPage = bytes.lastIndexOf("OggS");
    // The header type is byte 5 of an Ogg page, after the four letters and the version byte. The
    // bounds test comes first, so a page cut off before that byte counts as missing.
    if (lastPage < 0 || lastPage + 5 >= bytes.size() || (static_cast<quint8>(bytes.at(lastPage + 5)) & 0x04) == 0) {
        return QStringLiteral("no end-of-stream page");
    }
    return QString();
}

} // namespace

// Closing RAVIX while it is on air: a window whose input 1 is the JACK duplex server, one
// station live on the shared icecast2 with its recording started by the connection, and a
// zam-plugins maximiser in the rack. The close must end the recording as a whole file, stop
// every station encoder, keep the plug-in's edited state and save the window's settings.
class MainWindowCloseTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void closeOnAirEndsEverythingInOrder_data();
    void closeOnAirEndsEverythingInOrder();

private:
    RavixTest::StreamService m_icecast;
    QString m_server;
    int m_port = 0;
    QString m_password;
};

void MainWindowCloseTest::initTestCase()
{
    // QSKIP in initTestCase() skips the whole test class, so the rows can rely on the server, the
    // plug-in and the icecast2 data being there.
    m_server = EngineTest::duplexServer();
    if (m_server.isEmpty()) {
        QSKIP("No JACK servers: run through ctest, whose fixture starts them");
    }
    if (!QFileInfo::exists(kMaximizer)) {
        QSKIP("zam-plugins is not installed");
    }
    // The ctest fixture's icecast2, or outside ctest (the AddressSanitizer run) one of its own.
    const bool hasServer =
        qEnvironmentVariableIsSet("RAVIX_ICECAST_ENV") ? m_icecast.readShared() : m_icecast.startIcecast();
    QVERIFY2(hasServer, qPrintable(m_icecast.errorText()));
    m_port = m_icecast.intValue(QStringLiteral("ICECAST_PORT"));
    m_password = m_icecast.value(QStringLiteral("ICECAST_SOURCE_PASSWORD"));
    EngineTest::useServer(m_server);
}

void MainWindowCloseTest::closeOnAirEndsEverythingInOrder_data()
{
    // The extension names the mount and the recording and also picks the file checker. A new row
    // needs a branch there, because an extension other than wav or flac is checked as Opus.
    QTest::addColumn<int>("codec");
    QTest::addColumn<QString>("extension");
    QTest::newRow("WAV") << static_cast<int>(EncoderCodec::WAV) << QStringLiteral("wav");
    QTest::newRow("FLAC") << static_cast<int>(EncoderCodec::FLAC) << QStringLiteral("flac");
    QTest::newRow("Opus") << static_cast<int>(EncoderCodec::Opus) << QStringLiteral("opus");
}

void MainWindowCloseTest::closeOnAirEndsEverythingInOrder()
{
    QFETCH(int, codec);
    QFETCH(QString, extension);
    // Declared before the window, so the folder is removed only after the window is gone, also
    // when a check fails and returns early.
    QTemporaryDir recordings;
    QVERIFY(recordings.isValid());
    // Not "/live": other tests stream to that mount of the shared icecast2.
    const QString mount = QStringLiteral("/close-") + extension;

    EngineTest::writeSettings([&](SettingsManager& store) {
        store.audioSettings.input1.deviceName = EngineTest::jackDeviceName();
        store.audioSettings.monitor.deviceName.clear();
        // Records refer to each other by name: the station names the server "Main" and the encoder
        // "Stream", and the record settings name "Recorder". A name changed in one place must be
        // changed in the others.
        store.servers = {icecastServer(QStringLiteral("Main"), m_port, m_password, mount)};
        store.encoders = {encoder(QStringLiteral("Stream"), EncoderCodec::MP3),
                          encoder(QStringLiteral("Recorder"), static_cast<EncoderCodec>(codec))};
        store.stations = {station(QStringLiteral("Studio"), QStringLiteral("Main"), QStringLiteral("Stream"))};
        store.recordSettings.encoderName = QStringLiteral("Recorder");
        store.recordSettings.folder = recordings.path();
        store.recordSettings.fileName = QStringLiteral("closing_%i.") + extension;
        store.recordSettings.startRecordingWhenConnected = true;
        store.miscSettings.rememberWindowGeometry = true;
        SettingsManager::Vst3PluginSlot slot;
        slot.slotId = kSlotId;
        slot.pluginPath = kMaximizer;
        slot.isEnabled = true;
        store.vst3FxSettings.plugins = {slot};
        store.vst3FxSettings.rememberPluginSettings = true;
    });
    SettingsManager* store = settings();
    // Each row saves the same slot with the same release of 0.8, so a state left by an earlier row
    // could satisfy the check at the end.
    QDir(store->getVst3StatesFolder()).removeRecursively();

    RavixTest::DialogAnswerer answerer;
    std::unique_ptr<MainWindow> window = EngineTest::createMainWindow();
    QVERIFY(window);
    window->show();
    EngineTest::ToneClient tone(m_server);
    QVERIFY(tone.start());
    QVERIFY(tone.connectToPortAudio());

    StreamerWidget* studio = panel(*window, QStringLiteral("Studio"));
    QVERIFY(studio);
    QCOMPARE(window->setupStreamerWidget(studio), 0);
    auto* goLiveButton = window->findChild<QPushButton*>(QStringLiteral("goLiveButton"));
    // click() on a disabled button does nothing, so the test waits until the button can be
    // pressed.
    QVERIFY(EngineTest::waitFor([goLiveButton] { return goLiveButton->isEnabled(); }));
    goLiveButton->click();
    QVERIFY(EngineTest::waitFor([studio] { return studio->isConnected(); }, kConnectTimeoutMs));
    QVERIFY(EngineTest::waitFor([&window] { return window->engine()->recordingStatus() == 1; }));
    const QString recording = window->engine()->recorder()->getFileName();
    QVERIFY(recording.startsWith(recordings.path()));
    const QPointer<QThread> encoderThread = encoderThreadOf(*window, studio);
    QVERIFY(encoderThread);

    auto* rack = window->engine()->node<APVst3FxNode>(QStringLiteral("vst3 rack"));
    QVERIFY(rack);
    QCOMPARE(rack->getPluginCount(), 1);
    Vst3PluginHost* host = rack->getPluginHost(0);
    QVERIFY(host);
    {
        // Parameters change only while no block runs.
        EngineTest::ProcessingStall stall(window->engine()->audioProcessor());
        // The braces end the stall before the wait below, so that blocks are processed again and
        // can pick up the edit.
        QVERIFY(stall.isStalled());
        QCOMPARE(host->setParameterValue(parameterIndex(host, QStringLiteral("Release")), kChangedRelease),
                 Vst3PluginHost::NoError);
    }
    // A second of sound: the edit reaches the processor and the recording has a body.
    QTest::qWait(1000);

    // The close must write the settings itself.
    const QString iniPath = store->getPath();
    // A library of its own, as a player that has imported has.
    QVERIFY(LibraryManager::instance()->ensureOpen());
    const QString libraryId = LibraryManager::instance()->getLibraryId();
    QVERIFY(!libraryId.isEmpty());
    // The removal must succeed, which also proves that the file existed. The keys read from it
    // below were written after this point.
    QVERIFY(QFile::remove(iniPath));
    // Clearing first makes the count below cover the close alone. The answer is set before the
    // event is sent, because sendEvent() returns only after the close has been handled.
    answerer.clear();
    answerer.clickButtonWithText(QStringLiteral("Yes, close RAVIX"));
    RavixTest::LogCapture log;
    QCloseEvent closeEvent;
    QCoreApplication::sendEvent(window.get(), &closeEvent);
    QVERIFY(closeEvent.isAccepted());
    QCOMPARE(answerer.dialogs().size(), 1);
    QCOMPARE(answerer.dialogs().first().title, QStringLiteral("Streaming"));
    QVERIFY(log.messages().contains(QStringLiteral("Main window closed")));

    // The QPointer turns null when the thread object is deleted, so a deleted thread and a
    // finished one both pass.
    QVERIFY(encoderThread.isNull() || encoderThread->isFinished());
    QCOMPARE(window->engine()->recordingStatus(), 0);
    // The connection started one recording; the close started none.
    QCOMPARE(QDir(recordings.path()).entryList(QDir::Files), QStringList{QFileInfo(recording).fileName()});
    const QString problem = extension == QLatin1String("wav")    ? wavProblem(recording)
                            : extension == QLatin1String("flac") ? flacProblem(recording)
                                                                 : opusProblem(recording);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));

    const double savedRelease = releaseInState(store->loadVst3PluginStateBySlotId(kSlotId));
    // The tolerance allows for rounding: 0.795 passes, while the default of about 0.24 and the
    // failure value -1.0 do not.
    QVERIFY2(qAbs(savedRelease - kChangedRelease) < 0.01, qPrintable(QString::number(savedRelease)));

    const QSettings ini(iniPath, QSettings::IniFormat);
    // A missing key gives a null rectangle, which is not valid, and an empty byte array in the
    // next line, so both checks also prove that the key exists.
    QVERIFY(ini.value(QStringLiteral("MiscSettings/windowGeometry")).toRect().isValid());
    QVERIFY(!ini.value(QStringLiteral("Mixer/windowGeometry")).toByteArray().isEmpty());
    QVERIFY(ini.contains(QStringLiteral("Player/crossfadeDuration")));
    QVERIFY(ini.contains(QStringLiteral("Player/dockState")));

    // Destroyed here and not at the end of the scope, so that the log and the autosave can be
    // checked afterwards.
    window.reset();
    QVERIFY(log.messages().contains(QStringLiteral("MainWindow::~MainWindow")));
    // The player's last automatic copy of the show, written as the window went, still names
    // the library it belongs to.
    QFile autosave(store->getAutosaveShowPath(SettingsManager::FolderCreation::DontCreate));
    QVERIFY2(autosave.open(QIODevice::ReadOnly), qPrintable(autosave.fileName()));
    // Text that is not JSON gives an empty object and so an empty id, which cannot equal the
    // library id checked above.
    QCOMPARE(QJsonDocument::fromJson(autosave.readAll()).object().value(QStringLiteral("libraryId")).toString(),
             libraryId);
    tone.stop();
    // Destroying the window must not have opened a second dialog. The list still holds the one
    // from the close, so constLast() has an element to return.
    QVERIFY2(answerer.dialogs().size() == 1, qPrintable(answerer.dialogs().constLast().text));
}

RAVIX_TEST_MAIN(MainWindowCloseTest)
#include "MainWindowCloseTest.moc"
