#include "audio/graph/APRenderPlan.h"

#include <cstddef>
#include <unordered_map>

#include "audio/graph/APBaseNode.h"
#include "audio/graph/APBufferSourceNode.h"

APRenderPlan::APRenderPlan(const QList<APBaseNode*>& nodes)
{
    std::unordered_map<const APBaseNode*, std::size_t> indexOf;
    for (qsizetype i = 0; i < nodes.size(); ++i) {
        indexOf.emplace(nodes[i], static_cast<std::size_t>(i));
    }

    // The edges are the connected outputs: the source calls the destination through them.
    std::vector<std::vector<InputSlot>> inputs(static_cast<std::size_t>(nodes.size()));
    std::vector<std::vector<std::size_t>> feeds(static_cast<std::size_t>(nodes.size()));
    std::vector<int> waitingFor(static_cast<std::size_t>(nodes.size()), 0);
    for (qsizetype i = 0; i < nodes.size(); ++i) {
        APBaseNode* node = nodes[i];
        const int outputCount = node->getNodeParams().outputPortCount;
        for (int port = 0; port < outputCount; ++port) {
            const APBaseNode::OutputPort* out = node->getOutputPort(port);
            if (!out || !out->connected || !out->peerNode) {
                continue;
            }
            const auto peer = indexOf.find(out->peerNode);
            if (peer == indexOf.end()) {
                continue;
            }
            inputs[peer->second].push_back({node, port, out->peerPortNum});
            feeds[static_cast<std::size_t>(i)].push_back(peer->second);
            ++waitingFor[peer->second];
        }
    }

    // Kahn's order, taking the free nodes in the processor's order.
    std::vector<bool> isPlaced(static_cast<std::size_t>(nodes.size()), false);
    m_steps.reserve(static_cast<std::size_t>(nodes.size()));
    bool hasPlacedOne = true;
    while (hasPlacedOne) {
        hasPlacedOne = false;
        for (std::size_t i = 0; i < isPlaced.size(); ++i) {
            if (isPlaced[i] || waitingFor[i] > 0) {
                continue;
            }
            isPlaced[i] = true;
            hasPlacedOne = true;
            m_steps.push_back({nodes[static_cast<qsizetype>(i)], std::move(inputs[i])});
            for (const std::size_t fed : feeds[i]) {
                --waitingFor[fed];
            }
        }
    }
    m_isComplete = m_steps.size() == isPlaced.size();

    for (const Step& step : m_steps) {
        if (!step.inputs.empty()) {
            continue;
        }
        if (auto* source = qobject_cast<APBufferSourceNode*>(step.node)) {
            m_deviceSources.push_back(source);
        }
    }
}

const std::vector<APRenderPlan::Step>& APRenderPlan::steps() const
{
    return m_steps;
}

bool APRenderPlan::isComplete() const
{
    return m_isComplete;
}

void APRenderPlan::runDevicePeriod() const
{
    for (APBufferSourceNode* source : m_deviceSources) {
        for (int blocks = source->takeProcessingRequests(); blocks > 0; --blocks) {
            source->triggerProcessingChainSlot();
        }
    }
}
