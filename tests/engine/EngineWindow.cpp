/*
 * Puts the settings file in place before the window that loads it is made, and turns the rebuild's
 * callback into a return value.
 */
#include "EngineWindow.h"

#include <optional>

#include "EngineTestSupport.h"
#include "ui/main/MainWindow.h"

namespace EngineTest {

EngineWindow::EngineWindow(const std::function<void(SettingsManager& settings)>& edit)
{
    writeSettings(edit);
    m_window = createMainWindow();
}

EngineWindow::~EngineWindow() = default;

bool EngineWindow::rebuild()
{
    return rebuild(settings()->audioSettings);
}

bool EngineWindow::rebuild(const SettingsManager::AudioSettings& audioSettings)
{
    // Stays empty until the callback runs, so no callback by the time the call returns counts as
    // failure.
    std::optional<bool> result;
    m_window->setupAudioProcessingChainSlot(audioSettings, [&result](bool success) { result = success; });
    return result.value_or(false);
}

} // namespace EngineTest
