// What the heaviest broadcast costs the whole RAVIX process, against what its codecs cost
// alone, measured in the same run. RAVIX (this program with --ravix) runs one main window shown
// on the tests' Xvfb with:
//   - three stations live on the same icecast2: MP3 128 kbit/s CBR (LAME quality 2), Opus
//     96 kbit/s CBR (complexity 10) and AAC 128 kbit/s CBR;
//   - a FLAC recording (16 bits, 48 kHz) of the recording bus;
//   - the player's show of three 20 s MP3 tracks (44.1 kHz, so the decks convert) played in a
//     loop with the automatic crossfade of 5 s, both decks on air;
//   - input 1 from the JACK server's device, fed the programme by sndfile-jackplay;
//   - a Link contributor over SRT on loopback (this program with --contributor) sending a
//     128 kbit/s MP3 stream at real pace into the Link source server.
// CPU is user + system time of the whole process from /proc/<pid>/stat over the measured
// seconds after a warm-up, per second of audio, over --runs runs of --stream-seconds each
// (defaults 5 and 20). Beside it, the bare codecs in the same run, from EncoderBench's direct
// figures (LAME, libopus, FFmpeg's AAC encoder that the compatibility library wraps, libFLAC;
// 48 kHz stereo in 50 ms blocks with the same settings) and FileSourceBench's direct FFmpeg
// decoding of a 44.1 kHz MP3 to planar float at 48 kHz, counted for the track-seconds the decks
// decode per second of the show (20 / (20 - 5) with the crossfade). Prints RAVIX's CPU per
// second, the sum, their ratio's median and spread, RAVIX's threads by role, and the target:
// at most 1.25 times the sum. Needs RAVIX_ICECAST_ENV, RAVIX_JACK_DUPLEX_SERVER and
// RAVIX_XVFB_DISPLAY_FILE, as scripts/bench.sh sets them; RAVIX_ENCODER_BENCH and
// RAVIX_FILE_SOURCE_BENCH name the codec benchmarks (the build's own by default).

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUdpSocket>

#include <benchmark/benchmark.h>

#include "BenchProcesses.h"
#include "../support/BenchSummary.h"
#include "../support/SharedIcecast.h"
#include "core/CommandLineArgs.h"
#include "core/EncoderCodec.h"
#include "core/SettingsManager.h"
#include "library/LibraryManager.h"
#include "link/RavixSrtStreamer.h"
#include "player/DeckWidget.h"
#include "player/PlayerWindow.h"
#include "player/ShowListWidget.h"
#include "ui/main/MainWindow.h"
#include "ui/widgets/StreamerWidget.h"

