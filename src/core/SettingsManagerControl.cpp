// The groups around the audio path: "SongUpdateSettings", "SongProtocolSettings",
// "NetworkControlSettings", "RavixLinkSettings", "NotificationSettings", "SecuritySettings"
// and "MiscSettings". The MIDI group lives with the MIDI commands.

#include "core/SettingsManager.h"

#include <QDebug>
#include <QSettings>
#include <QVariant>

#include "core/SettingsManagerKeys.h"

using namespace SettingsKeys;

namespace {

// A level outside Fatal..Debug would let the log filter drop even fatal lines, or pass a
// number the log does not know; a missing key keeps the level in memory.
void readLogLevel(const QSettings& file, int& level)
{
    // Looked up in whatever group the caller has open, so this must run between the beginGroup and
    // endGroup of MiscSettings. With no default given, value() returns an invalid QVariant for a
    // missing key, which tells it apart from a key that holds nonsense.
    const QVariant stored = file.value("logLevel");
    if (!stored.isValid()) {
        return;
    }
    bool isNumber = false;
    // toInt returns 0 for text it cannot parse, and 0 is Fatal, a level inside the range. Without
    // isNumber, logLevel=abc would quietly become Fatal; with it, the entry falls through to the
    // warning, as -1 and 5 do.
    const int value = stored.toInt(&isNumber);
    if (isNumber && value >= static_cast<int>(LogLevel::Fatal) && value <= static_cast<int>(LogLevel::Debug)) {
        level = value;
        return;
    }
    // The bounds and the Info level are spelled out in this text, so a change to LogLevel has to
    // be carried over by hand. A hand-written 1, 2 reads as a list, fails toInt and shows here as
    // empty text.
    qWarning() << "Log level" << stored.toString() << "in the settings file is not between 0 and 4; using 3 (Info)";
    // Unlike a missing key, a bad one overrides the level in memory. The file keeps the bad entry
    // until a save replaces it.
    level = static_cast<int>(LogLevel::Info);
}

} // namespace

// The type of the record picks the overload. writeRecords calls it for the real file and, through
// holdsKnownSetting, for a scratch file whose group names decide whether a file on disk is
// recognised as settings. Renaming the group therefore changes that test too, besides cutting off
// values stored under the old name.
void SettingsManager::writeGroup(QSettings& file, const SongUpdateSettings& songUpdate) const
{
    file.beginGroup("SongUpdateSettings");
    // The six updateFrom switches are stored independently, and the details of a source are
    // written even when it is off, so switching a source off and saving does not lose its path or
    // format.
    write(file, "updateFromTextFile", songUpdate.updateFromTextFile);
    write(file, "songFileReadMode", songUpdate.songFileReadMode);
    write(file, "songFileOutputFormat", songUpdate.songFileOutputFormat);
    write(file, "textFilePath", songUpdate.textFilePath);
    write(file, "updateFromWindowTitle", songUpdate.updateFromWindowTitle);
    write(file, "windowTitleAppName", songUpdate.windowTitleAppName);
    write(file, "windowTitleRemoveText", songUpdate.windowTitleRemoveText);
    write(file, "updateFromApplication", songUpdate.updateFromApplication);
    write(file, "applicationName", songUpdate.applicationName);
    write(file, "applicationOutputFormat", songUpdate.applicationOutputFormat);
    write(file, "updateFromRavixPlayer", songUpdate.updateFromRavixPlayer);
    write(file, "ravixPlayerOutputFormat", songUpdate.ravixPlayerOutputFormat);
    write(file, "updateFromURL", songUpdate.updateFromURL);
    write(file, "URL", songUpdate.URL);
    write(file, "updateInterval", songUpdate.updateInterval);
    write(file, "updateFromNetwork", songUpdate.updateFromNetwork);
    // The open group sets this apart from the port in NetworkControlSettings: the full keys are
    // SongUpdateSettings/port and NetworkControlSettings/port, so the two can differ.
    write(file, "port", songUpdate.port);
    write(file, "protocol", songUpdate.protocol);
    write(file, "networkInputFormat", songUpdate.networkInputFormat);
    write(file, "networkOutputFormat", songUpdate.networkOutputFormat);
    write(file, "songPrefix", songUpdate.songPrefix);
    write(file, "songSuffix", songUpdate.songSuffix);
    write(file, "updateDelay", songUpdate.updateDelay);
    write(file, "forceUTF8", songUpdate.forceUTF8);
    file.endGroup();
}

