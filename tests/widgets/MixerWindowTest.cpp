/*
 * Checks that a MixerWindow's widgets, the settings record and the emitted signals agree. A window
 * reads the shared SettingsManager record when it is built and writes to it as controls change, so
 * a test fills the record first, then builds the window, acts on it and compares the three. Two
 * tables, one of strips and one of monitor sources, tie object name prefixes to record fields and
 * window members, so one loop or one data-driven test can cover many strips. The record outlives
 * each window, so init() resets it before every test and data row. Later tests cover the link
 * status, the loudness labels, and how the window's size is fitted, stored and restored.
 */
#include <cmath>
#include <limits>
#include <memory>

#include <QDoubleSpinBox>
#include <QGraphicsOpacityEffect>
#include <QGroupBox>
#include <QLabel>
#include <QMetaMethod>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QShortcut>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <QTextDocument>

#include "RavixTest.h"
#include "core/SettingsManager.h"
#include "ui/widgets/FloatSlider.h"
#include "ui/widgets/MixerWindow.h"
#include "ui/widgets/SliderSpinBoxWidget.h"
#include "ui/widgets/VUMeterWidget.h"

namespace {

using Mixer = SettingsManager::MixerSettings;

// Returns a reference to the live record, not a copy. A write here is what the next window built
// will show, and a read after a click sees what the window stored.
Mixer& record()
{
    return SettingsManager::instance()->mixerSettings;
}

// Looks a widget up by type and object name and gives null when nothing matches both. The form
// test uses that null as an answer for strips without a mute or monitor button; callers that
// dereference at once rely on the widget being in the form.
template <typename T>
T* child(MixerWindow& window, const QString& name)
{
    return window.findChild<T*>(name);
}

// One strip: its object name prefix, the form's texts and its record keys.
struct Strip {
    // Joined with a suffix by name() to make the object names of the strip's widgets, and used as
    // the row name in the data-driven tests.
    const char* prefix;
    // Held in full because it can't be built from the prefix: the "master" strip's box is
    // "masterGainGroupBox".
    const char* groupBox;
    const char* title;
    const char* volumeName;
    const char* muteName; // null: no mute button
    const char* monitorName; // null: no monitor button
    // Pointers to members, applied as record().*strip.muted. This one and muteSignal are null for
    // the master strip, so test them before use.
    bool Mixer::*muted;
    double Mixer::*gain;
    void (MixerWindow::*muteSignal)(bool);
    void (MixerWindow::*gainSignal)(double);
};

// The row order is checked against the strips' positions in the window, left to right. The
// "ravixLink" widgets go with the record's remote fields, so prefix and field name differ there.
const Strip kStrips[] = {
    {"input1", "input1GroupBox", "Input 1", "Input 1 volume", "Mute/Unmute Input 1", "Monitor Input 1",
     &Mixer::input1Muted, &Mixer::input1Gain, &MixerWindow::input1MuteClicked, &MixerWindow::input1GainChanged},
    {"input2", "input2GroupBox", "Input 2", "Input 2 volume", "Mute/Unmute Input 2", "Monitor Input 2",
     &Mixer::input2Muted, &Mixer::input2Gain, &MixerWindow::input2MuteClicked, &MixerWindow::input2GainChanged},
    {"player", "playerGroupBox", "Audio Player", "Player volume", "Mute/Unmute Audio Player", "Monitor Audio Player",
     &Mixer::playerMuted, &Mixer::playerGain, &MixerWindow::playerMuteClicked, &MixerWindow::playerGainChanged},
    {"ravixLink", "ravixLinkGroupBox", "RAVIX Link", "RAVIX Link volume", "Mute/Unmute RAVIX Link source",
     "Monitor RAVIX Link source", &Mixer::remoteMuted, &Mixer::remoteGain, &MixerWindow::ravixLinkMuteClicked,
     &MixerWindow::ravixLinkGainChanged},
    {"streaming", "streamingGroupBox", "Streaming", "Streaming volume", "Mute/Unmute Stream", "Monitor Stream",
     &Mixer::streamingMuted, &Mixer::streamingGain, &MixerWindow::streamingMuteClicked,
     &MixerWindow::streamingGainChanged},
    {"recording", "recordingGroupBox", "Recording", "Recording volume", "Mute/Unmute Recording", "Monitor Recording",
     &Mixer::recordingMuted, &Mixer::recordingGain, &MixerWindow::recordingMuteClicked,
     &MixerWindow::recordingGainChanged},
    {"monitor", "monitorGroupBox", "Monitor", "Monitor Volume", "Mute/Unmute Monitor", nullptr, &Mixer::monitorMuted,
     &Mixer::monitorGain, &MixerWindow::monitorMuteClicked, &MixerWindow::monitorGainChanged},
    {"master", "masterGainGroupBox", "Master Gain", "Master out volume", nullptr, nullptr, nullptr, &Mixer::masterGain,
     nullptr, &MixerWindow::masterGainChanged},
};
// Taken from the array, so the data functions pick up a new row without a change here.
constexpr int kStripCount = sizeof(kStrips) / sizeof(kStrips[0]);

// The six monitor sources: button prefix, record flag and select operation.
struct MonitorSource {
    // The prefix also occurs in kStrips, but the index into this table is a different one: the
    // monitor and master strips are not sources.
    const char* prefix;
    bool Mixer::*flag;
    void (MixerWindow::*select)();
};

// The row order sets the digit order in checkedMonitors() and monitorFlags(). "000010" therefore
// means streaming, and the tests use positions as literals, such as 2 for the player and 5 for
// recording.
const MonitorSource kMonitors[] = {
    {"input1", &Mixer::input1MonitorEnabled, &MixerWindow::selectInput1Monitor},
    {"input2", &Mixer::input2MonitorEnabled, &MixerWindow::selectInput2Monitor},
    {"player", &Mixer::playerMonitorEnabled, &MixerWindow::selectPlayerMonitor},
    {"ravixLink", &Mixer::remoteMonitorEnabled, &MixerWindow::selectRavixLinkMonitor},
    {"streaming", &Mixer::streamingMonitorEnabled, &MixerWindow::selectStreamingMonitor},
    {"recording", &Mixer::recordingMonitorEnabled, &MixerWindow::selectRecordingMonitor},
};
// Must equal the number of rows above. checkedMonitors() counts up to it while monitorFlags()
// walks the table itself, so a mismatch would give strings of different lengths.
constexpr int kMonitorCount = 6;

// For example, "input1" and "MuteButton" give "input1MuteButton".
QString name(const char* prefix, const char* suffix)
{
    return QLatin1String(prefix) + QLatin1String(suffix);
}

// The source is an index into kMonitors, from 0 to kMonitorCount - 1.
QPushButton* monitorButton(MixerWindow& window, int source)
{
    return child<QPushButton>(window, name(kMonitors[source].prefix, "MonitorButton"));
}

// Which monitor buttons are checked and which flags are set, as two strings of 0 and 1.
QString checkedMonitors(MixerWindow& window)
{
    QString checked;
    for (int source = 0; source < kMonitorCount; ++source) {
        checked += monitorButton(window, source)->isChecked() ? QLatin1Char('1') : QLatin1Char('0');
    }
    return checked;
}

// Uses the same digit order as checkedMonitors(), so one expected string can be compared with both
// the buttons and the record.
QString monitorFlags()
{
    QString flags;
    for (const MonitorSource& source : kMonitors) {
        flags += record().*source.flag ? QLatin1Char('1') : QLatin1Char('0');
    }
    return flags;
}

// A spy on every signal the mixer declares.
std::vector<std::unique_ptr<QSignalSpy>> spyOnAllSignals(MixerWindow& window)
{
    std::vector<std::unique_ptr<QSignalSpy>> spies;
    const QMetaObject* meta = &MixerWindow::staticMetaObject;
    // Starting at methodOffset() leaves out the signals inherited from QWidget and QObject, which
    // showing or retitling a window may emit.
    for (int index = meta->methodOffset(); index < meta->methodCount(); ++index) {
        const QMetaMethod method = meta->method(index);
        if (method.methodType() == QMetaMethod::Signal) {
            // A spy can't be copied, so the vector holds each one by pointer.
            spies.push_back(std::make_unique<QSignalSpy>(&window, method));
        }
    }
    return spies;
}

// A spy is a list with one entry per emission, so the sum of the sizes is the number of signals
// seen.
int emittedCount(const std::vector<std::unique_ptr<QSignalSpy>>& spies)
{
    int count = 0;
    for (const auto& spy : spies) {
        count += int(spy->size());
    }
    return count;
}

// Asks the style where the slider's handle is, in the slider's own coordinates, so that a test can
// click on it. The option is filled in by hand because QSlider's initStyleOption() is protected.
QRect handleRect(QSlider* slider)
{
    QStyleOptionSlider option;
    option.initFrom(slider);
    option.orientation = slider->orientation();
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    option.sliderPosition = slider->sliderPosition();
    option.sliderValue = slider->value();
    option.tickPosition = slider->tickPosition();
    option.tickInterval = slider->tickInterval();
    // A vertical slider normally has its maximum at the top, which styles express as upside down.
    // With the wrong flag the rectangle would be mirrored, and the click would miss the handle
    // unless it stood near the middle.
    option.upsideDown = slider->orientation() == Qt::Vertical ? !slider->invertedAppearance() : slider->invertedAppearance();
    // Direction stays left to right because any reversal is already carried by upsideDown.
    option.direction = Qt::LeftToRight;
    if (slider->orientation() == Qt::Horizontal) {
        option.state |= QStyle::State_Horizontal;
    }
    return slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider);
}

