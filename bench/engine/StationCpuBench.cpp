// What one live station costs the whole RAVIX process, against two lean tools doing the same
// job in the same run: from one JACK source (a 60 s programme-like file made by sox and played
// by sndfile-jackplay) to the same icecast2, MP3 CBR 128 kbit/s, 48 kHz stereo, each on its own
// mount, all three at once:
//   - RAVIX: this program with --ravix, one main window shown on the X display of the tests'
//     Xvfb (meters and clocks painting, listener polling at its default interval) whose
//     input 1 is the JACK server's device, through the graph and the station's encoder to
//     icecast2, as a broadcaster runs it;
//   - ffmpeg -f jack ... -c:a libmp3lame -b:a 128k -compression_level <q> -f mp3 icecast://...;
//   - darkice with device = jack, its configuration written here;
// each of the three reads the player and the device's capture ports, as RAVIX's input does.
// The LAME quality is the same on all sides: the MP3 record's quality q, ffmpeg's
// -compression_level q, and darkice's quality 1 - (q + 0.5) / 10, which darkice turns into
// LAME quality q (it logs "set lame quality", printed below).
// CPU is user + system time of each whole process from /proc/<pid>/stat, over the same
// measured seconds after a warm-up, per second of audio. Prints the median ratios RAVIX /
// ffmpeg and RAVIX / darkice with their spread, RAVIX's CPU per second of audio per thread
// (processing, encoder, GUI, device, others; median over the runs) with the device thread (JACK's
// process thread, "RAVIX JACK") beside ffmpeg's JACK thread, the load average, and
// the target: RAVIX at most 1.0 times the cheaper peer. Beside them, on the same display, a bare
// Qt window (this program with --bare-window) repaints one level bar at every display update
// of a meter (50 ms) and nothing else; its GUI thread's CPU is printed beside RAVIX's GUI
// thread and its target of 2 ms per second of audio, as what Qt itself takes on this machine
// for the least a window with one live meter paints. Needs RAVIX_ICECAST_ENV (icecast2's
// service.env), RAVIX_JACK_DUPLEX_SERVER (the JACK server of the tests' fixture) and
// RAVIX_XVFB_DISPLAY_FILE (the display of the tests' Xvfb); --stream-seconds=N (default 20)
// and --runs=N (default 5) set the measurement. A second case runs the same with RAVIX's window
// minimised, as a broadcaster leaves it on a busy desktop, against the same peers; its target
// is 0.9 times the cheaper peer. The processing thread's target is 2.5 ms per second of audio,
// read from the scheduler's count in both cases, the GUI thread's 1.1 times the bare window's
// in the same runs.

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <vector>

#include <unistd.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QPainter>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <benchmark/benchmark.h>

#include "BenchProcesses.h"
#include "../support/BenchSummary.h"
#include "../support/SharedIcecast.h"
#include "core/CommandLineArgs.h"
#include "core/SettingsManager.h"
#include "ui/main/MainWindow.h"
#include "ui/widgets/StreamerWidget.h"

