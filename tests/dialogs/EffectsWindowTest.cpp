/*
 * Tests the effects dialog against the real settings store: what it shows when built, which record
 * fields and signals a control touches, and how routing changes, saving and the saved-plugin
 * manager behave when something is refused or fails. The store is one shared object, so init()
 * puts the fields used here back to their defaults before each test. A test fills the store,
 * builds an EffectsWindow, attaches spies or a rebuild receiver where it needs them, acts, and
 * compares. Modal boxes are answered by a DialogAnswerer, which must exist before the action that
 * opens one.
 */
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QMetaMethod>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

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

// findChild() searches the whole widget tree below the window, so the tab a widget sits on does
// not matter. It matches the object name and the type T together and gives nullptr when either is
// wrong.
template <typename T = QObject>
T* child(EffectsWindow& window, const char* name)
{
    return window.findChild<T*>(QLatin1String(name));
}

SliderSpinBoxWidget* slider(EffectsWindow& window, const char* name)
{
    return child<SliderSpinBoxWidget>(window, name);
}

// The index in this array is the band number that EQValueChanged carries and the position in
// equalizerSettings.bands: index 5 is the 1000 Hz slider, so its value is at bands[5]. A change of
// order here would make the band tests compare the wrong fields.
const char* const kBandSliders[] = {"EQ32HzSlider",   "EQ64HzSlider",   "EQ125HzSlider",  "EQ250HzSlider",
                                    "EQ500HzSlider",  "EQ1000HzSlider", "EQ2000HzSlider", "EQ4000HzSlider",
                                    "EQ8000HzSlider", "EQ16000HzSlider"};

// A spy on every signal the dialog declares, by signature.
struct SignalSpies {
    // Starting at methodOffset() leaves out the signals inherited from the base classes, so
    // showing or closing the window adds nothing to total() by itself. A signal added to the
    // dialog later is picked up here without a change. The spies count from this point on, so what
    // the window's constructor emitted is not seen.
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
    // Sums over all the spies, so a test that expects one signal can compare this with 1 and so
    // rule out that another signal went out as well.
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
    // A misspelt signature ends the run through qFatal() rather than reading as a signal with no
    // emissions. The text must be the normalized form that methodSignature() gives, without spaces
    // or argument names, as in "EQValueChanged(int,double)". qFatal() does not return, so no
    // return statement follows it.
    QSignalSpy& operator[](const char* signature)
    {
        for (auto& spy : spies) {
            if (spy.first == QLatin1String(signature)) {
                return *spy.second;
            }
        }
        qFatal("no signal %s", signature);
    }
    // Empties the spies but keeps them connected, so later counts cover just what follows.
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
    // The bands are joined into one entry, so moving one band changes one entry of the snapshot,
    // as moving another control does; controlsWriteThenEmit() counts on that.
    for (double band : eq.bands) {
        bands.append(QString::number(band, 'g', 17));
    }
    // 17 significant digits identify a double and 9 a float without loss, so equal texts mean
    // equal values. The list has a fixed length and order, which lets two snapshots be compared
    // entry by entry. The plugin bypass, the "remember" flag and the device names are not in it;
    // tests on those have to read the store directly.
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
    // Must be set before the first record(), because calling an empty std::function throws. It
    // reads the store anew on each call.
    std::function<QVariant()> read;
    QVariantList seen;

public slots:
    void record() { seen.append(read()); }
};

// One parameter control: how it is moved, the signal it must give and the field it writes.
struct Control {
    const char* name;
    std::function<void(EffectsWindow&)> change;
    // The normalized signature, used both to find the spy and to look the signal up in the
    // meta-object.
    const char* signal;
    QVariantList arguments;
    std::function<QVariant()> field;
    // The field's expected content, which may differ from the emitted argument: the threshold
    // emits -10.3, but its float field reads back as about -10.3000002 in a double.
    QVariant stored;
};

// Emits the control's own signal instead of calling setValue(), so the number reaches the dialog's
// slot exactly as given, with no clamping or rounding by the widget on the way. The returned
// function looks the slider up when it is called, so a table row is not tied to one window. The
// name is kept as a pointer, so it must outlive the function, as a string literal does.
std::function<void(EffectsWindow&)> moveSlider(const char* name, double value)
{
    return [name, value](EffectsWindow& window) { emit slider(window, name)->valueChanged(value); };
}

// clicked() is emitted directly, so the slot gets the flag while the box's own check mark stays as
// it was; checks that follow must look at the record, not at isChecked().
std::function<void(EffectsWindow&)> clickGroup(const char* name, bool checked)
{
    return [name, checked](EffectsWindow& window) { emit child<QGroupBox>(window, name)->clicked(checked); };
}

