#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QMetaMethod>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QTabWidget>
#include <QTest>

#include "DialogAnswerer.h"
#include "LogCapture.h"
#include "RavixTest.h"
#include "TestFiles.h"
#include "audio/effects/APEqualizerNode.h"
#include "core/SettingsManager.h"
#include "ui/dialogs/CompMeterWidget.h"
#include "ui/dialogs/EffectsWindow.h"
#include "ui/widgets/FloatSlider.h"
#include "ui/widgets/SliderSpinBoxWidget.h"

namespace {

SettingsManager* store()
{
    return SettingsManager::instance();
}

template <typename T = QObject>
T* child(EffectsWindow& window, const char* name)
{
    return window.findChild<T*>(QLatin1String(name));
}

SliderSpinBoxWidget* slider(EffectsWindow& window, const char* name)
{
    return child<SliderSpinBoxWidget>(window, name);
}

const char* const kBandSliders[] = {"EQ32HzSlider",   "EQ64HzSlider",   "EQ125HzSlider",  "EQ250HzSlider",
                                    "EQ500HzSlider",  "EQ1000HzSlider", "EQ2000HzSlider", "EQ4000HzSlider",
                                    "EQ8000HzSlider", "EQ16000HzSlider"};

// A spy on every signal the dialog declares, by signature.
struct SignalSpies {
    explicit SignalSpies(EffectsWindow& window)
    {
        const QMetaObject* meta = &EffectsWindow::staticMetaObject;
        for (int index = meta->methodOffset(); index < meta->methodCount(); ++index) {
            const QMetaMethod method = meta->method(index);
            if (method.methodType() == QMetaMethod::Signal) {
                spies.push_back({QString::fromLatin1(method.methodSignature()),
                                 std::make_unique<QSignalSpy>(&window, method)});
            }
        }
    }
    int total() const
    {
        int count = 0;
        for (const auto& spy : spies) {
            count += int(spy.second->size());
        }
        return count;
    }
    // The arguments of the only emission of the signal; empty when it was not emitted once.
    QVariantList only(const char* signature)
    {
        QSignalSpy& spy = (*this)[signature];
        return spy.size() == 1 ? spy.first() : QVariantList();
    }
    QSignalSpy& operator[](const char* signature)
    {
        for (auto& spy : spies) {
            if (spy.first == QLatin1String(signature)) {
                return *spy.second;
            }
        }
        qFatal("no signal %s", signature);
    }
    void clear()
    {
        for (auto& spy : spies) {
            spy.second->clear();
        }
    }
    std::vector<std::pair<QString, std::unique_ptr<QSignalSpy>>> spies;
};

// The three effect records and the order, as text, to see that nothing changed them.
QStringList snapshot()
{
    const auto& eq = store()->equalizerSettings;
    const auto& comp = store()->compressorSettings;
    const auto& lim = store()->limiterSettings;
    QStringList bands;
    for (double band : eq.bands) {
        bands.append(QString::number(band, 'g', 17));
    }
    return {store()->audioSettings.effectsOrder, QString::number(eq.isEnabled), eq.routing, eq.presetName,
            bands.join(','), QString::number(comp.isEnabled), comp.routing, QString::number(comp.modeIdx),
            QString::number(comp.threshold, 'g', 9), QString::number(comp.ratio, 'g', 9),
            QString::number(comp.attack, 'g', 9), QString::number(comp.release, 'g', 9),
            QString::number(comp.makeupGainLog, 'g', 9), QString::number(lim.isEnabled), lim.routing,
            QString::number(lim.preGainLog, 'g', 9), QString::number(lim.ceiling, 'g', 9),
            QString::number(lim.attack, 'g', 9), QString::number(lim.release, 'g', 9),
            store()->vst3FxSettings.routing};
}

// Reads a record field at the moment the dialog emits a signal, to see the write came first.
class FieldProbe : public QObject
{
    Q_OBJECT

public:
    std::function<QVariant()> read;
    QVariantList seen;

public slots:
    void record() { seen.append(read()); }
};

// One parameter control: how it is moved, the signal it must give and the field it writes.
struct Control {
    const char* name;
    std::function<void(EffectsWindow&)> change;
    const char* signal;
    QVariantList arguments;
    std::function<QVariant()> field;
    QVariant stored;
};

std::function<void(EffectsWindow&)> moveSlider(const char* name, double value)
{
    return [name, value](EffectsWindow& window) { emit slider(window, name)->valueChanged(value); };
}

std::function<void(EffectsWindow&)> clickGroup(const char* name, bool checked)
{
    return [name, checked](EffectsWindow& window) { emit child<QGroupBox>(window, name)->clicked(checked); };
}

std::vector<Control> controls()
{
    using SM = SettingsManager;
    std::vector<Control> rows;
    for (int band = 0; band < 10; ++band) {
        const double value = -4.5 + band;
        rows.push_back({kBandSliders[band], moveSlider(kBandSliders[band], value), "EQValueChanged(int,double)",
                        {band, value}, [band] { return QVariant(store()->equalizerSettings.bands.at(band)); },
                        value});
    }
    const auto floatField = [](float SM::CompressorSettings::*field) {
        return [field] { return QVariant(double(store()->compressorSettings.*field)); };
    };
    const auto limiterField = [](float SM::LimiterSettings::*field) {
        return [field] { return QVariant(double(store()->limiterSettings.*field)); };
    };
    rows.push_back({"EQGroupBox", clickGroup("EQGroupBox", true), "EQEnableChanged(bool)", {true},
                    [] { return QVariant(store()->equalizerSettings.isEnabled); }, true});
    rows.push_back({"compGroupBox", clickGroup("compGroupBox", true), "compEnableChanged(bool)", {true},
                    [] { return QVariant(store()->compressorSettings.isEnabled); }, true});
    rows.push_back({"compModeComboBox",
                    [](EffectsWindow& window) { child<QComboBox>(window, "compModeComboBox")->setCurrentIndex(1); },
                    "compModeChanged(int)", {1}, [] { return QVariant(store()->compressorSettings.modeIdx); }, 1});
    // The signal carries the value as received, the record the nearest float.
    rows.push_back({"compThresholdSlider", moveSlider("compThresholdSlider", -10.3), "compThresholdChanged(double)",
                    {-10.3}, floatField(&SM::CompressorSettings::threshold), double(-10.3f)});
    rows.push_back({"compRatioSlider", moveSlider("compRatioSlider", 6.5), "compRatioChanged(double)", {6.5},
                    floatField(&SM::CompressorSettings::ratio), 6.5});
    // Times: milliseconds in, seconds stored as float, and the stored value sent.
    rows.push_back({"compAttackSlider", moveSlider("compAttackSlider", 12.5), "compAttackChanged(double)",
                    {double(0.0125f)}, floatField(&SM::CompressorSettings::attack), double(0.0125f)});
    rows.push_back({"compReleaseSlider", moveSlider("compReleaseSlider", 120.0), "compReleaseChanged(double)",
                    {double(0.12f)}, floatField(&SM::CompressorSettings::release), double(0.12f)});
    rows.push_back({"compMakeupSlider", moveSlider("compMakeupSlider", 3.3), "compMakeupGainChanged(double)", {3.3},
                    floatField(&SM::CompressorSettings::makeupGainLog), double(3.3f)});
    rows.push_back({"limiterGroupBox", clickGroup("limiterGroupBox", true), "limiterEnableChanged(bool)", {true},
                    [] { return QVariant(store()->limiterSettings.isEnabled); }, true});
    rows.push_back({"limiterPreGainSlider", moveSlider("limiterPreGainSlider", 2.2), "limiterPreGainChanged(double)",
                    {2.2}, limiterField(&SM::LimiterSettings::preGainLog), double(2.2f)});
    rows.push_back({"limiterCeilingSlider", moveSlider("limiterCeilingSlider", -1.3), "limiterCeilingChanged(double)",
                    {-1.3}, limiterField(&SM::LimiterSettings::ceiling), double(-1.3f)});
    rows.push_back({"limiterAttackSlider", moveSlider("limiterAttackSlider", 5.5), "limiterAttackChanged(double)",
                    {double(0.0055f)}, limiterField(&SM::LimiterSettings::attack), double(0.0055f)});
    rows.push_back({"limiterReleaseSlider", moveSlider("limiterReleaseSlider", 20.0), "limiterReleaseChanged(double)",
                    {double(0.02f)}, limiterField(&SM::LimiterSettings::release), double(0.02f)});
    return rows;
}

bool near(double actual, double expected)
{
    return std::fabs(actual - expected) < 1e-6;
}

} // namespace

class EffectsWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void formMatchesTheWidgetTable();
    void slidersMatchTheirTable();
    void orderAndRoutingItems();
    void constructionShowsStoredValuesQuietly();
    void controlsWriteThenEmit_data();
    void controlsWriteThenEmit();
    void onlyTheLimiterAttackWaitsForTheRelease();
    void presetChoiceAndBandMoves();
    void manualKeepsTheOperatorsCurve();
    void compressorAndLimiterReset();
    void closingSavesTheSettingsFile();
    void failedSaveIsReportedAndKeepsTheDialogOpen();
};

void EffectsWindowTest::initTestCase()
{
    QCOMPARE(store()->init(QString()), SettingsManager::Success);
}

void EffectsWindowTest::init()
{
    store()->audioSettings.effectsOrder = SettingsManager::AudioSettings().effectsOrder;
    store()->equalizerSettings = {};
    store()->compressorSettings = {};
    store()->limiterSettings = {};
    store()->vst3FxSettings.routing = SettingsManager::Vst3FxSettings().routing;
}

void EffectsWindowTest::formMatchesTheWidgetTable()
{
    EffectsWindow window;
    QCOMPARE(window.windowTitle(), QStringLiteral("RAVIX Audio Effects"));
    QCOMPARE(window.size(), QSize(762, 723));
    QVERIFY(!window.isModal());
    auto* tabs = child<QTabWidget>(window, "effectsTabWidget");
    QVERIFY(tabs);
    QCOMPARE(tabs->tabText(0), QStringLiteral("Built-in"));
    QCOMPARE(tabs->tabText(1), QStringLiteral("VST3"));
    window.show();
    QCOMPARE(tabs->currentWidget()->objectName(), QStringLiteral("vstTab"));

    const QString routingTip = QStringLiteral("Select for which input and output the effect should be effective");
    const QString meterStyle = QStringLiteral("background-color: rgb(70, 70, 70);");
    const struct {
        const char* name;
        const char* property;
        QString value;
    } rows[] = {
        {"effectsOrderGroupBox", "title", "Effects order"},
        {"EQGroupBox", "title", "Equalizer"},
        {"label_3", "text", "Routing"},
        {"EQRoutingComboBox", "toolTip", routingTip},
        {"EQRoutingComboBox", "accessibleName", routingTip},
        {"label_8", "text", "Preset"},
        {"EQPresetsComboBox", "toolTip", "Select an EQ preset"},
        {"EQPresetsComboBox", "accessibleName", "Click to select an EQ preset"},
        {"EQResetButton", "text", ""},
        {"EQResetButton", "toolTip", "Load default EQ settings"},
        {"EQResetButton", "accessibleName", "Click to load default EQ settings"},
        {"EQSliderGroupBox", "title", ""},
        {"compGroupBox", "title", "Compressor"},
        {"label_4", "text", "Routing"},
        {"compRoutingComboBox", "toolTip", routingTip},
        {"compRoutingComboBox", "accessibleName", routingTip},
        {"label_7", "text", "Mode"},
        {"compResetButton", "toolTip", "Load default compressor settings"},
        {"compResetButton", "accessibleName", "Click to load default compressor settings"},
        {"label", "text", "GR"},
        {"label", "toolTip", "Gain Reduction"},
        {"compMeter", "toolTip", "Gain Reduction"},
        {"compMeter", "styleSheet", meterStyle},
        {"limiterGroupBox", "title", "Limiter"},
        {"label_5", "text", "Routing"},
        {"limiterRoutingComboBox", "toolTip", routingTip},
        {"limiterRoutingComboBox", "accessibleName", routingTip},
        {"limiterResetButton", "toolTip", "Load default limiter settings"},
        {"limiterResetButton", "accessibleName", "Click to load default limiter settings"},
        {"label_2", "text", "GR"},
        {"label_2", "toolTip", "Gain Reduction"},
        {"limiterMeter", "toolTip", ""},
        {"limiterMeter", "styleSheet", meterStyle},
        {"vstGroupBox", "title", "VST3 Plugins"},
        {"label_6", "text", "Routing"},
        {"vstRoutingComboBox", "toolTip", routingTip},
        {"vstRoutingComboBox", "accessibleName", routingTip},
        {"vstBypassAllCheckBox", "text", "Bypass all plugins"},
        {"vstBypassWarningLabel", "text", "(Bypass active - all plugins are passing audio through unprocessed)"},
        {"vstBypassWarningLabel", "styleSheet", "color: #b85c00;"},
        {"label_10", "text", "Loaded Plugins"},
        {"vstPluginTable", "toolTip", "Hover a row to see the plugin path"},
        {"vstAddButton", "text", "+"},
        {"vstAddButton", "toolTip", "Add a plugin to the chain"},
        {"vstRemoveButton", "text", "-"},
        {"vstRemoveButton", "toolTip", "Remove the selected plugin from the chain"},
        {"vstMoveUpButton", "text", "Up"},
        {"vstMoveUpButton", "toolTip", "Move the selected plugin earlier in the chain"},
        {"vstMoveDownButton", "text", "Down"},
        {"vstMoveDownButton", "toolTip", "Move the selected plugin later in the chain"},
        {"vstShowEditorButton", "text", "Editor"},
        {"vstShowEditorButton", "toolTip", "Show or hide the editor of the selected plugin"},
        {"vstRememberPluginSettingsCheckBox", "text", "Remember Plugin Settings"},
        {"vstManageSettingsButton", "text", "Manage..."},
    };
    for (const auto& row : rows) {
        QObject* object = child(window, row.name);
        QVERIFY2(object, row.name);
        QCOMPARE(object->property(row.property).toString(), row.value);
    }
    for (const char* name : {"EQGroupBox", "compGroupBox", "limiterGroupBox"}) {
        QVERIFY2(child<QGroupBox>(window, name)->isCheckable(), name);
    }
    auto* mode = child<QComboBox>(window, "compModeComboBox");
    QCOMPARE(mode->count(), 2);
    QCOMPARE(mode->itemText(0), QStringLiteral("RMS"));
    QCOMPARE(mode->itemText(1), QStringLiteral("Peak"));
    QVERIFY(child<QLabel>(window, "vstBypassWarningLabel")->isHidden());
    for (const char* name : {"vstRemoveButton", "vstMoveUpButton", "vstMoveDownButton", "vstShowEditorButton"}) {
        QVERIFY2(!child<QPushButton>(window, name)->isEnabled(), name);
    }
    QCOMPARE(window.getCompMeter(), child<CompMeterWidget>(window, "compMeter"));
    QCOMPARE(window.getLimiterMeter(), child<CompMeterWidget>(window, "limiterMeter"));
    QVERIFY(!child<QPushButton>(window, "EQResetButton")->icon().isNull());
}

