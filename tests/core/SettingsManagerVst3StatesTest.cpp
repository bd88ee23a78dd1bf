/*
 * Checks how the settings store saves, finds, lists and deletes plug-in state files, using real
 * files in a temporary folder that is new for each test run. Saved files are read back byte by
 * byte with a small parser, and a matching builder makes files whose checksum is right but whose
 * payload is not. The store is shared by the whole process, so its records are reset before it is
 * pointed at the new folder's RAVIX.ini. The last test also starts this same executable as a child
 * process, which gets its settings file and size limit through environment variables.
 */
#include <cstdio>
#include <memory>

#include <signal.h>
#include <sys/resource.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include "LogCapture.h"
#include "RavixTest.h"
#include "SettingsManagerTestTools.h"
#include "TestFiles.h"
#include "core/SettingsManager.h"

using namespace SettingsTestTools;
using SM = SettingsManager;

namespace {

// Set in the child process of the full-disk test: the settings file it works on.
const char* const kChildIniVariable = "RAVIX_STATES_CHILD_INI";
// The child's file-size limit in bytes, as decimal text. The parent sets both variables, and the
// child reads this one only after finding the first non-empty.
const char* const kChildLimitVariable = "RAVIX_STATES_CHILD_LIMIT";

// True only if the file opened and took every byte. Old content is truncated away, and the data is
// flushed when the local QFile closes on return, so callers can read the file back at once.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Random bytes hardly compress, so a state made of them stays about as large on disk as in memory.
// The full-disk test needs that to be sure of passing its limit.
QByteArray randomBytes(int count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    for (char& byte : bytes) {
        byte = static_cast<char>(QRandomGenerator::global()->bounded(256));
    }
    return bytes;
}

// The state file format, read and written here on its own from the field table, so the test
// does not trust the code's own stream settings.
struct StateFile {
    qint32 magic = 0;
    qint32 version = 0;
    QString pluginName;
    // Kept apart from the vendor text because a null and an empty QString compare equal, although
    // the file stores them differently.
    bool isVendorNull = false;
    QString vendor;
    QString classUid;
    QString pluginPath;
    QByteArray compressed;
    QByteArray checksum;
    qsizetype compressedEnd = 0; // offset just after field 7
    // It is -1 when the input ended before all fields were read, so comparing it with the file
    // size catches both cut and overlong files.
    qsizetype end = 0; // offset just after field 8
};

// A cursor over the bytes of one file. A read past the end clears the ok flag, and nothing sets it
// again, so a caller can read all fields in a row and check once at the end. Values read after a
// failure mean nothing.
class Reader
{
public:
    explicit Reader(const QByteArray& bytes) : m_bytes(bytes) {}

    bool ok() const { return m_ok; }
    qsizetype position() const { return m_position; }

    quint32 u32()
    {
        if (m_position + 4 > m_bytes.size()) {
            m_ok = false;
            return 0;
        }
        const quint32 value = qFromLittleEndian<quint32>(m_bytes.constData() + m_position);
        m_position += 4;
        return value;
    }

    // Reads a 32-bit length and then that many bytes, as QDataStream stores a QByteArray. If the
    // length itself can't be read, the result is empty and isNull is false.
    QByteArray bytes(bool* isNull = nullptr)
    {
        const quint32 length = u32();
        if (isNull) {
            *isNull = length == 0xFFFFFFFFu;
        }
        // 0xFFFFFFFF marks a null value and has no bytes after it. It must be caught before the
        // range check, which would take it for a huge length and report a damaged file.
        if (length == 0xFFFFFFFFu || !m_ok) {
            return QByteArray();
        }
        if (m_position + length > m_bytes.size()) {
            m_ok = false;
            return QByteArray();
        }
        const QByteArray value = m_bytes.mid(m_position, length);
        m_position += length;
        return value;
    }

