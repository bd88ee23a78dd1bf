#pragma once

#include <functional>

class QSocketNotifier;

// Wakes one thread's Qt event loop from any thread, a real-time device callback among them,
// without allocating, locking or posting a Qt event: wake() only adds to a counter the kernel
// keeps. Wakes that come before the loop looks merge into one run of the handler, which runs
// on the attached thread. The build picks the one implementation for the system.
class ThreadWake
{
public:
    explicit ThreadWake(std::function<void()> handler);
    ~ThreadWake();

    ThreadWake(const ThreadWake&) = delete;
    ThreadWake& operator=(const ThreadWake&) = delete;

    // Any thread; never blocks. False when the system gave no wake-up channel at all.
    bool wake();
    // On the thread that is to run the handler: attaches to its event loop, leaving any
    // earlier attachment. A thread that ends takes its loop with it, so a restarted thread
    // attaches again.
    void attachToCurrentThread();
    // On the attached thread, or once it has ended: no handler runs any more.
    void detach();

private:
    class Notifier;

    // Set at construction.
    int m_descriptor = -1;
    std::function<void()> m_handler;

    // The attached thread only.
    Notifier* m_notifier = nullptr;
};
