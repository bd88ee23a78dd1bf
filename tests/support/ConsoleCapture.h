#pragma once

#include <QFile>
#include <QString>

namespace RavixTest {

// Sends the process's standard output and error into a file, for a test that reads what a
// console copy wrote; restore(), or the end of the object, gives them back.
class ConsoleCapture
{
public:
    explicit ConsoleCapture(const QString& filePath);
    ~ConsoleCapture();

    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;

    // False when the file could not be opened; nothing is redirected then.
    bool isCapturing() const { return m_savedOut >= 0; }
    // Flushes both streams into the file and closes it.
    void restore();

private:
    QFile m_file;
    int m_savedOut = -1;
    int m_savedErr = -1;
};

} // namespace RavixTest
