#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QHostInfo>
#include <QList>
#include <QString>
#include <QTimer>

#include "link/RavixSrtFrame.h"
#include "streaming/Streamer.h"

// The source client for a Link server (server type 4): connects to the Link source server of
// another instance over encrypted SRT, and carries the station's hello, encoded audio, song
// titles and keep-alive pings as Link frames. Driven like the Icecast and Shoutcast clients
// by the station engine and the server dialog; the owner sends the hello once the connection
// is up. GUI thread only, paced by three timers; libsrt runs its own threads behind the handle.
class RavixSrtStreamer : public Streamer
{
    Q_OBJECT

public:
    static constexpr int kServerType = 4;

    // The password for the link's encryption comes from setPassword, before startStream; the
    // hello carries it a second time for the server's own check.
    RavixSrtStreamer();
    ~RavixSrtStreamer() override;

    Error startStream() override;
    Error stopStream() override;

    // Once streamEstablishedSignal has arrived.
    void sendHello(const QString& codec, int bitrate, int samplerate, int channels, const QString& password);
    // While Streaming; otherwise nothing is sent.
    void sendMetadata(const QString& song);

    int lastRoundTripMs() const;
    // Tests shorten the keep-alive period (5000 ms) so a dead peer is found in less time.
    void setPingIntervalForTests(int intervalMs);
    // Tests shorten the wait for the hello's answer after which the wait is logged (15000 ms).
    void setHelloAnswerTimeoutForTests(int timeoutMs);

signals:
    void helloAcceptedSignal();
    void helloRejectedSignal(QString errorMessage);
    void rttUpdatedSignal(int rttMs);

public slots:
    // One audio frame per call, only while Streaming.
    void sendData(const QByteArray& data) override;
    void pollSrtSocketSlot();
    void pingTimerSlot();
    void checkSrtConnectStatus();

protected:
    void disconnectStream() override;

private:
    // The connect once the address is known; its failure moves on to the next address the
    // lookup found, and after the last one is retried or reported as the start's.
    Error connectToAddress(const QHostAddress& address);
    // Another address of the lookup is left to try, and the start still stands.
    bool hasNextAddress() const;
    Error connectToNextAddress();
    void hostLookedUp(const QHostInfo& info);
    void abortHostLookup();
    void handleFrame(const RavixSrtFrame::DecodedFrame& frame);
    // The loss of a connection that was up: receive error, dead peer, oversized frame.
    void triggerReconnectOrDisconnect();
    bool retryConditionHolds() const;
    // Retry with the reconnect delay, or end in ConnectionFailed; retryLine is logged before a
    // retry when not empty.
    void retryOrFail(const QString& retryLine);
    // A refused passphrase reads like a refused hello; true when the connect failed that way.
    bool handlePassphraseRefusal();
    void closeSocket();
    // Torn: part of the frame went out before the send failed, so nothing more can follow on
    // this connection without the server misreading it.
    enum class SendOutcome { Sent, NotSent, Torn };
    // Blocks until libsrt has taken the whole frame, for at most the send time-out; on failure
    // m_lastSendErrorText holds libsrt's reason.
    SendOutcome sendFrame(const QByteArray& frame);
    void streamEstablishedHandler();
    void helloAnswerTimeoutSlot();

    // GUI thread only.
    int m_srtSocket = -1;
    // The lookup of the server's name under way, -1 when none, and the count of lookups
    // started or given up, by which an answer is known to be the latest one's.
    int m_lookupId = -1;
    quint64 m_lookupCount = 0;
    // What the latest lookup found, and the one being tried.
    QList<QHostAddress> m_addresses;
    int m_addressIndex = 0;
    QByteArray m_receiveBuffer;
    QTimer m_connectStatusTimer;
    QTimer m_helloAnswerTimer;
    QTimer m_pollTimer;
    QTimer m_pingTimer;
    int m_pingIntervalMs = 5000;
    // A free server answers the hello at once. One whose only contributor slot is taken keeps
    // the connection unanswered in its queue until the slot frees: that is how a second
    // contributor waits for the first, but the station showed only "connecting". The wait is
    // logged once it is longer than the 10 s a server gives a stranger's hello.
    int m_helloAnswerTimeoutMs = 15000;
    int m_lastRttMs = -1;
    qint64 m_lastPingTimeMs = 0;
    bool m_isPongReceived = true;
    int m_missedPongs = 0;
    QString m_lastSendErrorText;
};
