#pragma once

#include <functional>
#include <memory>

#include "core/SettingsManager.h"

class MainWindow;

namespace EngineTest {

// A main window made by the engine test support from the default settings changed by edit,
// with a graph rebuild that tells its result, as the dialogs' callback receives it. GUI thread.
class EngineWindow
{
public:
    explicit EngineWindow(const std::function<void(SettingsManager& settings)>& edit = {});
    ~EngineWindow();

    bool isValid() const { return m_window != nullptr; }
    MainWindow* window() const { return m_window.get(); }
    SettingsManager* settings() const { return SettingsManager::instance(); }

    // Rebuilds the graph from the in-memory audio settings (or the given ones); false also
    // when the build never called back.
    bool rebuild();
    bool rebuild(const SettingsManager::AudioSettings& audioSettings);

private:
    std::unique_ptr<MainWindow> m_window;
};

} // namespace EngineTest
