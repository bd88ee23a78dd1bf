#pragma once

#include <functional>

#include <QDialog>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include "core/LastError.h"
#include "core/SettingsManager.h"

class APVst3FxNode;
class CompMeterWidget;
class QCloseEvent;
class QComboBox;
class QTableWidget;
class QTableWidgetItem;
class SliderSpinBoxWidget;
class Ui_EffectsWindow;
class Vst3EditorWindow;

// The "RAVIX Audio Effects" dialog. It works on the settings store's live records: every
// control writes its change into the record at once and announces it by a signal, which the
// main window passes on to the effect nodes; closing the dialog saves the settings file. A
// change of the effects order or of an effect's routing is stored first and then applied by a
// rebuild of the whole graph, which the main window runs inside audioDeviceSettingsChangedSignal
// and reports through its callback; a failed rebuild puts the previous value back. The dialog
// also holds the two gain-reduction meters, the flag that locks order and routing changes
// while on air or recording, and the VST3 page: the rack's plug-in list in the settings
// store, the rack node of the current graph (read only, through its getters) and the manager
// of saved plug-in settings. GUI thread.
class EffectsWindow : public QDialog, public LastError
{
    Q_OBJECT

public:
    // Asks for a VST3 bundle to add; an empty answer cancels. The default shows a folder
    // dialog, since a Linux bundle is a folder; tests put a prompt of their own in its place
    // (an empty function restores the default).
    using Vst3PluginPrompt =
        std::function<QString(QWidget* parent, const QString& caption, const QString& startFolder)>;
    static void setVst3PluginPrompt(Vst3PluginPrompt prompt);

    explicit EffectsWindow(QWidget* parent = nullptr);
    ~EffectsWindow() override;

    CompMeterWidget* getCompMeter() const;
    CompMeterWidget* getLimiterMeter() const;

    void disableRoutingChanges();
    void enableRoutingChanges();
    bool isRoutingChangeAllowed() const { return routingChangesAllowed; }

    APVst3FxNode* vst3RackNode() const { return m_vst3RackNode; }

signals:
    // An order or routing change, which needs a rebuild of the graph. The receiver rebuilds
    // from the settings store and calls the callback once, before the emit returns.
    void audioDeviceSettingsChangedSignal(SettingsManager::AudioSettings audioSettings,
                                          std::function<void(bool success)> callback);

    void EQEnableChanged(bool isEnabled);
    void EQPresetChanged(int presetIndex, QString presetName);
    void EQValueChanged(int EQNum, double value);
    void compEnableChanged(bool isEnabled);
    void compModeChanged(int modeIndex);
    void compThresholdChanged(double value);
    void compRatioChanged(double value);
    void compAttackChanged(double value);
    void compReleaseChanged(double value);
    void compMakeupGainChanged(double value);
    void limiterEnableChanged(bool isEnabled);
    void limiterPreGainChanged(double value);
    void limiterAttackChanged(double value);
    void limiterReleaseChanged(double value);
    void limiterCeilingChanged(double value);
    void vst3BypassAllChanged(bool bypassAll);
    void vst3SlotEnableChanged(int index, bool isEnabled);
    void vst3PluginAdded(QString slotId, QString pluginPath, QString classUid);
    void vst3PluginRemoved(int index, QString slotId);
    void vst3PluginMoved(int fromIndex, int toIndex);

public slots:
    // After every build of the graph: the page reads labels and load states from this rack.
    void setVst3RackNode(APVst3FxNode* node);
    // Forgets the rack node before its graph is cleared; the page still edits the list. The
    // editors open now are emptied and hidden, and reopened by the next setVst3RackNode.
    void detachVst3RackNode();
    // The main window has applied an add, remove or move to the rack: the table follows.
    void refreshVst3Rack();
    // Records in the slots which editors are open, for the next start; writes nothing.
    void persistVst3EditorVisibility();

protected:
    // Saves the settings file first; a save that fails is reported and keeps the dialog open,
    // so the operator can try again.
    void closeEvent(QCloseEvent* event) override;

private slots:
    void on_effectsOrderComboBox_currentIndexChanged(int index);
    void on_EQRoutingComboBox_currentIndexChanged(int index);
    void on_compRoutingComboBox_currentIndexChanged(int index);
    void on_limiterRoutingComboBox_currentIndexChanged(int index);
    void on_vstRoutingComboBox_currentIndexChanged(int index);
    void on_EQGroupBox_clicked(bool enabled);
    void on_EQResetButton_clicked();
    void on_EQPresetsComboBox_currentIndexChanged(int index);
    void EQ32HzSlider_valueChanged(double value);
    void EQ64HzSlider_valueChanged(double value);
    void EQ125HzSlider_valueChanged(double value);
    void EQ250HzSlider_valueChanged(double value);
    void EQ500HzSlider_valueChanged(double value);
    void EQ1000HzSlider_valueChanged(double value);
    void EQ2000HzSlider_valueChanged(double value);
    void EQ4000HzSlider_valueChanged(double value);
    void EQ8000HzSlider_valueChanged(double value);
    void EQ16000HzSlider_valueChanged(double value);
    void on_compGroupBox_clicked(bool enabled);
    void on_compResetButton_clicked();
    void on_compModeComboBox_currentIndexChanged(int index);
    void compThresholdSlider_valueChanged(double value);
    void compRatioSlider_valueChanged(double value);
    void compAttackSlider_valueChanged(double value);
    void compReleaseSlider_valueChanged(double value);
    void compMakeupSlider_valueChanged(double value);
    void on_limiterGroupBox_clicked(bool enabled);
    void on_limiterResetButton_clicked();
    void limiterPreGainSlider_valueChanged(double value);
    void limiterAttackSlider_valueChanged(double value);
    void limiterReleaseSlider_valueChanged(double value);
    void limiterCeilingSlider_valueChanged(double value);
    // Qt 6.4's QCheckBox has no checkStateChanged: the names must match stateChanged(int),
    // or the form's auto-connection silently leaves them unconnected.
    void on_vstBypassAllCheckBox_stateChanged(int state);
    void on_vstRememberPluginSettingsCheckBox_stateChanged(int state);
    void on_vstAddButton_clicked();
    void on_vstRemoveButton_clicked();
    void on_vstMoveUpButton_clicked();
    void on_vstMoveDownButton_clicked();
    void on_vstShowEditorButton_clicked();
    void on_vstManageSettingsButton_clicked();
    void onVst3PluginsReordered(int fromRow, int toRow);
    void onVst3PluginFilesDropped(const QStringList& filePaths);
    void onVst3ItemChanged(QTableWidgetItem* item);
    void onVst3CellDoubleClicked(int row, int column);
    void updateVst3Buttons();

private:
    // The four effects whose insertion point a routing combo chooses.
    enum class RoutedEffect { Equalizer, Compressor, Limiter, Vst3 };

