#pragma once

#include <memory>

#include <QByteArray>
#include <QColor>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class LibraryManager;

namespace LibraryTest {

// A fresh library for one test: a temporary folder holding the DB folder "db" and the store
// "store", handed to the one library object, which is closed first.
class LibraryFolder
{
public:
    LibraryFolder();
    ~LibraryFolder();

    QString root() const;
    QString dbFolder() const;
    QString storePath() const;
    QString databasePath() const;
    // The library object, pointed at this folder (closed).
    LibraryManager* library() const;
    // Every entry below the root, relative to it, sorted; ".tmp" files included.
    QStringList listing() const;
    // The sqlite3 command line on this library's database.
    QString sqlite(const QString& sql) const;

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

// A file with these bytes; false when it could not be written.
bool writeBytes(const QString& path, const QByteArray& bytes);
// One second of a sine tone at the frequency, made by sox as a WAV file (whatever the suffix).
bool makeTone(const QString& path, int frequencyHz);
// A picture of one colour, encoded as PNG or JPEG.
QByteArray picture(int width, int height, const QColor& color, const char* format = "PNG");
// identify's "FORMAT WIDTHxHEIGHT" of an image file, "failed" when it cannot read it.
QString identify(const QString& path);
// sha256sum's hash of a file.
QString sha256sum(const QString& path);

} // namespace LibraryTest
