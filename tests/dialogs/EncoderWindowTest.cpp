/*
 * Drives the encoder manager dialog through its real widgets and through a probe into its working
 * copy, then checks what it shows, stores, reports and logs. A test fills the shared settings
 * store, builds a fresh window on it, shows a record or operates widgets, and compares the record
 * read back as text lines. The store is process-wide state, so it has to be filled before the
 * window is built and put back afterwards; the encoder list is restored centrally, the audio
 * settings by the tests that change them. Message boxes are answered by a helper that must exist
 * before a box can open. The same executable also serves as its own child process, because the AAC
 * library binding cannot be changed within a running process.
 */
#include <cmath>
#include <functional>
#include <limits>

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QJsonArray>
#include <QJsonObject>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStyleOptionButton>
#include <QTest>

#include "ChildEvents.h"
#include "DialogAnswerer.h"
#include "EncoderWindowProbe.h"
#include "LogCapture.h"
#include "RavixTest.h"
#include "StartupChild.h"
#include "TestFiles.h"
#include "encoders/AACEncoder.h"
#include "encoders/Encoder.h"
#include "ui/dialogs/EncoderWindow.h"

using Record = SettingsManager::EncoderSettings;
// QtTest carries data columns in QVariant, which needs both types known to the meta-type system.
// The declarations have to stand at global scope, ahead of the addColumn and QFETCH calls that use
// the types.
Q_DECLARE_METATYPE(Record)
Q_DECLARE_METATYPE(std::function<void(Record&)>)

namespace {

// The child mode of the executable: shows the dialog with no AAC library bound and reports.
const char kNoLibraryChildArgument[] = "--encoder-window-without-aac";
// Bounds the wait for the child process: after 60 seconds the waiting test fails instead of
// hanging the whole run.
constexpr int kChildTimeoutMs = 60000;
// Start of the warning Qt prints when an on_object_signal slot name matches no signal. It is used
// both as a regular expression and as plain search text; its unescaped dot still matches the
// literal dot.
const char kNoMatchingSignal[] = "QMetaObject::connectSlotsByName: No matching signal";

// The combos whose items come from the codecs' supported rates rather than from a fixed list. FLAC
// has no bit rate entry and WAV has no entry here. The "aac" prefix matters: the test of the
// missing library uses it to tell which combos must be empty.
const char* const kRateCombos[] = {"mp3BitRateComboBox",    "mp3SampleRateComboBox",    "aacBitRateComboBox",
                                   "aacSampleRateComboBox", "opusBitRateComboBox",      "opusSampleRateComboBox",
                                   "vorbisBitRateComboBox", "vorbisSampleRateComboBox", "flacSampleRateComboBox"};

// The windows under test read this same object, so a change made through it shows in a window
// constructed afterwards.
SettingsManager* store()
{
    return SettingsManager::instance();
}

// Finds a widget by object name and aborts the run when the name or the type does not match, so
// callers can use the result without a null check. The default type suits widgets of which only
// general properties such as the enabled state are needed.
template <typename T = QWidget>
T* child(EncoderWindow& window, const char* name)
{
    T* object = window.findChild<T*>(QLatin1String(name));
    if (object == nullptr) {
        qFatal("no child %s", name);
    }
    return object;
}

QComboBox* combo(EncoderWindow& window, const char* name)
{
    return child<QComboBox>(window, name);
}

// Returns the texts in index order, so comparing two lists also checks the order of the items.
QStringList items(const QComboBox* box)
{
    QStringList texts;
    for (int index = 0; index < box->count(); ++index) {
        texts.append(box->itemText(index));
    }
    return texts;
}

// Builds the item texts expected for a list of rates. The unit brings its own leading blank: 128
// with " kbps" becomes "128 kbps".
QStringList rateTexts(const QList<int>& values, const QString& unit)
{
    QStringList texts;
    for (int value : values) {
        texts.append(QString::number(value) + unit);
    }
    return texts;
}

// Every field of a record, so two records compare as text and a difference shows by name.
QStringList fields(const Record& r)
{
    // Seventeen significant digits tell any two different doubles apart, so a value that is
    // slightly off after the trip through a line edit still shows as a difference.
    const auto number = [](double value) { return QString::number(value, 'g', 17); };
    return {QStringLiteral("name=") + r.name,
            QStringLiteral("codec=%1").arg(r.codec),
            QStringLiteral("mp3=%1,%2,%3,%4,%5,%6,%7,%8,%9")
                .arg(r.mp3.bitRate)
                .arg(r.mp3.sampleRate)
                .arg(r.mp3.encodingMode)
                .arg(r.mp3.quality)
                .arg(r.mp3.stereoMode)
                .arg(r.mp3.vbrQuality)
                .arg(r.mp3.vbrMinBitRate)
                .arg(r.mp3.vbrMaxBitRate)
                .arg(r.mp3.vbrForceMinBitRate),
            QStringLiteral("mp3filters=%1,%2,%3,%4,%5,%6,%7,%8")
                .arg(r.mp3.lowPassFreqActive)
                .arg(number(r.mp3.lowPassFreq))
                .arg(r.mp3.lowPassWidthActive)
                .arg(number(r.mp3.lowPassWidth))
                .arg(r.mp3.highPassFreqActive)
                .arg(number(r.mp3.highPassFreq))
                .arg(r.mp3.highPassWidthActive)
                .arg(number(r.mp3.highPassWidth)),
            QStringLiteral("aac=%1,%2,%3,%4,%5,%6,%7")
                .arg(r.aac.bitRate)
                .arg(r.aac.sampleRate)
                .arg(r.aac.encodingMode)
                .arg(r.aac.profile)
                .arg(r.aac.manualBandwidth)
                .arg(r.aac.enableManualBandwidth)
                .arg(r.aac.afterburner),
            QStringLiteral("opus=%1,%2,%3,%4,%5,%6")
                .arg(r.opus.bitRate)
                .arg(r.opus.sampleRate)
                .arg(r.opus.encodingMode)
                .arg(r.opus.quality)
                .arg(r.opus.optimization)
                .arg(r.opus.maxBandwidth),
            QStringLiteral("vorbis=%1,%2,%3,%4,%5,%6")
                .arg(r.vorbis.bitRate)
                .arg(r.vorbis.sampleRate)
                .arg(r.vorbis.encodingMode)
                .arg(number(r.vorbis.vbrQuality))
                .arg(r.vorbis.abrMinBitrate)
                .arg(r.vorbis.abrMaxBitrate),
            QStringLiteral("flac=%1,%2").arg(r.flac.bitDepth).arg(r.flac.sampleRate),
            QStringLiteral("wav=%1").arg(r.wav.bitDepth)};
}

// Makes a record that differs from a default one in its name and codec alone. The ampersand in the
// name lets the tests see whether the group box title escapes it.
Record recordOf(EncoderCodec codec)
{
    Record record;
    record.name = QStringLiteral("Trial & error");
    record.codec = static_cast<int>(codec);
    return record;
}

// A real click on a codec button; the window is shown first, so the button has its size.
void clickCodecButton(EncoderWindow& window, const char* name)
{
    if (!window.isVisible()) {
        window.show();
        // A failed check returns from this helper, not from the calling test. The failure is
        // recorded all the same, but the caller's next lines still run.
        QVERIFY(QTest::qWaitForWindowExposed(&window));
    }
    // A mouse click takes the path of a user's action and emits clicked(), which setChecked()
    // would not do.
    QTest::mouseClick(child<QRadioButton>(window, name), Qt::LeftButton);
}

// Clicks a check box where a user would: on its indicator.
void clickCheckBox(QCheckBox* checkBox)
{
    // The style decides where the indicator lies, so its rectangle is asked for instead of
    // assumed. The centre of the widget would not do: in a check box stretched wider than its text
    // it can lie outside the part that reacts to clicks.
    QStyleOptionButton option;
    option.initFrom(checkBox);
    const QRect indicator = checkBox->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, checkBox);
    QTest::mouseClick(checkBox, Qt::LeftButton, {}, indicator.center());
}

// The child's side: the AAC library is unbound (RAVIX_AAC_LIBRARY=none), so the AAC trial
// encoders have no codec.
int runWithoutAacChild()
{
    // On failure the child ends without printing an event. The parent does not look at the exit
    // code; it notices the missing "combos" event and fails with the child's output.
    if (store()->init(QString()) != SettingsManager::Success) {
        return 1;
    }
    store()->setDefaultSettings();
    // Must exist before the first box can open, since a box nobody answers would hold the child
    // until the parent's timeout.
    RavixTest::DialogAnswerer answerer;
    EncoderWindow window;
    EncoderWindowProbe probe(window);
    QJsonObject counts;
    for (const char* name : kRateCombos) {
        counts.insert(QLatin1String(name), int(window.findChild<QComboBox*>(QLatin1String(name))->count()));
    }
    // A stored AAC encoder keeps its rates, and its bandwidth is checked against them.
    Record aac = recordOf(EncoderCodec::AAC);
    // Half of 44100 Hz is 22050 Hz, the highest bandwidth the check accepts here. With the rate
    // combos empty, the check has to take the sample rate from the record, and 22051 must still be
    // refused.
    aac.aac.bitRate = 256;
    aac.aac.sampleRate = 44100;
    aac.aac.enableManualBandwidth = true;
    aac.aac.manualBandwidth = 22050;
    probe.show(aac);
    const bool halfPasses = probe.validateCodecWidgets();
    window.findChild<QSpinBox*>(QStringLiteral("aacManualBandwidthSpinBox"))->setValue(22051);
    const bool aboveHalfPasses = probe.validateCodecWidgets();
    // Reads the page back into the record. The rate combos have no items here, so 256 kbps and
    // 44100 Hz have to survive although no widget can supply them.
    const Record stored = probe.stored();
    // The refused 22051 has already opened a box. Remembering the count lets mid() below pick out
    // the boxes of the button click, and the parent also expects this count to be exactly 1.
    const int boxesBeforeValidation = int(answerer.dialogs().size());
    // Back to an accepted bandwidth; otherwise the click would stop at the value check and not
    // reach the encoder setup whose error is wanted.
    window.findChild<QSpinBox*>(QStringLiteral("aacManualBandwidthSpinBox"))->setValue(22050);
    {
        RavixTest::LogCapture log;
        // click() runs the connected slots before it returns, so the box has been answered and the
        // log line written by the next statement.
        window.findChild<QPushButton*>(QStringLiteral("validateSettingsButton"))->click();
        const QList<RavixTest::DialogAnswerer::Dialog> boxes = answerer.dialogs().mid(boxesBeforeValidation);
        // The value(0) calls yield an empty Dialog when no box came, so the child reports a count
        // of 0 instead of crashing. The log is searched inside this block because the capture ends
        // with it. The logged message must end in a colon followed by the box's headline, so it
        // carries a prefix that the box text lacks.
        RavixTest::printEvent(QStringLiteral("validation"),
                              {{QStringLiteral("boxes"), int(boxes.size())},
                               {QStringLiteral("title"), boxes.value(0).title},
                               {QStringLiteral("text"), boxes.value(0).text},
                               {QStringLiteral("critical"), boxes.value(0).icon == QMessageBox::Critical},
                               {QStringLiteral("logged"),
                                log.contains(QtCriticalMsg, window.getLastErrorMessage()) &&
                                    window.getLastErrorMessage().endsWith(
                                        QStringLiteral(": Error while setting up AAC encoder"))}});
    }
    // Carries the results of the steps before the click. The parent looks events up by name, so it
    // does not matter that this one is printed second.
    RavixTest::printEvent(QStringLiteral("combos"),
                          {{QStringLiteral("counts"), counts},
                           {QStringLiteral("bitRate"), stored.aac.bitRate},
                           {QStringLiteral("sampleRate"), stored.aac.sampleRate},
                           {QStringLiteral("halfPasses"), halfPasses},
                           {QStringLiteral("aboveHalfPasses"), aboveHalfPasses},
                           {QStringLiteral("boxes"), boxesBeforeValidation}});
    return 0;
}

} // namespace

