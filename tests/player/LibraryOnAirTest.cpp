#include <algorithm>
#include <memory>

#include <QAction>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPixmap>
#include <QProcess>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include "DialogAnswerer.h"
#include "EngineTestSupport.h"
#include "RavixTest.h"
#include "StreamService.h"
#include "TestFiles.h"
#include "core/EncoderCodec.h"
#include "core/SettingsManager.h"
#include "library/LibraryManager.h"
#include "player/DeckWidget.h"
#include "player/MetadataLoaderWorker.h"
#include "player/PlayerWindow.h"
#include "ui/main/MainWindow.h"
#include "ui/widgets/StreamerWidget.h"

namespace {

constexpr int kImportCount = 40;
constexpr int kTrackSeconds = 180;
constexpr int kConnectTimeoutMs = 15000;
constexpr int kLibraryWorkTimeoutMs = 300000;
// The stretch before the import whose longest gap between received chunks is the reference.
constexpr int kBaselineMs = 15000;
const QString kComplete = QStringLiteral("Metadata scan complete.");
const QString kMount = QStringLiteral("/library-on-air");

// Reads the mount until the stop file appears; the bytes to one file, the arrival time and
// size of each chunk to another.
const char kListener[] = R"(import os, sys, time, urllib.request
url, data_path, times_path, stop_path = sys.argv[1:5]
deadline = time.time() + 900
with urllib.request.urlopen(url, timeout=10) as stream, open(data_path, 'wb') as data, open(times_path, 'w') as times:
    while not os.path.exists(stop_path) and time.time() < deadline:
        chunk = stream.read1(4096)
        if not chunk:
            break
        data.write(chunk)
        times.write('%.4f %d\n' % (time.time(), len(chunk)))
        times.flush()
)";

// Decodes a file to mono 48 kHz and prints the quietest 50 ms window in dBFS, the number of
// windows below -50 dBFS and the frequency from the zero crossings, edges left out.
const char kLevels[] = R"(import array, math, subprocess, sys
path, skip = sys.argv[1], float(sys.argv[2])
raw = subprocess.run(['ffmpeg', '-v', 'error', '-i', path, '-ac', '1', '-ar', '48000', '-f', 's16le', '-'],
                     stdout=subprocess.PIPE, check=True).stdout
samples = array.array('h', raw)
rate, window = 48000, 2400
samples = samples[int(skip * rate):len(samples) - int(skip * rate)]
quietest, quiet = 0.0, 0
for start in range(0, len(samples) - window + 1, window):
    part = samples[start:start + window]
    rms = math.sqrt(sum(s * s for s in part) / window) / 32768.0
    level = 20 * math.log10(rms) if rms > 0 else -200.0
    quietest = min(quietest, level)
    quiet += level < -50.0
crossings = sum(1 for a, b in zip(samples, samples[1:]) if a < 0 <= b)
print('%.1f %d %.1f %.1f' % (quietest, quiet, crossings * rate / max(1, len(samples)), len(samples) / rate))
)";

bool tool(const QString& program, const QStringList& arguments)
{
    return !RavixTest::runTool(program, arguments).isNull();
}

struct Levels {
    double quietestDb = 0.0;
    int quietWindows = -1;
    double frequencyHz = 0.0;
    double seconds = 0.0;
};

Levels levelsOf(const QString& script, const QString& path)
{
    const QStringList fields =
        RavixTest::runTool(QStringLiteral("/usr/bin/python3"), {script, path, QStringLiteral("1")})
            .split(QLatin1Char(' '), Qt::SkipEmptyParts);
    Levels levels;
    if (fields.size() == 4) {
        levels = {fields.at(0).toDouble(), fields.at(1).toInt(), fields.at(2).toDouble(), fields.at(3).toDouble()};
    }
    return levels;
}

