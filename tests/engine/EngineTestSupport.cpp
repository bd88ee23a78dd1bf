#include "EngineTestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSemaphore>
#include <QThread>
#include <QtDebug>

#include "../devices/DeviceTestSupport.h"
#include "audio/devices/JackClient.h"
#include "audio/devices/PortAudioWrapper.h"
#include "audio/graph/APBaseNode.h"
#include "audio/graph/AudioProcessor.h"
#include "core/CommandLineArgs.h"
#include "core/FileLogger.h"
#include "core/SettingsManager.h"
#include "ui/main/MainWindow.h"

namespace EngineTest {

namespace {

constexpr int kCommandTimeoutMs = 10000;
constexpr int kPollIntervalMs = 50;

QProcessEnvironment clientEnvironment(const QString& server)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("JACK_DEFAULT_SERVER"), server);
    // A client must never start a server of its own when the fixture's one is missing.
    environment.insert(QStringLiteral("JACK_NO_START_SERVER"), QStringLiteral("1"));
    return environment;
}

// Runs a short JACK tool to its end; false on failure. Its standard output goes to output.
bool runTool(const QString& server, const QString& program, const QStringList& arguments, QString* output = nullptr)
{
    QProcess process;
    process.setProcessEnvironment(clientEnvironment(server));
    process.start(program, arguments);
    if (!process.waitForFinished(kCommandTimeoutMs)) {
        process.kill();
        process.waitForFinished(kCommandTimeoutMs);
        return false;
    }
    if (output) {
        *output = QString::fromLocal8Bit(process.readAllStandardOutput());
    }
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// The ports joined to "system:<prefix>N", ordered by N; ports of system itself are left out.
QStringList portsJoinedTo(const QString& server, const QString& systemPrefix)
{
    QString listing;
    runTool(server, QStringLiteral("jack_lsp"), {QStringLiteral("-c")}, &listing);
    QMap<int, QString> joined;
    int currentIndex = -1;
    for (const QString& line : listing.split(QLatin1Char('\n'))) {
        if (line.isEmpty()) {
            continue;
        }
        if (!line.startsWith(QLatin1Char(' '))) {
            currentIndex = -1;
            if (line.startsWith(systemPrefix)) {
                bool ok = false;
                const int index = line.mid(systemPrefix.size()).toInt(&ok);
                currentIndex = ok ? index : -1;
            }
            continue;
        }
        const QString peer = line.trimmed();
        if (currentIndex >= 0 && !peer.startsWith(QLatin1String("system:")) && !joined.contains(currentIndex)
            && (peer.contains(QLatin1String(":in")) || peer.contains(QLatin1String(":out"))
                || peer.contains(QLatin1String(":monitor_")))) {
            joined.insert(currentIndex, peer);
        }
    }
    return joined.values();
}

} // namespace

QString jackDeviceName()
{
    return QStringLiteral("[JACK Audio Connection Kit] system");
}

QString duplexServer()
{
    return qEnvironmentVariable("RAVIX_JACK_DUPLEX_SERVER");
}

QString inputServer()
{
    return qEnvironmentVariable("RAVIX_JACK_INPUT_SERVER");
}

void useServer(const QString& server)
{
    DeviceTest::silenceAudioLibraries();
    DeviceTest::selectServer(server);
}

void writeSettings(const std::function<void(SettingsManager& settings)>& edit)
{
    SettingsManager* settings = SettingsManager::instance();
    settings->init(QString());
    // What an earlier window left in the store's memory goes: every record starts from its
    // defaults, then the store's own first-run values.
    settings->servers.clear();
    settings->encoders.clear();
    settings->stations.clear();
    settings->schedulers.clear();
    settings->equalizerSettings = {};
    settings->limiterSettings = {};
    settings->compressorSettings = {};
    settings->vst3FxSettings = {};
    settings->playerSettings = {};
    settings->mixerSettings = {};
    settings->streamSettings = {};
    settings->recordSettings = {};
    settings->audioSettings = {};
    settings->songUpdateSettings = {};
    settings->songProtocolSettings = {};
    settings->networkControlSettings = {};
    settings->midiControlSettings = {};
    // The store always holds the 32 MIDI commands; an empty list would bind none of them.
    settings->setDefaultMIDICommands();
    settings->ravixLinkSettings = {};
    settings->notificationSettings = {};
    settings->securitySettings = {};
    settings->miscSettings = {};
    settings->setDefaultSettings();
    // The devices are each test's choice: the settings dialog's first fill must not take the
    // system's default input for a window meant to have none.
    settings->audioSettings.defaultInputDeviceInitialized = true;
    if (edit) {
        edit(*settings);
    }
    settings->saveToFile();
}

