#include "audio/devices/JackClient.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

#include <QDebug>
#include <QThread>

#include <jack/jack.h>

#include "audio/devices/AudioDevice.h"
#include "audio/devices/JackConnection.h"

namespace {

constexpr char kInputPortPrefix[] = "in_";
constexpr char kOutputPortPrefix[] = "monitor_";
constexpr int kPollIntervalMs = 250;
// A server is looked for at most once a second while it is away.
constexpr int kReconnectIntervalMs = 1000;
// JACK runs a cycle every period, 186 ms at the longest (8192 frames at 44.1 kHz); a server
// that has run none for this long while streams run on it no longer serves its clients.
constexpr int kStallTimeoutMs = 2000;
// How long a stream's removal waits for the process cycle that may be using it.
constexpr int kProcessLeaveTimeoutMs = 500;
// The silence clock's tick; each tick feeds the blocks that fell due since the last one.
constexpr int kSilenceTickMs = 10;
constexpr int kMostSilentBlocksPerTick = 4;

void jackToLog(const char* text)
{
    qDebug().noquote() << "JACK:" << QString::fromLocal8Bit(text);
}

// Runs work on a thread of its own and waits for it at most timeoutMs. False when it did not
// come back in time: the thread then goes on alone, so work may only touch what it owns.
bool runBounded(std::function<void()> work, int timeoutMs)
{
    struct Done
    {
        std::mutex mutex;
        std::condition_variable finished;
        bool isDone = false;
    };
    auto done = std::make_shared<Done>();
    try {
        std::thread([done, work = std::move(work)] {
            work();
            {
                const std::lock_guard<std::mutex> lock(done->mutex);
                done->isDone = true;
            }
            done->finished.notify_all();
        }).detach();
    } catch (const std::system_error& error) {
        qWarning("No thread could be started for a JACK call (%s)", error.what());
        return false;
    }
    std::unique_lock<std::mutex> lock(done->mutex);
    return done->finished.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&done] { return done->isDone; });
}

// A client whose server went away may keep libjack's process thread after its close, and a
// server started again under the same name wakes that thread through a semaphore of the same
// name; its callback then still reads the connection it was given. Such connections, their
// stream slots emptied, are kept for the life of the process (a few hundred bytes each).
void keepForLibjack(const std::shared_ptr<JackConnection>& connection)
{
    // Never destroyed: a close thread may come here while the process exits.
    static auto* mutex = new std::mutex;
    static auto* kept = new std::vector<std::shared_ptr<JackConnection>>;
    const std::lock_guard<std::mutex> lock(*mutex);
    kept->push_back(connection);
}

QString currentServerName()
{
    const QString name = qEnvironmentVariable("JACK_DEFAULT_SERVER");
    return name.isEmpty() ? QStringLiteral("default") : name;
}

} // namespace

// A reconnection that runs without the GUI thread waiting for it.
struct JackConnectAttempt
{
    std::mutex mutex;
    std::condition_variable finished;
    // Guarded by mutex.
    bool isDone = false;
    // Set when nobody will adopt the client any more: the attempt then closes it itself.
    bool isDropped = false;
    std::shared_ptr<JackConnection> connection;
    QString error;
};

JackClient::JackClient(QObject* parent)
    : QObject(parent)
{
    // libjack prints to stderr otherwise, a line per failed look for a server.
    jack_set_error_function(&jackToLog);
    jack_set_info_function(&jackToLog);
    m_pollTimer.setInterval(kPollIntervalMs);
    connect(&m_pollTimer, &QTimer::timeout, this, &JackClient::pollSlot);
    m_silenceTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_silenceTimer, &QTimer::timeout, this, &JackClient::silenceSlot);
}

JackClient::~JackClient()
{
    for (JackStream* stream : std::vector<JackStream*>(m_streams)) {
        stopStream(stream);
    }
    if (m_attempt) {
        // A client opened for nobody would keep calling back into a connection nobody holds.
        std::shared_ptr<JackConnection> opened;
        {
            const std::lock_guard<std::mutex> lock(m_attempt->mutex);
            opened = std::move(m_attempt->connection);
            m_attempt->isDropped = !m_attempt->isDone;
        }
        // Closed the way a lost client is, so that no new client opens while it closes.
        closeConnection(opened, CloseMode::Abandon);
        m_attempt.reset();
    }
    if (m_connection) {
        closeConnection(m_connection, CloseMode::Wait);
        m_connection.reset();
    }
}

