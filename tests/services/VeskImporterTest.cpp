/*
 * Runs an importer of INI-style server files on input the tests write themselves, and compares
 * what it collects, reports and logs with expected values. A test typically writes bytes with
 * writeConfig, points configPath at the result, calls readVeskServerList and then looks at
 * serverList, namesWithoutSection, the last error and the captured log. The folder m_dir and the
 * record m_written tie a test to the setup before it and the check after it, so a file put into
 * the folder by other means must be removed again by the test. Log capture starts after the
 * preparation, so earlier messages stay out of the comparison.
 */
#include <QtTest>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QTemporaryDir>

#include <memory>
#include <tuple>

#include "LogCapture.h"
#include "RavixTest.h"
#include "TestFiles.h"
#include "services/VeskImporter.h"

namespace {

using Server = SettingsManager::ServerSettings;

// The files are dated in the past, so a rewrite shows even when it keeps the bytes.
const QDateTime kFileTime(QDate(2024, 3, 1), QTime(12, 0), Qt::UTC);

// Three names are listed but only two have sections. The spaces around Backup must be trimmed, and
// its quoted password holds a semicolon, the separator of srv_ent, which must survive as part of
// the value.
const QByteArray kTypicalFile = "; written by VESK\n"
                                "[main]\n"
                                "srv_ent=Studio A; Backup ;Relay\n"
                                "[Studio A]\n"
                                "address=stream.example.org\n"
                                "port=8001\n"
                                "password=studio-secret\n"
                                "mount=/live\n"
                                "usr=source\n"
                                "type=1\n"
                                "protocol=1\n"
                                "tls=1\n"
                                "[Backup]\n"
                                "address=backup.example.org\n"
                                "port=8010\n"
                                "password=\"backup;secret\"\n"
                                "mount=(none)\n"
                                "usr=(none)\n"
                                "type=2\n";

// Fields without a parameter keep the defaults of ServerSettings. sameRecord compares them too, so
// a record built here also demands that the importer left those fields alone.
Server record(const QString& name, const QString& address, quint32 port, const QString& password,
              const QString& mountpoint, const QString& user, int serverType)
{
    Server server;
    server.name = name;
    server.address = address;
    server.port = port;
    server.password = password;
    server.mountpoint = mountpoint;
    server.user = user;
    server.serverType = serverType;
    return server;
}

// The tuples hold references into the two parameters, which live until the comparison is done. A
// field missing from the tie is not compared, so a field added to ServerSettings needs adding here
// as well.
bool sameRecord(Server a, Server b)
{
    const auto all = [](Server& r) {
        return std::tie(r.name, r.address, r.mountpoint, r.user, r.password, r.streamID, r.whip, r.bearerToken,
                        r.icyName, r.icyDescription, r.icyGenre, r.icyURL, r.icyIRC, r.icyICQ, r.icyAIM,
                        r.customListenersURL, r.customListenersMountpoint, r.port, r.icecastProtocol, r.serverType,
                        r.useEncryption, r.icyIsPublic, r.useICYMetadata);
    };
    return all(a) == all(b);
}

// Order and duplicates are kept, so comparing two results also checks the sequence and number of
// servers, and a failure shows names.
QStringList namesOf(const QList<Server>& servers)
{
    QStringList names;
    for (const Server& server : servers) {
        names.append(server.name);
    }
    return names;
}

} // namespace

// The importer on files the tests write in VESK's format, into a temporary folder or the
// test's own HOME. After every test the files are checked to be exactly as written, with
// nothing new beside them: the importer only reads.
class VeskImporterTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls init before and cleanup after each run of a test function, which for a test
    // with data means each row. Every row therefore starts with an empty folder.
    void init();
    void cleanup();

    // Qt Test pairs a slot with the one of the same name ending in _data: it fills the table
    // first, then the test runs once per row.
    void defaultFileIsTakenOnlyWhenRegular_data();
    void defaultFileIsTakenOnlyWhenRegular();
    void typicalFileGivesServersInFileOrder();
    void noneProtocolAndTlsTakeOnlyExactValues();
    void valuesNamingAQtTypeAreReadAsText_data();
    void valuesNamingAQtTypeAreReadAsText();
    void typedValuesAreNeverDecoded_data();
    void typedValuesAreNeverDecoded();
    void resultsAndMessages_data();
    void resultsAndMessages();
    void unreadableFileKeepsEarlierList();
    void unusableValueImportsNothing_data();
    void unusableValueImportsNothing();
    void listingMasksPasswords();
    void emptyListingSaysSoOnly();