    void changeRouting(RoutedEffect effect, int index);
    QComboBox* routingComboBox(RoutedEffect effect) const;
    QString& storedRouting(RoutedEffect effect) const;
    // False, after a box saying why, for a routing into an input that has no device.
    bool isRoutingValid(const QString& routing);
    // Runs from the event loop after a failed rebuild, whose callback has put the previous
    // value back: the failure box, then one rebuild with the restored settings, so the graph
    // runs what the dialog shows. A failure of that rebuild is only logged.
    void reportFailedRebuild(const QString& title, const QString& text, const QString& restoredWhat);
    void fillOrderAndRoutingCombos();
    void loadStoredSettings();
    void connectSliders();
    // Loads the named preset of the shared table into the record and the band controls.
    void applyPreset(int index);
    void storeBand(int band, double value);
    QList<SliderSpinBoxWidget*> bandSliders() const;

    // ---- VST3 page (EffectsWindowVst3.cpp)
    void setupVst3Page();
    // Checks the bundle, lets the operator pick one of several effects, appends the slot and
    // announces it; the main window loads it into the rack within the emit.
    void loadVst3Plugin(const QString& pluginPath, bool openEditor);
    void moveVst3Slot(int fromRow, int toRow);
    int selectedVst3Row() const;
    int findVst3RackIndex(const QString& slotId) const;
    void rebuildVst3Table();
    QString vst3SlotLabel(int index) const;
    // ---- Editor windows
    Vst3EditorWindow* vst3EditorWindowFor(const QString& slotId);
    // Opens the slot's editor with a view of its rack host; interactive requests show the
    // window, and say so when the plug-in has no editor.
    void showVst3Editor(const QString& slotId, bool interactive);
    void pruneVst3EditorWindows();
    // Takes the view and the host out of a window and hides it.
    static void emptyVst3EditorWindow(Vst3EditorWindow* window);
    // Empties and hides a window that left vst3EditorWindows, and deletes it later.
    static void discardVst3EditorWindow(Vst3EditorWindow* window);
    // The saved-settings manager's two deletions. An entry and its row go only with their
    // file; the files that stayed are named in one box over the manager's dialog.
    void deleteSelectedVst3States(QList<SettingsManager::Vst3StateFileInfo>& states, QTableWidget* table);
    void deleteAllVst3States(QList<SettingsManager::Vst3StateFileInfo>& states, QTableWidget* table);

    Ui_EffectsWindow* ui = nullptr;
    SettingsManager* settingsManager = nullptr;
    // Not owned: the processor owns it, and the main window detaches it before a rebuild.
    APVst3FxNode* m_vst3RackNode = nullptr;
    bool routingChangesAllowed = true;
    // Set while the table is filled, so its item changes are not taken for the operator's.
    bool updatingVst3Table = false;
    // A slot just added whose editor the next refresh opens.
    QString pendingVst3EditorSlotId;
    QHash<QString, Vst3EditorWindow*> vst3EditorWindows;
    // Slot ids whose editors were open when the rack node was detached.
    QStringList vst3EditorsToReopen;
    // Set by the first setVst3RackNode, which alone reopens the editors stored as visible.
    bool vst3EditorsRestored = false;
};
