// The remote control of the running program: the command server's words carried out as the
// buttons, station panels and mixer controls carry them out, the status documents, the MIDI
// commands' controls, and the command server's start from the settings.

#include "ui/main/RemoteCommandDispatcher.h"

#include <algorithm>
#include <cmath>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QtDebug>

#include "audio/devices/Recorder.h"
#include "audio/effects/APGainNode.h"
#include "core/Util.h"
#include "engine/StationEngine.h"
#include "player/DeckWidget.h"
#include "player/PlayerWindow.h"
#include "remote/MIDICommandHandler.h"
#include "remote/NetworkCommandServer.h"
#include "ui/dialogs/SettingsWindow.h"
#include "ui/main/CloseSequence.h"
#include "ui/main/MainWindow.h"
#include "ui/widgets/FloatSlider.h"
#include "ui/widgets/MixerWindow.h"
#include "ui/widgets/SliderSpinBoxWidget.h"
#include "ui/widgets/StreamerWidget.h"
#include "ui/widgets/VUMeterWidget.h"
#include "ui_MainWindow.h"

namespace {

// The one success answer of the plain commands. Only the status requests answer with something
// else on success, a JSON document.
const QString kOk = QStringLiteral("OK");
const QString kInvalidParameter = QStringLiteral("ERROR: INVALID PARAMETER");
// The stored allowFrom value that keeps the server off. It is compared case-sensitively both at
// set-up and whenever the settings are applied, so the two places must go on using this one
// constant.
const QLatin1String kCommandServerDisabled("Disabled");

// One word the server is told to accept and whether a parameter must come with it. The text must
// match a comparison in handleCommand or a mute table entry letter for letter: a word registered
// here but matched nowhere is answered with UNKNOWN COMMAND.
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
    // A getter of the mixer window, not a button: it is called when a command arrives, so the
    // table can be constexpr and holds no widget pointer.
    QPushButton* (MixerWindow::*toggle)() const;
    const char* channelName;
};

// A new channel needs its row here and its MUTE and UNMUTE words in kCommandWords. The rows are
// compared by exact word, so their order has no effect.
constexpr MuteChannel kMuteChannels[] = {
    {"STREAM", "streaming gain", &MixerWindow::streamingMuteButton, "Streaming"},
    {"RECORDING", "recording gain", &MixerWindow::recordingMuteButton, "Recording"},
    {"MONITOR", "monitor gain", &MixerWindow::monitorMuteButton, "Monitor"},
    {"PLAYER", "player gain", &MixerWindow::playerMuteButton, "Player"},
    {"RAVIX-LINK", "ravix link gain", &MixerWindow::ravixLinkMuteButton, "RAVIX Link"},
};

// These rows are reached through the channel word INPUT. "MUTE INPUT" with the parameter "2" picks
// the second row; "02" or "2 " picks none and is answered as an invalid input number.
constexpr MuteChannel kInputMuteChannels[] = {
    {"1", "input1 gain", &MixerWindow::input1MuteButton, "Input 1"},
    {"2", "input2 gain", &MixerWindow::input2MuteButton, "Input 2"},
};

// Maps the first part of a gain parameter to the control that changes that gain. As with the
// mutes, the getter is called per command.
struct GainChannel {
    const char* word;
    SliderSpinBoxWidget* (MixerWindow::*control)() const;
};

// The inputs are one word here, INPUT1, while the mute commands split them into INPUT and a
// number. MASTER has a gain but no row among the mute channels.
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
    // Digits are needed on at least one side of the point: "-6", "2.", ".5" and "1e1" match, while
    // ".", "1,5" and "3 dB" do not. The pattern runs before the conversion because Qt's own parser
    // would take words such as "inf". Being static, it is compiled once.
    static const QRegularExpression notation(QStringLiteral("^[+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][+-]?[0-9]+)?$"));
    if (!notation.match(text).hasMatch()) {
        return false;
    }
    // A text like "1e999" has the right notation and gets this far; the conversion or the finite
    // check then turns it down. The value may have been written by then, so callers must go by the
    // result alone.
    bool isNumber = false;
    value = QLocale::c().toDouble(text, &isNumber);
    return isNumber && std::isfinite(value);
}

// The document "GET STATUS" answers; "GET STATUS V1" answers the older flat one.
constexpr int kStatusVersion = 2;

// The state word of the status documents. A scheduled station counts as offline, since nothing is
// being sent yet. The switch names each state and has no default, which lets a compiler warn when
// a new one is added; a value outside the enum ends as offline too.
QString stationState(StreamerWidget::Status status)
{
    switch (status) {
    case StreamerWidget::Connecting:
        return QStringLiteral("connecting");
    case StreamerWidget::Connected:
        return QStringLiteral("online");
    case StreamerWidget::Offline:
    case StreamerWidget::Scheduled:
        break;
    }
    return QStringLiteral("offline");
}

