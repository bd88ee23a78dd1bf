// Remote control as the main window drives it: the JSON status documents the status
// commands answer with.

#include "MainWindow.h"

#include <algorithm>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>

#include "audio/devices/Recorder.h"
#include "core/Util.h"
#include "remote/NetworkCommandServer.h"
#include "ui/widgets/MixerWindow.h"
#include "ui/widgets/StreamerWidget.h"
#include "ui/widgets/VUMeterWidget.h"
#include "ui_MainWindow.h"

namespace {

// The document "GET STATUS" answers; "GET STATUS V1" answers the older flat one.
constexpr int kStatusVersion = 2;

// The state words clients read in both status versions. A scheduled station has no word of its own
// and reads as "offline".
QString stationState(StreamerWidget::Status status)
{
    // Without a default label, a compiler can warn when a new status is added but not handled
    // here.
    switch (status) {
    case StreamerWidget::Connecting:
        return QStringLiteral("connecting");
    case StreamerWidget::Connected:
        return QStringLiteral("online");
    case StreamerWidget::Offline:
    case StreamerWidget::Scheduled:
        break;
    }
    return QStringLiteral("offline");
}

// Used both for the answer and for measuring the song in buildStatusAnswer; the two must be
// written alike, or the cut would be worked out from wrong sizes.
QByteArray compactJson(const QJsonObject& document)
{
    return QJsonDocument(document).toJson(QJsonDocument::Compact);
}

} // namespace

// Tells the operator which ports were tried. The last one is asked from the server class, so the
// text does not repeat its rule for the range.
void MainWindow::showCommandServerNoFreePort(int configuredPort)
{
    const int lastPort = NetworkCommandServer::lastPortTried(configuredPort);
    const QString text = tr("Network command server could not start: the port %1 and every port after it up to %2 "
                            "are busy. Remote control is off.")
                             .arg(configuredPort)
                             .arg(lastPort);
    // At start-up the box waits for the window; after a settings change it shows at once.
    if (!m_isConstructed) {
        showWarningDeferred(tr("Network Command Server"), text);
        return;
    }
    QMessageBox::warning(this, tr("Network Command Server"), text, QMessageBox::Ok);
}

