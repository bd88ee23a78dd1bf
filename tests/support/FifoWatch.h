#pragma once

#include <atomic>
#include <thread>

#include <QString>

namespace RavixTest {

// A FIFO for the code under test, watched from a thread of its own: whenever a reader waits
// in open(), a writer opens and closes it at once, so the reader goes on with an end of file
// instead of waiting for ever, and wasOpened() tells that someone opened it at all.
class FifoWatch
{
public:
    explicit FifoWatch(const QString& path);
    ~FifoWatch();
    FifoWatch(const FifoWatch&) = delete;
    FifoWatch& operator=(const FifoWatch&) = delete;

    // False when the FIFO could not be made.
    bool isValid() const;
    bool wasOpened() const;

private:
    QString m_path;
    bool m_isValid = false;
    std::atomic_bool m_wasOpened{false};
    std::atomic_bool m_stop{false};
    std::thread m_thread;
};

} // namespace RavixTest