bool JackClient::scan()
{
    const QString server = currentServerName();
    if (server != m_serverName) {
        if (m_connection) {
            closeConnection(m_connection, CloseMode::Wait);
            m_connection.reset();
        }
        m_serverName = server;
        m_devices.clear();
        m_sampleRate = 0;
    }
    loseIfShutDown();
    if (!m_connection && isAttemptDone()) {
        adoptAttempt();
    }
    if (!m_connection) {
        if (m_attempt) {
            qInfo().noquote() << QStringLiteral("JACK server %1 is still being looked for; its devices of the last "
                                                "scan are kept")
                                     .arg(m_serverName);
            return false;
        }
        startAttempt();
        bool isDone = false;
        QString error;
        if (m_attempt) {
            std::unique_lock<std::mutex> lock(m_attempt->mutex);
            isDone = m_attempt->finished.wait_for(lock, std::chrono::milliseconds(kCallTimeoutMs),
                                                  [this] { return m_attempt->isDone; });
            error = m_attempt->error;
        }
        if (!isDone) {
            // The attempt goes on without the window; the poll takes its client once it is back.
            qWarning().noquote() << QStringLiteral("JACK server %1 did not answer within %2 ms; its devices of the "
                                                   "last scan are kept")
                                        .arg(m_serverName)
                                        .arg(kCallTimeoutMs);
            return false;
        }
        m_isWatchingForServer = false;
        adoptAttempt();
        if (!m_connection) {
            qInfo().noquote() << error;
            return false;
        }
    }

    auto listed = std::make_shared<QList<DeviceInfo>>();
    const std::shared_ptr<JackConnection> connection = m_connection;
    if (!runBounded(
            [listed, connection] {
                const std::lock_guard<std::mutex> lock(connection->callMutex);
                *listed = connection->listClients();
            },
            kCallTimeoutMs)) {
        loseUnansweredConnection();
        return false;
    }
    m_devices = *listed;
    return true;
}

const QList<JackClient::DeviceInfo>& JackClient::devices() const
{
    return m_devices;
}

int JackClient::sampleRate() const
{
    return m_sampleRate;
}

QString JackClient::clientName() const
{
    return m_clientName.isEmpty() ? QStringLiteral("RAVIX") : m_clientName;
}

JackStream* JackClient::startStream(AudioDevice* device, JackStream::Kind kind, int sampleRate, int blockFrames,
                                    StartError& error, QString& errorText)
{
    error = StartError::None;
    if (m_streams.size() >= static_cast<size_t>(JackConnection::kMaxStreams)) {
        error = StartError::Failed;
        errorText = QStringLiteral("Too many JACK streams");
        return nullptr;
    }
    auto* stream = new JackStream(device, kind, sampleRate, blockFrames);
    for (int i = 0; i < stream->inputCount(); ++i) {
        stream->inputPortNames.append(nextPortName(QString::fromLatin1(kInputPortPrefix), stream->inputPortNames));
    }
    for (int i = 0; i < stream->outputCount(); ++i) {
        stream->outputPortNames.append(nextPortName(QString::fromLatin1(kOutputPortPrefix), stream->outputPortNames));
    }

    // No poll looks at a client without streams: its server may have gone since the last call.
    loseIfShutDown();
    if (!m_connection) {
        // The server is away: the device is checked against its last scan, and the stream
        // waits on silence for the server to come back.
        const auto known = std::find_if(m_devices.begin(), m_devices.end(), [device](const DeviceInfo& info) {
            return info.clientName == device->jackClientName;
        });
        if (known == m_devices.end()) {
            delete stream;
            error = StartError::NoDevice;
            return nullptr;
        }
        waitOnSilence(stream);
        reportLost(m_lostReason.isEmpty() ? QStringLiteral("JACK server %1 does not answer").arg(m_serverName)
                                          : m_lostReason);
        ensurePolling();
        return stream;
    }

    auto plans = std::make_shared<std::vector<JackPortPlan>>(1, planFor(stream));
    JackPortPlan& plan = plans->front();
    plan.mustMatch = true;
    if (!registerOnServer(plans)) {
        // Started on silence: the stream goes onto the server again with the next connection.
        waitOnSilence(stream);
        loseUnansweredConnection();
        return stream;
    }
    if (plan.error != StartError::None && m_connection->isShutDown.load(std::memory_order_acquire)) {
        // The server went away under the registration.
        waitOnSilence(stream);
        loseIfShutDown();
        return stream;
    }
    if (plan.error != StartError::None) {
        error = plan.error;
        errorText = plan.errorText;
        delete stream;
        return nullptr;
    }
    m_streams.push_back(stream);
    attach(stream, plan);
    if (m_detachedStreams.empty()) {
        reportRestored();
    }
    ensurePolling();
    return stream;
}

