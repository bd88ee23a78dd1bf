/*
 * Builds a real MainWindow from a hand-filled CommandLineArgs, ends it, and checks which settings
 * file was chosen, what was written to it and what was logged. Most cases go through runWindow and
 * then compare three things: the log text it returns, the files on disk and the state left in the
 * SettingsManager singleton. Cases that need a stored value write the ini file before the window
 * is built. Each case starts with a fresh temporary directory and without per-user files, and
 * fails at cleanup if a dialog was recorded.
 */
#include <memory>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include "DialogAnswerer.h"
#include "RavixTest.h"
#include "TestFiles.h"
#include "core/CommandLineArgs.h"
#include "core/FileLogger.h"
#include "core/SettingsManager.h"
#include "ui/main/MainWindow.h"

namespace {

// init deletes the file at this path, so the path has to come from the test environment and not
// from the account running the tests.
QString perUserSettingsFile()
{
    return RavixTest::testEnvironment().configHome() + QStringLiteral("/RAVIX/RAVIX.ini");
}

QString perUserLogFile()
{
    return RavixTest::testEnvironment().stateHome() + QStringLiteral("/RAVIX/RAVIX.log");
}

} // namespace

// The main window's start as the start-up code drives it, run in this process: the window is
// built from the start-up record, then destroyed, and the log and the settings file are read.
class MainWindowSettingsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void instanceDirectoryBringsItsOwnFile();
    void configOptionChoosesTheFile();
    void noOptionUsesThePerUserFile();
    void newConfigWritesDefaultsWithoutReading();
    void configuredLogLevelIsApplied_data();
    void configuredLogLevelIsApplied();
    void longStoredTitleIsCutForTheWindow();

private:
    // One start and end of the window; returns what it wrote to its log file.
    QString runWindow(const CommandLineArgs& args, const QString& logFile);
    // Valid only between init and cleanup, since m_dir is null outside them.
    QString instance() const { return m_dir->filePath(QStringLiteral("x")); }
    QString instanceLog() const { return instance() + QStringLiteral("/logs/RAVIX.log"); }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<RavixTest::DialogAnswerer> m_answerer;
};

void MainWindowSettingsTest::initTestCase()
{
    m_answerer = std::make_unique<RavixTest::DialogAnswerer>();
}

void MainWindowSettingsTest::init()
{
    // A failed check in cleanup returns before its reset; this assignment then removes the
    // directory left over from that case.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // The start-up code creates the instance directory before the window.
    QVERIFY(QDir().mkpath(instance()));
    // A file left by an earlier case would break the checks that the per-user file does not exist.
    // The result is ignored because having nothing to remove is normal.
    QFile::remove(perUserSettingsFile());
    QFile::remove(perUserLogFile());
    m_answerer->clear();
}

void MainWindowSettingsTest::cleanup()
{
    // value(0) yields a default entry for an empty list, so the message can be built even when no
    // dialog was recorded.
    QVERIFY2(m_answerer->dialogs().isEmpty(), qPrintable(m_answerer->dialogs().value(0).text));
    m_dir.reset();
}

QString MainWindowSettingsTest::runWindow(const CommandLineArgs& args, const QString& logFile)
{
    // The log may already hold lines from an earlier run in the same case. A file that does not
    // exist yet has size 0, so the whole log is returned then.
    const qint64 logStart = QFileInfo(logFile).size();
    {
        // The inner scope destroys the window before the log is closed, so lines logged during its
        // destruction are included.
        MainWindow window(args);
    }
    FileLogger::close();
    // The offset counts bytes, so the cut is made before decoding to UTF-16.
    return QString::fromUtf8(RavixTest::readFile(logFile).mid(logStart));
}

void MainWindowSettingsTest::instanceDirectoryBringsItsOwnFile()
{
    CommandLineArgs args;
    args.instanceDirectory = instance();
    const QString settingsFile = instance() + QStringLiteral("/RAVIX.ini");

    QString log = runWindow(args, instanceLog());
    QCOMPARE(SettingsManager::instance()->getInstanceDirectory(), instance());
    QCOMPARE(SettingsManager::instance()->getPath(), settingsFile);
    QVERIFY(QFileInfo::exists(settingsFile));
    // permissions() can also report the ReadUser and WriteUser flags for the current user; the
    // mask keeps only owner, group and other, so the comparison means mode 0600.
    const QFile::Permissions modeBits = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
        | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    QCOMPARE(QFileInfo(settingsFile).permissions() & modeBits, QFile::ReadOwner | QFile::WriteOwner);
    QVERIFY2(log.contains(QLatin1String("Settings saved to:")), qPrintable(log));
    QVERIFY(!log.contains(QLatin1String("Settings loaded from:")));
    QVERIFY(!QFileInfo::exists(perUserSettingsFile()));

    // The same record now finds the file saved by the first run. Only the second run's text is
    // returned, so the match cannot come from the first.
    log = runWindow(args, instanceLog());
    QVERIFY2(log.contains(QLatin1String("Settings loaded from: \"") + settingsFile), qPrintable(log));
}

void MainWindowSettingsTest::configOptionChoosesTheFile()
{
    CommandLineArgs args;
    args.configFilePath = m_dir->filePath(QStringLiteral("chosen.ini"));
    // Without an instance directory the log stays at the per-user path, even though the settings
    // file is elsewhere.
    runWindow(args, perUserLogFile());
    QCOMPARE(SettingsManager::instance()->getPath(), args.configFilePath);
    QVERIFY(QFileInfo::exists(args.configFilePath));
    QVERIFY(!QFileInfo::exists(perUserSettingsFile()));
    QVERIFY(SettingsManager::instance()->getInstanceDirectory().isEmpty());
}