QString linkTooltip(MixerWindow& window)
{
    return window.ravixLinkVUMeter()->toolTip();
}

// Returns -1 when the meter has no opacity effect. That lies outside the range 0 to 1, so the
// comparison fails with a readable value instead of a null access.
qreal linkOpacity(MixerWindow& window)
{
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(window.ravixLinkVUMeter()->graphicsEffect());
    return effect ? effect->opacity() : -1.0;
}

} // namespace

// Qt Test runs the private slots in the order they are declared. A slot ending in _data fills the
// table for the slot of the same name, which then runs once per row.
class MixerWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void formMatchesTheStripTable();
    void closeKeySequenceHidesTheWindow();
    void constructionEmitsNothingAndShowsTheRecord();
    void storedGainsAndCrossFaderOutOfRange();
    void handEditedFileIsShownSafely();
    void muteClickStoresAndEmits_data();
    void muteClickStoresAndEmits();
    void gainChangesStoreAndEmit_data();
    void gainChangesStoreAndEmit();
    void monitorClicksLeaveOneOrNone();
    void selectAndClearOperations();
    void setMonitorMutedAlwaysStoresAndEmits();
    void crossFaderReadOuts_data();
    void crossFaderReadOuts();
    void linkStatus_data();
    void linkStatus();
    void loudnessLabels();
    void firstShowFitsWidthOnce();
    void firstShowRestoresStoredGeometryOnce();
    void closeStoresGeometryOnlyWhenRemembered();
};

