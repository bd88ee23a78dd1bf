#pragma once

#include <memory>
#include <vector>

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include "audio/devices/JackStream.h"

class AudioDevice;
class JackConnection;
struct JackConnectAttempt;
struct JackPortPlan;

// The program's own client of the JACK server, named "RAVIX". It lists the server's clients
// as devices, runs the devices' streams on its ports "in_N" and "monitor_N", and outlives a
// server or a client that goes away: the inputs are fed silence meanwhile, and the streams are
// put back on the server once it answers again. Lives on the GUI thread, owned by
// PortAudioWrapper. Every libjack call that talks to the server runs on a worker thread that
// the GUI thread waits for at most kCallTimeoutMs; a client whose call does not come back in
// time is abandoned to that thread.
class JackClient : public QObject
{
    Q_OBJECT

public:
    // One client of the server, shown as one device.
    struct DeviceInfo
    {
        QString clientName;
        // Full port names, in the server's order: the ports the device captures from (JACK
        // output ports) and plays to (JACK input ports).
        QStringList capturePorts;
        QStringList playbackPorts;
        bool isPhysical = false;
    };

    enum class StartError
    {
        None,
        NoDevice,
        ChannelCount,
        SampleRate,
        Failed,
    };

    static constexpr int kCallTimeoutMs = 900;

    explicit JackClient(QObject* parent = nullptr);
    ~JackClient() override;

    // Connects to the server JACK_DEFAULT_SERVER names ("default" without it), unless already
    // connected to it, and lists its clients. False when no server answered; the devices of the
    // last scan of that server are kept then, so its streams can wait for it.
    bool scan();
    const QList<DeviceInfo>& devices() const;
    // The server's rate at the last scan or reconnection; 0 before any.
    int sampleRate() const;
    // The own client's name on the server ("RAVIX", or JACK's variant of it when taken).
    QString clientName() const;

    // Registers the stream's ports and connects them to the device's ports, checking the device
    // against the server first. While the server is away the stream starts on silence and is
    // put on the server once it is back. Null with the reason otherwise.
    JackStream* startStream(AudioDevice* device, JackStream::Kind kind, int sampleRate, int blockFrames,
                            StartError& error, QString& errorText);
    // Takes the stream off the server and deletes it. May run on another thread while the GUI
    // thread waits for it (the program's close).
    void stopStream(JackStream* stream);
    bool isStreamRunning(const JackStream* stream) const;
    // Whether a stream's server or device is away (inputLostSignal sent, inputRestoredSignal
    // not yet).
    bool isInputLost() const;
    // Looks for the server at a bounded interval while none answers, and emits
    // serverChangedSignal once one does.
    void watchForServer();

signals:
    // Logged once per loss; the inputs are fed silence from here.
    void inputLostSignal(const QString& reason);
    void inputRestoredSignal();
    // The server came back at another rate, or appeared while a device was missing: the
    // devices need a new scan and the graph a rebuild.
    void serverChangedSignal();

private slots:
    void pollSlot();
    void silenceSlot();

private:
    void ensurePolling();
    // Takes on a new stream that is in no slot: it waits for the server on silence.
    void waitOnSilence(JackStream* stream);
    // Feeds the stream's inputs silence at the pace of its blocks from now on.
    void startSilence(JackStream* stream);
    qint64 silentBlocksDue(const JackStream* stream) const;
    void stopSilenceWhenNoneLeft();
    // Opens a client on a thread of its own; the poll (or a scan, for a while) takes it.
    void startAttempt();
    void loseConnection(const QString& reason);
    // Takes a client whose server shut down (libjack told it) as lost; true when it was.
    bool loseIfShutDown();
    void loseUnansweredConnection();
    // Registers and connects the plans' ports on the current connection's worker; false when
    // the server did not answer in time.
    bool registerOnServer(const std::shared_ptr<std::vector<JackPortPlan>>& plans);
    // The ports a stream has and the device it joins them to.
    JackPortPlan planFor(const JackStream* stream) const;
    // Takes the stream out of the connection's slots and waits until no process cycle uses it;
    // false when a cycle did not leave it in time.
    bool detach(JackStream* stream);
    // Puts a stream whose ports the plan registered into a free slot of the connection.
    void attach(JackStream* stream, const JackPortPlan& plan);
    void attachAll();
    void refreshConnections();
    bool isAttemptDone() const;
    void adoptAttempt();
    void reportLost(const QString& reason);
    void reportRestored();
    enum class CloseMode
    {
        // A client of a server that answers: closed with a bounded wait.
        Wait,
        // A client given up on: closed on a thread of its own, before any new client opens.
        Abandon,
    };
    void closeConnection(const std::shared_ptr<JackConnection>& connection, CloseMode mode);
    // The lowest free number for a port of this prefix, past the names chosen so far.
    QString nextPortName(const QString& prefix, const QStringList& chosen) const;

    // GUI thread only.
    std::shared_ptr<JackConnection> m_connection;
    std::shared_ptr<JackConnectAttempt> m_attempt;
    QString m_serverName;
    QList<DeviceInfo> m_devices;
    int m_sampleRate = 0;
    QString m_clientName;
    std::vector<JackStream*> m_streams;
    std::vector<JackStream*> m_detachedStreams;
    bool m_isWatchingForServer = false;
    bool m_isInputLost = false;
    // The reason of the last loss, for a stream started while it lasts.
    QString m_lostReason;
    // Streams a process cycle of an abandoned client was still inside when it was dropped: never
    // freed, since that cycle may come back into them.
    std::vector<JackStream*> m_strandedStreams;
    QTimer m_pollTimer;
    QTimer m_silenceTimer;
    // Started when the first stream went silent; the blocks of silence due are counted from it.
    QElapsedTimer m_silenceClock;
    QElapsedTimer m_stallClock;
    quint64 m_lastCycleCount = 0;
    QElapsedTimer m_reconnectClock;
};
