#include "audio/devices/APFileSourceNode.h"

#include <QDebug>

APFileSourceNode::APFileSourceNode(int sampleRate, int channelCount, float blockDuration)
{
    setPortCounts(0, 1);
    const int frameCount = sourceFrameCount(sampleRate, blockDuration);
    nodeParams.blockDuration = blockDuration;
    nodeParams.inputSampleRate = sampleRate;
    nodeParams.outputSampleRate = sampleRate;
    nodeParams.inputFrameCount = frameCount;
    nodeParams.outputFrameCount = frameCount;

    OutputPort& out = outputPorts[0];
    out.channelCount = channelCount;
    out.interleaved = false;
    channelBuffers.assign(static_cast<size_t>(qMax(channelCount, 0)),
                          std::vector<float>(static_cast<size_t>(qMax(frameCount, 0)), 0.0f));
    for (std::vector<float>& buffer : channelBuffers) {
        out.channelPointers.push_back(buffer.data());
    }
    qDebug().noquote() << QStringLiteral("New APFileSourceNode with %1 output frames, %2 Hz, %3 ch")
                              .arg(frameCount)
                              .arg(sampleRate)
                              .arg(channelCount);
}

APFileSourceNode::~APFileSourceNode()
{
    qDebug() << "Delete APFileSourceNode";
    waitWhileBusy();
}