// A failure here stops the whole run, since every test needs the settings store ready.
void MixerWindowTest::initTestCase()
{
    QCOMPARE(SettingsManager::instance()->init(QString()), SettingsManager::Success);
}

// Runs before each data row too, so a row can't see the mutes or gains left by the one before. The
// geometry flag is outside the Mixer record and needs its own reset, because some tests turn it
// on.
void MixerWindowTest::init()
{
    record() = Mixer{};
    SettingsManager::instance()->miscSettings.rememberWindowGeometry = false;
}

void MixerWindowTest::formMatchesTheStripTable()
{
    MixerWindow window;
    QCOMPARE(window.windowTitle(), QStringLiteral("RAVIX Mixer"));
    // The size before any show. The fit to the strips' width happens at the first show, so it has
    // not changed this yet.
    QCOMPARE(window.size(), QSize(1260, 486));

    // The strips stand left to right in the table's order.
    int previousX = -1;
    for (const Strip& strip : kStrips) {
        const QString prefix = QLatin1String(strip.prefix);
        auto* box = child<QGroupBox>(window, QLatin1String(strip.groupBox));
        QVERIFY2(box, strip.groupBox);
        QCOMPARE(box->title(), QLatin1String(strip.title));
        // The comparison is strict, so two strips at the same position fail. previousX starts at
        // -1 to let the first box stand at 0.
        QVERIFY(box->geometry().x() > previousX);
        previousX = box->geometry().x();

        auto* gain = child<SliderSpinBoxWidget>(window, name(strip.prefix, "GainSlider"));
        // Finding the widget by name is not enough: it must also sit inside its own strip's box.
        QVERIFY(gain && box->isAncestorOf(gain));
        QCOMPARE(gain->accessibleName(), QLatin1String(strip.volumeName));
        QCOMPARE(gain->minimum(), -18.0);
        QCOMPARE(gain->maximum(), 18.0);
        QCOMPARE(gain->spinBoxSuffix(), QStringLiteral(" dB"));
        QCOMPARE(gain->spinBox()->suffix(), QStringLiteral(" dB"));
        QVERIFY(gain->sliderName().isEmpty());
        QVERIFY(gain->minimumHeight() >= 200);

        auto* meter = child<VUMeterWidget>(window, name(strip.prefix, "VUMeter"));
        QVERIFY(meter && box->isAncestorOf(meter));
        // isHidden() tells whether the widget itself was hidden, so it works in a window that was
        // never shown, where isVisible() would be false for all of them.
        QCOMPARE(meter->isHidden(), prefix == QLatin1String("master"));
        QCOMPARE(meter->meterStyle(),
                 prefix == QLatin1String("master") ? VUMeterWidget::Stereo : VUMeterWidget::StereoWithScale);

        auto* lufs = child<QLabel>(window, name(strip.prefix, "LUFSLabel"));
        QVERIFY(lufs && box->isAncestorOf(lufs));
        // The form's placeholder text. loudnessLabels() relies on it to see that a strip was left
        // alone.
        QCOMPARE(lufs->text(), QStringLiteral("-20.2 LUFS"));
        QCOMPARE(lufs->toolTip(), QStringLiteral("Short Term LUFS"));
        QCOMPARE(lufs->textFormat(), Qt::PlainText);

        auto* mute = child<QPushButton>(window, name(strip.prefix, "MuteButton"));
        // Checks both ways: the button must exist where the table names it and must be absent
        // where the name is null, as for master.
        QCOMPARE(mute != nullptr, strip.muteName != nullptr);
        if (mute) {
            QVERIFY(box->isAncestorOf(mute) && mute->isCheckable());
            QCOMPARE(mute->text(), QStringLiteral("M"));
            QCOMPARE(mute->toolTip(), QLatin1String(strip.muteName));
            QCOMPARE(mute->accessibleName(), QLatin1String(strip.muteName));
        }
        auto* monitor = child<QPushButton>(window, name(strip.prefix, "MonitorButton"));
        // Absent for the monitor and master strips, which can't be monitor sources.
        QCOMPARE(monitor != nullptr, strip.monitorName != nullptr);
        if (monitor) {
            QVERIFY(box->isAncestorOf(monitor) && monitor->isCheckable());
            QVERIFY(monitor->text().isEmpty());
            QCOMPARE(monitor->toolTip(), QLatin1String(strip.monitorName));
            QCOMPARE(monitor->accessibleName(), QLatin1String(strip.monitorName));
            // The RAVIX Link button starts disabled, so a test that clicks it must call
            // setRavixLinkMonitorEnabled(true) first.
            QCOMPARE(monitor->isEnabled(), prefix != QLatin1String("ravixLink"));
        }
    }

    auto* crossFader = child<FloatSlider>(window, QStringLiteral("crossFaderSlider"));
    // The getter must return the very widget found by name, not just one of the same type.
    QVERIFY(crossFader && crossFader == window.crossFaderSlider());
    QCOMPARE(crossFader->accessibleName(), QStringLiteral("Crossfader between input 1 and 2"));
    QCOMPARE(crossFader->floatMinimum(), -100.0F);
    QCOMPARE(crossFader->floatMaximum(), 100.0F);
    QCOMPARE(crossFader->tickPosition(), QSlider::TicksBothSides);
    QCOMPARE(child<QGroupBox>(window, QStringLiteral("crossFaderGroupBox"))->title(), QStringLiteral("Crossfader"));
    auto* scrollArea = child<QScrollArea>(window, QStringLiteral("channelsScrollArea"));
    QVERIFY(scrollArea);
    QCOMPARE(scrollArea->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);

    // The getters hand out the form's widgets.
    QCOMPARE(window.input1VUMeter(), child<VUMeterWidget>(window, QStringLiteral("input1VUMeter")));
    QCOMPARE(window.monitorVUMeter(), child<VUMeterWidget>(window, QStringLiteral("monitorVUMeter")));
    QCOMPARE(window.masterGainSlider(), child<SliderSpinBoxWidget>(window, QStringLiteral("masterGainSlider")));
    QCOMPARE(window.ravixLinkMuteButton(), child<QPushButton>(window, QStringLiteral("ravixLinkMuteButton")));
}

