#pragma once

class QEvent;
class QObject;
class QString;
class QWidget;

// What the library panel and the show list panel share beside their cells: the framed look
// of the player's panels, button widths that follow their texts, and the keys that remove the
// selected rows. GUI thread.
class TrackPanel
{
public:
    // A styled background, the object name and the frame style sheet addressed by that name.
    static void applyFrame(QWidget* panel, const QString& objectName);
    // Only ever raises: a form's or a style's larger minimum stays.
    static void raiseMinimumWidth(QWidget* widget, int widthPixels);
    // Delete or Backspace, with any modifiers, pressed on the table.
    static bool isRemoveKeyPress(const QObject* watched, const QObject* table, const QEvent* event);
};
