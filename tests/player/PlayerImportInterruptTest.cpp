#include <memory>

#include <QDir>
#include <QFile>
#include <QProgressDialog>
#include <QTemporaryDir>
#include <QtTest>

#include "LibraryTestSupport.h"
#include "RavixTest.h"
#include "TestFiles.h"
#include "core/SettingsManager.h"
#include "library/LibraryManager.h"
#include "player/PlayerWindow.h"

namespace {

constexpr int kFileCount = 10;
constexpr int kMegabytes = 30;
constexpr int kWavBytesPerSecond = 44100 * 2 * 2;

} // namespace

// An import of ten 30 MB files interrupted by a change of the library folder and by the
// player window's end: the interrupted import leaves no half-stored file behind, and what it
// stored matches what its database lists.
class PlayerImportInterruptTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void libraryFolderChangeDuringAnImport();
    void closingThePlayerDuringAnImport();

private:
    // Starts the import and returns once the worker is at its second file.
    bool startImport(PlayerWindow& window);
    // Stored files of the library against its rows: equal counts, no ".tmp" among them.
    void verifyConsistent(const LibraryTest::LibraryFolder& folder, const QString& what);

    QTemporaryDir m_files;
    QStringList m_paths;
    std::unique_ptr<LibraryTest::LibraryFolder> m_library;
};

void PlayerImportInterruptTest::initTestCase()
{
    QVERIFY(m_files.isValid());
    QCOMPARE(SettingsManager::instance()->init(QString()), SettingsManager::Success);
    PlayerWindow::setMetadataScanEnabled(false);
    // One file by sox, then distinct copies (the last bytes changed), as the library refuses a
    // duplicate.
    const QString first = m_files.filePath(QStringLiteral("big00.wav"));
    QVERIFY(!RavixTest::runTool(QStringLiteral("sox"),
                                {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("44100"),
                                 QStringLiteral("-c"), QStringLiteral("2"), QStringLiteral("-b"), QStringLiteral("16"),
                                 first, QStringLiteral("synth"),
                                 QString::number(double(kMegabytes) * 1000000.0 / kWavBytesPerSecond),
                                 QStringLiteral("whitenoise")})
                 .isNull());
    m_paths << first;
    for (int i = 1; i < kFileCount; ++i) {
        const QString path = m_files.filePath(QStringLiteral("big%1.wav").arg(i, 2, 10, QLatin1Char('0')));
        QFile file(path);
        QVERIFY(QFile::copy(first, path));
        QVERIFY(file.open(QIODevice::ReadWrite) && file.seek(file.size() - 4));
        QCOMPARE(file.write(reinterpret_cast<const char*>(&i), 4), 4);
        m_paths << path;
    }
}

void PlayerImportInterruptTest::init()
{
    m_library = std::make_unique<LibraryTest::LibraryFolder>();
}

void PlayerImportInterruptTest::cleanup()
{
    m_library.reset();
}

bool PlayerImportInterruptTest::startImport(PlayerWindow& window)
{
    window.importFiles(m_paths);
    auto* dialog = window.findChild<QProgressDialog*>(QStringLiteral("importProgressDialog"));
    return dialog && QTest::qWaitFor([dialog] { return dialog->value() >= 2; }, 60000)
           && LibraryManager::instance()->isImportRunning();
}

void PlayerImportInterruptTest::verifyConsistent(const LibraryTest::LibraryFolder& folder, const QString& what)
{
    const QStringList listing = folder.listing();
    QVERIFY2(listing.filter(QStringLiteral(".tmp")).isEmpty(), qPrintable(what + listing.join(QLatin1Char(' '))));
    const QString storeName = QDir(folder.root()).relativeFilePath(folder.storePath()) + QLatin1Char('/');
    QStringList stored;
    for (const QString& entry : listing) {
        if (entry.startsWith(storeName) && entry.endsWith(QStringLiteral(".wav"))) {
            stored << entry;
        }
    }
    QCOMPARE(folder.sqlite(QStringLiteral("SELECT count(*) FROM tracks")).trimmed(), QString::number(stored.size()));
}

void PlayerImportInterruptTest::libraryFolderChangeDuringAnImport()
{
    PlayerWindow window;
    QVERIFY(startImport(window));
    // The settings dialog has pointed the library at another folder by now.
    auto second = std::make_unique<LibraryTest::LibraryFolder>();
    std::swap(m_library, second);
    window.onLibraryPathChangedSlot();
    QTRY_VERIFY_WITH_TIMEOUT(!LibraryManager::instance()->isImportRunning(), 60000);
    QCoreApplication::processEvents();

    // The old folder keeps what the import completed, the new one got nothing of it.
    const int kept = second->sqlite(QStringLiteral("SELECT count(*) FROM tracks")).trimmed().toInt();
    QVERIFY2(kept >= 1 && kept < kFileCount, qPrintable(QString::number(kept)));
    verifyConsistent(*second, QStringLiteral("old folder: "));
    QVERIFY(m_library->listing().filter(QStringLiteral(".tmp")).isEmpty());
    QVERIFY(m_library->listing().filter(QStringLiteral(".wav")).isEmpty());
}

void PlayerImportInterruptTest::closingThePlayerDuringAnImport()
{
    auto window = std::make_unique<PlayerWindow>();
    QVERIFY(startImport(*window));
    window.reset();
    // The window's end waited for the worker's file in hand and took the import down.
    QVERIFY(!LibraryManager::instance()->isImportRunning());
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const int kept = m_library->sqlite(QStringLiteral("SELECT count(*) FROM tracks")).trimmed().toInt();
    QVERIFY2(kept >= 1 && kept < kFileCount, qPrintable(QString::number(kept)));
    verifyConsistent(*m_library, QString());
}

RAVIX_TEST_MAIN(PlayerImportInterruptTest)
#include "PlayerImportInterruptTest.moc"
