// The window's side of its station engine: the calls tests and dialogs make on the window,
// the rebuild with the window's part of it, and the boxes the engine's failures bring.

#include "MainWindow.h"

#include <utility>

#include <QMessageBox>
#include <QStatusBar>
#include <QWidget>

#include "audio/devices/APFileSourceNode.h"
#include "audio/devices/PortAudioWrapper.h"
#include "audio/effects/APGainNode.h"
#include "audio/effects/Vst3PluginHost.h"
#include "audio/graph/APSignalSinkNode.h"
#include "core/SettingsManager.h"
#include "core/WebManager.h"
#include "engine/StationEngine.h"
#include "player/PlayerWindow.h"
#include "ui/dialogs/EffectsWindow.h"
#include "ui/dialogs/SettingsWindow.h"
#include "ui/main/GraphWiring.h"
#include "ui/main/MonitorCue.h"
#include "ui/widgets/MixerWindow.h"
#include "ui/widgets/StreamerWidget.h"

StationEngine* MainWindow::engine() const
{
    return m_engine;
}

void MainWindow::onJackServerChanged()
{
    PortAudioWrapper* wrapper = m_engine->portAudioWrapper();
    if (!wrapper || m_engine->isAudioShutDown()) {
        return;
    }
    // The scan ends the graph first (devicesAboutToBeDeletedSignal); the rebuild then opens the
    // streams at the rate the server runs now, with a resampler where the station's differs.
    wrapper->evalAvailableDevices(false, false);
    setupAudioProcessingChainSlot(SettingsManager::instance()->audioSettings, [this](bool success) {
        if (success) {
            m_engine->reportAudioInputRestored();
        }
    });
}

void MainWindow::connectEngineSignals()
{
    connect(m_engine, &StationEngine::audioInputLostSignal, this,
            [this](const QString& text) { statusBar()->showMessage(text); });
    connect(m_engine, &StationEngine::audioInputRestoredSignal, this, [this] { statusBar()->clearMessage(); });
    connect(m_engine, &StationEngine::jackServerChangedSignal, this, &MainWindow::onJackServerChanged);
    m_graphWiring = new GraphWiring(*this);
    connect(m_engine, &StationEngine::stationBoxSignal, this, [this](const QString& title, const QString& text) {
        execStationBox(QMessageBox::Critical, title, text);
    });
    connect(m_engine, &StationEngine::errorBoxSignal, this,
            [this](const QString& title, const QString& text) { QMessageBox::critical(this, title, text); });
    connect(m_engine, &StationEngine::vst3ArchitectureMismatchSignal, this, &Vst3PluginHost::showArchitectureMismatch);
}

void MainWindow::runOnEngine(const std::function<void()>& operation)
{
    // The engine's record is emptied first, so only this operation's failure or warning is
    // taken over.
    static_cast<LastError&>(*m_engine) = LastError();
    operation();
    if (m_engine->getLastErrorCode() != 0 || !m_engine->getLastErrorMessage().isEmpty()) {
        static_cast<LastError&>(*this) = m_engine->getLastError();
    }
}

Encoder* MainWindow::setupEncoder(QString encoderName, EncoderType encoderType, const QString& stationName)
{
    Encoder* encoder = nullptr;
    runOnEngine([&] { encoder = m_engine->setupEncoder(std::move(encoderName), encoderType, stationName); });
    return encoder;
}

Streamer* MainWindow::setupStreamerServer(QString serverName, Encoder* encoder, const QString& stationName)
{
    Streamer* streamer = nullptr;
    runOnEngine([&] { streamer = m_engine->setupStreamerServer(std::move(serverName), encoder, stationName); });
    return streamer;
}

void MainWindow::setupAudioProcessingChainSlot(SettingsManager::AudioSettings audioSettings,
                                               std::function<void(bool success)> callback)
{
    // A box of this run belongs to the dialog that asked for it.
    QWidget* senderWidget = qobject_cast<QWidget*>(sender());
    m_chainBoxParent = senderWidget ? senderWidget : this;
    StationEngine::GraphBuildFailure failure;
    if (!m_engine->buildGraph(audioSettings, failure)) {
        failAudioChain(failure, callback);
        return;
    }

    // The old sinks went with the old graph: live stations and a running recording would
    // show "Connected" and "Recording" and get nothing.
    m_engine->rejoinStreamingFeeds();
    m_engine->rejoinRecordingFeed();
    m_graphWiring->connectMainMeter(audioSettings);
    m_graphWiring->connectEffectsControls();
    restoreVst3Slots();
    m_graphWiring->connectMixerStrips(m_engine->findNode(QStringLiteral("input1")) != nullptr,
                                      m_engine->findNode(QStringLiteral("input2")) != nullptr,
                                      m_engine->findNode(QStringLiteral("monitor")) != nullptr);
    if (callback) {
        callback(true);
    }
    m_engine->activateInputSources();
    m_graphWiring->restoreDeckStates();
    m_engine->finishGraphBuild();
}

void MainWindow::failAudioChain(const StationEngine::GraphBuildFailure& failure,
                                const std::function<void(bool)>& callback)
{
    // The engine has logged it; the window keeps the same record for its callers.
    static_cast<LastError&>(*this) = m_engine->getLastError();
    if (failure.isCritical) {
        QMessageBox::critical(m_chainBoxParent, failure.boxTitle, failure.message, QMessageBox::Ok);
    } else if (!callback) {
        QMessageBox::warning(m_chainBoxParent, failure.boxTitle, failure.message, QMessageBox::Ok);
    }
    if (callback) {
        callback(false);
    }
    m_engine->finishGraphBuild();
}

void MainWindow::restoreVst3Slots()
{
    APVst3FxNode* rack = m_engine->restoreVst3Slots();
    if (rack && m_effectsWindow) {
        m_effectsWindow->setVst3RackNode(rack);
    }
}
