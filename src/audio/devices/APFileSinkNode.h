#pragma once

#include <QString>

#include "audio/graph/APBaseNode.h"

// The graph sink that writes the blocks it receives to a raw file. One input, no output.
// Until it is built it accepts blocks and writes nothing. Lives on the processing thread,
// owned by the AudioProcessor.
class APFileSinkNode : public APBaseNode
{
    Q_OBJECT

public:
    explicit APFileSinkNode(const QString& filePath);
    ~APFileSinkNode() override;

    ErrorCode connectSrcNode(APBaseNode* srcNode, int srcPortNum, int dstPortNum) override;

public slots:
    void inSlot(APBaseNode* srcNode, int srcPortNum) override;

private:
    QString filePath;
};
