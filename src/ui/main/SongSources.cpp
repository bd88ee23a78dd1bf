/*
 * Configures, starts and stops the song-title sources from the stored settings, which are read
 * afresh on each call. A change in the settings passes through applySource, which either stops the
 * one source or configures the switched-on sources through applySettings and then starts that one.
 * startAll and stopAll act on the sources as a group and, apart from the text file's path, set no
 * values, so applySettings has to run before startAll.
 */
#include "ui/main/SongSources.h"

#include <QDebug>
#include <QMessageBox>

#include "core/SettingsManager.h"
#include "core/Util.h"
#include "metadata/SongFromApp.h"
#include "metadata/SongFromFile.h"
#include "metadata/SongFromNetwork.h"
#include "metadata/SongFromURL.h"
#include "metadata/SongFromWindowTitle.h"
#include "ui/main/MainWindow.h"

namespace {

// The settings dialog's ranges of the stored intervals, in seconds.
constexpr int kMinSongURLUpdateIntervalS = 1;
constexpr int kMaxSongURLUpdateIntervalS = 60;

// A reference to the live record, not a copy: applySettings holds it across a message box, and a
// setting changed while that box is open is seen by the lines after it.
const SettingsManager::SongUpdateSettings& songSettings()
{
    return SettingsManager::instance()->songUpdateSettings;
}

// A source switched off stops; one switched on is configured, with all the others that are
// on, and starts. False when that start failed.
template<typename Source, typename Configure>
bool applySource(bool isSwitchedOn, Source* source, Configure configure)
{
    // Stopping counts as success, so a caller that reports failures stays quiet when a source is
    // switched off.
    if (!isSwitchedOn) {
        source->stop();
        return true;
    }
    // Before the start, so the source begins with the new values.
    configure();
    return source->start() == Source::ErrorCode::NoError;
}

} // namespace

SongSources::SongSources(MainWindow& window)
    : QObject(&window)
    , m_window(window)
    , m_file(new SongFromFile(nullptr))
    , m_app(new SongFromApp(nullptr))
    , m_url(new SongFromURL(nullptr))
    , m_network(new SongFromNetwork(nullptr))
    , m_windowTitle(new SongFromWindowTitle(nullptr))
{
}

// A stored 5 gives 5000; the range keeps the result between 1000 and 60000.
int SongSources::urlUpdateIntervalMs() const
{
    return Util::boundedSecondsToMs("SongUpdateSettings/updateInterval", songSettings().updateInterval,
                                    kMinSongURLUpdateIntervalS, kMaxSongURLUpdateIntervalS);
}

void SongSources::applySettings()
{
    // Switched-off sources are skipped and keep the values they had; they get the current ones
    // when they are switched on.
    const SettingsManager::SongUpdateSettings& song = songSettings();
    if (song.updateFromTextFile) {
        m_file->setFilePath(song.textFilePath);
        m_file->setReadMode(song.songFileReadMode);
        m_file->setOutputFormat(song.songFileOutputFormat);
    }
    if (song.updateFromApplication) {
        m_app->setAppName(song.applicationName);
        m_app->setOutputFormat(song.applicationOutputFormat);
    }
    if (song.updateFromURL) {
        m_url->setURL(song.URL);
        m_url->setUpdateInterval(urlUpdateIntervalMs());
    }
    if (song.updateFromNetwork) {
        qDebug() << "Updating song from network";
        // A refused port or protocol still lets the other values through; the start reports
        // what remains unusable.
        if (m_network->setPort(song.port) != SongFromNetwork::ErrorCode::NoError) {
            qDebug() << "Failed to set port for song from network";
            showError(MainWindow::tr("Failed to set port for song from network:\n\n%1")
                          .arg(m_network->getLastErrorMessage()));
        }
        // The protocol is tried even after a refused port, so one call can report two errors. Each
        // message is fetched straight after its own failure, before another call on the source can
        // replace it.
        if (m_network->setProtocol(song.protocol) != SongFromNetwork::ErrorCode::NoError) {
            showError(MainWindow::tr("Failed to set protocol for song from network:\n\n%1")
                          .arg(m_network->getLastErrorMessage()));
        }
        m_network->setInputFormat(song.networkInputFormat);
        m_network->setOutputFormat(song.networkOutputFormat);
    }
    if (song.updateFromWindowTitle) {
        m_windowTitle->setAppName(song.windowTitleAppName);
        m_windowTitle->setRemoveText(song.windowTitleRemoveText);
    }
}

void SongSources::showError(const QString& text)
{
    // A box run now would turn the event loop over a half-built window, so the text is queued
    // instead.
    if (!m_window.m_isConstructed) {
        m_window.showWarningDeferred(MainWindow::tr("Error"), text);
        return;
    }
    QMessageBox box(QMessageBox::Critical, MainWindow::tr("Error"), text, QMessageBox::Ok, &m_window);
    // The source's message is outside text.
    box.setTextFormat(Qt::PlainText);
    // Blocks until the operator closes the box; applySettings sets its remaining values only after
    // that.
    box.exec();
}

void SongSources::applyFileSettings()
{
    // The result of the start is dropped, so a text file source that fails to start brings no box.
    // A box can still appear, because applySettings also configures the network source if that is
    // on.
    applySource(songSettings().updateFromTextFile, m_file, [this] { applySettings(); });
}

void SongSources::applyAppSettings()
{
    applySource(songSettings().updateFromApplication, m_app, [this] { applySettings(); });
}

void SongSources::applyURLSettings()
{
    applySource(songSettings().updateFromURL, m_url, [this] { applySettings(); });
}

void SongSources::applyNetworkSettings()
{
    // False only for a failed start. A refused port or protocol has already been reported by
    // applySettings, so this box can follow those.
    if (!applySource(songSettings().updateFromNetwork, m_network, [this] { applySettings(); })) {
        showError(
            MainWindow::tr("Failed to start song update from network:\n\n%1").arg(m_network->getLastErrorMessage()));
    }
}

void SongSources::applyWindowTitleSettings()
{
    applySource(songSettings().updateFromWindowTitle, m_windowTitle, [this] { applySettings(); });
}

void SongSources::startAll()
{
    const SettingsManager::SongUpdateSettings& song = songSettings();
    // The path is set again here, and a refused one leaves the source unstarted. The sources below
    // start with the values applySettings last gave them.
    if (song.updateFromTextFile && m_file->setFilePath(song.textFilePath) == SongFromFile::ErrorCode::NoError) {
        m_file->start();
    }
    if (song.updateFromApplication) {
        m_app->start();
    }
    if (song.updateFromURL) {
        m_url->start();
    }
    if (song.updateFromNetwork) {
        m_network->start();
    }
    if (song.updateFromWindowTitle) {
        m_windowTitle->start();
    }
}

void SongSources::stopAll()
{
    // Goes by the switches as they are now, so a source switched off since it started is not
    // stopped here; its own apply method does that.
    const SettingsManager::SongUpdateSettings& song = songSettings();
    if (song.updateFromTextFile) {
        m_file->stop();
    }
    if (song.updateFromApplication) {
        m_app->stop();
    }
    if (song.updateFromURL) {
        m_url->stop();
    }
    if (song.updateFromNetwork) {
        m_network->stop();
    }
    if (song.updateFromWindowTitle) {
        m_windowTitle->stop();
    }
}
