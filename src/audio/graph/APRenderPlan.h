#pragma once

#include <vector>

#include <QList>

class APBaseNode;
class APBufferSourceNode;

// What one device period runs: the device sources of the graph, in the processor's order.
// Each hands its blocks on by direct calls from node to node, so a block reaches every node
// below its source before the period moves on, and no order of the other nodes is needed.
// Built on the GUI thread whenever the node list changes and handed to the processing thread
// whole by the AudioProcessor, which frees it on the GUI thread once no period runs it. Never
// changes once built.
class APRenderPlan
{
public:
    // The nodes as the processor lists them.
    explicit APRenderPlan(const QList<APBaseNode*>& nodes);

    const std::vector<APBufferSourceNode*>& deviceSources() const;

    // Processing thread: one period of the devices. Each device source moves as many blocks as
    // its device asked for since the last period, in the plan's order; every node hands its
    // block on by a direct call. No lock, allocation or log line.
    void runDevicePeriod() const;

private:
    std::vector<APBufferSourceNode*> m_deviceSources;
};
