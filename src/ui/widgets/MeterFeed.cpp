#include "ui/widgets/MeterFeed.h"

#include <mutex>
#include <utility>
#include <vector>

#include <QAbstractEventDispatcher>
#include <QByteArray>
#include <QCoreApplication>
#include <QPointer>
#include <QThread>

#include "audio/graph/APSignalSinkNode.h"
#include "core/RealtimeMutex.h"
#include "ui/widgets/VUMeterWidget.h"

namespace {

struct Block {
    QPointer<VUMeterWidget> meter;
    QByteArray pcm;
    int channelCount = 0;
    int frameCount = 0;
};

// So many blocks are about six passes of a station graph: a thread whose loop never comes
// to wait (an event dispatcher that announces only real waits, on a thread that always has
// work) still hands them on, and the list stays small.
constexpr std::size_t kMostBlocksCollected = 64;

// The blocks waiting for the GUI thread. A thread running an event loop of its own (the
// processing thread) collects the blocks of a pass through its queued calls and timers and
// posts the one delivery when its loop is about to wait again; the GUI thread takes the whole
// list. Other threads post at their first block.
class Pending
{
public:
    void add(Block block)
    {
        // Once the application has ended no meter takes a block.
        if (QCoreApplication::instance() == nullptr) {
            return;
        }
        const bool isCollected = collectsOnThisThread();
        bool isPostDue = false;
        {
            const std::lock_guard<RealtimeMutex> lock(m_mutex);
            m_blocks.push_back(std::move(block));
            isPostDue = !isCollected || m_blocks.size() >= kMostBlocksCollected;
        }
        if (isPostDue) {
            post();
        }
    }

    // Posts the delivery unless one is pending or nothing waits.
    void post()
    {
        QCoreApplication* application = QCoreApplication::instance();
        {
            const std::lock_guard<RealtimeMutex> lock(m_mutex);
            if (application == nullptr || m_isDeliveryPosted || m_blocks.empty()) {
                return;
            }
            m_isDeliveryPosted = true;
        }
        // The application outlives the graph and its sinks, so it can take the call.
        QMetaObject::invokeMethod(application, [this] { deliver(); }, Qt::QueuedConnection);
    }

private:
    // Whether the calling thread posts when its loop goes idle; hooks the loop on first use.
    // The GUI thread's own blocks are posted at once: it may be driven by processEvents
    // calls, which do not wait. So are those of a thread that has an event dispatcher but
    // runs no loop on it (a QThread with a run() of its own): nothing would announce a wait.
    bool collectsOnThisThread()
    {
        thread_local int state = 0; // 0 not decided, 1 collects, 2 posts at once
        if (state == 0) {
            QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
            const bool isGuiThread = QThread::currentThread() == QCoreApplication::instance()->thread();
            state = 2;
            if (dispatcher != nullptr && !isGuiThread) {
                QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, dispatcher, [this] { post(); },
                                 Qt::DirectConnection);
                state = 1;
            }
        }
        return state == 1 && QThread::currentThread()->loopLevel() > 0;
    }

    void deliver()
    {
        std::vector<Block> blocks;
        {
            const std::lock_guard<RealtimeMutex> lock(m_mutex);
            blocks.swap(m_blocks);
            m_isDeliveryPosted = false;
        }
        // A meter's slot may open a nested event loop that delivers again: this call works
        // on its own list.
        for (Block& block : blocks) {
            if (!block.meter.isNull()) {
                block.meter->updateVUMeterSlot(block.pcm, block.channelCount, block.frameCount);
            }
        }
        // The storage goes back while no new blocks wait, so that the next ones need no
        // allocation on the processing thread.
        blocks.clear();
        const std::lock_guard<RealtimeMutex> lock(m_mutex);
        if (m_blocks.empty()) {
            m_blocks.swap(blocks);
        }
    }

    RealtimeMutex m_mutex;
    std::vector<Block> m_blocks;
    bool m_isDeliveryPosted = false;
};

// Lives as long as the process: a delivery may still be queued when everything else ends.
Pending& pending()
{
    static auto* const instance = new Pending;
    return *instance;
}

} // namespace

QMetaObject::Connection MeterFeed::connect(APSignalSinkNode* sink, VUMeterWidget* meter)
{
    if (sink == nullptr || meter == nullptr || QCoreApplication::instance() == nullptr) {
        return {};
    }
    // The slot runs on the sink's thread; the meter is only touched on the GUI thread.
    return QObject::connect(
        sink, &APSignalSinkNode::newAudioDataAvailableSignal, meter,
        [guarded = QPointer<VUMeterWidget>(meter)](const QByteArray& pcm, int channelCount, int frameCount) {
            pending().add({guarded, pcm, channelCount, frameCount});
        },
        Qt::DirectConnection);
}
