#include "audio/devices/PortAudioWrapper.h"

#include <algorithm>

#include <QByteArray>
#include <QCryptographicHash>
#include <QDataStream>
#include <QDebug>
#include <QFile>
#include <QSaveFile>
#include <QSet>
#include <QtEndian>

#include "audio/devices/AlsaLog.h"
#include "audio/devices/AudioDevice.h"
#include "audio/devices/JackClient.h"
#include "audio/devices/PortAudioApi.h"
#include "core/Util.h"

namespace {

constexpr int kErrorCode = 1;

// The JACK server is reached through the program's own client, and PortAudio's JACK host API
// must not open a second one: it looks for its server under this name, which no server has.
// PortAudio's host API aborted the process on a failed port disconnect and hung in its close
// once its server had been restarted.
constexpr char kNoJackServerForPortAudio[] = "ravix-no-portaudio-jack";
const QString kJackHostApiName = QStringLiteral("JACK Audio Connection Kit");

// The cache file: a little-endian payload followed by the MD5 of the payload.
constexpr quint32 kProbeCacheMagic = 0x51564B44; // "QVKD" read as a big-endian number
constexpr qint32 kProbeCacheVersion = 1;
constexpr int kDigestByteCount = 16;
constexpr quint32 kNullStringLength = 0xFFFFFFFF;

const QList<int> kCandidateSampleRates = {8000, 11025, 12000, 16000, 22050, 24000,
                                          32000, 44100, 48000, 88200, 96000};

// One device PortAudio or the JACK client lists that the program can use, with the name it is
// known by.
struct ListedDevice
{
    int index = paNoDevice;
    // Null for a device of the JACK server.
    const PaDeviceInfo* info = nullptr;
    QString hostApiName;
    QString displayName;
    int maxInputChannels = 0;
    int maxOutputChannels = 0;
    double defaultSampleRate = 0.0;
    // The JACK client whose ports form the device; empty for a PortAudio device.
    QString jackClientName;
    bool isDefaultInput = false;
    bool isDefaultOutput = false;
};

// The devices of PortAudio's list the scan considers, in index order. A device without
// information, without channels or without host API information is left out, and so is a
// DirectSound device while that host API is switched off.
QList<ListedDevice> listDevices(int deviceCount, bool directSoundEnabled)
{
    const PortAudioApi& pa = PortAudioApi::current();
    QList<ListedDevice> listed;
    for (int i = 0; i < deviceCount; ++i) {
        const PaDeviceInfo* info = pa.getDeviceInfo(i);
        if (!info || (info->maxInputChannels < 1 && info->maxOutputChannels < 1)) {
            continue;
        }
        const PaHostApiInfo* hostApi = pa.getHostApiInfo(info->hostApi);
        if (!hostApi) {
            continue;
        }
        const QString hostApiName = QString::fromUtf8(hostApi->name).remove(QStringLiteral("Windows "));
        if (hostApiName == QLatin1String("DirectSound") && !directSoundEnabled) {
            continue;
        }
        const QString displayName = QStringLiteral("[%1] %2").arg(hostApiName, QString::fromUtf8(info->name));
        listed.append(ListedDevice{i, info, hostApiName, displayName, info->maxInputChannels, info->maxOutputChannels,
                                   info->defaultSampleRate, QString(), false, false});
    }
    return listed;
}

// The clients of the JACK server as devices, numbered on from PortAudio's last index. The
// first client with physical ports is the default device when PortAudio has none.
QList<ListedDevice> listJackDevices(const JackClient* jack, int firstIndex)
{
    QList<ListedDevice> listed;
    int index = firstIndex;
    for (const JackClient::DeviceInfo& info : jack->devices()) {
        const int inputs = static_cast<int>(info.capturePorts.size());
        const int outputs = static_cast<int>(info.playbackPorts.size());
        if (inputs < 1 && outputs < 1) {
            continue;
        }
        const QString displayName = QStringLiteral("[%1] %2").arg(kJackHostApiName, info.clientName);
        listed.append(ListedDevice{index++, nullptr, kJackHostApiName, displayName, inputs, outputs,
                                   static_cast<double>(jack->sampleRate()), info.clientName,
                                   info.isPhysical && inputs > 0, info.isPhysical && outputs > 0});
    }
    return listed;
}

// Asks PortAudio at which candidate rates the device can capture and play; opens no stream. A
// JACK server runs at its own rate only.
void probeRates(const ListedDevice& listed, const QList<int>& candidateRates, QList<int>& inputRates,
                QList<int>& outputRates)
{
    if (!listed.info) {
        const int rate = static_cast<int>(listed.defaultSampleRate);
        if (candidateRates.contains(rate)) {
            if (listed.maxInputChannels > 0) {
                inputRates.append(rate);
            }
            if (listed.maxOutputChannels > 0) {
                outputRates.append(rate);
            }
        }
        return;
    }
    const PortAudioApi& pa = PortAudioApi::current();
    const PaDeviceInfo* info = listed.info;
    PaStreamParameters parameters{listed.index, 0, paFloat32, info->defaultLowInputLatency, nullptr};
    for (int rate : candidateRates) {
        parameters.channelCount = info->maxInputChannels;
        if (pa.isFormatSupported(&parameters, nullptr, rate) == paNoError) {
            inputRates.append(rate);
        }
        parameters.channelCount = info->maxOutputChannels;
        if (pa.isFormatSupported(nullptr, &parameters, rate) == paNoError) {
            outputRates.append(rate);
        }
    }
}

// Whether a cached entry of the same name and channel counts no longer holds the rate the
// device runs at now: a JACK server restarted at another rate keeps its name and its ports, and
// its device then supports only the new rate, which the cached list lacks. The check costs no
// query; a default rate outside the candidates could never be in the list, so it proves nothing.
bool lacksDefaultRate(const PortAudioWrapper::ProbeCacheEntry& cached, const ListedDevice& listed,
                      const QList<int>& candidateRates)
{
    const int defaultRate = static_cast<int>(listed.defaultSampleRate);
    if (static_cast<double>(defaultRate) != listed.defaultSampleRate || !candidateRates.contains(defaultRate)) {
        return false;
    }
    return (listed.maxInputChannels > 0 && !cached.inputSampleRates.contains(defaultRate))
        || (listed.maxOutputChannels > 0 && !cached.outputSampleRates.contains(defaultRate));
}

void refreshChangedDevice(AudioDevice* device, const ListedDevice& listed, const QList<int>& candidateRates)
{
    const ListedDevice* info = &listed;
    // A JACK server restarted at another rate keeps its clients' names and ports.
    const bool isSameRate = listed.info || static_cast<int>(info->defaultSampleRate) == device->defaultSampleRate;
    if (info->maxInputChannels == device->maxInputChannels && info->maxOutputChannels == device->maxOutputChannels
        && isSameRate) {
        return;
    }
    // The same name with other channels is another configuration, or another interface of
    // that model: the callbacks index as many channels as the device reports, so the counts
    // and the rates follow the device now behind the name before any stream opens.
    qInfo().noquote() << QStringLiteral("Audio device %1 changed from %2 in / %3 out to %4 in / %5 out channels")
                             .arg(device->name)
                             .arg(device->maxInputChannels)
                             .arg(device->maxOutputChannels)
                             .arg(info->maxInputChannels)
                             .arg(info->maxOutputChannels);
    QList<int> inputRates;
    QList<int> outputRates;
    probeRates(listed, candidateRates, inputRates, outputRates);
    device->maxInputChannels = info->maxInputChannels;
    device->maxOutputChannels = info->maxOutputChannels;
    device->inputSampleRates = inputRates;
    device->outputSampleRates = outputRates;
    device->defaultSampleRate = static_cast<int>(info->defaultSampleRate);
}

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

QString ratesText(const QList<int>& rates)
{
    QStringList parts;
    for (int rate : rates) {
        parts.append(QString::number(rate));
    }
    return parts.join(QStringLiteral(", "));
}

// Reads the cache payload. Every count is checked against the bytes left before anything is
// sized from it, so a damaged count ends the read instead of driving an allocation.
class CacheReader
{
public:
    explicit CacheReader(const QByteArray& payload)
        : m_data(payload)
    {
    }

