#include <functional>
#include <memory>

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include "LogCapture.h"
#include "RavixTest.h"
#include "SettingsManagerTestTools.h"
#include "TestFiles.h"
#include "core/SettingsManager.h"
#include "core/Util.h"

using namespace SettingsTestTools;
using SM = SettingsManager;

namespace {

// Checks the store and the file after a fixture was loaded.
using LoadCheck = std::function<void(const QString& iniPath, const RavixTest::LogCapture& log)>;

QString platformMusic()
{
    return QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
}

QString noMusic()
{
    return QString();
}

QString percentMusic()
{
    return QStringLiteral("/srv/Radio 100%/Music %d");
}

// An absent key is expected as an invalid QVariant.
void compareKey(QSettings& file, const QString& key, const QVariant& expected)
{
    if (!expected.isValid()) {
        QVERIFY2(!file.contains(key), qPrintable(key + QStringLiteral(" should be absent")));
        return;
    }
    QVERIFY2(file.contains(key), qPrintable(key + QStringLiteral(" is missing")));
    const QVariant actual = file.value(key);
    if (expected.typeId() == QMetaType::QTime) {
        QCOMPARE(actual.toTime(), expected.toTime());
    } else {
        QCOMPARE(actual.toString(), expected.toString());
    }
}

const QRegularExpression kUuidPattern(
    QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));

} // namespace

Q_DECLARE_METATYPE(LoadCheck)

class SettingsManagerFilesTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void missingFileIsCreatedPrivateWithDefaults();
    void saveTakesOthersPermissionsOffAnExistingFile();
    void recordingFolderFollowsInstanceOrMusicFolder_data();
    void recordingFolderFollowsInstanceOrMusicFolder();
    void defaultFoldersKeepAPercentOfTheirPath();
    void storeWithoutFileRefusesEveryOperation();

    void versionOneFilePassesEveryStepInOrder();
    void currentAndNewerVersionsRunNoStep_data();
    void currentAndNewerVersionsRunNoStep();
    void upgradeStepConvertsItsKeys_data();
    void upgradeStepConvertsItsKeys();

    void loaderRules_data();
    void loaderRules();
    void shrunkRackLeavesStaleEntriesThatLoadingIgnores();
    void damagedArraySizeReadsOnlyTheEntriesTheFileHolds_data();
    void damagedArraySizeReadsOnlyTheEntriesTheFileHolds();
    void inlinePluginState_data();
    void inlinePluginState();
    void unwritableStatesFolderKeepsInlineState();
    void readOnlyFileFailsSaveAndKeepsRecords();
    void loaderWritesWhatItChangedBeforeItReturns_data();
    void loaderWritesWhatItChangedBeforeItReturns();
    void emptyFileIsTakenForAMissingOne();
    void brokenLineIsReportedOnceAndLaterSavesSucceed();
    void unreadableFileIsCopiedBeforeAnythingWrites_data();
    void unreadableFileIsCopiedBeforeAnythingWrites();
    void unreadableFileWithoutRoomForACopyIsLeftAlone();

private:
    QString iniPath() const { return m_dir->filePath(QStringLiteral("RAVIX.ini")); }
    // The copies of unreadable files beside the store's file.
    QStringList unreadableCopies() const
    {
        return QDir(m_dir->path()).entryList({QStringLiteral("RAVIX.ini.unreadable-*")}, QDir::Files);
    }
    // Opens a copy of the fixture as the store's file.
    bool openFixture(const QString& name);

    std::unique_ptr<QTemporaryDir> m_dir;
};

void SettingsManagerFilesTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    resetStore();
    store()->setMusicLocationLookup(platformMusic);
    ::umask(022);
}

