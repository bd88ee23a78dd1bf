#pragma once

#include <functional>
#include <memory>

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMessageBox>
#include <QString>
#include <QStringList>

#include "core/SettingsManager.h"

class MainWindow;
class QThread;
class Streamer;
class StreamerWidget;

namespace RavixTest {
class DialogAnswerer;
}
namespace EngineTest {
class ToneClient;
}

// What the station wire tests share: one main window in the test process with its settings
// in the test's HOME, the station records it goes live with, the boxes it shows, the JACK tone
// that feeds it and the icecast2 pages that show what arrived.
namespace StationWire {

// A box as the operator saw it.
struct Box {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    Qt::TextFormat textFormat = Qt::AutoText;
    // The status of the first panel while the box was open.
    int firstPanelStatus = -1;
};

class Harness
{
public:
    Harness();
    ~Harness();

    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;

    // The window is made as the start-up code makes it; its first graph is built by then. On
    // JACK, input 1 and the monitor are the JACK server's device (call EngineTest::useServer
    // first).
    void createWindow(bool isOnJack = false);
    // The window on the JACK fixture's duplex server, with jack_simple_client's tone started
    // there and joined to input 1; false when the tone did not start or join. The tone ends
    // with the harness, before the window.
    bool createWindowWithTone();
    void destroyWindow();
    MainWindow* window() const { return m_window.get(); }

    // Empties the station, server and encoder lists and restores the defaults this suite
    // changes.
    static void resetRecords();
    static SettingsManager::ServerSettings icecastServer(const QString& name, int port, const QString& mount,
                                                         const QString& password);
    static SettingsManager::ServerSettings linkServer(const QString& name, int port, const QString& password);
    static SettingsManager::EncoderSettings encoder(const QString& name, int codec);
    static void addStation(const QString& name, const QString& serverName, const QString& encoderName,
                           bool isEnabled = true);

    // Builds the panels again from the station list.
    void rebuildStations();
    StreamerWidget* panel(int index) const;
    int panelCount() const;
    // The station's streaming client and encoder thread, as the station engine keeps them.
    Streamer* streamer(int index) const;
    QThread* encoderThread(int index) const;
    // The panel's Connect button, as the operator presses it.
    void connectStation(int index);
    void goLive();
    void goOffline();

    QList<Box> boxes() const { return m_boxes; }
    void clearBoxes() { m_boxes.clear(); }
    // Runs while the next box is open, inside its modal loop, before it is answered.
    void whileNextBoxIsOpen(std::function<void()> action) { m_boxAction = std::move(action); }

private:
    std::unique_ptr<MainWindow> m_window;
    std::unique_ptr<RavixTest::DialogAnswerer> m_answerer;
    std::unique_ptr<EngineTest::ToneClient> m_tone;
    QList<Box> m_boxes;
    std::function<void()> m_boxAction;
};

// icecast2's status-json.xsl source of the mount; empty when it is not listed.
QJsonObject icecastSource(int port, const QString& mount);
// What a listener receives from the mount for the given time (curl).
QByteArray captureMount(int port, const QString& mount, int seconds);
// The output of a command, or empty when it fails.
QString runTool(const QString& program, const QStringList& arguments, const QByteArray& input = QByteArray());

} // namespace StationWire
