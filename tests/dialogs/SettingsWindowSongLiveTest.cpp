/*
 * Changes the Song pages of a real main window, started against a JACK server, and checks the
 * effect outside the dialog. One test sends UDP datagrams and watches the song line; the other
 * passes a song to updateSong() and reads the file that the preview label names. Both use the one
 * window built in initTestCase(), so what the first test sets is still in place for the second.
 * Setting a widget from code emits neither clicked nor editingFinished, so the tests emit them by
 * hand after each change.
 */
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QUdpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include "DialogAnswerer.h"
#include "EngineTestSupport.h"
#include "RavixTest.h"
#include "core/SettingsManager.h"
#include "ui/dialogs/SettingsWindow.h"
#include "ui/main/MainWindow.h"

// The Song pages on the real main window: what the pages set reaches the running song sources
// and the protocol writer at once.
class SettingsWindowSongLiveTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void networkSourceSwitchedOnDeliversTitles();
    void protocolLineGoesToThePreviewedFile();

private:
    // Declared before the window and so destroyed after it: a box that opens while the window
    // closes still finds the answerer.
    std::unique_ptr<RavixTest::DialogAnswerer> m_answerer;
    std::unique_ptr<MainWindow> m_window;
};

namespace {

constexpr int kDeliveryTimeoutMs = 10000;
// Longer than a datagram takes on the loopback, for checking that a stopped source stays quiet.
constexpr int kQuietMs = 1500;

// Reads the line the operator sees, so a title counts only when it has come all the way from the
// source to the window.
QString currentSong(const MainWindow& window)
{
    return window.findChild<QLineEdit*>(QStringLiteral("currentSongLineEdit"))->text();
}

// One datagram from another process, as a playout system would send it.
void sendDatagram(quint16 port, const QString& text)
{
    // execute() waits for the process to end. Text and port are passed as arguments and not pasted
    // into the script, so quotes in a title cannot break it.
    QProcess::execute(QStringLiteral("/usr/bin/python3"),
                      {QStringLiteral("-c"),
                       QStringLiteral("import socket, sys; socket.socket(socket.AF_INET, socket.SOCK_DGRAM)"
                                      ".sendto(sys.argv[1].encode(), ('127.0.0.1', int(sys.argv[2])))"),
                       text, QString::number(port)});
}

quint16 freeUdpPort()
{
    // Binding to port 0 lets the system choose a free port. The socket closes on return, so the
    // song source can take the number; a failed bind gives 0, which the caller checks.
    QUdpSocket socket;
    socket.bind(QHostAddress::LocalHost, 0);
    return socket.localPort();
}

} // namespace

void SettingsWindowSongLiveTest::initTestCase()
{
    const QString jackServer = EngineTest::duplexServer();
    QVERIFY2(!jackServer.isEmpty(), "no JACK servers: run through ctest, whose fixture starts them");
    EngineTest::useServer(jackServer);
    // Created before the window, so that boxes opened during its start are met too. The settings
    // are also written first, for the window to start with them.
    m_answerer = std::make_unique<RavixTest::DialogAnswerer>();
    EngineTest::writeSettings([](SettingsManager& settings) { EngineTest::selectJackDevices(settings, false); });
    m_window = EngineTest::createMainWindow();
    // The settings window is a dialog itself and must stay open for the tests, so the answerer is
    // told to pass it over.
    m_answerer->leaveAlone(m_window->settingsWindow());
}

void SettingsWindowSongLiveTest::networkSourceSwitchedOnDeliversTitles()
{
    SettingsWindow* settings = m_window->settingsWindow();
    auto* group = settings->findChild<QGroupBox*>(QStringLiteral("songNetworkGroupBox"));
    auto* port = settings->findChild<QLineEdit*>(QStringLiteral("songNetworkPortLineEdit"));
    auto* inputFormat = settings->findChild<QLineEdit*>(QStringLiteral("songNetworkInputFormatLineEdit"));
    const quint16 freePort = freeUdpPort();
    QVERIFY(freePort > 0);
    // clicked is emitted last, when the port and the input format are already stored.
    group->setChecked(true);
    port->setText(QString::number(freePort));
    emit port->editingFinished();
    inputFormat->setText(QStringLiteral("%ARTIST% - %TITLE%"));
    emit inputFormat->editingFinished();
    emit group->clicked(true);

    // The comma expression sends a new datagram at each poll, because one sent before the source
    // listens is lost.
    QTRY_COMPARE_WITH_TIMEOUT((sendDatagram(freePort, QStringLiteral("Artist - Title")), currentSong(*m_window)),
                              QStringLiteral("Artist - Title"), kDeliveryTimeoutMs);

    group->setChecked(false);
    emit group->clicked(false);
    // The same call delivered a title above, so if the old one stays, it is because the source was
    // switched off.
    sendDatagram(freePort, QStringLiteral("Later - Song"));
    QTest::qWait(kQuietMs);
    QCOMPARE(currentSong(*m_window), QStringLiteral("Artist - Title"));
}

void SettingsWindowSongLiveTest::protocolLineGoesToThePreviewedFile()
{
    SettingsWindow* settings = m_window->settingsWindow();
    QTemporaryDir folder;
    QVERIFY(folder.isValid());

    auto* group = settings->findChild<QGroupBox*>(QStringLiteral("songProtocolGroupBox"));
    auto* folderField = settings->findChild<QLineEdit*>(QStringLiteral("songProtocolFolderLineEdit"));
    auto* delimiter = settings->findChild<QLineEdit*>(QStringLiteral("songProtocolDelimiterLineEdit"));
    auto* preview = settings->findChild<QLabel*>(QStringLiteral("songProtocolFilePreviewLabel"));
    group->setChecked(true);
    emit group->clicked(true);
    // "log" does not exist in the new temporary folder, so the file can be written only if the
    // folder is created on the way.
    folderField->setText(folder.filePath(QStringLiteral("log")));
    emit folderField->editingFinished();
    delimiter->setText(QStringLiteral("TAB"));
    emit delimiter->editingFinished();

    m_window->updateSong(QStringLiteral("Another - Song"));
    // Opening the path taken from the label also proves that the preview names the file really
    // written.
    QFile file(preview->text());
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(preview->text()));
    // A new file starts with its header line, then the one line of the song.
    const QList<QByteArray> lines = file.readAll().split('\n');
    // Two lines that each end with a line break split into three parts, the last one empty.
    QCOMPARE(lines.size(), 3);
    QVERIFY(lines.last().isEmpty());
    QVERIFY2(lines.first().startsWith("Date\t"), lines.first().constData());
    const QList<QByteArray> fields = lines.at(1).split('\t');
    QVERIFY2(fields.contains("Another") && fields.contains("Song"), lines.at(1).constData());
}

RAVIX_TEST_MAIN(SettingsWindowSongLiveTest)

#include "SettingsWindowSongLiveTest.moc"
