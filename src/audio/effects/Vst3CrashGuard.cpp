#include "audio/effects/Vst3CrashGuard.h"

#include <atomic>
#include <cstring>
#include <ctime>

#include <execinfo.h>
#include <unistd.h>

#include "core/FileLogger.h"

namespace {

constexpr int kGuardedSignals[] = {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL};
constexpr int kGuardedSignalCount = sizeof(kGuardedSignals) / sizeof(kGuardedSignals[0]);
constexpr int kMaxFrames = 50;
constexpr size_t kContextBytes = 1024;
constexpr size_t kLineBytes = 2048;
// Matches the function field FileLogger writes for a message logged from here.
constexpr char kFunctionField[] = "vst3CrashSignalHandler";

// Written by the guard on the GUI thread, read by the handler on whichever thread crashed.
QString s_crashContext;
char s_contextBytes[kContextBytes];
struct sigaction s_previousActions[kGuardedSignalCount];
std::atomic<bool> s_crashGuardInstalled{false};
// Local time offset for the report's time stamp, taken when the guard is installed:
// localtime_r may take a lock, so the handler cannot call it.
std::atomic<long> s_utcOffsetSeconds{0};

// A fixed buffer that text is appended to by hand: the handler may not use snprintf or
// anything else that can allocate or lock.
class LineBuffer
{
public:
    void append(const char* text)
    {
        while (*text && m_length < kLineBytes - 1) {
            m_bytes[m_length++] = *text++;
        }
    }
    void appendChar(char c)
    {
        if (m_length < kLineBytes - 1) {
            m_bytes[m_length++] = c;
        }
    }
    void appendDigits(unsigned long long value, int minimumDigits)
    {
        char digits[24];
        int count = 0;
        do {
            digits[count++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value > 0 && count < 24);
        for (int i = count; i < minimumDigits; ++i) {
            appendChar('0');
        }
        while (count > 0) {
            appendChar(digits[--count]);
        }
    }
    void appendSigned(long long value)
    {
        if (value < 0) {
            appendChar('-');
            appendDigits(0ULL - static_cast<unsigned long long>(value), 1);
        } else {
            appendDigits(static_cast<unsigned long long>(value), 1);
        }
    }
    void appendHex(unsigned long long value, int digits)
    {
        static const char kHex[] = "0123456789abcdef";
        for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
            appendChar(kHex[(value >> shift) & 0xF]);
        }
    }
    void clear() { m_length = 0; }
    const char* data() const { return m_bytes; }
    size_t length() const { return m_length; }

private:
    char m_bytes[kLineBytes];
    size_t m_length = 0;
};

LineBuffer s_line;

void writeAll(int fd, const char* data, size_t length)
{
    while (length > 0) {
        const ssize_t written = ::write(fd, data, length);
        if (written <= 0) {
            return;
        }
        data += written;
        length -= static_cast<size_t>(written);
    }
}

// The date from days since 1970-01-01 (proleptic Gregorian), without the C library.
void civilFromDays(long long days, long long& year, unsigned& month, unsigned& day)
{
    days += 719468;
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned dayOfEra = static_cast<unsigned>(days - era * 146097);
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned monthIndex = (5 * dayOfYear + 2) / 153;
    day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    year = static_cast<long long>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0);
}

// "dd-MM-yyyy hh:mm:ss,zzz | Critical | function | ": the log file's own layout.
void startLine()
{
    s_line.clear();
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const long long seconds = static_cast<long long>(now.tv_sec) + s_utcOffsetSeconds.load(std::memory_order_relaxed);
    long long days = seconds / 86400;
    long long secondOfDay = seconds % 86400;
    if (secondOfDay < 0) {
        secondOfDay += 86400;
        --days;
    }
    long long year = 0;
    unsigned month = 0;
    unsigned day = 0;
    civilFromDays(days, year, month, day);
    s_line.appendDigits(day, 2);
    s_line.appendChar('-');
    s_line.appendDigits(month, 2);
    s_line.appendChar('-');
    s_line.appendDigits(static_cast<unsigned long long>(year), 4);
    s_line.appendChar(' ');
    s_line.appendDigits(static_cast<unsigned long long>(secondOfDay / 3600), 2);
    s_line.appendChar(':');
    s_line.appendDigits(static_cast<unsigned long long>(secondOfDay / 60 % 60), 2);
    s_line.appendChar(':');
    s_line.appendDigits(static_cast<unsigned long long>(secondOfDay % 60), 2);
    s_line.appendChar(',');
    s_line.appendDigits(static_cast<unsigned long long>(now.tv_nsec / 1000000), 3);
    s_line.append(" | Critical | ");
    s_line.append(kFunctionField);
    s_line.append(" | ");
}

void writeLine(int logFd)
{
    s_line.appendChar('\n');
    if (logFd >= 0) {
        writeAll(logFd, s_line.data(), s_line.length());
    }
    writeAll(STDERR_FILENO, s_line.data(), s_line.length());
}

void reportLine(int logFd, const char* text)
{
    startLine();
    s_line.append(text);
    writeLine(logFd);
}

