// The recording: one encoder on a thread of its own fed by "recording signal sink", its
// blocks handed on the GUI thread to a Recorder, whose own thread writes them, into a file
// that is split and closed only at the boundaries of the codec's streams, so that every file
// decodes on its own.
#include "engine/StationEngine.h"

#include <limits>

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QTimer>
#include <QtDebug>

#include "audio/devices/Recorder.h"
#include "audio/graph/APSignalSinkNode.h"
#include "encoders/Encoder.h"

namespace {

// How long a stop waits for the encoder's last block; after that the file is closed without
// it, so a recording whose graph went away can still be stopped and started again.
constexpr int kStopRecordingTimeoutMs = 2000;
// How long a closing window waits beyond the stop time-out, and how often it looks.
constexpr int kShutdownGraceMs = 1000;
constexpr int kShutdownPollMs = 10;

// Timed splits fall 400 ms into their second, so that a timer that fires a little early
// still names the new file after the due second and not the one before.
constexpr int kFileSplitMillisecond = 400;
constexpr qint64 kMsPerMinute = 60000;
constexpr qint64 kFallbackFileSplitMs = 3600000;
constexpr qint64 kSecondsPerHour = 3600;
constexpr qint64 kMsPerSecond = 1000;

// Stream states after a block, as the codecs report them.
constexpr int kStateRunning = 1;
constexpr int kStateFlushed = 4; // MP3, AAC, Vorbis: the block carries the stream's tail
constexpr int kStateFinished = 5; // native FLAC: the stream is complete
constexpr int kOpusStateEnded = 3; // the block that ends the logical stream
constexpr int kOpusStateRestarted = 5; // the block that begins the next one

// The STREAMINFO block follows the four bytes of "fLaC".
constexpr qint64 kFlacStreamInfoOffset = 4;
constexpr int kFlacStreamInfoBytes = 38;

QString codecLabel(Encoder::Codec codec)
{
    switch (codec) {
    case Encoder::Codec::MP3:
        return QStringLiteral("MP3");
    case Encoder::Codec::AAC:
        return QStringLiteral("AAC");
    case Encoder::Codec::Vorbis:
        return QStringLiteral("Vorbis");
    case Encoder::Codec::Opus:
        return QStringLiteral("Opus");
    case Encoder::Codec::FLAC:
        return QStringLiteral("FLAC");
    case Encoder::Codec::WAV:
        return QStringLiteral("WAV");
    }
    return QString();
}

// A QTimer takes an int: an interval of weeks (a hand-edited split interval) fires at the
// longest it can instead of overflowing into the past.
int timerIntervalMs(qint64 intervalMs)
{
    return static_cast<int>(qBound(qint64(0), intervalMs, qint64(std::numeric_limits<int>::max())));
}

QDateTime withMillisecond(const QDateTime& time, int millisecond)
{
    const QTime clock = time.time();
    return QDateTime(time.date(), QTime(clock.hour(), clock.minute(), clock.second(), millisecond), time.timeSpec());
}

} // namespace

