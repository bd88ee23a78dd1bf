/*
 * Drives a real main window through its Link settings and checks what the server, the mixer, the
 * log, the dialogs and the settings file show afterwards. One window and one dialog answerer are
 * built for the whole run; the recorded dialogs are cleared before each test and the server is
 * switched off after it, so tests don't inherit a running server. Settings go through the shared
 * SettingsManager, followed by the settings window's signal. Server state is read directly after
 * that signal, while dialogs and contributor events are polled for with the event loop running.
 */
#include <memory>

#include <QFile>
#include <QGraphicsOpacityEffect>
#include <QGroupBox>
#include <QLineEdit>
#include <QSettings>
#include <QSpinBox>
#include <QUdpSocket>
#include <QtTest>

#include "DialogAnswerer.h"
#include "EngineWindow.h"
#include "LinkContributor.h"
#include "LogCapture.h"
#include "RavixTest.h"
#include "audio/graph/APMixerNode.h"
#include "core/SettingsManager.h"
#include "link/RavixSourceServer.h"
#include "ui/dialogs/SettingsWindow.h"
#include "ui/main/MainWindow.h"
#include "ui/widgets/MixerWindow.h"
#include "ui/widgets/VUMeterWidget.h"

namespace {

// Mixer input whose active state the tests read as the Link's; it has to match the input the graph
// wires the Link to.
constexpr int kRavixLinkMixerInput = 3;
const QString kPassword = QStringLiteral("link secret");

// A UDP port nobody holds at the moment, for SRT on 127.0.0.1.
int freeUdpPort()
{
    // Binding to port 0 lets the system pick a free port. The socket closes on return, which
    // releases the port for the server.
    QUdpSocket socket;
    socket.bind(QHostAddress::LocalHost, 0);
    return socket.localPort();
}

// Returns -1.0 when the meter has no opacity effect, a value outside the real range of 0 to 1. If
// the effect were missing, a "brighter than before" check would compare -1 with -1 and fail.
qreal linkStripOpacity(const MixerWindow* mixer)
{
    const auto* effect = qobject_cast<QGraphicsOpacityEffect*>(mixer->ravixLinkVUMeter()->graphicsEffect());
    return effect ? effect->opacity() : -1.0;
}

} // namespace

// The Link source server of the main window with the project's own Link streamer as the
// remote contributor, over SRT on 127.0.0.1. The window has no audio devices: the Link's
// source node clocks its part of the graph itself.
class MainWindowRavixLinkTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void contributionJoinsTheMix();
    void emptyPasswordIsShownOnce();
    void exportMaskIsNoPassword();
    void busyPortMovesTheServer();
    void portOutOfRangeIsRefused_data();
    void portOutOfRangeIsRefused();
    void switchedOffServerDropsTheContributor();

private:
    // Valid only between initTestCase() and cleanupTestCase(), while m_engine holds the window.
    MainWindow* window() const { return m_engine->window(); }
    MixerWindow* mixer() const { return window()->mixerWindow(); }
    // Stores the Link settings and announces them as the settings dialog does.
    void applyLinkSettings(bool isEnabled, int port, const QString& password);

    // Read once and handed to each contributor as the material it streams.
    QByteArray m_mp3;
    std::unique_ptr<RavixTest::DialogAnswerer> m_answerer;
    std::unique_ptr<EngineTest::EngineWindow> m_engine;
};

// A failed check here makes Qt Test skip all the test functions. The answerer is created before
// the window, so it is already in place should start-up open a dialog.
void MainWindowRavixLinkTest::initTestCase()
{
    QFile mp3(QStringLiteral(RAVIX_ENGINE_LINK_MP3));
    QVERIFY2(mp3.open(QIODevice::ReadOnly), "runs under CTest, whose fixture makes the MP3");
    m_mp3 = mp3.readAll();
    m_answerer = std::make_unique<RavixTest::DialogAnswerer>();
    m_engine = std::make_unique<EngineTest::EngineWindow>();
    QVERIFY(m_engine->isValid());
}

