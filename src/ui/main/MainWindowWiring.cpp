// The connections the constructor makes once between the windows, the sources, the services
// and the timers; each signal is connected here or by the area that owns it, never twice.
// Where one signal has two receivers, the order of the connections is the order of the calls.

#include "MainWindow.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>

#include "core/ui/InstanceDirectory.h"
#include "metadata/SongFromApp.h"
#include "metadata/SongFromFile.h"
#include "metadata/SongFromNetwork.h"
#include "metadata/SongFromURL.h"
#include "metadata/SongFromWindowTitle.h"
#include "player/PlayerWindow.h"
#include "remote/MIDICommandHandler.h"
#include "remote/PortMIDIWrapper.h"
#include "services/ui/UpdateManager.h"
#include "ui/dialogs/EffectsWindow.h"
#include "ui/dialogs/EncoderWindow.h"
#include "remote/ui/SchedulerWindow.h"
#include "ui/dialogs/ServerWindow.h"
#include "ui/dialogs/SettingsWindow.h"
#include "ui/dialogs/StreamerWindow.h"
#include "ui/widgets/LicensesWindow.h"
#include "ui/main/GraphWiring.h"
#include "ui/main/RemoteCommandDispatcher.h"
#include "ui/main/SettingsApplier.h"
#include "ui/main/SongSources.h"
#include "ui/main/WindowCommands.h"
#include "ui/widgets/MixerWindow.h"
#include "ui_MainWindow.h"

namespace {

// The settings dialog's page of the player settings.
constexpr int kPlayerSettingsPage = 5;

} // namespace