// Returns a new record and leaves the fallback unchanged. loadFromFile passes in the record it
// holds and assigns the result back, so the second argument both picks the overload and supplies
// the starting values.
SettingsManager::SongUpdateSettings SettingsManager::readGroup(QSettings& file,
                                                               const SongUpdateSettings& fallback) const
{
    // Because this starts from a copy, a field without a read line below comes back as it was in
    // memory, with no warning. A new field needs a line here and one in writeGroup under the same
    // key, or its value is lost at the next start.
    SongUpdateSettings songUpdate = fallback;
    file.beginGroup("SongUpdateSettings");
    read(file, "updateFromTextFile", songUpdate.updateFromTextFile);
    read(file, "songFileReadMode", songUpdate.songFileReadMode);
    read(file, "songFileOutputFormat", songUpdate.songFileOutputFormat);
    read(file, "textFilePath", songUpdate.textFilePath);
    read(file, "updateFromWindowTitle", songUpdate.updateFromWindowTitle);
    read(file, "windowTitleAppName", songUpdate.windowTitleAppName);
    read(file, "windowTitleRemoveText", songUpdate.windowTitleRemoveText);
    read(file, "updateFromApplication", songUpdate.updateFromApplication);
    read(file, "applicationName", songUpdate.applicationName);
    read(file, "applicationOutputFormat", songUpdate.applicationOutputFormat);
    read(file, "updateFromRavixPlayer", songUpdate.updateFromRavixPlayer);
    read(file, "ravixPlayerOutputFormat", songUpdate.ravixPlayerOutputFormat);
    read(file, "updateFromURL", songUpdate.updateFromURL);
    read(file, "URL", songUpdate.URL);
    read(file, "updateInterval", songUpdate.updateInterval);
    read(file, "updateFromNetwork", songUpdate.updateFromNetwork);
    read(file, "port", songUpdate.port);
    read(file, "protocol", songUpdate.protocol);
    read(file, "networkInputFormat", songUpdate.networkInputFormat);
    read(file, "networkOutputFormat", songUpdate.networkOutputFormat);
    read(file, "songPrefix", songUpdate.songPrefix);
    read(file, "songSuffix", songUpdate.songSuffix);
    read(file, "updateDelay", songUpdate.updateDelay);
    read(file, "forceUTF8", songUpdate.forceUTF8);
    file.endGroup();
    return songUpdate;
}

void SettingsManager::writeGroup(QSettings& file, const SongProtocolSettings& songProtocol) const
{
    file.beginGroup("SongProtocolSettings");
    write(file, "writeProtocolFile", songProtocol.writeProtocolFile);
    write(file, "folder", songProtocol.folder);
    write(file, "fileName", songProtocol.fileName);
    write(file, "songFormat", songProtocol.songFormat);
    write(file, "delimiter", songProtocol.delimiter);
    file.endGroup();
}

// loadFromFile calls setDefaultSettings only when it writes a new default file. For an existing
// file without the folder key the fallback may hold no folder, so getDocumentsFolder supplies one
// here. That call happens with the settings mutex held and so must not lock it again.
SettingsManager::SongProtocolSettings SettingsManager::readGroup(QSettings& file,
                                                                 const SongProtocolSettings& fallback) const
{
    SongProtocolSettings songProtocol = fallback;
    file.beginGroup("SongProtocolSettings");
    read(file, "writeProtocolFile", songProtocol.writeProtocolFile);
    // Never an empty folder: without the key the protocol goes to the documents folder.
    readWithDefault(file, "folder", songProtocol.folder, getDocumentsFolder());
    read(file, "fileName", songProtocol.fileName);
    read(file, "songFormat", songProtocol.songFormat);
    read(file, "delimiter", songProtocol.delimiter);
    file.endGroup();
    return songProtocol;
}

