// The stations as a group and one by one: their records, going live and offline, a
// station's set-up, start, stop and release, the refusals' hold, and a run's mechanics (the
// encoder's own thread, the feed from the "streaming signal sink", the stop and the release).

#include "engine/StationEngine.h"

#include <utility>

#include <QSet>
#include <QThread>
#include <QtDebug>

#include "audio/graph/APSignalSinkNode.h"
#include "encoders/Encoder.h"
#include "link/RavixSrtStreamer.h"
#include "streaming/Streamer.h"

namespace {

constexpr int kConnectTimeoutMs = 5000;

const SettingsManager::EncoderSettings* findEncoderRecord(const QString& name)
{
    for (const SettingsManager::EncoderSettings& record : SettingsManager::instance()->encoders) {
        if (record.name == name) {
            return &record;
        }
    }
    return nullptr;
}

} // namespace

void StationEngine::loadStations()
{
    // A station that still runs, or that still holds the objects of a failed run, is stopped
    // and emptied first, so nothing of it outlives its record.
    shutDownStations();
    ++m_stationListGeneration;
    m_stations.clear();

    SettingsManager* settings = SettingsManager::instance();
    if (settings->stations.isEmpty()) {
        SettingsManager::StationSettings station;
        station.name = QStringLiteral("Station #1");
        station.isEnabled = true;
        station.infoLabelType = 0;
        settings->stations.append(station);
    }
    for (const SettingsManager::StationSettings& record : std::as_const(settings->stations)) {
        Station station;
        station.name = record.name;
        station.serverName = record.serverName;
        station.encoderName = record.encoderName;
        m_stations.append(station);
    }
}

StationEngine::StationState StationEngine::stationState(int index) const
{
    return isStationIndexValid(index) ? m_stations.at(index).state : StationState::Offline;
}

QString StationEngine::stationName(int index) const
{
    return isStationIndexValid(index) ? m_stations.at(index).name : QString();
}

QString StationEngine::stationServerName(int index) const
{
    return isStationIndexValid(index) ? m_stations.at(index).serverName : QString();
}

void StationEngine::setStationServerName(int index, const QString& serverName)
{
    if (isStationIndexValid(index)) {
        m_stations[index].serverName = serverName;
    }
}

Encoder* StationEngine::stationEncoder(int index) const
{
    return isStationIndexValid(index) ? m_stations.at(index).encoder : nullptr;
}

QThread* StationEngine::stationEncoderThread(int index) const
{
    return isStationIndexValid(index) ? m_stations.at(index).encoderThread : nullptr;
}

Streamer* StationEngine::stationStreamer(int index) const
{
    return isStationIndexValid(index) ? m_stations.at(index).streamer : nullptr;
}

int StationEngine::stationListenerCount(int index) const
{
    return isStationIndexValid(index) ? m_stations.at(index).listenerCount : -1;
}

bool StationEngine::checkStationChainReady()
{
    if (isStationChainReady()) {
        return true;
    }
    setLastError(methodName(Q_FUNC_INFO) + QStringLiteral(": Audio processing chain is not ready"),
                 kStationChainNotReady, LogLevel::Critical);
    showStationBox(tr("Error"), tr("The audio processing chain is not ready. Please open the Audio Settings and "
                                   "apply a valid audio configuration."));
    return false;
}

void StationEngine::goLive()
{
    // The close releases every station and then the graph; a station set up now would meet
    // neither.
    if (m_areStationStartsRefused) {
        return;
    }
    if (m_stations.isEmpty()) {
        setLastError(QStringLiteral("No Station found"), kNoStationFound, LogLevel::Critical);
        showStationBox(tr("Error"), tr("No Station found"));
        return;
    }
    if (m_stations.size() >= 2) {
        QSet<QString> usedServers;
        for (int index = 0; index < m_stations.size(); ++index) {
            if (!isStationEnabled(index)) {
                continue;
            }
            const QString serverName = m_stations.at(index).serverName;
            if (usedServers.contains(serverName)) {
                showStationBox(tr("Error"),
                               tr("Server %1 is used by multiple Stations.\nPlease assure that each Station has a "
                                  "different server assigned in the Station Manager.")
                                   .arg(serverName));
                return;
            }
            usedServers.insert(serverName);
        }
    }
    if (!checkStationChainReady()) {
        return;
    }
    // A box shown by a set-up (no servers, no encoders) runs the event loop, which may rebuild
    // the list or begin the close: the stations of the list gone are not tried further.
    const quint64 generation = m_stationListGeneration;
    holdStationBoxes();
    for (int index = 0; index < m_stations.size(); ++index) {
        if (m_areStationStartsRefused || generation != m_stationListGeneration) {
            break;
        }
        if (!isStationOffline(index)) {
            continue;
        }
        if (setupStation(index) == kStationSetupDone && generation == m_stationListGeneration
            && isStationEnabled(index) && isStationOffline(index)) {
            startStation(index);
        }
    }
    releaseStationBoxes();
}

