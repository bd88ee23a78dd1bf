// The round trip of "GET STATUS" over loopback against a main window made in this process
// (no audio device, its real mixer window, meters and station panels) with 1, 10 and 50
// stations, against a bare QUdpSocket echo on the same GUI thread that answers a prepared
// reply of the same byte size; both measured side by side in the same run. A client thread
// sends and waits for each answer on a blocking socket while the GUI thread runs its event
// loop. Also the size of the status document with 50 stations against the 65 507 bytes one
// IPv4 datagram can carry.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkDatagram>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "../support/GuiBenchMain.h"
#include "../support/BenchSummary.h"
#include "EngineTestSupport.h"
#include "core/CommandLineArgs.h"
#include "core/FileLogger.h"
#include "core/SettingsManager.h"
#include "remote/NetworkCommandServer.h"
#include "ui/main/MainWindow.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRoundTrips = 400;
constexpr int kReceiveTimeoutMs = 2000;
constexpr int kDatagramLimitBytes = 65507;
constexpr int kMaxAnswerBytes = 65536;

struct RoundTrips {
    std::vector<double> microseconds;
    int lost = 0;
};

// kRoundTrips requests from a thread of its own, each waiting for its answer; the GUI thread
// runs its event loop until the last one is back.
RoundTrips measure(int port, const QByteArray& request)
{
    RoundTrips result;
    QEventLoop loop;
    std::thread client([&] {
        const int socketFd = ::socket(AF_INET, SOCK_DGRAM, 0);
        timeval timeout{kReceiveTimeoutMs / 1000, (kReceiveTimeoutMs % 1000) * 1000};
        ::setsockopt(socketFd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_port = htons(quint16(port));
        server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        std::vector<char> answer(kMaxAnswerBytes);
        for (int trip = 0; trip < kRoundTrips; ++trip) {
            const Clock::time_point start = Clock::now();
            ::sendto(socketFd, request.constData(), size_t(request.size()), 0,
                     reinterpret_cast<const sockaddr*>(&server), sizeof server);
            if (::recv(socketFd, answer.data(), answer.size(), 0) < 0) {
                ++result.lost;
                continue;
            }
            result.microseconds.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        }
        ::close(socketFd);
        QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
    });
    loop.exec();
    client.join();
    return result;
}

// The two halves of an answer on the GUI thread, in microseconds per document: building the
// objects and writing them as compact JSON.
std::pair<double, double> documentCost(MainWindow* window)
{
    constexpr int kRepeats = 200;
    const Clock::time_point start = Clock::now();
    for (int repeat = 0; repeat < kRepeats; ++repeat) {
        benchmark::DoNotOptimize(window->buildStatusJson());
    }
    const Clock::time_point built = Clock::now();
    const QJsonObject document = window->buildStatusJson();
    for (int repeat = 0; repeat < kRepeats; ++repeat) {
        benchmark::DoNotOptimize(QJsonDocument(document).toJson(QJsonDocument::Compact));
    }
    const Clock::time_point written = Clock::now();
    return {std::chrono::duration<double, std::micro>(built - start).count() / kRepeats,
            std::chrono::duration<double, std::micro>(written - built).count() / kRepeats};
}

double percentile(std::vector<double> values, double fraction)
{
    if (values.empty()) {
        return 0.0;
    }
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(fraction * double(values.size())))];
}

// A main window from an instance folder of its own, with the given number of stations.
class Rig
{
public:
    explicit Rig(int stationCount)
    {
        EngineTest::writeSettings([&](SettingsManager& settings) {
            settings.miscSettings.checkForUpdates = false;
            settings.networkControlSettings.allowFrom = QStringLiteral("Local only");
            settings.networkControlSettings.port = freePort();
            SettingsManager::ServerSettings server;
            server.name = QStringLiteral("Local Icecast");
            server.serverType = 1;
            server.address = QStringLiteral("127.0.0.1");
            server.port = 8000;
            server.mountpoint = QStringLiteral("/stream");
            settings.servers = {server};
            SettingsManager::EncoderSettings encoder;
            encoder.name = QStringLiteral("MP3 128");
            settings.encoders = {encoder};
            for (int index = 0; index < stationCount; ++index) {
                SettingsManager::StationSettings station;
                station.name = QStringLiteral("Station %1 with a name of ordinary length").arg(index + 1);
                station.serverName = server.name;
                station.encoderName = encoder.name;
                settings.stations.append(station);
            }
        });
        const QString instanceFile = m_instance.filePath(QStringLiteral("RAVIX.ini"));
        QFile::remove(instanceFile);
        QFile::copy(SettingsManager::instance()->getPath(), instanceFile);
        m_args.instanceDirectory = m_instance.path();
        m_window = std::make_unique<MainWindow>(m_args);
        m_window->cancelNoServersShot();
        // The window's file log goes; the next window opens its own.
        FileLogger::close();
        qInstallMessageHandler(BenchSummary::silentMessages);
    }

