#pragma once

#include <functional>
#include <optional>

#include <QList>
#include <QMainWindow>
#include <QPoint>
#include <QSet>
#include <QString>
#include <QStringList>

#include "core/LastError.h"
#include "player/DeckWidget.h"

class APFileSourceNode;
class APGainNode;
class APSignalSinkNode;
class AudioLibraryWidget;
class CrossfaderWidget;
class FloatSlider;
class ImportWorker;
class MetadataLoaderWorker;
class QColor;
class QDockWidget;
class QMenu;
class QMimeData;
class QPixmap;
class QProgressDialog;
class QPushButton;
class QThread;
class QTimer;
class SettingsManager;
class ShowListWidget;
class SoundboardWidget;
class StationStatusWidget;
class WidgetClock;
struct MetadataResult;

namespace Ui {
class PlayerWindow;
}

// The Audio Player: two decks, their crossfader, the library, the show list, the soundboard
// and the "Main Control" station bar, each in a dock the operator may move, float, lock and
// reset. It holds the player's copy of the library and the show, and the graph nodes the
// station engine hands over after every graph build; it saves its arrangement and session in
// the Player settings. The operations live in area files: construction, session and library
// table in PlayerWindow.cpp, the docks and their arrangement in PlayerWindowDocks.cpp. GUI
// thread only.
class PlayerWindow : public QMainWindow, public LastError
{
    Q_OBJECT

public:
    // One library track as the player holds it; the library table's row r shows m_tracks[r].
    struct PlayerTrack {
        int entryId = 0; // the "#" column's number and its sort key
        int uid = 0;     // library uid
        QString extension;
        QString filePath; // the stored audio file
        QString sourceHash;
        QString fileHash;
        QString title; // the library's title, else the file name
        QString artist;
        QString album;
        double duration = 0.0; // seconds
        bool fileExists = false;
        bool hasCover = false;
        QStringList tags;
        QString comment;
        double silenceStartEnd = 0.0; // seconds
        double silenceEndStart = 0.0; // seconds
    };
    // One row of the show list.
    struct ShowEntry {
        int uid = 0; // library uid; 0 while unresolved
        QString sourceHash;
    };
    // The decks' playback, carried across a graph rebuild.
    struct DeckStates {
        DeckWidget::DeckState deckA;
        DeckWidget::DeckState deckB;
        int lastLoadedLibraryRow = -1; // -1 for none
    };
    // Station status bar: the four figures of the station poll.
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

    explicit PlayerWindow(QWidget* parent = nullptr);
    ~PlayerWindow() override;

    // Before the window is shown for the first time without a saved arrangement: the first
    // arrangement takes the free height of the screen and goes beside the neighbour (the main
    // window, which may move aside for it) where the screen has room (PlayerWindowDocks.cpp).
    void prepareFirstShow(QWidget* neighbour);

    // ---- Station engine: node hand-over, deck states, Cue (PlayerWindow.cpp) ----
    // A null source first stops and closes the deck's current file.
    void setDeckNodes(APFileSourceNode* deckASource, APGainNode* deckAGain, APFileSourceNode* deckBSource,
                      APGainNode* deckBGain, APSignalSinkNode* deckASignalSink, APSignalSinkNode* deckBSignalSink,
                      APGainNode* deckACrossfadeGain, APGainNode* deckBCrossfadeGain);
    void setSoundboardNodes(APFileSourceNode* source, APGainNode* gain, APSignalSinkNode* signalSink,
                            APGainNode* onAirGain);
    DeckStates saveDeckStates() const;
    // Reloads both decks at their positions and applies the crossfader gains again.
    void restoreDeckStates(const DeckStates& states);
    // The three Cue buttons; a change through these calls emits the Cue signal as a click does.
    void setCueAvailable(bool available);
    bool isCueAvailable() const { return m_cueAvailable; }
    void clearAllCues();
    bool isAnyCueActive() const;
    int getActiveCueCount() const;
    // 0 deck A, 1 deck B; any other index reads false and writes nothing.
    bool isDeckCueActive(int deckIndex) const;
    void setDeckCueActive(int deckIndex, bool on);
    bool isSoundboardCueActive() const;
    void setSoundboardCueActive(bool on);

