#pragma once

#include <QDialog>
#include <QPoint>
#include <QPointer>

class QVBoxLayout;
class Vst3PluginHost;

// The top-level window that shows one plug-in's editor view. Closing it only hides it, so the
// view stays attached and the window reopens where it was left. GUI thread.
class Vst3EditorWindow : public QDialog
{
    Q_OBJECT

public:
    explicit Vst3EditorWindow(QWidget* parent = nullptr);

    // Replaces the embedded view; the view stays owned by its plug-in host.
    void setPluginView(QWidget* view);
    void setPluginHost(Vst3PluginHost* host);
    void setPluginName(const QString& name);

    QWidget* pluginView() const { return m_pluginView; }
    Vst3PluginHost* pluginHost() const { return m_pluginHost; }

signals:
    void editorWindowClosed();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QVBoxLayout* m_layout = nullptr;
    // Guarded: the host deletes its view widget when the view goes.
    QPointer<QWidget> m_pluginView;
    QPoint m_savedPosition;
    bool m_hasSavedPosition = false;
    Vst3PluginHost* m_pluginHost = nullptr;
};
