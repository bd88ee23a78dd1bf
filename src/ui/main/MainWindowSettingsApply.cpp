// Settings applied to the running objects: the song sources and the TLS settings of the HTTP
// services, at start-up and whenever their settings change. GUI thread.

#include "MainWindow.h"

#include <QDebug>
#include <QMessageBox>
#include <QSslError>

#include "core/SettingsManager.h"
#include "core/WebManager.h"
#include "metadata/SongFromApp.h"
#include "metadata/SongFromFile.h"
#include "metadata/SongFromNetwork.h"
#include "metadata/SongFromURL.h"
#include "metadata/SongFromWindowTitle.h"
#include "ui/dialogs/SettingsWindow.h"

namespace {

// The code recorded on the window when the CA file or folder cannot be loaded.
constexpr int kCaNotAccepted = 17;
constexpr int kMsPerSecond = 1000;

} // namespace

void MainWindow::updateSongUpdateSettings()
{
    const SettingsManager::SongUpdateSettings& song = m_settings->songUpdateSettings;
    if (song.updateFromTextFile) {
        m_songFromFile->setFilePath(song.textFilePath);
        m_songFromFile->setReadMode(song.songFileReadMode);
        m_songFromFile->setOutputFormat(song.songFileOutputFormat);
    }
    if (song.updateFromApplication) {
        m_songFromApp->setAppName(song.applicationName);
        m_songFromApp->setOutputFormat(song.applicationOutputFormat);
    }
    if (song.updateFromURL) {
        m_songFromURL->setURL(song.URL);
        m_songFromURL->setUpdateInterval(song.updateInterval * kMsPerSecond);
    }
    if (song.updateFromNetwork) {
        qDebug() << "Updating song from network";
        // A refused port or protocol still lets the other values through; the start reports
        // what remains unusable.
        if (m_songFromNetwork->setPort(song.port) != SongFromNetwork::ErrorCode::NoError) {
            qDebug() << "Failed to set port for song from network";
            showSongSourceError(
                tr("Failed to set port for song from network:\n\n%1").arg(m_songFromNetwork->getLastErrorMessage()));
        }
        if (m_songFromNetwork->setProtocol(song.protocol) != SongFromNetwork::ErrorCode::NoError) {
            showSongSourceError(tr("Failed to set protocol for song from network:\n\n%1")
                                    .arg(m_songFromNetwork->getLastErrorMessage()));
        }
        m_songFromNetwork->setInputFormat(song.networkInputFormat);
        m_songFromNetwork->setOutputFormat(song.networkOutputFormat);
    }
    if (song.updateFromWindowTitle) {
        m_songFromWindowTitle->setAppName(song.windowTitleAppName);
        m_songFromWindowTitle->setRemoveText(song.windowTitleRemoveText);
    }
}

void MainWindow::showSongSourceError(const QString& text)
{
    if (!m_isConstructed) {
        showWarningDeferred(tr("Error"), text);
        return;
    }
    QMessageBox box(QMessageBox::Critical, tr("Error"), text, QMessageBox::Ok, this);
    // The source's message is outside text.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void MainWindow::updateSecuritySettings()
{
    const SettingsManager::SecuritySettings& security = m_settings->securitySettings;
    // Exactly the causes the operator allowed, in this order; nothing else is tolerated.
    QList<QSslError::SslError> toleratedErrors;
    if (security.allowSelfSignedCertificates) {
        toleratedErrors.append(QSslError::SelfSignedCertificate);
    }
    if (security.allowExpiredCertificates) {
        toleratedErrors.append(QSslError::CertificateExpired);
    }
    if (security.allowHostnameMismatch) {
        toleratedErrors.append(QSslError::HostNameMismatch);
    }

    if (!m_webManager->setCaFileAndDirectory(security.caCertFile, security.caCertFolder)) {
        setLastError(methodName(__PRETTY_FUNCTION__) + QStringLiteral(": Failed to set CA file and directory"),
                     kCaNotAccepted, LogLevel::Warning);
    }
    m_webManager->setIgnoreAllSSLErrors(security.ignoreAllSSLErrors);
    m_webManager->setIgnoredSslErrors(toleratedErrors);

    m_songFromURL->setCaFileAndDirectory(security.caCertFile, security.caCertFolder);
    m_songFromURL->setIgnoreAllSSLErrors(security.ignoreAllSSLErrors);
    m_songFromURL->setIgnoredSslErrors(toleratedErrors);

    m_settingsWindow->updateSecuritySettings(m_webManager);
}

void MainWindow::songFromFileChangedSlot(QString song)
{
    updateSong(song);
}

void MainWindow::songFromAppChangedSlot(QString song)
{
    updateSong(song);
}

void MainWindow::songFromURLChangedSlot(QString song)
{
    updateSong(song);
}

void MainWindow::songFromNetworkChangedSlot(QString song)
{
    updateSong(song);
}

void MainWindow::songFromWindowTitleChangedSlot(QString song)
{
    updateSong(song);
}