    // ---- Station status bar ----
    void updateStationStatus(int enabledStations, int connectedStations, int totalListeners, int overallState);
    void setConnectAllEnabled(bool enabled);
    void setDisconnectAllEnabled(bool enabled);
    // What the last poll reported, and how often one reported.
    StationStatus stationStatus() const { return m_lastStationStatus; }
    int stationStatusUpdateCount() const { return m_stationStatusUpdates; }
    bool isConnectAllEnabled() const { return m_isConnectAllEnabled; }
    bool isDisconnectAllEnabled() const { return m_isDisconnectAllEnabled; }

    // ---- The controls bound to MIDI commands; null without their panel ----
    QPushButton* getShowPlayStopButton() const;
    FloatSlider* getCrossfaderSlider() const;

    // ---- Session (PlayerWindow.cpp) ----
    // Restored once, after the first graph build: the station engine asks isSessionRestored.
    void restoreSession();
    int isSessionRestored() const;
    // Fills the in-memory Player settings; writing the file is the caller's.
    void saveSession();
    void updateShowListTitle();
    void setShowDirty(bool dirty);
    void showStatusMessage(const QString& text, int timeoutMs, const QColor& color);

    // ---- Library table (PlayerWindow.cpp, sorting included) ----
    // Appends the library's tracks to m_tracks and fills the table; a library that cannot be
    // opened leaves both as they are.
    void loadLibrary();
    void setLibrarySort(int column, Qt::SortOrder order);
    void populateLibraryTable();
    void updateLibraryStats();
    void refreshTrackFileStates();
    // Whole seconds, halves away from zero: "mm:ss" below an hour, "h:mm:ss" from there on.
    static QString formatDuration(double seconds);
    // The order the library table sorts by that column: true when a goes before b.
    static bool trackLessThan(const PlayerTrack& a, const PlayerTrack& b, int column, Qt::SortOrder order);

    // ---- Library operations: import, removal, metadata scan ----
    void importFiles(const QStringList& filePaths);
    bool parseM3U(const QString& filePath, QStringList& paths);
    // The entries of an M3U or M3U8 playlist's UTF-8 text, relative ones made absolute
    // against the folder; comments, directives and empty lines are skipped.
    static QStringList parseM3UText(const QByteArray& text, const QString& baseFolder);
    // The import's file dialogs; tests put prompts of their own in their place (an empty
    // function restores QFileDialog). An empty answer cancels.
    using OpenFilesPrompt = std::function<QStringList(QWidget* parent, const QString& title,
                                                      const QString& startFolder, const QString& filter)>;
    using OpenFilePrompt = std::function<QString(QWidget* parent, const QString& title, const QString& startFolder,
                                                 const QString& filter)>;
    using FolderPrompt = std::function<QString(QWidget* parent, const QString& title, const QString& startFolder)>;
    // Tests of other library work switch the background metadata scan off, so its status lines
    // and table updates do not race with what they look at.
    static void setMetadataScanEnabled(bool enabled);
    static void setImportFilesPrompt(OpenFilesPrompt prompt);
    static void setImportPlaylistPrompt(OpenFilePrompt prompt);
    static void setImportFolderPrompt(FolderPrompt prompt);
    void startMetadataScan();
    void stopMetadataScan();
    void onMetadataBatchReady(const QList<MetadataResult>& results);

    // ---- Decks, crossfader, show table ----
    void loadTrackIntoDeck(DeckWidget* deck, int trackIndex);
    void refreshShowListTable();
    void addTracksToShow(const QList<int>& trackIndices);
    void updateDeckRowMarkers();
    void updateDeckDropTargets();