namespace {

using BenchProcesses::loadAverage;
using BenchProcesses::readFile;
using BenchProcesses::waitForLine;
using Summary = BenchSummary::Spread;

constexpr int kLameQuality = 3;
constexpr int kBitRateKbps = 128;
constexpr int kSampleRate = 48000;
constexpr int kWarmUpMs = 3000;
constexpr int kStartTimeoutMs = 30000;
constexpr int kPortTimeoutMs = 10000;
constexpr double kTargetRatio = 1.0;
constexpr double kMinimisedTargetRatio = 0.9;
constexpr double kProcessingTargetMsPerSecond = 2.5;
constexpr double kGuiTargetOfBareWindow = 1.1;
// A meter's display update paces its repaints.
constexpr int kDisplayUpdateMs = 50;
const QString kJackDevice = QStringLiteral("[JACK Audio Connection Kit] system");
// The JACK client that device stands for.
const QString kDeviceClient = QStringLiteral("system");
const QString kFfmpegClient = QStringLiteral("rvxbench_ffmpeg");
const QString kDarkiceClient = QStringLiteral("rvxbench_darkice");
const QString kPlayerClient = QStringLiteral("jackplay");
const char* const kLiveLine = "RAVIX-STATION-LIVE";
const char* const kShownLine = "BARE-WINDOW-SHOWN";

int g_streamSeconds = 20;
int g_runs = 5;
QString g_self;
QString g_workDir;
QString g_programme;
QMap<QString, QString> g_server;
QString g_darkiceLameQuality;

// How RAVIX's window is left while it streams.
enum class WindowState { Shown, Minimised };

// What each case measured: the whole-process ratios and RAVIX's threads by role, ms of CPU
// per second of audio, one entry per run.
struct CaseFigures {
    std::vector<double> ffmpegRatios;
    std::vector<double> darkiceRatios;
    QMap<QString, std::vector<double>> roleMsPerSecond;
    // The processing thread from the scheduler's nanosecond count: a few ms per second, where
    // the stat file's 10 ms ticks give only whole ms.
    std::vector<double> processingRunMsPerSecond;
};
CaseFigures g_shown;
CaseFigures g_minimised;
// RAVIX's JACK process thread and ffmpeg's, ms of CPU per second of audio from the
// scheduler's nanosecond count, one entry per run.
std::vector<double> g_ravixJackMsPerSecond;
std::vector<double> g_ffmpegJackMsPerSecond;
// RAVIX's threads in the last run by name, ms of CPU per second of audio.
QMap<QString, double> g_ravixThreadMsPerSecond;
// The one-minute load average at the start and end of each run.
std::vector<double> g_loadAverages;
// The bare Qt window's GUI thread, ms of CPU per second of audio, one entry per run.
std::vector<double> g_bareWindowMsPerSecond;

// Music-like: a slow two-note pad with tremolo, plucked notes twice a second and a little pink
// noise, so the encoder meets changing spectra rather than a steady tone.
bool makeProgramme(const QString& path)
{
    return BenchProcesses::run(
        {QStringLiteral("sox"), QStringLiteral("-m"),
         QStringLiteral("|sox -n -r 48000 -c 2 -p synth 60 sine 220 sine 277 tremolo 0.5 60 vol 0.25"),
         QStringLiteral("|sox -n -r 48000 -c 2 -p synth 0.5 pluck A3 pluck E4 repeat 119 vol 0.6"),
         QStringLiteral("|sox -n -r 48000 -c 2 -p synth 60 pinknoise pinknoise vol 0.08"), QStringLiteral("-b"),
         QStringLiteral("16"), path},
        nullptr, 60000);
}

// Whether the window's native window reaches the given exposure within the start timeout,
// events running meanwhile.
bool waitForWindow(QWidget& window, bool isExposed)
{
    const QDeadlineTimer deadline(kStartTimeoutMs);
    while (!deadline.hasExpired()) {
        const QWindow* handle = window.windowHandle();
        if (handle != nullptr && handle->isExposed() == isExposed) {
            return true;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(10);
    }
    return false;
}

// --ravix PORT PASSWORD MOUNT [minimised]: one main window live with one MP3 station until it
// is ended, shown, or minimised once it is on screen.
int runRavix(int argc, char** argv)
{
    if (argc != 5 && argc != 6) {
        return 2;
    }
    const bool isMinimised = argc == 6 && std::strcmp(argv[5], "minimised") == 0;
    QApplication app(argc, argv);
    SettingsManager* settings = SettingsManager::instance();
    settings->init(QString());
    settings->setDefaultSettings();
    settings->audioSettings.sampleRate = kSampleRate;
    settings->audioSettings.globalAudioBufferDuration = 0.05;
    settings->audioSettings.input1.deviceName = kJackDevice;
    settings->servers.clear();
    SettingsManager::ServerSettings server;
    server.name = QStringLiteral("bench");
    server.address = QStringLiteral("127.0.0.1");
    server.port = quint32(QByteArray(argv[2]).toInt());
    server.user = QStringLiteral("source");
    server.password = QString::fromLocal8Bit(argv[3]);
    server.mountpoint = QString::fromLocal8Bit(argv[4]);
    server.serverType = 1;
    settings->servers.append(server);
    settings->encoders.clear();
    SettingsManager::EncoderSettings encoder;
    encoder.name = QStringLiteral("MP3 bench");
    encoder.codec = 0;
    encoder.mp3.bitRate = kBitRateKbps;
    encoder.mp3.sampleRate = kSampleRate;
    encoder.mp3.encodingMode = 0;
    encoder.mp3.quality = kLameQuality;
    settings->encoders.append(encoder);
    settings->stations.clear();
    settings->stations.append({QStringLiteral("Bench"), QStringLiteral("bench"), QStringLiteral("MP3 bench"), true, 0});
    settings->saveToFile();

    static const CommandLineArgs args;
    MainWindow window(args);
    window.show();
    // The window manager drops an iconic request made before the window is mapped (the window
    // shows itself while it is built), so the window is minimised as an operator does it: once
    // it is on screen, and only counted as minimised once it is no longer exposed.
    if (!waitForWindow(window, true)) {
        std::fprintf(stderr, "RAVIX's window was not exposed within %d ms\n", kStartTimeoutMs);
        return 1;
    }
    window.on_goLiveButton_clicked();
    if (isMinimised) {
        window.showMinimized();
        if (!waitForWindow(window, false) || !window.isMinimized()) {
            std::fprintf(stderr, "RAVIX's window did not minimise within %d ms\n", kStartTimeoutMs);
            return 1;
        }
    }
    auto* table = window.findChild<QTableWidget*>(QStringLiteral("streamerTable"));
    auto* station = table != nullptr ? qobject_cast<StreamerWidget*>(table->cellWidget(0, 0)) : nullptr;
    if (station == nullptr) {
        return 1;
    }
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &app, [station, &watch] {
        if (station->isConnected()) {
            std::printf("%s\n", kLiveLine);
            std::fflush(stdout);
            watch.stop();
        }
    });
    watch.start(50);
    return app.exec();
}

// A level bar as plain Qt paints it: its background and the bar up to the level, opaque.
class LevelBar : public QWidget
{
public:
    explicit LevelBar(QWidget* parent = nullptr)
        : QWidget(parent)
    {
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

    void setLevel(int level)
    {
        m_level = level;
        update();
    }

    bool isPainted() const { return m_isPainted; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::darkGray);
        painter.fillRect(0, height() - m_level, width(), m_level, Qt::green);
        m_isPainted = true;
    }

private:
    int m_level = 0;
    bool m_isPainted = false;
};

// --bare-window: an 800 x 600 window with one level bar whose level changes at every display
// update, so that it repaints at a live meter's pace, until it is ended.
int runBareWindow(int argc, char** argv)
{
    constexpr int kBarWidth = 16;
    constexpr int kBarHeight = 300;
    QApplication app(argc, argv);
    QWidget window;
    window.resize(800, 600);
    auto* bar = new LevelBar(&window);
    bar->setGeometry(20, 20, kBarWidth, kBarHeight);
    window.show();
    int tick = 0;
    bool isAnnounced = false;
    QTimer display;
    display.setTimerType(Qt::PreciseTimer);
    QObject::connect(&display, &QTimer::timeout, &app, [bar, &tick, &isAnnounced] {
        ++tick;
        bar->setLevel((tick * 37) % kBarHeight + 1);
        if (!isAnnounced && bar->isPainted()) {
            isAnnounced = true;
            std::printf("%s\n", kShownLine);
            std::fflush(stdout);
        }
    });
    display.start(kDisplayUpdateMs);
    return app.exec();
}

QString writeDarkiceConfig(const QString& mount)
{
    const QString path = QDir(g_workDir).filePath(QStringLiteral("darkice.cfg"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return QString();
    }
    // darkice's quality 0.0-1.0 becomes LAME's 9-0 by truncation; the half step lands on q.
    const double quality = 1.0 - (kLameQuality + 0.5) / 10.0;
    const QString text =
        QStringLiteral("[general]\nduration = 0\nbufferSecs = 1\nreconnect = no\n\n"
                       "[input]\ndevice = jack\njackClientName = %1\nsampleRate = %2\nbitsPerSample = 16\nchannel = 2\n\n"
                       "[icecast2-0]\nbitrateMode = cbr\nformat = mp3\nbitrate = %3\nquality = %4\nsampleRate = %2\n"
                       "channel = 2\nserver = 127.0.0.1\nport = %5\npassword = %6\nmountPoint = %7\n")
            .arg(kDarkiceClient)
            .arg(kSampleRate)
            .arg(kBitRateKbps)
            .arg(quality, 0, 'f', 2)
            .arg(g_server.value(QStringLiteral("ICECAST_PORT")), g_server.value(QStringLiteral("ICECAST_SOURCE_PASSWORD")),
                 mount);
    file.write(text.toUtf8());
    return path;
}

// The key of the process's main thread among threadCpuSeconds' keys, or empty.
QString mainThreadKey(const QMap<QString, double>& threads, pid_t pid)
{
    const QString suffix = QStringLiteral(" (%1)").arg(pid);
    for (auto it = threads.cbegin(); it != threads.cend(); ++it) {
        if (it.key().endsWith(suffix)) {
            return it.key();
        }
    }
    return QString();
}

// The role of one of RAVIX's threads, from its name and id: the main thread is the GUI
// thread, the station's encoder thread carries the encoder's name, and JACK's process thread,
// which runs the device callbacks, is named by the program's JACK client.
QString threadRole(const QString& key, pid_t pid)
{
    if (key.endsWith(QStringLiteral(" (%1)").arg(pid))) {
        return QStringLiteral("GUI");
    }
    if (key.startsWith(QLatin1String("Audio Processor"))) {
        return QStringLiteral("processing");
    }
    if (key.startsWith(QLatin1String("MP3 bench"))) {
        return QStringLiteral("encoder");
    }
    if (key.startsWith(QLatin1String("RAVIX JACK"))) {
        return QStringLiteral("device");
    }
    return QStringLiteral("others");
}

// Seconds on the CPU of each thread of the process, keyed as threadCpuSeconds keys them, from
// the scheduler's own count in nanoseconds: the two JACK threads compared below take a few
// milliseconds per second, near the 10 ms ticks of the stat file's figures.
QMap<QString, double> threadRunSeconds(pid_t pid)
{
    QMap<QString, double> threads;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString name = readFile(tasks.filePath(tid + QStringLiteral("/comm"))).trimmed();
        bool isNumber = false;
        const double nanoseconds =
            readFile(tasks.filePath(tid + QStringLiteral("/schedstat"))).section(QLatin1Char(' '), 0, 0).toDouble(&isNumber);
        if (isNumber) {
            threads.insert(QStringLiteral("%1 (%2)").arg(name, tid), nanoseconds / 1e9);
        }
    }
    return threads;
}

// ms of CPU per second of audio of the thread whose name starts with prefix, or of the busiest
// thread besides the main one when prefix is empty: ffmpeg's JACK process thread, since
// libjack's threads keep the process's name, ffmpeg encodes on its main thread, and of
// libjack's two threads the process thread is the one that works.
double threadMsPerSecond(const QMap<QString, double>& start, const QMap<QString, double>& end, pid_t pid,
                         const QString& prefix)
{
    const QString mainKey = mainThreadKey(end, pid);
    double found = 0.0;
    for (auto it = end.cbegin(); it != end.cend(); ++it) {
        const bool isCandidate = prefix.isEmpty() ? it.key() != mainKey : it.key().startsWith(prefix);
        if (isCandidate) {
            found = std::max(found, (it.value() - start.value(it.key(), 0.0)) * 1000 / g_streamSeconds);
        }
    }
    return found;
}

struct Run {
    pid_t ravix = 0;
    pid_t ffmpeg = 0;
    pid_t darkice = 0;
    pid_t player = 0;
    pid_t bareWindow = 0;

