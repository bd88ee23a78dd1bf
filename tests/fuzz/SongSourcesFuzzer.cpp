// Song titles from outside: a network message as one datagram and as a TCP stream cut into
// pieces, the body of a title URL, and a text file's content read in each of the file
// source's modes (the encoding found by byte-order mark, else UTF-8, else Latin-1).

#include "FuzzSupport.h"
#include "metadata/SongFromFile.h"
#include "metadata/SongFromNetwork.h"
#include "metadata/SongFromURL.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzSupport::setUp();
    static const QString songFile = FuzzSupport::scratchPath(QStringLiteral("song.txt"));
    FuzzSupport::Input input(data, size);
    const QList<QByteArray> pieces = input.takePieces();
    const QByteArray whole = pieces.join();

    // One source of each kind for the process, as the program keeps them; every input ends
    // what it started (the TCP rest is flushed), so none leaves state for the next.
    static SongFromNetwork* network = []() {
        auto* made = new SongFromNetwork;
        made->setInputFormat(QStringLiteral("%ARTIST% - %TITLE%"));
        made->setOutputFormat(QStringLiteral("%TITLE% by %ARTIST%"));
        return made;
    }();
    static SongFromURL* url = new SongFromURL;
    static SongFromFile* file = []() {
        auto* made = new SongFromFile;
        made->setOutputFormat(QStringLiteral("%ARTIST% - %TITLE%"));
        return made;
    }();

    network->processBytes(whole);
    for (const QByteArray& piece : pieces) {
        network->receiveTcpBytes(piece);
    }
    network->flushTcpRest();

    url->dataReceivedSlot(QStringLiteral("http://127.0.0.1:9/song"), whole);

    FuzzSupport::writeFile(songFile, whole);
    static const bool isWatched = file->setFilePath(songFile) == SongFromFile::ErrorCode::NoError;
    if (isWatched) {
        for (int mode = 0; mode < 3; ++mode) {
            file->setReadMode(mode);
            file->processFile();
        }
    }
    return 0;
}
