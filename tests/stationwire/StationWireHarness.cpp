/*
 * Drives one main window from test code and keeps a record of the message boxes it shows. A test
 * fills the shared settings with servers, encoders and stations, has the panels rebuilt from them,
 * and then connects through the window's own slots and signals. The chooser set in the constructor
 * notes a box while it is open and can run a test's action inside it. Waiting turns the event loop
 * instead of blocking, so timers, boxes and station changes can happen inside a call. The free
 * functions at the end look from outside, through curl, at what a local icecast2 serves.
 */
#include "StationWireHarness.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMetaObject>
#include <QTableWidget>
#include <QTest>
#include <QThread>
#include <QtDebug>

#include "DialogAnswerer.h"
#include "EngineTestSupport.h"
#include "EventLoopMarks.h"
#include "ui/main/MainWindow.h"
#include "ui/widgets/StreamerWidget.h"

namespace StationWire {

namespace {

constexpr int kChainTimeoutMs = 20000;
constexpr int kToolTimeoutMs = 30000;
constexpr int kPollMs = 50;

// Tests the condition before turning the event loop, so one that already holds returns at once.
// The condition runs between event passes and must not block.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        if (condition()) {
            return true;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, kPollMs);
        // processEvents returns as soon as nothing is pending, often long before kPollMs; without
        // this pause the loop would spin at full load.
        QThread::msleep(5);
    }
    // A last look, since the final event pass may have met the condition just as the time ran out.
    return condition();
}

} // namespace

Harness::Harness()
    : m_answerer(std::make_unique<RavixTest::DialogAnswerer>())
{
    m_answerer->setChooser([this](QMessageBox* box) -> QAbstractButton* {
        Box seen{box->windowTitle(), box->text(), box->icon(), box->textFormat(), -1};
        // Null before the window is stored in m_window or while the table has no rows; the
        // recorded status then stays -1.
        if (StreamerWidget* first = panel(0)) {
            seen.firstPanelStatus = first->status();
        }
        // Recorded before the action runs, so the status is that of the old panel even when the
        // action rebuilds the list.
        m_boxes.append(seen);
        if (m_boxAction) {
            // Taken out and cleared before the call: a further box opened by the action does not
            // start it again, and the action may set a new one for later.
            const std::function<void()> action = std::move(m_boxAction);
            m_boxAction = nullptr;
            action();
        }
        return nullptr;
    });
}

Harness::~Harness()
{
    m_tone.reset();
    // Done here rather than left to the members: m_window is declared first and would go last,
    // after the box list and the answerer that the chooser needs if closing shows a box.
    destroyWindow();
}

void Harness::createWindow(bool isOnJack)
{
    EngineTest::writeSettings([isOnJack](SettingsManager& settings) {
        if (isOnJack) {
            EngineTest::selectJackDevices(settings);
        }
    });
    m_window = EngineTest::createMainWindow();
    // The constructor's deferred boxes, the first table fit and the start-on-launch check run
    // from the event loop, within its first 200 ms; what they say is not what the tests look at.
    QVERIFY(RavixTest::waitPastTimers(200));
    m_boxes.clear();
}

bool Harness::createWindowWithTone()
{
    const QString server = EngineTest::duplexServer();
    // Before the window initialises PortAudio.
    EngineTest::useServer(server);
    createWindow(true);
    m_tone = std::make_unique<EngineTest::ToneClient>(server);
    return m_tone->start() && m_tone->connectToPortAudio();
}

