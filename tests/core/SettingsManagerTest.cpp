/*
 * Tests how the settings store opens its file, writes and reads its records, resolves its folders
 * and keeps its MIDI command table. Round trips start from records whose fields were all moved off
 * their defaults; the record goes through an INI file in a temporary folder, and a tuple of its
 * stored fields is compared with the original. Other tests put keys in a file by hand and check
 * what the reader makes of them. The store is one object for the whole process, so a test that
 * changes it puts the records back or sets up the state it needs.
 */
#include <atomic>
#include <functional>
#include <tuple>
#include <utility>

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QWidget>
#include <QtTest>

#include "LogCapture.h"
#include "RavixTest.h"
#include "SettingsManagerTestTools.h"
#include "TestFiles.h"
#include "core/LibraryFiles.h"
#include "core/SettingsManager.h"

namespace {

using SM = SettingsManager;
using MIDICommand = MIDICommandTypes::MIDICommand;

// Shorthand for the process-wide store. What one test leaves in its records is still there for the
// next one.
SettingsManager* store()
{
    return SettingsManager::instance();
}

// chmod-style octal mode, e.g. 0555, as Qt permissions.
QFile::Permissions permissionsFromMode(uint mode)
{
    // Qt keeps one hex digit each for owner, user, group and other, while chmod has three octal
    // digits. The owner's digit is therefore written twice, at bits 12 and 8. For 0555 the result
    // is 0x5555, for 0444 it is 0x4444.
    const uint owner = (mode >> 6) & 7;
    const uint group = (mode >> 3) & 7;
    const uint other = mode & 7;
    return QFile::Permissions(static_cast<int>(owner << 12 | owner << 8 | group << 4 | other));
}

// ---- The stored fields of each record, listed here from the file format on their own, so a
// field the code forgets to write or read shows up as a difference.

auto fields(SM::ServerSettings& r)
{
    // The tuple holds references, not copies, so the same list serves mutate(), which writes
    // through it, and firstDifference(), which compares. The order matters only for reading a
    // failure: the reported number counts from 0, so 2 here means mountpoint.
    return std::tie(r.name, r.address, r.mountpoint, r.user, r.password, r.streamID, r.whip, r.bearerToken, r.icyName,
                    r.icyDescription, r.icyGenre, r.icyURL, r.icyIRC, r.icyICQ, r.icyAIM, r.customListenersURL,
                    r.customListenersMountpoint, r.port, r.icecastProtocol, r.serverType, r.useEncryption,
                    r.icyIsPublic, r.useICYMetadata);
}

auto fields(SM::MP3Settings& r)
{
    return std::tie(r.bitRate, r.sampleRate, r.encodingMode, r.quality, r.stereoMode, r.vbrQuality, r.vbrMinBitRate,
                    r.vbrMaxBitRate, r.vbrForceMinBitRate, r.lowPassFreqActive, r.lowPassFreq, r.lowPassWidthActive,
                    r.lowPassWidth, r.highPassFreqActive, r.highPassFreq, r.highPassWidthActive, r.highPassWidth);
}

auto fields(SM::AACSettings& r)
{
    return std::tie(r.bitRate, r.sampleRate, r.encodingMode, r.profile, r.manualBandwidth, r.enableManualBandwidth,
                    r.afterburner);
}

auto fields(SM::OpusSettings& r)
{
    return std::tie(r.bitRate, r.sampleRate, r.encodingMode, r.quality, r.optimization, r.maxBandwidth);
}

auto fields(SM::VorbisSettings& r)
{
    return std::tie(r.bitRate, r.sampleRate, r.encodingMode, r.vbrQuality, r.abrMinBitrate, r.abrMaxBitrate);
}

auto fields(SM::FLACSettings& r)
{
    return std::tie(r.bitDepth, r.sampleRate);
}

auto fields(SM::WAVSettings& r)
{
    return std::tie(r.bitDepth);
}

auto fields(SM::StationSettings& r)
{
    return std::tie(r.name, r.serverName, r.encoderName, r.isEnabled, r.infoLabelType);
}

auto fields(SM::SchedulerSettings& r)
{
    return std::tie(r.name, r.schedulerAction, r.schedulerInterval, r.time, r.date, r.dayOfWeek, r.streamerList,
                    r.dayOfMonth, r.allStreamers, r.isEnabled, r.withStreaming, r.useSpecificShowFile,
                    r.showFilePath);
}

auto fields(SM::EqualizerSettings& r)
{
    // The number of bands is part of the comparison too, since lists of unequal length are
    // unequal.
    return std::tie(r.isEnabled, r.routing, r.presetName, r.bands);
}

auto fields(SM::LimiterSettings& r)
{
    return std::tie(r.isEnabled, r.routing, r.preGainLog, r.ceiling, r.attack, r.release);
}

auto fields(SM::CompressorSettings& r)
{
    return std::tie(r.isEnabled, r.routing, r.modeIdx, r.threshold, r.ratio, r.attack, r.release, r.makeupGainLog);
}

auto fields(SM::Vst3PluginSlot& r)
{
    return std::tie(r.slotId, r.pluginPath, r.pluginClassUid, r.isEnabled, r.editorVisible);
}

auto fields(SM::Vst3FxSettings& r)
{
    // The plugin list is not part of this tuple. A test that fills it has to compare the slots one
    // by one, with the Vst3PluginSlot overload above.
    return std::tie(r.bypassAll, r.rememberPluginSettings, r.routing, r.pluginsSearchFolder);
}

auto fields(SM::PlayerSettings& r)
{
    return std::tie(r.trackStorePath, r.skipLeadingSilence, r.skipTrailingSilence, r.silenceThresholdDb,
                    r.crossfadeDuration, r.playbackMode, r.crossfadeEnabled, r.sortColumn, r.sortOrder, r.dockState,
                    r.windowGeometry, r.showListHeaderState, r.soundboardPads, r.showSoundboardCoverArt,
                    r.layoutLocked, r.currentShowPath, r.showDirty, r.lastShowListDir);
}

auto fields(SM::MixerSettings& r)
{
    return std::tie(r.input1Muted, r.input2Muted, r.playerMuted, r.monitorMuted, r.streamingMuted, r.recordingMuted,
                    r.remoteMuted, r.input1MonitorEnabled, r.input2MonitorEnabled, r.playerMonitorEnabled,
                    r.remoteMonitorEnabled, r.streamingMonitorEnabled, r.recordingMonitorEnabled, r.input1Gain,
                    r.input2Gain, r.playerGain, r.streamingGain, r.recordingGain, r.remoteGain, r.monitorGain,
                    r.masterGain, r.crossFader, r.windowGeometry);
}

auto fields(SM::StreamSettings& r)
{
    return std::tie(r.startOnAppLaunch, r.startStreamingOnSignalDetection, r.stopStreamingOnSilenceDetection,
                    r.showListenerCount, r.updateListenerCountInterval, r.reconnectDelay, r.reconnectMode);
}

auto fields(SM::RecordSettings& r)
{
    return std::tie(r.folder, r.fileName, r.encoderName, r.fileSplitInterval, r.fileSplitIsActive,
                    r.syncFileSplitToFullHour, r.overwriteExistingFiles, r.startRecordingOnConnect,
                    r.startRecordingWhenConnected, r.stopRecordingOnDisconnect, r.startRecordingOnAppLaunch,
                    r.startRecordingOnSignalDetection, r.stopRecordingOnSilenceDetection,
                    r.deleteRecordingsOlderThanDaysEnabled, r.deleteRecordingsOlderThanDaysValue, r.infoLabelType);
}

// Without the monitor's sum flag and the DirectSound switch, which are not stored.
auto fields(SM::AudioSettings& r)
{
    return std::tie(r.sampleRate, r.input1.deviceName, r.input1.leftChannelIndex, r.input1.rightChannelIndex,
                    r.input1.sumLRToMono, r.input2.deviceName, r.input2.leftChannelIndex, r.input2.rightChannelIndex,
                    r.input2.sumLRToMono, r.monitor.deviceName, r.monitor.leftChannelIndex,
                    r.monitor.rightChannelIndex, r.effectsOrder, r.streamingChannelMode, r.recordingChannelMode,
                    r.enableASIO, r.duckingIsEnabled, r.duckingThreshold, r.duckingAmount, r.duckingEnvelopeAttack,
                    r.duckingEnvelopeRelease, r.duckingDestination, r.globalAudioBufferDuration, r.signalThreshold,
                    r.silenceThreshold, r.signalDuration, r.silenceDuration, r.showShortTermLUFS,
                    r.disableDithering, r.bufferSizeWarningShown, r.defaultInputDeviceInitialized);
}

auto fields(SM::SongUpdateSettings& r)
{
    return std::tie(r.updateFromTextFile, r.songFileOutputFormat, r.songFileReadMode, r.textFilePath,
                    r.updateFromWindowTitle, r.windowTitleAppName, r.windowTitleRemoveText, r.updateFromApplication,
                    r.applicationName, r.applicationOutputFormat, r.updateFromURL, r.updateInterval, r.URL,
                    r.updateFromRavixPlayer, r.ravixPlayerOutputFormat, r.updateFromNetwork, r.port, r.protocol,
                    r.networkInputFormat, r.networkOutputFormat, r.songPrefix, r.songSuffix, r.updateDelay,
                    r.forceUTF8);
}

auto fields(SM::SongProtocolSettings& r)
{
    return std::tie(r.writeProtocolFile, r.folder, r.fileName, r.songFormat, r.delimiter);
}

auto fields(SM::NetworkControlSettings& r)
{
    return std::tie(r.port, r.allowFrom, r.allowedSenders);
}

auto fields(SM::RavixLinkSettings& r)
{
    return std::tie(r.serverEnabled, r.listenPort, r.serverPassword);
}

auto fields(SM::NotificationSettings& r)
{
    return std::tie(r.mailServer, r.mailPort, r.useTLS, r.mailUser, r.mailPassword, r.mailSender, r.mailRecipient,
                    r.sendMailWhenConnected, r.sendMailWhenDisconnected, r.sendMailWhenRecordingStarted,
                    r.sendMailWhenRecordingStopped, r.sendMailWhenRecordingFileSplit, r.sendMailWhenSongUpdated,
                    r.sendMailWhenSilenceDetected, r.sendMailWhenSignalDetected, r.mailSubject, r.mailBody,
                    r.httpMethod, r.openURLWhenConnected, r.openURLWhenDisconnected, r.openURLWhenRecordingStarted,
                    r.openURLWhenRecordingStopped, r.openURLWhenRecordingFileSplit, r.openURLWhenSongUpdated,
                    r.openURLWhenSilenceDetected, r.openURLWhenSignalDetected, r.connectedURL, r.disconnectedURL,
                    r.recordingStartedURL, r.recordingStoppedURL, r.recordingFileSplitURL, r.songUpdatedURL,
                    r.silenceDetectedURL, r.signalDetectedURL);
}

auto fields(SM::SecuritySettings& r)
{
    return std::tie(r.caCertFile, r.caCertFolder, r.ignoreAllSSLErrors, r.allowHostnameMismatch,
                    r.allowSelfSignedCertificates, r.allowExpiredCertificates);
}

auto fields(SM::MiscSettings& r)
{
    return std::tie(r.checkForUpdates, r.stayOnTop, r.rememberWindowGeometry, r.minimizeToTray, r.confirmOnClose,
                    r.customWindowTitle, r.windowGeometry, r.logLevel, r.uiScalePercent, r.updateServerUrl);
}

auto fields(MIDICommand& r)
{
    // Leaves out displayName, controlType, noteOnSupported and widget. A group read takes those
    // from the fallback list, and everyGroupSurvivesWriteAndRead() checks them on their own.
    return std::tie(r.commandName, r.mode, r.isEnabled, r.softTakeover, r.channel, r.messageNumber, r.messageType);
}

// Gives every field a value unlike its default and unlike every other field's, so a key
// written under another field's name is caught too.
struct Mutator {
    // Goes up with each call, and once per element for a list of bands, so a value also tells
    // which field it was made for. The overloads take non-const references, which allow no
    // conversion: a field of a type without an overload stops the build instead of being passed
    // over.
    int salt = 0;

