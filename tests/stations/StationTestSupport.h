/*
 * Builds settings records for a test and finds the running objects behind a station's panel. The
 * builders return plain values and store nothing, so a test has to put them into the settings
 * itself. The look-ups start from the window's widget tree, and a panel's station index then leads
 * to the engine's objects for that station.
 */
#pragma once

#include <algorithm>

#include <QList>
#include <QString>

#include "core/EncoderCodec.h"
#include "core/SettingsManager.h"
#include "engine/StationEngine.h"
#include "ui/main/MainWindow.h"
#include "ui/widgets/StreamerWidget.h"

// Records and look-ups the station tests share. GUI thread.
namespace StationTest {

inline SettingsManager* settings()
{
    return SettingsManager::instance();
}

// Fields not set here keep the record's defaults; the address is loopback, so the server must run
// on the same machine.
inline SettingsManager::ServerSettings icecastServer(const QString& name, int port, const QString& password,
                                                     const QString& mount)
{
    SettingsManager::ServerSettings record;
    record.name = name;
    record.serverType = 1;
    record.address = QStringLiteral("127.0.0.1");
    record.port = static_cast<quint32>(port);
    record.user = QStringLiteral("source");
    record.password = password;
    record.mountpoint = mount;
    return record;
}

inline SettingsManager::EncoderSettings encoder(const QString& name, EncoderCodec codec)
{
    SettingsManager::EncoderSettings record;
    record.name = name;
    record.codec = static_cast<int>(codec);
    return record;
}

// Carries the server and encoder by name only; nothing here checks that records with those names
// exist.
inline SettingsManager::StationSettings station(const QString& name, const QString& server, const QString& encoderName,
                                                bool isEnabled = true)
{
    SettingsManager::StationSettings record;
    record.name = name;
    record.serverName = server;
    record.encoderName = encoderName;
    record.isEnabled = isEnabled;
    return record;
}

// The window's panels in station list order.
inline QList<StreamerWidget*> panels(const MainWindow& window)
{
    QList<StreamerWidget*> found = window.findChildren<StreamerWidget*>();
    // remove_if only moves the kept panels forward, and erase then drops the tail: indexes 2, -1,
    // 0 leave 2, 0.
    found.erase(std::remove_if(found.begin(), found.end(),
                               [](StreamerWidget* panel) { return panel->stationIndex() < 0; }),
                found.end());
    // findChildren follows the widget tree, so the order has to come from the index: 2, 0 becomes
    // 0, 2.
    std::sort(found.begin(), found.end(),
              [](StreamerWidget* a, StreamerWidget* b) { return a->stationIndex() < b->stationIndex(); });
    return found;
}

// The name must match exactly; of two equal names the lower station index wins, and no match gives
// null.
inline StreamerWidget* panel(const MainWindow& window, const QString& name)
{
    for (StreamerWidget* candidate : panels(window)) {
        if (candidate->name() == name) {
            return candidate;
        }
    }
    return nullptr;
}

// The run the station engine keeps for the panel's station.
inline Streamer* streamerOf(const MainWindow& window, const StreamerWidget* panel)
{
    return window.engine()->stationStreamer(panel->stationIndex());
}

// The panel must not be null, so check the result of panel() first.
inline Encoder* encoderOf(const MainWindow& window, const StreamerWidget* panel)
{
    return window.engine()->stationEncoder(panel->stationIndex());
}

// The index is read from the panel at each call, not remembered.
inline QThread* encoderThreadOf(const MainWindow& window, const StreamerWidget* panel)
{
    return window.engine()->stationEncoderThread(panel->stationIndex());
}

} // namespace StationTest
