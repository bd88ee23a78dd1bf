/*
 * Writes the sample blocks of one upstream node to a file. Connecting a source opens and truncates
 * the file, checks both ports and the channel format, and then leaves the linking to the base
 * class. After that each inSlot call writes one block straight from the source's buffer, without
 * conversion. The destructor waits for a running block before it closes the file.
 */
#include "audio/devices/APFileSinkNode.h"

#include <QDebug>

APFileSinkNode::APFileSinkNode(const QString& path)
    : filePath(path)
    , file(path)
{
    setPortCounts(1, 0);
    qDebug().noquote() << "New APFileSinkNode:" << filePath;
}

APFileSinkNode::~APFileSinkNode()
{
    qDebug() << "Delete APFileSinkNode";
    // A block still inside inSlot holds a BusyScope; closing before it ends would pull the file
    // away under its write.
    waitWhileBusy();
    file.close();
}

void APFileSinkNode::updateAudioChannelPointers()
{
    if (!connected) {
        setLastError(methodName(Q_FUNC_INFO) + QStringLiteral(": Node is not connected"), NotConnected,
                     LogLevel::Critical);
        return;
    }
    // Nothing lies downstream to pass the refresh on to.
    refreshInputPointers();
}

APBaseNode::ErrorCode APFileSinkNode::connectSrcNode(APBaseNode* srcNode, int srcPortNum, int dstPortNum)
{
    // QFile would warn about opening twice; a second connection fails like an unopenable file.
    if (file.isOpen() || !file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return FileOpenFailed;
    }
    if (dstPortNum < 0 || dstPortNum >= nodeParams.inputPortCount) {
        setLastError(methodName(Q_FUNC_INFO) + QStringLiteral(": Input port %1 does not exist").arg(dstPortNum),
                     PortNotFound, LogLevel::Critical);
        return PortNotFound;
    }
    // A null source takes the same path as a missing port: both end in PortNotFound.
    const OutputPort* out = srcNode ? srcNode->getOutputPort(srcPortNum) : nullptr;
    if (!out) {
        setLastError(methodName(Q_FUNC_INFO)
                         + QStringLiteral(": Could not get source port %1 from source node").arg(srcPortNum),
                     PortNotFound, LogLevel::Critical);
        return PortNotFound;
    }
    // inSlot writes from the first channel pointer only, so planar channels in separate buffers
    // would not be stored correctly.
    if (!out->interleaved) {
        setLastError(methodName(Q_FUNC_INFO) + QStringLiteral(": The source port must have interleaved channel format"),
                     WrongChannelFormat, LogLevel::Critical);
        return WrongChannelFormat;
    }

    // The checks above are the ones the base repeats; what remains is linking both ends.
    return acceptSource(srcNode, srcPortNum, dstPortNum, ChannelFormat::Interleaved);
}

void APFileSinkNode::inSlot(APBaseNode* srcNode, int srcPortNum)
{
    const BusyScope busyScope(this);
    const InputPort* in = acceptedInput(srcNode, srcPortNum);
    if (!in || in->channelPointers.empty()) {
        return;
    }
    // An interleaved port's first pointer addresses the whole block.
    const qint64 byteCount = qint64(nodeParams.inputFrameCount) * in->channelCount * qint64(sizeof(float));
    // For 1024 frames of 2 channels byteCount is 1024 * 2 * 4 = 8192; a short count and the -1 of
    // an error both count as failure below.
    const qint64 written = file.write(reinterpret_cast<const char*>(in->channelPointers.front()), byteCount);
    if (written != byteCount) {
        if (!isWriteFailing) {
            setLastError(methodName(Q_FUNC_INFO)
                             + QStringLiteral(": Writing to file %1 failed with error: %2").arg(filePath, file.errorString()),
                         FileWriteFailed, LogLevel::Warning);
        }
        isWriteFailing = true;
        return;
    }
    // A complete write arms the report again, so the next failure after a recovery is logged once
    // more.
    isWriteFailing = false;
}