void selectJackDevices(SettingsManager& settings, bool withMonitor)
{
    settings.audioSettings.sampleRate = 48000;
    settings.audioSettings.globalAudioBufferDuration = 0.05;
    settings.audioSettings.input1.deviceName = jackDeviceName();
    if (withMonitor) {
        settings.audioSettings.monitor.deviceName = jackDeviceName();
    }
}

namespace {

// Whether the window's JACK client listed nothing although the test's server answers. The
// server now and then fails to reach a new client named like one that has just closed (its
// log says "Cannot connect to client name = RAVIX"), and each window opens and closes a client
// of that name.
bool isJackClientRefused(const MainWindow& window)
{
    PortAudioWrapper* wrapper = window.engine()->portAudioWrapper();
    if (!wrapper || !wrapper->jackClient()->devices().isEmpty()) {
        return false;
    }
    const QString server = qEnvironmentVariable("JACK_DEFAULT_SERVER");
    return !server.isEmpty() && !jackPorts(server).isEmpty();
}

} // namespace

std::unique_ptr<MainWindow> createMainWindow()
{
    constexpr int kJackClientAttempts = 3;
    constexpr unsigned long kJackClientRetryPauseMs = 200;
    // The window keeps a reference to its options for its whole life.
    static const CommandLineArgs args;
    // The window forgets a device it cannot find, so what the test asked for is read first.
    const bool isJackWanted = SettingsManager::instance()->audioSettings.input1.deviceName == jackDeviceName();
    std::unique_ptr<MainWindow> window;
    for (int attempt = 0; attempt < kJackClientAttempts; ++attempt) {
        if (attempt > 0) {
            qWarning("The JACK server refused the window's client; making the window again");
            window.reset();
            QThread::msleep(kJackClientRetryPauseMs);
        }
        window = std::make_unique<MainWindow>(args);
        // The no-servers box is the start-up's; these windows test other areas.
        window->cancelNoServersShot();
        // The window's file log took over the message handler; closing it gives the messages
        // back to the handler before it, such as the test's LogCapture.
        FileLogger::close();
        if (!isJackWanted || !isJackClientRefused(*window)) {
            break;
        }
    }
    return window;
}

bool waitFor(const std::function<bool()>& condition, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        if (condition()) {
            return true;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, kPollIntervalMs);
        QThread::msleep(kPollIntervalMs / 5);
    }
    return condition();
}

