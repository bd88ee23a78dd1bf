/*
 * The bar shows the numbers handed to setStatus and passes each button click on as a request
 * signal, without acting on it. Whoever uses it sets the availability of the two connection
 * buttons separately, because setStatus leaves them alone.
 */
#include "StationStatusWidget.h"

#include <QColor>

#include "ui_StationStatusWidget.h"

StationStatusWidget::StationStatusWidget(QWidget* parent)
    : QWidget(parent)
    , ui(new Ui::StationStatusWidget)
{
    ui->setupUi(this);
    // A QWidget subclass paints a style sheet's border and background only with this attribute.
    setAttribute(Qt::WA_StyledBackground);
    // The rule below selects by this name, which keeps the frame off the child widgets; the two
    // must stay the same.
    setObjectName(QStringLiteral("StationStatusWidget"));
    setStyleSheet(QStringLiteral(
        "QWidget#StationStatusWidget {  border: 1px solid #666666;  border-radius: 6px;  background-color: #222222;}"));
    // Set once; later updates change only the lamp's colour and tooltip.
    ui->statusLed->setState(1);
    ui->statusLed->setColor(Qt::gray);

    connect(ui->showMainWindowButton, &QPushButton::clicked, this, &StationStatusWidget::showMainWindowRequested);
    connect(ui->connectAllButton, &QPushButton::clicked, this, &StationStatusWidget::connectAllRequested);
    connect(ui->disconnectAllButton, &QPushButton::clicked, this, &StationStatusWidget::disconnectAllRequested);
    connect(ui->showMixerButton, &QPushButton::clicked, this, &StationStatusWidget::showMixerRequested);
    connect(ui->showSettingsButton, &QPushButton::clicked, this, &StationStatusWidget::showSettingsRequested);

    // Fills the labels before the first report; the -1 stands for an unknown listener count.
    setStatus(0, 0, -1, 0);
}

StationStatusWidget::~StationStatusWidget()
{
    delete ui;
}

void StationStatusWidget::setStatus(int enabledStations, int connectedStations, int totalListeners, int overallState)
{
    if (enabledStations > 0) {
        // The connected count fills %1, so 2 of 3 reads "Stations: 2 / 3".
        ui->statusLabel->setText(tr("Stations: %1 / %2").arg(connectedStations).arg(enabledStations));
    } else {
        ui->statusLabel->setText(tr("Stations: none active"));
    }

    // A count of 0 with a station connected is a real figure and reads "Listeners: 0"; with none
    // connected, any count reads N/A.
    if (connectedStations <= 0 || totalListeners < 0) {
        ui->listenersLabel->setText(tr("Listeners: N/A"));
    } else {
        ui->listenersLabel->setText(tr("Listeners: %1").arg(totalListeners));
    }

    QColor color;
    QString toolTip;
    switch (overallState) {
    case 0:
        color = Qt::gray;
        toolTip = tr("Offline");
        break;
    case 1:
        color = QColor(255, 165, 0);
        toolTip = tr("Connecting...");
        break;
    case 2:
        color = Qt::yellow;
        toolTip = tr("Some stations connected");
        break;
    case 3:
        color = Qt::green;
        toolTip = tr("All stations connected");
        break;
    default:
        break;
    }
    ui->statusLed->setColor(color);
    ui->statusLed->setToolTip(toolTip);
}

void StationStatusWidget::setConnectAllEnabled(bool enabled)
{
    ui->connectAllButton->setEnabled(enabled);
}

void StationStatusWidget::setDisconnectAllEnabled(bool enabled)
{
    ui->disconnectAllButton->setEnabled(enabled);
}
