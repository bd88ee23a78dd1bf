#include "ui/main/MainWindow.h"

#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <QVariant>
#include <QtDebug>

#include "core/SettingsManager.h"
#include "encoders/Encoder.h"
#include "engine/NotificationType.h"
#include "engine/StationEngine.h"
#include "link/RavixSrtStreamer.h"
#include "metadata/SongProtocolWriter.h"
#include "streaming/Streamer.h"
#include "ui/widgets/StreamerWidget.h"
#include "ui_MainWindow.h"

namespace {

// Dynamic properties of the song field that hold the current title.
const char* const kPlainSongProperty = "plainSong";
const char* const kFullSongProperty = "songWithPrefixAndSuffix";

bool carriesSongInStream(EncoderCodec codec)
{
    return codec == EncoderCodec::Vorbis || codec == EncoderCodec::Opus || codec == EncoderCodec::FLAC;
}

} // namespace

void MainWindow::setupSongDistribution()
{
    m_songProtocolWriter = new SongProtocolWriter(this);
    updateSongProtocolSettings();
}

void MainWindow::updateSongProtocolSettings()
{
    const SettingsManager::SongProtocolSettings& protocol = SettingsManager::instance()->songProtocolSettings;
    m_songProtocolWriter->setEnabled(protocol.writeProtocolFile);
    m_songProtocolWriter->setFolder(protocol.folder);
    m_songProtocolWriter->setFileName(protocol.fileName);
    m_songProtocolWriter->setSongFormat(protocol.songFormat);
    m_songProtocolWriter->setDelimiter(protocol.delimiter);
}

void MainWindow::updateSong(QString song)
{
    QLineEdit* field = ui->currentSongLineEdit;
    // An unset property reads as empty, so an empty first title is a repeat too.
    if (song == field->property(kPlainSongProperty).toString()) {
        return;
    }
    const SettingsManager::SongUpdateSettings& songSettings = SettingsManager::instance()->songUpdateSettings;
    const QString fullSong = songSettings.songPrefix + song + songSettings.songSuffix;
    field->setProperty(kPlainSongProperty, song);
    field->setProperty(kFullSongProperty, fullSong);
    m_engine->setNotificationSong(fullSong);
    field->setText(fullSong);
    sendCurrentSong();
}

void MainWindow::on_updateSongButton_clicked()
{
    qDebug() << "Update song button clicked";
    QLineEdit* field = ui->currentSongLineEdit;
    const QString fullSong = field->property(kFullSongProperty).toString();
    // The unedited field already shows prefix and suffix: taking it as a new plain title
    // would wrap them a second time, so the current title goes out again as it is.
    if (!fullSong.isEmpty() && field->text() == fullSong) {
        sendCurrentSong();
        return;
    }
    updateSong(field->text());
}

void MainWindow::pushSongToStation(StreamerWidget* station)
{
    const QString song = ui->currentSongLineEdit->property(kFullSongProperty).toString();
    if (station->status() != StreamerWidget::Connected) {
        return;
    }
    const int delayMs = songUpdateDelayMs();
    // A rebuilt station list deletes its panels while a delivery may still wait: the pointer
    // then reads null and the title is dropped.
    QPointer<StreamerWidget> panel(station);
    QTimer::singleShot(delayMs, this, [this, panel, song] {
        if (!panel.isNull()) {
            deliverSongToStation(panel, song);
        }
    });
}

void MainWindow::deliverSongToStation(StreamerWidget* station, const QString& song)
{
    // A station released meanwhile (rebuilt list) has no streamer any more.
    Streamer* streamer = station->m_streamer;
    if (streamer == nullptr) {
        return;
    }
    if (streamer->getServerType() == RavixSrtStreamer::kServerType) {
        if (auto* linkStreamer = qobject_cast<RavixSrtStreamer*>(streamer)) {
            linkStreamer->sendMetadata(song);
        }
        return;
    }
    streamer->updateSong(song);
    Encoder* encoder = station->m_encoder;
    if (encoder != nullptr && carriesSongInStream(encoder->getCodec())) {
        encoder->setNewSong(song);
    }
    const SettingsManager::NotificationSettings& notifications = SettingsManager::instance()->notificationSettings;
    if (notifications.sendMailWhenSongUpdated) {
        sendMailNotification(NotificationType::SongUpdated, nullptr);
    }
    if (notifications.openURLWhenSongUpdated) {
        requestURLNotification(NotificationType::SongUpdated, nullptr);
    }
}

int MainWindow::getTotalListenerCount() const
{
    int total = 0;
    for (const StreamerWidget* station : m_streamerWidgets) {
        if (station->isStationEnabled() && station->isConnected() && station->listenerCount() > 0) {
            total += station->listenerCount();
        }
    }
    return total;
}

void MainWindow::sendCurrentSong()
{
    for (StreamerWidget* station : std::as_const(m_streamerWidgets)) {
        pushSongToStation(station);
    }
    if (m_songProtocolWriter->isEnabled()) {
        m_songProtocolWriter->writeSong(ui->currentSongLineEdit->property(kFullSongProperty).toString(),
                                        getTotalListenerCount());
    }
}