void StationEngine::goOffline()
{
    qDebug() << "Go offline button clicked";
    for (int index = 0; index < m_stations.size(); ++index) {
        stopStation(index);
    }
    if (SettingsManager::instance()->recordSettings.stopRecordingOnDisconnect && recordingStatus() == 1) {
        requestRecordingStop();
    }
}

void StationEngine::connectStation(int index)
{
    // A refusal box runs the event loop, which may rebuild the list.
    const quint64 generation = m_stationListGeneration;
    if (m_areStationStartsRefused || !isStationIndexValid(index) || !isStationOffline(index)
        || !checkStationChainReady() || generation != m_stationListGeneration) {
        return;
    }
    if (setupStation(index) == kStationSetupDone && generation == m_stationListGeneration
        && isStationOffline(index)) {
        startStation(index);
    }
}

int StationEngine::setupStation(int index)
{
    if (!isStationIndexValid(index)) {
        return kStationSetupFailed;
    }
    const QString stationName = m_stations.at(index).name;
    const QString encoderName = m_stations.at(index).encoderName;
    const QString serverName = m_stations.at(index).serverName;
    SettingsManager* settings = SettingsManager::instance();

    if (settings->servers.isEmpty()) {
        emit noServersBoxSignal();
        return kStationSetupNoServer;
    }
    if (settings->encoders.isEmpty()) {
        emit noEncodersBoxSignal();
        return kStationSetupNoEncoder;
    }
    if (serverName.isEmpty()) {
        const QString text =
            tr("No server selected for station %1.\nPlease select a server before going live.").arg(stationName);
        showStationRefusal([this, text]() { emit stationManagerBoxSignal(text); });
        return kStationSetupNoServer;
    }
    const SettingsManager::EncoderSettings* encoderRecord = findEncoderRecord(encoderName);
    if (encoderRecord != nullptr && encoderRecord->codec == static_cast<int>(EncoderCodec::WAV)) {
        const QString text = tr("The encoder \"%1\" uses the WAV codec which can only be used for recording, "
                                "not for streaming.\nPlease select a different encoder for station %2.")
                                 .arg(encoderName, stationName);
        showStationRefusal([this, text]() { emit stationManagerBoxSignal(text); });
        return kStationSetupFailed;
    }

    releaseStation(index);

    // The objects are made apart from the record and go into it once all stand: a factory's
    // box runs the event loop, which may rebuild the list. What failed is deleted before its
    // box.
    const quint64 generation = m_stationListGeneration;
    Encoder* encoder = setupEncoder(encoderName, EncoderType::Streaming, stationName);
    if (encoder == nullptr) {
        if (getLastErrorCode() != kInvalidStationValue) {
            showStationBox(tr("Error"), tr("Failed to setup encoder %1 for Station %2.").arg(encoderName, stationName));
        }
        return kStationSetupFailed;
    }
    if (encoder->init() != Encoder::ErrorCode::NoError) {
        delete encoder;
        showStationBox(tr("Error"),
                       tr("Failed to initialize encoder %1 for Station %2.").arg(encoderName, stationName));
        return kStationSetupFailed;
    }
    Streamer* streamer = setupStreamerServer(serverName, encoder, stationName);
    if (streamer == nullptr) {
        const bool isRefusalShown = getLastErrorCode() == kInvalidStationValue;
        delete encoder;
        if (!isRefusalShown) {
            showStationBox(tr("Error"), tr("Failed to setup server %1 for Station %2").arg(serverName, stationName));
        }
        return kStationSetupFailed;
    }
    if (generation != m_stationListGeneration) {
        delete streamer;
        delete encoder;
        return kStationSetupFailed;
    }
    streamer->setStationName(stationName);
    streamer->setConnectTimeout(kConnectTimeoutMs);

    Station& station = m_stations[index];
    station.encoder = encoder;
    station.streamer = streamer;
    station.listenerCount = -1;
    station.encoderThread = startStationEncoderThread(encoder, encoderName);
    if (station.encoderThread == nullptr) {
        releaseStation(index);
        showStationBox(tr("Error"), tr("Failed to start encoder %1 for Station %2: no thread could be started for it.")
                                        .arg(encoderName, stationName));
        return kStationSetupFailed;
    }
    connectStationStreamer(streamer);
    // The encoder lives on its own thread: every block comes through the event queue.
    connect(encoder, &Encoder::encodedDataAvailable, this, &StationEngine::encodedDataForStreamingAvailableSlot,
            Qt::QueuedConnection);
    return kStationSetupDone;
}

