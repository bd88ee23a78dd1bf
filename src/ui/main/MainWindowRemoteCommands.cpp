// The remote commands as the main window carries them out: the words the command server
// accepts, and for each one the same operation a button, a station panel or a mixer control
// runs, answered with exactly one text.

#include "MainWindow.h"

#include <algorithm>
#include <cmath>

#include <QLocale>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QtDebug>

#include "audio/effects/APGainNode.h"
#include "core/Util.h"
#include "engine/StationEngine.h"
#include "remote/NetworkCommandServer.h"
#include "ui/dialogs/SettingsWindow.h"
#include "ui/widgets/MixerWindow.h"
#include "ui/widgets/SliderSpinBoxWidget.h"
#include "ui/widgets/StreamerWidget.h"

namespace {

// Also the answer when a mute command finds the channel already as asked, and what QUIT sends
// before the window starts to close.
const QString kOk = QStringLiteral("OK");
const QString kInvalidParameter = QStringLiteral("ERROR: INVALID PARAMETER");

// One word the server is told to accept. The text has to match a comparison in
// networkCommandReceivedSlot or a channel word that runMuteCommand knows: a word that stands only
// in this table is answered with "UNKNOWN COMMAND".
struct CommandWord {
    const char* word;
    bool needsParameter;
};

// Registered in this order; clients see no difference, but the table reads as the manual does.
constexpr CommandWord kCommandWords[] = {
    {"CONNECT ALL", false},      {"DISCONNECT ALL", false},    {"CONNECT STATION", true},
    {"DISCONNECT STATION", true}, {"START RECORDING", false},   {"STOP RECORDING", false},
    {"SPLIT RECORDING", false},  {"SET SONG TITLE", true},     {"MUTE INPUT", true},
    {"UNMUTE INPUT", true},      {"MUTE STREAM", false},       {"UNMUTE STREAM", false},
    {"MUTE RECORDING", false},   {"UNMUTE RECORDING", false},  {"MUTE MONITOR", false},
    {"UNMUTE MONITOR", false},   {"MUTE PLAYER", false},       {"UNMUTE PLAYER", false},
    {"MUTE RAVIX-LINK", false},  {"UNMUTE RAVIX-LINK", false}, {"SET GAIN", true},
    {"INC GAIN", true},          {"DEC GAIN", true},           {"GET STATUS", false},
    {"GET STATUS V1", false},    {"QUIT", false},
};

// The channel a mute word names: its gain node in the graph, its strip's toggle and the name
// answers and log lines use. The two inputs are chosen by the parameter instead.
struct MuteChannel {
    // In kMuteChannels this is what follows "MUTE " or "UNMUTE " in the command; in
    // kInputMuteChannels it is the whole parameter.
    const char* word;
    const char* nodeName;
    // A pointer to the getter, not to the button, so the table can be constexpr and the button is
    // fetched from the mixer window when a command runs.
    QPushButton* (MixerWindow::*toggle)() const;
    const char* channelName;
};

// The channel names must differ from each other, since muteCommandWord finds its way back from the
// name to the word.
constexpr MuteChannel kMuteChannels[] = {
    {"STREAM", "streaming gain", &MixerWindow::streamingMuteButton, "Streaming"},
    {"RECORDING", "recording gain", &MixerWindow::recordingMuteButton, "Recording"},
    {"MONITOR", "monitor gain", &MixerWindow::monitorMuteButton, "Monitor"},
    {"PLAYER", "player gain", &MixerWindow::playerMuteButton, "Player"},
    {"RAVIX-LINK", "ravix link gain", &MixerWindow::ravixLinkMuteButton, "RAVIX Link"},
};

// Kept apart from kMuteChannels because both inputs share the command word "INPUT", which is also
// what muteCommandWord falls back on for names it does not find there.
constexpr MuteChannel kInputMuteChannels[] = {
    {"1", "input1 gain", &MixerWindow::input1MuteButton, "Input 1"},
    {"2", "input2 gain", &MixerWindow::input2MuteButton, "Input 2"},
};

// The word a client sent for this channel, for the log line.
QString muteCommandWord(const QString& channelName, bool mute)
{
    // Stays "INPUT" for both inputs: "Input 2" with mute false gives "UNMUTE INPUT", while "RAVIX
    // Link" with mute true gives "MUTE RAVIX-LINK".
    QString word = QStringLiteral("INPUT");
    for (const MuteChannel& channel : kMuteChannels) {
        if (channelName == QLatin1String(channel.channelName)) {
            word = QString::fromLatin1(channel.word);
        }
    }
    return (mute ? QStringLiteral("MUTE ") : QStringLiteral("UNMUTE ")) + word;
}

// Ties a channel word of the gain commands to the getter of its control; findGainControl calls the
// getter on the mixer window.
struct GainChannel {
    const char* word;
    SliderSpinBoxWidget* (MixerWindow::*control)() const;
};

// No word may contain a blank, because handleGainCommand ends the channel at the first one. That
// is why the inputs are "INPUT1" and "INPUT2" here, while the mute commands take the number as a
// parameter.
constexpr GainChannel kGainChannels[] = {
    {"INPUT1", &MixerWindow::input1GainSlider},        {"INPUT2", &MixerWindow::input2GainSlider},
    {"PLAYER", &MixerWindow::playerGainSlider},        {"RAVIX-LINK", &MixerWindow::ravixLinkGainSlider},
    {"STREAM", &MixerWindow::streamingGainSlider},     {"RECORDING", &MixerWindow::recordingGainSlider},
    {"MONITOR", &MixerWindow::monitorGainSlider},      {"MASTER", &MixerWindow::masterGainSlider},
};

// A client's number in the C locale's notation, finite: "nan", "inf", an exponent that
// overflows, a decimal comma and a unit are all refused, so nothing but a real dB value
// reaches a control.
bool readDecibels(const QString& text, double& value)
{
    // Accepts "-3", "3.", ".5" and "1e1"; refuses "3,5", "3 dB" and an empty text. Static, so the
    // pattern is built once.
    static const QRegularExpression notation(QStringLiteral("^[+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][+-]?[0-9]+)?$"));
    if (!notation.match(text).hasMatch()) {
        return false;
    }
    bool isNumber = false;
    value = QLocale::c().toDouble(text, &isNumber);
    // "1e999" passes the pattern and is stopped here. After a false return the value must not be
    // used: it may be untouched or hold the result of a failed conversion.
    return isNumber && std::isfinite(value);
}

} // namespace