private:
    // Writes the file into the test's folder, dated kFileTime, and remembers it for cleanup.
    QString writeConfig(const QString& name, const QByteArray& bytes);
    // An importer whose list holds "Earlier", from a read that succeeded.
    std::unique_ptr<VeskImporter> importerWithEarlierList();

    // Holds the files of one run; replacing or resetting the pointer deletes the folder with its
    // contents.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Maps file name to the bytes written. cleanup takes it as the full list of what may be in the
    // folder.
    QHash<QString, QByteArray> m_written;
};

void VeskImporterTest::init()
{
    // The assignment also deletes a folder left over when cleanup returned early at a failed
    // check.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_written.clear();
}

void VeskImporterTest::cleanup()
{
    QStringList names = m_written.keys();
    // The hash gives its keys in no fixed order; sorting them matches the listing by name that
    // they are compared with below.
    names.sort();
    for (const QString& name : std::as_const(names)) {
        const QString path = m_dir->filePath(name);
        // unreadableFileKeepsEarlierList takes the read permission away, and without it back the
        // bytes could not be compared. Changing permissions leaves the modification time as it
        // was.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        QCOMPARE(RavixTest::readFile(path), m_written.value(name));
        // Equal bytes alone would not show a file that was saved again with the same content; the
        // fixed time does.
        QCOMPARE(QFileInfo(path).lastModified().toUTC(), kFileTime);
    }
    // Folders and hidden entries are asked for too, so a lock or temporary file whose name begins
    // with a dot counts as something new.
    const QStringList present = QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                                                              QDir::Name);
    QVERIFY2(present == names, qPrintable(QStringLiteral("files beside the configuration: ") + present.join(u' ')));
    m_dir.reset();
}

// Returns the full path, or an empty string after a warning. QVERIFY cannot be used here, because
// on failure it returns without a value. A caller that goes on with the empty path fails later,
// when its read does not give the expected result.
QString VeskImporterTest::writeConfig(const QString& name, const QByteArray& bytes)
{
    const QString path = m_dir->filePath(name);
    QFile file(path);
    // The flush must come before the time is set: bytes still in the buffer would otherwise be
    // written afterwards and move the modification time to the present. The conditions run left to
    // right and stop at the first failure.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush()
        || !file.setFileTime(kFileTime, QFileDevice::FileModificationTime)) {
        qWarning("could not write %s", qPrintable(path));
        return QString();
    }
    // Reached only after a complete write, so cleanup does not look for a file that could not be
    // made.
    m_written.insert(name, bytes);
    return path;
}

// Gives later reads something to lose: a test can tell a failure that keeps the previous list from
// one that empties it. The file earlier.veskrc stays in the folder and is checked by cleanup along
// with the test's own.
std::unique_ptr<VeskImporter> VeskImporterTest::importerWithEarlierList()
{
    auto importer = std::make_unique<VeskImporter>();
    importer->configPath =
        writeConfig(QStringLiteral("earlier.veskrc"), "[main]\nsrv_ent=Earlier\n[Earlier]\nport=8000\n");
    if (importer->readVeskServerList() != VeskImporter::ErrorCode::Success) {
        qWarning("the earlier read failed");
    }
    return importer;
}

void VeskImporterTest::defaultFileIsTakenOnlyWhenRegular_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("isFound");
    QTest::newRow("regular file") << QStringLiteral("file") << true;
    QTest::newRow("folder") << QStringLiteral("folder") << false;
    QTest::newRow("nothing") << QStringLiteral("none") << false;
}