std::vector<Control> controls()
{
    using SM = SettingsManager;
    std::vector<Control> rows;
    for (int band = 0; band < 10; ++band) {
        // Runs from -4.5 for band 0 to 4.5 for band 9 in steps of 1. No value is 0, so each one
        // differs from the default band and the record must visibly change.
        const double value = -4.5 + band;
        rows.push_back({kBandSliders[band], moveSlider(kBandSliders[band], value), "EQValueChanged(int,double)",
                        {band, value}, [band] { return QVariant(store()->equalizerSettings.bands.at(band)); },
                        value});
    }
    // A pointer to member picks the field, so one lambda builds a reader for any float of the
    // compressor record. The cast to double gives the field the same type as the expected value in
    // the table.
    const auto floatField = [](float SM::CompressorSettings::*field) {
        return [field] { return QVariant(double(store()->compressorSettings.*field)); };
    };
    const auto limiterField = [](float SM::LimiterSettings::*field) {
        return [field] { return QVariant(double(store()->limiterSettings.*field)); };
    };
    // The checkable group box is the effect's on/off switch. The default is off, so true is a
    // change that the snapshot shows.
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
    // 6.5 is exact in binary, so the float field and the emitted double hold the same number and
    // no cast through float is needed, unlike for -10.3.
    rows.push_back({"compRatioSlider", moveSlider("compRatioSlider", 6.5), "compRatioChanged(double)", {6.5},
                    floatField(&SM::CompressorSettings::ratio), 6.5});
    // Times: milliseconds in, seconds stored as float, and the stored value sent.
    rows.push_back({"compAttackSlider", moveSlider("compAttackSlider", 12.5), "compAttackChanged(double)",
                    {double(0.0125f)}, floatField(&SM::CompressorSettings::attack), double(0.0125f)});
    // 120 ms becomes 0.12 s. The number has been through a float before it is sent, so the
    // expected argument is double(0.12f) and not 0.12.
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

// Stands in for the main window's rebuild on the other end of audioDeviceSettingsChangedSignal:
// records each request with what the store and the answerer held at that moment, and answers
// through the callback inside the emit, as the rebuild does.
class RebuildReceiver : public QObject
{
    Q_OBJECT

public:
    struct Request {
        SettingsManager::AudioSettings audio;
        QStringList stored;
        // The number of dialogs recorded when the request came; 1 in the second request means the
        // failure box was opened before the rebuild was asked for.
        int boxesBefore = 0;
    };

    // The answerer is borrowed and may be null, in which case boxesBefore is 0. Both objects live
    // in the same thread, so the connection is direct: rebuildSlot() runs within the dialog's emit
    // and has finished when the setCurrentIndex() that caused it returns.
    explicit RebuildReceiver(EffectsWindow& window, RavixTest::DialogAnswerer* answerer = nullptr)
        : m_answerer(answerer)
    {
        connect(&window, &EffectsWindow::audioDeviceSettingsChangedSignal, this, &RebuildReceiver::rebuildSlot);
    }

    // The callback's answers in turn; true once they run out.
    QList<bool> results;
    QList<Request> requests;

public slots:
    void rebuildSlot(SettingsManager::AudioSettings audio, std::function<void(bool success)> callback)
    {
        // The request is recorded before the callback runs, because callback(false) makes the
        // dialog put the old value back in the store, and a later snapshot would show that
        // instead. The answers are used up from the front: with {false} the first rebuild fails
        // and the second gets true.
        requests.append({audio, snapshot(), m_answerer ? int(m_answerer->dialogs().size()) : 0});
        callback(results.isEmpty() ? true : results.takeFirst());
    }

private:
    RavixTest::DialogAnswerer* m_answerer;
};

// One of the five combos that need a rebuild: its stored field and its failure box.
struct Choice {
    const char* combo;
    // Returns a reference into the live store, so a test can read the field or overwrite it
    // through the same function.
    std::function<QString&()> stored;
    const char* failureTitle;
    const char* failureText;
    const char* restoredWhat;
};

// The position of a row is the index that addChoiceRows() puts in the data column. A new row also
// means extending the name lists and loops that count five choices. Titles and texts are compared
// word for word with the box shown after a failed rebuild.
const Choice kChoices[] = {
    {"effectsOrderComboBox", [] () -> QString& { return store()->audioSettings.effectsOrder; },
     "Failed to update effects order", "The selected effects order could not be updated.", "effects order"},
    {"EQRoutingComboBox", [] () -> QString& { return store()->equalizerSettings.routing; },
     "Failed to update equalizer routing", "The selected equalizer routing could not be updated.",
     "equalizer routing"},
    {"compRoutingComboBox", [] () -> QString& { return store()->compressorSettings.routing; },
     "Failed to update compressor routing", "The selected compressor routing could not be updated.",
     "compressor routing"},
    {"limiterRoutingComboBox", [] () -> QString& { return store()->limiterSettings.routing; },
     "Failed to update limiter routing", "The selected limiter routing could not be updated.", "limiter routing"},
    {"vstRoutingComboBox", [] () -> QString& { return store()->vst3FxSettings.routing; },
     "Failed to update VST3 routing", "The selected VST3 routing could not be updated.", "VST3 routing"},
};

// qstrcmp() compares the characters and not the addresses, so the result does not depend on equal
// literals being shared. The order combo needs telling apart because its refusal text and its
// fallback item differ from those of the routing combos.
bool isOrder(const Choice& choice)
{
    return qstrcmp(choice.combo, "effectsOrderComboBox") == 0;
}

// Item 5 of every combo needs no input device: "lim,comp,eq" and "player,out s+r".
constexpr int kChosenItem = 5;

// Just the index goes into the data table, so Choice needs no registration with Qt's meta-type
// system; the test fetches the index and looks the row up in kChoices. The names must stay in the
// order of that array, or a failure would be reported under the wrong effect.
void addChoiceRows()
{
    QTest::addColumn<int>("choice");
    const char* const names[] = {"order", "equalizer", "compressor", "limiter", "VST3"};
    for (int choice = 0; choice < 5; ++choice) {
        QTest::newRow(names[choice]) << choice;
    }
}

// Returns once the event loop has run every event posted before the call; a box opened by one
// of them would run its own loop first, so tests that expect a box wait for it instead.
void runPostedEvents()
{
    // The zero timer sets the flag from inside the loop that the macro below spins, for at most
    // five seconds. On a timeout the macro returns from this helper with the failure already
    // recorded, and the calling test goes on.
    bool hasRun = false;
    QTimer::singleShot(0, [&hasRun] { hasRun = true; });
    QTRY_VERIFY_WITH_TIMEOUT(hasRun, 5000);
}

// The absolute tolerance of 1e-6 covers the step from float to double: 0.001f seconds shown in
// milliseconds is about 1.00000005, which passes as 1, while a value off by 0.01 does not.
bool near(double actual, double expected)
{
    return std::fabs(actual - expected) < 1e-6;
}

// The start of the warning Qt prints when a slot named for automatic connection has no signal to
// match. The text has no characters that are special in regular expressions, so it serves as a
// pattern in init() and as plain text in storedBypassShowsQuietly().
const char kNoMatchingSignal[] = "QMetaObject::connectSlotsByName: No matching signal";

// Five state files written by the store, the newest last, with an hour between them, and a
// file in the folder that is no state file of this program.
struct SavedStates {
    QStringList paths; // newest first, as the manager lists them
    QString foreign;
};

// File n is dated n hours after a base one day ago, so number 4 is the newest, at twenty hours
// ago, and no file lies in the future. Since each path is prepended, paths.at(0) belongs to plugin
// 4 and paths.at(4) to plugin 0, the order the manager is expected to show. init() removed the
// folder before the test, so the first save has to bring it back.
SavedStates writeSavedStates()
{
    SavedStates saved;
    const QDateTime base = QDateTime::currentDateTimeUtc().addDays(-1);
    for (int index = 0; index < 5; ++index) {
        const QString slotId = QStringLiteral("slot-%1").arg(index);
        // Names are outside text: one of them reads as markup.
        const QString name = index == 2 ? QStringLiteral("<b>Bold</b>") : QStringLiteral("Plugin %1").arg(index);
        store()->saveVst3PluginState(name, QStringLiteral("Vendor %1").arg(index), QStringLiteral("UID%1").arg(index),
                                     QStringLiteral("/usr/lib/vst3/P%1.vst3").arg(index), slotId,
                                     QByteArray("state"));
        const QString path = store()->getVst3StateFilePath(name, QStringLiteral("UID%1").arg(index), slotId);
        // setFileTime() needs an open file. ReadWrite does not truncate, so the state written by
        // the store stays as it was.
        QFile file(path);
        file.open(QIODevice::ReadWrite);
        file.setFileTime(base.addSecs(3600 * index), QFileDevice::FileModificationTime);
        saved.paths.prepend(path);
    }
    // Lies beside the real state files, so listing and Delete All both come across it; the tests
    // expect it to be neither shown nor deleted.
    saved.foreign = store()->getVst3StatesFolder() + QStringLiteral("/foreign_x.vststate");
    RavixTest::writeFile(saved.foreign, QByteArray("XXXX\x01\0\0\0not a state file"));
    return saved;
}

// The manager dialog's parts, as the handler of the answerer receives it.
struct Manager {
    // Takes the parts of a dialog that is already built. The pointers are borrowed and end with
    // the dialog, while the button texts are copies that a test can still compare after it has
    // closed.
    explicit Manager(QDialog* dialog)
        : dialog(dialog)
        , table(dialog->findChild<QTableWidget*>())
    {
        for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
            buttons.append(button->text());
        }
    }
    // Compares the full text, so the ampersand of a shortcut would have to be part of the
    // argument. Gives nullptr when no button fits.
    QPushButton* button(const QString& text) const
    {
        for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
            if (button->text() == text) {
                return button;
            }
        }
        return nullptr;
    }
    // Copies the texts, so a list taken before a deletion can be compared with one taken after it.
    // The cells of the column must hold items, because item() returns null for an empty cell.
    QStringList column(int column) const
    {
        QStringList texts;
        for (int row = 0; row < table->rowCount(); ++row) {
            texts.append(table->item(row, column)->text());
        }
        return texts;
    }
    // Select together with Rows adds whole rows to what is already selected, which lets rows 1 and
    // 3 be picked with a gap between them. The earlier selection is cleared first, so the result
    // is exactly the rows passed.
    void select(const QList<int>& rows) const
    {
        table->clearSelection();
        for (int row : rows) {
            table->selectionModel()->select(table->model()->index(row, 0),
                                            QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }
    QDialog* dialog;
    QTableWidget* table;
    QStringList buttons;
};

// Works the manager from its own event loop once the answerer has handed it over, so the
// boxes it opens meet an answerer that is free to answer them.
RavixTest::DialogAnswerer::DialogHandler later(const std::function<void(QDialog*)>& work)
{
    // Passing dialog as the context object cancels the work if the dialog is destroyed before the
    // timer fires. The function is captured by value, so it is still there after later() has
    // returned and its argument is gone.
    return [work](QDialog* dialog) { QTimer::singleShot(0, dialog, [work, dialog] { work(dialog); }); };
}

// Keeps the input order, so the result can be compared directly with a hand-picked list of the
// saved paths.
QStringList existing(const QStringList& paths)
{
    QStringList found;
    for (const QString& path : paths) {
        if (QFileInfo::exists(path)) {
            found.append(path);
        }
    }
    return found;
}

} // namespace