// UTF-8 without indentation or line breaks. buildStatusAnswer measures its answer and the song
// with this same function, so both sizes count escapes alike.
QByteArray compactJson(const QJsonObject& document)
{
    return QJsonDocument(document).toJson(QJsonDocument::Compact);
}

// The player's deck of this index (0 deck A, 1 deck B); null when the window has none.
DeckWidget* findDeck(PlayerWindow& playerWindow, int deckIndex)
{
    // findChildren searches the whole tree below the player window, so a deck is found however
    // deeply the layout nests it. The decks are told apart by their own index, not by their place
    // in the list.
    for (DeckWidget* deck : playerWindow.findChildren<DeckWidget*>()) {
        if (deck->getDeckIndex() == deckIndex) {
            return deck;
        }
    }
    return nullptr;
}

} // namespace

// The MIDI handler binds each command to a widget, and the two toggle commands have no single
// button in the window to use. These member buttons stand in for one and pass their click on to
// the window's toggles. registerMIDICommands hands out their addresses, so they must live as long
// as the handler uses them.
RemoteCommandDispatcher::RemoteCommandDispatcher(MainWindow& window)
    : QObject(&window)
    , m_window(window)
{
    connect(&m_toggleLiveButton, &QAbstractButton::clicked, &m_window, &MainWindow::toggleLive);
    connect(&m_toggleRecordingButton, &QAbstractButton::clicked, &m_window, &MainWindow::toggleRecording);
}

// Creates the server, registers its words, connects both directions and only then starts it, so
// the first client already finds its command known and its answer delivered. It is a one-time
// step: each call makes another server and replaces the window's pointer.
void RemoteCommandDispatcher::setupCommandServer()
{
    m_window.m_networkCommandServer = new NetworkCommandServer;
    for (const CommandWord& command : kCommandWords) {
        m_window.m_networkCommandServer->registerCommand(QString::fromLatin1(command.word), command.needsParameter);
    }
    // The round trip of a command: the server's signal enters handleCommand, and whatever that
    // emits as answerSignal goes back to the server for the client. Without the second connection
    // commands would run, but no client would hear of it.
    connect(m_window.m_networkCommandServer, &NetworkCommandServer::newCommandReceivedSignal, this,
            &RemoteCommandDispatcher::handleCommand);
    connect(this, &RemoteCommandDispatcher::answerSignal, m_window.m_networkCommandServer,
            &NetworkCommandServer::commandResponseSlot);
    // Exactly this word: any other spelling is the server's to refuse.
    if (m_window.m_settings->networkControlSettings.allowFrom != kCommandServerDisabled) {
        applyCommandServerSettings();
    }
}

// Brings the server in line with the stored settings, at start-up and after a settings change. The
// server must exist by then, so setupCommandServer has to come first.
void RemoteCommandDispatcher::applyCommandServerSettings()
{
    const SettingsManager::NetworkControlSettings& control = m_window.m_settings->networkControlSettings;
    // Exactly this word; the stored port stays for the next time the server is switched on.
    if (control.allowFrom == kCommandServerDisabled) {
        m_window.m_networkCommandServer->stop();
        return;
    }
    // Kept by value because control refers to the live settings: the fallback below may overwrite
    // the port there with the one really bound, while its box still names the one asked for.
    const int configuredPort = control.port;
    // The server refuses an unknown allowFrom or an unusable port itself, and logs it.
    m_window.m_networkCommandServer->start(configuredPort, control.allowFrom);
    // Must follow start, since it reads the port and the error code that attempt left behind.
    applyCommandServerPortFallback(configuredPort);
}

// Dereferenced without a check: the window must have its engine before a command or a status
// request can arrive.
StationEngine& RemoteCommandDispatcher::engine() const
{
    return *m_window.m_engine;
}

