/*
 * Builds a folder holding a second, separate set of RAVIX files and reports each outcome in modal
 * dialogs. createInstanceDirectory drives the whole run: it asks for the folder, rejects the
 * program's own configuration folder, takes the target's instance lock, copies the settings and
 * then edits that copy, and goes on to the side files, the library and the launcher. Checks and
 * questions about the target come before the first copied file, and the settings copy must exist
 * before its keys are rewritten. The one piece of state kept between calls is the replaceable
 * folder prompt.
 */
#include "core/ui/InstanceDirectory.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLockFile>
#include <QMessageBox>
#include <QObject>
#include <QPushButton>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>

#include "core/InstallFolders.h"
#include "core/SettingsManager.h"
#include "core/LibraryDatabaseCopy.h"
#include "core/LibraryFiles.h"
#include "core/ui/Startup.h"
#include "core/Util.h"

namespace {

// These are the names the files get inside the new folder. The source paths come from
// SettingsManager, so a source file with a different name still ends up under the name given here.
// Only the launcher is also looked up by this name at its source.
const char kSettingsFileName[] = "RAVIX.ini";
const char kDevicesCacheFileName[] = "audio_devices.cache";
const char kStatesFolderName[] = "vst3_states";
const char kPasswordFileName[] = "RAVIX.pwd";
const char kAutosaveShowFileName[] = "autosave.ravixshow";
const char kLauncherFileName[] = "RAVIX Instance.sh";
const char kDesktopFileName[] = "RAVIX Instance.desktop";
const char kPathFileName[] = "ravix_path.txt";

constexpr QFile::Permissions kPrivateFile = QFile::ReadOwner | QFile::WriteOwner;
// Folders need the execute bit to be entered. The desktop entry file is given this mode too,
// because it has to be executable.
constexpr QFile::Permissions kPrivateFolder = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;

InstanceFolderPrompt& folderPrompt()
{
    // Built on the first call and returned by reference, so the setter can assign through the same
    // function that askForFolder reads from.
    static InstanceFolderPrompt prompt;
    return prompt;
}

QString askForFolder(QWidget* parent, const QString& title, const QString& startFolder)
{
    // An empty std::function tests false, which leads to the Qt dialog below. A prompt that is set
    // replaces that dialog entirely, and its answer is returned unchecked.
    if (folderPrompt()) {
        return folderPrompt()(parent, title, startFolder);
    }
    return QFileDialog::getExistingDirectory(parent, title, startFolder, QFileDialog::ShowDirsOnly);
}

// canonicalFilePath gives an empty text for a path that does not exist. Two such results would
// compare equal, so a caller must rule out the empty text before it takes equality to mean the
// same folder.
QString canonical(const QString& path)
{
    return path.isEmpty() ? QString() : QFileInfo(path).canonicalFilePath();
}

// The path with every link resolved, also for a path whose last parts do not exist yet.
QString resolvedPath(const QString& path)
{
    // Strips names off the end until something exists, collects them in rest, resolves the
    // existing part and joins the two again. If /a/link points to /b and /a/link/new/sub does not
    // exist yet, existing shrinks to /a/link, rest grows to new/sub, and the result is /b/new/sub.
    QString existing = QFileInfo(path).absoluteFilePath();
    QString rest;
    while (!QFileInfo::exists(existing)) {
        const QFileInfo info(existing);
        rest = rest.isEmpty() ? info.fileName() : info.fileName() + QLatin1Char('/') + rest;
        const QString parent = info.absolutePath();
        // The root is its own parent; without this stop the loop could not end there.
        if (parent == existing) {
            break;
        }
        existing = parent;
    }
    const QString base = QFileInfo(existing).canonicalFilePath();
    return QDir::cleanPath(rest.isEmpty() ? base : base + QLatin1Char('/') + rest);
}

bool isInsideOrSame(const QString& path, const QString& folder)
{
    // The slash keeps /a/bc from counting as inside /a/b, which a bare prefix test would accept. A
    // folder that already ends in a slash, such as the root, gets no second one, since no clean
    // path starts with two. Both arguments must already be resolved, because this compares text
    // only.
    return path == folder || path.startsWith(folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/'));
}

// The text of a symbolic link exactly as stored: QFileInfo only offers the resolved target.
bool readLinkText(const QString& linkPath, QString* text)
{
    const QByteArray nativePath = QFile::encodeName(linkPath);
    QByteArray buffer(4096, Qt::Uninitialized);
    const ssize_t length = ::readlink(nativePath.constData(), buffer.data(), static_cast<size_t>(buffer.size()));
    // readlink cuts a long text short without an error and adds no terminating zero. A length that
    // fills the whole buffer may therefore be a truncated text and counts as failure, so at most
    // 4095 bytes are accepted.
    if (length < 0 || length >= buffer.size()) {
        return false;
    }
    *text = QFile::decodeName(buffer.left(length));
    return true;
}

// Desktop Entry quoting: the argument in double quotes with `"`, `` ` ``, `$` and `\`
// escaped, "%" doubled as field codes demand, then the string value escapes on top.
QString desktopExecArgument(const QString& path)
{
    // The two passes must stay in this order, as the second also escapes the backslashes added by
    // the first. A dollar sign becomes \$ and then \\$, a backslash in the path becomes two and
    // then four, and a percent sign ends as %%.
    QString quoted;
    for (const QChar c : path) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\')) {
            quoted += QLatin1Char('\\');
        }
        quoted += c;
    }
    quoted = QLatin1Char('"') + quoted + QLatin1Char('"');
    quoted.replace(QLatin1Char('%'), QStringLiteral("%%"));

