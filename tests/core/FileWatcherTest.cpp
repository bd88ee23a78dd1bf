#include <QtTest>

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "LogCapture.h"
#include "RavixTest.h"
#include "core/FileWatcher.h"

// Real files. One test runs the real one-second poll; the others call the poll directly, so
// the whole test takes seconds, not a poll interval per step. Modification times are set
// explicitly, so a change never hides inside the file system's timestamp resolution.
class FileWatcherTest : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void pollsOnceASecondWhileStarted();
    void unchangedFileGivesOneSignal();
    void severalWritesBetweenPollsGiveOneSignal();
    void vanishedFileIsSkippedAndReplacementSeen();
    void anyChangeOfTimeSizeOrFileIsSeen_data();
    void anyChangeOfTimeSizeOrFileIsSeen();
    void pipeOrDeviceIsRefused_data();
    void pipeOrDeviceIsRefused();
    void badPathKeepsWatchingTheOldFile();
    void startWithoutPathFails();

private:
    QString makeFile(const QString& name, const QDateTime& modified);
    [[nodiscard]] static bool setModified(const QString& path, const QDateTime& modified);

    std::unique_ptr<QTemporaryDir> m_dir;
    QDateTime m_base;
};

namespace {

// One poll interval and a margin: long enough to be sure a poll ran.
const int kOnePollMs = 1300;
// Bound for a signal that must come.
const int kSignalTimeoutMs = 3000;

} // namespace

void FileWatcherTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_base = QDateTime::currentDateTime().addSecs(-600);
}

void FileWatcherTest::pollsOnceASecondWhileStarted()
{
    const QString path = makeFile(QStringLiteral("song.txt"), m_base);
    FileWatcher watcher;
    QSignalSpy spy(&watcher, &FileWatcher::fileChangedSignal);
    QCOMPARE(watcher.setFilePath(path), FileWatcher::ErrorCode::NoError);

    QElapsedTimer clock;
    clock.start();
    QCOMPARE(watcher.start(), FileWatcher::ErrorCode::NoError);
    QVERIFY(spy.wait(kSignalTimeoutMs));
    // The first look comes one interval after start, not at once.
    QVERIFY2(clock.elapsed() >= 900, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toString(), path);

    // Stopped, it does not look, and setting a path does not start it again; started again,
    // the change made meanwhile is seen.
    QCOMPARE(watcher.stop(), FileWatcher::ErrorCode::NoError);
    QVERIFY(setModified(path, m_base.addSecs(1)));
    QCOMPARE(watcher.setFilePath(path), FileWatcher::ErrorCode::NoError);
    QVERIFY(!spy.wait(kOnePollMs));
    QCOMPARE(watcher.start(), FileWatcher::ErrorCode::NoError);
    QVERIFY(spy.wait(kSignalTimeoutMs));
    QCOMPARE(spy.count(), 2);
    QCOMPARE(spy.at(1).at(0).toString(), path);
    QCOMPARE(watcher.stop(), FileWatcher::ErrorCode::NoError);
}

void FileWatcherTest::unchangedFileGivesOneSignal()
{
    const QString path = makeFile(QStringLiteral("song.txt"), m_base);
    FileWatcher watcher;
    QSignalSpy spy(&watcher, &FileWatcher::fileChangedSignal);
    QCOMPARE(watcher.setFilePath(path), FileWatcher::ErrorCode::NoError);

    // The first poll always reports the file; later ones only a newer time.
    watcher.checkFile();
    watcher.checkFile();
    QCOMPARE(spy.count(), 1);
    QVERIFY(setModified(path, m_base.addSecs(1)));
    watcher.checkFile();
    watcher.checkFile();
    QCOMPARE(spy.count(), 2);
}

