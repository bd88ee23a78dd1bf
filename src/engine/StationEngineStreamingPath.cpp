// A station's connection as its streamer reports it: the encoded blocks to the streamer, the
// server's refusals, a lost connection and its reconnect, the time-out, the Link hello's
// rejection, and the "Connection failed" box each of them asks for.

#include "engine/StationEngine.h"

#include <QMetaObject>
#include <QPointer>
#include <QtDebug>

#include "encoders/Encoder.h"
#include "link/RavixSrtStreamer.h"
#include "streaming/ServerReplyText.h"
#include "streaming/Streamer.h"

namespace {

constexpr int kIcecastServerType = 1;
constexpr int kShoutcastServerType = 2;

} // namespace

void StationEngine::encodedDataForStreamingAvailableSlot(const QByteArray& encodedData, Encoder* sender, int codecState)
{
    Q_UNUSED(codecState)
    if (sender == nullptr) {
        return;
    }
    const int index = stationIndexOf(sender);
    if (index < 0 || m_stations.at(index).streamer == nullptr) {
        qDebug() << "Server not found";
        return;
    }
    if (sendStationData(m_stations.at(index).streamer, encodedData)) {
        emit stationDataSentSignal(index, encodedData.size());
    }
}

void StationEngine::onServerResponseError(Streamer* streamer, int failedReason, const QString& serverResponse)
{
    const int index = stationIndexOf(streamer);
    if (index < 0) {
        return;
    }
    endRefusedStation(index);
    // The box shows the server's reply as plain text, never as markup, and cut to a screen's worth.
    showConnectionFailedBox(streamer, true,
                            tr("Connection to server %1 failed.\n\n").arg(stationServerName(index)) +
                                ServerReplyText::loginRefusal(failedReason, serverResponse),
                            false);
}

void StationEngine::onConnectionLost(Streamer* streamer, int state)
{
    const int index = stationIndexOf(streamer);
    if (index < 0) {
        return;
    }
    // No audio is encoded while the connection is down; going online connects the feed again.
    leaveStreamingFeed(m_stations.at(index).encoder);
    const QString errorDetails = streamer->getLastErrorMessage();

    switch (state) {
    case Streamer::Disconnected:
        setStationState(index, StationState::Offline);
        notifyStationEvent(NotificationType::StationDisconnected, index);
        break;
    case Streamer::ConnectionFailed: {
        setStationState(index, StationState::Offline);
        QString text = tr("Failed!\n\nA connection could be established but the server closed the connection "
                          "without sending a response.\n\n");
        const int serverType = streamer->getServerType();
        if (serverType == kIcecastServerType && !streamer->getUseSSL()) {
            text += tr("This can happen if you are trying to connect to a SSL/TLS server but encryption is "
                       "disabled.\n");
            text += tr("Please enable TLS/SSL encryption and try again.\n\n");
        } else if (serverType == kShoutcastServerType) {
            text += tr("This can happen if you are trying to connect to a Shoutcast 1 server which is already in "
                       "use.\n\n");
        }
        text += tr("Error details:\n%1").arg(errorDetails);
        showConnectionFailedBox(streamer, false, text, false);
        break;
    }
    case Streamer::ConnectionRefused: {
        setStationState(index, StationState::Offline);
        QString text = tr("Could not establish a connection to server %1.\n\n").arg(stationServerName(index));
        text += tr("Please check the server address and port settings.\n\n");
        text += tr("Error details:\n%1").arg(errorDetails);
        showConnectionFailedBox(streamer, false, text, false);
        break;
    }
    default:
        // The streamer reconnects by itself; the station goes online again through the
        // streamer's established signal.
        setStationState(index, StationState::Connecting);
        break;
    }
}

void StationEngine::onConnectionTimeout(Streamer* streamer)
{
    const int index = stationIndexOf(streamer);
    if (index < 0) {
        return;
    }
    showConnectionFailedBox(streamer, false, tr("Connection to server %1 timed out.\n\n").arg(stationServerName(index)),
                            true);
}

void StationEngine::onHelloRejected(Streamer* streamer, const QString& errorMessage)
{
    const int index = stationIndexOf(streamer);
    if (index < 0) {
        return;
    }
    // Stopped inside the signal: the Link streamer then reports nothing further, so the
    // operator sees this one box and the station does not retry.
    streamer->stopStream();
    endRefusedStation(index);
    showConnectionFailedBox(streamer, true,
                            tr("RAVIX Link server rejected the connection:\n%1")
                                .arg(ServerReplyText::plainText(errorMessage)),
                            false);
}

void StationEngine::endRefusedStation(int index)
{
    // A refused reconnect of a station that was on air ends it as a lost connection does; a
    // first attempt refused was never heard, and its box says enough.
    const bool wasOnAir = m_stations.at(index).hasBeenOnAir;
    setStationState(index, StationState::Offline);
    if (wasOnAir) {
        notifyStationEvent(NotificationType::StationDisconnected, index);
    }
}

void StationEngine::showConnectionFailedBox(Streamer* streamer, bool isCritical, const QString& text,
                                            bool isOfflineWhenClosed)
{
    // The box waits until the streamer's signal has returned: its modal loop runs events, and
    // one of them may release the station's streamer (a new start, a rebuild of the list)
    // while that streamer is still inside the emit that reported the failure. Every start of
    // a station builds a new streamer: the one that failed tells whether the station is still
    // in the attempt this box is about.
    QPointer<Streamer> failedStreamer(streamer);
    QMetaObject::invokeMethod(
        this,
        [this, failedStreamer, isCritical, text, isOfflineWhenClosed] {
            // A box of a window already closed would open over nothing.
            if (m_areStationBoxesClosed) {
                return;
            }
            emit connectionFailedBoxSignal(isCritical, text);
            // A station disconnected and started again while the box was open runs on: the
            // Offline belongs to the attempt that failed.
            const int index = stationIndexOf(failedStreamer.data());
            if (isOfflineWhenClosed && index >= 0) {
                setStationState(index, StationState::Offline);
            }
        },
        Qt::QueuedConnection);
}
