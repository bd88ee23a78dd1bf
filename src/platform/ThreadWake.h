#pragma once

#include <atomic>
#include <functional>

// Wakes one thread's Qt event loop from any thread, a real-time device callback among them,
// at once or after a delay, without allocating, locking or posting a Qt event: a wake only
// hands the kernel a count or a deadline to keep. Wakes that come before the loop looks merge
// into one run of the handler, which runs on the attached thread; a handler may also run once
// more than asked, so it looks for itself what there is to do. The build picks the one
// implementation for the system.
class ThreadWake
{
public:
    explicit ThreadWake(std::function<void()> handler);
    ~ThreadWake();

    ThreadWake(const ThreadWake&) = delete;
    ThreadWake& operator=(const ThreadWake&) = delete;

    // Any thread; never blocks. Replaces a delayed wake not yet due. False when the system
    // gave no wake-up channel.
    bool wake();
    // A wake in milliseconds, replacing the one set before; 0 or less cancels it. One thread
    // sets the delayed wakes of an object: a wake() from another thread at the same moment may
    // cancel the one just set, and the handler, which runs for that wake, sets it again.
    bool wakeAfter(int milliseconds);
    // On the thread that is to run the handler: attaches to its event loop, leaving any
    // earlier attachment. A thread that ends takes its loop with it, so a restarted thread
    // attaches again.
    void attachToCurrentThread();
    // On the attached thread, or once it has ended: no handler runs any more.
    void detach();
    // The attached thread: whether a handler would run there.
    bool isAttached() const;

private:
    class Notifier;

    bool setDeadline(long long nanoseconds);

    // Set at construction: one channel for the wakes at once, one for the delayed ones.
    int m_wakeDescriptor = -1;
    int m_timerDescriptor = -1;
    std::function<void()> m_handler;

    // Set by wakeAfter, taken by the wake that replaces it: a wake at once only reaches for the
    // delayed channel while a delayed wake may be pending.
    std::atomic<bool> m_isDelayPending{false};

    // The attached thread only.
    Notifier* m_wakeNotifier = nullptr;
    Notifier* m_timerNotifier = nullptr;
};