    bool readUInt32(quint32& value)
    {
        if (remaining() < 4) {
            return fail();
        }
        value = qFromLittleEndian<quint32>(m_data.constData() + m_position);
        m_position += 4;
        return true;
    }

    bool readInt32(int& value)
    {
        quint32 raw = 0;
        if (!readUInt32(raw)) {
            return false;
        }
        value = static_cast<qint32>(raw);
        return true;
    }

    bool readString(QString& value)
    {
        quint32 byteCount = 0;
        if (!readUInt32(byteCount)) {
            return false;
        }
        if (byteCount == kNullStringLength) {
            value = QString();
            return true;
        }
        if (byteCount % 2 != 0 || byteCount > remaining()) {
            return fail();
        }
        const qsizetype unitCount = byteCount / 2;
        value = QString(unitCount, Qt::Uninitialized);
        QChar* units = value.data();
        for (qsizetype i = 0; i < unitCount; ++i) {
            units[i] = QChar(qFromLittleEndian<quint16>(m_data.constData() + m_position + 2 * i));
        }
        m_position += byteCount;
        return true;
    }

    bool readIntList(QList<int>& values)
    {
        quint32 count = 0;
        if (!readUInt32(count)) {
            return false;
        }
        if (count > remaining() / 4) {
            return fail();
        }
        values.clear();
        values.reserve(static_cast<qsizetype>(count));
        for (quint32 i = 0; i < count; ++i) {
            int value = 0;
            readInt32(value);
            values.append(value);
        }
        return true;
    }

