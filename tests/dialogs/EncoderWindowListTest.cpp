/*
 * Drives a real EncoderWindow through its child widgets and checks that the list widget, the
 * window's working copy of the encoders and the SettingsManager singleton stay in step. A test
 * fills the store, builds the window, which takes its working copy from there, then clicks buttons
 * or edits items and compares the results. The store must be filled before the window is built,
 * and it keeps its old list until a save succeeds. The probe reads the working copy and its
 * current row, the answerer replies to message boxes and records them, and the log capture catches
 * messages. The store outlives each window, so it is put back before each test.
 */
#include <QAbstractItemModel>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include "DialogAnswerer.h"
#include "EncoderWindowProbe.h"
#include "LogCapture.h"
#include "RavixTest.h"
#include "TestFiles.h"
#include "ui/dialogs/EncoderWindow.h"

using Record = SettingsManager::EncoderSettings;
using Dialog = RavixTest::DialogAnswerer::Dialog;

namespace {

// Start of the warning Qt logs when a slot is named on_object_signal but no such signal is found.
// It is used both as a pattern that fails a test and as text to look for in a captured log.
const char kNoMatchingSignal[] = "QMetaObject::connectSlotsByName: No matching signal";

SettingsManager* store()
{
    return SettingsManager::instance();
}

// Looks the widget up by object name at any depth below the window. A widget of another type than
// T counts as not found. qFatal ends the whole run in that case, so callers use the result without
// a null check.
template <typename T = QWidget>
T* child(EncoderWindow& window, const char* name)
{
    T* object = window.findChild<T*>(QLatin1String(name));
    if (object == nullptr) {
        qFatal("no child %s", name);
    }
    return object;
}

QListWidget* list(EncoderWindow& window)
{
    return child<QListWidget>(window, "encoderListWidget");
}

// Uses QPushButton::click, which does nothing on a disabled button. Boxes opened by the slot are
// handled within this call, so an answerer must exist beforehand if the click raises one.
void click(EncoderWindow& window, const char* button)
{
    child<QPushButton>(window, button)->click();
}

// Only the name and codec are set; the settings of every codec page keep the defaults of a fresh
// Record, which lets tests use it as the expected value too.
Record named(const QString& name, EncoderCodec codec = EncoderCodec::MP3)
{
    Record record;
    record.name = name;
    record.codec = static_cast<int>(codec);
    return record;
}

// Replaces the stored list with MP3 records in the given order. Call it before building the
// window, because a window that already exists goes on with its own copy.
void storeNames(const QStringList& names)
{
    store()->encoders.clear();
    for (const QString& name : names) {
        store()->encoders.append(named(name));
    }
}

QStringList names(const QList<Record>& records)
{
    QStringList texts;
    for (const Record& record : records) {
        texts.append(record.name);
    }
    return texts;
}

QStringList itemTexts(EncoderWindow& window)
{
    QStringList texts;
    for (int row = 0; row < list(window)->count(); ++row) {
        texts.append(list(window)->item(row)->text());
    }
    return texts;
}

// The list widget and the working copy must always agree.
void verifyListMatchesCopy(EncoderWindow& window)
{
    QCOMPARE(itemTexts(window), names(EncoderWindowProbe(window).encoders()));
}

// Expects exactly one box since the answerer was created or cleared, so a second box for the same
// action fails as well. The size is compared first because first() needs a non-empty list.
// QCOMPARE returns from this helper only, so the calling test runs on after a mismatch.
void verifyCriticalBox(const RavixTest::DialogAnswerer& answerer, const QString& text)
{
    QCOMPARE(answerer.dialogs().size(), 1);
    const Dialog box = answerer.dialogs().first();
    QCOMPARE(box.title, QStringLiteral("Error"));
    QCOMPARE(box.text, text);
    QCOMPARE(box.icon, QMessageBox::Critical);
}

// Item views create their editors as children of the viewport, and a closed editor can linger
// there until it is deleted. Visibility therefore decides, which also means that the window must
// be shown for this to return true.
bool isEditorOpen(EncoderWindow& window)
{
    for (const QLineEdit* editor : list(window)->viewport()->findChildren<QLineEdit*>()) {
        if (editor->isVisible()) {
            return true;
        }
    }
    return false;
}

QComboBox* bitRateCombo(EncoderWindow& window)
{
    return child<QComboBox>(window, "mp3BitRateComboBox");
}

} // namespace

// Qt Test runs the private slots as tests, and a slot ending in _data supplies the rows for the
// slot with the same name before that suffix.
class EncoderWindowListTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void constructionRunsNoListSlot();
    void addGivesNumberedDefaultMp3Encoders();
    void duplicateNamesAreUnique_data();
    void duplicateNamesAreUnique();
    void duplicateCarriesTheShownValues();
    void duplicateOnAnEmptyListIsRecorded();
    void emptyListAddsWithoutReadingPages();
    void encoderInUseIsProtected_data();
    void encoderInUseIsProtected();
    void lastEncoderIsNotDeleted();
    void deleteShowsTheNextEncoder();
    void rename_data();
    void rename();
    void renameTakesTheEditedItem();
    void refusedRowChangeSelectsTheOldRowAgain();
    void restoreTimerLeavesADeletedDialogAlone();
    void dragMoveKeepsTheEncoderShown();
    void moveBeyondTheListIsRecorded_data();
    void moveBeyondTheListIsRecorded();
    void sortByName();
    void restoreDefaults();
    void restoreDefaultsCancelledChangesNothing();
    void saveReplacesTheStoredList();
    void saveWithInvalidPagesDoesNothing();
    void closingDropsTheEdits_data();
    void closingDropsTheEdits();
    void editingWorksWithSaveDisabled();
    void selectOutsideTheListIsRecorded_data();
    void selectOutsideTheListIsRecorded();
    void failedSaveKeepsTheEditsOpen();