void EffectsWindowTest::slidersMatchTheirTable()
{
    EffectsWindow window;
    const struct {
        const char* name;
        const char* label;
        double minimum;
        double maximum;
        double value;
        const char* suffix;
    } rows[] = {
        {"EQ32HzSlider", "32 Hz", -12, 12, 0, " dB"},
        {"EQ64HzSlider", "64 Hz", -12, 12, 0, " dB"},
        {"EQ125HzSlider", "125 Hz", -12, 12, 0, " dB"},
        {"EQ250HzSlider", "250 Hz", -12, 12, 0, " dB"},
        {"EQ500HzSlider", "500 Hz", -12, 12, 0, " dB"},
        {"EQ1000HzSlider", "1 kHz", -12, 12, 0, " dB"},
        {"EQ2000HzSlider", "2 kHz", -12, 12, 0, " dB"},
        {"EQ4000HzSlider", "4 kHz", -12, 12, 0, " dB"},
        {"EQ8000HzSlider", "8 kHz", -12, 12, 0, " dB"},
        {"EQ16000HzSlider", "16 kHz", -12, 12, 0, " dB"},
        {"compThresholdSlider", "Threshold", -24, 0, -5, " dB"},
        {"compRatioSlider", "Ratio", 1, 20, 4, ":1"},
        {"compAttackSlider", "Attack", 1, 100, 1, " ms"},
        {"compReleaseSlider", "Release", 10, 1000, 50, " ms"},
        {"compMakeupSlider", "Makeup", 0, 12, 0, " dB"},
        {"limiterPreGainSlider", "Pre Gain", 0, 12, 0, " dB"},
        {"limiterCeilingSlider", "Ceiling", -24, 0, -0.1, " dB"},
        {"limiterAttackSlider", "Attack", 0.1, 100, 0.1, " ms"},
        {"limiterReleaseSlider", "Release", 1, 100, 10, " ms"},
    };
    for (const auto& row : rows) {
        SliderSpinBoxWidget* control = slider(window, row.name);
        QVERIFY2(control, row.name);
        QCOMPARE(control->sliderName(), QLatin1String(row.label));
        QCOMPARE(control->minimum(), row.minimum);
        QCOMPARE(control->maximum(), row.maximum);
        QCOMPARE(control->defaultValue(), row.value);
        // The stored defaults are floats, so the shown value is the nearest float.
        QVERIFY2(near(control->value(), row.value), row.name);
        QCOMPARE(control->spinBoxSuffix(), QLatin1String(row.suffix));
        QCOMPARE(control->minimumHeight(), 150);
    }
}

