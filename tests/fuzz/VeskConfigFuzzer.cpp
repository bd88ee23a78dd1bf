// VESK's configuration file as the server importer reads it: the list line scanned by hand,
// the servers' keys through Qt's INI reader. Whatever the bytes, the list the importer leaves
// holds only usable servers, a failed read leaves it as it was or empties it, the messages
// carry no value but a server's name and a port, the listing never shows a password, and
// the file stays as it was.

#include <utility>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>

#include "FuzzSupport.h"
#include "services/VeskImporter.h"

namespace {

using Server = SettingsManager::ServerSettings;

const qint64 kFirstInputTime = 1000000000;

QStringList* g_listing = nullptr;

void collectMessage(QtMsgType, const QMessageLogContext&, const QString& message)
{
    g_listing->append(message);
}

QStringList listingOf(VeskImporter& importer)
{
    QStringList listing;
    g_listing = &listing;
    const QtMessageHandler previous = qInstallMessageHandler(collectMessage);
    importer.printServers();
    qInstallMessageHandler(previous);
    g_listing = nullptr;
    return listing;
}

bool isClean(const QString& text)
{
    for (const QChar character : text) {
        if (character.unicode() < 0x20 || character.unicode() == 0x7f) {
            return false;
        }
    }
    return true;
}

bool isUsable(const Server& server)
{
    return !server.name.isEmpty() && server.port >= 1 && server.port <= 65535
           && (server.serverType == 1 || server.serverType == 2)
           && (server.icecastProtocol == 0 || server.icecastProtocol == 1) && isClean(server.name)
           && isClean(server.address) && isClean(server.password) && isClean(server.mountpoint)
           && isClean(server.user) && server.streamID.isEmpty() && server.whip.isEmpty()
           && server.bearerToken.isEmpty();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzSupport::setUp();
    // Qt's INI reader keeps what it read per path and rereads only when size or time
    // changed: every input gets a time of its own, so no input is read as the one before. (A
    // fresh name per input instead made Qt keep every file it had read, and slowed the run
    // to a crawl.)
    static qint64 inputNumber = 0;
    const QString folder = FuzzSupport::scratchPath(QStringLiteral("vesk/"));
    const QString path = QDir(folder).filePath(QStringLiteral("veskrc"));
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    if (!FuzzSupport::writeFile(path, bytes)) {
        return 0;
    }
    {
        QFile written(path);
        if (!written.open(QIODevice::ReadWrite)
            || !written.setFileTime(QDateTime::fromSecsSinceEpoch(kFirstInputTime + ++inputNumber),
                                    QFileDevice::FileModificationTime)) {
            return 0;
        }
    }

    static const QRegularExpression knownMessage(QStringLiteral(
        "^VeskImporter::readVeskServerList: (No servers found in the veskrc file|Unknown server type -?[0-9]+"
        "|Server .* has (an invalid port [0-9]+|a control character in (name|address|password|mount|usr)"
        "|a list value in (address|password|mount|usr)))$"),
        QRegularExpression::DotMatchesEverythingOption);
    VeskImporter importer;
    Server earlier;
    earlier.name = QStringLiteral("Earlier");
    importer.serverList = {earlier};
    importer.configPath = path;
    const VeskImporter::ErrorCode result = importer.readVeskServerList();

    switch (result) {
    case VeskImporter::ErrorCode::NoServers:
        RAVIX_FUZZ_CHECK(importer.serverList.size() == 1 && importer.serverList.first().name == earlier.name);
        break;
    case VeskImporter::ErrorCode::InvalidServer:
        RAVIX_FUZZ_CHECK(importer.serverList.isEmpty());
        break;
    case VeskImporter::ErrorCode::Success:
        for (const Server& server : std::as_const(importer.serverList)) {
            RAVIX_FUZZ_CHECK(isUsable(server));
        }
        break;
    default:
        // A regular file the process wrote itself is found and readable.
        RAVIX_FUZZ_CHECK(false);
    }
    RAVIX_FUZZ_CHECK(importer.getLastErrorCode() == 0 || knownMessage.match(importer.getLastErrorMessage()).hasMatch());

    // The listing must not depend on what a password is, only on whether there is one.
    const QStringList listing = listingOf(importer);
    for (Server& server : importer.serverList) {
        if (!server.password.isEmpty()) {
            server.password = QStringLiteral("x");
        }
    }
    RAVIX_FUZZ_CHECK(listingOf(importer) == listing);

    QFile file(path);
    RAVIX_FUZZ_CHECK(file.open(QIODevice::ReadOnly) && file.readAll() == bytes);
    file.close();
    RAVIX_FUZZ_CHECK(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size() == 1);
    QFile::remove(path);
    return 0;
}