void MainWindowSettingsTest::noOptionUsesThePerUserFile()
{
    runWindow(CommandLineArgs(), perUserLogFile());
    QCOMPARE(SettingsManager::instance()->getPath(), perUserSettingsFile());
    QVERIFY(QFileInfo::exists(perUserSettingsFile()));
}

void MainWindowSettingsTest::newConfigWritesDefaultsWithoutReading()
{
    const QString settingsFile = instance() + QStringLiteral("/RAVIX.ini");
    {
        QFile file(settingsFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The title serves as a marker: if it turns up in the settings after the run, the old file
        // was read.
        file.write("[General]\nsettingsVersion=6\n[MiscSettings]\ncustomWindowTitle=Stored title\n");
    }
    CommandLineArgs args;
    args.instanceDirectory = instance();
    args.newConfig = true;
    const QString log = runWindow(args, instanceLog());
    QVERIFY2(log.contains(QLatin1String("Creating new default config file")), qPrintable(log));
    QVERIFY(log.contains(QLatin1String("Settings saved to:")));
    QVERIFY(!log.contains(QLatin1String("Settings loaded from:")));
    QVERIFY(SettingsManager::instance()->miscSettings.customWindowTitle != QLatin1String("Stored title"));

    // Reads the result back from disk. The file written above had no Encoder array, which would
    // give 0, so 6 shows that the defaults replaced it.
    QSettings file(settingsFile, QSettings::IniFormat);
    QCOMPARE(file.beginReadArray("Encoder"), 6);
}

void MainWindowSettingsTest::configuredLogLevelIsApplied_data()
{
    QTest::addColumn<QByteArray>("stored"); // the file's MiscSettings, empty for no file
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("storedText"); // named in a warning when it is no level
    QTest::newRow("new file") << QByteArray() << 3 << QString();
    // 2 differs from the fallback 3, so this row passes only if the stored value is used.
    QTest::newRow("stored warning level") << QByteArray("logLevel=2\n") << 2 << QString();
    // Below Fatal the log would drop even fatal lines.
    QTest::newRow("below Fatal") << QByteArray("logLevel=-1\n") << 3 << "-1";
    QTest::newRow("above Debug") << QByteArray("logLevel=9\n") << 3 << "9";
    // A bare toInt() would turn "abc" into 0, which is within range, so the failed conversion
    // itself has to be noticed.
    QTest::newRow("not a number") << QByteArray("logLevel=abc\n") << 3 << "abc";
}

void MainWindowSettingsTest::configuredLogLevelIsApplied()
{
    QFETCH(QByteArray, stored);
    QFETCH(int, level);
    if (!stored.isEmpty()) {
        QFile file(instance() + QStringLiteral("/RAVIX.ini"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[General]\nsettingsVersion=6\n[MiscSettings]\n" + stored);
    }
    CommandLineArgs args;
    args.instanceDirectory = instance();
    const QString log = runWindow(args, instanceLog());
    QFETCH(QString, storedText);
    QVERIFY2(log.contains(QStringLiteral("Setting log level to %1").arg(level)), qPrintable(log));
    QCOMPARE(SettingsManager::instance()->miscSettings.logLevel, level);
    const QString warning = QStringLiteral("| Warning  | ");
    const QString clampText = QStringLiteral("Log level \"%1\" in the settings file is not between 0 and 4; using 3 "
                                             "(Info)\n")
                                  .arg(storedText);
    // Rows with a usable level must log no such warning, the others exactly one.
    QCOMPARE(log.count(clampText), storedText.isEmpty() ? 0 : 1);
    if (!storedText.isEmpty()) {
        // Finds the start of the line holding the message, to check the level on that same line.
        // If it is the first line, lastIndexOf gives -1 and the start becomes 0.
        const qsizetype lineStart = log.lastIndexOf(QLatin1Char('\n'), log.indexOf(clampText)) + 1;
        QVERIFY2(log.mid(lineStart).section(QLatin1Char('\n'), 0, 0).contains(warning), qPrintable(log));
    }
}

void MainWindowSettingsTest::longStoredTitleIsCutForTheWindow()
{
    // Before, the whole title went to the window: on X11 one of 20 MB ended RAVIX at start.
    {
        QFile file(instance() + QStringLiteral("/RAVIX.ini"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[General]\nsettingsVersion=6\n[MiscSettings]\ncustomWindowTitle=" + QByteArray(40000, 'T') + '\n');
    }
    CommandLineArgs args;
    args.instanceDirectory = instance();
    {
        // runWindow is not used here because the title must be read while the window still exists.
        MainWindow window(args);
        // Of the 40000 stored characters the window keeps the first 32767.
        QCOMPARE(window.windowTitle(), QString(32767, QLatin1Char('T')));
        // The stored title itself is the operator's and stays whole.
        QCOMPARE(SettingsManager::instance()->miscSettings.customWindowTitle.size(), 40000);
    }
    // Done here since runWindow was bypassed, and before cleanup removes the directory that holds
    // the log.
    FileLogger::close();
}

RAVIX_TEST_MAIN(MainWindowSettingsTest)
#include "MainWindowSettingsTest.moc"
