#pragma once

#include <functional>

#include <QJsonObject>
#include <QList>
#include <QMainWindow>
#include <QMessageBox>
#include <QString>
#include <QTimer>

#include "core/CommandLineArgs.h"
#include "core/LastError.h"
#include "core/SettingsManager.h"
#include "engine/EncoderType.h"
#include "engine/StationEngine.h"
#include "player/PlayerWindow.h"
#include "streaming/Streamer.h"

class CloseSequence;
class DeferredWarnings;
class EffectsWindow;
class EncoderWindow;
class GraphWiring;
class LicensesWindow;
class MIDICommandHandler;
class NetworkCommandServer;
class PortMIDIWrapper;
class RemoteCommandDispatcher;
class QMenu;
class QSystemTrayIcon;
class SchedulerRunner;
class SchedulerWindow;
class ServerWindow;
class SongSources;
class StartupSteps;
class UpdateManager;
class Encoder;
class MixerWindow;
class MonitorCue;
class QCloseEvent;
class QEvent;
class QResizeEvent;
class RecordingPanel;
class QWidget;
class SettingsApplier;
class SettingsWindow;
class StreamerWidget;
class StreamerWindow;
class WindowCommands;
class WindowForm;

namespace Ui {
class MainWindow;
}

// The application window: it owns the one StationEngine (the graph, the devices, the
// stations, the recording, the song titles, the notifications), builds the widgets, shows what
// the engine reports and the boxes it asks for, and passes the operator's actions to it. Made
// once by the start-up code while the single-instance lock is held, and destroyed before the
// lock is released. GUI thread.
class MainWindow : public QMainWindow, public LastError
{
    Q_OBJECT

public:
    // Runs the whole start-up on the GUI thread and never fails as a whole: every problem it
    // finds is logged or queued as a warning, and the window comes up. The one way out is
    // "Close RAVIX" in the missing-library question, which ends the process at once.
    explicit MainWindow(const CommandLineArgs& args, QWidget* parent = nullptr);
    ~MainWindow() override;

protected:
    void closeEvent(QCloseEvent* event) override;

    // ---------------------------------------------------------------------------------------
    // Start-up (MainWindowStartup.cpp). GUI thread, once per process.
    // ---------------------------------------------------------------------------------------
public:
    // Windows that tests of other areas build run for long stretches without servers; their
    // boxes are not the test's subject.
    void cancelNoServersShot() { m_noServersTimer.stop(); }

private:
    friend class StartupSteps;
    void createWindows();
    void createTrayIcon();

    CommandLineArgs m_commandLineArgs;
    SettingsManager* m_settings = nullptr;
    class AudioDebugWriter* m_audioDebugWriter = nullptr;
    QTimer m_noServersTimer;

    // ---------------------------------------------------------------------------------------
    // Windows, boxes and the tray (MainWindowWindows.cpp). GUI thread.
    // ---------------------------------------------------------------------------------------
public:
    // Queues a warning box over the window for when the event loop runs (DeferredWarnings).
    void showWarningDeferred(const QString& title, const QString& text, std::function<void()> onClosed = {});
    // The start-up's no-servers box, armed only when the server list was empty.
    void showNoServersDeferred();
    // Show normal, raise, activate: the tray's "Show".
    void showFromTray();

    QSystemTrayIcon* trayIcon() const { return m_trayIcon; }
    QMenu* trayMenu() const { return m_trayMenu; }

private:
    DeferredWarnings* m_deferredWarnings = nullptr;
    QSystemTrayIcon* m_trayIcon = nullptr;
    // Never deleted: it ends with the process.
    QMenu* m_trayMenu = nullptr;
    Ui::MainWindow* ui = nullptr;
    // Made with the form, before it is set up: the change events setupUi sends reach it
    // (WindowForm, MainWindowForm.cpp).
    WindowForm* m_windowForm = nullptr;

    // ---------------------------------------------------------------------------------------
    // Managers, sources and services the window made (MainWindowStartup.cpp); the menus open
    // them (MainWindowManagers.cpp, MainWindowWiring.cpp). GUI thread.
    // ---------------------------------------------------------------------------------------
public:
    SchedulerWindow* schedulerWindow() const { return m_schedulerWindow; }
    ServerWindow* serverWindow() const { return m_serverWindow; }
    EncoderWindow* encoderWindow() const { return m_encoderWindow; }
    LicensesWindow* licensesWindow() const { return m_licensesWindow; }
    SongSources* songSources() const { return m_songSources; }
    UpdateManager* updateManager() const { return m_updateManager; }
    NetworkCommandServer* networkCommandServer() const { return m_networkCommandServer; }
    MIDICommandHandler* midiCommandHandler() const { return m_midiCommandHandler; }
    PortMIDIWrapper* portMidiWrapper() const { return m_portMidiWrapper; }