namespace {

using BenchProcesses::loadAverage;
using BenchProcesses::readFile;
using BenchProcesses::waitForLine;
using Summary = BenchSummary::Spread;

constexpr int kSampleRate = 48000;
constexpr int kWarmUpMs = 5000;
constexpr int kStartTimeoutMs = 60000;
constexpr int kPortTimeoutMs = 10000;
constexpr double kTargetRatio = 1.25;
constexpr int kTrackCount = 3;
constexpr double kTrackSeconds = 20.0;
constexpr double kCrossfadeSeconds = 5.0;
// What FileSourceBench's direct decoding decodes per iteration.
constexpr double kDecodeFileSeconds = 60.0;
// The contributor's stream: 128 kbit/s, sent in 50 ms pieces.
constexpr int kLinkBytesPerSecond = 16000;
constexpr int kLinkSendMs = 50;
constexpr int kLinkTrackSeconds = 60;
constexpr int kCodecRepetitions = 3;
const QString kJackDevice = QStringLiteral("[JACK Audio Connection Kit] system");
const QString kPlayerClient = QStringLiteral("jackplay");
const QString kLinkPassword = QStringLiteral("heavy link");
const QString kRecordingEncoder = QStringLiteral("FLAC recording");
const char* const kLiveLine = "RAVIX-HEAVIEST-LIVE";
const char* const kLinkLine = "RAVIX-LINK-CONTRIBUTING";

struct Station {
    const char* name;
    EncoderCodec codec;
    int bitRate;
};

const Station kStations[] = {
    {"MP3 heavy", EncoderCodec::MP3, 128},
    {"Opus heavy", EncoderCodec::Opus, 96},
    {"AAC heavy", EncoderCodec::AAC, 128},
};

// The bare figures that make up the sum, ms of CPU per second of audio, and how often each
// counts per second of the broadcast.
struct CodecPart {
    const char* benchmark;
    const char* label;
    double perSecond;
};

int g_streamSeconds = 20;
int g_runs = 5;
QString g_self;
QString g_workDir;
QMap<QString, QString> g_server;

std::vector<double> g_ravixMsPerSecond;
QMap<QString, std::vector<double>> g_roleMsPerSecond;
std::vector<double> g_loadAverages;

// A UDP port free now, for the Link source server's SRT socket; 0 when none could be bound.
int freeUdpPort()
{
    QUdpSocket probe;
    return probe.bind(QHostAddress::LocalHost, 0) ? probe.localPort() : 0;
}

QString workFile(const QString& name)
{
    return QDir(g_workDir).filePath(name);
}

QString trackPath(const QString& workDir, int index)
{
    return QDir(workDir).filePath(QStringLiteral("track%1.mp3").arg(index));
}

bool ffmpeg(const QStringList& arguments)
{
    return BenchProcesses::run(QStringList{QStringLiteral("ffmpeg"), QStringLiteral("-nostdin"), QStringLiteral("-v"),
                                           QStringLiteral("error"), QStringLiteral("-y")}
                                   + arguments,
                               nullptr, 120000);
}

// Music-like material: the input's programme, the show's tracks (each its own pair of tones)
// and the contributor's stream.
bool makeMaterial()
{
    const QString programme = QStringLiteral("aevalsrc=0.3*sin(2*PI*220*t)*(0.6+0.4*sin(2*PI*0.5*t))+0.04*random(0)|"
                                             "0.3*sin(2*PI*277*t)*(0.6+0.4*sin(2*PI*0.5*t))+0.04*random(1)"
                                             ":s=48000:d=60");
    if (!ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), programme, QStringLiteral("-c:a"),
                 QStringLiteral("pcm_s16le"), workFile(QStringLiteral("programme.wav"))})) {
        return false;
    }
    for (int i = 0; i < kTrackCount; ++i) {
        const int low = 330 + 110 * i;
        const QString tones = QStringLiteral("aevalsrc=0.4*sin(2*PI*%1*t)+0.05*random(0)|"
                                             "0.4*sin(2*PI*%2*t)+0.05*random(1):s=44100:d=%3")
                                  .arg(low)
                                  .arg(low * 3 / 2)
                                  .arg(kTrackSeconds);
        if (!ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), tones, QStringLiteral("-c:a"),
                     QStringLiteral("libmp3lame"), QStringLiteral("-b:a"), QStringLiteral("192k"),
                     trackPath(g_workDir, i)})) {
            return false;
        }
    }
    return ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                   QStringLiteral("sine=frequency=523:duration=%1").arg(kLinkTrackSeconds), QStringLiteral("-ac"),
                   QStringLiteral("2"), QStringLiteral("-ar"), QString::number(kSampleRate), QStringLiteral("-c:a"),
                   QStringLiteral("libmp3lame"), QStringLiteral("-b:a"), QStringLiteral("128k"),
                   workFile(QStringLiteral("link.mp3"))});
}

