#include "core/FFmpegLog.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <iterator>

#include <QMessageLogger>
#include <QString>

extern "C" {
#include <libavutil/log.h>
}

namespace {

constexpr int64_t kRepeatIntervalMs = 1000;
// Distinct texts remembered for the rate limit. Texts carry numbers (sizes, offsets), so a
// long session would otherwise keep every one it ever saw.
constexpr size_t kMaxRememberedTexts = 256;
constexpr size_t kLineBytes = 1024;

// The one installed instance; set and cleared on the main thread, read by the callback on
// whichever thread FFmpeg logs from.
std::atomic<FFmpegLog*> g_instance{nullptr};

int64_t steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

const char* contextNameOf(void* context)
{
    if (!context) {
        return "FFmpeg";
    }
    const AVClass* avClass = *static_cast<AVClass**>(context);
    if (!avClass || !avClass->item_name) {
        return "FFmpeg";
    }
    const char* name = avClass->item_name(context);
    return name && *name ? name : "FFmpeg";
}

} // namespace

FFmpegLog::FFmpegLog(Clock nowMs)
    : m_nowMs(nowMs ? std::move(nowMs) : Clock(&steadyMs))
{
    Q_ASSERT(!g_instance.load()); // one callback per process: the caller made a second one
    g_instance = this;
    av_log_set_callback(&FFmpegLog::callback);
}

FFmpegLog::~FFmpegLog()
{
    av_log_set_callback(&av_log_default_callback);
    FFmpegLog* expected = this;
    g_instance.compare_exchange_strong(expected, nullptr);
}

void FFmpegLog::callback(void* context, int level, const char* format, va_list arguments)
{
    // Information and debugging output stay quiet, as FFmpeg's own default level keeps them.
    FFmpegLog* instance = g_instance.load();
    if (level > AV_LOG_WARNING || !instance || !format) {
        return;
    }
    char line[kLineBytes];
    const int length = std::vsnprintf(line, sizeof(line), format, arguments);
    if (length <= 0) {
        return;
    }
    std::string text(line, std::min<size_t>(size_t(length), sizeof(line) - 1));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.pop_back();
    }
    if (!text.empty()) {
        instance->write(contextNameOf(context), text);
    }
}

void FFmpegLog::write(const char* contextName, const std::string& text)
{
    int heldBack = 0;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        const int64_t nowMs = m_nowMs();
        auto seen = m_seen.find(text);
        if (seen != m_seen.end() && nowMs - seen->second.writtenMs < kRepeatIntervalMs) {
            ++seen->second.heldBack;
            return;
        }
        if (seen == m_seen.end()) {
            if (m_seen.size() >= kMaxRememberedTexts) {
                // Texts quiet for a second limit nothing any more; their held-back repeats go.
                for (auto it = m_seen.begin(); it != m_seen.end();) {
                    it = nowMs - it->second.writtenMs >= kRepeatIntervalMs ? m_seen.erase(it) : std::next(it);
                }
                if (m_seen.size() >= kMaxRememberedTexts) {
                    m_seen.clear();
                }
            }
            seen = m_seen.emplace(text, Seen{}).first;
        }
        heldBack = seen->second.heldBack;
        seen->second = Seen{nowMs, 0};
    }
    // The context name stands where the log shows a function: the decoder or demuxer that
    // complained. Outside the lock, so a log handler that calls into FFmpeg cannot deadlock.
    const QString message = heldBack > 0 ? QStringLiteral("%1 (repeated %2 times)")
                                               .arg(QString::fromUtf8(text.data(), qsizetype(text.size())))
                                               .arg(heldBack)
                                         : QString::fromUtf8(text.data(), qsizetype(text.size()));
    QMessageLogger(nullptr, 0, contextName).warning("%s", qUtf8Printable(message));
}
