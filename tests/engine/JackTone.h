#pragma once

#include <QProcess>
#include <QString>

namespace EngineTest {

// jackd2's jack_simple_client as a tone on the JACK server the tests use, joined to the capture
// ports of PortAudio's client. Every stream start makes new PortAudio ports, so the test joins
// the tone again after each one. GUI thread.
class JackTone
{
public:
    explicit JackTone(const QString& server);
    ~JackTone();

    bool start();
    // Connects the tone's outputs to PortAudio's input ports as they are now; true when at
    // least one connection was made.
    bool joinPortAudioInputs();
    void stop();

private:
    QString m_server;
    QString m_clientName;
    QProcess m_process;
};

} // namespace EngineTest