void JackClient::stopStream(JackStream* stream)
{
    const auto it = std::find(m_streams.begin(), m_streams.end(), stream);
    if (it == m_streams.end()) {
        return;
    }
    m_streams.erase(it);
    const auto stranded = std::find(m_strandedStreams.begin(), m_strandedStreams.end(), stream);
    if (stranded != m_strandedStreams.end()) {
        m_strandedStreams.erase(stranded);
        if (m_streams.empty()) {
            reportRestored();
        }
        return;
    }
    if (m_streams.empty()) {
        // What was lost belonged to the streams; the next ones report for themselves.
        reportRestored();
    }
    const auto detached = std::find(m_detachedStreams.begin(), m_detachedStreams.end(), stream);
    if (detached != m_detachedStreams.end()) {
        m_detachedStreams.erase(detached);
        delete stream;
        return;
    }
    if (!detach(stream)) {
        // A process cycle may still be inside it: it is left alive for good.
        qWarning() << "A JACK process cycle did not finish within" << kProcessLeaveTimeoutMs
                   << "ms; the stream's buffers are left to it";
        return;
    }
    if (m_connection) {
        auto failures = std::make_shared<QStringList>();
        const std::shared_ptr<JackConnection> connection = m_connection;
        std::vector<jack_port_t*> ports = stream->inputPorts;
        ports.insert(ports.end(), stream->outputPorts.begin(), stream->outputPorts.end());
        const bool isBack = runBounded(
            [failures, connection, ports] {
                const std::lock_guard<std::mutex> lock(connection->callMutex);
                *failures = connection->removePorts(ports);
            },
            kCallTimeoutMs);
        if (!isBack) {
            // A busy server (one still dropping a client that was killed, on a loaded machine)
            // answers late. The removal goes on without the window; the next call on the client
            // waits for it on its worker, and one that does not come back in time ends the client.
            qWarning().noquote() << QStringLiteral("JACK server %1 did not answer within %2 ms while RAVIX's ports "
                                                   "were removed; they go once it answers")
                                        .arg(m_serverName)
                                        .arg(kCallTimeoutMs);
        } else if (!failures->isEmpty() && !loseIfShutDown()) {
            // Ports that stay on the client would keep their names from the next stream, and
            // whatever made the server refuse may refuse more: a fresh client leaves both behind.
            loseConnection(QStringLiteral("JACK refused %1; the JACK client is opened again")
                               .arg(failures->join(QStringLiteral(", "))));
        }
    }
    delete stream;
}

bool JackClient::isStreamRunning(const JackStream* stream) const
{
    return std::find(m_streams.begin(), m_streams.end(), stream) != m_streams.end();
}

bool JackClient::isInputLost() const
{
    return m_isInputLost;
}

void JackClient::watchForServer()
{
    if (m_connection) {
        return;
    }
    m_isWatchingForServer = true;
    ensurePolling();
}

void JackClient::pollSlot()
{
    if (!loseIfShutDown() && m_connection && m_streams.size() > m_detachedStreams.size()) {
        const quint64 cycles = m_connection->cycleCount.load(std::memory_order_relaxed);
        if (cycles != m_lastCycleCount) {
            m_lastCycleCount = cycles;
            m_stallClock.start();
        } else if (m_stallClock.isValid() && m_stallClock.elapsed() > kStallTimeoutMs) {
            loseConnection(QStringLiteral("JACK server %1 ran no cycle for %2 ms").arg(m_serverName).arg(kStallTimeoutMs));
        }
    }
    if (m_connection && m_connection->havePortsChanged.exchange(false, std::memory_order_relaxed)) {
        refreshConnections();
    }
    if (m_attempt) {
        if (isAttemptDone()) {
            adoptAttempt();
        }
    } else if (!m_connection && (!m_streams.empty() || m_isWatchingForServer)
               && (!m_reconnectClock.isValid() || m_reconnectClock.elapsed() >= kReconnectIntervalMs)) {
        m_reconnectClock.start();
        startAttempt();
    }
    if (m_streams.empty() && !m_isWatchingForServer && !m_attempt) {
        m_pollTimer.stop();
    }
    stopSilenceWhenNoneLeft();
}