SettingsManager::EncoderSettings encoderFor(const Station& station)
{
    SettingsManager::EncoderSettings encoder;
    encoder.name = QString::fromLatin1(station.name);
    encoder.codec = static_cast<int>(station.codec);
    // CBR throughout, as the bare codecs run; LAME at quality 2, Opus at complexity 10.
    encoder.mp3.bitRate = station.bitRate;
    encoder.mp3.encodingMode = 0;
    encoder.mp3.quality = 2;
    encoder.opus.bitRate = station.bitRate;
    encoder.opus.encodingMode = 0;
    encoder.opus.quality = 10;
    encoder.aac.bitRate = station.bitRate;
    encoder.aac.encodingMode = 0;
    return encoder;
}

// --ravix PORT PASSWORD LINK-PORT WORK-FOLDER: one main window with the whole broadcast until it
// is ended.
int runRavix(int argc, char** argv)
{
    if (argc != 6) {
        return 2;
    }
    const QString workDir = QString::fromLocal8Bit(argv[5]);
    QApplication app(argc, argv);
    PlayerWindow::setMetadataScanEnabled(false);
    SettingsManager* settings = SettingsManager::instance();
    settings->init(QString());
    settings->setDefaultSettings();
    settings->audioSettings.sampleRate = kSampleRate;
    settings->audioSettings.globalAudioBufferDuration = 0.05;
    settings->audioSettings.input1.deviceName = kJackDevice;
    settings->servers.clear();
    settings->encoders.clear();
    settings->stations.clear();
    for (const Station& station : kStations) {
        SettingsManager::ServerSettings server;
        server.name = QString::fromLatin1(station.name);
        server.address = QStringLiteral("127.0.0.1");
        server.port = quint32(QByteArray(argv[2]).toInt());
        server.user = QStringLiteral("source");
        server.password = QString::fromLocal8Bit(argv[3]);
        server.mountpoint = QStringLiteral("/") + server.name.section(QLatin1Char(' '), 0, 0).toLower();
        server.serverType = 1;
        settings->servers.append(server);
        settings->encoders.append(encoderFor(station));
        settings->stations.append({server.name, server.name, server.name, true, 0});
    }
    SettingsManager::EncoderSettings flac;
    flac.name = kRecordingEncoder;
    flac.codec = static_cast<int>(EncoderCodec::FLAC);
    settings->encoders.append(flac);
    const QString recordings = QDir(workDir).filePath(QStringLiteral("recordings"));
    QDir().mkpath(recordings);
    settings->recordSettings.encoderName = kRecordingEncoder;
    settings->recordSettings.folder = recordings;
    settings->recordSettings.fileName = QStringLiteral("heaviest.flac");
    settings->playerSettings.crossfadeDuration = kCrossfadeSeconds;
    settings->ravixLinkSettings.serverEnabled = true;
    settings->ravixLinkSettings.listenPort = QByteArray(argv[4]).toInt();
    settings->ravixLinkSettings.serverPassword = kLinkPassword;
    settings->saveToFile();

    static const CommandLineArgs args;
    MainWindow window(args);
    window.show();

    PlayerWindow* player = window.playerWindow();
    LibraryManager* library = LibraryManager::instance();
    if (!player || (!library->isOpen() && !library->open())) {
        std::fprintf(stderr, "no player window or library\n");
        return 1;
    }
    for (int i = 0; i < kTrackCount; ++i) {
        if (library->addTrack(trackPath(workDir, i)).uid <= 0) {
            std::fprintf(stderr, "the library refused %s\n", qPrintable(trackPath(workDir, i)));
            return 1;
        }
    }
    player->loadLibrary();
    player->addTracksToShow({0, 1, 2});
    for (DeckWidget* deck : player->findChildren<DeckWidget*>()) {
        deck->setOnAir(true);
    }
    auto* showList = player->findChild<ShowListWidget*>();
    if (!showList) {
        std::fprintf(stderr, "no show list\n");
        return 1;
    }
    showList->getCrossfadeButton()->setChecked(true);
    showList->getPlayStopButton()->click();
    window.on_goLiveButton_clicked();
    window.on_startRecordingButton_clicked();

    auto* table = window.findChild<QTableWidget*>(QStringLiteral("streamerTable"));
    if (!table || table->rowCount() != int(std::size(kStations))) {
        std::fprintf(stderr, "the window does not list the three stations\n");
        return 1;
    }
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &app, [&] {
        bool isLive = player->isShowPlaying() && window.engine()->recordingStatus() == 1;
        for (int row = 0; row < table->rowCount() && isLive; ++row) {
            auto* station = qobject_cast<StreamerWidget*>(table->cellWidget(row, 0));
            isLive = station && station->isConnected();
        }
        if (isLive) {
            std::printf("%s\n", kLiveLine);
            std::fflush(stdout);
            watch.stop();
        }
    });
    watch.start(100);
    return app.exec();
}