    // The length prefix counts bytes, not characters, so "ABCD" is stored with length 8. Each pair
    // of bytes is one UTF-16 unit, and an odd last byte is ignored.
    QString utf16(bool* isNull = nullptr)
    {
        const QByteArray raw = bytes(isNull);
        QString text;
        for (qsizetype index = 0; index + 1 < raw.size(); index += 2) {
            text.append(QChar(qFromLittleEndian<quint16>(raw.constData() + index)));
        }
        return text;
    }

private:
    const QByteArray m_bytes;
    qsizetype m_position = 0;
    bool m_ok = true;
};

// The order of the reads is the file format, since each starts where the one before ended. For "My
// EQ", a null vendor, "ABCD" and "/p/x.vst3" the fields end at offsets 8 + 14 = 22, 26, 38 and 60,
// so the payload's length is at 60 and the payload starts at 64.
StateFile parseStateFile(const QByteArray& bytes)
{
    Reader reader(bytes);
    StateFile state;
    state.magic = static_cast<qint32>(reader.u32());
    state.version = static_cast<qint32>(reader.u32());
    state.pluginName = reader.utf16();
    state.vendor = reader.utf16(&state.isVendorNull);
    state.classUid = reader.utf16();
    state.pluginPath = reader.utf16();
    state.compressed = reader.bytes();
    // Must be taken before the checksum is read, so that the byte just before this offset is the
    // last one of the payload.
    state.compressedEnd = reader.position();
    state.checksum = reader.bytes();
    state.end = reader.ok() ? reader.position() : -1;
    return state;
}

// Writes the byte length and then little-endian UTF-16 units: "ABCD" gives 08 00 00 00 41 00 42 00
// 43 00 44 00. A null string comes out with length 0, not with the null marker.
QByteArray encodeString(const QString& text)
{
    QByteArray out(4, Qt::Uninitialized);
    qToLittleEndian<quint32>(static_cast<quint32>(text.size() * 2), out.data());
    for (const QChar c : text) {
        char unit[2];
        qToLittleEndian<quint16>(c.unicode(), unit);
        out.append(unit, 2);
    }
    return out;
}

QByteArray encodeBytes(const QByteArray& bytes)
{
    QByteArray out(4, Qt::Uninitialized);
    qToLittleEndian<quint32>(static_cast<quint32>(bytes.size()), out.data());
    return out + bytes;
}

// Wraps any payload in a valid header and a matching MD5, so that a load gets past those checks
// and the payload itself decides the result.
QByteArray buildStateFile(const QByteArray& compressed)
{
    QByteArray out(8, Qt::Uninitialized);
    // Little-endian, so the file starts with the bytes 33 54 53 56, followed by version 1 as 01 00
    // 00 00.
    qToLittleEndian<qint32>(0x56535433, out.data());
    qToLittleEndian<qint32>(1, out.data() + 4);
    out += encodeString(QStringLiteral("Hand Made")) + encodeString(QStringLiteral("Vendor"))
        + encodeString(QStringLiteral("ABCD")) + encodeString(QStringLiteral("/p/x.vst3")) + encodeBytes(compressed)
        + encodeBytes(QCryptographicHash::hash(compressed, QCryptographicHash::Md5));
    return out;
}

const QByteArray kBlob("opaque plug-in state \x00\x01\x02 with bytes", 40);

} // namespace

// Qt Test runs each private slot as a test, except that a slot ending in _data supplies the rows
// for the test of the same name. init() and cleanup() run around every row, so rows share no
// files.
class SettingsManagerVst3StatesTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void stateFileHasTheDocumentedLayout();
    void lookupsFindFilesBySuffixIgnoringCase();
    void emptySlotIdIsFoundOnlyByClassUid();
    void slotLookupWithClassUidTakesOnlyThatPluginsFile();
    void damagedFilesAreRefusedAndKept_data();
    void damagedFilesAreRefusedAndKept();
    void sanitizePluginName_data();
    void sanitizePluginName();
    void idsCannotLeaveTheStatesFolder();
    void deleteBySlotId();
    void deleteByFilePathTouchesOnlyStateFiles_data();
    void deleteByFilePathTouchesOnlyStateFiles();
    void listShowsNewestFirstWithDamagedPayloads();
    void slotIdsAndCachePath();
    void failedWriteKeepsThePreviousFile_data();
    void failedWriteKeepsThePreviousFile();

private:
    // The trailing slash belongs to the value: file names are appended directly, and the store's
    // own folder path is compared with it as text.
    QString statesFolder() const { return m_dir->filePath(QStringLiteral("vst3_states/")); }

    // Held by pointer so that each run can get a new folder. Destroying the object deletes the
    // folder with all its files.
    std::unique_ptr<QTemporaryDir> m_dir;
};

// The reset comes first because it clears the instance directory and the records, which would undo
// what init() sets up. Success is expected even though the new folder has no RAVIX.ini yet.
void SettingsManagerVst3StatesTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    resetStore();
    QCOMPARE(store()->init(m_dir->filePath(QStringLiteral("RAVIX.ini"))), SM::Success);
}

