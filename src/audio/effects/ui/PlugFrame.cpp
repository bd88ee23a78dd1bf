/*
 * Serves a plug-in view's resize requests by sizing the container and its window, and turns its
 * timer and descriptor registrations into Qt objects whose signals call the handlers back. These
 * sources have no parent: m_registrations is the one record of them, used by the unregister calls,
 * clearRunLoop and the destructor to delete them. Handlers are kept as raw pointers, so each must
 * outlive its registration.
 */
#include "audio/effects/ui/PlugFrame.h"

#include <algorithm>

#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>

namespace {

constexpr int kWidgetDeleteDelayMs = 200;

} // namespace

PlugFrame::~PlugFrame()
{
    clearRunLoop();
}

void PlugFrame::setWidget(QWidget* widget)
{
    m_widget = widget;
}

QWidget* PlugFrame::widget() const
{
    return m_widget;
}

vst3::tresult PlugFrame::queryInterface(const vst3::TUID iid, void** obj)
{
    void* answer = nullptr;
    if (vst3::FUnknown::iid.matches(iid) || vst3::IPlugFrame::iid.matches(iid)) {
        // Each interface is a separate base with its own address, so the cast must pick the
        // matching one before the pointer becomes void*.
        answer = static_cast<vst3::IPlugFrame*>(this);
    } else if (vst3::IRunLoop::iid.matches(iid)) {
        answer = static_cast<vst3::IRunLoop*>(this);
    }
    *obj = answer;
    if (!answer) {
        return vst3::kNoInterface;
    }
    addRef();
    return vst3::kResultOk;
}

vst3::tresult PlugFrame::resizeView(vst3::IPlugView* view, vst3::ViewRect* newSize)
{
    if (!view || !newSize) {
        return vst3::kInvalidArgument;
    }
    if (m_widget) {
        const int width = newSize->right - newSize->left;
        const int height = newSize->bottom - newSize->top;
        // A rect from (10, 20) to (410, 320) gives 400 x 300. The minimum is set first because
        // resize() cannot go below the old one.
        m_widget->setMinimumSize(width, height);
        m_widget->resize(width, height);
        QWidget* window = m_widget->window();
        if (window && window != m_widget) {
            // The window's own minimum must follow too, or it could not shrink with a smaller
            // view.
            window->setMinimumSize(m_widget->minimumSize());
            window->adjustSize();
        }
    }
    view->onSize(newSize);
    return vst3::kResultOk;
}

vst3::tresult PlugFrame::registerEventHandler(vst3::IEventHandler* handler, vst3::FileDescriptor fd)
{
    if (!handler || fd < 0) {
        return vst3::kInvalidArgument;
    }
    auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [handler, fd] { handler->onFDIsSet(fd); });
    m_registrations.append({handler, notifier});
    return vst3::kResultOk;
}

vst3::tresult PlugFrame::unregisterEventHandler(vst3::IEventHandler* handler)
{
    if (!handler) {
        return vst3::kInvalidArgument;
    }
    dropRegistrations(handler);
    return vst3::kResultOk;
}

vst3::tresult PlugFrame::registerTimer(vst3::ITimerHandler* handler, vst3::TimerInterval milliseconds)
{
    if (!handler) {
        return vst3::kInvalidArgument;
    }
    auto* timer = new QTimer;
    // The cap of 2^30 keeps the value within int; a larger interval could turn negative in the
    // cast.
    timer->setInterval(static_cast<int>(std::min<vst3::TimerInterval>(milliseconds, 1u << 30)));
    QObject::connect(timer, &QTimer::timeout, timer, [handler] { handler->onTimer(); });
    timer->start();
    m_registrations.append({handler, timer});
    return vst3::kResultOk;
}

vst3::tresult PlugFrame::unregisterTimer(vst3::ITimerHandler* handler)
{
    if (!handler) {
        return vst3::kInvalidArgument;
    }
    dropRegistrations(handler);
    return vst3::kResultOk;
}

void PlugFrame::dropRegistrations(void* handler)
{
    // Walks backwards so that takeAt() shifts only entries already visited; a handler registered
    // for several sources loses them all.
    for (int i = m_registrations.size() - 1; i >= 0; --i) {
        if (m_registrations[i].handler != handler) {
            continue;
        }
        // The handler may unregister from inside its own callback: the source goes once the
        // callback returned, and calls it no more.
        QObject* source = m_registrations.takeAt(i).source;
        source->disconnect();
        if (auto* notifier = qobject_cast<QSocketNotifier*>(source)) {
            notifier->setEnabled(false);
        } else if (auto* timer = qobject_cast<QTimer*>(source)) {
            timer->stop();
        }
        source->deleteLater();
    }
}

void PlugFrame::clearRunLoop()
{
    for (const Registration& registration : m_registrations) {
        // deleteLater() leaves the source alive until the event loop runs, so it is disconnected
        // now to stop further calls to the handler.
        registration.source->disconnect();
        registration.source->deleteLater();
    }
    m_registrations.clear();
}

void PlugFrame::closeEditor()
{
    clearRunLoop();
    QWidget* widget = m_widget;
    // Cleared at once, so a late resizeView leaves the dying container alone.
    m_widget = nullptr;
    if (widget) {
        widget->hide();
        // With the widget as context, the delayed call is dropped if its parent deletes it first.
        QTimer::singleShot(kWidgetDeleteDelayMs, widget, &QObject::deleteLater);
    }
}