    void operator()(QString& v) { v = QStringLiteral("text %1").arg(++salt); }
    // Adds to the default rather than replacing it, so the result cannot equal the default. A
    // first field with default 0 becomes 101.
    void operator()(int& v) { v += 100 + ++salt; }
    // Above the largest int: only an unsigned store keeps it.
    void operator()(quint32& v) { v = 3000000000u + static_cast<quint32>(++salt); }
    // Replaces the value, as adding to it could wrap around. The result stays below 256 as long as
    // the salt is at most 215.
    void operator()(quint8& v) { v = static_cast<quint8>(40 + ++salt); }
    // A bool has just two values, so turning it over is all that can be done. The salt still moves
    // on, which keeps the later values tied to their field's position.
    void operator()(bool& v)
    {
        v = !v;
        ++salt;
    }
    // The fraction shows up a store that keeps only whole numbers: 0.0 becomes 1.25 with a salt of
    // 1, and would come back as 1.
    void operator()(double& v) { v += 0.25 + ++salt; }
    void operator()(float& v) { v += 0.125f + static_cast<float>(++salt); }
    // The remainder keeps the seconds between 0 and 59; a QTime with 60 seconds would be invalid.
    void operator()(QTime& v) { v = QTime(13, 14, ++salt % 60); }
    // Days run from 1 to 28, so the date is valid whatever the salt: 27 gives the 28th and 28
    // gives the 1st again.
    void operator()(QDate& v) { v = QDate(2031, 5, 1 + ++salt % 28); }
    // The comma inside the second entry is deliberate: the INI format separates list entries by
    // commas, so an entry that holds one must come back whole and not as two.
    void operator()(QStringList& v) { v = {QStringLiteral("first %1").arg(++salt), QStringLiteral("second, with comma")}; }
    // The length is passed because the literal begins with a zero byte; without it the array would
    // end before its first byte. The three bytes are not printable text, so they also test the
    // escaping in the file.
    void operator()(QByteArray& v) { v = QByteArray("\0\x01\xff", 3) + QByteArray::number(++salt); }
    void operator()(QRect& v) { v = QRect(10, 20, 300 + ++salt, 400); }
    void operator()(QList<int>& v) { v = {++salt, 0, 77}; }
    // Changes the elements that are there and adds none, so an empty list stays empty and the
    // equalizer keeps its number of bands.
    void operator()(QList<double>& v)
    {
        for (double& band : v) {
            // For the equalizer the bands come after three other fields, so the first one gets
            // -3.5 + 4 = 0.5 and the second 1.5.
            band = -3.5 + ++salt;
        }
    }
    // An enum gets one of its named values, since a sum with the salt might name none. All
    // commands therefore share this mode, and only the salt moves on.
    void operator()(MIDICommandTypes::CommandMode& v)
    {
        ++salt;
        v = MIDICommandTypes::RelativeSignMagnitude;
    }
};

// Runs the Mutator over the stored fields from left to right, an order the comma fold guarantees.
// A different starting salt keeps two records of the same type apart: with 10 the first field gets
// 11, with 20 it gets 21.
template <typename Record>
void mutate(Record& record, int salt = 0)
{
    Mutator mutator{salt};
    std::apply([&mutator](auto&... field) { (mutator(field), ...); }, fields(record));
}

// The position of the first stored field that differs, or -1.
template <typename Tuple, std::size_t... Index>
int firstDifference(const Tuple& a, const Tuple& b, std::index_sequence<Index...>)
{
    // Once an index is set, the test for a negative value stops the remaining comparisons, so the
    // first hit stays. If fields 2 and 5 differ, the result is 2.
    int difference = -1;
    ((difference < 0 && !(std::get<Index>(a) == std::get<Index>(b)) ? difference = static_cast<int>(Index) : 0), ...);
    return difference;
}

// Takes the records by value because fields() needs objects it can bind non-const references to,
// while callers pass const records and temporaries. The tuples refer to these two copies, which
// live until the comparison has returned.
template <typename Record>
int firstDifference(Record a, Record b)
{
    using Tuple = decltype(fields(a));
    // The third argument picks the overload above, which does the comparing; the sequence runs
    // from 0 to the number of stored fields minus one.
    return firstDifference(fields(a), fields(b), std::make_index_sequence<std::tuple_size_v<Tuple>>());
}

// A macro and not a function, so a failure is reported at the line of the caller and QVERIFY2
// returns from the caller. Inside a lambda that ends just the lambda: the test is marked as
// failed, but the checks after it still run. The do/while makes it a single statement that takes a
// semicolon.
#define COMPARE_STORED(actual, expected, what)                                                                      \
    do {                                                                                                             \
        const int difference = firstDifference(actual, expected);                                                   \
        QVERIFY2(difference < 0, qPrintable(QStringLiteral("%1: stored field %2 differs").arg(what).arg(difference))); \
    } while (false)

// Receives one mail job on its own thread.
class MailReceiver : public QObject
{
    Q_OBJECT

public slots:
    void receiveSlot(EmailSettings settings)
    {
        // The two plain members are filled before the flag is set. The waiting thread looks at the
        // flag first, so once it sees true it also sees the complete settings and the thread
        // pointer.
        received = settings;
        receivedOn = QThread::currentThread();
        hasReceived = true;
    }

public:
    EmailSettings received;
    QThread* receivedOn = nullptr;
    // Atomic because the worker sets it while the test thread polls it. The other two members are
    // not protected and may be read only after this has become true.
    std::atomic<bool> hasReceived{false};
};

} // namespace