// The tests share the store and what it keeps on disk; windows, spies and answerers are local to a
// test function. The order of declaration inside a test matters: spies and receivers come after
// the window they watch and are therefore destroyed before it.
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
    void vstRoutingShownQuietly_data();
    void vstRoutingShownQuietly();
    void lockedChangesAreRefused_data();
    void lockedChangesAreRefused();
    void routingToAnInputNeedsItsDevice_data();
    void routingToAnInputNeedsItsDevice();
    void changeIsStoredBeforeTheRebuild_data();
    void changeIsStoredBeforeTheRebuild();
    void failedRebuildRestoresThenRebuildsOnce_data();
    void failedRebuildRestoresThenRebuildsOnce();
    void failedRestoreIsOnlyLogged();
    void unmatchedStoredValueAfterARefusal_data();
    void unmatchedStoredValueAfterARefusal();
    void choosingTheCurrentItemDoesNothing();
    void storedBypassShowsQuietly();
    void managerListsAndDeletesSelected();
    void managerDeleteAllAsks_data();
    void managerDeleteAllAsks();
    void managerWithoutStateFolder();
    void managerKeepsWhatCannotBeDeleted();
};

// A failure here makes Qt Test skip the test functions, which all depend on a store that has been
// set up.
void EffectsWindowTest::initTestCase()
{
    QCOMPARE(store()->init(QString()), SettingsManager::Success);
}

// Runs before each test function and before each of its data rows. The warning filter has to be in
// place before a window is built, because the slots are connected by name during construction. Qt
// Test drops the filter when a test function ends, so it is set again here.
void EffectsWindowTest::init()
{
    // A slot name that does not match its Qt 6.4 signal would never run.
    QTest::failOnWarning(QRegularExpression(QLatin1String(kNoMatchingSignal)));
    store()->vst3FxSettings = {};
    // The manager tests need to start without old state files, and managerWithoutStateFolder()
    // relies on the folder itself being gone.
    QDir(store()->getVst3StatesFolder()).removeRecursively();
    // In audioSettings just the order and the two device names are reset; a test that changes
    // another field of it has to put that back itself.
    store()->audioSettings.effectsOrder = SettingsManager::AudioSettings().effectsOrder;
    store()->equalizerSettings = {};
    store()->compressorSettings = {};
    store()->limiterSettings = {};
    store()->vst3FxSettings.routing = SettingsManager::Vst3FxSettings().routing;
    store()->audioSettings.input1.deviceName.clear();
    store()->audioSettings.input2.deviceName.clear();
}