void StationEngine::startStation(int index)
{
    // The close stops every station; one started while the last recording ends would stay.
    if (m_areStationStartsRefused || !isStationIndexValid(index) || m_stations.at(index).streamer == nullptr) {
        return;
    }
    setStationState(index, StationState::Connecting);
    m_stations.at(index).streamer->startStream();
    emit stationStartedSignal(index);
}

int StationEngine::stopStation(int index)
{
    if (!isStationLive(index)) {
        return 0;
    }
    Station& station = m_stations[index];
    stopStationRun(station.encoder, station.encoderThread, station.streamer);
    setStationState(index, StationState::Offline);
    notifyStationEvent(NotificationType::StationDisconnected, index);
    return 0;
}

void StationEngine::releaseStation(int index)
{
    if (isStationIndexValid(index)) {
        Station& station = m_stations[index];
        releaseStationRun(station.encoder, station.encoderThread, station.streamer);
    }
}

void StationEngine::refuseStationStarts()
{
    m_areStationStartsRefused = true;
}

void StationEngine::endStationsForClose()
{
    m_areStationBoxesClosed = true;
    for (int index = 0; index < m_stations.size(); ++index) {
        stopStation(index);
        // A station already Offline may still hold a streamer with a retry or time-out running.
        if (Streamer* streamer = m_stations.at(index).streamer) {
            streamer->stopStream();
        }
    }
}

void StationEngine::releaseStations()
{
    for (int index = 0; index < m_stations.size(); ++index) {
        releaseStation(index);
    }
}

void StationEngine::shutDownStations()
{
    for (int index = 0; index < m_stations.size(); ++index) {
        stopStation(index);
        releaseStation(index);
    }
}

void StationEngine::rejoinStreamingFeeds()
{
    for (const Station& station : std::as_const(m_stations)) {
        // Only a Connected station is fed; one that reconnects is joined when it is online.
        if (station.state == StationState::Connected) {
            rejoinStreamingFeed(station.encoder);
        }
    }
}

void StationEngine::deliverSongToStation(int index, const QString& song)
{
    deliverSong(stationStreamer(index), stationEncoder(index), song);
}

void StationEngine::applyStationStreamSettings()
{
    SettingsManager* settings = SettingsManager::instance();
    const bool showListenerCount = settings->streamSettings.showListenerCount;
    const bool forceUTF8 = settings->songUpdateSettings.forceUTF8;
    for (const Station& station : std::as_const(m_stations)) {
        // Only a live station has a streamer; the others take the settings when they start.
        if (Streamer* streamer = station.streamer) {
            if (showListenerCount) {
                streamer->setUpdateListenerCountInterval(listenerCountIntervalMs());
                streamer->startListenerCountUpdates();
            } else {
                streamer->stopListenerCountUpdates();
            }
            streamer->setForceUTF8(forceUTF8);
        }
    }
}

void StationEngine::holdStationBoxes()
{
    ++m_stationBoxHoldCount;
}

