/*
 * Opens, reopens and deliberately breaks the program's one library object on temporary folders,
 * then checks the outcome from outside with the sqlite3 tool, byte comparisons, signal counts and
 * captured log lines. Each test builds a LibraryFolder first, because that closes the shared
 * object and points it at fresh paths. Old and foreign databases are written to disk before open()
 * runs, so that open() has to decide between creating, rebuilding, keeping and refusing. The error
 * text is checked in getLastErrorMessage() and, where it is expected there, in the log.
 */
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>

#include "LibraryTestSupport.h"
#include "LogCapture.h"
#include "RavixTest.h"
#include "TestFiles.h"
#include "library/LibraryManager.h"

using LibraryTest::LibraryFolder;

namespace {

const QString kRebuildLine = QStringLiteral("Library schema version 2 is incompatible with current version 3 - "
                                            "rebuilding the database. Existing tracks (if any) will need to be "
                                            "re-imported.");

// A library file of another version, written by sqlite3 alone: one track and an identity.
void writeVersionedLibrary(const LibraryFolder& folder, int version)
{
    // sqlite3 creates a missing database file but not a missing folder, and the library has not
    // been opened yet to make it.
    QDir().mkpath(folder.dbFolder());
    // The table has three columns only, fewer than the current schema, so the file really is of
    // another shape and not just of another number. user_version comes last, when the rows are in
    // place.
    const QString output = folder.sqlite(
        QStringLiteral("CREATE TABLE tracks (uid INTEGER PRIMARY KEY AUTOINCREMENT, file_name TEXT NOT NULL, "
                       "extension TEXT NOT NULL);"
                       "INSERT INTO tracks (file_name, extension) VALUES ('Old.mp3', 'mp3');"
                       "CREATE TABLE metadata (key TEXT PRIMARY KEY, value TEXT);"
                       "INSERT INTO metadata VALUES ('library_id', 'old-identity');"
                       "PRAGMA user_version=%1;")
            .arg(version));
    // None of these statements returns rows, so any text is unexpected. A failure here leaves this
    // helper only; the calling test is marked as failed but runs on.
    QVERIFY2(output.isEmpty(), qPrintable(output));
}

} // namespace

class LibraryManagerTest : public QObject
{
    Q_OBJECT

private slots:
    void newLibraryHasTheSchema();
    void openIfExistsCreatesNothing();
    void emptyStorePathSelectsTheDefaultFolder();
    void olderVersionIsCopiedBeforeTheRebuild();
    void newerVersionIsNotTouched();
    void versionZeroKeepsItsRows();
    void reopeningAndSwitchingFolders();
    void libraryIdIsStableAndRemade();
    // Qt Test calls the slot with the _data suffix first and then runs the slot of the same name
    // once per row.
    void failuresLeaveTheLibraryClosed_data();
    void failuresLeaveTheLibraryClosed();
    void failedBackupKeepsTheOldFile();
    void unreadableSourceIsRefused();
};

