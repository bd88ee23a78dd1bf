#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <QByteArray>
#include <QList>
#include <QString>

// What every fuzz target shares: one application object per process, a private temporary
// HOME and XDG folders, and the log silenced, since a line or two per input would slow the
// fuzzer to a crawl (RAVIX_FUZZ_LOG=1 lets the messages through when reading a finding).
namespace FuzzSupport {

// Safe to call on every input; the first call sets the process up.
void setUp();
// A path in the process's own temporary folder; the folders on the way exist.
QString scratchPath(const QString& name);
// Replaces the file with the bytes; false when that failed.
bool writeFile(const QString& path, const QByteArray& bytes);

// An input read from the front: single bytes for the choices a target makes, the rest as
// the bytes under test. Reading past the end gives zeros and an empty rest.
class Input
{
public:
    Input(const uint8_t* data, size_t size);
    quint8 takeByte();
    QByteArray takeRest();
    // The rest cut into pieces: the first byte says how many length bytes follow (0 to 7),
    // each piece is one more byte long than its length byte, the lengths taken in turn;
    // without lengths the rest is one piece.
    QList<QByteArray> takePieces();

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_position = 0;
};

} // namespace FuzzSupport

// A property every input must keep; a broken one is a finding, so it ends the process
// the way a sanitizer report does.
#define RAVIX_FUZZ_CHECK(condition)                                                              \
    do {                                                                                         \
        if (!(condition)) {                                                                      \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                        \
        }                                                                                        \
    } while (false)