bool StationEngine::startRecording(Encoder* encoder, QString& failure)
{
    const SettingsManager::RecordSettings record = SettingsManager::instance()->recordSettings;
    // Started before the recorder makes a file: a program at its limit of threads (ulimit -u,
    // a cgroup's pids.max) starts none, and an encoder on a thread that never runs would show
    // "Recording" over a file that stays empty.
    auto* encoderThread = new QThread();
    encoderThread->setObjectName(record.encoderName);
    encoderThread->start(QThread::InheritPriority);
    if (!encoderThread->isRunning()) {
        delete encoderThread;
        delete encoder;
        failure = tr("No thread could be started for encoder %1.").arg(record.encoderName);
        return false;
    }

    // Joined as a path, so a folder typed without its trailing "/" still holds the files.
    const QString pattern = QDir(record.folder).filePath(record.fileName);
    delete m_recorder;
    m_recorder = new Recorder(pattern, !record.overwriteExistingFiles);
    // Only a file this start made is removed when the start is refused, never one that was there.
    QString firstFilePath = m_recorder->getFileName();
    bool isNewFile = !QFileInfo::exists(firstFilePath);
    const Recorder::ErrorCode openResult = m_recorder->open();
    // A name another program took meanwhile was replaced by another one, which only an open
    // that succeeded created.
    if (m_recorder->getFileName() != firstFilePath) {
        firstFilePath = m_recorder->getFileName();
        isNewFile = openResult == Recorder::ErrorCode::NoError;
    }
    if (openResult != Recorder::ErrorCode::NoError) {
        failure = recorderFailureReason(static_cast<int>(openResult));
    } else if (encoder->getCodec() == Encoder::Codec::WAV) {
        // The header of an empty file, rewritten after every block. A file that cannot take
        // even that never shows "Recording".
        const QByteArray header = encoder->getWAVHeader(0);
        Recorder::ErrorCode writeResult = m_recorder->write(header);
        // The recorder writes on a thread of its own; the start waits for this one block, as
        // it waited for the open, so that a refused file never shows "Recording".
        if (writeResult == Recorder::ErrorCode::NoError) {
            writeResult = m_recorder->waitUntilWritten();
        }
        if (writeResult != Recorder::ErrorCode::NoError) {
            failure = recorderFailureReason(static_cast<int>(writeResult));
        }
    }
    if (!failure.isEmpty()) {
        encoderThread->quit();
        encoderThread->wait();
        delete encoderThread;
        delete encoder;
        delete m_recorder;
        m_recorder = nullptr;
        // A full disk took not even the whole header: the file this start made holds at most
        // a part of it and would only mislead.
        if (isNewFile) {
            QFile::remove(firstFilePath);
        }
        return false;
    }

    m_recordingEncoder = encoder;
    // Requests left over from the last recording (a split pending when an Opus stop
    // completed first, a stop that came after the end) must not act on this one.
    m_fileSplitRequested = false;
    m_stopRecordingRequested = false;
    m_recordingStreamEndRequested = false;
    connectRecordingTriggers();

    m_recordingEncoderThread = encoderThread;
    m_recordingEncoder->moveToThread(m_recordingEncoderThread);

    // Both connections cross threads and are queued: blocks go to the encoder thread, the
    // encoded bytes come back here.
    joinRecordingFeed();
    const quint64 generation = ++m_recordingGeneration;
    connect(m_recordingEncoder, &Encoder::encodedDataAvailable, this,
            [this, generation](const QByteArray& block, Encoder* sender, int codecState) {
                if (generation != m_recordingGeneration) {
                    qDebug("Block of an earlier recording encoder dropped");
                    return;
                }
                encodedDataForRecordingAvailableSlot(block, sender, codecState);
            });

    if (record.fileSplitIsActive) {
        planFirstFileSplit();
    }
    setRecordingStatus(1);
    notifyEvent(NotificationType::RecordingStarted);
    return true;
}

void StationEngine::joinRecordingFeed()
{
    leaveRecordingFeed();
    auto* sink = node<APSignalSinkNode>(QStringLiteral("recording signal sink"));
    if (sink == nullptr || m_recordingEncoder == nullptr) {
        return;
    }
    // Crosses threads and is queued: the blocks go to the encoder's thread.
    m_recordingSinkConnection =
        connect(sink, &APSignalSinkNode::newAudioDataAvailableSignal, m_recordingEncoder, &Encoder::encodeSlot);
    m_isRecordingFed = true;
}

void StationEngine::leaveRecordingFeed()
{
    disconnect(m_recordingSinkConnection);
    m_isRecordingFed = false;
}

void StationEngine::rejoinRecordingFeed()
{
    // The old sink went with the old graph, and its connection with it.
    if (m_isRecordingFed) {
        joinRecordingFeed();
    }
}

void StationEngine::requestRecordingStop()
{
    if (m_recordingStatus != 1) {
        return;
    }
    armRecordingStopHandler();
    if (!m_stopRecordingRequested) {
        m_stopRecordingTimer.start(kStopRecordingTimeoutMs);
    }
    m_stopRecordingRequested = true;
}

