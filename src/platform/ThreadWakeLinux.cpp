#include "platform/ThreadWake.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include <QDebug>
#include <QEvent>
#include <QSocketNotifier>

#include <sys/timerfd.h>
#include <unistd.h>

// A timerfd: a wake sets its deadline (a nanosecond from now for an immediate one) and the
// reader takes the expiry, so any number of wakes before a read make one run; a wake set while
// the reader looks may leave it nothing to read, and the handler runs all the same. Its
// notifier is handled through event() rather than its activated signal, so a wake costs no
// signal dispatch on the woken thread.
class ThreadWake::Notifier : public QSocketNotifier
{
public:
    Notifier(int descriptor, const std::function<void()>* handler)
        : QSocketNotifier(descriptor, QSocketNotifier::Read)
        , handler(handler)
    {
    }

protected:
    bool event(QEvent* event) override
    {
        if (event->type() != QEvent::SockAct) {
            return QSocketNotifier::event(event);
        }
        std::uint64_t count = 0;
        // Taking the expiry first: a wake that comes while the handler runs brings another run.
        while (::read(static_cast<int>(socket()), &count, sizeof(count)) < 0 && errno == EINTR) {
        }
        (*handler)();
        return true;
    }

private:
    const std::function<void()>* handler;
};

ThreadWake::ThreadWake(std::function<void()> handler)
    : m_descriptor(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC))
    , m_handler(std::move(handler))
{
    if (m_descriptor < 0) {
        qCritical().noquote() << QStringLiteral("No wake-up channel for a thread: %1")
                                     .arg(QString::fromLocal8Bit(std::strerror(errno)));
    }
}

ThreadWake::~ThreadWake()
{
    delete m_notifier;
    if (m_descriptor >= 0) {
        ::close(m_descriptor);
    }
}

bool ThreadWake::wake()
{
    return setDeadline(1);
}

bool ThreadWake::wakeAfter(int milliseconds)
{
    return setDeadline(milliseconds > 0 ? static_cast<long long>(milliseconds) * 1000000LL : 0);
}

bool ThreadWake::setDeadline(long long nanoseconds)
{
    if (m_descriptor < 0) {
        return false;
    }
    itimerspec deadline{};
    deadline.it_value.tv_sec = static_cast<time_t>(nanoseconds / 1000000000LL);
    deadline.it_value.tv_nsec = static_cast<long>(nanoseconds % 1000000000LL);
    return ::timerfd_settime(m_descriptor, 0, &deadline, nullptr) == 0;
}

void ThreadWake::attachToCurrentThread()
{
    detach();
    if (m_descriptor >= 0) {
        m_notifier = new Notifier(m_descriptor, &m_handler);
    }
}

void ThreadWake::detach()
{
    delete m_notifier;
    m_notifier = nullptr;
}

bool ThreadWake::isAttached() const
{
    return m_notifier != nullptr;
}