void JackClient::startAttempt()
{
    auto attempt = std::make_shared<JackConnectAttempt>();
    const QString server = m_serverName.isEmpty() ? currentServerName() : m_serverName;
    try {
        // Not waited for beyond the caller's bound: a server that does not answer holds this
        // thread, not the window, and no other attempt starts while it is out.
        std::thread([attempt, server] {
            QString error;
            std::shared_ptr<JackConnection> connection = JackConnection::open(server, error);
            bool isDropped = false;
            {
                const std::lock_guard<std::mutex> lock(attempt->mutex);
                isDropped = attempt->isDropped;
                if (!isDropped) {
                    attempt->connection = connection;
                }
                attempt->error = error;
                attempt->isDone = true;
            }
            attempt->finished.notify_all();
            if (isDropped && connection) {
                keepForLibjack(connection);
                JackConnection::beginClose();
                connection->close(true);
            }
        }).detach();
        m_attempt = attempt;
        ensurePolling();
    } catch (const std::system_error& error) {
        qWarning("No thread could be started to look for the JACK server (%s)", error.what());
    }
}

void JackClient::silenceSlot()
{
    for (JackStream* stream : std::as_const(m_detachedStreams)) {
        const qint64 dueCount = silentBlocksDue(stream);
        // A GUI thread that was held up catches up a little, then skips the rest rather than
        // flood the graph with a burst of blocks.
        for (int fed = 0; stream->silentBlockCount < dueCount && fed < kMostSilentBlocksPerTick; ++fed) {
            stream->feedSilence();
            ++stream->silentBlockCount;
        }
        stream->silentBlockCount = dueCount;
    }
}

void JackClient::waitOnSilence(JackStream* stream)
{
    m_streams.push_back(stream);
    m_detachedStreams.push_back(stream);
    startSilence(stream);
}

void JackClient::startSilence(JackStream* stream)
{
    if (!stream->hasInputs() || QThread::currentThread() != thread()) {
        return;
    }
    if (!m_silenceClock.isValid()) {
        m_silenceClock.start();
    }
    stream->silentBlockCount = silentBlocksDue(stream);
    if (!m_silenceTimer.isActive()) {
        m_silenceTimer.start(kSilenceTickMs);
    }
}

qint64 JackClient::silentBlocksDue(const JackStream* stream) const
{
    return m_silenceClock.elapsed() * stream->sampleRate / (qint64(1000) * stream->blockFrames);
}

void JackClient::stopSilenceWhenNoneLeft()
{
    if (m_detachedStreams.empty()) {
        m_silenceTimer.stop();
        m_silenceClock.invalidate();
    }
}

void JackClient::ensurePolling()
{
    if (!m_pollTimer.isActive() && QThread::currentThread() == thread()) {
        m_pollTimer.start();
    }
}

void JackClient::loseConnection(const QString& reason)
{
    if (!m_connection) {
        return;
    }
    qWarning().noquote() << reason;
    m_lostReason = reason;
    for (JackStream* stream : std::as_const(m_streams)) {
        if (std::find(m_detachedStreams.begin(), m_detachedStreams.end(), stream) != m_detachedStreams.end()) {
            continue;
        }
        if (detach(stream)) {
            m_detachedStreams.push_back(stream);
            startSilence(stream);
        } else {
            // The abandoned client's cycle may still come back into it: it is left alive for good.
            qWarning() << "A JACK process cycle did not finish within" << kProcessLeaveTimeoutMs
                       << "ms; that stream gets no silence";
            m_strandedStreams.push_back(stream);
        }
    }
    closeConnection(m_connection, CloseMode::Abandon);
    m_connection.reset();
    m_reconnectClock.invalidate();
    if (!m_streams.empty()) {
        reportLost(reason);
    }
    ensurePolling();
}

