#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

class MainWindow;
class StationEngine;

// The window's side of the station engine's recording: the start, stop and folder buttons,
// the read-out of status, time and size with its three views, the path label, the locks a
// running recording puts on the settings, and the boxes of a refused start or a failed file.
// The engine records and notifies. The window's child, made once the windows it locks are.
// GUI thread.
class RecordingPanel : public QObject
{
    Q_OBJECT

public:
    // Connects the engine's recording signals to the read-out, the boxes and the
    // notifications, and a click on the read-out to the next view.
    explicit RecordingPanel(MainWindow& window);

    // The start button: a recording with the stored record settings, or the box saying why
    // not. Nothing while the window closes or a recording runs.
    void startRecording();
    void requestStop();
    void openRecordingFolder();
    // The MIDI commands' toggle: a start while the stop button is disabled, else a stop
    // request for the running recording.
    void toggleRecording();
    // The start-up action: the recording when the settings ask for it, the stations' start
    // queued.
    void startOnLaunch();
    // A scheduled start that came while a stop was still closing the file: it starts the
    // next recording once that stop has completed.
    void startAfterStop() { m_isStartAfterStopPending = true; }

    // Once the engine's recording has ended: the read-out, locks and notifications.
    void onRecordingStopped();
    void updateRecordingInfo();
    void updateRecordingPathLabel();
    // Status, time, data, status again; a stored view outside these counts as status.
    void cycleRecordingInfoView();
    // The read-out's refresh ends with the window's close.
    void stopRecordingInfoTimer() { m_recordingStatusTimer.stop(); }

private:
    StationEngine& engine() const;
    void showRecordingStatus(int status);
    // The stored read-out view, 0 for a value outside 0..2.
    static int recordingInfoView();
    static QString recordingInfoTitle(int view);

    MainWindow& m_window;
    QTimer m_recordingStatusTimer;
    bool m_isStartAfterStopPending = false;
};
