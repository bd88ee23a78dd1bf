#pragma once

#include <functional>

#include <QString>
#include <QtGlobal>

class MainWindow;
class QWidget;

// The steps of the main window's start that prepare the program around the window, called by
// its constructor in this order: the log, the settings file, the music library's folder, the
// microphone permission, the audio devices and the MIDI input. Every problem is queued as a
// warning box; the window comes up. Made on the stack of the constructor. GUI thread, once
// per process.
class StartupSteps
{
public:
    // Seams for tests: where the keyboard state at start comes from (the windowing system's
    // by default; the offscreen platform reports none), and the folder prompt of "Locate
    // library..." (a folder dialog by default; an empty result means cancelled). Set before
    // the window is made; an empty function restores the default.
    using KeyboardModifiersQuery = std::function<Qt::KeyboardModifiers()>;
    using FolderPrompt = std::function<QString(QWidget* parent, const QString& title, const QString& startFolder)>;
    static void replaceKeyboardModifiersQuery(KeyboardModifiersQuery query);
    static void replaceFolderPrompt(FolderPrompt prompt);

    explicit StartupSteps(MainWindow& window);

    // Any failure is queued as a warning box; messages then keep going to standard error.
    void startLog();
    void logCleanedArguments() const;
    // Opens the settings file the command line chose, then creates or loads it (the Shift
    // question may ask for a new one) and applies the configured log level. Failures are
    // recorded by the store; the window comes up.
    void initSettings();
    // Makes sure the music library's folder can be reached, then hands the library its
    // folders.
    void setupLibraryLocation();
    void checkMicrophonePermission();
    // Scans the devices; each configured device name that the scan did not find is reported
    // once an event loop runs and emptied in the in-memory settings.
    void initAudioDevices();
    void initMidiInput();

private:
    // Asks about a missing configured folder until it exists or the operator chose; a
    // default folder that cannot be created asks again. "Close RAVIX" ends the process.
    void askForLibraryFolder(QString& trackStorePath);
    void copyOldLibraryDatabase(const QString& trackStorePath);
    void reportMissingDevices();

    MainWindow& m_window;
};