void MainWindowRavixLinkTest::init()
{
    m_answerer->clear();
}

// Qt Test calls this after a failed test too. A failing QVERIFY returns from the test function at
// once, so switching the server off at the end of each test would not be enough.
void MainWindowRavixLinkTest::cleanup()
{
    applyLinkSettings(false, 9000, QString());
}

void MainWindowRavixLinkTest::cleanupTestCase()
{
    m_engine.reset();
}

// The fields are written before the signal goes out, because the handler reads the new values.
// Callers check the server on the next line and so rely on the handler finishing within the emit.
void MainWindowRavixLinkTest::applyLinkSettings(bool isEnabled, int port, const QString& password)
{
    SettingsManager::RavixLinkSettings& link = SettingsManager::instance()->ravixLinkSettings;
    link.serverEnabled = isEnabled;
    link.listenPort = port;
    link.serverPassword = password;
    emit window()->settingsWindow()->ravixLinkSettingsChangedSignal();
}

// Follows one contribution from connection through level and song title to disconnection. The
// state before the contributor connects is the baseline that the end of the test must return to.
void MainWindowRavixLinkTest::contributionJoinsTheMix()
{
    const int port = freeUdpPort();
    applyLinkSettings(true, port, kPassword);
    QVERIFY(window()->engine()->ravixSourceServer()->isRunning());
    QCOMPARE(window()->engine()->ravixSourceServer()->boundPort(), port);
    QVERIFY(mixer()->findChild<QGroupBox*>(QStringLiteral("ravixLinkGroupBox"))->isVisibleTo(mixer()));
    auto* mixerNode = window()->engine()->node<APMixerNode>(QStringLiteral("mixer"));
    QVERIFY(mixerNode);
    QVERIFY(!mixerNode->isInputActive(kRavixLinkMixerInput));
    const qreal dim = linkStripOpacity(mixer());

    // Capturing starts before the contributor does, so the connection message cannot be missed.
    RavixTest::LogCapture log;
    EngineTest::LinkContributor contributor(m_mp3, port, kPassword);
    contributor.start();
    QTRY_VERIFY_WITH_TIMEOUT(
        log.hasMessage(QtInfoMsg, QStringLiteral("RAVIX Link: Client connected (mp3, 128 kbps, 48000 Hz, 2 ch)")),
        10000);
    // Checked without waiting: strip, tooltip and mixer input must already have changed when the
    // connection message has been seen.
    QVERIFY(linkStripOpacity(mixer()) > dim);
    QCOMPARE(mixer()->ravixLinkVUMeter()->toolTip().split(QLatin1Char('\n')).size(), 3);
    QVERIFY(mixerNode->isInputActive(kRavixLinkMixerInput));
    VUMeterWidget* meter = mixer()->ravixLinkVUMeter();
    // The louder channel counts, so signal on one side is enough. The level needs its own wait,
    // since audio has to be decoded and mixed after the connection is made.
    QTRY_VERIFY_WITH_TIMEOUT(qMax(meter->levelPeakLeft(), meter->levelPeakRight()) > -30.0, 15000);
    contributor.sendSong(QStringLiteral("Contributor - Live"));
    QTRY_VERIFY(log.hasMessage(QtInfoMsg, QStringLiteral("RAVIX Link: Song title: Contributor - Live")));
    // The contributor's title becomes this station's song.
    QCOMPARE(window()->findChild<QLineEdit*>(QStringLiteral("currentSongLineEdit"))->text(),
             QStringLiteral("Contributor - Live"));

    contributor.stop();
    QTRY_VERIFY_WITH_TIMEOUT(log.hasMessage(QtInfoMsg, QStringLiteral("RAVIX Link: Client disconnected")), 15000);
    QCOMPARE(linkStripOpacity(mixer()), dim);
    QVERIFY(!mixerNode->isInputActive(kRavixLinkMixerInput));
    QVERIFY(m_answerer->dialogs().isEmpty());
}