// Qt Test runs the private slots in the order of their declaration, with initTestCase() once
// before them and init() before each test and each data row. A slot whose name ends in _data
// supplies the rows for the test of the same name. A test that is not declared among the slots
// does not run.
class SettingsManagerTest : public QObject
{
    Q_OBJECT

signals:
    // Declared on the test object itself so that the email test can emit from the main thread to a
    // receiver living in another one.
    void mailRequestedSignal(EmailSettings settings);

private slots:
    void initTestCase();
    void init();

    void freshStoreHoldsItsDefaults();
    void initWithEmptyPathOpensPerUserFile();
    void initRefusesUnusableLocation_data();
    void initRefusesUnusableLocation();
    void initReportsFileQSettingsCannotParse();
    void secondInitReplacesFileAndKeepsRecords();
    void instanceDirectoryGivesAbsoluteFolders();
    void libraryFolderWithoutInstanceDirectory_data();
    void libraryFolderWithoutInstanceDirectory();

    void everyGroupSurvivesWriteAndRead();
    void everyEntrySurvivesWriteAndRead();
    void encoderStoresOnlyItsCodecsBlock_data();
    void encoderStoresOnlyItsCodecsBlock();
    void missingKeysReadAsRecordDefaults();
    void fixedDefaultsApplyWhateverTheFallback();
    void keysKeepTheirStoredTypes();
    void handWrittenSenderListKeepsItsEntries();
    void updateServerAddressIsWrittenOnlyWhenSet();
    void midiNumbersKeepTheirLowEightBits_data();
    void midiNumbersKeepTheirLowEightBits();
    void emailSettingsTravelThroughQueuedSignal();

    void defaultMIDICommandsFollowTheTable();
    void findMIDICommandIndexMatchesExactly();
    void resettingMIDICommandsDropsBindings();

private:
    // Gives a path in the folder of the running test, so different tests may use the same file
    // name. Works only after init() has made the folder.
    QString iniPath(const QString& name) const { return m_dir->filePath(name); }

    template <typename Record>
    Record groupRoundTrip(const Record& written, const Record& fallback);
    template <typename Record>
    Record entryRoundTrip(const Record& written, const Record& fallback);

