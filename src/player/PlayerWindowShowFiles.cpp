// The show list's files: writing and reading a show file, the automatic copy that lets the
// show survive a restart, the unsaved-changes question, and the New, Load, Save and Save As
// commands of the show menu. A show file names each row by library uid and by the content
// hash of its source, so it still finds its songs in a rebuilt or another library.

#include "player/PlayerWindow.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include <QAction>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTimer>

#include "core/SettingsManager.h"
#include "core/ui/ShowFileDialog.h"
#include "core/Util.h"
#include "library/LibraryManager.h"
#include "player/ShowListWidget.h"
#include "ui/widgets/FloatSlider.h"

namespace {

constexpr int kShowErrorMs = 6000;
constexpr int kShowFileFormatVersion = 1;
// The error code recorded with a show file that could not be read or written.
constexpr int kShowFileErrorCode = 1;

const QString kVersionKey = QStringLiteral("version");
const QString kLibraryIdKey = QStringLiteral("libraryId");
const QString kTracksKey = QStringLiteral("tracks");
const QString kUidKey = QStringLiteral("uid");
const QString kSourceHashKey = QStringLiteral("sourceHash");

PlayerWindow::SaveFilePrompt& saveShowPrompt()
{
    static PlayerWindow::SaveFilePrompt prompt;
    return prompt;
}

// A whole number that fits an int; anything else (1.5, "7", a huge number) reads as 0.
int readUid(const QJsonValue& value)
{
    if (!value.isDouble()) {
        return 0;
    }
    const double number = value.toDouble();
    if (!std::isfinite(number) || number != std::floor(number) || number < std::numeric_limits<int>::min()
        || number > std::numeric_limits<int>::max()) {
        return 0;
    }
    return int(number);
}

} // namespace

void PlayerWindow::setSaveShowPrompt(SaveFilePrompt prompt)
{
    saveShowPrompt() = std::move(prompt);
}

void PlayerWindow::connectShowFileActions()
{
    const auto connectAction = [this](const char* objectName, auto handler) {
        if (QAction* action = m_showMenu->findChild<QAction*>(QLatin1String(objectName))) {
            connect(action, &QAction::triggered, this, handler);
        }
    };
    connectAction("newShowAction", [this] { newShow(); });
    connectAction("loadShowAction", [this] { loadShowDialog(); });
    connectAction("saveShowAction", [this] { saveShow(); });
    connectAction("saveShowAsAction", [this] { saveShowAs(); });
}

// ---- The file ----

std::optional<PlayerWindow::ShowDocument> PlayerWindow::parseShowDocument(const QByteArray& bytes)
{
    QJsonParseError parseError;
    const QJsonDocument json = QJsonDocument::fromJson(bytes, &parseError);
    if (!json.isObject()) {
        return std::nullopt;
    }
    const QJsonObject root = json.object();
    ShowDocument document;
    const QJsonValue libraryIdValue = root.value(kLibraryIdKey);
    document.libraryId = libraryIdValue.isString() ? libraryIdValue.toString() : QString();
    const QJsonValue tracksValue = root.value(kTracksKey);
    const QJsonArray tracks = tracksValue.isArray() ? tracksValue.toArray() : QJsonArray();
    document.entries.reserve(tracks.size());
    for (const QJsonValue& value : tracks) {
        const QJsonObject element = value.isObject() ? value.toObject() : QJsonObject();
        const QJsonValue hashValue = element.value(kSourceHashKey);
        document.entries.append({readUid(element.value(kUidKey)), hashValue.isString() ? hashValue.toString() : QString()});
    }
    return document;
}