// Runs one command and emits exactly one answer for it, either here or in the gain, mute and quit
// helpers. Each refusal answers and returns, so an OK can't follow it. An OK says the step was
// asked for: connecting goes on afterwards, and its outcome shows in a later status request.
void RemoteCommandDispatcher::handleCommand(const QString& command, const QString& parameter)
{
    qDebug().noquote() << "Network command received:" << Util::textForLog(command)
                       << "with parameter:"
                       << (parameter.isEmpty() ? QStringLiteral("[NONE]") : Util::textForLog(parameter));
    const auto answer = [this](const QString& text) { emit answerSignal(text); };
    // An exact, case-sensitive comparison with the station's name; when two stations share a name,
    // the first in the window's list is taken. The parameter is captured by reference, so the
    // lambda must not outlive this call.
    const auto findStation = [this, &parameter]() -> StreamerWidget* {
        for (StreamerWidget* station : std::as_const(m_window.m_streamerWidgets)) {
            if (station->name() == parameter) {
                return station;
            }
        }
        return nullptr;
    };

    // Whole words are compared, so the order of these branches doesn't matter and GET STATUS can't
    // catch GET STATUS V1. Only the mute commands are taken apart by prefix, and they come last.
    if (command == QLatin1String("QUIT")) {
        quitFromCommand();
    } else if (command == QLatin1String("GET STATUS")) {
        answer(buildStatusAnswer(false));
    } else if (command == QLatin1String("GET STATUS V1")) {
        answer(buildStatusAnswer(true));
    } else if (command == QLatin1String("CONNECT ALL")) {
        // Asks the stored server list, not the station panels: without a configured server there
        // is nothing to connect.
        if (m_window.m_settings->servers.isEmpty()) {
            answer(QStringLiteral("ERROR: NO SERVER AVAILABLE"));
            return;
        }
        qInfo().noquote() << "Connecting all stations due to CONNECT ALL command";
        m_window.on_goLiveButton_clicked();
        answer(kOk);
    } else if (command == QLatin1String("DISCONNECT ALL")) {
        // Stations still connecting count as well, so this command can also end connection
        // attempts that have not succeeded yet. SET SONG TITLE below is stricter and wants a
        // station that is fully connected.
        const bool isAnyOnline = std::any_of(m_window.m_streamerWidgets.cbegin(), m_window.m_streamerWidgets.cend(),
                                             [](const StreamerWidget* station) {
                                                 return station->isConnectingOrConnected();
                                             });
        if (!isAnyOnline) {
            answer(QStringLiteral("ERROR: NO SERVER ONLINE"));
            return;
        }
        qInfo().noquote() << "Disconnecting all stations due to DISCONNECT ALL command";
        m_window.on_goOfflineButton_clicked();
        answer(kOk);
    } else if (command == QLatin1String("CONNECT STATION") || command == QLatin1String("DISCONNECT STATION")) {
        // Connect and disconnect share the look-up. The station's state is not tested here, so a
        // disconnect of a station that is already offline still answers OK.
        StreamerWidget* station = findStation();
        if (!station) {
            answer(QStringLiteral("ERROR: STATION NOT FOUND"));
            return;
        }
        // The engine decides what a connect of a disabled or running station does.
        if (command == QLatin1String("CONNECT STATION")) {
            qInfo().noquote()
                << QStringLiteral("Connecting to station %1 due to CONNECT STATION command").arg(station->name());
            engine().connectStation(station->stationIndex());
        } else {
            qInfo().noquote() << QStringLiteral("Disconnecting from station %1 due to DISCONNECT STATION command")
                                     .arg(station->name());
            engine().stopStation(station->stationIndex());
        }
        answer(kOk);
    } else if (command == QLatin1String("START RECORDING")) {
        // A scheduled recording (2) starts now, as the button starts it.
        if (engine().recordingStatus() == 1) {
            answer(QStringLiteral("ERROR: ALREADY RECORDING"));
            return;
        }
        qInfo().noquote() << "Starting recording due to START RECORDING command";
        m_window.on_startRecordingButton_clicked();
        answer(kOk);
    } else if (command == QLatin1String("STOP RECORDING") || command == QLatin1String("SPLIT RECORDING")) {
        // Stop and split both need a running recording, status 1; a scheduled one, status 2, is
        // refused as not recording. The split goes out as the settings window's signal, which
        // RecordingPanel connects to the engine's requestFileSplitNow.
        if (engine().recordingStatus() != 1) {
            answer(QStringLiteral("ERROR: NOT RECORDING"));
            return;
        }
        if (command == QLatin1String("STOP RECORDING")) {
            qInfo().noquote() << "Stopping recording due to STOP RECORDING command";
            engine().requestRecordingStop();
        } else {
            qInfo().noquote() << "Splitting recording due to SPLIT RECORDING command";
            // As the settings dialog's "Split now" asks the engine.
            emit m_window.m_settingsWindow->recordingFileSplitNowSignal();
        }
        answer(kOk);
    } else if (command == QLatin1String("SET SONG TITLE")) {
        // A title needs a listener's end: stations that are offline, scheduled or still connecting
        // don't count.
        const bool isAnyConnected = std::any_of(m_window.m_streamerWidgets.cbegin(), m_window.m_streamerWidgets.cend(),
                                                [](const StreamerWidget* station) {
                                                    return station->status() == StreamerWidget::Connected;
                                                });
        if (!isAnyConnected) {
            answer(QStringLiteral("ERROR: NO STREAMING SERVER ONLINE"));
            return;
        }
        qInfo().noquote() << QStringLiteral("Setting song title to %1 due to SET SONG TITLE command")
                                 .arg(Util::textForLog(parameter));
        m_window.updateSong(parameter);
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

// Returns true once the command has been answered, with a refusal too, and false without an answer
// when the words are not a mute command it knows. The caller relies on this: a true without an
// answer would leave the client waiting, and a false after one would send a second.
bool RemoteCommandDispatcher::runMuteCommand(const QString& command, const QString& parameter)
{
    // The blank belongs to the prefix, so a longer word that merely starts with MUTE is not taken.
    // An UNMUTE command doesn't start with "MUTE ", so the flag is false for it.
    const bool mute = command.startsWith(QLatin1String("MUTE "));
    if (!mute && !command.startsWith(QLatin1String("UNMUTE "))) {
        return false;
    }
    // Everything after the first blank: "UNMUTE RAVIX-LINK" gives "RAVIX-LINK", and "MUTE INPUT"
    // gives "INPUT", whose number arrives separately as the parameter.
    const QString channelWord = command.mid(command.indexOf(QLatin1Char(' ')) + 1);
    if (channelWord == QLatin1String("INPUT")) {
        for (const MuteChannel& input : kInputMuteChannels) {
            if (parameter == QLatin1String(input.word)) {
                setMuteFromCommand(engine().node<APGainNode>(QLatin1String(input.nodeName)),
                                   (m_window.m_mixerWindow->*input.toggle)(), command, mute,
                                   QString::fromLatin1(input.channelName));
                return true;
            }
        }
        emit answerSignal(QStringLiteral("ERROR: INVALID INPUT NUMBER"));
        return true;
    }
    for (const MuteChannel& channel : kMuteChannels) {
        if (channelWord == QLatin1String(channel.word)) {
            setMuteFromCommand(engine().node<APGainNode>(QLatin1String(channel.nodeName)),
                               (m_window.m_mixerWindow->*channel.toggle)(), command, mute,
                               QString::fromLatin1(channel.channelName));
            return true;
        }
    }
    return false;
}

// Brings a channel's mute button to the wanted state. The gain node is only tested for presence,
// so that a graph without this channel is answered as not available; the change itself goes
// through the button.
void RemoteCommandDispatcher::setMuteFromCommand(APGainNode* node, QWidget* muteButton, const QString& command,
                                                 bool mute, const QString& channelName)
{
    // The cast gives null for a null widget as well as for one that is no button, so the single
    // check below covers both.
    auto* toggle = qobject_cast<QAbstractButton*>(muteButton);
    if (!node || !toggle) {
        emit answerSignal(QStringLiteral("ERROR: Channel %1 NOT AVAILABLE").arg(channelName));
        return;
    }
    // A click flips the button, so it may only happen when the state differs. Without this test,
    // MUTE sent to a channel already muted would unmute it.
    if (toggle->isChecked() != mute) {
        qInfo().noquote() << QStringLiteral("%1 channel %2 due to %3 command")
                                 .arg(mute ? QStringLiteral("Muting") : QStringLiteral("Unmuting"), channelName,
                                      command);
        // As the operator's click: the mixer window stores the setting and tells the engine.
        toggle->click();
    }
    // Sent as well when nothing had to change, so a client may repeat a command without getting an
    // error.
    emit answerSignal(kOk);
}

// Expects the channel, a blank and a number, as in "INPUT1 -6.5". SET takes the number as the new
// gain, INC and DEC as a step from the control's present value. The number is checked before the
// channel, so a parameter wrong in both is answered as an invalid parameter.
void RemoteCommandDispatcher::handleGainCommand(GainOp op, const QString& command, const QString& parameter)
{
    const auto answer = [this](const QString& text) { emit answerSignal(text); };
    // The first blank parts channel and number. It is -1 when there is none and 0 when the channel
    // is missing; both fail the test for less than 1, which runs first and keeps the number from
    // being read.
    const int blank = parameter.indexOf(QLatin1Char(' '));
    double value = 0.0;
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
    // The limits come from the control, so a client has the same range as the operator and a
    // changed slider range needs no change here.
    const double minimum = control->minimum();
    const double maximum = control->maximum();
    double target = value;
    // SET refuses a value beyond the limits, while a step stops at them. With a maximum of 6 dB
    // and the control at 4, INC by 3 gives 7 and is held at 6, but SET to 7 is an error and
    // changes nothing.
    if (op == GainOp::Set) {
        if (value < minimum || value > maximum) {
            answer(QStringLiteral("ERROR: VALUE OUT OF RANGE"));
            return;
        }
    } else {
        // The direction is in the command word, so a step has no sign of its own: a negative one
        // would make INC lower the gain. Zero passes and leaves the value where it is.
        if (value < 0.0) {
            answer(kInvalidParameter);
            return;
        }
        const double step = op == GainOp::Increase ? value : -value;
        target = std::clamp(control->value() + step, minimum, maximum);
    }
    qInfo().noquote() << QStringLiteral("Setting %1 gain to %2 dB due to %3 command")
                             .arg(channel, QString::asprintf("%g", target), command);
    control->setValue(target);
    answer(kOk);
}

// Case-sensitive, so "player" finds nothing. Null covers an unknown word and a getter without a
// control alike, and the caller answers both as an invalid channel.
SliderSpinBoxWidget* RemoteCommandDispatcher::findGainControl(const QString& channel) const
{
    for (const GainChannel& gain : kGainChannels) {
        if (channel == QLatin1String(gain.word)) {
            return (m_window.m_mixerWindow->*gain.control)();
        }
    }
    return nullptr;
}

// The answer goes out before the shutdown is queued, while the server is still there to deliver
// it. The close sequence is the timer's context, so the call is dropped if that object is gone
// before it runs.
void RemoteCommandDispatcher::quitFromCommand()
{
    emit answerSignal(kOk);
    // Queued: the shutdown, and the unsaved-show question it may still ask, must not run
    // inside the server's receiving slot.
    QTimer::singleShot(0, m_window.closeSequence(), &CloseSequence::quitFromCommand);
}

// Deals with what start made of the port. Bound as configured, nothing happens; bound elsewhere,
// the new port is stored and announced; no free port brings a warning. Any other failure ends
// quietly here.
void RemoteCommandDispatcher::applyCommandServerPortFallback(int configuredPort)
{
    // Zero means no port is bound, so it must not reach the saving step below, where it would
    // replace the configured port.
    const int boundPort = m_window.m_networkCommandServer->boundPort();
    if (boundPort == 0 && m_window.m_networkCommandServer->getLastErrorCode() == NetworkCommandServer::NoFreePort) {
        showCommandServerNoFreePort(configuredPort);
        return;
    }
    if (boundPort == 0 || boundPort == configuredPort) {
        return;
    }
    // With 9000 configured and 9002 bound, 9002 becomes the setting, so the next start asks for it
    // first. The assignment has to precede the save, or the file would keep the busy port.
    m_window.m_settings->networkControlSettings.port = boundPort;
    m_window.m_settings->saveToFile();
    m_window.m_settingsWindow->refreshRemoteAccessPortSlot();
    showCommandServerBox(QMessageBox::Information,
                         MainWindow::tr("Network command server bound to port %1 because the port %2 was busy.")
                             .arg(boundPort)
                             .arg(configuredPort));
}

void RemoteCommandDispatcher::showCommandServerNoFreePort(int configuredPort)
{
    // Asked of the server, so the range named in the box is the one it really goes through.
    const int lastPort = NetworkCommandServer::lastPortTried(configuredPort);
    showCommandServerBox(QMessageBox::Warning,
                         MainWindow::tr("Network command server could not start: the port %1 and every port after "
                                        "it up to %2 are busy. Remote control is off.")
                             .arg(configuredPort)
                             .arg(lastPort));
}

// The icon matters only once the window is constructed; before that, both kinds go through the
// deferred warning. The direct boxes are modal and return only when the operator has answered,
// which holds up the caller for that long.
void RemoteCommandDispatcher::showCommandServerBox(QMessageBox::Icon icon, const QString& text)
{
    // At start-up the box waits for the window; after a settings change it shows at once.
    if (!m_window.m_isConstructed) {
        m_window.showWarningDeferred(MainWindow::tr("Network Command Server"), text);
        return;
    }
    if (icon == QMessageBox::Warning) {
        QMessageBox::warning(&m_window, MainWindow::tr("Network Command Server"), text, QMessageBox::Ok);
    } else {
        QMessageBox::information(&m_window, MainWindow::tr("Network Command Server"), text, QMessageBox::Ok);
    }
}

// Gathers the nested status document from several sources: song and recording from the engine,
// gains and switches from the stored mixer settings, levels from the mixer window's meters. It
// changes nothing.
QJsonObject RemoteCommandDispatcher::buildStatusJson() const
{
    QJsonObject current;
    current.insert(QStringLiteral("song"), engine().notificationSong());

    QJsonObject recording;
    recording.insert(QStringLiteral("active"), engine().recordingStatus() == 1);
    // Seconds, size and path hang on a recorder being present, not on a recording running; clients
    // must read "active" for that. Without a recorder they are 0, 0 and empty, so the keys are
    // there in either case.
    recording.insert(QStringLiteral("seconds"), engine().recorder() ? engine().recorder()->getRecordingSeconds() : 0);
    recording.insert(QStringLiteral("kBytes"), engine().recorder() ? engine().recorder()->getWrittenKBytes() : 0);
    recording.insert(QStringLiteral("path"), engine().recorder() ? engine().recorder()->getFileName() : QString());

    const SettingsManager::MixerSettings& mixerSettings = m_window.m_settings->mixerSettings;
    // Adds the monitor switch to the fields the channels share. The monitor channel calls
    // buildChannelStatusJson directly and so lacks this key.
    const auto channel = [this](VUMeterWidget* meter, bool muted, double gain, bool monitorEnabled) {
        QJsonObject object = buildChannelStatusJson(meter, muted, gain);
        object.insert(QStringLiteral("monitorEnabled"), monitorEnabled);
        return object;
    };
    QJsonObject mixer;
    mixer.insert(QStringLiteral("input1"), channel(m_window.m_mixerWindow->input1VUMeter(), mixerSettings.input1Muted,
                                                   mixerSettings.input1Gain, mixerSettings.input1MonitorEnabled));
    mixer.insert(QStringLiteral("input2"), channel(m_window.m_mixerWindow->input2VUMeter(), mixerSettings.input2Muted,
                                                   mixerSettings.input2Gain, mixerSettings.input2MonitorEnabled));
    mixer.insert(QStringLiteral("player"), channel(m_window.m_mixerWindow->playerVUMeter(), mixerSettings.playerMuted,
                                                   mixerSettings.playerGain, mixerSettings.playerMonitorEnabled));
    // The settings keep this channel under remote names, while clients see it as ravixLink.
    mixer.insert(QStringLiteral("ravixLink"),
                 channel(m_window.m_mixerWindow->ravixLinkVUMeter(), mixerSettings.remoteMuted,
                         mixerSettings.remoteGain, mixerSettings.remoteMonitorEnabled));
    mixer.insert(QStringLiteral("stream"),
                 channel(m_window.m_mixerWindow->streamingVUMeter(), mixerSettings.streamingMuted,
                         mixerSettings.streamingGain, mixerSettings.streamingMonitorEnabled));
    mixer.insert(QStringLiteral("recording"),
                 channel(m_window.m_mixerWindow->recordingVUMeter(), mixerSettings.recordingMuted,
                         mixerSettings.recordingGain, mixerSettings.recordingMonitorEnabled));
    // The monitor is what is heard, so it has no monitor switch of its own.
    mixer.insert(QStringLiteral("monitor"), buildChannelStatusJson(m_window.m_mixerWindow->monitorVUMeter(),
                                                                   mixerSettings.monitorMuted,
                                                                   mixerSettings.monitorGain));
    // Only a gain: the master entry carries no mute state and no levels.
    mixer.insert(QStringLiteral("master"), QJsonObject{{QStringLiteral("gain"), mixerSettings.masterGain}});
    mixer.insert(QStringLiteral("crossFader"), double(mixerSettings.crossFader));

    QJsonObject status;
    status.insert(QStringLiteral("statusVersion"), kStatusVersion);
    status.insert(QStringLiteral("current"), current);
    status.insert(QStringLiteral("recording"), recording);
    status.insert(QStringLiteral("mixer"), mixer);
    status.insert(QStringLiteral("stations"), buildStationStatusJson());
    return status;
}

// The flat document under its older key names. "recording" is a plain boolean here but an object
// in the current document, and there is no statusVersion, so a client can tell the two apart. The
// key names are what older clients read and must stay.
QJsonObject RemoteCommandDispatcher::buildStatusJsonV1() const
{
    QJsonObject status;
    status.insert(QStringLiteral("recording"), engine().recordingStatus() == 1);
    status.insert(QStringLiteral("recordingSeconds"),
                  engine().recorder() ? engine().recorder()->getRecordingSeconds() : 0);
    status.insert(QStringLiteral("recordingKBytes"), engine().recorder() ? engine().recorder()->getWrittenKBytes() : 0);
    // The full path: clients read it, and in "Network" mode allowedSenders decides who asks.
    status.insert(QStringLiteral("recordingPath"),
                  engine().recorder() ? engine().recorder()->getFileName() : QString());
    status.insert(QStringLiteral("currentSong"), engine().notificationSong());
    // Taken from the main window's meter, whereas the current document reads the mixer window's
    // meters.
    status.insert(QStringLiteral("streamLevelPeakLeft"), m_window.ui->mainVUMeter->levelPeakLeft());
    status.insert(QStringLiteral("streamLevelPeakRight"), m_window.ui->mainVUMeter->levelPeakRight());
    status.insert(QStringLiteral("input1Muted"), m_window.m_settings->mixerSettings.input1Muted);
    status.insert(QStringLiteral("input2Muted"), m_window.m_settings->mixerSettings.input2Muted);
    status.insert(QStringLiteral("stations"), buildStationStatusJson());
    return status;
}

// One object per station panel, in the panels' order. Both status documents include this array, so
// a key changed here changes for clients of either version.
QJsonArray RemoteCommandDispatcher::buildStationStatusJson() const
{
    QJsonArray stations;
    for (const StreamerWidget* station : m_window.m_streamerWidgets) {
        const bool isConnected = station->status() == StreamerWidget::Connected;
        QJsonObject object;
        object.insert(QStringLiteral("stationName"), station->name());
        object.insert(QStringLiteral("serverName"), station->serverName());
        object.insert(QStringLiteral("encoderName"), station->encoderName());
        object.insert(QStringLiteral("enabled"), station->isStationEnabled());
        object.insert(QStringLiteral("state"), stationState(station->status()));
        // Time and listeners are forced to 0 unless the station is connected. The sent amount
        // below is passed on in any state, as the panel reports it.
        object.insert(QStringLiteral("streamSeconds"), isConnected ? station->streamSeconds() : 0);
        object.insert(QStringLiteral("streamKBytes"), station->sentKBytes());
        object.insert(QStringLiteral("listeners"),
                      isConnected ? engine().stationListenerCount(station->stationIndex()) : 0);
        stations.append(object);
    }
    return stations;
}

// Without a meter the four level keys are left out instead of being sent as 0, so clients can tell
// a missing meter from silence.
QJsonObject RemoteCommandDispatcher::buildChannelStatusJson(VUMeterWidget* meter, bool muted, double gain) const
{
    QJsonObject channel;
    channel.insert(QStringLiteral("gain"), gain);
    channel.insert(QStringLiteral("muted"), muted);
    if (meter) {
        channel.insert(QStringLiteral("levelPeakLeft"), meter->levelPeakLeft());
        channel.insert(QStringLiteral("levelPeakRight"), meter->levelPeakRight());
        channel.insert(QStringLiteral("levelMeanLeft"), meter->levelMeanLeft());
        channel.insert(QStringLiteral("levelMeanRight"), meter->levelMeanRight());
    }
    return channel;
}

// Builds the requested document and, if it exceeds the server's limit, shortens only the song
// until it fits. The loop also ends when the song is used up, so a document that is too long
// without it is returned as it is. Only this local copy of the title is cut.
QString RemoteCommandDispatcher::buildStatusAnswer(bool isVersion1) const
{
    QJsonObject status = isVersion1 ? buildStatusJsonV1() : buildStatusJson();
    QByteArray text = compactJson(status);
    QString song = engine().notificationSong();
    // A title sent by a remote client may run to tens of thousands of escaped characters and
    // alone leave the client without any status: it is cut to fit. A character takes one to
    // six bytes in the text, so the cut follows what the song's characters take on average,
    // again if the end cut off was cheaper than that.
    while (text.size() > NetworkCommandServer::kMaxAnswerBytes && !song.isEmpty()) {
        const qsizetype overflowBytes = text.size() - NetworkCommandServer::kMaxAnswerBytes;
        const qsizetype songBytes = compactJson(QJsonObject{{QString(), song}}).size();
        // Rounded up, and at least one character so that each pass makes progress. For a song of
        // 300 characters taking 607 bytes and an overflow of 100, this is (30000 + 606) / 607, so
        // 50 characters go; at two bytes each, that frees the 100 bytes.
        const qsizetype cutLength = std::max<qsizetype>(1, (song.size() * overflowBytes + songBytes - 1) / songBytes);
        song = Util::leftWholeCharacters(song, std::max<qsizetype>(0, song.size() - cutLength));
        if (isVersion1) {
            status.insert(QStringLiteral("currentSong"), song);
        } else {
            // toObject gives a copy, so the changed object has to be inserted again; otherwise the
            // status would keep the long title and the loop would measure the same size.
            QJsonObject current = status.value(QStringLiteral("current")).toObject();
            current.insert(QStringLiteral("song"), song);
            status.insert(QStringLiteral("current"), current);
        }
        // Measured anew in each pass, because the cut was only an estimate from the average size
        // of a character.
        text = compactJson(status);
    }
    return QString::fromUtf8(text);
}

// Ties each MIDI command to the widget it operates. The mixer, player and main window controls
// must exist by then, as their pointers are read here once; a control replaced later would need a
// new registration.
void RemoteCommandDispatcher::registerMIDICommands()
{
    // A missing deck gives null, and its commands are still registered with a null widget, which
    // keeps the order of the list the same.
    DeckWidget* deckA = findDeck(*m_window.m_playerWindow, 0);
    DeckWidget* deckB = findDeck(*m_window.m_playerWindow, 1);
    // The order is the handler's list order, and so the tie-break when two commands match
    // one message: the first registered wins.
    const QList<QPair<QString, QWidget*>> bindings = {
        {MIDICmd::ConnectAllStations, m_window.ui->goLiveButton},
        {MIDICmd::DisconnectAllStations, m_window.ui->goOfflineButton},
        {MIDICmd::ConnectDisconnectAllStations, &m_toggleLiveButton},
        {MIDICmd::StartRecording, m_window.ui->startRecordingButton},
        {MIDICmd::StopRecording, m_window.ui->stopRecordingButton},
        {MIDICmd::StartStopRecording, &m_toggleRecordingButton},
        {MIDICmd::Input1Gain, m_window.m_mixerWindow->input1GainSlider()},
        {MIDICmd::Input2Gain, m_window.m_mixerWindow->input2GainSlider()},
        {MIDICmd::AudioPlayerGain, m_window.m_mixerWindow->playerGainSlider()},
        {MIDICmd::RavixLinkGain, m_window.m_mixerWindow->ravixLinkGainSlider()},
        {MIDICmd::StreamingGain, m_window.m_mixerWindow->streamingGainSlider()},
        {MIDICmd::RecordingGain, m_window.m_mixerWindow->recordingGainSlider()},
        {MIDICmd::MonitorGain, m_window.m_mixerWindow->monitorGainSlider()},
        {MIDICmd::MasterGain, m_window.m_mixerWindow->masterGainSlider()},
        {MIDICmd::Crossfader, m_window.m_mixerWindow->crossFaderSlider()},
        {MIDICmd::MuteUnmuteInput1, m_window.m_mixerWindow->input1MuteButton()},
        {MIDICmd::MuteUnmuteInput2, m_window.m_mixerWindow->input2MuteButton()},
        {MIDICmd::MuteUnmuteAudioPlayer, m_window.m_mixerWindow->playerMuteButton()},
        {MIDICmd::MuteUnmuteRavixLink, m_window.m_mixerWindow->ravixLinkMuteButton()},
        {MIDICmd::MuteUnmuteStreaming, m_window.m_mixerWindow->streamingMuteButton()},
        {MIDICmd::MuteUnmuteRecording, m_window.m_mixerWindow->recordingMuteButton()},
        {MIDICmd::MuteUnmuteMonitor, m_window.m_mixerWindow->monitorMuteButton()},
        {MIDICmd::DeckAPlayPause, deckA ? deckA->getPlayPauseButton() : nullptr},
        {MIDICmd::DeckAStop, deckA ? deckA->getStopButton() : nullptr},
        {MIDICmd::DeckAVolume, deckA ? deckA->getVolumeSlider() : nullptr},
        {MIDICmd::DeckALive, deckA ? deckA->getOnAirButton() : nullptr},
        {MIDICmd::DeckBPlayPause, deckB ? deckB->getPlayPauseButton() : nullptr},
        {MIDICmd::DeckBStop, deckB ? deckB->getStopButton() : nullptr},
        {MIDICmd::DeckBVolume, deckB ? deckB->getVolumeSlider() : nullptr},
        {MIDICmd::DeckBLive, deckB ? deckB->getOnAirButton() : nullptr},
        {MIDICmd::StartStopShow, m_window.m_playerWindow->getShowPlayStopButton()},
        {MIDICmd::AudioPlayerCrossfader, m_window.m_playerWindow->getCrossfaderSlider()},
    };
    // Each binding stands alone: a name the settings don't hold is logged and skipped, and the
    // ones after it are still registered.
    for (const auto& [commandName, widget] : bindings) {
        bindMIDICommand(commandName, widget);
    }
}

void RemoteCommandDispatcher::bindMIDICommand(const QString& commandName, QWidget* widget)
{
    // Exact, case-sensitive: a stored "deck a stop" names no command.
    const int index = m_window.m_settings->findMIDICommandIndex(commandName);
    if (index < 0) {
        qWarning().noquote() << QStringLiteral("MIDI command \"%1\" not found in commandList").arg(commandName);
        return;
    }
    // A copy of the stored command: the widget pointer is set on it alone, so the settings never
    // hold a pointer into the user interface.
    MIDICommandHandler::MIDICommand command = m_window.m_settings->midiControlSettings.MIDICommands.at(index);
    command.widget = widget;
    // A second registration of a name is refused and recorded by the handler.
    m_window.m_midiCommandHandler->registerCommand(command);
}
