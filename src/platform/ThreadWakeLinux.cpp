#include "platform/ThreadWake.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include <QDebug>
#include <QEvent>
#include <QSocketNotifier>

#include <sys/eventfd.h>
#include <unistd.h>

// An eventfd: the writer adds to a 64-bit counter and the reader takes it whole, so any number
// of wakes before a read make one run. Its notifier is handled through event() rather than its
// activated signal, so a wake costs no signal dispatch on the woken thread.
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

ThreadWake::ThreadWake(std::function<void()> handler)
    : m_descriptor(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
    , m_handler(std::move(handler))
{
    if (m_descriptor < 0) {
        qCritical().noquote() << QStringLiteral("No wake-up channel for the processing thread: %1")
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
    if (m_descriptor < 0) {
        return false;
    }
    const std::uint64_t one = 1;
    // A full counter (2^64 - 2 wakes nobody took) already wakes the reader.
    while (::write(m_descriptor, &one, sizeof(one)) < 0 && errno == EINTR) {
    }
    return true;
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
