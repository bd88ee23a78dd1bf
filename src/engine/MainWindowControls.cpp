// The controls and meters of the mixer window, the effects dialog, the player and the main
// window, connected to the nodes of each new graph.

#include "ui/main/MainWindow.h"

#include <QDebug>
#include <QLabel>

#include "audio/graph/APBufferSinkNode.h"
#include "audio/graph/APChannelSelectorNode.h"
#include "audio/graph/APMixerNode.h"
#include "audio/graph/APSignalSinkNode.h"
#include "player/PlayerWindow.h"
#include "ui/widgets/MixerWindow.h"
#include "ui/widgets/VUMeterWidget.h"
#include "ui_MainWindow.h"

namespace {

// A sink's blocks reach the meter queued into the GUI thread; the connection ends with the node.
void feedMeter(APSignalSinkNode* sink, VUMeterWidget* meter)
{
    // A null sink or meter makes no connection, so callers can pass a node lookup without checking
    // it. The connection isn't marked unique: calling this twice for the same sink and meter would
    // deliver each block to the meter twice.
    if (sink && meter) {
        QObject::connect(sink, &APSignalSinkNode::newAudioDataAvailableSignal, meter,
                         &VUMeterWidget::updateVUMeterSlot);
    }
}

// The node takes its new mapping on its own thread, between two blocks.
template<typename Node>
void postChannelMapping(Node* target, const APChannelMapping& mapping)
{
    if (!target) {
        return;
    }
    // The lambda holds its own copy of the mapping, because the caller's temporary is gone by the
    // time the queued call runs. With target as the context object, Qt drops the pending call if
    // the node is destroyed first.
    QMetaObject::invokeMethod(
        target, [target, mapping] { target->updateChannelMapping(mapping); }, Qt::QueuedConnection);
}

} // namespace

// Runs on the signal that connectMainMeter connects. The label takes its text from the meter
// class, so the format is kept in one place.
void MainWindow::onLufsUpdated(float loudness)
{
    ui->mainLUFSLabel->setText(VUMeterWidget::lufsText(loudness));
}

void MainWindow::onCrossFaderChanged(float value)
{
    Q_UNUSED(value)
}

// Cross-fades linearly with both inputs at full gain in the middle; moving away from 0 lowers one
// side and leaves the other at 1. The value must lie between -100 and 100, as nothing here clamps
// it.
void MainWindow::applyCrossFaderGains(APMixerNode* mixer, float value)
{
    if (!mixer) {
        return;
    }
    // At 25, input 0 gets 1 - 0.25 = 0.75 and input 1 stays at 1. At -40, input 0 stays at 1 and
    // input 1 gets 1 - 0.4 = 0.6. At 100 input 0 is silent, at -100 input 1 is.
    const float input0 = value <= 0.0f ? 1.0f : 1.0f - value / 100.0f;
    const float input1 = value <= 0.0f ? 1.0f + value / 100.0f : 1.0f;
    mixer->setLinearInputGain(input0, 0);
    mixer->setLinearInputGain(input1, 1);
}

// Reads the selection from the settings, so the new channels must be stored there before this is
// called.
void MainWindow::onInput1ChannelChanged()
{
    const SettingsManager::AudioDeviceSelection& input = SettingsManager::instance()->audioSettings.input1;
    qDebug() << "Input 1 channels changed: left" << input.leftChannelIndex << "right" << input.rightChannelIndex;
    // Stored indexes count from 0, channel pairs from 1, and the source comes first in a pair.
    // Left 2 and right 3 become the pairs 3 to 1 and 4 to 2.
    postChannelMapping(node<APChannelSelectorNode>(QStringLiteral("input1 channel selector")),
                       {ChannelPair{input.leftChannelIndex + 1, 1}, ChannelPair{input.rightChannelIndex + 1, 2}});
}

void MainWindow::onInput2ChannelChanged()
{
    const SettingsManager::AudioDeviceSelection& input = SettingsManager::instance()->audioSettings.input2;
    qDebug() << "Input 2 channels changed: left" << input.leftChannelIndex << "right" << input.rightChannelIndex;
    postChannelMapping(node<APChannelSelectorNode>(QStringLiteral("input2 channel selector")),
                       {ChannelPair{input.leftChannelIndex + 1, 1}, ChannelPair{input.rightChannelIndex + 1, 2}});
}

