#pragma once

#include <QByteArray>
#include <QString>

#include "streaming/Streamer.h"

// The source client of Icecast servers: the PUT (or legacy SOURCE) login, the judgement of
// the server's reply, the admin metadata request for song titles and the listener count from
// the status pages. Connections, timers and reconnects are the base's. Lives on the GUI
// thread like its base.
class Icecast : public Streamer
{
    Q_OBJECT

public:
    explicit Icecast(bool useSSL);
    ~Icecast() override;

    // 0: PUT over HTTP/1.1 with "Expect: 100-continue"; anything else: SOURCE over HTTP/1.0.
    int setIcecastProtocol(int protocol);
    int getIcecastProtocol() const;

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
    QString statisticsMountpoint() const;
    void parseStatusJson(const QByteArray& data);
    void parseStatus2(const QByteArray& data);

    int m_icecastProtocol = 0;
    // 0 none yet, 1 status-json.xsl, 2 status2.xsl.
    int m_listenerStatsSource = 0;
};
