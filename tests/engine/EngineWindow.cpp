#include "EngineWindow.h"

#include <optional>

#include <QDir>

#include "core/CommandLineArgs.h"
#include "core/FileLogger.h"
#include "ui/main/MainWindow.h"

namespace EngineTest {

EngineWindow::EngineWindow()
{
    if (!m_folder.isValid()) {
        return;
    }
    CommandLineArgs args;
    args.instanceDirectory = instanceFolder();
    QDir().mkpath(args.instanceDirectory);
    m_window = std::make_unique<MainWindow>(args);
}

EngineWindow::~EngineWindow()
{
    m_window.reset();
    FileLogger::close();
}

QString EngineWindow::instanceFolder() const
{
    return m_folder.filePath(QStringLiteral("instance"));
}

bool EngineWindow::rebuild()
{
    return rebuild(settings()->audioSettings);
}

bool EngineWindow::rebuild(const SettingsManager::AudioSettings& audioSettings)
{
    std::optional<bool> result;
    m_window->setupAudioProcessingChainSlot(audioSettings, [&result](bool success) { result = success; });
    return result.value_or(false);
}

} // namespace EngineTest