void MixerWindowTest::closeKeySequenceHidesTheWindow()
{
    MixerWindow window;
    // The close keys depend on the platform, so the test asks Qt for them and uses the first. An
    // empty list would make first() invalid.
    const QList<QKeySequence> bindings = QKeySequence::keyBindings(QKeySequence::Close);
    QVERIFY(!bindings.isEmpty());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // A shortcut reacts only in the active window; being exposed on the screen is not enough.
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QTest::keySequence(&window, bindings.first());
    QTRY_VERIFY(!window.isVisible());
}

void MixerWindowTest::constructionEmitsNothingAndShowsTheRecord()
{
    // Kept apart from the live record, so that a value the window changed while being built shows
    // up as a difference.
    Mixer stored;
    stored.input1Muted = true;
    stored.remoteMuted = true;
    stored.monitorMuted = true;
    stored.input1MonitorEnabled = true;
    stored.playerMonitorEnabled = true;
    // The default record has streaming on. Turning it off leaves exactly two sources set, input 1
    // and the player.
    stored.streamingMonitorEnabled = false;
    stored.input1Gain = -6.5;
    stored.remoteGain = 3.0;
    stored.masterGain = 12.0;
    stored.crossFader = 37.5F;
    record() = stored;

    MixerWindow window;
    auto spies = spyOnAllSignals(window);
    // Guards against a zero count that comes from having no spies. The tables name 7 mute and 8
    // gain signals; with monitorSelectionChanged and crossFaderChanged that makes 17.
    QVERIFY(spies.size() >= 17);
    // Lets calls that construction left queued or on a short timer run before the signals are
    // counted.
    QTest::qWait(20);
    QCoreApplication::processEvents();
    QCOMPARE(emittedCount(spies), 0);

    // The record is as stored, field by field.
    const Mixer& now = record();
    for (const Strip& strip : kStrips) {
        // Skips master, whose null member pointer must not be applied.
        if (strip.muted) {
            QCOMPARE(now.*strip.muted, stored.*strip.muted);
            QCOMPARE(child<QPushButton>(window, name(strip.prefix, "MuteButton"))->isChecked(), stored.*strip.muted);
        }
        QCOMPARE(now.*strip.gain, stored.*strip.gain);
        QCOMPARE(child<SliderSpinBoxWidget>(window, name(strip.prefix, "GainSlider"))->value(), stored.*strip.gain);
    }
    QCOMPARE(now.crossFader, 37.5F);
    QCOMPARE(window.crossFaderSlider()->floatValue(), 37.5F);
    // At +37.5 input 1 is left with 100 - 37.5 = 62.5, shown rounded as 63.
    QCOMPARE(child<QLabel>(window, QStringLiteral("crossFaderInput1VolumeLabel"))->text(), QStringLiteral("63 %"));

    // Two stored monitor flags are shown as stored; the next click leaves one.
    QCOMPARE(checkedMonitors(window), QStringLiteral("101000"));
    QCOMPARE(monitorFlags(), QStringLiteral("101000"));
    // Source 1 is input 2, which was not checked. Both stored sources must go off, not just one.
    monitorButton(window, 1)->click();
    QCOMPARE(checkedMonitors(window), QStringLiteral("010000"));
    QCOMPARE(monitorFlags(), QStringLiteral("010000"));
}

void MixerWindowTest::storedGainsAndCrossFaderOutOfRange()
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // One value above the range of -18 to 18, one below it and one that is not a number, each on a
    // different strip so that one window covers all three.
    record().input1Gain = 25.0;
    record().input2Gain = -40.0;
    record().playerGain = nan;
    record().crossFader = 500.0F;
    {
        MixerWindow window;
        QCOMPARE(window.input1GainSlider()->value(), 18.0);
        QCOMPARE(window.input2GainSlider()->value(), -18.0);
        // The display clamps, the record keeps the value until the control changes.
        QCOMPARE(record().input1Gain, 25.0);
        QCOMPARE(record().input2Gain, -40.0);
        // Not a number becomes 0 dB on screen and in the record, so no NaN gain reaches the graph.
        QCOMPARE(window.playerGainSlider()->value(), 0.0);
        QCOMPARE(record().playerGain, 0.0);
        // The crossfader is used clamped.
        QCOMPARE(child<QLabel>(window, QStringLiteral("crossFaderInput1VolumeLabel"))->text(), QStringLiteral("0 %"));
        QCOMPARE(child<QLabel>(window, QStringLiteral("crossFaderInput2VolumeLabel"))->text(),
                 QStringLiteral("100 %"));
        // Unlike a gain that is out of range, the crossfader's stored value is replaced by the
        // clamped one as soon as the window is built: 500 becomes 100.
        QCOMPARE(record().crossFader, 100.0F);

        // The control shows 18, so 17.5 is a real change, and it replaces the 25 kept in the
        // record until now.
        window.input1GainSlider()->spinBox()->setValue(17.5);
        QCOMPARE(record().input1Gain, 17.5);
    }

    // Not a number falls back to the centre, 0, where both inputs are at 100 %. The record is
    // corrected as well.
    record().crossFader = std::numeric_limits<float>::quiet_NaN();
    MixerWindow window;
    QCOMPARE(child<QLabel>(window, QStringLiteral("crossFaderInput1VolumeLabel"))->text(), QStringLiteral("100 %"));
    QCOMPARE(child<QLabel>(window, QStringLiteral("crossFaderInput2VolumeLabel"))->text(), QStringLiteral("100 %"));
    QCOMPARE(record().crossFader, 0.0F);
    QCOMPARE(window.crossFaderSlider()->floatValue(), 0.0F);
}

