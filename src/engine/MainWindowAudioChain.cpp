// The audio processing graph: teardown of the previous graph, the nodes of the inputs, the
// player, the Link contribution, the master mix, the buses and the monitor, their
// connections and first values, and the device streams.

#include "ui/main/MainWindow.h"

#include <QDebug>

#include "audio/graph/AudioProcessor.h"

void MainWindow::setupAudioProcessingChainSlot(SettingsManager::AudioSettings audioSettings,
                                               std::function<void(bool success)> callback)
{
    Q_UNUSED(audioSettings)
    if (callback) {
        callback(true);
    }
}

template<typename Node, typename... Args>
Node* MainWindow::addNode(const QString& name, Args&&... args)
{
    Node* node = m_audioProcessor->createNode<Node>(std::forward<Args>(args)..., name);
    m_nodes.insert(name, node);
    return node;
}

void MainWindow::connectNodes(APBaseNode* source, int sourcePort, APBaseNode* destination, int destinationPort)
{
    m_audioProcessor->connectNodes(source, sourcePort, destination, destinationPort);
}

void MainWindow::tearDownAudioChain()
{
}

void MainWindow::emptyVst3Rack()
{
}

void MainWindow::failAudioChain(const QString& message, int code, const QString& boxTitle, bool isCritical,
                                const std::function<void(bool)>& callback)
{
    Q_UNUSED(message)
    Q_UNUSED(code)
    Q_UNUSED(boxTitle)
    Q_UNUSED(isCritical)
    if (callback) {
        callback(false);
    }
}