// The longest interval in seconds without received bytes between from and to (seconds since
// the epoch), from the listener's arrival times.
double longestGap(const QString& timesPath, double from, double to)
{
    QFile file(timesPath);
    if (!file.open(QIODevice::ReadOnly)) {
        return -1.0;
    }
    double previous = from;
    double longest = 0.0;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const double at = line.split(' ').value(0).toDouble();
        if (at <= from) {
            continue;
        }
        longest = std::max(longest, std::min(at, to) - previous);
        if (at >= to) {
            return longest;
        }
        previous = at;
    }
    return std::max(longest, to - previous);
}

double now()
{
    return QDateTime::currentMSecsSinceEpoch() / 1000.0;
}

QStringList statusLines(const QSignalSpy& spy)
{
    QStringList lines;
    for (const QList<QVariant>& arguments : spy) {
        if (!arguments.at(0).toString().isEmpty()) {
            lines << arguments.at(0).toString();
        }
    }
    return lines;
}

} // namespace

// Library work beside a station on air: a main window sending deck A's tone to the shared
// icecast2 as MP3 and recording it as WAV, while "Import Folder..." takes forty three-minute
// MP3 files and the metadata scan that follows reads them, with a second import started
// during the scan and two stored files broken under it. A python3 listener stores what the
// mount sends.
class LibraryOnAirTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void importAndScanLeaveTheBroadcastWhole();

private:
    QString path(const QString& name) const { return m_dir.filePath(name); }
    QString sqlite(const QString& sql) const;
    bool makeFiles();
    bool goOnAir();

    QTemporaryDir m_dir;
    RavixTest::StreamService m_icecast;
    std::unique_ptr<RavixTest::DialogAnswerer> m_answerer;
    std::unique_ptr<MainWindow> m_window;
    StreamerWidget* m_studio = nullptr;
};

void LibraryOnAirTest::initTestCase()
{
    const QString server = EngineTest::duplexServer();
    if (server.isEmpty()) {
        QSKIP("No JACK servers: run through ctest, whose fixture starts them");
    }
    QVERIFY(m_dir.isValid());
    QVERIFY2(m_icecast.readShared(), qPrintable(m_icecast.errorText()));
    QVERIFY(makeFiles());

    EngineTest::useServer(server);
    EngineTest::writeSettings([this](SettingsManager& store) {
        store.audioSettings.input1.deviceName = EngineTest::jackDeviceName();
        store.audioSettings.monitor.deviceName.clear();
        SettingsManager::ServerSettings icecast;
        icecast.name = QStringLiteral("Main");
        icecast.serverType = 1;
        icecast.address = QStringLiteral("127.0.0.1");
        icecast.port = static_cast<quint32>(m_icecast.intValue(QStringLiteral("ICECAST_PORT")));
        icecast.user = QStringLiteral("source");
        icecast.password = m_icecast.value(QStringLiteral("ICECAST_SOURCE_PASSWORD"));
        icecast.mountpoint = kMount;
        store.servers = {icecast};
        SettingsManager::EncoderSettings mp3;
        mp3.name = QStringLiteral("MP3 128");
        mp3.codec = static_cast<int>(EncoderCodec::MP3);
        mp3.mp3.bitRate = 128;
        SettingsManager::EncoderSettings wav;
        wav.name = QStringLiteral("Recorder wav");
        wav.codec = static_cast<int>(EncoderCodec::WAV);
        store.encoders = {mp3, wav};
        SettingsManager::StationSettings studio;
        studio.name = QStringLiteral("Studio");
        studio.serverName = QStringLiteral("Main");
        studio.encoderName = QStringLiteral("MP3 128");
        studio.isEnabled = true;
        store.stations = {studio};
        store.recordSettings.folder = path(QStringLiteral("recordings"));
        store.recordSettings.fileName = QStringLiteral("onair.wav");
        store.recordSettings.encoderName = QStringLiteral("Recorder wav");
    });
    QVERIFY(QDir().mkpath(path(QStringLiteral("recordings"))));
    m_answerer = std::make_unique<RavixTest::DialogAnswerer>();
    m_window = EngineTest::createMainWindow();
    QVERIFY(m_window && m_window->playerWindow());
    for (StreamerWidget* panel : m_window->findChildren<StreamerWidget*>()) {
        if (panel->name() == QStringLiteral("Studio")) {
            m_studio = panel;
        }
    }
    QVERIFY(m_studio);
    // Four workers of ten files each: the last two files are the last each of two workers reads.
    MetadataLoaderWorker::setIdealThreadCountOverride(4);
}

