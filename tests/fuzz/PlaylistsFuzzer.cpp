// M3U and M3U8 playlists from anywhere: any bytes, any line ends. Every entry the reader
// gives is one non-empty, trimmed line that is no comment, made absolute.

#include "FuzzSupport.h"
#include "player/PlayerWindow.h"

#include <QDir>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzSupport::setUp();
    FuzzSupport::Input input(data, size);
    const QByteArray text = input.takeRest();
    const QStringList paths = PlayerWindow::parseM3UText(text, QStringLiteral("/base/folder"));
    RAVIX_FUZZ_CHECK(paths.size() <= text.count('\n') + text.count('\r') + 1);
    for (const QString& path : paths) {
        RAVIX_FUZZ_CHECK(!path.isEmpty() && QDir::isAbsolutePath(path));
        RAVIX_FUZZ_CHECK(!path.startsWith(QLatin1Char('#')));
    }
    return 0;
}
