// Show files from anywhere: any bytes. The reader answers only for one JSON object, with
// every row it held, and what it read comes back through the writer as it was (text that
// cannot be UTF-8 aside).

#include "FuzzSupport.h"
#include "player/PlayerWindow.h"

namespace {

// A lone surrogate read from an escape cannot be written as UTF-8; it comes back replaced.
QString survivesUtf8(const QString& text)
{
    return QString::fromUtf8(text.toUtf8());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzSupport::setUp();
    FuzzSupport::Input input(data, size);
    const QByteArray bytes = input.takeRest();
    const std::optional<PlayerWindow::ShowDocument> document = PlayerWindow::parseShowDocument(bytes);
    if (!document) {
        return 0;
    }
    const std::optional<PlayerWindow::ShowDocument> again =
        PlayerWindow::parseShowDocument(PlayerWindow::writeShowDocument(*document));
    RAVIX_FUZZ_CHECK(again.has_value());
    RAVIX_FUZZ_CHECK(again->libraryId == survivesUtf8(document->libraryId));
    RAVIX_FUZZ_CHECK(again->entries.size() == document->entries.size());
    for (qsizetype i = 0; i < document->entries.size(); ++i) {
        RAVIX_FUZZ_CHECK(again->entries.at(i).uid == document->entries.at(i).uid);
        RAVIX_FUZZ_CHECK(again->entries.at(i).sourceHash == survivesUtf8(document->entries.at(i).sourceHash));
    }
    return 0;
}
