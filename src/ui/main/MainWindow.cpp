// The main window's end: what the window stops and deletes when it closes and goes.

#include "MainWindow.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include <QApplication>
#include <QCloseEvent>
#include <QDebug>
#include <QDialog>
#include <QPointer>
#include <QThread>

#include "audio/devices/AudioDevice.h"
#include "audio/devices/PortAudioWrapper.h"
#include "audio/graph/AudioProcessor.h"
#include "core/SettingsManager.h"
#include "library/LibraryManager.h"
#include "link/RavixSourceServer.h"
#include "remote/PortMIDIWrapper.h"
#include "ui/dialogs/EffectsWindow.h"
#include "ui/dialogs/SettingsWindow.h"
#include "ui/widgets/MixerWindow.h"
#include "ui_MainWindow.h"

namespace {

// How long the close waits for the device streams to stop. A working device stops well within
// a second; a stream whose JACK server died while a new one came up under the same name never
// returns from its close, since PortAudio waits for a process cycle the new server never runs.
constexpr int kDeviceStopTimeoutMs = 5000;

// Stops every stream of the device, then empties its callback lists: a running callback has
// returned once its stream is stopped, so no list changes under it.
void stopDeviceStreams(AudioDevice* device)
{
    // PortAudio returns from a stop only after a running callback has returned.
    device->stopInputStream();
    device->stopOutputStream();
    device->clearInputCallbacks();
    device->clearOutputCallbacks();
}

// What the thread that stops the streams tells the closing window, which may stop waiting
// for it; shared, so it outlives whichever of the two ends last.
struct DeviceStopProgress
{
    std::mutex mutex;
    std::condition_variable finished;
    // Guarded by mutex.
    bool isDone = false;
    QString deviceName;
};

} // namespace

std::atomic<bool> MainWindow::shuttingDown{false};

MainWindow::~MainWindow()
{
    qDebug("MainWindow::~MainWindow");
    // Each step is done already after a close; a window destroyed without one still stops
    // its recording, stations and audio in this order.
    shutDownRecording();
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
        event->setAccepted(m_audioIsShutDown);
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

void MainWindow::stopAllDeviceStreams()
{
    if (!m_portAudioWrapper) {
        return;
    }
    for (AudioDevice* device : std::as_const(m_portAudioWrapper->devices)) {
        stopDeviceStreams(device);
    }
}

bool MainWindow::stopAllDeviceStreamsWithin(int timeoutMs)
{
    if (!m_portAudioWrapper) {
        return true;
    }
    auto progress = std::make_shared<DeviceStopProgress>();
    // The same stops in the same order as stopAllDeviceStreams, on a thread of their own; this
    // one waits and does nothing else meanwhile, so PortAudio is still used by one thread at a
    // time. Devices and wrapper are left alive for good if the thread does not come back.
    const auto stopAll = [devices = m_portAudioWrapper->devices, progress] {
        for (AudioDevice* device : devices) {
            {
                const std::lock_guard<std::mutex> lock(progress->mutex);
                progress->deviceName = device->name;
            }
            stopDeviceStreams(device);
        }
        {
            const std::lock_guard<std::mutex> lock(progress->mutex);
            progress->isDone = true;
        }
        progress->finished.notify_all();
    };
    try {
        std::thread(stopAll).detach();
    } catch (const std::system_error& error) {
        // A program at its limit of threads stops them on this one, without the bound, rather
        // than end in the exception once the recording and the settings are saved.
        qWarning("No thread could be started to stop the audio devices (%s); stopping them here", error.what());
        stopAll();
    }

    std::unique_lock<std::mutex> lock(progress->mutex);
    const auto isDone = [&progress] { return progress->isDone; };
    if (progress->finished.wait_for(lock, std::chrono::milliseconds(timeoutMs), isDone)) {
        return true;
    }
    qWarning().noquote() << QStringLiteral("The streams of audio device %1 did not stop within %2 s; the program "
                                           "closes without them, and PortAudio is left as it is")
                                .arg(progress->deviceName)
                                .arg(timeoutMs / 1000);
    return false;
}

void MainWindow::shutDownAudio()
{
    if (m_audioIsShutDown) {
        return;
    }
    m_audioIsShutDown = true;
    // Set before the stop: from here a device callback touches neither a node nor the window,
    // so the graph may go even while a stream has not stopped.
    shuttingDown = true;
    const bool haveStreamsStopped = stopAllDeviceStreamsWithin(kDeviceStopTimeoutMs);
    input1CallbackNode = nullptr;
    input2CallbackNode = nullptr;
    monitorCallbackNode = nullptr;
    if (m_ravixSourceServer) {
        m_ravixSourceServer->setSourceNode(nullptr);
    }
    emptyVst3Rack();
    if (m_audioProcessor) {
        // Destroys the nodes on the running thread, then the thread ends.
        m_audioProcessor->reset();
    }
    m_nodes.clear();
    if (m_audioProcessorThread) {
        m_audioProcessorThread->quit();
        m_audioProcessorThread->wait();
    }
    delete m_audioProcessor;
    m_audioProcessor = nullptr;
    delete m_audioProcessorThread;
    m_audioProcessorThread = nullptr;
    if (haveStreamsStopped) {
        delete m_portAudioWrapper;
    }
    // Otherwise the thread still inside PortAudio uses the wrapper's devices, and ending
    // PortAudio under it could hang the close again: both are left to the end of the process.
    m_portAudioWrapper = nullptr;
}