void MainWindow::onMonitorChannelChanged()
{
    const SettingsManager::AudioDeviceSelection& monitor = SettingsManager::instance()->audioSettings.monitor;
    qDebug() << "Monitor channels changed: left" << monitor.leftChannelIndex << "right" << monitor.rightChannelIndex;
    // The pairs run the other way round from the inputs: graph channels 1 and 2 go out to the
    // chosen device channels. Left 0 and right 1 give 1 to 1 and 2 to 2.
    postChannelMapping(node<APBufferSinkNode>(QStringLiteral("monitor")),
                       {ChannelPair{1, monitor.leftChannelIndex + 1}, ChannelPair{2, monitor.rightChannelIndex + 1}});
}

void MainWindow::onDeckAActiveChanged(bool active)
{
    Q_UNUSED(active)
}

void MainWindow::onDeckBActiveChanged(bool active)
{
    Q_UNUSED(active)
}

void MainWindow::onSoundboardActiveChanged(bool active)
{
    Q_UNUSED(active)
}

void MainWindow::updatePlayerInputActive()
{
}

void MainWindow::connectMainMeter(const SettingsManager::AudioSettings& audioSettings)
{
    feedMeter(node<APSignalSinkNode>(QStringLiteral("streaming signal sink")), ui->mainVUMeter);
    ui->mainVUMeter->setSampleRate(audioSettings.sampleRate);
    ui->mainVUMeter->setLUFSEnabled(audioSettings.showShortTermLUFS);
    ui->mainLUFSLabel->setVisible(audioSettings.showShortTermLUFS);
    m_mixerWindow->setSampleRate(audioSettings.sampleRate);
    m_mixerWindow->setShowShortTermLUFS(audioSettings.showShortTermLUFS);
    // Both outlive every graph: one connection from the first build on.
    connect(ui->mainVUMeter, &VUMeterWidget::lufsUpdated, this, &MainWindow::onLufsUpdated, Qt::UniqueConnection);
}

void MainWindow::connectEffectsControls()
{
}

// Call it once for each new graph, after its nodes exist, because the meters are fed by nodes
// looked up by name. A strip whose device wasn't found is hidden and its meter is left
// unconnected.
void MainWindow::connectMixerStrips(bool input1Found, bool input2Found, bool monitorFound)
{
    MixerWindow* mixer = m_mixerWindow;
    if (input1Found) {
        feedMeter(node<APSignalSinkNode>(QStringLiteral("input1 signal sink")), mixer->input1VUMeter());
    }
    mixer->setInput1Visible(input1Found);
    if (input2Found) {
        feedMeter(node<APSignalSinkNode>(QStringLiteral("input2 signal sink")), mixer->input2VUMeter());
    }
    mixer->setInput2Visible(input2Found);
    feedMeter(node<APSignalSinkNode>(QStringLiteral("player signal sink")), mixer->playerVUMeter());
    feedMeter(node<APSignalSinkNode>(QStringLiteral("ravix link signal sink")), mixer->ravixLinkVUMeter());
    mixer->setRavixLinkVisible(SettingsManager::instance()->ravixLinkSettings.serverEnabled);
    // A cross-fade needs two sources, so one missing input disables the fader.
    mixer->setCrossFaderEnabled(input1Found && input2Found);
    if (monitorFound) {
        feedMeter(node<APSignalSinkNode>(QStringLiteral("monitor signal sink")), mixer->monitorVUMeter());
    }
    mixer->setMonitorVisible(monitorFound);
    // Listening to an input needs both the monitor device and that input; the strips below need
    // just the monitor.
    mixer->setInput1MonitorEnabled(monitorFound && input1Found);
    mixer->setInput2MonitorEnabled(monitorFound && input2Found);
    mixer->setPlayerMonitorEnabled(monitorFound);
    mixer->setRavixLinkMonitorEnabled(monitorFound);
    mixer->setStreamingMonitorEnabled(monitorFound);
    mixer->setRecordingMonitorEnabled(monitorFound);
    // The player window may not exist; the mixer window is used above without such a check.
    if (m_playerWindow) {
        m_playerWindow->setCueAvailable(monitorFound);
    }
    // This sink also feeds the main window's meter in connectMainMeter, through a separate
    // connection.
    feedMeter(node<APSignalSinkNode>(QStringLiteral("streaming signal sink")), mixer->streamingVUMeter());
    feedMeter(node<APSignalSinkNode>(QStringLiteral("recording signal sink")), mixer->recordingVUMeter());
    connectMixerControls(input1Found, input2Found, monitorFound);
}

void MainWindow::connectMixerControls(bool input1Found, bool input2Found, bool monitorFound)
{
    Q_UNUSED(input1Found)
    Q_UNUSED(input2Found)
    Q_UNUSED(monitorFound)
}
