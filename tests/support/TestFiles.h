#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

namespace RavixTest {

// CI runs as root, which passes every permission check: tests of modes and unreadable files
// skip there and run again as an unprivileged user.
bool isRoot();

// The whole file, or empty when it cannot be read.
QByteArray readFile(const QString& path);
QString readTextFile(const QString& path);
// Replaces the file with the bytes, creating its folder; false when that failed.
bool writeFile(const QString& path, const QByteArray& bytes);

// Runs a command-line tool (sox, identify, sha256sum, ...) to its end, bounded in time; its
// standard output, or a null string when it could not run or failed, with its error output
// in errorText when given.
QString runTool(const QString& program, const QStringList& arguments, QString* errorText = nullptr);
// The sqlite3 command line on a database file: the independent reader and writer of the
// library files the program makes. Its output trimmed, or "sqlite3 failed: " and its errors.
QString sqlite(const QString& database, const QString& sql);

// The records of the web test server's request log (one JSON object a line) whose path is
// the one given, oldest first; empty when the log cannot be read.
QList<QJsonObject> webRequests(const QString& logPath, const QString& path);

} // namespace RavixTest
