// A title from outside on its way out: through a song format's placeholders (matching and
// filling), into the ICY metadata block, into the admin song requests, and into a line of
// the song protocol. The first byte says where the format ends and the title begins.

#include <QDir>
#include <QFile>

#include "FuzzSupport.h"
#include "ProbedClients.h"
#include "metadata/SongFormat.h"
#include "metadata/SongFromNetwork.h"
#include "metadata/SongProtocolWriter.h"

namespace {

// The request's line structure may not depend on the title: a title cannot add a header.
// Whatever its length, the request stays within what Icecast reads of one.
template <typename Client>
void checkSongRequest(const QString& title)
{
    // One client for the process: the request is built from its settings and the song alone.
    static Client* client = []() {
        auto* made = new Client;
        made->setMountpoint(QStringLiteral("/live"));
        made->setPassword(QStringLiteral("secret"));
        return made;
    }();
    client->setSong(QString());
    const qsizetype emptyLineEnds = client->buildSongRequest().count('\n');
    client->setSong(title);
    const QByteArray request = client->buildSongRequest();
    RAVIX_FUZZ_CHECK(request.count('\n') == emptyLineEnds);
    RAVIX_FUZZ_CHECK(request.count('\r') == emptyLineEnds);
    RAVIX_FUZZ_CHECK(request.size() <= 4095);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzSupport::setUp();
    static const QString protocolFolder = FuzzSupport::scratchPath(QStringLiteral("protocol"));
    FuzzSupport::Input input(data, size);
    const int formatBytes = input.takeByte();
    const QByteArray rest = input.takeRest();
    const QString format = QString::fromUtf8(rest.left(formatBytes));
    const QString title = QString::fromUtf8(rest.mid(formatBytes));

    const SongFormat songFormat(format);
    QList<SongFormat::Field> fields;
    if (songFormat.match(title, &fields)) {
        RAVIX_FUZZ_CHECK(fields.size() == songFormat.names().size());
    }
    SongFormat::fillArtistTitle(format, title, title);
    static SongFromNetwork* network = new SongFromNetwork;
    network->parseWithFormats(format, QStringLiteral("%TITLE% by %ARTIST%"), title);

    static ProbedIcecast* icecast = new ProbedIcecast;
    icecast->buildIcyMetadataBlock(title);
    const QByteArray block = icecast->icyBlock();
    RAVIX_FUZZ_CHECK(!block.isEmpty() && block.size() == 1 + 16 * static_cast<unsigned char>(block.at(0)));
    RAVIX_FUZZ_CHECK(block.indexOf("';") == block.lastIndexOf("';"));
    checkSongRequest<ProbedIcecast>(title);
    checkSongRequest<ProbedShoutcast>(title);

    SongProtocolWriter writer;
    writer.setEnabled(true);
    writer.setFolder(protocolFolder);
    writer.setFileName(QStringLiteral("songs.csv"));
    writer.setSongFormat(format);
    const QString path = writer.getFilePath();
    QFile::remove(path);
    if (writer.writeSong(title, 3) == SongProtocolWriter::ErrorCode::NoError) {
        QFile file(path);
        RAVIX_FUZZ_CHECK(file.open(QIODevice::ReadOnly));
        // The header and one line for the song, whatever the title holds.
        RAVIX_FUZZ_CHECK(file.readAll().count('\n') == 2);
    }
    return 0;
}
