// The widget half of Vst3PluginHost: embedding the plug-in's own editor in a Qt widget, and
// the box about a bundle built for another processor.

#include <QDebug>
#include <QGuiApplication>
#include <QMessageBox>
#include <QWidget>

#include "audio/effects/Vst3PluginHost.h"
#include "audio/effects/Vst3PluginHostPrivate.h"
#include "audio/effects/ui/PlugFrame.h"

namespace {

// Linux editors are embedded as X11 child windows of the container's window.
constexpr char kPlatformType[] = "X11EmbedWindowID";
constexpr int kFallbackWidth = 800;
constexpr int kFallbackHeight = 600;

// The host's editor frame, made on first use; only this file makes one, so it is a PlugFrame.
PlugFrame& plugFrameOf(Vst3PluginHostPrivate& d)
{
    if (!d.editorFrame) {
        d.editorFrame = std::make_unique<PlugFrame>();
    }
    return static_cast<PlugFrame&>(*d.editorFrame);
}

} // namespace

QWidget* Vst3PluginHost::createPluginView(QWidget* parent)
{
    if (!d->controller) {
        return nullptr;
    }
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        qDebug() << "Plugin editors need the X11 (xcb) platform";
        return nullptr;
    }
    if (!d->plugView) {
        d->plugView = vst3::IPtr<vst3::IPlugView>::adopt(d->controller->createView(vst3::ViewType::kEditor));
    }
    if (!d->plugView) {
        qDebug() << "Plugin does not have a custom editor view";
        d->editorAttached = false;
        return nullptr;
    }
    if (d->plugView->isPlatformTypeSupported(kPlatformType) != vst3::kResultTrue) {
        qDebug() << "Plugin does not support X11EmbedWindowID";
        d->plugView.reset();
        d->editorAttached = false;
        return nullptr;
    }
    PlugFrame& frame = plugFrameOf(*d);
    // Still attached to an earlier widget: detach it there first, so the view is never
    // embedded in two windows at once. The earlier widget goes as in destroyPluginView.
    if (!d->attachedPlatformType.isEmpty()) {
        d->plugView->removed();
        d->attachedPlatformType.clear();
        frame.closeEditor();
    }

    vst3::ViewRect rect{0, 0, 0, 0};
    if (d->plugView->getSize(&rect) != vst3::kResultOk) {
        rect = vst3::ViewRect{0, 0, kFallbackWidth, kFallbackHeight};
    }
    auto* widget = new QWidget(parent);
    widget->setMinimumSize(rect.right - rect.left, rect.bottom - rect.top);
    widget->resize(rect.right - rect.left, rect.bottom - rect.top);
    frame.setWidget(widget);
    d->plugView->setFrame(&frame);

    const WId window = widget->winId();
    if (d->plugView->attached(reinterpret_cast<void*>(window), kPlatformType) != vst3::kResultOk) {
        qDebug() << "Failed to attach plugin view";
        frame.setWidget(nullptr);
        frame.clearRunLoop();
        delete widget;
        d->plugView->setFrame(nullptr);
        d->plugView.reset();
        d->editorAttached = false;
        return nullptr;
    }
    d->attachedPlatformType = kPlatformType;
    d->editorAttached = true;
    return widget;
}

bool Vst3PluginHost::hasEditorView() const
{
    return d->editorAttached;
}

bool Vst3PluginHost::supportsContentScaling() const
{
    if (!d->plugView) {
        qDebug() << "Plugin view is not available";
        return false;
    }
    return static_cast<bool>(vst3::queryInterface<vst3::IPlugViewContentScaleSupport>(d->plugView.get()));
}

bool Vst3PluginHost::setEditorScaleFactor(float factor)
{
    if (!d->plugView) {
        qDebug() << "Plugin view is not available";
        return false;
    }
    auto scaling = vst3::queryInterface<vst3::IPlugViewContentScaleSupport>(d->plugView.get());
    return scaling && scaling->setContentScaleFactor(factor) == vst3::kResultOk;
}

// Shown without waiting for the answer: the rack loads its slots while the audio chain is
// built at start, and a box waited on there kept the stations and the recording from starting
// until someone came to the screen, and let a termination signal close the program under the
// half-built chain.
void Vst3PluginHost::showArchitectureMismatch(const QString& text)
{
    auto* box = new QMessageBox(QMessageBox::Warning, tr("Plugin Architecture Mismatch"), text, QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    box->show();
}