// QtTest runs the private slots in declaration order and calls init() before each of them, and
// again before each data row. A slot ending in _data fills the table for the test of the same
// name.
class EncoderWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void formMatchesTheWidgetTable();
    void fixedListsAndInitialIndexes_data();
    void fixedListsAndInitialIndexes();
    void returnKeyClicksNoButton();
    void constructionShowsTheFirstStoredEncoderQuietly();
    void constructionOnAnEmptyListKeepsTheForm();
    void anyNameBecomesAListItemUnchanged();
    void rateCombosComeFromTheCodecs();
    void withoutTheAacLibraryOnlyTheAacCombosAreEmpty();
    void recordsComeBackAsTheyWereStored_data();
    void recordsComeBackAsTheyWereStored();
    void missingValuesFallBack_data();
    void missingValuesFallBack();
    void illegalCodecIsRecordedAndChangesNothing();
    void codecButtonsShowPagesAndStoringTakesTheCodec();
    void switchingCodecKeepsTheFormerBlock();
    void filterCheckBoxesEnableTheirLineEdits();
    void manualBandwidthAsksOnceWhenCheckedByHand();
    void vorbisModeEnablesItsInputs_data();
    void vorbisModeEnablesItsInputs();
    void validationRefusesUnusableValues_data();
    void validationRefusesUnusableValues();
    void validationLooksAtTheVisiblePageOnly();
    void closeKeyClosesTheDialog();
    void validationReport_data();
    void validationReport();
    void validationLogsTheChannelCount_data();
    void validationLogsTheChannelCount();
    void validationStopsAtAnInvalidFilter();
    void validationShowsTheCodecsInitFailure();
    void validationChangesNothing();

private:
    // Snapshot of the default encoders, taken once. init() copies it back into the store, and
    // tests use it as the reference for names, counts and unchanged records.
    QList<Record> m_defaultEncoders;
};

// Starts from default settings, so the tests can rely on the list's content: its first entry is an
// MP3 encoder at 128 kbps and 48000 Hz, which several tests use without showing a record of their
// own.
void EncoderWindowTest::initTestCase()
{
    QCOMPARE(store()->init(QString()), SettingsManager::Success);
    store()->setDefaultSettings();
    m_defaultEncoders = store()->encoders;
    QCOMPARE(m_defaultEncoders.size(), 6);
}

// Runs before each test and each data row. The warning pattern is registered here because it holds
// for the current test function only.
void EncoderWindowTest::init()
{
    // A slot name that does not match its signal in Qt 6.4 would never run.
    QTest::failOnWarning(QRegularExpression(QLatin1String(kNoMatchingSignal)));
    // Undoes what an earlier test did to the encoder list. The audio settings are not restored
    // here, so a test that changes them has to reset them itself.
    store()->encoders = m_defaultEncoders;
}

void EncoderWindowTest::formMatchesTheWidgetTable()
{
    // With a stored encoder the constructor would show that record, and the group box title would
    // be its name instead of "Encoder Settings". An empty list leaves the form's own texts and
    // values in place.
    store()->encoders.clear();
    EncoderWindow window;
    QCOMPARE(window.objectName(), QStringLiteral("EncoderWindow"));
    QCOMPARE(window.windowTitle(), QStringLiteral("RAVIX Encoder Manager"));
    QCOMPARE(window.size(), QSize(788, 755));
    QVERIFY(window.isModal());
    QVERIFY(!window.isSizeGripEnabled());

    // One row for each property to check. Values are compared as strings read through the
    // meta-object system; a property that does not exist reads as an empty string, so a row
    // expecting "" also matches a misspelt property name.
    const struct {
        const char* name;
        const char* property;
        QString value;
    } rows[] = {
        {"groupBox_4", "title", "Encoder List"},
        {"encoderSettingsGroupBox", "title", "Encoder Settings"},
        {"groupBox_5", "title", "Codec"},
        {"groupBox_6", "title", "Codec settings"},
        {"groupBox_8", "title", ""},
        {"groupBox", "title", "VBR"},
        {"groupBox_2", "title", "Lowpass (kHz)"},
        {"groupBox_3", "title", "Highpass (kHz)"},
        {"sortAZButton", "toolTip", "Sort by name (A-Z)"},
        {"sortAZButton", "accessibleName", "Click to sort encoders by name (A-Z)"},
        {"sortZAButton", "toolTip", "Sort by name (Z-A)"},
        {"sortZAButton", "accessibleName", "Click to sort encoders by name (Z-A)"},
        {"encoderListWidget", "accessibleName", "Select encoder to edit"},
        {"addEncoderButton", "text", "+"},
        {"addEncoderButton", "toolTip", "Add new encoder"},
        {"duplicateEncoderButton", "text", ""},
        {"duplicateEncoderButton", "accessibleName", "Click to duplicate the selected encoder"},
        {"deleteEncoderButton", "text", "-"},
        {"deleteEncoderButton", "toolTip", "Delete selected encoder"},
        {"restoreDefaultEncodersButton", "text", "Restore Defaults"},
        {"mp3RadioButton", "text", "MP3"},
        {"mp3RadioButton", "accessibleName", "Select MP3 codec"},
        {"aacRadioButton", "accessibleName", "Select AAC codec"},
        {"opusRadioButton", "accessibleName", "Select Opus codec"},
        {"vorbisRadioButton", "accessibleName", "Select Vorbis codec"},
        {"flacRadioButton", "accessibleName", "Select FLAC codec"},
        {"wavRadioButton", "text", "WAV"},
        {"wavRadioButton", "accessibleName", "Select WAV codec"},
        {"encoderTypeStackedWidget", "accessibleName", "Select encoder type"},
        {"validateSettingsButton", "text", "Validate Settings"},
        {"validateSettingsButton", "accessibleName", "Click to validate current encoder settings"},
        {"label", "text", "Bit Rate"},
        {"label_2", "text", "Encoding Sample Rate"},
        {"label_7", "text", "Min . Bit Rate"},
        {"label_8", "text", "Max . Bit Rate"},
        {"mp3ForceMinBitRateCheckBox", "text", "Force"},
        {"mp3ForceMinBitRateCheckBox", "toolTip", "Strictly enforce minimum bit rate (-F option of the lame encoder)"},
        {"mp3LowPassFrequencyCheckBox", "accessibleName", "Select to activate low pass frequency"},
        {"mp3HighPassWidthLineEdit", "accessibleName", "Enter high pass width"},
        {"aacEnableManualBandwidthCheckbox", "text", "Manual Bandwidth"},
        {"label_24", "text", "Max. Bandwidth"},
        {"vorbisVBRQualityComboBox", "accessibleName", "Select VBR quality (1.0 best to 0.0 worst)"},
        {"vorbisABRMinBitRateLabel", "text", "ABR Min. Bit Rate"},
        {"label_27", "text", "Note: WAV encoders are only available for recording."},
        {"cancelButton", "text", "Cancel"},
        {"saveButton", "text", "Save && Close"},
    };
    for (const auto& row : rows) {
        // A missing object ends the test with its name in the message, before the pointer is used.
        QObject* object = window.findChild<QObject*>(QLatin1String(row.name));
        QVERIFY2(object, row.name);
        QCOMPARE(object->property(row.property).toString(), row.value);
    }
    QCOMPARE(child<QGroupBox>(window, "groupBox_4")->alignment(), Qt::AlignCenter);
    QCOMPARE(child<QGroupBox>(window, "encoderSettingsGroupBox")->alignment(), Qt::AlignCenter);
    QVERIFY(!child<QPushButton>(window, "sortAZButton")->icon().isNull());
    QVERIFY(!child<QPushButton>(window, "sortZAButton")->icon().isNull());
    QVERIFY(!child<QPushButton>(window, "duplicateEncoderButton")->icon().isNull());
    QCOMPARE(child<QListWidget>(window, "encoderListWidget")->dragDropMode(), QAbstractItemView::InternalMove);
    QCOMPARE(child<QListWidget>(window, "encoderListWidget")->lineWidth(), 5);
    QCOMPARE(child<QPushButton>(window, "deleteEncoderButton")->focusPolicy(), Qt::NoFocus);
    QCOMPARE(child<QPushButton>(window, "addEncoderButton")->focusPolicy(), Qt::TabFocus);
    QCOMPARE(child<QPushButton>(window, "duplicateEncoderButton")->maximumWidth(), 45);

    auto* group = window.findChild<QButtonGroup*>(QStringLiteral("codecRadioButtonGroup"));
    QVERIFY(group);
    QCOMPARE(group->parent(), &window);
    // The position in both arrays is the button's id in the group and the page's index in the
    // stack, so a codec's button and page share one number: Opus is 2 in both. Inserting a page or
    // a button in one place alone would break that pairing.
    const char* const radios[] = {"mp3RadioButton",    "aacRadioButton",  "opusRadioButton",
                                  "vorbisRadioButton", "flacRadioButton", "wavRadioButton"};
    const char* const pages[] = {"encoderTypeStackedWidgetMP3",    "encoderTypeStackedWidgetAAC",
                                 "encoderTypeStackedWidgetOpus",   "encoderTypeStackedWidgetVorbis",
                                 "encoderTypeStackedWidgetFLAC",   "encoderTypeStackedWidgetWAV"};
    auto* stack = child<QStackedWidget>(window, "encoderTypeStackedWidget");
    for (int id = 0; id < 6; ++id) {
        QCOMPARE(group->id(child<QRadioButton>(window, radios[id])), id);
        QCOMPARE(stack->widget(id)->objectName(), QLatin1String(pages[id]));
    }
    QCOMPARE(group->checkedId(), 0);
    QCOMPARE(stack->currentIndex(), 0);

    // QSpinBox clamps setValue() to its range, so bandwidths set by other tests, such as 22051 or
    // 24001, reach the validation only because they lie between 1000 and 48000.
    auto* bandwidth = child<QSpinBox>(window, "aacManualBandwidthSpinBox");
    QCOMPARE(bandwidth->minimum(), 1000);
    QCOMPARE(bandwidth->maximum(), 48000);
    QCOMPARE(bandwidth->suffix(), QStringLiteral(" Hz"));
    QCOMPARE(bandwidth->value(), 20000);
    QVERIFY(!bandwidth->isEnabled());
    for (const char* name : {"mp3LowPassFrequencyLineEdit", "mp3LowPassWidthLineEdit", "mp3HighPassFrequencyLineEdit",
                             "mp3HighPassWidthLineEdit"}) {
        QVERIFY2(!child<QLineEdit>(window, name)->isEnabled(), name);
    }
    QVERIFY(window.findChild<QComboBox*>(QStringLiteral("wavSampleRateComboBox")) == nullptr);
    // In a QDialog push buttons are auto-default unless told otherwise, and Return would then
    // click one of them. A button added to the form needs the property switched off too.
    for (QPushButton* button : window.findChildren<QPushButton*>()) {
        QVERIFY2(!button->autoDefault(), qPrintable(button->objectName()));
    }
}

