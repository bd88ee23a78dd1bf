#include "audio/devices/AlsaLog.h"

#include <cstdarg>
#include <cstdio>

#include <QMessageLogger>

#include <alsa/asoundlib.h>

namespace {

constexpr size_t kLineBytes = 1024;

// ALSA's handler type is variadic; its default prints "ALSA lib file:line:(function) text"
// and the error's text. The same goes to the log, where the context carries ALSA's place.
void alsaToLog(const char* file, int line, const char* function, int error, const char* format, ...)
{
    if (!format) {
        return;
    }
    char text[kLineBytes];
    va_list arguments;
    va_start(arguments, format);
    const int length = std::vsnprintf(text, sizeof(text), format, arguments);
    va_end(arguments);
    if (length < 0) {
        return;
    }
    const QMessageLogger logger(file, line, function);
    if (error != 0) {
        logger.debug("ALSA: %s: %s", text, snd_strerror(error));
    } else {
        logger.debug("ALSA: %s", text);
    }
}

} // namespace

void AlsaLog::install()
{
    snd_lib_error_set_handler(&alsaToLog);
}