void SettingsManagerVst3StatesTest::cleanup()
{
    m_dir.reset();
}

void SettingsManagerVst3StatesTest::stateFileHasTheDocumentedLayout()
{
    QCOMPARE(store()->getVst3StatesFolder(), statesFolder());
    QVERIFY(store()->saveVst3PluginState(QStringLiteral("My EQ"), QString(), QStringLiteral("ABCD"),
                                         QStringLiteral("/p/x.vst3"), QStringLiteral("1234"), kBlob));
    // The name is made of the cleaned plug-in name, the class UID and the slot id, joined by
    // underscores. The space in "My EQ" becomes an underscore too.
    const QString path = statesFolder() + QStringLiteral("My_EQ_ABCD_1234.vststate");
    QVERIFY(QFileInfo::exists(path));
    QCOMPARE(modeOf(statesFolder()), 0700u);

    const QByteArray bytes = RavixTest::readFile(path);
    // Checked on the raw bytes as well as through the parser, so a mistake in the parser's byte
    // order can't hide one in the file.
    QCOMPARE(bytes.left(8), QByteArray::fromHex("3354535601000000"));
    const StateFile state = parseStateFile(bytes);
    QCOMPARE(state.magic, 0x56535433);
    QCOMPARE(state.version, 1);
    QCOMPARE(state.pluginName, QStringLiteral("My EQ"));
    QVERIFY2(state.isVendorNull, "a caller without a vendor gives a null string");
    QCOMPARE(state.classUid, QStringLiteral("ABCD"));
    QCOMPARE(state.pluginPath, QStringLiteral("/p/x.vst3"));
    // qCompress output: the length big-endian, then a zlib stream.
    QCOMPARE(qFromBigEndian<quint32>(state.compressed.constData()), quint32(kBlob.size()));
    // 0x78 is the usual first byte of a zlib stream. It is at index 4, after qCompress's four
    // length bytes.
    QCOMPARE(quint8(state.compressed.at(4)), quint8(0x78));
    QCOMPARE(qUncompress(state.compressed), kBlob);
    // The checksum covers the compressed bytes with their length prefix, not the plug-in's
    // original state, so damage can be found before anything is decompressed.
    QCOMPARE(state.checksum, QCryptographicHash::hash(state.compressed, QCryptographicHash::Md5));
    // Nothing may follow the checksum.
    QCOMPARE(state.end, bytes.size());

    QCOMPARE(store()->loadVst3PluginStateBySlotId(QStringLiteral("1234")), kBlob);
}

void SettingsManagerVst3StatesTest::lookupsFindFilesBySuffixIgnoringCase()
{
    QVERIFY(store()->saveVst3PluginState(QStringLiteral("Comp"), QStringLiteral("V"), QStringLiteral("EF01"),
                                         QStringLiteral("/p/c.vst3"), QStringLiteral("ABC"), kBlob));
    QCOMPARE(store()->loadVst3PluginStateBySlotId(QStringLiteral("abc")), kBlob);
    // The file name ends in "_ABC.vststate", so "bc" matches its last letters but not the whole
    // id. The match has to begin at the underscore, or one slot could load another's state.
    QVERIFY(store()->loadVst3PluginStateBySlotId(QStringLiteral("bc")).isEmpty());
    QVERIFY(store()->loadVst3PluginStateBySlotId(QString()).isEmpty());
}

void SettingsManagerVst3StatesTest::emptySlotIdIsFoundOnlyByClassUid()
{
    QVERIFY(store()->saveVst3PluginState(QStringLiteral("My EQ"), QString(), QStringLiteral("ABCD"),
                                         QStringLiteral("/p/x.vst3"), QString(), kBlob));
    // Without a slot id the name ends after the class UID, with no underscore left over.
    QVERIFY(QFileInfo::exists(statesFolder() + QStringLiteral("My_EQ_ABCD.vststate")));
    QCOMPARE(store()->loadVst3PluginStateByClassUid(QStringLiteral("ABCD")), kBlob);
    QVERIFY(store()->loadVst3PluginStateBySlotId(QStringLiteral("1234")).isEmpty());
}

