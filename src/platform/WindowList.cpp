/*
 * Wraps the per-system window read in a plain list and holds the factory that can replace the
 * system's layer.
 */
#include "WindowList.h"

#include <atomic>

#include <QDebug>

namespace {

WindowList::Factory& factoryStorage()
{
    // Built on first use, so it is ready whenever a caller comes.
    static WindowList::Factory factory;
    return factory;
}

} // namespace

void WindowList::replaceFactory(Factory factory)
{
    factoryStorage() = std::move(factory);
}

const WindowList::Factory& WindowList::replacedFactory()
{
    return factoryStorage();
}

QList<DesktopWindow> WindowList::windows()
{
    QList<DesktopWindow> result;
    if (readWindows(&result) == ErrorCode::NotAvailable) {
        static std::atomic<bool> reported{false};
        // exchange returns the old value: only the first failure logs.
        if (!reported.exchange(true)) {
            qInfo() << "Window titles are not available on this display server";
        }
        return {};
    }
    return result;
}