// Builds the nested document of "GET STATUS". Gains and mute states come from the stored mixer
// settings, levels from the mixer window's meters.
QJsonObject MainWindow::buildStatusJson() const
{
    QJsonObject current;
    // buildStatusAnswer replaces this value under the same two keys, "current" and "song", when
    // the title has to be shortened; rename them in both places.
    current.insert(QStringLiteral("song"), notificationSong());

    QJsonObject recording;
    // A scheduled recording (status 2) is not active yet.
    recording.insert(QStringLiteral("active"), recordingStatus() == 1);
    // Without a recorder the fields stay in the document as 0 and an empty path, so clients find
    // the same keys either way.
    recording.insert(QStringLiteral("seconds"), recorder() ? recorder()->getRecordingSeconds() : 0);
    recording.insert(QStringLiteral("kBytes"), recorder() ? recorder()->getWrittenKBytes() : 0);
    recording.insert(QStringLiteral("path"), recorder() ? recorder()->getFileName() : QString());

    const SettingsManager::MixerSettings& mixerSettings = m_settings->mixerSettings;
    // Adds the monitor switch to what buildChannelStatusJson gives; the monitor channel below
    // calls that method directly and so goes without the switch.
    const auto channel = [this](VUMeterWidget* meter, bool muted, double gain, bool monitorEnabled) {
        QJsonObject object = buildChannelStatusJson(meter, muted, gain);
        object.insert(QStringLiteral("monitorEnabled"), monitorEnabled);
        return object;
    };
    QJsonObject mixer;
    mixer.insert(QStringLiteral("input1"), channel(m_mixerWindow->input1VUMeter(), mixerSettings.input1Muted,
                                                   mixerSettings.input1Gain, mixerSettings.input1MonitorEnabled));
    mixer.insert(QStringLiteral("input2"), channel(m_mixerWindow->input2VUMeter(), mixerSettings.input2Muted,
                                                   mixerSettings.input2Gain, mixerSettings.input2MonitorEnabled));
    mixer.insert(QStringLiteral("player"), channel(m_mixerWindow->playerVUMeter(), mixerSettings.playerMuted,
                                                   mixerSettings.playerGain, mixerSettings.playerMonitorEnabled));
    // The settings keep the Link channel under "remote" names, while clients see "ravixLink".
    mixer.insert(QStringLiteral("ravixLink"), channel(m_mixerWindow->ravixLinkVUMeter(), mixerSettings.remoteMuted,
                                                      mixerSettings.remoteGain, mixerSettings.remoteMonitorEnabled));
    mixer.insert(QStringLiteral("stream"),
                 channel(m_mixerWindow->streamingVUMeter(), mixerSettings.streamingMuted, mixerSettings.streamingGain,
                         mixerSettings.streamingMonitorEnabled));
    mixer.insert(QStringLiteral("recording"),
                 channel(m_mixerWindow->recordingVUMeter(), mixerSettings.recordingMuted, mixerSettings.recordingGain,
                         mixerSettings.recordingMonitorEnabled));
    // The monitor is what is heard, so it has no monitor switch of its own.
    mixer.insert(QStringLiteral("monitor"), buildChannelStatusJson(m_mixerWindow->monitorVUMeter(),
                                                                   mixerSettings.monitorMuted,
                                                                   mixerSettings.monitorGain));
    // The master has a gain only: no mute state and no levels are reported for it.
    mixer.insert(QStringLiteral("master"), QJsonObject{{QStringLiteral("gain"), mixerSettings.masterGain}});
    mixer.insert(QStringLiteral("crossFader"), double(mixerSettings.crossFader));

    QJsonObject status;
    status.insert(QStringLiteral("statusVersion"), kStatusVersion);
    status.insert(QStringLiteral("current"), current);
    status.insert(QStringLiteral("recording"), recording);
    status.insert(QStringLiteral("mixer"), mixer);
    status.insert(QStringLiteral("stations"), buildStationStatusJson());
    return status;
}

// Builds the flat document of "GET STATUS V1". Its stream levels come from the main window's own
// meter, not from the mixer's. The station list is shared with the newer document, so a change in
// buildStationStatusJson reaches clients of both versions.
QJsonObject MainWindow::buildStatusJsonV1() const
{
    QJsonObject status;
    status.insert(QStringLiteral("recording"), recordingStatus() == 1);
    status.insert(QStringLiteral("recordingSeconds"), recorder() ? recorder()->getRecordingSeconds() : 0);
    status.insert(QStringLiteral("recordingKBytes"), recorder() ? recorder()->getWrittenKBytes() : 0);
    // The full path: clients read it, and in "Network" mode allowedSenders decides who asks.
    status.insert(QStringLiteral("recordingPath"), recorder() ? recorder()->getFileName() : QString());
    // buildStatusAnswer overwrites this key when it shortens the title, so the name must stay the
    // same there.
    status.insert(QStringLiteral("currentSong"), notificationSong());
    status.insert(QStringLiteral("streamLevelPeakLeft"), ui->mainVUMeter->levelPeakLeft());
    status.insert(QStringLiteral("streamLevelPeakRight"), ui->mainVUMeter->levelPeakRight());
    status.insert(QStringLiteral("input1Muted"), m_settings->mixerSettings.input1Muted);
    status.insert(QStringLiteral("input2Muted"), m_settings->mixerSettings.input2Muted);
    status.insert(QStringLiteral("stations"), buildStationStatusJson());
    return status;
}