void SettingsManagerFilesTest::cleanup()
{
    // A folder left read-only by a failed test must still go.
    QFile::setPermissions(m_dir->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile::setPermissions(m_dir->filePath(QStringLiteral("vst3_states")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    m_dir.reset();
}

bool SettingsManagerFilesTest::openFixture(const QString& name)
{
    return copyFixture(name, iniPath()) && store()->init(iniPath()) == SM::Success;
}

void SettingsManagerFilesTest::missingFileIsCreatedPrivateWithDefaults()
{
    // The per-user file, whose folder the store has to create itself.
    const QString folder = RavixTest::testEnvironment().configHome() + QStringLiteral("/RAVIX");
    QDir(folder).removeRecursively();
    QCOMPARE(store()->init(QString()), SM::Success);
    const QString path = store()->getPath();
    QCOMPARE(path, folder + QStringLiteral("/RAVIX.ini"));

    RavixTest::LogCapture log;
    QCOMPARE(store()->loadFromFile(), SM::Success);
    QVERIFY(!log.contains(QStringLiteral("Settings loaded from:")));
    QCOMPARE(modeOf(folder), 0700u);
    QCOMPARE(modeOf(path), 0600u);

    QSettings file(path, QSettings::IniFormat);
    QCOMPARE(file.value("settingsVersion").toInt(), 6);
    const QStringList encoderNames = {
        QStringLiteral("MP3 Encoder (default)"),  QStringLiteral("AAC Encoder (default)"),
        QStringLiteral("Opus Encoder (default)"), QStringLiteral("Vorbis Encoder (default)"),
        QStringLiteral("FLAC Encoder (default)"), QStringLiteral("WAV Encoder (default)"),
    };
    const QList<int> codecs = {0, 1, 3, 2, 4, 5};
    QCOMPARE(file.beginReadArray("Encoder"), 6);
    for (int index = 0; index < 6; ++index) {
        file.setArrayIndex(index);
        QCOMPARE(file.value("name").toString(), encoderNames.at(index));
        QCOMPARE(file.value("codec").toInt(), codecs.at(index));
    }
    file.endArray();
    QCOMPARE(file.beginReadArray("StreamerWidget"), 1);
    file.setArrayIndex(0);
    QCOMPARE(file.value("name").toString(), QStringLiteral("Station #1"));
    QCOMPARE(file.value("encoderName").toString(), QStringLiteral("MP3 Encoder (default)"));
    file.endArray();
    QCOMPARE(file.beginReadArray("Scheduler"), 2);
    for (int index = 0; index < 2; ++index) {
        file.setArrayIndex(index);
        QCOMPARE(file.value("name").toString(), QStringLiteral("Scheduler #%1").arg(index + 1));
        QCOMPARE(file.value("schedulerAction").toInt(), index); // start, then stop streaming
        QCOMPARE(file.value("schedulerInterval").toInt(), int(SM::Weekly));
        QCOMPARE(file.value("time").toTime().second(), 0);
        QCOMPARE(file.value("isEnabled").toBool(), false);
        QCOMPARE(file.value("streamerList").toStringList(), QStringList{QStringLiteral("Station #1")});
    }
    file.endArray();
    QCOMPARE(file.value("RecordSettings/fileName").toString(), QStringLiteral("rec_%Y%m%d_%H_%M_%S.mp3"));
    QCOMPARE(file.value("RecordSettings/encoderName").toString(), QStringLiteral("MP3 Encoder (default)"));
    QCOMPARE(file.value("SongProtocolSettings/fileName").toString(),
             QStringLiteral("RAVIX song protocol %Y-%m.csv"));

    log.clear();
    QCOMPARE(store()->saveToFile(), SM::Success);
    QCOMPARE(log.indexOf(QStringLiteral("Settings saved to: \"") + path), 0);
    QCOMPARE(modeOf(path), 0600u);
}

void SettingsManagerFilesTest::saveTakesOthersPermissionsOffAnExistingFile()
{
    // A file from an older version that others could read: it holds server passwords.
    QVERIFY(copyFixture(QStringLiteral("version6.ini"), iniPath()));
    QVERIFY(QFile::setPermissions(iniPath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup
                                                 | QFile::ReadOther));
    QCOMPARE(store()->init(iniPath()), SM::Success);
    QCOMPARE(store()->loadFromFile(), SM::Success);
    QCOMPARE(store()->saveToFile(), SM::Success);
    QCOMPARE(modeOf(iniPath()), 0600u);
}

void SettingsManagerFilesTest::recordingFolderFollowsInstanceOrMusicFolder_data()
{
    QTest::addColumn<bool>("hasInstance");
    QTest::addColumn<bool>("hasMusicLocation");
    QTest::addColumn<QString>("expectedBase"); // "instance", "music" or "home"

    QTest::newRow("instance directory") << true << true << "instance";
    QTest::newRow("music folder") << false << true << "music";
    // Qt on Linux always names a Music folder; the lookup stands in for a system without one.
    QTest::newRow("no music folder") << false << false << "home";
}

void SettingsManagerFilesTest::recordingFolderFollowsInstanceOrMusicFolder()
{
    QFETCH(bool, hasInstance);
    QFETCH(bool, hasMusicLocation);
    QFETCH(QString, expectedBase);

    const QString instance = m_dir->filePath(QStringLiteral("inst"));
    QVERIFY(QDir().mkpath(instance));
    if (hasInstance) {
        store()->setInstanceDirectory(instance);
    }
    if (!hasMusicLocation) {
        store()->setMusicLocationLookup(noMusic);
    }
    QCOMPARE(store()->init(instance + QStringLiteral("/RAVIX.ini")), SM::Success);
    QCOMPARE(store()->setDefaultSettings(), SM::Success);

    QString expected;
    if (expectedBase == QLatin1String("instance")) {
        expected = instance + QStringLiteral("/recordings/");
    } else if (expectedBase == QLatin1String("music")) {
        expected = platformMusic() + QStringLiteral("/RAVIX recordings/");
    } else {
        expected = QDir::homePath() + QStringLiteral("/RAVIX recordings/");
    }
    QCOMPARE(store()->recordSettings.folder, expected);
    QVERIFY2(!QFileInfo::exists(expected), "the folder is not created here");
    if (hasMusicLocation) {
        QCOMPARE(store()->getLastErrorCode(), 0);
    } else {
        QCOMPARE(store()->getLastErrorCode(), 5);
        QVERIFY(store()->getLastErrorMessage().endsWith(QStringLiteral(": Failed to get location of music folder")));
    }
}

// The default folders are stored as time patterns: an instance folder named "Show %s" once
// recorded into "Show 07", "Show 08", ..., one new folder for each second a recording began.
void SettingsManagerFilesTest::defaultFoldersKeepAPercentOfTheirPath()
{
    const QString instance = m_dir->filePath(QStringLiteral("Show %s 100%"));
    QVERIFY(QDir().mkpath(instance));
    store()->setInstanceDirectory(instance);
    QCOMPARE(store()->init(instance + QStringLiteral("/RAVIX.ini")), SM::Success);
    QCOMPARE(store()->setDefaultSettings(), SM::Success);
    QCOMPARE(Util::qStrftime(store()->recordSettings.folder), instance + QStringLiteral("/recordings/"));
    QCOMPARE(Util::qStrftime(store()->songProtocolSettings.folder), instance + QLatin1Char('/'));

    store()->setInstanceDirectory(QString());
    store()->setMusicLocationLookup(percentMusic);
    QCOMPARE(Util::qStrftime(store()->getDefaultRecordingsFolder()), percentMusic() + QStringLiteral("/RAVIX recordings/"));
}

void SettingsManagerFilesTest::storeWithoutFileRefusesEveryOperation()
{
    QCOMPARE(store()->init(m_dir->filePath(QStringLiteral("missing/RAVIX.ini"))), SM::FileUnusable);
    store()->stations.append(SM::StationSettings());
    QCOMPARE(store()->loadFromFile(), SM::NotInitialized);
    QCOMPARE(store()->saveToFile(), SM::NotInitialized);
    QCOMPARE(store()->setDefaultSettings(), SM::NotInitialized);
    QCOMPARE(store()->upgradeSettings(1, 2), SM::NotInitialized);
    QVERIFY(store()->getLastErrorMessage().endsWith(QStringLiteral(": Settings are not initialized")));
    QCOMPARE(store()->stations.size(), 1);
    QVERIFY(store()->encoders.isEmpty());

    // The lock and the plug-in states used to fall back to "RAVIX.pwd" and "vst3_states/" in
    // the working folder: a lock file there was read, replaced or removed.
    const QString workFolder = m_dir->filePath(QStringLiteral("work"));
    QVERIFY(QDir().mkpath(workFolder));
    const QString strayLock = workFolder + QStringLiteral("/RAVIX.pwd");
    {
        QSettings lock(strayLock, QSettings::IniFormat);
        lock.setValue("Password/hash", QStringLiteral("00ff"));
        lock.setValue("Password/salt", QStringLiteral("00ff"));
    }
    const QByteArray lockBytes = RavixTest::readFile(strayLock);
    const QString previousFolder = QDir::currentPath();
    QVERIFY(QDir::setCurrent(workFolder));
    const auto expectRefusal = [](const char* what) {
        QVERIFY2(store()->getLastErrorMessage().endsWith(QStringLiteral(": Settings are not initialized")), what);
        store()->setLastError(QString(), 0, static_cast<LogLevel>(-1));
    };
    QVERIFY(!store()->isPasswordSet());
    expectRefusal("isPasswordSet");
    QVERIFY(!store()->checkPassword(QStringLiteral("anything")));
    expectRefusal("checkPassword");
    QVERIFY(!store()->setPassword(QStringLiteral("secret")));
    expectRefusal("setPassword");
    QVERIFY(!store()->removePassword());
    expectRefusal("removePassword");
    QCOMPARE(store()->getPasswordFilePath(), QString());
    QVERIFY(!store()->saveVst3PluginState(QStringLiteral("EQ"), QString(), QStringLiteral("0123"),
                                          QStringLiteral("/p.vst3"), QStringLiteral("slot"), QByteArray("state")));
    expectRefusal("saveVst3PluginState");
    QVERIFY(store()->loadVst3PluginStateBySlotId(QStringLiteral("slot")).isEmpty());
    expectRefusal("loadVst3PluginStateBySlotId");
    QVERIFY(store()->listVst3PluginStates().isEmpty());
    expectRefusal("listVst3PluginStates");
    QVERIFY(!store()->deleteVst3PluginStateBySlotId(QStringLiteral("slot")));
    expectRefusal("deleteVst3PluginStateBySlotId");
    QVERIFY(QDir::setCurrent(previousFolder));

    QCOMPARE(RavixTest::readFile(strayLock), lockBytes);
    QCOMPARE(QDir(workFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("RAVIX.pwd")});
}

void SettingsManagerFilesTest::versionOneFilePassesEveryStepInOrder()
{
    QVERIFY(openFixture(QStringLiteral("version1.ini")));
    RavixTest::LogCapture log;
    QCOMPARE(store()->loadFromFile(), SM::Success);

    int position = 0;
    for (int version = 1; version <= 5; ++version) {
        const QString step = QStringLiteral("from version %1 to %2").arg(version).arg(version + 1);
        const int before = log.indexOf(QStringLiteral("Upgrading settings ") + step, position);
        QVERIFY2(before >= 0, qPrintable(step));
        position = log.indexOf(QStringLiteral("Settings successfully upgraded ") + step, before);
        QVERIFY2(position > before, qPrintable(step));
    }
    QVERIFY(log.indexOf(QStringLiteral("Settings loaded from:"), position) > position);
    QSettings file(iniPath(), QSettings::IniFormat);
    QCOMPARE(file.value("settingsVersion").toInt(), 6);
    // A first-format file has no version but settings the store knows: it is read, not kept.
    QVERIFY(!store()->getUnreadableFile().isUnreadable);
    QVERIFY(unreadableCopies().isEmpty());

    // Every step reached the records.
    QVERIFY(store()->equalizerSettings.isEnabled);
    QCOMPARE(store()->equalizerSettings.routing, QStringLiteral("in 1+2,out s"));
    QCOMPARE(store()->schedulers.size(), 1);
    QCOMPARE(store()->schedulers.first().time, QTime(7, 30, 0));
    QCOMPARE(store()->audioSettings.globalAudioBufferDuration, 0.05);
    QVERIFY(store()->audioSettings.input1.sumLRToMono);
    QCOMPARE(store()->audioSettings.streamingChannelMode, 0);
    QVERIFY(store()->vst3FxSettings.bypassAll);
}

void SettingsManagerFilesTest::currentAndNewerVersionsRunNoStep_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<int>("version");
    QTest::newRow("version 6") << "version6.ini" << 6;
    QTest::newRow("version 7") << "version7.ini" << 7;
}

void SettingsManagerFilesTest::currentAndNewerVersionsRunNoStep()
{
    QFETCH(QString, fixture);
    QFETCH(int, version);
    QVERIFY(openFixture(fixture));
    RavixTest::LogCapture log;
    QCOMPARE(store()->loadFromFile(), SM::Success);
    QVERIFY(!log.contains(QStringLiteral("Upgrading settings")));
    QVERIFY(log.contains(QStringLiteral("Settings loaded from:")));
    // The step 3 to 4 would have forced 0.05.
    QCOMPARE(store()->audioSettings.globalAudioBufferDuration, 0.2);
    QSettings file(iniPath(), QSettings::IniFormat);
    QCOMPARE(file.value("settingsVersion").toInt(), version);
    // Before, a save stamped a newer file down to version 6, and the newer program then ran
    // its upgrade steps again over what it had converted already.
    QCOMPARE(store()->saveToFile(), SM::Success);
    file.sync();
    QCOMPARE(file.value("settingsVersion").toInt(), version);
}

void SettingsManagerFilesTest::upgradeStepConvertsItsKeys_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<int>("fromVersion");
    QTest::addColumn<QVariantMap>("expected"); // an invalid value: the key must be absent

    const QVariant absent;
    QTest::newRow("1 to 2: routing from the two flags")
        << "step1to2.ini" << 1
        << QVariantMap{{"Equalizer/isEnabled", true},
                       {"Equalizer/routing", "in 1+2,out s+r"},
                       {"Compressor/isEnabled", true},
                       {"Compressor/routing", "in 1+2,out r"},
                       {"Limiter/isEnabled", absent},
                       {"Limiter/routing", absent},
                       {"Equalizer/isEnabledForStreaming", absent},
                       {"Limiter/isEnabledForRecording", absent}};
    QTest::newRow("2 to 3: seconds dropped")
        << "step2to3.ini" << 2
        << QVariantMap{{"Scheduler/size", 2},
                       {"Scheduler/1/time", QTime(7, 30, 0)},
                       {"Scheduler/1/name", "Morning show"},
                       {"Scheduler/2/time", QTime()}};
    QTest::newRow("2 to 3: empty array when there was none")
        << "step2to3-no-scheduler.ini" << 2 << QVariantMap{{"Scheduler/size", 0}};
    QTest::newRow("3 to 4: buffer duration forced")
        << "step3to4.ini" << 3 << QVariantMap{{"AudioSettings/globalAudioBufferDuration", 0.05}};
    QTest::newRow("4 to 5: mode 0 becomes indexes and a sum flag")
        << "step4to5.ini" << 4
        << QVariantMap{{"AudioSettings/input1SumLRToMono", true},
                       {"AudioSettings/input2SumLRToMono", absent},
                       {"AudioSettings/input1ChannelModeIndex", absent},
                       {"AudioSettings/input2ChannelModeIndex", absent},
                       {"AudioSettings/streamingChannelMode", 0},
                       {"AudioSettings/recordingChannelMode", 0}};
    QTest::newRow("4 to 5: mode 1 only removes the key")
        << "step4to5-mode1.ini" << 4
        << QVariantMap{{"AudioSettings/input1ChannelModeIndex", absent},
                       {"AudioSettings/input1SumLRToMono", absent},
                       {"AudioSettings/streamingChannelMode", absent},
                       {"AudioSettings/recordingChannelMode", absent}};
    QTest::newRow("5 to 6: disabled rack becomes bypassed")
        << "step5to6.ini" << 5 << QVariantMap{{"Vst3Fx/bypassAll", true}, {"Vst3Fx/isEnabled", absent}};
}

void SettingsManagerFilesTest::upgradeStepConvertsItsKeys()
{
    QFETCH(QString, fixture);
    QFETCH(int, fromVersion);
    QFETCH(QVariantMap, expected);

    QVERIFY(openFixture(fixture));
    QCOMPARE(store()->upgradeSettings(fromVersion, fromVersion + 1), SM::Success);
    // Another QSettings on the same file in this process sees the store's pending changes;
    // sync puts them on disk first, so this reads the file itself.
    QSettings file(iniPath(), QSettings::IniFormat);
    file.sync();
    QCOMPARE(file.value("settingsVersion").toInt(), fromVersion + 1);
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        compareKey(file, it.key(), it.value());
    }
}

