// What keeping a station on air costs.
// (a) CPU per second of audio: a feeder process (this program with --feed) holds one Icecast
//     station and sends the 128 kbit/s MP3 (48 kHz stereo) at real pace in 50 ms pieces, with
//     in-band metadata and listener polling off; ffmpeg's icecast output sends the same file to
//     the same server for the same time. Both are whole-process CPU time (user + system) from
//     each child's resource usage at its exit. Prints the median ratio feeder / ffmpeg, its
//     spread and the target of at most 0.5.
// (b) Delivery time: from a sendData call to its bytes being readable on a loopback socket that
//     accepted the stream connection, beside a bare QTcpSocket::write of the same pieces; median
//     and 99th percentile, and their ratio. No target.
// The server is the icecast2 whose service.env RAVIX_ICECAST_ENV names;
// --stream-seconds=N sets how long (a) streams (default 30).

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include "../support/SharedIcecast.h"
#include "streaming/Icecast.h"

// Runs as two programs in one: main either becomes the feeder child or prepares the server
// settings and tone file and runs the two benchmarks. The CPU benchmark starts this same
// executable again and then ffmpeg, one after the other, and divides their CPU times. The delivery
// benchmark stays in one process and one thread, so the listener's waits must turn the Qt event
// loop that moves the sender's bytes. The globals are filled in main before any benchmark runs,
// and the collected ratios are summed up there afterwards.
extern char** environ;

namespace {

// 128000 bits are 16000 bytes a second; a twentieth of that is 800 bytes, which is 50 ms of audio.
// This must change together with kPieceIntervalMs, or the feeder no longer sends at real pace.
constexpr int kPieceBytes = 128000 / 8 / 20;
constexpr int kPieceIntervalMs = 50;
constexpr int kDeliveryPieces = 400;
constexpr int kWaitMs = 10000;
constexpr double kCpuRatioTarget = 0.5;

int g_streamSeconds = 30;
QString g_self;
QString g_tone;
// Settings of the icecast server by name; the CPU benchmark reads its port and source password
// from here.
QMap<QString, QString> g_server;
// One feeder / ffmpeg ratio for each successful repetition; main reads it after the benchmarks and
// treats an empty list as a failure.
std::vector<double> g_cpuRatios;

// Writes 30 seconds of a 440 Hz sine. Longer streams repeat the file: the feeder goes back to its
// start and ffmpeg loops it. False when ffmpeg cannot start, fails or needs more than 60 seconds.
bool makeTone(const QString& path)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                            "sine=frequency=440:duration=30", "-ac", "2", "-c:a", "libmp3lame",
                                            "-b:a", "128k", "-ar", "48000", path});
    return ffmpeg.waitForFinished(60000) && ffmpeg.exitStatus() == QProcess::NormalExit && ffmpeg.exitCode() == 0;
}

// Both users call this before startStream. Bit rate, channels and sample rate match the file
// makeTone writes, and the bit rate is also the one kPieceBytes is derived from.
void configure(Icecast& station, int port, const QString& password, const QString& mount)
{
    station.setStationName(QStringLiteral("bench"));
    station.setAddress(QStringLiteral("127.0.0.1"));
    station.setPort(port);
    station.setUser(QStringLiteral("source"));
    station.setPassword(password);
    station.setMountpoint(mount);
    station.setCodec(0);
    station.setBitRate(128);
    station.setChannelCount(2);
    station.setSampleRate(48000);
    station.setUseICYMetadata(0);
    station.setUpdateListenerCountInterval(0);
    station.setReconnectMode(Streamer::Never);
    station.setConnectTimeout(kWaitMs);
}