bool JackClient::detach(JackStream* stream)
{
    if (!m_connection) {
        return true;
    }
    for (std::atomic<JackStream*>& slot : m_connection->streamSlots) {
        JackStream* expected = stream;
        slot.compare_exchange_strong(expected, nullptr);
    }
    QElapsedTimer clock;
    clock.start();
    while (m_connection->isInsideProcess.load()) {
        if (clock.elapsed() > kProcessLeaveTimeoutMs) {
            return false;
        }
        QThread::usleep(200);
    }
    return true;
}

void JackClient::attach(JackStream* stream, const JackPortPlan& plan)
{
    stream->inputPorts = plan.inputPorts;
    stream->outputPorts = plan.outputPorts;
    stream->sourcePorts = plan.sources;
    stream->targetPorts = plan.targets;
    // Never full: no more streams run than there are slots.
    const auto slot = std::find_if(m_connection->streamSlots.begin(), m_connection->streamSlots.end(),
                                   [](const std::atomic<JackStream*>& taken) { return taken.load() == nullptr; });
    slot->store(stream);
    // The stall clock counts from the first cycle the stream could see.
    m_lastCycleCount = m_connection->cycleCount.load(std::memory_order_relaxed);
    m_stallClock.start();
}

void JackClient::attachAll()
{
    if (!m_connection || m_detachedStreams.empty()) {
        return;
    }
    auto plans = std::make_shared<std::vector<JackPortPlan>>();
    for (const JackStream* stream : std::as_const(m_detachedStreams)) {
        plans->push_back(planFor(stream));
    }
    if (!registerOnServer(plans)) {
        loseUnansweredConnection();
        return;
    }
    QStringList missing;
    std::vector<JackStream*> stillDetached;
    for (size_t i = 0; i < m_detachedStreams.size(); ++i) {
        JackStream* stream = m_detachedStreams[i];
        const JackPortPlan& plan = (*plans)[i];
        if (plan.error != StartError::None) {
            qWarning().noquote() << plan.errorText;
            stillDetached.push_back(stream);
            continue;
        }
        if (plan.isDeviceMissing) {
            missing.append(plan.deviceClient);
        }
        attach(stream, plan);
    }
    m_detachedStreams = stillDetached;
    stopSilenceWhenNoneLeft();
    qInfo().noquote() << QStringLiteral("JACK server %1 is back; RAVIX's ports are on it again").arg(m_serverName);
    if (!missing.isEmpty()) {
        reportLost(QStringLiteral("JACK client %1 is not on server %2").arg(missing.join(QStringLiteral(", ")), m_serverName));
    } else if (m_detachedStreams.empty()) {
        reportRestored();
    }
}

void JackClient::refreshConnections()
{
    if (!m_connection || m_streams.size() == m_detachedStreams.size()) {
        return;
    }
    auto plans = std::make_shared<std::vector<JackPortPlan>>();
    for (const JackStream* stream : std::as_const(m_streams)) {
        if (std::find(m_detachedStreams.begin(), m_detachedStreams.end(), stream) == m_detachedStreams.end()) {
            plans->push_back(planFor(stream));
        }
    }
    const std::shared_ptr<JackConnection> connection = m_connection;
    const bool isBack = runBounded(
        [plans, connection] {
            const std::lock_guard<std::mutex> lock(connection->callMutex);
            connection->connectAgain(*plans);
        },
        kCallTimeoutMs);
    if (!isBack) {
        loseUnansweredConnection();
        return;
    }
    QStringList missing;
    for (const JackPortPlan& plan : std::as_const(*plans)) {
        if (plan.isDeviceMissing && !missing.contains(plan.deviceClient)) {
            missing.append(plan.deviceClient);
        }
    }
    if (!missing.isEmpty()) {
        reportLost(QStringLiteral("JACK client %1 left server %2").arg(missing.join(QStringLiteral(", ")), m_serverName));
    } else if (m_detachedStreams.empty()) {
        // A stream the server refused is still on silence: only the joined ones are back.
        reportRestored();
    }
}

bool JackClient::isAttemptDone() const
{
    if (!m_attempt) {
        return false;
    }
    const std::lock_guard<std::mutex> lock(m_attempt->mutex);
    return m_attempt->isDone;
}