void SettingsManagerVst3StatesTest::slotLookupWithClassUidTakesOnlyThatPluginsFile()
{
    // Two plug-ins that once shared a slot id. Before, the compressor was restored from
    // whichever of the two files the folder listed first.
    const QByteArray eqState("equaliser state");
    QVERIFY(store()->saveVst3PluginState(QStringLiteral("Eq"), QString(), QStringLiteral("EEEE"),
                                         QStringLiteral("/p/eq.vst3"), QStringLiteral("shared"), eqState));
    // Only the equaliser's file exists here. An empty result is right: the slot id matches, but
    // the state belongs to another class UID.
    QVERIFY(store()->loadVst3PluginStateBySlotId(QStringLiteral("shared"), QStringLiteral("CCCC")).isEmpty());
    QVERIFY(store()->saveVst3PluginState(QStringLiteral("Comp"), QString(), QStringLiteral("CCCC"),
                                         QStringLiteral("/p/comp.vst3"), QStringLiteral("shared"), kBlob));
    QCOMPARE(store()->loadVst3PluginStateBySlotId(QStringLiteral("shared"), QStringLiteral("cccc")), kBlob);
    QCOMPARE(store()->loadVst3PluginStateBySlotId(QStringLiteral("SHARED"), QStringLiteral("EEEE")), eqState);
    QVERIFY(store()->loadVst3PluginStateBySlotId(QString(), QStringLiteral("EEEE")).isEmpty());
}

void SettingsManagerVst3StatesTest::damagedFilesAreRefusedAndKept_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("warning");

    QTest::newRow("last byte of the compressed state changed") << "flip" << "VST3: State file checksum mismatch:";
    QTest::newRow("seven bytes") << "short" << "VST3: Invalid state file header in:";
    // A hostile length that would make qUncompress allocate far more than deflate can give.
    QTest::newRow("declared length beyond deflate's ratio")
        << "declared" << "VST3: Failed to decompress plugin state from:";
}

// Each row saves a good file, damages it in one way, and expects an empty result, a warning that
// names the file, and the damaged bytes still on disk.
void SettingsManagerVst3StatesTest::damagedFilesAreRefusedAndKept()
{
    QFETCH(QString, damage);
    QFETCH(QString, warning);

    QVERIFY(store()->saveVst3PluginState(QStringLiteral("Eq"), QString(), QStringLiteral("ABCD"),
                                         QStringLiteral("/p/x.vst3"), QStringLiteral("1234"), kBlob));
    const QString path = statesFolder() + QStringLiteral("Eq_ABCD_1234.vststate");
    QByteArray bytes = RavixTest::readFile(path);
    if (damage == QLatin1String("flip")) {
        const StateFile state = parseStateFile(bytes);
        // XOR with a non-zero value is certain to change the byte. The stored checksum is left
        // alone, so the two no longer agree.
        bytes[state.compressedEnd - 1] = static_cast<char>(bytes.at(state.compressedEnd - 1) ^ 0x5A);
    } else if (damage == QLatin1String("short")) {
        // Magic and version take 8 bytes, so 7 leave the version incomplete.
        bytes = bytes.left(7);
    } else {
        // mid(4) drops the length that qCompress puts in front and keeps the bare zlib stream, so
        // a false length can take its place. A stream of 12 bytes, for example, would declare 12 *
        // 1032 + 1 = 12385 bytes.
        const QByteArray stream = qCompress(QByteArray(100, 'x')).mid(4);
        QByteArray declared(4, Qt::Uninitialized);
        // One byte more than deflate could ever produce; qUncompress alone would take it.
        qToBigEndian<quint32>(static_cast<quint32>(1032 * stream.size() + 1), declared.data());
        bytes = buildStateFile(declared + stream);
    }
    QVERIFY(writeFile(path, bytes));

    RavixTest::LogCapture log;
    QVERIFY(store()->loadVst3PluginStateBySlotId(QStringLiteral("1234")).isEmpty());
    QVERIFY2(log.contains(warning + QStringLiteral(" \"") + path + QLatin1Char('"')),
             qPrintable(log.messages().join(QLatin1Char('\n'))));
    // A file that can't be loaded is neither deleted nor rewritten.
    QCOMPARE(RavixTest::readFile(path), bytes);
}