void MainWindow::connectWindowsAndSources()
{
    // Queued: the handler clicks buttons and moves sliders, which must not happen inside the
    // poll that read the message.
    connect(m_portMidiWrapper, &PortMIDIWrapper::newMIDIMessageSignal, m_midiCommandHandler,
            &MIDICommandHandler::commandHandlerSlot, Qt::QueuedConnection);
    connect(m_songSources->file(), &SongFromFile::songChangedSignal, this, &MainWindow::updateSong);
    connect(m_songSources->app(), &SongFromApp::songChangedSignal, this, &MainWindow::updateSong);
    connect(m_songSources->url(), &SongFromURL::songChangedSignal, this, &MainWindow::updateSong);
    connect(m_songSources->network(), &SongFromNetwork::songChangedSignal, this, &MainWindow::updateSong);
    connect(m_songSources->windowTitle(), &SongFromWindowTitle::songChangedSignal, this, &MainWindow::updateSong);

    connect(ui->mainSettingsAction, &QAction::triggered, this, [this] { showWindow(m_settingsWindow, true); });
    connect(ui->schedulerAction, &QAction::triggered, this, [this] { showWindow(m_schedulerWindow, true); });
    connect(ui->streamerManagerAction, &QAction::triggered, this, &MainWindow::openStationManager);
    connect(ui->serverManagerAction, &QAction::triggered, this, &MainWindow::openServerManager);
    connect(ui->encoderManagerAction, &QAction::triggered, this, &MainWindow::openEncoderManager);
    connect(ui->effectsAction, &QAction::triggered, this, [this] { showWindow(m_effectsWindow, true); });
    connect(ui->mixerAction, &QAction::triggered, this, [this] { showWindow(m_mixerWindow, true); });
    connect(ui->playerAction, &QAction::triggered, this, [this] {
        m_playerWindow->prepareFirstShow(this);
        showWindow(m_playerWindow, false);
    });
    connect(ui->creditsAndLicensesAction, &QAction::triggered, this,
            [this] { showWindow(m_licensesWindow, false); });
    connect(ui->openManualAction, &QAction::triggered, this, &WindowCommands::openManual);
    connect(ui->exportLogfileAction, &QAction::triggered, m_windowCommands, &WindowCommands::exportLogFile);
    connect(ui->exportConfigAction, &QAction::triggered, m_windowCommands, &WindowCommands::exportConfigFile);
    connect(ui->createInstanceDirectoryAction, &QAction::triggered, this, [this] { createInstanceDirectory(this); });
    connect(ui->checkForUpdatesAction, &QAction::triggered, this, [this] { m_updateManager->checkForUpdates(true); });
    // Without a tray (many Linux desktops have none) the menu is the way out; both run the
    // close handler, which asks and saves as the tray's "Quit" does.
    connect(ui->quitAction, &QAction::triggered, this, &QWidget::close);
    connect(m_playerWindow, &PlayerWindow::quitRequested, this, &QWidget::close);
    forwardShortcutsToPlayer();

    connect(m_playerWindow, &PlayerWindow::openPlayerSettingsRequested, this, [this] {
        if (showWindow(m_settingsWindow, true)) {
            m_settingsWindow->showPage(kPlayerSettingsPage);
        }
    });
    connect(m_playerWindow, &PlayerWindow::connectAllRequested, this, &MainWindow::on_goLiveButton_clicked);
    connect(m_playerWindow, &PlayerWindow::disconnectAllRequested, this, &MainWindow::on_goOfflineButton_clicked);
    connect(m_playerWindow, &PlayerWindow::showMainWindowRequested, this, [this] { showWindow(this, false); });
    connect(m_playerWindow, &PlayerWindow::showMixerRequested, this, [this] { showWindow(m_mixerWindow, true); });
    connect(m_playerWindow, &PlayerWindow::deckTrackStartedOnAir, this, &MainWindow::onPlayerTrackOnAir);
    // A new library folder, or a cleaned-up library, is loaded again from the settings.
    connect(m_settingsWindow, &SettingsWindow::libraryPathChangedSignal, m_playerWindow,
            &PlayerWindow::onLibraryPathChangedSlot);
    connect(m_settingsWindow, &SettingsWindow::cleanupLibraryRequestedSignal, m_playerWindow,
            &PlayerWindow::onLibraryPathChangedSlot);

    // After the station panels' own rebuild (setupStations), so the scheduler lists the
    // stations the panels show.
    connect(m_streamerWindow, &StreamerWindow::stationsRenamedSignal, m_schedulerWindow,
            &SchedulerWindow::renameStationsSlot);
    connect(m_streamerWindow, &StreamerWindow::streamerSettingsChangedSignal, m_schedulerWindow,
            &SchedulerWindow::updateStreamerListSlot);
    connect(m_streamerWindow, &StreamerWindow::openServerManagerButtonClicked, this,
            &MainWindow::showServerInManager);
    connect(m_streamerWindow, &StreamerWindow::openEncoderManagerButtonClicked, this,
            &MainWindow::showEncoderInManager);
    // The station without server is fixed first, so the station manager lists the result.
    connect(m_serverWindow, &ServerWindow::serverSettingsChangedSignal, this, &MainWindow::onServerSettingsChanged);
    connect(m_serverWindow, &ServerWindow::serverSettingsChangedSignal, m_streamerWindow,
            &StreamerWindow::updateServerListSlot);
    connect(m_encoderWindow, &EncoderWindow::encoderSettingsChangedSignal, m_streamerWindow,
            &StreamerWindow::updateEncoderListSlot);
    connect(m_schedulerWindow, &SchedulerWindow::schedulerSettingsChangedSignal, this, &MainWindow::setupSchedulers);
    connect(ui->currentSongLineEdit, &QLineEdit::returnPressed, this, &MainWindow::on_updateSongButton_clicked);
    connect(m_encoderWindow, &EncoderWindow::encoderSettingsChangedSignal, this,
            [this] { m_settingsWindow->updateRecordEncoderList(); });
    connect(m_settingsWindow, &SettingsWindow::runRecordingsCleanUpSignal, m_windowCommands,
            [this] { m_windowCommands->runRecordingsCleanUp(true); });
    // The Security page's TLS rules reach the HTTP clients and the dialog's own at once.
    connect(m_settingsWindow, &SettingsWindow::securitySettingsChangedSignal, this,
            &MainWindow::updateSecuritySettings);
    connect(m_settingsWindow, &SettingsWindow::uiScaleSettingsChangedSignal, m_windowCommands,
            &WindowCommands::scheduleUiScalePrompt);
}

void MainWindow::forwardShortcutsToPlayer()
{
    // An action answers its shortcut in every window it is added to. A key the player uses
    // for its own entry (Ctrl+, for its settings page, Ctrl+Q) stays the player's: two
    // actions on one key in one window would leave the key doing nothing.
    QList<QKeySequence> playerKeys;
    const QList<QAction*> playerActions = m_playerWindow->findChildren<QAction*>();
    for (const QAction* action : playerActions) {
        playerKeys.append(action->shortcuts());
    }
    const QList<QAction*> menus = ui->menuBar->actions();
    for (const QAction* menu : menus) {
        if (menu->menu() == nullptr) {
            continue;
        }
        const QList<QAction*> entries = menu->menu()->actions();
        for (QAction* entry : entries) {
            if (!entry->shortcut().isEmpty() && !playerKeys.contains(entry->shortcut())) {
                m_playerWindow->addAction(entry);
            }
        }
    }
}

