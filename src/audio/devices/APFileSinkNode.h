#pragma once

#include <QFile>
#include <QString>

#include "audio/graph/APBaseNode.h"

// Terminal graph node that appends every block it receives to a file as raw interleaved
// 32-bit floats in the machine's byte order, without a header. One interleaved input, no
// output. Lives on the processing thread, owned by the AudioProcessor; the file is opened
// when the source is connected and closed by the destructor.
class APFileSinkNode : public APBaseNode
{
    Q_OBJECT

public:
    explicit APFileSinkNode(const QString& filePath);
    ~APFileSinkNode() override;

    void updateAudioChannelPointers() override;
    // Opens (and empties) the file first, so a refused connection still leaves it empty.
    ErrorCode connectSrcNode(APBaseNode* srcNode, int srcPortNum, int dstPortNum) override;

public slots:
    void inSlot(APBaseNode* srcNode, int srcPortNum) override;

private:
    // Fixed at construction.
    const QString filePath;

    // Opened by connectSrcNode between two blocks, then written only by
    // inSlot on the processing thread.
    QFile file;
    // Processing thread only: a failing disk is reported once, not on every block.
    bool isWriteFailing = false;
};
