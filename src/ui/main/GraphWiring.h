#pragma once

#include <QObject>
#include <QString>

#include "core/SettingsManager.h"
#include "player/PlayerWindow.h"

class MainWindow;

// The window's widgets on each graph the station engine builds: in the slots of the build's
// signals the player lets go of the old nodes and takes the new ones, and the settings
// dialog's channel choices and the mixer's monitor buttons reach the new graph; on a build's
// completion the meters are fed from its signal sinks and the effects dialog's and the
// mixer's controls move its nodes, and the effects dialog's VST3 edits reach its rack. The
// window's child. GUI thread.
class GraphWiring : public QObject
{
    Q_OBJECT

public:
    explicit GraphWiring(MainWindow& window);

    // Steps of the completion of a successful build, in their order, the rack's restore
    // between the effects and the mixer.
    void connectMainMeter(const SettingsManager::AudioSettings& audioSettings);
    void connectEffectsControls();
    void connectMixerStrips(bool input1Found, bool input2Found, bool monitorFound);
    // The decks' states saved at the teardown back on the new nodes.
    void restoreDeckStates();

    // The effects dialog's VST3 changes to the engine's rack. Each runs inside the dialog's
    // emit, which inspects the rack right after it; without a rack the dialog's list is all
    // there is until the next build, and only its table is refreshed.
    void onVst3PluginAdded(const QString& slotId, const QString& pluginPath, const QString& classUid);
    void onVst3PluginRemoved(int index, const QString& slotId);
    void onVst3PluginMoved(int fromIndex, int toIndex);
    void onVst3BypassAllChanged(bool bypassAll);
    void onVst3SlotEnableChanged(int index, bool isEnabled);

private:
    // The engine's node of this name in the current graph, or null.
    template<typename Node>
    Node* node(const QString& name) const;
    void onGraphAboutToBeTornDown();
    void onInputChannelsSelectable(int inputNumber);
    void onMonitorBuilt(bool isChannelSelectable);
    void onPlayerNodesBuilt();
    void onMonitorRouted(bool isMonitorSourceSelected);
    void onLufsUpdated(float loudness);
    // The gain, mute, crossfader and master controls of the mixer strips.
    void connectMixerControls(bool input1Found, bool input2Found, bool monitorFound);

    MainWindow& m_window;
    // Deck states carried across a rebuild.
    PlayerWindow::DeckStates m_savedDeckStates;
};