    bool readEntry(PortAudioWrapper::ProbeCacheEntry& entry)
    {
        return readString(entry.deviceName) && readString(entry.hostApiName) && readInt32(entry.maxInputChannels)
            && readInt32(entry.maxOutputChannels) && readIntList(entry.inputSampleRates)
            && readIntList(entry.outputSampleRates);
    }

private:
    quint32 remaining() const
    {
        return static_cast<quint32>(m_data.size() - m_position);
    }

    bool fail()
    {
        m_position = m_data.size();
        return false;
    }

    const QByteArray& m_data;
    qsizetype m_position = 0;
};

} // namespace

PortAudioWrapper::PortAudioWrapper(QObject* parent, float blockDuration)
    : QObject(parent)
    , m_jackClient(new JackClient(this))
    , candidateSampleRates(kCandidateSampleRates)
    , blockDuration(blockDuration)
{
}

PortAudioWrapper::~PortAudioWrapper()
{
    // Its owner is being torn down and has stopped its streams already; a receiver may be
    // half destroyed by now.
    blockSignals(true);
    terminate();
}

int PortAudioWrapper::init()
{
    // Only takes effect before PortAudio initialises its host APIs.
    AlsaLog::install();
    // The variable is read by PortAudio's JACK host API in its initialisation and put back at
    // once; the program's own client names its server explicitly. It is set to JACK's own
    // default at the first initialisation, before any JACK call runs: later ones only replace
    // its value, which never moves the environment under a JACK call on another thread.
    if (!qEnvironmentVariableIsSet("JACK_DEFAULT_SERVER")) {
        qputenv("JACK_DEFAULT_SERVER", "default");
    }
    const QByteArray jackServer = qgetenv("JACK_DEFAULT_SERVER");
    qputenv("JACK_DEFAULT_SERVER", kNoJackServerForPortAudio);
    const PaError result = PortAudioApi::current().initialize();
    qputenv("JACK_DEFAULT_SERVER", jackServer);
    if (result != paNoError) {
        recordPaFailure(methodName(Q_FUNC_INFO), QStringLiteral("Init failed:\n%1\n"), result);
        return -1;
    }
    return 0;
}

