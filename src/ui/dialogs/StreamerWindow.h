#pragma once

#include <QWidget>

// The station manager, so far only as far as the station engine needs it: the window the
// set-up boxes open, and the signal that announces a changed station list. Made once by the
// main window, without parent. GUI thread.
class StreamerWindow : public QWidget
{
    Q_OBJECT

public:
    explicit StreamerWindow(QWidget* parent = nullptr);
    ~StreamerWindow() override;

signals:
    // Emitted after the station list in the settings store was saved.
    void streamerSettingsChangedSignal();
};
