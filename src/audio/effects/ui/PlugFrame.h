#pragma once

#include <QList>
#include <QPointer>

#include "audio/effects/Vst3EditorFrame.h"
#include "audio/effects/Vst3Interfaces.h"

class QObject;
class QWidget;

// The frame a plug-in's editor view lives in: it lets the view resize its container widget
// and, as the Linux run loop, drives the editor's timers and file-descriptor handlers from
// the GUI thread's event loop (editors on Linux draw and read their X events only through
// it). Owned by the host record, which holds it as its editor frame; it counts no references.
// The plug-in's interfaces come first, so their tables are the ones the view calls. GUI thread.
class PlugFrame : public vst3::IPlugFrame, public vst3::IRunLoop, public Vst3EditorFrame
{
public:
    PlugFrame() = default;
    ~PlugFrame() override;

    // The editor's native container widget, or null.
    void setWidget(QWidget* widget);
    QWidget* widget() const;
    // Drops every timer and handler the view registered; for when the view goes.
    void clearRunLoop();
    // Clears the run loop, hides the container and deletes it a little later, so an X event
    // already on its way to the plug-in's child window still finds it.
    void closeEditor() override;

    vst3::tresult queryInterface(const vst3::TUID iid, void** obj) override;
    uint32_t addRef() override { return 1; }
    uint32_t release() override { return 1; }

    vst3::tresult resizeView(vst3::IPlugView* view, vst3::ViewRect* newSize) override;

    vst3::tresult registerEventHandler(vst3::IEventHandler* handler, vst3::FileDescriptor fd) override;
    vst3::tresult unregisterEventHandler(vst3::IEventHandler* handler) override;
    vst3::tresult registerTimer(vst3::ITimerHandler* handler, vst3::TimerInterval milliseconds) override;
    vst3::tresult unregisterTimer(vst3::ITimerHandler* handler) override;

private:
    // A QSocketNotifier or QTimer serving one handler of the view.
    struct Registration {
        void* handler;
        QObject* source;
    };
    void dropRegistrations(void* handler);

    QPointer<QWidget> m_widget;
    QList<Registration> m_registrations;
};