int PortAudioWrapper::terminate()
{
    clearDevices();
    PortAudioApi::current().terminate();
    qDebug() << "PAW Terminated";
    return 0;
}

int PortAudioWrapper::reinit()
{
    for (AudioDevice* device : std::as_const(devices)) {
        device->stopInputStream();
        device->stopOutputStream();
    }
    PortAudioApi::current().terminate();
    qDebug() << "PAW PortAudio terminated for reinit";
    const int result = init();
    if (result == 0) {
        // Indices are PortAudio's list positions, which shift when a device comes or goes;
        // a stale index would open whichever device took that place.
        resolveDeviceIndices();
    }
    return result;
}

int PortAudioWrapper::evalAvailableDevices(bool reinitPortAudio, bool ignoreProbeCache)
{
    if (reinitPortAudio) {
        terminate();
        if (init() != 0) {
            return -1;
        }
    } else {
        // A repeated scan replaces the objects of the last one instead of listing them twice.
        clearDevices();
    }
    if (!probeCacheLoaded && !probeCacheFilePath.isEmpty()) {
        loadProbeCache();
    }

    const PortAudioApi& pa = PortAudioApi::current();
    const int deviceCount = pa.getDeviceCount();
    if (deviceCount < 0) {
        recordPaFailure(methodName(Q_FUNC_INFO), QStringLiteral("Could not get device count:\n%1\n"), deviceCount);
        return -1;
    }
    const int defaultInput = pa.getDefaultInputDevice();
    const int defaultOutput = pa.getDefaultOutputDevice();
    QSet<QString> seenNames;
    bool isCacheChanged = false;

    QList<ListedDevice> listedDevices = listDevices(deviceCount, directSoundEnabled);
    m_jackClient->scan();
    const bool hasPortAudioDefaultInput = defaultInput >= 0;
    const bool hasPortAudioDefaultOutput = defaultOutput >= 0;
    bool isJackDefaultInputTaken = false;
    bool isJackDefaultOutputTaken = false;
    listedDevices.append(listJackDevices(m_jackClient, deviceCount));
    for (const ListedDevice& listed : std::as_const(listedDevices)) {
        const ListedDevice* info = &listed;
        seenNames.insert(listed.displayName);

        QList<int> inputRates;
        QList<int> outputRates;
        const auto cached = probeCache.constFind(listed.displayName);
        const bool isSameDevice = !ignoreProbeCache && cached != probeCache.constEnd()
            && cached->maxInputChannels == info->maxInputChannels
            && cached->maxOutputChannels == info->maxOutputChannels;
        const bool hasRateChanged = isSameDevice && lacksDefaultRate(*cached, listed, candidateSampleRates);
        if (hasRateChanged) {
            qInfo().noquote() << QStringLiteral("Audio device %1 now runs at %2 Hz, which its cached rates lack: "
                                                "probing it again")
                                     .arg(listed.displayName)
                                     .arg(info->defaultSampleRate);
        }
        bool isCacheHit = isSameDevice && !hasRateChanged;
        if (isCacheHit && !listed.info) {
            // A JACK device costs no probe: its rate is the server's, which the listing holds.
            probeRates(listed, candidateSampleRates, inputRates, outputRates);
            isCacheHit = inputRates == cached->inputSampleRates && outputRates == cached->outputSampleRates;
            inputRates.clear();
            outputRates.clear();
        }
        if (isCacheHit) {
            inputRates = cached->inputSampleRates;
            outputRates = cached->outputSampleRates;
        } else {
            probeRates(listed, candidateSampleRates, inputRates, outputRates);
            probeCache.insert(listed.displayName,
                              ProbeCacheEntry{listed.displayName, listed.hostApiName, info->maxInputChannels,
                                              info->maxOutputChannels, inputRates, outputRates});
            isCacheChanged = true;
        }

        if (inputRates.isEmpty() && outputRates.isEmpty()) {
            continue;
        }
        AudioDevice* device = new AudioDevice(nullptr, blockDuration);
        device->index = listed.index;
        device->inputSampleRates = inputRates;
        device->outputSampleRates = outputRates;
        device->maxInputChannels = info->maxInputChannels;
        device->maxOutputChannels = info->maxOutputChannels;
        device->name = listed.displayName;
        device->hostApiName = listed.hostApiName;
        device->defaultSampleRate = static_cast<int>(info->defaultSampleRate);
        device->isDefaultInput = listed.index == defaultInput;
        device->isDefaultOutput = listed.index == defaultOutput;
        if (!listed.info) {
            device->jackClient = m_jackClient;
            device->jackClientName = listed.jackClientName;
            device->isDefaultInput = !hasPortAudioDefaultInput && !isJackDefaultInputTaken && listed.isDefaultInput;
            device->isDefaultOutput =
                !hasPortAudioDefaultOutput && !isJackDefaultOutputTaken && listed.isDefaultOutput;
            isJackDefaultInputTaken = isJackDefaultInputTaken || device->isDefaultInput;
            isJackDefaultOutputTaken = isJackDefaultOutputTaken || device->isDefaultOutput;
        }
        devices.append(device);
    }

    for (auto it = probeCache.begin(); it != probeCache.end();) {
        if (seenNames.contains(it.key())) {
            ++it;
        } else {
            it = probeCache.erase(it);
            isCacheChanged = true;
        }
    }
    if (isCacheChanged && !probeCacheFilePath.isEmpty()) {
        saveProbeCache();
    }
    printAvailableDevices();
    return 0;
}