// The constructor alone does the lookup: no read is called, yet configFound and configPath are
// already set. A folder of the right name must count as no file, with no error and no message.
void VeskImporterTest::defaultFileIsTakenOnlyWhenRegular()
{
    QFETCH(QString, kind);
    QFETCH(bool, isFound);
    const QString path = RavixTest::testEnvironment().home() + QStringLiteral("/.veskrc");
    if (kind == QLatin1String("file")) {
        // The file object goes out of scope with this block, which closes it and puts the bytes on
        // disk before the importer looks.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(kTypicalFile);
    } else if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(path));
    }

    RavixTest::LogCapture log;
    const VeskImporter importer;
    // The path lies in the home folder, outside m_dir, so cleanup does not cover it. Removing it
    // before the checks keeps a failed check from leaving it to the next row. QFile::remove deals
    // with the regular file, the next line with the folder.
    QFile::remove(path);
    QDir(path).removeRecursively();

    QCOMPARE(importer.configFound, isFound);
    QCOMPARE(importer.configPath, isFound ? path : QString());
    QCOMPARE(importer.getLastErrorCode(), 0);
    QVERIFY2(log.messages().isEmpty(), qPrintable(log.messages().join(u'\n')));
}

// Follows the typical file through to complete records: names trimmed, quotes taken off the
// password, "(none)" turned into empty text, and protocol and tls set to 1 giving 1 and true.
void VeskImporterTest::typicalFileGivesServersInFileOrder()
{
    VeskImporter importer;
    importer.configPath = writeConfig(QStringLiteral("typical.veskrc"), kTypicalFile);

    QCOMPARE(importer.readVeskServerList(), VeskImporter::ErrorCode::Success);

    Server studio = record(QStringLiteral("Studio A"), QStringLiteral("stream.example.org"), 8001,
                           QStringLiteral("studio-secret"), QStringLiteral("/live"), QStringLiteral("source"), 1);
    studio.icecastProtocol = 1;
    studio.useEncryption = true;
    const Server backup = record(QStringLiteral("Backup"), QStringLiteral("backup.example.org"), 8010,
                                 QStringLiteral("backup;secret"), QString(), QString(), 2);
    // "Relay" is listed without a section of its own: reported, not taken as an empty server.
    const QList<Server> expected{studio, backup};
    // Comparing the names first also settles the length, since QCOMPARE leaves the function on a
    // difference. The loop below can then index serverList without running past its end.
    QCOMPARE(namesOf(importer.serverList), namesOf(expected));
    QCOMPARE(importer.namesWithoutSection, QStringList{QStringLiteral("Relay")});
    for (qsizetype index = 0; index < expected.size(); ++index) {
        const Server& server = importer.serverList.at(index);
        // These three comparisons print both values when they differ; sameRecord covers the whole
        // record but can only name the server.
        QCOMPARE(server.address, expected.at(index).address);
        QCOMPARE(server.port, expected.at(index).port);
        QCOMPARE(server.password, expected.at(index).password);
        QVERIFY2(sameRecord(server, expected.at(index)), qPrintable(server.name));
    }
}

// The counterpart to the typical file. Only the lower-case "(none)" stands for empty, so "(NONE)"
// stays as text, and a 2 for protocol or tls gives 0 and false instead of counting as set.
void VeskImporterTest::noneProtocolAndTlsTakeOnlyExactValues()
{
    VeskImporter importer;
    importer.configPath = writeConfig(QStringLiteral("upper.veskrc"), "[main]\nsrv_ent=Upper\n"
                                                                      "[Upper]\nmount=(NONE)\nusr=(None)\n"
                                                                      "protocol=2\ntls=2\n");

    QCOMPARE(importer.readVeskServerList(), VeskImporter::ErrorCode::Success);

    QCOMPARE(importer.serverList.size(), 1);
    const Server& server = importer.serverList.first();
    QCOMPARE(server.mountpoint, QStringLiteral("(NONE)"));
    QCOMPARE(server.user, QStringLiteral("(None)"));
    QCOMPARE(server.icecastProtocol, 0);
    QCOMPARE(server.useEncryption, false);
}