    // The refusals while live, then the window through the lock gate.
    void openStationManager();
    void openServerManager();
    void openEncoderManager();
    // The manager through the lock gate, then that row selected.
    void showServerInManager(int serverIndex);
    void showEncoderInManager(int encoderIndex);
    // With one station that has no server yet: the only server is given to it, or with
    // several the operator is asked to choose one.
    void onServerSettingsChanged();
    // Stops the scheduler runner's tick and arms it again from the scheduler list.
    void setupSchedulers();
    RemoteCommandDispatcher* remoteCommands() const { return m_remoteCommands; }
    SchedulerRunner* schedulerRunner() const { return m_schedulerRunner; }
    // The remote control's "GET STATUS" document (RemoteCommandDispatcher).
    QJsonObject buildStatusJson() const;

signals:
    // The one answer to the command being handled.
    void networkCommandResponseSignal(QString response);

public slots:
    // Called from inside the command server's emission; answers before it returns.
    void networkCommandReceivedSlot(QString command, QString parameter);

private:
    friend class RemoteCommandDispatcher;
    friend class SchedulerRunner;

    // Step 28 and step 30 of the start: the connections between the windows, sources and
    // timers, made once.
    void connectWindowsAndSources();
    void connectAudioAndControls();
    // The main menu's keys (Ctrl+E, Ctrl+M, ...) also work while the player has the focus.
    void forwardShortcutsToPlayer();

    SchedulerWindow* m_schedulerWindow = nullptr;
    ServerWindow* m_serverWindow = nullptr;
    EncoderWindow* m_encoderWindow = nullptr;
    LicensesWindow* m_licensesWindow = nullptr;
    // The command server, the MIDI handler, the HTTP service and the update check are never
    // deleted: they end with the process.
    UpdateManager* m_updateManager = nullptr;
    NetworkCommandServer* m_networkCommandServer = nullptr;
    MIDICommandHandler* m_midiCommandHandler = nullptr;
    // Deleted when the window closes.
    PortMIDIWrapper* m_portMidiWrapper = nullptr;
    RemoteCommandDispatcher* m_remoteCommands = nullptr;
    SchedulerRunner* m_schedulerRunner = nullptr;
    SongSources* m_songSources = nullptr;

    // ---------------------------------------------------------------------------------------
    // Settings applied while running (SettingsApplier). GUI thread.
    // ---------------------------------------------------------------------------------------
public:
    SettingsApplier* settingsApplier() const { return m_settingsApplier; }
    // The TLS settings to the main HTTP service, the URL song source and the settings
    // dialog; a CA file that cannot be loaded is recorded and the rest still applies.
    void updateSecuritySettings();

private:
    friend class SettingsApplier;
    friend class SongSources;
    SettingsApplier* m_settingsApplier = nullptr;
    // Set at the end of the constructor: boxes no longer need the queue.
    bool m_isConstructed = false;

    // ---------------------------------------------------------------------------------------
    // Live state and automatic reactions (MainWindowPeriodic.cpp). GUI thread.
    // ---------------------------------------------------------------------------------------
public slots:
    // Every 500 ms: counts the stations, decides whether the program is live, locks and
    // releases what the live state locks, starts and stops the recording and the song sources
    // as the settings ask, and reports to the player's station status bar.
    void pollStations();
    void onSilenceDetected();
    void onSignalDetected();
    // Pressed by MIDI commands through the hidden toggle button.
    void toggleLive();

public:
    // The player's track on air becomes the song title, through the player's title format.
    void onPlayerTrackOnAir(const QString& title, const QString& artist);
    bool isLive() const { return m_isConnectingOrConnected; }

private:
    void goLiveFromPoll();
    void goOfflineFromPoll();
    // The recording start the poll asks for; a refusal keeps the poll from asking again
    // until the live state changes or a recording runs.
    void startRecordingFromPoll();
    // The station and server managers may save only while nothing is live, the encoder
    // manager only while nothing is live and nothing records.
    void applyManagerSaveButtons();

