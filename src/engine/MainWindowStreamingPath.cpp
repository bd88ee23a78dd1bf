/*
 * Hands an encoded block to the station whose encoder made it, found by comparing encoder pointers
 * in m_streamerWidgets, and counts the bytes passed on. The handlers for errors, lost connections,
 * timeouts and listener counts change nothing.
 */
#include "ui/main/MainWindow.h"

#include <QtDebug>

#include "encoders/Encoder.h"
#include "streaming/Streamer.h"
#include "ui/widgets/StreamerWidget.h"

void MainWindow::encodedDataForStreamingAvailableSlot(const QByteArray& encodedData, Encoder* sender, int codecState)
{
    Q_UNUSED(codecState)
    if (!m_isConnectingOrConnected) {
        // Only logged: the block goes on, and the streamer's own state decides whether it is sent.
        qDebug() << "m_isConnectingOrConnected is false";
    }
    // A null sender would otherwise match the first station that has no encoder.
    if (sender == nullptr) {
        return;
    }
    for (StreamerWidget* station : std::as_const(m_streamerWidgets)) {
        if (station->m_encoder != sender) {
            continue;
        }
        if (station->m_streamer == nullptr) {
            // Leaves the loop for the log line below, so a station without a streamer also counts
            // as not found.
            break;
        }
        // Blocks queued before a stop or while the station reconnects are dropped here.
        if (station->m_streamer->getState() == Streamer::Streaming) {
            station->m_streamer->sendData(encodedData);
            station->addSentBytes(static_cast<quint64>(encodedData.size()));
        }
        return;
    }
    qDebug() << "Server not found";
}

void MainWindow::onServerResponseError(StreamerWidget* station, Streamer::FailedReason failedReason,
                                       const QString& failedHTTPCode, const QString& serverResponse)
{
    Q_UNUSED(station)
    Q_UNUSED(failedReason)
    Q_UNUSED(failedHTTPCode)
    Q_UNUSED(serverResponse)
}

void MainWindow::onConnectionLost(StreamerWidget* station, Streamer::State state)
{
    Q_UNUSED(station)
    Q_UNUSED(state)
}

void MainWindow::onConnectionTimeout(StreamerWidget* station)
{
    Q_UNUSED(station)
}

void MainWindow::onHelloRejected(StreamerWidget* station, const QString& errorMessage)
{
    Q_UNUSED(station)
    Q_UNUSED(errorMessage)
}

void MainWindow::forwardListenerCountToLink(int listenerCount)
{
    Q_UNUSED(listenerCount)
}