void SettingsManagerVst3StatesTest::sanitizePluginName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");

    QTest::newRow("letters beyond ASCII kept") << QStringLiteral("Über Filter/2") << QStringLiteral("Über_Filter2");
    // Both characters are dropped, and a fixed word fills in so that the file name never starts
    // with an empty part.
    QTest::newRow("nothing left") << QStringLiteral("/:") << QStringLiteral("unnamed");
    QTest::newRow("cut to 64") << QString(100, QLatin1Char('a')) << QString(64, QLatin1Char('a'));
    // Separators go but dots stay; without a separator they can't lead to another folder.
    QTest::newRow("path parts") << QStringLiteral("../x\\y") << QStringLiteral("..xy");
    // The \U escape takes exactly eight hex digits, so the last B is a plain letter. The character
    // between A and B is two UTF-16 units, and both must go.
    QTest::newRow("outside the BMP dropped") << QStringLiteral("A\U0001F3B5B") << QStringLiteral("AB");
}

void SettingsManagerVst3StatesTest::sanitizePluginName()
{
    QFETCH(QString, name);
    QFETCH(QString, expected);
    QCOMPARE(SM::sanitizePluginName(name), expected);
}

void SettingsManagerVst3StatesTest::idsCannotLeaveTheStatesFolder()
{
    // A class UID and slot id from a hand-edited file or a plug-in.
    const QString classUid = QStringLiteral("../../escaped");
    const QString slotId = QStringLiteral("../slot");
    const QString path = store()->getVst3StateFilePath(QStringLiteral("Eq"), classUid, slotId);
    QCOMPARE(QFileInfo(path).absolutePath() + QLatin1Char('/'), statesFolder());
    QVERIFY(store()->saveVst3PluginState(QStringLiteral("Eq"), QString(), classUid, QStringLiteral("/p"), slotId,
                                         kBlob));
    // Losing their slashes turns "../../escaped" into "....escaped" and "../slot" into "..slot",
    // which are harmless parts of one file name.
    QCOMPARE(QDir(statesFolder()).entryList(QDir::Files), QStringList{QStringLiteral("Eq_....escaped_..slot.vststate")});
    // The folder above must hold no file at all, which also shows that saving a state does not
    // write RAVIX.ini.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::NoDotAndDotDot), QStringList());
    // The lookup gets the raw id, yet finds the file named with the cleaned one.
    QCOMPARE(store()->loadVst3PluginStateBySlotId(slotId), kBlob);

    // A UUID and a 32-digit class UID pass unchanged.
    const QString uuid = SM::generateSlotId();
    QCOMPARE(QFileInfo(store()->getVst3StateFilePath(QStringLiteral("Eq"), QStringLiteral("0123456789ABCDEF0123456789ABCDEF"), uuid))
                 .fileName(),
             QStringLiteral("Eq_0123456789ABCDEF0123456789ABCDEF_") + uuid + QStringLiteral(".vststate"));
}

// The result depends on why nothing was deleted: a missing folder counts as success, while an
// empty id, or an id without a match in an existing folder, is a failure. One call removes every
// file of the slot, here those of A and B.
void SettingsManagerVst3StatesTest::deleteBySlotId()
{
    QVERIFY2(store()->deleteVst3PluginStateBySlotId(QStringLiteral("1234")), "no folder: nothing to delete");
    QVERIFY(!store()->deleteVst3PluginStateBySlotId(QString()));
    QVERIFY(store()->saveVst3PluginState(QStringLiteral("A"), QString(), QStringLiteral("U1"), QString(),
                                         QStringLiteral("1234"), kBlob));
    QVERIFY(store()->saveVst3PluginState(QStringLiteral("B"), QString(), QStringLiteral("U2"), QString(),
                                         QStringLiteral("1234"), kBlob));
    QVERIFY(store()->saveVst3PluginState(QStringLiteral("C"), QString(), QStringLiteral("U3"), QString(),
                                         QStringLiteral("5678"), kBlob));
    QVERIFY(!store()->deleteVst3PluginStateBySlotId(QStringLiteral("9999")));
    QVERIFY(store()->deleteVst3PluginStateBySlotId(QStringLiteral("1234")));
    QCOMPARE(QDir(statesFolder()).entryList(QDir::Files), QStringList{QStringLiteral("C_U3_5678.vststate")});
}