void EffectsWindowTest::orderAndRoutingItems()
{
    EffectsWindow window;
    const QString arrow = QStringLiteral(" \u2192 ");
    const QStringList orders = {"eq,comp,lim", "eq,lim,comp", "comp,eq,lim", "comp,lim,eq", "lim,eq,comp", "lim,comp,eq"};
    const QStringList orderTexts = {
        "Equalizer" + arrow + "Compressor" + arrow + "Limiter (default)", "Equalizer" + arrow + "Limiter" + arrow + "Compressor",
        "Compressor" + arrow + "Equalizer" + arrow + "Limiter",           "Compressor" + arrow + "Limiter" + arrow + "Equalizer",
        "Limiter" + arrow + "Equalizer" + arrow + "Compressor",           "Limiter" + arrow + "Compressor" + arrow + "Equalizer"};
    auto* order = child<QComboBox>(window, "effectsOrderComboBox");
    QCOMPARE(order->count(), 6);
    for (int index = 0; index < 6; ++index) {
        QCOMPARE(order->itemText(index), orderTexts[index]);
        QCOMPARE(order->itemData(index).toString(), orders[index]);
    }

    const QStringList routings = {"in 1+2,out s+r", "in 1+2,out s", "in 1+2,out r",
                                  "in 1,out s+r",   "in 2,out s+r", "player,out s+r"};
    const QStringList sources = {"In 1+2+Player", "In 1+2+Player", "In 1+2+Player", "In 1", "In 2", "Player"};
    const QStringList targets = {"Stream + Recording (default)", "Stream", "Recording",
                                 "Stream + Recording",           "Stream + Recording", "Stream + Recording"};
    const struct {
        const char* combo;
        const char* tag;
    } combos[] = {{"EQRoutingComboBox", "[EQ]"},
                  {"compRoutingComboBox", "[COMP]"},
                  {"limiterRoutingComboBox", "[LIM]"},
                  {"vstRoutingComboBox", "[VST3]"}};
    for (const auto& combo : combos) {
        auto* box = child<QComboBox>(window, combo.combo);
        QCOMPARE(box->count(), 6);
        QCOMPARE(box->currentIndex(), 0);
        for (int index = 0; index < 6; ++index) {
            QCOMPARE(box->itemText(index), sources[index] + arrow + QLatin1String(combo.tag) + arrow + targets[index]);
            QCOMPARE(box->itemData(index).toString(), routings[index]);
        }
    }
}