// Compares the built dialog with a table of object names, property names and expected texts.
// Reading through QObject::property() lets group boxes, labels, buttons and style sheets share one
// loop, since the values are turned into strings. The size is checked before show(), because a
// window manager may resize a window once it is on screen.
void EffectsWindowTest::formMatchesTheWidgetTable()
{
    EffectsWindow window;
    QCOMPARE(window.windowTitle(), QStringLiteral("RAVIX Audio Effects"));
    QCOMPARE(window.size(), QSize(880, 723));
    QVERIFY(!window.isModal());
    auto* tabs = child<QTabWidget>(window, "effectsTabWidget");
    QVERIFY(tabs);
    QCOMPARE(tabs->tabText(0), QStringLiteral("Built-in"));
    QCOMPARE(tabs->tabText(1), QStringLiteral("VST3"));
    // The current tab is read after show(), so the check is on the page that an operator meets
    // first.
    window.show();
    QCOMPARE(tabs->currentWidget()->objectName(), QStringLiteral("builtInTab"));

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
        // The page's set-up replaces the form's "Editor".
        {"vstShowEditorButton", "text", "Show"},
        {"vstShowEditorButton", "toolTip", "Show or hide the editor of the selected plugin"},
        {"vstRememberPluginSettingsCheckBox", "text", "Remember Plugin Settings"},
        {"vstManageSettingsButton", "text", "Manage..."},
    };
    for (const auto& row : rows) {
        // With its default type, child() accepts any QObject of that name, so rows for different
        // widget classes can share the loop.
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
    // isHidden() is true for a widget that was itself hidden. The label belongs to the VST3 tab,
    // which is not the current one, so isVisible() would be false in any case and would prove
    // nothing.
    QVERIFY(child<QLabel>(window, "vstBypassWarningLabel")->isHidden());
    // These buttons act on a selected plugin, and init() left the plugin record empty, so there is
    // no row for them to act on.
    for (const char* name : {"vstRemoveButton", "vstMoveUpButton", "vstMoveDownButton", "vstShowEditorButton"}) {
        QVERIFY2(!child<QPushButton>(window, name)->isEnabled(), name);
    }
    // Compared by address: the getters must return the meters that sit in the form, not others
    // made beside them.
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

// An item has a text for the operator and a data string for the store, and the two must stay in
// step: item 3 of the equalizer combo reads In 1, [EQ], Stream + Recording, and its data is "in
// 1,out s+r". Item 0 has to be the default, since it is also the one shown at construction for a
// stored string that matches nothing.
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

    // The three lists are joined by index. The first three sources are equal because those
    // routings differ in their output alone. Other tests depend on the positions: kChosenItem is
    // 5, and the device tests use 3 for input 1 and 4 for input 2.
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

// Fills the records with odd values and checks that building the window neither corrects them nor
// emits anything afterwards. A slider can show less than the record holds: band 0 is stored as 15,
// its slider stops at 12, and the record still says 15 at the end.
void EffectsWindowTest::constructionShowsStoredValuesQuietly()
{
    store()->compressorSettings.attack = 0.001f;
    store()->compressorSettings.release = 0.05f;
    // The mode combo has items 0 and 1, so index 7 leaves it without a selection, which Qt reports
    // as -1; the 7 stays in the record.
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
        // Runs whatever construction has queued, so a delayed emission would be counted by the
        // spies before total() is checked.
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
        // The number of signals the dialog declares, which proves that the total of 0 above comes
        // from spies that are really there. A new signal in the dialog means raising this number.
        QCOMPARE(spies.spies.size(), size_t(21));
    }
    // Compared after the closing brace, so the window's destructor is covered too.
    QCOMPARE(snapshot(), before);

    store()->audioSettings.effectsOrder = QStringLiteral("comp,eq");
    // Three bands instead of ten: band 2 shows the stored 3.0, and band 3 has nothing stored and
    // shows 0. The write to band 9 further down must first lengthen the list to ten entries.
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

// The column holds the row number; controlsWriteThenEmit() calls controls() again and picks the
// same row. This works because controls() builds its list in a fixed order.
void EffectsWindowTest::controlsWriteThenEmit_data()
{
    QTest::addColumn<int>("row");
    const std::vector<Control> rows = controls();
    for (int row = 0; row < int(rows.size()); ++row) {
        QTest::newRow(rows[size_t(row)].name) << row;
    }
}

// Moves one control and checks three things: one signal went out with the expected arguments, the
// record already held the new value at that moment, and no other entry of the snapshot moved. The
// order of write and emit matters to a receiver that reads the store instead of the argument.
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
    // The signal is known by its text at run time, so it is connected through QMetaMethod. An
    // unknown signature gives an invalid method, connect() fails, and the QVERIFY around it
    // reports that.
    const QMetaMethod signal = meta->method(meta->indexOfSignal(control.signal));
    QVERIFY(QObject::connect(&window, signal, &probe, probe.metaObject()->method(probe.metaObject()->indexOfSlot("record()"))));
    const QStringList before = snapshot();

    control.change(window);

    QSignalSpy& spy = spies[control.signal];
    QCOMPARE(spy.size(), 1);
    QCOMPARE(spies.total(), 1);
    QCOMPARE(spy.first(), control.arguments);
    // The probe read the field inside the emit. A dialog that emitted first and stored afterwards
    // would leave the old value in seen, although the comparison on the next line would still
    // pass.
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

// The limiter attack emits once per drag, when the handle is let go, while the other sliders
// report during the drag. The test works the inner QSlider, because the difference lies in how a
// held handle behaves; emitting the outer widget's signal, as moveSlider() does, would not show
// it.
void EffectsWindowTest::onlyTheLimiterAttackWaitsForTheRelease()
{
    EffectsWindow window;
    SignalSpies spies(window);
    const auto drag = [&window](const char* name) {
        QSlider* inner = slider(window, name)->slider();
        const int start = inner->value();
        // A tenth of the range in the inner slider's integer units, so three moves cover three
        // tenths. They go up if there is room and down otherwise. On a linear scale the threshold,
        // at -5 in -24 to 0, starts about 79 percent of the way up; 30 percent more would pass the
        // top, so it moves down. An equalizer band starts at 50 percent and moves up.
        const int step = (inner->maximum() - inner->minimum()) / 10;
        const int direction = start + 3 * step <= inner->maximum() ? 1 : -1;
        inner->setSliderDown(true);
        for (int move = 1; move <= 3; ++move) {
            // In Qt, a slider without tracking keeps its old value while the handle is held and
            // takes over the last position on release, so three moves end in one change. With
            // tracking, each of these moves is a change.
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
        // At least three, one for each move; more is accepted, so an extra report on release does
        // no harm.
        QVERIFY2(spies.total() >= 3, qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(name)).arg(spies.total())));
    }
}

// Choosing a preset must load its ten bands into the record and the sliders but send one
// EQPresetChanged and no EQValueChanged, which is why total() has to be 1 although ten sliders
// moved. A band moved by hand afterwards leaves the preset's name in place, so Reset still knows
// which bands to go back to.
void EffectsWindowTest::presetChoiceAndBandMoves()
{
    // The reset buttons work only while their group box is checked.
    store()->equalizerSettings.isEnabled = true;
    EffectsWindow window;
    SignalSpies spies(window);
    auto* presets = child<QComboBox>(window, "EQPresetsComboBox");
    QCOMPARE(presets->itemText(0), QStringLiteral("Manual"));
    QCOMPARE(presets->count(), APEqualizerNode::getPresetNames().size());
    // findText() gives -1 for a missing name and 0 is Manual, so the check for more than 0 rules
    // out both.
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
    // The combo already shows Rock, so setting the same index again would not count as a change
    // for QComboBox; Reset must load the bands and send the preset all the same.
    child<QPushButton>(window, "EQResetButton")->click();
    QCOMPARE(spies.only("EQPresetChanged(int,QString)"), QVariantList({rock, QStringLiteral("Rock")}));
    QCOMPARE(spies.total(), 1);
    QCOMPARE(store()->equalizerSettings.bands, rockBands);
    QCOMPARE(slider(window, "EQ1000HzSlider")->value(), rockBands[5]);
}

// Choosing Manual loads no curve: the bands stay as they are, and instead of EQPresetChanged the
// dialog sends EQValueChanged for bands 0 to 9 in order. A receiver thus gets the values that are
// in the record and need not look Manual up in the preset table, whose entry may differ from them.
void EffectsWindowTest::manualKeepsTheOperatorsCurve()
{
    store()->equalizerSettings.presetName = QStringLiteral("Rock");
    store()->equalizerSettings.isEnabled = true;
    EffectsWindow window;
    auto* presets = child<QComboBox>(window, "EQPresetsComboBox");
    // setValue() goes through the widget, so slider and record both hold -2.5 before the curve is
    // copied. The spies are made after this and do not count the move.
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

// Reset sends signals for the values it really changes. At the defaults both buttons emit nothing;
// with the ratio moved to 8, one signal brings back 4. The enabled flags are set before the first
// snapshot, because they are part of it and Reset must leave them alone for the last comparison to
// hold.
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
    // 2, because the spies were not cleared between the two resets and the ratio signal is still
    // counted.
    QCOMPARE(spies.total(), 2);

    // The mode belongs to the reset as well: item 0, RMS, must be both shown and stored, with one
    // compModeChanged(0) sent.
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

// The controls write to the records in memory, and closing the dialog must bring them to the file.
// A separate QSettings object reads the file back, so the test sees what is on disk and not what
// the store holds. The attack of 25 ms must be found there as 0.025 s.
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
    // Index 4 is the 500 Hz band. The bands are read as a list of strings; for a list that is too
    // short, value(4) gives an empty string, which turns into 0 and fails the comparison.
    QCOMPARE(file.value("Equalizer/bands").toStringList().value(4).toDouble(), -6.5);
    QCOMPARE(file.value("Compressor/attack").toFloat(), 0.025f);
    QCOMPARE(file.value("Limiter/ceiling").toFloat(), -2.0f);
}