    // ---- Show playback ----
    void playShowFromRow(int row);
    void playNextShowTrack();
    void startAutoCrossfade();
    void finishAutoCrossfade();
    void advanceToNextTrack();
    void prepareNextShowTrack();
    int findNextShowRow();
    int pickShuffleRow();
    void onNextDeckLoadedByHand();
    void resyncShowRows(int currentUid, int nextUid);
    // Shuffle's played rows and history follow their entries when show rows go, move or come.
    void remapShuffleRowsAfterRemoval(const QList<int>& removedRows);
    void remapShuffleRowsAfterMove(int from, int to);
    void remapShuffleRowsAfterInsertion(int at, int count);
    // The clock the automatic crossfade measures its progress by; null puts back the system's.
    // Tests step their own, so no fade has to be waited out.
    void setCrossfadeClock(WidgetClock* clock);
    // What the show stands at, for those that watch it.
    bool isShowPlaying() const { return m_showPlaying; }
    bool isAutoCrossfadeActive() const { return m_autoCrossfadeActive; }
    int currentShowRow() const { return m_currentShowRow; }
    int nextShowRow() const { return m_nextShowRow; }
    DeckWidget* currentShowDeck() const { return m_currentDeck; }
    QSet<int> playedShowRows() const { return m_playedShowRows; }
    QList<int> showEntryUids() const;

    // ---- Show files ----
    // "autosave.ravixshow" in the instance directory, else in the writable application data
    // folder; the folder is created when missing.
    static QString getAutosaveShowPath();
    // A show file's content: the library it was written from and its rows as written.
    struct ShowDocument {
        QString libraryId; // empty when absent or not a text
        QList<ShowEntry> entries;
    };
    // Empty unless the bytes are one JSON object; wrong types read as the empty values.
    static std::optional<ShowDocument> parseShowDocument(const QByteArray& bytes);
    // The indented form: four spaces a level, keys in alphabetical order, a line feed at the end.
    static QByteArray writeShowDocument(const ShowDocument& document);
    // Replaces the file only with a complete one; false with the reason in errorText.
    bool saveShowFile(const QString& filePath, QString* errorText = nullptr);
    // False, logged and with nothing changed, when the file holds no readable show: a caller
    // that goes on would name the unread file as the show, or play the old rows.
    [[nodiscard]] bool loadShowFile(const QString& filePath);
    void loadAutosaveShow();
    void saveAutosaveShow();
    // False: the caller abandons its action.
    bool maybeSaveShow();
    // The program's close has settled the show's unsaved changes (asked about them, or left
    // them to the autosave when nobody attends the close): the window's own close asks no more.
    void setShowQuestionSettled();
    void newShow();
    // False when the file could not be written (the operator was told) or Save As was cancelled.
    bool saveShow();
    bool saveShowAs();
    void discardShowChanges();
    QString getLastShowListDir() const;
    // The Save As dialog; tests put a prompt of their own in its place (an empty function
    // restores QFileDialog). An empty answer cancels.
    using SaveFilePrompt = std::function<QString(QWidget* parent, const QString& title,
                                                 const QString& startFolder, const QString& filter)>;
    static void setSaveShowPrompt(SaveFilePrompt prompt);

    // The track that last started on air; empty before any did.
    QString onAirTitle() const { return m_onAirTitle; }
    QString onAirArtist() const { return m_onAirArtist; }

signals:
    // A track was loaded into a deck.
    void trackChanged(QString title, QString artist);
    // A deck's track plays while its deck is LIVE.
    void deckTrackStartedOnAir(QString title, QString artist);
    // 0 deck A, 1 deck B.
    void deckCueChanged(int deckIndex, bool on);
    void soundboardCueChanged(bool on);
    // The station status bar's and the Settings menu's requests.
    void openPlayerSettingsRequested();
    void connectAllRequested();
    void disconnectAllRequested();
    void showMainWindowRequested();
    void showMixerRequested();
    // File -> Quit: the program ends the way closing the main window ends it.
    void quitRequested();

public slots:
    void onLibraryPathChangedSlot();
    void startShowPlayback(const QString& filePath = QString());
    void stopShowPlayback();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void showEvent(QShowEvent* event) override;

private slots:
    void importFilesAction_triggered();
    void importFolderAction_triggered();
    void importM3UAction_triggered();
    void removeSelectedButton_clicked();
    void clearLibraryAction_triggered();
    void libraryTable_cellDoubleClicked(int row, int column);
    void showLibraryTrackContextMenu(int row);
    void showShowListContextMenu(int row, QPoint globalPos);
    void filterLineEdit_textChanged(const QString& text);
    void crossfaderSlider_valueChanged(int value);
    void deckTrackFinished(DeckWidget* deck);
    void openTrackProperties(int libIdx);

private:
    // How long the show's status lines stay in the status bar.
    static constexpr int kShowStatusMs = 4000;

