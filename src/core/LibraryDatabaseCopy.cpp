#include "core/LibraryDatabaseCopy.h"

#include <QDebug>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

namespace {

// A library busy with a write blocks the copy's read only for the length of that write.
constexpr int kLibraryBusyTimeoutMs = 5000;

} // namespace

void removeLibraryDatabaseFiles(const QString& databasePath)
{
    QFile::remove(databasePath);
    QFile::remove(databasePath + QStringLiteral("-wal"));
    QFile::remove(databasePath + QStringLiteral("-shm"));
    QFile::remove(databasePath + QStringLiteral("-journal"));
}

// The library may hold its database open, in WAL mode with rows not yet checkpointed, so a
// plain file copy could miss committed rows or catch a page mid-write. SQLite's own VACUUM
// INTO reads one consistent snapshot on a separate connection and writes a complete file.
bool copyLibraryDatabase(const QString& source, const QString& destination)
{
    // VACUUM INTO refuses an existing file, and an old "-wal" beside the new file would be
    // replayed into it.
    removeLibraryDatabaseFiles(destination);

    const QString connectionName = QStringLiteral("ravix-instance-copy-") + QUuid::createUuid().toString();
    bool isCopied = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
        db.setDatabaseName(source);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(kLibraryBusyTimeoutMs));
        if (!db.open()) {
            qWarning() << "Library database" << source << "could not be opened:" << db.lastError().text();
        } else {
            QSqlQuery query(db);
            // The path is bound, never pasted into the statement.
            isCopied = query.prepare(QStringLiteral("VACUUM INTO ?"));
            if (isCopied) {
                query.addBindValue(destination);
                isCopied = query.exec();
            }
            if (!isCopied) {
                qWarning() << "Library database" << source << "could not be copied to" << destination << ":"
                           << query.lastError().text();
            }
            query.finish();
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(connectionName);
    if (!isCopied) {
        removeLibraryDatabaseFiles(destination);
    }
    return isCopied;
}
