#include "audio/devices/JackConnection.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>

#include <jack/jack.h>
#include <pthread.h>

#include "audio/devices/JackApi.h"
#include "audio/devices/JackStream.h"

namespace {

constexpr char kClientName[] = "RAVIX";
// The name of JACK's process thread in the process's thread list (top -H, the benchmarks);
// at most 15 characters.
constexpr char kProcessThreadName[] = "RAVIX JACK";

// libjack keeps one set of globals for the server of all of the process's clients, made by
// the first open and freed by the last close. A client opened while one of a server that went
// away is still open would work on that server's dead shared memory, and a close after the new
// open crashed inside libjack: every open waits until no close of a client given up on is in
// flight.
class ClientCloses
{
public:
    static ClientCloses& instance()
    {
        // Never destroyed: a close thread may still end after the program's static objects.
        static auto* closes = new ClientCloses;
        return *closes;
    }

    void begin()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        ++m_count;
    }

    void end()
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            --m_count;
        }
        m_finished.notify_all();
    }

    // Worker threads only: a close of a stopped server's client returns once the server does.
    void waitUntilNone()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_finished.wait(lock, [this] { return m_count == 0; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_finished;
    int m_count = 0;
};

QStringList takePortNames(const char** names)
{
    QStringList list;
    if (!names) {
        return list;
    }
    for (const char** name = names; *name; ++name) {
        list.append(QString::fromUtf8(*name));
    }
    JackApi::current().freeMemory(names);
    return list;
}

} // namespace

std::shared_ptr<JackConnection> JackConnection::open(const QString& serverName, QString& error)
{
    ClientCloses::instance().waitUntilNone();
    const JackApi& jack = JackApi::current();
    auto connection = std::make_shared<JackConnection>();
    connection->serverName = serverName;
    jack_status_t status{};
    const QByteArray server = serverName.toLocal8Bit();
    const auto options = static_cast<jack_options_t>(JackNoStartServer | JackServerName);
    jack_client_t* client = jack.openClient(kClientName, options, &status, server.constData());
    if (!client) {
        error = QStringLiteral("JACK server %1 is not running (status 0x%2)")
                    .arg(serverName)
                    .arg(static_cast<unsigned>(status), 0, 16);
        return nullptr;
    }
    connection->client = client;
    connection->sampleRate = static_cast<int>(jack.getSampleRate(client));
    if (const char* name = jack.getClientName(client)) {
        connection->clientName = QString::fromUtf8(name);
    }
    jack.setProcessCallback(client, &JackConnection::processCallback, connection.get());
    jack.onInfoShutdown(client, &JackConnection::shutdownCallback, connection.get());
    jack.setPortRegistrationCallback(client, &JackConnection::portRegistrationCallback, connection.get());
    if (jack.activate(client) != 0) {
        jack.closeClient(client);
        connection->client = nullptr;
        error = QStringLiteral("The JACK client could not be activated on server %1").arg(serverName);
        return nullptr;
    }
    return connection;
}

QList<JackClient::DeviceInfo> JackConnection::listClients() const
{
    const JackApi& jack = JackApi::current();
    QList<JackClient::DeviceInfo> devices;
    const QStringList ports = takePortNames(jack.getPorts(client, nullptr, JACK_DEFAULT_AUDIO_TYPE, 0));
    for (const QString& port : ports) {
        const QString owner = port.section(QLatin1Char(':'), 0, 0);
        if (owner == clientName) {
            continue;
        }
        jack_port_t* handle = jack.portByName(client, port.toUtf8().constData());
        if (!handle) {
            continue;
        }
        const int flags = jack.portFlags(handle);
        auto it = std::find_if(devices.begin(), devices.end(),
                               [&owner](const JackClient::DeviceInfo& device) { return device.clientName == owner; });
        if (it == devices.end()) {
            devices.append(JackClient::DeviceInfo{owner, {}, {}, false});
            it = devices.end() - 1;
        }
        if (flags & JackPortIsOutput) {
            it->capturePorts.append(port);
        } else if (flags & JackPortIsInput) {
            it->playbackPorts.append(port);
        }
        if (flags & JackPortIsPhysical) {
            it->isPhysical = true;
        }
    }
    return devices;
}

void JackConnection::registerPorts(std::vector<JackPortPlan>& plans) const
{
    const JackApi& jack = JackApi::current();
    const QList<JackClient::DeviceInfo> devices = listClients();
    for (JackPortPlan& plan : plans) {
        const auto device =
            std::find_if(devices.begin(), devices.end(), [&plan](const JackClient::DeviceInfo& info) {
                return info.clientName == plan.deviceClient;
            });
        plan.isDeviceMissing = device == devices.end();
        const bool isAsExpected = !plan.isDeviceMissing
            && (plan.expectedInputs == 0 || device->capturePorts.size() == plan.expectedInputs)
            && (plan.expectedOutputs == 0 || device->playbackPorts.size() == plan.expectedOutputs);
        if (plan.mustMatch) {
            if (plan.isDeviceMissing) {
                plan.error = JackClient::StartError::NoDevice;
                continue;
            }
            if (!isAsExpected) {
                plan.error = JackClient::StartError::ChannelCount;
                continue;
            }
            if (sampleRate != plan.expectedRate) {
                plan.error = JackClient::StartError::SampleRate;
                continue;
            }
        }
        if (isAsExpected) {
            plan.sources = device->capturePorts.mid(0, plan.expectedInputs);
            plan.targets = device->playbackPorts.mid(0, plan.expectedOutputs);
        }
        auto registerAll = [&](const QStringList& names, unsigned long flags, std::vector<jack_port_t*>& ports) {
            for (const QString& name : names) {
                jack_port_t* port =
                    jack.portRegister(client, name.toUtf8().constData(), JACK_DEFAULT_AUDIO_TYPE, flags, 0);
                if (!port) {
                    plan.error = JackClient::StartError::Failed;
                    plan.errorText = QStringLiteral("jack_port_register failed for %1").arg(name);
                    return;
                }
                ports.push_back(port);
            }
        };
        registerAll(plan.inputNames, JackPortIsInput, plan.inputPorts);
        if (plan.error == JackClient::StartError::None) {
            registerAll(plan.outputNames, JackPortIsOutput, plan.outputPorts);
        }
        if (plan.error != JackClient::StartError::None) {
            removePorts(plan.inputPorts);
            removePorts(plan.outputPorts);
            plan.inputPorts.clear();
            plan.outputPorts.clear();
            continue;
        }
        // A device that is not as expected, or refuses a pair, leaves ports that JACK feeds
        // silence until the device is back.
        if (!connectPlan(plan) || !isAsExpected) {
            plan.isDeviceMissing = true;
        }
    }
}