void EffectsWindowTest::constructionShowsStoredValuesQuietly()
{
    store()->compressorSettings.attack = 0.001f;
    store()->compressorSettings.release = 0.05f;
    store()->compressorSettings.modeIdx = 7;
    store()->compressorSettings.isEnabled = true;
    store()->limiterSettings.attack = 0.0001f;
    store()->limiterSettings.routing = QStringLiteral("in 2,out s+r");
    store()->equalizerSettings.bands[0] = 15.0;
    store()->equalizerSettings.bands[9] = -3.5;
    store()->equalizerSettings.presetName = QStringLiteral("No Such Preset");
    store()->equalizerSettings.routing = QStringLiteral("in 3,out s+r");
    store()->audioSettings.effectsOrder = QStringLiteral("lim,comp,eq");
    const QStringList before = snapshot();

    {
        EffectsWindow window;
        SignalSpies spies(window);
        QCoreApplication::processEvents();
        QVERIFY(near(slider(window, "compAttackSlider")->value(), 1.0));
        QVERIFY(near(slider(window, "compReleaseSlider")->value(), 50.0));
        QVERIFY(near(slider(window, "limiterAttackSlider")->value(), 0.1));
        QCOMPARE(slider(window, "EQ32HzSlider")->value(), 12.0);
        QCOMPARE(slider(window, "EQ16000HzSlider")->value(), -3.5);
        QCOMPARE(child<QComboBox>(window, "effectsOrderComboBox")->currentIndex(), 5);
        QCOMPARE(child<QComboBox>(window, "compModeComboBox")->currentIndex(), -1);
        QVERIFY(child<QGroupBox>(window, "compGroupBox")->isChecked());
        QVERIFY(!child<QGroupBox>(window, "EQGroupBox")->isChecked());
        QCOMPARE(child<QComboBox>(window, "limiterRoutingComboBox")->currentIndex(), 4);
        // Hand-edited names that match no item select the first one.
        QCOMPARE(child<QComboBox>(window, "EQRoutingComboBox")->currentIndex(), 0);
        QCOMPARE(child<QComboBox>(window, "EQPresetsComboBox")->currentText(), QStringLiteral("Manual"));
        QCOMPARE(spies.total(), 0);
        QCOMPARE(spies.spies.size(), size_t(21));
    }
    QCOMPARE(snapshot(), before);

    store()->audioSettings.effectsOrder = QStringLiteral("comp,eq");
    store()->equalizerSettings.bands = {1.0, 2.0, 3.0};
    {
        EffectsWindow window;
        QCOMPARE(child<QComboBox>(window, "effectsOrderComboBox")->currentIndex(), 0);
        QCOMPARE(slider(window, "EQ125HzSlider")->value(), 3.0);
        QCOMPARE(slider(window, "EQ250HzSlider")->value(), 0.0);
        // A band beyond a short list is still written in its place.
        emit slider(window, "EQ16000HzSlider")->valueChanged(2.0);
        QCOMPARE(store()->equalizerSettings.bands.size(), 10);
        QCOMPARE(store()->equalizerSettings.bands.at(9), 2.0);
    }
    QCOMPARE(store()->audioSettings.effectsOrder, QStringLiteral("comp,eq"));
}