    // Holds the folder of the current test or data row; init() replaces it each time.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void SettingsManagerTest::init()
{
    // Assigning the new folder destroys the previous QTemporaryDir, which deletes its folder and
    // the files in it. No test can find the file of an earlier one.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

// Writes the record to a file of its own and reads it back with the given fallback. What the
// writer leaves out can come back only from the fallback, so a fallback unlike the written record
// makes a forgotten key visible.
template <typename Record>
Record SettingsManagerTest::groupRoundTrip(const Record& written, const Record& fallback)
{
    const QString path = iniPath(QStringLiteral("group.ini"));
    // One test calls this many times with the same path. Without the removal, keys from the
    // earlier record could stand in for ones the current writer forgot.
    QFile::remove(path);
    {
        // The scope ends the writing object before the reading one is made, so nothing stays
        // pending in it.
        QSettings out(path, QSettings::IniFormat);
        store()->writeGroup(out, written);
        out.sync();
    }
    QSettings in(path, QSettings::IniFormat);
    return store()->readGroup(in, fallback);
}

// Like groupRoundTrip(), but for records that are stored as entries of an array. It writes an
// array with a single entry and leaves the file in place, so a caller can look at the keys
// afterwards.
template <typename Record>
Record SettingsManagerTest::entryRoundTrip(const Record& written, const Record& fallback)
{
    const QString path = iniPath(QStringLiteral("entry.ini"));
    QFile::remove(path);
    {
        QSettings out(path, QSettings::IniFormat);
        out.beginWriteArray("Entries");
        out.setArrayIndex(0);
        store()->writeEntry(out, written);
        out.endArray();
        out.sync();
    }
    QSettings in(path, QSettings::IniFormat);
    // An array of another size means the entry was not stored as expected. The QtTest macros
    // return without a value and so do not fit here; the fallback is returned instead, and the
    // caller's comparison fails because it differs from the written record.
    if (in.beginReadArray("Entries") != 1) {
        return fallback;
    }
    in.setArrayIndex(0);
    const Record record = store()->readEntry(in, fallback);
    in.endArray();
    return record;
}

void SettingsManagerTest::initTestCase()
{
    // The first use of the store in this process, whatever runs after: its construction
    // must not log.
    const RavixTest::LogCapture log;
    SettingsManager* first = SettingsManager::instance();
    QVERIFY2(log.messages().isEmpty(), qPrintable(log.messages().join(QLatin1Char('\n'))));
    // A second call must give the same object, as the other tests reach the store through a new
    // call each time.
    QCOMPARE(SettingsManager::instance(), first);
}

void SettingsManagerTest::freshStoreHoldsItsDefaults()
{
    // Put back to a new store's records here, so the check means the same in any order.
    SettingsTestTools::resetStore();
    SettingsManager* first = SettingsManager::instance();

    // Ten frequencies, which match the ten bands checked at the end of this test.
    QCOMPARE(first->equalizerFrequencies,
             (std::vector<float>{32, 64, 125, 250, 500, 1000, 2000, 4000, 8000, 16000}));
    QCOMPARE(first->settingsVersion, 6);
    for (bool flag : first->protectionFlags) {
        QVERIFY(flag);
    }
    // Needed besides the loop, which would also pass with no flags at all.
    QCOMPARE(first->protectionFlags.size(), std::size_t(7));

    QCOMPARE(first->networkControlSettings.port, 4128);
    QCOMPARE(first->networkControlSettings.allowFrom, QStringLiteral("Disabled"));
    QCOMPARE(first->ravixLinkSettings.listenPort, 9000);
    QCOMPARE(first->notificationSettings.mailSubject, QStringLiteral("RAVIX Notification"));
    QCOMPARE(first->notificationSettings.mailBody, QStringLiteral("On %DATE% %TIME% the event %EVENT% occurred."));
    QCOMPARE(first->songProtocolSettings.fileName, QStringLiteral("RAVIX song protocol %Y-%m.csv"));
    QCOMPARE(first->midiControlSettings.deviceName, QStringLiteral("None"));
    // The four effects start with the same routing text, so it is spelt out once.
    const QString defaultRouting = QStringLiteral("in 1+2,out s+r");
    QCOMPARE(first->equalizerSettings.routing, defaultRouting);
    QCOMPARE(first->compressorSettings.routing, defaultRouting);
    QCOMPARE(first->limiterSettings.routing, defaultRouting);
    QCOMPARE(first->vst3FxSettings.routing, defaultRouting);
    QCOMPARE(first->audioSettings.effectsOrder, QStringLiteral("eq,comp,lim"));
    QCOMPARE(first->audioSettings.globalAudioBufferDuration, 0.05);
    QCOMPARE(first->songUpdateSettings.applicationName, QStringLiteral("Music/iTunes"));
    QCOMPARE(first->songUpdateSettings.songFileOutputFormat, QStringLiteral("%ARTIST% - %TITLE%"));
    QCOMPARE(first->songUpdateSettings.networkInputFormat, QStringLiteral("%ARTIST%:%TITLE%"));
    QCOMPARE(first->equalizerSettings.bands, QList<double>(10, 0.0));
}

void SettingsManagerTest::initWithEmptyPathOpensPerUserFile()
{
    const QString configHome = RavixTest::testEnvironment().configHome();
    const QString expectedPath = configHome + QStringLiteral("/RAVIX/RAVIX.ini");
    // A file left by an earlier run would hide whether the first init() manages without one.
    QFile::remove(expectedPath);

    QCOMPARE(store()->init(QString()), SettingsManager::Success);
    QCOMPARE(store()->getPath(), expectedPath);
    // The folder comes with a slash at its end, so callers can append a file name directly.
    QCOMPARE(store()->getConfigDirectory(), configHome + QStringLiteral("/RAVIX/"));

    // Also when the file is there.
    QVERIFY(QDir().mkpath(configHome + QStringLiteral("/RAVIX")));
    QFile existing(expectedPath);
    QVERIFY(existing.open(QIODevice::WriteOnly));
    existing.write("settingsVersion=6\n");
    existing.close();
    QCOMPARE(store()->init(QString()), SettingsManager::Success);
    QCOMPARE(store()->getPath(), expectedPath);

    // The default folder stays the per-user one while another file is open.
    QCOMPARE(store()->init(iniPath(QStringLiteral("other.ini"))), SettingsManager::Success);
    QCOMPARE(store()->getDefaultConfigDirectory(), configHome + QStringLiteral("/RAVIX/"));
}

// The layout is a word that tells what to set up, followed in some rows by an octal mode that the
// test cuts out of the text. The last column marks the rows that rest on permission bits, which do
// not hold root back.
void SettingsManagerTest::initRefusesUnusableLocation_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("needsUnprivilegedUser");

    QTest::newRow("folder missing") << "missing" << "Config directory %1 is not readable" << false;
    QTest::newRow("path is a folder") << "folder" << "Supplied config file path %2 is a directory" << false;
    // The modes each leave out the one permission that the row is about: 0555 has no write bit and
    // 0666 no execute bit, so the other folder checks pass and the expected message is the one
    // that appears.
    QTest::newRow("folder not writable") << "folder 0555" << "Config directory %1 is not writeable" << true;
    QTest::newRow("folder not enterable") << "folder 0666" << "Config directory %1 is not executeable" << true;
    QTest::newRow("file read-only") << "file 0444" << "Config file at path %2 is not writeable" << true;
    QTest::newRow("file unreadable") << "file 0222" << "Config file at path %2 is not readable" << true;
}

void SettingsManagerTest::initRefusesUnusableLocation()
{
    QFETCH(QString, layout);
    QFETCH(QString, message);
    QFETCH(bool, needsUnprivilegedUser);
    // The skip ends only the current row; rows that need no permission bits still run as root.
    if (needsUnprivilegedUser && RavixTest::isRoot()) {
        QSKIP("root passes every permission check; the unprivileged re-run covers this row");
    }

    // %1 is the folder the checks look at, %2 the path as passed.
    QString folder = iniPath(QStringLiteral("config"));
    QString path = folder + QStringLiteral("/RAVIX.ini");
    QVERIFY(QDir().mkpath(folder));
    // Remembers which permissions to put back and on what. It starts with the folder and is
    // switched to the file in the rows that lock the file instead.
    QFile::Permissions restore = QFile::permissions(folder);
    QString restorePath = folder;
    if (layout == QLatin1String("missing")) {
        // Nothing is created here, so both the folder and the file in it are absent. Restoring
        // later touches the unused config folder, which gets the permissions it already had.
        folder = QStringLiteral("/nonexistent");
        path = QStringLiteral("/nonexistent/x.ini");
    } else if (layout == QLatin1String("folder")) {
        // The folder made above is itself passed as the config file, so the folder the checks look
        // at is its parent.
        folder = m_dir->path();
        path = iniPath(QStringLiteral("config"));
    } else if (layout.startsWith(QLatin1String("folder "))) {
        // Seven characters are the word "folder" and its space. What is left, such as 0555, is
        // read in base 8 and gives 365.
        QVERIFY(QFile::setPermissions(folder, permissionsFromMode(layout.mid(7).toUInt(nullptr, 8))));
    } else {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        // Taken before the mode is changed, otherwise the locked state would be what is restored.
        restore = QFile::permissions(path);
        restorePath = path;
        QVERIFY(QFile::setPermissions(path, permissionsFromMode(layout.mid(5).toUInt(nullptr, 8))));
    }

    // A usable file first, so the failure has something to replace.
    QCOMPARE(store()->init(iniPath(QStringLiteral("good.ini"))), SettingsManager::Success);
    // Marks the records in memory, to show at the end that a refused init() leaves them alone.
    store()->miscSettings.customWindowTitle = QStringLiteral("kept");

    const SettingsManager::ErrorCode result = store()->init(path);
    // Has to be read right after init(): the getPath() call below fails and puts its own message
    // in place of this one.
    const QString lastMessage = store()->getLastErrorMessage();
    // Comes before the first check, because a failed check returns at once and would leave the
    // locked item behind for the temporary folder's clean-up.
    QFile::setPermissions(restorePath, restore);

    QCOMPARE(result, SettingsManager::FileUnusable);
    // Uses replace() and not arg(), which fills the lowest marker present. In a message that holds
    // only %2, a first arg() with the folder would land in the place meant for the path.
    const QString expected = QString(message).replace(QLatin1String("%1"), folder).replace(QLatin1String("%2"), path);
    QCOMPARE(lastMessage, QStringLiteral("SettingsManager::init: ") + expected);
    // The good file opened before is given up as well, so a failed init() leaves the store without
    // a file and not with the old one.
    QCOMPARE(store()->getPath(), QString());
    QCOMPARE(store()->getLastErrorMessage(), QStringLiteral("SettingsManager::getPath: Settings are not initialized"));
    QCOMPARE(store()->getConfigDirectory(), QString());
    QCOMPARE(store()->miscSettings.customWindowTitle, QStringLiteral("kept"));
}

void SettingsManagerTest::initReportsFileQSettingsCannotParse()
{
    const QString path = iniPath(QStringLiteral("broken.ini"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[General\nsettingsVersion=6\n"); // section header never closed
    file.close();

    // The location passes the checks here, so the result is not FileUnusable; the failure shows
    // only after QSettings has read the file.
    QCOMPARE(store()->init(path), SettingsManager::StatusAfterOpen);
    QCOMPARE(store()->getLastErrorMessage(),
             QStringLiteral("SettingsManager::init: Failed to initialize settings. QSettings::status() returned %1")
                 .arg(int(QSettings::FormatError)));
    // The last error code is the status reported by QSettings, not the value that init() returned.
    QCOMPARE(store()->getLastErrorCode(), int(QSettings::FormatError));
    // The object stays; later saves report their own status.
    QCOMPARE(store()->getPath(), path);
}

void SettingsManagerTest::secondInitReplacesFileAndKeepsRecords()
{
    QCOMPARE(store()->init(iniPath(QStringLiteral("a.ini"))), SettingsManager::Success);
    // Put into memory only and never saved, so if it is still there after the second init(), it
    // was kept and not read from a file.
    store()->stations = {SM::StationSettings{QStringLiteral("Morning"), {}, {}, true, 0}};
    QCOMPARE(store()->init(iniPath(QStringLiteral("b.ini"))), SettingsManager::Success);
    QCOMPARE(store()->getPath(), iniPath(QStringLiteral("b.ini")));
    QCOMPARE(store()->getConfigDirectory(), m_dir->path() + QLatin1Char('/'));
    // Opening a file neither loads from it nor clears the records.
    QCOMPARE(store()->stations.size(), 1);
    QCOMPARE(store()->stations.first().name, QStringLiteral("Morning"));
    // The store outlives the test, so the station is taken out again for the tests that follow.
    store()->stations.clear();
}

void SettingsManagerTest::instanceDirectoryGivesAbsoluteFolders()
{
    const QString previous = QDir::currentPath();
    // Makes the relative path below resolve inside the test's folder. The old working directory is
    // back before the getters run, so the result can be right only if the path was made absolute
    // when it was set.
    QVERIFY(QDir::setCurrent(m_dir->path()));
    store()->setInstanceDirectory(QStringLiteral("rel/dir"));
    QVERIFY(QDir::setCurrent(previous));

    const QString absolute = m_dir->path() + QStringLiteral("/rel/dir");
    QCOMPARE(store()->getInstanceDirectory(), absolute);
    // With an instance directory set, documents and library share it, each with a slash at the
    // end, while getInstanceDirectory() has none.
    QCOMPARE(store()->getDocumentsFolder(), absolute + QLatin1Char('/'));
    QCOMPARE(store()->getLibraryFolder(), absolute + QLatin1Char('/'));

    // An empty path ends the instance mode. It also puts the shared store back for the tests
    // below, which expect the ordinary folders.
    store()->setInstanceDirectory(QString());
    QCOMPARE(store()->getInstanceDirectory(), QString());
    QCOMPARE(store()->getDocumentsFolder(),
             QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + QLatin1Char('/'));
    // Makes sure the documents folder lies in the home set up for the tests and not elsewhere.
    QVERIFY(store()->getDocumentsFolder().startsWith(RavixTest::testEnvironment().home()));
}

void SettingsManagerTest::libraryFolderWithoutInstanceDirectory_data()
{
    QTest::addColumn<QString>("trackStorePath");
    QTest::addColumn<QString>("expected");

    const QString music = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
    QTest::newRow("track store") << "/music/store" << "/music/store/";
    // The slash is appended without a look at how the path ends, so a path that already has one
    // ends in two.
    QTest::newRow("track store with slash") << "/music/store/" << "/music/store//";
    // An empty track store path stands for no choice made, so the folder in the music location is
    // used.
    QTest::newRow("library default") << "" << music + QStringLiteral("/RAVIX Library/");
}

void SettingsManagerTest::libraryFolderWithoutInstanceDirectory()
{
    QFETCH(QString, trackStorePath);
    QFETCH(QString, expected);

    // An instance directory can decide the library folder on its own, as the test before this one
    // shows, so it is cleared first.
    store()->setInstanceDirectory(QString());
    store()->playerSettings.trackStorePath = trackStorePath;
    const QString folder = store()->getLibraryFolder();
    // Cleared before the checks, as a failed one returns at once and would leave the path in the
    // shared store.
    store()->playerSettings.trackStorePath.clear();

    QCOMPARE(folder, expected);
    if (trackStorePath.isEmpty()) {
        // The same default must come from LibraryFiles, so the two places that work it out cannot
        // drift apart.
        QCOMPARE(folder, LibraryFiles::getDefaultTrackStorePath() + QLatin1Char('/'));
        QVERIFY(folder.startsWith(RavixTest::testEnvironment().home()));
    }
}

void SettingsManagerTest::everyGroupSurvivesWriteAndRead()
{
    // Works on a default record with its stored fields changed, and reads with a default record as
    // the fallback. A field that is not written, or not read, comes back with its default and
    // therefore differs from what was written.
    const auto check = [this](auto written, const char* what) {
        using Record = decltype(written);
        mutate(written);
        if constexpr (std::is_same_v<Record, SM::MiscSettings>) {
            // The loader takes only the log levels Fatal to Debug.
            written.logLevel = static_cast<int>(LogLevel::Critical);
        }
        COMPARE_STORED(groupRoundTrip(written, Record()), written, what);
    };
    check(SM::EqualizerSettings(), "Equalizer");
    check(SM::CompressorSettings(), "Compressor");
    check(SM::LimiterSettings(), "Limiter");
    check(SM::MixerSettings(), "Mixer");
    check(SM::PlayerSettings(), "Player");
    check(SM::StreamSettings(), "StreamSettings");
    check(SM::RecordSettings(), "RecordSettings");
    check(SM::SongUpdateSettings(), "SongUpdateSettings");
    check(SM::SongProtocolSettings(), "SongProtocolSettings");
    check(SM::NetworkControlSettings(), "NetworkControlSettings");
    check(SM::RavixLinkSettings(), "RavixLinkSettings");
    check(SM::NotificationSettings(), "NotificationSettings");
    check(SM::SecuritySettings(), "SecuritySettings");
    check(SM::MiscSettings(), "MiscSettings");

    // Not passed through check(), because its plugin list lies outside the tuple and must be
    // filled and compared by hand.
    SM::Vst3FxSettings vst3Fx;
    mutate(vst3Fx);
    vst3Fx.plugins = {SM::Vst3PluginSlot(), SM::Vst3PluginSlot()};
    // A slot has five stored fields, so the first slot uses the salts 11 to 15 and the second 21
    // to 25. Swapped slots, or the same slot read twice, would show up.
    mutate(vst3Fx.plugins[0], 10);
    mutate(vst3Fx.plugins[1], 20);
    SM::Vst3FxSettings vst3FxRead = groupRoundTrip(vst3Fx, SM::Vst3FxSettings());
    COMPARE_STORED(vst3FxRead, vst3Fx, "Vst3Fx");
    // Checked before the slots are indexed, since a shorter list would make the access below go
    // out of range.
    QCOMPARE(vst3FxRead.plugins.size(), 2);
    COMPARE_STORED(vst3FxRead.plugins[0], vst3Fx.plugins[0], "Vst3Fx slot 1");
    COMPARE_STORED(vst3FxRead.plugins[1], vst3Fx.plugins[1], "Vst3Fx slot 2");

    // The monitor's sum flag and the DirectSound switch are not stored: they keep the fallback's.
    SM::AudioSettings audio;
    mutate(audio);
    SM::AudioSettings audioFallback;
    // Both flags are turned on in the fallback only, so a true in the result must have come from
    // there.
    audioFallback.monitor.sumLRToMono = true;
    audioFallback.enableDirectSound = true;
    const SM::AudioSettings audioRead = groupRoundTrip(audio, audioFallback);
    COMPARE_STORED(audioRead, audio, "AudioSettings");
    QVERIFY(audioRead.monitor.sumLRToMono);
    QVERIFY(audioRead.enableDirectSound);
    // The same flag the other way round: true in the written record and false in the fallback.
    // Reading false shows that the written value did not reach the result through the file.
    audio.monitor.sumLRToMono = true;
    QVERIFY(!groupRoundTrip(audio, SM::AudioSettings()).monitor.sumLRToMono);

    // The commands' bindings travel; their other fields are the fallback list's.
    QWidget target;
    SM::MIDIControlSettings midi;
    midi.deviceName = QStringLiteral("Controller X");
    // Starts from the store's own commands, so this part needs the store to hold its full list of
    // 32.
    midi.MIDICommands = store()->midiControlSettings.MIDICommands;
    for (int index = 0; index < midi.MIDICommands.size(); ++index) {
        // The index as salt gives neighbouring commands different values, such as channels that
        // are one apart, so a binding read into the wrong command is noticed.
        mutate(midi.MIDICommands[index], index);
        // The name decides which command of the fallback list an entry belongs to. It must go back
        // to the real one, since the changed text would match no command.
        midi.MIDICommands[index].commandName = store()->midiControlSettings.MIDICommands.at(index).commandName;
    }
    SM::MIDIControlSettings midiFallback;
    midiFallback.MIDICommands = store()->midiControlSettings.MIDICommands;
    // A widget pointer cannot come from a file. Setting it on one command of the fallback shows
    // that reading keeps the link to the control in the running program.
    midiFallback.MIDICommands[3].widget = &target;
    const SM::MIDIControlSettings midiRead = groupRoundTrip(midi, midiFallback);
    QCOMPARE(midiRead.deviceName, midi.deviceName);
    // Guards the loop below, which indexes 32 commands.
    QCOMPARE(midiRead.MIDICommands.size(), 32);
    for (int index = 0; index < 32; ++index) {
        COMPARE_STORED(midiRead.MIDICommands[index], midi.MIDICommands[index], "MIDI command");
        QCOMPARE(midiRead.MIDICommands[index].displayName, midiFallback.MIDICommands[index].displayName);
        QCOMPARE(midiRead.MIDICommands[index].controlType, midiFallback.MIDICommands[index].controlType);
        QCOMPARE(midiRead.MIDICommands[index].noteOnSupported, midiFallback.MIDICommands[index].noteOnSupported);
    }
    QCOMPARE(midiRead.MIDICommands[3].widget, &target);
}

void SettingsManagerTest::everyEntrySurvivesWriteAndRead()
{
    // The same idea as in the group test, but through an array entry: the changed record is
    // compared with what comes back over a default fallback.
    const auto check = [this](auto written, const char* what) {
        using Record = decltype(written);
        mutate(written);
        COMPARE_STORED(entryRoundTrip(written, Record()), written, what);
    };
    check(SM::ServerSettings(), "StreamerServer");
    check(SM::StationSettings(), "StreamerWidget");
    check(SM::SchedulerSettings(), "Scheduler");
    check(SM::Vst3PluginSlot(), "Vst3Fx/plugins");
    // Read as a single entry there is no list to match against, so here the changed command name
    // itself must come back.
    check(MIDICommand(), "MIDIControlSettings/MIDICommands");
}

// Lists the keys that an entry should hold for each codec, besides its name and codec. The blocks
// share one flat level and some key names: bitRate, for instance, belongs to the MP3, AAC, Vorbis
// and Opus blocks. Only one block at a time can therefore be in an entry.
void SettingsManagerTest::encoderStoresOnlyItsCodecsBlock_data()
{
    QTest::addColumn<int>("codec");
    QTest::addColumn<QStringList>("blockKeys");

    QTest::newRow("MP3") << 0
                         << QStringList{"bitRate", "sampleRate", "encodingMode", "stereoMode", "quality",
                                        "vbrQuality", "vbrMinBitRate", "vbrForceMinBitRate", "vbrMaxBitRate",
                                        "lowPassFreqActive", "lowPassWidthActive", "highPassFreqActive",
                                        "highPassWidthActive", "lowPassFreq", "lowPassWidth", "highPassFreq",
                                        "highPassWidth"};
    QTest::newRow("AAC") << 1
                         << QStringList{"bitRate", "sampleRate", "encodingMode", "profile", "manualBandwidth",
                                        "enableManualBandwidth", "afterburner"};
    // Vorbis is 2 and Opus 3. The order of these numbers is part of the file format and has to
    // match the switch in the test below.
    QTest::newRow("Vorbis") << 2
                            << QStringList{"bitRate", "sampleRate", "encodingMode", "vbrQuality", "abrMinBitrate",
                                           "abrMaxBitrate"};
    QTest::newRow("Opus") << 3
                          << QStringList{"bitRate", "sampleRate", "encodingMode", "optimization", "quality",
                                         "maxBandwidth"};
    QTest::newRow("FLAC") << 4 << QStringList{"bitDepth", "sampleRate"};
    QTest::newRow("WAV") << 5 << QStringList{"bitDepth"};
    // Codecs outside 0 to 5 have no block, so just the name and the codec are written.
    QTest::newRow("unknown codec") << 9 << QStringList();
    QTest::newRow("negative codec") << -1 << QStringList();
}

void SettingsManagerTest::encoderStoresOnlyItsCodecsBlock()
{
    QFETCH(int, codec);
    QFETCH(QStringList, blockKeys);

    SM::EncoderSettings encoder;
    encoder.name = QStringLiteral("Encoder under test");
    encoder.codec = codec;
    // The starting salts are a hundred apart, and the longest block has 17 fields. The MP3 block
    // uses 101 to 117, so its numbers cannot be taken for those of another block.
    mutate(encoder.mp3, 100);
    mutate(encoder.aac, 200);
    mutate(encoder.opus, 300);
    mutate(encoder.vorbis, 400);
    mutate(encoder.flac, 500);
    mutate(encoder.wav, 600);
    const SM::EncoderSettings inMemory = encoder;

    // The blocks the entry does not store keep the fallback's values.
    SM::EncoderSettings fallback;
    mutate(fallback.mp3, 700);
    mutate(fallback.aac, 800);
    mutate(fallback.opus, 900);
    mutate(fallback.vorbis, 1000);
    mutate(fallback.flac, 1100);
    mutate(fallback.wav, 1200);
    const SM::EncoderSettings read = entryRoundTrip(encoder, fallback);
    // Looks into the file that entryRoundTrip() has just left behind, to see the keys themselves.
    // Comparing records would not show a key written in excess.
    QSettings file(iniPath(QStringLiteral("entry.ini")), QSettings::IniFormat);
    file.beginReadArray("Entries");
    file.setArrayIndex(0);
    QStringList expectedKeys = blockKeys + QStringList{"name", "codec"};
    QStringList writtenKeys = file.childKeys();
    // Both lists are sorted because the order of the keys has no meaning.
    expectedKeys.sort();
    writtenKeys.sort();
    QCOMPARE(writtenKeys, expectedKeys);

    QCOMPARE(read.name, encoder.name);
    // An unknown codec comes back as it was stored, for instance 9 or -1, and is not forced into
    // the known range.
    QCOMPARE(read.codec, codec);
    // Begins with the fallback and replaces the one block that the entry holds. For codec 2 only
    // the Vorbis block comes from the written encoder; for 9 nothing is replaced.
    SM::EncoderSettings expected = fallback;
    switch (codec) {
    case 0: expected.mp3 = inMemory.mp3; break;
    case 1: expected.aac = inMemory.aac; break;
    case 2: expected.vorbis = inMemory.vorbis; break;
    case 3: expected.opus = inMemory.opus; break;
    case 4: expected.flac = inMemory.flac; break;
    case 5: expected.wav = inMemory.wav; break;
    default: break;
    }
    COMPARE_STORED(read.mp3, expected.mp3, "MP3 block");
    COMPARE_STORED(read.aac, expected.aac, "AAC block");
    COMPARE_STORED(read.opus, expected.opus, "Opus block");
    COMPARE_STORED(read.vorbis, expected.vorbis, "Vorbis block");
    COMPARE_STORED(read.flac, expected.flac, "FLAC block");
    COMPARE_STORED(read.wav, expected.wav, "WAV block");
}

void SettingsManagerTest::missingKeysReadAsRecordDefaults()
{
    // An empty file: every group and entry reads as a new record.
    const QString path = iniPath(QStringLiteral("empty.ini"));
    QSettings file(path, QSettings::IniFormat);
    SettingsManager* s = store();
    // The same default record is both the fallback and the expected result, so a reader that puts
    // some other value in place of a missing key is caught.
    const auto groupCheck = [&](auto defaults, const char* what) {
        COMPARE_STORED(s->readGroup(file, defaults), defaults, what);
    };
    const auto entryCheck = [&](auto defaults, const char* what) {
        // The array is absent and so has no entries, but setArrayIndex() still selects the place
        // of the first one, where the reader then finds no keys.
        file.beginReadArray("Entries");
        file.setArrayIndex(0);
        const auto read = s->readEntry(file, defaults);
        file.endArray();
        COMPARE_STORED(read, defaults, what);
    };
    groupCheck(SM::EqualizerSettings(), "Equalizer");
    groupCheck(SM::CompressorSettings(), "Compressor");
    groupCheck(SM::LimiterSettings(), "Limiter");
    groupCheck(SM::Vst3FxSettings(), "Vst3Fx");
    groupCheck(SM::MixerSettings(), "Mixer");
    groupCheck(SM::PlayerSettings(), "Player");
    groupCheck(SM::StreamSettings(), "StreamSettings");
    groupCheck(SM::RecordSettings(), "RecordSettings");
    groupCheck(SM::AudioSettings(), "AudioSettings");
    groupCheck(SM::SongUpdateSettings(), "SongUpdateSettings");
    groupCheck(SM::NetworkControlSettings(), "NetworkControlSettings");
    groupCheck(SM::RavixLinkSettings(), "RavixLinkSettings");
    groupCheck(SM::NotificationSettings(), "NotificationSettings");
    groupCheck(SM::SecuritySettings(), "SecuritySettings");
    groupCheck(SM::MiscSettings(), "MiscSettings");
    entryCheck(SM::ServerSettings(), "StreamerServer");
    entryCheck(SM::StationSettings(), "StreamerWidget");
    entryCheck(SM::SchedulerSettings(), "Scheduler");
    entryCheck(SM::Vst3PluginSlot(), "Vst3Fx/plugins");
    entryCheck(MIDICommand(), "MIDIControlSettings/MIDICommands");
    // The fallback is the store's own list and not a new record, because the commands that are
    // read are those of the fallback.
    const SM::MIDIControlSettings midi = s->readGroup(file, s->midiControlSettings);
    QCOMPARE(midi.deviceName, QStringLiteral("None"));
    QCOMPARE(midi.MIDICommands.size(), 32);
    QCOMPARE(midi.MIDICommands.at(14).commandName, s->midiControlSettings.MIDICommands.at(14).commandName);
    // The one exception: the protocol folder falls back on the documents folder.
    SM::SongProtocolSettings songProtocol = s->readGroup(file, SM::SongProtocolSettings());
    QCOMPARE(songProtocol.folder, s->getDocumentsFolder());
    // With the folder emptied, the rest of the record can be compared with a new one, whose folder
    // is empty too.
    songProtocol.folder.clear();
    COMPARE_STORED(songProtocol, SM::SongProtocolSettings(), "SongProtocolSettings");

    // The values later subsystems rely on, spelt out.
    file.beginReadArray("Entries");
    file.setArrayIndex(0);
    const SM::ServerSettings server = s->readEntry(file, SM::ServerSettings());
    const SM::StationSettings station = s->readEntry(file, SM::StationSettings());
    const SM::SchedulerSettings scheduler = s->readEntry(file, SM::SchedulerSettings());
    // The encoder is read only here: it has no field list of its own, just its codec blocks have
    // one.
    const SM::EncoderSettings encoder = s->readEntry(file, SM::EncoderSettings());
    file.endArray();
    QCOMPARE(server.port, 0u);
    QCOMPARE(server.serverType, 1);
    QVERIFY(station.isEnabled);
    QCOMPARE(scheduler.time, QTime(0, 0, 0));
    QCOMPARE(scheduler.date, QDate(2000, 1, 1));
    QCOMPARE(scheduler.schedulerInterval, int(SM::Weekly));
    QVERIFY(!scheduler.isEnabled);
    QCOMPARE(encoder.codec, 0);
    QCOMPARE(s->readGroup(file, SM::MiscSettings()).windowGeometry, QRect(0, 0, 1024, 768));
    const SM::Vst3FxSettings vst3Fx = s->readGroup(file, SM::Vst3FxSettings());
    QVERIFY(vst3Fx.plugins.isEmpty());
    QVERIFY(!vst3Fx.bypassAll);
    QVERIFY(vst3Fx.rememberPluginSettings);
}

void SettingsManagerTest::fixedDefaultsApplyWhateverTheFallback()
{
    const QString path = iniPath(QStringLiteral("sparse.ini"));
    {
        QSettings file(path, QSettings::IniFormat);
        // A file with a few keys and nothing else, so nearly everything that is read below has to
        // come from a default or from the fallback.
        file.setValue("Player/sortColumn", 3);
        file.setValue("StreamerServer/1/address", "example.org");
        file.setValue("Encoder/1/bitRate", 192); // no "codec": MP3
    }
    QSettings file(path, QSettings::IniFormat);

    // Keys with a fixed default ignore the values in memory; the others keep them.
    SM::PlayerSettings playerFallback;
    // The changed values differ from the defaults, which makes it possible to tell the two sources
    // of a missing key apart.
    mutate(playerFallback);
    const SM::PlayerSettings player = store()->readGroup(file, playerFallback);
    const SM::PlayerSettings defaults;
    // The one player key in the file wins over both the fallback and the default.
    QCOMPARE(player.sortColumn, 3);
    QCOMPARE(player.dockState, QByteArray());
    QCOMPARE(player.windowGeometry, QByteArray());
    QCOMPARE(player.showListHeaderState, QByteArray());
    QCOMPARE(player.skipLeadingSilence, defaults.skipLeadingSilence);
    QCOMPARE(player.skipTrailingSilence, defaults.skipTrailingSilence);
    QCOMPARE(player.silenceThresholdDb, defaults.silenceThresholdDb);
    QCOMPARE(player.playbackMode, defaults.playbackMode);
    QCOMPARE(player.showDirty, defaults.showDirty);
    QCOMPARE(player.currentShowPath, defaults.currentShowPath);
    QCOMPARE(player.lastShowListDir, defaults.lastShowListDir);
    // These two belong to the other kind: when their key is missing, the value in memory stays.
    QCOMPARE(player.crossfadeDuration, playerFallback.crossfadeDuration);
    QCOMPARE(player.trackStorePath, playerFallback.trackStorePath);
    // The fallback holds three pads, but without stored ones the list is read as empty.
    QVERIFY(player.soundboardPads.isEmpty());

    SM::SongProtocolSettings songProtocolFallback;
    songProtocolFallback.folder = QStringLiteral("/somewhere/else/");
    QCOMPARE(store()->readGroup(file, songProtocolFallback).folder, store()->getDocumentsFolder());

    SM::EncoderSettings encoderFallback;
    encoderFallback.name = QStringLiteral("stale");
    // The array was written without a size, so beginReadArray() reports no entries. Index 0 still
    // leads to the keys under Encoder/1, as arrays in the file count from 1.
    file.beginReadArray("Encoder");
    file.setArrayIndex(0);
    const SM::EncoderSettings encoder = store()->readEntry(file, encoderFallback);
    file.endArray();
    // A missing name is read as empty and does not keep the stale one, so an entry cannot take
    // over the name of whatever was in memory.
    QCOMPARE(encoder.name, QString());
    QCOMPARE(encoder.codec, 0);
    QCOMPARE(encoder.mp3.bitRate, 192);
}

void SettingsManagerTest::keysKeepTheirStoredTypes()
{
    const QString path = iniPath(QStringLiteral("types.ini"));
    SM::ServerSettings server;
    server.port = 8443;
    SM::AudioSettings audio;
    audio.monitor.sumLRToMono = true;
    {
        QSettings file(path, QSettings::IniFormat);
        // A plain group does as well as an array, because writeEntry() writes its keys relative to
        // the place that is currently open.
        file.beginGroup("StreamerServer");
        store()->writeEntry(file, server);
        // Asked while the writing object is still open: the INI format saves a number as plain
        // text, without its type.
        QCOMPARE(file.value("port").typeId(), int(QMetaType::UInt));
        file.endGroup();
        store()->writeGroup(file, SM::MiscSettings());
        store()->writeGroup(file, audio);
    }
    QSettings file(path, QSettings::IniFormat);
    // Unlike a number, a rectangle is written to the INI file with a marker for its type, so
    // reading can give back a QRect and not a text.
    QCOMPARE(file.value("MiscSettings/windowGeometry").typeId(), int(QMetaType::QRect));
    QCOMPARE(file.value("MiscSettings/windowGeometry").toRect(), QRect(0, 0, 1024, 768));
    file.beginGroup("AudioSettings");
    const QStringList audioKeys = file.childKeys();
    file.endGroup();
    // Shows that the list of keys is filled and how the sum flags are named, which the search for
    // a monitor flag below relies on.
    QVERIFY(audioKeys.contains(QStringLiteral("input1SumLRToMono")));
    for (const QString& key : audioKeys) {
        QVERIFY2(!key.startsWith(QLatin1String("monitorSum")), qPrintable(key));
    }
    QVERIFY(!audioKeys.contains(QStringLiteral("enableDirectSound")));
}

// The README invites "192.168.1.0/24, 10.0.0.5" in the file; unquoted, the INI reader makes a
// list of it, which read as text was empty and let every sender's commands in.
void SettingsManagerTest::handWrittenSenderListKeepsItsEntries()
{
    const QString path = iniPath(QStringLiteral("senders.ini"));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Written as raw bytes, since QSettings would put quotes around a text with a comma and
        // the case under test would not arise.
        file.write("[NetworkControlSettings]\nallowFrom=Network\nallowedSenders=192.168.1.0/24, 10.0.0.5\n");
    }
    QSettings file(path, QSettings::IniFormat);
    // The split entries are put together again with a comma and a space, the form in which the
    // text was typed.
    QCOMPARE(store()->readGroup(file, SM::NetworkControlSettings()).allowedSenders,
             QStringLiteral("192.168.1.0/24, 10.0.0.5"));
}

void SettingsManagerTest::updateServerAddressIsWrittenOnlyWhenSet()
{
    const QString path = iniPath(QStringLiteral("update.ini"));
    SM::MiscSettings misc;
    misc.updateServerUrl = QStringLiteral("https://updates.example.org/ravix");
    {
        QSettings file(path, QSettings::IniFormat);
        store()->writeGroup(file, misc);
    }
    {
        QSettings file(path, QSettings::IniFormat);
        // The address has to be in the file at this point, or its absence after the second save
        // would prove nothing.
        QCOMPARE(file.value("MiscSettings/updateServerUrl").toString(), misc.updateServerUrl);
        // An address cleared since the last save must not stay in the file.
        store()->writeGroup(file, SM::MiscSettings());
    }
    QSettings file(path, QSettings::IniFormat);
    QVERIFY(!file.contains("MiscSettings/updateServerUrl"));
    // Another key of the same group is still there, so the address alone was removed and not the
    // whole group.
    QVERIFY(file.contains("MiscSettings/uiScalePercent"));
    QCOMPARE(store()->readGroup(file, SM::MiscSettings()).updateServerUrl, QString());
}

void SettingsManagerTest::midiNumbersKeepTheirLowEightBits_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("stored");
    QTest::addColumn<int>("expected");

    // The numbers are cut to eight bits and not limited to 255: 300 - 256 = 44, 263 - 256 = 7, -1
    // has all bits set and gives 255, and 0x190 loses its ninth bit and gives 0x90.
    QTest::newRow("channel 300") << "channel" << 300 << 44;
    QTest::newRow("messageNumber 263") << "messageNumber" << 263 << 7;
    QTest::newRow("messageType -1") << "messageType" << -1 << 255;
    QTest::newRow("messageType 0x190") << "messageType" << 0x190 << 0x90;
}

void SettingsManagerTest::midiNumbersKeepTheirLowEightBits()
{
    QFETCH(QString, key);
    QFETCH(int, stored);
    QFETCH(int, expected);

    const QString path = iniPath(QStringLiteral("midi.ini"));
    {
        QSettings file(path, QSettings::IniFormat);
        // The entry is the first in the file but names the command at position 14 of the list. It
        // lands there because entries are matched by name and not by position.
        file.setValue(QStringLiteral("MIDIControlSettings/MIDICommands/1/commandName"), QStringLiteral("Crossfader"));
        file.setValue(QStringLiteral("MIDIControlSettings/MIDICommands/1/") + key, stored);
        // The keys are set without beginWriteArray(), so the size has to be written by hand; it
        // tells a reading QSettings how many entries the array has.
        file.setValue(QStringLiteral("MIDIControlSettings/MIDICommands/size"), 1);
    }
    QSettings file(path, QSettings::IniFormat);
    SM::MIDIControlSettings fallback;
    fallback.MIDICommands = store()->midiControlSettings.MIDICommands;
    const MIDICommand command = store()->readGroup(file, fallback).MIDICommands.at(14);
    const int actual = key == QLatin1String("channel")         ? command.channel
                       : key == QLatin1String("messageNumber") ? command.messageNumber
                                                               : command.messageType;
    QCOMPARE(actual, expected);
}

void SettingsManagerTest::emailSettingsTravelThroughQueuedSignal()
{
    // The fields get values unlike those of a new EmailSettings, so one that is lost on the way
    // shows up in the comparisons below.
    EmailSettings sent;
    sent.port = 587;
    sent.server = QStringLiteral("smtp.example.org");
    sent.user = QStringLiteral("user");
    sent.password = QStringLiteral("secret");
    sent.domain = QStringLiteral("example.org");
    sent.caFile = QStringLiteral("/etc/ca.pem");
    sent.caFolder = QStringLiteral("/etc/ca");
    sent.useTLS = true;
    sent.verbose = true;
    sent.allowSelfSignedCertificates = true;
    sent.allowExpiredCertificates = true;
    sent.allowHostnameMismatch = true;
    sent.ignoreAllSSLErrors = true;
    sent.from = QStringLiteral("from@example.org");
    sent.to = {QStringLiteral("a@example.org"), QStringLiteral("b@example.org")};
    sent.cc = {QStringLiteral("c@example.org")};
    sent.bcc = {QStringLiteral("d@example.org")};
    sent.subject = QStringLiteral("Subject");
    sent.body = QStringLiteral("Body\nwith two lines");
    sent.attachments = {QStringLiteral("/tmp/a.txt")};

    QThread worker;
    MailReceiver receiver;
    // Decides where the slot runs. An object can be moved like this only if it has no parent, so
    // the receiver is created without one.
    receiver.moveToThread(&worker);
    // A queued call copies its argument into an event for the other thread, so EmailSettings must
    // be a type that Qt's meta-type system can copy. The comparisons below check that copy.
    connect(this, &SettingsManagerTest::mailRequestedSignal, &receiver, &MailReceiver::receiveSlot,
            Qt::QueuedConnection);
    worker.start();
    emit mailRequestedSignal(sent);
    // Polls for up to five seconds, as the slot runs at some time after the emit has returned.
    QTRY_VERIFY_WITH_TIMEOUT(receiver.hasReceived, 5000);
    // Ends the worker's event loop. After wait() the thread has finished, so the receiver can be
    // read, and destroyed at the end of the test, without another thread using it.
    worker.quit();
    QVERIFY(worker.wait(5000));

    // Confirms that the slot ran in the worker; a direct call would have run it in the thread that
    // emitted.
    QCOMPARE(receiver.receivedOn, &worker);
    const EmailSettings& got = receiver.received;
    QCOMPARE(got.port, sent.port);
    QCOMPARE(got.server, sent.server);
    QCOMPARE(got.user, sent.user);
    QCOMPARE(got.password, sent.password);
    QCOMPARE(got.domain, sent.domain);
    QCOMPARE(got.caFile, sent.caFile);
    QCOMPARE(got.caFolder, sent.caFolder);
    QCOMPARE(got.useTLS, sent.useTLS);
    QCOMPARE(got.verbose, sent.verbose);
    QCOMPARE(got.allowSelfSignedCertificates, sent.allowSelfSignedCertificates);
    QCOMPARE(got.allowExpiredCertificates, sent.allowExpiredCertificates);
    QCOMPARE(got.allowHostnameMismatch, sent.allowHostnameMismatch);
    QCOMPARE(got.ignoreAllSSLErrors, sent.ignoreAllSSLErrors);
    QCOMPARE(got.from, sent.from);
    QCOMPARE(got.to, sent.to);
    QCOMPARE(got.cc, sent.cc);
    QCOMPARE(got.bcc, sent.bcc);
    QCOMPARE(got.subject, sent.subject);
    QCOMPARE(got.body, sent.body);
    QCOMPARE(got.attachments, sent.attachments);

    const EmailSettings fresh;
    QCOMPARE(fresh.port, 25);
    // A new mail job loosens none of the certificate checks; each exception has to be asked for.
    QVERIFY(!fresh.allowSelfSignedCertificates && !fresh.allowExpiredCertificates && !fresh.allowHostnameMismatch &&
            !fresh.ignoreAllSSLErrors && !fresh.useTLS && !fresh.verbose);
}

void SettingsManagerTest::defaultMIDICommandsFollowTheTable()
{
    // Builds the list anew, since earlier tests share the store and may have changed it.
    store()->setDefaultMIDICommands();
    const QList<MIDICommand>& commands = store()->midiControlSettings.MIDICommands;

    const QStringList names{
        "Connect all Stations", "Disconnect all Stations", "Connect/Disconnect all Stations", "Start recording",
        "Stop recording", "Start/Stop recording", "Input 1 gain", "Input 2 gain", "Audio Player gain",
        "RAVIX Link gain", "Streaming gain", "Recording gain", "Monitor gain", "Master gain", "Crossfader",
        "Mute/Unmute input 1", "Mute/Unmute input 2", "Mute/Unmute Audio Player", "Mute/Unmute RAVIX Link",
        "Mute/Unmute Streaming", "Mute/Unmute Recording", "Mute/Unmute Monitor", "Deck A Play/Pause", "Deck A Stop",
        "Deck A Volume", "Deck A Live", "Deck B Play/Pause", "Deck B Stop", "Deck B Volume", "Deck B Live",
        "Start/Stop Show", "Audio Player Crossfader"};
    // Lined up with the names by position. Each number from 1 to 32 occurs once but not in list
    // order: Audio Player gain at index 8 has 18, and Streaming gain at index 10 has 9.
    const QList<int> messageNumbers{1,  2,  3,  4,  5,  6,  7,  8,  18, 19, 9,  10, 11, 12, 13, 14,
                                    15, 20, 21, 16, 17, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
    // Plain numbers instead of the enum's names, so a renumbered enum is noticed as well.
    const QList<int> controlTypes{3, 3, 3, 3, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 2, 3,
                                  3, 3, 3, 3, 3, 3, 3, 3, 2, 3, 3, 3, 2, 3, 3, 2};

    QCOMPARE(commands.size(), 32);
    for (int index = 0; index < 32; ++index) {
        const MIDICommand& command = commands.at(index);
        // Names the failing command by its place, counted from 1, such as "15 Crossfader". It is
        // kept in a variable because the macros below use a pointer into it.
        const QByteArray where = QByteArray::number(index + 1) + ' ' + names.at(index).toUtf8();
        QVERIFY2(command.commandName == names.at(index), where.constData());
        QVERIFY2(!command.isEnabled && command.channel == 0 && command.messageType == 0
                     && command.mode == MIDICommandTypes::Absolute && command.widget == nullptr,
                 where.constData());
        QVERIFY2(command.messageNumber == messageNumbers.at(index), where.constData());
        QVERIFY2(command.controlType == controlTypes.at(index), where.constData());
        const bool isButton = command.controlType == MIDICommandTypes::Button;
        // Buttons accept note-on messages and have no soft takeover; for the other control types
        // it is the reverse.
        QVERIFY2(command.noteOnSupported == isButton && command.softTakeover == !isButton, where.constData());
        // The crossfader is the one command whose displayed name differs from the name it is
        // stored and found under; it is checked after the loop.
        if (index != 14) {
            QVERIFY2(command.displayName == command.commandName, where.constData());
        }
    }
    QCOMPARE(commands.at(14).displayName, QStringLiteral("Mixer Crossfader"));
    QCOMPARE(commands.at(14).commandName, QString(MIDICmd::Crossfader));
}

void SettingsManagerTest::findMIDICommandIndexMatchesExactly()
{
    store()->setDefaultMIDICommands();
    QCOMPARE(store()->findMIDICommandIndex(QStringLiteral("Crossfader")), 14);
    QCOMPARE(store()->findMIDICommandIndex(MIDICmd::AudioPlayerCrossfader), 31);
    // Case counts, the displayed name is not searched, and an empty name matches nothing; each of
    // these gives -1.
    QCOMPARE(store()->findMIDICommandIndex(QStringLiteral("crossfader")), -1);
    QCOMPARE(store()->findMIDICommandIndex(QStringLiteral("Mixer Crossfader")), -1);
    QCOMPARE(store()->findMIDICommandIndex(QString()), -1);

    // A copy, because the list is shared: it is emptied to show that the search goes by the
    // current list, then put back for the tests that follow.
    const QList<MIDICommand> saved = store()->midiControlSettings.MIDICommands;
    store()->midiControlSettings.MIDICommands.clear();
    QCOMPARE(store()->findMIDICommandIndex(QStringLiteral("Crossfader")), -1);
    store()->midiControlSettings.MIDICommands = saved;
}

void SettingsManagerTest::resettingMIDICommandsDropsBindings()
{
    QWidget slider;
    store()->setDefaultMIDICommands();
    // Refers to an element of the current list. The second reset builds that list anew, so the
    // reference must not be used after it and the command is fetched again below.
    MIDICommand& bound = store()->midiControlSettings.MIDICommands[6];
    bound.widget = &slider;
    bound.isEnabled = true;
    bound.channel = 5;
    bound.messageNumber = 70;
    bound.messageType = MIDICommandTypes::kControlChange;
    bound.mode = MIDICommandTypes::RelativeTwosComplement;

    store()->setDefaultMIDICommands();
    const MIDICommand& reset = store()->midiControlSettings.MIDICommands.at(6);
    QCOMPARE(reset.commandName, QString(MIDICmd::Input1Gain));
    // The pointer to the widget has to go as well: the slider lives only until the end of this
    // test, while the list stays in the shared store.
    QCOMPARE(reset.widget, nullptr);
    QVERIFY(!reset.isEnabled);
    QCOMPARE(reset.channel, 0);
    // The number from the table, as index 6 has message number 7, and neither the bound 70 nor 0.
    QCOMPARE(reset.messageNumber, 7);
    QCOMPARE(reset.messageType, 0);
    QCOMPARE(reset.mode, MIDICommandTypes::Absolute);
}

// The .moc file is included after this line because the classes with Q_OBJECT are defined in a
// source file and not in a header, so their generated code has to be compiled along with it.
RAVIX_TEST_MAIN(SettingsManagerTest)

#include "SettingsManagerTest.moc"
