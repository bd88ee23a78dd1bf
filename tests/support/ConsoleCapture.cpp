/*
 * Redirects the descriptors themselves, so direct writes are captured along with buffered output,
 * and keeps duplicates of the old ones for the way back.
 */
#include "ConsoleCapture.h"

#include <cstdio>

#include <unistd.h>

namespace RavixTest {

ConsoleCapture::ConsoleCapture(const QString& filePath)
    : m_file(filePath)
{
    std::fflush(stdout);
    std::fflush(stderr);
    if (!m_file.open(QIODevice::WriteOnly)) {
        return;
    }
    m_savedOut = dup(STDOUT_FILENO);
    m_savedErr = dup(STDERR_FILENO);
    dup2(m_file.handle(), STDOUT_FILENO);
    dup2(m_file.handle(), STDERR_FILENO);
}

ConsoleCapture::~ConsoleCapture()
{
    restore();
}

void ConsoleCapture::restore()
{
    if (!isCapturing()) {
        return;
    }
    // Buffered text must leave while the descriptors still point to the file, or it would reach
    // the console.
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(m_savedOut, STDOUT_FILENO);
    dup2(m_savedErr, STDERR_FILENO);
    close(m_savedOut);
    close(m_savedErr);
    m_savedOut = -1;
    m_savedErr = -1;
    m_file.close();
}

} // namespace RavixTest
