/*
 * Holds stateless helpers that a panel calls on its own widgets while it is built, and on events
 * its filter receives.
 */
#include "library/ui/TrackPanel.h"

#include <QEvent>
#include <QKeyEvent>
#include <QString>
#include <QWidget>

void TrackPanel::applyFrame(QWidget* panel, const QString& objectName)
{
    // Without this attribute a plain QWidget subclass does not draw the style sheet's background
    // and border.
    panel->setAttribute(Qt::WA_StyledBackground);
    panel->setObjectName(objectName);
    // The #name selector keeps the frame off the panel's child widgets.
    panel->setStyleSheet(
        QStringLiteral("QWidget#%1 {  border: 1px solid #666666;  border-radius: 6px;  background-color: #222222;}")
            .arg(objectName));
}

void TrackPanel::raiseMinimumWidth(QWidget* widget, int widthPixels)
{
    if (widthPixels > widget->minimumWidth()) {
        widget->setMinimumWidth(widthPixels);
    }
}

bool TrackPanel::isRemoveKeyPress(const QObject* watched, const QObject* table, const QEvent* event)
{
    if (watched != table || event->type() != QEvent::KeyPress) {
        return false;
    }
    // The cast relies on the event type checked above.
    const int key = static_cast<const QKeyEvent*>(event)->key();
    return key == Qt::Key_Delete || key == Qt::Key_Backspace;
}
