#pragma once

#include <QString>
#include <QWidget>

class APFileSourceNode;
class APGainNode;
class APSignalSinkNode;
class FloatSlider;
class QPushButton;
class StationStatusWidget;

// The Audio Player's window. So far: where it keeps the automatic copy of the open show, the
// hand-over of the decks' and the soundboard's graph nodes, the decks' states across a graph
// rebuild, the Cue buttons and the station status bar. GUI thread.
class PlayerWindow : public QWidget
{
    Q_OBJECT

public:
    // One deck: the loaded file and where it stood.
    struct DeckState {
        QString filePath;
        qint64 positionMs = 0;
        bool isPlaying = false;
    };
    struct DeckStates {
        DeckState deckA;
        DeckState deckB;
        int lastLoadedLibraryRow = -1; // -1 for none
    };
    struct DeckNodes {
        APFileSourceNode* deckASource = nullptr;
        APGainNode* deckAGain = nullptr;
        APFileSourceNode* deckBSource = nullptr;
        APGainNode* deckBGain = nullptr;
        APSignalSinkNode* deckASignalSink = nullptr;
        APSignalSinkNode* deckBSignalSink = nullptr;
        APGainNode* deckACrossfadeGain = nullptr;
        APGainNode* deckBCrossfadeGain = nullptr;
    };
    struct SoundboardNodes {
        APFileSourceNode* source = nullptr;
        APGainNode* gain = nullptr;
        APSignalSinkNode* signalSink = nullptr;
        APGainNode* onAirGain = nullptr;
    };

    explicit PlayerWindow(QWidget* parent = nullptr);
    ~PlayerWindow() override;

    // "autosave.ravixshow" in the instance directory, else in the writable application data
    // folder; the folder is created when missing.
    static QString getAutosaveShowPath();

    // A null source first stops and closes the deck's current file.
    void setDeckNodes(APFileSourceNode* deckASource, APGainNode* deckAGain, APFileSourceNode* deckBSource,
                      APGainNode* deckBGain, APSignalSinkNode* deckASignalSink, APSignalSinkNode* deckBSignalSink,
                      APGainNode* deckACrossfadeGain, APGainNode* deckBCrossfadeGain);
    void setSoundboardNodes(APFileSourceNode* source, APGainNode* gain, APSignalSinkNode* signalSink,
                            APGainNode* onAirGain);
    DeckNodes deckNodes() const { return m_deckNodes; }
    SoundboardNodes soundboardNodes() const { return m_soundboardNodes; }

    DeckStates saveDeckStates() const;
    // Reloads both decks at their positions and applies the crossfader gains again.
    void restoreDeckStates(const DeckStates& states);
    int restoreDeckStatesCount() const { return m_restoreDeckStatesCount; }

    bool isSessionRestored() const { return m_isSessionRestored; }
    // Restores the show and the player state, the first time a graph exists.
    void restoreSession();

    // Cue buttons; a change through these calls emits the Cue signal as a click does.
    bool isDeckCueActive(int deckIndex) const;
    bool isSoundboardCueActive() const { return m_soundboardCue; }
    bool isAnyCueActive() const;
    int getActiveCueCount() const;
    void setDeckCueActive(int deckIndex, bool on);
    void setSoundboardCueActive(bool on);
    void clearAllCues();
    // False also switches the Cues off.
    void setCueAvailable(bool available);
    bool isCueAvailable() const { return m_cueAvailable; }

    // Station status bar: the four figures of the station poll and its two buttons.
    struct StationStatus {
        int enabledStations = 0;
        int connectedStations = 0;
        int totalListeners = -1;
        int overallState = 0;
        bool operator==(const StationStatus& other) const
        {
            return enabledStations == other.enabledStations && connectedStations == other.connectedStations
                   && totalListeners == other.totalListeners && overallState == other.overallState;
        }
    };
    void updateStationStatus(int enabledStations, int connectedStations, int totalListeners, int overallState);
    void setConnectAllEnabled(bool enabled);
    void setDisconnectAllEnabled(bool enabled);
    StationStatusWidget* stationStatusWidget() const { return m_stationStatus; }
    // What the last poll reported, and how often one reported.
    StationStatus stationStatus() const { return m_lastStationStatus; }
    int stationStatusUpdateCount() const { return m_stationStatusUpdates; }
    bool isConnectAllEnabled() const { return m_isConnectAllEnabled; }
    bool isDisconnectAllEnabled() const { return m_isDisconnectAllEnabled; }

signals:
    void deckCueChanged(int deckIndex, bool on);
    void soundboardCueChanged(bool on);

    // The station status bar's requests, forwarded.
    void connectAllRequested();
    void disconnectAllRequested();
    void showMainWindowRequested();
    void showMixerRequested();
    void openPlayerSettingsRequested();
    // A deck's track went on air (its fader open and playing).
    void deckTrackStartedOnAir(QString title, QString artist);

public:
    // MIDI targets (stand-ins until the show list and the deck crossfader are built): the show
    // list's play/stop button and the deck crossfader's slider. The two decks are children
    // of the window with their deck indexes 0 and 1.
    QPushButton* getShowPlayStopButton() const { return m_showPlayStopButton; }
    FloatSlider* getCrossfaderSlider() const { return m_crossfaderSlider; }

private:
    QPushButton* m_showPlayStopButton = nullptr;
    FloatSlider* m_crossfaderSlider = nullptr;
    StationStatusWidget* m_stationStatus = nullptr;
    DeckNodes m_deckNodes;
    SoundboardNodes m_soundboardNodes;
    DeckStates m_deckStates;
    int m_restoreDeckStatesCount = 0;
    bool m_isSessionRestored = false;
    bool m_deckCue[2] = {false, false};
    bool m_soundboardCue = false;
    bool m_cueAvailable = true;
    StationStatus m_lastStationStatus;
    int m_stationStatusUpdates = 0;
    bool m_isConnectAllEnabled = false;
    bool m_isDisconnectAllEnabled = false;
};