void SettingsManagerVst3StatesTest::deleteByFilePathTouchesOnlyStateFiles_data()
{
    QTest::addColumn<QString>("target"); // relative to the temporary folder
    QTest::addColumn<bool>("isDeleted");

    QTest::newRow("state file") << "vst3_states/A_U1_1.vststate" << true;
    QTest::newRow("state file outside the folder") << "outside.vststate" << false;
    QTest::newRow("other file in the folder") << "vst3_states/notes.txt" << false;
    // As text this path starts with the states folder, so only resolving the ".." shows that it
    // leaves it.
    QTest::newRow("path leading out of the folder") << "vst3_states/../outside.vststate" << false;
    QTest::newRow("link in the folder to a file outside") << "vst3_states/link.vststate" << false;
    QTest::newRow("folder itself") << "vst3_states" << false;
}

void SettingsManagerVst3StatesTest::deleteByFilePathTouchesOnlyStateFiles()
{
    QFETCH(QString, target);
    QFETCH(bool, isDeleted);

    QVERIFY(store()->saveVst3PluginState(QStringLiteral("A"), QString(), QStringLiteral("U1"), QString(),
                                         QStringLiteral("1"), kBlob));
    QVERIFY(writeFile(m_dir->filePath(QStringLiteral("outside.vststate")), kBlob));
    QVERIFY(writeFile(statesFolder() + QStringLiteral("notes.txt"), kBlob));
    QVERIFY(QFile::link(m_dir->filePath(QStringLiteral("outside.vststate")),
                        statesFolder() + QStringLiteral("link.vststate")));

    const QString path = m_dir->filePath(target);
    QCOMPARE(store()->deleteVst3PluginStateByFilePath(path), isDeleted);
    // exists() follows links, so in the link row this fails if either the link or the file it
    // points to is gone.
    QCOMPARE(QFileInfo::exists(path), !isDeleted);
    QVERIFY(QFileInfo::exists(m_dir->filePath(QStringLiteral("outside.vststate"))));
    QVERIFY(!store()->deleteVst3PluginStateByFilePath(QString()));
}

void SettingsManagerVst3StatesTest::listShowsNewestFirstWithDamagedPayloads()
{
    QVERIFY(store()->listVst3PluginStates().isEmpty());
    const QStringList names = {QStringLiteral("Old"), QStringLiteral("Damaged"), QStringLiteral("Newest")};
    for (const QString& name : names) {
        // The name also serves as the slot id, which gives files such as Old_ABCD_Old.vststate.
        QVERIFY(store()->saveVst3PluginState(name, QStringLiteral("Vendor"), QStringLiteral("ABCD"),
                                             QStringLiteral("/p/") + name, name, kBlob));
    }
    // The payload is not checked; the header is.
    const QString damaged = statesFolder() + QStringLiteral("Damaged_ABCD_Damaged.vststate");
    QByteArray bytes = RavixTest::readFile(damaged);
    // Cuts the end of the 16-byte checksum. The fields the list shows come earlier and stay whole.
    bytes.chop(3);
    QVERIFY(writeFile(damaged, bytes));
    QVERIFY(writeFile(statesFolder() + QStringLiteral("NoHeader_ABCD.vststate"), QByteArray("junk")));

    // Files saved in quick succession could have equal times, so each gets its own, 60 seconds
    // apart, to make the order certain.
    const QDateTime base = QDateTime::currentDateTime().addDays(-1);
    const QStringList files = {QStringLiteral("Old_ABCD_Old.vststate"), QStringLiteral("Damaged_ABCD_Damaged.vststate"),
                               QStringLiteral("Newest_ABCD_Newest.vststate"), QStringLiteral("NoHeader_ABCD.vststate")};
    for (int index = 0; index < files.size(); ++index) {
        // setFileTime works only on an open file. The file without a header gets the latest time,
        // so it would come first if it were listed.
        QFile file(statesFolder() + files.at(index));
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(base.addSecs(60 * index), QFileDevice::FileModificationTime));
    }

    const QList<SM::Vst3StateFileInfo> states = store()->listVst3PluginStates();
    // Three of the four files: the one holding only "junk" is left out.
    QCOMPARE(states.size(), 3);
    QCOMPARE(states.at(0).pluginName, QStringLiteral("Newest"));
    QCOMPARE(states.at(1).pluginName, QStringLiteral("Damaged"));
    QCOMPARE(states.at(2).pluginName, QStringLiteral("Old"));
    QCOMPARE(states.at(1).vendor, QStringLiteral("Vendor"));
    QCOMPARE(states.at(1).classUid, QStringLiteral("ABCD"));
    QCOMPARE(states.at(1).pluginPath, QStringLiteral("/p/Damaged"));
    QCOMPARE(states.at(1).filePath, damaged);
    QCOMPARE(states.at(1).fileSize, qint64(bytes.size()));
    QCOMPARE(states.at(1).lastModified, base.addSecs(60));
}