// The INI reader turns a value beginning with '@' into a Qt type the file names: "@Variant("
// decodes any type a data stream holds, images among them, from the file's bytes.
void VeskImporterTest::valuesNamingAQtTypeAreReadAsText_data()
{
    QTest::addColumn<QByteArray>("rawAddress");
    QTest::addColumn<QString>("address");

    // The expected text is the raw text, wrapper included: neither the type name nor the brackets
    // are taken off.
    QTest::newRow("byte array") << QByteArray("@ByteArray(evil.example.org)") << "@ByteArray(evil.example.org)";
    QTest::newRow("quoted") << QByteArray("\"@Rect(1 2 3 4)\"") << "@Rect(1 2 3 4)";
    // Here the at sign appears only once the escape is resolved, hex 40 being its code, so looking
    // at the first raw character is not enough.
    QTest::newRow("hex escape") << QByteArray("\\x40Size(3 4)") << "@Size(3 4)";
    // The same character in octal: 100 is 64 in decimal, which is hex 40.
    QTest::newRow("octal escape") << QByteArray("\\100Point(3 4)") << "@Point(3 4)";
    // Only the low 16 bits of the escape count: hex 10040 less hex 10000 leaves 40, the at sign.
    QTest::newRow("hex escape wrapping at 16 bits") << QByteArray("\\x10040Size(3 4)") << "@Size(3 4)";
    QTest::newRow("hex escape of nine digits") << QByteArray("\\x000000040Size(3 4)") << "@Size(3 4)";
    // Octal 200100 is 65600; less 65536 that leaves 64, the at sign again.
    QTest::newRow("octal escape wrapping at 16 bits") << QByteArray("\\200100Point(3 4)") << "@Point(3 4)";
    // An unknown escape yields no character, so the at sign behind it becomes the first one of the
    // value.
    QTest::newRow("dropped escape first") << QByteArray("\\g@Rect(1 2 3 4)") << "@Rect(1 2 3 4)";
    QTest::newRow("hex escape without digits first") << QByteArray("\\x@Rect(1 2 3 4)") << "@Rect(1 2 3 4)";
    QTest::newRow("empty quotes first") << QByteArray("\"\"@Rect(1 2 3 4)") << "@Rect(1 2 3 4)";
    QTest::newRow("line joined by a backslash") << QByteArray("\\\n@Rect(1 2 3 4)") << "@Rect(1 2 3 4)";
    QTest::newRow("byte order mark first") << QByteArray("\xef\xbb\xbf@Rect(1 2 3 4)") << "@Rect(1 2 3 4)";
    // A doubled at sign is how the format writes a literal one, so exactly one is dropped.
    QTest::newRow("already literal") << QByteArray("@@home") << "@home";
    // An at sign further in has no special meaning and must pass through unchanged.
    QTest::newRow("at sign inside") << QByteArray("stream@example.org") << "stream@example.org";
}

void VeskImporterTest::valuesNamingAQtTypeAreReadAsText()
{
    QFETCH(QByteArray, rawAddress);
    QFETCH(QString, address);
    VeskImporter importer;
    importer.configPath = writeConfig(QStringLiteral("typed.veskrc"),
                                      "[main]\nsrv_ent=Typed\n[Typed]\naddress=" + rawAddress + "\nusr=@Variant(x)\n");

    QCOMPARE(importer.readVeskServerList(), VeskImporter::ErrorCode::Success);

    QCOMPARE(importer.serverList.size(), 1);
    QCOMPARE(importer.serverList.first().address, address);
    // The second typed value sits in the same section in every row, so handling the address alone
    // would not be enough.
    QCOMPARE(importer.serverList.first().user, QStringLiteral("@Variant(x)"));
}

// Every value of the file is decoded when it is read, those of keys the importer never asks for
// too; where a value begins is the INI reader's matter of quotes, escapes and line ends.
void VeskImporterTest::typedValuesAreNeverDecoded_data()
{
    QTest::addColumn<QByteArray>("line");

    // A variant of a type no program registers: decoding it says so in a warning.
    const QByteArray variant = "@Variant(\\0\\0\\0\\x7f\\0\\0\\0\\x4Nope)";
    QTest::newRow("plain") << "note=" + variant;
    // The number sign is part of the key here; the line must not be taken for a comment and passed
    // over unexamined.
    QTest::newRow("key beginning with a number sign") << "#note=" + variant;
    // The line end within the quotes does not end the value. The comma after them starts a second
    // list element, and that element is the one beginning with the at sign.
    QTest::newRow("line end inside quotes") << "note=\"a\n\"," + variant;
    // The value starts at the second equals sign, as the first is inside quotes. Its first list
    // element is empty and the typed one follows the comma.
    QTest::newRow("equals sign inside quotes in the key") << "a\"=b\"=," + variant;
    QTest::newRow("escaped equals sign in the key") << "a\\=b=" + variant;
    QTest::newRow("line joined by a backslash and CR LF") << "note=\\\r\n" + variant;
    // The second list element opens with an empty pair of quotes, which adds nothing and leaves
    // the at sign in front.
    QTest::newRow("closing quote before") << "note=\"a\",\"\"" + variant;
    // The byte C3 opens a two-byte UTF-8 sequence, but an escape follows in place of the second
    // byte. The broken sequence must not hide where the escaped text begins.
    QTest::newRow("unfinished UTF-8 before escapes")
        << QByteArray("note=\xc3\\x40\\x56\\x61\\x72\\x69\\x61\\x6e\\x74\\x28\\0\\0\\0\\x7f\\0\\0\\0"
                      "\\x4\\x4e\\x6f\\x70\\x65\\x29");
}