// If the settings cannot be written, close() must return false and leave the window visible, with
// a box whose text starts with a fixed sentence. The file keeps its old content, and the changed
// ratio stays in memory, so nothing the operator set is lost.
void EffectsWindowTest::failedSaveIsReportedAndKeepsTheDialogOpen()
{
    if (RavixTest::isRoot()) {
        QSKIP("root writes any file; the run as an unprivileged user covers this");
    }
    const QString path = store()->getPath();
    // Saved first, so that there is a file to protect and a known content to compare with
    // afterwards.
    QCOMPARE(store()->saveToFile(), SettingsManager::Success);
    const QByteArray before = RavixTest::readFile(path);
    const QFile::Permissions permissions = QFile::permissions(path);
    // Without the write permission the save fails for an ordinary user. Root is not bound by it,
    // hence the skip above.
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

    // The file belongs to the shared store and outlives this test, so it gets its former
    // permissions back.
    QVERIFY(QFile::setPermissions(path, permissions));
}

// Pairs a stored string with the item it should select. The match is exact and case-sensitive, so
// "Player,out s+r" finds nothing and shows item 0.
void EffectsWindowTest::vstRoutingShownQuietly_data()
{
    QTest::addColumn<QString>("routing");
    QTest::addColumn<int>("index");
    QTest::newRow("player") << "player,out s+r" << 5;
    QTest::newRow("recording only") << "in 1+2,out r" << 2;
    QTest::newRow("unknown") << "in 3,out s+r" << 0;
    QTest::newRow("other case") << "Player,out s+r" << 0;
}

// An unknown string shows the first item but stays in the store as it was. Showing a fallback is
// not a choice by the operator, so there must be no write, no signal and no rebuild.
void EffectsWindowTest::vstRoutingShownQuietly()
{
    QFETCH(QString, routing);
    QFETCH(int, index);
    store()->vst3FxSettings.routing = routing;
    EffectsWindow window;
    RebuildReceiver receiver(window);
    SignalSpies spies(window);
    QCoreApplication::processEvents();
    QCOMPARE(child<QComboBox>(window, "vstRoutingComboBox")->currentIndex(), index);
    QCOMPARE(receiver.requests.size(), 0);
    QCOMPARE(spies.total(), 0);
    QCOMPARE(store()->vst3FxSettings.routing, routing);
}

void EffectsWindowTest::lockedChangesAreRefused_data()
{
    addChoiceRows();
}

// With changes locked, a new selection opens a box and is undone: the combo is back at 0, the
// records are as before and no rebuild is asked for. The box runs its own event loop inside
// setCurrentIndex(), which returns once the box has been answered, so the result can be read right
// away.
void EffectsWindowTest::lockedChangesAreRefused()
{
    QFETCH(int, choice);
    const Choice& row = kChoices[choice];
    RavixTest::DialogAnswerer answerer;
    EffectsWindow window;
    RebuildReceiver receiver(window);
    auto* comboBox = child<QComboBox>(window, row.combo);
    const QStringList before = snapshot();

    window.disableRoutingChanges();
    QVERIFY(!window.isRoutingChangeAllowed());
    comboBox->setCurrentIndex(kChosenItem);
    const auto dialogs = answerer.dialogs();
    QCOMPARE(dialogs.size(), 1);
    QCOMPARE(dialogs.first().title, QStringLiteral("Info"));
    QCOMPARE(dialogs.first().text, isOrder(row)
                                       ? QStringLiteral("Changing the effects order is not allowed while streaming or recording.")
                                       : QStringLiteral("Changing the routing is not allowed while streaming or recording."));
    QCOMPARE(dialogs.first().icon, QMessageBox::Warning);
    QCOMPARE(dialogs.first().buttonTexts, QStringList{QStringLiteral("OK")});
    QCOMPARE(comboBox->currentIndex(), 0);
    QCOMPARE(snapshot(), before);
    QCOMPARE(receiver.requests.size(), 0);

    // Making the same choice again after unlocking shows that the lock was the reason for the
    // refusal. The combo was put back to 0, so item 5 is a change once more.
    window.enableRoutingChanges();
    answerer.clear();
    comboBox->setCurrentIndex(kChosenItem);
    QCOMPARE(receiver.requests.size(), 1);
    QCOMPARE(row.stored(), comboBox->itemData(kChosenItem).toString());
    QCOMPARE(answerer.dialogs().size(), 0);
}

// An empty refusal means the choice is accepted. Items 3 and 4 take their sound from input 1 or
// input 2 and need that input's device; a device on the other input does not help, as the two rows
// with "only" show. Item 5 takes the player and needs neither.
void EffectsWindowTest::routingToAnInputNeedsItsDevice_data()
{
    QTest::addColumn<QString>("combo");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("input1Device");
    QTest::addColumn<QString>("input2Device");
    QTest::addColumn<QString>("refusal");

    const QString input1 = QStringLiteral("The selected routing is not valid because no device is selected for input 1.");
    const QString input2 = QStringLiteral("The selected routing is not valid because no device is selected for input 2.");
    QTest::newRow("EQ on input 1, none") << "EQRoutingComboBox" << 3 << "" << "" << input1;
    QTest::newRow("EQ on input 1, only input 2") << "EQRoutingComboBox" << 3 << "" << "Line" << input1;
    QTest::newRow("COMP on input 2, none") << "compRoutingComboBox" << 4 << "" << "" << input2;
    QTest::newRow("VST3 on input 2, only input 1") << "vstRoutingComboBox" << 4 << "Line" << "" << input2;
    QTest::newRow("LIM on the player, none") << "limiterRoutingComboBox" << 5 << "" << "" << "";
    QTest::newRow("EQ on input 1 with its device") << "EQRoutingComboBox" << 3 << "Line" << "" << "";
    QTest::newRow("COMP on input 2 with its device") << "compRoutingComboBox" << 4 << "" << "Line" << "";
}

// The device names and routings go into the store before the window is built. With "in 1+2,out s"
// the limiter combo starts at index 1, so its row begins from something other than the default. A
// refused choice must bring the combo back to the index noted in previous and leave the records
// and the receiver untouched.
void EffectsWindowTest::routingToAnInputNeedsItsDevice()
{
    QFETCH(QString, combo);
    QFETCH(int, index);
    QFETCH(QString, input1Device);
    QFETCH(QString, input2Device);
    QFETCH(QString, refusal);
    store()->audioSettings.input1.deviceName = input1Device;
    store()->audioSettings.input2.deviceName = input2Device;
    store()->limiterSettings.routing = QStringLiteral("in 1+2,out s");
    RavixTest::DialogAnswerer answerer;
    EffectsWindow window;
    RebuildReceiver receiver(window);
    auto* comboBox = window.findChild<QComboBox*>(combo);
    const int previous = comboBox->currentIndex();
    const QStringList before = snapshot();

    comboBox->setCurrentIndex(index);
    if (refusal.isEmpty()) {
        QCOMPARE(receiver.requests.size(), 1);
        QCOMPARE(comboBox->currentIndex(), index);
        // The box for a failed rebuild comes from the event loop, after setCurrentIndex() has
        // returned, so the loop has to run before the absence of boxes means anything.
        runPostedEvents();
        QCOMPARE(answerer.dialogs().size(), 0);
        return;
    }
    const auto dialogs = answerer.dialogs();
    QCOMPARE(dialogs.size(), 1);
    QCOMPARE(dialogs.first().title, QStringLiteral("Invalid Routing"));
    QCOMPARE(dialogs.first().text, refusal);
    QCOMPARE(dialogs.first().icon, QMessageBox::Warning);
    QCOMPARE(comboBox->currentIndex(), previous);
    QCOMPARE(snapshot(), before);
    QCOMPARE(receiver.requests.size(), 0);
}

