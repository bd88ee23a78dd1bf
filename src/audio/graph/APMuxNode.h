#pragma once

#include <array>
#include <atomic>
#include <vector>

#include "audio/graph/APBaseNode.h"

// Passes on the blocks of one selected input, or silence in 'no input' mode, and can fix the
// output at one or two channels, mixing a stereo input down or doubling a mono one. Lives on
// the processing thread, owned by the AudioProcessor; the GUI thread switches the input while
// blocks flow. Inputs carry one or two channels in blocks of one common size.
class APMuxNode : public APBaseNode
{
    Q_OBJECT

public:
    explicit APMuxNode(int inputCount);
    ~APMuxNode() override;

    ErrorCode connectSrcNode(APBaseNode* srcNode, int srcPortNum, int dstPortNum) override;
    void updateAudioChannelPointers() override;
    // Sets output port 0 from the current selection; processing thread, between blocks.
    void applySelectedInputToOutput();
    int getSelectedInput() const;
    // 1 or 2 fixes the output's channel count, below 1 the output follows the selected input;
    // above 2 is refused. Any thread; shows at the next selection, refresh or connection.
    void setOutputChannelCount(int channelCount);
    // Only the selected input's blocks are read; in 'no input' mode none.
    bool readsBlocksOn(int inputPortNum) const override;

public slots:
    void inSlot(APBaseNode* srcNode, int srcPortNum) override;
    // Selects input portNum, or 'no input' mode with -1. From any thread, it runs between two
    // blocks; a refused selection keeps the state and is only recorded.
    void setSelectedInput(int portNum);

private:
    void selectInput(int portNum, const QString& caller);
    // While the selected input's source is idle, the lowest other connected input clocks a
    // block of silence for each of its own, as in 'no input' mode, so a monitor listening to a
    // stopped deck keeps hearing silence.
    int silenceClockInput() const;
    bool isSelectedInputIdle() const;
    void emitSilence();
    void refreshDownstream();

    // Written by any thread, read between blocks.
    std::atomic<int> outputChannelCount{0};

    // Processing thread, between blocks; the connection writes them while no block flows.
    int selectedInput = 0;
    int firstConnectedInput = -1;
    bool converting = false;
    bool noInputMode = false;
    // The output carries silence in place of the idle selected input.
    bool isSilencing = false;
    // Output channels 1 and 2 while converting or in 'no input' mode; sized to one block by
    // the first connection.
    std::array<std::vector<float>, 2> outputBuffers;
};
