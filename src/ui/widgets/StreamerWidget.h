#pragma once

#include <QDateTime>
#include <QString>
#include <QTimer>
#include <QWidget>

#include "core/LastError.h"

class SettingsManager;
class WidgetClock;

namespace Ui {
class StreamerWidget;
}

// The panel of one station: a checkable box titled with the station, its server and encoder,
// Connect and Disconnect, a value label that cycles through on-air status, stream time and
// data sent, and the listener count. It shows what the station engine reports for its
// station and passes its clicks on; the station's run lives in the engine. The panel reads
// and writes its station record by index. GUI thread; owned by the main window's station list.
class StreamerWidget : public QWidget, public LastError
{
    Q_OBJECT

public:
    enum Status : int {
        Offline = 0,
        Connecting = 1,
        Connected = 2,
        Scheduled = 3,
    };

    StreamerWidget(QString name, int stationIndex, QWidget* parent = nullptr);
    ~StreamerWidget() override;

    void setStatus(StreamerWidget::Status status);
    Status status() const;
    QString statusText() const;
    bool isOffline() const;
    bool isConnectingOrConnected() const;
    bool isConnected() const;
    bool isStationEnabled() const;
    void setStationEnabled(bool enabled);
    void setEnableCheckable(bool checkable);
    QString name() const;
    QString serverName() const;
    QString encoderName() const;
    void setName(QString name);
    void setServerName(QString name);
    void setEncoderName(QString name);
    void setInfoToolTip(QString toolTip);
    void addSentBytes(quint64 bytes);
    int sentKBytes() const;
    int streamSeconds() const;
    int listenerCount() const;
    void refreshListenerLabel();
    void clearListenerLabel();
    int stationIndex() const;
    // The clock the connect time and the stream time read; null means the real one.
    void setClock(WidgetClock* clock);

signals:
    void connectClicked();
    void disconnectClicked();

public slots:
    void listenerCountAvailableSlot(int listenerCount);

private slots:
    void on_connectButton_clicked();
    void on_disconnectButton_clicked();
    void on_streamerGroupBox_clicked(bool checked);
    void infoLabelClickedSlot();
    void infoTimerTimeoutSlot();

private:
    bool isIndexValid();
    void updateTitle();

    Status m_status = Offline;
    double m_sentKBytes = 0.0;
    QTimer m_infoTimer;
    // The clock's monotonic reading when the station went on air, -1 before: the wall clock
    // set back would make the on-air time negative.
    qint64 m_connectedAtMs = -1;
    QString m_name;
    QString m_serverName;
    QString m_encoderName;
    bool m_isEnabled = true;
    int m_stationIndex = -1;
    int m_listenerCount = -1;
    SettingsManager* m_settings = nullptr;
    WidgetClock* m_clock = nullptr;
    Ui::StreamerWidget* ui = nullptr;
};