// Expected content of the combos with fixed items. An entry of someItems such as "3:3 (default)"
// means that item 3 reads "3 (default)". The initial index is that of a window without encoders,
// so it is the form's default and not a record's value.
void EncoderWindowTest::fixedListsAndInitialIndexes_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("count");
    QTest::addColumn<QStringList>("someItems"); // index:text pairs
    QTest::addColumn<int>("initialIndex");

    QTest::newRow("MP3 mode") << "mp3EncodingModeComboBox" << 3 << QStringList{"0:CBR (default)", "2:ABR"} << 0;
    QTest::newRow("MP3 quality") << "mp3QualityComboBox" << 10
                                 << QStringList{"0:0 (best)", "3:3 (default)", "9:9 (worst)"} << 3;
    QTest::newRow("MP3 stereo") << "mp3StereoModeComboBox" << 3 << QStringList{"0:Auto (default)", "2:Joint Stereo"}
                                << 0;
    QTest::newRow("MP3 VBR quality") << "mp3VBRQualityComboBox" << 10 << QStringList{"4:4 (default)", "9:9 (worst)"}
                                     << 4;
    // The item index is not the bit rate: index 3 is 32 kbps and index 4 is 40 kbps. Records hold
    // the rate itself, so showing and storing have to translate between the two.
    QTest::newRow("MP3 VBR min") << "mp3VBRMinBitRateComboBox" << 17
                                 << QStringList{"0:8 kbps", "3:32 kbps (default)", "4:40 kbps", "16:320 kbps"} << 3;
    QTest::newRow("MP3 VBR max") << "mp3VBRMaxBitRateComboBox" << 17
                                 << QStringList{"3:32 kbps", "6:56 kbps", "16:320 kbps (default)"} << 16;
    QTest::newRow("AAC mode") << "aacEncodingModeComboBox" << 2 << QStringList{"0:CBR (default)", "1:VBR"} << 0;
    // "On" comes first, so the index is the reverse of the stored flag: afterburner = false is
    // shown as index 1.
    QTest::newRow("AAC afterburner") << "aacAfterburnerComboBox" << 2 << QStringList{"0:On (default)", "1:Off"} << 0;
    QTest::newRow("AAC profile") << "aacProfileComboBox" << 4
                                 << QStringList{"0:Auto (default)", "2:HE-AACv1 (AAC+)", "3:HE-AACv2 (eAAC+)"} << 0;
    QTest::newRow("Opus mode") << "opusEncodingModeComboBox" << 2 << QStringList{"0:CBR", "1:VBR (default)"} << 1;
    QTest::newRow("Opus quality") << "opusQualityComboBox" << 11 << QStringList{"0:0 (worst)", "10:10 (best, default)"}
                                  << 10;
    QTest::newRow("Opus optimized") << "opusOptimizedComboBox" << 2 << QStringList{"0:Music (default)", "1:Speech"}
                                    << 0;
    QTest::newRow("Opus bandwidth") << "opusMaxBandwidthComboBox" << 5
                                    << QStringList{"0:4 kHz (worst)", "4:20 kHz (best, default)"} << 4;
    QTest::newRow("Vorbis mode") << "vorbisEncodingModeComboBox" << 3 << QStringList{"1:VBR (default)", "2:ABR"} << 1;
    // Index and quality run in opposite directions: index 0 is 1.0, index 1 is 0.9 and index 10 is
    // 0.0. Index i therefore stands for (10 - i) / 10.
    QTest::newRow("Vorbis quality") << "vorbisVBRQualityComboBox" << 11
                                    << QStringList{"0:1.0 (best, default)", "1:0.9", "10:0.0 (worst)"} << 0;
    // Index 0 is "Auto", which a record stores as 0. The list has no step between 32 and 48 kbps,
    // which the fallback test uses with its value 40.
    QTest::newRow("Vorbis ABR min") << "vorbisABRMinBitRateComboBox" << 17
                                    << QStringList{"0:Auto (default)", "4:32 kbps", "5:48 kbps", "16:500 kbps"} << 0;
    QTest::newRow("Vorbis ABR max") << "vorbisABRMaxBitRateComboBox" << 17
                                    << QStringList{"0:Auto (default)", "15:320 kbps", "16:500 kbps"} << 0;
    QTest::newRow("FLAC depth") << "flacBitDepthComboBox" << 2 << QStringList{"0:16 bit (default)", "1:24 bit"} << 0;
    QTest::newRow("WAV depth") << "wavBitDepthComboBox" << 3 << QStringList{"0:16 bit (default)", "2:32 bit"} << 0;
}

void EncoderWindowTest::fixedListsAndInitialIndexes()
{
    QFETCH(QString, name);
    QFETCH(int, count);
    QFETCH(QStringList, someItems);
    QFETCH(int, initialIndex);
    // Keeps the constructor from showing a record, which would move the combos away from their
    // initial indexes.
    store()->encoders.clear();
    EncoderWindow window;
    QComboBox* box = combo(window, qPrintable(name));
    QCOMPARE(box->count(), count);
    for (const QString& item : someItems) {
        // Splits at the first colon only: section 0 is the index, and everything from section 1 on
        // is the text. "0:1.0 (best, default)" gives index 0 and "1.0 (best, default)".
        QCOMPARE(box->itemText(item.section(QLatin1Char(':'), 0, 0).toInt()), item.section(QLatin1Char(':'), 1));
    }
    for (int index = 0; index < box->count(); ++index) {
        // The fixed items carry no user data, so an item is identified by its index or its text
        // alone.
        QVERIFY(!box->itemData(index).isValid());
    }
    QCOMPARE(box->currentIndex(), initialIndex);
}

// Presses Return once in the list and once on the save button, and expects neither a click on any
// push button nor the end of the dialog. A key the focused widget ignores travels up to the
// dialog, which is where a default button would be clicked.
void EncoderWindowTest::returnKeyClicksNoButton()
{
    EncoderWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // QSignalSpy cannot be copied, so the list holds pointers and the spies are deleted once they
    // have been read.
    QList<QSignalSpy*> spies;
    for (QPushButton* button : window.findChildren<QPushButton*>()) {
        spies.append(new QSignalSpy(button, &QAbstractButton::clicked));
    }
    QSignalSpy finished(&window, &QDialog::finished);
    // The casts give both elements the same type, without which the braced list could not be
    // deduced for the loop.
    for (QWidget* focus : {static_cast<QWidget*>(child<QListWidget>(window, "encoderListWidget")),
                           static_cast<QWidget*>(child<QPushButton>(window, "saveButton"))}) {
        focus->setFocus();
        QTest::keyClick(focus, Qt::Key_Return);
    }
    for (QSignalSpy* spy : spies) {
        QCOMPARE(spy->size(), 0);
    }
    qDeleteAll(spies);
    QCOMPARE(finished.size(), 0);
    QVERIFY(window.isVisible());
}