void SettingsManagerFilesTest::loaderRules_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<LoadCheck>("check");

    QTest::newRow("entry without plug-in path dropped, missing slot id made")
        << "loader-plugins.ini" << LoadCheck([](const QString& path, const RavixTest::LogCapture&) {
               const auto& plugins = store()->vst3FxSettings.plugins;
               QCOMPARE(plugins.size(), 1);
               QCOMPARE(plugins.first().pluginPath, QStringLiteral("/plugins/Kept.vst3"));
               const QString slotId = plugins.first().slotId;
               QVERIFY2(kUuidPattern.match(slotId).hasMatch(), qPrintable(slotId));
               QCOMPARE(store()->saveToFile(), SM::Success);
               QSettings file(path, QSettings::IniFormat);
               QCOMPARE(file.value("Vst3Fx/plugins/1/slotId").toString(), slotId);
               QCOMPARE(file.value("Vst3Fx/plugins/size").toInt(), 1);
           });
    // Before, the second slot of an id was restored from the first one's state file.
    QTest::newRow("repeated slot id made new, in any case")
        << "loader-plugins-same-id.ini" << LoadCheck([](const QString& path, const RavixTest::LogCapture&) {
               const auto& plugins = store()->vst3FxSettings.plugins;
               QCOMPARE(plugins.size(), 4);
               QCOMPARE(plugins.at(0).slotId, QStringLiteral("11111111-2222-3333-4444-555555555555"));
               QCOMPARE(plugins.at(2).slotId, QStringLiteral("AAAAAAAA-2222-3333-4444-555555555555"));
               for (int index : {1, 3}) {
                   const QString slotId = plugins.at(index).slotId;
                   QVERIFY2(kUuidPattern.match(slotId).hasMatch(), qPrintable(slotId));
                   QVERIFY(slotId.compare(plugins.at(index - 1).slotId, Qt::CaseInsensitive) != 0);
               }
               QSettings file(path, QSettings::IniFormat);
               file.sync();
               QCOMPARE(file.value("Vst3Fx/plugins/2/slotId").toString(), plugins.at(1).slotId);
               QCOMPARE(file.value("Vst3Fx/plugins/4/slotId").toString(), plugins.at(3).slotId);
           });
    QTest::newRow("legacy single plug-in moves into the rack")
        << "loader-legacy-plugin.ini" << LoadCheck([](const QString& path, const RavixTest::LogCapture& log) {
               const auto& plugins = store()->vst3FxSettings.plugins;
               QCOMPARE(plugins.size(), 1);
               QCOMPARE(plugins.first().pluginPath, QStringLiteral("/plugins/Legacy.vst3"));
               QCOMPARE(plugins.first().pluginClassUid, QStringLiteral("FEDCBA9876543210FEDCBA9876543210"));
               QVERIFY(kUuidPattern.match(plugins.first().slotId).hasMatch());
               QVERIFY(plugins.first().isEnabled);
               QVERIFY(log.contains(
                   QStringLiteral("VST3: Migrated legacy single plugin into the rack: \"/plugins/Legacy.vst3\"")));
               QSettings file(path, QSettings::IniFormat);
               file.sync();
               QVERIFY(!file.contains("Vst3Fx/pluginPath"));
               QVERIFY(!file.contains("Vst3Fx/pluginClassUid"));
           });
    QTest::newRow("twelve bands set the ten from the first ten")
        << "loader-bands-twelve.ini" << LoadCheck([](const QString&, const RavixTest::LogCapture&) {
               QCOMPARE(store()->equalizerSettings.bands,
                        (QList<double>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
           });
    QTest::newRow("three bands change only the first three")
        << "loader-bands-three.ini" << LoadCheck([](const QString&, const RavixTest::LogCapture&) {
               QCOMPARE(store()->equalizerSettings.bands, (QList<double>{1.5, -2, 3, 0, 0, 0, 0, 0, 0, 0}));
           });
    QTest::newRow("[ASIO] input name turns the switch on")
        << "loader-asio.ini" << LoadCheck([](const QString&, const RavixTest::LogCapture&) {
               QVERIFY(store()->audioSettings.enableASIO);
               QVERIFY(!store()->audioSettings.enableDirectSound);
           });
    QTest::newRow("[DirectSound] device name turns its switch on")
        << "loader-directsound.ini" << LoadCheck([](const QString&, const RavixTest::LogCapture&) {
               QVERIFY(store()->audioSettings.enableDirectSound);
               QVERIFY(!store()->audioSettings.enableASIO);
           });
    QTest::newRow("unknown MIDI command changes nothing")
        << "loader-midi-unknown.ini" << LoadCheck([](const QString&, const RavixTest::LogCapture&) {
               const auto& commands = store()->midiControlSettings.MIDICommands;
               QCOMPARE(commands.size(), 32);
               for (const auto& command : commands) {
                   QVERIFY(!command.isEnabled);
                   QCOMPARE(int(command.messageType), 0);
               }
           });
    QTest::newRow("no MIDI commands keeps the 32 defaults")
        << "loader-midi-missing.ini" << LoadCheck([](const QString&, const RavixTest::LogCapture&) {
               QCOMPARE(store()->midiControlSettings.deviceName, QStringLiteral("Pad"));
               const auto& commands = store()->midiControlSettings.MIDICommands;
               QCOMPARE(commands.size(), 32);
               QCOMPARE(commands.first().commandName, QString(MIDICmd::ConnectAllStations));
               QCOMPARE(commands.last().commandName, QString(MIDICmd::AudioPlayerCrossfader));
               QCOMPARE(int(commands.at(6).messageNumber), 7);
           });
    QTest::newRow("empty scheduler array gets the defaults at every load")
        << "loader-scheduler-empty.ini" << LoadCheck([](const QString&, const RavixTest::LogCapture&) {
               for (int load = 0; load < 2; ++load) {
                   const auto& schedulers = store()->schedulers;
                   QCOMPARE(schedulers.size(), 2);
                   QCOMPARE(schedulers.at(0).name, QStringLiteral("Scheduler #1"));
                   QCOMPARE(schedulers.at(1).name, QStringLiteral("Scheduler #2"));
                   QCOMPARE(schedulers.at(0).streamerList,
                            (QStringList{QStringLiteral("Morning"), QStringLiteral("Evening")}));
                   QCOMPARE(store()->loadFromFile(), SM::Success);
               }
           });
    QTest::newRow("missing player arrays emptied, protocol folder from documents")
        << "loader-player-missing.ini" << LoadCheck([](const QString&, const RavixTest::LogCapture&) {
               QVERIFY(store()->playerSettings.dockState.isEmpty());
               QVERIFY(store()->playerSettings.windowGeometry.isEmpty());
               QVERIFY(store()->playerSettings.showListHeaderState.isEmpty());
               QCOMPARE(store()->playerSettings.crossfadeDuration, 4.0);
               QCOMPARE(store()->songProtocolSettings.folder, store()->getDocumentsFolder());
               QVERIFY(store()->songProtocolSettings.writeProtocolFile);
           });
    QTest::newRow("non-numbers read 0, false texts read false")
        << "loader-conversions.ini" << LoadCheck([](const QString&, const RavixTest::LogCapture&) {
               QCOMPARE(store()->servers.size(), 1);
               QCOMPARE(store()->servers.first().port, 0u);
               QCOMPARE(store()->mixerSettings.input1Gain, 0.0);
               QVERIFY(!store()->mixerSettings.input1Muted);
               QVERIFY(!store()->mixerSettings.input2Muted);
               QVERIFY(!store()->mixerSettings.playerMuted);
               QVERIFY(store()->mixerSettings.monitorMuted);
           });
}

void SettingsManagerFilesTest::loaderRules()
{
    QFETCH(QString, fixture);
    QFETCH(LoadCheck, check);

    // What the file leaves out must not survive from the records in memory.
    store()->playerSettings.dockState = "dock";
    store()->playerSettings.windowGeometry = "geometry";
    store()->playerSettings.showListHeaderState = "header";
    store()->songProtocolSettings.folder = QStringLiteral("/elsewhere/");
    store()->mixerSettings.input1Gain = 3.0;
    store()->mixerSettings.input1Muted = true;
    store()->mixerSettings.input2Muted = true;
    store()->mixerSettings.playerMuted = true;

    QVERIFY(openFixture(fixture));
    RavixTest::LogCapture log;
    QCOMPARE(store()->loadFromFile(), SM::Success);
    check(iniPath(), log);
}

void SettingsManagerFilesTest::shrunkRackLeavesStaleEntriesThatLoadingIgnores()
{
    QCOMPARE(store()->init(iniPath()), SM::Success);
    for (int index = 1; index <= 3; ++index) {
        SM::Vst3PluginSlot slot;
        slot.slotId = SM::generateSlotId();
        slot.pluginPath = QStringLiteral("/plugins/P%1.vst3").arg(index);
        store()->vst3FxSettings.plugins.append(slot);
    }
    QCOMPARE(store()->saveToFile(), SM::Success);
    store()->vst3FxSettings.plugins.resize(1);
    QCOMPARE(store()->saveToFile(), SM::Success);

    QSettings file(iniPath(), QSettings::IniFormat);
    QCOMPARE(file.value("Vst3Fx/plugins/size").toInt(), 1);
    QCOMPARE(file.value("Vst3Fx/plugins/3/pluginPath").toString(), QStringLiteral("/plugins/P3.vst3"));

    QCOMPARE(store()->loadFromFile(), SM::Success);
    QCOMPARE(store()->vst3FxSettings.plugins.size(), 1);
    QCOMPARE(store()->vst3FxSettings.plugins.first().pluginPath, QStringLiteral("/plugins/P1.vst3"));
}

void SettingsManagerFilesTest::damagedArraySizeReadsOnlyTheEntriesTheFileHolds_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<LoadCheck>("check");

    // A size of two billion made the start loop that often and grow to gigabytes; this size
    // shows the same fault in a bounded run.
    QTest::newRow("stations of a current file")
        << QByteArray("[General]\nsettingsVersion=6\n\n"
                      "[StreamerWidget]\n1\\name=Morning\n2\\name=Evening\nsize=100000\n")
        << LoadCheck([](const QString&, const RavixTest::LogCapture& log) {
               const auto& stations = store()->stations;
               QCOMPARE(stations.size(), 2);
               QCOMPARE(stations.at(0).name, QStringLiteral("Morning"));
               QCOMPARE(stations.at(1).name, QStringLiteral("Evening"));
               QVERIFY(log.hasMessage(QtWarningMsg, QStringLiteral("Settings array StreamerWidget declares "
                                                                   "100000 entries but the file holds 2; reading 2")));
           });
    QTest::newRow("schedulers upgraded from version 2")
        << QByteArray("[General]\nsettingsVersion=2\n\n"
                      "[Scheduler]\n1\\name=Morning\n1\\time=07:30:45\n2\\name=Evening\n2\\time=19:00:10\n"
                      "size=100000\n")
        << LoadCheck([](const QString& path, const RavixTest::LogCapture& log) {
               const auto& schedulers = store()->schedulers;
               QCOMPARE(schedulers.size(), 2);
               QCOMPARE(schedulers.at(0).name, QStringLiteral("Morning"));
               QCOMPARE(schedulers.at(0).time, QTime(7, 30, 0));
               QCOMPARE(schedulers.at(1).time, QTime(19, 0, 0));
               QVERIFY(log.hasMessage(QtWarningMsg, QStringLiteral("Settings array Scheduler declares "
                                                                   "100000 entries but the file holds 2; reading 2")));
               QSettings file(path, QSettings::IniFormat);
               file.sync();
               QCOMPARE(file.value("Scheduler/size").toInt(), 2);
           });
    // Inside a group, and up to the highest entry: the one missing in between reads as default.
    QTest::newRow("soundboard pads with a gap")
        << QByteArray("[General]\nsettingsVersion=6\n\n"
                      "[Player]\nsoundboardPads\\1\\uid=11\nsoundboardPads\\3\\uid=33\nsoundboardPads\\size=100000\n")
        << LoadCheck([](const QString&, const RavixTest::LogCapture& log) {
               QCOMPARE(store()->playerSettings.soundboardPads, (QList<int>{11, 0, 33}));
               QVERIFY(log.hasMessage(QtWarningMsg, QStringLiteral("Settings array Player/soundboardPads declares "
                                                                   "100000 entries but the file holds 3; reading 3")));
           });
}