// The server must exist by now, as the pointer is used without a check.
void MainWindow::registerNetworkCommands()
{
    for (const CommandWord& command : kCommandWords) {
        m_networkCommandServer->registerCommand(QString::fromLatin1(command.word), command.needsParameter);
    }
}

// Runs one command to its answer, which leaves through networkCommandResponseSignal. A branch that
// answers with an error returns at once, so that the "OK" at its end does not follow as a second
// answer. The gain, mute and quit helpers send their answers themselves, so nothing may be
// answered here after calling them, except when runMuteCommand returns false.
void MainWindow::networkCommandReceivedSlot(QString command, QString parameter)
{
    // Both texts come from the client and noquote() adds no escaping, so they pass through
    // Util::textForLog first.
    qDebug().noquote() << "Network command received:" << Util::textForLog(command)
                       << "with parameter:"
                       << (parameter.isEmpty() ? QStringLiteral("[NONE]") : Util::textForLog(parameter));
    const auto answer = [this](const QString& text) { emit networkCommandResponseSignal(text); };
    // The name must match exactly, including upper and lower case. If two stations share a name,
    // the first in the list is taken.
    const auto findStation = [this, &parameter]() -> StreamerWidget* {
        for (StreamerWidget* station : std::as_const(m_streamerWidgets)) {
            if (station->name() == parameter) {
                return station;
            }
        }
        return nullptr;
    };

    if (command == QLatin1String("QUIT")) {
        quitFromCommand();
    } else if (command == QLatin1String("GET STATUS")) {
        answer(buildStatusAnswer(false));
    } else if (command == QLatin1String("GET STATUS V1")) {
        answer(buildStatusAnswer(true));
    } else if (command == QLatin1String("CONNECT ALL")) {
        // Looks at the configured servers, not at the stations' states. The "OK" below means that
        // connecting was requested; it does not wait for a station to come online.
        if (m_settings->servers.isEmpty()) {
            answer(QStringLiteral("ERROR: NO SERVER AVAILABLE"));
            return;
        }
        qInfo().noquote() << "Connecting all stations due to CONNECT ALL command";
        on_goLiveButton_clicked();
        answer(kOk);
    } else if (command == QLatin1String("DISCONNECT ALL")) {
        // A station that is still connecting counts, so a connection attempt can be called off
        // too. With no stations at all the result is false and the command is refused.
        const bool isAnyOnline = std::any_of(m_streamerWidgets.cbegin(), m_streamerWidgets.cend(),
                                             [](const StreamerWidget* station) {
                                                 return station->isConnectingOrConnected();
                                             });
        if (!isAnyOnline) {
            answer(QStringLiteral("ERROR: NO SERVER ONLINE"));
            return;
        }
        qInfo().noquote() << "Disconnecting all stations due to DISCONNECT ALL command";
        on_goOfflineButton_clicked();
        answer(kOk);
    } else if (command == QLatin1String("CONNECT STATION") || command == QLatin1String("DISCONNECT STATION")) {
        // Looked up before the two commands part, so both give the same error for an unknown name.
        StreamerWidget* station = findStation();
        if (!station) {
            answer(QStringLiteral("ERROR: STATION NOT FOUND"));
            return;
        }
        // The engine decides what a connect of a disabled or running station does.
        if (command == QLatin1String("CONNECT STATION")) {
            qInfo().noquote()
                << QStringLiteral("Connecting to station %1 due to CONNECT STATION command").arg(station->name());
            // The engine is addressed by station index, while the client only knows the name; the
            // widget found translates between them.
            m_engine->connectStation(station->stationIndex());
        } else {
            qInfo().noquote() << QStringLiteral("Disconnecting from station %1 due to DISCONNECT STATION command")
                                     .arg(station->name());
            m_engine->stopStation(station->stationIndex());
        }
        answer(kOk);
    } else if (command == QLatin1String("START RECORDING")) {
        // A scheduled recording (2) starts now, as the button starts it.
        if (recordingStatus() == 1) {
            answer(QStringLiteral("ERROR: ALREADY RECORDING"));
            return;
        }
        qInfo().noquote() << "Starting recording due to START RECORDING command";
        on_startRecordingButton_clicked();
        answer(kOk);
    } else if (command == QLatin1String("STOP RECORDING") || command == QLatin1String("SPLIT RECORDING")) {
        // Only status 1 counts as recording, so a scheduled recording (2) can be neither stopped
        // nor split by these commands.
        if (recordingStatus() != 1) {
            answer(QStringLiteral("ERROR: NOT RECORDING"));
            return;
        }
        if (command == QLatin1String("STOP RECORDING")) {
            qInfo().noquote() << "Stopping recording due to STOP RECORDING command";
            on_stopRecordingButton_clicked();
        } else {
            qInfo().noquote() << "Splitting recording due to SPLIT RECORDING command";
            // The split goes out as the settings window's own signal, so it reaches whatever is
            // connected to that signal.
            emit m_settingsWindow->recordingFileSplitNowSignal();
        }
        answer(kOk);
    } else if (command == QLatin1String("SET SONG TITLE")) {
        // Stricter than the test for DISCONNECT ALL: a station that is still connecting does not
        // count here.
        const bool isAnyConnected = std::any_of(m_streamerWidgets.cbegin(), m_streamerWidgets.cend(),
                                                [](const StreamerWidget* station) {
                                                    return station->status() == StreamerWidget::Connected;
                                                });
        if (!isAnyConnected) {
            answer(QStringLiteral("ERROR: NO STREAMING SERVER ONLINE"));
            return;
        }
        qInfo().noquote() << QStringLiteral("Setting song title to %1 due to SET SONG TITLE command")
                                 .arg(Util::textForLog(parameter));
        updateSong(parameter);
        answer(kOk);
    } else if (command == QLatin1String("SET GAIN")) {
        handleGainCommand(GainOp::Set, command, parameter);
    } else if (command == QLatin1String("INC GAIN")) {
        handleGainCommand(GainOp::Increase, command, parameter);
    } else if (command == QLatin1String("DEC GAIN")) {
        handleGainCommand(GainOp::Decrease, command, parameter);
    } else if (!runMuteCommand(command, parameter)) {
        // Every accepted command gets its one answer, or the server would stay busy for good.
        answer(QStringLiteral("UNKNOWN COMMAND"));
    }
}

