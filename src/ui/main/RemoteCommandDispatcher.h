#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QMessageBox>
#include <QObject>
#include <QPushButton>
#include <QString>

class APGainNode;
class MainWindow;
class QWidget;
class SliderSpinBoxWidget;
class StationEngine;
class VUMeterWidget;

// The remote control of the running program: the UDP command server's words and the MIDI
// commands, carried out on the station engine or, where the operator sees the result (a
// station panel, a mixer control, a box), through the window's own controls, and the status
// documents the status words answer with. The window's child, made once at start-up. GUI
// thread.
class RemoteCommandDispatcher : public QObject
{
    Q_OBJECT

public:
    explicit RemoteCommandDispatcher(MainWindow& window);

    // Makes the window's command server with this table of words and starts it when the
    // settings switch it on; once, at start-up.
    void setupCommandServer();
    // Stops the server, or starts it again with the stored access and port; a busy port is
    // replaced by the one bound, which the settings then hold, and the operator is told.
    void applyCommandServerSettings();
    // The MIDI commands of the settings bound to the controls they move; once, after the
    // mixer and player windows exist.
    void registerMIDICommands();

    // Answers through answerSignal before it returns, exactly once.
    void handleCommand(const QString& command, const QString& parameter);

    // The status documents, read at the moment of the call: "GET STATUS" (version 2,
    // nested) and "GET STATUS V1" (flat); the station objects both share; one mixer
    // channel, without levels when the meter is null.
    QJsonObject buildStatusJson() const;
    QJsonObject buildStatusJsonV1() const;
    QJsonArray buildStationStatusJson() const;
    QJsonObject buildChannelStatusJson(VUMeterWidget* meter, bool muted, double gain) const;
    // One of the two documents as compact JSON, its song cut where the whole would not fit
    // one answer datagram.
    QString buildStatusAnswer(bool isVersion1) const;

    // The mixer's control of the gain word: null for any text but the eight channel words,
    // compared exactly.
    SliderSpinBoxWidget* findGainControl(const QString& channel) const;

signals:
    // The one answer to the command being handled.
    void answerSignal(QString response);

private:
    enum class GainOp { Set, Increase, Decrease };

    StationEngine& engine() const;
    // "OK" after the control moved, or the refusal.
    void handleGainCommand(GainOp op, const QString& command, const QString& parameter);
    // The mute and unmute words; false for any other word. A null node means the graph has
    // no such channel.
    bool runMuteCommand(const QString& command, const QString& parameter);
    // command: the word the client sent, for the log line.
    void setMuteFromCommand(APGainNode* node, QWidget* muteButton, const QString& command, bool mute,
                            const QString& channelName);
    // "OK" first; the close runs later from the event loop, never inside the server's slot.
    void quitFromCommand();
    void applyCommandServerPortFallback(int configuredPort);
    // Every port the command server tried was busy.
    void showCommandServerNoFreePort(int configuredPort);
    // Queued with the start-up problems while the window is being built, at once afterwards.
    void showCommandServerBox(QMessageBox::Icon icon, const QString& text);
    void bindMIDICommand(const QString& commandName, QWidget* widget);

    MainWindow& m_window;
    // Never shown; two MIDI commands press them.
    QPushButton m_toggleLiveButton;
    QPushButton m_toggleRecordingButton;
};
