#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include "RavixTest.h"
#include "core/SettingsManager.h"
#include "player/PlayerWindow.h"

class PlayerWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void autosaveShowLivesInInstanceDirectory();
    void autosaveShowFolderIsCreatedOnlyForThePlayer();
};

void PlayerWindowTest::autosaveShowLivesInInstanceDirectory()
{
    QTemporaryDir instance;
    QVERIFY(instance.isValid());
    SettingsManager::instance()->setInstanceDirectory(instance.path());
    const QString path = PlayerWindow::getAutosaveShowPath();
    SettingsManager::instance()->setInstanceDirectory(QString());
    QCOMPARE(path, instance.path() + QStringLiteral("/autosave.ravixshow"));
}

void PlayerWindowTest::autosaveShowFolderIsCreatedOnlyForThePlayer()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir(folder).removeRecursively();
    const QString expected = folder + QStringLiteral("/autosave.ravixshow");

    // The instance creator reads from there and must leave the running configuration alone.
    QCOMPARE(SettingsManager::instance()->getAutosaveShowPath(SettingsManager::FolderCreation::DontCreate), expected);
    QVERIFY(!QFileInfo::exists(folder));

    QCOMPARE(PlayerWindow::getAutosaveShowPath(), expected);
    QVERIFY(QFileInfo(folder).isDir());
}

RAVIX_TEST_GUILESS_MAIN(PlayerWindowTest)
#include "PlayerWindowTest.moc"