private:
    // Snapshot of the default encoders taken once in initTestCase. It is the starting list of
    // every test and the expected list where edits must have been dropped. Several tests rely on
    // it holding six entries.
    QList<Record> m_defaultEncoders;
};

// A failed init of the store stops the run here, since no test could work without it. The defaults
// are read back from the store instead of being spelled out, so the snapshot follows what
// setDefaultSettings produces.
void EncoderWindowListTest::initTestCase()
{
    QCOMPARE(store()->init(QString()), SettingsManager::Success);
    store()->setDefaultSettings();
    m_defaultEncoders = store()->encoders;
}

// Runs before every test and again before every data row. The warning rule has to be set here each
// time because Qt Test forgets it when a test function ends.
void EncoderWindowListTest::init()
{
    // A slot name that does not match its signal in Qt 6.4 would never run.
    QTest::failOnWarning(QRegularExpression(QLatin1String(kNoMatchingSignal)));
    // Encoders, stations and the recording encoder are reset together: a leftover station or
    // recording entry that names an encoder would block renaming and deleting it in a later test.
    store()->encoders = m_defaultEncoders;
    store()->stations.clear();
    store()->recordSettings.encoderName.clear();
}

void EncoderWindowListTest::constructionRunsNoListSlot()
{
    // The capture has to exist before the window, because the messages in question would be logged
    // while the constructor fills the list. The slots log their own names, so a missing name shows
    // that the slot did not run.
    RavixTest::LogCapture log;
    EncoderWindow window;
    QVERIFY(!log.anyContains(QLatin1String(kNoMatchingSignal)));
    QVERIFY(!log.anyContains(QStringLiteral("on_encoderListWidget_currentRowChanged")));
    QVERIFY(!log.anyContains(QStringLiteral("on_encoderListWidget_itemChanged")));
}

void EncoderWindowListTest::addGivesNumberedDefaultMp3Encoders()
{
    // The plain default name is already taken, so the two additions must be numbered 2 and 3. The
    // existing record is FLAC so that a new encoder copying it, or an addition overwriting it,
    // would show up.
    storeNames({QStringLiteral("New Encoder")});
    store()->encoders[0].codec = static_cast<int>(EncoderCodec::FLAC);
    EncoderWindow window;
    window.show();
    // The name editor only counts as open when it is visible, and that needs a window that is
    // really on screen.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    EncoderWindowProbe probe(window);
    for (const QString& expected : {QStringLiteral("New Encoder 2"), QStringLiteral("New Encoder 3")}) {
        click(window, "addEncoderButton");
        QVERIFY(isEditorOpen(window));
        QCOMPARE(probe.encoders().last().name, expected);
        QCOMPARE(list(window)->currentRow(), probe.encoders().size() - 1);
        // The widget's row and the window's own row are separate values; both must point at the
        // new last entry.
        QCOMPARE(probe.currentRow(), probe.encoders().size() - 1);
    }
    verifyListMatchesCopy(window);
    QCOMPARE(probe.encoders().first().codec, int(EncoderCodec::FLAC));
    // Compares the additions with a fresh Record, so values from the encoder shown before must not
    // leak into the new ones.
    for (int row = 1; row < 3; ++row) {
        Record expected = named(probe.encoders().at(row).name);
        const Record& added = probe.encoders().at(row);
        QCOMPARE(added.codec, 0);
        QCOMPARE(added.mp3.bitRate, expected.mp3.bitRate);
        QCOMPARE(added.mp3.stereoMode, expected.mp3.stereoMode);
        QCOMPARE(added.opus.quality, expected.opus.quality);
    }
}

void EncoderWindowListTest::duplicateNamesAreUnique_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("expected");
    // A number after a blank is dropped and the search restarts at 2, so Encoder 7 gives Encoder 2
    // and not Encoder 8.
    QTest::newRow("number dropped, 2 free") << QStringList{QStringLiteral("Encoder 7")} << QStringLiteral("Encoder 2");
    // Digits joined to the word belong to the name, so the new number is added after them.
    QTest::newRow("no blank before the digits")
        << QStringList{QStringLiteral("Encoder7")} << QStringLiteral("Encoder7 2");
    QTest::newRow("default name") << QStringList{QStringLiteral("MP3 Encoder (default)")}
                                  << QStringLiteral("MP3 Encoder (default) 2");
    // The copy is made of the first row, Encoder 7. Its base is Encoder, 2 and 3 are taken, and 4
    // is the first free number.
    QTest::newRow("next free number")
        << QStringList{QStringLiteral("Encoder 7"), QStringLiteral("Encoder 2"), QStringLiteral("Encoder 3")}
        << QStringLiteral("Encoder 4");
    // Names are compared with regard to letter case, so jazz 2 does not occupy Jazz 2.
    QTest::newRow("case counts") << QStringList{QStringLiteral("Jazz"), QStringLiteral("jazz 2")}
                                 << QStringLiteral("Jazz 2");
}