void LibraryManagerTest::newLibraryHasTheSchema()
{
    LibraryFolder folder;
    RavixTest::LogCapture log;
    // The spy has to exist before open(), since a signal sent earlier is not counted.
    QSignalSpy opened(folder.library(), &LibraryManager::libraryOpened);
    QVERIFY(folder.library()->open());
    QCOMPARE(opened.count(), 1);

    QCOMPARE(folder.sqlite(QStringLiteral("PRAGMA user_version")), QStringLiteral("3"));
    // The rows of table_info read position|name|type|not null|default|primary key.
    // "7|duration|REAL|0|0.0|0" is thus the eighth column, nullable, with default 0.0 and no key.
    // As the position is part of the row, a column that moves fails the comparison as well as one
    // that changes.
    const QStringList columns = {
        QStringLiteral("0|uid|INTEGER|0||1"),
        QStringLiteral("1|file_name|TEXT|1||0"),
        QStringLiteral("2|source_path|TEXT|0||0"),
        QStringLiteral("3|extension|TEXT|1||0"),
        QStringLiteral("4|title|TEXT|0||0"),
        QStringLiteral("5|artist|TEXT|0||0"),
        QStringLiteral("6|album|TEXT|0||0"),
        QStringLiteral("7|duration|REAL|0|0.0|0"),
        QStringLiteral("8|has_cover|INTEGER|0|0|0"),
        QStringLiteral("9|cover_extension|TEXT|0||0"),
        QStringLiteral("10|volume|REAL|0|1.0|0"),
        QStringLiteral("11|date_added|TEXT|0||0"),
        QStringLiteral("12|file_size|INTEGER|0|0|0"),
        QStringLiteral("13|sample_rate|INTEGER|0|0|0"),
        QStringLiteral("14|channels|INTEGER|0|0|0"),
        QStringLiteral("15|bit_depth|INTEGER|0|0|0"),
        QStringLiteral("16|codec|TEXT|0||0"),
        QStringLiteral("17|source_hash|TEXT|0||0"),
        QStringLiteral("18|file_hash|TEXT|0||0"),
        QStringLiteral("19|comment|TEXT|0||0"),
        QStringLiteral("20|silence_start_end|REAL|0|0.0|0"),
        QStringLiteral("21|silence_end_start|REAL|0|0.0|0"),
    };
    QCOMPARE(folder.sqlite(QStringLiteral("PRAGMA table_info(tracks)")).split(QLatin1Char('\n')), columns);
    // Naming the three tables keeps the result free of others, such as tracks itself, which the
    // column list has covered. ORDER BY makes the joined text independent of the order of
    // creation.
    QCOMPARE(folder.sqlite(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name IN "
                                          "('tags', 'track_tags', 'metadata') ORDER BY name")),
             QStringLiteral("metadata\ntags\ntrack_tags"));
    // The name pattern leaves out the indexes SQLite makes by itself for unique keys, which are
    // called sqlite_autoindex_ and so on.
    QCOMPARE(folder.sqlite(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE "
                                          "'idx_%' ORDER BY name")),
             QStringLiteral("idx_tracks_artist\nidx_tracks_source_hash\nidx_tracks_title"));
    const QString libraryId = folder.sqlite(QStringLiteral("SELECT value FROM metadata WHERE key = 'library_id'"));
    // The anchors demand the bare form in lower case, 8-4-4-4-12 hex digits. A UUID written in
    // braces, as QUuid::toString() gives by default, would not pass.
    QVERIFY2(QRegularExpression(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"))
                 .match(libraryId)
                 .hasMatch(),
             qPrintable(libraryId));
    // The identity the object reports must be the stored one, not a second one made on request.
    QCOMPARE(folder.library()->getLibraryId(), libraryId);
    // A new library carries this key from the start, and the log check below shows that no message
    // spoke of a migration on the way.
    QCOMPARE(folder.sqlite(QStringLiteral("SELECT value FROM metadata WHERE key = 'covers_downscaled'")),
             QStringLiteral("1"));
    QVERIFY(!log.anyContains(QStringLiteral("migrated")));
    QVERIFY(QFileInfo(folder.storePath()).isDir());
}

void LibraryManagerTest::openIfExistsCreatesNothing()
{
    LibraryFolder folder;
    // The listing covers hidden entries and subfolders, so even an empty DB folder or a stray
    // journal file would show as a difference.
    const QStringList before = folder.listing();
    QVERIFY(!folder.library()->openIfExists());
    QVERIFY(!folder.library()->isOpen());
    QCOMPARE(folder.listing(), before);
}

void LibraryManagerTest::emptyStorePathSelectsTheDefaultFolder()
{
    LibraryFolder folder;
    // The fixture has set a store path of its own, which must be replaced before open(), because
    // open() creates the store folder.
    folder.library()->setTrackStorePath(QString());
    QVERIFY(folder.library()->open());
    const QString store = folder.library()->getTrackStorePath();
    QVERIFY2(store.endsWith(QStringLiteral("/RAVIX Library")), qPrintable(store));
    // The default lies in the test's own music folder, never in the real one.
    QVERIFY2(store.startsWith(RavixTest::testEnvironment().home()), qPrintable(store));
    // The path in use and the static default have to agree, or code asking for one would miss
    // files kept under the other.
    QCOMPARE(store, LibraryManager::getDefaultTrackStorePath());
    QVERIFY(QFileInfo(store).isDir());
}

