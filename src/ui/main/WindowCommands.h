#pragma once

#include <functional>

#include <QObject>
#include <QString>
#include <QTimer>

class MainWindow;
class QWidget;
class SettingsManager;

// The file and help commands of the window's menus (the log and configuration exports, the
// manual), the recordings clean-up and the restart prompt that applies a new UI scale. Each
// command runs in modal dialogs over the window and keeps nothing between runs. The window's
// child. GUI thread.
class WindowCommands : public QObject
{
    Q_OBJECT

public:
    // Seam for tests: the save-file dialog of the two exports (QFileDialog::getSaveFileName
    // by default; an empty result means cancelled). An empty function restores the default.
    using SaveFilePrompt = std::function<QString(QWidget* parent, const QString& caption,
                                                 const QString& proposedName, const QString& filter)>;
    static void replaceSaveFilePrompt(SaveFilePrompt prompt);

    WindowCommands(MainWindow& window, SettingsManager& settings);

    static void openManual();
    void exportLogFile();
    void exportConfigFile();
    // Moves the recordings older than the configured age to the trash; interactive, the
    // outcome is shown in a box as well as logged.
    void runRecordingsCleanUp(bool interactive);

    // The UI scale the program started with; the prompt asks only for another one.
    void setUiScalePercentAtStart(int percent) { m_uiScalePercentAtStart = percent; }
    // The debounce before the prompt: a spin box changed step by step asks once.
    void scheduleUiScalePrompt();
    // Asks to restart now for a UI scale that differs from the start's and was not declined.
    void promptUiScaleRestart();

private:
    MainWindow& m_window;
    SettingsManager& m_settings;
    int m_uiScalePercentAtStart = 100;
    // The UI scale whose restart the operator declined; -1 none.
    int m_declinedUiScalePercent = -1;
    // Single shot: the debounce before the UI-scale restart prompt.
    QTimer m_uiScaleRestartTimer;
};