void StationEngine::releaseStationBoxes()
{
    if (m_stationBoxHoldCount <= 0) {
        Q_ASSERT_X(false, "releaseStationBoxes", "every release follows its own hold");
        return;
    }
    if (--m_stationBoxHoldCount > 0) {
        return;
    }
    // Taken out first: a box's event loop may start another going live, which holds anew.
    const QList<std::function<void()>> refusals = std::exchange(m_heldStationBoxes, {});
    for (const std::function<void()>& emitBox : refusals) {
        // A close begun while an earlier box was open takes the rest along, as it takes the
        // queued connection failures.
        if (m_areStationBoxesClosed) {
            return;
        }
        emitBox();
    }
}

bool StationEngine::isStationEnabled(int index) const
{
    const QList<SettingsManager::StationSettings>& records = SettingsManager::instance()->stations;
    return index >= 0 && index < records.size() && records.at(index).isEnabled;
}

int StationEngine::stationIndexOf(const Streamer* streamer) const
{
    for (int index = 0; streamer != nullptr && index < m_stations.size(); ++index) {
        if (m_stations.at(index).streamer == streamer) {
            return index;
        }
    }
    return -1;
}

int StationEngine::stationIndexOf(const Encoder* encoder) const
{
    for (int index = 0; encoder != nullptr && index < m_stations.size(); ++index) {
        if (m_stations.at(index).encoder == encoder) {
            return index;
        }
    }
    return -1;
}

void StationEngine::setStationState(int index, StationState state)
{
    Station& station = m_stations[index];
    station.state = state;
    if (state == StationState::Offline) {
        station.hasBeenOnAir = false;
    }
    emit stationStateChangedSignal(index, state);
}

void StationEngine::notifyStationEvent(NotificationType type, int index)
{
    const NotificationStation named{stationName(index), stationServerName(index)};
    notifyEvent(type, &named);
}

void StationEngine::connectStationStreamer(Streamer* streamer)
{
    // The streamer is the sender of every handler, so none outlives it; each finds its
    // station anew, as the list may have changed since.
    connect(streamer, &Streamer::streamEstablishedSignal, this, [this, streamer]() { onStreamEstablished(streamer); });
    auto* linkStreamer = qobject_cast<RavixSrtStreamer*>(streamer);
    if (streamer->getServerType() == RavixSrtStreamer::kServerType && linkStreamer != nullptr) {
        connect(linkStreamer, &RavixSrtStreamer::helloAcceptedSignal, this, [this, streamer]() {
            const int index = stationIndexOf(streamer);
            if (index >= 0) {
                onStationOnline(index);
            }
        });
        connect(linkStreamer, &RavixSrtStreamer::helloRejectedSignal, this,
                [this, streamer](const QString& errorMessage) { onHelloRejected(streamer, errorMessage); });
    }
    connect(streamer, &Streamer::serverResponseErrorSignal, this,
            [this, streamer](Streamer::FailedReason failedReason, const QString& failedHTTPCode,
                             const QString& serverResponse) {
                Q_UNUSED(failedHTTPCode)
                onServerResponseError(streamer, failedReason, serverResponse);
            });
    connect(streamer, &Streamer::connectionLostSignal, this,
            [this, streamer](Streamer::State state) { onConnectionLost(streamer, state); });
    connect(streamer, &Streamer::connectionTimeoutSignal, this, [this, streamer]() { onConnectionTimeout(streamer); });
    connect(streamer, &Streamer::listenerCountAvailableSignal, this, [this, streamer](int listenerCount) {
        const int index = stationIndexOf(streamer);
        if (index >= 0) {
            m_stations[index].listenerCount = listenerCount;
            emit listenerCountChangedSignal(index, listenerCount);
        }
    });
    connect(streamer, &Streamer::listenerCountAvailableSignal, this, &StationEngine::forwardListenerCountToLink);
}

void StationEngine::onStationOnline(int index)
{
    Encoder* encoder = stationEncoder(index);
    if (encoder == nullptr) {
        return;
    }
    startStationEncoding(encoder);
    m_stations[index].hasBeenOnAir = true;
    setStationState(index, StationState::Connected);
    notifyStationEvent(NotificationType::StationConnected, index);
}

void StationEngine::onStreamEstablished(Streamer* streamer)
{
    // A Link station goes online when its hello is accepted, not when the socket is up.
    const int index = stationIndexOf(streamer);
    if (index >= 0 && streamer->getServerType() != RavixSrtStreamer::kServerType) {
        onStationOnline(index);
    }
}