// --contributor LINK-PORT MP3-FILE: a Link contributor sending the file over SRT at its bit
// rate, from the start again at its end, until it is ended.
int runContributor(int argc, char** argv)
{
    if (argc != 4) {
        return 2;
    }
    QCoreApplication app(argc, argv);
    QFile file(QString::fromLocal8Bit(argv[3]));
    if (!file.open(QIODevice::ReadOnly)) {
        return 1;
    }
    const QByteArray stream = file.readAll();
    RavixSrtStreamer streamer;
    streamer.setStationName(QStringLiteral("Heaviest contributor"));
    streamer.setAddress(QStringLiteral("127.0.0.1"));
    streamer.setPort(QByteArray(argv[2]).toInt());
    streamer.setPassword(kLinkPassword);
    streamer.setReconnectDelay(1.0f);
    streamer.setReconnectMode(Streamer::Normal);
    QObject::connect(&streamer, &Streamer::streamEstablishedSignal, &streamer,
                     [&streamer] { streamer.sendHello(QStringLiteral("mp3"), 128, kSampleRate, 2, kLinkPassword); });
    bool isAccepted = false;
    QObject::connect(&streamer, &RavixSrtStreamer::helloAcceptedSignal, &streamer, [&isAccepted] {
        isAccepted = true;
        std::printf("%s\n", kLinkLine);
        std::fflush(stdout);
    });
    qsizetype position = 0;
    QTimer pace;
    pace.setTimerType(Qt::PreciseTimer);
    QObject::connect(&pace, &QTimer::timeout, &streamer, [&] {
        if (!isAccepted || stream.isEmpty()) {
            return;
        }
        constexpr qsizetype kPiece = kLinkBytesPerSecond * kLinkSendMs / 1000;
        if (position >= stream.size()) {
            position = 0;
        }
        streamer.sendData(stream.mid(position, kPiece));
        position += kPiece;
    });
    pace.start(kLinkSendMs);
    streamer.startStream();
    return app.exec();
}

QString threadRole(const QString& key, pid_t pid)
{
    if (key.endsWith(QStringLiteral(" (%1)").arg(pid))) {
        return QStringLiteral("GUI");
    }
    if (key.startsWith(QLatin1String("Audio Processor"))) {
        return QStringLiteral("processing");
    }
    for (const Station& station : kStations) {
        if (key.startsWith(QLatin1String(station.name).left(15))) {
            return QStringLiteral("station encoders");
        }
    }
    if (key.startsWith(QLatin1String("RAVIX JACK"))) {
        return QStringLiteral("device");
    }
    return QStringLiteral("others (recording, decks, Link)");
}

struct Run {
    pid_t ravix = 0;
    pid_t contributor = 0;
    pid_t player = 0;

    ~Run()
    {
        for (pid_t pid : {player, contributor, ravix}) {
            BenchProcesses::stop(pid);
        }
    }
};

