#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include <QList>
#include <QString>
#include <QStringList>

#include <jack/types.h>

#include "audio/devices/JackClient.h"

class JackStream;

// The ports of one stream, as a worker registers and connects them.
struct JackPortPlan
{
    QString deviceClient;
    QStringList inputNames;
    QStringList outputNames;
    // Refuse a device that is not as the stream expects, instead of registering anyway.
    bool mustMatch = false;
    int expectedInputs = 0;
    int expectedOutputs = 0;
    int expectedRate = 0;
    // Results.
    std::vector<jack_port_t*> inputPorts;
    std::vector<jack_port_t*> outputPorts;
    QStringList sources;
    QStringList targets;
    bool isDeviceMissing = false;
    JackClient::StartError error = JackClient::StartError::None;
    QString errorText;
};

// One client of one JACK server, and the calls JackClient's workers make on it. Shared between
// the GUI thread, those workers and libjack's threads, whose callbacks get a raw pointer: it
// lives until the last of them lets go, and a client that never closes keeps it for good.
// The calls that talk to the server run on a worker that holds callMutex throughout.
class JackConnection
{
public:
    // More than any graph runs: two inputs and a monitor, each on a device of its own.
    static constexpr int kMaxStreams = 8;
    static constexpr int kShutdownReasonBytes = 256;

    // Worker thread: opens and activates a client named "RAVIX" on the server, with the
    // callbacks in place, once no close of another client is in flight. Null with the reason.
    static std::shared_ptr<JackConnection> open(const QString& serverName, QString& error);

    // Worker thread, callMutex held.
    // The server's clients with audio ports, in the order of their first port.
    QList<JackClient::DeviceInfo> listClients() const;
    // Registers and connects the ports of each plan.
    void registerPorts(std::vector<JackPortPlan>& plans) const;
    // Connects each plan's ports to its device's again; a device that is gone is marked.
    void connectAgain(std::vector<JackPortPlan>& plans) const;
    // Disconnects and unregisters the ports; one text per refusal.
    QStringList removePorts(const std::vector<jack_port_t*>& ports) const;

    // GUI thread: counts the close of a client given up on as in flight, so that an open
    // started after it waits; endClose takes it back.
    static void beginClose();
    static void endClose();
    // Any thread: closes the client once the calls on it are done, and ends the counted close.
    void close(bool isCounted);

    // Written before the client is activated, read-only afterwards.
    jack_client_t* client = nullptr;
    QString serverName;
    QString clientName;
    int sampleRate = 0;

    // Written by the GUI thread, read by the process callback; a stream is freed only after
    // the GUI thread saw isInsideProcess false once its slot was cleared.
    std::array<std::atomic<JackStream*>, kMaxStreams> streamSlots{};
    std::atomic<bool> isInsideProcess{false};
    std::atomic<quint64> cycleCount{0};

    // Held by a worker for the whole of its calls on the client, and by the close: a close
    // after a call that did not come back in time waits for that call instead of freeing the
    // client under it.
    std::mutex callMutex;

    // Written by libjack's threads, read by the GUI thread's poll.
    std::atomic<bool> isShutDown{false};
    std::atomic<bool> havePortsChanged{false};
    std::array<char, kShutdownReasonBytes> shutdownReason{};

private:
    static int processCallback(jack_nframes_t frameCount, void* argument);
    static void shutdownCallback(jack_status_t code, const char* reason, void* argument);
    static void portRegistrationCallback(jack_port_id_t port, int isRegistered, void* argument);
    // Joins the plan's ports to the device's; false when the server refused a pair.
    bool connectPlan(const JackPortPlan& plan) const;
};