void StationEngine::shutDownRecording()
{
    if (m_recordingStatus != 1) {
        return;
    }
    requestRecordingStop();
    // The file only ends with the codec's next stream end, which needs the audio still
    // flowing; the stop time-out closes it without one, so the wait is bounded.
    QEventLoop loop;
    QTimer poll;
    QElapsedTimer waited;
    waited.start();
    connect(&poll, &QTimer::timeout, &loop, [this, &loop, &waited] {
        if (m_recordingStatus != 1 || waited.elapsed() > kStopRecordingTimeoutMs + kShutdownGraceMs) {
            loop.quit();
        }
    });
    poll.start(kShutdownPollMs);
    loop.exec();
}

void StationEngine::encodedDataForRecordingAvailableSlot(const QByteArray& encBuf, Encoder* sender, int codecState)
{
    if (m_recordingEncoder == nullptr) {
        qDebug("m_recordingEncoder is nullptr");
        return;
    }
    if (m_recordingStatus != 1) {
        qDebug("m_recordingStatus is false");
        return;
    }
    if (m_recorder == nullptr) {
        qDebug("m_recorder is nullptr");
        return;
    }
    // Compared, never dereferenced: a block of any other encoder belongs to no file of this
    // recording.
    if (sender != m_recordingEncoder) {
        qDebug("Block of another encoder dropped");
        return;
    }

    switch (m_recordingEncoder->getCodec()) {
    case Encoder::Codec::FLAC:
        writeFlushedCodecBlock(encBuf, codecState, kStateFinished);
        return;
    case Encoder::Codec::Opus:
        writeOpusBlock(encBuf, codecState);
        return;
    case Encoder::Codec::AAC:
    case Encoder::Codec::Vorbis:
    case Encoder::Codec::MP3:
        writeFlushedCodecBlock(encBuf, codecState, kStateFlushed);
        return;
    case Encoder::Codec::WAV:
        writeWavBlock(encBuf);
        return;
    }
    writeRecordingBytes(encBuf);
}

void StationEngine::onRecordingStopped()
{
    m_recordingStopConnection = QMetaObject::Connection();
    m_stopRecordingTimer.stop();
    m_fileSplitTimer.stop();

    if (m_recordingEncoder != nullptr) {
        m_recordingEncoder->close();
    }
    releaseRecordingEncoder();
    setRecordingStatus(0);
    notifyEvent(NotificationType::RecordingStopped);
    emit recordingEndedSignal();
}

void StationEngine::stopFileSplitTimer()
{
    m_fileSplitTimer.stop();
}

void StationEngine::releaseRecordingEncoder()
{
    if (m_recordingEncoderThread) {
        m_recordingEncoderThread->quit();
        m_recordingEncoderThread->wait();
    }
    // Its thread has finished, so no block is being encoded; queued ones go with it.
    delete m_recordingEncoder;
    m_recordingEncoder = nullptr;
    delete m_recordingEncoderThread;
    m_recordingEncoderThread = nullptr;
}

void StationEngine::setRecordingStatus(int status)
{
    m_recordingStatus = status;
    emit recordingStatusChangedSignal(status);
}

void StationEngine::onFileSplitTimer()
{
    if (m_recorder == nullptr || m_recordingStatus != 1) {
        return;
    }
    const QDateTime now = recordingNow();
    const qint64 intervalMs = fileSplitIntervalMs();
    const qint64 msUntilDue = now.msecsTo(m_nextFileSplitTime);
    if (msUntilDue > 0 && msUntilDue <= intervalMs) {
        // An interval longer than a timer can wait fires before its due time: only the rest
        // is waited for, and nothing is split yet.
        armFileSplitTimer(now);
        return;
    }
    if (msUntilDue > 0) {
        // Further ahead than any plan puts it: the wall clock went back while the timer waited
        // its time, and waiting for the old wall time would not split for as long as the jump.
        // One split, then a fresh grid.
        qDebug("[FileSplit] WARNING: Clock went back, resetting timer");
        m_nextFileSplitTime = withMillisecond(now.addMSecs(intervalMs), kFileSplitMillisecond);
    } else {
        // Later splits stay on the grid of the first, whatever the delay of the timer itself.
        m_nextFileSplitTime = m_nextFileSplitTime.addMSecs(intervalMs);
        if (now.msecsTo(m_nextFileSplitTime) <= 0) {
            // The due time fell behind (the computer slept): one split, then a fresh grid.
            qDebug("[FileSplit] WARNING: Drifted too far behind, resetting timer");
            m_nextFileSplitTime = withMillisecond(now.addMSecs(intervalMs), kFileSplitMillisecond);
        }
    }
    armFileSplitTimer(now);
    m_fileSplitRequested = true;
}