void Harness::destroyWindow()
{
    if (m_window) {
        m_window->close();
        m_window.reset();
        // Objects the window handed to deleteLater would otherwise live until an event loop gets
        // to them, perhaps in the next test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

void Harness::resetRecords()
{
    SettingsManager* settings = SettingsManager::instance();
    settings->stations.clear();
    settings->servers.clear();
    settings->encoders.clear();
    settings->streamSettings = SettingsManager::StreamSettings();
    settings->songUpdateSettings = SettingsManager::SongUpdateSettings();
    // Only the switch is reset; the protocol's folder, file name and delimiter keep what a test
    // set.
    settings->songProtocolSettings.writeProtocolFile = false;
    settings->notificationSettings = SettingsManager::NotificationSettings();
    // No listener polling unless a test asks for it: its requests only add noise here.
    settings->streamSettings.updateListenerCountInterval = 0;
}

SettingsManager::ServerSettings Harness::icecastServer(const QString& name, int port, const QString& mount,
                                                       const QString& password)
{
    SettingsManager::ServerSettings server;
    server.name = name;
    server.address = QStringLiteral("127.0.0.1");
    server.port = quint32(port);
    server.mountpoint = mount;
    server.user = QStringLiteral("source");
    server.password = password;
    server.serverType = 1;
    return server;
}

SettingsManager::ServerSettings Harness::linkServer(const QString& name, int port, const QString& password)
{
    SettingsManager::ServerSettings server;
    server.name = name;
    server.address = QStringLiteral("127.0.0.1");
    server.port = quint32(port);
    server.password = password;
    server.serverType = 4;
    return server;
}

// Both bit rates are filled in whichever codec is passed, so the same record serves MP3 and
// Vorbis.
SettingsManager::EncoderSettings Harness::encoder(const QString& name, int codec)
{
    SettingsManager::EncoderSettings record;
    record.name = name;
    record.codec = codec;
    record.mp3.bitRate = 128;
    record.vorbis.encodingMode = 0;
    record.vorbis.bitRate = 128;
    return record;
}

// Servers and encoders are referred to by name, so these must match records in the settings lists.
// The panel appears only after rebuildStations.
void Harness::addStation(const QString& name, const QString& serverName, const QString& encoderName,
                         bool isEnabled)
{
    SettingsManager::StationSettings station;
    station.name = name;
    station.serverName = serverName;
    station.encoderName = encoderName;
    station.isEnabled = isEnabled;
    SettingsManager::instance()->stations.append(station);
}

void Harness::rebuildStations()
{
    m_window->createStreamerWidgets();
    // A plain processEvents need not carry out deferred deletes, so those already posted by the
    // rebuild are sent explicitly.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// A rebuild can delete the object returned, so hold it in a QPointer across one; the same goes for
// the encoder thread and the panel.
Streamer* Harness::streamer(int index) const
{
    return m_window ? m_window->engine()->stationStreamer(index) : nullptr;
}

QThread* Harness::encoderThread(int index) const
{
    return m_window ? m_window->engine()->stationEncoderThread(index) : nullptr;
}

// Looks the table up anew on each call, so the result is right after a rebuild too. The row is the
// station's index, and a row out of range gives null.
StreamerWidget* Harness::panel(int index) const
{
    if (!m_window) {
        return nullptr;
    }
    auto* table = m_window->findChild<QTableWidget*>(QStringLiteral("streamerTable"));
    if (table == nullptr || index < 0 || index >= table->rowCount()) {
        return nullptr;
    }
    return qobject_cast<StreamerWidget*>(table->cellWidget(index, 0));
}

int Harness::panelCount() const
{
    auto* table = m_window ? m_window->findChild<QTableWidget*>(QStringLiteral("streamerTable")) : nullptr;
    return table != nullptr ? table->rowCount() : 0;
}

void Harness::connectStation(int index)
{
    // Emits the panel's signal directly, so the button's enabled state plays no part. The index
    // must belong to an existing panel.
    emit panel(index)->connectClicked();
}

// The buttons' own slots: the station poll enables the buttons only as the stations' states
// ask, a step behind a test.
void Harness::goLive()
{
    m_window->on_goLiveButton_clicked();
}

void Harness::goOffline()
{
    m_window->on_goOfflineButton_clicked();
}

QJsonObject icecastSource(int port, const QString& mount)
{
    const QString page = runTool(QStringLiteral("curl"),
                                 {QStringLiteral("-s"), QStringLiteral("--max-time"), QStringLiteral("5"),
                                  QStringLiteral("http://127.0.0.1:%1/status-json.xsl").arg(port)});
    // An empty or unreadable page parses to an empty object, so a server that does not answer
    // looks the same as a mount that is not listed.
    const QJsonObject stats = QJsonDocument::fromJson(page.toUtf8()).object().value(QStringLiteral("icestats")).toObject();
    // One source is an object, several an array.
    QJsonArray sources;
    const QJsonValue value = stats.value(QStringLiteral("source"));
    if (value.isArray()) {
        sources = value.toArray();
    } else if (value.isObject()) {
        sources.append(value);
    }
    for (const QJsonValue& source : sources) {
        const QJsonObject object = source.toObject();
        if (object.value(QStringLiteral("listenurl")).toString().endsWith(mount)) {
            return object;
        }
    }
    return {};
}

// The mount needs its leading slash, as it follows the port directly. Curl ends itself at
// --max-time; the wait allows ten seconds more, so 5 seconds of capture wait at most about 15.
QByteArray captureMount(int port, const QString& mount, int seconds)
{
    QProcess curl;
    curl.start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("--max-time"), QString::number(seconds),
                                        QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(mount)});
    // The event loop keeps turning, so the stations keep sending while curl listens.
    waitUntil([&curl] { return curl.state() == QProcess::NotRunning; }, (seconds + 10) * 1000);
    return curl.readAllStandardOutput();
}

QString runTool(const QString& program, const QStringList& arguments, const QByteArray& input)
{
    QProcess process;
    process.start(program, arguments);
    if (!input.isEmpty()) {
        process.write(input);
    }
    // Lets a tool that reads standard input see its end once the input is written; without it such
    // a tool would wait until the timeout.
    process.closeWriteChannel();
    // The window's event loop runs meanwhile, so the stations keep sending and its JACK client
    // keeps answering the server.
    if (!waitUntil([&process] { return process.state() == QProcess::NotRunning; }, kToolTimeoutMs)) {
        process.kill();
        // Reaps the killed process before the QProcess object goes out of scope.
        process.waitForFinished();
        return QString();
    }
    // The exit code is not looked at, so whatever a tool printed before failing is still returned.
    return QString::fromUtf8(process.readAllStandardOutput());
}

} // namespace StationWire
