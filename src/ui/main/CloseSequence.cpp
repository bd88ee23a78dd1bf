#include "CloseSequence.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDebug>
#include <QDialog>
#include <QDir>
#include <QList>
#include <QMessageBox>
#include <QProcess>
#include <QTimer>

#include "audio/graph/APMixerNode.h"
#include "core/Util.h"
#include "encoders/Encoder.h"
#include "engine/StationEngine.h"
#include "remote/NetworkCommandServer.h"
#include "remote/PortMIDIWrapper.h"
#include "ui/dialogs/EffectsWindow.h"
#include "ui/dialogs/SettingsWindow.h"
#include "ui/main/MainWindow.h"
#include "ui/main/RecordingPanel.h"
#include "ui/main/SchedulerRunner.h"
#include "ui/main/WindowCommands.h"
#include "ui/widgets/MixerWindow.h"
#include "ui/widgets/StreamerWidget.h"

namespace {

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

CloseSequence::ProcessStarter& processStarter()
{
    static CloseSequence::ProcessStarter starter = startDetachedProcess;
    return starter;
}

} // namespace

void CloseSequence::replaceProcessStarter(ProcessStarter starter)
{
    processStarter() = starter ? std::move(starter) : ProcessStarter(startDetachedProcess);
}

QStringList CloseSequence::relaunchArguments(const QStringList& commandLine)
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

CloseSequence::CloseSequence(MainWindow& window)
    : QObject(&window)
    , m_window(window)
{
}

bool CloseSequence::handleCloseEvent(QCloseEvent* event)
{
    if (m_isClosing) {
        // A close that arrives while the sequence turns the event loop waits for its end.
        event->setAccepted(m_window.engine()->isAudioShutDown());
        return false;
    }
    if (!mayClose() || !startPendingRelaunch()) {
        m_isRelaunchPending = false;
        event->ignore();
        return false;
    }
    runCloseSequence();
    qDebug("Main window closed");
    event->accept();
    // The window outlives the event loop of the program (a window destroyed before, as in an
    // in-process test, takes the call along).
    QMetaObject::invokeMethod(
        &m_window,
        [] {
            // The quit lets every window vote, and a box without an escape button refuses to
            // close: the program would stay, its audio gone, holding the instance lock and
            // answering remote commands. Such boxes are ended without an answer first.
            QList<QPointer<QDialog>> dialogs;
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (auto* dialog = qobject_cast<QDialog*>(widget); dialog != nullptr && dialog->isVisible()) {
                    dialogs.append(dialog);
                }
            }
            for (const QPointer<QDialog>& dialog : std::as_const(dialogs)) {
                if (dialog && !dialog->close()) {
                    dialog->done(QDialog::Rejected);
                }
            }
            QCoreApplication::quit();
        },
        Qt::QueuedConnection);
    return true;
}

void CloseSequence::relaunchApplication()
{
    // A failed save stops neither the restart nor the close; the store has recorded it.
    m_window.m_settings->saveToFile();
    m_confirmOnCloseArmed = false;
    // The new program starts only once the close can no longer be cancelled (closeEvent).
    m_isRelaunchPending = true;
    if (!m_window.close()) {
        m_isRelaunchPending = false;
        m_confirmOnCloseArmed = true;
    }
}

void CloseSequence::quitFromCommand()
{
    if (m_isAskingToClose) {
        takeOverAskingClose();
        return;
    }
    m_confirmOnCloseArmed = false;
    // A close cancelled at the unsaved-show question leaves RAVIX running, and a later close of
    // a live station must ask again.
    if (!m_window.close()) {
        m_confirmOnCloseArmed = true;
    }
}

void CloseSequence::quitFromSignal()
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
        m_window.close();
    });
}