void SettingsManager::writeGroup(QSettings& file, const NetworkControlSettings& networkControl) const
{
    file.beginGroup("NetworkControlSettings");
    write(file, "allowFrom", networkControl.allowFrom);
    write(file, "port", networkControl.port);
    // One text, however many senders it names. QSettings puts quotes around a text with a comma,
    // so a saved list comes back as one string; the list case in readGroup is there for
    // hand-edited files.
    write(file, "allowedSenders", networkControl.allowedSenders);
    file.endGroup();
}

SettingsManager::NetworkControlSettings SettingsManager::readGroup(QSettings& file,
                                                                   const NetworkControlSettings& fallback) const
{
    NetworkControlSettings networkControl = fallback;
    file.beginGroup("NetworkControlSettings");
    read(file, "allowFrom", networkControl.allowFrom);
    read(file, "port", networkControl.port);
    // Written by hand without quotes, "a, b" reads as a list, whose conversion to text is
    // empty: every sender would pass.
    const QVariant senders = file.value("allowedSenders", networkControl.allowedSenders);
    // A hand-written a,b arrives as a list of two and is joined to the text "a, b", so both
    // senders survive. A quoted entry is already text and takes the other branch, as does a
    // missing key, for which value() hands back the record's own text.
    networkControl.allowedSenders = senders.typeId() == QMetaType::QStringList
                                        ? senders.toStringList().join(QStringLiteral(", "))
                                        : senders.toString();
    file.endGroup();
    return networkControl;
}

void SettingsManager::writeGroup(QSettings& file, const RavixLinkSettings& ravixLink) const
{
    file.beginGroup("RavixLinkSettings");
    write(file, "serverEnabled", ravixLink.serverEnabled);
    write(file, "listenPort", ravixLink.listenPort);
    // A password, so the order in saveToFileInternal matters: it calls prepareOwnerOnlyFile before
    // writeRecords reaches this line. mailPassword in NotificationSettings depends on the same
    // order.
    write(file, "serverPassword", ravixLink.serverPassword);
    file.endGroup();
}

SettingsManager::RavixLinkSettings SettingsManager::readGroup(QSettings& file,
                                                              const RavixLinkSettings& fallback) const
{
    RavixLinkSettings ravixLink = fallback;
    file.beginGroup("RavixLinkSettings");
    read(file, "serverEnabled", ravixLink.serverEnabled);
    read(file, "listenPort", ravixLink.listenPort);
    read(file, "serverPassword", ravixLink.serverPassword);
    file.endGroup();
    return ravixLink;
}

// Eight events, from connected to signal detected, have three keys each: a sendMailWhen switch, an
// openURLWhen switch and a URL. Subject, body and HTTP method are held once for all of them. A new
// event needs its three lines here and the same three in readGroup.
void SettingsManager::writeGroup(QSettings& file, const NotificationSettings& notification) const
{
    file.beginGroup("NotificationSettings");
    write(file, "mailServer", notification.mailServer);
    write(file, "mailPort", notification.mailPort);
    write(file, "useTLS", notification.useTLS);
    write(file, "mailUser", notification.mailUser);
    write(file, "mailPassword", notification.mailPassword);
    write(file, "mailSender", notification.mailSender);
    write(file, "mailRecipient", notification.mailRecipient);
    write(file, "sendMailWhenConnected", notification.sendMailWhenConnected);
    write(file, "sendMailWhenDisconnected", notification.sendMailWhenDisconnected);
    write(file, "sendMailWhenRecordingStarted", notification.sendMailWhenRecordingStarted);
    write(file, "sendMailWhenRecordingStopped", notification.sendMailWhenRecordingStopped);
    write(file, "sendMailWhenRecordingFileSplit", notification.sendMailWhenRecordingFileSplit);
    write(file, "sendMailWhenSongUpdated", notification.sendMailWhenSongUpdated);
    write(file, "sendMailWhenSilenceDetected", notification.sendMailWhenSilenceDetected);
    write(file, "sendMailWhenSignalDetected", notification.sendMailWhenSignalDetected);
    write(file, "mailSubject", notification.mailSubject);
    // A body of several lines still takes one line in the file, because QSettings escapes line
    // breaks inside a value. isWrittenInFull depends on this when it compares key lines with keys:
    // a raw second line containing = would count as one key too many and make the save count as
    // failed.
    write(file, "mailBody", notification.mailBody);
    write(file, "httpMethod", notification.httpMethod);
    write(file, "openURLWhenConnected", notification.openURLWhenConnected);
    write(file, "openURLWhenDisconnected", notification.openURLWhenDisconnected);
    write(file, "openURLWhenRecordingStarted", notification.openURLWhenRecordingStarted);
    write(file, "openURLWhenRecordingStopped", notification.openURLWhenRecordingStopped);
    write(file, "openURLWhenRecordingFileSplit", notification.openURLWhenRecordingFileSplit);
    write(file, "openURLWhenSongUpdated", notification.openURLWhenSongUpdated);
    write(file, "openURLWhenSilenceDetected", notification.openURLWhenSilenceDetected);
    write(file, "openURLWhenSignalDetected", notification.openURLWhenSignalDetected);
    write(file, "connectedURL", notification.connectedURL);
    write(file, "disconnectedURL", notification.disconnectedURL);
    write(file, "recordingStartedURL", notification.recordingStartedURL);
    write(file, "recordingStoppedURL", notification.recordingStoppedURL);
    write(file, "recordingFileSplitURL", notification.recordingFileSplitURL);
    write(file, "songUpdatedURL", notification.songUpdatedURL);
    write(file, "silenceDetectedURL", notification.silenceDetectedURL);
    write(file, "signalDetectedURL", notification.signalDetectedURL);
    file.endGroup();
}

