// What the main window does without being asked: the station poll that decides whether the
// program is live and what follows from it, the reactions to the main meter's signal and
// silence detection, the MIDI toggle for going live and the player's track on air.

#include "MainWindow.h"

#include <algorithm>
#include <limits>

#include <QPushButton>
#include <QStringView>
#include <QtDebug>

#include "core/SettingsManager.h"
#include "player/PlayerWindow.h"
#include "ui/dialogs/EffectsWindow.h"
#include "ui/dialogs/EncoderWindow.h"
#include "ui/dialogs/ServerWindow.h"
#include "ui/dialogs/SettingsWindow.h"
#include "ui/dialogs/StreamerWindow.h"
#include "ui/main/SongSources.h"
#include "ui/widgets/StreamerWidget.h"
#include "ui_MainWindow.h"

namespace {

// Overall state of the player's station status bar.
enum OverallState : int {
    NothingLive = 0,
    SomeConnecting = 1,
    SomeConnected = 2,
    AllConnected = 3,
};

const QLatin1String kArtistPlaceholder("%ARTIST%");
const QLatin1String kTitlePlaceholder("%TITLE%");

// Both placeholders filled in one pass over the format: an artist or title that itself holds
// "%TITLE%" goes out as written instead of being filled in a second time. The text that joins
// two placeholders goes with an empty one: a file without tags is on air as its name, not as
// " - a.mp3". Only a joint of punctuation and blanks goes with an empty placeholder before it.
QString fillPlayerTitleFormat(const QString& format, const QString& artist, const QString& title)
{
    struct Piece {
        bool isPlaceholder = false;
        QString text; // the value of a placeholder
    };
    QList<Piece> pieces;
    qsizetype position = 0;
    while (position < format.size()) {
        const QStringView rest = QStringView(format).mid(position);
        if (rest.startsWith(kArtistPlaceholder)) {
            pieces.append({true, artist});
            position += kArtistPlaceholder.size();
        } else if (rest.startsWith(kTitlePlaceholder)) {
            pieces.append({true, title});
            position += kTitlePlaceholder.size();
        } else {
            if (pieces.isEmpty() || pieces.last().isPlaceholder) {
                pieces.append({false, QString()});
            }
            pieces.last().text += format.at(position);
            ++position;
        }
    }
    // Words in a joint name the placeholder after it ("by %ARTIST%", ", Title: %TITLE%"): they
    // go with that one only, for beside the one before they would give its value another name.
    const auto isSeparator = [](const QString& text) {
        return std::none_of(text.begin(), text.end(), [](QChar c) { return c.isLetterOrNumber(); });
    };
    QString result;
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        const Piece& piece = pieces.at(i);
        const bool isJoint = !piece.isPlaceholder && i > 0 && i + 1 < pieces.size()
            && (pieces.at(i + 1).text.isEmpty() || (pieces.at(i - 1).text.isEmpty() && isSeparator(piece.text)));
        if (!isJoint) {
            result += piece.text;
        }
    }
    return result;
}

} // namespace

void MainWindow::pollStations()
{
    if (m_isPollReacting) {
        // The previous poll's start or stop call is still running (its box is open); the
        // next poll after it catches up.
        return;
    }
    if (m_streamerWidgets.isEmpty()) {
        if (m_playerWindow != nullptr) {
            m_playerWindow->updateStationStatus(0, 0, -1, NothingLive);
            m_playerWindow->setConnectAllEnabled(false);
            m_playerWindow->setDisconnectAllEnabled(false);
        }
        return;
    }
    int enabledCount = 0;
    int activeCount = 0;
    int connectedCount = 0;
    qint64 listenerTotal = 0;
    bool isConnectingSeen = false;
    bool areListenersKnown = false;
    // A station whose enable box is off still goes on air by a remote command; while it is
    // there the program is live, or Disconnect All stays greyed and a manager's Save would
    // take it off air. The counts and Connect All speak of the enabled stations only.
    bool isAnyActive = false;
    bool isAnyConnected = false;
    for (StreamerWidget* station : std::as_const(m_streamerWidgets)) {
        if (station->isConnectingOrConnected()) {
            isAnyActive = true;
            isAnyConnected = isAnyConnected || station->isConnected();
        }
        if (!station->isStationEnabled()) {
            continue;
        }
        ++enabledCount;
        if (!station->isConnectingOrConnected()) {
            continue;
        }
        ++activeCount;
        if (station->status() == StreamerWidget::Connecting) {
            isConnectingSeen = true;
        }
        if (station->isConnected()) {
            ++connectedCount;
            // -1 is a station without a count; anything below 0 adds nothing.
            if (station->listenerCount() >= 0) {
                listenerTotal += station->listenerCount();
                areListenersKnown = true;
            }
        }
    }

    ui->goLiveButton->setEnabled(enabledCount != activeCount);
    m_isPollReacting = true;
    if (isAnyActive && !m_isConnectingOrConnected) {
        goLiveFromPoll();
    } else if (isAnyActive) {
        const SettingsManager::RecordSettings& record = m_settings->recordSettings;
        if (m_engine->recordingStatus() == 1) {
            m_isAutoRecordingStartBlocked = false;
        } else if (record.startRecordingWhenConnected && isAnyConnected && !m_isAutoRecordingStartBlocked) {
            startRecordingFromPoll();
        }
    } else if (m_isConnectingOrConnected) {
        goOfflineFromPoll();
    }
    m_isPollReacting = false;

    if (m_playerWindow == nullptr) {
        return;
    }
    int overallState = NothingLive;
    if (enabledCount == 0) {
        overallState = NothingLive;
    } else if (isConnectingSeen) {
        overallState = SomeConnecting;
    } else if (connectedCount == enabledCount) {
        overallState = AllConnected;
    } else if (connectedCount > 0) {
        overallState = SomeConnected;
    }
    // Counts come from the servers' statistics, anything up to the largest int each; their sum
    // shows the most an int holds rather than wrapping.
    const int shownTotal =
        areListenersKnown ? static_cast<int>(qMin<qint64>(listenerTotal, std::numeric_limits<int>::max())) : -1;
    m_playerWindow->updateStationStatus(enabledCount, connectedCount, shownTotal, overallState);
    m_playerWindow->setConnectAllEnabled(ui->goLiveButton->isEnabled());
    m_playerWindow->setDisconnectAllEnabled(ui->goOfflineButton->isEnabled());
}