void SettingsManagerFilesTest::damagedArraySizeReadsOnlyTheEntriesTheFileHolds()
{
    QFETCH(QByteArray, content);
    QFETCH(LoadCheck, check);

    QVERIFY(RavixTest::writeFile(iniPath(), content));
    QCOMPARE(store()->init(iniPath()), SM::Success);
    RavixTest::LogCapture log;
    QCOMPARE(store()->loadFromFile(), SM::Success);
    check(iniPath(), log);
}

void SettingsManagerFilesTest::inlinePluginState_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<bool>("isMigrated");

    QTest::newRow("good blob becomes a state file") << "inline-state.ini" << true;
    QTest::newRow("wrong MD5 is removed without a file") << "inline-state-bad-md5.ini" << false;
}

void SettingsManagerFilesTest::inlinePluginState()
{
    QFETCH(QString, fixture);
    QFETCH(bool, isMigrated);

    QVERIFY(openFixture(fixture));
    RavixTest::LogCapture log;
    QCOMPARE(store()->loadFromFile(), SM::Success);

    const QString statePath = store()->getVst3StatesFolder()
        + QStringLiteral("Inline_EQ_00112233445566778899AABBCCDDEEFF_5f0c6a1e-2b7d-4c3e-9a8f-1b2c3d4e5f60.vststate");
    QCOMPARE(QFileInfo::exists(statePath), isMigrated);
    QCOMPARE(log.contains(QStringLiteral("VST3: Migrated inline plugin state to per-plugin file for: \"Inline EQ\"")),
             isMigrated);
    if (isMigrated) {
        QCOMPARE(store()->loadVst3PluginStateBySlotId(QStringLiteral("5f0c6a1e-2b7d-4c3e-9a8f-1b2c3d4e5f60")),
                 QByteArray("inline plugin state: gain=0.5; mix=1.0"));
    }
    QCOMPARE(store()->saveToFile(), SM::Success);
    QSettings file(iniPath(), QSettings::IniFormat);
    QVERIFY(!file.contains("Vst3Fx/pluginState"));
    QVERIFY(!file.contains("Vst3Fx/pluginIdentifier"));
}

