#pragma once

#include <memory>

#include <QString>
#include <QTemporaryDir>

#include "core/SettingsManager.h"

class MainWindow;

namespace EngineTest {

// One main window on settings of its own, in an instance folder that lives as long as it
// does. The window builds its first graph from the stored settings; rebuild() runs the graph
// build again as the dialogs ask for it. GUI thread.
class EngineWindow
{
public:
    EngineWindow();
    ~EngineWindow();

    bool isValid() const { return m_window != nullptr; }
    MainWindow* window() const { return m_window.get(); }
    SettingsManager* settings() const { return SettingsManager::instance(); }
    QString instanceFolder() const;

    // Rebuilds the graph from the in-memory audio settings (or the given ones) and returns the
    // result the build's callback received; false when it never called back.
    bool rebuild();
    bool rebuild(const SettingsManager::AudioSettings& audioSettings);

private:
    QTemporaryDir m_folder;
    std::unique_ptr<MainWindow> m_window;
};

} // namespace EngineTest
