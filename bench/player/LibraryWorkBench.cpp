// Library work and the GUI thread, in one run:
// - Restart stall: the longest time the GUI thread spends in PlayerWindow::startMetadataScan
//   (with its stop of the running scan) over ten restarts, at random moments, of a scan over
//   three-minute MP3 files with a cover, against the bare per-file work of one such file
//   (APFileSourceNode::openFile with its cover and WaveformAnalyzer::detectSilence) timed on
//   one thread in the same run. Prints the median and spread of stall / bare over the restarts;
//   target at most 0.1 (a stop that waits for the workers gives about 1). Beside it the
//   longest gap of a 10 ms heartbeat timer on the GUI thread over the whole scan run.
// - Import beside the GUI: short WAV files imported through the player window (progress
//   dialog, progress handler, end handler with its reload; the scan kept out) against the bare
//   ImportWorker over the same files into another empty library, the two sides alternating
//   (3 pairs unless --benchmark_repetitions says otherwise). Prints the median ratio of wall
//   times, target at most 1.2, and the longest heartbeat gap during the window's imports.
// - Scan throughput: the player window's whole metadata scan (tags, cover, technical figures
//   and the silence analysis, on its worker threads) over 100 three-minute MP3 files, from
//   loadLibrary to "Metadata scan complete.", against a plain loop of ffprobe over the same
//   files (format and streams), both in the same run. Printed for information.
// --tracks, --restarts, --import-files and --scan-files shrink the work for the smoke run.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>

#include "../support/BenchSummary.h"
#include "audio/devices/APFileSourceNode.h"
#include "library/ImportWorker.h"
#include "library/LibraryManager.h"
#include "player/PlayerWindow.h"
#include "player/WaveformAnalyzer.h"

using BenchSummary::median;
using BenchSummary::silentMessages;