QStringList jackPorts(const QString& server)
{
    QString listing;
    runTool(server, QStringLiteral("jack_lsp"), {}, &listing);
    return listing.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

bool jackConnect(const QString& server, const QString& from, const QString& to)
{
    return runTool(server, QStringLiteral("jack_connect"), {from, to});
}

bool jackDisconnect(const QString& server, const QString& from, const QString& to)
{
    return runTool(server, QStringLiteral("jack_disconnect"), {from, to});
}

bool jackIsConnected(const QString& server, const QString& from, const QString& to)
{
    QString listing;
    runTool(server, QStringLiteral("jack_lsp"), {QStringLiteral("-c"), from}, &listing);
    const QStringList lines = listing.split(QLatin1Char('\n'));
    return std::any_of(lines.cbegin(), lines.cend(), [&to](const QString& line) {
        return line.startsWith(QLatin1Char(' ')) && line.trimmed() == to;
    });
}

QStringList portAudioCapturePorts(const QString& server)
{
    return portsJoinedTo(server, QStringLiteral("system:capture_"));
}

QStringList portAudioPlaybackPorts(const QString& server)
{
    return portsJoinedTo(server, QStringLiteral("system:playback_"));
}

QString sourceOf(APBaseNode* node, int port)
{
    if (!node || !node->getInputPort(port) || !node->getInputPort(port)->connected
        || !node->getInputPort(port)->peerNode) {
        return QString();
    }
    return node->getInputPort(port)->peerNode->getName();
}

QStringList upstreamPath(MainWindow* window, const QString& to, const QString& from)
{
    QStringList path{to};
    APBaseNode* node = window->engine()->findNode(to);
    for (int step = 0; node && step < 12 && path.first() != from; ++step) {
        const QString source = sourceOf(node);
        if (source.isEmpty()) {
            break;
        }
        path.prepend(source);
        node = window->engine()->findNode(source);
    }
    return path;
}

bool waitForPortAudioCapturePorts(const QString& server, int count, int timeoutMs)
{
    return waitFor([&] { return portAudioCapturePorts(server).size() >= count; }, timeoutMs);
}

bool waitForPortAudioPlaybackPorts(const QString& server, int count, int timeoutMs)
{
    return waitFor([&] { return portAudioPlaybackPorts(server).size() >= count; }, timeoutMs);
}

JackClient::JackClient(const QString& server, const QString& clientName)
    : m_server(server)
    , m_clientName(clientName)
{
    m_process.setProcessEnvironment(clientEnvironment(server));
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.setStandardOutputFile(QProcess::nullDevice());
}

JackClient::~JackClient()
{
    stop();
}

bool JackClient::startProcess(const QString& program, const QStringList& arguments, bool waitForPorts)
{
    // A client that the server could not take in ends at once ("jack_client_open() failed"):
    // a loaded server can miss the handshake's time, which is not what any test here checks.
    constexpr int kOpenAttempts = 3;
    const QString prefix = m_clientName + QLatin1Char(':');
    for (int attempt = 1; attempt <= kOpenAttempts; ++attempt) {
        m_process.start(program, arguments);
        if (!m_process.waitForStarted(kCommandTimeoutMs)) {
            return false;
        }
        if (!waitForPorts) {
            return true;
        }
        bool hasEnded = false;
        const bool isListed = waitFor(
            [this, &prefix, &hasEnded] {
                if (!isRunning()) {
                    hasEnded = true;
                    return true;
                }
                const QStringList listed = jackPorts(m_server);
                return std::any_of(listed.cbegin(), listed.cend(),
                                   [&prefix](const QString& port) { return port.startsWith(prefix); });
            },
            kCommandTimeoutMs);
        if (isListed && !hasEnded) {
            return true;
        }
        if (!hasEnded) {
            return false;
        }
        // Its own complaint went to standard error, forwarded.
        qWarning().noquote() << QStringLiteral("%1 ended before its ports came (attempt %2 of %3)")
                                    .arg(program)
                                    .arg(attempt)
                                    .arg(kOpenAttempts);
        QThread::msleep(200);
    }
    return false;
}

bool JackClient::isRunning() const
{
    return m_process.state() != QProcess::NotRunning;
}

bool JackClient::stop()
{
    if (!isRunning()) {
        return true;
    }
    // QProcess sends the signal to its own child's process id only.
    m_process.terminate();
    if (!m_process.waitForFinished(kCommandTimeoutMs)) {
        m_process.kill();
        m_process.waitForFinished(kCommandTimeoutMs);
    }
    const QString prefix = m_clientName + QLatin1Char(':');
    return waitFor(
        [this, &prefix] {
            const QStringList listed = jackPorts(m_server);
            return std::none_of(listed.cbegin(), listed.cend(),
                                [&prefix](const QString& port) { return port.startsWith(prefix); });
        },
        kCommandTimeoutMs);
}

QStringList JackClient::ports(const QStringList& portNames) const
{
    QStringList result;
    for (const QString& name : portNames) {
        result.append(m_clientName + QLatin1Char(':') + name);
    }
    return result;
}

ToneClient::ToneClient(const QString& server, const QString& clientName)
    : JackClient(server, clientName)
{
}

bool ToneClient::start()
{
    return startProcess(QStringLiteral("jack_simple_client"), {m_clientName});
}

QStringList ToneClient::outputPorts() const
{
    return ports({QStringLiteral("output1"), QStringLiteral("output2")});
}

bool ToneClient::connectTo(const QStringList& destinations)
{
    bool allJoined = true;
    for (const QString& destination : destinations) {
        allJoined = jackConnect(m_server, outputPorts().first(), destination) && allJoined;
    }
    return allJoined;
}

bool ToneClient::connectToPortAudio(int onlyPort)
{
    constexpr int kAttempts = 5;
    const QString output = outputPorts().first();
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (!waitForPortAudioCapturePorts(m_server, std::max(onlyPort, 1))) {
            return false;
        }
        QStringList destinations = portAudioCapturePorts(m_server);
        // A second listing can come back shorter while the previous stream's ports go.
        if (destinations.size() < std::max(onlyPort, 1)) {
            QThread::msleep(100);
            continue;
        }
        if (onlyPort > 0) {
            destinations = QStringList{destinations.at(onlyPort - 1)};
        }
        bool joined = true;
        for (const QString& destination : std::as_const(destinations)) {
            joined = (jackIsConnected(m_server, output, destination) || jackConnect(m_server, output, destination))
                     && joined;
        }
        if (joined) {
            return true;
        }
        QThread::msleep(100);
    }
    return false;
}

