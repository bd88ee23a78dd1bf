#pragma once

#include <vector>

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <jack/types.h>

class AudioDevice;

// One stream of an AudioDevice on the program's JACK client: its ports and the buffers that
// turn JACK's periods into blocks of the device's length, so the device's callbacks see the
// same block sizes as on any other host. Created, attached to a connection and deleted by
// JackClient on the GUI thread. Exactly one thread clocks it at a time: JACK's process thread
// while it sits in a connection's slots, the GUI thread's silence timer while it does not.
class JackStream
{
public:
    enum class Kind
    {
        Input,
        Output,
        Duplex,
    };

    JackStream(AudioDevice* device, Kind kind, int sampleRate, int blockFrames);

    // JACK's process thread: copies one period in and out, and runs the device's callbacks at
    // every full block. Allocates, locks and logs nothing of its own.
    void process(jack_nframes_t frameCount);
    // The clock while no server runs the stream: one block of silence to the input callbacks.
    void feedSilence();

    bool hasInputs() const;
    bool hasOutputs() const;
    int inputCount() const;
    int outputCount() const;

    // Fixed at construction.
    AudioDevice* const device;
    const Kind kind;
    const int sampleRate;
    const int blockFrames;

    // Written by JackClient while the stream is in no slot (on the GUI thread, or on a worker
    // the GUI thread waits for); read by process().
    std::vector<jack_port_t*> inputPorts;
    std::vector<jack_port_t*> outputPorts;
    // The short names of those ports ("in_1", "monitor_1"), and the device's ports they are
    // connected to, full names, in channel order.
    QStringList inputPortNames;
    QStringList outputPortNames;
    QStringList sourcePorts;
    QStringList targetPorts;
    // GUI thread: the blocks of silence fed since JackClient's silence clock started.
    qint64 silentBlockCount = 0;

private:
    void runBlock();

    // Clocking thread only; sized at construction.
    int position = 0;
    std::vector<std::vector<float>> inputBlock;
    std::vector<std::vector<float>> outputBlock;
    std::vector<const float*> inputPointers;
    std::vector<float*> outputPointers;
    // The ports' buffers of the current cycle, looked up once per cycle.
    std::vector<const float*> portInputs;
    std::vector<float*> portOutputs;
};
