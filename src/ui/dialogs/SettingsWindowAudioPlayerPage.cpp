// The Audio Player page: where the music library's track store is, opening it, going back to
// the default folder, deleting the store's files no track uses, the library's statistics, and
// the player's silence skipping and crossfade. Moving the store moves the library with it
// (its database lives there unless the program runs on an instance folder), so the page
// points the library at the new place before it reads the statistics or tells the player.

#include "ui/dialogs/SettingsWindow.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QDir>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QSpinBox>
#include <QUrl>
#include <QtDebug>

#include "core/Util.h"
#include "library/LibraryLocation.h"
#include "library/LibraryManager.h"
#include "ui_SettingsWindow.h"

namespace {

constexpr qint64 kBytesPerKiB = 1024;
constexpr qint64 kBytesPerMiB = 1024 * kBytesPerKiB;
constexpr qint64 kBytesPerGiB = 1024 * kBytesPerMiB;

void libraryBox(QWidget* parent, QMessageBox::Icon icon, const QString& text)
{
    QMessageBox box(icon, SettingsWindow::tr("Clean up library"), text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

// The path the page shows for a stored track store path.
QString shownTrackStorePath(const QString& storedPath)
{
    return storedPath.isEmpty() ? LibraryManager::getDefaultTrackStorePath() : storedPath;
}

} // namespace

void SettingsWindow::setUpAudioPlayerPage()
{
    SettingsManager::PlayerSettings& player = m_settingsManager->playerSettings;
    // Nothing listens to the path's text, and it is read-only: shown as plain text.
    ui->libraryPathLineEdit->setText(shownTrackStorePath(player.trackStorePath));
    ui->libraryPathLineEdit->setPlaceholderText(LibraryManager::getDefaultTrackStorePath());

    // Both values are set before their bindings exist, so a value that the box clamps (a
    // hand-edited file) is shown clamped but not written back until the operator acts.
    ui->silenceSkipThresholdSpinBox->setValue(static_cast<int>(player.silenceThresholdDb));

    // Qt 6.4 has no checkStateChanged; stateChanged carries the same state as an int.
    connect(ui->skipLeadingSilenceCheckBox, &QCheckBox::stateChanged, this, [this](int state) {
        m_settingsManager->playerSettings.skipLeadingSilence = isCheckedState(state);
        emit settingsChanged();
    });
    connect(ui->skipTrailingSilenceCheckBox, &QCheckBox::stateChanged, this, [this](int state) {
        m_settingsManager->playerSettings.skipTrailingSilence = isCheckedState(state);
        emit settingsChanged();
    });
    connect(ui->silenceSkipThresholdSpinBox, &QSpinBox::valueChanged, this, [this](int value) {
        m_settingsManager->playerSettings.silenceThresholdDb = static_cast<double>(value);
        emit settingsChanged();
    });
    Util::setValueQuietly(ui->crossfadeDurationSpinBox, player.crossfadeDuration);
    connect(ui->crossfadeDurationSpinBox, &QDoubleSpinBox::valueChanged, this, [this](double value) {
        m_settingsManager->playerSettings.crossfadeDuration = value;
        emit settingsChanged();
    });
    // Read again whenever the page is seen: the dialog lives as long as the program, and the
    // library is created, filled and emptied by the player meanwhile.
    Util::runWhenShown(ui->libraryStatsLabel, [this] { updateLibraryStats(); });
    updateLibraryStats();
}

void SettingsWindow::fillAudioPlayerPage()
{
    const SettingsManager::PlayerSettings& player = m_settingsManager->playerSettings;
    ui->libraryPathLineEdit->setText(shownTrackStorePath(player.trackStorePath));
    Util::setCheckedQuietly(ui->skipLeadingSilenceCheckBox, player.skipLeadingSilence);
    Util::setCheckedQuietly(ui->skipTrailingSilenceCheckBox, player.skipTrailingSilence);
    // The box has shown this value since the constructor, so nothing fires and the record
    // keeps its fraction of a dB.
    ui->silenceSkipThresholdSpinBox->setValue(static_cast<int>(player.silenceThresholdDb));
    Util::setValueQuietly(ui->crossfadeDurationSpinBox, player.crossfadeDuration);
    updateLibraryStats();
}

void SettingsWindow::updateLibraryStats()
{
    LibraryManager* library = LibraryManager::instance();
    if (!library->isOpen() && !library->openIfExists()) {
        ui->libraryStatsLabel->setText(tr("No library created yet"));
        return;
    }
    ui->libraryStatsLabel->setText(
        tr("%1 tracks, %2").arg(library->getTrackCount()).arg(librarySizeText(library->getTotalFileSize())));
}

QString SettingsWindow::librarySizeText(qint64 byteCount)
{
    const double bytes = static_cast<double>(byteCount);
    if (byteCount < kBytesPerMiB) {
        return QString::number(bytes / kBytesPerKiB, 'f', 1) + QStringLiteral(" KB");
    }
    if (byteCount < kBytesPerGiB) {
        return QString::number(bytes / kBytesPerMiB, 'f', 1) + QStringLiteral(" MB");
    }
    return QString::number(bytes / kBytesPerGiB, 'f', 1) + QStringLiteral(" GB");
}

void SettingsWindow::on_libraryChooseButton_clicked()
{
    const QString folder =
        promptForFolder(this, tr("Select Track Store Folder"), ui->libraryPathLineEdit->text());
    if (folder.isEmpty()) {
        return;
    }
    changeTrackStore(folder, folder);
}

void SettingsWindow::on_libraryResetDefaultButton_clicked()
{
    changeTrackStore(QString(), LibraryManager::getDefaultTrackStorePath());
}

void SettingsWindow::changeTrackStore(const QString& storedPath, const QString& shown)
{
    ui->libraryPathLineEdit->setText(shown);
    m_settingsManager->playerSettings.trackStorePath = storedPath;
    // The database moves with the store (unless an instance folder holds it): the library
    // that was open must not answer for the new folder's files.
    LibraryManager* library = LibraryManager::instance();
    LibraryLocation::apply(library, *m_settingsManager, shown);
    library->openIfExists();
    updateLibraryStats();
    emit settingsChanged();
    emit libraryPathChangedSignal();
}

void SettingsWindow::on_libraryOpenFolderButton_clicked()
{
    const QString path = shownTrackStorePath(m_settingsManager->playerSettings.trackStorePath);
    qDebug().noquote() << "Opening track store folder:" << path;
    if (path.isEmpty()) {
        return;
    }
    // A folder that cannot be created is the file manager's to report.
    QDir().mkpath(path);
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void SettingsWindow::on_libraryCleanUpButton_clicked()
{
    QMessageBox question(QMessageBox::Warning, tr("Clean up library"),
                         tr("This will delete every file in the track store folder that the current library database "
                            "does not reference.\n\nIf another RAVIX instance points at the same track store, files "
                            "it relies on will also be deleted. That instance's tracks will then fail to play.\n\n"
                            "Delete files?"),
                         QMessageBox::Yes | QMessageBox::No, this);
    question.setDefaultButton(QMessageBox::No);
    if (question.exec() != QMessageBox::Yes) {
        return;
    }
    LibraryManager* library = LibraryManager::instance();
    if (!library->ensureOpen()) {
        libraryBox(this, QMessageBox::Warning, tr("Could not open the library database."));
        return;
    }
    int removedFileCount = 0;
    qint64 freedBytes = 0;
    if (!library->cleanUpTrackStore(&removedFileCount, &freedBytes)) {
        libraryBox(this, QMessageBox::Warning, tr("Cleanup failed."));
        return;
    }
    libraryBox(this, QMessageBox::Information,
               tr("Removed %n orphaned file(s), freed %1.", nullptr, removedFileCount)
                   .arg(librarySizeText(freedBytes)));
    updateLibraryStats();
    emit cleanupLibraryRequestedSignal();
}
