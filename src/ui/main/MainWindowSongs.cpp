// The window's side of the song title: the song field with its prefix and suffix, the
// delayed fan-out to the panels' stations and the listener total of the protocol line.

#include "ui/main/MainWindow.h"

#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <QVariant>
#include <QtDebug>

#include "core/SettingsManager.h"
#include "engine/StationEngine.h"
#include "ui/widgets/StreamerWidget.h"
#include "ui_MainWindow.h"

namespace {

// Dynamic properties of the song field that hold the current title.
const char* const kPlainSongProperty = "plainSong";
const char* const kFullSongProperty = "songWithPrefixAndSuffix";

} // namespace

void MainWindow::setupSongDistribution()
{
    m_engine->setupSongProtocol();
}

void MainWindow::updateSongProtocolSettings()
{
    m_engine->updateSongProtocolSettings();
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
    const int delayMs = m_engine->songUpdateDelayMs();
    // A rebuilt station list deletes its panels while a delivery may still wait: the pointer
    // then reads null and the title is dropped.
    QPointer<StreamerWidget> panel(station);
    QTimer::singleShot(delayMs, this, [this, panel, song] {
        if (!panel.isNull()) {
            // The streamer and encoder the station holds now, not when the title was scheduled.
            m_engine->deliverSongToStation(panel->stationIndex(), song);
        }
    });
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
    m_engine->writeSongProtocol(ui->currentSongLineEdit->property(kFullSongProperty).toString(),
                                getTotalListenerCount());
}
