// Drag payloads from anywhere: another program may put any bytes under the player's private
// MIME types, and a drag of this program may be cut short. The first byte picks the reader;
// the rest is the payload. A payload a reader accepts must be exactly what its writer makes
// of the result, so nothing is read past, guessed or defaulted.

#include "FuzzSupport.h"
#include "player/PlayerMime.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzSupport::setUp();
    FuzzSupport::Input input(data, size);
    const quint8 reader = input.takeByte() % 3;
    const QByteArray payload = input.takeRest();
    if (reader == 0) {
        const std::optional<PlayerMime::PadRecord> record = PlayerMime::readPadRecord(payload);
        if (record) {
            RAVIX_FUZZ_CHECK(PlayerMime::writePadRecord(*record) == payload);
        }
    } else if (reader == 1) {
        const std::optional<PlayerMime::LibraryRows> rows = PlayerMime::readLibraryRows(payload);
        if (rows) {
            RAVIX_FUZZ_CHECK(!rows->rows.isEmpty() && rows->rows.size() <= PlayerMime::kMaxLibraryRows);
            RAVIX_FUZZ_CHECK(PlayerMime::writeLibraryRows(*rows) == payload);
        }
    } else {
        const std::optional<int> row = PlayerMime::readShowListRow(payload);
        RAVIX_FUZZ_CHECK(!row || *row >= 0);
    }
    return 0;
}