void SettingsManagerFilesTest::unwritableStatesFolderKeepsInlineState()
{
    if (RavixTest::isRoot()) {
        QSKIP("root writes into any folder; the run as an unprivileged user covers this");
    }
    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("vst3_states")));
    QVERIFY(QFile::setPermissions(m_dir->filePath(QStringLiteral("vst3_states")),
                                  QFile::ReadOwner | QFile::ExeOwner));
    QVERIFY(openFixture(QStringLiteral("inline-state.ini")));
    QCOMPARE(store()->loadFromFile(), SM::Success);
    QVERIFY(QDir(m_dir->filePath(QStringLiteral("vst3_states"))).isEmpty());

    // Not written, not corrupt: the state waits in the file for a load that can write it.
    QCOMPARE(store()->saveToFile(), SM::Success);
    QSettings file(iniPath(), QSettings::IniFormat);
    QVERIFY(file.value("Vst3Fx/pluginState").toString().startsWith(QStringLiteral("AAAAJnja")));
    QCOMPARE(file.value("Vst3Fx/pluginIdentifier").toString(), QStringLiteral("Inline EQ"));
}

void SettingsManagerFilesTest::readOnlyFileFailsSaveAndKeepsRecords()
{
    if (RavixTest::isRoot()) {
        QSKIP("root writes any file; the run as an unprivileged user covers this");
    }
    QVERIFY(openFixture(QStringLiteral("version6.ini")));
    QCOMPARE(store()->loadFromFile(), SM::Success);
    const QByteArray before = [this] {
        QFile file(iniPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    QVERIFY(QFile::setPermissions(iniPath(), QFile::ReadOwner));

    store()->miscSettings.customWindowTitle = QStringLiteral("Changed in memory");
    QCOMPARE(store()->saveToFile(), SM::StatusAfterAccess);
    QVERIFY(store()->getLastErrorMessage().endsWith(
        QStringLiteral(": Saving settings failed. QSettings::status() returned 1")));
    QCOMPARE(store()->getLastErrorCode(), 1);
    QCOMPARE(store()->miscSettings.customWindowTitle, QStringLiteral("Changed in memory"));
    QCOMPARE(store()->audioSettings.globalAudioBufferDuration, 0.2);
    {
        QFile file(iniPath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), before);
    }

    // Once the file is writable again, the next save writes: a failed save used to make every
    // later one fail too.
    QVERIFY(QFile::setPermissions(iniPath(), QFile::ReadOwner | QFile::WriteOwner));
    QCOMPARE(store()->saveToFile(), SM::Success);
    QSettings file(iniPath(), QSettings::IniFormat);
    QCOMPARE(file.value("MiscSettings/customWindowTitle").toString(), QStringLiteral("Changed in memory"));
}

void SettingsManagerFilesTest::loaderWritesWhatItChangedBeforeItReturns_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<bool>("hasState");
    QTest::newRow("old single plug-in keys") << "loader-legacy-plugin.ini" << false;
    QTest::newRow("rack entry without a slot id") << "loader-plugins.ini" << false;
    QTest::newRow("old single plug-in with inline state") << "" << true;
}