void EffectsWindowTest::changeIsStoredBeforeTheRebuild_data()
{
    addChoiceRows();
}

// Checks the state at the time of the request, as kept by the receiver, and not just the end
// result. The audio argument must carry the store's other audio settings along: the device name
// Line set here has to arrive with it, and its effects order changes for the order combo alone.
void EffectsWindowTest::changeIsStoredBeforeTheRebuild()
{
    QFETCH(int, choice);
    const Choice& row = kChoices[choice];
    store()->audioSettings.input1.deviceName = QStringLiteral("Line");
    RavixTest::DialogAnswerer answerer;
    EffectsWindow window;
    RebuildReceiver receiver(window);
    auto* comboBox = child<QComboBox>(window, row.combo);
    const QString chosen = comboBox->itemData(kChosenItem).toString();

    comboBox->setCurrentIndex(kChosenItem);
    QCOMPARE(receiver.requests.size(), 1);
    // A reference into the receiver's list, valid as long as no further request is appended.
    const RebuildReceiver::Request& request = receiver.requests.first();
    // What the rebuild reads from the store already holds the choice.
    QVERIFY2(request.stored.contains(chosen), qPrintable(request.stored.join('|')));
    // For the routing rows the order stays at the default that init() put back.
    QCOMPARE(request.audio.effectsOrder, isOrder(row) ? chosen : QStringLiteral("eq,comp,lim"));
    QCOMPARE(request.audio.input1.deviceName, QStringLiteral("Line"));
    QCOMPARE(row.stored(), chosen);
    QCOMPARE(comboBox->currentIndex(), kChosenItem);
    runPostedEvents();
    QCOMPARE(answerer.dialogs().size(), 0);
    QCOMPARE(receiver.requests.size(), 1);
}

void EffectsWindowTest::failedRebuildRestoresThenRebuildsOnce_data()
{
    addChoiceRows();
}

// Follows a failed rebuild through its two stages. Within the emit, callback(false) puts the
// stored value and the combo back but opens no box, since the rebuild is still on the stack.
// Later, from the event loop, the dialog shows the box and then asks for one more rebuild with the
// old values.
void EffectsWindowTest::failedRebuildRestoresThenRebuildsOnce()
{
    QFETCH(int, choice);
    const Choice& row = kChoices[choice];
    // Gives the compressor a previous index of 2, so that in its row going back to the former
    // choice and falling back to item 0 have different results.
    store()->compressorSettings.routing = QStringLiteral("in 1+2,out r");
    RavixTest::DialogAnswerer answerer;
    EffectsWindow window;
    RebuildReceiver receiver(window, &answerer);
    // One false and then an empty list: the first rebuild fails and the second succeeds.
    receiver.results = {false};
    auto* comboBox = child<QComboBox>(window, row.combo);
    const int previousIndex = comboBox->currentIndex();
    const QString previous = row.stored();
    const QStringList before = snapshot();

    comboBox->setCurrentIndex(kChosenItem);
    // Back when the emit returns, and no box inside the rebuild's own run.
    QCOMPARE(receiver.requests.size(), 1);
    QCOMPARE(row.stored(), previous);
    QCOMPARE(comboBox->currentIndex(), previousIndex);
    QCOMPARE(answerer.dialogs().size(), 0);

    // From the event loop: the box, then one rebuild with what the dialog shows again.
    QTRY_COMPARE(receiver.requests.size(), 2);
    const auto dialogs = answerer.dialogs();
    QCOMPARE(dialogs.size(), 1);
    QCOMPARE(dialogs.first().title, QLatin1String(row.failureTitle));
    QCOMPARE(dialogs.first().text, QLatin1String(row.failureText));
    QCOMPARE(dialogs.first().icon, QMessageBox::Warning);
    QCOMPARE(receiver.requests.at(1).boxesBefore, 1);
    QCOMPARE(receiver.requests.at(1).stored, before);
    QCOMPARE(receiver.requests.at(1).audio.effectsOrder, store()->audioSettings.effectsOrder);
    // Runs the loop once more, so that a third request or a second box would have had its chance
    // to appear.
    runPostedEvents();
    QCOMPARE(receiver.requests.size(), 2);
    QCOMPARE(answerer.dialogs().size(), 1);
    QCOMPARE(snapshot(), before);
    QCOMPARE(comboBox->currentIndex(), previousIndex);
}

// Both rebuilds fail here, the one for the new choice and the one that restores the old. The
// second failure goes to the log as critical and ends the chain, with two requests and one box in
// all.
void EffectsWindowTest::failedRestoreIsOnlyLogged()
{
    // A graph that cannot be built at all must not ask for rebuilds without end.
    RavixTest::DialogAnswerer answerer;
    EffectsWindow window;
    RebuildReceiver receiver(window);
    receiver.results = {false, false};
    RavixTest::LogCapture log;

    child<QComboBox>(window, "limiterRoutingComboBox")->setCurrentIndex(kChosenItem);
    QTRY_COMPARE(receiver.requests.size(), 2);
    runPostedEvents();
    QCOMPARE(receiver.requests.size(), 2);
    QCOMPARE(answerer.dialogs().size(), 1);
    QVERIFY(log.hasMessage(QtCriticalMsg,
                           QStringLiteral("EffectsWindow::reportFailedRebuild: Restoring the limiter routing failed")));
    QCOMPARE(store()->limiterSettings.routing, QStringLiteral("in 1+2,out s+r"));

    // The next change asks again.
    answerer.clear();
    child<QComboBox>(window, "effectsOrderComboBox")->setCurrentIndex(1);
    // The count goes on from 2. The receiver's answers are used up by now, so this third rebuild
    // succeeds and the new order stays.
    QCOMPARE(receiver.requests.size(), 3);
    QCOMPARE(store()->audioSettings.effectsOrder, QStringLiteral("eq,lim,comp"));
}

// Covers the three ways a change is turned down: locked, failed and invalid. The first two apply
// to all five combos; invalid needs a routing from an input without a device and is tried with the
// equalizer. That makes 5 times 2 plus 1, or 11 rows.
void EffectsWindowTest::unmatchedStoredValueAfterARefusal_data()
{
    QTest::addColumn<int>("choice");
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("expectedIndex");
    const char* const names[] = {"order", "equalizer", "compressor", "limiter", "VST3"};
    for (int choice = 0; choice < 5; ++choice) {
        // The order falls back to its first item, a routing to no item at all.
        const int expected = choice == 0 ? 0 : -1;
        for (const char* how : {"locked", "failed"}) {
            QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(QLatin1String(names[choice]), QLatin1String(how))))
                << choice << QString::fromLatin1(how) << expected;
        }
    }
    QTest::newRow("equalizer, no device") << 1 << "invalid" << -1;
}

