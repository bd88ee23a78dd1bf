#include "FifoWatch.h"

#include <chrono>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>

namespace {
constexpr auto kPollInterval = std::chrono::milliseconds(20);
}

namespace RavixTest {

FifoWatch::FifoWatch(const QString& path)
    : m_path(path)
{
    const QByteArray name = QFile::encodeName(path);
    m_isValid = ::mkfifo(name.constData(), 0600) == 0;
    if (!m_isValid) {
        return;
    }
    m_thread = std::thread([this, name]() {
        while (!m_stop.load()) {
            // Without a reader a non-blocking open for writing fails with ENXIO; with one
            // waiting it succeeds and lets that reader's open() return.
            const int fd = ::open(name.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                m_wasOpened.store(true);
                ::close(fd);
            }
            std::this_thread::sleep_for(kPollInterval);
        }
    });
}

FifoWatch::~FifoWatch()
{
    m_stop.store(true);
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

bool FifoWatch::isValid() const
{
    return m_isValid;
}

bool FifoWatch::wasOpened() const
{
    return m_wasOpened.load();
}

} // namespace RavixTest