QByteArray PlayerWindow::writeShowDocument(const ShowDocument& document)
{
    QJsonArray tracks;
    for (const ShowEntry& entry : document.entries) {
        QJsonObject element;
        element.insert(kUidKey, entry.uid);
        element.insert(kSourceHashKey, entry.sourceHash);
        tracks.append(element);
    }
    QJsonObject root;
    root.insert(kVersionKey, kShowFileFormatVersion);
    root.insert(kLibraryIdKey, document.libraryId);
    root.insert(kTracksKey, tracks);
    // QJsonObject keeps its keys sorted, which gives the file its alphabetical order.
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

bool PlayerWindow::saveShowFile(const QString& filePath, QString* errorText)
{
    const QByteArray bytes = writeShowDocument({LibraryManager::instance()->getLibraryId(), m_showEntries});
    // Written through a temporary file: an existing show is replaced only by a complete one.
    QSaveFile file(filePath);
    if (file.open(QIODevice::WriteOnly)) {
        if (file.write(bytes) == bytes.size() && Util::commitInFull(file)) {
            return true;
        }
    } else {
        file.cancelWriting();
    }
    if (errorText) {
        *errorText = file.errorString();
    }
    return false;
}

bool PlayerWindow::loadShowFile(const QString& filePath)
{
    QFile file(filePath);
    std::optional<ShowDocument> document;
    // Only a regular file, links followed: the scheduler and the start open this file
    // unattended, and a pipe or a device there held the window.
    if (Util::openRegularFileToRead(file, filePath)) {
        document = parseShowDocument(file.readAll());
        file.close();
    }
    if (!document) {
        // Nothing is touched: the show on screen stays what the operator had.
        setLastError(tr("Could not read show file %1").arg(filePath), kShowFileErrorCode, LogLevel::Warning);
        return false;
    }
    LibraryManager* library = LibraryManager::instance();
    const QString libraryId = library->getLibraryId();
    const bool sameLibrary = !document->libraryId.isEmpty() && document->libraryId == libraryId;

    leaveShowState();
    m_showEntries.clear();
    m_currentShowRow = -1;
    m_playedShowRows.clear();
    m_shuffleHistory.clear();

    bool remapped = false;
    for (ShowEntry entry : std::as_const(document->entries)) {
        const auto holder = std::find_if(m_tracks.cbegin(), m_tracks.cend(),
                                         [&entry](const PlayerTrack& track) { return track.uid == entry.uid; });
        const bool uidHeld = entry.uid != 0 && holder != m_tracks.cend();
        if (sameLibrary) {
            // Uids are handed out anew after Clear Library under the same identity: where the
            // uid now holds another song, the content decides, never the uid.
            if (uidHeld && (entry.sourceHash.isEmpty() || holder->sourceHash == entry.sourceHash)) {
                // The track the file meant.
            } else if (!entry.sourceHash.isEmpty()) {
                const int found = library->findTrackBySourceHash(entry.sourceHash);
                if (found > 0) {
                    entry.uid = found;
                    remapped = true;
                } else if (uidHeld) {
                    entry.uid = 0;
                    remapped = true;
                }
            }
        } else {
            const int found = entry.sourceHash.isEmpty() ? 0 : library->findTrackBySourceHash(entry.sourceHash);
            remapped = remapped || found > 0;
            entry.uid = found > 0 ? found : 0;
        }
        m_showEntries.append(entry);
    }

    refreshShowListTable();
    if (remapped) {
        saveAutosaveShow();
    }
    return true;
}

void PlayerWindow::leaveShowState()
{
    if (!m_showPlaying) {
        return;
    }
    if (m_autoCrossfadeActive) {
        // The fade ends where it was going, and the deck it came from stops; no next row is
        // prepared, since no show goes on.
        m_autoCrossfadeTimer->stop();
        m_autoCrossfadeActive = false;
        if (FloatSlider* slider = getCrossfaderSlider(); slider && slider->maximum() > 0) {
            Util::setValueQuietly(slider, m_autoCrossfadeTo);
            applyCrossfadePosition(double(m_autoCrossfadeTo) / double(slider->maximum()));
        }
        std::swap(m_currentDeck, m_nextDeck);
        m_lastLoadedDeck = m_currentDeck;
        if (m_nextDeck && m_nextDeck->isPlaying()) {
            m_nextDeck->stop();
        }
    }
    m_showPlaying = false;
    m_nextShowRow = -1;
    m_nextDeckManual = false;
    m_pauseAfterTrack = false;
    m_pausedAfterTrack = false;
    updateShowControls(m_currentDeck && m_currentDeck->isPlaying());
    // Without a show both decks take drops.
    m_deckA->setDropEnabled(true);
    m_deckB->setDropEnabled(true);
}

// ---- The automatic copy ----

void PlayerWindow::loadAutosaveShow()
{
    const QString path = getAutosaveShowPath();
    if (!QFile::exists(path)) {
        return;
    }
    // An unreadable copy is logged and leaves the show as it was.
    if (!loadShowFile(path)) {
        return;
    }
}

void PlayerWindow::saveAutosaveShow()
{
    const QString path = getAutosaveShowPath();
    QString errorText;
    if (!saveShowFile(path, &errorText)) {
        setLastError(tr("Could not save show file %1: %2").arg(path, errorText), kShowFileErrorCode,
                     LogLevel::Warning);
    }
}

// ---- Unsaved changes ----

bool PlayerWindow::maybeSaveShow()
{
    if (!m_showDirty) {
        return true;
    }
    if (m_showEntries.isEmpty() && m_currentShowPath.isEmpty()) {
        return true;
    }
    const QString name =
        m_currentShowPath.isEmpty() ? tr("Untitled") : QFileInfo(m_currentShowPath).completeBaseName();
    QMessageBox box(QMessageBox::Question, tr("Unsaved Show Changes"),
                    tr("The show \"%1\" has unsaved changes. Do you want to save them?").arg(name),
                    QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, this);
    box.setDefaultButton(QMessageBox::Save);
    // A file name is no markup.
    box.setTextFormat(Qt::PlainText);
    switch (box.exec()) {
    case QMessageBox::Save:
        return m_currentShowPath.isEmpty() ? saveShowAs() : saveShow();
    case QMessageBox::Discard:
        discardShowChanges();
        return true;
    default:
        return false;
    }
}

void PlayerWindow::setShowQuestionSettled()
{
    m_isShowQuestionSettled = true;
}

void PlayerWindow::discardShowChanges()
{
    if (!m_currentShowPath.isEmpty() && QFileInfo::exists(m_currentShowPath)) {
        // A file that cannot be read any more is logged; the rows stay as they are.
        if (!loadShowFile(m_currentShowPath)) {
            return;
        }
        setShowDirty(false);
        saveAutosaveShow();
        return;
    }
    leaveShowState();
    m_showEntries.clear();
    m_currentShowRow = -1;
    m_playedShowRows.clear();
    m_shuffleHistory.clear();
    m_currentShowPath.clear();
    refreshShowListTable();
    setShowDirty(false);
    saveAutosaveShow();
}

// ---- Commands ----

void PlayerWindow::newShow()
{
    if (!maybeSaveShow()) {
        return;
    }
    if (m_showPlaying) {
        stopShowPlayback();
    }
    m_showEntries.clear();
    m_currentShowRow = -1;
    m_showPlaying = false;
    m_playedShowRows.clear();
    m_shuffleHistory.clear();
    m_currentShowPath.clear();
    setShowDirty(false);
    refreshShowListTable();
    saveAutosaveShow();
    showStatusMessage(tr("New show created."), kShowStatusMs, QColor());
}

bool PlayerWindow::saveShow()
{
    if (m_currentShowPath.isEmpty()) {
        return saveShowAs();
    }
    return writeShowFileByHand(m_currentShowPath);
}

bool PlayerWindow::saveShowAs()
{
    const QString title = tr("Save Show List");
    const QString filter = tr("RAVIX Show Files (*.rvs)");
    const QString startFolder = getLastShowListDir();
    QString fileName = saveShowPrompt() ? saveShowPrompt()(this, title, startFolder, filter)
                                        : QFileDialog::getSaveFileName(this, title, startFolder, filter);
    if (fileName.isEmpty()) {
        return false;
    }
    if (QFileInfo(fileName).suffix().isEmpty()) {
        fileName += QStringLiteral(".rvs");
        // The dialog asked about the name typed, which has no file; the one written may have.
        if (QFileInfo::exists(fileName)) {
            QMessageBox box(QMessageBox::Warning, title,
                            tr("%1 already exists.\nDo you want to replace it?").arg(QFileInfo(fileName).fileName()),
                            QMessageBox::Yes | QMessageBox::No, this);
            box.setDefaultButton(QMessageBox::No);
            box.setTextFormat(Qt::PlainText);
            if (box.exec() != QMessageBox::Yes) {
                return false;
            }
        }
    }
    // The path and its folder are taken only once the file is written.
    if (!writeShowFileByHand(fileName)) {
        return false;
    }
    m_lastShowListDir = QFileInfo(fileName).absolutePath();
    m_currentShowPath = fileName;
    updateShowListTitle();
    return true;
}

bool PlayerWindow::writeShowFileByHand(const QString& filePath)
{
    QString errorText;
    if (!saveShowFile(filePath, &errorText)) {
        // The mark stays, so the changes are not taken for saved.
        QMessageBox box(QMessageBox::Critical, tr("Error"),
                        tr("Could not save show file %1:\n%2").arg(filePath, errorText), QMessageBox::Ok, this);
        box.setTextFormat(Qt::PlainText);
        box.exec();
        return false;
    }
    setShowDirty(false);
    showStatusMessage(tr("Show list saved to: %1").arg(QFileInfo(filePath).fileName()), kShowStatusMs, QColor());
    return true;
}

void PlayerWindow::loadShowDialog()
{
    if (!maybeSaveShow()) {
        return;
    }
    const QString filePath = ShowFileDialog::getOpenFileName(this, tr("Load Show List"), getLastShowListDir(),
                                                             ShowFileDialog::openFilter());
    if (filePath.isEmpty()) {
        return;
    }
    if (!loadShowFile(filePath)) {
        // Naming the unread file as the show would let the next Save overwrite it.
        showStatusMessage(tr("Could not read show file %1").arg(filePath), kShowErrorMs, QColor(Qt::red));
        return;
    }
    m_lastShowListDir = QFileInfo(filePath).absolutePath();
    m_currentShowPath = filePath;
    setShowDirty(false);
    saveAutosaveShow();
    showStatusMessage(tr("Show list loaded: %n track(s).", nullptr, int(m_showEntries.size())), kShowStatusMs,
                      QColor());
}

QString PlayerWindow::getLastShowListDir() const
{
    if (!m_lastShowListDir.isEmpty() && QDir(m_lastShowListDir).exists()) {
        return m_lastShowListDir;
    }
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!documents.isEmpty()) {
        return documents;
    }
    return QDir::homePath();
}
