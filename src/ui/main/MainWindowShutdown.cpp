// The main window's close in order, and the restart that applies a new UI scale.

#include "MainWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QProcess>
#include <QThread>
#include <QTimer>

#include "audio/graph/APMixerNode.h"
#include "core/Util.h"
#include "encoders/Encoder.h"
#include "engine/StationEngine.h"
#include "remote/NetworkCommandServer.h"
#include "remote/PortMIDIWrapper.h"
#include "ui/dialogs/EffectsWindow.h"
#include "ui/dialogs/SettingsWindow.h"
#include "ui/main/RecordingPanel.h"
#include "ui/main/SchedulerRunner.h"
#include "ui/widgets/MixerWindow.h"
#include "ui/widgets/StreamerWidget.h"

namespace {

constexpr int kUiScalePromptDelayMs = 1500;
const char kRelaunchOption[] = "--relaunch";
const char kRelaunchShortOption[] = "-relaunch";
// A new settings file is asked for once: carried into the relaunch, it would replace the
// settings of the session that asked for the restart, the new UI scale among them.
const char kNewConfigOption[] = "--new-config";
const char kNewConfigShortOption[] = "-n";

bool startDetachedProcess(const QString& program, const QStringList& arguments, const QString& workingFolder)
{
    // A list, never a shell line: arguments with blanks or shell characters arrive unchanged.
    return QProcess::startDetached(program, arguments, workingFolder);
}

MainWindow::ProcessStarter& processStarter()
{
    static MainWindow::ProcessStarter starter = startDetachedProcess;
    return starter;
}

} // namespace

void MainWindow::replaceProcessStarter(ProcessStarter starter)
{
    processStarter() = starter ? std::move(starter) : ProcessStarter(startDetachedProcess);
}

void MainWindow::quitFromSignal()
{
    qInfo("Termination signal received: closing RAVIX");
    // Queued, as the remote QUIT's close: not inside the notifier's activation.
    QTimer::singleShot(0, this, [this] {
        m_confirmOnCloseArmed = false;
        m_isCloseUnattended = true;
        // A new program started on the way out would outlive a logout or a service stop.
        m_isRelaunchPending = false;
        if (m_isAskingToClose) {
            takeOverAskingClose();
            return;
        }
        close();
    });
}

void MainWindow::takeOverAskingClose()
{
    m_confirmOnCloseArmed = false;
    m_isCloseUnattended = true;
    // From the top down to what was open before: the close question, the show question, or the
    // file dialog of its "Save". Each returns unanswered and mayClose lets the close go on.
    QWidget* ended = nullptr;
    while (QWidget* modal = QApplication::activeModalWidget()) {
        auto* dialog = qobject_cast<QDialog*>(modal);
        if (dialog == nullptr || modal == m_modalBeforeCloseQuestions || modal == ended) {
            break;
        }
        ended = modal;
        dialog->done(QDialog::Rejected);
    }
}

bool MainWindow::mayClose()
{
    if (m_confirmOnCloseArmed) {
        QString title;
        QString text;
        if (m_isConnectingOrConnected) {
            title = tr("Streaming");
            text = tr("Streaming is still active. Do you really want to close RAVIX?");
        } else if (m_engine->recordingStatus() == 1) {
            title = tr("Recording");
            text = tr("Recording is still active. Do you really want to close RAVIX?");
        } else if (m_settings->miscSettings.confirmOnClose) {
            title = tr("Close RAVIX");
            text = tr("Do you really want to close RAVIX?");
        }
        if (!title.isEmpty()) {
            const QString keepRunning = tr("No, keep RAVIX running");
            bool isKept = false;
            m_modalBeforeCloseQuestions = QApplication::activeModalWidget();
            m_isAskingToClose = true;
            Util::multiButtonMessageBox(
                title, text, {keepRunning, tr("Yes, close RAVIX")},
                [&isKept, &keepRunning](const QString& answer) { isKept = answer == keepRunning; }, nullptr);
            m_isAskingToClose = false;
            // A quit that came with the answer in the same turn of the loop wins over it.
            if (isKept && !m_isCloseUnattended) {
                qDebug("Close event ignored");
                return false;
            }
        }
    }
    if (m_isCloseUnattended || m_playerWindow == nullptr) {
        return true;
    }
    m_modalBeforeCloseQuestions = QApplication::activeModalWidget();
    m_isAskingToClose = true;
    const bool isShowSettled = m_playerWindow->maybeSaveShow();
    m_isAskingToClose = false;
    return isShowSettled || m_isCloseUnattended;
}

bool MainWindow::startPendingRelaunch()
{
    if (!m_isRelaunchPending) {
        return true;
    }
    m_isRelaunchPending = false;
    if (processStarter()(QCoreApplication::applicationFilePath(), relaunchArguments(QCoreApplication::arguments()),
                         QDir::currentPath())) {
        return true;
    }
    m_confirmOnCloseArmed = true;
    QMessageBox::warning(this, tr("Restart required"),
                         tr("RAVIX could not restart automatically.\n\nPlease quit and start it again to apply "
                            "the new UI scale."),
                         QMessageBox::Ok);
    return false;
}