void EncoderWindowListTest::duplicateNamesAreUnique()
{
    QFETCH(QStringList, names);
    QFETCH(QString, expected);
    storeNames(names);
    RavixTest::DialogAnswerer answerer;
    EncoderWindow window;
    click(window, "duplicateEncoderButton");
    QCOMPARE(EncoderWindowProbe(window).encoders().last().name, expected);
    // The window starts on row 0, which is the encoder duplicated here. The copy goes to the end,
    // so its row equals the old number of names, for example row 3 for three names.
    QCOMPARE(list(window)->currentRow(), names.size());
    verifyListMatchesCopy(window);
}

void EncoderWindowListTest::duplicateCarriesTheShownValues()
{
    RavixTest::DialogAnswerer answerer;
    EncoderWindow window;
    EncoderWindowProbe probe(window);
    // The new bit rate exists only in the combo box at this point. Duplicating has to read the
    // pages first, otherwise the copy would carry the stored value instead of 192.
    bitRateCombo(window)->setCurrentIndex(bitRateCombo(window)->findText(QStringLiteral("192 kbps")));
    click(window, "duplicateEncoderButton");
    QCOMPARE(probe.encoders().last().name, QStringLiteral("MP3 Encoder (default) 2"));
    QCOMPARE(probe.encoders().last().mp3.bitRate, 192);
    // The copy is shown from its record.
    QCOMPARE(bitRateCombo(window)->currentText(), QStringLiteral("192 kbps"));
}

void EncoderWindowListTest::duplicateOnAnEmptyListIsRecorded()
{
    store()->encoders.clear();
    RavixTest::LogCapture log;
    EncoderWindow window;
    click(window, "duplicateEncoderButton");
    // Only the end of the message is compared, because the window puts a prefix and a colon before
    // the text.
    QVERIFY(window.getLastErrorMessage().endsWith(QStringLiteral(": No encoder to duplicate")));
    QCOMPARE(window.getLastErrorCode(), 1);
    // The recorded error must also reach the log, at critical level and with the same wording.
    QVERIFY(log.indexOf(QtCriticalMsg, window.getLastErrorMessage()) >= 0);
    QCOMPARE(list(window)->count(), 0);
}

void EncoderWindowListTest::emptyListAddsWithoutReadingPages()
{
    store()->encoders.clear();
    RavixTest::DialogAnswerer answerer;
    EncoderWindow window;
    EncoderWindowProbe probe(window);
    // With no encoder there is no current record, so sorting, deleting and adding must each cope
    // without reading the pages into one. Sorting changes nothing, deleting gets the same refusal
    // as for a last encoder, and adding gives the unnumbered name and selects row 0.
    click(window, "sortAZButton");
    click(window, "deleteEncoderButton");
    verifyCriticalBox(answerer, QStringLiteral("At least one Encoder is required."));
    click(window, "addEncoderButton");
    QCOMPARE(names(probe.encoders()), QStringList{QStringLiteral("New Encoder")});
    QCOMPARE(probe.currentRow(), 0);
    // Nothing was recorded for reading pages of a record that did not exist.
    QCOMPARE(window.getLastErrorCode(), 0);
}

void EncoderWindowListTest::encoderInUseIsProtected_data()
{
    QTest::addColumn<bool>("isStation");
    QTest::addColumn<QString>("newName");
    QTest::addColumn<QString>("message");
    const QString station = QStringLiteral("Encoder cannot be renamed or deleted because it is used for Station <b>Morning</b>.");
    const QString recording = QStringLiteral("Encoder cannot be renamed or deleted because it is used for recording.");
    // A null name stands for the delete case and any other name for a rename.
    QTest::newRow("station, delete") << true << QString() << station;
    QTest::newRow("station, rename") << true << QStringLiteral("Free") << station;
    QTest::newRow("recording, delete") << false << QString() << recording;
    QTest::newRow("recording, rename to a free name") << false << QStringLiteral("Free") << recording;
    // The name is empty and the encoder is in use, yet the message about its use is expected. The
    // use check therefore has to come before the check of the new name.
    QTest::newRow("recording, rename to empty") << false << QStringLiteral("") << recording;
}

void EncoderWindowListTest::encoderInUseIsProtected()
{
    QFETCH(bool, isStation);
    QFETCH(QString, newName);
    QFETCH(QString, message);
    storeNames({QStringLiteral("X"), QStringLiteral("Y")});
    if (isStation) {
        // A station using Y comes first in the list, so the window has to find the one that uses X
        // instead of reporting the first station it meets. The tags in the station name must
        // arrive in the box text unchanged.
        SettingsManager::StationSettings other;
        other.name = QStringLiteral("Evening");
        other.encoderName = QStringLiteral("Y");
        SettingsManager::StationSettings morning;
        morning.name = QStringLiteral("<b>Morning</b>");
        morning.encoderName = QStringLiteral("X");
        store()->stations = {other, morning};
    } else {
        store()->recordSettings.encoderName = QStringLiteral("X");
    }
    RavixTest::DialogAnswerer answerer;
    EncoderWindow window;
    // The row that renames to an empty name is picked by its tag, so it takes the rename branch
    // even if its string were regarded as null.
    if (QTest::currentDataTag() == QByteArray("recording, rename to empty") || !newName.isNull()) {
        list(window)->item(0)->setText(newName);
    } else {
        click(window, "deleteEncoderButton");
    }
    verifyCriticalBox(answerer, message);
    // A refused rename has already changed the item text, so the window must write the old name
    // back into the list. Exactly one box in the check above shows that this write does not start
    // another rename.
    QCOMPARE(itemTexts(window), (QStringList{QStringLiteral("X"), QStringLiteral("Y")}));
    verifyListMatchesCopy(window);
}

