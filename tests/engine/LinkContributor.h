#pragma once

#include <memory>

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

class RavixSrtStreamer;

namespace EngineTest {

// A remote contributor for the main window's Link server: the project's own Link streamer,
// sending an MP3 file (128 kbps, 48000 Hz, stereo) over SRT on 127.0.0.1 at about its bit rate, as another instance would.
// GUI thread.
class LinkContributor : public QObject
{
    Q_OBJECT

public:
    // 128 kbps, 48000 Hz, 2 channels: what the hello announces.
    LinkContributor(const QByteArray& mp3, int port, const QString& password);
    ~LinkContributor() override;

    void start();
    void stop();
    void sendSong(const QString& song);
    bool isHelloAccepted() const { return m_isHelloAccepted; }
    int sentByteCount() const { return m_position; }

private:
    void sendNextChunk();

    std::unique_ptr<RavixSrtStreamer> m_streamer;
    QByteArray m_mp3;
    QString m_password;
    QTimer m_sendTimer;
    int m_position = 0;
    bool m_isHelloAccepted = false;
};

} // namespace EngineTest
