/*
 * Tests the panel of a single station together with the settings record it is bound to by index.
 * Each test starts from the two stations that init() puts into the shared SettingsManager, builds
 * a panel, drives it through setStatus(), clicks or byte counts, and then checks labels, signals
 * and the stored record. On-air texts are refreshed by a tick in the event loop, so they are
 * awaited with QTRY_COMPARE, while a ManualClock decides how much time has passed. Dialogs are
 * caught by one DialogAnswerer shared by all tests.
 */
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include "DialogAnswerer.h"
#include "LogCapture.h"
#include "ManualClock.h"
#include "RavixTest.h"
#include "core/SettingsManager.h"
#include "ui/widgets/ClickableLabel.h"
#include "ui/widgets/StreamerWidget.h"

namespace {

using SM = SettingsManager;

// Finds a child by object name. The "infoLabel" is a ClickableLabel, but it is found here too
// because findChild() accepts derived classes.
QLabel* label(StreamerWidget& panel, const char* name)
{
    return panel.findChild<QLabel*>(QLatin1String(name));
}

QPushButton* button(StreamerWidget& panel, const char* name)
{
    return panel.findChild<QPushButton*>(QLatin1String(name));
}

QGroupBox* box(StreamerWidget& panel)
{
    return panel.findChild<QGroupBox*>(QStringLiteral("streamerGroupBox"));
}

// The record as the saved file has it, after the store writes it.
QVariant savedValue(int index, const QString& key)
{
    // A failed save gives an invalid QVariant, which toInt() reads as 0, so a test that expects
    // another number fails.
    if (SettingsManager::instance()->saveToFile() != SettingsManager::Success) {
        return {};
    }
    // A QSettings of its own reads the value under its stored key, independent of the in-memory
    // station list. The index counts from 0 here, although QSettings numbers array entries from 1
    // in the file.
    QSettings file(SettingsManager::instance()->getPath(), QSettings::IniFormat);
    file.beginReadArray(QStringLiteral("StreamerWidget"));
    file.setArrayIndex(index);
    return file.value(key);
}

void clickGroupBoxCheck(StreamerWidget& panel)
{
    // A real click on the check: the box emits clicked(bool) with the new state.
    box(panel)->setChecked(!box(panel)->isChecked());
    emit box(panel)->clicked(box(panel)->isChecked());
}

} // namespace

// initTestCase() runs once before everything else; init() runs before each test and again before
// each row of the data-driven ones.
class StreamerWidgetTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void titleNamesStationServerAndEncoder();
    void buttonsAskToConnectAndDisconnect();
    void statusAppliesItsRow_data();
    void statusAppliesItsRow();
    void connectedTicksShowEachView();
    void onAirTimeIgnoresWallClockSteps();
    void viewSwitchIsStoredAndOfflineKeepsValue();
    void unknownViewCountsAsStatusView();
    void uncheckingIsRefusedUnlessOffline_data();
    void uncheckingIsRefusedUnlessOffline();
    void listenerCountIsShownAndRefreshed();
    void indexOutOfRangeIsRecordedAndWritesNothing();

private:
    // Created in initTestCase() and owned by this object as its QObject parent.
    RavixTest::DialogAnswerer* m_answerer = nullptr;
};

void StreamerWidgetTest::initTestCase()
{
    QCOMPARE(SettingsManager::instance()->init(QString()), SettingsManager::Success);
    m_answerer = new RavixTest::DialogAnswerer(this);
}

void StreamerWidgetTest::init()
{
    // Replaces the whole list, because the tests change isEnabled and infoLabelType in it and
    // those changes would otherwise reach the next test. Both stations start enabled and with view
    // 0, the status view.
    SettingsManager::instance()->stations = {
        SM::StationSettings{QStringLiteral("Studio"), QStringLiteral("Main server"), QStringLiteral("MP3 128"), true, 0},
        SM::StationSettings{QStringLiteral("Backup"), QStringLiteral("<b>Other</b>"), QStringLiteral("Opus"), true, 0},
    };
    // Dialogs of earlier tests must be dropped, as the unchecking test expects exactly one or
    // none.
    m_answerer->clear();
}