    int port() const { return m_window->networkCommandServer()->boundPort(); }
    MainWindow* window() const { return m_window.get(); }

private:
    static int freePort()
    {
        QUdpSocket probe;
        return probe.bind(QHostAddress::LocalHost, 0) ? probe.localPort() : 4128;
    }

    QTemporaryDir m_instance;
    CommandLineArgs m_args;
    std::unique_ptr<MainWindow> m_window;
};

// The bare reference: the same reply bytes from a socket on the GUI thread.
class Echo
{
public:
    explicit Echo(const QByteArray& reply)
        : m_reply(reply)
    {
        m_socket.bind(QHostAddress::LocalHost, 0);
        QObject::connect(&m_socket, &QUdpSocket::readyRead, [this] {
            while (m_socket.hasPendingDatagrams()) {
                const QNetworkDatagram request = m_socket.receiveDatagram();
                m_socket.writeDatagram(m_reply, request.senderAddress(), quint16(request.senderPort()));
            }
        });
    }
    int port() const { return m_socket.localPort(); }

private:
    QByteArray m_reply;
    QUdpSocket m_socket;
};

void BM_GetStatusRoundTrip(benchmark::State& state)
{
    const int stationCount = int(state.range(0));
    Rig rig(stationCount);
    const QByteArray document = QJsonDocument(rig.window()->buildStatusJson()).toJson(QJsonDocument::Compact);
    Echo echo(document);
    RoundTrips status;
    RoundTrips bare;
    for (auto _ : state) {
        status = measure(rig.port(), QByteArrayLiteral("GET STATUS"));
        bare = measure(echo.port(), QByteArrayLiteral("GET STATUS"));
    }
    const auto [buildUs, writeUs] = documentCost(rig.window());
    const double statusMedian = BenchSummary::median(status.microseconds);
    const double bareMedian = BenchSummary::median(bare.microseconds);
    state.counters["status_median_us"] = statusMedian;
    state.counters["echo_median_us"] = bareMedian;
    state.counters["ratio"] = bareMedian > 0 ? statusMedian / bareMedian : 0.0;
    printf("\nGET STATUS over loopback, %d station(s), %d round trips from a client thread, document %d bytes:\n"
           "  main window: median %.1f us, p99 %.1f us, spread (p99 - p1) %.1f us, %d lost\n"
           "  bare echo of the same size on the GUI thread: median %.1f us, p99 %.1f us, spread %.1f us, %d lost\n"
           "  ratio of the medians %.2f (target at most 3 with 10 stations)\n"
           "  of the main window's answer: building the document %.1f us, writing it as JSON %.1f us\n",
           stationCount, kRoundTrips, int(document.size()), statusMedian, percentile(status.microseconds, 0.99),
           percentile(status.microseconds, 0.99) - percentile(status.microseconds, 0.01), status.lost, bareMedian,
           percentile(bare.microseconds, 0.99),
           percentile(bare.microseconds, 0.99) - percentile(bare.microseconds, 0.01), bare.lost,
           bareMedian > 0 ? statusMedian / bareMedian : 0.0, buildUs, writeUs);
    if (stationCount == 50) {
        printf("  document with 50 stations: %d bytes, %.3f of the %d-byte datagram limit (target below 0.5)\n",
               int(document.size()), double(document.size()) / kDatagramLimitBytes, kDatagramLimitBytes);
    }
    fflush(stdout);
}

} // namespace

BENCHMARK(BM_GetStatusRoundTrip)->Arg(1)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char* argv[])
{
    return GuiBenchMain::run(argc, argv);
}
