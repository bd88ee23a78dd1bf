#include "audio/devices/APFileSinkNode.h"

#include <QDebug>

APFileSinkNode::APFileSinkNode(const QString& path)
    : filePath(path)
{
    setPortCounts(1, 0);
    qDebug().noquote() << "New APFileSinkNode:" << filePath;
}

APFileSinkNode::~APFileSinkNode()
{
    qDebug() << "Delete APFileSinkNode";
    waitWhileBusy();
}

APBaseNode::ErrorCode APFileSinkNode::connectSrcNode(APBaseNode* srcNode, int srcPortNum, int dstPortNum)
{
    const ErrorCode result = acceptSource(srcNode, srcPortNum, dstPortNum, ChannelFormat::Any);
    if (result == NoError) {
        nodeParams.outputSampleRate = nodeParams.inputSampleRate;
        nodeParams.outputFrameCount = nodeParams.inputFrameCount;
    }
    return result;
}

void APFileSinkNode::inSlot(APBaseNode* srcNode, int srcPortNum)
{
    const BusyScope busyScope(this);
    acceptedInput(srcNode, srcPortNum);
}
