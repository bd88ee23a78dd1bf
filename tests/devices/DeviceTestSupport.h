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

} // namespace DeviceTest
