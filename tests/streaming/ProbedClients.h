#pragma once

#include <QByteArray>

#include "streaming/Icecast.h"
#include "streaming/Shoutcast.h"

// The source clients with their protected state in reach of a test: a reply or a song reply
// can be judged without a network, and the in-band block and the timers can be read.
template <typename Client>
class Probed : public Client
{
public:
    explicit Probed(bool useSSL = false)
        : Client(useSSL)
    {
    }

    void judgeReply(const QByteArray& reply)
    {
        this->m_responseBuffer = reply;
        this->m_state = Streamer::ParsingResponse;
        this->streamParseServerResponse();
    }
    void judgeSongReply(const QByteArray& reply)
    {
        this->m_songResponseBuffer = reply;
        this->updateSongParseServerResponse();
    }
    void deliverStatistics(const QString& url, const QByteArray& body) { this->listenerDataAvailableSlot(url, body); }
    void setSong(const QString& song) { this->m_song = song; }
    bool isRetryPending() const { return this->m_retryTimer.isActive(); }
    bool isListenerTimerActive() const { return this->m_listenerTimer.isActive(); }
    int listenerTimerInterval() const { return this->m_listenerTimer.interval(); }
    QByteArray icyBlock() const { return this->m_icyMetadataBlock; }
    Streamer::FailedReason failedReason() const { return this->m_failedReason; }
    void setStateForTest(Streamer::State state) { this->m_state = state; }
    QAbstractSocket* songSocketInUse() const { return this->songSocket(); }
    WebManager& statisticsWebManager() { return this->m_webManager; }
};

using ProbedIcecast = Probed<Icecast>;
using ProbedShoutcast = Probed<Shoutcast>;