void StationEngine::showStationRefusal(const std::function<void()>& emitBox)
{
    if (m_stationBoxHoldCount > 0) {
        m_heldStationBoxes.append(emitBox);
        return;
    }
    emitBox();
}

void StationEngine::showStationBox(const QString& title, const QString& text)
{
    showStationRefusal([this, title, text]() { emit stationBoxSignal(title, text); });
}

bool StationEngine::isStationChainReady() const
{
    return findNode(QStringLiteral("mixer")) != nullptr && findNode(QStringLiteral("streaming signal sink")) != nullptr
           && findNode(QStringLiteral("recording signal sink")) != nullptr;
}

QThread* StationEngine::startStationEncoderThread(Encoder* encoder, const QString& encoderName)
{
    auto* thread = new QThread();
    thread->setObjectName(encoderName);
    thread->start(QThread::InheritPriority);
    // A program at its limit of threads (ulimit -u, a cgroup's pids.max) starts none: the
    // encoder would wait on a thread that never runs, and the station would go on air
    // without sending a byte.
    if (!thread->isRunning()) {
        delete thread;
        return nullptr;
    }
    encoder->moveToThread(thread);
    return thread;
}

void StationEngine::startStationEncoding(Encoder* encoder)
{
    if (encoder == nullptr) {
        return;
    }
    // Disconnected first, so a reconnect never leaves two feeds.
    leaveStreamingFeed(encoder);
    if (encoder->getCodec() == EncoderCodec::Vorbis) {
        encoder->vorbisStartNewStream();
    } else if (encoder->getCodec() == EncoderCodec::Opus) {
        encoder->opusResetStream();
    }
    if (auto* sink = node<APSignalSinkNode>(QStringLiteral("streaming signal sink"))) {
        // The sink runs on the processing thread and the encoder on its own: each block is queued.
        connect(sink, &APSignalSinkNode::newAudioDataAvailableSignal, encoder, &Encoder::encodeSlot);
    }
}

void StationEngine::rejoinStreamingFeed(Encoder* encoder)
{
    auto* sink = node<APSignalSinkNode>(QStringLiteral("streaming signal sink"));
    if (sink == nullptr || encoder == nullptr) {
        return;
    }
    leaveStreamingFeed(encoder);
    connect(sink, &APSignalSinkNode::newAudioDataAvailableSignal, encoder, &Encoder::encodeSlot);
}

void StationEngine::leaveStreamingFeed(Encoder* encoder)
{
    auto* sink = node<APSignalSinkNode>(QStringLiteral("streaming signal sink"));
    if (sink != nullptr && encoder != nullptr) {
        disconnect(sink, &APSignalSinkNode::newAudioDataAvailableSignal, encoder, &Encoder::encodeSlot);
    }
}

bool StationEngine::sendStationData(Streamer* streamer, const QByteArray& encodedData)
{
    // Blocks queued before a stop or while the station reconnects are dropped here.
    if (streamer == nullptr || streamer->getState() != Streamer::Streaming) {
        return false;
    }
    streamer->sendData(encodedData);
    return true;
}

void StationEngine::stopStationRun(Encoder* encoder, QThread*& encoderThread, Streamer* streamer)
{
    leaveStreamingFeed(encoder);
    if (streamer != nullptr) {
        streamer->stopStream();
    }
    if (encoder != nullptr) {
        encoder->close();
    }
    if (encoderThread != nullptr) {
        encoderThread->quit();
        encoderThread->wait();
        delete encoderThread;
        encoderThread = nullptr;
    }
}

void StationEngine::releaseStationRun(Encoder*& encoder, QThread*& encoderThread, Streamer*& streamer)
{
    // The thread has finished before its encoder goes: deleting an object its thread still
    // runs would race the encoding.
    if (encoderThread != nullptr) {
        encoderThread->quit();
        encoderThread->wait();
    }
    leaveStreamingFeed(encoder);
    delete streamer;
    streamer = nullptr;
    delete encoder;
    encoder = nullptr;
    delete encoderThread;
    encoderThread = nullptr;
}
