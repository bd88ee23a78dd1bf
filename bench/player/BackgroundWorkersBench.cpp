// The background workers of the library and the player, in one run:
// - Import throughput: ImportWorker over twenty 50 MB WAV files into an empty library, against
//   the same work done bare: two SHA-256 passes over each file plus `cp` of the files into a
//   folder on the same file system, caches warm, the two sides alternating (3 pairs unless
//   --benchmark_repetitions says otherwise). Prints the median ratio import / bare with its
//   spread; target at most 1.3.
// - Silence detection memory: the peak resident memory growth of a child process that runs
//   only WaveformAnalyzer::detectSilence over a one-hour file made by sox, beside the same for
//   a one-minute file. Target at most 16 MiB of growth for the hour.
// --import-files, --import-megabytes and --silence-minutes shrink the work for the smoke run.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "../support/BenchSummary.h"
#include "library/ImportWorker.h"
#include "library/LibraryManager.h"
#include "player/WaveformAnalyzer.h"

using BenchSummary::median;
using BenchSummary::silentMessages;

namespace {

constexpr int kRepetitions = 3;
constexpr qint64 kChunkBytes = 1 << 20;
// 44100 frames of 2 channels with 2 bytes each make 176400 bytes a second, so 50 MB comes to about
// 283 s of audio.
constexpr int kWavBytesPerSecond = 44100 * 2 * 2;

int g_fileCount = 20;
int g_megabytes = 50;
int g_silenceMinutes = 60;
// Borrowed from main, which sets it before makeFiles and keeps the folder alive until it returns.
QTemporaryDir* g_dir = nullptr;
QStringList g_files;
// Filled in pairs by importThroughput, so index i in both vectors belongs to the same pair.
std::vector<double> g_importMs;
std::vector<double> g_bareMs;

double elapsedMs(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Runs a program to its end and reports success only for a normal exit with code 0. A program that
// cannot start or outlasts the timeout, ten minutes by default, counts as failed.
bool run(const QString& program, const QStringList& arguments, int timeoutMs = 600000)
{
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(timeoutMs) && process.exitStatus() == QProcess::NormalExit
           && process.exitCode() == 0;
}

// One WAV of about the size by sox, then distinct copies (the last bytes changed), so each
// file is new to the library.
bool makeFiles()
{
    const QString first = g_dir->filePath(QStringLiteral("sources/f00.wav"));
    QDir().mkpath(QFileInfo(first).path());
    const double seconds = double(g_megabytes) * 1000000.0 / kWavBytesPerSecond;
    if (!run(QStringLiteral("sox"), {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("44100"),
                                     QStringLiteral("-c"), QStringLiteral("2"), QStringLiteral("-b"),
                                     QStringLiteral("16"), first, QStringLiteral("synth"), QString::number(seconds),
                                     QStringLiteral("whitenoise")})) {
        return false;
    }
    g_files = {first};
    for (int i = 1; i < g_fileCount; ++i) {
        const QString path = g_dir->filePath(QStringLiteral("sources/f%1.wav").arg(i, 2, 10, QLatin1Char('0')));
        QFile::remove(path);
        // Opening for reading and writing without truncation keeps the copied audio. Writing i
        // over the last 4 bytes, one stereo frame, leaves the header and the length valid while
        // giving each copy its own content and so its own hash.
        QFile file(path);
        if (!QFile::copy(first, path) || !file.open(QIODevice::ReadWrite) || !file.seek(file.size() - 4)
            || file.write(reinterpret_cast<const char*>(&i), 4) != 4) {
            return false;
        }
        g_files.append(path);
    }
    return true;
}

// Reads in 1 MiB chunks, so memory use does not grow with the file. A file that cannot be opened
// gives the hash of empty input, not an error.
QByteArray sha256(const QString& path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (file.open(QIODevice::ReadOnly)) {
        QByteArray chunk;
        while (!(chunk = file.read(kChunkBytes)).isEmpty()) {
            hash.addData(chunk);
        }
    }
    return hash.result();
}

// Starts from an empty target each time. The caller's clock is already running, so clearing the
// previous copies is timed, just as workerImport's clearing of its library is.
bool bareImport(const QString& target)
{
    QDir(target).removeRecursively();
    QDir().mkpath(target);
    for (const QString& path : g_files) {
        QByteArray first = sha256(path);
        QByteArray second = sha256(path);
        // The digests are otherwise unused; this keeps the compiler from dropping the work behind
        // them.
        benchmark::DoNotOptimize(first);
        benchmark::DoNotOptimize(second);
    }
    // The target is appended to a temporary copy of the list, leaving g_files as it was. Starting
    // the cp process counts as part of the bare time.
    return run(QStringLiteral("cp"), QStringList(g_files) << target);
}

// Removes the last run's library and store, so that no file is already known, and succeeds only if
// the worker reports as many imports as there are files.
bool workerImport(const QString& libraryFolder)
{
    QDir(libraryFolder).removeRecursively();
    LibraryManager* library = LibraryManager::instance();
    library->setDbFolder(libraryFolder);
    library->setTrackStorePath(libraryFolder + QStringLiteral("/store"));
    if (!library->open()) {
        return false;
    }
    // The library is opened to set it up in the new folder and closed again before the worker is
    // given that folder.
    library->close();
    ImportWorker worker(libraryFolder, libraryFolder + QStringLiteral("/store"), g_files);
    int imported = 0;
    // A connection without a context object calls the lambda directly in the emitting thread. If
    // the signal has not come by the time process() returns, the count stays 0 and the import is
    // reported as failed.
    QObject::connect(&worker, &ImportWorker::finished, [&imported](int count, int, int) { imported = count; });
    worker.process();
    return imported == g_files.size();
}

void importThroughput(benchmark::State& state)
{
    for (auto _ : state) {
        // Pairs 0 and 2 run the import first, pair 1 the bare copy. In pair 1, side 0 compares
        // true with false and so takes the bare branch.
        const bool isImportFirst = g_importMs.size() % 2 == 0;
        double importMs = 0.0;
        double bareMs = 0.0;
        for (int side = 0; side < 2; ++side) {
            const auto start = std::chrono::steady_clock::now();
            if ((side == 0) == isImportFirst) {
                if (!workerImport(g_dir->filePath(QStringLiteral("library")))) {
                    state.SkipWithError("the import did not import every file");
                    // Returning before either push keeps the two vectors the same length.
                    return;
                }
                importMs = elapsedMs(start);
            } else {
                if (!bareImport(g_dir->filePath(QStringLiteral("copies")))) {
                    state.SkipWithError("the bare copy failed");
                    return;
                }
                bareMs = elapsedMs(start);
            }
        }
        g_importMs.push_back(importMs);
        g_bareMs.push_back(bareMs);
        // Manual time is given in seconds. Only the import is shown in the library's own table;
        // the bare time appears in the summary that main prints.
        state.SetIterationTime(importMs / 1000.0);
    }
}

// Reads the process's highest resident size so far from Linux's procfs. A line "VmHWM:  12345 kB"
// gives 12345; -1 means the file or the line was not there.
qint64 peakResidentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:")) {
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
        }
    }
    return -1;
}