void MainWindowRavixLinkTest::emptyPasswordIsShownOnce()
{
    RavixTest::LogCapture log;
    const qreal dim = linkStripOpacity(mixer());
    applyLinkSettings(true, freeUdpPort(), QString());
    // The settings dialog announces every change; the operator is told once.
    applyLinkSettings(true, freeUdpPort(), QString());
    // QTRY_COMPARE returns as soon as the first dialog is recorded. The extra 200 ms give a second
    // one time to appear, which the repeated comparison would then catch.
    QTRY_COMPARE(m_answerer->dialogs().size(), 1);
    QTest::qWait(200);
    QCOMPARE(m_answerer->dialogs().size(), 1);
    QCOMPARE(m_answerer->dialogs().first().title, QStringLiteral("RAVIX Link"));
    QCOMPARE(m_answerer->dialogs().first().text, QStringLiteral("RAVIX Link server not started: a password is required"));
    QVERIFY(log.hasMessage(QtCriticalMsg, QStringLiteral("RAVIX Link server not started: a password is required")));
    QVERIFY(!window()->engine()->ravixSourceServer()->isRunning());
    QCOMPARE(linkStripOpacity(mixer()), dim);

    // Switched off and on again without a password: told again.
    applyLinkSettings(false, 9000, QString());
    QVERIFY(!mixer()->findChild<QGroupBox*>(QStringLiteral("ravixLinkGroupBox"))->isVisibleTo(mixer()));
    applyLinkSettings(true, freeUdpPort(), QString());
    // The count reaches 2 because the list is cleared only between tests, not when the server is
    // switched off.
    QTRY_COMPARE(m_answerer->dialogs().size(), 2);
}

// The mask is a non-empty string, so a check for an empty password alone would let it through; it
// has its own message.
void MainWindowRavixLinkTest::exportMaskIsNoPassword()
{
    // What "Export without passwords" writes for the password, loaded again as the settings.
    applyLinkSettings(true, freeUdpPort(), QStringLiteral("********"));
    QTRY_COMPARE(m_answerer->dialogs().size(), 1);
    QCOMPARE(m_answerer->dialogs().first().text,
             QStringLiteral("RAVIX Link server not started: its password is the mask of a settings export without "
                            "passwords. Please set a password."));
    QVERIFY(!window()->engine()->ravixSourceServer()->isRunning());
}

void MainWindowRavixLinkTest::busyPortMovesTheServer()
{
    // Held as another program would hold it; the port above must be free.
    QUdpSocket holder;
    // 0 means that no suitable pair of ports has been found yet.
    int busyPort = 0;
    for (int attempt = 0; attempt < 20 && busyPort == 0; ++attempt) {
        const int candidate = freeUdpPort();
        QUdpSocket next;
        // Port 65535 is ruled out because 65536 does not fit into quint16 and would wrap to 0.
        // With candidate 40000, 40001 is probed and released, then 40000 is held, so the server is
        // expected on 40001.
        if (candidate < 65535 && next.bind(QHostAddress::Any, static_cast<quint16>(candidate + 1))) {
            next.close();
            if (holder.bind(QHostAddress::Any, static_cast<quint16>(candidate), QUdpSocket::DontShareAddress)) {
                busyPort = candidate;
            }
        }
    }
    QVERIFY(busyPort != 0);
    SettingsWindow* settingsWindow = window()->settingsWindow();

    applyLinkSettings(true, busyPort, kPassword);
    // The move must reach the socket, the stored settings and the spin box alike, or the next
    // apply would ask for the busy port again.
    QCOMPARE(window()->engine()->ravixSourceServer()->boundPort(), busyPort + 1);
    QCOMPARE(SettingsManager::instance()->ravixLinkSettings.listenPort, busyPort + 1);
    QCOMPARE(settingsWindow->findChild<QSpinBox*>(QStringLiteral("ravixLinkPortSpinBox"))->value(), busyPort + 1);
    QTRY_COMPARE(m_answerer->dialogs().size(), 1);
    QCOMPARE(m_answerer->dialogs().first().title, QStringLiteral("RAVIX Link"));
    QCOMPARE(m_answerer->dialogs().first().text,
             QStringLiteral("RAVIX Link server bound to port %1 because the port %2 was busy.")
                 .arg(busyPort + 1)
                 .arg(busyPort));
    // Saved: a new store reading the file would find the new port.
    QSettings file(SettingsManager::instance()->getPath(), QSettings::IniFormat);
    QVERIFY(file.allKeys().size() > 0);
    bool isStored = false;
    // The key is matched by part of its name, so the test does not depend on the group it is
    // stored under.
    for (const QString& key : file.allKeys()) {
        isStored = isStored || (key.contains(QLatin1String("listenPort")) && file.value(key).toInt() == busyPort + 1);
    }
    QVERIFY(isStored);

    // Applied again on the stored port: nothing to report.
    applyLinkSettings(true, busyPort + 1, kPassword);
    QTest::qWait(200);
    QCOMPARE(m_answerer->dialogs().size(), 1);
}

