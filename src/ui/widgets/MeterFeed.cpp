#include "ui/widgets/MeterFeed.h"

#include <atomic>
#include <chrono>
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

// How long collected blocks may wait for the GUI thread to come round by itself before the
// processing thread wakes it: under a block of the usual buffer (50 ms), so that a meter is
// at most about a block late, and long enough that the input's pass and the source clock's
// pass of one block share a delivery.
constexpr std::chrono::milliseconds kLongestWait{40};

// The blocks waiting for the GUI thread. A thread running an event loop of its own (the
// processing thread) collects the blocks of its passes; the GUI thread takes the whole list
// whenever its loop comes round anyway (a station's encoded data, its timers, input), and
// the processing thread posts one delivery, when its loop is about to wait, only for blocks
// that have waited about a block by then. Each wake-up of the GUI thread costs more than the
// meters' work in a virtual machine, and a live station wakes it for its encoded data every
// block already. Other threads post at their first block.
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
            if (m_blocks.empty()) {
                m_firstWaitingSince = std::chrono::steady_clock::now();
            }
            m_blocks.push_back(std::move(block));
            m_hasBlocks.store(true, std::memory_order_release);
            isPostDue = !isCollected || m_blocks.size() >= kMostBlocksCollected;
        }
        if (isPostDue) {
            post();
        }
    }

    // Posts the delivery unless one is pending, nothing waits, or (for the processing thread
    // going idle) the waiting blocks are younger than kLongestWait.
    void post(bool isOnlyWhenWaitedLong = false)
    {
        QCoreApplication* application = QCoreApplication::instance();
        {
            const std::lock_guard<RealtimeMutex> lock(m_mutex);
            if (application == nullptr || m_isDeliveryPosted || m_blocks.empty()) {
                return;
            }
            if (isOnlyWhenWaitedLong && std::chrono::steady_clock::now() - m_firstWaitingSince < kLongestWait) {
                return;
            }
            m_isDeliveryPosted = true;
        }
        // The application outlives the graph and its sinks, so it can take the call.
        QMetaObject::invokeMethod(application, [this] { deliver(); }, Qt::QueuedConnection);
    }

    // Lets the GUI thread take the waiting blocks each time its loop comes round: Qt's
    // dispatchers announce that once per pass of processEvents, after a waiting pass's
    // events. GUI thread.
    void takeWhenTheGuiThreadComesRound()
    {
        QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
        if (dispatcher == nullptr || dispatcher == m_hookedDispatcher
            || QThread::currentThread() != QCoreApplication::instance()->thread()) {
            return;
        }
        // A new application (or dispatcher) in the same process is hooked again.
        m_hookedDispatcher = dispatcher;
        QObject::connect(
            dispatcher, &QAbstractEventDispatcher::awake, dispatcher,
            [this] {
                if (m_hasBlocks.load(std::memory_order_acquire)) {
                    deliver();
                }
            },
            Qt::DirectConnection);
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
                QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, dispatcher,
                                 [this] { post(true); }, Qt::DirectConnection);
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
            m_hasBlocks.store(false, std::memory_order_relaxed);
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
    std::chrono::steady_clock::time_point m_firstWaitingSince;
    bool m_isDeliveryPosted = false;
    // Read without the mutex by the GUI thread each time its loop comes round.
    std::atomic<bool> m_hasBlocks{false};
    QPointer<QAbstractEventDispatcher> m_hookedDispatcher; // GUI thread only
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
    pending().takeWhenTheGuiThreadComesRound();
    // The slot runs on the sink's thread; the meter is only touched on the GUI thread.
    return QObject::connect(
        sink, &APSignalSinkNode::newAudioDataAvailableSignal, meter,
        [guarded = QPointer<VUMeterWidget>(meter)](const QByteArray& pcm, int channelCount, int frameCount) {
            pending().add({guarded, pcm, channelCount, frameCount});
        },
        Qt::DirectConnection);
}