// After a refusal the dialog has to show the old stored string again, but a hand-edited one
// matches no item. The routing combos then show nothing, index -1, although the same string showed
// item 0 at construction. In each case the store must keep the hand-edited string and not take
// over what the combo shows.
void EffectsWindowTest::unmatchedStoredValueAfterARefusal()
{
    QFETCH(int, choice);
    QFETCH(QString, how);
    QFETCH(int, expectedIndex);
    const Choice& row = kChoices[choice];
    const QString handEdited = isOrder(row) ? QStringLiteral("comp,eq") : QStringLiteral("in 3,out s+r");
    // stored() returns a reference, so this writes to the store. It has to happen before the
    // window is built, or the window would start from the default instead.
    row.stored() = handEdited;
    RavixTest::DialogAnswerer answerer;
    EffectsWindow window;
    RebuildReceiver receiver(window);
    auto* comboBox = child<QComboBox>(window, row.combo);
    QCOMPARE(comboBox->currentIndex(), 0);

    if (how == QLatin1String("locked")) {
        window.disableRoutingChanges();
    } else if (how == QLatin1String("failed")) {
        receiver.results = {false};
    }
    // Item 3 is "in 1,out s+r", and init() cleared the device of input 1, so the choice is
    // invalid. Item 5 needs no device and gets as far as the lock or the rebuild.
    comboBox->setCurrentIndex(how == QLatin1String("invalid") ? 3 : kChosenItem);
    QCOMPARE(comboBox->currentIndex(), expectedIndex);
    QCOMPARE(row.stored(), handEdited);
    if (how == QLatin1String("failed")) {
        QTRY_COMPARE(receiver.requests.size(), 2);
        QCOMPARE(row.stored(), handEdited);
    } else {
        // A locked or invalid choice is stopped before a rebuild is requested.
        QCOMPARE(receiver.requests.size(), 0);
    }
    QCOMPARE(answerer.dialogs().size(), 1);
}

// QComboBox reports no index change when it is given the index it already has, so the dialog must
// not check, store or rebuild anything. The limiter starts at a routing that would be refused as a
// new choice, which makes an unwanted device check show up as a box.
void EffectsWindowTest::choosingTheCurrentItemDoesNothing()
{
    store()->limiterSettings.routing = QStringLiteral("in 1,out s+r");
    RavixTest::DialogAnswerer answerer;
    EffectsWindow window;
    RebuildReceiver receiver(window);
    const QStringList before = snapshot();
    for (const Choice& row : kChoices) {
        auto* comboBox = child<QComboBox>(window, row.combo);
        comboBox->setCurrentIndex(comboBox->currentIndex());
    }
    // Not even the device check: input 1 has none, yet the limiter stays there.
    runPostedEvents();
    QCOMPARE(receiver.requests.size(), 0);
    QCOMPARE(answerer.dialogs().size(), 0);
    QCOMPARE(snapshot(), before);
}

void EffectsWindowTest::storedBypassShowsQuietly()
{
    store()->vst3FxSettings.bypassAll = true;
    store()->vst3FxSettings.rememberPluginSettings = false;
    // Created before the window, so that warnings printed while the window is being built are
    // captured.
    RavixTest::LogCapture log;
    EffectsWindow window;
    SignalSpies spies(window);
    QCoreApplication::processEvents();
    QVERIFY(child<QCheckBox>(window, "vstBypassAllCheckBox")->isChecked());
    QVERIFY(!child<QCheckBox>(window, "vstRememberPluginSettingsCheckBox")->isChecked());
    QVERIFY(!child<QLabel>(window, "vstBypassWarningLabel")->isHidden());
    QCOMPARE(spies.total(), 0);
    // The capture takes the place of Qt Test's handler, so the check on it is made here.
    QVERIFY(!log.anyContains(QLatin1String(kNoMatchingSignal)));

    // The 6.4 names are connected: a click reaches the record.
    child<QCheckBox>(window, "vstBypassAllCheckBox")->click();
    // The click turns the stored bypass off; the record, the warning label and the signal must all
    // follow it.
    QVERIFY(!store()->vst3FxSettings.bypassAll);
    QVERIFY(child<QLabel>(window, "vstBypassWarningLabel")->isHidden());
    QCOMPARE(spies.only("vst3BypassAllChanged(bool)"), QVariantList({false}));
}

// The manager is modal, so the click that opens it returns when it has been closed. In the
// meantime the lambda does the work and copies what it reads into the locals, which are still
// alive because this function is waiting in click(). The comparisons after that no longer need the
// dialog.
void EffectsWindowTest::managerListsAndDeletesSelected()
{
    const SavedStates saved = writeSavedStates();
    RavixTest::DialogAnswerer answerer;
    EffectsWindow window;
    QStringList names;
    QStringList vendors;
    QStringList afterNames;
    QStringList buttons;
    QStringList headers;
    QSize minimumSize;
    bool isOpenAfter = false;
    answerer.setDialogHandler(later([&](QDialog* dialog) {
        const Manager manager(dialog);
        minimumSize = dialog->minimumSize();
        buttons = manager.buttons;
        headers = {manager.table->horizontalHeaderItem(0)->text(), manager.table->horizontalHeaderItem(1)->text()};
        QCOMPARE(manager.table->selectionBehavior(), QAbstractItemView::SelectRows);
        QCOMPARE(manager.table->selectionMode(), QAbstractItemView::ExtendedSelection);
        QCOMPARE(manager.table->editTriggers(), QAbstractItemView::NoEditTriggers);
        names = manager.column(0);
        vendors = manager.column(1);
        // In the list from newest to oldest, rows 1 and 3 are Plugin 3 and Plugin 1, whose files
        // are paths.at(1) and paths.at(3). Rows 0, 2 and 4 must remain, in the table and on disk.
        manager.select({1, 3});
        manager.button(QStringLiteral("Delete Selected"))->click();
        afterNames = manager.column(0);
        isOpenAfter = dialog->isVisible();
        manager.button(QStringLiteral("Close"))->click();
    }));
    window.findChild<QPushButton*>(QStringLiteral("vstManageSettingsButton"))->click();

    const auto dialogs = answerer.dialogs();
    // One recorded dialog, the manager itself: Delete Selected asks no question.
    QCOMPARE(dialogs.size(), 1);
    QCOMPARE(dialogs.first().title, QStringLiteral("Manage Saved Plugin Settings"));
    QCOMPARE(minimumSize, QSize(550, 300));
    QCOMPARE(headers, QStringList({QStringLiteral("Plugin"), QStringLiteral("Vendor")}));
    QCOMPARE(buttons, QStringList({QStringLiteral("Delete Selected"), QStringLiteral("Delete All"),
                                   QStringLiteral("Close")}));
    QCOMPARE(names, QStringList({QStringLiteral("Plugin 4"), QStringLiteral("Plugin 3"), QStringLiteral("<b>Bold</b>"),
                                 QStringLiteral("Plugin 1"), QStringLiteral("Plugin 0")}));
    QCOMPARE(vendors, QStringList({QStringLiteral("Vendor 4"), QStringLiteral("Vendor 3"), QStringLiteral("Vendor 2"),
                                   QStringLiteral("Vendor 1"), QStringLiteral("Vendor 0")}));
    QVERIFY(isOpenAfter);
    QCOMPARE(afterNames, QStringList({QStringLiteral("Plugin 4"), QStringLiteral("<b>Bold</b>"),
                                      QStringLiteral("Plugin 0")}));
    QCOMPARE(existing(saved.paths), QStringList({saved.paths.at(0), saved.paths.at(2), saved.paths.at(4)}));
    QVERIFY(QFileInfo::exists(saved.foreign));
}