void BM_HeaviestBroadcast(benchmark::State& state)
{
    const QString port = g_server.value(QStringLiteral("ICECAST_PORT"));
    const QString password = g_server.value(QStringLiteral("ICECAST_SOURCE_PASSWORD"));
    for (auto _ : state) {
        Run run;
        // The recording, the library, the show and the settings of the last run go with it.
        QDir(workFile(QStringLiteral("recordings"))).removeRecursively();
        for (const char* home : {"home", "xdg_config_home", "xdg_state_home", "xdg_data_home", "xdg_cache_home"}) {
            QDir folder(workFile(QString::fromLatin1(home)));
            folder.removeRecursively();
            folder.mkpath(QStringLiteral("."));
        }
        const int linkPort = freeUdpPort();
        const QString ravixLog = workFile(QStringLiteral("ravix.log"));
        const QString contributorLog = workFile(QStringLiteral("contributor.log"));
        QFile::remove(ravixLog);
        QFile::remove(contributorLog);
        run.ravix = BenchProcesses::spawn({g_self, QStringLiteral("--ravix"), port, password, QString::number(linkPort),
                                           g_workDir},
                                          ravixLog);
        if (run.ravix == 0 || !waitForLine(ravixLog, QString::fromLatin1(kLiveLine), kStartTimeoutMs)) {
            std::fprintf(stderr, "%s\n", qPrintable(readFile(ravixLog).right(3000)));
            state.SkipWithError("RAVIX did not go live with all three stations, the recording and the show");
            return;
        }
        run.contributor = BenchProcesses::spawn(
            {g_self, QStringLiteral("--contributor"), QString::number(linkPort), workFile(QStringLiteral("link.mp3"))},
            contributorLog);
        if (run.contributor == 0 || !waitForLine(contributorLog, QString::fromLatin1(kLinkLine), kStartTimeoutMs)) {
            std::fprintf(stderr, "%s\n", qPrintable(readFile(contributorLog).right(3000)));
            state.SkipWithError("the Link contributor was not accepted");
            return;
        }
        run.player = BenchProcesses::spawn({QStringLiteral("sndfile-jackplay"), QStringLiteral("-l"),
                                            QStringLiteral("0"), workFile(QStringLiteral("programme.wav"))});
        const QStringList playerPorts = {kPlayerClient + QStringLiteral(":out_1"),
                                         kPlayerClient + QStringLiteral(":out_2")};
        const QStringList captures = BenchProcesses::ravixCapturePorts();
        if (!BenchProcesses::waitForJackPorts(playerPorts, kPortTimeoutMs) || captures.size() < 2) {
            state.SkipWithError("the player or RAVIX's capture ports are missing");
            return;
        }
        if (!BenchProcesses::jackConnect(playerPorts.at(0), captures.at(0))
            || !BenchProcesses::jackConnect(playerPorts.at(1), captures.at(1))) {
            state.SkipWithError("jack_connect failed");
            return;
        }

        QThread::msleep(kWarmUpMs);
        g_loadAverages.push_back(loadAverage());
        const double start = BenchProcesses::cpuSeconds(run.ravix);
        const QMap<QString, double> threadsStart = BenchProcesses::threadCpuSeconds(run.ravix);
        QThread::msleep(ulong(g_streamSeconds) * 1000);
        const double end = BenchProcesses::cpuSeconds(run.ravix);
        const QMap<QString, double> threadsEnd = BenchProcesses::threadCpuSeconds(run.ravix);
        g_loadAverages.push_back(loadAverage());
        if (start < 0 || end < 0 || !BenchProcesses::isRunning(run.contributor)) {
            state.SkipWithError("RAVIX or the contributor ended during the measurement");
            return;
        }
        QMap<QString, double> roles;
        for (auto it = threadsEnd.cbegin(); it != threadsEnd.cend(); ++it) {
            roles[threadRole(it.key(), run.ravix)] +=
                (it.value() - threadsStart.value(it.key(), 0.0)) * 1000 / g_streamSeconds;
        }
        for (auto it = roles.cbegin(); it != roles.cend(); ++it) {
            g_roleMsPerSecond[it.key()].push_back(it.value());
        }
        const double msPerSecond = (end - start) * 1000 / g_streamSeconds;
        state.counters["ravix_cpu_ms_per_s"] = msPerSecond;
        g_ravixMsPerSecond.push_back(msPerSecond);
    }
}