    // Construction (PlayerWindow.cpp).
    void setupLibraryMenu();
    void setupShowMenu();
    void connectPanels();
    void librarySectionClicked(int column);
    void updateShowControls(bool currentDeckPlaying);
    void showWaveformStatus(DeckWidget* deck, const QString& title, bool finished);
    // LIVE, play state, crossfader and fade timer reactions (PlayerWindowDecks.cpp).
    void connectDeckReactions();
    // The crossfader law at slider position p (0 deck A, 1 deck B).
    void applyCrossfadePosition(double position);
    void onDeckOnAirChanged(DeckWidget* deck, const QString& title, const QString& artist, bool on);
    void autoCrossfadeTick();
    void loadShowDialog();

    // Library operations (PlayerWindowLibrary.cpp).
    void setupLibraryOperations();
    void importProgressed(int current, int total, const QString& currentFile);
    void importFinished(int imported, int duplicates, int failed);
    // True, after telling the operator, while an import runs.
    bool refuseRemovalWhileImporting();
    // Collects the folder's audio files for an import and tells the operator of those whose
    // names keep them out of it.
    void collectFolderForImport(const QString& folder, QStringList& files);
    void confirmRemoveSelected();
    void selectAllVisibleLibraryRows();
    QString storedFilePath(const PlayerTrack& track) const;

    // Docks and arrangement (PlayerWindowDocks.cpp).
    void setupDocks();
    void setupLayoutActions();
    void setLayoutLocked(bool locked);
    void resetLayout();
    void applyDefaultLayout();
    void applyDefaultDockSizes();
    // The library dock's height that shows rowCount rows, measured as laid out now.
    int libraryHeightForRows(int rowCount) const;
    void updateMinimumSize();
    void saveLayoutState();
    QList<QDockWidget*> docks() const;

    // Show files (PlayerWindowShowFiles.cpp).
    void connectShowFileActions();
    // Leaves a running show without stopping the decks: a fade is completed, no next row.
    void leaveShowState();
    // Save and Save As: writes the file, or tells the operator why not and keeps the mark.
    bool writeShowFileByHand(const QString& filePath);

    // Drag and drop (PlayerWindowDragDrop.cpp): the tables' drags and drops, the decks' and
    // pads' dropped tracks, files from the desktop.
    void connectDropReactions();
    bool libraryViewportEvent(QEvent* event);
    bool showViewportEvent(QEvent* event);
    void startLibraryDrag();
    void startShowListDrag();
    QPixmap dragPixmap(int trackIndex) const;
    void setShowDropIndicator(int row, bool below);
    // Where a drop at this viewport position lands in the show.
    int showInsertionPoint(const QPoint& pos) const;
    bool dropShowRow(QDropEvent* event, int insertionPoint);
    bool dropLibraryRows(QDropEvent* event, int insertionPoint);
    void deckLibraryTrackDropped(DeckWidget* deck, int uid);
    void padLibraryTrackDropped(int bank, int pad, int uid);
    int trackIndexOfUid(int uid) const;
    // Imports the audio files and folders of a file drop; false when it held none.
    bool importDroppedFiles(const QMimeData* mimeData);