bool CloseSequence::mayClose()
{
    if (m_confirmOnCloseArmed) {
        QString title;
        QString text;
        if (m_window.isLive()) {
            title = tr("Streaming");
            text = tr("Streaming is still active. Do you really want to close RAVIX?");
        } else if (m_window.engine()->recordingStatus() == 1) {
            title = tr("Recording");
            text = tr("Recording is still active. Do you really want to close RAVIX?");
        } else if (m_window.m_settings->miscSettings.confirmOnClose) {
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
    if (m_isCloseUnattended || m_window.m_playerWindow == nullptr) {
        return true;
    }
    m_modalBeforeCloseQuestions = QApplication::activeModalWidget();
    m_isAskingToClose = true;
    const bool isShowSettled = m_window.m_playerWindow->maybeSaveShow();
    m_isAskingToClose = false;
    return isShowSettled || m_isCloseUnattended;
}

void CloseSequence::takeOverAskingClose()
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

bool CloseSequence::startPendingRelaunch()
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
    QMessageBox::warning(&m_window, tr("Restart required"),
                         tr("RAVIX could not restart automatically.\n\nPlease quit and start it again to apply "
                            "the new UI scale."),
                         QMessageBox::Ok);
    return false;
}

void CloseSequence::runCloseSequence()
{
    m_isClosing = true;
    m_window.m_engine->refuseStationStarts();
    m_window.m_settings->miscSettings.windowGeometry = Util::getWindowGeometry(&m_window);

    // Nothing may start a recording or a station while the last recording ends with the
    // audio still flowing.
    m_window.m_stationPollTimer.stop();
    m_window.m_schedulerRunner->timer()->stop();
    m_window.m_engine->stopFileSplitTimer();
    m_window.m_recordingPanel->stopRecordingInfoTimer();
    // No remote command reaches a window that is going, and the warnings and drops the server
    // is still counting are logged now: its timer would not run again.
    if (m_window.m_networkCommandServer) {
        m_window.m_networkCommandServer->stop();
    }
    m_window.m_engine->shutDownRecording();

    m_window.endStationsForClose();
    if (auto* mixer = m_window.m_engine->node<APMixerNode>(QStringLiteral("mixer"))) {
        mixer->setLinearMasterGain(0.0);
    }

    if (m_window.m_effectsWindow) {
        m_window.m_effectsWindow->persistVst3EditorVisibility();
        m_window.m_effectsWindow->detachVst3RackNode();
    }
    if (m_window.m_playerWindow) {
        m_window.m_playerWindow->saveSession();
        // The quit that ends the program lets every window vote: the player's own close
        // would ask about the show again, and a quit nobody attends would wait on it forever.
        m_window.m_playerWindow->setShowQuestionSettled();
        // The decks and the soundboard close their files on nodes that still exist; the
        // player deleted later points at none.
        m_window.m_playerWindow->setDeckNodes(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        m_window.m_playerWindow->setSoundboardNodes(nullptr, nullptr, nullptr, nullptr);
    }
    if (m_window.m_mixerWindow) {
        m_window.m_mixerWindow->saveWindowGeometry();
    }
    // Its checks keep the operator in the settings window until a setting is complete; on the
    // way out the settings are saved as they are, and its box would hold the close (one that
    // nobody attends for ever, the audio already gone).
    m_window.m_settingsWindow->hide();
    m_window.m_settings->saveToFile();
    // After the save: the plug-ins' states come from the plug-ins, and emptying the rack waits
    // for the block inside it; a plug-in that never returned from either held the close there,
    // and the settings and the show were lost to the kill that ended it.
    m_window.m_engine->saveAllVst3SlotStates();
    m_window.m_engine->emptyVst3Rack();

    StationEngine::shuttingDown = true;
    // Only a stop that timed out leaves the recording encoder behind.
    m_window.m_engine->releaseRecordingEncoder();
    // The device streams stop before the graph goes, so no callback reads a deleted node.
    m_window.shutDownAudio();
    // The MIDI device is closed and PortMidi ended with the window, not at process exit; the
    // settings dialog must not list devices of the deleted wrapper.
    m_window.m_settingsWindow->setPortMIDIWrapper(nullptr);
    delete m_window.m_portMidiWrapper;
    m_window.m_portMidiWrapper = nullptr;

    if (m_window.m_settings->recordSettings.deleteRecordingsOlderThanDaysEnabled) {
        m_window.m_windowCommands->runRecordingsCleanUp(false);
    }
}