void EncoderWindowTest::constructionShowsTheFirstStoredEncoderQuietly()
{
    // The capture has to start before the window is built, because the messages in question come
    // from the constructor.
    RavixTest::LogCapture log;
    EncoderWindow window;
    QVERIFY(!log.anyContains(QLatin1String(kNoMatchingSignal)));
    // The trial encoders' own lines aside, the dialog says nothing.
    const QRegularExpression encoderLine(QStringLiteral(
        "^(Encoder constructor called|[A-Za-z0-9]+Encoder destructor|Setting AAC bandwidth to auto|Loaded AAC library .*)$"));
    // The pattern is anchored at both ends, so a message passes only if the whole line is one of
    // the listed encoder lines. Any further text the constructor logs fails the test and is
    // printed.
    for (const QString& message : log.messages()) {
        QVERIFY2(encoderLine.match(message).hasMatch(), qPrintable(message));
    }
    QCOMPARE(window.getLastErrorCode(), 0);

    auto* list = child<QListWidget>(window, "encoderListWidget");
    QCOMPARE(list->count(), m_defaultEncoders.size());
    for (int row = 0; row < list->count(); ++row) {
        QCOMPARE(list->item(row)->text(), m_defaultEncoders.at(row).name);
        // The items are editable, so an encoder can be renamed in the list itself.
        QVERIFY(list->item(row)->flags() & Qt::ItemIsEditable);
    }
    QCOMPARE(list->currentRow(), 0);
    // The window keeps its own row number beside the list widget's current row, and both have to
    // point at the first encoder.
    QCOMPARE(EncoderWindowProbe(window).currentRow(), 0);
    QCOMPARE(child<QGroupBox>(window, "encoderSettingsGroupBox")->title(), QStringLiteral("MP3 Encoder (default)"));
    QCOMPARE(child<QStackedWidget>(window, "encoderTypeStackedWidget")->currentIndex(), 0);
    QCOMPARE(combo(window, "mp3BitRateComboBox")->currentText(), QStringLiteral("128 kbps"));
    QCOMPARE(combo(window, "mp3SampleRateComboBox")->currentText(), QStringLiteral("48000 Hz"));
    QCOMPARE(EncoderWindowProbe(window).encoders().size(), m_defaultEncoders.size());
}

void EncoderWindowTest::constructionOnAnEmptyListKeepsTheForm()
{
    store()->encoders.clear();
    EncoderWindow window;
    auto* list = child<QListWidget>(window, "encoderListWidget");
    QCOMPARE(list->count(), 0);
    QCOMPARE(list->currentRow(), -1);
    // The two row numbers differ on an empty list: the widget has no current row (-1), while the
    // window's own number stays 0. Code that indexes the encoders with it needs a bounds check, as
    // the probe does with value().
    QCOMPARE(EncoderWindowProbe(window).currentRow(), 0);
    QCOMPARE(child<QStackedWidget>(window, "encoderTypeStackedWidget")->currentIndex(), 0);
    QVERIFY(child<QRadioButton>(window, "mp3RadioButton")->isChecked());
    QCOMPARE(child<QGroupBox>(window, "encoderSettingsGroupBox")->title(), QStringLiteral("Encoder Settings"));
    // With no encoder to show, the codec-fed combos have no items at all, so their current index
    // is -1 and their text is empty.
    for (const char* name : kRateCombos) {
        QVERIFY2(combo(window, name)->count() == 0, name);
    }
}

void EncoderWindowTest::anyNameBecomesAListItemUnchanged()
{
    // Each name would be altered by a different kind of handling: an empty one by a placeholder,
    // markup by rich text, an ampersand by mnemonics, outer blanks by trimming, 3000 characters by
    // shortening.
    const QStringList names = {QString(), QStringLiteral("<b>bold</b>"), QStringLiteral("R&B"),
                               QStringLiteral(" padded "), QString(3000, QLatin1Char('x'))};
    store()->encoders.clear();
    for (const QString& name : names) {
        Record record;
        record.name = name;
        store()->encoders.append(record);
    }
    EncoderWindow window;
    auto* list = child<QListWidget>(window, "encoderListWidget");
    QCOMPARE(list->count(), names.size());
    for (int row = 0; row < names.size(); ++row) {
        QCOMPARE(list->item(row)->text(), names.at(row));
    }
    // The first row, the empty name, is shown as it is.
    QCOMPARE(child<QGroupBox>(window, "encoderSettingsGroupBox")->title(), QString());
}

void EncoderWindowTest::rateCombosComeFromTheCodecs()
{
    EncoderWindow window;
    // The fixed counts back up the comparison with the encoder's own lists: if a codec lost a
    // rate, window and encoder would still agree, but the count would not. A null bit rate name
    // marks FLAC, whose page has no such combo.
    const struct {
        EncoderCodec codec;
        const char* bitRates;
        const char* sampleRates;
        int bitRateCount;
        int sampleRateCount;
    } codecs[] = {
        {EncoderCodec::MP3, "mp3BitRateComboBox", "mp3SampleRateComboBox", 17, 9},
        {EncoderCodec::AAC, "aacBitRateComboBox", "aacSampleRateComboBox", 20, 12},
        {EncoderCodec::Opus, "opusBitRateComboBox", "opusSampleRateComboBox", 20, 1},
        {EncoderCodec::Vorbis, "vorbisBitRateComboBox", "vorbisSampleRateComboBox", 20, 12},
        {EncoderCodec::FLAC, nullptr, "flacSampleRateComboBox", 0, 8},
    };
    for (const auto& codec : codecs) {
        Encoder encoder(codec.codec);
        QCOMPARE(encoder.init(), Encoder::ErrorCode::NoError);
        if (codec.bitRates != nullptr) {
            QComboBox* bitRates = combo(window, codec.bitRates);
            QCOMPARE(items(bitRates), rateTexts(encoder.getSupportedBitRates(), QStringLiteral(" kbps")));
            QCOMPARE(bitRates->count(), codec.bitRateCount);
            // After filling, 128 kbps and 48000 Hz are selected; the same two values replace a
            // stored rate that a combo does not offer.
            QCOMPARE(bitRates->currentText(), QStringLiteral("128 kbps"));
        }
        QComboBox* sampleRates = combo(window, codec.sampleRates);
        QCOMPARE(items(sampleRates), rateTexts(encoder.getSupportedSampleRates(), QStringLiteral(" Hz")));
        QCOMPARE(sampleRates->count(), codec.sampleRateCount);
        QCOMPARE(sampleRates->currentText(), QStringLiteral("48000 Hz"));
    }
    // Spot checks at the ends of the lists: index 8 is the last of 9 MP3 sample rates, and index
    // 19 the last of 20 bit rates for Opus and Vorbis.
    QCOMPARE(combo(window, "mp3BitRateComboBox")->itemText(0), QStringLiteral("8 kbps"));
    QCOMPARE(combo(window, "mp3SampleRateComboBox")->itemText(8), QStringLiteral("48000 Hz"));
    QCOMPARE(combo(window, "opusBitRateComboBox")->itemText(19), QStringLiteral("510 kbps"));
    QCOMPARE(combo(window, "vorbisBitRateComboBox")->itemText(19), QStringLiteral("500 kbps"));
    const QWidget* wavPage = child(window, "encoderTypeStackedWidgetWAV");
    // The one combo on the WAV page is the bit depth, so the page offers no rate to choose.
    QVERIFY(wavPage->findChildren<QComboBox*>().size() == 1);
}

void EncoderWindowTest::withoutTheAacLibraryOnlyTheAacCombosAreEmpty()
{
    // The library binding lasts for the process: a child of its own runs without it.
    QProcess process;
    // setProcessEnvironment() replaces the child's whole environment, so the current one is taken
    // as the base. Without it the child would lose variables that it may need to find its
    // libraries and platform plugin.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QLatin1String(AACEncoder::kLibraryVariable), QStringLiteral("none"));
    process.setProcessEnvironment(environment);
    // Starts this same executable. Its main() recognises the single argument and runs the child
    // function instead of the tests.
    process.start(QCoreApplication::applicationFilePath(), {QLatin1String(kNoLibraryChildArgument)});
    QVERIFY(process.waitForFinished(kChildTimeoutMs));
    const QByteArray output = process.readAllStandardOutput();
    // If the child broke off early there is no such event, and the check below fails with the last
    // 3000 characters of what the child printed.
    const QJsonObject event = RavixTest::findEvent(RavixTest::parseEvents(output), QStringLiteral("combos"));
    QVERIFY2(!event.isEmpty(), qPrintable(QString::fromUtf8(output + process.readAllStandardError()).right(3000)));

    // This window runs in the parent process and supplies the reference counts for the combos of
    // the other codecs.
    EncoderWindow window;
    const QJsonObject counts = event.value(QStringLiteral("counts")).toObject();
    for (const char* name : kRateCombos) {
        const bool isAac = QByteArray(name).startsWith("aac");
        // A name missing from the child's report reads as -1, which equals neither 0 nor a real
        // count. A combo that was not reported is thus not mistaken for an empty one.
        QCOMPARE(counts.value(QLatin1String(name)).toInt(-1), isAac ? 0 : int(combo(window, name)->count()));
    }
    // Regression: an AAC encoder stored without the library had its rates written as 0.
    QCOMPARE(event.value(QStringLiteral("bitRate")).toInt(), 256);
    QCOMPARE(event.value(QStringLiteral("sampleRate")).toInt(), 44100);
    QVERIFY(event.value(QStringLiteral("halfPasses")).toBool());
    QVERIFY(!event.value(QStringLiteral("aboveHalfPasses")).toBool());
    // The single box belongs to 22051 Hz; the accepted 22050 Hz opened none.
    QCOMPARE(event.value(QStringLiteral("boxes")).toInt(), 1);

    // Regression: without the library, validating the AAC page showed nothing at all.
    const QJsonObject validation =
        RavixTest::findEvent(RavixTest::parseEvents(output), QStringLiteral("validation"));
    QCOMPARE(validation.value(QStringLiteral("boxes")).toInt(), 1);
    QCOMPARE(validation.value(QStringLiteral("title")).toString(), QStringLiteral("Error"));
    QCOMPARE(validation.value(QStringLiteral("text")).toString(),
             QStringLiteral("Error while setting up AAC encoder\n\nEncoder was not created"));
    QVERIFY(validation.value(QStringLiteral("critical")).toBool());
    QVERIFY(validation.value(QStringLiteral("logged")).toBool());
}

