// The main window's end: what the window stops and deletes when it closes and goes.

#include "MainWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDebug>
#include <QDialog>
#include <QPointer>

#include "core/SettingsManager.h"
#include "engine/StationEngine.h"
#include "library/LibraryManager.h"
#include "link/RavixSourceServer.h"
#include "remote/PortMIDIWrapper.h"
#include "ui/dialogs/EffectsWindow.h"
#include "ui/dialogs/SettingsWindow.h"
#include "ui/widgets/MixerWindow.h"
#include "ui_MainWindow.h"

MainWindow::~MainWindow()
{
    qDebug("MainWindow::~MainWindow");
    // Each step is done already after a close; a window destroyed without one still stops
    // its recording, stations and audio in this order.
    m_engine->shutDownRecording();
    shutDownStations();
    shutDownAudio();
    delete m_effectsWindow;
    delete m_settingsWindow;
    delete m_playerWindow;
    m_playerWindow = nullptr;
    delete m_mixerWindow;
    m_mixerWindow = nullptr;
    // After the player: its last autosave still names the open library.
    LibraryManager::instance()->close();
    delete m_portMidiWrapper;
    delete ui;
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    if (m_isClosing) {
        // A close that arrives while the sequence turns the event loop waits for its end.
        event->setAccepted(m_engine->isAudioShutDown());
        return;
    }
    if (!mayClose() || !startPendingRelaunch()) {
        m_isRelaunchPending = false;
        event->ignore();
        return;
    }
    runCloseSequence();
    qDebug("Main window closed");
    event->accept();
    QMainWindow::closeEvent(event);
    // The window outlives the event loop of the program (a window destroyed before, as in an
    // in-process test, takes the call along).
    QMetaObject::invokeMethod(
        this,
        [] {
            // The quit lets every window vote, and a box without an escape button refuses to
            // close: the program would stay, its audio gone, holding the instance lock and
            // answering remote commands. Such boxes are ended without an answer first.
            QList<QPointer<QDialog>> dialogs;
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (auto* dialog = qobject_cast<QDialog*>(widget); dialog != nullptr && dialog->isVisible()) {
                    dialogs.append(dialog);
                }
            }
            for (const QPointer<QDialog>& dialog : std::as_const(dialogs)) {
                if (dialog && !dialog->close()) {
                    dialog->done(QDialog::Rejected);
                }
            }
            QCoreApplication::quit();
        },
        Qt::QueuedConnection);
}

void MainWindow::shutDownAudio()
{
    m_engine->shutDownAudio();
}