// --feed SECONDS PORT PASSWORD MOUNT TONE: streams SECONDS of the tone at real pace and ends.
int runFeeder(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Program name, --feed and its five values make seven.
    if (argc != 7) {
        return 2;
    }
    // 30 seconds give 30 * 1000 / 50 = 600 pieces.
    const int pieceCount = QByteArray(argv[2]).toInt() * 1000 / kPieceIntervalMs;
    QFile tone(QString::fromLocal8Bit(argv[6]));
    if (!tone.open(QIODevice::ReadOnly)) {
        return 1;
    }
    // The whole file is read before streaming, so the timer ticks do no file access.
    const QByteArray mp3 = tone.readAll();
    Icecast station(false);
    configure(station, QByteArray(argv[3]).toInt(), QString::fromLocal8Bit(argv[4]), QString::fromLocal8Bit(argv[5]));
    int sent = 0;
    int offset = 0;
    QTimer feeder;
    QObject::connect(&feeder, &QTimer::timeout, [&] {
        // A station that left the streaming state ends the run as failed; going on would measure a
        // cheaper run that delivers less audio.
        if (station.getState() != Streamer::Streaming) {
            app.exit(1);
            return;
        }
        // Starts over when less than a full piece is left, so the tail of the file is skipped and
        // the pieces keep their size.
        if (offset + kPieceBytes > mp3.size()) {
            offset = 0;
        }
        station.sendData(mp3.mid(offset, kPieceBytes));
        offset += kPieceBytes;
        if (++sent >= pieceCount) {
            feeder.stop();
            station.stopStream();
            app.exit(0);
        }
    });
    // Pacing starts only once the stream stands, so the time spent connecting takes nothing from
    // the piece count.
    QObject::connect(&station, &Streamer::streamEstablishedSignal, [&] { feeder.start(kPieceIntervalMs); });
    // Deadline for a station that never connects or stalls: the streaming time plus 30 seconds, so
    // 60 seconds for a 30 second stream. Without it the parent would wait in wait4 without end.
    QTimer::singleShot(pieceCount * kPieceIntervalMs + 3 * kWaitMs, &app, [&] { app.exit(1); });
    station.startStream();
    return app.exec();
}