void MixerWindowTest::handEditedFileIsShownSafely()
{
    // Texts that are not numbers, written into the real file and read back by the store.
    SettingsManager* settings = SettingsManager::instance();
    // Writes the fresh record first, so the file holds a full set of keys and the edits below
    // replace only some of them.
    QCOMPARE(settings->saveToFile(), SettingsManager::Success);
    {
        // The inner scope matters: QSettings writes its pending changes when it is destroyed, so
        // the file is complete before loadFromFile() reads it.
        QSettings file(settings->getPath(), QSettings::IniFormat);
        file.beginGroup(QStringLiteral("Mixer"));
        // "nan" can be read as a floating-point value while "loud" can't be read as a number at
        // all. Both must end as 0 dB on screen.
        file.setValue(QStringLiteral("input1Gain"), QStringLiteral("nan"));
        file.setValue(QStringLiteral("input2Gain"), QStringLiteral("loud"));
        file.setValue(QStringLiteral("masterGain"), QStringLiteral("-inf"));
        file.setValue(QStringLiteral("crossFader"), QStringLiteral("nan"));
        file.setValue(QStringLiteral("input1MonitorEnabled"), true);
        file.endGroup();
    }
    QCOMPARE(settings->loadFromFile(), SettingsManager::Success);

    MixerWindow window;
    QCOMPARE(window.input1GainSlider()->value(), 0.0);
    QCOMPARE(record().input1Gain, 0.0);
    QCOMPARE(window.input2GainSlider()->value(), 0.0);
    // Minus infinity is clamped to the lower end of the range rather than reset to 0.
    QCOMPARE(window.masterGainSlider()->value(), -18.0);
    QCOMPARE(window.crossFaderSlider()->floatValue(), 0.0F);
    QCOMPARE(record().crossFader, 0.0F);
    QCOMPARE(child<QLabel>(window, QStringLiteral("crossFaderInput2VolumeLabel"))->text(), QStringLiteral("100 %"));
    // Input 1 comes from the edit and streaming from the default record saved above. Two set flags
    // are shown as they are until the next choice.
    QCOMPARE(checkedMonitors(window), QStringLiteral("100010"));
}

void MixerWindowTest::muteClickStoresAndEmits_data()
{
    // The column carries an index into kStrips, since a plain int needs no registration as a meta
    // type, unlike a Strip.
    QTest::addColumn<int>("strip");
    for (int index = 0; index < kStripCount; ++index) {
        // Leaves out master, which has no mute button, so there are 7 rows.
        if (kStrips[index].muted) {
            QTest::newRow(kStrips[index].prefix) << index;
        }
    }
}

void MixerWindowTest::muteClickStoresAndEmits()
{
    QFETCH(int, strip);
    const Strip& row = kStrips[strip];
    MixerWindow window;
    QSignalSpy spy(&window, row.muteSignal);
    auto* button = child<QPushButton>(window, name(row.prefix, "MuteButton"));

    // init() has reset the record, so the strip starts unmuted and the first click must mute it.
    button->click();
    QCOMPARE(record().*row.muted, true);
    button->click();
    QCOMPARE(record().*row.muted, false);
    QCOMPARE(spy.size(), 2);
    QCOMPARE(spy.at(0).first().toBool(), true);
    QCOMPARE(spy.at(1).first().toBool(), false);

    // A checked state set without a click is no operator action.
    button->setChecked(true);
    // setChecked() emits toggled() but not clicked(). A window that listened to toggled() would
    // count a third signal here and store the mute.
    QCOMPARE(spy.size(), 2);
    QCOMPARE(record().*row.muted, false);
}

void MixerWindowTest::gainChangesStoreAndEmit_data()
{
    QTest::addColumn<int>("strip");
    for (int index = 0; index < kStripCount; ++index) {
        // All 8 strips have a gain, master included, so no row is skipped.
        QTest::newRow(kStrips[index].prefix) << index;
    }
}

void MixerWindowTest::gainChangesStoreAndEmit()
{
    QFETCH(int, strip);
    const Strip& row = kStrips[strip];
    MixerWindow window;
    // The double-click below needs a slider that has been laid out; before that, the handle's
    // rectangle would not match where it ends up.
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QSignalSpy spy(&window, row.gainSignal);
    auto* gain = child<SliderSpinBoxWidget>(window, name(row.prefix, "GainSlider"));

    // The spin box.
    gain->spinBox()->setValue(4.5);
    QCOMPARE(record().*row.gain, 4.5);
    // Exactly one signal, although the value is shown by both a spin box and a slider: the update
    // of one must not come back from the other as a second change.
    QCOMPARE(spy.size(), 1);
    QCOMPARE(spy.last().first().toDouble(), 4.5);

    // A slider step.
    gain->slider()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    // The number of signals for a slider step is left open. What counts is that the last one
    // carries the value now in the record.
    QVERIFY(spy.size() >= 2);
    QVERIFY(record().*row.gain > 4.5);
    QCOMPARE(spy.last().first().toDouble(), record().*row.gain);

    // A double-click on the handle resets to 0 dB.
    QTest::mouseDClick(gain->slider(), Qt::LeftButton, Qt::NoModifier, handleRect(gain->slider()).center());
    // The value was above 4.5 before, so 0 can only come from the reset.
    QCOMPARE(record().*row.gain, 0.0);
    QCOMPARE(spy.last().first().toDouble(), 0.0);
}