void EffectsWindowTest::managerDeleteAllAsks_data()
{
    QTest::addColumn<bool>("yes");
    QTest::newRow("no") << false;
    QTest::newRow("yes") << true;
}

// Delete All asks first, and the answerer is told by button text which answer to give. No must
// leave the five rows and files, Yes must remove them; in both cases the manager stays open and
// the foreign file stays in the folder.
void EffectsWindowTest::managerDeleteAllAsks()
{
    QFETCH(bool, yes);
    const SavedStates saved = writeSavedStates();
    RavixTest::DialogAnswerer answerer;
    answerer.clickButtonWithText(yes ? QStringLiteral("&Yes") : QStringLiteral("&No"));
    EffectsWindow window;
    int rowsAfter = -1;
    bool isOpenAfter = false;
    answerer.setDialogHandler(later([&](QDialog* dialog) {
        const Manager manager(dialog);
        manager.button(QStringLiteral("Delete All"))->click();
        rowsAfter = manager.table->rowCount();
        isOpenAfter = dialog->isVisible();
        // Ends the manager's own loop, so that the click which opened it can return.
        dialog->reject();
    }));
    window.findChild<QPushButton*>(QStringLiteral("vstManageSettingsButton"))->click();

    const auto dialogs = answerer.dialogs();
    // The dialogs are listed in the order they were met: the manager at 0, then the question at 1.
    QCOMPARE(dialogs.size(), 2);
    QCOMPARE(dialogs.at(1).icon, QMessageBox::Question);
    QCOMPARE(dialogs.at(1).title, QStringLiteral("Delete All"));
    QCOMPARE(dialogs.at(1).text, QStringLiteral("Are you sure you want to delete all saved plugin settings?"));
    QCOMPARE(dialogs.at(1).buttonTexts, QStringList({QStringLiteral("&Yes"), QStringLiteral("&No")}));
    QVERIFY(isOpenAfter);
    QCOMPARE(rowsAfter, yes ? 0 : 5);
    QCOMPARE(existing(saved.paths), yes ? QStringList() : saved.paths);
    QVERIFY(QFileInfo::exists(saved.foreign));
}

// init() has removed the folder and no state is written, so the manager opens on nothing. Delete
// Selected without a selection opens no box, while Delete All still asks, which gives two recorded
// dialogs. Neither opening the manager nor deleting in it may create the folder.
void EffectsWindowTest::managerWithoutStateFolder()
{
    RavixTest::DialogAnswerer answerer;
    EffectsWindow window;
    int rows = -1;
    answerer.setDialogHandler(later([&](QDialog* dialog) {
        const Manager manager(dialog);
        rows = manager.table->rowCount();
        manager.button(QStringLiteral("Delete Selected"))->click();
        manager.button(QStringLiteral("Delete All"))->click();
        manager.button(QStringLiteral("Close"))->click();
    }));
    window.findChild<QPushButton*>(QStringLiteral("vstManageSettingsButton"))->click();
    QCOMPARE(rows, 0);
    const auto dialogs = answerer.dialogs();
    QCOMPARE(dialogs.size(), 2);
    QCOMPARE(dialogs.at(1).title, QStringLiteral("Delete All"));
    QVERIFY(!QFileInfo::exists(store()->getVst3StatesFolder()));
}

// Makes deletion fail by taking the write permission from the folder: on Unix, removing a file
// needs write access to its directory and not to the file. Reading and searching stay allowed, so
// the five entries can still be listed.
void EffectsWindowTest::managerKeepsWhatCannotBeDeleted()
{
    if (RavixTest::isRoot()) {
        QSKIP("root deletes from any folder; the run as an unprivileged user covers this");
    }
    const SavedStates saved = writeSavedStates();
    const QString folder = store()->getVst3StatesFolder();
    const QFile::Permissions permissions = QFile::permissions(folder);
    QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
    RavixTest::DialogAnswerer answerer;
    EffectsWindow window;
    QStringList namesAfterSelected;
    int rowsAfterAll = -1;
    answerer.setDialogHandler(later([&](QDialog* dialog) {
        const Manager manager(dialog);
        manager.select({1});
        manager.button(QStringLiteral("Delete Selected"))->click();
        namesAfterSelected = manager.column(0);
        manager.button(QStringLiteral("Delete All"))->click();
        rowsAfterAll = manager.table->rowCount();
        manager.button(QStringLiteral("Close"))->click();
    }));
    window.findChild<QPushButton*>(QStringLiteral("vstManageSettingsButton"))->click();
    // Put back before the checks, because a failed QCOMPARE returns at once, and the next init()
    // could then not remove the folder.
    QVERIFY(QFile::setPermissions(folder, permissions));

    // A failed deletion is no success: the row stays, and one box names what stayed.
    QCOMPARE(namesAfterSelected.size(), 5);
    QCOMPARE(rowsAfterAll, 5);
    QCOMPARE(existing(saved.paths), saved.paths);
    const auto dialogs = answerer.dialogs();
    // The manager, the error after Delete Selected, the question of Delete All and its error. The
    // five failures of Delete All share one box.
    QCOMPARE(dialogs.size(), 4);
    QCOMPARE(dialogs.at(1).icon, QMessageBox::Warning);
    QCOMPARE(dialogs.at(1).title, QStringLiteral("Error"));
    QCOMPARE(dialogs.at(1).text, QStringLiteral("These saved plugin settings could not be deleted:\n%1")
                                     .arg(QFileInfo(saved.paths.at(1)).fileName()));
    QCOMPARE(dialogs.at(2).title, QStringLiteral("Delete All"));
    QStringList fileNames;
    // Collects the names in the order of paths, newest first, which is the order the box must list
    // them in.
    for (const QString& path : saved.paths) {
        fileNames.append(QFileInfo(path).fileName());
    }
    QCOMPARE(dialogs.at(3).title, QStringLiteral("Error"));
    QCOMPARE(dialogs.at(3).text,
             QStringLiteral("These saved plugin settings could not be deleted:\n%1").arg(fileNames.join('\n')));
}

// FieldProbe, RebuildReceiver and the test class carry Q_OBJECT in a .cpp file, so moc's output
// has to be included after them.
RAVIX_TEST_MAIN(EffectsWindowTest)
#include "EffectsWindowTest.moc"
