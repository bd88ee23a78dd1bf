#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// Helpers the device tests share: quiet audio libraries, and the JACK servers and clients that
// stand in for sound hardware. The log is recorded by RavixTest::LogCapture.
namespace DeviceTest {

// ALSA and JACK print to stderr on a machine without a sound card; call before Pa_Initialize.
void silenceAudioLibraries();

// The JACK server a CTest fixture started, named by the environment variable; empty when the
// test runs outside CTest.
QString serverName(const char* environmentVariable);
// Makes the next PortAudio initialisation connect to this server.
void selectServer(const QString& server);
// True when jack_lsp lists a port of the server whose name starts with prefix.
bool isPortListed(const QString& server, const QString& prefix);

// A jack_metro client with one output port, which PortAudio lists as a one-input device.
class MetronomeClient
{
public:
    MetronomeClient(const QString& server, const QString& clientName);
    ~MetronomeClient();

    bool start();
    // Ends the client by its process id and returns once the server has dropped its port.
    bool stop();

private:
    QString m_server;
    QString m_clientName;
    QProcess m_process;
};

// The jack_port_client program (path from RAVIX_JACK_PORT_CLIENT): one client with portCount
// output and portCount input ports, which PortAudio lists as a device with portCount input and
// portCount output channels.
class PortClient
{
public:
    PortClient(const QString& server, const QString& clientName, int portCount);
    ~PortClient();

    bool start();
    // Closes the client's input, which ends it, and returns once the server dropped its ports.
    bool stop();

private:
    QString m_server;
    QString m_clientName;
    int m_portCount = 0;
    QProcess m_process;
};

// A jackd on the dummy driver of the test's own, with two capture and two playback ports, so
// it can be killed, stopped and started again at another rate without touching the fixture's
// servers. A test that kills it runs inside the JackServers fixture: a killed server keeps its
// entry in the registry JACK servers share, which the fixture's clean-up removes. Its waits
// let the test's event loop run.
class OwnJackServer
{
public:
    explicit OwnJackServer(const QString& name);
    ~OwnJackServer();

    QString name() const;
    // Returns once the server lists its ports. JACK allows a few servers on a machine at once,
    // other build trees' and developers' included: while they fill every place, the start is
    // tried again until one is free.
    bool start(int rate);
    // What the server printed, and how it ended if it did: the reason a start failed.
    QString report();
    // SIGKILL: the server leaves its clients without a word.
    bool kill();
    void pause();
    void resume();
    void stop();

private:
    // A killed server leaves its files in /dev/shm, which a new one of that name would take
    // for a running server's.
    void removeFiles();

    QString m_name;
    QProcess m_process;
    // The last failed start's output.
    QByteArray m_output;
};

} // namespace DeviceTest
