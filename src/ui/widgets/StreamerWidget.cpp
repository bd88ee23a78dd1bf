/*
 * setStatus moves the panel between fixed off-air texts and an on-air mode in which a timer
 * rewrites the value label. What the timer writes depends on the view number kept in the station's
 * settings record, which a click on the label advances. The time view is fed by the clock reading
 * taken on connecting, the data view by the bytes added since then. The station index can be out
 * of range, so each access to the record is preceded by a bounds check. Connect and Disconnect
 * clicks leave as signals and do not change the status here.
 */
#include "StreamerWidget.h"

#include <QMessageBox>

#include "core/SettingsManager.h"
#include "core/Util.h"
#include "ui/widgets/WidgetClock.h"
#include "ui_StreamerWidget.h"

namespace {

constexpr int kInfoIntervalMs = 100;
// Sent data is counted in units of 1000 bytes, so these are decimal megabytes and gigabytes.
constexpr double kKBytesPerMB = 1000.0;
constexpr double kKBytesPerGB = 1000000.0;
constexpr qint64 kMsPerSecond = 1000;

const char* const kOfflineStyle = "QLabel:enabled {    color: palette(window-text);}QLabel:disabled {    color: #808080;}";
const char* const kConnectingStyle = "QLabel:enabled {    color: rgb(255, 165, 0);}QLabel:disabled {    color: #808080;}";
const char* const kConnectedStyle = "QLabel:enabled {    color: rgb(0, 255, 0);}QLabel:disabled {    color: #808080;}";
const char* const kScheduledStyle = "QLabel:enabled {    color:rgb(0, 0, 255);}QLabel:disabled {    color: #808080;}";

enum InfoView : int {
    StatusView = 0,
    TimeView = 1,
    DataView = 2,
};

// A view stored outside 0..2 shows and switches as the status view, so an on-air station
// never keeps a stale "Connecting" and a click frees it.
int normalizedView(int infoLabelType)
{
    return (infoLabelType >= StatusView && infoLabelType <= DataView) ? infoLabelType : StatusView;
}

QString twoDigits(qint64 value)
{
    // 7 becomes "07"; the width is a minimum, so 100 hours still shows as "100".
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

} // namespace

StreamerWidget::StreamerWidget(QString name, int stationIndex, QWidget* parent)
    : QWidget(parent)
    , m_name(std::move(name))
    , m_stationIndex(stationIndex)
    , m_settings(SettingsManager::instance())
    , m_clock(WidgetClock::system())
    , ui(new Ui::StreamerWidget)
{
    ui->setupUi(this);
    Util::convertFontsToPixelSize(this);
    ui->streamerGroupBox->setTitle(m_name);
    // Plain text keeps Qt from guessing that a text is rich text and rendering its markup.
    ui->infoLabel->setTextFormat(Qt::PlainText);
    ui->listenersLabel->setTextFormat(Qt::PlainText);

    // setupUi connects the on_..._clicked slots by their names; these two do not follow that
    // pattern and are connected by hand.
    connect(ui->infoLabel, &ClickableLabel::clicked, this, &StreamerWidget::infoLabelClickedSlot);
    connect(&m_infoTimer, &QTimer::timeout, this, &StreamerWidget::infoTimerTimeoutSlot);
    // The time view's ticks fall on the whole seconds it shows; a coarse timer could show a
    // second up to 50 ms late.
    m_infoTimer.setTimerType(Qt::PreciseTimer);

    // With a bad index the panel keeps the bare name as its title, and the check has recorded the
    // error.
    if (!isIndexValid()) {
        return;
    }
    const SettingsManager::StationSettings& station = m_settings->stations.at(m_stationIndex);
    m_serverName = station.serverName;
    m_encoderName = station.encoderName;
    m_isEnabled = station.isEnabled;
    Util::setCheckedQuietly(ui->streamerGroupBox, m_isEnabled);
    setStatus(Offline);
    updateTitle();
}

StreamerWidget::~StreamerWidget()
{
    delete ui;
}

void StreamerWidget::setStatus(StreamerWidget::Status status)
{
    switch (status) {
    case Offline:
    case Connecting:
    case Scheduled: {
        // A tick still pending would otherwise overwrite the text set below with the on-air time
        // or data.
        m_infoTimer.stop();
        ui->infoDescriptionLabel->setText(tr("Stream Status"));
        const char* style = status == Offline ? kOfflineStyle : status == Connecting ? kConnectingStyle : kScheduledStyle;
        ui->infoLabel->setText(status == Offline      ? tr("Offline")
                                   : status == Connecting ? tr("Connecting")
                                                          : tr("Scheduled"));
        ui->infoLabel->setStyleSheet(style);
        ui->listenersLabel->setText(QStringLiteral("N/A"));
        // Connect stays available for a Scheduled station, and Disconnect is available while
        // Connecting so that the attempt can be broken off.
        ui->connectButton->setEnabled(status != Connecting);
        ui->disconnectButton->setEnabled(status == Connecting);
        if (status != Scheduled) {
            // The scheduler puts the due time into a Scheduled panel's tooltip.
            ui->infoLabel->setToolTip(QString());
        }
        break;
    }
    case Connected:
        // Every call with Connected restarts the stream time and, below, the data count from zero.
        m_connectedAtMs = m_clock->elapsedMs();
        ui->infoLabel->setStyleSheet(kConnectedStyle);
        // The label's text is not set here: the first tick, 100 ms later, writes the text and
        // description of the stored view.
        m_infoTimer.start(kInfoIntervalMs);
        m_sentKBytes = 0.0;
        ui->connectButton->setEnabled(false);
        ui->disconnectButton->setEnabled(true);
        ui->infoLabel->setToolTip(QString());
        break;
    }
    m_status = status;
}

StreamerWidget::Status StreamerWidget::status() const
{
    return m_status;
}

QString StreamerWidget::statusText() const
{
    switch (m_status) {
    case Offline:
        return tr("Offline");
    case Connecting:
        return tr("Connecting");
    case Connected:
        return tr("Connected");
    case Scheduled:
        return tr("Scheduled");
    }
    return tr("Unknown");
}

bool StreamerWidget::isOffline() const
{
    // Scheduled counts as offline here, but the group box's click handler is stricter and lets a
    // station be disabled only when it is Offline.
    return m_status == Offline || m_status == Scheduled;
}

bool StreamerWidget::isConnectingOrConnected() const
{
    return m_status == Connecting || m_status == Connected;
}

bool StreamerWidget::isConnected() const
{
    return m_status == Connected;
}

bool StreamerWidget::isStationEnabled() const
{
    return m_isEnabled;
}

void StreamerWidget::setStationEnabled(bool enabled)
{
    m_isEnabled = enabled;
    // Checked in place and not through isIndexValid, so a bad index records no error; the flag and
    // the box change all the same.
    if (m_stationIndex >= 0 && m_stationIndex < m_settings->stations.size()) {
        m_settings->stations[m_stationIndex].isEnabled = enabled;
    }
    Util::setCheckedQuietly(ui->streamerGroupBox, enabled);
}

void StreamerWidget::setEnableCheckable(bool checkable)
{
    ui->streamerGroupBox->setCheckable(checkable);
}

QString StreamerWidget::name() const
{
    return m_name;
}

QString StreamerWidget::serverName() const
{
    return m_serverName;
}

QString StreamerWidget::encoderName() const
{
    return m_encoderName;
}

void StreamerWidget::setName(QString name)
{
    m_name = std::move(name);
    updateTitle();
}

void StreamerWidget::setServerName(QString name)
{
    m_serverName = std::move(name);
    updateTitle();
}

void StreamerWidget::setEncoderName(QString name)
{
    m_encoderName = std::move(name);
    updateTitle();
}

void StreamerWidget::setInfoToolTip(QString toolTip)
{
    ui->infoLabel->setToolTip(toolTip);
}

void StreamerWidget::addSentBytes(quint64 bytes)
{
    // The sum is a double so that small blocks are not lost: 400 bytes add 0.4.
    m_sentKBytes += static_cast<double>(bytes) / 1000.0;
}

int StreamerWidget::sentKBytes() const
{
    // The fraction is cut off, so 1.9 gives 1.
    return static_cast<int>(m_sentKBytes);
}

int StreamerWidget::streamSeconds() const
{
    // A negative reading means the station has not been on air yet and gives 0; otherwise whole
    // seconds are cut off, so 2999 ms gives 2.
    return m_connectedAtMs < 0 ? 0 : static_cast<int>((m_clock->elapsedMs() - m_connectedAtMs) / kMsPerSecond);
}

int StreamerWidget::listenerCount() const
{
    return m_listenerCount;
}

void StreamerWidget::refreshListenerLabel()
{
    // -1 stands for an unknown count, while 0 is shown as a number.
    if (m_status == Connected && m_listenerCount != -1) {
        ui->listenersLabel->setText(QString::number(m_listenerCount));
    } else {
        ui->listenersLabel->setText(QStringLiteral("N/A"));
    }
}

void StreamerWidget::clearListenerLabel()
{
    // Clears only the text; m_listenerCount is kept, so refreshListenerLabel can show it again.
    ui->listenersLabel->setText(QStringLiteral("N/A"));
}

int StreamerWidget::stationIndex() const
{
    return m_stationIndex;
}

void StreamerWidget::setClock(WidgetClock* clock)
{
    // A stored connect time is not converted, so the clock has to be set before the station goes
    // on air; otherwise the stream time would subtract readings of two different clocks.
    m_clock = clock ? clock : WidgetClock::system();
}

void StreamerWidget::listenerCountAvailableSlot(int listenerCount)
{
    m_listenerCount = listenerCount;
    ui->listenersLabel->setText(listenerCount == -1 ? QStringLiteral("N/A") : QString::number(listenerCount));
}

void StreamerWidget::on_connectButton_clicked()
{
    if (!isIndexValid()) {
        return;
    }
    emit connectClicked();
}

void StreamerWidget::on_disconnectButton_clicked()
{
    if (!isIndexValid()) {
        return;
    }
    emit disconnectClicked();
}

void StreamerWidget::on_streamerGroupBox_clicked(bool checked)
{
    if (!isIndexValid()) {
        // Nothing may change for a station the store does not have: the box shows the flag.
        Util::setCheckedQuietly(ui->streamerGroupBox, m_isEnabled);
        return;
    }
    // The click has already unchecked the box, so it is checked again before the message box
    // blocks. The flag and the record stay untouched, also for a Scheduled station.
    if (!checked && m_status != Offline) {
        Util::setCheckedQuietly(ui->streamerGroupBox, true);
        QMessageBox::warning(window(), tr("Station is not offline"),
                             tr("Please disconnect the Station before disabling it."));
        return;
    }
    m_isEnabled = checked;
    m_settings->stations[m_stationIndex].isEnabled = checked;
}

void StreamerWidget::infoLabelClickedSlot()
{
    if (!isIndexValid()) {
        return;
    }
    // A reference into the record, so the assignments below change the stored view itself. The
    // order is status, time, data and back to status; a stored 7 counts as status and moves on to
    // time.
    int& view = m_settings->stations[m_stationIndex].infoLabelType;
    switch (normalizedView(view)) {
    case StatusView:
        view = TimeView;
        ui->infoDescriptionLabel->setText(tr("Stream Time"));
        break;
    case TimeView:
        view = DataView;
        ui->infoDescriptionLabel->setText(tr("Stream Data"));
        break;
    default:
        view = StatusView;
        ui->infoDescriptionLabel->setText(tr("Stream Status"));
        break;
    }
    // The tick of the view left behind may be a second away, or stopped.
    if (m_status == Connected) {
        m_infoTimer.start(kInfoIntervalMs);
    }
}

void StreamerWidget::infoTimerTimeoutSlot()
{
    if (!isIndexValid()) {
        return;
    }
    // Each view ticks only as often as its text can change: the status view not again until a
    // click changes the view, the time view at the next whole second on air. A tick every
    // 100 ms woke the GUI thread ten times a second for a text that was mostly the same.
    switch (normalizedView(m_settings->stations.at(m_stationIndex).infoLabelType)) {
    case StatusView:
        ui->infoDescriptionLabel->setText(tr("Stream Status"));
        ui->infoLabel->setText(tr("On Air"));
        // "On Air" does not change, so no further tick is needed until a click or a new connection
        // starts the timer.
        m_infoTimer.stop();
        break;
    case TimeView: {
        const qint64 seconds = streamSeconds();
        // 3725 seconds give 1 hour, 125 / 60 = 2 minutes and 5 seconds, shown as 01:02:05.
        ui->infoLabel->setText(QStringLiteral("%1:%2:%3")
                                   .arg(twoDigits(seconds / 3600), twoDigits((seconds % 3600) / 60),
                                        twoDigits(seconds % 60)));
        ui->infoDescriptionLabel->setText(tr("Stream Time"));
        const qint64 onAirMs = m_connectedAtMs < 0 ? -1 : m_clock->elapsedMs() - m_connectedAtMs;
        // At 12340 ms on air the next tick comes in 660 ms, at 13000. On an exact second the wait
        // is a full 1000 ms, so it cannot become 0 and spin the event loop.
        m_infoTimer.start(onAirMs < 0 ? kInfoIntervalMs : static_cast<int>(kMsPerSecond - onAirMs % kMsPerSecond));
        break;
    }
    default:
        // 1500 units show as "1.50 MB" and 2500000 as "2.50 GB".
        if (m_sentKBytes < kKBytesPerGB) {
            ui->infoLabel->setText(QStringLiteral("%1 MB").arg(m_sentKBytes / kKBytesPerMB, 0, 'f', 2));
        } else {
            ui->infoLabel->setText(QStringLiteral("%1 GB").arg(m_sentKBytes / kKBytesPerGB, 0, 'f', 2));
        }
        ui->infoDescriptionLabel->setText(tr("Stream Data"));
        // The time view leaves another interval behind. The timer repeats by itself, so it is
        // restarted only when the interval differs.
        if (m_infoTimer.interval() != kInfoIntervalMs) {
            m_infoTimer.start(kInfoIntervalMs);
        }
        break;
    }
}

bool StreamerWidget::isIndexValid()
{
    if (m_stationIndex >= 0 && m_stationIndex < m_settings->stations.size()) {
        return true;
    }
    // A failed check also records a critical error, so calling this is not free of side effects.
    setLastError(tr("Station index %1 out of range").arg(m_stationIndex), -1, LogLevel::Critical);
    return false;
}

void StreamerWidget::updateTitle()
{
    ui->streamerGroupBox->setTitle(
        QStringLiteral("%1 [ %2 | %3 ]").arg(m_name, m_serverName, m_encoderName));
}
