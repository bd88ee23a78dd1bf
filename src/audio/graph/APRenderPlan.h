#pragma once

#include <vector>

#include <QList>

class APBaseNode;
class APBufferSourceNode;

// The order in which one device period runs the graph: every node in topological order with
// the slots its inputs are fed from, and the device sources that start a period. Built on the
// GUI thread whenever the connections change and handed to the processing thread whole by the
// AudioProcessor, which frees it on the GUI thread once no period runs it. Never changes once
// built.
class APRenderPlan
{
public:
    // Input inputPort of a step's node is fed by output sourcePort of source.
    struct InputSlot {
        APBaseNode* source = nullptr;
        int sourcePort = 0;
        int inputPort = 0;
    };

    struct Step {
        APBaseNode* node = nullptr;
        std::vector<InputSlot> inputs;
    };

    // The nodes as the processor lists them; connections count only between listed nodes.
    explicit APRenderPlan(const QList<APBaseNode*>& nodes);

    // Every node before any node it feeds; among nodes free to go, the processor's order.
    const std::vector<Step>& steps() const;
    // False when a ring of connections kept its nodes out of the order; the plan then starts
    // no period from the sources behind the ring.
    bool isComplete() const;

    // Processing thread: one period of the devices. Each device source moves as many blocks as
    // its device asked for since the last period, in the plan's order; every node hands its
    // block on by a direct call. No lock, allocation or log line.
    void runDevicePeriod() const;

private:
    std::vector<Step> m_steps;
    std::vector<APBufferSourceNode*> m_deviceSources;
    bool m_isComplete = true;
};