void StreamerWidgetTest::titleNamesStationServerAndEncoder()
{
    StreamerWidget panel(QStringLiteral("Studio"), 0);
    QCOMPARE(box(panel)->title(), QStringLiteral("Studio [ Main server | MP3 128 ]"));
    QCOMPARE(panel.status(), StreamerWidget::Offline);
    panel.setServerName(QStringLiteral("Other"));
    QCOMPARE(box(panel)->title(), QStringLiteral("Studio [ Other | MP3 128 ]"));
    // Names from the settings are plain text.
    StreamerWidget other(QStringLiteral("Backup"), 1);
    // The tags must appear literally in the title and not be taken as markup.
    QCOMPARE(box(other)->title(), QStringLiteral("Backup [ <b>Other</b> | Opus ]"));
}

void StreamerWidgetTest::buttonsAskToConnectAndDisconnect()
{
    StreamerWidget panel(QStringLiteral("Studio"), 0);
    QSignalSpy connectSpy(&panel, &StreamerWidget::connectClicked);
    QSignalSpy disconnectSpy(&panel, &StreamerWidget::disconnectClicked);
    button(panel, "connectButton")->click();
    // The disconnect button is disabled while offline, and click() does nothing on a disabled
    // button, so the panel has to leave Offline first.
    panel.setStatus(StreamerWidget::Connecting);
    button(panel, "disconnectButton")->click();
    QCOMPARE(connectSpy.size(), 1);
    QCOMPARE(disconnectSpy.size(), 1);
}

void StreamerWidgetTest::statusAppliesItsRow_data()
{
    // One bool is enough for both buttons, since the disconnect button is expected to be the
    // opposite of the connect button in each row.
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("infoText");
    QTest::addColumn<QString>("styleSheet");
    QTest::addColumn<bool>("connectEnabled");
    QTest::addColumn<QString>("statusText");
    QTest::newRow("Offline") << int(StreamerWidget::Offline) << "Offline"
                             << "QLabel:enabled {    color: palette(window-text);}QLabel:disabled {    color: #808080;}"
                             << true << "Offline";
    QTest::newRow("Connecting") << int(StreamerWidget::Connecting) << "Connecting"
                                << "QLabel:enabled {    color: rgb(255, 165, 0);}QLabel:disabled {    color: #808080;}"
                                << false << "Connecting";
    // Colour and buttons change at once, but the text still reads "Connecting" right after
    // setStatus(); "On Air" only comes with a later tick.
    QTest::newRow("Connected") << int(StreamerWidget::Connected) << "Connecting"
                               << "QLabel:enabled {    color: rgb(0, 255, 0);}QLabel:disabled {    color: #808080;}"
                               << false << "Connected";
    // Style sheets are compared as plain strings, so even the missing space in "color:rgb" has to
    // match.
    QTest::newRow("Scheduled") << int(StreamerWidget::Scheduled) << "Scheduled"
                               << "QLabel:enabled {    color:rgb(0, 0, 255);}QLabel:disabled {    color: #808080;}"
                               << true << "Scheduled";
}

void StreamerWidgetTest::statusAppliesItsRow()
{
    QFETCH(int, status);
    QFETCH(QString, infoText);
    QFETCH(QString, styleSheet);
    QFETCH(bool, connectEnabled);
    QFETCH(QString, statusText);
    StreamerWidget panel(QStringLiteral("Studio"), 0);
    // Puts a real number into the label first, so that the "N/A" expected below shows that
    // changing the status resets it.
    panel.listenerCountAvailableSlot(4);
    // Connected leaves the texts of the row before it.
    panel.setStatus(StreamerWidget::Connecting);
    // Set before the status under test, so that the check below shows who clears it: Scheduled
    // keeps the tool tip, the other statuses remove it.
    panel.setInfoToolTip(QStringLiteral("due at 12:00"));
    panel.setStatus(static_cast<StreamerWidget::Status>(status));
    QCOMPARE(label(panel, "infoLabel")->text(), infoText);
    QCOMPARE(label(panel, "infoLabel")->styleSheet(), styleSheet);
    QCOMPARE(button(panel, "connectButton")->isEnabled(), connectEnabled);
    QCOMPARE(button(panel, "disconnectButton")->isEnabled(), !connectEnabled);
    QCOMPARE(label(panel, "listenersLabel")->text(), QStringLiteral("N/A"));
    QCOMPARE(panel.statusText(), statusText);
    QCOMPARE(label(panel, "infoLabel")->toolTip().isEmpty(), status != StreamerWidget::Scheduled);

    // A value outside the enum changes the status text to "Unknown" but leaves the info label as
    // the row before had it.
    panel.setStatus(static_cast<StreamerWidget::Status>(9));
    QCOMPARE(panel.statusText(), QStringLiteral("Unknown"));
    QCOMPARE(label(panel, "infoLabel")->text(), infoText);
}

