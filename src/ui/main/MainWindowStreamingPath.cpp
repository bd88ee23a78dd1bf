#include "ui/main/MainWindow.h"

#include <QMessageBox>
#include <QMetaObject>
#include <QPointer>
#include <QtDebug>

#include "encoders/Encoder.h"
#include "engine/StationEngine.h"
#include "streaming/Streamer.h"
#include "ui/widgets/StreamerWidget.h"

namespace {

constexpr int kIcecastServerType = 1;
constexpr int kShoutcastServerType = 2;

} // namespace

void MainWindow::encodedDataForStreamingAvailableSlot(const QByteArray& encodedData, Encoder* sender, int codecState)
{
    Q_UNUSED(codecState)
    if (!m_isConnectingOrConnected) {
        qDebug() << "m_isConnectingOrConnected is false";
    }
    if (sender == nullptr) {
        return;
    }
    for (StreamerWidget* station : std::as_const(m_streamerWidgets)) {
        if (station->m_encoder != sender) {
            continue;
        }
        if (station->m_streamer == nullptr) {
            break;
        }
        if (m_engine->sendStationData(station->m_streamer, encodedData)) {
            station->addSentBytes(static_cast<quint64>(encodedData.size()));
        }
        return;
    }
    qDebug() << "Server not found";
}

void MainWindow::onServerResponseError(StreamerWidget* station, Streamer::FailedReason failedReason,
                                       const QString& failedHTTPCode, const QString& serverResponse)
{
    Q_UNUSED(failedHTTPCode)
    station->setStatus(StreamerWidget::Offline);
    QString text = tr("Connection to server %1 failed.\n\n").arg(station->serverName());
    switch (failedReason) {
    case Streamer::WrongPassword:
        text += tr("Reason:\nWrong password or username supplied.");
        break;
    case Streamer::MountpointInUse:
        text += tr("Mount point is already in use.");
        break;
    default:
        // The reply as received; the box shows it as plain text, never as markup.
        text += tr("The server returned an unexpected answer. See below message for details\n\n") + serverResponse;
        break;
    }
    showConnectionFailedBox(station, QMessageBox::Critical, text, false);
}

void MainWindow::onConnectionLost(StreamerWidget* station, Streamer::State state)
{
    // No audio is encoded while the connection is down; going online connects the feed again.
    disconnectStreamingFeed(station);
    Streamer* streamer = station->m_streamer;
    const QString errorDetails = streamer != nullptr ? streamer->getLastErrorMessage() : QString();

    switch (state) {
    case Streamer::Disconnected:
        station->setStatus(StreamerWidget::Offline);
        notifyStationEvent(NotificationType::StationDisconnected, station);
        break;
    case Streamer::ConnectionFailed: {
        station->setStatus(StreamerWidget::Offline);
        QString text = tr("Failed!\n\nA connection could be established but the server closed the connection "
                          "without sending a response.\n\n");
        const int serverType = streamer != nullptr ? streamer->getServerType() : 0;
        if (serverType == kIcecastServerType && !streamer->getUseSSL()) {
            text += tr("This can happen if you are trying to connect to a SSL/TLS server but encryption is "
                       "disabled.\n");
            text += tr("Please enable TLS/SSL encryption and try again.\n\n");
        } else if (serverType == kShoutcastServerType) {
            text += tr("This can happen if you are trying to connect to a Shoutcast 1 server which is already in "
                       "use.\n\n");
        }
        text += tr("Error details:\n%1").arg(errorDetails);
        showConnectionFailedBox(station, QMessageBox::Information, text, false);
        break;
    }
    case Streamer::ConnectionRefused: {
        station->setStatus(StreamerWidget::Offline);
        QString text = tr("Could not establish a connection to server %1.\n\n").arg(station->serverName());
        text += tr("Please check the server address and port settings.\n\n");
        text += tr("Error details:\n%1").arg(errorDetails);
        showConnectionFailedBox(station, QMessageBox::Information, text, false);
        break;
    }
    default:
        // The streamer reconnects by itself; the station goes online again through the
        // streamer's established signal.
        station->setStatus(StreamerWidget::Connecting);
        break;
    }
}

void MainWindow::onConnectionTimeout(StreamerWidget* station)
{
    showConnectionFailedBox(station, QMessageBox::Information,
                            tr("Connection to server %1 timed out.\n\n").arg(station->serverName()), true);
}

void MainWindow::onHelloRejected(StreamerWidget* station, const QString& errorMessage)
{
    // Stopped inside the signal: the Link streamer then reports nothing further, so the
    // operator sees this one box and the station does not retry.
    if (station->m_streamer != nullptr) {
        station->m_streamer->stopStream();
    }
    station->setStatus(StreamerWidget::Offline);
    showConnectionFailedBox(station, QMessageBox::Critical,
                            tr("RAVIX Link server rejected the connection:\n%1").arg(errorMessage), false);
}

void MainWindow::showConnectionFailedBox(StreamerWidget* station, QMessageBox::Icon icon, const QString& text,
                                         bool isOfflineWhenClosed)
{
    // The box waits until the streamer's signal has returned: its modal loop runs events, and
    // one of them may release the station's streamer (a new start, a rebuild of the list)
    // while that streamer is still inside the emit that reported the failure.
    QPointer<StreamerWidget> panel(station);
    // Every start of a station builds a new streamer: the one that failed tells whether the
    // panel is still in the attempt this box is about.
    QPointer<Streamer> failedStreamer(station->m_streamer);
    QMetaObject::invokeMethod(
        this,
        [this, panel, failedStreamer, icon, text, isOfflineWhenClosed] {
            // A box of a window already closed would open over nothing.
            if (m_areStationBoxesClosed) {
                return;
            }
            execStationBox(icon, tr("Connection failed"), text);
            // A station disconnected and started again while the box was open runs on: the
            // Offline belongs to the attempt that failed.
            if (isOfflineWhenClosed && !panel.isNull() && !failedStreamer.isNull()
                && panel->m_streamer == failedStreamer) {
                panel->setStatus(StreamerWidget::Offline);
            }
        },
        Qt::QueuedConnection);
}
