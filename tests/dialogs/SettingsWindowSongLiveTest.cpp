#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include "DialogAnswerer.h"
#include "EngineTestSupport.h"
#include "RavixTest.h"
#include "core/SettingsManager.h"
#include "ui/dialogs/SettingsWindow.h"
#include "ui/main/MainWindow.h"

// The Song protocol page on the real main window: what the page sets reaches the running
// protocol writer at once.
class SettingsWindowSongLiveTest : public QObject
{
    Q_OBJECT

private slots:
    void protocolLineGoesToThePreviewedFile();
};

void SettingsWindowSongLiveTest::protocolLineGoesToThePreviewedFile()
{
    const QString jackServer = EngineTest::duplexServer();
    QVERIFY2(!jackServer.isEmpty(), "no JACK servers: run through ctest, whose fixture starts them");
    EngineTest::useServer(jackServer);
    RavixTest::DialogAnswerer answerer;
    EngineTest::writeSettings([](SettingsManager& settings) { EngineTest::selectJackDevices(settings, false); });
    std::unique_ptr<MainWindow> window = EngineTest::createMainWindow();
    SettingsWindow* settings = window->settingsWindow();
    answerer.leaveAlone(settings);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());

    auto* group = settings->findChild<QGroupBox*>(QStringLiteral("songProtocolGroupBox"));
    auto* folderField = settings->findChild<QLineEdit*>(QStringLiteral("songProtocolFolderLineEdit"));
    auto* delimiter = settings->findChild<QLineEdit*>(QStringLiteral("songProtocolDelimiterLineEdit"));
    auto* preview = settings->findChild<QLabel*>(QStringLiteral("songProtocolFilePreviewLabel"));
    group->setChecked(true);
    emit group->clicked(true);
    folderField->setText(folder.filePath(QStringLiteral("log")));
    emit folderField->editingFinished();
    delimiter->setText(QStringLiteral("TAB"));
    emit delimiter->editingFinished();

    window->updateSong(QStringLiteral("Artist - Title"));
    QFile file(preview->text());
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(preview->text()));
    // A new file starts with its header line, then the one line of the song.
    const QList<QByteArray> lines = file.readAll().split('\n');
    QCOMPARE(lines.size(), 3);
    QVERIFY(lines.last().isEmpty());
    QVERIFY2(lines.first().startsWith("Date\t"), lines.first().constData());
    const QList<QByteArray> fields = lines.at(1).split('\t');
    QVERIFY2(fields.contains("Artist") && fields.contains("Title"), lines.at(1).constData());
}

RAVIX_TEST_MAIN(SettingsWindowSongLiveTest)

#include "SettingsWindowSongLiveTest.moc"