// The child: only the silence detection, with the duration as the library knows it.
int silenceChild(const QString& path, double durationSeconds)
{
    // The kernel's peak never falls by itself, so the difference shows only growth beyond what the
    // process had already reached. That is why this runs in a fresh child: the parent's peak from
    // the import would hide it.
    const qint64 before = peakResidentKiB();
    const std::optional<SilenceTimes> times = WaveformAnalyzer::detectSilence(path, durationSeconds, -50.0);
    const qint64 after = peakResidentKiB();
    // silenceGrowthKiB parses this line: growth in KiB, a space, then 1 if a result came back.
    // "5120 1" means 5 MiB and success. The exit code is 0 either way, so the flag carries the
    // failure.
    std::printf("%lld %d\n", static_cast<long long>(after - before), times.has_value() ? 1 : 0);
    return 0;
}

// Growth in KiB of the child's peak resident memory over the file of that many minutes; -1
// when it failed.
qint64 silenceGrowthKiB(const QString& program, int minutes)
{
    const QString path = g_dir->filePath(QStringLiteral("silence-%1.flac").arg(minutes));
    const int seconds = minutes * 60;
    // The tone is two seconds short and gets one second of silence at each end: for 60 minutes, 1
    // + 3598 + 1 = 3600 s, the duration passed to the child. An existing file of the same length
    // is reused.
    if (!QFileInfo::exists(path)
        && !run(QStringLiteral("sox"), {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("44100"),
                                        QStringLiteral("-c"), QStringLiteral("2"), path, QStringLiteral("synth"),
                                        QString::number(seconds - 2), QStringLiteral("sine"),
                                        QStringLiteral("440"), QStringLiteral("pad"), QStringLiteral("1"),
                                        QStringLiteral("1")})) {
        return -1;
    }
    QProcess child;
    child.start(program, {QStringLiteral("--silence-child"), path, QString::number(seconds)});
    if (!child.waitForFinished(600000) || child.exitCode() != 0) {
        return -1;
    }
    const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split(' ');
    // value() gives an empty field when the output is too short, so malformed output ends as -1
    // instead of an out-of-range access.
    return fields.value(1) == "1" ? fields.value(0).toLongLong() : -1;
}