void MainWindow::connectAudioAndControls()
{
    connect(m_settingsWindow, &SettingsWindow::audioDeviceSettingsChangedSignal, this,
            &MainWindow::setupAudioProcessingChainSlot);
    connect(m_effectsWindow, &EffectsWindow::audioDeviceSettingsChangedSignal, this,
            &MainWindow::setupAudioProcessingChainSlot);
    // The effects dialog's VST3 page edits the slot list; these apply each change to the rack.
    connect(m_effectsWindow, &EffectsWindow::vst3BypassAllChanged, m_graphWiring, &GraphWiring::onVst3BypassAllChanged);
    connect(m_effectsWindow, &EffectsWindow::vst3SlotEnableChanged, m_graphWiring,
            &GraphWiring::onVst3SlotEnableChanged);
    connect(m_effectsWindow, &EffectsWindow::vst3PluginAdded, m_graphWiring, &GraphWiring::onVst3PluginAdded);
    connect(m_effectsWindow, &EffectsWindow::vst3PluginRemoved, m_graphWiring, &GraphWiring::onVst3PluginRemoved);
    connect(m_effectsWindow, &EffectsWindow::vst3PluginMoved, m_graphWiring, &GraphWiring::onVst3PluginMoved);
    connect(m_settingsWindow, &SettingsWindow::editEncoderButtonClicked, this, &MainWindow::showEncoderInManager);

    // The settings dialog's areas, each applied to the running objects at once.
    connect(m_settingsWindow, &SettingsWindow::audioSignalDetectionSettingsChangedSignal, m_engine,
            &StationEngine::applySignalDetectionSettings);
    connect(m_settingsWindow, &SettingsWindow::vuMeterSettingsChangedSignal, m_settingsApplier,
            &SettingsApplier::applyLoudnessDisplaySettings);
    connect(m_settingsWindow, &SettingsWindow::audioDuckingSettingsChangedSignal, m_settingsApplier,
            &SettingsApplier::applyDuckingSettings);
    connect(m_settingsWindow, &SettingsWindow::streamerWidgetRelatedSettingsChangedSignal, m_settingsApplier,
            &SettingsApplier::applyStationDisplaySettings);
    connect(m_settingsWindow, &SettingsWindow::songFileSettingsChangedSignal, m_songSources,
            &SongSources::applyFileSettings);
    connect(m_settingsWindow, &SettingsWindow::songAppSettingsChangedSignal, m_songSources,
            &SongSources::applyAppSettings);
    connect(m_settingsWindow, &SettingsWindow::songURLSettingsChangedSignal, m_songSources,
            &SongSources::applyURLSettings);
    connect(m_settingsWindow, &SettingsWindow::songNetworkSettingsChangedSignal, m_songSources,
            &SongSources::applyNetworkSettings);
    connect(m_settingsWindow, &SettingsWindow::songProtocolSettingsChangedSignal, this,
            &MainWindow::updateSongProtocolSettings);
    connect(m_settingsWindow, &SettingsWindow::songRavixPlayerSettingsChangedSignal, m_settingsApplier,
            &SettingsApplier::applySongPlayerSettings);
    connect(m_settingsWindow, &SettingsWindow::songWindowTitleSettingsChangedSignal, m_songSources,
            &SongSources::applyWindowTitleSettings);
    connect(m_settingsWindow, &SettingsWindow::remoteAccessSettingsChangedSignal, m_remoteCommands,
            &RemoteCommandDispatcher::applyCommandServerSettings);
    connect(m_settingsWindow, &SettingsWindow::stayOnTopSettingsChangedSignal, m_settingsApplier,
            &SettingsApplier::applyStayOnTop);
    connect(m_settingsWindow, &SettingsWindow::logLevelSettingsChangedSignal, m_settingsApplier,
            &SettingsApplier::applyLogLevel);

    // The engine queues its detections, so one made before this point is still received.
    connect(m_engine, &StationEngine::signalDetected, this, &MainWindow::onSignalDetected);
    connect(m_engine, &StationEngine::silenceDetected, this, &MainWindow::onSilenceDetected);
}