const char* describeSignal(int signal)
{
    switch (signal) {
    case SIGILL:
        return "SIGILL (illegal instruction - corrupt code or wrong architecture)";
    case SIGABRT:
        return "SIGABRT (abort - the plugin called abort())";
    case SIGFPE:
        return "SIGFPE (floating point exception - division by zero or overflow)";
    case SIGBUS:
        return "SIGBUS (bus error - misaligned memory access or invalid address)";
    case SIGSEGV:
        return "SIGSEGV (segmentation fault - invalid memory access)";
    default:
        return "unknown signal";
    }
}

int guardedSlot(int signal)
{
    for (int slot = 0; slot < kGuardedSignalCount; ++slot) {
        if (kGuardedSignals[slot] == signal) {
            return slot;
        }
    }
    return -1;
}

} // namespace

Vst3CrashGuard::Vst3CrashGuard(const QString& context)
{
    // The log writes on a thread of its own; lines still queued when a plug-in crashes die
    // with the program, and with them the steps that led there.
    FileLogger::waitForFileWrites();

    s_crashContext = context;
    const QByteArray contextBytes = context.toUtf8();
    const size_t length = qMin(static_cast<size_t>(contextBytes.size()), kContextBytes - 1);
    std::memcpy(s_contextBytes, contextBytes.constData(), length);
    s_contextBytes[length] = '\0';

    std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local)) {
        s_utcOffsetSeconds.store(local.tm_gmtoff, std::memory_order_relaxed);
    }
    // The first backtrace loads the unwinder, which allocates: done here, not in the handler.
    void* frames[1];
    backtrace(frames, 1);

    struct sigaction action {};
    action.sa_sigaction = &vst3CrashSignalHandler;
    sigemptyset(&action.sa_mask);
    // A standard error nobody reads would end the program by SIGPIPE at the report's first
    // line; blocked, it stays pending behind the crash signal, which is delivered first.
    sigaddset(&action.sa_mask, SIGPIPE);
    action.sa_flags = SA_SIGINFO;
    for (int slot = 0; slot < kGuardedSignalCount; ++slot) {
        sigaction(kGuardedSignals[slot], &action, &s_previousActions[slot]);
    }
    s_crashGuardInstalled.store(true, std::memory_order_release);
}

Vst3CrashGuard::~Vst3CrashGuard()
{
    if (s_crashGuardInstalled.load(std::memory_order_acquire)) {
        for (int slot = 0; slot < kGuardedSignalCount; ++slot) {
            sigaction(kGuardedSignals[slot], &s_previousActions[slot], nullptr);
        }
        s_crashGuardInstalled.store(false, std::memory_order_release);
    }
    s_crashContext.clear();
    s_contextBytes[0] = '\0';
}

QString Vst3CrashGuard::currentContext()
{
    return s_crashContext;
}

void vst3CrashSignalHandler(int signal, siginfo_t* info, void*)
{
    const int logFd = FileLogger::logFileDescriptor();

    reportLine(logFd, "!!! VST3 PLUGIN CRASH DETECTED !!!");

    startLine();
    s_line.append("Context: ");
    s_line.append(s_contextBytes);
    writeLine(logFd);

    startLine();
    s_line.append("Signal: ");
    s_line.appendSigned(signal);
    s_line.append(" - ");
    s_line.append(describeSignal(signal));
    writeLine(logFd);

    if (info) {
        startLine();
        s_line.append("Fault address: 0x");
        s_line.appendHex(reinterpret_cast<unsigned long long>(info->si_addr), 16);
        writeLine(logFd);

        startLine();
        s_line.append("Signal code: ");
        s_line.appendSigned(info->si_code);
        writeLine(logFd);
    }

    void* frames[kMaxFrames];
    const int frameCount = backtrace(frames, kMaxFrames);
    if (frameCount > 0) {
        startLine();
        s_line.append("Backtrace (");
        s_line.appendSigned(frameCount);
        s_line.append(" frames):");
        writeLine(logFd);
        // backtrace_symbols_fd writes each frame's text and its line end itself, without
        // allocating; the prefix goes first, one frame at a time.
        for (int i = 0; i < frameCount; ++i) {
            startLine();
            s_line.append("  [");
            s_line.appendSigned(i);
            s_line.append("] ");
            if (logFd >= 0) {
                writeAll(logFd, s_line.data(), s_line.length());
                backtrace_symbols_fd(&frames[i], 1, logFd);
            }
            writeAll(STDERR_FILENO, s_line.data(), s_line.length());
            backtrace_symbols_fd(&frames[i], 1, STDERR_FILENO);
        }
    }

    reportLine(logFd, "The plugin has caused a fatal crash. The application will now terminate.");
    reportLine(logFd, "Please report this issue to the plugin vendor.");

    const int slot = guardedSlot(signal);
    if (slot >= 0) {
        // The signal is blocked while this runs; raised again it is delivered, to the
        // earlier action, as soon as the handler returns.
        sigaction(signal, &s_previousActions[slot], nullptr);
        raise(signal);
    }
}