void StationEngine::requestFileSplitNow()
{
    if (m_recordingStatus == 1) {
        m_fileSplitRequested = true;
    }
}

void StationEngine::setRecordingClock(std::function<QDateTime()> clock)
{
    m_recordingClock = std::move(clock);
}

void StationEngine::setWavSplitThresholdBytes(qint64 byteCount)
{
    m_wavSplitThresholdBytes = byteCount;
}

void StationEngine::planFirstFileSplit()
{
    const SettingsManager::RecordSettings& record = SettingsManager::instance()->recordSettings;
    const QDateTime start = recordingNow();
    if (record.syncFileSplitToFullHour) {
        // Counted on the absolute time line at the start's offset: a local 02:00 built from
        // date and hour names two moments on the day the clocks go back, and the earlier one,
        // which Qt picks, lies behind a start in the first pass of the repeated hour.
        const qint64 offsetMs = start.offsetFromUtc() * kMsPerSecond;
        const qint64 localMs = start.toMSecsSinceEpoch() + offsetMs;
        const qint64 hourMs = kSecondsPerHour * kMsPerSecond;
        const qint64 nextHourMs = (localMs / hourMs + 1) * hourMs;
        m_nextFileSplitTime = start.addMSecs(nextHourMs - localMs + kFileSplitMillisecond);
        // The clock is read again: the planning itself may have run past the due time.
        const QDateTime now = recordingNow();
        if (now.msecsTo(m_nextFileSplitTime) <= 0) {
            qDebug("[FileSplit] WARNING: msUntilNextHour <= 0, using fallback");
            m_nextFileSplitTime = withMillisecond(now.addMSecs(kFallbackFileSplitMs), kFileSplitMillisecond);
            m_fileSplitTimer.start(timerIntervalMs(kFallbackFileSplitMs));
            return;
        }
        armFileSplitTimer(now);
        return;
    }
    m_nextFileSplitTime = withMillisecond(start.addMSecs(fileSplitIntervalMs()), kFileSplitMillisecond);
    const QDateTime now = recordingNow();
    if (now.msecsTo(m_nextFileSplitTime) <= 0) {
        m_nextFileSplitTime = m_nextFileSplitTime.addSecs(1);
    }
    armFileSplitTimer(now);
}

void StationEngine::armFileSplitTimer(const QDateTime& now)
{
    m_fileSplitTimer.start(timerIntervalMs(now.msecsTo(m_nextFileSplitTime)));
}

QDateTime StationEngine::recordingNow() const
{
    return m_recordingClock ? m_recordingClock() : QDateTime::currentDateTime();
}

qint64 StationEngine::fileSplitIntervalMs() const
{
    // A hand-edited interval of 0 or less would split on every block; a minute is the least.
    const int minutes = qMax(1, SettingsManager::instance()->recordSettings.fileSplitInterval);
    return static_cast<qint64>(minutes) * kMsPerMinute;
}

void StationEngine::connectRecordingTriggers()
{
    // Each trigger only acts while a recording runs, so they are joined at the first start.
    if (m_recordingTriggersConnected) {
        return;
    }
    m_recordingTriggersConnected = true;
    m_fileSplitTimer.setTimerType(Qt::PreciseTimer);
    m_fileSplitTimer.setSingleShot(true);
    m_stopRecordingTimer.setSingleShot(true);
    connect(&m_fileSplitTimer, &QTimer::timeout, this, &StationEngine::onFileSplitTimer);
    connect(&m_stopRecordingTimer, &QTimer::timeout, this, &StationEngine::onRecordingStopTimeout);
}

void StationEngine::armRecordingStopHandler()
{
    // One connection for however many stop requests: the handler runs once per recording.
    if (!m_recordingStopConnection) {
        m_recordingStopConnection = connect(this, &StationEngine::recordingStoppedSignal, this,
                                            &StationEngine::onRecordingStopped, Qt::SingleShotConnection);
    }
}

