#include "library/LibraryManager.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

#include "core/LibraryDatabaseCopy.h"

namespace {

const QString kConnectionName = QStringLiteral("ravix_library");
const QString kLibraryIdKey = QStringLiteral("library_id");
const QString kCoversDownscaledKey = QStringLiteral("covers_downscaled");
// An import holds its write transaction for one file at a time; the GUI waits that long at
// most before a statement fails with the driver's text.
constexpr int kBusyTimeoutMs = 1000;
// Decoded covers the table, show list, decks and pads ask for on every paint.
constexpr int kCoverCacheCostLimit = 40 * 1024 * 1024;

const char* const kCreateTracks =
    "CREATE TABLE IF NOT EXISTS tracks ("
    "uid INTEGER PRIMARY KEY AUTOINCREMENT, "
    "file_name TEXT NOT NULL, "
    "source_path TEXT, "
    "extension TEXT NOT NULL, "
    "title TEXT, "
    "artist TEXT, "
    "album TEXT, "
    "duration REAL DEFAULT 0.0, "
    "has_cover INTEGER DEFAULT 0, "
    "cover_extension TEXT, "
    "volume REAL DEFAULT 1.0, "
    "date_added TEXT, "
    "file_size INTEGER DEFAULT 0, "
    "sample_rate INTEGER DEFAULT 0, "
    "channels INTEGER DEFAULT 0, "
    "bit_depth INTEGER DEFAULT 0, "
    "codec TEXT, "
    "source_hash TEXT, "
    "file_hash TEXT, "
    "comment TEXT, "
    "silence_start_end REAL DEFAULT 0.0, "
    "silence_end_start REAL DEFAULT 0.0)";
const char* const kCreateIndexes[] = {
    "CREATE INDEX IF NOT EXISTS idx_tracks_title ON tracks(title)",
    "CREATE INDEX IF NOT EXISTS idx_tracks_artist ON tracks(artist)",
    "CREATE INDEX IF NOT EXISTS idx_tracks_source_hash ON tracks(source_hash)",
};
const char* const kCreateTags = "CREATE TABLE IF NOT EXISTS tags ("
                                "uid INTEGER PRIMARY KEY AUTOINCREMENT, "
                                "name TEXT NOT NULL UNIQUE)";
const char* const kCreateTrackTags = "CREATE TABLE IF NOT EXISTS track_tags ("
                                     "track_uid INTEGER NOT NULL REFERENCES tracks(uid) ON DELETE CASCADE, "
                                     "tag_uid INTEGER NOT NULL REFERENCES tags(uid) ON DELETE CASCADE, "
                                     "PRIMARY KEY (track_uid, tag_uid))";
const char* const kCreateMetadata = "CREATE TABLE IF NOT EXISTS metadata (key TEXT PRIMARY KEY, value TEXT)";

QString newLibraryId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
}

} // namespace

LibraryManager* LibraryManager::instance()
{
    static LibraryManager manager;
    return &manager;
}

LibraryManager::LibraryManager()
{
    qDebug() << "New LibraryManager";
    m_coverCache.setMaxCost(kCoverCacheCostLimit);
    // Makes Qt's list of connections before this object is complete, so that at exit it is
    // destroyed after this object, whose destructor still removes its connection there.
    QSqlDatabase::contains(kConnectionName);
}

LibraryManager::~LibraryManager()
{
    // A function-local static dies after main: without the application the driver may be
    // gone already, and the main window has closed the library before.
    if (QCoreApplication::instance() != nullptr) {
        close();
    }
    m_coverCache.clear();
}

void LibraryManager::setDbFolder(const QString& folder)
{
    if (m_isOpen && folder != m_dbFolder) {
        close();
    }
    if (folder != m_dbFolder) {
        // A cover of uid 1 here is another track than uid 1 of the next library.
        m_coverCache.clear();
    }
    m_dbFolder = folder;
}

QString LibraryManager::getDbFolder() const
{
    return m_dbFolder;
}

void LibraryManager::setTrackStorePath(const QString& path)
{
    if (path != m_trackStorePath) {
        m_coverCache.clear();
    }
    m_trackStorePath = path;
}

QString LibraryManager::getTrackStorePath() const
{
    return m_trackStorePath;
}