void FileWatcherTest::severalWritesBetweenPollsGiveOneSignal()
{
    const QString path = makeFile(QStringLiteral("song.txt"), m_base);
    FileWatcher watcher;
    QSignalSpy spy(&watcher, &FileWatcher::fileChangedSignal);
    QCOMPARE(watcher.setFilePath(path), FileWatcher::ErrorCode::NoError);
    watcher.checkFile();

    for (int write = 1; write <= 3; ++write) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray("Artist - Title ") + QByteArray::number(write));
        file.close();
        QVERIFY(setModified(path, m_base.addSecs(write)));
    }
    watcher.checkFile();
    watcher.checkFile();
    QCOMPARE(spy.count(), 2);
}

void FileWatcherTest::vanishedFileIsSkippedAndReplacementSeen()
{
    const QString path = makeFile(QStringLiteral("song.txt"), m_base);
    FileWatcher watcher;
    QSignalSpy spy(&watcher, &FileWatcher::fileChangedSignal);
    QCOMPARE(watcher.setFilePath(path), FileWatcher::ErrorCode::NoError);
    watcher.checkFile();

    QVERIFY(QFile::remove(path));
    watcher.checkFile();
    QCOMPARE(spy.count(), 1);

    QVERIFY(!makeFile(QStringLiteral("song.txt"), m_base.addSecs(60)).isEmpty());
    watcher.checkFile();
    QCOMPARE(spy.count(), 2);

    // Regression: another program put an older copy in its place (as touch -d '-1 hour'
    // would) and the watcher waited for a later time that never came.
    QVERIFY(QFile::remove(path));
    QVERIFY(!makeFile(QStringLiteral("song.txt"), m_base.addSecs(-3600)).isEmpty());
    watcher.checkFile();
    QCOMPARE(spy.count(), 3);
    watcher.checkFile();
    QCOMPARE(spy.count(), 3);
}

void FileWatcherTest::anyChangeOfTimeSizeOrFileIsSeen_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("older time, same size") << QStringLiteral("older");
    QTest::newRow("same time, other size") << QStringLiteral("size");
    // A playout system moves a prepared file of the same size and time over the song file.
    QTest::newRow("renamed over, same size and time") << QStringLiteral("rename");
}

void FileWatcherTest::anyChangeOfTimeSizeOrFileIsSeen()
{
    QFETCH(QString, change);
    const QString path = makeFile(QStringLiteral("song.txt"), m_base);
    FileWatcher watcher;
    QSignalSpy spy(&watcher, &FileWatcher::fileChangedSignal);
    QCOMPARE(watcher.setFilePath(path), FileWatcher::ErrorCode::NoError);
    watcher.checkFile();
    QCOMPARE(spy.count(), 1);

    if (change == QLatin1String("older")) {
        QVERIFY(setModified(path, m_base.addSecs(-60)));
    } else if (change == QLatin1String("size")) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("Another Artist - Another Title\n");
        file.close();
        QVERIFY(setModified(path, m_base));
    } else {
        const QString prepared = makeFile(QStringLiteral("prepared.txt"), m_base);
        QVERIFY(::rename(QFile::encodeName(prepared).constData(), QFile::encodeName(path).constData()) == 0);
    }
    watcher.checkFile();
    QCOMPARE(spy.count(), 2);
    watcher.checkFile();
    QCOMPARE(spy.count(), 2);
}

void FileWatcherTest::pipeOrDeviceIsRefused_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("named pipe") << QStringLiteral("fifo");
    QTest::newRow("character device") << QStringLiteral("device");
}

