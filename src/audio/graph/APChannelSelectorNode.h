#pragma once

#include <utility>
#include <vector>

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

// Picks, reorders or repeats the channels of one non-interleaved stream: each output channel
// pointer is one of the source's, except that a channel repeated gets a copy of its own, since
// the nodes behind work in place per channel. Lives on the processing thread; the GUI thread
// replaces the mapping while blocks flow. While a refresh gives it an input that the mapping
// does not fit (a mux upstream switched to a mono source) it emits silence of its output's
// channel count instead.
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
    // The same for the node's own mapping, with an input too narrow for the output first.
    QString mismatch(int inputCount, int outputCount) const;
    // Processing thread, between blocks.
    void replaceMapping(const APChannelMapping& newMapping, const QString& caller);
    // Points every output channel at the input channel the mapping names, or all of them at
    // the silence when the mapping does not fit the input; the mismatch is recorded once when
    // it begins.
    void applyMappingToOutput(const QString& caller);

    // Processing thread; the connection writes it while no block flows.
    APChannelMapping channelMapping;
    bool isMismatched = false;
    std::vector<float> silence;
    // The output channels that repeat an input channel an earlier output already carries, as
    // (input index, output index), and the buffer each of them is copied into per block.
    // Sized between blocks, with the mapping.
    std::vector<std::pair<int, int>> repeatedChannels;
    std::vector<std::vector<float>> repeatBuffers;
};
