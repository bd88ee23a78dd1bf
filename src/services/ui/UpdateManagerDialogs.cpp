// The update check's boxes: the newer version with its notes, and that there is none.

#include "services/ui/UpdateManager.h"

#include <QDesktopServices>
#include <QDialog>
#include <QMessageBox>
#include <QUrl>

#include "core/Version.h"
#include "services/ui/UpdateDialog.h"

// Runs its own event loop in exec(), so the caller, onDataAvailable for one, continues only once
// the dialog is closed.
void UpdateManager::showUpdateDialog(const QString& currentVersion, const QString& newVersion,
                                     const QStringList& changeLines)
{
    UpdateDialog dialog(currentVersion, newVersion, changeLines);
    // Read before the dialog opens; when the server address is refused this is empty, and
    // "Download" then merely closes the dialog.
    const QString page = downloadPage();
    if (dialog.exec() == QDialog::Accepted && !page.isEmpty()) {
        QDesktopServices::openUrl(QUrl(page));
    }
}

// Reached from onDataAvailable only when m_isManual is set; an automatic check just logs the
// result.
void UpdateManager::showNoUpdateBox()
{
    QMessageBox box(QMessageBox::Information, tr("No Update Available"),
                    tr("You are using the latest version of %1.").arg(QString::fromLatin1(Ravix::kProductName)),
                    QMessageBox::Ok);
    box.exec();
}