void VeskImporterTest::typedValuesAreNeverDecoded()
{
    QFETCH(QByteArray, line);
    VeskImporter importer;
    importer.configPath = writeConfig(QStringLiteral("hidden.veskrc"),
                                      "[main]\nsrv_ent=Typed\n[Typed]\naddress=radio.example\n" + line + "\n");
    RavixTest::LogCapture log;

    QCOMPARE(importer.readVeskServerList(), VeskImporter::ErrorCode::Success);

    // Qt's own warning about a type it cannot load names QVariant::load, so its absence shows that
    // the value was not decoded. The import has to succeed as well, since a refused file would
    // also log no such warning.
    QVERIFY2(!log.contains(QStringLiteral("QVariant::load")), qPrintable(log.messages().join(u'\n')));
    QCOMPARE(namesOf(importer.serverList), QStringList{QStringLiteral("Typed")});
}

// The column result is what the read returns, code is what getLastErrorCode gives afterwards, and
// the two can differ. The content is used only when setup is "file". Names still showing "Earlier"
// mean that the read left the previous list in place.
void VeskImporterTest::resultsAndMessages_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("code");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("withoutSection");

    const QStringList earlier{QStringLiteral("Earlier")};
    const QString empty = QStringLiteral("Vesk config file path is empty");
    const QString notFound = QStringLiteral("Vesk config file not found");
    const QString noServers = QStringLiteral("No servers found in the veskrc file");

    // An empty path logs a critical message, yet both the result and the error code stay 0.
    QTest::newRow("empty path") << "empty" << QByteArray() << 0 << empty << 0 << earlier << QStringList();
    QTest::newRow("missing file") << "missing" << QByteArray() << 1 << notFound << 1 << earlier << QStringList();
    QTest::newRow("folder") << "folder" << QByteArray() << 1 << notFound << 1 << earlier << QStringList();
    QTest::newRow("no main section") << "file" << QByteArray("srv_ent=a\n[a]\nport=8000\n") << 3 << noServers << 3
                                     << earlier << QStringList();
    QTest::newRow("list in another section")
        << "file" << QByteArray("[main]\nname=x\n[other]\nsrv_ent=a\n") << 3 << noServers << 3 << earlier
        << QStringList();
    QTest::newRow("main in other letter case") << "file" << QByteArray("[Main]\nsrv_ent=a\n") << 3 << noServers << 3
                                               << earlier << QStringList();
    // A blank value counts as no list at all, so the read fails and the earlier servers stay.
    QTest::newRow("empty list value") << "file" << QByteArray("[main]\nsrv_ent=  \n") << 3 << noServers << 3
                                      << earlier << QStringList();
    // A lone separator does count as a list, though one without names: the read succeeds and
    // replaces the earlier servers with an empty list.
    QTest::newRow("list of separators only") << "file" << QByteArray("[main]\nsrv_ent=;\n") << 5 << QString() << 0
                                             << QStringList() << QStringList();
    QTest::newRow("list line without equals sign passed over")
        << "file" << QByteArray("[main]\nsrv_ent\nsrv_ent = a\n[a]\nport=8000\n") << 5 << QString() << 0
        << QStringList{"a"} << QStringList();
    // The port 0 and the unquoted comma in web would stop the import for another server. They pass
    // here because a server of type 3 is dropped before its values are judged. The sections come
    // in a different order from srv_ent, whose order must win.
    QTest::newRow("type 3 left out silently")
        << "file"
        << QByteArray("[main]\nsrv_ent=a;web;b\n[web]\ntype=3\nport=0\npassword=x,y\n[a]\ntype=1\n[b]\ntype=0\n")
        << 5 << QString() << 0 << QStringList{"a", "b"} << QStringList();
    // One unknown type does not stop the import: the result is still 5, while the code 4 and the
    // message remain as a record of the server left out.
    QTest::newRow("unknown type left out with a record")
        << "file" << QByteArray("[main]\nsrv_ent=a;odd;b\n[odd]\ntype=7\n[a]\ntype=1\n[b]\ntype=1\n") << 5
        << QStringLiteral("Unknown server type 7") << 4 << QStringList{"a", "b"} << QStringList();
    // The smallest and largest ports accepted; unusableValueImportsNothing_data holds their
    // neighbours 0 and 65536, which are refused.
    QTest::newRow("ports at the limits")
        << "file" << QByteArray("[main]\nsrv_ent=low;high\n[low]\nport=1\n[high]\nport=65535\n") << 5 << QString()
        << 0 << QStringList{"low", "high"} << QStringList();
    // Duplicates are not merged: a name listed twice gives two servers.
    QTest::newRow("name listed twice") << "file" << QByteArray("[main]\nsrv_ent=a;a\n[a]\nport=8000\n") << 5
                                       << QString() << 0 << QStringList{"a", "a"} << QStringList();
    QTest::newRow("CR LF line ends")
        << "file" << QByteArray("[main]\r\nsrv_ent=a ; b\r\n[a]\r\nport=9000\r\n[b]\r\nport=9001\r\n")
        << 5 << QString() << 0 << QStringList{"a", "b"} << QStringList();
    // Was: a name without a section of its own became an Icecast server with no address.
    QTest::newRow("names without a section")
        << "file" << QByteArray("[main]\nsrv_ent=a;ghost;my.server;empty;ghost\n[a]\nport=8000\n[my.server]\n"
                                "address=radio.example\n[empty]\n")
        << 5 << QString() << 0 << QStringList{"a", "my.server"} << QStringList{"ghost", "empty", "ghost"};
}