bool LibraryManager::open()
{
    if (m_isOpen) {
        return true;
    }
    const QString method = methodName(Q_FUNC_INFO) + QStringLiteral(": ");
    if (m_dbFolder.isEmpty()) {
        setLastError(method + QStringLiteral("DB folder is not set; call setDbFolder() before open()."), 0,
                     LogLevel::Critical);
        return false;
    }
    if (m_trackStorePath.isEmpty()) {
        m_trackStorePath = getDefaultTrackStorePath();
    }
    if (!QDir().mkpath(m_dbFolder)) {
        setLastError(method + QStringLiteral("Failed to create DB folder: ") + m_dbFolder, 0, LogLevel::Critical);
        return false;
    }
    if (!QDir().mkpath(m_trackStorePath)) {
        setLastError(method + QStringLiteral("Failed to create track store directory: ") + m_trackStorePath, 0,
                     LogLevel::Critical);
        return false;
    }

    // A failed open leaves its connection registered; registering over it would warn.
    m_db = QSqlDatabase();
    if (QSqlDatabase::contains(kConnectionName)) {
        QSqlDatabase::removeDatabase(kConnectionName);
    }
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), kConnectionName);
    m_db.setDatabaseName(QDir(m_dbFolder).filePath(QLatin1String(kDatabaseFileName)));
    if (!m_db.open()) {
        setLastError(method + QStringLiteral("Failed to open database: ") + m_db.lastError().text(), 0,
                     LogLevel::Critical);
        return false;
    }
    {
        QSqlQuery query(m_db);
        query.exec(QStringLiteral("PRAGMA busy_timeout=%1").arg(kBusyTimeoutMs));
        // SQLite carries out the declared cascades only on a connection that asks for them:
        // without this a removed track or tag would leave its links, and a reset uid counter
        // would hand the old links to the next uid 1.
        query.exec(QStringLiteral("PRAGMA foreign_keys=ON"));
    }

    const int version = getSchemaVersion();
    if (version > kSchemaVersion) {
        // A newer program's library: not ours to change, so nothing is written to it.
        close();
        setLastError(method + QStringLiteral("Library schema version %1 is newer than version %2 of this program - "
                                             "the library is not opened.")
                                  .arg(version)
                                  .arg(kSchemaVersion),
                     0, LogLevel::Warning);
        return false;
    }
    bool isReady = true;
    if (version == 0) {
        isReady = createSchema();
    } else if (version != kSchemaVersion) {
        if (!rebuildOlderSchema(version, method)) {
            close();
            return false;
        }
        isReady = createSchema();
    }
    if (!isReady) {
        close();
        return false;
    }

    m_isOpen = true;
    if (getMetadataValue(kCoversDownscaledKey) != QLatin1String("1")) {
        migrateLargeCovers();
        setMetadataValue(kCoversDownscaledKey, QStringLiteral("1"));
    }
    emit libraryOpened();
    return true;
}

// An older schema cannot be read by this program, so its tables are rebuilt empty; the rows
// survive in a consistent copy beside the database, made before anything is dropped.
bool LibraryManager::rebuildOlderSchema(int version, const QString& method)
{
    const QString backupPath = backupPathFor(version);
    if (!copyLibraryDatabase(m_db.databaseName(), backupPath)) {
        setLastError(method + QStringLiteral("Failed to back up the library database to %1 before rebuilding it")
                                  .arg(backupPath),
                     0, LogLevel::Critical);
        return false;
    }
    qInfo().noquote() << QStringLiteral("Library schema version %1 is incompatible with current version %2 - "
                                        "rebuilding the database. Existing tracks (if any) will need to be "
                                        "re-imported.")
                             .arg(version)
                             .arg(kSchemaVersion);
    dropAllTables();
    return true;
}

// "ravix_library.db.v2.bak", or with a counter before ".bak" when that copy exists already:
// an earlier backup may be the operator's only copy of those rows.
QString LibraryManager::backupPathFor(int version) const
{
    const QString base =
        QDir(m_dbFolder).filePath(QLatin1String(kDatabaseFileName)) + QStringLiteral(".v%1").arg(version);
    QString path = base + QStringLiteral(".bak");
    for (int counter = 1; QFileInfo::exists(path); ++counter) {
        path = base + QStringLiteral(".%1.bak").arg(counter);
    }
    return path;
}

bool LibraryManager::openIfExists()
{
    if (m_isOpen) {
        return true;
    }
    if (m_dbFolder.isEmpty() || !QFileInfo::exists(QDir(m_dbFolder).filePath(QLatin1String(kDatabaseFileName)))) {
        return false;
    }
    return open();
}

bool LibraryManager::ensureOpen()
{
    return m_isOpen || open();
}