// Whole-process CPU seconds of a child, from its resource usage at its exit; -1 when it failed.
double childCpuSeconds(const QStringList& command)
{
    // Owns the bytes the argument pointers refer to, so it must live until the spawn call returns.
    // It is filled completely before the first pointer is taken.
    std::vector<QByteArray> storage;
    std::vector<char*> arguments;
    for (const QString& argument : command) {
        storage.push_back(argument.toLocal8Bit());
    }
    for (QByteArray& argument : storage) {
        arguments.push_back(argument.data());
    }
    // The spawn call finds the end of the argument list by this null pointer.
    arguments.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, arguments[0], nullptr, nullptr, arguments.data(), environ) != 0) {
        return -1;
    }
    int status = 0;
    rusage usage{};
    // wait4 reaps the child and hands over the resource usage of just this child, which getrusage
    // would only give as a sum over all children waited for.
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return -1;
    }
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void BM_CpuPerAudioSecond(benchmark::State& state)
{
    const QString port = g_server.value(QStringLiteral("ICECAST_PORT"));
    const QString password = g_server.value(QStringLiteral("ICECAST_SOURCE_PASSWORD"));
    const QString seconds = QString::number(g_streamSeconds);
    for (auto _ : state) {
        const double feeder = childCpuSeconds(
            {g_self, QStringLiteral("--feed"), seconds, port, password, QStringLiteral("/bench-feed"), g_tone});
        // The -re option reads at real pace, the endless loop is cut by -t, and -c copy sends the
        // MP3 as it is, so no encoding time enters the reference. It uses a mount of its own.
        const double ffmpeg = childCpuSeconds(
            {QStringLiteral("ffmpeg"), QStringLiteral("-nostdin"), QStringLiteral("-loglevel"), QStringLiteral("error"),
             QStringLiteral("-re"), QStringLiteral("-stream_loop"), QStringLiteral("-1"), QStringLiteral("-i"), g_tone,
             QStringLiteral("-t"), seconds, QStringLiteral("-c"), QStringLiteral("copy"), QStringLiteral("-f"),
             QStringLiteral("mp3"), QStringLiteral("icecast://source:%1@127.0.0.1:%2/bench-ref").arg(password, port)});
        // The ffmpeg time is a divisor, so zero is refused along with the failure value -1; a
        // feeder time of zero is accepted.
        if (feeder < 0 || ffmpeg <= 0) {
            state.SkipWithError("the feeder or ffmpeg failed");
            return;
        }
        // CPU milliseconds per second of audio: 0.3 s of CPU over a 30 s stream gives 10.
        state.counters["feeder_cpu_ms_per_s"] = feeder * 1000 / g_streamSeconds;
        state.counters["ffmpeg_cpu_ms_per_s"] = ffmpeg * 1000 / g_streamSeconds;
        g_cpuRatios.push_back(feeder / ffmpeg);
    }
}
// One iteration in each of three repetitions adds up to three ratios. Real time is used because
// the work happens in child processes.
BENCHMARK(BM_CpuPerAudioSecond)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// A loopback listener without Qt, so nothing but the measurement reads its sockets.
class RawListener
{
public:
    // Binds to port 0, so the system picks a free one, and getsockname reads it back. On any
    // failure port() stays 0.
    RawListener()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0
            || ::listen(m_fd, 4) != 0 || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return;
        }
        m_port = ntohs(address.sin_port);
    }
    ~RawListener()
    {
        if (m_accepted >= 0) {
            ::close(m_accepted);
        }
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    int port() const { return m_port; }
    bool isReadable(int fd) const
    {
        pollfd entry{fd, POLLIN, 0};
        // A zero timeout makes this a pure query. A hang-up or socket error also counts as
        // readable; the recv that follows then reports it.
        return ::poll(&entry, 1, 0) == 1;
    }
    // Keeps the client's event loop turning while it waits.
    bool acceptOne()
    {
        QElapsedTimer clock;
        clock.start();
        while (!isReadable(m_fd) && clock.elapsed() < kWaitMs) {
            QCoreApplication::processEvents();
        }
        m_accepted = isReadable(m_fd) ? ::accept(m_fd, nullptr, nullptr) : -1;
        return m_accepted >= 0;
    }
    // Nanoseconds from the call's start until the first byte is readable; drains byteCount bytes.
    qint64 awaitBytes(qint64 byteCount, const QElapsedTimer& call)
    {
        QElapsedTimer clock;
        clock.start();
        qint64 firstNs = -1;
        qint64 received = 0;
        char buffer[65536];
        while (received < byteCount && clock.elapsed() < kWaitMs) {
            if (isReadable(m_accepted)) {
                // The time is taken before recv, so copying the data out is not part of it.
                if (firstNs < 0) {
                    firstNs = call.nsecsElapsed();
                }
                const ssize_t count = ::recv(m_accepted, buffer, sizeof(buffer), MSG_DONTWAIT);
                if (count <= 0) {
                    return -1;
                }
                received += count;
            } else {
                // Sender and listener share this thread; bytes still queued in the sender's socket
                // only move on while its events are processed.
                QCoreApplication::processEvents();
            }
        }
        return received == byteCount ? firstNs : -1;
    }
    // Reads up to the blank line that ends the request headers and answers with success, which the
    // station needs to start streaming. The result is the number of bytes sent, 19 for the full
    // reply, or -1 on an error.
    qint64 readLogin()
    {
        QByteArray request;
        char buffer[4096];
        QElapsedTimer clock;
        clock.start();
        while (!request.contains("\r\n\r\n") && clock.elapsed() < kWaitMs) {
            if (isReadable(m_accepted)) {
                const ssize_t count = ::recv(m_accepted, buffer, sizeof(buffer), MSG_DONTWAIT);
                if (count <= 0) {
                    return -1;
                }
                request.append(buffer, int(count));
            } else {
                QCoreApplication::processEvents();
            }
        }
        static const char kReply[] = "HTTP/1.0 200 OK\r\n\r\n";
        // The terminating zero of the literal is left out, as it is not part of the reply.
        return ::send(m_accepted, kReply, sizeof(kReply) - 1, MSG_NOSIGNAL);
    }

private:
    int m_fd = -1;
    int m_accepted = -1;
    int m_port = 0;
};

struct Percentiles {
    double medianUs = 0;
    double p99Us = 0;
};

// Sorts its own copy. The list must not be empty; the caller makes sure of at least 200 values.
// With 400 samples the median is at index 200 and the 99th percentile at index 396.
Percentiles percentiles(std::vector<qint64> ns)
{
    std::sort(ns.begin(), ns.end());
    return {ns[ns.size() / 2] / 1e3, ns[std::min(ns.size() - 1, ns.size() * 99 / 100)] / 1e3};
}