    ~Run()
    {
        for (pid_t pid : {player, ffmpeg, darkice, ravix, bareWindow}) {
            BenchProcesses::stop(pid);
        }
    }
};

void startPeers(Run& run, const QString& port, const QString& password)
{
    run.ffmpeg = BenchProcesses::spawn(
        {QStringLiteral("ffmpeg"), QStringLiteral("-nostdin"), QStringLiteral("-loglevel"), QStringLiteral("error"),
         QStringLiteral("-f"), QStringLiteral("jack"), QStringLiteral("-i"), kFfmpegClient, QStringLiteral("-c:a"),
         QStringLiteral("libmp3lame"), QStringLiteral("-b:a"), QStringLiteral("%1k").arg(kBitRateKbps),
         QStringLiteral("-compression_level"), QString::number(kLameQuality), QStringLiteral("-content_type"),
         QStringLiteral("audio/mpeg"), QStringLiteral("-f"), QStringLiteral("mp3"),
         QStringLiteral("icecast://source:%1@127.0.0.1:%2/bench-ffmpeg").arg(password, port)},
        QDir(g_workDir).filePath(QStringLiteral("ffmpeg.log")));
    run.darkice = BenchProcesses::spawn(
        {QStringLiteral("darkice"), QStringLiteral("-v"), QStringLiteral("5"), QStringLiteral("-c"),
         writeDarkiceConfig(QStringLiteral("bench-darkice"))},
        QDir(g_workDir).filePath(QStringLiteral("darkice.log")));
}

// The work folder goes with the run, so what the peers said is printed here. A peer found
// ended has been reaped: its id is dropped, so that no later stop signals a reused id.
void reportPeerFailure(Run& run, int attempt)
{
    const bool isFfmpegRunning = BenchProcesses::isRunning(run.ffmpeg);
    const bool isDarkiceRunning = BenchProcesses::isRunning(run.darkice);
    run.ffmpeg = isFfmpegRunning ? run.ffmpeg : 0;
    run.darkice = isDarkiceRunning ? run.darkice : 0;
    std::fprintf(stderr, "attempt %d: ffmpeg %s, darkice %s; JACK ports: %s\n", attempt,
                 isFfmpegRunning ? "running" : "ended", isDarkiceRunning ? "running" : "ended",
                 qPrintable(BenchProcesses::jackPorts().join(QLatin1Char(' '))));
    for (const QString& name : {QStringLiteral("ffmpeg.log"), QStringLiteral("darkice.log")}) {
        std::fprintf(stderr, "--- %s (end)\n%s\n", qPrintable(name),
                     qPrintable(readFile(QDir(g_workDir).filePath(name)).right(2000)));
    }
}

void BM_StationCpuPerAudioSecond(benchmark::State& state)
{
    const QString port = g_server.value(QStringLiteral("ICECAST_PORT"));
    const QString password = g_server.value(QStringLiteral("ICECAST_SOURCE_PASSWORD"));
    const WindowState windowState = state.range(0) == 0 ? WindowState::Shown : WindowState::Minimised;
    CaseFigures& figures = windowState == WindowState::Shown ? g_shown : g_minimised;
    for (auto _ : state) {
        Run run;
        const QString ravixLog = QDir(g_workDir).filePath(QStringLiteral("ravix.log"));
        const QString darkiceLog = QDir(g_workDir).filePath(QStringLiteral("darkice.log"));
        QFile::remove(ravixLog);
        QFile::remove(darkiceLog);
        QStringList ravixArguments = {g_self, QStringLiteral("--ravix"), port, password, QStringLiteral("/bench-ravix")};
        if (windowState == WindowState::Minimised) {
            ravixArguments.append(QStringLiteral("minimised"));
        }
        run.ravix = BenchProcesses::spawn(ravixArguments, ravixLog);
        if (run.ravix == 0 || !waitForLine(ravixLog, QString::fromLatin1(kLiveLine), kStartTimeoutMs)) {
            state.SkipWithError("RAVIX did not go live (see its log in the work folder)");
            return;
        }
        // The bare window is a reference only, for the shown window: a run without it still
        // measures RAVIX.
        const QString bareWindowLog = QDir(g_workDir).filePath(QStringLiteral("bare-window.log"));
        QFile::remove(bareWindowLog);
        if (windowState == WindowState::Shown) {
            run.bareWindow = BenchProcesses::spawn({g_self, QStringLiteral("--bare-window")}, bareWindowLog);
        }
        if (run.bareWindow != 0 && !waitForLine(bareWindowLog, QString::fromLatin1(kShownLine), kStartTimeoutMs)) {
            std::fprintf(stderr, "the bare Qt window did not show:\n%s\n",
                         qPrintable(readFile(bareWindowLog).right(2000)));
            BenchProcesses::stop(run.bareWindow);
            run.bareWindow = 0;
        }
        const QStringList ffmpegPorts = {kFfmpegClient + QStringLiteral(":input_1"), kFfmpegClient + QStringLiteral(":input_2")};
        const QStringList darkicePorts = {kDarkiceClient + QStringLiteral(":left"), kDarkiceClient + QStringLiteral(":right")};
        // A peer that loses a race with the server on a loaded machine ends at once (neither
        // reconnects); one more start tells that apart from a peer that cannot run here.
        bool arePeersUp = false;
        for (int attempt = 1; attempt <= 2 && !arePeersUp; ++attempt) {
            startPeers(run, port, password);
            arePeersUp = BenchProcesses::waitForJackPorts(ffmpegPorts + darkicePorts, kPortTimeoutMs);
            if (!arePeersUp) {
                reportPeerFailure(run, attempt);
                BenchProcesses::stop(run.ffmpeg);
                BenchProcesses::stop(run.darkice);
                run.ffmpeg = run.darkice = 0;
            }
        }
        if (!arePeersUp) {
            state.SkipWithError("ffmpeg or darkice did not register their JACK ports");
            return;
        }
        run.player = BenchProcesses::spawn({QStringLiteral("sndfile-jackplay"), QStringLiteral("-l"), QStringLiteral("0"),
                                            g_programme});
        const QStringList playerPorts = {kPlayerClient + QStringLiteral(":out_1"), kPlayerClient + QStringLiteral(":out_2")};
        // RAVIX joins its input to the device itself, so each of its ports has the device and the
        // player as sources, which libjack mixes into one buffer in the reading client's own
        // process thread. The peers get the same two sources, or their JACK threads would be
        // measured doing less than RAVIX's.
        const QStringList devicePorts = {kDeviceClient + QStringLiteral(":capture_1"),
                                         kDeviceClient + QStringLiteral(":capture_2")};
        const QStringList captures = BenchProcesses::ravixCapturePorts();
        if (!BenchProcesses::waitForJackPorts(playerPorts, kPortTimeoutMs) || captures.size() < 2) {
            state.SkipWithError("the player or RAVIX's capture ports are missing");
            return;
        }
        bool isJoined = true;
        const auto join = [&isJoined](const QString& from, const QString& to) {
            if (!BenchProcesses::jackConnect(from, to)) {
                std::fprintf(stderr, "jack_connect %s %s failed\n", qPrintable(from), qPrintable(to));
                isJoined = false;
            }
        };
        for (int channel = 0; channel < 2; ++channel) {
            for (const QString& destination : {captures.at(channel), ffmpegPorts.at(channel), darkicePorts.at(channel)}) {
                join(playerPorts.at(channel), destination);
            }
            for (const QString& destination : {ffmpegPorts.at(channel), darkicePorts.at(channel)}) {
                join(devicePorts.at(channel), destination);
            }
        }
        if (!isJoined) {
            state.SkipWithError("jack_connect failed");
            return;
        }

        QThread::msleep(kWarmUpMs);
        g_loadAverages.push_back(loadAverage());
        const double ravixStart = BenchProcesses::cpuSeconds(run.ravix);
        const double ffmpegStart = BenchProcesses::cpuSeconds(run.ffmpeg);
        const double darkiceStart = BenchProcesses::cpuSeconds(run.darkice);
        const QMap<QString, double> threadsStart = BenchProcesses::threadCpuSeconds(run.ravix);
        const QMap<QString, double> ravixRunStart = threadRunSeconds(run.ravix);
        const QMap<QString, double> ffmpegRunStart = threadRunSeconds(run.ffmpeg);
        const QMap<QString, double> bareStart =
            run.bareWindow != 0 ? BenchProcesses::threadCpuSeconds(run.bareWindow) : QMap<QString, double>();
        QThread::msleep(ulong(g_streamSeconds) * 1000);
        const QMap<QString, double> threadsEnd = BenchProcesses::threadCpuSeconds(run.ravix);
        const QMap<QString, double> ravixRunEnd = threadRunSeconds(run.ravix);
        const QMap<QString, double> ffmpegRunEnd = threadRunSeconds(run.ffmpeg);
        const QMap<QString, double> bareEnd =
            run.bareWindow != 0 ? BenchProcesses::threadCpuSeconds(run.bareWindow) : QMap<QString, double>();
        // A window that ended during the seconds measured counted only part of them; it has
        // been reaped, so its id is dropped.
        if (run.bareWindow != 0 && !BenchProcesses::isRunning(run.bareWindow)) {
            std::fprintf(stderr, "the bare Qt window ended during the measurement:\n%s\n",
                         qPrintable(readFile(bareWindowLog).right(2000)));
            run.bareWindow = 0;
        }
        const QString bareGui = run.bareWindow != 0 ? mainThreadKey(bareEnd, run.bareWindow) : QString();
        if (!bareGui.isEmpty() && bareStart.contains(bareGui)) {
            const double seconds = bareEnd.value(bareGui) - bareStart.value(bareGui);
            g_bareWindowMsPerSecond.push_back(seconds * 1000 / g_streamSeconds);
        }
        g_loadAverages.push_back(loadAverage());
        if (windowState == WindowState::Shown) {
            g_ravixThreadMsPerSecond.clear();
        }
        QMap<QString, double> roles;
        for (const char* role : {"processing", "encoder", "GUI", "device", "others"}) {
            roles.insert(QString::fromLatin1(role), 0.0);
        }
        for (auto it = threadsEnd.cbegin(); it != threadsEnd.cend(); ++it) {
            const double ms = (it.value() - threadsStart.value(it.key(), 0.0)) * 1000 / g_streamSeconds;
            if (windowState == WindowState::Shown) {
                g_ravixThreadMsPerSecond.insert(it.key(), ms);
            }
            roles[threadRole(it.key(), run.ravix)] += ms;
        }
        if (windowState == WindowState::Shown) {
            g_ravixJackMsPerSecond.push_back(
                threadMsPerSecond(ravixRunStart, ravixRunEnd, run.ravix, QStringLiteral("RAVIX JACK")));
            g_ffmpegJackMsPerSecond.push_back(threadMsPerSecond(ffmpegRunStart, ffmpegRunEnd, run.ffmpeg, QString()));
        }
        for (auto it = roles.cbegin(); it != roles.cend(); ++it) {
            figures.roleMsPerSecond[it.key()].push_back(it.value());
        }
        figures.processingRunMsPerSecond.push_back(
            threadMsPerSecond(ravixRunStart, ravixRunEnd, run.ravix, QStringLiteral("Audio Processor")));
        const double ravix = BenchProcesses::cpuSeconds(run.ravix) - ravixStart;
        const double ffmpeg = BenchProcesses::cpuSeconds(run.ffmpeg) - ffmpegStart;
        const double darkice = BenchProcesses::cpuSeconds(run.darkice) - darkiceStart;
        if (ravixStart < 0 || ffmpegStart < 0 || darkiceStart < 0 || ravix < 0 || ffmpeg <= 0 || darkice <= 0) {
            state.SkipWithError("a process ended during the measurement");
            return;
        }
        const QRegularExpressionMatch quality =
            QRegularExpression(QStringLiteral("set lame quality (\\d+)")).match(readFile(darkiceLog));
        g_darkiceLameQuality = quality.hasMatch() ? quality.captured(1) : QStringLiteral("not logged");
        state.counters["ravix_cpu_ms_per_s"] = ravix * 1000 / g_streamSeconds;
        state.counters["ffmpeg_cpu_ms_per_s"] = ffmpeg * 1000 / g_streamSeconds;
        state.counters["darkice_cpu_ms_per_s"] = darkice * 1000 / g_streamSeconds;
        figures.ffmpegRatios.push_back(ravix / ffmpeg);
        figures.darkiceRatios.push_back(ravix / darkice);
    }
}

void printRoles(const CaseFigures& figures)
{
    std::printf("  RAVIX's CPU per second of audio by thread (ms, median and spread over the runs):\n");
    for (auto it = figures.roleMsPerSecond.cbegin(); it != figures.roleMsPerSecond.cend(); ++it) {
        const Summary role = BenchSummary::spread(it.value());
        std::printf("    %-12s %6.1f  (%.1f..%.1f)\n", qPrintable(it.key()), role.median, role.low, role.high);
    }
}

void printProcessing(const CaseFigures& figures)
{
    const Summary processing = BenchSummary::spread(figures.processingRunMsPerSecond);
    std::printf("  processing thread from the scheduler's count: %.2f ms per second of audio (%.2f..%.2f); target: at "
                "most %.1f ms\n",
                processing.median, processing.low, processing.high, kProcessingTargetMsPerSecond);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--ravix") == 0) {
        return runRavix(argc, argv);
    }
    if (argc > 1 && std::strcmp(argv[1], "--bare-window") == 0) {
        return runBareWindow(argc, argv);
    }
    std::vector<char*> arguments = BenchProcesses::takeRunOptions(argc, argv, &g_streamSeconds, &g_runs);
    int count = int(arguments.size());
    QCoreApplication app(count, arguments.data());
    g_self = QCoreApplication::applicationFilePath();
    g_server = BenchSupport::sharedIcecast();
    QTemporaryDir dir;
    g_workDir = dir.path();
    if (!BenchProcesses::prepareChildren(g_workDir, g_server)) {
        return 1;
    }
    g_programme = dir.filePath(QStringLiteral("programme.wav"));
    if (!dir.isValid() || !makeProgramme(g_programme)) {
        std::fprintf(stderr, "cannot make the programme with sox\n");
        return 1;
    }
    benchmark::RegisterBenchmark("StationCpuPerAudioSecond", BM_StationCpuPerAudioSecond)
        ->ArgName("minimised")
        ->Arg(0)
        ->Arg(1)
        ->Iterations(1)
        ->Repetitions(g_runs)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::Initialize(&count, arguments.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_shown.ffmpegRatios.empty()) {
        std::printf("CPU RAVIX / peers: not measured (work folder %s)\n", qPrintable(g_workDir));
        return 1;
    }
    const Summary ffmpeg = BenchSummary::spread(g_shown.ffmpegRatios);
    const Summary darkice = BenchSummary::spread(g_shown.darkiceRatios);
    const Summary load = BenchSummary::spread(g_loadAverages);
    std::printf("Whole-process CPU per second of audio, one live MP3 128 kbit/s station from JACK to icecast2, all "
                "three at once, RAVIX's main window shown on Xvfb with listener polling at its default (%d s each, "
                "%zu runs, LAME quality %d; darkice's LAME quality: %s; load average %.1f, %.1f..%.1f)\n",
                g_streamSeconds, g_shown.ffmpegRatios.size(), kLameQuality, qPrintable(g_darkiceLameQuality), load.median,
                load.low, load.high);
    std::printf("  RAVIX / ffmpeg:  median %.3f, spread %.3f..%.3f\n", ffmpeg.median, ffmpeg.low, ffmpeg.high);
    std::printf("  RAVIX / darkice: median %.3f, spread %.3f..%.3f\n", darkice.median, darkice.low, darkice.high);
    std::printf("  target: at most %.1f times the cheaper peer (now %.3f)\n", kTargetRatio,
                std::max(ffmpeg.median, darkice.median));
    printRoles(g_shown);
    printProcessing(g_shown);
    const Summary device = BenchSummary::spread(g_ravixJackMsPerSecond);
    const Summary ffmpegJack = BenchSummary::spread(g_ffmpegJackMsPerSecond);
    std::printf("  device thread (JACK's process thread, \"RAVIX JACK\"), from the scheduler's count: %.2f ms "
                "(%.2f..%.2f); ffmpeg's JACK thread: %.2f ms (%.2f..%.2f)\n",
                device.median, device.low, device.high, ffmpegJack.median, ffmpegJack.low, ffmpegJack.high);
    std::printf("  device thread target: at most ffmpeg's JACK thread (now %.2f times it)\n",
                ffmpegJack.median > 0 ? device.median / ffmpegJack.median : 0.0);
    const Summary gui = BenchSummary::spread(g_shown.roleMsPerSecond.value(QStringLiteral("GUI")));
    if (g_bareWindowMsPerSecond.empty()) {
        std::printf("  bare Qt window repainting one level bar every %d ms: not measured\n", kDisplayUpdateMs);
    } else {
        const Summary bare = BenchSummary::spread(g_bareWindowMsPerSecond);
        std::printf("  bare Qt window repainting one level bar every %d ms, same display and runs: GUI thread %.1f ms "
                    "(%.1f..%.1f)",
                    kDisplayUpdateMs, bare.median, bare.low, bare.high);
        if (bare.median > 0) {
            std::printf("; RAVIX's GUI thread / it: %.2f", gui.median / bare.median);
        }
        std::printf("\n  GUI thread target: at most %.1f times the bare window's\n", kGuiTargetOfBareWindow);
    }
    std::printf("  RAVIX's threads in the last run (CPU ms per second of audio, 1 ms and more):\n");
    for (auto it = g_ravixThreadMsPerSecond.cbegin(); it != g_ravixThreadMsPerSecond.cend(); ++it) {
        if (it.value() >= 1.0) {
            std::printf("    %-40s %6.1f\n", qPrintable(it.key()), it.value());
        }
    }
    if (g_minimised.ffmpegRatios.empty()) {
        std::printf("The same with RAVIX's window minimised: not measured\n");
        return 0;
    }
    const Summary minimisedFfmpeg = BenchSummary::spread(g_minimised.ffmpegRatios);
    const Summary minimisedDarkice = BenchSummary::spread(g_minimised.darkiceRatios);
    std::printf("The same with RAVIX's window minimised (%zu runs, no bare window beside it):\n",
                g_minimised.ffmpegRatios.size());
    std::printf("  RAVIX / ffmpeg:  median %.3f, spread %.3f..%.3f\n", minimisedFfmpeg.median, minimisedFfmpeg.low,
                minimisedFfmpeg.high);
    std::printf("  RAVIX / darkice: median %.3f, spread %.3f..%.3f\n", minimisedDarkice.median, minimisedDarkice.low,
                minimisedDarkice.high);
    std::printf("  target: at most %.1f times the cheaper peer (now %.3f)\n", kMinimisedTargetRatio,
                std::max(minimisedFfmpeg.median, minimisedDarkice.median));
    printRoles(g_minimised);
    printProcessing(g_minimised);
    return 0;
}