void LibraryManagerTest::olderVersionIsCopiedBeforeTheRebuild()
{
    LibraryFolder folder;
    writeVersionedLibrary(folder, 2);
    RavixTest::LogCapture log;
    QVERIFY(folder.library()->open());

    // The backup lies beside the database and carries the version of the old file, not that of the
    // program.
    const QString backup = folder.databasePath() + QStringLiteral(".v2.bak");
    // The folder's own sqlite() reads the live database, so the copy is queried by its path.
    QCOMPARE(RavixTest::sqlite(backup, QStringLiteral("SELECT file_name FROM tracks")), QStringLiteral("Old.mp3"));
    QVERIFY(log.hasMessage(QtInfoMsg, kRebuildLine));
    QCOMPARE(folder.library()->getTrackCount(), 0);
    // The rebuilt library is a different one: taking over "old-identity" would let two unlike
    // libraries share an identity.
    const QString newId = folder.library()->getLibraryId();
    QVERIFY(!newId.isEmpty());
    QVERIFY(newId != QStringLiteral("old-identity"));
    QCOMPARE(folder.sqlite(QStringLiteral("PRAGMA user_version")), QStringLiteral("3"));

    // A second old file beside the first backup: the first copy is the operator's, and stays.
    folder.library()->close();
    // writeVersionedLibrary() runs CREATE TABLE tracks, which fails in a file that already has the
    // table. The library is closed first so that it does not hold the file being removed.
    QFile::remove(folder.databasePath());
    writeVersionedLibrary(folder, 2);
    // Both old files hold "Old.mp3" as written. The new name tells the two backups apart.
    folder.sqlite(QStringLiteral("UPDATE tracks SET file_name = 'Second.mp3'"));
    QVERIFY(folder.library()->open());
    QCOMPARE(RavixTest::sqlite(backup, QStringLiteral("SELECT file_name FROM tracks")), QStringLiteral("Old.mp3"));
    // The name ".v2.bak" is taken, so a counter goes in before the suffix and gives ".v2.1.bak".
    QCOMPARE(RavixTest::sqlite(folder.databasePath() + QStringLiteral(".v2.1.bak"),
                               QStringLiteral("SELECT file_name FROM tracks")),
             QStringLiteral("Second.mp3"));
}

// A newer program's library was wiped by the rebuild of an older program.
void LibraryManagerTest::newerVersionIsNotTouched()
{
    LibraryFolder folder;
    // Version 4 is one above the program's 3, the smallest step that counts as newer.
    writeVersionedLibrary(folder, 4);
    // Taken before open(), so the comparison below also catches a write that leaves the rows as
    // they were.
    const QByteArray bytes = RavixTest::readFile(folder.databasePath());
    RavixTest::LogCapture log;
    QSignalSpy opened(folder.library(), &LibraryManager::libraryOpened);

    QVERIFY(!folder.library()->open());
    const QString warning = QStringLiteral("LibraryManager::open: Library schema version 4 is newer than version 3 of "
                                           "this program - the library is not opened.");
    QCOMPARE(folder.library()->getLastErrorMessage(), warning);
    // Refusing a newer library is logged as a warning, whereas the failures tested further down
    // are logged as critical.
    QVERIFY(log.hasMessage(QtWarningMsg, warning));
    QVERIFY(!folder.library()->isOpen());
    QCOMPARE(opened.count(), 0);
    QCOMPARE(RavixTest::readFile(folder.databasePath()), bytes);
    // A single entry means no backup was made and no journal was left behind. Hidden files are
    // included in the count.
    QCOMPARE(QDir(folder.dbFolder()).entryList(QDir::Files | QDir::Hidden), QStringList{"ravix_library.db"});
}

// SQLite reports user_version 0 for a file that has not set one. Such a file is brought up to
// version 3 in place, unlike version 2, which is copied and rebuilt.
void LibraryManagerTest::versionZeroKeepsItsRows()
{
    LibraryFolder folder;
    QVERIFY(folder.library()->open());
    folder.library()->close();
    // Emptying metadata makes open() write both keys again. The row goes into an empty table, so
    // its uid is 1, the number getTrack() asks for below.
    folder.sqlite(QStringLiteral("INSERT INTO tracks (file_name, extension) VALUES ('Kept.wav', 'wav');"
                                 "DELETE FROM metadata; PRAGMA user_version=0;"));

    QVERIFY(folder.library()->open());
    QCOMPARE(folder.library()->getTrack(1).fileName, QStringLiteral("Kept.wav"));
    QCOMPARE(folder.sqlite(QStringLiteral("SELECT key FROM metadata ORDER BY key")),
             QStringLiteral("covers_downscaled\nlibrary_id"));
    QCOMPARE(folder.sqlite(QStringLiteral("PRAGMA user_version")), QStringLiteral("3"));
}

