#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QTimer>

#include "streaming/Streamer.h"

// The source client of Shoutcast servers: the password line on the server's port plus one,
// the judgement of its answer, the admin.cgi request for song titles and the listener count
// from "/7.html" or "/stats?sid=". Connections, timers and reconnects are the base's. Lives on
// the GUI thread like its base.
class Shoutcast : public Streamer
{
    Q_OBJECT

public:
    explicit Shoutcast(bool useSSL);
    ~Shoutcast() override;

    // Above 0, ":#" and the id follow the password of the login and of the song requests.
    int setStreamId(int id);
    // The source login goes to the configured port plus one.
    int highestPort() const override;

    void requestListenerCount() override;

    // The request texts, built from the settings alone.
    QByteArray buildLoginRequest() const;
    QByteArray buildSongRequest() const;

protected:
    void streamParseServerResponse() override;
    void updateSongParseServerResponse() override;

protected slots:
    void streamConnectedSlot() override;
    void updateSongConnectedSlot() override;
    void listenerDataAvailableSlot(QString URL, QByteArray data) override;

private:
    // The login's first line without its line end.
    QString passwordLine() const;
    void parseStatsXml(const QByteArray& data);
    void parseSevenHtml(const QByteArray& data);
    // Sends the current title again when the server refused it right after the login.
    void retryRefusedSongAfterLogin(int status);

    int m_streamId = 1;
    // Since the last accepted login; a title refused within kFreshLoginMs of it is retried.
    QElapsedTimer m_loginClock;
    QTimer m_songRetryTimer;
    int m_songRetryCount = 0;
};