void MainWindow::goLiveFromPoll()
{
    m_isConnectingOrConnected = true;
    m_isAutoRecordingStartBlocked = false;
    ui->goOfflineButton->setEnabled(true);
    ui->updateSongButton->setEnabled(true);
    m_settingsWindow->disableAudioSettings();
    m_effectsWindow->disableRoutingChanges();
    applyManagerSaveButtons();
    if (m_settings->recordSettings.startRecordingOnConnect && m_engine->recordingStatus() != 1) {
        startRecordingFromPoll();
    }
    m_songSources->startAll();
}

void MainWindow::goOfflineFromPoll()
{
    m_isConnectingOrConnected = false;
    m_isAutoRecordingStartBlocked = false;
    ui->goOfflineButton->setEnabled(false);
    ui->updateSongButton->setEnabled(false);
    // A running recording keeps them locked; its end unlocks them.
    if (m_engine->recordingStatus() != 1) {
        m_settingsWindow->enableAudioSettings();
        m_effectsWindow->enableRoutingChanges();
    }
    applyManagerSaveButtons();
    if (m_settings->recordSettings.stopRecordingOnDisconnect && m_engine->recordingStatus() == 1) {
        m_engine->requestRecordingStop();
    }
    m_songSources->stopAll();
}

void MainWindow::startRecordingFromPoll()
{
    on_startRecordingButton_clicked();
    // A refused start showed its box; asking again every 500 ms would only stack more.
    m_isAutoRecordingStartBlocked = m_engine->recordingStatus() != 1;
}

void MainWindow::applyManagerSaveButtons()
{
    // The same conditions the managers get when they are opened, so one left open while the
    // program goes live cannot save under a running station or recording either.
    const bool isIdle = !m_isConnectingOrConnected;
    if (m_streamerWindow != nullptr) {
        m_streamerWindow->setSaveButtonEnabled(isIdle);
    }
    if (m_serverWindow != nullptr) {
        m_serverWindow->setSaveButtonEnabled(isIdle);
    }
    if (m_encoderWindow != nullptr) {
        m_encoderWindow->setSaveButtonEnabled(isIdle && m_engine->recordingStatus() != 1);
    }
}

void MainWindow::onSignalDetected()
{
    qDebug("Signal detected");
    if (m_settings->streamSettings.startStreamingOnSignalDetection) {
        on_goLiveButton_clicked();
    }
    if (m_settings->recordSettings.startRecordingOnSignalDetection) {
        on_startRecordingButton_clicked();
    }
    m_engine->notifyEvent(NotificationType::SignalDetected);
}

void MainWindow::onSilenceDetected()
{
    qDebug("Silence detected");
    if (m_settings->streamSettings.stopStreamingOnSilenceDetection) {
        on_goOfflineButton_clicked();
    }
    if (m_settings->recordSettings.stopRecordingOnSilenceDetection && m_engine->recordingStatus() == 1) {
        m_engine->requestRecordingStop();
    }
    // Sent whatever the stations and the recording do.
    m_engine->notifyEvent(NotificationType::SilenceDetected);
}

void MainWindow::toggleLive()
{
    if (ui->goOfflineButton->isEnabled()) {
        on_goOfflineButton_clicked();
    } else {
        on_goLiveButton_clicked();
    }
}

void MainWindow::onPlayerTrackOnAir(const QString& title, const QString& artist)
{
    const SettingsManager::SongUpdateSettings& song = m_settings->songUpdateSettings;
    if (!song.updateFromRavixPlayer) {
        return;
    }
    const QString filled = fillPlayerTitleFormat(song.ravixPlayerOutputFormat, artist, title);
    if (!filled.isEmpty()) {
        updateSong(filled);
    }
}