void SettingsManagerFilesTest::loaderWritesWhatItChangedBeforeItReturns()
{
    QFETCH(QString, fixture);
    QFETCH(bool, hasState);
    if (fixture.isEmpty()) {
        // The inline state of the rack fixture, on a file that still has the single plug-in.
        QVERIFY(copyFixture(QStringLiteral("inline-state.ini"), iniPath()));
        const QByteArray inlineFile = RavixTest::readFile(iniPath());
        const qsizetype stateStart = inlineFile.indexOf("pluginState=");
        QFile file(iniPath());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("[General]\nsettingsVersion=6\n\n[Vst3Fx]\npluginPath=/plugins/Inline.vst3\n"
                   "pluginClassUid=00112233445566778899AABBCCDDEEFF\npluginIdentifier=Inline EQ\n");
        file.write(inlineFile.mid(stateStart));
        file.close();
        QCOMPARE(store()->init(iniPath()), SM::Success);
    } else {
        QVERIFY(openFixture(fixture));
    }
    QCOMPARE(store()->loadFromFile(), SM::Success);
    const QList<SM::Vst3PluginSlot> loaded = store()->vst3FxSettings.plugins;
    QVERIFY(!loaded.isEmpty());

    // A second start: a store that reads the same file, no save in between. Before, the old
    // keys were gone from the file but the rack never reached it: the plug-in was lost.
    resetStore();
    QCOMPARE(store()->init(iniPath()), SM::Success);
    QCOMPARE(store()->loadFromFile(), SM::Success);
    const QList<SM::Vst3PluginSlot> reloaded = store()->vst3FxSettings.plugins;
    QCOMPARE(reloaded.size(), loaded.size());
    const QByteArray onDisk = RavixTest::readFile(iniPath());
    for (qsizetype index = 0; index < loaded.size(); ++index) {
        QCOMPARE(reloaded.at(index).slotId, loaded.at(index).slotId);
        QCOMPARE(reloaded.at(index).pluginPath, loaded.at(index).pluginPath);
        QCOMPARE(reloaded.at(index).pluginClassUid, loaded.at(index).pluginClassUid);
        QVERIFY2(onDisk.contains(loaded.at(index).slotId.toLatin1()), onDisk.constData());
    }
    QVERIFY(!onDisk.contains("\npluginPath="));
    if (hasState) {
        QVERIFY(!store()->loadVst3PluginStateBySlotId(reloaded.first().slotId).isEmpty());
        QVERIFY(!onDisk.contains("pluginState="));
    }
}