// loadFromFile checks the status after the groups are read, so this also runs on a file with a
// broken line, from which QSettings may have kept just some keys. The result can then mix values
// from the file with those of the fallback.
SettingsManager::NotificationSettings SettingsManager::readGroup(QSettings& file,
                                                                 const NotificationSettings& fallback) const
{
    NotificationSettings notification = fallback;
    file.beginGroup("NotificationSettings");
    read(file, "mailServer", notification.mailServer);
    read(file, "mailPort", notification.mailPort);
    read(file, "useTLS", notification.useTLS);
    read(file, "mailUser", notification.mailUser);
    read(file, "mailPassword", notification.mailPassword);
    read(file, "mailSender", notification.mailSender);
    read(file, "mailRecipient", notification.mailRecipient);
    read(file, "sendMailWhenConnected", notification.sendMailWhenConnected);
    read(file, "sendMailWhenDisconnected", notification.sendMailWhenDisconnected);
    read(file, "sendMailWhenRecordingStarted", notification.sendMailWhenRecordingStarted);
    read(file, "sendMailWhenRecordingStopped", notification.sendMailWhenRecordingStopped);
    read(file, "sendMailWhenRecordingFileSplit", notification.sendMailWhenRecordingFileSplit);
    read(file, "sendMailWhenSongUpdated", notification.sendMailWhenSongUpdated);
    read(file, "sendMailWhenSilenceDetected", notification.sendMailWhenSilenceDetected);
    read(file, "sendMailWhenSignalDetected", notification.sendMailWhenSignalDetected);
    read(file, "mailSubject", notification.mailSubject);
    read(file, "mailBody", notification.mailBody);
    read(file, "httpMethod", notification.httpMethod);
    read(file, "openURLWhenConnected", notification.openURLWhenConnected);
    read(file, "openURLWhenDisconnected", notification.openURLWhenDisconnected);
    read(file, "openURLWhenRecordingStarted", notification.openURLWhenRecordingStarted);
    read(file, "openURLWhenRecordingStopped", notification.openURLWhenRecordingStopped);
    read(file, "openURLWhenRecordingFileSplit", notification.openURLWhenRecordingFileSplit);
    read(file, "openURLWhenSongUpdated", notification.openURLWhenSongUpdated);
    read(file, "openURLWhenSilenceDetected", notification.openURLWhenSilenceDetected);
    read(file, "openURLWhenSignalDetected", notification.openURLWhenSignalDetected);
    read(file, "connectedURL", notification.connectedURL);
    read(file, "disconnectedURL", notification.disconnectedURL);
    read(file, "recordingStartedURL", notification.recordingStartedURL);
    read(file, "recordingStoppedURL", notification.recordingStoppedURL);
    read(file, "recordingFileSplitURL", notification.recordingFileSplitURL);
    read(file, "songUpdatedURL", notification.songUpdatedURL);
    read(file, "silenceDetectedURL", notification.silenceDetectedURL);
    read(file, "signalDetectedURL", notification.signalDetectedURL);
    file.endGroup();
    return notification;
}

