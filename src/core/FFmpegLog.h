#pragma once

#include <cstdarg>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

// Sends FFmpeg's warnings and errors into the program's log instead of standard error, at
// level Warning with the name of the FFmpeg context that complained as the function. A damaged
// file can make a decoder complain on every packet, from the processing thread, so each text is
// written at most once per second; the repeats held back in between are counted on its next
// line. The start-up code keeps one alive for the life of the program; the callback is global
// to the process, so only one may exist at a time. Messages arrive from any thread.
class FFmpegLog
{
public:
    using Clock = std::function<int64_t()>;

    // Installs the callback; nowMs is the clock of the rate limit, monotonic milliseconds.
    explicit FFmpegLog(Clock nowMs = Clock());
    // Gives FFmpeg its own printing callback back.
    ~FFmpegLog();

    FFmpegLog(const FFmpegLog&) = delete;
    FFmpegLog& operator=(const FFmpegLog&) = delete;

    // The callback FFmpeg calls: context is the object that logs (its first member points to
    // its class), or null.
    static void callback(void* context, int level, const char* format, va_list arguments);

private:
    void write(const char* contextName, const std::string& text);

    // Per text: when its last line was written, and how many repeats were held back since.
    struct Seen
    {
        int64_t writtenMs = 0;
        int heldBack = 0;
    };

    const Clock m_nowMs;
    std::mutex m_mutex;
    // Guarded by m_mutex.
    std::unordered_map<std::string, Seen> m_seen;
};