// The values are ones their pages can show, since a rate missing from its combo would be replaced
// on the way. They are picked away from the initial settings, so a field that is not carried
// through shows up.
void EncoderWindowTest::recordsComeBackAsTheyWereStored_data()
{
    QTest::addColumn<Record>("record");

    Record mp3 = recordOf(EncoderCodec::MP3);
    // The braces fill the block in its declaration order. Inserting or moving a field there
    // silently shifts these values, so the initialisers in this function have to change along with
    // it.
    mp3.mp3 = {320, 44100, 1, 7, 2, 9, 64, 256, true, true, 15.5, true, 2.25, true, 0.125, true, 12.3457};
    QTest::newRow("MP3") << mp3;
    Record aac = recordOf(EncoderCodec::AAC);
    aac.aac = {96, 44100, 1, 2, 15000, true, false};
    QTest::newRow("AAC") << aac;
    Record opus = recordOf(EncoderCodec::Opus);
    opus.opus = {510, 48000, 0, 3, 1, 2};
    QTest::newRow("Opus") << opus;
    Record vorbis = recordOf(EncoderCodec::Vorbis);
    // fields() prints the quality with 17 digits, so the page has to return exactly the float 0.3f
    // and not a neighbouring value.
    vorbis.vorbis = {500, 96000, 2, 0.3f, 48, 320};
    QTest::newRow("Vorbis") << vorbis;
    Record flac = recordOf(EncoderCodec::FLAC);
    // The bit depth is the index of the combo item, not a number of bits: 1 is "24 bit" here, and
    // for WAV below 2 is "32 bit".
    flac.flac = {1, 96000};
    QTest::newRow("FLAC") << flac;
    Record wav = recordOf(EncoderCodec::WAV);
    wav.wav = {2};
    QTest::newRow("WAV") << wav;
}

void EncoderWindowTest::recordsComeBackAsTheyWereStored()
{
    QFETCH(Record, record);
    EncoderWindow window;
    EncoderWindowProbe probe(window);
    probe.show(record);
    // A group box takes a single ampersand as a mnemonic marker, so the title doubles it. The
    // comparison below shows that the record's name keeps the single one.
    QCOMPARE(child<QGroupBox>(window, "encoderSettingsGroupBox")->title(), QStringLiteral("Trial && error"));
    // Compares the whole record, including the blocks of the codecs that are not on show, so
    // damage to another codec's settings is found as well.
    QCOMPARE(fields(probe.stored()), fields(record));
    QCOMPARE(window.getLastErrorCode(), 0);
}

void EncoderWindowTest::missingValuesFallBack_data()
{
    QTest::addColumn<Record>("record");
    QTest::addColumn<QString>("comboName");
    QTest::addColumn<QString>("shownText");
    QTest::addColumn<int>("shownIndex"); // -1: not compared
    QTest::addColumn<QString>("storedField"); // the expected line of fields()

    // Adds a row and derives the expected record from the given one: the callback changes the
    // fields that storing should alter, and the others must come back as they were. An empty
    // callback means that nothing changes. The record is taken by value, so r can be reused for
    // the next row.
    const auto add = [](const char* row, Record record, const char* comboName, const char* text, int index,
                        const std::function<void(Record&)>& expectStored) {
        Record expected = record;
        expectStored(expected);
        QTest::newRow(row) << record << comboName << text << index << fields(expected).join(QLatin1Char('\n'));
    };
    Record r = recordOf(EncoderCodec::MP3);
    // The MP3 list ends at 320 kbps. A rate it lacks is shown as 128 kbps, and storing the page
    // then writes 128 into the record.
    r.mp3.bitRate = 384;
    add("MP3 bit rate 384", r, "mp3BitRateComboBox", "128 kbps", -1, [](Record& e) { e.mp3.bitRate = 128; });
    r = recordOf(EncoderCodec::MP3);
    // Here the item text has a suffix, so 320 must be found in "320 kbps (default)", while 256 in
    // the next row matches the plain "256 kbps".
    r.mp3.vbrMaxBitRate = 320;
    add("MP3 VBR max 320", r, "mp3VBRMaxBitRateComboBox", "320 kbps (default)", 16, [](Record&) {});
    r.mp3.vbrMaxBitRate = 256;
    add("MP3 VBR max 256", r, "mp3VBRMaxBitRateComboBox", "256 kbps", 15, [](Record&) {});
    r = recordOf(EncoderCodec::MP3);
    r.mp3.vbrMinBitRate = 32;
    add("MP3 VBR min 32", r, "mp3VBRMinBitRateComboBox", "32 kbps (default)", 3, [](Record&) {});
    r = recordOf(EncoderCodec::MP3);
    // The list runs from 0 to 9. Unlike a rate, an index outside its list gets no replacement: the
    // combo is left without a selection, shows an empty text, and storing writes -1.
    r.mp3.quality = 12;
    add("MP3 quality outside its list", r, "mp3QualityComboBox", "", -1, [](Record& e) { e.mp3.quality = -1; });
    r = recordOf(EncoderCodec::Opus);
    r.opus.sampleRate = 44100;
    add("Opus 44100 Hz", r, "opusSampleRateComboBox", "48000 Hz", 0, [](Record& e) { e.opus.sampleRate = 48000; });
    r = recordOf(EncoderCodec::Vorbis);
    // Qualities are limited to 0.0 to 1.0 before they become an index: 1.3 ends as 1.0 at index 0,
    // and -0.5 as 0.0 at index 10.
    r.vorbis.vbrQuality = 1.3f;
    add("Vorbis quality 1.3", r, "vorbisVBRQualityComboBox", "1.0 (best, default)", 0,
        [](Record& e) { e.vorbis.vbrQuality = 1.0f; });
    r.vorbis.vbrQuality = -0.5f;
    add("Vorbis quality -0.5", r, "vorbisVBRQualityComboBox", "0.0 (worst)", 10,
        [](Record& e) { e.vorbis.vbrQuality = 0.0f; });
    // Regression: a huge or infinite quality reached a conversion outside the range of int.
    r.vorbis.vbrQuality = std::numeric_limits<float>::infinity();
    add("Vorbis quality infinite", r, "vorbisVBRQualityComboBox", "1.0 (best, default)", 0,
        [](Record& e) { e.vorbis.vbrQuality = 1.0f; });
    // A NaN is neither above nor below either limit, so ordinary comparisons do not settle it. The
    // expected outcome is the default quality, 1.0.
    r.vorbis.vbrQuality = std::numeric_limits<float>::quiet_NaN();
    add("Vorbis quality not a number", r, "vorbisVBRQualityComboBox", "1.0 (best, default)", 0,
        [](Record& e) { e.vorbis.vbrQuality = 1.0f; });
    // Finite, but ten times this value no longer fits a float and the value itself is far outside
    // int, so it must be limited before any scaling or conversion.
    r.vorbis.vbrQuality = -3.0e38f;
    add("Vorbis quality -3e38", r, "vorbisVBRQualityComboBox", "0.0 (worst)", 10,
        [](Record& e) { e.vorbis.vbrQuality = 0.0f; });
    r = recordOf(EncoderCodec::Vorbis);
    // 40 lies between the items 32 and 48 and is not rounded to either; it falls back to "Auto",
    // stored as 0.
    r.vorbis.abrMinBitrate = 40;
    add("Vorbis ABR min 40", r, "vorbisABRMinBitRateComboBox", "Auto (default)", 0,
        [](Record& e) { e.vorbis.abrMinBitrate = 0; });
    r = recordOf(EncoderCodec::Vorbis);
    r.vorbis.bitRate = 1000;
    add("Vorbis bit rate 1000", r, "vorbisBitRateComboBox", "128 kbps", -1, [](Record& e) { e.vorbis.bitRate = 128; });
    r = recordOf(EncoderCodec::AAC);
    r.aac.afterburner = false;
    add("AAC afterburner off", r, "aacAfterburnerComboBox", "Off", 1, [](Record&) {});
    r = recordOf(EncoderCodec::FLAC);
    r.flac.bitDepth = 1;
    add("FLAC 24 bit", r, "flacBitDepthComboBox", "24 bit", 1, [](Record&) {});
    // FLAC's list has no 12000 Hz. The replacement 48000 Hz sits at index 5 of 8, so the fallback
    // is found by value and is not simply the first or last item.
    r.flac.sampleRate = 12000;
    add("FLAC 12000 Hz", r, "flacSampleRateComboBox", "48000 Hz", 5, [](Record& e) { e.flac.sampleRate = 48000; });
    r = recordOf(EncoderCodec::WAV);
    r.wav.bitDepth = 2;
    add("WAV 32 bit", r, "wavBitDepthComboBox", "32 bit", 2, [](Record&) {});
}

void EncoderWindowTest::missingValuesFallBack()
{
    QFETCH(Record, record);
    QFETCH(QString, comboName);
    QFETCH(QString, shownText);
    QFETCH(int, shownIndex);
    QFETCH(QString, storedField);
    EncoderWindow window;
    EncoderWindowProbe probe(window);
    probe.show(record);
    QComboBox* box = combo(window, qPrintable(comboName));
    QCOMPARE(box->currentText(), shownText);
    if (shownIndex >= 0) {
        QCOMPARE(box->currentIndex(), shownIndex);
    }
    // stored() reads the page back first, so this checks that a replaced value reaches the record
    // as it is shown and that no other field changes.
    QCOMPARE(fields(probe.stored()).join(QLatin1Char('\n')), storedField);
}

// Shows a proper Opus record, then puts one with codec 9 into the working copy and fills the page
// directly. The title follows the new record, but the button, the page and the Opus quality stay
// at their old state. The error is logged as critical and kept as the last message, while the
// error code remains 0.
void EncoderWindowTest::illegalCodecIsRecordedAndChangesNothing()
{
    EncoderWindow window;
    EncoderWindowProbe probe(window);
    Record opus = recordOf(EncoderCodec::Opus);
    opus.opus.quality = 4;
    probe.show(opus);
    Record odd = recordOf(EncoderCodec::MP3);
    odd.name = QStringLiteral("Odd");
    odd.codec = 9;
    // Differs from the quality 4 on show, so the unchanged combo proves that none of the odd
    // record's Opus block was loaded.
    odd.opus.quality = 8;
    // Replaces the record behind the dialog's back, without the list update and row change that
    // show() would cause.
    probe.encoders()[0] = odd;
    RavixTest::LogCapture log;
    probe.setCodecWidgets();
    QCOMPARE(window.getLastErrorCode(), 0);
    QCOMPARE(window.getLastErrorMessage(), QStringLiteral("EncoderWindow::setCodecWidgets: Illegal encoder type"));
    QVERIFY(log.hasMessage(QtCriticalMsg, window.getLastErrorMessage()));
    QCOMPARE(child<QGroupBox>(window, "encoderSettingsGroupBox")->title(), QStringLiteral("Odd"));
    QVERIFY(child<QRadioButton>(window, "opusRadioButton")->isChecked());
    QCOMPARE(child<QStackedWidget>(window, "encoderTypeStackedWidget")->currentIndex(), 2);
    QCOMPARE(combo(window, "opusQualityComboBox")->currentIndex(), 4);
}