int PortAudioWrapper::evalAvailableHostAPIs()
{
    hostApiNames.clear();
    const PortAudioApi& pa = PortAudioApi::current();
    const int hostApiCount = pa.getHostApiCount();
    if (hostApiCount < 0) {
        recordPaFailure(methodName(Q_FUNC_INFO), QStringLiteral("Could not get host API count:\n%1\n"),
                        hostApiCount);
        return -1;
    }
    for (int i = 0; i < hostApiCount; ++i) {
        if (const PaHostApiInfo* info = pa.getHostApiInfo(i)) {
            hostApiNames.append(QString::fromUtf8(info->name));
        }
    }
    return 0;
}

AudioDevice* PortAudioWrapper::getDevice(const QString& name, int direction)
{
    if (direction != 0 && direction != 1) {
        return nullptr;
    }
    for (AudioDevice* device : std::as_const(devices)) {
        if (device->name == name && (direction == 0 ? device->hasInputs() : device->hasOutputs())) {
            return device;
        }
    }
    return nullptr;
}

int PortAudioWrapper::getDeviceIndex(const QString& name, int direction)
{
    const AudioDevice* device = getDevice(name, direction);
    return device ? device->index : -1;
}

AudioDevice* PortAudioWrapper::getDefaultInputDevice()
{
    for (AudioDevice* device : std::as_const(devices)) {
        if (device->isDefaultInput) {
            return device;
        }
    }
    return nullptr;
}

QStringList PortAudioWrapper::getDeviceNames()
{
    QStringList names;
    for (const AudioDevice* device : std::as_const(devices)) {
        names.append(device->name);
    }
    return names;
}

JackClient* PortAudioWrapper::jackClient() const
{
    return m_jackClient;
}

bool PortAudioWrapper::isJackDeviceName(const QString& name)
{
    return name.startsWith(QStringLiteral("[%1] ").arg(kJackHostApiName));
}

