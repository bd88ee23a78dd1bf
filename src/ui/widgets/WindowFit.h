#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>

class QWidget;

// Sizes and places a top-level window on its screen before it is shown. A window whose form
// was drawn for a large screen is brought down to the screen's free area, its scroll areas
// taking the rest, and a window with a neighbour goes beside it where the screen has room.
// Window managers frame a window only once it is mapped: until then the frame is estimated.
class WindowFit
{
public:
    // A title bar and thin borders, as most window managers draw them.
    static constexpr int kEstimatedTitlePixels = 32;
    static constexpr int kEstimatedBorderPixels = 4;

    // The window's frame as the window manager draws it, or the estimate before it is shown.
    static QMargins frameMargins(const QWidget* window);
    // The largest size whose frame fits the free area of the window's screen.
    static QSize roomOnScreen(const QWidget* window);
    // Shrinks the window to the room on its screen (never below its minimum size) and moves
    // a frame that reaches past the free area back into it.
    static void fitIntoScreen(QWidget* window);
    // Puts the window right of the neighbour's frame, else left of it, narrowing it down to
    // its minimum width where that makes it fit. Where the screen is wide enough for both but
    // neither side has room (a window manager centres a first window), the neighbour moves
    // aside first. False, and both left where they are, when the screen is too narrow.
    static bool placeBeside(QWidget* window, QWidget* neighbour);
};