// The median CPU time of each named benchmark in a Google Benchmark JSON file, in the unit it
// was printed in.
QMap<QString, double> medianCpuTimes(const QString& jsonPath)
{
    QMap<QString, std::vector<double>> times;
    const QJsonObject root = QJsonDocument::fromJson(readFile(jsonPath).toUtf8()).object();
    for (const QJsonValue& entry : root.value(QStringLiteral("benchmarks")).toArray()) {
        const QJsonObject run = entry.toObject();
        if (run.value(QStringLiteral("run_type")).toString() != QLatin1String("iteration")
            || run.contains(QStringLiteral("error_occurred"))) {
            continue;
        }
        // A benchmark that sets its own repetitions carries them in its name.
        static const QRegularExpression repeats(QStringLiteral("/repeats:\\d+$"));
        const QString name = run.value(QStringLiteral("run_name")).toString().remove(repeats);
        times[name].push_back(run.value(QStringLiteral("cpu_time")).toDouble());
    }
    QMap<QString, double> medians;
    for (auto it = times.cbegin(); it != times.cend(); ++it) {
        medians.insert(it.key(), BenchSummary::median(it.value()));
    }
    return medians;
}

// Runs one of the build's benchmarks with a filter and returns its median CPU times.
QMap<QString, double> runCodecBenchmark(const QString& executable, const QString& filter, const QString& jsonName)
{
    const QString json = workFile(jsonName);
    BenchProcesses::run({executable, QStringLiteral("--benchmark_filter=") + filter,
                         QStringLiteral("--benchmark_repetitions=%1").arg(kCodecRepetitions),
                         QStringLiteral("--benchmark_out=") + json, QStringLiteral("--benchmark_out_format=json")},
                        nullptr, 600000);
    return medianCpuTimes(json);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--ravix") == 0) {
        return runRavix(argc, argv);
    }
    if (argc > 1 && std::strcmp(argv[1], "--contributor") == 0) {
        return runContributor(argc, argv);
    }
    std::vector<char*> arguments = BenchProcesses::takeRunOptions(argc, argv, &g_streamSeconds, &g_runs);
    int count = int(arguments.size());
    QCoreApplication app(count, arguments.data());
    g_self = QCoreApplication::applicationFilePath();
    g_server = BenchSupport::sharedIcecast();
    const QString encoderBench = qEnvironmentVariable("RAVIX_ENCODER_BENCH", QStringLiteral(RAVIX_ENCODER_BENCH_PATH));
    const QString fileSourceBench =
        qEnvironmentVariable("RAVIX_FILE_SOURCE_BENCH", QStringLiteral(RAVIX_FILE_SOURCE_BENCH_PATH));
    QTemporaryDir dir;
    g_workDir = dir.path();
    if (!BenchProcesses::prepareChildren(g_workDir, g_server)) {
        return 1;
    }
    if (!dir.isValid() || !makeMaterial()) {
        std::fprintf(stderr, "cannot make the programme, the tracks or the Link stream with ffmpeg\n");
        return 1;
    }
    benchmark::RegisterBenchmark("HeaviestBroadcast", BM_HeaviestBroadcast)
        ->Iterations(1)
        ->Repetitions(g_runs)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::Initialize(&count, arguments.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_ravixMsPerSecond.empty()) {
        std::printf("The heaviest broadcast: not measured (work folder %s)\n", qPrintable(g_workDir));
        return 1;
    }

    // The codecs alone, after the broadcast so that they do not share the machine with it.
    const QMap<QString, double> encoders =
        runCodecBenchmark(encoderBench, QStringLiteral("^direct(Lame|Opus|AAC|FLAC)$"),
                          QStringLiteral("encoders.json"));
    const QMap<QString, double> decoding =
        runCodecBenchmark(fileSourceBench, QStringLiteral("^directDecode/0(/|$)"), QStringLiteral("decoding.json"));
    // Each deck decodes its track whole; with the crossfade a track starts every
    // track - crossfade seconds.
    const double deckShare = kTrackSeconds / (kTrackSeconds - kCrossfadeSeconds);
    const CodecPart parts[] = {
        {"directLame", "LAME, MP3 128 kbit/s CBR", encoders.value(QStringLiteral("directLame"), -1.0)},
        {"directOpus", "libopus, 96 kbit/s CBR", encoders.value(QStringLiteral("directOpus"), -1.0)},
        {"directAAC", "FFmpeg's AAC encoder, 128 kbit/s", encoders.value(QStringLiteral("directAAC"), -1.0)},
        {"directFLAC", "libFLAC, 16 bits", encoders.value(QStringLiteral("directFLAC"), -1.0)},
        {"directDecode/0", "the decks' decoding (FFmpeg, 44.1 kHz MP3 to 48 kHz)",
         decoding.contains(QStringLiteral("directDecode/0"))
             ? decoding.value(QStringLiteral("directDecode/0")) / kDecodeFileSeconds * deckShare
             : -1.0},
    };
    double sum = 0.0;
    bool isSumComplete = true;
    for (const CodecPart& part : parts) {
        isSumComplete = isSumComplete && part.perSecond > 0.0;
        sum += std::max(part.perSecond, 0.0);
    }

    const Summary ravix = BenchSummary::spread(g_ravixMsPerSecond);
    const Summary load = BenchSummary::spread(g_loadAverages);
    std::printf("The heaviest broadcast: three stations (MP3 128k, Opus 96k, AAC 128k) on icecast2, a FLAC recording, "
                "a show crossfading between both decks, input 1 from JACK, a Link contributor over SRT, the window "
                "shown on Xvfb (%d s each, %zu runs; load average %.1f, %.1f..%.1f)\n",
                g_streamSeconds, g_ravixMsPerSecond.size(), load.median, load.low, load.high);
    std::printf("  RAVIX, whole process: median %.1f ms of CPU per second of audio, spread %.1f..%.1f\n", ravix.median,
                ravix.low, ravix.high);
    std::printf("  the same codecs alone (median of %d runs each, ms per second of audio):\n", kCodecRepetitions);
    for (const CodecPart& part : parts) {
        if (part.perSecond > 0.0) {
            std::printf("    %-56s %6.2f\n", part.label, part.perSecond);
        } else {
            std::printf("    %-56s not measured\n", part.label);
        }
    }
    std::printf("    %-56s %6.2f%s\n", "sum", sum, isSumComplete ? "" : " (incomplete)");
    if (sum > 0.0) {
        std::vector<double> ratios;
        for (double run : g_ravixMsPerSecond) {
            ratios.push_back(run / sum);
        }
        const Summary ratio = BenchSummary::spread(ratios);
        std::printf("  RAVIX / the codecs alone: median %.3f, spread %.3f..%.3f\n", ratio.median, ratio.low,
                    ratio.high);
        std::printf("  target: at most %.2f times the codecs alone (now %.3f)\n", kTargetRatio, ratio.median);
    }
    std::printf("  RAVIX's CPU per second of audio by thread (ms, median and spread over the runs):\n");
    for (auto it = g_roleMsPerSecond.cbegin(); it != g_roleMsPerSecond.cend(); ++it) {
        const Summary role = BenchSummary::spread(it.value());
        std::printf("    %-34s %6.1f  (%.1f..%.1f)\n", qPrintable(it.key()), role.median, role.low, role.high);
    }
    return isSumComplete ? 0 : 1;
}