void LibraryManagerTest::reopeningAndSwitchingFolders()
{
    LibraryFolder folder;
    LibraryManager* library = folder.library();
    QVERIFY(library->open());
    // The spies start after the first open(), so both counts begin at zero.
    QSignalSpy opened(library, &LibraryManager::libraryOpened);
    QSignalSpy closed(library, &LibraryManager::libraryClosed);

    // Three ways of opening an open library, followed by setting the folder it already has. None
    // of them may close or reopen it, which the two zero counts prove.
    QVERIFY(library->open());
    QVERIFY(library->ensureOpen());
    QVERIFY(library->openIfExists());
    library->setDbFolder(folder.dbFolder());
    QVERIFY(library->isOpen());
    QCOMPARE(opened.count(), 0);
    QCOMPARE(closed.count(), 0);

    // A folder that differs closes the library but does not open the new one; that is left to the
    // next open call. Until then there is no identity to report.
    library->setDbFolder(folder.root() + QStringLiteral("/other"));
    QVERIFY(!library->isOpen());
    QCOMPARE(closed.count(), 1);
    QCOMPARE(library->getDbFolder(), folder.root() + QStringLiteral("/other"));
    QVERIFY(library->getLibraryId().isEmpty());
}

void LibraryManagerTest::libraryIdIsStableAndRemade()
{
    LibraryFolder folder;
    QVERIFY(folder.library()->open());
    const QString first = folder.library()->getLibraryId();
    QCOMPARE(folder.library()->getLibraryId(), first);

    // The row is deleted behind the back of the open library. The next call must notice, so an
    // identity remembered in the object would fail here.
    folder.sqlite(QStringLiteral("DELETE FROM metadata WHERE key = 'library_id'"));
    const QString remade = folder.library()->getLibraryId();
    QVERIFY(!remade.isEmpty());
    QVERIFY(remade != first);
    // The new identity has to be written back, or the following call would make a third one.
    QCOMPARE(folder.sqlite(QStringLiteral("SELECT value FROM metadata WHERE key = 'library_id'")), remade);
    QCOMPARE(folder.library()->getLibraryId(), remade);
}

void LibraryManagerTest::failuresLeaveTheLibraryClosed_data()
{
    // "blocked" selects the obstacle and "expected" holds the start of the message, with %1
    // standing for the temporary root, which is not known until the test runs. An empty "blocked"
    // means that no DB folder is set.
    QTest::addColumn<QString>("blocked");
    QTest::addColumn<QString>("expected");
    QTest::newRow("no DB folder") << QString() << QStringLiteral("LibraryManager::open: DB folder is not set; call "
                                                                 "setDbFolder() before open().");
    QTest::newRow("file in place of the DB folder")
        << QStringLiteral("db") << QStringLiteral("LibraryManager::open: Failed to create DB folder: %1/db/inner");
    QTest::newRow("file in place of the store")
        << QStringLiteral("store")
        << QStringLiteral("LibraryManager::open: Failed to create track store directory: %1/store/inner");
    // The trailing slash tells this row, a folder under the database's name, from the next one, a
    // file. The expected text ends at the colon because the driver's own words follow.
    QTest::newRow("folder in place of the database")
        << QStringLiteral("ravix_library.db/") << QStringLiteral("LibraryManager::open: Failed to open database: ");
    // SQLite does not look at the content until a statement needs it. Opening therefore succeeds
    // and the error surfaces at the first table.
    QTest::newRow("file that is no database")
        << QStringLiteral("ravix_library.db")
        << QStringLiteral("LibraryManager::createSchema: Failed to create tracks table: file is not a database");
}