    QString value;
    for (const QChar c : quoted) {
        if (c == QLatin1Char('\\')) {
            value += QStringLiteral("\\\\");
        } else if (c == QLatin1Char('\n')) {
            value += QStringLiteral("\\n");
        } else if (c == QLatin1Char('\r')) {
            value += QStringLiteral("\\r");
        } else if (c == QLatin1Char('\t')) {
            value += QStringLiteral("\\t");
        } else {
            value += c;
        }
    }
    return value;
}

// Written beside the name and renamed over it. QSaveFile follows a symbolic link standing at
// the name and would write wherever it points, so such a link goes first.
void writeTextFile(const QString& path, const QString& text, QFile::Permissions permissions)
{
    // isSymLink looks at the name itself, and remove deletes the link while leaving its target
    // alone. If the link cannot be removed, nothing is written at all.
    if (QFileInfo(path).isSymLink() && !QFile::remove(path)) {
        qWarning() << "Could not replace the symbolic link" << path;
        return;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return;
    }
    file.write(text.toUtf8());
    // Set on the temporary file before the commit, so the text appears under its final name with
    // the intended mode already in place.
    file.setPermissions(permissions);
    if (!Util::commitInFull(file)) {
        qWarning() << "Could not write" << path << ":" << file.errorString();
    }
}

// The copied configuration records into the new folder where the source recorded into its
// own default place; a folder the operator chose stays.
void moveDefaultFolder(QSettings& copy, const QString& key, const QString& sourceDefault, const QString& targetDefault)
{
    // An unset or empty value is left as it is; without that check it would match an empty
    // sourceDefault. Both sides are cleaned before comparing, so /x/rec/ and /x/rec count as the
    // same folder.
    const QString value = copy.value(key).toString();
    if (!value.isEmpty() && QDir::cleanPath(value) == QDir::cleanPath(sourceDefault)) {
        copy.setValue(key, targetDefault);
    }
}

// The launcher beside the running executable (a build tree), else in the private folder of an
// installed RAVIX; empty when neither has it.
QString launcherSource()
{
    const QString executableFolder = QCoreApplication::applicationDirPath();
    const QString candidates[] = {
        executableFolder,
        QDir::cleanPath(executableFolder + QLatin1Char('/') + QLatin1String(Ravix::kPrivateFolderFromExecutable)),
    };
    for (const QString& folder : candidates) {
        const QString path = folder + QLatin1Char('/') + kLauncherFileName;
        if (QFileInfo(path).isFile()) {
            return path;
        }
    }
    return QString();
}

// Copies the launcher script into the instance folder; an empty result on success, otherwise
// the text to show.
QString placeLauncher(const QString& target)
{
    const QString source = launcherSource();
    const QString destination = target + QLatin1Char('/') + kLauncherFileName;
    if (source.isEmpty()) {
        return QObject::tr("The RAVIX Instance launcher helper is missing from this RAVIX build.");
    }
    const QFileInfo existing(destination);
    // isDir follows links, so a link to a folder passes that test as well. The isSymLink check
    // sends it to the plain remove, which deletes just the link; removeRecursively would empty the
    // folder it points to.
    if (existing.isDir() && !existing.isSymLink()) {
        QDir(destination).removeRecursively();
    } else {
        QFile::remove(destination);
    }
    if (!QFile::copy(source, destination)) {
        return QObject::tr("Failed to copy the launcher helper to the instance folder.");
    }
    // Adds the owner's read and execute bits to whatever mode the copy came with, so the script
    // can be started even if the source file was not executable.
    QFile::setPermissions(destination, QFile::permissions(destination) | QFile::ExeOwner | QFile::ReadOwner);
    return QString();
}

} // namespace