void EffectsWindowTest::controlsWriteThenEmit_data()
{
    QTest::addColumn<int>("row");
    const std::vector<Control> rows = controls();
    for (int row = 0; row < int(rows.size()); ++row) {
        QTest::newRow(rows[size_t(row)].name) << row;
    }
}

void EffectsWindowTest::controlsWriteThenEmit()
{
    QFETCH(int, row);
    const Control control = controls()[size_t(row)];
    store()->compressorSettings.threshold = -7.0f;
    EffectsWindow window;
    SignalSpies spies(window);
    FieldProbe probe;
    probe.read = control.field;
    const QMetaObject* meta = &EffectsWindow::staticMetaObject;
    const QMetaMethod signal = meta->method(meta->indexOfSignal(control.signal));
    QVERIFY(QObject::connect(&window, signal, &probe, probe.metaObject()->method(probe.metaObject()->indexOfSlot("record()"))));
    const QStringList before = snapshot();

    control.change(window);

    QSignalSpy& spy = spies[control.signal];
    QCOMPARE(spy.size(), 1);
    QCOMPARE(spies.total(), 1);
    QCOMPARE(spy.first(), control.arguments);
    QCOMPARE(probe.seen, QVariantList({control.stored}));
    QCOMPARE(control.field(), control.stored);
    // Nothing else in the records moved: only one entry of the snapshot differs.
    const QStringList after = snapshot();
    int changed = 0;
    for (int index = 0; index < before.size(); ++index) {
        changed += before[index] != after[index] ? 1 : 0;
    }
    QCOMPARE(changed, 1);
}

void EffectsWindowTest::onlyTheLimiterAttackWaitsForTheRelease()
{
    EffectsWindow window;
    SignalSpies spies(window);
    const auto drag = [&window](const char* name) {
        QSlider* inner = slider(window, name)->slider();
        const int start = inner->value();
        const int step = (inner->maximum() - inner->minimum()) / 10;
        const int direction = start + 3 * step <= inner->maximum() ? 1 : -1;
        inner->setSliderDown(true);
        for (int move = 1; move <= 3; ++move) {
            inner->setSliderPosition(start + direction * move * step);
        }
        inner->setSliderDown(false);
    };

    drag("limiterAttackSlider");
    QCOMPARE(spies["limiterAttackChanged(double)"].size(), 1);
    QCOMPARE(spies.total(), 1);

    const char* const others[] = {"EQ32HzSlider",         "EQ64HzSlider",        "EQ125HzSlider",
                                  "EQ250HzSlider",        "EQ500HzSlider",       "EQ1000HzSlider",
                                  "EQ2000HzSlider",       "EQ4000HzSlider",      "EQ8000HzSlider",
                                  "EQ16000HzSlider",      "compThresholdSlider", "compRatioSlider",
                                  "compAttackSlider",     "compReleaseSlider",   "compMakeupSlider",
                                  "limiterPreGainSlider", "limiterCeilingSlider", "limiterReleaseSlider"};
    for (const char* name : others) {
        spies.clear();
        drag(name);
        QVERIFY2(spies.total() >= 3, qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(name)).arg(spies.total())));
    }
}

