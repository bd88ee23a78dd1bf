/*
 * Gives each library test a temporary folder and points the process-wide library object at it, and
 * wraps the outside tools that make or inspect files. The constructor resets the shared object,
 * the destructor closes it, and the paths in between derive from the temporary root. Two
 * LibraryFolder objects at once would therefore fight over the same library.
 */
#include "LibraryTestSupport.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QImage>

#include "TestFiles.h"
#include "library/LibraryManager.h"

namespace LibraryTest {

LibraryFolder::LibraryFolder()
    : m_dir(std::make_unique<QTemporaryDir>())
{
    LibraryManager* manager = LibraryManager::instance();
    manager->close();
    // This flag lives in the shared object and would otherwise carry over from the test before.
    manager->setImportRunning(false);
    manager->setDbFolder(dbFolder());
    manager->setTrackStorePath(storePath());
}

LibraryFolder::~LibraryFolder()
{
    // The body runs before m_dir is destroyed, so the database is closed before its folder is
    // deleted.
    LibraryManager::instance()->close();
}

QString LibraryFolder::root() const
{
    return m_dir->path();
}

QString LibraryFolder::dbFolder() const
{
    return m_dir->filePath(QStringLiteral("db"));
}

QString LibraryFolder::storePath() const
{
    return m_dir->filePath(QStringLiteral("store"));
}

QString LibraryFolder::databasePath() const
{
    return dbFolder() + QStringLiteral("/ravix_library.db");
}

LibraryManager* LibraryFolder::library() const
{
    return LibraryManager::instance();
}

QStringList LibraryFolder::listing() const
{
    QStringList entries;
    QDirIterator it(root(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    const QDir base(root());
    while (it.hasNext()) {
        entries.append(base.relativeFilePath(it.next()));
    }
    // The iterator promises no order, and callers compare whole listings.
    entries.sort();
    return entries;
}

QString LibraryFolder::sqlite(const QString& sql) const
{
    return RavixTest::sqlite(databasePath(), sql);
}

bool writeBytes(const QString& path, const QByteArray& bytes)
{
    return RavixTest::writeFile(path, bytes);
}

bool makeTone(const QString& path, int frequencyHz)
{
    // A null result means the tool failed. sox prints nothing on success, so an empty string that
    // is not null counts as success.
    return !RavixTest::runTool(QStringLiteral("sox"),
                               {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("44100"),
                                QStringLiteral("-c"), QStringLiteral("2"), QStringLiteral("-t"),
                                QStringLiteral("wav"), path, QStringLiteral("synth"), QStringLiteral("1"),
                                QStringLiteral("sine"), QString::number(frequencyHz)})
                .isNull();
}

QByteArray picture(int width, int height, const QColor& color, const char* format)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

QString identify(const QString& path)
{
    const QString output =
        RavixTest::runTool(QStringLiteral("identify"), {QStringLiteral("-format"), QStringLiteral("%m %wx%h"), path});
    return output.isNull() ? QStringLiteral("failed") : output.trimmed();
}

QString sha256sum(const QString& path)
{
    // The tool prints the hash, spaces and the file name; the first field is the hash.
    return RavixTest::runTool(QStringLiteral("sha256sum"), {path}).section(QLatin1Char(' '), 0, 0);
}

} // namespace LibraryTest