void SettingsManagerFilesTest::emptyFileIsTakenForAMissingOne()
{
    // What a first save that could not write left behind; read as a version-1 file it gave
    // an empty configuration.
    QVERIFY(QFile(iniPath()).open(QIODevice::WriteOnly));
    QCOMPARE(store()->init(iniPath()), SM::Success);
    RavixTest::LogCapture log;
    QCOMPARE(store()->loadFromFile(), SM::Success);
    QVERIFY2(log.hasMessage(QtWarningMsg, QStringLiteral("Settings file \"%1\" is empty; writing the default "
                                                         "configuration")
                                              .arg(iniPath())),
             qPrintable(log.messages().join(QLatin1Char('\n'))));
    QVERIFY(!log.contains(QStringLiteral("Upgrading settings")));
    QCOMPARE(store()->stations.size(), 1);
    QCOMPARE(store()->encoders.size(), 6);
    QVERIFY(RavixTest::readFile(iniPath()).contains("Station #1"));
}

void SettingsManagerFilesTest::brokenLineIsReportedOnceAndLaterSavesSucceed()
{
    {
        QFile file(iniPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[General\nsettingsVersion=6\n[MiscSettings]\ncustomWindowTitle=Studio B\n");
    }
    {
        // A settings lock that leaves the mixer open.
        QSettings lock(m_dir->filePath(QStringLiteral("RAVIX.pwd")), QSettings::IniFormat);
        lock.setValue("Password/hash", QStringLiteral("00ff"));
        lock.setValue("Protection/mixer", false);
    }
    QCOMPARE(store()->init(iniPath()), SM::StatusAfterOpen);
    QCOMPARE(store()->loadFromFile(), SM::StatusAfterAccess);
    QCOMPARE(store()->getLastErrorMessage(),
             QStringLiteral("SettingsManager::loadFromFile: Loading settings failed. QSettings::status() returned %1")
                 .arg(int(QSettings::FormatError)));
    QCOMPARE(store()->miscSettings.customWindowTitle, QStringLiteral("Studio B"));
    // Before, the flags were skipped after a parse error: the lock protected everything.
    QVERIFY(!store()->protectionFlags.at(SM::MixerProtection));
    QVERIFY(store()->protectionFlags.at(SM::SettingsWindowProtection));

    // Before, the parse status of the old file stuck to every later save.
    store()->miscSettings.customWindowTitle = QStringLiteral("Studio C");
    QCOMPARE(store()->saveToFile(), SM::Success);
    QCOMPARE(store()->saveToFile(), SM::Success);
    const QSettings written(iniPath(), QSettings::IniFormat);
    QCOMPARE(written.status(), QSettings::NoError);
    QCOMPARE(written.value("MiscSettings/customWindowTitle").toString(), QStringLiteral("Studio C"));
}

void SettingsManagerFilesTest::unreadableFileIsCopiedBeforeAnythingWrites_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("hasUsableSettings");
    QByteArray randomBytes(4096, Qt::Uninitialized);
    QRandomGenerator generator(48);
    generator.fillRange(reinterpret_cast<quint32*>(randomBytes.data()), randomBytes.size() / 4);
    QTest::newRow("format error") << QByteArray("[General\nsettingsVersion=6\n[MiscSettings]\ncustomWindowTitle=Studio B\n")
                                  << true;
    // Before, QSettings took the lines after the open quote into the name without an error,
    // and the next save lost the server and everything below it in the file.
    QTest::newRow("quote left open") << QByteArray("[General]\nsettingsVersion=6\n[MiscSettings]\n"
                                                   "customWindowTitle=Studio B\n[StreamerServer]\n"
                                                   "1\\name=Radio \"Nord\n1\\password=pw\nsize=1\n"
                                                   "[StreamerWidget]\n1\\name=Morning\nsize=1\n")
                                     << true;
    // Before, each Latin-1 byte read as U+FFFD and the next save wrote that over the password.
    QTest::newRow("Latin-1 text") << QByteArray("[General]\nsettingsVersion=6\n[MiscSettings]\n"
                                                "customWindowTitle=Studio B\n[NotificationSettings]\n"
                                                "mailPassword=gr\xfcn\n")
                                  << true;
    QTest::newRow("random bytes") << randomBytes << false;
    QTest::newRow("no setting RAVIX knows") << QByteArray("[Notes]\ntext=hello\n") << false;
}

void SettingsManagerFilesTest::unreadableFileIsCopiedBeforeAnythingWrites()
{
    // Before, random bytes were "successfully upgraded" and overwritten, with no copy kept.
    QFETCH(QByteArray, content);
    QFETCH(bool, hasUsableSettings);
    {
        QFile file(iniPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    store()->init(iniPath());
    RavixTest::LogCapture log;
    store()->loadFromFile();

    QCOMPARE(unreadableCopies().size(), 1);
    const QString copyPath = m_dir->filePath(unreadableCopies().first());
    QVERIFY2(QRegularExpression(QStringLiteral("/RAVIX\\.ini\\.unreadable-\\d{8}-\\d{6}$")).match(copyPath).hasMatch(),
             qPrintable(copyPath));
    QCOMPARE(RavixTest::readFile(copyPath), content);
    QCOMPARE(modeOf(copyPath), 0600u);
    const SM::UnreadableFile unreadable = store()->getUnreadableFile();
    QVERIFY(unreadable.isUnreadable);
    QCOMPARE(unreadable.copyPath, copyPath);
    QCOMPARE(unreadable.hasUsableSettings, hasUsableSettings);
    QVERIFY(log.anyContains(QStringLiteral("a copy of it was kept at")));
    if (hasUsableSettings) {
        QCOMPARE(store()->miscSettings.customWindowTitle, QStringLiteral("Studio B"));
        return;
    }
    // Nothing of it is upgraded or read: the file now holds the defaults alone.
    QVERIFY(!log.contains(QStringLiteral("Upgrading settings")));
    QCOMPARE(store()->stations.size(), 1);
    QCOMPARE(store()->encoders.size(), 6);
    const QSettings written(iniPath(), QSettings::IniFormat);
    QCOMPARE(written.status(), QSettings::NoError);
    QCOMPARE(written.value("settingsVersion").toInt(), 6);
    QVERIFY(!written.childGroups().contains(QStringLiteral("Notes")));

    // The next start reads the defaults without a second copy.
    store()->init(iniPath());
    QCOMPARE(store()->loadFromFile(), SM::Success);
    QVERIFY(!store()->getUnreadableFile().isUnreadable);
    QCOMPARE(unreadableCopies().size(), 1);
}

void SettingsManagerFilesTest::unreadableFileWithoutRoomForACopyIsLeftAlone()
{
    if (RavixTest::isRoot()) {
        QSKIP("root writes into any folder; the run as an unprivileged user covers this");
    }
    const QByteArray content("[Notes]\ntext=hello\n");
    {
        QFile file(iniPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    QVERIFY(QFile::setPermissions(m_dir->path(), QFile::ReadOwner | QFile::ExeOwner));
    // A folder without room for a copy has no room for a save either: the store lets go of
    // the file at once, before the loader could read it.
    QCOMPARE(store()->init(iniPath()), SM::FileUnusable);
    QCOMPARE(store()->loadFromFile(), SM::NotInitialized);
    // Nothing writes over the only copy of the file afterwards.
    QCOMPARE(store()->saveToFile(), SM::NotInitialized);
    QCOMPARE(RavixTest::readFile(iniPath()), content);
    QVERIFY(unreadableCopies().isEmpty());
}

RAVIX_TEST_MAIN(SettingsManagerFilesTest)
#include "SettingsManagerFilesTest.moc"