void JackClient::adoptAttempt()
{
    const std::shared_ptr<JackConnectAttempt> attempt = std::move(m_attempt);
    m_attempt.reset();
    std::shared_ptr<JackConnection> connection;
    {
        const std::lock_guard<std::mutex> lock(attempt->mutex);
        connection = attempt->connection;
    }
    if (!connection || m_connection) {
        if (connection) {
            closeConnection(connection, CloseMode::Wait);
        }
        return;
    }
    m_connection = connection;
    m_clientName = connection->clientName;
    const int previousRate = m_sampleRate;
    m_sampleRate = connection->sampleRate;
    const bool isRateChanged = std::any_of(m_streams.begin(), m_streams.end(), [this](const JackStream* stream) {
        return stream->sampleRate != m_sampleRate;
    });
    if (m_isWatchingForServer || isRateChanged) {
        m_isWatchingForServer = false;
        const QString was = previousRate > 0 ? QStringLiteral(" (was %1 Hz)").arg(previousRate) : QString();
        qInfo().noquote() << QStringLiteral("JACK server %1 answers at %2 Hz%3; the devices are scanned again")
                                 .arg(m_serverName)
                                 .arg(m_sampleRate)
                                 .arg(was);
        emit serverChangedSignal();
        return;
    }
    attachAll();
}

JackPortPlan JackClient::planFor(const JackStream* stream) const
{
    JackPortPlan plan;
    plan.deviceClient = stream->device->jackClientName;
    plan.inputNames = stream->inputPortNames;
    plan.outputNames = stream->outputPortNames;
    plan.expectedInputs = stream->inputCount();
    plan.expectedOutputs = stream->outputCount();
    plan.expectedRate = stream->sampleRate;
    return plan;
}

bool JackClient::registerOnServer(const std::shared_ptr<std::vector<JackPortPlan>>& plans)
{
    const std::shared_ptr<JackConnection> connection = m_connection;
    return runBounded(
        [plans, connection] {
            const std::lock_guard<std::mutex> lock(connection->callMutex);
            connection->registerPorts(*plans);
        },
        kCallTimeoutMs);
}

bool JackClient::loseIfShutDown()
{
    if (!m_connection || !m_connection->isShutDown.load(std::memory_order_acquire)) {
        return false;
    }
    loseConnection(QStringLiteral("JACK server %1 shut down: %2")
                       .arg(m_serverName, QString::fromLocal8Bit(m_connection->shutdownReason.data())));
    return true;
}

void JackClient::loseUnansweredConnection()
{
    loseConnection(QStringLiteral("JACK server %1 did not answer within %2 ms").arg(m_serverName).arg(kCallTimeoutMs));
}

void JackClient::reportLost(const QString& reason)
{
    m_lostReason = reason;
    if (m_isInputLost) {
        return;
    }
    m_isInputLost = true;
    emit inputLostSignal(reason);
}

void JackClient::reportRestored()
{
    if (!m_isInputLost) {
        return;
    }
    m_isInputLost = false;
    emit inputRestoredSignal();
}

void JackClient::closeConnection(const std::shared_ptr<JackConnection>& connection, CloseMode mode)
{
    if (!connection || !connection->client) {
        return;
    }
    // libjack keeps process-wide state for its clients: a close that runs beside another
    // client's open (a lost server's client, or one whose server answers too late under load)
    // has crashed inside libjack, so every close is counted and a new client opens only once
    // none is running.
    const bool isAbandoned = mode == CloseMode::Abandon;
    JackConnection::beginClose();
    const auto close = [connection] { connection->close(true); };
    if (isAbandoned) {
        keepForLibjack(connection);
        // A client that lost its server may never come back from its close.
        try {
            std::thread(close).detach();
        } catch (const std::system_error& error) {
            qWarning("No thread could be started to close a JACK client (%s); it is left open", error.what());
            JackConnection::endClose();
        }
        return;
    }
    if (!runBounded(close, kCallTimeoutMs)) {
        keepForLibjack(connection);
        qWarning().noquote() << QStringLiteral("The JACK client on server %1 did not close within %2 ms; it is left "
                                               "to itself")
                                    .arg(connection->serverName)
                                    .arg(kCallTimeoutMs);
    }
}

QString JackClient::nextPortName(const QString& prefix, const QStringList& chosen) const
{
    for (int number = 1;; ++number) {
        const QString name = prefix + QString::number(number);
        const bool isTaken = chosen.contains(name) || std::any_of(m_streams.begin(), m_streams.end(), [&name](const JackStream* stream) {
            return stream->inputPortNames.contains(name) || stream->outputPortNames.contains(name);
        });
        if (!isTaken) {
            return name;
        }
    }
}
