#pragma once

#include <QObject>

class MainWindow;
class SettingsManager;

// Settings applied to the running window whenever the settings dialog announces a change:
// the TLS settings of the HTTP services, the level meter, the ducker, the station panels, the
// player as a song source, the window flags and the log level. The window's child. GUI
// thread.
class SettingsApplier : public QObject
{
    Q_OBJECT

public:
    SettingsApplier(MainWindow& window, SettingsManager& settings);

    // The TLS settings to the engine's HTTP service, the URL song source and the settings
    // dialog; false when the CA file or folder cannot be loaded, the rest applied still.
    bool applySecuritySettings();
    void applyLoudnessDisplaySettings();
    void applyDuckingSettings();
    void applyStationDisplaySettings();
    void applySongPlayerSettings();
    void applyStayOnTop();
    void applyLogLevel();

private:
    MainWindow& m_window;
    SettingsManager& m_settings;
};