void SettingsManagerVst3StatesTest::slotIdsAndCachePath()
{
    const QRegularExpression uuid(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    const QString first = SM::generateSlotId();
    const QString second = SM::generateSlotId();
    QVERIFY2(uuid.match(first).hasMatch(), qPrintable(first));
    QVERIFY(first != second);
    // The cache lies beside RAVIX.ini, not among the plug-in states.
    QCOMPARE(store()->getAudioDevicesCachePath(), m_dir->filePath(QStringLiteral("audio_devices.cache")));
}

void SettingsManagerVst3StatesTest::failedWriteKeepsThePreviousFile_data()
{
    QTest::addColumn<int>("limitBytes");
    // A state larger than the file's 16 KiB buffer fails as it is written; a smaller one only
    // when the buffer is flushed at the end, which Qt's commit alone does not notice.
    QTest::newRow("beyond the file's buffer") << 16 * 1024;
    // The child saves four times the limit. Here that is 4096 bytes, which fit in the 16384-byte
    // buffer, so the failure shows only at the flush. The other row saves 65536 bytes and fails
    // while writing.
    QTest::newRow("inside the file's buffer") << 1024;
}

// Runs in two processes. The parent saves a good file and starts this executable again for the
// same test and row; the child tries to overwrite that file under a size limit. The limit is set
// in the child because it holds for a whole process and would hinder the tests that follow.
void SettingsManagerVst3StatesTest::failedWriteKeepsThePreviousFile()
{
    // This variable tells the two roles apart. The child's own init() has already pointed the
    // store at a new folder, so the store must be initialised again with the parent's settings
    // file.
    const QByteArray childIni = qgetenv(kChildIniVariable);
    if (!childIni.isEmpty()) {
        // The child: a file-size limit stands in for a full disk. Without ignoring SIGXFSZ the
        // first write beyond the limit would end the process instead of failing.
        QCOMPARE(store()->init(QString::fromLocal8Bit(childIni)), SM::Success);
        const rlim_t limitBytes = qEnvironmentVariableIntValue(kChildLimitVariable);
        ::signal(SIGXFSZ, SIG_IGN);
        // Soft and hard limit are the same. It is set just before the save, after the store has
        // been initialised without it.
        const rlimit limit{limitBytes, limitBytes};
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limit), 0);
        const bool isSaved = store()->saveVst3PluginState(QStringLiteral("Big"), QString(), QStringLiteral("ABCD"),
                                                          QStringLiteral("/p"), QStringLiteral("1"),
                                                          randomBytes(4 * limitBytes));
        // The parent looks for this text in the output. Standard output is a pipe here, which a
        // file-size limit does not affect.
        printf("saved=%s\n", isSaved ? "true" : "false");
        fflush(stdout);
        // Without this return the child would go on as a parent and start another child.
        return;
    }

    QVERIFY(store()->saveVst3PluginState(QStringLiteral("Big"), QString(), QStringLiteral("ABCD"),
                                         QStringLiteral("/p"), QStringLiteral("1"), kBlob));
    const QString path = statesFolder() + QStringLiteral("Big_ABCD_1.vststate");
    const QByteArray before = RavixTest::readFile(path);

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    QFETCH(int, limitBytes);
    environment.insert(QString::fromLatin1(kChildIniVariable), m_dir->filePath(QStringLiteral("RAVIX.ini")));
    environment.insert(QString::fromLatin1(kChildLimitVariable), QString::number(limitBytes));
    child.setProcessEnvironment(environment);
    // Function name and row tag, joined by a colon, make Qt Test run just this row in the child.
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("failedWriteKeepsThePreviousFile:") + QString::fromLatin1(QTest::currentDataTag())});
    QVERIFY(child.waitForFinished(60000));
    const QByteArray output = child.readAllStandardOutput();
    QVERIFY2(output.contains("saved=false"), output.constData());
    QCOMPARE(child.exitCode(), 0);
    QCOMPARE(RavixTest::readFile(path), before);
    // Hidden files are listed too, so a temporary file left by the failed save would be noticed.
    QCOMPARE(QDir(statesFolder()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("Big_ABCD_1.vststate")});
}

RAVIX_TEST_MAIN(SettingsManagerVst3StatesTest)
#include "SettingsManagerVst3StatesTest.moc"