// Tells whether the command was a mute command, not whether it succeeded. A wrong input number
// returns true because its error has been sent; false may only be returned with nothing sent,
// since the caller then answers "UNKNOWN COMMAND".
bool MainWindow::runMuteCommand(const QString& command, const QString& parameter)
{
    // "UNMUTE STREAM" does not start with "MUTE ", so the two prefixes cannot be confused.
    const bool mute = command.startsWith(QLatin1String("MUTE "));
    if (!mute && !command.startsWith(QLatin1String("UNMUTE "))) {
        return false;
    }
    // For "UNMUTE RAVIX-LINK" the blank is at index 6, so the text from index 7 on is
    // "RAVIX-LINK".
    const QString channelWord = command.mid(command.indexOf(QLatin1Char(' ')) + 1);
    if (channelWord == QLatin1String("INPUT")) {
        for (const MuteChannel& input : kInputMuteChannels) {
            // Compared as text, not as a number: "01" is an invalid input number.
            if (parameter == QLatin1String(input.word)) {
                setMuteFromCommand(node<APGainNode>(QLatin1String(input.nodeName)), (m_mixerWindow->*input.toggle)(),
                                   mute, QString::fromLatin1(input.channelName));
                return true;
            }
        }
        emit networkCommandResponseSignal(QStringLiteral("ERROR: INVALID INPUT NUMBER"));
        return true;
    }
    for (const MuteChannel& channel : kMuteChannels) {
        if (channelWord == QLatin1String(channel.word)) {
            setMuteFromCommand(node<APGainNode>(QLatin1String(channel.nodeName)), (m_mixerWindow->*channel.toggle)(),
                               mute, QString::fromLatin1(channel.channelName));
            return true;
        }
    }
    return false;
}

