#include "ui/main/DeferredWarnings.h"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

DeferredWarnings::DeferredWarnings(QWidget* window)
    : QObject(window)
    , m_window(window)
{
}

void DeferredWarnings::add(const QString& title, const QString& text, std::function<void()> onClosed)
{
    m_warnings.append({title, text, std::move(onClosed)});
    if (m_warnings.size() == 1 && !m_isShowing) {
        // This object is the context: destroyed with the window first, it takes the call and
        // the queue along.
        QMetaObject::invokeMethod(this, &DeferredWarnings::showAll, Qt::QueuedConnection);
    }
}

void DeferredWarnings::showAll()
{
    // A box's own event loop may deliver more queued warnings, or queue new ones from an
    // onClosed: they join the list and are shown by this loop, one after the other.
    if (m_isShowing) {
        return;
    }
    m_isShowing = true;
    const QPointer<DeferredWarnings> self(this);
    while (!m_warnings.isEmpty()) {
        const Warning warning = m_warnings.takeFirst();
        // On the heap: a window destroyed while the box is open deletes its child box itself.
        QPointer<QMessageBox> box =
            new QMessageBox(QMessageBox::Warning, warning.title, warning.text, QMessageBox::Ok, m_window);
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
    m_isShowing = false;
}