void EncoderWindowTest::codecButtonsShowPagesAndStoringTakesTheCodec()
{
    EncoderWindow window;
    EncoderWindowProbe probe(window);
    auto* stack = child<QStackedWidget>(window, "encoderTypeStackedWidget");
    const struct {
        const char* button;
        const char* page;
        EncoderCodec codec;
    } rows[] = {
        {"opusRadioButton", "encoderTypeStackedWidgetOpus", EncoderCodec::Opus},
        {"vorbisRadioButton", "encoderTypeStackedWidgetVorbis", EncoderCodec::Vorbis},
        {"wavRadioButton", "encoderTypeStackedWidgetWAV", EncoderCodec::WAV},
        {"aacRadioButton", "encoderTypeStackedWidgetAAC", EncoderCodec::AAC},
    };
    for (const auto& row : rows) {
        clickCodecButton(window, row.button);
        QCOMPARE(stack->currentWidget()->objectName(), QLatin1String(row.page));
        // Reads the page back, after which the record has to carry the codec whose button was
        // clicked.
        QCOMPARE(probe.stored().codec, static_cast<int>(row.codec));
    }
}

void EncoderWindowTest::switchingCodecKeepsTheFormerBlock()
{
    EncoderWindow window;
    EncoderWindowProbe probe(window);
    Record mp3 = recordOf(EncoderCodec::MP3);
    mp3.mp3.bitRate = 192;
    mp3.mp3.quality = 6;
    probe.show(mp3);
    // An edit that is on the page but not yet in the record. It has to outlast the change to AAC
    // and back.
    combo(window, "mp3QualityComboBox")->setCurrentIndex(8);

    // Back to MP3 before storing: still MP3, and the page as it was left.
    clickCodecButton(window, "aacRadioButton");
    clickCodecButton(window, "mp3RadioButton");
    // 192 kbps comes from the record, quality 8 from the edit; the visit to the AAC page leaves no
    // trace.
    Record expected = mp3;
    expected.mp3.quality = 8;
    QCOMPARE(fields(probe.stored()), fields(expected));

    clickCodecButton(window, "aacRadioButton");
    combo(window, "aacProfileComboBox")->setCurrentIndex(1);
    // Now stored with AAC selected. The MP3 block should still hold 192 kbps and quality 8 from
    // the first store, so the codec and the AAC profile are the only further differences.
    const Record stored = probe.stored();
    expected.codec = static_cast<int>(EncoderCodec::AAC);
    expected.aac.profile = 1;
    QCOMPARE(fields(stored), fields(expected));
}

void EncoderWindowTest::filterCheckBoxesEnableTheirLineEdits()
{
    EncoderWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const std::pair<const char*, const char*> filters[] = {
        {"mp3LowPassFrequencyCheckBox", "mp3LowPassFrequencyLineEdit"},
        {"mp3LowPassWidthCheckBox", "mp3LowPassWidthLineEdit"},
        {"mp3HighPassFrequencyCheckBox", "mp3HighPassFrequencyLineEdit"},
        {"mp3HighPassWidthCheckBox", "mp3HighPassWidthLineEdit"},
    };
    for (const auto& [checkBoxName, lineEditName] : filters) {
        auto* checkBox = child<QCheckBox>(window, checkBoxName);
        auto* lineEdit = child<QLineEdit>(window, lineEditName);
        // The text is set while the field is still disabled, which setText() allows. It must be
        // the same after the box has been checked and unchecked, so switching a filter off does
        // not lose the typed value.
        lineEdit->setText(QStringLiteral("7.5"));
        clickCheckBox(checkBox);
        QVERIFY2(checkBox->isChecked() && lineEdit->isEnabled(), checkBoxName);
        clickCheckBox(checkBox);
        QVERIFY2(!checkBox->isChecked() && !lineEdit->isEnabled(), checkBoxName);
        QCOMPARE(lineEdit->text(), QStringLiteral("7.5"));
    }
    // A stored flag enables its line edit; the next record without it disables it again.
    EncoderWindowProbe probe(window);
    Record record = recordOf(EncoderCodec::MP3);
    record.mp3.lowPassFreqActive = true;
    record.mp3.lowPassFreq = 15.5;
    probe.show(record);
    QVERIFY(child<QCheckBox>(window, "mp3LowPassFrequencyCheckBox")->isChecked());
    QVERIFY(child<QLineEdit>(window, "mp3LowPassFrequencyLineEdit")->isEnabled());
    QCOMPARE(child<QLineEdit>(window, "mp3LowPassFrequencyLineEdit")->text(), QStringLiteral("15.5"));
    // Shows a record whose filter flag is off right after one with the flag on, so a page that
    // only switches fields on would be caught.
    probe.show(recordOf(EncoderCodec::MP3));
    QVERIFY(!child<QCheckBox>(window, "mp3LowPassFrequencyCheckBox")->isChecked());
    QVERIFY(!child<QLineEdit>(window, "mp3LowPassFrequencyLineEdit")->isEnabled());
}