void MainWindowRavixLinkTest::portOutOfRangeIsRefused_data()
{
    // 0 and 65536 are the nearest values outside the valid range; cut to 16 bits, 65536 would also
    // turn into 0.
    QTest::addColumn<int>("port");
    // 0 and below were searched up from port 1, a privileged port nobody chose.
    QTest::newRow("0") << 0;
    QTest::newRow("negative") << -1;
    QTest::newRow("above 65535") << 65536;
}

void MainWindowRavixLinkTest::portOutOfRangeIsRefused()
{
    QFETCH(int, port);
    RavixTest::LogCapture log;
    // Saving first brings the file in line with the settings in memory, so a later difference can
    // only come from applying the bad port.
    SettingsManager::instance()->saveToFile();
    const QString path = SettingsManager::instance()->getPath();
    const QByteArray fileBefore = [&path] {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    applyLinkSettings(true, port, kPassword);
    QVERIFY(!window()->engine()->ravixSourceServer()->isRunning());
    // A server that is not running reports port 0.
    QCOMPARE(window()->engine()->ravixSourceServer()->boundPort(), 0);
    QVERIFY(log.hasMessage(QtCriticalMsg,
                           QStringLiteral("RAVIX Link server not started: port %1 is outside 1 to 65535").arg(port)));
    QTRY_COMPARE(m_answerer->dialogs().size(), 1);
    QCOMPARE(m_answerer->dialogs().first().text,
             QStringLiteral("RAVIX Link server not started: the listen port %1 is outside 1 to 65535.").arg(port));
    // The port stays as the file holds it: nothing is written back.
    QCOMPARE(SettingsManager::instance()->ravixLinkSettings.listenPort, port);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), fileBefore);
}

void MainWindowRavixLinkTest::switchedOffServerDropsTheContributor()
{
    const int port = freeUdpPort();
    applyLinkSettings(true, port, kPassword);
    RavixTest::LogCapture log;
    EngineTest::LinkContributor contributor(m_mp3, port, kPassword);
    contributor.start();
    QTRY_VERIFY_WITH_TIMEOUT(log.contains(QtInfoMsg, QStringLiteral("RAVIX Link: Client connected")), 10000);

    // The contributor is still streaming at this point, so the disconnection has to come from the
    // server's side; stop() follows only after it was logged.
    applyLinkSettings(false, port, kPassword);
    QTRY_VERIFY_WITH_TIMEOUT(log.hasMessage(QtInfoMsg, QStringLiteral("RAVIX Link: Client disconnected")), 15000);
    QVERIFY(!window()->engine()->ravixSourceServer()->isRunning());
    QVERIFY(!mixer()->findChild<QGroupBox*>(QStringLiteral("ravixLinkGroupBox"))->isVisibleTo(mixer()));
    contributor.stop();
    QVERIFY(m_answerer->dialogs().isEmpty());
}

// The class is declared in this .cpp, so moc's output has to be included here for its slots to be
// known to Qt Test.
RAVIX_TEST_MAIN(MainWindowRavixLinkTest)
#include "MainWindowRavixLinkTest.moc"
