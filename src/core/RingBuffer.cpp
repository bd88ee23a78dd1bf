#include "core/RingBuffer.h"

#include <chrono>
#include <cstring>
#include <new>

namespace {

// Caller holds dataMutex.
int availableLocked(const RingBuffer* rb)
{
    if (rb->readPosition == rb->writePosition) {
        return rb->full ? rb->size : 0;
    }
    if (rb->writePosition > rb->readPosition) {
        return static_cast<int>(rb->writePosition - rb->readPosition);
    }
    return rb->size - static_cast<int>(rb->readPosition - rb->writePosition);
}

int availableBytes(RingBuffer* rb)
{
    const std::lock_guard<RealtimeMutex> lock(rb->dataMutex);
    return availableLocked(rb);
}

// Caller holds dataMutex; n is at most size.
uint8_t* advance(const RingBuffer* rb, uint8_t* position, int n)
{
    const int offset = static_cast<int>(position - rb->storage);
    return rb->storage + (offset + n) % rb->size;
}

// Copies n bytes starting at position, continuing at the start of the storage where they
// run past its end. Caller holds dataMutex.
void copyOut(const RingBuffer* rb, const uint8_t* position, uint8_t* dst, int n)
{
    const int untilEnd = static_cast<int>(rb->storage + rb->size - position);
    const int first = n < untilEnd ? n : untilEnd;
    std::memcpy(dst, position, static_cast<size_t>(first));
    std::memcpy(dst + first, rb->storage, static_cast<size_t>(n - first));
}

} // namespace

int rb_init(RingBuffer* rb, int sizeBytes)
{
    if (!rb) {
        return RB_INVALID;
    }
    {
        const std::lock_guard<std::mutex> waitLock(rb->waitMutex);
        rb->wakeFlag = 0;
    }
    rb->wakeThreshold.store(0);

    const std::lock_guard<RealtimeMutex> lock(rb->dataMutex);
    delete[] rb->storage;
    rb->storage = nullptr;
    rb->writePosition = nullptr;
    rb->readPosition = nullptr;
    rb->size = 0;
    rb->full = 0;
    // A size of 0 would leave a buffer whose every write divides by zero, and a negative one
    // would reach the allocator as a huge unsigned count.
    if (sizeBytes <= 0) {
        return RB_INVALID;
    }
    rb->storage = new (std::nothrow) uint8_t[static_cast<size_t>(sizeBytes)];
    if (!rb->storage) {
        return RB_INVALID;
    }
    rb->writePosition = rb->storage;
    rb->readPosition = rb->storage;
    rb->size = sizeBytes;
    return RB_OK;
}

int rb_free(RingBuffer* rb)
{
    if (!rb) {
        return RB_INVALID;
    }
    const std::lock_guard<RealtimeMutex> lock(rb->dataMutex);
    delete[] rb->storage;
    rb->storage = nullptr;
    rb->writePosition = nullptr;
    rb->readPosition = nullptr;
    rb->size = 0;
    rb->full = 0;
    return RB_OK;
}

int rb_write(RingBuffer* rb, const void* src, int n, int mode)
{
    if (!rb || !src || !rb->storage) {
        return RB_INVALID;
    }
    if (n == 0) {
        return RB_OK;
    }
    if (n < 0 || n > rb->size) {
        return RB_NO_ROOM;
    }

    int available = 0;
    {
        const std::lock_guard<RealtimeMutex> lock(rb->dataMutex);
        const int freeSpace = rb->size - availableLocked(rb);
        if (mode == RB_REFUSE && freeSpace < n) {
            return RB_NO_ROOM;
        }
        const auto* bytes = static_cast<const uint8_t*>(src);
        const int untilEnd = static_cast<int>(rb->storage + rb->size - rb->writePosition);
        const int first = n < untilEnd ? n : untilEnd;
        std::memcpy(rb->writePosition, bytes, static_cast<size_t>(first));
        std::memcpy(rb->storage, bytes + first, static_cast<size_t>(n - first));
        rb->writePosition = advance(rb, rb->writePosition, n);
        if (freeSpace < n) {
            // The oldest unread bytes are gone: the buffer now holds the newest size bytes.
            rb->readPosition = rb->writePosition;
            rb->full = 1;
        } else if (rb->writePosition == rb->readPosition) {
            rb->full = 1;
        }
        available = availableLocked(rb);
    }

    // The wait mutex is taken only after the data mutex is released, so a writer never
    // holds both.
    if (available >= rb->wakeThreshold.load()) {
        const std::lock_guard<std::mutex> waitLock(rb->waitMutex);
        rb->wakeFlag = 1;
        rb->wakeCondition.notify_one();
    }
    return RB_OK;
}