void StreamerWidgetTest::connectedTicksShowEachView()
{
    ManualClock clock;
    StreamerWidget panel(QStringLiteral("Studio"), 0);
    // Set before Connected, so that the on-air time is counted on this clock from its start.
    panel.setClock(&clock);
    panel.setStatus(StreamerWidget::Connected);
    QTRY_COMPARE(label(panel, "infoLabel")->text(), QStringLiteral("On Air"));
    QCOMPARE(label(panel, "infoDescriptionLabel")->text(), QStringLiteral("Stream Status"));

    auto* info = panel.findChild<ClickableLabel*>(QStringLiteral("infoLabel"));
    QTest::mouseClick(info, Qt::LeftButton);
    QCOMPARE(label(panel, "infoDescriptionLabel")->text(), QStringLiteral("Stream Time"));
    // 100 hours are 360000 s. The hours field grows to three digits and does not wrap into days.
    clock.advance(100LL * 3600 * 1000, 3600 * 1000);
    QTRY_COMPARE(label(panel, "infoLabel")->text(), QStringLiteral("100:00:00"));
    QCOMPARE(panel.streamSeconds(), 360000);
    clock.advance(61 * 1000);
    QTRY_COMPARE(label(panel, "infoLabel")->text(), QStringLiteral("100:01:01"));

    QTest::mouseClick(info, Qt::LeftButton);
    QCOMPARE(label(panel, "infoDescriptionLabel")->text(), QStringLiteral("Stream Data"));
    // 999999000 bytes are 999999 KB, or 999.999 MB, which rounds to "1000.00 MB". The unit follows
    // the unrounded count: only the next 1000 bytes reach 1000000 KB and switch the text to "1.00
    // GB".
    panel.addSentBytes(999999000ULL);
    QTRY_COMPARE(label(panel, "infoLabel")->text(), QStringLiteral("1000.00 MB"));
    QCOMPARE(panel.sentKBytes(), 999999);
    panel.addSentBytes(1000ULL);
    QTRY_COMPARE(label(panel, "infoLabel")->text(), QStringLiteral("1.00 GB"));

    // Connected again restarts the counter and the time.
    panel.setStatus(StreamerWidget::Connected);
    // Exactly 0 can be expected because the manual clock does not move between setStatus() and
    // these checks.
    QCOMPARE(panel.sentKBytes(), 0);
    QCOMPARE(panel.streamSeconds(), 0);
}

void StreamerWidgetTest::onAirTimeIgnoresWallClockSteps()
{
    // The wall clock set back an hour made the on-air time shown and reported negative.
    ManualClock clock;
    StreamerWidget panel(QStringLiteral("Studio"), 0);
    panel.setClock(&clock);
    panel.setStatus(StreamerWidget::Connected);
    auto* info = panel.findChild<ClickableLabel*>(QStringLiteral("infoLabel"));
    QTest::mouseClick(info, Qt::LeftButton);
    QCOMPARE(label(panel, "infoDescriptionLabel")->text(), QStringLiteral("Stream Time"));
    clock.advance(5000, 1000);
    // Moves the wall clock back by an hour. The elapsed time is subtracted too, so that the start
    // plus the elapsed time gives the intended reading. The time on air must still be 5 s, and 6 s
    // after the next advance.
    clock.setStart(clock.currentDateTime().addSecs(-3600).addMSecs(-clock.elapsedMs()));
    clock.advance(1000, 1000);
    QTRY_COMPARE(label(panel, "infoLabel")->text(), QStringLiteral("00:00:06"));
    QCOMPARE(panel.streamSeconds(), 6);
    // A day forward adds nothing either.
    clock.setStart(clock.currentDateTime().addDays(1).addMSecs(-clock.elapsedMs()));
    clock.advance(1000, 1000);
    QTRY_COMPARE(label(panel, "infoLabel")->text(), QStringLiteral("00:00:07"));
}