    // Track loading, show table and context menus (PlayerWindowLoading.cpp).
public:
    // Shows a context menu at a screen position; the chosen entry triggers its action. Tests
    // replace it to read the entries and trigger one.
    using ContextMenuExec = std::function<void(QMenu* menu, const QPoint& globalPos)>;
    void setContextMenuExec(ContextMenuExec exec);

private:
    void connectTrackActions();
    void fillLibraryTrackMenu(QMenu* menu, int row);
    void fillShowListMenu(QMenu* menu, int row);
    void execContextMenu(QMenu* menu, const QPoint& globalPos);
    // A load the operator chose: the deck remembered for the next double-click.
    void loadTrackByHand(DeckWidget* deck, int trackIndex);
    // The double-click rule; null when both decks play (and says so).
    DeckWidget* doubleClickTargetDeck();
    // Index in m_tracks of the first record with the show row's uid; -1 when unresolved.
    int resolveShowRow(int row) const;
    void showListCellDoubleClicked(int row);
    void addSelectedToShow();
    void removeSelectedShowRows();
    void onDeckEjected(DeckWidget* deck);
    void showMissingFile(const QString& filePath);
    void showUnopenableFile(const QString& filePath);

    // Show playback (PlayerWindowShow.cpp): the show list's controls, the decks' reactions
    // and the steps the show is made of.
    void connectShowControls();
    void showPlayStopClicked();
    void showNextClicked();
    void pauseAfterTrackClicked();
    void showOrderChanged(int index);
    void autoCrossfadeToggled(bool checked);
    void deckPositionReported(DeckWidget* deck, double positionSeconds);
    void showDeckStopped(DeckWidget* deck);
    void showDeckEjected(DeckWidget* deck);
    void refreshShowControls();
    // The incoming deck went away during a fade: the deck on air gets its full level back.
    void abandonAutoCrossfade();
    // Each played row and history row as newRowOf gives it; -1 drops it.
    void remapShuffleRows(const std::function<int(int)>& newRowOf);
    // With its normal signal; when the slider stands there already, the law runs all the same.
    void moveCrossfader(int value);
    void swapShowDecks();
    void makePendingRowCurrent();
    bool isShowRowPlayable(int row) const;
    int showRowUid(int row) const;
    int firstShowRowOf(int uid) const;
    int deckUid(const DeckWidget* deck) const;
    // Whether the deck holds the row's stored file after the load.
    bool loadShowRow(DeckWidget* deck, int row);
    // The first row from start on (wrapping) that is playable and loads onto the deck; -1 when none.
    int loadFirstPlayableRowFrom(DeckWidget* deck, int start);
    // The order's next row after the given one, leaving out rows already tried; -1 when none.
    int nextShowRowAfter(int row, const QSet<int>& tried);
    int pickShuffleRowExcept(const QSet<int>& tried);
    // The next deck holds what the show will play next: its prepared row or the operator's track.
    bool isNextDeckReady() const;
    // False while a show runs and the deck is on air with a track.
    bool canLoadByHand(const DeckWidget* deck) const;
    qint64 crossfadeClockMs() const;
    ContextMenuExec m_contextMenuExec;

    Ui::PlayerWindow* ui = nullptr;
    SettingsManager* m_settings = nullptr;
    QMenu* m_libraryMenu = nullptr;
    QMenu* m_showMenu = nullptr;

    // Panels and their docks, children of the window.
    DeckWidget* m_deckA = nullptr;
    DeckWidget* m_deckB = nullptr;
    CrossfaderWidget* m_crossfader = nullptr;
    AudioLibraryWidget* m_libraryWidget = nullptr;
    ShowListWidget* m_showListWidget = nullptr;
    SoundboardWidget* m_soundboard = nullptr;
    StationStatusWidget* m_stationStatusWidget = nullptr;
    QDockWidget* m_deckADock = nullptr;
    QDockWidget* m_deckBDock = nullptr;
    QDockWidget* m_crossfaderDock = nullptr;
    QDockWidget* m_audioLibraryDock = nullptr;
    QDockWidget* m_showListDock = nullptr;
    QDockWidget* m_soundboardDock = nullptr;
    QDockWidget* m_stationStatusDock = nullptr;

    // The library and the show.
    QList<PlayerTrack> m_tracks;
    int m_lastLoadedLibraryRow = -1;
    int m_playbackMode = 0; // 0 sequential, 1 shuffle
    int m_sortColumn = -1;  // -1 unsorted
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
    int m_nextEntryId = 1;
    QList<ShowEntry> m_showEntries;
    int m_currentShowRow = -1;
    bool m_showPlaying = false;
    QString m_currentShowPath;
    bool m_showDirty = false;
    bool m_isShowQuestionSettled = false;
    int m_deckAUid = 0;
    int m_deckBUid = 0;
    QString m_deckATitle;
    QString m_deckAArtist;
    QString m_deckBTitle;
    QString m_deckBArtist;
    QString m_onAirTitle;
    QString m_onAirArtist;
    QSet<int> m_playedShowRows;
    QList<int> m_shuffleHistory;