void EffectsWindowTest::presetChoiceAndBandMoves()
{
    // The reset buttons work only while their group box is checked.
    store()->equalizerSettings.isEnabled = true;
    EffectsWindow window;
    SignalSpies spies(window);
    auto* presets = child<QComboBox>(window, "EQPresetsComboBox");
    QCOMPARE(presets->itemText(0), QStringLiteral("Manual"));
    QCOMPARE(presets->count(), APEqualizerNode::getPresetNames().size());
    const int rock = presets->findText(QStringLiteral("Rock"));
    QVERIFY(rock > 0);
    const QList<double> rockBands = APEqualizerNode::getEQBandsFromPreset(QStringLiteral("Rock"));

    presets->setCurrentIndex(rock);
    QCOMPARE(spies["EQPresetChanged(int,QString)"].size(), 1);
    QCOMPARE(spies.only("EQPresetChanged(int,QString)"), QVariantList({rock, QStringLiteral("Rock")}));
    QCOMPARE(spies.total(), 1);
    QCOMPARE(store()->equalizerSettings.presetName, QStringLiteral("Rock"));
    QCOMPARE(store()->equalizerSettings.bands, rockBands);
    for (int band = 0; band < 10; ++band) {
        QCOMPARE(slider(window, kBandSliders[band])->value(), rockBands[band]);
    }

    spies.clear();
    emit slider(window, "EQ1000HzSlider")->valueChanged(3.0);
    QCOMPARE(spies.only("EQValueChanged(int,double)"), QVariantList({5, 3.0}));
    QCOMPARE(spies.total(), 1);
    QCOMPARE(store()->equalizerSettings.bands.at(5), 3.0);
    QCOMPARE(store()->equalizerSettings.presetName, QStringLiteral("Rock"));
    QCOMPARE(presets->currentText(), QStringLiteral("Rock"));

    spies.clear();
    child<QPushButton>(window, "EQResetButton")->click();
    QCOMPARE(spies.only("EQPresetChanged(int,QString)"), QVariantList({rock, QStringLiteral("Rock")}));
    QCOMPARE(spies.total(), 1);
    QCOMPARE(store()->equalizerSettings.bands, rockBands);
    QCOMPARE(slider(window, "EQ1000HzSlider")->value(), rockBands[5]);
}

void EffectsWindowTest::manualKeepsTheOperatorsCurve()
{
    store()->equalizerSettings.presetName = QStringLiteral("Rock");
    store()->equalizerSettings.isEnabled = true;
    EffectsWindow window;
    auto* presets = child<QComboBox>(window, "EQPresetsComboBox");
    slider(window, "EQ64HzSlider")->setValue(-2.5);
    const QList<double> curve = store()->equalizerSettings.bands;
    SignalSpies spies(window);

    presets->setCurrentIndex(0);
    QCOMPARE(store()->equalizerSettings.presetName, QStringLiteral("Manual"));
    QCOMPARE(store()->equalizerSettings.bands, curve);
    QCOMPARE(slider(window, "EQ64HzSlider")->value(), -2.5);
    QCOMPARE(spies["EQPresetChanged(int,QString)"].size(), 0);
    QSignalSpy& values = spies["EQValueChanged(int,double)"];
    QCOMPARE(values.size(), 10);
    for (int band = 0; band < 10; ++band) {
        QCOMPARE(values.at(band), QVariantList({band, curve[band]}));
    }

    // Reset with "Manual" shown loads the table's entry of that name.
    spies.clear();
    child<QPushButton>(window, "EQResetButton")->click();
    QCOMPARE(spies.only("EQPresetChanged(int,QString)"), QVariantList({0, QStringLiteral("Manual")}));
    QCOMPARE(store()->equalizerSettings.bands, APEqualizerNode::getEQBandsFromPreset(QStringLiteral("Manual")));
}

