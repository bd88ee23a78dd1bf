#include "platform/ThreadWake.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include <QDebug>
#include <QEvent>
#include <QSocketNotifier>

#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

// A wake at once adds to an eventfd, a delayed one sets the deadline of a timerfd; the reader
// takes the count or the expiry, so any number of wakes before a read make one run, and a wake
// that comes while the reader looks may leave it nothing to read, when the handler runs all
// the same. The wake at once is the one a device callback makes at every block: a timerfd
// armed a nanosecond ahead cost that thread the timer interrupt as well, which expired as soon
// as the kernel let go of the timer's lock, and with it the wake-up of the reader. Each
// channel's notifier is handled through event() rather than its activated signal, so a wake
// costs no signal dispatch on the woken thread.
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
        // Taking the count first: a wake that comes while the handler runs brings another run.
        while (::read(static_cast<int>(socket()), &count, sizeof(count)) < 0 && errno == EINTR) {
        }
        (*handler)();
        return true;
    }

private:
    const std::function<void()>* handler;
};

namespace {

int openChannel(int descriptor, const char* what)
{
    if (descriptor < 0) {
        qCritical().noquote() << QStringLiteral("No wake-up channel for a thread (%1): %2")
                                     .arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
    }
    return descriptor;
}

} // namespace

ThreadWake::ThreadWake(std::function<void()> handler)
    : m_wakeDescriptor(openChannel(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC), "eventfd"))
    , m_timerDescriptor(openChannel(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC), "timerfd"))
    , m_handler(std::move(handler))
{
}

ThreadWake::~ThreadWake()
{
    detach();
    for (int descriptor : {m_wakeDescriptor, m_timerDescriptor}) {
        if (descriptor >= 0) {
            ::close(descriptor);
        }
    }
}

bool ThreadWake::wake()
{
    if (m_isDelayPending.load(std::memory_order_relaxed) && m_isDelayPending.exchange(false)) {
        setDeadline(0);
    }
    if (m_wakeDescriptor < 0) {
        return false;
    }
    const std::uint64_t one = 1;
    ssize_t written = 0;
    do {
        written = ::write(m_wakeDescriptor, &one, sizeof(one));
    } while (written < 0 && errno == EINTR);
    return written == static_cast<ssize_t>(sizeof(one));
}

bool ThreadWake::wakeAfter(int milliseconds)
{
    const bool isDelayed = milliseconds > 0;
    m_isDelayPending.store(isDelayed);
    return setDeadline(isDelayed ? static_cast<long long>(milliseconds) * 1000000LL : 0);
}

bool ThreadWake::setDeadline(long long nanoseconds)
{
    if (m_timerDescriptor < 0) {
        return false;
    }
    itimerspec deadline{};
    deadline.it_value.tv_sec = static_cast<time_t>(nanoseconds / 1000000000LL);
    deadline.it_value.tv_nsec = static_cast<long>(nanoseconds % 1000000000LL);
    return ::timerfd_settime(m_timerDescriptor, 0, &deadline, nullptr) == 0;
}

void ThreadWake::attachToCurrentThread()
{
    detach();
    if (m_wakeDescriptor >= 0) {
        m_wakeNotifier = new Notifier(m_wakeDescriptor, &m_handler);
    }
    if (m_timerDescriptor >= 0) {
        m_timerNotifier = new Notifier(m_timerDescriptor, &m_handler);
    }
}

void ThreadWake::detach()
{
    delete m_wakeNotifier;
    m_wakeNotifier = nullptr;
    delete m_timerNotifier;
    m_timerNotifier = nullptr;
}

bool ThreadWake::isAttached() const
{
    return m_wakeNotifier != nullptr || m_timerNotifier != nullptr;
}