    // Set while the poll's own start or stop call runs: a box it opens turns the event loop,
    // and a poll from there would start the same thing again.
    bool m_isPollReacting = false;
    // An automatic recording start was refused: no retry until the live state changes or a
    // recording runs.
    bool m_isAutoRecordingStartBlocked = false;

    // ---------------------------------------------------------------------------------------
    // Shutdown and commands: the menus' file and help commands, the recordings clean-up and
    // the UI-scale restart prompt (WindowCommands); the close in order (CloseSequence).
    // ---------------------------------------------------------------------------------------
public:
    WindowCommands* windowCommands() const { return m_windowCommands; }
    CloseSequence* closeSequence() const { return m_closeSequence; }
    void runRecordingsCleanUp(bool interactive);
    void promptUiScaleRestart();
    void exportLogFile();

private:
    friend class CloseSequence;
    WindowCommands* m_windowCommands = nullptr;
    CloseSequence* m_closeSequence = nullptr;

    // ---------------------------------------------------------------------------------------
    // Form and tool bar (WindowForm; the window's events in MainWindowForm.cpp). GUI thread.
    // ---------------------------------------------------------------------------------------
public:
    void updateToolBarButtonWidths();
    void adjustToolBarLayout();

protected:
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

    // ---------------------------------------------------------------------------------------
    // The station engine's devices and graph, and the widget side of a build
    // (MainWindowAudio.cpp)
    // ---------------------------------------------------------------------------------------
public:
    // The station engine the window drives; made first, it outlives every window's part.
    StationEngine* engine() const;

    // The JACK server came back at another rate or appeared late: scan the devices again and
    // rebuild the graph with the current settings.
    void onJackServerChanged();

private:
    void shutDownAudio();

    StationEngine* m_engine = nullptr;

public slots:
    // The engine's rebuild from these settings (devices, rates, channels, ducking, block
    // duration) and the store's current records (everything else), with the window's part;
    // the callback, when set, receives whether the build completed.
    void setupAudioProcessingChainSlot(SettingsManager::AudioSettings audioSettings,
                                       std::function<void(bool success)> callback);

private:
    // Takes the engine's record of the failure, shows the box the rules ask for and tells the
    // caller.
    void failAudioChain(const StationEngine::GraphBuildFailure& failure, const std::function<void(bool)>& callback);
    // The engine's reports and boxes, and the widget side of its builds (GraphWiring); once.
    void connectEngineSignals();
    // The engine fills the new rack, which the effects window then shows; completion step of
    // a build.
    void restoreVst3Slots();

    friend class GraphWiring;
    GraphWiring* m_graphWiring = nullptr;
    // The parent of the boxes of the current rebuild.
    QWidget* m_chainBoxParent = nullptr;

    // ---------------------------------------------------------------------------------------
    // Windows the engine drives (stand-ins until their own issues complete them)
    // ---------------------------------------------------------------------------------------
public:
    MixerWindow* mixerWindow() const { return m_mixerWindow; }
    PlayerWindow* playerWindow() const { return m_playerWindow; }
    SettingsWindow* settingsWindow() const { return m_settingsWindow; }
    EffectsWindow* effectsWindow() const { return m_effectsWindow; }

private:
    MixerWindow* m_mixerWindow = nullptr;
    PlayerWindow* m_playerWindow = nullptr;
    SettingsWindow* m_settingsWindow = nullptr;
    EffectsWindow* m_effectsWindow = nullptr;

    // ---------------------------------------------------------------------------------------
    // Monitor selection and cue (MonitorCue)
    // ---------------------------------------------------------------------------------------
public:
    MonitorCue* monitorCue() const { return m_monitorCue; }

private:
    friend class MonitorCue;
    MonitorCue* m_monitorCue = nullptr;

    // ---------------------------------------------------------------------------------------
    // Link contribution (MainWindowRavixLink.cpp)
    // ---------------------------------------------------------------------------------------
public:
    // Connects the engine's Link reports and the settings dialog's Link signal, then lets the
    // engine start its Link source server when it is enabled; once, from the constructor.
    void setupRavixLink();
    // The engine's server restarted from the settings, and the Link strip shown or hidden.
    void onRavixLinkSettingsChanged();
    void onRavixLinkClientConnected(const QString& codec, int bitrate, int sampleRate, int channels);
    void onRavixLinkClientDisconnected();
    void onRavixLinkSongChanged(const QString& song);

private:
    // The server's notices: queued with the start-up problems while the window is being
    // built, shown from the event loop afterwards.
    void showRavixLinkBox(QMessageBox::Icon icon, const QString& text);