void FileWatcherTest::pipeOrDeviceIsRefused()
{
    // A named pipe given as the song file blocked the window in its reader's open().
    QFETCH(QString, kind);
    QString special = QStringLiteral("/dev/zero");
    if (kind == QLatin1String("fifo")) {
        special = m_dir->filePath(QStringLiteral("song.fifo"));
        QVERIFY(::mkfifo(QFile::encodeName(special).constData(), 0600) == 0);
    }
    const QString path = makeFile(QStringLiteral("song.txt"), m_base);
    FileWatcher watcher;
    QSignalSpy spy(&watcher, &FileWatcher::fileChangedSignal);
    RavixTest::LogCapture log;
    QCOMPARE(watcher.setFilePath(special), FileWatcher::ErrorCode::NotARegularFile);
    QCOMPARE(watcher.getLastErrorCode(), 3);
    QCOMPARE(watcher.getLastErrorMessage(),
             QStringLiteral("FileWatcher::setFilePath: Not a regular file: ") + special);
    QVERIFY(log.contains(QtWarningMsg, watcher.getLastErrorMessage()));

    // A watched file replaced by one is skipped with one warning until a file is back.
    QCOMPARE(watcher.setFilePath(path), FileWatcher::ErrorCode::NoError);
    watcher.checkFile();
    QCOMPARE(spy.count(), 1);
    QVERIFY(QFile::remove(path));
    QVERIFY(::symlink(QFile::encodeName(special).constData(), QFile::encodeName(path).constData()) == 0);
    log.clear();
    watcher.checkFile();
    watcher.checkFile();
    QCOMPARE(spy.count(), 1);
    QCOMPARE(log.messages().filter(QStringLiteral("Not a regular file")).size(), 1);
    QVERIFY(QFile::remove(path));
    QVERIFY(!makeFile(QStringLiteral("song.txt"), m_base).isEmpty());
    watcher.checkFile();
    QCOMPARE(spy.count(), 2);
}

void FileWatcherTest::badPathKeepsWatchingTheOldFile()
{
    const QString oldPath = makeFile(QStringLiteral("old.txt"), m_base);
    const QString newPath = makeFile(QStringLiteral("new.txt"), m_base);
    const QString missing = m_dir->filePath(QStringLiteral("missing.txt"));
    FileWatcher watcher;
    QSignalSpy spy(&watcher, &FileWatcher::fileChangedSignal);
    QCOMPARE(watcher.setFilePath(oldPath), FileWatcher::ErrorCode::NoError);
    watcher.checkFile();

    QCOMPARE(watcher.setFilePath(QString()), FileWatcher::ErrorCode::NoFileSpecified);
    QCOMPARE(watcher.getLastErrorCode(), 2);
    QCOMPARE(watcher.getLastErrorMessage(), QStringLiteral("FileWatcher::setFilePath: No file specified"));
    QCOMPARE(watcher.setFilePath(missing), FileWatcher::ErrorCode::FileNotFound);
    QCOMPARE(watcher.getLastErrorCode(), 1);
    QCOMPARE(watcher.getLastErrorMessage(),
             QStringLiteral("FileWatcher::setFilePath: Could not get file info of file: ") + missing);

    // Still polling the old file, and still knowing its last time.
    watcher.checkFile();
    QCOMPARE(spy.count(), 1);
    QVERIFY(setModified(oldPath, m_base.addSecs(1)));
    watcher.checkFile();
    QCOMPARE(spy.count(), 2);
    QCOMPARE(spy.at(1).at(0).toString(), oldPath);

    // A new file is reported at its first poll, even when it is older than the last one.
    QCOMPARE(watcher.setFilePath(newPath), FileWatcher::ErrorCode::NoError);
    watcher.checkFile();
    QCOMPARE(spy.count(), 3);
    QCOMPARE(spy.at(2).at(0).toString(), newPath);
}

void FileWatcherTest::startWithoutPathFails()
{
    FileWatcher watcher;
    QCOMPARE(watcher.stop(), FileWatcher::ErrorCode::NoError);
    QCOMPARE(watcher.start(), FileWatcher::ErrorCode::NoFileSpecified);
    QCOMPARE(watcher.getLastErrorCode(), 2);
    QCOMPARE(watcher.getLastErrorMessage(), QStringLiteral("FileWatcher::start: No file specified"));
}

QString FileWatcherTest::makeFile(const QString& name, const QDateTime& modified)
{
    const QString path = m_dir->filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return QString();
    }
    file.write("Artist - Title\n");
    file.close();
    return setModified(path, modified) ? path : QString();
}

bool FileWatcherTest::setModified(const QString& path, const QDateTime& modified)
{
    QFile file(path);
    return file.open(QIODevice::ReadWrite) && file.setFileTime(modified, QFileDevice::FileModificationTime);
}

RAVIX_TEST_GUILESS_MAIN(FileWatcherTest)
#include "FileWatcherTest.moc"
