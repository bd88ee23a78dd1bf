#include "ui/widgets/WindowFit.h"

#include <algorithm>

#include <QScreen>
#include <QWidget>

namespace {

QRect freeArea(const QWidget* window)
{
    const QScreen* screen = window->screen();
    return screen != nullptr ? screen->availableGeometry() : QRect();
}

} // namespace

QMargins WindowFit::frameMargins(const QWidget* window)
{
    const QRect frame = window->frameGeometry();
    const QRect client = window->geometry();
    const QMargins drawn(client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
                         frame.bottom() - client.bottom());
    if (window->isVisible() && !drawn.isNull()) {
        return drawn;
    }
    return QMargins(kEstimatedBorderPixels, kEstimatedTitlePixels, kEstimatedBorderPixels, kEstimatedBorderPixels);
}

QSize WindowFit::roomOnScreen(const QWidget* window)
{
    const QRect area = freeArea(window);
    const QMargins margins = frameMargins(window);
    return QSize(area.width() - margins.left() - margins.right(), area.height() - margins.top() - margins.bottom());
}

void WindowFit::fitIntoScreen(QWidget* window)
{
    const QRect area = freeArea(window);
    if (window == nullptr || area.isEmpty()) {
        return;
    }
    const QSize room = roomOnScreen(window);
    const QSize size = window->size().boundedTo(room).expandedTo(window->minimumSize());
    if (size != window->size()) {
        window->resize(size);
    }
    // Only a window placed before moves: a new one is left to the window manager's placement.
    if (!window->testAttribute(Qt::WA_Moved) && !window->isVisible()) {
        return;
    }
    // A window's position is its frame's (QWidget::pos).
    const QMargins margins = frameMargins(window);
    const QRect frame(window->pos(), window->size().grownBy(margins));
    const int x = std::max(area.left(), std::min(frame.left(), area.right() + 1 - frame.width()));
    const int y = std::max(area.top(), std::min(frame.top(), area.bottom() + 1 - frame.height()));
    if (x != frame.left() || y != frame.top()) {
        window->move(x, y);
    }
}

bool WindowFit::placeBeside(QWidget* window, QWidget* neighbour)
{
    if (window == nullptr || neighbour == nullptr) {
        return false;
    }
    // Beside the neighbour is on the neighbour's screen: a window not shown yet belongs to
    // whichever screen its position lies on, which on a desktop of two screens may be the
    // other one.
    if (neighbour->screen() != nullptr) {
        window->setScreen(neighbour->screen());
    }
    const QRect area = freeArea(window);
    if (area.isEmpty()) {
        return false;
    }
    const QMargins margins = frameMargins(window);
    const int frameWidthPixels = margins.left() + margins.right();
    const int minimumWidth = std::max(window->minimumWidth(), window->minimumSizeHint().width());
    QRect neighbourFrame = neighbour->frameGeometry();
    int rightRoom = area.right() - neighbourFrame.right() - frameWidthPixels;
    int leftRoom = neighbourFrame.left() - area.left() - frameWidthPixels;
    if (rightRoom < minimumWidth && leftRoom < minimumWidth) {
        if (rightRoom + leftRoom < minimumWidth) {
            return false;
        }
        // The neighbour moves left just far enough; its frame's position is its pos().
        const int shiftPixels = minimumWidth - rightRoom;
        neighbour->move(neighbour->pos() - QPoint(shiftPixels, 0));
        neighbourFrame.translate(-shiftPixels, 0);
        rightRoom += shiftPixels;
        leftRoom -= shiftPixels;
    }
    const bool toTheRight = rightRoom >= minimumWidth;
    const int width = std::min(window->width(), toTheRight ? rightRoom : leftRoom);
    const int height = std::min(window->height(), roomOnScreen(window).height());
    window->resize(std::max(width, minimumWidth), std::max(height, window->minimumHeight()));
    const int frameLeft =
        toTheRight ? neighbourFrame.right() + 1 : neighbourFrame.left() - window->width() - frameWidthPixels;
    const int frameHeight = window->height() + margins.top() + margins.bottom();
    const int frameTop = std::max(area.top(), std::min(neighbourFrame.top(), area.bottom() + 1 - frameHeight));
    // A window's position is its frame's (QWidget::pos).
    window->move(frameLeft, frameTop);
    return true;
}