namespace {

constexpr int kRepetitions = 3;
constexpr int kTrackSeconds = 180;
constexpr int kScanTimeoutMs = 600000;

int g_trackCount = 24;
int g_restartCount = 10;
int g_importCount = 200;
int g_scanCount = 100;
QTemporaryDir* g_dir = nullptr;
QStringList g_tracks;
QStringList g_importFiles;

std::vector<double> g_stallRatios;
double g_bareFileMs = 0.0;
double g_scanHeartbeatMs = 0.0;
std::vector<double> g_windowImportMs;
std::vector<double> g_workerImportMs;
double g_importHeartbeatMs = 0.0;
double g_scanMs = 0.0;
double g_ffprobeMs = 0.0;

using Clock = std::chrono::steady_clock;

double elapsedMs(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

bool run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(600000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// The longest interval between two ticks of a 10 ms timer on the GUI thread while it lives.
class Heartbeat
{
public:
    Heartbeat()
    {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const Clock::time_point tick = Clock::now();
            m_longestMs = std::max(m_longestMs, std::chrono::duration<double, std::milli>(tick - m_last).count());
            m_last = tick;
        });
        m_last = Clock::now();
        m_timer.start();
    }
    double longestMs() const { return m_longestMs; }

private:
    QTimer m_timer;
    Clock::time_point m_last;
    double m_longestMs = 0.0;
};

void spin(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

bool spinUntil(const std::function<bool()>& condition, int timeoutMs)
{
    const Clock::time_point start = Clock::now();
    while (!condition()) {
        if (elapsedMs(start) > timeoutMs) {
            return false;
        }
        spin(5);
    }
    return true;
}

// One three-minute MP3 with a cover, encoded once; the tracks differ in their title tag.
bool makeFiles()
{
    const QString wav = g_dir->filePath(QStringLiteral("tone.wav"));
    const QString mp3 = g_dir->filePath(QStringLiteral("tone.mp3"));
    const QString cover = g_dir->filePath(QStringLiteral("cover.png"));
    const QStringList quiet{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y")};
    if (!run(QStringLiteral("sox"), {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("44100"),
                                     QStringLiteral("-c"), QStringLiteral("2"), wav, QStringLiteral("synth"),
                                     QString::number(kTrackSeconds - 2), QStringLiteral("sine"), QStringLiteral("440"),
                                     QStringLiteral("pad"), QStringLiteral("1"), QStringLiteral("1")})
        || !run(QStringLiteral("ffmpeg"), quiet + QStringList{QStringLiteral("-i"), wav, QStringLiteral("-b:a"),
                                                              QStringLiteral("128k"), mp3})
        || !run(QStringLiteral("ffmpeg"), quiet + QStringList{QStringLiteral("-f"), QStringLiteral("lavfi"),
                                                              QStringLiteral("-i"), QStringLiteral("color=red:s=400x400"),
                                                              QStringLiteral("-frames:v"), QStringLiteral("1"), cover})) {
        return false;
    }
    QDir().mkpath(g_dir->filePath(QStringLiteral("tracks")));
    for (int i = 0; i < std::max(g_trackCount, g_scanCount); ++i) {
        const QString path = g_dir->filePath(QStringLiteral("tracks/t%1.mp3").arg(i, 3, 10, QLatin1Char('0')));
        if (!run(QStringLiteral("ffmpeg"),
                 quiet + QStringList{QStringLiteral("-i"), mp3, QStringLiteral("-i"), cover, QStringLiteral("-map"),
                                     QStringLiteral("0"), QStringLiteral("-map"), QStringLiteral("1"),
                                     QStringLiteral("-c"), QStringLiteral("copy"), QStringLiteral("-id3v2_version"),
                                     QStringLiteral("3"), QStringLiteral("-metadata"),
                                     QStringLiteral("title=Track %1").arg(i), path})) {
            return false;
        }
        g_tracks << path;
    }
    // Short WAV files, each made distinct by its last bytes.
    const QString first = g_dir->filePath(QStringLiteral("imports/i000.wav"));
    QDir().mkpath(g_dir->filePath(QStringLiteral("imports")));
    if (!run(QStringLiteral("sox"), {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("44100"),
                                     QStringLiteral("-c"), QStringLiteral("2"), QStringLiteral("-b"),
                                     QStringLiteral("16"), first, QStringLiteral("synth"), QStringLiteral("2"),
                                     QStringLiteral("sine"), QStringLiteral("440")})) {
        return false;
    }
    g_importFiles = {first};
    for (int i = 1; i < g_importCount; ++i) {
        const QString path = g_dir->filePath(QStringLiteral("imports/i%1.wav").arg(i, 3, 10, QLatin1Char('0')));
        QFile file(path);
        if (!QFile::copy(first, path) || !file.open(QIODevice::ReadWrite) || !file.seek(file.size() - 4)
            || file.write(reinterpret_cast<const char*>(&i), 4) != 4) {
            return false;
        }
        g_importFiles << path;
    }
    return true;
}

// Points the library at an empty folder of that name and opens it.
bool freshLibrary(const QString& name)
{
    const QString folder = g_dir->filePath(name);
    LibraryManager* library = LibraryManager::instance();
    library->close();
    QDir(folder).removeRecursively();
    library->setDbFolder(folder);
    library->setTrackStorePath(folder + QStringLiteral("/store"));
    return library->open();
}

// The work one scan worker does per file, on this thread.
double bareFileMs(const QString& path)
{
    const Clock::time_point start = Clock::now();
    APFileSourceNode node(48000, 2, 0.05f);
    if (node.openFile(path, true) != APFileSourceNode::FileSourceError::NoError) {
        return -1.0;
    }
    const double duration = node.getDuration();
    benchmark::DoNotOptimize(WaveformAnalyzer::detectSilence(path, duration, -50.0));
    node.closeFile();
    return elapsedMs(start);
}

void restartStall(benchmark::State& state)
{
    for (auto _ : state) {
        if (!freshLibrary(QStringLiteral("scan-library"))) {
            state.SkipWithError("the library did not open");
            return;
        }
        LibraryManager* library = LibraryManager::instance();
        for (const QString& path : g_tracks.mid(0, g_trackCount)) {
            const int uid = library->addTrack(path).uid;
            library->updateTrackMetadata(uid, QString(), QString(), QString(), 0.0, 0, 0, 0, QString());
        }
        std::vector<double> bare;
        for (int i = 0; i < 3; ++i) {
            bare.push_back(bareFileMs(g_tracks.value(i % g_tracks.size())));
        }
        g_bareFileMs = median(bare);
        if (g_bareFileMs <= 0.0) {
            state.SkipWithError("the bare per-file work failed");
            return;
        }

        std::mt19937 random(20261215);
        std::uniform_int_distribution<int> pause(50, int(std::max(100.0, g_bareFileMs * 1.5)));
        // Made outside the heartbeat: the window's panels are not what is measured.
        auto window = std::make_unique<PlayerWindow>();
        Heartbeat heartbeat;
        window->loadLibrary();
        std::vector<double> stalls;
        for (int i = 0; i < g_restartCount; ++i) {
            spin(pause(random));
            const Clock::time_point start = Clock::now();
            window->startMetadataScan();
            stalls.push_back(elapsedMs(start));
        }
        // The last scan runs to its end, the earlier ones' threads with it.
        if (!spinUntil([&window] { return window->findChildren<QThread*>().isEmpty(); }, kScanTimeoutMs)) {
            state.SkipWithError("the scan did not end");
            return;
        }
        g_scanHeartbeatMs = heartbeat.longestMs();
        window.reset();
        for (double stall : stalls) {
            g_stallRatios.push_back(stall / g_bareFileMs);
        }
        state.SetIterationTime(*std::max_element(stalls.begin(), stalls.end()) / 1000.0);
    }
}

void scanThroughput(benchmark::State& state)
{
    for (auto _ : state) {
        if (!freshLibrary(QStringLiteral("throughput-library"))) {
            state.SkipWithError("the library did not open");
            return;
        }
        LibraryManager* library = LibraryManager::instance();
        for (const QString& path : g_tracks.mid(0, g_scanCount)) {
            const int uid = library->addTrack(path).uid;
            library->updateTrackMetadata(uid, QString(), QString(), QString(), 0.0, 0, 0, 0, QString());
        }
        auto window = std::make_unique<PlayerWindow>();
        QSignalSpy status(window->statusBar(), &QStatusBar::messageChanged);
        const QString complete = QStringLiteral("Metadata scan complete.");
        Clock::time_point start = Clock::now();
        window->loadLibrary();
        if (!spinUntil(
                [&] {
                    return std::any_of(status.begin(), status.end(), [&complete](const QList<QVariant>& arguments) {
                        return arguments.at(0).toString() == complete;
                    });
                },
                kScanTimeoutMs)) {
            state.SkipWithError("the scan did not complete");
            return;
        }
        g_scanMs = elapsedMs(start);
        window.reset();

        start = Clock::now();
        for (const QString& path : g_tracks.mid(0, g_scanCount)) {
            if (!run(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"),
                                                 QStringLiteral("-show_format"), QStringLiteral("-show_streams"),
                                                 path})) {
                state.SkipWithError("ffprobe failed");
                return;
            }
        }
        g_ffprobeMs = elapsedMs(start);
        state.SetIterationTime(g_scanMs / 1000.0);
    }
}

// The wall time from importFiles to the end handler's status line; -1 when it never came.
double windowImportMs(double* heartbeatMs)
{
    if (!freshLibrary(QStringLiteral("window-library"))) {
        return -1.0;
    }
    // Made outside the clock: the window's panels are not what is measured.
    auto window = std::make_unique<PlayerWindow>();
    const Clock::time_point start = Clock::now();
    QSignalSpy status(window->statusBar(), &QStatusBar::messageChanged);
    const QString done = QStringLiteral("Imported %1 file(s).").arg(g_importFiles.size());
    Heartbeat heartbeat;
    window->importFiles(g_importFiles);
    const bool isDone = spinUntil(
        [&] {
            return std::any_of(status.begin(), status.end(),
                               [&done](const QList<QVariant>& arguments) { return arguments.at(0).toString() == done; });
        },
        kScanTimeoutMs);
    const double wallMs = elapsedMs(start);
    *heartbeatMs = std::max(*heartbeatMs, heartbeat.longestMs());
    return isDone ? wallMs : -1.0;
}

// The wall time of the bare worker over the files; -1 when it missed one.
double workerImportMs()
{
    if (!freshLibrary(QStringLiteral("worker-library"))) {
        return -1.0;
    }
    LibraryManager* library = LibraryManager::instance();
    const QString folder = library->getDbFolder();
    library->close();
    const Clock::time_point start = Clock::now();
    ImportWorker worker(folder, folder + QStringLiteral("/store"), g_importFiles);
    int imported = 0;
    QObject::connect(&worker, &ImportWorker::finished, [&imported](int count, int, int) { imported = count; });
    worker.process();
    const double wallMs = elapsedMs(start);
    return imported == g_importFiles.size() ? wallMs : -1.0;
}

void importBesideTheGui(benchmark::State& state)
{
    PlayerWindow::setMetadataScanEnabled(false);
    for (auto _ : state) {
        const bool isWindowFirst = g_windowImportMs.size() % 2 == 0;
        double windowMs = 0.0;
        double workerMs = 0.0;
        for (int side = 0; side < 2; ++side) {
            if ((side == 0) == isWindowFirst) {
                windowMs = windowImportMs(&g_importHeartbeatMs);
                if (windowMs < 0.0) {
                    state.SkipWithError("the window's import did not report every file");
                    return;
                }
            } else {
                workerMs = workerImportMs();
                if (workerMs < 0.0) {
                    state.SkipWithError("the bare import did not import every file");
                    return;
                }
            }
        }
        g_windowImportMs.push_back(windowMs);
        g_workerImportMs.push_back(workerMs);
        state.SetIterationTime(windowMs / 1000.0);
    }
    PlayerWindow::setMetadataScanEnabled(true);
}

int intArgument(const char* argument, const char* name)
{
    const size_t length = std::strlen(name);
    return std::strncmp(argument, name, length) == 0 ? std::max(1, std::atoi(argument + length)) : -1;
}

} // namespace

BENCHMARK(restartStall)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(1);
BENCHMARK(scanThroughput)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(1);
BENCHMARK(importBesideTheGui)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(kRepetitions);

int main(int argc, char** argv)
{
    // Our own arguments go before Google Benchmark sees the rest.
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        const int tracks = intArgument(argv[i], "--tracks=");
        const int restarts = intArgument(argv[i], "--restarts=");
        const int imports = intArgument(argv[i], "--import-files=");
        const int scans = intArgument(argv[i], "--scan-files=");
        g_scanCount = scans > 0 ? scans : g_scanCount;
        g_trackCount = tracks > 0 ? tracks : g_trackCount;
        g_restartCount = restarts > 0 ? restarts : g_restartCount;
        g_importCount = imports > 0 ? imports : g_importCount;
        if (tracks < 0 && restarts < 0 && imports < 0 && scans < 0) {
            rest.push_back(argv[i]);
        }
    }
    int restCount = int(rest.size());
    QApplication app(argc, argv);
    benchmark::Initialize(&restCount, rest.data());
    if (benchmark::ReportUnrecognizedArguments(restCount, rest.data())) {
        return 1;
    }
    qInstallMessageHandler(silentMessages);
    QTemporaryDir dir;
    g_dir = &dir;
    if (!dir.isValid() || !makeFiles()) {
        std::fprintf(stderr, "could not make the files with sox and ffmpeg\n");
        return 1;
    }

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    LibraryManager::instance()->close();