void LibraryManagerTest::failuresLeaveTheLibraryClosed()
{
    QFETCH(QString, blocked);
    QFETCH(QString, expected);
    LibraryFolder folder;
    LibraryManager* library = folder.library();
    // Stays empty in the other rows and serves further down as the sign that there are bytes to
    // compare.
    QByteArray notADatabase;
    if (blocked.isEmpty()) {
        library->setDbFolder(QString());
    } else if (blocked == QLatin1String("ravix_library.db/")) {
        QVERIFY(QDir().mkpath(folder.databasePath()));
    } else if (blocked == QLatin1String("ravix_library.db")) {
        // 48 bytes repeated 100 times make 4800, well beyond SQLite's header of 100 bytes, so the
        // file is judged by its content and not for being too short.
        notADatabase = QByteArray("These are the operator's notes, not a database.\n").repeated(100);
        QVERIFY(RavixTest::writeFile(folder.databasePath(), notADatabase));
    } else {
        // A regular file where a folder must go: mkpath cannot make the folder inside it.
        QVERIFY(RavixTest::writeFile(folder.root() + QLatin1Char('/') + blocked, "in the way"));
        // Both paths move to an "inner" folder in both rows, but only one parent is a file. With
        // "store" blocked, db/inner can be made and the error comes from the store.
        library->setDbFolder(folder.root() + QStringLiteral("/db/inner"));
        library->setTrackStorePath(folder.root() + QStringLiteral("/store/inner"));
    }
    RavixTest::LogCapture log;
    QSignalSpy opened(library, &LibraryManager::libraryOpened);

    QVERIFY(!library->open());
    QVERIFY(!library->isOpen());
    QCOMPARE(opened.count(), 0);
    const QString message = library->getLastErrorMessage();
    // QString::arg() prints a warning when the text has no place marker, so it is used only where
    // %1 occurs.
    const QString expectedStart = expected.contains(QLatin1String("%1")) ? expected.arg(folder.root()) : expected;
    QVERIFY2(message.startsWith(expectedStart), qPrintable(message));
    QVERIFY(log.hasMessage(QtCriticalMsg, message));
    // A file that is not a database belongs to someone else and must come through the failed open
    // unchanged.
    if (!notADatabase.isEmpty()) {
        QCOMPARE(RavixTest::readFile(folder.databasePath()), notADatabase);
    }

    // Nothing of the failed open stands in the way of the next one.
    QDir(folder.databasePath()).removeRecursively();
    // The obstacle may be a folder or a file under the database's name, or a file named "db" or
    // "store". Each removal handles one kind and does nothing useful for the others.
    QFile::remove(folder.databasePath());
    QDir(folder.root()).remove(blocked);
    library->setDbFolder(folder.dbFolder());
    library->setTrackStorePath(folder.storePath());
    // Drops what the failed open and the removals logged, so that the second open has to pass
    // without a single message.
    log.clear();
    QVERIFY(library->open());
    QVERIFY2(log.messages().isEmpty(), qPrintable(log.messages().join(QLatin1Char('\n'))));
}

void LibraryManagerTest::failedBackupKeepsTheOldFile()
{
    if (RavixTest::isRoot()) {
        QSKIP("root may write into a read-only folder; the unprivileged run covers this");
    }
    LibraryFolder folder;
    writeVersionedLibrary(folder, 1);
    const QByteArray bytes = RavixTest::readFile(folder.databasePath());
    // Reading and entering the folder stay allowed, so the version can be read, but no new file
    // can be created and the copy fails.
    QVERIFY(QFile::setPermissions(folder.dbFolder(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));

    // The result is kept and checked after the permissions are back. A check that returned early
    // would leave a folder whose content the temporary directory could not delete.
    const bool isOpened = folder.library()->open();
    QFile::setPermissions(folder.dbFolder(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QVERIFY(!isOpened);
    // The message names the planned backup, ".v1.bak" for the version 1 file, so the operator can
    // see what could not be written.
    QCOMPARE(folder.library()->getLastErrorMessage(),
             QStringLiteral("LibraryManager::open: Failed to back up the library database to %1.v1.bak before "
                            "rebuilding it")
                 .arg(folder.databasePath()));
    QCOMPARE(RavixTest::readFile(folder.databasePath()), bytes);
    QCOMPARE(RavixTest::sqlite(folder.databasePath(), QStringLiteral("SELECT file_name FROM tracks")),
             QStringLiteral("Old.mp3"));
}

void LibraryManagerTest::unreadableSourceIsRefused()
{
    if (RavixTest::isRoot()) {
        QSKIP("root reads any file; the unprivileged run covers this");
    }
    LibraryFolder folder;
    QVERIFY(folder.library()->open());
    const QString source = folder.root() + QStringLiteral("/Locked.wav");
    QVERIFY(RavixTest::writeFile(source, "RIFF, but nobody may read it"));
    QVERIFY(QFile::setPermissions(source, QFileDevice::WriteOwner));
    // Taken after the source file exists, so it is part of both listings. A leftover ".tmp" file
    // or a copy in the store would make them differ.
    const QStringList before = folder.listing();
    RavixTest::LogCapture log;

    const LibraryManager::AddTrackResult result = folder.library()->addTrack(source);
    QVERIFY(!result.imported);
    QCOMPARE(result.error, QStringLiteral("Failed to open source file: ") + source);
    // The failure is reported through the result alone; the caller decides whether and how to show
    // it.
    QVERIFY(log.messages().isEmpty());
    QCOMPARE(folder.listing(), before);
    QCOMPARE(folder.library()->getTrackCount(), 0);
}

// The class with its Q_OBJECT macro is declared in a source file, so the generated moc code has to
// be included after it.
RAVIX_TEST_MAIN(LibraryManagerTest)
#include "LibraryManagerTest.moc"