void LibraryOnAirTest::cleanupTestCase()
{
    PlayerWindow::setImportFolderPrompt({});
    MetadataLoaderWorker::setIdealThreadCountOverride(0);
    if (m_window) {
        QMetaObject::invokeMethod(m_window.get(), "on_goOfflineButton_clicked");
    }
    m_window.reset();
}

QString LibraryOnAirTest::sqlite(const QString& sql) const
{
    return RavixTest::sqlite(LibraryManager::instance()->getDbFolder() + QStringLiteral("/ravix_library.db"), sql)
        .trimmed();
}

bool LibraryOnAirTest::makeFiles()
{
    QFile listener(path(QStringLiteral("listener.py")));
    QFile levels(path(QStringLiteral("levels.py")));
    if (!listener.open(QIODevice::WriteOnly) || listener.write(kListener) < 0 || !levels.open(QIODevice::WriteOnly)
        || levels.write(kLevels) < 0) {
        return false;
    }
    const QStringList sox{QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("48000"), QStringLiteral("-c"),
                          QStringLiteral("2")};
    // Ten minutes of 440 Hz for the deck.
    if (!tool(QStringLiteral("sox"), sox + QStringList{path(QStringLiteral("deck.flac")), QStringLiteral("synth"),
                                                       QStringLiteral("600"), QStringLiteral("sine"),
                                                       QStringLiteral("440"), QStringLiteral("gain"),
                                                       QStringLiteral("-6")})) {
        return false;
    }
    // One three-minute track with a second of silence at each end, encoded once; the forty
    // files differ in their tags, every fourth with a cover.
    const QStringList quiet{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y")};
    if (!tool(QStringLiteral("sox"), sox + QStringList{path(QStringLiteral("track.wav")), QStringLiteral("synth"),
                                                       QString::number(kTrackSeconds - 2), QStringLiteral("sine"),
                                                       QStringLiteral("330"), QStringLiteral("pad"),
                                                       QStringLiteral("1"), QStringLiteral("1")})
        || !tool(QStringLiteral("ffmpeg"), quiet + QStringList{QStringLiteral("-i"), path(QStringLiteral("track.wav")),
                                                               QStringLiteral("-b:a"), QStringLiteral("128k"),
                                                               path(QStringLiteral("track.mp3"))})
        || !tool(QStringLiteral("ffmpeg"),
                 quiet + QStringList{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                     QStringLiteral("color=red:s=400x400"), QStringLiteral("-frames:v"),
                                     QStringLiteral("1"), path(QStringLiteral("cover.png"))})) {
        return false;
    }
    QDir().mkpath(path(QStringLiteral("week")));
    for (int i = 0; i < kImportCount; ++i) {
        QStringList arguments = quiet + QStringList{QStringLiteral("-i"), path(QStringLiteral("track.mp3"))};
        if (i % 4 == 0) {
            arguments << QStringLiteral("-i") << path(QStringLiteral("cover.png")) << QStringLiteral("-map")
                      << QStringLiteral("0") << QStringLiteral("-map") << QStringLiteral("1");
        }
        arguments << QStringLiteral("-c") << QStringLiteral("copy") << QStringLiteral("-id3v2_version")
                  << QStringLiteral("3") << QStringLiteral("-metadata")
                  << QStringLiteral("title=Week %1").arg(i, 2, 10, QLatin1Char('0'))
                  << QStringLiteral("-metadata") << QStringLiteral("artist=Artist %1").arg(i % 7)
                  << QStringLiteral("-metadata") << QStringLiteral("album=Album %1").arg(i % 3)
                  << path(QStringLiteral("week/week%1.mp3").arg(i, 2, 10, QLatin1Char('0')));
        if (!tool(QStringLiteral("ffmpeg"), arguments)) {
            return false;
        }
    }
    for (int i = 0; i < 3; ++i) {
        const QString wav = path(QStringLiteral("short%1.wav").arg(i));
        if (!tool(QStringLiteral("sox"), sox + QStringList{wav, QStringLiteral("synth"), QStringLiteral("2"),
                                                           QStringLiteral("sine"), QString::number(500 + 100 * i),
                                                           QStringLiteral("pad"), QStringLiteral("0.5"),
                                                           QStringLiteral("0.5")})
            || !tool(QStringLiteral("ffmpeg"), quiet + QStringList{QStringLiteral("-i"), wav, QStringLiteral("-b:a"),
                                                                   QStringLiteral("128k"),
                                                                   path(QStringLiteral("short%1.mp3").arg(i))})) {
            return false;
        }
    }
    return true;
}

bool LibraryOnAirTest::goOnAir()
{
    if (m_window->setupStreamerWidget(m_studio) != 0) {
        return false;
    }
    auto* goLiveButton = m_window->findChild<QPushButton*>(QStringLiteral("goLiveButton"));
    if (!EngineTest::waitFor([goLiveButton] { return goLiveButton->isEnabled(); })) {
        return false;
    }
    goLiveButton->click();
    return EngineTest::waitFor([this] { return m_studio->isConnected(); }, kConnectTimeoutMs);
}

void LibraryOnAirTest::importAndScanLeaveTheBroadcastWhole()
{
    PlayerWindow* player = m_window->playerWindow();
    DeckWidget* deckA = nullptr;
    for (DeckWidget* deck : player->findChildren<DeckWidget*>()) {
        deckA = deck->getDeckIndex() == 0 ? deck : deckA;
    }
    QVERIFY(deckA);
    QVERIFY(deckA->loadTrack(path(QStringLiteral("deck.flac")), QStringLiteral("Tone"), QStringLiteral("Sox"),
                             QPixmap(), false, false, 0.0, 0.0));
    deckA->setOnAir(true);
    deckA->play();
    QVERIFY(deckA->isPlaying());
    QVERIFY(goOnAir());
    m_window->on_startRecordingButton_clicked();
    QCOMPARE(m_window->engine()->recordingStatus(), 1);

    const QString capture = path(QStringLiteral("capture.mp3"));
    const QString arrivals = path(QStringLiteral("arrivals.txt"));
    const QString stopFile = path(QStringLiteral("stop-listener"));
    QProcess listener;
    listener.start(QStringLiteral("/usr/bin/python3"),
                   {path(QStringLiteral("listener.py")),
                    QStringLiteral("http://127.0.0.1:%1%2")
                        .arg(m_icecast.intValue(QStringLiteral("ICECAST_PORT")))
                        .arg(kMount),
                    capture, arrivals, stopFile});
    QVERIFY(listener.waitForStarted());
    // A failed check leaves the listener to this.
    const auto stopListener = qScopeGuard([&listener] {
        listener.kill();
        listener.waitForFinished();
    });
    QVERIFY(EngineTest::waitFor([&] { return QFileInfo(arrivals).size() > 0; }, kConnectTimeoutMs));

    // Every turn of the event loop looks at the station: Connecting for any of them fails.
    // Its ticks tell the GUI thread's longest stall too, which the station's writes share.
    QStringList stationStates;
    QTimer watch;
    watch.setInterval(5);
    QElapsedTimer sinceTick;
    qint64 longestTickGapMs = 0;
    bool isWorking = false;
    QString stallEndedWith;
    connect(&watch, &QTimer::timeout, this, [&] {
        if (!m_studio->isConnected()) {
            stationStates << m_studio->statusText();
        }
        if (isWorking) {
            const qint64 gap = sinceTick.restart();
            if (gap > longestTickGapMs) {
                longestTickGapMs = gap;
                stallEndedWith = m_window->playerWindow()->statusBar()->currentMessage();
            }
        }
    });
    watch.start();
    const double baselineStart = now();
    QTest::qWait(kBaselineMs);

    QSignalSpy status(player->statusBar(), &QStatusBar::messageChanged);
    const QString week = path(QStringLiteral("week"));
    PlayerWindow::setImportFolderPrompt([week](QWidget*, const QString&, const QString&) { return week; });
    auto* importFolder = player->findChild<QAction*>(QStringLiteral("importFolderAction"));
    QVERIFY(importFolder);
    const double importStart = now();
    isWorking = true;
    sinceTick.start();
    importFolder->trigger();
    auto* dialog = player->findChild<QProgressDialog*>(QStringLiteral("importProgressDialog"));
    QVERIFY(dialog && dialog->isVisible());
    QString lastLabel;
    connect(dialog->findChild<QProgressBar*>(), &QProgressBar::valueChanged, this,
            [&lastLabel, dialog](int value) {
                if (value == kImportCount) {
                    lastLabel = dialog->labelText();
                }
            });

    const QString firstScan = QStringLiteral("Scanning metadata for %1 track(s)…").arg(kImportCount);
    QVERIFY2(EngineTest::waitFor([&] { return statusLines(status).contains(firstScan); }, kLibraryWorkTimeoutMs),
             qPrintable(statusLines(status).join(QLatin1Char('\n'))));
    QVERIFY2(lastLabel.startsWith(QStringLiteral("Importing 40 of 40\n")), qPrintable(lastLabel));
    QVERIFY(statusLines(status).contains(QStringLiteral("Imported 40 file(s).")));
    QCOMPARE(sqlite(QStringLiteral("SELECT count(*) FROM tracks")), QStringLiteral("40"));

    // The last two tracks, each the last file of its worker, break under the running scan.
    const QStringList stored = sqlite(QStringLiteral("SELECT file_hash || ' ' || extension FROM tracks ORDER BY uid "
                                                     "DESC LIMIT 2"))
                                   .split(QLatin1Char('\n'));
    QCOMPARE(int(stored.size()), 2);
    const auto storedPath = [](const QString& hashAndExtension) {
        const QStringList parts = hashAndExtension.split(QLatin1Char(' '));
        return LibraryManager::instance()->getTrackFilePath(parts.value(0), parts.value(1));
    };
    QVERIFY(QFile::exists(storedPath(stored.at(0))));
    QVERIFY(RavixTest::writeFile(storedPath(stored.at(0)), "not audio at all\n"));
    QVERIFY(QFile::remove(storedPath(stored.at(1))));

    // A second, short import while the scan is at work; it stops the scan and its end starts
    // the scan again for every track still without a length. The scan's own lines wait behind
    // the import's summary, so its threads tell that it runs.
    QVERIFY(EngineTest::waitFor(
        [player] {
            const QList<QThread*> threads = player->findChildren<QThread*>();
            return std::any_of(threads.cbegin(), threads.cend(), [](QThread* thread) { return thread->isRunning(); });
        },
        kLibraryWorkTimeoutMs));
    player->importFiles({path(QStringLiteral("short0.mp3")), path(QStringLiteral("short1.mp3")),
                         path(QStringLiteral("short2.mp3"))});
    QVERIFY2(EngineTest::waitFor([&] { return statusLines(status).contains(kComplete); }, kLibraryWorkTimeoutMs),
             qPrintable(statusLines(status).join(QLatin1Char('\n'))));
    const double scanEnd = now();
    isWorking = false;
    QVERIFY(EngineTest::waitFor([player] { return player->findChildren<QThread*>().isEmpty(); }));
    QTest::qWait(2000);

    const QStringList lines = statusLines(status);
    QCOMPARE(lines.count(kComplete), 1);
    const qsizetype importedShort = lines.indexOf(QStringLiteral("Imported 3 file(s)."));
    QVERIFY2(importedShort > lines.indexOf(firstScan), qPrintable(lines.join(QLatin1Char('\n'))));
    // The restarted scan reads the three new tracks, the two broken ones and what the stopped
    // scan had not reached; its own first line waits behind the short import's summary and gives
    // way to the scan's later lines, so its work shows in the end line here and in the lengths
    // the library holds below.
    QVERIFY2(lines.indexOf(kComplete) > importedShort, qPrintable(lines.join(QLatin1Char('\n'))));

    watch.stop();
    QVERIFY(RavixTest::writeFile(stopFile, QByteArray()));
    QVERIFY(EngineTest::waitFor([&] { return listener.state() == QProcess::NotRunning; }, kConnectTimeoutMs));
    m_window->on_stopRecordingButton_clicked();
    QVERIFY(EngineTest::waitFor([this] { return m_window->engine()->recordingStatus() == 0; }));
    QCOMPARE(stationStates, QStringList());
    QVERIFY(m_studio->isConnected());

    QCOMPARE(sqlite(QStringLiteral("SELECT count(*) FROM tracks")), QStringLiteral("43"));
    // Every readable track: length, codec, rate, the second of silence at each end, a cover on
    // every fourth of the week's files; the two broken ones gave nothing.
    QCOMPARE(sqlite(QStringLiteral("SELECT count(*) FROM tracks WHERE title LIKE 'Week %' AND duration > 175 AND "
                                   "codec <> '' AND sample_rate = 48000 AND channels = 2 AND silence_start_end "
                                   "BETWEEN 0.5 AND 1.5 AND silence_end_start BETWEEN 175 AND 180")),
             QStringLiteral("38"));
    QCOMPARE(sqlite(QStringLiteral("SELECT count(*) FROM tracks WHERE has_cover = 1")),
             QString::number(kImportCount / 4));
    QCOMPARE(sqlite(QStringLiteral("SELECT count(*) FROM tracks WHERE duration <= 0")), QStringLiteral("2"));
    QCOMPARE(sqlite(QStringLiteral("SELECT count(*) FROM tracks WHERE duration BETWEEN 2.5 AND 3.5 AND codec <> ''")),
             QStringLiteral("3"));

    // The tone, unbroken from the first to the last 50 ms of the recording and of the capture.
    const QString recording = path(QStringLiteral("recordings/onair.wav"));
    for (const QString& file : {recording, capture}) {
        const Levels levels = levelsOf(path(QStringLiteral("levels.py")), file);
        const QString text = QStringLiteral("%1: quietest %2 dBFS, %3 quiet windows, %4 Hz over %5 s")
                                 .arg(QFileInfo(file).fileName())
                                 .arg(levels.quietestDb)
                                 .arg(levels.quietWindows)
                                 .arg(levels.frequencyHz)
                                 .arg(levels.seconds);
        qInfo("%s", qPrintable(text));
        QVERIFY2(levels.quietWindows == 0, qPrintable(text));
        QVERIFY2(qAbs(levels.frequencyHz - 440.0) < 5.0, qPrintable(text));
        QVERIFY2(levels.seconds > scanEnd - importStart, qPrintable(text));
    }

    // Printed, not enforced: the listener's longest wait for data during the library work
    // against the same before it; the target is at most 2.
    const double before = longestGap(arrivals, baselineStart, importStart);
    const double during = longestGap(arrivals, importStart, scanEnd);
    qInfo("listener's longest gap: %.3f s over %.0f s of library work, %.3f s over %.0f s before; ratio %.2f "
          "(target at most 2)",
          during, scanEnd - importStart, before, importStart - baselineStart, before > 0 ? during / before : 0.0);
    qInfo("longest stall of the GUI thread during the library work: %lld ms, the player's status after it \"%s\"",
          static_cast<long long>(longestTickGapMs), qPrintable(stallEndedWith));
}

RAVIX_TEST_MAIN(LibraryOnAirTest)
#include "LibraryOnAirTest.moc"
