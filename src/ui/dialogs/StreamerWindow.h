#pragma once

#include <QDialog>

// The station manager, so far only as far as the main window needs it: the dialog the set-up
// boxes and the menu open, the signals of its buttons and of a changed station list, and the
// refreshes of its server and encoder choices. Made once by the main window, hidden, with the
// main window as parent. What it was asked is kept, so callers can be observed. GUI thread.
class StreamerWindow : public QDialog
{
    Q_OBJECT

public:
    explicit StreamerWindow(QWidget* parent = nullptr);
    ~StreamerWindow() override;

    void setSaveButtonEnabled(bool enabled) { m_isSaveButtonEnabled = enabled; }
    bool isSaveButtonEnabled() const { return m_isSaveButtonEnabled; }
    int serverListUpdateCount() const { return m_serverListUpdates; }
    int encoderListUpdateCount() const { return m_encoderListUpdates; }

signals:
    // Emitted after the station list in the settings store was saved.
    void streamerSettingsChangedSignal();
    // The buttons that open the server or the encoder of the selected station.
    void openServerManagerButtonClicked(int serverIndex);
    void openEncoderManagerButtonClicked(int encoderIndex);

public slots:
    void updateServerListSlot() { ++m_serverListUpdates; }
    void updateEncoderListSlot() { ++m_encoderListUpdates; }

private:
    bool m_isSaveButtonEnabled = true;
    int m_serverListUpdates = 0;
    int m_encoderListUpdates = 0;
};