void VeskImporterTest::resultsAndMessages()
{
    QFETCH(QString, setup);
    QFETCH(QByteArray, content);
    QFETCH(int, result);
    QFETCH(QString, message);
    QFETCH(int, code);
    QFETCH(QStringList, names);
    QFETCH(QStringList, withoutSection);
    const std::unique_ptr<VeskImporter> importer = importerWithEarlierList();
    QCOMPARE(namesOf(importer->serverList), QStringList{"Earlier"});
    if (setup == QLatin1String("empty")) {
        importer->configPath.clear();
    } else if (setup == QLatin1String("missing")) {
        importer->configPath = m_dir->filePath(QStringLiteral("missing.veskrc"));
    } else if (setup == QLatin1String("folder")) {
        importer->configPath = m_dir->filePath(QStringLiteral("folder.veskrc"));
        QVERIFY(QDir().mkpath(importer->configPath));
    } else {
        importer->configPath = writeConfig(QStringLiteral("case.veskrc"), content);
    }

    // Created only now, so that messages from the earlier, successful read cannot satisfy or upset
    // the checks below.
    RavixTest::LogCapture log;
    QCOMPARE(int(importer->readVeskServerList()), result);

    QCOMPARE(namesOf(importer->serverList), names);
    QCOMPARE(importer->namesWithoutSection, withoutSection);
    QCOMPARE(importer->getLastErrorCode(), code);
    if (message.isEmpty()) {
        // Only critical messages are ruled out when no text is expected; a row without a message
        // may still log at lower levels.
        QVERIFY2(!log.levels().contains(QtCriticalMsg), qPrintable(log.messages().join(u'\n')));
    } else {
        const QString expected = QStringLiteral("VeskImporter::readVeskServerList: ") + message;
        QCOMPARE(importer->getLastErrorMessage(), expected);
        QVERIFY2(log.hasMessage(QtCriticalMsg, expected), qPrintable(log.messages().join(u'\n')));
    }
    // The folder was not made by writeConfig, so cleanup would report it as an unexpected entry if
    // it stayed.
    if (setup == QLatin1String("folder")) {
        QVERIFY(QDir(importer->configPath).removeRecursively());
    }
}

