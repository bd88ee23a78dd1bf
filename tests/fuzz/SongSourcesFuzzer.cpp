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

    SongFromNetwork network;
    network.setInputFormat(QStringLiteral("%ARTIST% - %TITLE%"));
    network.setOutputFormat(QStringLiteral("%TITLE% by %ARTIST%"));
    network.processBytes(whole);
    for (const QByteArray& piece : pieces) {
        network.receiveTcpBytes(piece);
    }
    network.flushTcpRest();

    SongFromURL url;
    url.dataReceivedSlot(QStringLiteral("http://127.0.0.1:9/song"), whole);

    FuzzSupport::writeFile(songFile, whole);
    SongFromFile file;
    file.setOutputFormat(QStringLiteral("%ARTIST% - %TITLE%"));
    if (file.setFilePath(songFile) == SongFromFile::ErrorCode::NoError) {
        for (int mode = 0; mode < 3; ++mode) {
            file.setReadMode(mode);
            file.processFile();
        }
    }
    return 0;
}
