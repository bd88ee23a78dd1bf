#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <QTest>
#include <QThread>
#include <QTimer>
#include <QEventLoop>

#include "ManualClock.h"
#include "RavixTest.h"
#include "audio/graph/APSignalSinkNode.h"
#include "ui/widgets/MeterFeed.h"
#include "ui/widgets/VUMeterWidget.h"

namespace {

constexpr int kFrames = 480;

// A stereo block at the level, both channels.
QByteArray level(float dB)
{
    const float amplitude = std::pow(10.0F, dB / 20.0F);
    QByteArray bytes(2 * kFrames * 4, Qt::Uninitialized);
    auto* data = reinterpret_cast<float*>(bytes.data());
    for (int i = 0; i < 2 * kFrames; ++i) {
        data[i] = amplitude;
    }
    return bytes;
}

// Counts the queued calls the application object receives; ends the loop it is given at the
// first, once that call has run.
class CallCounter : public QObject
{
public:
    int count = 0;
    QEventLoop* loopToEnd = nullptr;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == QCoreApplication::instance() && event->type() == QEvent::MetaCall) {
            ++count;
            if (loopToEnd != nullptr) {
                loopToEnd->quit();
            }
        }
        return false;
    }

    // Leaves the GUI thread waiting in an event loop, as a window with nothing to do, until
    // the first queued call (five seconds at most).
    void waitIdleForACall()
    {
        QEventLoop loop;
        loopToEnd = &loop;
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        loop.exec();
        loopToEnd = nullptr;
    }
};

// Sinks and the meters they feed, on a stepped clock past the first display interval.
struct Rig {
    ManualClock clock;
    std::vector<std::unique_ptr<APSignalSinkNode>> sinks;
    std::vector<std::unique_ptr<VUMeterWidget>> meters;

    explicit Rig(int count)
    {
        for (int i = 0; i < count; ++i) {
            sinks.push_back(std::make_unique<APSignalSinkNode>());
            meters.push_back(std::make_unique<VUMeterWidget>());
            meters.back()->setClock(&clock);
        }
        clock.advance(50);
    }

    // One block per sink at its level, emitted on a thread of their own as the processing
    // thread does.
    void emitBlocks(const std::vector<float>& levels)
    {
        std::thread processing([&] {
            for (size_t i = 0; i < levels.size(); ++i) {
                emit sinks[i]->newAudioDataAvailableSignal(level(levels[i]), 2, kFrames);
            }
        });
        processing.join();
    }
};