void StreamerWidgetTest::viewSwitchIsStoredAndOfflineKeepsValue()
{
    StreamerWidget panel(QStringLiteral("Backup"), 1);
    auto* info = panel.findChild<ClickableLabel*>(QStringLiteral("infoLabel"));
    // The order of the clicks from the status view: view 1 is time, 2 is data and 0 is status
    // again, which is what (i + 1) % 3 yields for i = 0, 1, 2.
    const QStringList descriptions = {"Stream Time", "Stream Data", "Stream Status"};
    for (int i = 0; i < 3; ++i) {
        QTest::mouseClick(info, Qt::LeftButton);
        QCOMPARE(label(panel, "infoDescriptionLabel")->text(), descriptions.at(i));
        QCOMPARE(SettingsManager::instance()->stations.at(1).infoLabelType, (i + 1) % 3);
        // While offline a click changes the description and the stored view, but the value keeps
        // reading "Offline".
        QCOMPARE(label(panel, "infoLabel")->text(), QStringLiteral("Offline"));
    }
    // A fourth click leaves view 1 stored, which can be told apart from the initial 0 when it is
    // read back from the file.
    QTest::mouseClick(info, Qt::LeftButton);
    QCOMPARE(savedValue(1, QStringLiteral("infoLabelType")).toInt(), 1);
    // The panel is bound to index 1, so the record of the first station must be untouched.
    QCOMPARE(SettingsManager::instance()->stations.at(0).infoLabelType, 0);
}

void StreamerWidgetTest::unknownViewCountsAsStatusView()
{
    // An on-air station with a stored view of 7 kept showing "Connecting".
    SettingsManager::instance()->stations[0].infoLabelType = 7;
    StreamerWidget panel(QStringLiteral("Studio"), 0);
    // Puts "Connecting" into the label, so that the text awaited below can only come from a tick
    // that treats view 7 as the status view.
    panel.setStatus(StreamerWidget::Connecting);
    panel.setStatus(StreamerWidget::Connected);
    QTRY_COMPARE(label(panel, "infoLabel")->text(), QStringLiteral("On Air"));
    QTest::mouseClick(panel.findChild<ClickableLabel*>(QStringLiteral("infoLabel")), Qt::LeftButton);
    // 7 counts as view 0, so the next view is 1. Simply stepping the stored number would give (7 +
    // 1) % 3 = 2.
    QCOMPARE(SettingsManager::instance()->stations.at(0).infoLabelType, 1);
    QCOMPARE(label(panel, "infoDescriptionLabel")->text(), QStringLiteral("Stream Time"));
}

void StreamerWidgetTest::uncheckingIsRefusedUnlessOffline_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("isRefused");
    QTest::newRow("Offline") << int(StreamerWidget::Offline) << false;
    QTest::newRow("Connecting") << int(StreamerWidget::Connecting) << true;
    QTest::newRow("Connected") << int(StreamerWidget::Connected) << true;
    // Scheduled leaves the connect button enabled just as Offline does, yet the station may not be
    // disabled in it.
    QTest::newRow("Scheduled, though counted offline") << int(StreamerWidget::Scheduled) << true;
}