void SettingsManager::writeGroup(QSettings& file, const SecuritySettings& security) const
{
    file.beginGroup("SecuritySettings");
    write(file, "caCertFile", security.caCertFile);
    write(file, "caCertFolder", security.caCertFolder);
    // The four certificate switches are saved as separate values. Turning this one on does not
    // alter the three narrower ones here, so turning it off again brings back the earlier choice.
    write(file, "ignoreAllSSLErrors", security.ignoreAllSSLErrors);
    write(file, "allowHostnameMismatch", security.allowHostnameMismatch);
    write(file, "allowSelfSignedCertificates", security.allowSelfSignedCertificates);
    write(file, "allowExpiredCertificates", security.allowExpiredCertificates);
    file.endGroup();
}

SettingsManager::SecuritySettings SettingsManager::readGroup(QSettings& file,
                                                             const SecuritySettings& fallback) const
{
    SecuritySettings security = fallback;
    file.beginGroup("SecuritySettings");
    read(file, "caCertFile", security.caCertFile);
    read(file, "caCertFolder", security.caCertFolder);
    read(file, "ignoreAllSSLErrors", security.ignoreAllSSLErrors);
    read(file, "allowHostnameMismatch", security.allowHostnameMismatch);
    read(file, "allowSelfSignedCertificates", security.allowSelfSignedCertificates);
    read(file, "allowExpiredCertificates", security.allowExpiredCertificates);
    file.endGroup();
    return security;
}

void SettingsManager::writeGroup(QSettings& file, const MiscSettings& misc) const
{
    file.beginGroup("MiscSettings");
    write(file, "checkForUpdates", misc.checkForUpdates);
    write(file, "stayOnTop", misc.stayOnTop);
    write(file, "rememberWindowGeometry", misc.rememberWindowGeometry);
    write(file, "minimizeToTray", misc.minimizeToTray);
    write(file, "confirmOnClose", misc.confirmOnClose);
    write(file, "windowGeometry", misc.windowGeometry);
    write(file, "customWindowTitle", misc.customWindowTitle);
    // Written without a range check; readLogLevel does the checking on the way in, where hand
    // edits arrive.
    write(file, "logLevel", misc.logLevel);
    write(file, "uiScalePercent", misc.uiScalePercent);
    // Only an address of the operator's own: a file without the key follows the build's
    // address, also when a later build brings another. The file is written over, so an
    // address cleared since the last save must go from it.
    if (misc.updateServerUrl.isEmpty()) {
        // Must stand inside the open group, since remove() works relative to it: the key meant is
        // MiscSettings/updateServerUrl. On a file without the key it does nothing.
        file.remove(QStringLiteral("updateServerUrl"));
    } else {
        write(file, "updateServerUrl", misc.updateServerUrl);
    }
    file.endGroup();
}

SettingsManager::MiscSettings SettingsManager::readGroup(QSettings& file, const MiscSettings& fallback) const
{
    MiscSettings misc = fallback;
    file.beginGroup("MiscSettings");
    read(file, "checkForUpdates", misc.checkForUpdates);
    read(file, "stayOnTop", misc.stayOnTop);
    read(file, "rememberWindowGeometry", misc.rememberWindowGeometry);
    read(file, "minimizeToTray", misc.minimizeToTray);
    read(file, "confirmOnClose", misc.confirmOnClose);
    read(file, "windowGeometry", misc.windowGeometry);
    read(file, "customWindowTitle", misc.customWindowTitle);
    // Has to come before endGroup. After it, readLogLevel would look for logLevel at the top of
    // the file, find nothing there and keep the level in memory without a warning.
    readLogLevel(file, misc.logLevel);
    read(file, "uiScalePercent", misc.uiScalePercent);
    // An absent key is an ordinary case, as writeGroup removes it for an empty address, and is no
    // sign of a damaged file.
    read(file, "updateServerUrl", misc.updateServerUrl);
    // The same QSettings object serves later saves, and groups nest, so a group left open would
    // become a prefix for what follows: settingsVersion would be written as
    // MiscSettings/settingsVersion. Each beginGroup in these methods needs its endGroup before the
    // return for this reason.
    file.endGroup();
    return misc;
}