// Returns the number after the prefix, or the fallback when the prefix does not match. Values
// below 1 and text that is not a number become 1, so a result of -1 can only mean "not this
// option".
int intArgument(const char* argument, const char* name, int fallback)
{
    const size_t length = std::strlen(name);
    return std::strncmp(argument, name, length) == 0 ? std::max(1, std::atoi(argument + length)) : fallback;
}

} // namespace

// One iteration per repetition makes each repetition exactly one import and bare pair.
BENCHMARK(importThroughput)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(kRepetitions);

int main(int argc, char** argv)
{
    // Child mode is handled first, before any files are made or benchmarks run, so that little
    // else adds to the memory it measures.
    if (argc == 4 && std::strcmp(argv[1], "--silence-child") == 0) {
        QCoreApplication app(argc, argv);
        qInstallMessageHandler(silentMessages);
        return silenceChild(QString::fromLocal8Bit(argv[2]), std::atof(argv[3]));
    }
    // Our own arguments go before Google Benchmark sees the rest.
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        const int files = intArgument(argv[i], "--import-files=", -1);
        const int megabytes = intArgument(argv[i], "--import-megabytes=", -1);
        const int minutes = intArgument(argv[i], "--silence-minutes=", -1);
        g_fileCount = files > 0 ? files : g_fileCount;
        g_megabytes = megabytes > 0 ? megabytes : g_megabytes;
        g_silenceMinutes = minutes > 0 ? minutes : g_silenceMinutes;
        // Whatever matched none of the three options is passed on, including the program name at
        // index 0, which the benchmark library expects.
        if (files < 0 && megabytes < 0 && minutes < 0) {
            rest.push_back(argv[i]);
        }
    }
    int restCount = int(rest.size());
    QCoreApplication app(argc, argv);
    // Initialize removes the flags it knows and lowers restCount, but the vector keeps its size,
    // so restCount is the valid length from here on.
    benchmark::Initialize(&restCount, rest.data());
    if (benchmark::ReportUnrecognizedArguments(restCount, rest.data())) {
        return 1;
    }
    qInstallMessageHandler(silentMessages);
    QTemporaryDir dir;
    g_dir = &dir;
    if (!dir.isValid() || !makeFiles()) {
        std::fprintf(stderr, "could not make %d files of %d MB with sox\n", g_fileCount, g_megabytes);
        return 1;
    }
    // Warm caches for both sides.
    for (const QString& path : g_files) {
        // The hash is thrown away; reading the files brings them into the page cache before the
        // first timed pair.
        sha256(path);
    }

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Closes the library while its temporary folder still exists; dir deletes the folder when main
    // returns.
    LibraryManager::instance()->close();

    // Skipped when no pair completed, which also keeps min_element and max_element from being
    // dereferenced on an empty vector. The silence measurement below still runs.
    if (!g_importMs.empty() && g_importMs.size() == g_bareMs.size()) {
        std::vector<double> ratios;
        for (size_t i = 0; i < g_importMs.size(); ++i) {
            ratios.push_back(g_bareMs[i] > 0.0 ? g_importMs[i] / g_bareMs[i] : 0.0);
        }
        std::printf("Import of %d WAV files of %d MB into an empty library, caches warm: ImportWorker %.0f ms, "
                    "bare two SHA-256 passes plus cp %.0f ms; import / bare median %.2f (spread %.2f to %.2f over "
                    "%zu pairs; target at most 1.3)\n",
                    g_fileCount, g_megabytes, median(g_importMs), median(g_bareMs), median(ratios),
                    *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()),
                    ratios.size());
    }
    // The child is this same executable, started again with --silence-child.
    const QString self = QCoreApplication::applicationFilePath();
    const qint64 longGrowth = silenceGrowthKiB(self, g_silenceMinutes);
    const qint64 minuteGrowth = silenceGrowthKiB(self, 1);
    if (longGrowth < 0 || minuteGrowth < 0) {
        std::fprintf(stderr, "the silence detection child failed\n");
        return 1;
    }
    std::printf("Silence detection, peak resident memory growth of a child process: %d-minute file %.1f MiB, "
                "1-minute file %.1f MiB (target at most 16 MiB for an hour)\n",
                g_silenceMinutes, double(longGrowth) / 1024.0, double(minuteGrowth) / 1024.0);
    return 0;
}