// Lists the stations in the order of the window's panels; with no stations the array is empty but
// still present.
QJsonArray MainWindow::buildStationStatusJson() const
{
    QJsonArray stations;
    for (const StreamerWidget* station : m_streamerWidgets) {
        // Read once, so that the streaming time and the listener count of a station are decided by
        // the same state.
        const bool isConnected = station->status() == StreamerWidget::Connected;
        QJsonObject object;
        object.insert(QStringLiteral("stationName"), station->name());
        object.insert(QStringLiteral("serverName"), station->serverName());
        object.insert(QStringLiteral("encoderName"), station->encoderName());
        object.insert(QStringLiteral("enabled"), station->isStationEnabled());
        object.insert(QStringLiteral("state"), stationState(station->status()));
        // Time and listeners are 0 unless the station is connected, even while it is connecting;
        // the KBytes sent are reported in any state.
        object.insert(QStringLiteral("streamSeconds"), isConnected ? station->streamSeconds() : 0);
        object.insert(QStringLiteral("streamKBytes"), station->sentKBytes());
        object.insert(QStringLiteral("listeners"),
                      isConnected ? m_engine->stationListenerCount(station->stationIndex()) : 0);
        stations.append(object);
    }
    return stations;
}

// With no meter the four level keys are left out rather than sent as 0; gain and mute state are
// there in either case.
QJsonObject MainWindow::buildChannelStatusJson(VUMeterWidget* meter, bool muted, double gain) const
{
    QJsonObject channel;
    channel.insert(QStringLiteral("gain"), gain);
    channel.insert(QStringLiteral("muted"), muted);
    if (meter) {
        channel.insert(QStringLiteral("levelPeakLeft"), meter->levelPeakLeft());
        channel.insert(QStringLiteral("levelPeakRight"), meter->levelPeakRight());
        channel.insert(QStringLiteral("levelMeanLeft"), meter->levelMeanLeft());
        channel.insert(QStringLiteral("levelMeanRight"), meter->levelMeanRight());
    }
    return channel;
}

// Turns the chosen document into the answer text and keeps it within the server's byte limit by
// shortening the song title. Nothing else is cut, so the loop also ends once the title is empty.
QString MainWindow::buildStatusAnswer(bool isVersion1) const
{
    QJsonObject status = isVersion1 ? buildStatusJsonV1() : buildStatusJson();
    QByteArray text = compactJson(status);
    QString song = notificationSong();
    // A title sent by a remote client may run to tens of thousands of escaped characters and
    // alone leave the client without any status: it is cut to fit. A character takes one to
    // six bytes in the text, so the cut follows what the song's characters take on average,
    // again if the end cut off was cheaper than that.
    while (text.size() > NetworkCommandServer::kMaxAnswerBytes && !song.isEmpty()) {
        const qsizetype overflowBytes = text.size() - NetworkCommandServer::kMaxAnswerBytes;
        // Measured with the wrapping {"":""}, which adds 7 bytes, so the divisor below is never
        // zero.
        const qsizetype songBytes = compactJson(QJsonObject{{QString(), song}}).size();
        // Converts surplus bytes to characters, rounded up. With 100 bytes too many, 1000 plain
        // letters take 1007 bytes and 100 are cut; 1000 characters of six bytes each take 6007
        // bytes and 17 are cut, which frees 102. At least one goes each round, so the loop moves
        // on.
        const qsizetype cutLength = std::max<qsizetype>(1, (song.size() * overflowBytes + songBytes - 1) / songBytes);
        // The cut can exceed the title's length when the surplus is larger than the title itself;
        // the title then becomes empty.
        song = Util::leftWholeCharacters(song, std::max<qsizetype>(0, song.size() - cutLength));
        if (isVersion1) {
            status.insert(QStringLiteral("currentSong"), song);
        } else {
            // toObject() returns a copy, so the changed object has to be put back into the status.
            QJsonObject current = status.value(QStringLiteral("current")).toObject();
            current.insert(QStringLiteral("song"), song);
            status.insert(QStringLiteral("current"), current);
        }
        text = compactJson(status);
    }
    // The limit was checked on the UTF-8 bytes; the length of this QString counts UTF-16 units and
    // can be smaller.
    return QString::fromUtf8(text);
}
