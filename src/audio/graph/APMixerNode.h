#pragma once

#include <atomic>
#include <vector>

#include "audio/graph/APBaseNode.h"
#include "core/RingBuffer.h"

// Sums several streams into one, each input with its own gain, balance, mute and active
// state, then a master gain and balance. Inputs deliver at their own moments: every block is
// parked in per-channel rings of its input, and a block is mixed once every active input has
// one waiting; an input whose source is idle is silence and not waited for. Level changes are
// ramped over one block so a fader moved on air never clicks. Lives on the processing thread,
// owned by the AudioProcessor; the setters run on any thread.
class APMixerNode : public APBaseNode
{
    Q_OBJECT

public:
    // Mono gives one output channel; Stereo, and any value but Mono, gives two.
    enum class OutputChannelMode : int {
        Mono = 1,
        Stereo = 2,
    };

    APMixerNode(int inputCount, OutputChannelMode outputChannelMode);
    ~APMixerNode() override;

    void updateAudioChannelPointers() override;
    bool readsInputOnly() const override;
    // Takes mono and stereo non-interleaved sources. All sources must deliver the frame count
    // and sample rate of the first one: the rings, the output and the work buffer are sized
    // from it.
    ErrorCode connectSrcNode(APBaseNode* srcNode, int srcPortNum, int dstPortNum) override;

    OutputChannelMode getOutputChannelMode() const;

    // The values the setters stored last, for readers such as the mixer's controls; any
    // thread. A port that does not exist reads as inactive, muted and 0.0.
    bool isInputActive(int portNum) const;
    bool isInputMuted(int portNum) const;
    double getLinearInputGain(int portNum) const;
    double getLinearMasterGain() const;

public slots:
    void inSlot(APBaseNode* srcNode, int srcPortNum) override;

    // An inactive input is neither waited for nor fed: a block it is handed is dropped. What it
    // had parked before is mixed with the next blocks all the same, so switching an input off
    // and on again never discards audio that arrived while it was active.
    void setInputActive(bool active, int portNum);
    void setInputMuteState(bool muteState, int portNum);
    void setLinearInputGain(double linearGain, int portNum);
    void setLogInputGain(double logGain, int portNum);
    // -1 left .. +1 right.
    void setInputBalance(float balance, int portNum);
    void setLinearMasterGain(double linearGain);
    void setLogMasterGain(double logGain);
    void setMasterBalance(float balance);

private:
    // The values one mixed block ramps to, read once at its start. The same values are
    // committed as the next block's starting point, so a setter landing mid-block never
    // makes a ramp start from a value that was never heard.
    struct InputSnapshot {
        bool isMixed = false;
        double gain = 1.0;
        double balance = 0.0;
        double panLeft = 1.0;
        double panRight = 1.0;
        float muteFactor = 1.0f;
    };

    // Between blocks: the channels of the input that take part, after a refresh may have
    // changed them; a source of more than two channels takes no part.
    void takeChannelCount(size_t input, const QString& caller);
    void recordTooManyChannels(const QString& caller);
    bool isValidInput(int portNum) const;
    void recordMissingInput(const QString& caller, int portNum);
    // Marks the inputs that take part in the next block: connected, with channels and a whole
    // block parked. False when no active input takes part, or when an active one whose source
    // is not idle has no whole block parked yet.
    bool takeReadyInputs();
    void mixBlock();
    void mixInput(size_t input, const InputSnapshot& values, int frameCount);
    // mixInput for a channel of an input whose levels did not change since the last block.
    void mixSteadyChannel(float* block, size_t c, size_t channelCount, int frameCount, float mute, float balanceNow,
                          float g, float left, float right, bool isCentred);
    void applyMaster(double masterGainNow, float masterBalanceNow, int frameCount);

    // Set up at connection while no block flows; written and read on the processing thread
    // (each ring locks itself).
    std::vector<std::vector<RingBuffer>> rings;
    // Processing thread; the connection and the refresh set it between blocks: how many of
    // an input's rings its blocks fill.
    std::vector<int> mixedChannels;

    // Written by the setters on any thread, read by the mixing loop: whole values, relaxed.
    std::vector<std::atomic<bool>> active;
    std::vector<std::atomic<double>> gain;
    std::vector<std::atomic<double>> balance;
    std::vector<std::atomic<double>> panLeft;
    std::vector<std::atomic<double>> panRight;
    std::vector<std::atomic<float>> muteFactor;
    std::atomic<double> masterGain{1.0};
    std::atomic<float> masterBalance{0.0f};

    // Processing thread only: where the ramps of the next mixed block start.
    std::vector<float> prevGain;
    std::vector<double> prevBalance;
    std::vector<double> prevPanLeft;
    std::vector<double> prevPanRight;
    std::vector<float> prevMuteFactor;
    double prevMasterGain = 1.0;
    float prevMasterBalance = 0.0f;
    std::vector<InputSnapshot> snapshots;

    // Sized at the first connection: the work buffer and the output channels.
    std::vector<float> scratch;
    std::vector<std::vector<float>> outputBuffers;

    // Written by the connections, between two blocks: the format every source must match.
    bool hasSourceFormat = false;
    int sourceFormatFrameCount = 0;
    int sourceFormatSampleRate = 0;

    OutputChannelMode outputChannelMode;
};