void PortAudioWrapper::setBlockDuration(float seconds)
{
    blockDuration = seconds;
    for (AudioDevice* device : std::as_const(devices)) {
        device->setBlockDuration(seconds);
    }
}

void PortAudioWrapper::setASIOEnabled(bool enabled)
{
    asioEnabled = enabled;
}

void PortAudioWrapper::setDirectSoundEnabled(bool enabled)
{
    directSoundEnabled = enabled;
}

void PortAudioWrapper::setProbeCacheFilePath(const QString& path)
{
    probeCacheFilePath = path;
    probeCache.clear();
    probeCacheLoaded = false;
}

void PortAudioWrapper::clearDevices()
{
    if (!devices.isEmpty()) {
        emit devicesAboutToBeDeletedSignal();
    }
    qDeleteAll(devices);
    devices.clear();
}

void PortAudioWrapper::loadProbeCache()
{
    probeCacheLoaded = true;
    probeCache.clear();
    if (probeCacheFilePath.isEmpty() || !QFile::exists(probeCacheFilePath)) {
        return;
    }
    QFile file(probeCacheFilePath);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning().noquote() << "Failed to open audio device cache for reading:" << probeCacheFilePath;
        return;
    }
    const QByteArray content = file.readAll();
    file.close();

    if (content.size() < kDigestByteCount) {
        qWarning() << "Audio device cache file is too small, ignoring";
        return;
    }
    const QByteArray payload = content.left(content.size() - kDigestByteCount);
    if (QCryptographicHash::hash(payload, QCryptographicHash::Md5) != content.right(kDigestByteCount)) {
        qWarning() << "Audio device cache checksum mismatch, ignoring";
        return;
    }

    CacheReader reader(payload);
    quint32 magic = 0;
    int version = 0;
    if (!reader.readUInt32(magic) || !reader.readInt32(version) || magic != kProbeCacheMagic
        || version != kProbeCacheVersion) {
        qInfo() << "Audio device cache magic/version mismatch, ignoring";
        return;
    }
    QList<int> storedRates;
    if (!reader.readIntList(storedRates) || storedRates != candidateSampleRates) {
        qInfo() << "Audio device cache fingerprint changed, ignoring";
        return;
    }

    quint32 entryCount = 0;
    bool isReadable = reader.readUInt32(entryCount);
    for (quint32 i = 0; isReadable && i < entryCount; ++i) {
        ProbeCacheEntry entry;
        isReadable = reader.readEntry(entry);
        if (isReadable) {
            probeCache.insert(entry.deviceName, entry);
        }
    }
    if (!isReadable) {
        qWarning() << "Audio device cache read error, ignoring partial contents";
        probeCache.clear();
        return;
    }
    qInfo() << "Loaded" << probeCache.size() << "device(s) from sample-rate cache";
}

bool PortAudioWrapper::saveProbeCache()
{
    if (probeCacheFilePath.isEmpty()) {
        return false;
    }
    QByteArray payload;
    {
        QDataStream stream(&payload, QIODevice::WriteOnly);
        stream.setByteOrder(QDataStream::LittleEndian);
        stream << kProbeCacheMagic << kProbeCacheVersion << candidateSampleRates
               << static_cast<quint32>(probeCache.size());
        for (const ProbeCacheEntry& entry : std::as_const(probeCache)) {
            stream << entry.deviceName << entry.hostApiName << qint32(entry.maxInputChannels)
                   << qint32(entry.maxOutputChannels) << entry.inputSampleRates << entry.outputSampleRates;
        }
    }
    const QByteArray digest = QCryptographicHash::hash(payload, QCryptographicHash::Md5);

    // The old file stays whole until the new one is complete, so a failed save never leaves
    // the next start without a cache.
    QSaveFile file(probeCacheFilePath);
    if (!file.open(QIODevice::WriteOnly)) {
        qWarning().noquote() << "Failed to open audio device cache for writing:" << probeCacheFilePath;
        return false;
    }
    if (file.write(payload) != payload.size() || file.write(digest) != digest.size()) {
        qWarning().noquote() << "Failed to write audio device cache:" << probeCacheFilePath;
        file.cancelWriting();
        return false;
    }
    if (!Util::commitInFull(file)) {
        qWarning().noquote() << "Failed to swap in new audio device cache:" << probeCacheFilePath;
        return false;
    }
    qDebug().noquote() << "Wrote sample-rate cache for" << probeCache.size() << "device(s) to" << probeCacheFilePath;
    return true;
}

