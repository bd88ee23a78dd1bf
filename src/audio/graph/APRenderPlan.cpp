/*
 * Picks the device sources out of the node list once, in list order, so a period only has to walk
 * them.
 */
#include "audio/graph/APRenderPlan.h"

#include "audio/graph/APBaseNode.h"
#include "audio/graph/APBufferSourceNode.h"

APRenderPlan::APRenderPlan(const QList<APBaseNode*>& nodes)
{
    for (APBaseNode* node : nodes) {
        if (auto* source = qobject_cast<APBufferSourceNode*>(node)) {
            m_deviceSources.push_back(source);
        }
    }
}

const std::vector<APBufferSourceNode*>& APRenderPlan::deviceSources() const
{
    return m_deviceSources;
}

void APRenderPlan::runDevicePeriod() const
{
    for (APBufferSourceNode* source : m_deviceSources) {
        // Asked once per source, so requests arriving while its blocks run do not lengthen this
        // loop.
        for (int blocks = source->takeProcessingRequests(); blocks > 0; --blocks) {
            source->triggerProcessingChainSlot();
        }
    }
}