int rb_read(RingBuffer* rb, void* dst, int n, int consume)
{
    if (!rb || !dst || !rb->storage) {
        return RB_INVALID;
    }
    if (n < 0) {
        return RB_NOT_ENOUGH_DATA;
    }
    const std::lock_guard<RealtimeMutex> lock(rb->dataMutex);
    if (availableLocked(rb) < n) {
        return RB_NOT_ENOUGH_DATA;
    }
    copyOut(rb, rb->readPosition, static_cast<uint8_t*>(dst), n);
    // An empty read must not clear full: the positions of a full buffer are equal too.
    if (consume == 1 && n > 0) {
        rb->readPosition = advance(rb, rb->readPosition, n);
        if (rb->readPosition == rb->writePosition) {
            rb->full = 0;
        }
    }
    return n;
}

int rb_read_all(RingBuffer* rb, uint8_t* dst)
{
    if (!rb || !dst || !rb->storage) {
        return RB_INVALID;
    }
    const std::lock_guard<RealtimeMutex> lock(rb->dataMutex);
    const int available = availableLocked(rb);
    copyOut(rb, rb->readPosition, dst, available);
    rb->readPosition = advance(rb, rb->readPosition, available);
    rb->full = 0;
    return available;
}

int rb_data_available(RingBuffer* rb)
{
    if (!rb || !rb->storage) {
        return RB_INVALID;
    }
    return availableBytes(rb);
}

int rb_reset(RingBuffer* rb)
{
    if (!rb) {
        return RB_INVALID;
    }
    const std::lock_guard<RealtimeMutex> lock(rb->dataMutex);
    rb->writePosition = rb->storage;
    rb->readPosition = rb->storage;
    rb->full = 0;
    return RB_OK;
}

int rb_wait(RingBuffer* rb, int bytes, unsigned int timeoutMicroseconds)
{
    if (!rb || !rb->storage) {
        return RB_INVALID;
    }
    if (availableBytes(rb) >= bytes) {
        return RB_OK;
    }

    // The monotonic clock: a change of the calendar time must neither cut a wait short nor
    // stretch it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(timeoutMicroseconds);
    std::unique_lock<std::mutex> lock(rb->waitMutex);
    rb->wakeThreshold.store(bytes);
    rb->wakeFlag = 0;
    for (;;) {
        // Checked after the threshold is set and the flag cleared, and again after every
        // wake-up: a write that lands between the first check and the sleep, or a wake-up
        // by a writer that still saw an older threshold, is then neither missed nor taken
        // for enough data.
        if (availableBytes(rb) >= bytes) {
            rb->wakeFlag = 0;
            return RB_OK;
        }
        const auto woken = [rb] { return rb->wakeFlag != 0; };
        if (timeoutMicroseconds == 0) {
            rb->wakeCondition.wait(lock, woken);
        } else if (!rb->wakeCondition.wait_until(lock, deadline, woken)) {
            rb->wakeFlag = 0;
            return availableBytes(rb) >= bytes ? RB_OK : RB_TIMED_OUT;
        }
        rb->wakeFlag = 0;
    }
}
