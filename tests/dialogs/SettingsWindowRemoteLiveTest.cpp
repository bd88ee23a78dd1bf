/*
 * Operates the remote access and Link settings on a real main window and checks the servers behind
 * them over local sockets. Each test changes page widgets, which makes the window start or restart
 * a server, then compares the bound port and in two of the tests talks to the server as a client.
 * UDP peers are separate Python processes, so the window can answer from the test's event loop
 * meanwhile. All tests share one window, so remote access is set back to Disabled before each of
 * them.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QProcess>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtTest>

#include <memory>

#include "DialogAnswerer.h"
#include "LogCapture.h"
#include "RavixTest.h"
#include "core/CommandLineArgs.h"
#include "core/SettingsManager.h"
#include "link/RavixSourceServer.h"
#include "link/RavixSrtStreamer.h"
#include "remote/NetworkCommandServer.h"
#include "ui/dialogs/SettingsWindow.h"
#include "ui/main/MainWindow.h"

namespace {

constexpr int kWaitMs = 10000;
const QString kPython = QStringLiteral("/usr/bin/python3");

// One datagram from the given source address, then at most 2 s for the answer.
constexpr char kClientScript[] = R"(import socket, sys
client = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
client.bind((sys.argv[1], 0))
client.settimeout(2)
client.sendto(sys.argv[3].encode('utf-8'), ('127.0.0.1', int(sys.argv[2])))
try:
    sys.stdout.buffer.write(client.recv(65536))
except socket.timeout:
    sys.stdout.write('TIMEOUT')
)";

// Holds 127.0.0.1:port as another program would, until it is killed.
constexpr char kHolderScript[] = R"(import socket, sys, time
holder = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
holder.bind(('127.0.0.1', int(sys.argv[1])))
print('ready', flush=True)
time.sleep(120)
)";

// A UDP port that is free on every address, with the one above it free too.
int freeUdpPortPair()
{
    // Port 0 lets the system pick a free port, and the pair counts only if the next one can be
    // bound too, for example 40000 and 40001. Port 65535 is refused because it has no successor.
    // Both sockets close when they leave scope, which frees the ports for the server under test.
    for (int attempt = 0; attempt < 20; ++attempt) {
        QUdpSocket first;
        QUdpSocket second;
        if (first.bind(QHostAddress::Any, 0) && first.localPort() < 65535 &&
            second.bind(QHostAddress::Any, static_cast<quint16>(first.localPort() + 1))) {
            return first.localPort();
        }
    }
    // Zero means that no pair was found in twenty attempts; callers check for it.
    return 0;
}

// The answer to the command sent from the source address; "TIMEOUT" when none came.
QByteArray askFrom(const QString& source, int port, const QString& command)
{
    QProcess client;
    client.start(kPython, {QStringLiteral("-c"), QString::fromLatin1(kClientScript), source, QString::number(port), command});
    if (!client.waitForStarted(kWaitMs)) {
        // An empty result means the client did not start, as distinct from "TIMEOUT", which the
        // script prints when no answer came.
        return QByteArray();
    }
    // The window answers from the event loop, which keeps running while the client waits.
    QDeadlineTimer deadline(kWaitMs);
    while (client.state() != QProcess::NotRunning && !deadline.hasExpired()) {
        QTest::qWait(20);
    }
    return client.readAllStandardOutput();
}

template <typename T>
T* child(const SettingsWindow* window, const char* name)
{
    T* object = window->findChild<T*>(QLatin1String(name));
    if (object == nullptr) {
        qFatal("no child %s", name);
    }
    return object;
}

// setText does not emit editingFinished, so the signal is sent by hand. That way the page needs
// neither to be visible nor to have the focus.
void typeAndLeave(QLineEdit* lineEdit, const QString& text)
{
    lineEdit->setText(text);
    emit lineEdit->editingFinished();
}

} // namespace

// The two pages on the real main window, whose servers they restart: the command server on
// UDP and the Link source server on SRT, both on 127.0.0.1. No audio devices.
class SettingsWindowRemoteLiveTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void networkModeAnswersOnlyTheNamedSenders();
    void busyControlPortIsShownAsBound();
    void linkServerRunsWithThePagesPasswordAndPort();

private:
    SettingsWindow* page() const { return m_window->settingsWindow(); }
    void chooseAccess(const QString& word);

    // Declared before the window, so it is destroyed after it and the instance directory lasts as
    // long as the window does.
    QTemporaryDir m_instance;
    std::unique_ptr<RavixTest::DialogAnswerer> m_answerer;
    std::unique_ptr<MainWindow> m_window;
};

void SettingsWindowRemoteLiveTest::initTestCase()
{
    QVERIFY(m_instance.isValid());
    m_answerer = std::make_unique<RavixTest::DialogAnswerer>();
    CommandLineArgs args;
    args.instanceDirectory = m_instance.path();
    args.newConfig = true;
    m_window = std::make_unique<MainWindow>(args);
    m_window->cancelNoServersShot();
    // The tests show and operate the settings window themselves, so the answerer must not act on
    // it.
    m_answerer->leaveAlone(page());
    QCoreApplication::processEvents();
}

void SettingsWindowRemoteLiveTest::cleanupTestCase()
{
    m_window.reset();
}

void SettingsWindowRemoteLiveTest::init()
{
    // Starting from Disabled makes the mode a test picks a real change; a combo box set to its
    // current entry would emit nothing.
    chooseAccess(QStringLiteral("Disabled"));
    m_answerer->clear();
}

void SettingsWindowRemoteLiveTest::chooseAccess(const QString& word)
{
    auto* access = child<QComboBox>(page(), "remoteAccessComboBox");
    // Looks the entry up by its data and not by its visible text, so the wording of the label does
    // not matter.
    access->setCurrentIndex(access->findData(word));
}

void SettingsWindowRemoteLiveTest::networkModeAnswersOnlyTheNamedSenders()
{
    const int port = freeUdpPortPair();
    QVERIFY(port > 0);
    typeAndLeave(child<QLineEdit>(page(), "remotePortLineEdit"), QString::number(port));
    chooseAccess(QStringLiteral("Network"));
    typeAndLeave(child<QLineEdit>(page(), "remoteAllowedSendersLineEdit"), QStringLiteral("127.0.0.2"));
    QCOMPARE(m_window->networkCommandServer()->boundPort(), port);

    QVERIFY(askFrom(QStringLiteral("127.0.0.2"), port, QStringLiteral("GET STATUS")).startsWith('{'));
    // The refused sender gets no reply at all, not an error, so this line lasts the client's full
    // two seconds.
    QCOMPARE(askFrom(QStringLiteral("127.0.0.1"), port, QStringLiteral("GET STATUS")), QByteArray("TIMEOUT"));

    // The window is shared, so the sender list is emptied again for the tests that follow.
    typeAndLeave(child<QLineEdit>(page(), "remoteAllowedSendersLineEdit"), QString());
}

void SettingsWindowRemoteLiveTest::busyControlPortIsShownAsBound()
{
    const int port = freeUdpPortPair();
    QVERIFY(port > 0);
    QProcess holder;
    holder.start(kPython, {QStringLiteral("-c"), QString::fromLatin1(kHolderScript), QString::number(port)});
    QVERIFY(holder.waitForStarted(kWaitMs));
    // The script prints "ready" only after its bind succeeded. Going on earlier could let the
    // server take the port first.
    QVERIFY2(holder.waitForReadyRead(kWaitMs), holder.readAllStandardError().constData());
    QVERIFY(holder.readAllStandardOutput().startsWith("ready"));
    typeAndLeave(child<QLineEdit>(page(), "remotePortLineEdit"), QString::number(port));
    QSignalSpy announcements(page(), &SettingsWindow::remoteAccessSettingsChangedSignal);

    chooseAccess(QStringLiteral("Local only"));

    // With 40000 held, the server moves on to 40001, which is why a free pair was asked for. The
    // field and the stored setting have to follow the port in use.
    QCOMPARE(m_window->networkCommandServer()->boundPort(), port + 1);
    QCOMPARE(child<QLineEdit>(page(), "remotePortLineEdit")->text(), QString::number(port + 1));
    QCOMPARE(SettingsManager::instance()->networkControlSettings.port, port + 1);
    // Writing the new port into the field must not be announced as another change.
    QCOMPARE(announcements.size(), 1);
    holder.kill();
    holder.waitForFinished();
}

void SettingsWindowRemoteLiveTest::linkServerRunsWithThePagesPasswordAndPort()
{
    RavixTest::LogCapture log;
    const int port = freeUdpPortPair();
    QVERIFY(port > 0);
    auto* portBox = child<QSpinBox>(page(), "ravixLinkPortSpinBox");
    portBox->setValue(port);
    typeAndLeave(child<QLineEdit>(page(), "ravixLinkPasswordLineEdit"), QStringLiteral("secret"));
    // Switched on last, so that the server starts with the port and password already set.
    child<QCheckBox>(page(), "ravixLinkEnableCheckBox")->setChecked(true);
    QCOMPARE(m_window->engine()->ravixSourceServer()->boundPort(), port);

    RavixSrtStreamer streamer;
    streamer.setStationName(QStringLiteral("contributor"));
    streamer.setAddress(QStringLiteral("127.0.0.1"));
    streamer.setPort(port);
    streamer.setPassword(QStringLiteral("secret"));
    // Without reconnecting, the acceptance has to come from the one attempt made here.
    streamer.setReconnectMode(Streamer::Never);
    bool isAccepted = false;
    // The hello can go out only once the connection stands, so it is sent from this signal and not
    // right after startStream.
    connect(&streamer, &Streamer::streamEstablishedSignal, this, [&streamer] {
        streamer.sendHello(QStringLiteral("mp3"), 128, 48000, 2, QStringLiteral("secret"));
    });
    connect(&streamer, &RavixSrtStreamer::helloAcceptedSignal, this, [&isAccepted] { isAccepted = true; });
    streamer.startStream();
    QTRY_VERIFY_WITH_TIMEOUT(isAccepted, kWaitMs);
    streamer.stopStream();

    // Typed over the old port: the server restarts once, on the new one.
    const int otherPort = freeUdpPortPair();
    // The same port again would be no change, and no restart could be observed.
    QVERIFY(otherPort > 0 && otherPort != port);
    page()->show();
    page()->showPage(8);
    QVERIFY(QTest::qWaitForWindowExposed(page()));
    portBox->setFocus();
    // Key presses act on the box as an operator's would only once it has the focus.
    QTRY_VERIFY(portBox->hasFocus());
    // Leaves out the messages of the first start, so that the count of "Listening on port" below
    // covers the restart alone.
    log.clear();
    QSignalSpy announcements(page(), &SettingsWindow::ravixLinkSettingsChangedSignal);
    QTest::keyClick(portBox, Qt::Key_A, Qt::ControlModifier);
    // Typing 40001 passes through 4, 40, 400 and 4000. A single announcement shows that none of
    // these restarted the server and only the finished number did.
    QTest::keyClicks(portBox, QString::number(otherPort));
    QTest::keyClick(portBox, Qt::Key_Return);
    QCOMPARE(announcements.size(), 1);
    QCOMPARE(m_window->engine()->ravixSourceServer()->boundPort(), otherPort);
    QCOMPARE(log.messages().filter(QStringLiteral("Listening on port")).size(), 1);
    page()->hide();

    child<QCheckBox>(page(), "ravixLinkEnableCheckBox")->setChecked(false);
    QVERIFY(!log.anyContains(QStringLiteral("secret")));
}

RAVIX_TEST_MAIN(SettingsWindowRemoteLiveTest)
#include "SettingsWindowRemoteLiveTest.moc"