// Brings the channel to the wanted state through its button, where checked means muted. The node
// is only tested for being there; a missing node or button is answered as "NOT AVAILABLE".
void MainWindow::setMuteFromCommand(APGainNode* node, QWidget* muteButton, bool mute, const QString& channelName)
{
    auto* toggle = qobject_cast<QAbstractButton*>(muteButton);
    if (!node || !toggle) {
        emit networkCommandResponseSignal(QStringLiteral("ERROR: Channel %1 NOT AVAILABLE").arg(channelName));
        return;
    }
    // A click flips the button, so without this test a second MUTE would unmute the channel.
    if (toggle->isChecked() != mute) {
        const QString command = muteCommandWord(channelName, mute);
        qInfo().noquote() << QStringLiteral("%1 channel %2 due to %3 command")
                                 .arg(mute ? QStringLiteral("Muting") : QStringLiteral("Unmuting"), channelName,
                                      command);
        // As the operator's click: the mixer window stores the setting and tells the engine.
        toggle->click();
    }
    emit networkCommandResponseSignal(kOk);
}

// Expects the channel, a blank and a number: in "INPUT1 -3.5" the blank is at index 6, the channel
// is "INPUT1" and the value -3.5.
void MainWindow::handleGainCommand(GainOp op, const QString& command, const QString& parameter)
{
    const auto answer = [this](const QString& text) { emit networkCommandResponseSignal(text); };
    const int blank = parameter.indexOf(QLatin1Char(' '));
    double value = 0.0;
    // Below 1 covers both a missing blank (-1) and one at the very start (0), which leaves no
    // channel. The number is checked before the channel, so a parameter with both wrong gets the
    // parameter error.
    if (blank < 1 || !readDecibels(parameter.mid(blank + 1).trimmed(), value)) {
        answer(kInvalidParameter);
        return;
    }
    const QString channel = parameter.left(blank).trimmed();
    SliderSpinBoxWidget* control = findGainControl(channel);
    if (!control) {
        answer(QStringLiteral("ERROR: INVALID CHANNEL"));
        return;
    }
    // The limits come from the control itself, so the commands follow its range without numbers of
    // their own.
    const double minimum = control->minimum();
    const double maximum = control->maximum();
    double target = value;
    if (op == GainOp::Set) {
        // An absolute value outside the range is refused, whereas a step beyond it is cut to the
        // limit below.
        if (value < minimum || value > maximum) {
            answer(QStringLiteral("ERROR: VALUE OUT OF RANGE"));
            return;
        }
    } else {
        // A negative step would turn INC into DEC and the other way round.
        if (value < 0.0) {
            answer(kInvalidParameter);
            return;
        }
        // If the maximum were 10 and the control stood at 8, "INC GAIN" by 5 would reach 13 and be
        // cut to 10. At the limit the command changes nothing and still answers "OK".
        const double step = op == GainOp::Increase ? value : -value;
        target = std::clamp(control->value() + step, minimum, maximum);
    }
    qInfo().noquote() << QStringLiteral("Setting %1 gain to %2 dB due to %3 command")
                             .arg(channel, QString::asprintf("%g", target), command);
    control->setValue(target);
    answer(kOk);
}

// Returns nullptr for a word not in the table, compared exactly; the caller answers that with
// "ERROR: INVALID CHANNEL".
SliderSpinBoxWidget* MainWindow::findGainControl(const QString& channel) const
{
    for (const GainChannel& gain : kGainChannels) {
        if (channel == QLatin1String(gain.word)) {
            return (m_mixerWindow->*gain.control)();
        }
    }
    return nullptr;
}

void MainWindow::quitFromCommand()
{
    // Sent before the close is even queued, since a close that succeeds may leave no later chance
    // to answer.
    emit networkCommandResponseSignal(kOk);
    // Queued: the shutdown, and the unsaved-show question it may still ask, must not run
    // inside the server's receiving slot.
    QTimer::singleShot(0, this, [this] {
        // A close is already waiting for its answer, so that one is taken over and close() is not
        // called a second time.
        if (m_isAskingToClose) {
            takeOverAskingClose();
            return;
        }
        // Disarmed for this one close(): it stays off if the window closes and is set back if
        // close() returns false.
        m_confirmOnCloseArmed = false;
        // A close cancelled at the unsaved-show question leaves RAVIX running, and a later
        // close of a live station must ask again.
        if (!close()) {
            m_confirmOnCloseArmed = true;
        }
    });
}