void EncoderWindowTest::manualBandwidthAsksOnceWhenCheckedByHand()
{
    RavixTest::DialogAnswerer answerer;
    EncoderWindow window;
    // The window under test is a modal dialog itself, so the helper has to be told not to answer
    // it like a message box.
    answerer.leaveAlone(&window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    EncoderWindowProbe probe(window);
    Record aac = recordOf(EncoderCodec::AAC);
    // Showing this record checks the box by program and enables the spin box. No message may come
    // up then, because the user has not decided anything.
    aac.aac.enableManualBandwidth = true;
    probe.show(aac);
    QVERIFY(answerer.dialogs().isEmpty());
    auto* checkBox = child<QCheckBox>(window, "aacEnableManualBandwidthCheckbox");
    auto* spinBox = child<QSpinBox>(window, "aacManualBandwidthSpinBox");
    QVERIFY(checkBox->isChecked() && spinBox->isEnabled());

    clickCheckBox(checkBox);
    QVERIFY(!spinBox->isEnabled());
    QVERIFY(answerer.dialogs().isEmpty());
    // The box comes first; the spin box is enabled once it is closed.
    bool wasEnabledDuringBox = true;
    // The flag starts as true, so the check after the click also fails if the signal does not
    // arrive. The lambda refers to local variables; the connection ends with the answerer, which
    // is local as well.
    connect(&answerer, &RavixTest::DialogAnswerer::dialogAnsweredSignal, this,
            [&]() { wasEnabledDuringBox = spinBox->isEnabled(); });
    clickCheckBox(checkBox);
    QVERIFY(spinBox->isEnabled());
    QVERIFY(!wasEnabledDuringBox);
    const QList<RavixTest::DialogAnswerer::Dialog> dialogs = answerer.dialogs();
    QCOMPARE(dialogs.size(), 1);
    QCOMPARE(dialogs.at(0).title, QStringLiteral("Information"));
    QCOMPARE(dialogs.at(0).text, QStringLiteral("The AAC library detects the optimal bandwidth automatically.\n\n"
                                                "Only experts should set the bandwidth manually."));
    QCOMPARE(dialogs.at(0).icon, QMessageBox::Information);
    QCOMPARE(dialogs.at(0).buttonTexts, QStringList{QStringLiteral("OK")});
}

void EncoderWindowTest::vorbisModeEnablesItsInputs_data()
{
    // The mode is both the combo index and the stored encodingMode. CBR uses the bit rate, VBR the
    // quality, and ABR the bit rate together with its minimum and maximum.
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("bitRate");
    QTest::addColumn<bool>("quality");
    QTest::addColumn<bool>("abr");
    QTest::newRow("CBR") << 0 << true << false << false;
    QTest::newRow("VBR") << 1 << false << true << false;
    QTest::newRow("ABR") << 2 << true << false << true;
}

void EncoderWindowTest::vorbisModeEnablesItsInputs()
{
    QFETCH(int, mode);
    QFETCH(bool, bitRate);
    QFETCH(bool, quality);
    QFETCH(bool, abr);
    EncoderWindow window;
    EncoderWindowProbe probe(window);
    // Compares the enabled state of the inputs with the three expected flags, labels included. The
    // last loop covers widgets that stay enabled in all three modes.
    const auto check = [&](bool isBitRate, bool isQuality, bool isAbr) {
        QCOMPARE(combo(window, "vorbisBitRateComboBox")->isEnabled(), isBitRate);
        QCOMPARE(combo(window, "vorbisVBRQualityComboBox")->isEnabled(), isQuality);
        QCOMPARE(child(window, "vorbisVBRQualityLabel")->isEnabled(), isQuality);
        for (const char* name : {"vorbisABRMinBitRateComboBox", "vorbisABRMinBitRateLabel",
                                 "vorbisABRMaxBitRateComboBox", "vorbisABRMaxBitRateLabel"}) {
            QCOMPARE(child(window, name)->isEnabled(), isAbr);
        }
        for (const char* name : {"vorbisBitRateLabel", "vorbisSampleRateComboBox", "vorbisEncodingModeComboBox"}) {
            QVERIFY2(child(window, name)->isEnabled(), name);
        }
    };
    // After a record of another codec, the Vorbis page shows its reset state.
    probe.show(recordOf(EncoderCodec::FLAC));
    // No Vorbis record has been shown since the FLAC one, so the page must be in its reset state:
    // VBR, with just the quality enabled.
    clickCodecButton(window, "vorbisRadioButton");
    QCOMPARE(combo(window, "vorbisEncodingModeComboBox")->currentText(), QStringLiteral("VBR (default)"));
    check(false, true, false);

    // Shown from a record, and chosen by the operator.
    Record vorbis = recordOf(EncoderCodec::Vorbis);
    vorbis.vorbis.encodingMode = mode;
    probe.show(vorbis);
    check(bitRate, quality, abr);
    // A combo emits no change signal when it is set to the index it already has. Going through
    // another mode first, for example 2 to 0 and back to 2, makes sure the handler runs for the
    // mode under test.
    combo(window, "vorbisEncodingModeComboBox")->setCurrentIndex((mode + 1) % 3);
    combo(window, "vorbisEncodingModeComboBox")->setCurrentIndex(mode);
    check(bitRate, quality, abr);
}

// The rows serve two pages. For MP3 the columns name a check box, a line edit and the text to
// type. For AAC the first column holds the sample rate item instead, the second is empty, and the
// text is the bandwidth in Hz.
void EncoderWindowTest::validationRefusesUnusableValues_data()
{
    QTest::addColumn<QString>("checkBox"); // empty: no check box is checked
    QTest::addColumn<QString>("lineEdit");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message"); // empty: passes

    const QString lowPass = QStringLiteral(
        "Please enter a valid value between 0.001 kHz and 50 kHz for the MP3 low pass frequency or disable the "
        "setting.");
    // Nothing typed, no number, a decimal comma, a value above the upper limit and one below the
    // lower limit.
    for (const char* text : {"", "abc", "15,5", "50.5", "0.0009"}) {
        QTest::addRow("low pass \"%s\"", text)
            << "mp3LowPassFrequencyCheckBox" << "mp3LowPassFrequencyLineEdit" << text << lowPass;
    }
    // Both limits themselves are accepted, and blanks around the number are ignored.
    for (const char* text : {"50", "0.001", " 15.5 "}) {
        QTest::addRow("low pass \"%s\" passes", text)
            << "mp3LowPassFrequencyCheckBox" << "mp3LowPassFrequencyLineEdit" << text << QString();
    }
    // A filter that is switched off is not checked, so even a text that is no number passes.
    QTest::newRow("unchecked abc") << "" << "mp3LowPassFrequencyLineEdit" << "abc" << QString();
    // Frequency and width have different limits: 30 is accepted here, where up to 50 kHz is
    // allowed, and refused in the next row, where a width ends at 16 kHz.
    QTest::newRow("high pass frequency 30")
        << "mp3HighPassFrequencyCheckBox" << "mp3HighPassFrequencyLineEdit" << "30" << QString();
    QTest::newRow("high pass width 30")
        << "mp3HighPassWidthCheckBox" << "mp3HighPassWidthLineEdit" << "30"
        << "Please enter a valid value between 0.001 kHz and 16 kHz for the MP3 high pass width or disable the "
           "setting.";
    QTest::newRow("low pass width 16.5")
        << "mp3LowPassWidthCheckBox" << "mp3LowPassWidthLineEdit" << "16.5"
        << "Please enter a valid value between 0.001 kHz and 16 kHz for the MP3 low pass width or disable the "
           "setting.";
    QTest::newRow("high pass frequency -1")
        << "mp3HighPassFrequencyCheckBox" << "mp3HighPassFrequencyLineEdit" << "-1"
        << "Please enter a valid value between 0.001 kHz and 50 kHz for the MP3 high pass frequency or disable the "
           "setting.";
    // The limit follows the selected sample rate: at 48000 Hz, 24000 passes and 24001 is refused;
    // at 44100 Hz the step lies between 22050 and 22051.
    const QString bandwidth = QStringLiteral("The bandwidth must be less than half of the sample rate.");
    QTest::newRow("AAC 48000 Hz, 24000") << "48000 Hz" << "" << "24000" << QString();
    QTest::newRow("AAC 48000 Hz, 24001") << "48000 Hz" << "" << "24001" << bandwidth;
    QTest::newRow("AAC 44100 Hz, 22050") << "44100 Hz" << "" << "22050" << QString();
    QTest::newRow("AAC 44100 Hz, 22051") << "44100 Hz" << "" << "22051" << bandwidth;
}

void EncoderWindowTest::validationRefusesUnusableValues()
{
    QFETCH(QString, checkBox);
    QFETCH(QString, lineEdit);
    QFETCH(QString, text);
    QFETCH(QString, message);
    RavixTest::DialogAnswerer answerer;
    EncoderWindow window;
    EncoderWindowProbe probe(window);
    // The " Hz" ending tells an AAC row from an MP3 row, whose first column is a widget name or
    // empty.
    const bool isAac = checkBox.endsWith(QLatin1String(" Hz"));
    if (isAac) {
        probe.show(recordOf(EncoderCodec::AAC));
        QComboBox* sampleRates = combo(window, "aacSampleRateComboBox");
        sampleRates->setCurrentIndex(sampleRates->findText(checkBox));
        child<QCheckBox>(window, "aacEnableManualBandwidthCheckbox")->setChecked(true);
        child<QSpinBox>(window, "aacManualBandwidthSpinBox")->setValue(text.toInt());
        // Drops any box opened while the page was being set up, so the count below covers the
        // validation alone.
        answerer.clear();
    } else {
        probe.show(recordOf(EncoderCodec::MP3));
        if (!checkBox.isEmpty()) {
            child<QCheckBox>(window, qPrintable(checkBox))->setChecked(true);
        }
        child<QLineEdit>(window, qPrintable(lineEdit))->setText(text);
    }
    QCOMPARE(probe.validateCodecWidgets(), message.isEmpty());
    const QList<RavixTest::DialogAnswerer::Dialog> dialogs = answerer.dialogs();
    if (message.isEmpty()) {
        QCOMPARE(dialogs.size(), 0);
    } else {
        QCOMPARE(dialogs.size(), 1);
        QCOMPARE(dialogs.at(0).title, QStringLiteral("Error"));
        QCOMPARE(dialogs.at(0).text, message);
        QCOMPARE(dialogs.at(0).icon, QMessageBox::Critical);
    }
    if (checkBox.isEmpty()) {
        // The text "abc" passed because its filter is off; when the page is stored it becomes 0.
        QCOMPARE(probe.stored().mp3.lowPassFreq, 0.0);
    }
}

void EncoderWindowTest::validationLooksAtTheVisiblePageOnly()
{
    RavixTest::DialogAnswerer answerer;
    EncoderWindow window;
    EncoderWindowProbe probe(window);
    probe.show(recordOf(EncoderCodec::MP3));
    child<QCheckBox>(window, "mp3LowPassWidthCheckBox")->setChecked(true);
    // This text would be refused if the MP3 page were on show. It stays there while the AAC page
    // is validated.
    child<QLineEdit>(window, "mp3LowPassWidthLineEdit")->setText(QStringLiteral("abc"));
    clickCodecButton(window, "aacRadioButton");
    QVERIFY(probe.validateCodecWidgets());
    QVERIFY(answerer.dialogs().isEmpty());
}

void EncoderWindowTest::closeKeyClosesTheDialog()
{
    const QKeySequence close = QKeySequence::keyBindings(QKeySequence::Close).value(0);
    if (close.isEmpty()) {
        QSKIP("this platform binds no key to Close");
    }
    EncoderWindow window;
    window.show();
    // Key sequences act on the active window, so it is not enough here that the window is exposed.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    // Counts close events and returns false, so that the window still handles them. The count must
    // be exactly 1: a key bound twice or not at all would show.
    struct CloseSpy : QObject {
        int closes = 0;
        bool eventFilter(QObject*, QEvent* event) override
        {
            closes += event->type() == QEvent::Close ? 1 : 0;
            return false;
        }
    } spy;
    window.installEventFilter(&spy);
    QTest::keySequence(&window, close);
    QCOMPARE(spy.closes, 1);
    QVERIFY(!window.isVisible());
}

namespace {

using PageSetup = std::function<void(Record&)>;

// Expected report texts. They end in a line break because a report strings its issues and notes
// together one after the other.
const QString kAllValid = QStringLiteral("Validation result\n\nAll settings are valid.\n");
const QString kMinAboveMax =
    QStringLiteral("The selected ABR min bit rate is greater than the selected ABR max bit rate.\n");
const QString kOutsideRange =
    QStringLiteral("The selected bit rate should range between the selected ABR min and max bit rates.\n");

// Builds the expected note about differing rates. The encoding rate comes first and the device
// rate second; with the arguments swapped the text would still look plausible.
QString rateNote(int selectedRate, int deviceRate)
{
    return QStringLiteral("Please note:\nThe selected encoding sample rate (%1 Hz) differs from the audio device sample "
                          "rate (%2 Hz) (Settings->Audio->Sample Rate).\nThis is not a problem, but you'll get the "
                          "best performance and audio quality when the encoding sample rate matches the audio device "
                          "sample rate.\n\n")
        .arg(selectedRate)
        .arg(deviceRate);
}

// The boxes a click on "Validate Settings" shows for the record on its page.
QList<RavixTest::DialogAnswerer::Dialog> validate(const Record& record)
{
    // The answerer is created first because click() does not return until the box has been closed.
    // The window reads the store, so the device sample rate has to be set before this function is
    // called.
    RavixTest::DialogAnswerer answerer;
    EncoderWindow window;
    EncoderWindowProbe(window).show(record);
    child<QPushButton>(window, "validateSettingsButton")->click();
    return answerer.dialogs();
}

} // namespace

// Each row starts from a default record of its codec, changes it with its setup function and gives
// the complete text of the box.
void EncoderWindowTest::validationReport_data()
{
    QTest::addColumn<int>("codec");
    QTest::addColumn<PageSetup>("setup");
    QTest::addColumn<int>("deviceRate");
    QTest::addColumn<QString>("expected");
    const PageSetup none = [](Record&) {};
    const int mp3 = int(EncoderCodec::MP3);
    const int vorbis = int(EncoderCodec::Vorbis);
    const int flac = int(EncoderCodec::FLAC);

    QTest::newRow("WAV at 48000") << int(EncoderCodec::WAV) << none << 48000 << kAllValid;
    // The device rate differs from 48000 Hz here, yet WAV gets no note, unlike MP3 two rows
    // further down.
    QTest::newRow("WAV at 44100") << int(EncoderCodec::WAV) << none << 44100 << kAllValid;
    QTest::newRow("MP3 default at 48000") << mp3 << none << 48000 << kAllValid;
    QTest::newRow("MP3 default at 44100")
        << mp3 << none << 44100 << QStringLiteral("Validation result\n\n") + rateNote(48000, 44100);
    // LAME has no 8 kbps at 48000 Hz (MPEG-1 starts at 32 kbps) and takes its lowest.
    QTest::newRow("MP3 8 kbps CBR at 48000")
        << mp3 << PageSetup([](Record& r) { r.mp3.bitRate = 8; }) << 48000
        << QStringLiteral("Validation result\n\nIssue 1:\nThe selected bit rate is not compatible with the current "
                          "codec settings. As a result, the encoder library will use 32 kbps instead of the selected "
                          "8 kbps.\nChoosing a lower encoding sample rate may resolve this.\n\n");
    // In its default VBR mode Vorbis does not use the bit rate, so the unusual 8 kbps raises no
    // issue.
    QTest::newRow("Vorbis VBR, no bit-rate issue")
        << vorbis << PageSetup([](Record& r) { r.vorbis.bitRate = 8; }) << 48000 << kAllValid;
    QTest::newRow("FLAC at the device rate") << flac << none << 48000 << kAllValid;
    QTest::newRow("FLAC at 44100, device 48000")
        << flac << PageSetup([](Record& r) { r.flac.sampleRate = 44100; }) << 48000
        << QStringLiteral("Validation result\n\n") + rateNote(44100, 48000);
    // "Auto" is stored as 0 and sets no limit: 128 kbps is above the minimum of 64, and the 0 is
    // not taken for a maximum.
    QTest::newRow("Vorbis ABR, min 64, max Auto")
        << vorbis << PageSetup([](Record& r) {
               r.vorbis.encodingMode = 2;
               r.vorbis.abrMinBitrate = 64;
               r.vorbis.bitRate = 128;
           })
        << 48000 << kAllValid;
    // The minimum is open, but 128 kbps exceeds the maximum of 96, which gives one issue.
    QTest::newRow("Vorbis ABR, min Auto, max 96")
        << vorbis << PageSetup([](Record& r) {
               r.vorbis.encodingMode = 2;
               r.vorbis.abrMaxBitrate = 96;
               r.vorbis.bitRate = 128;
           })
        << 48000 << QStringLiteral("Validation result\n\nIssue 1:\n") + kOutsideRange;
    // Two issues, numbered in the order they are found: the minimum 128 is greater than the
    // maximum 64, and 96 kbps lies below that minimum as well as above that maximum.
    QTest::newRow("Vorbis ABR, min 128, max 64")
        << vorbis << PageSetup([](Record& r) {
               r.vorbis.encodingMode = 2;
               r.vorbis.abrMinBitrate = 128;
               r.vorbis.abrMaxBitrate = 64;
               r.vorbis.bitRate = 96;
           })
        << 48000
        << QStringLiteral("Validation result\n\nIssue 1:\n") + kMinAboveMax + QStringLiteral("Issue 2:\n") +
               kOutsideRange;
}

void EncoderWindowTest::validationReport()
{
    QFETCH(int, codec);
    QFETCH(PageSetup, setup);
    QFETCH(int, deviceRate);
    QFETCH(QString, expected);
    store()->audioSettings.sampleRate = deviceRate;
    Record record = recordOf(static_cast<EncoderCodec>(codec));
    setup(record);
    const auto boxes = validate(record);
    // Put back before the first comparison: a failing QCOMPARE returns at once, and init() does
    // not restore the audio settings, so the next row would inherit this device rate.
    store()->audioSettings = SettingsManager::AudioSettings();
    QCOMPARE(boxes.size(), 1);
    const RavixTest::DialogAnswerer::Dialog box = boxes.first();
    QCOMPARE(box.title, QStringLiteral("Validation result"));
    QCOMPARE(box.icon, QMessageBox::Information);
    QCOMPARE(box.buttonTexts, QStringList{QStringLiteral("OK")});
    QCOMPARE(box.text, expected);
}

void EncoderWindowTest::validationLogsTheChannelCount_data()
{
    QTest::addColumn<int>("streamingMode");
    QTest::addColumn<int>("recordingMode");
    QTest::addColumn<int>("channels");
    // One stereo path is enough: modes 0 and 0 give one channel, while 1 and 0 or 0 and 1 give
    // two.
    QTest::newRow("both mono") << 0 << 0 << 1;
    QTest::newRow("streaming stereo") << 1 << 0 << 2;
    QTest::newRow("recording stereo") << 0 << 1 << 2;
}

void EncoderWindowTest::validationLogsTheChannelCount()
{
    QFETCH(int, streamingMode);
    QFETCH(int, recordingMode);
    QFETCH(int, channels);
    store()->audioSettings.streamingChannelMode = streamingMode;
    store()->audioSettings.recordingChannelMode = recordingMode;
    RavixTest::DialogAnswerer answerer;
    EncoderWindow window;
    // Starts after the window is built, so the captured lines come from the validation and not
    // from the constructor.
    RavixTest::LogCapture log;
    child<QPushButton>(window, "validateSettingsButton")->click();
    QVERIFY(log.hasMessage(QtDebugMsg, QStringLiteral("Channel count: %1").arg(channels)));
    QVERIFY(!log.anyContains(QLatin1String(kNoMatchingSignal)));
    QCOMPARE(answerer.dialogs().size(), 1);
    store()->audioSettings = SettingsManager::AudioSettings();
}

void EncoderWindowTest::validationStopsAtAnInvalidFilter()
{
    RavixTest::DialogAnswerer answerer;
    EncoderWindow window;
    child<QCheckBox>(window, "mp3LowPassWidthCheckBox")->setChecked(true);
    // Zero is a number but lies below the lower limit of 0.001 kHz, so the filter check refuses
    // it.
    child<QLineEdit>(window, "mp3LowPassWidthLineEdit")->setText(QStringLiteral("0"));
    // The constructor logs the same encoder line for its trial encoders, so the capture must start
    // after it. From here on the line would mean that the validation had created an encoder in
    // spite of the refused filter.
    RavixTest::LogCapture log;
    child<QPushButton>(window, "validateSettingsButton")->click();
    // One box, the error: the report must not follow it.
    QCOMPARE(answerer.dialogs().size(), 1);
    QVERIFY(answerer.dialogs().first().text.contains(QStringLiteral("MP3 low pass width")));
    QVERIFY(!log.hasMessage(QStringLiteral("Encoder constructor called")));
}

void EncoderWindowTest::validationShowsTheCodecsInitFailure()
{
    // With the library switched off, the encoder fails at an earlier step and with another
    // message, so the test would say nothing about the codec's own init error.
    if (qgetenv(AACEncoder::kLibraryVariable) == "none") {
        QSKIP("needs the AAC compatibility library");
    }
    Record record = recordOf(EncoderCodec::AAC);
    // Index 2 is the HE-AACv1 profile. Together with the record's default settings, initialising
    // the encoder is expected to fail.
    record.aac.profile = 2;
    const auto boxes = validate(record);
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes.first().title, QStringLiteral("Error"));
    QCOMPARE(boxes.first().icon, QMessageBox::Critical);
    const QString prefix = QStringLiteral("Failed to initialize AAC encoder\n\n");
    // The prefix alone is not enough: some text from the codec has to follow it.
    QVERIFY2(boxes.first().text.startsWith(prefix) && boxes.first().text.size() > prefix.size(),
             qPrintable(boxes.first().text));
    // The codec's own words, without the method name in front.
    QVERIFY2(!boxes.first().text.contains(QStringLiteral("::")), qPrintable(boxes.first().text));
}