void MixerWindowTest::monitorClicksLeaveOneOrNone()
{
    MixerWindow window;
    QSignalSpy spy(&window, &MixerWindow::monitorSelectionChanged);
    // The default record monitors the stream.
    QCOMPARE(checkedMonitors(window), QStringLiteral("000010"));

    for (int source = 0; source < kMonitorCount; ++source) {
        // click() does nothing on a disabled button, and the RAVIX Link button starts disabled.
        // Clearing the spy afterwards keeps the count to the click alone.
        window.setRavixLinkMonitorEnabled(true);
        spy.clear();
        monitorButton(window, source)->click();
        QString expected(kMonitorCount, QLatin1Char('0'));
        expected[source] = QLatin1Char('1');
        QCOMPARE(checkedMonitors(window), expected);
        QCOMPARE(monitorFlags(), expected);
        // One signal per click, although the click turns one source off and another on. A signal
        // per changed button would give 2.
        QCOMPARE(spy.size(), 1);
    }

    // Clicking the checked one leaves no monitor source.
    spy.clear();
    // Source 5, recording, is still checked from the last round of the loop, so this click turns
    // it off.
    monitorButton(window, 5)->click();
    QCOMPARE(checkedMonitors(window), QStringLiteral("000000"));
    QCOMPARE(monitorFlags(), QStringLiteral("000000"));
    QCOMPARE(spy.size(), 1);

    // Disabling a button keeps its checked state.
    monitorButton(window, 2)->click();
    window.setPlayerMonitorEnabled(false);
    // The button was checked by the click just before. Disabling blocks the operator, not the
    // choice already made.
    QVERIFY(monitorButton(window, 2)->isChecked());
}

void MixerWindowTest::selectAndClearOperations()
{
    // On a hidden window the operations change only the buttons and the record.
    MixerWindow window;
    QSignalSpy spy(&window, &MixerWindow::monitorSelectionChanged);
    // The RAVIX Link button is not enabled first here, unlike in the click test. Selecting must
    // work even while the button is disabled, so it can't depend on a click() of that button.
    for (int source = 0; source < kMonitorCount; ++source) {
        spy.clear();
        (window.*kMonitors[source].select)();
        QString expected(kMonitorCount, QLatin1Char('0'));
        expected[source] = QLatin1Char('1');
        QCOMPARE(checkedMonitors(window), expected);
        QCOMPARE(monitorFlags(), expected);
        QCOMPARE(spy.size(), 1);
        // Selecting the one already selected keeps it.
        (window.*kMonitors[source].select)();
        // Differs from a click on the checked button, which clears the choice. Callers can
        // therefore repeat a select without knowing the current state.
        QCOMPARE(checkedMonitors(window), expected);
    }
    QVERIFY(!window.isVisible());

    spy.clear();
    // Set behind the window's back: the input 1 button is unchecked while its flag is on. Clearing
    // must reset every flag, not just the one of the checked button.
    record().input1MonitorEnabled = true; // two flags, as a hand-edited file can have
    window.clearMonitorSelection();
    QCOMPARE(checkedMonitors(window), QStringLiteral("000000"));
    QCOMPARE(monitorFlags(), QStringLiteral("000000"));
    // Clearing is silent, while selecting and clicking announce the change. A caller of
    // clearMonitorSelection() can't wait for the signal.
    QCOMPARE(spy.size(), 0);
}

void MixerWindowTest::setMonitorMutedAlwaysStoresAndEmits()
{
    // Starts muted so that the first call below is a real change of the button.
    record().monitorMuted = true;
    MixerWindow window;
    QSignalSpy spy(&window, &MixerWindow::monitorMuteClicked);
    window.setMonitorMuted(false);
    QVERIFY(!window.monitorMuteButton()->isChecked());
    QCOMPARE(record().monitorMuted, false);

    // Already unchecked: still stored and announced.
    record().monitorMuted = true;
    window.setMonitorMuted(false);
    QCOMPARE(record().monitorMuted, false);
    // The second call changed nothing on the button but must be counted too. A setter that relied
    // on the button's toggled() would stop at 1.
    QCOMPARE(spy.size(), 2);
    QCOMPARE(spy.last().first().toBool(), false);

    window.setMonitorMuted(true);
    QVERIFY(window.monitorMuteButton()->isChecked());
    QCOMPARE(record().monitorMuted, true);
    QCOMPARE(spy.last().first().toBool(), true);
}

void MixerWindowTest::crossFaderReadOuts_data()
{
    // Moving away from the centre lowers one input and leaves the other at 100 %: the right side
    // lowers input 1, the left side input 2. The lowered one shows 100 minus the distance, so
    // -37.5 gives input 2 62.5, rounded to 63.
    QTest::addColumn<float>("value");
    QTest::addColumn<QString>("input1");
    QTest::addColumn<QString>("input2");
    QTest::newRow("left end") << -100.0F << "100 %" << "0 %";
    QTest::newRow("37.5") << 37.5F << "63 %" << "100 %";
    QTest::newRow("centre") << 0.0F << "100 %" << "100 %";
    QTest::newRow("-37.5") << -37.5F << "100 %" << "63 %";
    QTest::newRow("right end") << 100.0F << "0 %" << "100 %";
}