void StationEngine::writeFlushedCodecBlock(const QByteArray& block, int codecState, int endState)
{
    const QString label = codecLabel(m_recordingEncoder->getCodec());
    const bool isFlac = m_recordingEncoder->getCodec() == Encoder::Codec::FLAC;
    if (m_fileSplitRequested) {
        if (codecState == endState) {
            if (!writeRecordingBytes(block) || (isFlac && !writeFlacStreamInfo()) || !splitRecordingFile()) {
                return;
            }
            notifyEvent(NotificationType::RecordingFileSplit);
            m_fileSplitRequested = false;
            m_recordingStreamEndRequested = false;
            qDebug().noquote() << label + QStringLiteral(" Record file split");
            return;
        }
        if (codecState == kStateRunning) {
            requestRecordingStreamEnd();
        }
    }
    if (m_stopRecordingRequested) {
        if (codecState == endState) {
            if (!writeRecordingBytes(block) || (isFlac && !writeFlacStreamInfo())) {
                return;
            }
            finishRecordingFile(label + QStringLiteral(" Recording stopped"));
            return;
        }
        if (codecState == kStateRunning) {
            requestRecordingStreamEnd();
        }
    }
    writeRecordingBytes(block);
}

void StationEngine::writeOpusBlock(const QByteArray& block, int codecState)
{
    if (m_fileSplitRequested) {
        if (codecState == kOpusStateRestarted) {
            // The block begins the new logical stream with its header pages: it opens the
            // new file.
            if (!splitRecordingFile()) {
                return;
            }
            notifyEvent(NotificationType::RecordingFileSplit);
            m_fileSplitRequested = false;
            m_recordingStreamEndRequested = false;
            qDebug("Opus Record file split");
        } else if (codecState == kStateRunning) {
            requestRecordingStreamEnd();
        }
    }
    if (m_stopRecordingRequested) {
        if (codecState == kOpusStateEnded) {
            if (writeRecordingBytes(block)) {
                finishRecordingFile(QStringLiteral("Opus Recording stopped"));
            }
            return;
        }
        if (codecState == kStateRunning) {
            requestRecordingStreamEnd();
        }
    }
    writeRecordingBytes(block);
}

void StationEngine::writeWavBlock(const QByteArray& block)
{
    if (m_fileSplitRequested) {
        if (!writeRecordingBytes(block) || !rewriteWavHeader()) {
            return;
        }
        if (!splitRecordingFile()) {
            return;
        }
        const QByteArray emptyHeader = m_recordingEncoder->getWAVHeader(0);
        if (!writeRecordingBytes(emptyHeader)) {
            return;
        }
        notifyEvent(NotificationType::RecordingFileSplit);
        m_fileSplitRequested = false;
        qDebug("WAV Record file split");
        return;
    }
    if (m_stopRecordingRequested) {
        if (writeRecordingBytes(block) && rewriteWavHeader()) {
            finishRecordingFile(QStringLiteral("WAV Recording stopped"));
        }
        return;
    }
    // The header matches the length after every block, so the file on disk always plays.
    if (!writeRecordingBytes(block) || !rewriteWavHeader() || !seekRecording(m_recorder->getFileSize())) {
        return;
    }
    if (m_recorder->getFileSize() >= m_wavSplitThresholdBytes) {
        m_fileSplitRequested = true;
        qWarning("WAV file size approaching 4 GB limit, requesting automatic file split");
    }
}

void StationEngine::requestRecordingStreamEnd()
{
    // Asked once per split or stop: a second request while the codec is already ending its
    // stream would end the next stream too, leaving a sliver of a stream in the new file.
    if (m_recordingStreamEndRequested) {
        return;
    }
    m_recordingStreamEndRequested = true;
    if (m_recordingEncoder->getCodec() == Encoder::Codec::Opus) {
        m_recordingEncoder->opusEndStream();
    } else {
        m_recordingEncoder->flush();
    }
}

bool StationEngine::writeRecordingBytes(const QByteArray& bytes)
{
    const Recorder::ErrorCode result = m_recorder->write(bytes);
    if (result != Recorder::ErrorCode::NoError) {
        failRecording(recorderFailureReason(static_cast<int>(result)));
        return false;
    }
    return true;
}

