#include "WindowList.h"

#include <atomic>

#include <QDebug>

QList<DesktopWindow> WindowList::windows()
{
    QList<DesktopWindow> result;
    if (readWindows(&result) == ErrorCode::NotAvailable) {
        static std::atomic<bool> reported{false};
        if (!reported.exchange(true)) {
            qInfo() << "Window titles are not available on this display server";
        }
        return {};
    }
    return result;
}