MetronomeClient::MetronomeClient(const QString& server, const QString& clientName)
    : JackClient(server, clientName)
{
}

bool MetronomeClient::start()
{
    return startProcess(QStringLiteral("jack_metro"), {QStringLiteral("-b"), QStringLiteral("120"),
                                                       QStringLiteral("-n"), m_clientName});
}

QString MetronomeClient::outputPort() const
{
    return m_clientName + QStringLiteral(":120_bpm");
}

Recorder::Recorder(const QString& server, const QString& filePath)
    : JackClient(server, QStringLiteral("jackrec"))
    , m_filePath(filePath)
{
}

bool Recorder::start(const QStringList& sourcePorts, int seconds)
{
    QStringList arguments{QStringLiteral("-f"), m_filePath, QStringLiteral("-d"), QString::number(seconds)};
    arguments.append(sourcePorts);
    if (!startProcess(QStringLiteral("jack_rec"), arguments, false)) {
        return false;
    }
    // jack_rec ends at once when it cannot join a port.
    const QString firstPort = m_clientName + QStringLiteral(":input1");
    return waitFor([&] { return isRunning() && jackIsConnected(m_server, firstPort, sourcePorts.value(0)); },
                   kCommandTimeoutMs);
}

bool Recorder::startOnPortAudioOutput(int seconds)
{
    constexpr int kAttempts = 5;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (!waitForPortAudioPlaybackPorts(m_server, 1)) {
            return false;
        }
        if (start(portAudioPlaybackPorts(m_server), seconds)) {
            return true;
        }
        stop();
        QThread::msleep(100);
    }
    return false;
}

bool Recorder::waitForFinished(int timeoutMs)
{
    return waitFor([this] { return !isRunning(); }, timeoutMs);
}

double wavRmsDb(const QString& filePath, int channel)
{
    QProcess sox;
    sox.start(QStringLiteral("sox"), {filePath, QStringLiteral("-n"), QStringLiteral("remix"),
                                      QString::number(channel), QStringLiteral("stats")});
    if (!sox.waitForFinished(kCommandTimeoutMs) || sox.exitCode() != 0) {
        sox.kill();
        sox.waitForFinished(kCommandTimeoutMs);
        return 1000.0;
    }
    const QString report = QString::fromLocal8Bit(sox.readAllStandardError());
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("RMS lev dB\\s+(\\S+)")).match(report);
    if (!match.hasMatch()) {
        return 1000.0;
    }
    const QString value = match.captured(1);
    return value == QLatin1String("-inf") ? -1000.0 : value.toDouble();
}

ProcessingStall::ProcessingStall(AudioProcessor* processor)
    : m_stalled(std::make_shared<QSemaphore>())
    , m_release(std::make_shared<QSemaphore>())
{
    QMetaObject::invokeMethod(
        processor,
        [stalled = m_stalled, release = m_release] {
            stalled->release();
            release->acquire();
        },
        Qt::QueuedConnection);
    m_isStalled = m_stalled->tryAcquire(1, 5000);
}

ProcessingStall::~ProcessingStall()
{
    release();
}

void ProcessingStall::release()
{
    // Also when the stall came too late: the held-up call must not wait for ever once it runs.
    if (!m_isReleased) {
        m_isReleased = true;
        m_isStalled = false;
        m_release->release();
    }
}

} // namespace EngineTest
