// The main window's boxes and windows: warnings queued while nothing may block, shown one at
// a time once the event loop runs, the start-up's no-servers box and the tray's way back.

#include "MainWindow.h"

#include <QMessageBox>
#include <QPointer>

void MainWindow::showWarningDeferred(const QString& title, const QString& text, std::function<void()> onClosed)
{
    m_deferredWarnings.append({title, text, std::move(onClosed)});
    if (m_deferredWarnings.size() == 1 && !m_isShowingDeferredWarning) {
        // The window is the context: destroyed first, it takes the call and the queue along.
        QMetaObject::invokeMethod(this, &MainWindow::showDeferredWarnings, Qt::QueuedConnection);
    }
}

void MainWindow::showDeferredWarnings()
{
    // A box's own event loop may deliver more queued warnings, or queue new ones from an
    // onClosed: they join the list and are shown by this loop, one after the other.
    if (m_isShowingDeferredWarning) {
        return;
    }
    m_isShowingDeferredWarning = true;
    const QPointer<MainWindow> self(this);
    while (!m_deferredWarnings.isEmpty()) {
        const DeferredWarning warning = m_deferredWarnings.takeFirst();
        // On the heap: a window destroyed while the box is open deletes its child box itself.
        QPointer<QMessageBox> box = new QMessageBox(QMessageBox::Warning, warning.title, warning.text,
                                                    QMessageBox::Ok, this);
        // Device names and messages of sources are shown as typed, never as markup.
        box->setTextFormat(Qt::PlainText);
        box->exec();
        if (!self) {
            return;
        }
        delete box;
        if (warning.onClosed) {
            warning.onClosed();
            if (!self) {
                return;
            }
        }
    }
    m_isShowingDeferredWarning = false;
}

void MainWindow::showNoServersDeferred()
{
    showNoServersMessageBox();
}

void MainWindow::showFromTray()
{
    showNormal();
    raise();
    activateWindow();
}