void EffectsWindowTest::compressorAndLimiterReset()
{
    store()->compressorSettings.isEnabled = true;
    store()->limiterSettings.isEnabled = true;
    EffectsWindow window;
    SignalSpies spies(window);
    const QStringList defaults = snapshot();
    child<QPushButton>(window, "compResetButton")->click();
    child<QPushButton>(window, "limiterResetButton")->click();
    QCOMPARE(spies.total(), 0);
    QCOMPARE(snapshot(), defaults);

    slider(window, "compRatioSlider")->setValue(8.0);
    slider(window, "limiterPreGainSlider")->setValue(5.0);
    spies.clear();
    child<QPushButton>(window, "compResetButton")->click();
    QCOMPARE(spies["compRatioChanged(double)"].size(), 1);
    QCOMPARE(spies.only("compRatioChanged(double)"), QVariantList({4.0}));
    QCOMPARE(spies.total(), 1);
    QCOMPARE(store()->compressorSettings.ratio, 4.0f);
    child<QPushButton>(window, "limiterResetButton")->click();
    QCOMPARE(spies["limiterPreGainChanged(double)"].size(), 1);
    QCOMPARE(spies.only("limiterPreGainChanged(double)"), QVariantList({0.0}));
    QCOMPARE(spies.total(), 2);

    child<QComboBox>(window, "compModeComboBox")->setCurrentIndex(1);
    QCOMPARE(store()->compressorSettings.modeIdx, 1);
    spies.clear();
    child<QPushButton>(window, "compResetButton")->click();
    QCOMPARE(child<QComboBox>(window, "compModeComboBox")->currentText(), QStringLiteral("RMS"));
    QCOMPARE(store()->compressorSettings.modeIdx, 0);
    QCOMPARE(spies.only("compModeChanged(int)"), QVariantList({0}));
    QCOMPARE(spies.total(), 1);
    QCOMPARE(snapshot(), defaults);
}

void EffectsWindowTest::closingSavesTheSettingsFile()
{
    EffectsWindow window;
    window.show();
    emit slider(window, "EQ500HzSlider")->valueChanged(-6.5);
    emit slider(window, "compAttackSlider")->valueChanged(25.0);
    emit slider(window, "limiterCeilingSlider")->valueChanged(-2.0);
    RavixTest::LogCapture log;
    QVERIFY(window.close());
    QVERIFY(!window.isVisible());
    QVERIFY(log.hasMessage(QtDebugMsg, QStringLiteral("Effects window closed()")));

    QSettings file(store()->getPath(), QSettings::IniFormat);
    QCOMPARE(file.value("Equalizer/bands").toStringList().value(4).toDouble(), -6.5);
    QCOMPARE(file.value("Compressor/attack").toFloat(), 0.025f);
    QCOMPARE(file.value("Limiter/ceiling").toFloat(), -2.0f);
}

void EffectsWindowTest::failedSaveIsReportedAndKeepsTheDialogOpen()
{
    if (RavixTest::isRoot()) {
        QSKIP("root writes any file; the run as an unprivileged user covers this");
    }
    const QString path = store()->getPath();
    QCOMPARE(store()->saveToFile(), SettingsManager::Success);
    const QByteArray before = RavixTest::readFile(path);
    const QFile::Permissions permissions = QFile::permissions(path);
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner));

    RavixTest::DialogAnswerer answerer;
    EffectsWindow window;
    window.show();
    emit slider(window, "compRatioSlider")->valueChanged(9.0);
    RavixTest::LogCapture log;
    QVERIFY(!window.close());
    QVERIFY(window.isVisible());
    QVERIFY(!log.hasMessage(QStringLiteral("Effects window closed()")));
    const auto dialogs = answerer.dialogs();
    QCOMPARE(dialogs.size(), 1);
    QCOMPARE(dialogs.first().title, QStringLiteral("Error"));
    QVERIFY2(dialogs.first().text.startsWith(QStringLiteral("The settings could not be saved.\n\n")),
             qPrintable(dialogs.first().text));
    QCOMPARE(RavixTest::readFile(path), before);
    QCOMPARE(store()->compressorSettings.ratio, 9.0f);

    QVERIFY(QFile::setPermissions(path, permissions));
}

RAVIX_TEST_MAIN(EffectsWindowTest)
#include "EffectsWindowTest.moc"