void PortAudioWrapper::printAvailableDevices()
{
    for (const AudioDevice* device : std::as_const(devices)) {
        qDebug().noquote() << "[" + device->name + "]";
        qDebug().noquote() << "Device ID:" << device->index;
        qDebug().noquote() << "Host API:" << device->hostApiName;
        qDebug().noquote() << "Input channels:" << device->maxInputChannels;
        qDebug().noquote() << "Output channels:" << device->maxOutputChannels;
        qDebug().noquote() << "Input sample rates:" << ratesText(device->inputSampleRates);
        qDebug().noquote() << "Output sample rates:" << ratesText(device->outputSampleRates);
        qDebug().noquote() << "Default sample rate:" << device->defaultSampleRate;
        qDebug().noquote() << "Is default input device:" << boolText(device->isDefaultInput);
        qDebug().noquote() << "Is default output device:" << boolText(device->isDefaultOutput);
    }
}

void PortAudioWrapper::printAvailableHostAPIs()
{
    for (const QString& hostApiName : std::as_const(hostApiNames)) {
        qInfo().noquote() << hostApiName;
    }
}

void PortAudioWrapper::printProbeCache()
{
    if (probeCache.isEmpty()) {
        qDebug() << "PAW Probe cache: empty";
        return;
    }
    qDebug() << "PAW Probe cache:" << probeCache.size() << "device(s)";
    for (const ProbeCacheEntry& entry : std::as_const(probeCache)) {
        qDebug().noquote() << "  [" + entry.deviceName + "]";
        qDebug().noquote() << "    Input channels: " << entry.maxInputChannels;
        qDebug().noquote() << "    Output channels:" << entry.maxOutputChannels;
        qDebug().noquote() << "    Input sample rates: " << ratesText(entry.inputSampleRates);
        qDebug().noquote() << "    Output sample rates:" << ratesText(entry.outputSampleRates);
    }
}

void PortAudioWrapper::recordPaFailure(const QString& method, const QString& text, int paError)
{
    const QString paText = QString::fromUtf8(PortAudioApi::current().getErrorText(paError));
    setLastError(method + QStringLiteral(": ") + text.arg(paText), kErrorCode, LogLevel::Critical);
}

void PortAudioWrapper::resolveDeviceIndices()
{
    const int deviceCount = qMax(PortAudioApi::current().getDeviceCount(), 0);
    QList<ListedDevice> listed = listDevices(deviceCount, directSoundEnabled);
    const bool hasJackDevices = std::any_of(devices.begin(), devices.end(),
                                            [](const AudioDevice* device) { return device->isJackDevice(); });
    if (hasJackDevices) {
        m_jackClient->scan();
        listed.append(listJackDevices(m_jackClient, deviceCount));
    }
    // Devices sharing one display name keep their order: the n-th object of a name takes the
    // n-th listed device of that name.
    QHash<QString, int> takenPerName;
    for (AudioDevice* device : std::as_const(devices)) {
        int skip = takenPerName.value(device->name);
        takenPerName.insert(device->name, skip + 1);
        device->index = paNoDevice;
        for (const ListedDevice& candidate : listed) {
            if (candidate.displayName == device->name && skip-- == 0) {
                device->index = candidate.index;
                refreshChangedDevice(device, candidate, candidateSampleRates);
                break;
            }
        }
    }
}
