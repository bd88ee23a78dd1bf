#pragma once

#include <functional>
#include <memory>

#include <QProcess>
#include <QString>
#include <QStringList>

class APBaseNode;
class AudioProcessor;
class QSemaphore;
class MainWindow;
class SettingsManager;

// Helpers for tests of the main window's engine: a MainWindow made in the test process from a
// settings file in the test's temporary HOME, and the JACK servers and clients (jackd2's own)
// that stand in for sound hardware. Tests that use the JACK helpers take RESOURCE_LOCK
// JackServers and the JackServers fixture (see tests/engine/CMakeLists.txt).
namespace EngineTest {

// The device PortAudio lists for a JACK server.
QString jackDeviceName();
// The servers of the JackServers fixture (2 capture and 2 playback channels at 48000 Hz; 1
// capture channel); empty outside CTest.
QString duplexServer();
QString inputServer();
// Quiets ALSA and JACK and makes the next PortAudio initialisation use this server. Call before
// the MainWindow is made.
void useServer(const QString& server);

// Writes the per-user settings file the next MainWindow loads: the defaults, changed by edit.
// A store the window left behind is re-read from the file by the next window.
void writeSettings(const std::function<void(SettingsManager& settings)>& edit = {});
// Names the JACK device as input 1 and, when withMonitor, as the monitor device (48000 Hz,
// 0.05 s blocks), for writeSettings.
void selectJackDevices(SettingsManager& settings, bool withMonitor = true);

// A main window as the start-up code makes it (no command-line options), with the settings of
// the last writeSettings. Its messages up to the end of the constructor (the first graph
// build among them) go to its log file only; later ones reach the message handler that was
// installed before it, such as a RavixTest::LogCapture.
std::unique_ptr<MainWindow> createMainWindow();

// Waits, processing events, until condition holds or timeoutMs passes; returns the condition.
bool waitFor(const std::function<bool()>& condition, int timeoutMs = 10000);

// The name of the node whose output feeds the input port of node; empty when none does.
QString sourceOf(APBaseNode* node, int port = 0);
// The names met walking upstream through input 0 from the node named to until from (at most
// a dozen steps), the node itself last: the chain the built graph runs.
QStringList upstreamPath(MainWindow* window, const QString& to, const QString& from);

// jack_lsp and jack_connect on a server, each a bounded run.
QStringList jackPorts(const QString& server);
bool jackConnect(const QString& server, const QString& from, const QString& to);
bool jackDisconnect(const QString& server, const QString& from, const QString& to);
bool jackIsConnected(const QString& server, const QString& from, const QString& to);
// The ports RAVIX's current stream registered, found through the device ports it joined:
// capture ports are the ones "system:capture_N" feeds, playback ports the ones that feed
// "system:playback_N", in the order of N. Empty while no stream runs.
QStringList portAudioCapturePorts(const QString& server);
QStringList portAudioPlaybackPorts(const QString& server);
// Waits until PortAudio's stream has at least count capture (or playback) ports.
bool waitForPortAudioCapturePorts(const QString& server, int count, int timeoutMs = 10000);
bool waitForPortAudioPlaybackPorts(const QString& server, int count, int timeoutMs = 10000);

// A jackd2 client process (jack_simple_client, jack_metro, jack_rec) on a server, started and
// stopped by its process id within bounded waits.
class JackClient
{
public:
    JackClient(const QString& server, const QString& clientName);
    virtual ~JackClient();

    JackClient(const JackClient&) = delete;
    JackClient& operator=(const JackClient&) = delete;

    // Ends the client by its process id and waits until its ports are gone.
    bool stop();
    bool isRunning() const;
    QString clientName() const { return m_clientName; }
    // "name:port" for each of the given port names.
    QStringList ports(const QStringList& portNames) const;

protected:
    // Starts program with arguments and waits until a port of the client is listed.
    bool startProcess(const QString& program, const QStringList& arguments, bool waitForPorts = true);

    QString m_server;
    QString m_clientName;
    QProcess m_process;
};

// jack_simple_client: a sine tone on "output1" and "output2".
class ToneClient : public JackClient
{
public:
    ToneClient(const QString& server, const QString& clientName = QStringLiteral("ravixtone"));
    bool start();
    QStringList outputPorts() const;
    // Joins the tone's output1 to each of the ports.
    bool connectTo(const QStringList& destinations);
    // Waits for the capture ports of RAVIX's current stream and joins the tone to all of
    // them, or only to the one of 1-based index onlyPort. Needed again after every stream
    // start (each rebuild and restart). A listing that still showed the previous stream's
    // ports is read again, a few times.
    bool connectToPortAudio(int onlyPort = 0);
};

// jack_metro: clicks on its one output "120_bpm".
class MetronomeClient : public JackClient
{
public:
    MetronomeClient(const QString& server, const QString& clientName = QStringLiteral("ravixmetro"));
    bool start();
    QString outputPort() const;
};

// jack_rec: records the given ports into a WAV file for a number of seconds, then ends.
class Recorder : public JackClient
{
public:
    Recorder(const QString& server, const QString& filePath);
    // Returns once jack_rec has joined the ports.
    bool start(const QStringList& sourcePorts, int seconds);
    // The same for the playback ports of RAVIX's current stream, read again when a
    // listing still showed the previous stream's ports.
    bool startOnPortAudioOutput(int seconds);
    // Waits until jack_rec ended by itself; false on timeout.
    bool waitForFinished(int timeoutMs);
    QString filePath() const { return m_filePath; }

private:
    QString m_filePath;
};

// Holds the audio processor thread between two blocks until released (or destroyed), so the
// GUI thread may call what must run while no block does.
class ProcessingStall
{
public:
    explicit ProcessingStall(AudioProcessor* processor);
    ~ProcessingStall();
    ProcessingStall(const ProcessingStall&) = delete;
    ProcessingStall& operator=(const ProcessingStall&) = delete;
    bool isStalled() const { return m_isStalled; }
    void release();

private:
    // Shared with the processing thread, which may still be inside acquire when this object
    // is gone.
    std::shared_ptr<QSemaphore> m_stalled;
    std::shared_ptr<QSemaphore> m_release;
    bool m_isStalled = false;
    bool m_isReleased = false;
};

// RMS level in dBFS of one channel (1-based) of a WAV file, from sox; +1000 when sox fails.
double wavRmsDb(const QString& filePath, int channel);

} // namespace EngineTest
