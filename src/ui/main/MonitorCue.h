#pragma once

#include <functional>

#include <QObject>

#include "core/SettingsManager.h"

class MainWindow;
class StationEngine;

// The monitor of the running graph as the operator sets it: the mixer's monitor buttons
// choose the engine's monitor source, a Cue of the player takes the monitor over to the cue
// mix, and the last Cue going off gives the button that was set before back. A muted monitor
// is offered to be unmuted first. The window's child. GUI thread.
class MonitorCue : public QObject
{
    Q_OBJECT

public:
    explicit MonitorCue(MainWindow& window);

    // The engine's monitor choice from the settings; a chosen source ends cueing.
    void selectMonitorInput(const SettingsManager::AudioSettings& audioSettings);
    // The player's Cues onto a graph just built.
    void applyCueState();
    // 1 to 6 for the set monitor button, 0 for none.
    int monitorSelectionIndex() const;
    // A monitor button ends cueing without giving an earlier selection back.
    void resetCuesForMonitorButton();

    void onMonitorSelectionChanged();
    void onDeckCueChanged(int deckIndex, bool on);
    void onSoundboardCueChanged(bool on);

    // The monitor button index to give back when the last Cue goes off; 0 for none.
    int monitorSelectionBeforeCue() const { return m_monitorSelectionBeforeCue; }
    // Seam for tests: a remembered button without going through a Cue of the player.
    void setMonitorSelectionBeforeCue(int index) { m_monitorSelectionBeforeCue = index; }

private:
    StationEngine& engine() const;
    // False when the monitor is muted and the operator keeps it so.
    bool confirmMonitorUnmuted();
    void restoreMonitorSelection(int index);
    // A Cue switched on or off: cueInput is the cue monitor mixer's input of that Cue, and
    // switchCueOff switches that Cue off again through the player, which reports it back here.
    void changeCue(int cueInput, bool on, const std::function<void()>& switchCueOff);

    MainWindow& m_window;
    int m_monitorSelectionBeforeCue = 0;
};
