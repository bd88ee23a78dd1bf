#include "audio/effects/ui/Vst3EditorWindow.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QKeySequence>
#include <QShortcut>
#include <QVBoxLayout>

namespace {

constexpr int kUnlimited = 16777215; // QWIDGETSIZE_MAX

} // namespace

Vst3EditorWindow::Vst3EditorWindow(QWidget* parent)
    : QDialog(parent)
{
    // A title bar with minimise and maximise and no close button: the editor is hidden by
    // its owner or by the Close key, never destroyed by the user.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint
                   | Qt::CustomizeWindowHint);
    setAttribute(Qt::WA_DeleteOnClose, false);
    auto* closeShortcut = new QShortcut(QKeySequence::Close, this);
    closeShortcut->setContext(Qt::WindowShortcut);
    connect(closeShortcut, &QShortcut::activated, this, &QWidget::close);
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
}

void Vst3EditorWindow::setPluginView(QWidget* view)
{
    if (m_pluginView) {
        m_pluginView->hide();
        m_layout->removeWidget(m_pluginView);
    }
    setMinimumSize(0, 0);
    setMaximumSize(kUnlimited, kUnlimited);
    m_pluginView = view;
    if (!view) {
        resize(400, 300);
        return;
    }
    m_layout->addWidget(view);
    // Shown again: it may be the view hidden above, or made after this window was shown.
    view->show();
    setMinimumSize(view->minimumSize());
    m_layout->activate();
    adjustSize();
}

void Vst3EditorWindow::setPluginHost(Vst3PluginHost* host)
{
    m_pluginHost = host;
}

void Vst3EditorWindow::setPluginName(const QString& name)
{
    setWindowTitle(name + QStringLiteral(" - RAVIX VST3 Editor"));
}

void Vst3EditorWindow::closeEvent(QCloseEvent* event)
{
    if (QCoreApplication::closingDown()) {
        event->accept();
        return;
    }
    event->ignore();
    hide();
    emit editorWindowClosed();
}

void Vst3EditorWindow::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (m_hasSavedPosition) {
        move(m_savedPosition);
    }
}

void Vst3EditorWindow::hideEvent(QHideEvent* event)
{
    m_savedPosition = pos();
    m_hasSavedPosition = true;
    QDialog::hideEvent(event);
}