void MainWindow::runCloseSequence()
{
    m_isClosing = true;
    m_engine->refuseStationStarts();
    m_settings->miscSettings.windowGeometry = Util::getWindowGeometry(this);

    // Nothing may start a recording or a station while the last recording ends with the
    // audio still flowing.
    m_stationPollTimer.stop();
    m_schedulerRunner->timer()->stop();
    m_engine->stopFileSplitTimer();
    m_recordingPanel->stopRecordingInfoTimer();
    // No remote command reaches a window that is going, and the warnings and drops the server
    // is still counting are logged now: its timer would not run again.
    if (m_networkCommandServer) {
        m_networkCommandServer->stop();
    }
    m_engine->shutDownRecording();

    endStationsForClose();
    if (auto* mixer = m_engine->node<APMixerNode>(QStringLiteral("mixer"))) {
        mixer->setLinearMasterGain(0.0);
    }

    if (m_effectsWindow) {
        m_effectsWindow->persistVst3EditorVisibility();
        m_effectsWindow->detachVst3RackNode();
    }
    if (m_playerWindow) {
        m_playerWindow->saveSession();
        // The quit that ends the program lets every window vote: the player's own close
        // would ask about the show again, and a quit nobody attends would wait on it forever.
        m_playerWindow->setShowQuestionSettled();
        // The decks and the soundboard close their files on nodes that still exist; the
        // player deleted later points at none.
        m_playerWindow->setDeckNodes(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        m_playerWindow->setSoundboardNodes(nullptr, nullptr, nullptr, nullptr);
    }
    if (m_mixerWindow) {
        m_mixerWindow->saveWindowGeometry();
    }
    // Its checks keep the operator in the settings window until a setting is complete; on the
    // way out the settings are saved as they are, and its box would hold the close (one that
    // nobody attends for ever, the audio already gone).
    m_settingsWindow->hide();
    m_settings->saveToFile();
    // After the save: the plug-ins' states come from the plug-ins, and emptying the rack waits
    // for the block inside it; a plug-in that never returned from either held the close there,
    // and the settings and the show were lost to the kill that ended it.
    m_engine->saveAllVst3SlotStates();
    m_engine->emptyVst3Rack();

    StationEngine::shuttingDown = true;
    // Only a stop that timed out leaves the recording encoder behind.
    m_engine->releaseRecordingEncoder();
    // The device streams stop before the graph goes, so no callback reads a deleted node.
    shutDownAudio();
    // The MIDI device is closed and PortMidi ended with the window, not at process exit; the
    // settings dialog must not list devices of the deleted wrapper.
    m_settingsWindow->setPortMIDIWrapper(nullptr);
    delete m_portMidiWrapper;
    m_portMidiWrapper = nullptr;

    if (m_settings->recordSettings.deleteRecordingsOlderThanDaysEnabled) {
        runRecordingsCleanUp(false);
    }
}

void MainWindow::scheduleUiScalePrompt()
{
    m_uiScaleRestartTimer.start(kUiScalePromptDelayMs);
}

void MainWindow::promptUiScaleRestart()
{
    const int percent = m_settings->miscSettings.uiScalePercent;
    if (percent == m_uiScalePercentAtStart || percent == m_declinedUiScalePercent) {
        return;
    }
    const QString restartNow = tr("Restart now");
    Util::multiButtonMessageBox(
        tr("Restart required"),
        tr("Changing the UI scale to %1% takes effect after restarting RAVIX.\n\nRestart now?").arg(percent),
        {restartNow, tr("Later")},
        [this, percent, &restartNow](const QString& answer) {
            if (answer == restartNow) {
                relaunchApplication();
            } else {
                m_declinedUiScalePercent = percent;
            }
        },
        nullptr);
}

QStringList MainWindow::relaunchArguments(const QStringList& commandLine)
{
    QStringList arguments;
    for (qsizetype index = 1; index < commandLine.size(); ++index) {
        const QString& argument = commandLine.at(index);
        // A path given to -c or -d stays as it is, whatever it looks like.
        if (argument == QLatin1String("-c") || argument == QLatin1String("--config") || argument == QLatin1String("-d")
            || argument == QLatin1String("--directory")) {
            arguments.append(commandLine.mid(index, 2));
            ++index;
            continue;
        }
        if (argument == QLatin1String(kRelaunchOption) || argument == QLatin1String(kRelaunchShortOption)
            || argument == QLatin1String(kNewConfigOption) || argument == QLatin1String(kNewConfigShortOption)) {
            continue;
        }
        arguments.append(argument);
    }
    arguments.append(QLatin1String(kRelaunchOption));
    return arguments;
}

void MainWindow::relaunchApplication()
{
    // A failed save stops neither the restart nor the close; the store has recorded it.
    m_settings->saveToFile();
    m_confirmOnCloseArmed = false;
    // The new program starts only once the close can no longer be cancelled (closeEvent).
    m_isRelaunchPending = true;
    if (!close()) {
        m_isRelaunchPending = false;
        m_confirmOnCloseArmed = true;
    }
}
