// What a brand-new configuration gets beyond the record defaults: the six named encoders,
// the recording and song-protocol folders of this machine, one station and two example
// schedulers.

#include "core/SettingsManager.h"

#include <QDateTime>
#include <QDir>
#include <QSettings>

#include "core/EncoderCodec.h"
#include "core/Util.h"

namespace {

const QString kDefaultMP3EncoderName = QStringLiteral("MP3 Encoder (default)");
const QString kRecordingsFolderName = QStringLiteral("/RAVIX recordings/");

// Code recorded with the message of a platform that names no Music folder.
constexpr int kNoMusicLocationCode = 5;

} // namespace

void SettingsManager::setMusicLocationLookup(LocationLookup lookup)
{
    Q_ASSERT(lookup); // the caller must hand a function, not clear the lookup
    if (lookup) {
        musicLocationLookup = lookup;
    }
}

QString SettingsManager::getDefaultRecordingsFolder() const
{
    if (!instanceDirectory.isEmpty()) {
        return Util::escapeStrftime(instanceDirectory) + QStringLiteral("/recordings/");
    }
    QString music = musicLocationLookup();
    if (music.isEmpty()) {
        // The home folder rather than a folder at the root, where the user cannot write.
        music = QDir::homePath();
    }
    return Util::escapeStrftime(music) + kRecordingsFolderName;
}

SettingsManager::ErrorCode SettingsManager::setDefaultSettings()
{
    if (!settings) {
        setLastError(methodName(Q_FUNC_INFO) + QStringLiteral(": Settings are not initialized"), 0,
                     LogLevel::Critical);
        return NotInitialized;
    }

    // All six carry the record's parameter defaults; only the block of the codec is stored.
    const std::pair<QString, EncoderCodec> defaultEncoders[] = {
        {kDefaultMP3EncoderName, EncoderCodec::MP3},
        {QStringLiteral("AAC Encoder (default)"), EncoderCodec::AAC},
        {QStringLiteral("Opus Encoder (default)"), EncoderCodec::Opus},
        {QStringLiteral("Vorbis Encoder (default)"), EncoderCodec::Vorbis},
        {QStringLiteral("FLAC Encoder (default)"), EncoderCodec::FLAC},
        {QStringLiteral("WAV Encoder (default)"), EncoderCodec::WAV},
    };
    encoders.clear();
    for (const auto& [name, codec] : defaultEncoders) {
        EncoderSettings encoder;
        encoder.name = name;
        encoder.codec = static_cast<int>(codec);
        encoders.append(encoder);
    }

    recordSettings.encoderName = kDefaultMP3EncoderName;
    if (instanceDirectory.isEmpty() && musicLocationLookup().isEmpty()) {
        setLastError(methodName(Q_FUNC_INFO) + QStringLiteral(": Failed to get location of music folder"),
                     kNoMusicLocationCode, LogLevel::Critical);
    }
    recordSettings.folder = getDefaultRecordingsFolder();
    recordSettings.fileName = QStringLiteral("rec_%Y%m%d_%H_%M_%S.mp3");
    recordSettings.infoLabelType = 1;

    songProtocolSettings.folder = getDocumentsFolder();
    songProtocolSettings.fileName = QStringLiteral("RAVIX song protocol %Y-%m.csv");

    StationSettings station;
    station.name = QStringLiteral("Station #1");
    station.encoderName = kDefaultMP3EncoderName;
    station.isEnabled = true;
    station.infoLabelType = 1;
    stations.append(station);

    setDefaultSchedulers();
    return Success;
}

void SettingsManager::setDefaultSchedulers()
{
    const QTime now = QTime::currentTime();

    QStringList stationNames;
    for (const StationSettings& station : stations) {
        stationNames.append(station.name);
    }

    SchedulerSettings scheduler;
    scheduler.name = QStringLiteral("Scheduler #1");
    scheduler.schedulerAction = StartStreaming;
    scheduler.schedulerInterval = Weekly;
    scheduler.time = QTime(now.hour(), now.minute(), 0, 0);
    scheduler.date = QDate::currentDate();
    scheduler.dayOfWeek = 0;
    scheduler.streamerList = stationNames;
    scheduler.dayOfMonth = 1;
    scheduler.allStreamers = true;
    scheduler.isEnabled = false;
    scheduler.withStreaming = true;
    scheduler.useSpecificShowFile = false;
    scheduler.showFilePath.clear();
    schedulers.append(scheduler);

    scheduler.name = QStringLiteral("Scheduler #2");
    scheduler.schedulerAction = StopStreaming;
    schedulers.append(scheduler);
}