void MixerWindowTest::crossFaderReadOuts()
{
    QFETCH(float, value);
    QFETCH(QString, input1);
    QFETCH(QString, input2);
    // A start value that none of the rows uses, so that setting each row's value, 0 included, is a
    // real change and emits.
    record().crossFader = 50.0F;
    MixerWindow window;
    QSignalSpy spy(&window, &MixerWindow::crossFaderChanged);
    window.crossFaderSlider()->setFloatValue(value);
    QCOMPARE(child<QLabel>(window, QStringLiteral("crossFaderInput1VolumeLabel"))->text(), input1);
    QCOMPARE(child<QLabel>(window, QStringLiteral("crossFaderInput2VolumeLabel"))->text(), input2);
    QCOMPARE(record().crossFader, value);
    // Exactly one signal, and it carries the value with its fraction, not the rounded percentage.
    QCOMPARE(spy.size(), 1);
    QCOMPARE(spy.first().first().toFloat(), value);
}

void MixerWindowTest::linkStatus_data()
{
    QTest::addColumn<bool>("connected");
    QTest::addColumn<QString>("codec");
    QTest::addColumn<int>("kbps");
    QTest::addColumn<int>("sampleRate");
    QTest::addColumn<int>("channels");
    QTest::addColumn<QString>("tooltip");
    QTest::addColumn<qreal>("opacity");
    // The first line of every connected tooltip. The rows append the detail lines they expect to
    // it.
    const QString connected = QStringLiteral("RAVIX Link connected");
    QTest::newRow("full") << true << "opus" << 128 << 48000 << 2
                          << connected + QStringLiteral("\nOPUS · 128 kbps\n48000 Hz · 2 ch") << 1.0;
    // The bit rate stands on the codec's line, so without a codec the 128 is left out. Zero for
    // sample rate and channels drops their line too.
    QTest::newRow("no codec, no format") << true << "" << 128 << 0 << 0 << connected << 1.0;
    // A part that is zero goes together with its separator: "MP3" without a dot, "44100 Hz"
    // without a channel count.
    QTest::newRow("no bit rate") << true << "mp3" << 0 << 44100 << 0 << connected + QStringLiteral("\nMP3\n44100 Hz") << 1.0;
    QTest::newRow("channels only") << true << "" << 0 << 0 << 1 << connected + QStringLiteral("\n1 ch") << 1.0;
    // The codec text comes out in upper case but is otherwise kept. Qt takes a text for rich when
    // it finds a tag before the first line break, and the fixed first line has none.
    QTest::newRow("markup stays text") << true << "<b>x</b>" << 0 << 0 << 0 << connected + QStringLiteral("\n<B>X</B>") << 1.0;
    QTest::newRow("disconnected") << false << "" << 0 << 0 << 0 << "RAVIX Link: waiting for a connection" << 0.3;
}

void MixerWindowTest::linkStatus()
{
    QFETCH(bool, connected);
    QFETCH(QString, codec);
    QFETCH(int, kbps);
    QFETCH(int, sampleRate);
    QFETCH(int, channels);
    QFETCH(QString, tooltip);
    QFETCH(qreal, opacity);
    MixerWindow window;
    // Waiting from construction on.
    QCOMPARE(linkTooltip(window), QStringLiteral("RAVIX Link: waiting for a connection"));
    // A dimmed meter stands for no connection. The "disconnected" row checks that the same look
    // remains after an explicit status.
    QCOMPARE(linkOpacity(window), 0.3);

    window.setRavixLinkStatus(connected, codec, kbps, sampleRate, channels);
    QCOMPARE(linkTooltip(window), tooltip);
    QCOMPARE(linkOpacity(window), opacity);
    // The tooltip is shown as plain text, so a peer's markup is never rendered.
    QVERIFY(!Qt::mightBeRichText(linkTooltip(window)));
}

void MixerWindowTest::loudnessLabels()
{
    MixerWindow window;
    // A child of a hidden window is not visible whatever its own state, so the label checks need
    // the window on screen.
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.setShowShortTermLUFS(true);
    for (const Strip& strip : kStrips) {
        auto* label = child<QLabel>(window, name(strip.prefix, "LUFSLabel"));
        // The master strip's label stays hidden even with the option on, as its meter does.
        QCOMPARE(label->isVisible(), QLatin1String(strip.prefix) != QLatin1String("master"));
    }
    window.setShowShortTermLUFS(false);
    for (const Strip& strip : kStrips) {
        QVERIFY(!child<QLabel>(window, name(strip.prefix, "LUFSLabel"))->isVisible());
    }

    // Each meter's read-out lands on its own strip only.
    emit window.playerVUMeter()->lufsUpdated(-23.0F);
    QCOMPARE(child<QLabel>(window, QStringLiteral("playerLUFSLabel"))->text(), QStringLiteral("-23.0 LUFS"));
    // Still the form's placeholder, so the player's value did not reach another strip.
    QCOMPARE(child<QLabel>(window, QStringLiteral("input1LUFSLabel"))->text(), QStringLiteral("-20.2 LUFS"));
    emit window.monitorVUMeter()->lufsUpdated(-14.25F);
    // Compared with the meter's own formatter instead of a written text, so the label must use the
    // same format as the meter.
    QCOMPARE(child<QLabel>(window, QStringLiteral("monitorLUFSLabel"))->text(), VUMeterWidget::lufsText(-14.25F));
}