void StreamerWidgetTest::uncheckingIsRefusedUnlessOffline()
{
    QFETCH(int, status);
    QFETCH(bool, isRefused);
    StreamerWidget panel(QStringLiteral("Studio"), 0);
    panel.show();
    panel.setStatus(static_cast<StreamerWidget::Status>(status));
    clickGroupBoxCheck(panel);
    if (isRefused) {
        QTRY_COMPARE(m_answerer->dialogs().size(), 1);
        QCOMPARE(m_answerer->dialogs().first().title, QStringLiteral("Station is not offline"));
        QCOMPARE(m_answerer->dialogs().first().text, QStringLiteral("Please disconnect the Station before disabling it."));
        // The click had already unchecked the box, so a refusal has to check it again. Box, panel
        // and settings record must agree afterwards.
        QVERIFY(box(panel)->isChecked());
        QVERIFY(panel.isStationEnabled());
        QVERIFY(SettingsManager::instance()->stations.at(0).isEnabled);
    } else {
        QVERIFY(m_answerer->dialogs().isEmpty());
        QVERIFY(!panel.isStationEnabled());
        QVERIFY(!SettingsManager::instance()->stations.at(0).isEnabled);
        // An accepted change must also reach the file when the settings are saved, not just the
        // record in memory.
        QCOMPARE(savedValue(0, QStringLiteral("isEnabled")).toBool(), false);
    }
}

void StreamerWidgetTest::listenerCountIsShownAndRefreshed()
{
    StreamerWidget panel(QStringLiteral("Studio"), 0);
    // -1 stands for an unknown count and is shown as "N/A".
    panel.listenerCountAvailableSlot(-1);
    QCOMPARE(label(panel, "listenersLabel")->text(), QStringLiteral("N/A"));
    panel.listenerCountAvailableSlot(12); // shown whatever the status
    QCOMPARE(label(panel, "listenersLabel")->text(), QStringLiteral("12"));
    // The refresh depends on the status: offline it shows "N/A", connected it brings back the last
    // count received.
    panel.refreshListenerLabel();
    QCOMPARE(label(panel, "listenersLabel")->text(), QStringLiteral("N/A"));
    panel.setStatus(StreamerWidget::Connected);
    panel.refreshListenerLabel();
    QCOMPARE(label(panel, "listenersLabel")->text(), QStringLiteral("12"));
    panel.clearListenerLabel();
    QCOMPARE(label(panel, "listenersLabel")->text(), QStringLiteral("N/A"));
    // Clearing affects the label only; the count of 12 is kept.
    QCOMPARE(panel.listenerCount(), 12);
}

void StreamerWidgetTest::indexOutOfRangeIsRecordedAndWritesNothing()
{
    // Must exist before the panel, because the constructor already logs the error.
    RavixTest::LogCapture log;
    StreamerWidget panel(QStringLiteral("Ghost"), 5);
    QCOMPARE(panel.getLastErrorCode(), -1);
    QCOMPARE(panel.getLastErrorMessage(), QStringLiteral("Station index 5 out of range"));
    QVERIFY(log.contains(QtCriticalMsg, QStringLiteral("Station index 5 out of range")));
    // Without a record there is no server or encoder to name, so the title is the station name
    // alone.
    QCOMPARE(box(panel)->title(), QStringLiteral("Ghost"));
    QCOMPARE(label(panel, "infoDescriptionLabel")->text(), QStringLiteral("Stream Time"));

    // A copy by value, so later changes to the store do not alter it.
    const auto before = SettingsManager::instance()->stations;
    QSignalSpy connectSpy(&panel, &StreamerWidget::connectClicked);
    // Drops the message from the constructor, so that the count of 3 below covers only the four
    // actions that follow.
    log.clear();
    QTest::mouseClick(panel.findChild<ClickableLabel*>(QStringLiteral("infoLabel")), Qt::LeftButton);
    button(panel, "connectButton")->click();
    clickGroupBoxCheck(panel);
    panel.setStationEnabled(false);
    QCOMPARE(log.messages().filter(QStringLiteral("Station index 5 out of range")).size(), 3);
    // The connect button does not pass its request on when the panel has no valid station behind
    // it.
    QVERIFY(connectSpy.isEmpty());
    QCOMPARE(label(panel, "infoDescriptionLabel")->text(), QStringLiteral("Stream Time"));
    // Only the two fields that the actions above could write are compared, for both stations.
    for (int i = 0; i < before.size(); ++i) {
        QCOMPARE(SettingsManager::instance()->stations.at(i).isEnabled, before.at(i).isEnabled);
        QCOMPARE(SettingsManager::instance()->stations.at(i).infoLabelType, before.at(i).infoLabelType);
    }
}

RAVIX_TEST_MAIN(StreamerWidgetTest)
#include "StreamerWidgetTest.moc"