    // ---------------------------------------------------------------------------------------
    // Stations (MainWindowStations.cpp): their panels, which show what the station engine
    // reports and pass their clicks to it, and the boxes it asks for; the song field and its
    // fan-out to the stations (MainWindowSongs.cpp). GUI thread.
    // ---------------------------------------------------------------------------------------
public:
    static constexpr int kInvalidStationValue = StationEngine::kInvalidStationValue;
    // The engine's factories and station steps; what they record is recorded on the window too.
    Encoder* setupEncoder(QString encoderName, EncoderType encoderType, const QString& stationName = QString());
    Streamer* setupStreamerServer(QString serverName, Encoder* encoder, const QString& stationName = QString());
    bool checkAudioProcessingChainReady();
    int setupStreamerWidget(StreamerWidget* station);
    void showNoServersMessageBox();
    // With checkPassword, a window of a protected area shows only after the settings lock's
    // password was given; false then, or for a null window, and the window is left as it was.
    // Otherwise shown (a minimised one restored, keeping a maximised state), raised and
    // activated.
    bool showWindow(QWidget* window, bool checkPassword);
    StreamerWindow* streamerWindow() const { return m_streamerWindow; }
    // The window's teardown: the engine stops and releases every station.
    void shutDownStations();
    // When the window closes: the poll and every station stop, no connection failure box
    // opens from then on, and every station is released.
    void endStationsForClose();

public slots:
    void createStreamerWidgets();
    void fitStationTable();
    void updateWindowTitle();
    void on_goLiveButton_clicked();
    void on_goOfflineButton_clicked();
    void on_openRecordingSettingsButton_clicked();
    // Every new title, from any source: a repeat of the last plain title is dropped, the
    // configured prefix and suffix are added, the protocol line is written at once and the
    // Connected stations get it after the configured delay.
    void updateSong(QString song);

private slots:
    void on_updateSongButton_clicked();

public:
    // Schedules the current title for one station, only when it is Connected.
    void pushSongToStation(StreamerWidget* station);
    // The sum of the known, positive listener counts of the enabled, Connected stations.
    int getTotalListenerCount() const;
    void updateSongProtocolSettings();

private:
    // Called once by the constructor: panels, title, station manager, poll.
    void setupStations();
    // The engine's station reports to the panels and its boxes; once.
    void connectStationSignals();
    void onStationStateChanged(int index, StationEngine::StationState state);
    // The table's fixed height, with the window's layouts brought up to date.
    void setStationTableHeight(int height);
    // A station's box: modal, an OK button, over the main window, the text as plain text.
    void execStationBox(QMessageBox::Icon icon, const QString& title, const QString& text);
    // Runs an engine operation; what the engine records is recorded on the window as well,
    // where the callers and the tests read it.
    void runOnEngine(const std::function<void()>& operation);
    // Called at the end of setupStations().
    void setupSongDistribution();
    // The current title to every panel, and its protocol line.
    void sendCurrentSong();

    // One panel per entry of the station list, in list order.
    QList<StreamerWidget*> m_streamerWidgets;
    // Kept by the station poll: at least one station Connecting or Connected.
    bool m_isConnectingOrConnected = false;
    bool m_isFirstStationTableFit = true;
    QTimer m_stationPollTimer;
    StreamerWindow* m_streamerWindow = nullptr;

    // ---------------------------------------------------------------------------------------
    // Recording (RecordingPanel): the buttons, the read-out and the boxes of the engine's
    // recording; the window keeps the slots others call (MainWindowRecording.cpp). GUI thread.
    // ---------------------------------------------------------------------------------------
signals:
    // Emitted by the engine's data path once the last file of a stopped recording is closed.
    void recordingStoppedSignal();

public slots:
    void on_startRecordingButton_clicked();
    void on_stopRecordingButton_clicked();
    void on_openRecordingFolderButton_clicked();
    void updateRecordingInfo();
    void toggleRecording();
    void startOnLaunch();

public:
    RecordingPanel* recordingPanel() const { return m_recordingPanel; }

private:
    friend class RecordingPanel;
    RecordingPanel* m_recordingPanel = nullptr;
};