void setInstanceFolderPrompt(InstanceFolderPrompt prompt)
{
    folderPrompt() = std::move(prompt);
}

bool copyFileReplacing(const QString& source, const QString& destination)
{
    if (!QFileInfo::exists(source)) {
        return true;
    }
    // QFile::copy refuses to overwrite, so the old file goes first. The result is not needed here:
    // a destination that was not there is normal, and one that could not be removed makes the copy
    // fail and return false. If the destination is a link, the link is removed and not the file
    // behind it.
    QFile::remove(destination);
    return QFile::copy(source, destination);
}

bool copyDirectoryRecursively(const QString& source, const QString& destination)
{
    const QFileInfo sourceInfo(source);
    // A missing source is success with nothing created, as in copyFileReplacing.
    if (!sourceInfo.exists()) {
        return true;
    }
    // Copying a folder into itself would never end.
    const QString resolvedSource = resolvedPath(source);
    // Both paths are resolved first, so a destination that reaches the source through a link is
    // caught too, even if its last folders do not exist yet. With the source /a/st, the
    // destinations /a/st and /a/st/copy are refused while /a/st2 is accepted. The test runs again
    // for each subfolder.
    if (isInsideOrSame(resolvedPath(destination), resolvedSource)) {
        qWarning() << "Refusing to copy" << source << "into" << destination << "inside it";
        return false;
    }

    // A folder that is already there keeps its mode and is merged into: entries of the same name
    // are replaced, and others stay.
    if (!QFileInfo(destination).isDir()) {
        QDir().mkpath(destination);
        QFile::setPermissions(destination, kPrivateFolder);
    }

    // Hidden brings in names that start with a dot. System brings in broken links, pipes and
    // sockets; without it they would be left out unnoticed and the call would still return true.
    const QFileInfoList entries = QDir(source).entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QFileInfo& entry : entries) {
        const QString target = destination + QLatin1Char('/') + entry.fileName();
        // This test has to come first, because isDir and isFile answer for the target of a link.
        // With the order changed, linked folders would be walked and linked files copied by
        // content.
        if (entry.isSymLink()) {
            QString linkText;
            // QFile::link fails when the name is already taken, for example by an earlier copy
            // into the same folder.
            QFile::remove(target);
            if (!readLinkText(entry.absoluteFilePath(), &linkText) || !QFile::link(linkText, target)) {
                qWarning() << "Could not copy the link" << entry.absoluteFilePath() << "to" << target;
                return false;
            }
        } else if (entry.isDir()) {
            if (!copyDirectoryRecursively(entry.absoluteFilePath(), target)) {
                return false;
            }
        } else if (entry.isFile()) {
            QFile::remove(target);
            if (!QFile::copy(entry.absoluteFilePath(), target)) {
                qWarning() << "Could not copy" << entry.absoluteFilePath() << "to" << target;
                return false;
            }
        } else {
            // A pipe or socket: reading it would block the GUI thread until a writer came.
            qWarning() << "Not copying the special file" << entry.absoluteFilePath();
            return false;
        }
    }
    return true;
}