    if (!g_stallRatios.empty()) {
        std::printf("Metadata scan restart over %d three-minute MP3 files with a cover, %zu restarts at random "
                    "moments: stall / bare per-file work (%.0f ms) median %.3f (spread %.3f to %.3f; target at "
                    "most 0.1); longest 10 ms heartbeat gap over the scan run %.0f ms\n",
                    g_trackCount, g_stallRatios.size(), g_bareFileMs, median(g_stallRatios),
                    *std::min_element(g_stallRatios.begin(), g_stallRatios.end()),
                    *std::max_element(g_stallRatios.begin(), g_stallRatios.end()), g_scanHeartbeatMs);
    }
    if (g_scanMs > 0.0 && g_ffprobeMs > 0.0) {
        std::printf("Metadata scan of %d three-minute MP3 files with a cover through the player window, silence "
                    "analysis included: %.0f ms; a plain ffprobe loop over them: %.0f ms; scan / ffprobe %.2f\n",
                    g_scanCount, g_scanMs, g_ffprobeMs, g_scanMs / g_ffprobeMs);
    }
    if (!g_windowImportMs.empty() && g_windowImportMs.size() == g_workerImportMs.size()) {
        std::vector<double> ratios;
        for (size_t i = 0; i < g_windowImportMs.size(); ++i) {
            ratios.push_back(g_workerImportMs[i] > 0.0 ? g_windowImportMs[i] / g_workerImportMs[i] : 0.0);
        }
        std::printf("Import of %d short WAV files: through the player window %.0f ms, bare ImportWorker %.0f ms; "
                    "window / bare median %.2f (spread %.2f to %.2f over %zu pairs; target at most 1.2); longest "
                    "10 ms heartbeat gap during the window's imports %.0f ms\n",
                    g_importCount, median(g_windowImportMs), median(g_workerImportMs), median(ratios),
                    *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()),
                    ratios.size(), g_importHeartbeatMs);
    }
    return 0;
}