    // Drags from the tables.
    QList<int> m_libraryDragRows;
    QPoint m_libraryDragStartPos;
    int m_showListDragRow = -1;
    QPoint m_showListDragStartPos;

    // The running import and metadata scan; the workers live on their threads.
    QThread* m_importThread = nullptr;
    ImportWorker* m_importWorker = nullptr;
    QProgressDialog* m_importProgressDialog = nullptr;
    QList<QThread*> m_metadataThreads;
    QList<MetadataLoaderWorker*> m_metadataWorkers;
    int m_metadataBatchesDone = 0;
    // The metadata scan's end-of-thread handling (PlayerWindowLibrary.cpp): handlers of an
    // earlier scan see another number and change nothing; the threads of stopped scans end
    // on their own and are deleted once finished, and only the destructor waits for them.
    void onMetadataThreadFinished(QThread* thread, MetadataLoaderWorker* worker, int scanNumber);
    void deleteFinishedRetiredScanThreads();
    int m_metadataScanNumber = 0;
    int m_metadataScanThreadCount = 0;
    // An import's summary stays readable for its time: the scan's lines that come meanwhile
    // wait, and the last of them follows it (PlayerWindowLibrary.cpp).
    void showImportSummary(const QString& text);
    void showScanStatus(const QString& text);
    QTimer* m_importSummaryTimer = nullptr;
    QString m_importSummary;
    QString m_heldScanStatus;
    QList<QPair<QThread*, MetadataLoaderWorker*>> m_retiredMetadataThreads;

    // Show playback and the automatic crossfade.
    DeckWidget* m_currentDeck = nullptr;
    DeckWidget* m_nextDeck = nullptr;
    DeckWidget* m_lastLoadedDeck = nullptr;
    bool m_autoCrossfadeEnabled = false;
    bool m_autoCrossfadeActive = false;
    // The incoming deck's track ended before the fade did; its end is owed once the fade is over.
    bool m_incomingEndedDuringFade = false;
    // The operator pressed the crossfader during a fade: the track's end starts no fade again
    // until the decks hold another pair of tracks.
    bool m_fadeTakenOver = false;
    bool m_nextDeckManual = false;
    bool m_pauseAfterTrack = false;
    bool m_pausedAfterTrack = false;
    int m_nextShowRow = -1;
    QTimer* m_autoCrossfadeTimer = nullptr;
    WidgetClock* m_crossfadeClock = nullptr; // null: the system's
    qint64 m_autoCrossfadeStartMs = 0;
    double m_autoCrossfadeDuration = 10.0; // seconds
    int m_autoCrossfadeFrom = 0;           // slider positions
    int m_autoCrossfadeTo = 0;

    // Borrowed from the audio processor; null until the first hand-over and during a rebuild.
    APGainNode* m_deckACrossfadeGain = nullptr;
    APGainNode* m_deckBCrossfadeGain = nullptr;
    APGainNode* m_soundboardOnAirGain = nullptr;

    // Start folders of the file dialogs; the show's is saved in the session.
    QString m_lastImportFilesDir;
    QString m_lastImportFolderDir;
    QString m_lastImportPlaylistDir;
    QString m_lastShowListDir;

    // The arrangement: restored or reset (before that none is saved), and the first show done.
    bool m_shownOnce = false;
    bool m_layoutReady = false;
    // Set at the end of restoreSession: the session is restored once, not at every rebuild.
    bool m_isSessionRestored = false;

    // Cue availability and what the station poll reported.
    bool m_cueAvailable = true;
    StationStatus m_lastStationStatus;
    int m_stationStatusUpdates = 0;
    bool m_isConnectAllEnabled = false;
    bool m_isDisconnectAllEnabled = false;
};