void JackConnection::connectAgain(std::vector<JackPortPlan>& plans) const
{
    const QList<JackClient::DeviceInfo> devices = listClients();
    for (JackPortPlan& plan : plans) {
        const auto device =
            std::find_if(devices.begin(), devices.end(), [&plan](const JackClient::DeviceInfo& info) {
                return info.clientName == plan.deviceClient;
            });
        plan.isDeviceMissing = device == devices.end() || device->capturePorts.size() < plan.expectedInputs
            || device->playbackPorts.size() < plan.expectedOutputs;
        if (plan.isDeviceMissing) {
            continue;
        }
        // A client that came back has ports that no longer know ours; connecting an existing
        // pair again only answers EEXIST.
        plan.sources = device->capturePorts.mid(0, plan.expectedInputs);
        plan.targets = device->playbackPorts.mid(0, plan.expectedOutputs);
        connectPlan(plan);
    }
}

QStringList JackConnection::removePorts(const std::vector<jack_port_t*>& ports) const
{
    const JackApi& jack = JackApi::current();
    QStringList failures;
    for (jack_port_t* port : ports) {
        if (!port) {
            continue;
        }
        const QString name = QString::fromUtf8(jack_port_short_name(port));
        if (jack.portDisconnect(client, port) != 0) {
            failures.append(QStringLiteral("disconnecting %1").arg(name));
        }
        if (jack.portUnregister(client, port) != 0) {
            failures.append(QStringLiteral("unregistering %1").arg(name));
        }
    }
    return failures;
}

void JackConnection::beginClose()
{
    ClientCloses::instance().begin();
}

void JackConnection::endClose()
{
    ClientCloses::instance().end();
}

void JackConnection::close(bool isCounted)
{
    {
        const std::lock_guard<std::mutex> lock(callMutex);
        if (client) {
            JackApi::current().closeClient(client);
        }
    }
    if (isCounted) {
        endClose();
    }
}

int JackConnection::processCallback(jack_nframes_t frameCount, void* argument)
{
    auto* connection = static_cast<JackConnection*>(argument);
    // libjack's thread-init callback also runs in its notification thread; only this one is
    // the process thread. Naming it is one system call, once per thread.
    static thread_local bool isThreadNamed = false;
    if (!isThreadNamed) {
        pthread_setname_np(pthread_self(), kProcessThreadName);
        isThreadNamed = true;
    }
    // Sequentially consistent with the GUI thread's clearing of a slot and its look at this
    // flag: either this cycle sees the cleared slot, or the GUI thread sees the cycle inside.
    connection->isInsideProcess.store(true);
    for (std::atomic<JackStream*>& slot : connection->streamSlots) {
        if (JackStream* stream = slot.load()) {
            stream->process(frameCount);
        }
    }
    connection->cycleCount.fetch_add(1, std::memory_order_relaxed);
    connection->isInsideProcess.store(false);
    return 0;
}

void JackConnection::shutdownCallback(jack_status_t, const char* reason, void* argument)
{
    auto* connection = static_cast<JackConnection*>(argument);
    if (connection->isShutDown.load(std::memory_order_acquire)) {
        return;
    }
    qstrncpy(connection->shutdownReason.data(), reason ? reason : "", connection->shutdownReason.size());
    connection->isShutDown.store(true, std::memory_order_release);
}

void JackConnection::portRegistrationCallback(jack_port_id_t, int, void* argument)
{
    static_cast<JackConnection*>(argument)->havePortsChanged.store(true, std::memory_order_relaxed);
}

bool JackConnection::connectPlan(const JackPortPlan& plan) const
{
    const JackApi& jack = JackApi::current();
    const QString own = clientName + QLatin1Char(':');
    bool isJoined = true;
    for (int i = 0; i < plan.sources.size(); ++i) {
        const int result = jack.connect(client, plan.sources.at(i).toUtf8().constData(),
                                        (own + plan.inputNames.at(i)).toUtf8().constData());
        isJoined = isJoined && (result == 0 || result == EEXIST);
    }
    for (int i = 0; i < plan.targets.size(); ++i) {
        const int result = jack.connect(client, (own + plan.outputNames.at(i)).toUtf8().constData(),
                                        plan.targets.at(i).toUtf8().constData());
        isJoined = isJoined && (result == 0 || result == EEXIST);
    }
    return isJoined;
}
