// The conversion of settings files written by older versions, one format step at a time.
// The steps work on the keys of the open file before the loader reads it into the records.

#include "core/SettingsManager.h"

#include <QSettings>
#include <QTime>

#include "core/SettingsManagerKeys.h"

namespace {

// The effects had one enable flag for the stream and one for the recording; they became one
// flag and a routing.
void mergeEffectEnableFlags(QSettings& file)
{
    for (const char* group : {"Equalizer", "Compressor", "Limiter"}) {
        file.beginGroup(QLatin1String(group));
        const bool forStreaming = file.value("isEnabledForStreaming", false).toBool();
        const bool forRecording = file.value("isEnabledForRecording", false).toBool();
        if (forStreaming || forRecording) {
            file.setValue("isEnabled", true);
            if (forStreaming && forRecording) {
                file.setValue("routing", QStringLiteral("in 1+2,out s+r"));
            } else if (forStreaming) {
                file.setValue("routing", QStringLiteral("in 1+2,out s"));
            } else {
                file.setValue("routing", QStringLiteral("in 1+2,out r"));
            }
        }
        file.remove("isEnabledForStreaming");
        file.remove("isEnabledForRecording");
        file.endGroup();
    }
}

// Scheduler times lose their seconds. A file without schedulers gets an empty array.
void dropSchedulerSeconds(QSettings& file)
{
    const int entryCount = SettingsKeys::beginBoundedReadArray(file, QStringLiteral("Scheduler"));
    file.endArray();
    file.beginWriteArray("Scheduler", entryCount);
    for (int entry = 0; entry < entryCount; ++entry) {
        file.setArrayIndex(entry);
        const QTime time = file.value("time").toTime();
        // An invalid time stays invalid: its hour and minute are -1.
        file.setValue("time", QTime(time.hour(), time.minute(), 0, 0));
    }
    file.endArray();
}

// Older versions let the user pick a buffer duration that the graph no longer supports.
void resetBufferDuration(QSettings& file)
{
    file.beginGroup("AudioSettings");
    file.setValue("globalAudioBufferDuration", 0.05);
    file.endGroup();
}

// The single channel-mode index of each input became a left and right channel index and a
// sum-to-mono flag; mode 0 meant "two channels summed to mono".
void splitChannelModes(QSettings& file)
{
    file.beginGroup("AudioSettings");
    bool hasConverted = false;
    for (const char* input : {"input1", "input2"}) {
        const QString prefix = QLatin1String(input);
        const QString modeKey = prefix + QStringLiteral("ChannelModeIndex");
        if (!file.contains(modeKey)) {
            continue;
        }
        if (file.value(modeKey).toInt() == 0) {
            hasConverted = true;
            const int left = file.value(prefix + QStringLiteral("LeftChannelIndex"), 0).toInt();
            const int right = file.value(prefix + QStringLiteral("RightChannelIndex"), 1).toInt();
            if (left != right) {
                file.setValue(prefix + QStringLiteral("SumLRToMono"), true);
            }
        }
        file.remove(modeKey);
    }
    if (hasConverted) {
        if (!file.contains("streamingChannelMode")) {
            file.setValue("streamingChannelMode", 0);
        }
        if (!file.contains("recordingChannelMode")) {
            file.setValue("recordingChannelMode", 0);
        }
    }
    file.endGroup();
}

// The rack's enable flag became a bypass flag.
void enableFlagToBypass(QSettings& file)
{
    file.beginGroup("Vst3Fx");
    if (file.contains("isEnabled")) {
        if (!file.value("isEnabled").toBool()) {
            file.setValue("bypassAll", true);
        }
        file.remove("isEnabled");
    }
    file.endGroup();
}

} // namespace

SettingsManager::ErrorCode SettingsManager::upgradeSettings(int fromVersion, int toVersion)
{
    if (!settings) {
        setLastError(methodName(Q_FUNC_INFO) + QStringLiteral(": Settings are not initialized"), 0,
                     LogLevel::Critical);
        return NotInitialized;
    }
    if (toVersion != fromVersion + 1) {
        return Success;
    }
    QSettings& file = *settings;
    switch (fromVersion) {
    case 1:
        mergeEffectEnableFlags(file);
        break;
    case 2:
        dropSchedulerSeconds(file);
        break;
    case 3:
        resetBufferDuration(file);
        break;
    case 4:
        splitChannelModes(file);
        break;
    case 5:
        enableFlagToBypass(file);
        break;
    default:
        return Success;
    }
    file.setValue("settingsVersion", toVersion);
    return Success;
}
