#pragma once

#include <QString>

// Removes a library database file with its "-wal", "-shm" and "-journal" companions.
void removeLibraryDatabaseFiles(const QString& databasePath);

// Copies a library database that may be open elsewhere (WAL mode, rows not yet checkpointed)
// into one complete file. Anything at the destination is replaced; on failure nothing is left
// there and a warning names both paths.
bool copyLibraryDatabase(const QString& source, const QString& destination);