// A thread running an event loop, as the processing thread does, and work posted to it.
// Ends even when a check fails.
class LoopThread
{
public:
    LoopThread()
    {
        m_context.moveToThread(&m_thread);
        m_thread.start();
    }
    ~LoopThread()
    {
        QMetaObject::invokeMethod(&m_context, [this] { delete m_ticker; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    void post(const std::function<void()>& work) { QMetaObject::invokeMethod(&m_context, work); }
    // Wakes the thread at the interval from now on, as the processing thread's clocks do.
    void tick(int intervalMs)
    {
        post([this, intervalMs] {
            m_ticker = new QTimer;
            m_ticker->start(intervalMs);
        });
    }

private:
    QObject m_context;
    QThread m_thread;
    QTimer* m_ticker = nullptr; // the thread's own
};

} // namespace

class MeterFeedTest : public QObject
{
    Q_OBJECT

private slots:
    void idleGuiThreadIsWokenOnceForAPass();
    void guiThreadThatComesRoundTakesTheBlocks();
    void goneMeterAndEndedConnectionGetNothing();
    void blocksFlowWhileMetersGoAndConnectionsChange();
    void metersComeAndGoWhileTheirSinkEmits();
    void threadWithoutALoopHandsBlocksOn();
    void longPassHandsBlocksOnBeforeItEnds();
};

// The processing thread runs a pass through several sinks while the GUI thread waits with
// nothing else to do: once the blocks have waited about a block, one call wakes it for all
// of them, the pass's slow start included.
void MeterFeedTest::idleGuiThreadIsWokenOnceForAPass()
{
    LoopThread processing;
    processing.tick(10);
    for (const float dB : {-6.0F, 0.0F}) {
        // New meters each time: the timers of meters that had blocks would wake the GUI thread.
        Rig rig(3);
        for (int i = 0; i < 3; ++i) {
            QVERIFY(MeterFeed::connect(rig.sinks[size_t(i)].get(), rig.meters[size_t(i)].get()));
        }
        CallCounter counter;
        qApp->installEventFilter(&counter);
        processing.post([&] {
            emit rig.sinks[0]->newAudioDataAvailableSignal(level(dB), 2, kFrames);
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            emit rig.sinks[1]->newAudioDataAvailableSignal(level(dB - 6.0F), 2, kFrames);
            emit rig.sinks[2]->newAudioDataAvailableSignal(level(dB - 14.0F), 2, kFrames);
        });
        counter.waitIdleForACall();
        qApp->removeEventFilter(&counter);
        QCOMPARE(counter.count, 1);
        QVERIFY(std::fabs(rig.meters[0]->levelPeakLeft() - dB) < 0.01);
        QVERIFY(std::fabs(rig.meters[1]->levelPeakRight() - (dB - 6.0F)) < 0.01);
        QVERIFY(std::fabs(rig.meters[2]->levelPeakLeft() - (dB - 14.0F)) < 0.01);
    }
}

// When the GUI thread's loop comes round for something else, it takes the waiting blocks
// without a call of their own. The processing thread posts for blocks that waited long, which
// a busy machine can make them do by pausing it: one pass in five must need no call.
void MeterFeedTest::guiThreadThatComesRoundTakesTheBlocks()
{
    Rig rig(2);
    for (int i = 0; i < 2; ++i) {
        QVERIFY(MeterFeed::connect(rig.sinks[size_t(i)].get(), rig.meters[size_t(i)].get()));
    }
    LoopThread processing;
    CallCounter counter;
    qApp->installEventFilter(&counter);
    int passesWithoutACall = 0;
    for (int pass = 0; pass < 5; ++pass) {
        // Rising levels: a meter falls back slowly.
        const auto dB = static_cast<float>(-30 + 6 * pass);
        const int callsBefore = counter.count;
        std::atomic<bool> isPassDone{false};
        processing.post([&] {
            emit rig.sinks[0]->newAudioDataAvailableSignal(level(dB), 2, kFrames);
            emit rig.sinks[1]->newAudioDataAvailableSignal(level(dB - 6.0F), 2, kFrames);
            isPassDone = true;
        });
        for (int i = 0; i < 500 && !isPassDone; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        QVERIFY(isPassDone);
        // Until the processing thread waits again, its loop may still post.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        QCoreApplication::processEvents();
        QVERIFY(std::fabs(rig.meters[0]->levelPeakLeft() - dB) < 0.01);
        QVERIFY(std::fabs(rig.meters[1]->levelPeakLeft() - (dB - 6.0F)) < 0.01);
        if (counter.count == callsBefore) {
            ++passesWithoutACall;
        }
        rig.clock.advance(50);
    }
    qApp->removeEventFilter(&counter);
    QVERIFY(passesWithoutACall > 0);
}

void MeterFeedTest::goneMeterAndEndedConnectionGetNothing()
{
    Rig rig(3);
    for (int i = 0; i < 3; ++i) {
        MeterFeed::connect(rig.sinks[size_t(i)].get(), rig.meters[size_t(i)].get());
    }
    // A block on its way when its meter goes is dropped; the others still arrive.
    rig.emitBlocks({-6.0F, -6.0F, -6.0F});
    rig.meters[1].reset();
    QCoreApplication::processEvents();
    QVERIFY(std::fabs(rig.meters[0]->levelPeakLeft() + 6.0) < 0.01);

    // A meter whose sink is gone, or whose connection was ended, hears nothing more.
    rig.sinks[0].reset();
    QVERIFY(MeterFeed::connect(rig.sinks[2].get(), rig.meters[0].get()));
    QVERIFY(MeterFeed::disconnect(rig.sinks[2].get(), rig.meters[0].get()));
    QVERIFY(!MeterFeed::disconnect(rig.sinks[2].get(), rig.meters[0].get()));
    rig.clock.advance(50);
    {
        std::thread processing([&] { emit rig.sinks[2]->newAudioDataAvailableSignal(level(0.0F), 2, kFrames); });
        processing.join();
    }
    QCoreApplication::processEvents();
    QVERIFY(std::fabs(rig.meters[0]->levelPeakLeft() + 6.0) < 0.01);
    QVERIFY(std::fabs(rig.meters[2]->levelPeakLeft()) < 0.01);
}

// Bursts from a processing thread while the GUI thread takes them, drops a meter, ends a
// connection and connects again, as a graph rebuild while live does.
void MeterFeedTest::blocksFlowWhileMetersGoAndConnectionsChange()
{
    Rig rig(3);
    for (int i = 0; i < 3; ++i) {
        MeterFeed::connect(rig.sinks[size_t(i)].get(), rig.meters[size_t(i)].get());
    }
    std::atomic<bool> isStopping{false};
    std::atomic<int> bursts{0};
    std::thread processing([&] {
        while (!isStopping) {
            for (const std::unique_ptr<APSignalSinkNode>& sink : rig.sinks) {
                emit sink->newAudioDataAvailableSignal(level(-6.0F), 2, kFrames);
            }
            ++bursts;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    for (int step = 0; step < 200; ++step) {
        QCoreApplication::processEvents();
        rig.clock.advance(50);
        if (step == 50) {
            rig.meters[1].reset();
        } else if (step % 20 == 0) {
            MeterFeed::disconnect(rig.sinks[1].get(), rig.meters[2].get());
            MeterFeed::connect(rig.sinks[1].get(), rig.meters[2].get());
        }
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    isStopping = true;
    processing.join();
    QCoreApplication::processEvents();
    QVERIFY(bursts > 10);
    // One more block each, in a new display interval: an emitting thread starved for longer
    // than a meter's no-data time (a loaded machine) lets the meters fall back meanwhile.
    rig.clock.advance(50);
    rig.emitBlocks({-6.0F, -6.0F, -6.0F});
    QCoreApplication::processEvents();
    QVERIFY(std::fabs(rig.meters[0]->levelPeakLeft() + 6.0) < 0.01);
    QVERIFY(std::fabs(rig.meters[2]->levelPeakLeft() + 6.0) < 0.01);
}

// A window closing or a deck's meter switching while the graph runs: meters are made, fed and
// destroyed, and switched between sinks, on the GUI thread while another thread emits on the
// sinks. Destroying a meter that was the context of the sink's connection made
// the emitting thread call freed memory within a few hundred rounds.
void MeterFeedTest::metersComeAndGoWhileTheirSinkEmits()
{
    Rig rig(2);
    std::atomic<bool> isStopping{false};
    std::thread processing([&] {
        const QByteArray block = level(-6.0F);
        while (!isStopping) {
            for (const std::unique_ptr<APSignalSinkNode>& sink : rig.sinks) {
                emit sink->newAudioDataAvailableSignal(block, 2, kFrames);
            }
            // Faster than the meters take blocks, the list of waiting blocks would only grow.
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
    });
    for (int round = 0; round < 3000; ++round) {
        auto meter = std::make_unique<VUMeterWidget>();
        meter->setClock(&rig.clock);
        APSignalSinkNode* sink = rig.sinks[size_t(round % 2)].get();
        MeterFeed::connect(sink, meter.get());
        if (round % 3 == 0) {
            MeterFeed::disconnect(sink, meter.get());
            MeterFeed::connect(rig.sinks[size_t((round + 1) % 2)].get(), meter.get());
        }
        if (round % 100 == 0) {
            QCoreApplication::processEvents();
        }
    }
    isStopping = true;
    processing.join();
    // The meters that stay are still fed.
    rig.clock.advance(50);
    MeterFeed::connect(rig.sinks[0].get(), rig.meters[0].get());
    rig.emitBlocks({-12.0F});
    QCoreApplication::processEvents();
    QVERIFY(std::fabs(rig.meters[0]->levelPeakLeft() + 12.0) < 0.01);
}

// A QThread with a run() of its own has an event dispatcher but never waits on it: its
// blocks must not wait for a loop that never comes.
void MeterFeedTest::threadWithoutALoopHandsBlocksOn()
{
    Rig rig(1);
    MeterFeed::connect(rig.sinks[0].get(), rig.meters[0].get());
    std::atomic<bool> isSeen{false};
    struct Worker : QThread {
        std::function<void()> work;
        void run() override { work(); }
    } worker;
    worker.work = [&] {
        emit rig.sinks[0]->newAudioDataAvailableSignal(level(-6.0F), 2, kFrames);
        // Stays in run() until the GUI thread has the block, five seconds at most.
        for (int i = 0; i < 500 && !isSeen; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    };
    worker.start();
    QTRY_VERIFY(std::fabs(rig.meters[0]->levelPeakLeft() + 6.0) < 0.01);
    isSeen = true;
    worker.wait();
}

// A pass that goes on and on (an overloaded processing thread whose loop never waits) still
// hands its blocks on to a GUI thread that waits for nothing else, before the pass ends.
void MeterFeedTest::longPassHandsBlocksOnBeforeItEnds()
{
    Rig rig(1);
    MeterFeed::connect(rig.sinks[0].get(), rig.meters[0].get());
    LoopThread processing;
    std::atomic<bool> isSeen{false};
    std::atomic<bool> isPassDone{false};
    processing.post([&] {
        for (int i = 0; i < 5000 && !isSeen; ++i) {
            emit rig.sinks[0]->newAudioDataAvailableSignal(level(-6.0F), 2, kFrames);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        isPassDone = true;
    });
    CallCounter counter;
    qApp->installEventFilter(&counter);
    counter.waitIdleForACall();
    qApp->removeEventFilter(&counter);
    QVERIFY(std::fabs(rig.meters[0]->levelPeakLeft() + 6.0) < 0.01);
    QVERIFY(!isPassDone);
    isSeen = true;
    QTRY_VERIFY(isPassDone);
}

RAVIX_TEST_MAIN(MeterFeedTest)
#include "MeterFeedTest.moc"