// Without read permission the read must fail with its own code, 2, apart from the 1 for a missing
// file, and must leave the previous list alone.
void VeskImporterTest::unreadableFileKeepsEarlierList()
{
    if (RavixTest::isRoot()) {
        QSKIP("root reads any file; the unprivileged run covers this");
    }
    const std::unique_ptr<VeskImporter> importer = importerWithEarlierList();
    importer->configPath = writeConfig(QStringLiteral("locked.veskrc"), kTypicalFile);
    QVERIFY(QFile::setPermissions(importer->configPath, QFileDevice::WriteOwner));

    RavixTest::LogCapture log;
    QCOMPARE(importer->readVeskServerList(), VeskImporter::ErrorCode::FileNotReadable);

    QCOMPARE(namesOf(importer->serverList), QStringList{"Earlier"});
    QCOMPARE(importer->getLastErrorCode(), 2);
    QVERIFY(log.hasMessage(QtCriticalMsg,
                           QStringLiteral("VeskImporter::readVeskServerList: Vesk config file not readable")));
    // Both passwords in the typical file contain this word, so finding it would mean that file
    // content had reached the log.
    QVERIFY(!log.anyContains(QStringLiteral("secret")));
}

// The name goes into both srv_ent and the section header. The secret is a piece of the password
// that must not show up in the log, and is empty where the row brings no password.
void VeskImporterTest::unusableValueImportsNothing_data()
{
    QTest::addColumn<QByteArray>("badName");
    QTest::addColumn<QByteArray>("badSection");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("secret");

    QTest::newRow("port 0") << QByteArray("Bad") << QByteArray("port=0\n")
                            << QStringLiteral("Server Bad has an invalid port 0") << QString();
    QTest::newRow("port 70000") << QByteArray("Bad") << QByteArray("port=70000\n")
                                << QStringLiteral("Server Bad has an invalid port 70000") << QString();
    QTest::newRow("port 65536") << QByteArray("Bad") << QByteArray("port=65536\n")
                                << QStringLiteral("Server Bad has an invalid port 65536") << QString();
    // Text that is not a number is reported as port 0, so the message does not repeat what the
    // file said.
    QTest::newRow("port not a number") << QByteArray("Bad") << QByteArray("port=80a\n")
                                       << QStringLiteral("Server Bad has an invalid port 0") << QString();
    // The file holds a backslash and an n, which the INI reader turns into a real line break. The
    // secret is the part before the break, which would still show if the value were logged in
    // pieces.
    QTest::newRow("line break in password")
        << QByteArray("Bad") << QByteArray("password=hunter2\\ncrab\n")
        << QStringLiteral("Server Bad has a control character in password") << QStringLiteral("hunter2");
    // The section then holds two address lines, and the later one has to win for this message to
    // appear. A complaint about the address must not bring the password into the log either.
    QTest::newRow("control character in address")
        << QByteArray("Bad") << QByteArray("address=bad\\texample.org\npassword=tabby-secret\n")
        << QStringLiteral("Server Bad has a control character in address") << QStringLiteral("tabby-secret");
    // Without quotes the comma splits the value into a list. It is refused instead of being joined
    // again or cut down to its first part.
    QTest::newRow("unquoted comma in password")
        << QByteArray("Bad") << QByteArray("password=tiger,lily\n")
        << QStringLiteral("Server Bad has a list value in password") << QStringLiteral("tiger");
    QTest::newRow("control character in mount point")
        << QByteArray("Bad") << QByteArray("mount=/live\\r\\nX-Injected: 1\n")
        << QStringLiteral("Server Bad has a control character in mount") << QString();
    // A control character in a name reached the log as it was.
    QTest::newRow("control character in name")
        << QByteArray("Bad\x01") << QByteArray("port=8000\n")
        << QStringLiteral("Server Bad\\x01 has a control character in name") << QString();
}