void BM_DeliveryTime(benchmark::State& state)
{
    const QByteArray piece(kPieceBytes, 'a');
    for (auto _ : state) {
        std::vector<qint64> stationNs;
        std::vector<qint64> bareNs;
        {
            RawListener listener;
            // Declared after the listener, so the station is destroyed first, while the listener's
            // sockets are still open.
            Icecast station(false);
            configure(station, listener.port(), QStringLiteral("bench"), QStringLiteral("/delivery"));
            station.startStream();
            if (!listener.acceptOne() || listener.readLogin() <= 0) {
                state.SkipWithError("the station did not log in");
                return;
            }
            QElapsedTimer clock;
            clock.start();
            // The reply is sent but the station has yet to process it. If that never happens, the
            // loop below sends nothing and the sample check reports lost pieces.
            while (station.getState() != Streamer::Streaming && clock.elapsed() < kWaitMs) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            }
            for (int i = 0; i < kDeliveryPieces && station.getState() == Streamer::Streaming; ++i) {
                QElapsedTimer call;
                call.start();
                station.sendData(piece);
                const qint64 firstNs = listener.awaitBytes(piece.size(), call);
                // Failed pieces are left out of the sample; the check below requires at least half
                // of the 400 on each side.
                if (firstNs >= 0) {
                    stationNs.push_back(firstNs);
                }
            }
            station.stopStream();
        }
        {
            RawListener listener;
            QTcpSocket socket;
            socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(listener.port()));
            if (!listener.acceptOne() || !socket.waitForConnected(kWaitMs)) {
                state.SkipWithError("the bare socket did not connect");
                return;
            }
            for (int i = 0; i < kDeliveryPieces; ++i) {
                QElapsedTimer call;
                call.start();
                socket.write(piece);
                const qint64 firstNs = listener.awaitBytes(piece.size(), call);
                if (firstNs >= 0) {
                    bareNs.push_back(firstNs);
                }
            }
        }
        if (stationNs.size() < kDeliveryPieces / 2 || bareNs.size() < kDeliveryPieces / 2) {
            state.SkipWithError("pieces were lost");
            return;
        }
        const Percentiles station = percentiles(stationNs);
        const Percentiles bare = percentiles(bareNs);
        state.counters["station_median_us"] = station.medianUs;
        state.counters["station_p99_us"] = station.p99Us;
        state.counters["bare_median_us"] = bare.medianUs;
        state.counters["bare_p99_us"] = bare.p99Us;
        state.counters["median_ratio"] = station.medianUs / bare.medianUs;
        state.counters["p99_ratio"] = station.p99Us / bare.p99Us;
    }
}
BENCHMARK(BM_DeliveryTime)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    // Must come before everything else: the feeder makes its own QCoreApplication and needs
    // neither the server lookup nor a tone of its own.
    if (argc > 1 && std::strcmp(argv[1], "--feed") == 0) {
        return runFeeder(argc, argv);
    }
    std::vector<char*> arguments;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--stream-seconds=", 17) == 0) {
            // At least one second, also for text that is no number, because the CPU counters
            // divide by this value.
            g_streamSeconds = std::max(1, std::atoi(argv[i] + 17));
        } else {
            arguments.push_back(argv[i]);
        }
    }
    // QCoreApplication keeps a reference to the count and uses the argument array, so both must
    // outlive it.
    int count = int(arguments.size());
    QCoreApplication app(count, arguments.data());
    g_self = QCoreApplication::applicationFilePath();
    g_server = BenchSupport::sharedIcecast();
    if (g_server.isEmpty()) {
        std::fprintf(stderr, "no icecast2: set RAVIX_ICECAST_ENV to its service.env (run through ctest)\n");
        return 1;
    }
    // Removes its folder when main ends, so it has to live through the benchmarks, whose children
    // read the tone from it.
    QTemporaryDir dir;
    g_tone = dir.filePath(QStringLiteral("tone.mp3"));
    if (!dir.isValid() || !makeTone(g_tone)) {
        std::fprintf(stderr, "cannot make the MP3 with ffmpeg\n");
        return 1;
    }
    benchmark::Initialize(&count, arguments.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Happens when the CPU benchmark failed or was filtered out on the command line.
    if (g_cpuRatios.empty()) {
        std::printf("CPU feeder / ffmpeg: not measured\n");
        return 1;
    }
    std::sort(g_cpuRatios.begin(), g_cpuRatios.end());
    std::printf("CPU per second of audio, feeder / ffmpeg (%d s each, %zu runs): median %.3f, spread %.3f..%.3f, "
                "target at most %.1f\n",
                g_streamSeconds, g_cpuRatios.size(), g_cpuRatios[g_cpuRatios.size() / 2], g_cpuRatios.front(),
                g_cpuRatios.back(), kCpuRatioTarget);
    // The target is only printed; a ratio above it does not change the exit code.
    return 0;
}