bool LibraryManager::isOpen() const
{
    return m_isOpen;
}

void LibraryManager::close()
{
    if (m_isOpen) {
        m_db.close();
        m_isOpen = false;
        emit libraryClosed();
    }
    m_db = QSqlDatabase();
    if (QSqlDatabase::contains(kConnectionName)) {
        QSqlDatabase::removeDatabase(kConnectionName);
    }
    m_coverCache.clear();
    m_reportedUids.clear();
}

QString LibraryManager::getLibraryId()
{
    if (!m_isOpen) {
        return QString();
    }
    QSqlQuery query(m_db);
    if (query.exec(QStringLiteral("SELECT value FROM metadata WHERE key = 'library_id'")) && query.next()) {
        return query.value(0).toString();
    }
    const QString id = newLibraryId();
    QSqlQuery insert(m_db);
    insert.prepare(QStringLiteral("INSERT OR REPLACE INTO metadata (key, value) VALUES ('library_id', ?)"));
    insert.addBindValue(id);
    insert.exec();
    return id;
}

int LibraryManager::getSchemaVersion()
{
    QSqlQuery query(m_db);
    if (query.exec(QStringLiteral("PRAGMA user_version")) && query.next()) {
        return query.value(0).toInt();
    }
    return 0;
}

void LibraryManager::setSchemaVersion(int version)
{
    QSqlQuery query(m_db);
    query.exec(QStringLiteral("PRAGMA user_version=%1").arg(version));
}

bool LibraryManager::createSchema()
{
    const QString method = methodName(Q_FUNC_INFO) + QStringLiteral(": ");
    QSqlQuery query(m_db);
    if (!query.exec(QLatin1String(kCreateTracks))) {
        setLastError(method + QStringLiteral("Failed to create tracks table: ") + query.lastError().text(), 0,
                     LogLevel::Critical);
        return false;
    }
    for (const char* statement : kCreateIndexes) {
        query.exec(QLatin1String(statement));
    }
    if (!query.exec(QLatin1String(kCreateTags))) {
        setLastError(method + QStringLiteral("Failed to create tags table: ") + query.lastError().text(), 0,
                     LogLevel::Critical);
        return false;
    }
    if (!query.exec(QLatin1String(kCreateTrackTags))) {
        setLastError(method + QStringLiteral("Failed to create track_tags table: ") + query.lastError().text(), 0,
                     LogLevel::Critical);
        return false;
    }
    if (!query.exec(QLatin1String(kCreateMetadata))) {
        setLastError(method + QStringLiteral("Failed to create metadata table: ") + query.lastError().text(), 0,
                     LogLevel::Critical);
        return false;
    }
    QSqlQuery insert(m_db);
    insert.prepare(QStringLiteral("INSERT OR IGNORE INTO metadata (key, value) VALUES (?, ?)"));
    insert.addBindValue(kLibraryIdKey);
    insert.addBindValue(newLibraryId());
    insert.exec();
    // A new library holds no old covers to bring down to size.
    insert.prepare(QStringLiteral("INSERT OR IGNORE INTO metadata (key, value) VALUES (?, ?)"));
    insert.addBindValue(kCoversDownscaledKey);
    insert.addBindValue(QStringLiteral("1"));
    insert.exec();
    setSchemaVersion(kSchemaVersion);
    return true;
}

bool LibraryManager::dropAllTables()
{
    QSqlQuery query(m_db);
    for (const char* table : {"track_tags", "tags", "tracks", "metadata"}) {
        query.exec(QStringLiteral("DROP TABLE IF EXISTS %1").arg(QLatin1String(table)));
    }
    setSchemaVersion(0);
    return true;
}

QString LibraryManager::getMetadataValue(const QString& key)
{
    QSqlQuery query(m_db);
    query.prepare(QStringLiteral("SELECT value FROM metadata WHERE key = ?"));
    query.addBindValue(key);
    if (query.exec() && query.next()) {
        return query.value(0).toString();
    }
    return QString();
}

void LibraryManager::setMetadataValue(const QString& key, const QString& value)
{
    QSqlQuery query(m_db);
    query.prepare(QStringLiteral("INSERT OR REPLACE INTO metadata (key, value) VALUES (?, ?)"));
    query.addBindValue(key);
    query.addBindValue(value);
    query.exec();
}

void LibraryManager::setImportRunning(bool isRunning)
{
    m_isImportRunning = isRunning;
}

bool LibraryManager::isImportRunning() const
{
    return m_isImportRunning;
}
