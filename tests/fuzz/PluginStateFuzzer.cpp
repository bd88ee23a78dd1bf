// A VST3 plug-in state file as the store reads it back: by its slot, and in the list the
// settings window shows. With the first byte odd the rest is the compressed state itself,
// wrapped in a header and checksum that hold, so the fuzzer reaches the decompression.

#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>

#include "FuzzSupport.h"
#include "SettingsManagerTestTools.h"

namespace {

// The file's own layout, as a file written by another copy of the program has it.
QByteArray wrapCompressedState(const QByteArray& compressed)
{
    QByteArray file;
    QDataStream stream(&file, QIODevice::WriteOnly);
    stream.setVersion(QDataStream::Qt_6_0);
    stream.setByteOrder(QDataStream::LittleEndian);
    stream << qint32(0x56535433) << qint32(1) << QStringLiteral("Fuzz") << QStringLiteral("Vendor")
           << QStringLiteral("0123456789ABCDEF0123456789ABCDEF") << QStringLiteral("/usr/lib/vst3/Fuzz.vst3")
           << compressed << QCryptographicHash::hash(compressed, QCryptographicHash::Md5);
    return file;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzSupport::setUp();
    SettingsManager* store = SettingsManager::instance();
    static const bool isReady = [store]() {
        SettingsTestTools::resetStore();
        const QString path = FuzzSupport::scratchPath(QStringLiteral("settings/RAVIX.ini"));
        return store->init(path) == SettingsManager::Success && store->loadFromFile() == SettingsManager::Success;
    }();
    RAVIX_FUZZ_CHECK(isReady);

    FuzzSupport::Input input(data, size);
    const bool isWrapped = input.takeByte() & 1;
    const QByteArray rest = input.takeRest();
    const QString folder = store->getVst3StatesFolder();
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    const QString slotId = QStringLiteral("fuzzslot");
    const QString file = store->getVst3StateFilePath(QStringLiteral("Fuzz"), QString(), slotId);
    FuzzSupport::writeFile(file, isWrapped ? wrapCompressedState(rest) : rest);
    store->loadVst3PluginStateBySlotId(slotId);
    store->listVst3PluginStates();
    return 0;
}
