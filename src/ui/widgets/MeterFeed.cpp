#include "ui/widgets/MeterFeed.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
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

// The meters a sink feeds. The GUI thread changes the list, the sink's thread reads it.
struct Route {
    RealtimeMutex mutex;
    std::vector<QPointer<VUMeterWidget>> meters;
};

class Pending;
Pending& pending();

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
    // One block of the sink for each meter it feeds. The sink's thread.
    void add(Route& route, const QByteArray& pcm, int channelCount, int frameCount)
    {
        // Once the application has ended no meter takes a block.
        if (QCoreApplication::instance() == nullptr) {
            return;
        }
        const bool isCollected = collectsOnThisThread();
        bool isPostDue = false;
        {
            const std::lock_guard<RealtimeMutex> routeLock(route.mutex);
            const std::lock_guard<RealtimeMutex> lock(m_mutex);
            const bool wasEmpty = m_blocks.empty();
            for (const QPointer<VUMeterWidget>& meter : route.meters) {
                if (!meter.isNull()) {
                    m_blocks.push_back({meter, pcm, channelCount, frameCount});
                }
            }
            if (m_blocks.empty()) {
                return;
            }
            if (wasEmpty) {
                m_firstWaitingSince = std::chrono::steady_clock::now();
            }
            m_hasBlocks.store(true, std::memory_order_release);
            isPostDue = !isCollected || m_blocks.size() >= kMostBlocksCollected;
        }
        if (isPostDue) {
            post();
        }
    }

    // Feeds the meter from the sink: its route gets the meter, and a sink seen for the first
    // time gets the connection that reads its route for as long as the sink lives. GUI thread.
    bool connect(APSignalSinkNode* sink, VUMeterWidget* meter)
    {
        std::shared_ptr<Route> route = routeOf(sink);
        if (route == nullptr) {
            route = std::make_shared<Route>();
            m_routes.emplace_back(sink, route);
            // Direct, so the block is taken on the sink's thread; the sink's own context
            // keeps the connection until the sink is destroyed on that thread.
            QObject::connect(
                sink, &APSignalSinkNode::newAudioDataAvailableSignal, sink,
                [route](const QByteArray& pcm, int channelCount, int frameCount) {
                    pending().add(*route, pcm, channelCount, frameCount);
                },
                Qt::DirectConnection);
        }
        const std::lock_guard<RealtimeMutex> lock(route->mutex);
        dropGoneMeters(*route);
        if (std::find(route->meters.cbegin(), route->meters.cend(), meter) == route->meters.cend()) {
            route->meters.emplace_back(meter);
        }
        return true;
    }

    // GUI thread.
    bool disconnect(APSignalSinkNode* sink, VUMeterWidget* meter)
    {
        const std::shared_ptr<Route> route = routeOf(sink);
        if (route == nullptr) {
            return false;
        }
        const std::lock_guard<RealtimeMutex> lock(route->mutex);
        dropGoneMeters(*route);
        const auto found = std::find(route->meters.cbegin(), route->meters.cend(), meter);
        if (found == route->meters.cend()) {
            return false;
        }
        route->meters.erase(found);
        return true;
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
    // The route of a living sink, or null; forgets the routes of sinks that are gone (their
    // connections went with them). GUI thread.
    std::shared_ptr<Route> routeOf(APSignalSinkNode* sink)
    {
        m_routes.erase(std::remove_if(m_routes.begin(), m_routes.end(),
                                      [](const auto& entry) { return entry.first.isNull(); }),
                       m_routes.end());
        for (const auto& [known, route] : m_routes) {
            if (known == sink) {
                return route;
            }
        }
        return nullptr;
    }

    // Under the route's mutex. GUI thread.
    static void dropGoneMeters(Route& route)
    {
        route.meters.erase(std::remove_if(route.meters.begin(), route.meters.end(),
                                          [](const QPointer<VUMeterWidget>& meter) { return meter.isNull(); }),
                           route.meters.end());
    }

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
    std::vector<std::pair<QPointer<APSignalSinkNode>, std::shared_ptr<Route>>> m_routes; // GUI thread only
};

// Lives as long as the process: a delivery may still be queued when everything else ends.
Pending& pending()
{
    static auto* const instance = new Pending;
    return *instance;
}

} // namespace

bool MeterFeed::connect(APSignalSinkNode* sink, VUMeterWidget* meter)
{
    if (sink == nullptr || meter == nullptr || QCoreApplication::instance() == nullptr) {
        return false;
    }
    pending().takeWhenTheGuiThreadComesRound();
    return pending().connect(sink, meter);
}

bool MeterFeed::disconnect(APSignalSinkNode* sink, VUMeterWidget* meter)
{
    if (sink == nullptr || meter == nullptr) {
        return false;
    }
    return pending().disconnect(sink, meter);
}
