/*
 * Checks the Record page of the settings dialog against the settings store: what picking an
 * encoder, typing a name or folder, or clicking a switch writes, which signals follow and what the
 * preview shows. Before each test the store is rebuilt with five encoders and a fixed record. A
 * test adjusts that record where it needs to, creates a window that reads it, acts on the widgets
 * and reads the store back. Where the spies are attached matters: filling a window announces a
 * change itself, so they come after it unless the filling is what is being tested.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

#include "LogCapture.h"
#include "RavixTest.h"
#include "core/EncoderCodec.h"
#include "ui/dialogs/SettingsWindow.h"

// A record field read back from the store.
using RecordField = std::function<QVariant()>;
// Lets addColumn and QFETCH carry the function type in a data table. The macro specialises a Qt
// template, so it has to stand at global scope, outside the unnamed namespace below.
Q_DECLARE_METATYPE(RecordField)

namespace {

constexpr int kRecordPage = 2;

SettingsManager* store()
{
    return SettingsManager::instance();
}

// Returns a reference into the live store, not a copy: tests set up the record through it before a
// window is filled, and the same call afterwards reads what the page wrote.
SettingsManager::RecordSettings& record()
{
    return store()->recordSettings;
}

// Ends the program through qFatal when the dialog has no widget of that name and type, so the
// result can be used at once. The type matters too: a label asked for as a line edit counts as
// missing.
template <typename T = QWidget>
T* child(const SettingsWindow& window, const char* name)
{
    T* object = window.findChild<T*>(QLatin1String(name));
    if (object == nullptr) {
        qFatal("no child %s", name);
    }
    return object;
}

// Only name and codec are set, the rest keeps its defaults. The codec is a plain number so that a
// test can also store one the page does not support, such as 9.
SettingsManager::EncoderSettings encoder(const char* name, int codec)
{
    SettingsManager::EncoderSettings settings;
    settings.name = QLatin1String(name);
    settings.codec = codec;
    return settings;
}

// Whether a message of that level holds the text.
bool logged(const RavixTest::LogCapture& log, QtMsgType type, const QString& text)
{
    const QStringList messages = log.messages();
    const QList<QtMsgType> levels = log.levels();
    // The two lists run in parallel: the level at an index belongs to the message at the same
    // index. Level and text must match on one message, so the right text at another level does not
    // count.
    for (int index = 0; index < messages.size(); ++index) {
        if (levels.at(index) == type && messages.at(index).contains(text)) {
            return true;
        }
    }
    return false;
}

} // namespace

class SettingsWindowRecordTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls initTestCase once, but init and cleanup around every test function and every
    // row of its data table. A row therefore never sees the store as the row before left it.
    void initTestCase();
    void init();
    void cleanup();

    void encoderChoiceKeepsTheExtensionInStep_data();
    void encoderChoiceKeepsTheExtensionInStep();
    void goneEncoderFallsBackToTheFirstWithItsExtension();
    void emptyEncoderListLeavesTheStoredName();
    void previewShowsTheFirstFilesPath_data();
    void previewShowsTheFirstFilesPath();
    void typedFolderGetsForwardSlashesAndATrailingSlash_data();
    void typedFolderGetsForwardSlashesAndATrailingSlash();
    void chosenFolderGetsASlashAndCancelChangesNothing();
    void switchWritesItsFieldAndEmitsItsSignal_data();
    void switchWritesItsFieldAndEmitsItsSignal();
    void buttonsEmitTheirSignals();
    void cleanUpControlsFollowTheDeleteBox();
    void fillShowsTheRecordQuietly();

private:
    // A window filled from the store, on the Record page, as the main window has it.
    std::unique_ptr<SettingsWindow> filledWindow();

    QTemporaryDir m_folder;
    // Numbers the store folders, so that each test gets one that has not been used.
    int m_storeCount = 0;
};

void SettingsWindowRecordTest::initTestCase()
{
    QVERIFY(m_folder.isValid());
}

void SettingsWindowRecordTest::init()
{
    // The counter is raised first, giving store-1, store-2 and so on. A new folder holds no
    // RAVIX.ini yet, so no settings are carried over from an earlier test.
    const QString folder = m_folder.filePath(QStringLiteral("store-%1").arg(++m_storeCount));
    QVERIFY(QDir().mkpath(folder));
    QCOMPARE(store()->init(folder + QStringLiteral("/RAVIX.ini")), SettingsManager::Success);
    store()->setDefaultSettings();
    // The file names expected below show which extension goes with each codec number: 0 mp3, 1
    // aac, 2 ogg, 3 opus, 5 wav. List index and codec are not the same thing: Archive is at index
    // 4 with codec 5.
    store()->encoders = {encoder("Stream128", 0), encoder("AAC64", 1), encoder("Ogg", 2), encoder("Opus48", 3),
                         encoder("Archive", 5)};
    // Puts every field back to the struct's own default before three are set. The switch table
    // relies on those defaults: its boxes must start unticked, and its spin boxes must reach 61
    // and 31 with one step up.
    record() = {};
    record().encoderName = QStringLiteral("Stream128");
    record().folder = QStringLiteral("/srv/rec/");
    record().fileName = QStringLiteral("rec_%Y%m%d_%H_%M_%S.mp3");
}

void SettingsWindowRecordTest::cleanup()
{
    // The prompt is set on the class, not on one window, and the test that replaces it captures
    // its own locals by reference. Emptying it here, also after a failed test, keeps that function
    // from being called once those locals are gone.
    SettingsWindow::replaceFolderPrompt({});
}

std::unique_ptr<SettingsWindow> SettingsWindowRecordTest::filledWindow()
{
    auto window = std::make_unique<SettingsWindow>();
    // Filling selects the stored encoder, which emits settingsChanged. A spy that a test attaches
    // to the returned window starts after that and counts only the test's own actions.
    window->setSettingsWidgets();
    window->showPage(kRecordPage);
    window->show();
    // QVERIFY contains a plain return and so cannot be used in a function that returns a value. A
    // window that is not exposed only logs a warning, and the test goes on.
    if (!QTest::qWaitForWindowExposed(window.get())) {
        qWarning("the settings dialog was not exposed");
    }
    return window;
}

// The rows fall into three groups. A known audio extension after the last dot is replaced, any
// other ending is kept and the new extension added after it, and a choice the page cannot apply
// leaves the name as it was with a warning in the log.
void SettingsWindowRecordTest::encoderChoiceKeepsTheExtensionInStep_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("encoderName");
    QTest::addColumn<QString>("storedFileName");
    // The warning logged instead of a change; empty when the choice is accepted.
    QTest::addColumn<QString>("warning");

    QTest::newRow("mp3 to AAC") << "rec_%Y%m%d_%H_%M_%S.mp3" << "AAC64" << "rec_%Y%m%d_%H_%M_%S.aac" << QString();
    QTest::newRow("mp3 to Vorbis") << "rec_%Y%m%d_%H_%M_%S.mp3" << "Ogg" << "rec_%Y%m%d_%H_%M_%S.ogg" << QString();
    // Only the part after the last dot is exchanged: "show.part1.mp3" keeps ".part1" and becomes
    // "show.part1.opus".
    QTest::newRow("only the last dot") << "show.part1.mp3" << "Opus48" << "show.part1.opus" << QString();
    QTest::newRow("to WAV") << "take_%i.mp3" << "Archive" << "take_%i.wav" << QString();
    // The old extension is recognised whatever its case, so ".MP3" is replaced and the name does
    // not become "show.MP3.aac".
    QTest::newRow("upper-case extension") << "show.MP3" << "AAC64" << "show.aac" << QString();
    QTest::newRow("variant m4a") << "show.m4a" << "Opus48" << "show.opus" << QString();
    QTest::newRow("variant oga") << "show.oga" << "Archive" << "show.wav" << QString();
    // Was: the year after the last dot was taken for an extension and replaced, so next
    // year's files got this year's names.
    QTest::newRow("date after the last dot") << "Morning show %d.%m.%Y" << "AAC64" << "Morning show %d.%m.%Y.aac"
                                             << QString();
    // The "2" after the dot is no known extension. Replacing it would give "show v1.ogg" and lose
    // part of the title, so ".ogg" is added instead.
    QTest::newRow("version in the name") << "show v1.2" << "Ogg" << "show v1.2.ogg" << QString();
    QTest::newRow("no dot") << "show" << "AAC64" << "show.aac" << QString();
    // Was: "show..aac", a name with an empty extension got a second dot.
    QTest::newRow("trailing dot") << "show." << "AAC64" << "show.aac" << QString();
    // The last ending alone decides: "bak" is not an audio extension, so it stays and so does the
    // "mp3" before it.
    QTest::newRow("backup suffix") << "show.mp3.bak" << "Ogg" << "show.mp3.bak.ogg" << QString();
    // An empty name has nothing to put an extension on. It stays empty and does not turn into a
    // bare ".aac".
    QTest::newRow("empty name") << "" << "AAC64" << "" << "Invalid file name: ";
    // Codec 9 has no extension to offer, so the old one stays although the encoder itself is
    // selected.
    QTest::newRow("codec 9") << "show.mp3" << "Hand-edited" << "show.mp3" << "Unsupported codec: Hand-edited";
}

void SettingsWindowRecordTest::encoderChoiceKeepsTheExtensionInStep()
{
    QFETCH(QString, fileName);
    QFETCH(QString, encoderName);
    QFETCH(QString, storedFileName);
    QFETCH(QString, warning);
    // Added here and not in init, because another test counts the five encoders there. It has to
    // be in the store before the window is filled, or the list would not offer it.
    store()->encoders.append(encoder("Hand-edited", 9));
    record().fileName = fileName;
    std::unique_ptr<SettingsWindow> window = filledWindow();
    auto* combo = child<QComboBox>(*window, "recordEncoderComboBox");
    auto* preview = child<QLabel>(*window, "recordFilePreviewLabel");
    // Taken before the choice, so that a refused one can be shown to leave the preview untouched.
    const QString previewBefore = preview->text();
    QSignalSpy changed(window.get(), &SettingsWindow::settingsChanged);
    RavixTest::LogCapture log;

    // As the operator picks it: the list opened, the row clicked.
    combo->setCurrentIndex(combo->findText(encoderName));

    // The encoder name is stored in both branches below, also when a warning is logged. What a
    // refusal holds back is the new file name, the new preview and the signal.
    QCOMPARE(record().encoderName, encoderName);
    QCOMPARE(record().fileName, storedFileName);
    QCOMPARE(child<QLineEdit>(*window, "recordFileNameLineEdit")->text(), storedFileName);
    if (warning.isEmpty()) {
        QCOMPARE(changed.size(), 1);
        // Only the ending is compared, since the preview shows the date and time codes expanded.
        // For "rec_%Y%m%d_%H_%M_%S.aac" the text from the last dot is ".aac".
        QVERIFY2(preview->text().endsWith(storedFileName.mid(storedFileName.lastIndexOf(QLatin1Char('.')))),
                 qPrintable(preview->text()));
        QVERIFY(preview->text().startsWith(QLatin1String("/srv/rec/")));
        QCOMPARE(preview->toolTip(), preview->text());
    } else {
        QCOMPARE(changed.size(), 0);
        QCOMPARE(preview->text(), previewBefore);
        QVERIFY2(logged(log, QtWarningMsg, warning), qPrintable(log.messages().join(QLatin1Char('\n'))));
    }
}

void SettingsWindowRecordTest::goneEncoderFallsBackToTheFirstWithItsExtension()
{
    // An encoder renamed in the encoder manager left the recordings with the old codec's name.
    record().encoderName = QStringLiteral("Old");
    record().fileName = QStringLiteral("take_%i.aac");
    // The window is neither filled nor shown: the list update is called on its own, with the spy
    // and the log already attached, so that its error message and its signal are both caught.
    SettingsWindow window;
    QSignalSpy changed(&window, &SettingsWindow::settingsChanged);
    RavixTest::LogCapture log;
    window.updateRecordEncoderList();

    QVERIFY(logged(log, QtCriticalMsg, QStringLiteral("Encoder Old not found in encoder list")));
    auto* combo = child<QComboBox>(window, "recordEncoderComboBox");
    QCOMPARE(combo->count(), 5);
    // "Old" is not in the list, so the first entry is taken. Stream128 has codec 0, and the name
    // follows it from "take_%i.aac" to "take_%i.mp3".
    QCOMPARE(combo->currentIndex(), 0);
    QCOMPARE(record().encoderName, QStringLiteral("Stream128"));
    QCOMPARE(record().fileName, QStringLiteral("take_%i.mp3"));
    QCOMPARE(child<QLabel>(window, "recordFilePreviewLabel")->text(), QStringLiteral("/srv/rec/take_1.mp3"));
    // Encoder and file name have both changed, yet the fallback is announced once.
    QCOMPARE(changed.size(), 1);
}

void SettingsWindowRecordTest::emptyEncoderListLeavesTheStoredName()
{
    // With no encoders there is no first entry to fall back on, unlike in the test above.
    store()->encoders.clear();
    record().encoderName = QStringLiteral("Old");
    SettingsWindow window;
    QSignalSpy changed(&window, &SettingsWindow::settingsChanged);
    RavixTest::LogCapture log;
    window.setSettingsWidgets();

    QVERIFY(logged(log, QtCriticalMsg, QStringLiteral("Encoder Old not found in encoder list")));
    auto* combo = child<QComboBox>(window, "recordEncoderComboBox");
    QCOMPARE(combo->count(), 0);
    // The missing name is kept and not blanked, and since nothing in the store changed, nothing is
    // announced.
    QCOMPARE(record().encoderName, QStringLiteral("Old"));
    QCOMPARE(changed.size(), 0);
    // The page stays usable: the edit button asks for no encoder and nothing breaks.
    QSignalSpy edit(&window, &SettingsWindow::editEncoderButtonClicked);
    child<QPushButton>(window, "editEncoderButton")->click();
    QCOMPARE(edit.size(), 1);
    // A combo box without a current entry has index -1, and the signal passes that on. Whatever
    // receives it has to expect -1 as "no encoder".
    QCOMPARE(edit.at(0).at(0).toInt(), -1);
}

void SettingsWindowRecordTest::previewShowsTheFirstFilesPath_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("preview");
    const QString year = QString::number(QDate::currentDate().year());
    // The %1 is filled in here by arg and is not part of the pattern. In the typed name %i turns
    // into 1 and %Y into the current year.
    QTest::newRow("number and year") << "take_%i_%Y.wav" << QStringLiteral("/home/me/rec/take_1_%1.wav").arg(year);
    // Both places get the same number: %i is the number of the file and does not count up within
    // one name.
    QTest::newRow("two numbers") << "take_%i_%i.wav" << "/home/me/rec/take_1_1.wav";
    // %N is not expanded by the preview, so it appears exactly as typed.
    QTest::newRow("file counter code left alone") << "take_%N.wav" << "/home/me/rec/take_%N.wav";
}

void SettingsWindowRecordTest::previewShowsTheFirstFilesPath()
{
    QFETCH(QString, fileName);
    QFETCH(QString, preview);
    std::unique_ptr<SettingsWindow> window = filledWindow();
    auto* folderEdit = child<QLineEdit>(*window, "recordFolderLineEdit");
    auto* nameEdit = child<QLineEdit>(*window, "recordFileNameLineEdit");
    QSignalSpy changed(window.get(), &SettingsWindow::settingsChanged);

    // Typing over the selection replaces the old text. No row has an empty name, so no separate
    // Delete is needed.
    folderEdit->selectAll();
    QTest::keyClicks(folderEdit, QStringLiteral("/home/me/rec/"));
    QTest::keyClick(folderEdit, Qt::Key_Return);
    nameEdit->selectAll();
    QTest::keyClicks(nameEdit, fileName);
    QTest::keyClick(nameEdit, Qt::Key_Return);

    // The file name is stored exactly as typed.
    QCOMPARE(record().fileName, fileName);
    auto* label = child<QLabel>(*window, "recordFilePreviewLabel");
    QCOMPARE(label->text(), preview);
    QCOMPARE(label->toolTip(), label->text());
    // One announcement for the folder and one for the file name, each sent when Return ends the
    // edit.
    QCOMPARE(changed.size(), 2);
}

void SettingsWindowRecordTest::typedFolderGetsForwardSlashesAndATrailingSlash_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("stored");
    QTest::newRow("back slashes") << "C:\\rec" << "C:/rec/";
    QTest::newRow("already ending in a slash") << "/srv/rec/" << "/srv/rec/";
    // An emptied folder stays empty. Adding the trailing slash here would turn it into "/", the
    // root folder.
    QTest::newRow("emptied") << "" << "";
}

void SettingsWindowRecordTest::typedFolderGetsForwardSlashesAndATrailingSlash()
{
    QFETCH(QString, typed);
    QFETCH(QString, stored);
    // Differs from every value in the table, so that each row is a real change. The record from
    // init already holds "/srv/rec/", which one of the rows types.
    record().folder = QStringLiteral("/before/");
    std::unique_ptr<SettingsWindow> window = filledWindow();
    auto* edit = child<QLineEdit>(*window, "recordFolderLineEdit");
    QSignalSpy changed(window.get(), &SettingsWindow::settingsChanged);

    edit->selectAll();
    // Needed for the empty row: keyClicks sends nothing for an empty text, and the selected old
    // folder would stay in the field.
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, typed);
    QTest::keyClick(edit, Qt::Key_Return);

    QCOMPARE(record().folder, stored);
    QCOMPARE(edit->text(), stored);
    // The page writes the corrected path back into the field, and that must not count as a second
    // change.
    QCOMPARE(changed.size(), 1);
}

void SettingsWindowRecordTest::chosenFolderGetsASlashAndCancelChangesNothing()
{
    std::unique_ptr<SettingsWindow> window = filledWindow();
    QSignalSpy changed(window.get(), &SettingsWindow::settingsChanged);
    QString askedTitle;
    QString answer;
    // The locals are captured by reference, so assigning to answer later changes what the next
    // click gets. It starts out empty, which stands for a cancelled prompt.
    SettingsWindow::replaceFolderPrompt([&](QWidget*, const QString& title) {
        askedTitle = title;
        return answer;
    });
    auto* button = child<QPushButton>(*window, "recordFolderButton");

    button->click();
    QCOMPARE(askedTitle, QStringLiteral("Select Record Folder"));
    QCOMPARE(record().folder, QStringLiteral("/srv/rec/"));
    // A cancelled prompt neither writes the folder nor announces a change.
    QCOMPARE(changed.size(), 0);

    answer = QStringLiteral("/media/archive");
    button->click();
    QCOMPARE(record().folder, QStringLiteral("/media/archive/"));
    QCOMPARE(child<QLineEdit>(*window, "recordFolderLineEdit")->text(), QStringLiteral("/media/archive/"));
    QVERIFY(child<QLabel>(*window, "recordFilePreviewLabel")->text().startsWith(QLatin1String("/media/archive/rec_")));
    QCOMPARE(changed.size(), 1);

    // The field is a time pattern: the chosen "Show %d" recorded into "Show 17".
    answer = QStringLiteral("/media/Show %d 100%");
    button->click();
    // A real folder name may contain percent signs, so each one is doubled when stored: "Show %d
    // 100%" becomes "Show %%d 100%%". The preview turns %% back into a single %, which is why the
    // next check expects the name as it was chosen.
    QCOMPARE(record().folder, QStringLiteral("/media/Show %%d 100%%/"));
    QVERIFY(child<QLabel>(*window, "recordFilePreviewLabel")->text().startsWith(QLatin1String("/media/Show %d 100%/rec_")));
}

void SettingsWindowRecordTest::switchWritesItsFieldAndEmitsItsSignal_data()
{
    using Field = RecordField;
    QTest::addColumn<QString>("control");
    QTest::addColumn<Field>("field");
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<bool>("isDetection");

    // Turns a pointer to a bool member into a function that reads it. The member is captured, not
    // its value, and record() is called only when the function runs, so the test sees the field as
    // it is after the click.
    const auto flag = [](bool SettingsManager::RecordSettings::*member) {
        return Field([member] { return QVariant(record().*member); });
    };
    using R = SettingsManager::RecordSettings;
    QTest::newRow("split") << "fileSplitIntervalCheckBox" << flag(&R::fileSplitIsActive) << QVariant(true) << false;
    QTest::newRow("sync") << "syncFileSplitCheckBox" << flag(&R::syncFileSplitToFullHour) << QVariant(true) << false;
    QTest::newRow("overwrite") << "overwriteExistingFilesCheckBox" << flag(&R::overwriteExistingFiles)
                               << QVariant(true) << false;
    QTest::newRow("on launch") << "startRecordingOnAppLaunchCheckBox" << flag(&R::startRecordingOnAppLaunch)
                               << QVariant(true) << false;
    QTest::newRow("when connecting") << "startRecordingWhenConnectingCheckBox" << flag(&R::startRecordingOnConnect)
                                     << QVariant(true) << false;
    QTest::newRow("when connected") << "startRecordingWhenConnectedCheckBox"
                                    << flag(&R::startRecordingWhenConnected) << QVariant(true) << false;
    QTest::newRow("stop when disconnected") << "stopRecordingWhenDisconnectedCheckBox"
                                            << flag(&R::stopRecordingOnDisconnect) << QVariant(true) << false;
    // This switch and the next announce themselves through the signal detection signal and not
    // through settingsChanged, hence the true in the last column.
    QTest::newRow("start on signal") << "startRecordingOnSignalCheckBox" << flag(&R::startRecordingOnSignalDetection)
                                     << QVariant(true) << true;
    QTest::newRow("stop on silence") << "stopRecordingOnSilenceCheckBox" << flag(&R::stopRecordingOnSilenceDetection)
                                     << QVariant(true) << true;
    QTest::newRow("delete old") << "deleteRecordingsOlderThanDaysCheckBox"
                                << flag(&R::deleteRecordingsOlderThanDaysEnabled) << QVariant(true) << false;
    // Expects one step up from the default: a single Up key leads from 60 to 61.
    QTest::newRow("split minutes") << "fileSplitIntervalSpinBox"
                                   << Field([] { return QVariant(record().fileSplitInterval); }) << QVariant(61)
                                   << false;
    QTest::newRow("days") << "deleteRecordingsOlderThanDaysSpinBox"
                          << Field([] { return QVariant(record().deleteRecordingsOlderThanDaysValue); })
                          << QVariant(31) << false;
}

// Runs one row of the table: operate the control once, read its field through the row's function
// and count both signals. The delete switch is on beforehand except in its own row, where the
// click has to turn it from off to on and the expected value is true.
void SettingsWindowRecordTest::switchWritesItsFieldAndEmitsItsSignal()
{
    QFETCH(QString, control);
    QFETCH(RecordField, field);
    QFETCH(QVariant, stored);
    QFETCH(bool, isDetection);
    // The days box is usable only with its switch on.
    record().deleteRecordingsOlderThanDaysEnabled = control != QLatin1String("deleteRecordingsOlderThanDaysCheckBox");
    std::unique_ptr<SettingsWindow> window = filledWindow();
    QSignalSpy changed(window.get(), &SettingsWindow::settingsChanged);
    QSignalSpy detection(window.get(), &SettingsWindow::audioSignalDetectionSettingsChangedSignal);

    QWidget* widget = window->findChild<QWidget*>(control);
    QVERIFY(widget != nullptr);
    // Check boxes are clicked. The other controls are spin boxes, which get the focus and one Up
    // key, so their value changes by a single step.
    if (auto* box = qobject_cast<QCheckBox*>(widget)) {
        box->click();
    } else {
        widget->setFocus();
        QTest::keyClick(widget, Qt::Key_Up);
    }

    QCOMPARE(field(), stored);
    // Exactly one of the two signals may come, and once. A detection switch that also emitted
    // settingsChanged would fail here.
    QCOMPARE(changed.size(), isDetection ? 0 : 1);
    QCOMPARE(detection.size(), isDetection ? 1 : 0);
}

void SettingsWindowRecordTest::buttonsEmitTheirSignals()
{
    // The clean-up button is enabled only while the delete switch is on, and click() does nothing
    // on a disabled button.
    record().deleteRecordingsOlderThanDaysEnabled = true;
    std::unique_ptr<SettingsWindow> window = filledWindow();
    QSignalSpy split(window.get(), &SettingsWindow::recordingFileSplitNowSignal);
    QSignalSpy edit(window.get(), &SettingsWindow::editEncoderButtonClicked);
    QSignalSpy cleanUp(window.get(), &SettingsWindow::runRecordingsCleanUpSignal);

    // Splitting has to stay possible while the other record settings are locked. As a disabled
    // button emits nothing on click(), the count of one shows that this one is still enabled.
    window->disableRecordSettings();
    child<QPushButton>(*window, "fileSplitNowButton")->click();
    QCOMPARE(split.size(), 1);
    window->enableRecordSettings();

    auto* combo = child<QComboBox>(*window, "recordEncoderComboBox");
    combo->setCurrentIndex(3);
    child<QPushButton>(*window, "editEncoderButton")->click();
    QCOMPARE(edit.size(), 1);
    // The signal carries the position in the list, not the encoder's name: index 3 is Opus48.
    QCOMPARE(edit.at(0).at(0).toInt(), 3);

    child<QPushButton>(*window, "runRecordingsCleanUpButton")->click();
    QCOMPARE(cleanUp.size(), 1);
}

void SettingsWindowRecordTest::cleanUpControlsFollowTheDeleteBox()
{
    record().deleteRecordingsOlderThanDaysEnabled = true;
    std::unique_ptr<SettingsWindow> window = filledWindow();
    auto* days = child<QSpinBox>(*window, "deleteRecordingsOlderThanDaysSpinBox");
    auto* button = child<QPushButton>(*window, "runRecordingsCleanUpButton");
    QVERIFY(days->isEnabled() && button->isEnabled());

    // Covers the live path: the click has to disable both controls at once and clear the stored
    // switch.
    child<QCheckBox>(*window, "deleteRecordingsOlderThanDaysCheckBox")->click();
    QVERIFY(!days->isEnabled());
    QVERIFY(!button->isEnabled());
    QVERIFY(!record().deleteRecordingsOlderThanDaysEnabled);

    record().deleteRecordingsOlderThanDaysEnabled = false;
    // Covers the other path: a new window filled from a store with the switch off must start with
    // both controls disabled, without any click.
    std::unique_ptr<SettingsWindow> fresh = filledWindow();
    QVERIFY(!child<QSpinBox>(*fresh, "deleteRecordingsOlderThanDaysSpinBox")->isEnabled());
    QVERIFY(!child<QPushButton>(*fresh, "runRecordingsCleanUpButton")->isEnabled());
}

void SettingsWindowRecordTest::fillShowsTheRecordQuietly()
{
    // Each value differs from what init leaves, so a widget that the filling missed would show up
    // below.
    SettingsManager::RecordSettings& stored = record();
    stored.encoderName = QStringLiteral("Opus48");
    stored.folder = QStringLiteral("/srv/shows/");
    stored.fileName = QStringLiteral("show_%i.opus");
    stored.fileSplitIsActive = true;
    stored.fileSplitInterval = 90;
    stored.syncFileSplitToFullHour = true;
    stored.overwriteExistingFiles = true;
    stored.startRecordingOnAppLaunch = true;
    stored.startRecordingOnConnect = true;
    stored.startRecordingWhenConnected = true;
    stored.stopRecordingOnDisconnect = true;
    stored.startRecordingOnSignalDetection = true;
    stored.stopRecordingOnSilenceDetection = true;
    stored.deleteRecordingsOlderThanDaysEnabled = true;
    stored.deleteRecordingsOlderThanDaysValue = 7;
    SettingsWindow window;
    // The spies come before the filling here, because its own signals are what this test counts.
    QSignalSpy changed(&window, &SettingsWindow::settingsChanged);
    QSignalSpy detection(&window, &SettingsWindow::audioSignalDetectionSettingsChangedSignal);
    window.setSettingsWidgets();

    // The one announcement is the encoder selection's; no switch handler ran.
    QCOMPARE(changed.size(), 1);
    QCOMPARE(detection.size(), 0);
    QCOMPARE(child<QComboBox>(window, "recordEncoderComboBox")->currentText(), QStringLiteral("Opus48"));
    QCOMPARE(child<QLineEdit>(window, "recordFolderLineEdit")->text(), QStringLiteral("/srv/shows/"));
    QCOMPARE(child<QLineEdit>(window, "recordFileNameLineEdit")->text(), QStringLiteral("show_%i.opus"));
    QCOMPARE(child<QLabel>(window, "recordFilePreviewLabel")->text(), QStringLiteral("/srv/shows/show_1.opus"));
    for (const char* name : {"fileSplitIntervalCheckBox", "syncFileSplitCheckBox", "overwriteExistingFilesCheckBox",
                             "startRecordingOnAppLaunchCheckBox", "startRecordingWhenConnectingCheckBox",
                             "startRecordingWhenConnectedCheckBox", "stopRecordingWhenDisconnectedCheckBox",
                             "startRecordingOnSignalCheckBox", "stopRecordingOnSilenceCheckBox",
                             "deleteRecordingsOlderThanDaysCheckBox"}) {
        // The name serves as the failure message, since the line alone would not tell which box of
        // the loop is wrong.
        QVERIFY2(child<QCheckBox>(window, name)->isChecked(), name);
    }
    QCOMPARE(child<QSpinBox>(window, "fileSplitIntervalSpinBox")->value(), 90);
    QCOMPARE(child<QSpinBox>(window, "deleteRecordingsOlderThanDaysSpinBox")->value(), 7);
}

RAVIX_TEST_MAIN(SettingsWindowRecordTest)
#include "SettingsWindowRecordTest.moc"
