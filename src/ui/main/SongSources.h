#pragma once

#include <QObject>
#include <QString>

class MainWindow;
class SongFromApp;
class SongFromFile;
class SongFromNetwork;
class SongFromURL;
class SongFromWindowTitle;

// The five song-title sources of the running program (a text file, an application, a URL,
// the network and a window title): made once, configured from the stored settings, started
// and stopped as the live state and the settings dialog ask, and each new title handed to
// the window's song field. A source that cannot take its settings is reported in a box over
// the window. The window's child; the sources themselves end with the process. GUI thread.
class SongSources : public QObject
{
    Q_OBJECT

public:
    explicit SongSources(MainWindow& window);

    SongFromFile* file() const { return m_file; }
    SongFromApp* app() const { return m_app; }
    SongFromURL* url() const { return m_url; }
    SongFromNetwork* network() const { return m_network; }
    SongFromWindowTitle* windowTitle() const { return m_windowTitle; }

    // Every switched-on source gets its settings; none is started here. While the window is
    // being built the network source's boxes are queued, afterwards they show at once.
    void applySettings();
    // A source switched off in the settings dialog stops; one switched on is configured with
    // all the others that are on, and starts, whether or not the program is live.
    void applyFileSettings();
    void applyAppSettings();
    void applyURLSettings();
    void applyNetworkSettings();
    void applyWindowTitleSettings();
    // Going live and offline: every switched-on source starts, or stops. The sources' own
    // results of a start are not looked at: one that cannot start stays silent.
    void startAll();
    void stopAll();

private:
    // An error box over the window: queued while the window is being built, at once after.
    void showError(const QString& text);
    // Stored seconds as timer milliseconds, held to the settings dialog's range of the field:
    // a hand-edited file can hold any number, and a timer neither takes a negative interval
    // nor should spin at 0 ms.
    int urlUpdateIntervalMs() const;

    MainWindow& m_window;
    // Never deleted: they end with the process.
    SongFromFile* m_file = nullptr;
    SongFromApp* m_app = nullptr;
    SongFromURL* m_url = nullptr;
    SongFromNetwork* m_network = nullptr;
    SongFromWindowTitle* m_windowTitle = nullptr;
};
