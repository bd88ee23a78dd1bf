#pragma once

#include <QMetaObject>
#include <QThread>

#include "audio/graph/APBufferSourceNode.h"
#include "audio/graph/AudioProcessor.h"

namespace GraphTest {

// A processor on its own running "Audio Processor Thread", as the main window sets it up;
// stopped and cleared when the fixture ends.
class ProcessingThread
{
public:
    explicit ProcessingThread(float blockDuration)
        : processor(blockDuration)
    {
        worker.setObjectName(QStringLiteral("Audio Processor Thread"));
        processor.moveToThread(&worker);
        worker.start();
    }

    ~ProcessingThread()
    {
        processor.reset();
        worker.quit();
        worker.wait();
    }

    ProcessingThread(const ProcessingThread&) = delete;
    ProcessingThread& operator=(const ProcessingThread&) = delete;

    // The thread outlives the processor, which still looks at it when destroyed.
    QThread worker;
    AudioProcessor processor;
};

// What the device input callback does after each write.
inline void postTrigger(APBufferSourceNode* source)
{
    source->requestProcessing();
}

} // namespace GraphTest