void createInstanceDirectory(QWidget* parent)
{
    const QString title = QObject::tr("Create instance directory");
    SettingsManager* settings = SettingsManager::instance();
    // Without a settings file every path below would be relative to the working folder.
    if (settings->getConfigDirectory().isEmpty()) {
        QMessageBox::critical(parent, title, QObject::tr("Settings are not initialized"));
        return;
    }

    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString answer = askForFolder(parent, title, documents);
    if (answer.isEmpty()) {
        return;
    }
    // Every path below is built from this one, including the launcher path in the desktop entry,
    // so a relative answer from a replaced prompt is made absolute first.
    const QString target = QFileInfo(answer).absoluteFilePath();
    const QString targetNative = QDir::toNativeSeparators(target);

    const QString canonicalTarget = canonical(target);
    const QString configFolder = canonical(settings->getConfigDirectory());
    const QString defaultFolder = canonical(settings->getDefaultConfigDirectory());
    // Canonical paths are compared so that a link to the configuration folder is recognised as
    // well. A target that does not exist yet has an empty canonical path and cannot be either
    // folder, hence the first test.
    if (!canonicalTarget.isEmpty() && (canonicalTarget == configFolder || canonicalTarget == defaultFolder)) {
        QMessageBox::warning(parent, title,
                             QObject::tr("The chosen folder is RAVIX's own configuration folder. Pick a different "
                                         "(preferably empty) folder so the new instance has its own isolated files."));
        return;
    }

    // A RAVIX running on the folder keeps its library open through the copy, which removes
    // that file from under it, and writes its own settings over the copy when it closes. Held
    // until the copy is done, the lock also keeps the instance from starting halfway.
    // A lock that is no regular file is none a RAVIX holds, and QLockFile would read a FIFO.
    const QString targetLockPath = target + QLatin1Char('/') + QLatin1String(Startup::kInstanceLockFileName);
    const QFileInfo targetLockInfo(targetLockPath);
    // The constructor takes no lock yet; tryLock below does. As a local object it releases the
    // lock on whichever return is taken, and otherwise at the end of the function, after the
    // launcher files are written.
    QLockFile targetLock(targetLockPath);
    // A timeout of 0 asks once without waiting. Only LockFailedError, meaning somebody else holds
    // the lock, ends the run here; with another error, such as a folder that permits no lock file,
    // it goes on to the copying steps.
    if ((!targetLockInfo.exists() || targetLockInfo.isFile()) && !targetLock.tryLock(0)
        && targetLock.error() == QLockFile::LockFailedError) {
        QMessageBox::warning(parent, title,
                             QObject::tr("Another RAVIX instance is running on \"%1\". Close it, then create the "
                                         "instance directory again.")
                                 .arg(targetNative));
        return;
    }

    const QString targetSettings = target + QLatin1Char('/') + kSettingsFileName;
    // Nothing but the lock has been put into the target so far, so answering No, which is also the
    // default, keeps the existing files as they were.
    if (QFileInfo::exists(targetSettings)) {
        const QMessageBox::StandardButton reply = QMessageBox::question(
            parent, title,
            QObject::tr("\"%1\" already contains a RAVIX.ini file.\n\nContinue and overwrite it with a copy of the "
                        "current configuration?")
                .arg(targetNative),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (reply != QMessageBox::Yes) {
            return;
        }
    }

    // The copy is taken of what is in memory now, not of what was last saved.
    settings->saveToFile();
    const QString settingsPath = settings->getPath();
    if (QFileInfo::exists(settingsPath)) {
        QFile::remove(targetSettings);
        if (!QFile::copy(settingsPath, targetSettings)) {
            QMessageBox::critical(parent, title,
                                  QObject::tr("Failed to copy %1 to %2.")
                                      .arg(QDir::toNativeSeparators(settingsPath),
                                           QDir::toNativeSeparators(targetSettings)));
            return;
        }
        // It holds server and mail passwords.
        QFile::setPermissions(targetSettings, kPrivateFile);

        // Opened on the copied file, so the changes below reach the new instance and leave the
        // running program's settings alone. For a target /x/b with nothing to escape, a default
        // recordings folder becomes /x/b/recordings/ and a default protocol folder becomes /x/b/.
        QSettings copy(targetSettings, QSettings::IniFormat);
        moveDefaultFolder(copy, QStringLiteral("RecordSettings/folder"), settings->getDefaultRecordingsFolder(),
                          Util::escapeStrftime(target) + QStringLiteral("/recordings/"));
        moveDefaultFolder(copy, QStringLiteral("SongProtocolSettings/folder"), settings->getDocumentsFolder(),
                          Util::escapeStrftime(target) + QLatin1Char('/'));
        copy.sync();
    }

    copyFileReplacing(settings->getAudioDevicesCachePath(), target + QLatin1Char('/') + kDevicesCacheFileName);

    const QString statesFolder = settings->getVst3StatesFolder();
    // Unlike a failed settings copy, this only warns and the run continues; whatever was copied
    // before the failing entry stays in the target.
    if (!copyDirectoryRecursively(statesFolder, target + QLatin1Char('/') + kStatesFolderName)) {
        QMessageBox::warning(parent, title, QObject::tr("Some VST3 plugin state files could not be copied."));
    }

    const QString targetPasswordFile = target + QLatin1Char('/') + kPasswordFileName;
    // copyFileReplacing also returns true when there is no source, so existence is checked
    // separately. Otherwise the mode of a password file already in the target would be changed
    // although nothing was copied.
    if (QFileInfo::exists(settings->getPasswordFilePath())
        && copyFileReplacing(settings->getPasswordFilePath(), targetPasswordFile)) {
        QFile::setPermissions(targetPasswordFile, kPrivateFile);
    }

    // Becomes true only when the operator chose the copy, the library database was copied, and an
    // existing autosave show was copied after it.
    bool keepsOpenShow = false;
    // The file name is appended without a slash, so this relies on getLibraryFolder ending in one.
    const QString librarySource = settings->getLibraryFolder() + LibraryFiles::kDatabaseFileName;
    if (QFileInfo::exists(librarySource)) {
        QMessageBox box(parent);
        box.setWindowTitle(QObject::tr("Audio Player library"));
        box.setIcon(QMessageBox::Question);
        box.setText(QObject::tr("How should the new instance start its Audio Player library?"));
        box.setInformativeText(QObject::tr(
            "You can give the new instance a copy of your current library, or let it start with an empty one.\n\n"
            "If you copy it, the new instance begins with all the tracks you have now, but from then on the two "
            "libraries are independent - adding, editing or removing tracks in one no longer affects the other.\n\n"
            "Either way the imported audio files themselves stay in one shared location, so making a copy does not "
            "duplicate your audio and does not use extra disk space."));
        QPushButton* copyButton = box.addButton(QObject::tr("Copy current library"), QMessageBox::AcceptRole);
        QPushButton* emptyButton = box.addButton(QObject::tr("Start with empty library"), QMessageBox::RejectRole);
        box.setDefaultButton(copyButton);
        // Escape or closing the box counts as the empty choice, so the library is copied only
        // after a deliberate click or Enter on the default button.
        box.setEscapeButton(emptyButton);
        box.exec();

        if (box.clickedButton() == copyButton) {
            const QString libraryDestination = target + QLatin1Char('/') + LibraryFiles::kDatabaseFileName;
            if (copyLibraryDatabase(librarySource, libraryDestination)) {
                const QString showSource =
                    settings->getAutosaveShowPath(SettingsManager::FolderCreation::DontCreate);
                // The existence check is needed because copyFileReplacing reports success for a
                // missing source; without it the settings would keep pointing to a show that was
                // not copied.
                keepsOpenShow = QFileInfo::exists(showSource)
                                && copyFileReplacing(showSource,
                                                     target + QLatin1Char('/') + kAutosaveShowFileName);
            } else {
                QMessageBox::warning(parent, title,
                                     QObject::tr("The Audio Player library database could not be copied. The new "
                                                 "instance will start with an empty library."));
            }
        }
    }

    // Without the library and its show, the new instance must not reopen a show whose tracks
    // it lacks.
    if (!keepsOpenShow) {
        // Removes Player/currentShowPath and Player/showDirty together, from the copy only. The
        // group must be open while the keys are removed, since their names are relative to it.
        QSettings copy(targetSettings, QSettings::IniFormat);
        copy.beginGroup(QStringLiteral("Player"));
        copy.remove(QStringLiteral("currentShowPath"));
        copy.remove(QStringLiteral("showDirty"));
        copy.endGroup();
        copy.sync();
    }

    const QString launcherError = placeLauncher(target);
    // Files copied so far stay in the target, but the path file and the desktop entry are not
    // written and the closing message does not appear.
    if (!launcherError.isEmpty()) {
        QMessageBox::critical(parent, title, launcherError);
        return;
    }

    writeTextFile(target + QLatin1Char('/') + kPathFileName,
                  QStringLiteral("# Absolute path to the RAVIX executable this instance launcher should run.\n"
                                 "# Edit this line if you move or upgrade RAVIX.\n")
                      + QCoreApplication::applicationFilePath() + QLatin1Char('\n'),
                  kPrivateFile);

    // Desktops start the launcher from this entry on a double click; some want it executable
    // before they trust it.
    writeTextFile(target + QLatin1Char('/') + kDesktopFileName,
                  QStringLiteral("[Desktop Entry]\nType=Application\nName=RAVIX Instance\nExec=")
                      + desktopExecArgument(target + QLatin1Char('/') + kLauncherFileName)
                      + QStringLiteral("\nTerminal=false\n"),
                  kPrivateFolder);

    // Also reached when the plugin states or the library could not be copied, since those steps
    // warn and go on.
    QMessageBox::information(
        parent, QObject::tr("Instance directory created"),
        QObject::tr("A new RAVIX instance was prepared in:\n\n%1\n\nDouble-click \"%2\" inside that folder to start "
                    "RAVIX using the new instance.\n\nTip: you can keep the original RAVIX running at the same time "
                    "- the new instance keeps its own configuration, logs and database in this folder.")
            .arg(targetNative, QString::fromLatin1(kDesktopFileName)));
}