void EncoderWindowTest::validationChangesNothing()
{
    // Writes the current settings first, so there is a file whose bytes can be compared after the
    // validation.
    QCOMPARE(store()->saveToFile(), SettingsManager::Success);
    const QByteArray fileBefore = RavixTest::readFile(store()->getPath());
    RavixTest::DialogAnswerer answerer;
    EncoderWindow window;
    EncoderWindowProbe probe(window);
    // A copy by value; it keeps the old records even if the dialog changes its own list later.
    const QList<Record> copyBefore = probe.encoders();
    // Typed and not stored: the validation reads it, the working copy does not get it.
    combo(window, "mp3BitRateComboBox")->setCurrentIndex(combo(window, "mp3BitRateComboBox")->findText("8 kbps"));
    // At the default 48000 Hz, 8 kbps raises an issue. A box that mentions it proves that the
    // validation worked on the unsaved page and not on the stored 128 kbps.
    child<QPushButton>(window, "validateSettingsButton")->click();
    QCOMPARE(answerer.dialogs().size(), 1);
    QVERIFY(answerer.dialogs().first().text.contains(QStringLiteral("selected 8 kbps")));
    QCOMPARE(probe.encoders().size(), copyBefore.size());
    for (int index = 0; index < copyBefore.size(); ++index) {
        // The working copy and the settings store are compared separately, since a write to either
        // of them would be a change the user did not ask for. The file follows below.
        QCOMPARE(fields(probe.encoders().at(index)), fields(copyBefore.at(index)));
        QCOMPARE(fields(store()->encoders.at(index)), fields(m_defaultEncoders.at(index)));
    }
    QCOMPARE(RavixTest::readFile(store()->getPath()), fileBefore);
    // The validation must not reset the page either: the typed rate is still selected.
    QCOMPARE(combo(window, "mp3BitRateComboBox")->currentText(), QStringLiteral("8 kbps"));
}

// Chooses between three roles: a start-up child when its environment variable is set, the child
// without the AAC library when its argument is given, and otherwise the test run.
int main(int argc, char* argv[])
{
    // Looked at first, before the test environment and the application object exist, so that this
    // child sets up its own start.
    if (qEnvironmentVariableIsSet(StartupChild::kModeVariable)) {
        return StartupChild::run(argc, argv);
    }
    // Declared before the application object and therefore destroyed after it, so the environment
    // covers the application's whole lifetime.
    RavixTest::TestEnvironment environment;
    QApplication app(argc, argv);
    // Has to be caught before QtTest sees the arguments, as it is not one of QtTest's options. Any
    // other command line is passed on, so single tests can still be selected by name.
    if (argc == 2 && qstrcmp(argv[1], kNoLibraryChildArgument) == 0) {
        return runWithoutAacChild();
    }
    EncoderWindowTest testObject;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&testObject, argc, argv);
}

#include "EncoderWindowTest.moc"
