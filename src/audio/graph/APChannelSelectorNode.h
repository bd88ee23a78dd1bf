#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

#include "audio/graph/APBaseNode.h"

// One source-to-output channel pair, both counted from 1: output channel outputChannel
// carries channel inputChannel.
struct ChannelPair {
    int inputChannel = 0;
    int outputChannel = 0;

    bool operator==(const ChannelPair& other) const
    {
        return inputChannel == other.inputChannel && outputChannel == other.outputChannel;
    }
    bool operator!=(const ChannelPair& other) const { return !(*this == other); }
};

// The ordered pairs of a channel selector, or of the monitor's device channels.
using APChannelMapping = QList<ChannelPair>;

Q_DECLARE_METATYPE(ChannelPair)

// Picks, reorders or repeats the channels of one non-interleaved stream without copying a
// sample: each output channel pointer is one of the source's. Lives on the processing
// thread; the GUI thread replaces the mapping while blocks flow.
class APChannelSelectorNode : public APBaseNode
{
    Q_OBJECT

public:
    explicit APChannelSelectorNode(APChannelMapping channelMapping);
    ~APChannelSelectorNode() override;

    ErrorCode connectSrcNode(APBaseNode* srcNode, int srcPortNum, int dstPortNum) override;
    void updateAudioChannelPointers() override;
    APChannelMapping getChannelMapping() const;

public slots:
    void inSlot(APBaseNode* srcNode, int srcPortNum) override;
    // Takes a new mapping for the channels the output already has; from any thread, it runs
    // between two blocks. Failures are only recorded.
    void updateChannelMapping(APChannelMapping channelMapping);

private:
    // The reason a mapping cannot serve an input of inputCount channels and an output of
    // outputCount channels, empty when it can.
    static QString mappingError(const APChannelMapping& mapping, int inputCount, int outputCount);
    // Processing thread, between blocks.
    void replaceMapping(const APChannelMapping& newMapping, const QString& caller);
    void applyMappingToOutput();

    // Processing thread; the connection writes it while no block flows.
    APChannelMapping channelMapping;
};
