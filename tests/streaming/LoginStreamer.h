#pragma once

#include <QAbstractSocket>
#include <QByteArray>
#include <QElapsedTimer>
#include <QList>

#include "streaming/Streamer.h"

// The smallest protocol on the streamer base: its login is the bytes the test gives it, and
// its judgement accepts a status line with 200 and otherwise starts the retry timer. It notes
// what it saw, so a test can check the states and the judged reply.
class LoginStreamer : public Streamer
{
public:
    LoginStreamer(int serverType, bool useSSL)
        : Streamer(serverType, useSSL)
    {
        m_clock.start();
    }

    void setLogin(const QByteArray& login) { m_login = login; }
    QAbstractSocket* socketInUse() const { return streamSocket(); }
    int heldReplyBytes() const { return int(m_responseBuffer.size()); }

    // States seen by the protocol hooks, in order.
    QList<State> seenStates;
    QList<int> judgedReplySizes;
    QByteArray lastJudgedReply;
    qint64 judgedAtMs = -1;
    qint64 elapsedMs() const { return m_clock.elapsed(); }

protected:
    void streamConnectedSlot() override
    {
        m_state = Connected;
        seenStates.append(m_state);
        if (m_stopRequested) {
            return;
        }
        if (m_useSSL) {
            m_streamSslClient.write(m_login);
        } else {
            m_streamTcpClient.write(m_login);
        }
    }

    void streamParseServerResponse() override
    {
        seenStates.append(m_state);
        judgedReplySizes.append(int(m_responseBuffer.size()));
        lastJudgedReply = m_responseBuffer;
        judgedAtMs = m_clock.elapsed();
        const QByteArray statusLine = m_responseBuffer.left(m_responseBuffer.indexOf('\n'));
        if (statusLine.startsWith("HTTP/") && statusLine.contains(" 200")) {
            m_state = Streaming;
            seenStates.append(m_state);
            emit streamEstablishedSignal();
            return;
        }
        m_state = ConnectionFailed;
        m_failedReason = UnexpectedResponse;
        m_retryTimer.start(m_reconnectDelay);
    }

private:
    QByteArray m_login;
    QElapsedTimer m_clock;
};