bool StationEngine::seekRecording(qint64 position)
{
    const Recorder::ErrorCode result = m_recorder->seek(position);
    if (result != Recorder::ErrorCode::NoError) {
        failRecording(recorderFailureReason(static_cast<int>(result)));
        return false;
    }
    return true;
}

bool StationEngine::rewriteWavHeader()
{
    const QByteArray header = m_recordingEncoder->getWAVHeader(static_cast<quint64>(m_recorder->getFileSize()));
    return seekRecording(0) && writeRecordingBytes(header);
}

bool StationEngine::writeFlacStreamInfo()
{
    // The final sample count and MD5 are only known once the stream has finished; the
    // encoder keeps them for this header rewrite. They cover every block the encoder made:
    // a file that lacks blocks a stalled disk could not take keeps the STREAMINFO it began
    // with (no sample count, no checksum, which decoders accept) rather than fail its check.
    if (m_recorder->getDroppedBlockCount() > 0) {
        return true;
    }
    QByteArray streamInfo;
    if (m_recordingEncoder->getFLACStreamInfo(streamInfo) != Encoder::ErrorCode::NoError
        || streamInfo.size() != kFlacStreamInfoBytes) {
        return true;
    }
    return seekRecording(kFlacStreamInfoOffset) && writeRecordingBytes(streamInfo);
}

bool StationEngine::splitRecordingFile()
{
    // The recorder itself never reopens the file it closed, whatever the overwrite setting
    // says by now, and keeps the recording's start time, which a fresh recorder would not.
    const Recorder::ErrorCode result = m_recorder->split();
    if (result != Recorder::ErrorCode::NoError) {
        failRecording(recorderFailureReason(static_cast<int>(result)));
        return false;
    }
    emit recordingFileChangedSignal(m_recorder->getFileName());
    return true;
}

void StationEngine::finishRecordingFile(const QString& stopMessage)
{
    m_stopRecordingTimer.stop();
    const Recorder::ErrorCode closeResult = m_recorder->close();
    leaveRecordingFeed();
    m_stopRecordingRequested = false;
    m_recordingStreamEndRequested = false;
    emit recordingStoppedSignal();
    qDebug().noquote() << stopMessage;
    if (closeResult != Recorder::ErrorCode::NoError) {
        emit recordingFailedSignal(recorderFailureReason(static_cast<int>(closeResult)));
    }
}

void StationEngine::onRecordingStopTimeout()
{
    if (!m_stopRecordingRequested || m_recordingStatus != 1 || m_recorder == nullptr || m_recordingEncoder == nullptr) {
        return;
    }
    const QString label = codecLabel(m_recordingEncoder->getCodec());
    qWarning().noquote() << QStringLiteral("%1 recording: no end block within %2 ms, closing the file without it")
                                .arg(label)
                                .arg(kStopRecordingTimeoutMs);
    // A native FLAC file keeps the STREAMINFO it began with (no sample count, no checksum,
    // which decoders accept): the encoder only knows the final one once its stream has
    // ended, and that end never came.
    if (m_recordingEncoder->getCodec() == Encoder::Codec::WAV && !rewriteWavHeader()) {
        return;
    }
    finishRecordingFile(label + QStringLiteral(" Recording stopped"));
}

void StationEngine::failRecording(const QString& reason)
{
    // Stopped as a stop does, without waiting for the codec: the file cannot take more.
    m_recorder->close();
    leaveRecordingFeed();
    m_stopRecordingTimer.stop();
    m_stopRecordingRequested = false;
    m_recordingStreamEndRequested = false;
    armRecordingStopHandler();
    emit recordingStoppedSignal();
    emit recordingFailedSignal(reason);
}

QString StationEngine::recorderFailureReason(int code) const
{
    // The recorder records no text when it cannot create the folder.
    if (code == static_cast<int>(Recorder::ErrorCode::FolderCreationFailed)) {
        return tr("Could not create folder %1").arg(QFileInfo(m_recorder->getFileName()).absolutePath());
    }
    return m_recorder->getLastErrorMessage();
}