// Usable servers stand before and after the bad one, so the test catches a list left half filled
// as well as one that skips the bad entry. Unlike a file that cannot be found or read, a bad value
// also empties the list of the earlier read.
void VeskImporterTest::unusableValueImportsNothing()
{
    QFETCH(QByteArray, badName);
    QFETCH(QByteArray, badSection);
    QFETCH(QString, message);
    QFETCH(QString, secret);
    const std::unique_ptr<VeskImporter> importer = importerWithEarlierList();
    importer->configPath = writeConfig(QStringLiteral("bad.veskrc"),
                                       "[main]\nsrv_ent=First;" + badName + ";Last\n"
                                       "[First]\naddress=first.example.org\nport=8000\npassword=first-secret\n"
                                       "[" + badName + "]\naddress=bad.example.org\n" + badSection
                                       + "[Last]\naddress=last.example.org\npassword=last-secret\n");

    RavixTest::LogCapture log;
    QCOMPARE(importer->readVeskServerList(), VeskImporter::ErrorCode::InvalidServer);

    QVERIFY(importer->serverList.isEmpty());
    QCOMPARE(importer->getLastErrorCode(), 6);
    const QString expected = QStringLiteral("VeskImporter::readVeskServerList: ") + message;
    QVERIFY2(log.hasMessage(QtCriticalMsg, expected), qPrintable(log.messages().join(u'\n')));
    // Printing while the capture still runs puts the listing under the same search for passwords
    // as the read itself.
    importer->printServers();
    // Passwords of the two good servers are searched for too, since a failure at one server must
    // not reveal another's. Rows without a secret pass an empty one, which is skipped.
    for (const QString& password : {QStringLiteral("first-secret"), QStringLiteral("last-secret"), secret}) {
        QVERIFY2(password.isEmpty() || !log.anyContains(password), qPrintable(password));
    }
}

void VeskImporterTest::listingMasksPasswords()
{
    VeskImporter importer;
    // "Relay" gets a section holding only its type: the listing shows what an empty one gives.
    importer.configPath = writeConfig(QStringLiteral("typical.veskrc"), kTypicalFile + "[Relay]\ntype=1\n");
    QCOMPARE(importer.readVeskServerList(), VeskImporter::ErrorCode::Success);

    RavixTest::LogCapture log;
    importer.printServers();

    // Text values appear in quotes, server names do not. A password of 13 characters shows as
    // eight asterisks, so its length stays hidden, and a missing one shows nothing. The protocol
    // line belongs to Icecast servers only, with 1 shown as SOURCE and 0 as PUT. Relay has no port
    // key and gets 8000.
    const QStringList expected{
        "\n========== Found Servers ==========",
        "Total servers found: 3",
        "",
        "Server #1: Studio A",
        "  Address: \"stream.example.org\"",
        "  Port: 8001",
        "  User: \"source\"",
        "  Password: \"********\"",
        "  Mountpoint: \"/live\"",
        "  Server Type: \"Icecast\"",
        "  Protocol: \"SOURCE\"",
        "  Encryption: \"Enabled\"",
        "",
        "Server #2: Backup",
        "  Address: \"backup.example.org\"",
        "  Port: 8010",
        "  User: \"\"",
        "  Password: \"********\"",
        "  Mountpoint: \"\"",
        "  Server Type: \"Shoutcast\"",
        "  Encryption: \"Disabled\"",
        "",
        "Server #3: Relay",
        "  Address: \"\"",
        "  Port: 8000",
        "  User: \"\"",
        "  Password:",
        "  Mountpoint: \"\"",
        "  Server Type: \"Icecast\"",
        "  Protocol: \"PUT\"",
        "  Encryption: \"Disabled\"",
        "",
        "====================================\n",
    };
    // Comparing the whole list fixes the order and the blank lines too, and fails on any
    // additional message.
    QCOMPARE(log.messages(), expected);
    QVERIFY(!log.levels().contains(QtInfoMsg) && !log.levels().contains(QtWarningMsg));
    QVERIFY(!log.anyContains(QStringLiteral("secret")));
}

void VeskImporterTest::emptyListingSaysSoOnly()
{
    // No read takes place, so the list is still empty. The capture begins after construction and
    // holds only what printServers says.
    VeskImporter importer;
    RavixTest::LogCapture log;
    importer.printServers();
    QCOMPARE(log.messages(), QStringList{"No servers available to print."});
    QCOMPARE(log.levels(), QList<QtMsgType>{QtDebugMsg});
}

// A class with Q_OBJECT declared in a source file needs its generated code included in that same
// file, as below; without it the program would not link.
RAVIX_TEST_GUILESS_MAIN(VeskImporterTest)
#include "VeskImporterTest.moc"