void MixerWindowTest::firstShowFitsWidthOnce()
{
    SettingsManager::instance()->miscSettings.rememberWindowGeometry = true; // but nothing stored
    MixerWindow window;
    auto* scrollArea = child<QScrollArea>(window, QStringLiteral("channelsScrollArea"));
    window.resize(300, 486);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The strips need more than 300 pixels: the passes widen the window until they fit.
    QTRY_VERIFY(window.width() > 300);
    // A scroll range of 0 means the strips fit without scrolling.
    QTRY_COMPARE(scrollArea->horizontalScrollBar()->maximum(), 0);
    // Gives any further pass time to run, then checks that the width has settled and does not
    // shrink again.
    QTest::qWait(50);
    QCOMPARE(scrollArea->horizontalScrollBar()->maximum(), 0);

    // Second and later shows neither fit nor restore.
    window.hide();
    window.resize(300, 486);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTest::qWait(50);
    // The strips don't fit in 300 pixels, so an unchanged width shows that the fit did not run
    // again and the operator's size is kept.
    QCOMPARE(window.width(), 300);

    // A wide window shrinks to what the strips need.
    SettingsManager::instance()->miscSettings.rememberWindowGeometry = false;
    MixerWindow wide;
    wide.resize(4000, 486);
    wide.show();
    QVERIFY(QTest::qWaitForWindowExposed(&wide));
    QTRY_VERIFY(wide.width() < 4000);
    QCOMPARE(child<QScrollArea>(wide, QStringLiteral("channelsScrollArea"))->horizontalScrollBar()->maximum(), 0);
}

void MixerWindowTest::firstShowRestoresStoredGeometryOnce()
{
    QByteArray geometry;
    {
        MixerWindow source;
        // This window is never shown, so its geometry is what is set here and no width fit has
        // touched it.
        source.setGeometry(40, 60, 1500, 420);
        geometry = source.saveGeometry();
    }
    record().windowGeometry = geometry;

    // Not remembered: the stored geometry is ignored and the width fit runs.
    {
        MixerWindow window;
        window.resize(300, 486);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_VERIFY(window.width() > 300);
        // The fitted width must also differ from the stored one, which shows that the record was
        // ignored while the option is off.
        QVERIFY(window.width() != 1500);
    }

    SettingsManager::instance()->miscSettings.rememberWindowGeometry = true;
    MixerWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTest::qWait(50);
    // The stored size is kept exactly: restoring takes the place of the width fit, which would
    // have changed the 1500.
    QCOMPARE(window.size(), QSize(1500, 420));

    window.hide();
    window.resize(900, 300);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTest::qWait(50);
    // The record still holds 1500 by 420, so a restore on every show would undo the size set while
    // hidden.
    QCOMPARE(window.size(), QSize(900, 300));
}

void MixerWindowTest::closeStoresGeometryOnlyWhenRemembered()
{
    // A QPointer turns null when its object is destroyed, which lets the test tell a hidden window
    // from a deleted one.
    QPointer<MixerWindow> window = new MixerWindow;
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    window->close();
    QVERIFY(!window->isVisible());
    // Closing with the option off leaves the record's geometry empty, so a later first show has
    // nothing to restore.
    QVERIFY(record().windowGeometry.isEmpty());

    SettingsManager::instance()->miscSettings.rememberWindowGeometry = true;
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    // An unusual size, so that finding it in the new window at the end can't be a default or the
    // result of a fit.
    window->resize(1111, 444);
    window->input1MuteButton()->click();
    window->masterGainSlider()->spinBox()->setValue(-7.5);
    window->crossFaderSlider()->setFloatValue(-25.0F);
    window->selectPlayerMonitor();
    window->close();
    // Lets a deletion queued by close() take effect before the pointer is checked.
    QCoreApplication::processEvents();
    QVERIFY(window); // hidden, not destroyed
    QVERIFY(!window->isVisible());
    QVERIFY(!record().windowGeometry.isEmpty());

    // The saved file holds the Mixer group with the values set here.
    QCOMPARE(SettingsManager::instance()->saveToFile(), SettingsManager::Success);
    // Reads the file through a separate QSettings object, so the values come from what was saved
    // and not from the record in memory.
    QSettings file(SettingsManager::instance()->getPath(), QSettings::IniFormat);
    file.beginGroup(QStringLiteral("Mixer"));
    QCOMPARE(file.value(QStringLiteral("input1Muted")).toBool(), true);
    QCOMPARE(file.value(QStringLiteral("input2Muted")).toBool(), false);
    QCOMPARE(file.value(QStringLiteral("masterGain")).toDouble(), -7.5);
    QCOMPARE(file.value(QStringLiteral("crossFader")).toFloat(), -25.0F);
    QCOMPARE(file.value(QStringLiteral("playerMonitorEnabled")).toBool(), true);
    // On by default and turned off by selecting the player, so the file must show the change of
    // both flags.
    QCOMPARE(file.value(QStringLiteral("streamingMonitorEnabled")).toBool(), false);
    QCOMPARE(file.value(QStringLiteral("windowGeometry")).toByteArray(), record().windowGeometry);

    // The stored geometry brings the size back in a new window.
    MixerWindow next;
    // Restoring belongs to a window's first show, so it takes a new window; the old one has
    // already been shown.
    next.show();
    QVERIFY(QTest::qWaitForWindowExposed(&next));
    QTest::qWait(50);
    QCOMPARE(next.size(), QSize(1111, 444));
    // The window has no parent and closing only hid it, so the test deletes it itself.
    delete window;
}

RAVIX_TEST_MAIN(MixerWindowTest)
#include "MixerWindowTest.moc"
