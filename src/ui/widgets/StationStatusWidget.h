#pragma once

#include <QWidget>

namespace Ui {
class StationStatusWidget;
}

// A compact bar that sums up all stations where the operator works with the player: the
// connected and enabled counts, the listeners, one lamp for the overall state, and buttons
// that ask for the main window, the mixer, the player settings or all stations on or off. It
// holds no state besides its widgets. GUI thread; owned by its parent widget.
class StationStatusWidget : public QWidget
{
    Q_OBJECT

public:
    explicit StationStatusWidget(QWidget* parent = nullptr);
    ~StationStatusWidget() override;

    // overallState: 0 offline, 1 connecting, 2 some connected, 3 all connected.
    void setStatus(int enabledStations, int connectedStations, int totalListeners, int overallState);
    void setConnectAllEnabled(bool enabled);
    void setDisconnectAllEnabled(bool enabled);

signals:
    void connectAllRequested();
    void disconnectAllRequested();
    void showMainWindowRequested();
    void showMixerRequested();
    void showSettingsRequested();

private:
    Ui::StationStatusWidget* ui = nullptr;
};
