#pragma once

#include <memory>

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include "link/RavixSrtFrame.h"

class APSrtSourceNode;

// The receiving end of the Link: listens on an encrypted SRT port, takes one contributor at a
// time, checks its hello against the password, answers pings, hands the received audio and
// the sender's codec hints to the Link audio source node and the song titles to the main
// window, and sends this instance's listener counts back. Owned by the main window; GUI
// thread only, paced by one 50 ms timer.
class RavixSourceServer : public QObject
{
    Q_OBJECT

public:
    explicit RavixSourceServer(QObject* parent = nullptr);
    ~RavixSourceServer() override;

    // The ports the server can listen on.
    static constexpr int kLowestPort = 1;
    static constexpr int kHighestPort = 65535;

    // Refuses to start without a password or with a port outside 1 to 65535. A busy port moves
    // the server to the next free one (up to 99 above it); boundPort says where it listens.
    bool start(int port, const QString& password);
    void stop();
    bool isRunning() const;
    // 0 while not listening.
    int boundPort() const;
    // A client socket is open, authenticated or not.
    bool isClientConnected() const;
    bool isClientAuthenticated() const;
    // Not owned; may be null. The node lives on the processing thread, and the calls made on it
    // are safe from here.
    void setSourceNode(APSrtSourceNode* node);
    // Only to an authenticated client; a count that cannot be queued at once is dropped.
    void sendListenerCount(int count);

    // Tests shorten the time a client has for its hello (10000 ms).
    void setAuthenticationDeadlineForTests(int deadlineMs);
    // Tests shorten the time an authenticated client may send nothing (20000 ms).
    void setSilenceDeadlineForTests(int deadlineMs);
    // Tests shorten the window in which one address may try to connect so many times (10 tries
    // in 10000 ms).
    void setAttemptPacingForTests(int windowMs, int maxAttempts);

    // Bytes fed here are handled as the receive loop handles what it takes off the socket,
    // without the poll's time budget; the fuzzer and the tests feed bytes this way. False
    // when the client was closed.
    bool handleReceivedBlock(const char* data, int byteCount);
    // The fuzzer and the tests: a client on a socket id nothing is open on (what is sent to
    // it goes nowhere), held to this password, without a listener.
    void attachClientForTests(int socket, const QString& password);

signals:
    void clientConnectedSignal(QString codec, int bitrate, int samplerate, int channels);
    void clientDisconnectedSignal();
    void songChangedSignal(QString song);

public slots:
    void pollSlot();

private:
    // The connection attempts of each address; libsrt consults it on its own thread.
    struct AttemptPacing;

    bool tryBindAt(int port);
    void acceptClient();
    void handleFrame(const RavixSrtFrame::DecodedFrame& frame);
    void closeClient();
    // Closes a client still without its hello at its deadline; true when it did.
    bool closeIfAuthenticationExpired();
    // Closes an authenticated client that has sent nothing for too long; true when it did.
    bool closeIfSilentTooLong();
    // Receives and handles what is waiting, within the poll's budget; false when the client
    // was closed meanwhile.
    bool receiveFromClient();
    // A header at the front of the buffer announcing more than a client may send.
    bool frontFrameIsOversized() const;
    // Handles the complete frames buffered; with a poll clock, stops when the poll's time is
    // up. False when the client was closed.
    bool handleBufferedFrames(const QElapsedTimer* pollClock);
    // Without blocking: false when the frame could not be queued.
    bool sendToClient(const QByteArray& frame);
    // Sends what is left of a frame cut short; false when there is no client.
    bool flushPendingSend();

    // GUI thread only.
    int m_listenerSocket = -1;
    int m_clientSocket = -1;
    int m_eventSet = -1;
    int m_boundPort = 0;
    QByteArray m_receiveBuffer;
    // The rest of a frame the send buffer took only in part.
    QByteArray m_sendPending;
    QTimer m_pollTimer;
    QString m_password;
    bool m_isRunning = false;
    bool m_isAuthenticated = false;
    QElapsedTimer m_authenticationClock;
    int m_authenticationDeadlineMs = 10000;
    // Since the client's last byte. A contributor pings every 5 s besides its audio, so one
    // silent for four of those is gone or hung, though libsrt may keep its connection alive;
    // it would hold the only slot, silent on air, and keep every other contributor out.
    QElapsedTimer m_receiveClock;
    int m_silenceDeadlineMs = 20000;
    APSrtSourceNode* m_sourceNode = nullptr;
    // Outlives every listener the server opens: stop() closes the listener, after which libsrt
    // no longer consults it.
    std::unique_ptr<AttemptPacing> m_attemptPacing;
};
