#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "core/RealtimeMutex.h"

// Fixed-capacity byte FIFO between one writing and one reading thread (a device callback and
// the processing thread, or an encoder's caller and its codec), with a timed wait for a fill
// level. Handled by the rb_ functions below, which return integer codes and never throw.
// Owners embed it by value and call rb_init before use and rb_free when done. It can be
// neither copied nor moved: build a per-channel set with std::vector<RingBuffer>(count), or
// through std::unique_ptr, never with resize().
struct RingBuffer {
    RingBuffer() = default;
    RingBuffer(const RingBuffer&) = delete;
    RingBuffer& operator=(const RingBuffer&) = delete;

    // Guarded by dataMutex.
    uint8_t* storage = nullptr;
    uint8_t* writePosition = nullptr;
    uint8_t* readPosition = nullptr;
    int32_t size = 0;
    // 1 when size unread bytes are held; the only case in which both positions are equal
    // and data is present.
    int32_t full = 0;

    // Written by the waiter, read by writers without a lock.
    std::atomic<int32_t> wakeThreshold{0};

    // Guarded by waitMutex.
    int32_t wakeFlag = 0;
    std::mutex waitMutex;
    std::condition_variable wakeCondition;

    // A device callback on a real-time thread takes it too.
    RealtimeMutex dataMutex;
};

// Results of the rb_ functions.
constexpr int RB_OK = 0;
constexpr int RB_NO_ROOM = -1;
constexpr int RB_NOT_ENOUGH_DATA = -2;
constexpr int RB_INVALID = -3;
constexpr int RB_TIMED_OUT = -4;

// Write modes: the graph overwrites the oldest bytes so the newest audio wins; the encoders
// refuse a block that does not fit.
constexpr int RB_OVERWRITE = 0;
constexpr int RB_REFUSE = 1;

// Allocates sizeBytes of storage (not cleared); -3 for a size of 0 or below or a failed
// allocation, after which every operation answers -3.
int rb_init(RingBuffer* rb, int sizeBytes);
int rb_free(RingBuffer* rb);
// Mode 1 refuses a block larger than the free space with -1; any other mode overwrites the
// oldest unread bytes. A block larger than the whole buffer is refused in every mode.
int rb_write(RingBuffer* rb, const void* src, int n, int mode);
// Returns n, or -2 when fewer than n bytes are available. Only consume == 1 removes the
// bytes; any other value peeks.
int rb_read(RingBuffer* rb, void* dst, int n, int consume);
// Moves everything available (dst must hold the buffer's size) and returns the byte count.
int rb_read_all(RingBuffer* rb, uint8_t* dst);
int rb_data_available(RingBuffer* rb);
int rb_reset(RingBuffer* rb);
// Waits until bytes are available: 0 when they are, -4 when the time-out passes first.
// A time-out of 0 waits without limit. Only one thread may wait on a buffer.
int rb_wait(RingBuffer* rb, int bytes, unsigned int timeoutMicroseconds);