void EncoderWindowListTest::lastEncoderIsNotDeleted()
{
    storeNames({QStringLiteral("Only")});
    RavixTest::DialogAnswerer answerer;
    RavixTest::LogCapture log;
    EncoderWindow window;
    click(window, "deleteEncoderButton");
    // The attempt is logged at info level as well as shown in the box.
    QVERIFY(log.hasMessage(QtInfoMsg, QStringLiteral("User tried to delete last encoder item.")));
    verifyCriticalBox(answerer, QStringLiteral("At least one Encoder is required."));
    QCOMPARE(itemTexts(window), QStringList{QStringLiteral("Only")});
}

void EncoderWindowListTest::deleteShowsTheNextEncoder()
{
    storeNames({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")});
    // The encoder after the deleted one has another codec, so the pages have to switch along with
    // the selection.
    store()->encoders[2].codec = static_cast<int>(EncoderCodec::WAV);
    RavixTest::DialogAnswerer answerer;
    EncoderWindow window;
    EncoderWindowProbe probe(window);
    list(window)->setCurrentRow(1);
    click(window, "deleteEncoderButton");
    QVERIFY(answerer.dialogs().isEmpty());
    verifyListMatchesCopy(window);
    QCOMPARE(names(probe.encoders()), (QStringList{QStringLiteral("A"), QStringLiteral("C")}));
    // No fixed row is required here. What matters is that the widget, the window's own row and the
    // group box title all refer to the same record once B is gone.
    QCOMPARE(list(window)->currentRow(), probe.currentRow());
    QCOMPARE(child<QGroupBox>(window, "encoderSettingsGroupBox")->title(),
             probe.encoders().at(probe.currentRow()).name);
}

void EncoderWindowListTest::rename_data()
{
    QTest::addColumn<QString>("newName");
    QTest::addColumn<QString>("message");
    // An empty message marks a rename that must succeed. The first record is X and the second is
    // named with tags, which the message about a taken name has to repeat as they are.
    QTest::newRow("empty") << QString() << QStringLiteral("Encoder name cannot be empty.");
    QTest::newRow("taken") << QStringLiteral("<i>Y</i>") << QStringLiteral("Encoder name <i>Y</i> already exists.");
    // Changing X to x is accepted: the encoder does not collide with its own old name.
    QTest::newRow("letter case only") << QStringLiteral("x") << QString();
    // Only a name without characters is refused; blanks are neither trimmed nor rejected.
    QTest::newRow("blanks only") << QStringLiteral("   ") << QString();
    QTest::newRow("free") << QStringLiteral("Z") << QString();
}

void EncoderWindowListTest::rename()
{
    QFETCH(QString, newName);
    QFETCH(QString, message);
    storeNames({QStringLiteral("X"), QStringLiteral("<i>Y</i>")});
    RavixTest::DialogAnswerer answerer;
    EncoderWindow window;
    EncoderWindowProbe probe(window);
    list(window)->item(0)->setText(newName);
    if (message.isEmpty()) {
        QVERIFY(answerer.dialogs().isEmpty());
        QCOMPARE(probe.encoders().first().name, newName);
        QCOMPARE(child<QGroupBox>(window, "encoderSettingsGroupBox")->title(), newName);
    } else {
        verifyCriticalBox(answerer, message);
        // After a refusal the record keeps X, and the comparison below makes sure that the list
        // item shows X again too.
        QCOMPARE(probe.encoders().first().name, QStringLiteral("X"));
    }
    verifyListMatchesCopy(window);
}

void EncoderWindowListTest::renameTakesTheEditedItem()
{
    storeNames({QStringLiteral("A"), QStringLiteral("B")});
    RavixTest::DialogAnswerer answerer;
    EncoderWindow window;
    EncoderWindowProbe probe(window);
    // Regression: the name went to the current row's record, not to the edited item's.
    list(window)->item(1)->setText(QStringLiteral("Renamed"));
    QCOMPARE(names(probe.encoders()), (QStringList{QStringLiteral("A"), QStringLiteral("Renamed")}));
    // Row 0 is still the one shown, so renaming row 1 must leave the title alone.
    QCOMPARE(child<QGroupBox>(window, "encoderSettingsGroupBox")->title(), QStringLiteral("A"));
}

void EncoderWindowListTest::refusedRowChangeSelectsTheOldRowAgain()
{
    RavixTest::DialogAnswerer answerer;
    EncoderWindow window;
    EncoderWindowProbe probe(window);
    child<QCheckBox>(window, "mp3LowPassFrequencyCheckBox")->setChecked(true);
    // Text that is not a number in an enabled field makes the page invalid, so the window must
    // refuse to leave the row.
    child<QLineEdit>(window, "mp3LowPassFrequencyLineEdit")->setText(QStringLiteral("abc"));
    RavixTest::LogCapture log;
    list(window)->setCurrentRow(1);
    QVERIFY(log.hasMessage(QtDebugMsg, QStringLiteral("on_encoderListWidget_currentRowChanged")));
    QCOMPARE(answerer.dialogs().size(), 1);
    QVERIFY(answerer.dialogs().first().text.contains(QStringLiteral("MP3 low pass frequency")));
    // The window's own row never moves, while the widget has already gone to row 1. The widget is
    // set back later from the event loop, so its row is waited for and not compared at once.
    QCOMPARE(probe.currentRow(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(list(window)->currentRow(), 0, 1000);
    QCOMPARE(probe.currentRow(), 0);
    // The wrong input must stay for the user to correct. Selecting the old row again must neither
    // reload the page from the record nor raise a second box.
    QCOMPARE(child<QLineEdit>(window, "mp3LowPassFrequencyLineEdit")->text(), QStringLiteral("abc"));
    QCOMPARE(answerer.dialogs().size(), 1);
}

void EncoderWindowListTest::restoreTimerLeavesADeletedDialogAlone()
{
    RavixTest::DialogAnswerer answerer;
    // The window lives on the heap so that it can be deleted while the reselection is pending. The
    // QPointer becomes null when that happens.
    QPointer<EncoderWindow> window = new EncoderWindow;
    child<QCheckBox>(*window, "mp3LowPassFrequencyCheckBox")->setChecked(true);
    child<QLineEdit>(*window, "mp3LowPassFrequencyLineEdit")->setText(QStringLiteral("abc"));
    // The invalid field makes the window refuse this change and schedule the return to row 0. That
    // has not run yet when the window is deleted in the next step.
    list(*window)->setCurrentRow(1);
    delete window;
    // Regression: the timer touched the deleted dialog's list.
    QTest::qWait(50);
    QVERIFY(window.isNull());
}

void EncoderWindowListTest::dragMoveKeepsTheEncoderShown()
{
    storeNames({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("D")});
    RavixTest::DialogAnswerer answerer;
    EncoderWindow window;
    EncoderWindowProbe probe(window);
    bitRateCombo(window)->setCurrentIndex(bitRateCombo(window)->findText(QStringLiteral("64 kbps")));
    // moveRow takes the destination as the row to insert before, counted with A still in place.
    // Moving row 0 before row 3, which is D, gives B, C, A, D, so A ends at row 2 and not 3.
    QVERIFY(list(window)->model()->moveRow(QModelIndex(), 0, QModelIndex(), 3));
    QCOMPARE(names(probe.encoders()),
             (QStringList{QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("A"), QStringLiteral("D")}));
    verifyListMatchesCopy(window);
    QCOMPARE(list(window)->currentRow(), 2);
    QCOMPARE(probe.currentRow(), 2);
    QCOMPARE(child<QGroupBox>(window, "encoderSettingsGroupBox")->title(), QStringLiteral("A"));
    // The 64 kbps chosen before the move was never stored. A move does not read the pages into the
    // record but shows the record again, so both page and record hold 128.
    QCOMPARE(bitRateCombo(window)->currentText(), QStringLiteral("128 kbps"));
    QCOMPARE(probe.encoders().at(2).mp3.bitRate, 128);
}

void EncoderWindowListTest::moveBeyondTheListIsRecorded_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("message");
    // The list has six encoders, so the last valid start row is 5 and 6 is the first one refused.
    QTest::newRow("start") << 6 << 0 << QStringLiteral("oldIndex is larger than the encoder list");
    QTest::newRow("target") << 0 << 8 << QStringLiteral("newIndex is larger than the encoder list");
}

void EncoderWindowListTest::moveBeyondTheListIsRecorded()
{
    QFETCH(int, start);
    QFETCH(int, row);
    QFETCH(QString, message);
    EncoderWindow window;
    // The slot is called by name with rows that a real drag could not deliver. invokeMethod
    // returns false if the name or the argument types do not match, so a changed signature fails
    // here. Start is passed twice because a single row is moved.
    QVERIFY(QMetaObject::invokeMethod(&window, "encoderListWidgetRowsMoved", Q_ARG(QModelIndex, QModelIndex()),
                                      Q_ARG(int, start), Q_ARG(int, start), Q_ARG(QModelIndex, QModelIndex()),
                                      Q_ARG(int, row)));
    QVERIFY(window.getLastErrorMessage().endsWith(QStringLiteral(": ") + message));
    QCOMPARE(window.getLastErrorCode(), 1);
    // A refused move must leave the order of the working copy as it was.
    QCOMPARE(names(EncoderWindowProbe(window).encoders()), names(m_defaultEncoders));
}

void EncoderWindowListTest::sortByName()
{
    storeNames({QStringLiteral("b"), QStringLiteral("A"), QStringLiteral("c")});
    EncoderWindow window;
    EncoderWindowProbe probe(window);
    click(window, "sortAZButton");
    QCOMPARE(names(probe.encoders()), (QStringList{QStringLiteral("A"), QStringLiteral("b"), QStringLiteral("c")}));
    verifyListMatchesCopy(window);
    // The selection follows the encoder and not the row: b starts at row 0 and is at row 1 after
    // sorting. In the reverse order it is in the middle again, so the row stays 1.
    QCOMPARE(list(window)->currentRow(), 1);
    QCOMPARE(probe.currentRow(), 1);
    click(window, "sortZAButton");
    QCOMPARE(names(probe.encoders()), (QStringList{QStringLiteral("c"), QStringLiteral("b"), QStringLiteral("A")}));
    QCOMPARE(list(window)->currentRow(), 1);
    QCOMPARE(child<QGroupBox>(window, "encoderSettingsGroupBox")->title(), QStringLiteral("b"));
}

void EncoderWindowListTest::restoreDefaults()
{
    // This record has a default name but a different codec and different values on two pages.
    // Restoring has to replace the whole record, including the page of the codec that is not in
    // use.
    Record changed = named(QStringLiteral("MP3 Encoder (default)"), EncoderCodec::AAC);
    changed.aac.bitRate = 64;
    changed.mp3.bitRate = 320;
    Record wav = named(QStringLiteral("WAV Encoder (default)"), EncoderCodec::WAV);
    wav.wav.bitDepth = 2;
    store()->encoders = {named(QStringLiteral("X")), changed, named(QStringLiteral("Y")), wav};
    RavixTest::DialogAnswerer answerer;
    answerer.clickButtonWithText(QStringLiteral("Yes"));
    EncoderWindow window;
    EncoderWindowProbe probe(window);
    list(window)->setCurrentRow(2);
    QSignalSpy changes(&window, &EncoderWindow::encoderSettingsChangedSignal);
    click(window, "restoreDefaultEncodersButton");

    QCOMPARE(answerer.dialogs().size(), 1);
    QCOMPARE(answerer.dialogs().first().title, QStringLiteral("Warning"));
    QCOMPARE(answerer.dialogs().first().text,
             QStringLiteral("This will restore the default encoders. Are you sure you want to continue?"));
    QCOMPARE(answerer.dialogs().first().buttonTexts.size(), 2);
    QVERIFY(answerer.dialogs().first().buttonTexts.contains(QStringLiteral("Yes")));
    // Records with a default name are restored where they stand, at rows 1 and 3, and X and Y are
    // kept. The four defaults that were absent are appended, so four entries become eight.
    QCOMPARE(names(probe.encoders()),
             (QStringList{QStringLiteral("X"), QStringLiteral("MP3 Encoder (default)"), QStringLiteral("Y"),
                          QStringLiteral("WAV Encoder (default)"), QStringLiteral("AAC Encoder (default)"),
                          QStringLiteral("Opus Encoder (default)"), QStringLiteral("Vorbis Encoder (default)"),
                          QStringLiteral("FLAC Encoder (default)")}));
    const Record& restored = probe.encoders().at(1);
    QCOMPARE(restored.codec, int(EncoderCodec::MP3));
    QCOMPARE(restored.mp3.bitRate, 128);
    QCOMPARE(restored.aac.bitRate, 128);
    QCOMPARE(probe.encoders().at(3).wav.bitDepth, 2);
    const QList<int> codecs = {probe.encoders().at(4).codec, probe.encoders().at(5).codec,
                               probe.encoders().at(6).codec, probe.encoders().at(7).codec};
    QCOMPARE(codecs, (QList<int>{int(EncoderCodec::AAC), int(EncoderCodec::Opus), int(EncoderCodec::Vorbis),
                                 int(EncoderCodec::FLAC)}));
    verifyListMatchesCopy(window);
    // Row 2 was selected before; after restoring, the first encoder is shown.
    QCOMPARE(list(window)->currentRow(), 0);
    QCOMPARE(probe.currentRow(), 0);
    // Restoring works on the copy only: no change signal is sent and the store still has its four
    // records until the user saves.
    QCOMPARE(changes.size(), 0);
    QCOMPARE(names(store()->encoders).size(), 4);
}

void EncoderWindowListTest::restoreDefaultsCancelledChangesNothing()
{
    storeNames({QStringLiteral("X")});
    RavixTest::DialogAnswerer answerer;
    answerer.clickButtonWithText(QStringLiteral("Cancel"));
    EncoderWindow window;
    click(window, "restoreDefaultEncodersButton");
    QCOMPARE(answerer.dialogs().size(), 1);
    QCOMPARE(names(EncoderWindowProbe(window).encoders()), QStringList{QStringLiteral("X")});
}

void EncoderWindowListTest::saveReplacesTheStoredList()
{
    store()->encoders = {named(QStringLiteral("Ogg"), EncoderCodec::Vorbis), named(QStringLiteral("Stream"))};
    // Set on an encoder that is never selected in the window, to show that saving keeps values of
    // records whose pages were not shown.
    store()->encoders[0].vorbis.abrMinBitrate = 64;
    RavixTest::DialogAnswerer answerer;
    EncoderWindow window;
    // The window itself is on screen while the answerer works, so it is exempted and only the
    // boxes it raises are handled.
    answerer.leaveAlone(&window);
    window.show();
    EncoderWindowProbe probe(window);
    click(window, "addEncoderButton");
    list(window)->setCurrentRow(1);
    // Left in the combo box without changing the row afterwards, so saving itself has to read the
    // shown page into the record.
    bitRateCombo(window)->setCurrentIndex(bitRateCombo(window)->findText(QStringLiteral("256 kbps")));
    QSignalSpy changes(&window, &EncoderWindow::encoderSettingsChangedSignal);
    click(window, "saveButton");

    QCOMPARE(changes.size(), 1);
    QVERIFY(!window.isVisible());
    QVERIFY(answerer.dialogs().isEmpty());
    QCOMPARE(names(store()->encoders),
             (QStringList{QStringLiteral("Ogg"), QStringLiteral("Stream"), QStringLiteral("New Encoder")}));
    QCOMPARE(store()->encoders.at(1).mp3.bitRate, 256);

    const QString path = store()->getPath();
    // The mask keeps the owner, group and other bits and leaves out 0x0700, which repeats the
    // rights of the current user. Read and write for the owner alone must remain, so the file is
    // closed to everybody else.
    QCOMPARE(QFileInfo(path).permissions() & 0x7077, QFile::ReadOwner | QFile::WriteOwner);
    QSettings file(path, QSettings::IniFormat);
    // Reads the file through a separate QSettings, so the check rests on what was written and not
    // on what the store holds in memory.
    QCOMPARE(file.beginReadArray(QStringLiteral("Encoder")), 3);
    const QList<int> codecs = {int(EncoderCodec::Vorbis), int(EncoderCodec::MP3), int(EncoderCodec::MP3)};
    for (int index = 0; index < 3; ++index) {
        file.setArrayIndex(index);
        QCOMPARE(file.value(QStringLiteral("name")).toString(), store()->encoders.at(index).name);
        QCOMPARE(file.value(QStringLiteral("codec")).toInt(), codecs.at(index));
    }
    file.endArray();
    // Loading replaces the list in memory, so the comparisons after it prove the full way to the
    // file and back.
    QVERIFY(store()->loadFromFile() == SettingsManager::Success);
    QCOMPARE(names(store()->encoders),
             (QStringList{QStringLiteral("Ogg"), QStringLiteral("Stream"), QStringLiteral("New Encoder")}));
    QCOMPARE(store()->encoders.at(0).vorbis.abrMinBitrate, 64);
    QCOMPARE(store()->encoders.at(1).mp3.bitRate, 256);
}

void EncoderWindowListTest::saveWithInvalidPagesDoesNothing()
{
    RavixTest::DialogAnswerer answerer;
    EncoderWindow window;
    answerer.leaveAlone(&window);
    window.show();
    click(window, "addEncoderButton");
    child<QCheckBox>(window, "mp3HighPassWidthCheckBox")->setChecked(true);
    child<QLineEdit>(window, "mp3HighPassWidthLineEdit")->setText(QStringLiteral("17"));
    QSignalSpy changes(&window, &EncoderWindow::encoderSettingsChangedSignal);
    click(window, "saveButton");
    // One box names the field, and the window stays open without a change signal. The store must
    // not even receive the added encoder, although that record itself is valid.
    QCOMPARE(answerer.dialogs().size(), 1);
    QVERIFY(answerer.dialogs().first().text.contains(QStringLiteral("high pass width")));
    QVERIFY(window.isVisible());
    QCOMPARE(changes.size(), 0);
    QCOMPARE(names(store()->encoders), names(m_defaultEncoders));
}

void EncoderWindowListTest::closingDropsTheEdits_data()
{
    QTest::addColumn<QString>("way");
    QTest::newRow("close button") << QStringLiteral("close");
    QTest::newRow("Escape") << QStringLiteral("escape");
    QTest::newRow("Cancel") << QStringLiteral("cancel");
    // Not every platform binds a key to closing a window; without one this row is left out.
    if (!QKeySequence::keyBindings(QKeySequence::Close).isEmpty()) {
        QTest::newRow("Close key") << QStringLiteral("key");
    }
}

void EncoderWindowListTest::closingDropsTheEdits()
{
    QFETCH(QString, way);
    RavixTest::DialogAnswerer answerer;
    answerer.clickButtonWithText(QStringLiteral("Yes"));
    EncoderWindow window;
    answerer.leaveAlone(&window);
    EncoderWindowProbe probe(window);
    QSignalSpy changes(&window, &EncoderWindow::encoderSettingsChangedSignal);
    // The same window is shown twice, because it is reused after closing. The second round starts
    // from the dropped state and must behave like the first.
    for (int round = 0; round < 2; ++round) {
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        click(window, "addEncoderButton");
        list(window)->setCurrentRow(1);
        click(window, "deleteEncoderButton");
        list(window)->item(0)->setText(QStringLiteral("Renamed"));
        click(window, "restoreDefaultEncodersButton");
        // Makes sure that there are edits to drop. Adding and deleting leaves six, and restoring
        // brings back the deleted and the renamed default, which gives eight.
        QVERIFY(probe.encoders().size() != m_defaultEncoders.size());
        if (way == QLatin1String("close")) {
            QVERIFY(window.close());
        } else if (way == QLatin1String("escape")) {
            QTest::keyClick(&window, Qt::Key_Escape);
        } else if (way == QLatin1String("cancel")) {
            click(window, "cancelButton");
        } else {
            // The question box had no parent: offscreen, nothing gives the activation back.
            window.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&window));
            QTest::keySequence(&window, QKeySequence::keyBindings(QKeySequence::Close).first());
        }
        QVERIFY(!window.isVisible());
        // Regression: Escape kept the edits for the next showing.
        QCOMPARE(names(probe.encoders()), names(m_defaultEncoders));
        verifyListMatchesCopy(window);
        // Dropping the edits also takes the selection back to the first row.
        QCOMPARE(list(window)->currentRow(), 0);
        QCOMPARE(probe.currentRow(), 0);
    }
    QCOMPARE(changes.size(), 0);
    QCOMPARE(names(store()->encoders), names(m_defaultEncoders));
}

void EncoderWindowListTest::editingWorksWithSaveDisabled()
{
    RavixTest::DialogAnswerer answerer;
    EncoderWindow window;
    // Only saving is blocked. Adding, sorting and cancelling must still work, and cancelling must
    // not switch the button on again.
    window.setSaveButtonEnabled(false);
    QVERIFY(!window.isSaveButtonEnabled());
    click(window, "addEncoderButton");
    click(window, "sortAZButton");
    QCOMPARE(EncoderWindowProbe(window).encoders().size(), m_defaultEncoders.size() + 1);
    click(window, "cancelButton");
    QCOMPARE(names(EncoderWindowProbe(window).encoders()), names(m_defaultEncoders));
    QVERIFY(!window.isSaveButtonEnabled());
    window.setSaveButtonEnabled(true);
    QVERIFY(window.isSaveButtonEnabled());
}

void EncoderWindowListTest::selectOutsideTheListIsRecorded_data()
{
    QTest::addColumn<int>("index");
    QTest::newRow("-1") << -1;
    // Six encoders have the indexes 0 to 5, so 6 is the first one past the end.
    QTest::newRow("count") << 6;
}

void EncoderWindowListTest::selectOutsideTheListIsRecorded()
{
    QFETCH(int, index);
    EncoderWindow window;
    list(window)->setCurrentRow(2);
    RavixTest::LogCapture log;
    window.selectEncoderSettings(index);
    const QString message = QStringLiteral("Encoder index %1 does not exist").arg(index);
    QVERIFY(window.getLastErrorMessage().endsWith(QStringLiteral(": ") + message));
    QCOMPARE(window.getLastErrorCode(), 1);
    // A wrong index is logged as a warning, whereas duplicating in an empty list is logged as
    // critical.
    QVERIFY(log.indexOf(QtWarningMsg, window.getLastErrorMessage()) >= 0);
    QCOMPARE(list(window)->currentRow(), 2);
    QCOMPARE(EncoderWindowProbe(window).currentRow(), 2);
    // A refused index must not block later calls: a valid one still moves both the widget and the
    // window's own row.
    window.selectEncoderSettings(4);
    QCOMPARE(list(window)->currentRow(), 4);
    QCOMPARE(EncoderWindowProbe(window).currentRow(), 4);
}

void EncoderWindowListTest::failedSaveKeepsTheEditsOpen()
{
    if (RavixTest::isRoot()) {
        QSKIP("root writes any file; the run as an unprivileged user covers this");
    }
    const QString path = store()->getPath();
    // The file has to exist with known content first, so that the failed save can be shown to
    // leave every byte as it was.
    QCOMPARE(store()->saveToFile(), SettingsManager::Success);
    const QByteArray before = RavixTest::readFile(path);
    const QString folder = QFileInfo(path).absolutePath();
    const QFile::Permissions folderPermissions = QFile::permissions(folder);
    const QFile::Permissions filePermissions = QFile::permissions(path);
    // File and folder both lose their write permission, because a save could write the file in
    // place or replace it by a new one created in the folder. The folder keeps the right to be
    // entered, so the file can still be read.
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner));
    QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));

    RavixTest::DialogAnswerer answerer;
    EncoderWindow window;
    answerer.leaveAlone(&window);
    window.show();
    click(window, "addEncoderButton");
    QSignalSpy changes(&window, &EncoderWindow::encoderSettingsChangedSignal);
    click(window, "saveButton");

    QCOMPARE(answerer.dialogs().size(), 1);
    const Dialog box = answerer.dialogs().first();
    QCOMPARE(box.title, QStringLiteral("Error"));
    QCOMPARE(box.icon, QMessageBox::Critical);
    QVERIFY2(box.text.startsWith(QStringLiteral("The encoder list could not be saved.\n\n")), qPrintable(box.text));
    // Something must follow the fixed opening, so the user also gets a reason for the failure.
    QVERIFY(box.text.size() > int(qstrlen("The encoder list could not be saved.\n\n")));
    QVERIFY(window.isVisible());
    QCOMPARE(changes.size(), 0);
    // After the failure the store has its old list back, while the window still holds the added
    // encoder.
    QCOMPARE(names(store()->encoders), names(m_defaultEncoders));
    QCOMPARE(EncoderWindowProbe(window).encoders().size(), m_defaultEncoders.size() + 1);
    QCOMPARE(RavixTest::readFile(path), before);

    // With the permissions restored, the same window must be able to save the edits it kept. The
    // answerer is cleared so that the earlier box does not count, and the spy sees its first and
    // only signal.
    QVERIFY(QFile::setPermissions(folder, folderPermissions));
    QVERIFY(QFile::setPermissions(path, filePermissions));
    answerer.clear();
    click(window, "saveButton");
    QVERIFY(answerer.dialogs().isEmpty());
    QVERIFY(!window.isVisible());
    QCOMPARE(changes.size(), 1);
    QCOMPARE(store()->encoders.size(), m_defaultEncoders.size() + 1);
}

// The class is declared in this source file, so the moc output has to be included below for its
// meta-object to be compiled in.
RAVIX_TEST_MAIN(EncoderWindowListTest)

#include "EncoderWindowListTest.moc"
