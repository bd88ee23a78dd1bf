/*
 * Edits the Song pages of a settings window that has no main window behind it and compares the
 * store, the widgets, the counted signals and the message boxes. init() gives each row a new ini
 * file with default settings and puts a chosen window list in place of the desktop's; cleanup()
 * takes the replaced factory and prompts out again. The usual order is to seed the store, fill a
 * window, attach the signal counter and then edit, while the fill tests attach the counter first.
 * One test goes back to the real window list and reads the fixture's X display, and another calls
 * the protocol writer directly.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMetaMethod>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

#include "DeclaredSignals.h"
#include "DialogAnswerer.h"
#include "LogCapture.h"
#include "RavixTest.h"
#include "TestFiles.h"
#include "metadata/SongProtocolWriter.h"
#include "platform/WindowList.h"
#include "ui/dialogs/SettingsWindow.h"

using Dialog = RavixTest::DialogAnswerer::Dialog;

namespace {

// Qt begins its warning with these words when it cannot connect a slot by its name; init() makes
// such a warning fail the test.
const char kNoMatchingSignal[] = "QMetaObject::connectSlotsByName: No matching signal";
// Compared character by character with the box, including the blank that starts the second
// paragraph.
const QString kPermissionText = QStringLiteral(
    "Please grant accessibility permission to the application to update the song from window titles.\n\n"
    " After granting the permission, please click on the Update List button.");
const QString kForeignTitle = QStringLiteral("Artist A - Song B");
// An upper limit for starting, listing and ending the foreign window, not a fixed wait.
constexpr int kWindowReadyMs = 10000;

SettingsManager* store()
{
    return SettingsManager::instance();
}

// Ends the whole run when the name or the type does not fit, so callers need no null check. The
// widget belongs to the window and goes with it.
template <typename T = QWidget>
T* child(const SettingsWindow& window, const QString& name)
{
    T* object = window.findChild<T*>(name);
    if (object == nullptr) {
        qFatal("no child %s of type %s", qPrintable(name), T::staticMetaObject.className());
    }
    return object;
}

using DialogSignals = RavixTest::DeclaredSignals;

// The form in which the counter reports a signal that came one time, such as
// "songURLSettingsChangedSignal x1". Comparing emitted() with a list of this single entry also
// rules out the other signals it counts.
QString once(const char* signal)
{
    return QStringLiteral("%1 x1").arg(QLatin1String(signal));
}

// Types the text into the field and leaves it, as the operator does.
void typeAndLeave(QLineEdit* lineEdit, const QString& text)
{
    lineEdit->setText(text);
    emit lineEdit->editingFinished();
}

// A group box ticked or unticked by a click.
void clickGroup(QGroupBox* group, bool checked)
{
    // setChecked() emits toggled but not clicked. The state is set first because a real click,
    // too, has changed the box by the time clicked is emitted.
    group->setChecked(checked);
    emit group->clicked(checked);
}

// The window list a test chooses: its windows go through the real enumerator, and it answers
// the permission question as told.
class ChosenWindowList : public WindowList
{
public:
    // Kept outside the list because the factory builds a new list object at each call. The test
    // changes the windows and the permission here and can still read the number of requests when
    // the list is gone.
    struct Shared {
        bool isGranted = true;
        int requests = 0;
        QList<DesktopWindow> windows;
    };

    explicit ChosenWindowList(Shared* shared)
        : m_shared(shared)
    {
    }

    bool isTitleAccessGranted() const override { return m_shared->isGranted; }
    void requestTitleAccess() override { ++m_shared->requests; }
    QString processName(int) const override { return QString(); }

protected:
    // Reports success for an empty list as well: having no windows is a normal result, not an
    // error.
    ErrorCode readWindows(QList<DesktopWindow>* result) override
    {
        *result = m_shared->windows;
        return ErrorCode::NoError;
    }

private:
    // Not owned. It points to the m_windowList of the test object, which must outlive the lists
    // built by the factory.
    Shared* m_shared;
};

QStringList itemTexts(const QComboBox* comboBox)
{
    QStringList texts;
    for (int index = 0; index < comboBox->count(); ++index) {
        texts.append(comboBox->itemText(index));
    }
    return texts;
}

// The fixture's display, read by the enumerator's own X connection; the dialog stays offscreen.
QByteArray fixtureDisplay()
{
    // Without the variable the file name is empty and the opening fails. The empty result tells
    // the caller to skip its test. Trimming removes a line break at the end of the file, which
    // would spoil the display name.
    QFile file(qEnvironmentVariable("RAVIX_XVFB_DISPLAY_FILE"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
}

} // namespace

class SettingsWindowSongPagesTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void songFormats_data();
    void songFormats();
    void networkPort_data();
    void networkPort();
    void protocolChoiceStoresItsText();
    void url_data();
    void url();
    void intervalBoxAnnouncesEveryValueItPasses();
    void sourceGroupsStoreTheirFlagAndKeepTheirFields_data();
    void sourceGroupsStoreTheirFlagAndKeepTheirFields();
    void readModeShowsTheOutputFormatOnlyForTwoLines();
    void miscFieldsAreStoredAsTyped();
    void fillShowsTheRecordAndEmitsNothing();
    void fillLeavesUnknownSelectorValuesUnselected();
    void textFilePathFromPromptOrTyping();
    void protocolFolderAndPreview();
    void protocolFolderFromPromptGetsASlash();
    void delimiter_data();
    void delimiter();
    void writerKeepsAWholeCharacterAsDelimiter();
    void withoutPermissionTheListStaysAndThePromptIsAsked();
    void listedNamesArePlainTextAndCutAtTheSeparator();
    void windowListOfTheSharedDisplay();

private:
    // The fill emits settingsChanged once for the Record page. A counter attached to the returned
    // window does not see it, so tests that use this function need not allow for it.
    std::unique_ptr<SettingsWindow> filledWindow();

    QTemporaryDir m_folder;
    int m_storeCount = 0;
    // What the chosen window list answers. Tests may change it between two fills of the same
    // window.
    ChosenWindowList::Shared m_windowList;
};

void SettingsWindowSongPagesTest::initTestCase()
{
    QVERIFY(m_folder.isValid());
}

void SettingsWindowSongPagesTest::init()
{
    // A slot whose name does not match a Qt 6.4 signal would never run.
    QTest::failOnWarning(QRegularExpression(QLatin1String(kNoMatchingSignal)));
    // A folder for each row, so that settings saved by one row cannot be loaded by the next.
    const QString folder = m_folder.filePath(QStringLiteral("store-%1").arg(++m_storeCount));
    QVERIFY(QDir().mkpath(folder));
    QCOMPARE(store()->init(folder + QStringLiteral("/RAVIX.ini")), SettingsManager::Success);
    // The records are emptied before setDefaultSettings() runs; in the other order the defaults it
    // gives them would be wiped out again.
    store()->songUpdateSettings = {};
    store()->songProtocolSettings = {};
    store()->setDefaultSettings();
    m_windowList = {};
    // In place before a test builds its window, so the titles on the developer's own desktop
    // cannot slip into a result.
    WindowList::replaceFactory([this] { return std::make_unique<ChosenWindowList>(&m_windowList); });
}

void SettingsWindowSongPagesTest::cleanup()
{
    // An empty function takes the replacement out. The prompts hold references to local variables
    // of the finished test, so they must not stay where a later click could call them.
    WindowList::replaceFactory({});
    SettingsWindow::replaceOpenFilePrompt({});
    SettingsWindow::replaceFolderPrompt({});
}

std::unique_ptr<SettingsWindow> SettingsWindowSongPagesTest::filledWindow()
{
    auto window = std::make_unique<SettingsWindow>();
    window->setSettingsWidgets();
    return window;
}

void SettingsWindowSongPagesTest::songFormats_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("refusal");
    const QString onlyTwo = QStringLiteral("Only %TITLE% and %ARTIST% placeholders are supported.");
    const QString mustContain = QStringLiteral("Format must contain %ARTIST%, %TITLE% or both.");
    // Both known placeholders are there, yet one foreign placeholder is enough for a refusal.
    QTest::newRow("album") << "%ARTIST% - %TITLE% (%ALBUM%)" << onlyTwo;
    // Placeholders are matched with their letter case, so this text counts as having none of the
    // two and gets the other message.
    QTest::newRow("lower case") << "%artist% - %title%" << mustContain;
    QTest::newRow("empty") << "" << mustContain;
    // The stray percent sign pairs with the placeholder's first one and captures a blank.
    QTest::newRow("percent before") << "50% %TITLE%" << onlyTwo;
    QTest::newRow("title alone") << "%TITLE%" << QString();
    // The two percent signs in the middle belong to different placeholders and must not be read as
    // an empty one between them.
    QTest::newRow("joined") << "%ARTIST%%TITLE%" << QString();
    // A percent sign left over behind a complete placeholder has no partner and is kept as plain
    // text.
    QTest::newRow("percent after") << "%TITLE% 50%" << QString();
}

void SettingsWindowSongPagesTest::songFormats()
{
    QFETCH(QString, typed);
    QFETCH(QString, refusal);
    // Ties a field to its place in the store and to the signal its page emits. The fields share
    // one rule, so each data row is run over all of them.
    struct FormatField {
        const char* lineEdit;
        // Points into the store's own record, so it shows what an edit has stored without a lookup
        // by name.
        QString* stored;
        const char* signal;
    };
    SettingsManager::SongUpdateSettings& song = store()->songUpdateSettings;
    const FormatField fields[] = {
        {"songFileOutputFormatLineEdit", &song.songFileOutputFormat, "songFileSettingsChangedSignal"},
        {"songAppFormatLineEdit", &song.applicationOutputFormat, "songAppSettingsChangedSignal"},
        {"songRavixPlayerFormatLineEdit", &song.ravixPlayerOutputFormat, "songRavixPlayerSettingsChangedSignal"},
        {"songNetworkInputFormatLineEdit", &song.networkInputFormat, "songNetworkSettingsChangedSignal"},
        {"songNetworkOutputFormatLineEdit", &song.networkOutputFormat, "songNetworkSettingsChangedSignal"},
        {"songProtocolFormatLineEdit", &store()->songProtocolSettings.songFormat, "songProtocolSettingsChangedSignal"},
    };
    for (const FormatField& field : fields) {
        *field.stored = QStringLiteral("%TITLE% by %ARTIST%");
        // The window is built after the store is seeded, so the field starts with the known
        // format. A new window for each field also keeps the signals of the earlier ones out of
        // the count.
        auto window = filledWindow();
        auto* lineEdit = child<QLineEdit>(*window, QLatin1String(field.lineEdit));
        DialogSignals signalSpies(*window);
        RavixTest::DialogAnswerer answerer;
        typeAndLeave(lineEdit, typed);
        // An empty refusal marks a format that must be accepted, stored as typed and announced
        // once.
        if (refusal.isEmpty()) {
            QCOMPARE(*field.stored, typed);
            QCOMPARE(signalSpies.emitted(), QStringList{once(field.signal)});
            QVERIFY(answerer.dialogs().isEmpty());
            continue;
        }
        QCOMPARE(*field.stored, QStringLiteral("%TITLE% by %ARTIST%"));
        // The field goes back to the stored format, so the page does not show one that is not in
        // use.
        QCOMPARE(lineEdit->text(), QStringLiteral("%TITLE% by %ARTIST%"));
        QCOMPARE(signalSpies.emitted(), QStringList());
        QCOMPARE(answerer.dialogs().size(), 1);
        const Dialog box = answerer.dialogs().first();
        QCOMPARE(box.icon, QMessageBox::Warning);
        QCOMPARE(box.title, QStringLiteral("Invalid Format"));
        QCOMPARE(box.text, refusal);
    }
}

void SettingsWindowSongPagesTest::networkPort_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("stored");
    // 4711 is the port stored before the edit, so a row that expects it describes a refusal.
    QTest::newRow("zero") << "0" << 4711;
    QTest::newRow("above range") << "65536" << 4711;
    QTest::newRow("negative") << "-1" << 4711;
    QTest::newRow("not a number") << "abc" << 4711;
    QTest::newRow("empty") << "" << 4711;
    // Too large for a 32-bit int, so the text must be refused and not turned into some port by
    // wrapping around.
    QTest::newRow("above int") << "99999999999" << 4711;
    // The two ends of the range are valid themselves; "0" and "65536" above lie one step outside.
    QTest::newRow("lowest") << "1" << 1;
    QTest::newRow("highest") << "65535" << 65535;
}

void SettingsWindowSongPagesTest::networkPort()
{
    QFETCH(QString, typed);
    QFETCH(int, stored);
    store()->songUpdateSettings.port = 4711;
    auto window = filledWindow();
    auto* port = child<QLineEdit>(*window, QStringLiteral("songNetworkPortLineEdit"));
    DialogSignals signalSpies(*window);
    RavixTest::DialogAnswerer answerer;
    typeAndLeave(port, typed);
    QCOMPARE(store()->songUpdateSettings.port, stored);
    // The stored value alone tells the two cases apart, so a valid row must not expect 4711.
    if (stored == 4711) {
        QCOMPARE(port->text(), QStringLiteral("4711"));
        QCOMPARE(signalSpies.emitted(), QStringList());
        QCOMPARE(answerer.dialogs().size(), 1);
        QCOMPARE(answerer.dialogs().first().title, QStringLiteral("Invalid Port"));
        QCOMPARE(answerer.dialogs().first().text, QStringLiteral("Port must be between 1 and 65535."));
    } else {
        QCOMPARE(signalSpies.emitted(), QStringList{once("songNetworkSettingsChangedSignal")});
        QVERIFY(answerer.dialogs().isEmpty());
    }
}

void SettingsWindowSongPagesTest::protocolChoiceStoresItsText()
{
    auto window = filledWindow();
    auto* protocol = child<QComboBox>(*window, QStringLiteral("songNetworkProtocolComboBox"));
    DialogSignals signalSpies(*window);
    // Setting a combo box to the index it already has emits nothing. Two signals in the end thus
    // also show that the box did not start on TCP.
    protocol->setCurrentIndex(protocol->findText(QStringLiteral("TCP")));
    QCOMPARE(store()->songUpdateSettings.protocol, QStringLiteral("TCP"));
    protocol->setCurrentIndex(protocol->findText(QStringLiteral("UDP")));
    QCOMPARE(store()->songUpdateSettings.protocol, QStringLiteral("UDP"));
    QCOMPARE(signalSpies.emitted(), QStringList{QStringLiteral("songNetworkSettingsChangedSignal x2")});
}

void SettingsWindowSongPagesTest::url_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("stored");
    QTest::newRow("no scheme") << "127.0.0.1:8080/np" << "https://127.0.0.1:8080/np";
    // The scheme is recognised in capitals as well: nothing is put in front, and the text stays as
    // typed.
    QTest::newRow("upper case scheme") << "HTTP://example.org/np" << "HTTP://example.org/np";
    QTest::newRow("empty") << "" << "";
    // The blank in the host name makes the address invalid, so the stored one is put back.
    QTest::newRow("refused") << "http://exa mple.org/" << "http://stored.example/np";
}

void SettingsWindowSongPagesTest::url()
{
    QFETCH(QString, typed);
    QFETCH(QString, stored);
    store()->songUpdateSettings.URL = QStringLiteral("http://stored.example/np");
    auto window = filledWindow();
    auto* url = child<QLineEdit>(*window, QStringLiteral("songURLLineEdit"));
    DialogSignals signalSpies(*window);
    RavixTest::DialogAnswerer answerer;
    typeAndLeave(url, typed);
    QCOMPARE(store()->songUpdateSettings.URL, stored);
    QCOMPARE(url->text(), stored);
    if (stored == QLatin1String("http://stored.example/np")) {
        QCOMPARE(signalSpies.emitted(), QStringList());
        QCOMPARE(answerer.dialogs().size(), 1);
        QCOMPARE(answerer.dialogs().first().title, QStringLiteral("Invalid URL"));
        // The message quotes what was typed, although the field shows the stored address again by
        // now.
        QCOMPARE(answerer.dialogs().first().text, typed + QStringLiteral(" is not a valid URL.\nPlease enter a valid URL."));
    } else {
        QCOMPARE(signalSpies.emitted(), QStringList{once("songURLSettingsChangedSignal")});
        QVERIFY(answerer.dialogs().isEmpty());
    }
}

void SettingsWindowSongPagesTest::intervalBoxAnnouncesEveryValueItPasses()
{
    // The fields of a source can be edited only while its group is ticked.
    store()->songUpdateSettings.updateFromURL = true;
    auto window = filledWindow();
    auto* interval = child<QSpinBox>(*window, QStringLiteral("songURLUpdateIntervalSpinBox"));
    QCOMPARE(interval->value(), 1);
    DialogSignals signalSpies(*window);
    // The shown number is selected so that the keys replace it; otherwise the digits would be
    // added to the 1.
    interval->selectAll();
    QTest::keyClicks(interval, QStringLiteral("30"));
    QCOMPARE(store()->songUpdateSettings.updateInterval, 30);
    // Typing "30" passes the value 3 and then 30, and both are announced. The store ends with the
    // last one.
    QCOMPARE(signalSpies.emitted(), QStringList{QStringLiteral("songURLSettingsChangedSignal x2")});
}

void SettingsWindowSongPagesTest::sourceGroupsStoreTheirFlagAndKeepTheirFields_data()
{
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("signal");
    // Each name here needs an entry in the table of flags in the test function.
    QTest::newRow("text file") << "songFileGroupBox" << "songFileSettingsChangedSignal";
    QTest::newRow("window title") << "songWindowTitleGroupBox" << "songWindowTitleSettingsChangedSignal";
    QTest::newRow("application") << "songAppGroupBox" << "songAppSettingsChangedSignal";
    QTest::newRow("player") << "songRavixPlayerGroupBox" << "songRavixPlayerSettingsChangedSignal";
    QTest::newRow("URL") << "songURLGroupBox" << "songURLSettingsChangedSignal";
    QTest::newRow("network") << "songNetworkGroupBox" << "songNetworkSettingsChangedSignal";
    QTest::newRow("protocol") << "songProtocolGroupBox" << "songProtocolSettingsChangedSignal";
}

void SettingsWindowSongPagesTest::sourceGroupsStoreTheirFlagAndKeepTheirFields()
{
    QFETCH(QString, group);
    QFETCH(QString, signal);
    SettingsManager::SongUpdateSettings& song = store()->songUpdateSettings;
    // Finds the stored flag of a group by its widget name. value() gives a null pointer for an
    // unknown name, and the test follows the pointer without a check.
    const QHash<QString, bool*> flags = {
        {"songFileGroupBox", &song.updateFromTextFile},
        {"songWindowTitleGroupBox", &song.updateFromWindowTitle},
        {"songAppGroupBox", &song.updateFromApplication},
        {"songRavixPlayerGroupBox", &song.updateFromRavixPlayer},
        {"songURLGroupBox", &song.updateFromURL},
        {"songNetworkGroupBox", &song.updateFromNetwork},
        {"songProtocolGroupBox", &store()->songProtocolSettings.writeProtocolFile},
    };
    song.textFilePath = QStringLiteral("/tmp/np.txt");
    song.URL = QStringLiteral("http://example.org/np");
    // A copy, not a reference, so it keeps the values from before the clicks.
    const SettingsManager::SongUpdateSettings before = song;
    auto window = filledWindow();
    DialogSignals signalSpies(*window);
    auto* box = child<QGroupBox>(*window, group);
    clickGroup(box, true);
    QVERIFY(*flags.value(group));
    clickGroup(box, false);
    QVERIFY(!*flags.value(group));
    // One signal for ticking and one for unticking. No other signal may join them, so a source
    // does not disturb its neighbours.
    QCOMPARE(signalSpies.emitted(), QStringList{signal + QStringLiteral(" x2")});
    // Switching a source off must not clear its settings, or the operator would have to type them
    // again to switch it back on.
    QCOMPARE(song.textFilePath, before.textFilePath);
    QCOMPARE(song.URL, before.URL);
    QCOMPARE(song.port, before.port);
    QCOMPARE(song.networkInputFormat, before.networkInputFormat);
}

void SettingsWindowSongPagesTest::readModeShowsTheOutputFormatOnlyForTwoLines()
{
    store()->songUpdateSettings.songFileOutputFormat = QStringLiteral("%TITLE% (%ARTIST%)");
    auto window = filledWindow();
    auto* mode = child<QComboBox>(*window, QStringLiteral("songFileReadModeComboBox"));
    auto* frame = child(*window, QStringLiteral("songFileOutputFormatGroup"));
    QCOMPARE(mode->currentText(), QStringLiteral("First line"));
    // isHidden() asks for the frame's own state. The window is not shown in this test, so
    // isVisible() would be false whatever the page does.
    QVERIFY(frame->isHidden());
    DialogSignals signalSpies(*window);
    RavixTest::LogCapture log;
    const struct {
        const char* item;
        // The box starts on "First line" and comes back to it at the end, so each of the three
        // steps changes the index and gives one signal.
        bool showsFormat;
    } modes[] = {{"First two lines", true}, {"Last line", false}, {"First line", false}};
    for (const auto& entry : modes) {
        mode->setCurrentIndex(mode->findText(QLatin1String(entry.item)));
        // The mode is stored as the index of the item, not as its text, so changing the order of
        // the items would change the meaning of saved settings.
        QCOMPARE(store()->songUpdateSettings.songFileReadMode, mode->currentIndex());
        QCOMPARE(!frame->isHidden(), entry.showsFormat);
        QVERIFY(log.hasMessage(QtDebugMsg, QStringLiteral("Song file read mode changed to %1").arg(mode->currentIndex())));
    }
    // Hiding the format while another mode is chosen must not lose it.
    QCOMPARE(store()->songUpdateSettings.songFileOutputFormat, QStringLiteral("%TITLE% (%ARTIST%)"));
    QCOMPARE(signalSpies.emitted(), QStringList{QStringLiteral("songFileSettingsChangedSignal x3")});
}

void SettingsWindowSongPagesTest::miscFieldsAreStoredAsTyped()
{
    auto window = filledWindow();
    DialogSignals signalSpies(*window);
    // The blanks count here: "  Now: " goes around the song title as it is, so trimming it would
    // change what is sent out.
    typeAndLeave(child<QLineEdit>(*window, QStringLiteral("songPrefixLineEdit")), QStringLiteral("  Now: "));
    typeAndLeave(child<QLineEdit>(*window, QStringLiteral("songSuffixLineEdit")), QStringLiteral(" *  "));
    // A spin box reports a value set by code as well, so no signal has to be emitted by hand.
    child<QSpinBox>(*window, QStringLiteral("songUpdateDelaySpinBox"))->setValue(99);
    QCOMPARE(store()->songUpdateSettings.songPrefix, QStringLiteral("  Now: "));
    QCOMPARE(store()->songUpdateSettings.songSuffix, QStringLiteral(" *  "));
    QCOMPARE(store()->songUpdateSettings.updateDelay, 99);
    QCOMPARE(signalSpies.emitted(), QStringList{QStringLiteral("settingsChanged x3")});

    // The check box below has a signal of its own, so the count starts again.
    signalSpies.clear();
    auto* utf8 = child<QCheckBox>(*window, QStringLiteral("songForceUTF8CheckBox"));
    QCOMPARE(utf8->text(), QStringLiteral("Force UTF-8 encoding (Icecast only)"));
    utf8->click();
    QVERIFY(store()->songUpdateSettings.forceUTF8);
    utf8->click();
    QVERIFY(!store()->songUpdateSettings.forceUTF8);
    QCOMPARE(signalSpies.emitted(), QStringList{QStringLiteral("streamerWidgetRelatedSettingsChangedSignal x2")});
}

void SettingsWindowSongPagesTest::fillShowsTheRecordAndEmitsNothing()
{
    // Values unlike the initial ones, such as an interval of 42 instead of 1, reveal a widget that
    // the fill has left out.
    SettingsManager::SongUpdateSettings& song = store()->songUpdateSettings;
    song.updateFromTextFile = true;
    song.textFilePath = QStringLiteral("/srv/np.txt");
    song.songFileReadMode = 1;
    song.songFileOutputFormat = QStringLiteral("%TITLE%");
    song.updateFromWindowTitle = true;
    song.windowTitleRemoveText = QStringLiteral(" - Player");
    song.updateFromApplication = true;
    song.applicationName = QStringLiteral("VOX");
    song.applicationOutputFormat = QStringLiteral("%ARTIST%");
    song.updateFromRavixPlayer = true;
    song.ravixPlayerOutputFormat = QStringLiteral("%TITLE% / %ARTIST%");
    song.updateFromURL = true;
    song.URL = QStringLiteral("http://example.org/np");
    song.updateInterval = 42;
    song.updateFromNetwork = true;
    song.port = 5123;
    song.protocol = QStringLiteral("TCP");
    song.networkInputFormat = QStringLiteral("%TITLE%|%ARTIST%");
    song.networkOutputFormat = QStringLiteral("%ARTIST%: %TITLE%");
    song.songPrefix = QStringLiteral("<");
    song.songSuffix = QStringLiteral(">");
    song.updateDelay = 7;
    song.forceUTF8 = true;
    SettingsManager::SongProtocolSettings& protocol = store()->songProtocolSettings;
    protocol.writeProtocolFile = true;
    protocol.folder = QStringLiteral("/var/log/");
    protocol.fileName = QStringLiteral("plays.csv");
    protocol.songFormat = QStringLiteral("%TITLE%");
    protocol.delimiter = QStringLiteral("TAB");
    // Taken before the fill, to tell afterwards whether the fill has changed the record.
    const SettingsManager::SongUpdateSettings before = song;

    // Built here and not with filledWindow(), so that the counter sees the signals of the fill.
    SettingsWindow window;
    DialogSignals signalSpies(window);
    window.setSettingsWidgets();
    // Only the Record page's fill announces the file name it keeps in step with the encoder.
    QCOMPARE(signalSpies.emitted(), QStringList{QStringLiteral("settingsChanged x1")});

    for (const char* group : {"songFileGroupBox", "songWindowTitleGroupBox", "songAppGroupBox", "songRavixPlayerGroupBox",
                              "songURLGroupBox", "songNetworkGroupBox", "songProtocolGroupBox"}) {
        // The group name goes into the failure message, because the line number is the same for
        // each pass of the loop.
        QVERIFY2(child<QGroupBox>(window, QLatin1String(group))->isChecked(), group);
    }
    const QList<QPair<const char*, QString>> texts = {
        {"songFilePathLineEdit", song.textFilePath},
        {"songFileOutputFormatLineEdit", song.songFileOutputFormat},
        {"songWindowTitleRemoveTextLineEdit", song.windowTitleRemoveText},
        {"songAppFormatLineEdit", song.applicationOutputFormat},
        {"songRavixPlayerFormatLineEdit", song.ravixPlayerOutputFormat},
        {"songURLLineEdit", song.URL},
        {"songNetworkPortLineEdit", QStringLiteral("5123")},
        {"songNetworkInputFormatLineEdit", song.networkInputFormat},
        {"songNetworkOutputFormatLineEdit", song.networkOutputFormat},
        {"songPrefixLineEdit", song.songPrefix},
        {"songSuffixLineEdit", song.songSuffix},
        {"songProtocolFolderLineEdit", protocol.folder},
        {"songProtocolFileNameLineEdit", protocol.fileName},
        {"songProtocolFormatLineEdit", protocol.songFormat},
        {"songProtocolDelimiterLineEdit", protocol.delimiter},
    };
    for (const auto& [name, text] : texts) {
        QCOMPARE(child<QLineEdit>(window, QLatin1String(name))->text(), text);
    }
    // Index 1 is "First two lines", the one mode that shows the output format, so the frame must
    // be visible without a click.
    QCOMPARE(child<QComboBox>(window, QStringLiteral("songFileReadModeComboBox"))->currentIndex(), 1);
    QVERIFY(!child(window, QStringLiteral("songFileOutputFormatGroup"))->isHidden());
    QCOMPARE(child<QComboBox>(window, QStringLiteral("songAppComboBox"))->currentText(), QStringLiteral("VOX"));
    QCOMPARE(child<QComboBox>(window, QStringLiteral("songNetworkProtocolComboBox"))->currentText(), QStringLiteral("TCP"));
    QCOMPARE(child<QSpinBox>(window, QStringLiteral("songURLUpdateIntervalSpinBox"))->value(), 42);
    QCOMPARE(child<QSpinBox>(window, QStringLiteral("songUpdateDelaySpinBox"))->value(), 7);
    QVERIFY(child<QCheckBox>(window, QStringLiteral("songForceUTF8CheckBox"))->isChecked());
    // The source is ticked but no application has been stored, so the label shows its substitute
    // text.
    QCOMPARE(child<QLabel>(window, QStringLiteral("songWindowTitleSelectedAppLabel"))->text(), QStringLiteral("[None]"));
    // The folder already ends with a slash, so the preview is the folder followed directly by the
    // file name.
    QCOMPARE(child<QLabel>(window, QStringLiteral("songProtocolFilePreviewLabel"))->text(), QStringLiteral("/var/log/plays.csv"));
    // The expected texts above were read from the store itself, so they would follow a change made
    // by the fill. The earlier copy would not.
    QCOMPARE(store()->songUpdateSettings.URL, before.URL);
    QCOMPARE(store()->songUpdateSettings.port, before.port);
}

void SettingsWindowSongPagesTest::fillLeavesUnknownSelectorValuesUnselected()
{
    store()->songUpdateSettings.applicationName = QStringLiteral("spotify");
    // Differs from the item "UDP" by letter case alone and still counts as unknown, so the box
    // shows no selection.
    store()->songUpdateSettings.protocol = QStringLiteral("udp");
    SettingsWindow window;
    DialogSignals signalSpies(window);
    window.setSettingsWidgets();
    QCOMPARE(child<QComboBox>(window, QStringLiteral("songAppComboBox"))->currentIndex(), -1);
    QCOMPARE(child<QComboBox>(window, QStringLiteral("songNetworkProtocolComboBox"))->currentIndex(), -1);
    // Opening the window must not cost the operator a value it cannot show: both words stay in the
    // store as they were.
    QCOMPARE(store()->songUpdateSettings.applicationName, QStringLiteral("spotify"));
    QCOMPARE(store()->songUpdateSettings.protocol, QStringLiteral("udp"));
    QCOMPARE(signalSpies.emitted(), QStringList{QStringLiteral("settingsChanged x1")});
}

void SettingsWindowSongPagesTest::textFilePathFromPromptOrTyping()
{
    store()->songUpdateSettings.textFilePath = QStringLiteral("/srv/old.txt");
    store()->songUpdateSettings.updateFromTextFile = true;
    auto window = filledWindow();
    auto* path = child<QLineEdit>(*window, QStringLiteral("songFilePathLineEdit"));
    DialogSignals signalSpies(*window);
    // Starts empty, which is what the prompt gives when the operator cancels it.
    QString chosen;
    QStringList titles;
    // Captured by reference, so the answer can be changed between two clicks without replacing the
    // prompt again.
    SettingsWindow::replaceOpenFilePrompt([&](QWidget*, const QString& title, const QString&) {
        titles.append(title);
        return chosen;
    });
    QSignalSpy textChanges(path, &QLineEdit::textChanged);

    auto* choose = child<QPushButton>(*window, QStringLiteral("songFileButton"));
    choose->click();
    // A cancelled prompt keeps the old path and announces nothing.
    QCOMPARE(store()->songUpdateSettings.textFilePath, QStringLiteral("/srv/old.txt"));
    QCOMPARE(signalSpies.emitted(), QStringList());

    chosen = QStringLiteral("/srv/now playing.txt");
    choose->click();
    // This constructor makes a list of two equal strings: each click asked once, with the same
    // title.
    QCOMPARE(titles, QStringList(2, QStringLiteral("Select Song File")));
    QCOMPARE(store()->songUpdateSettings.textFilePath, chosen);
    QCOMPARE(path->text(), chosen);
    // The field shows the new path, yet its textChanged was not heard. The path is put in
    // silently, and the change is announced just by the page's own signal.
    QCOMPARE(textChanges.size(), 0);
    QCOMPARE(signalSpies.emitted(), QStringList{once("songFileSettingsChangedSignal")});

    typeAndLeave(path, QStringLiteral("/srv/typed.txt"));
    QCOMPARE(store()->songUpdateSettings.textFilePath, QStringLiteral("/srv/typed.txt"));
    QCOMPARE(signalSpies.emitted(), QStringList{QStringLiteral("songFileSettingsChangedSignal x2")});
}

void SettingsWindowSongPagesTest::protocolFolderAndPreview()
{
    auto window = filledWindow();
    auto* folder = child<QLineEdit>(*window, QStringLiteral("songProtocolFolderLineEdit"));
    auto* fileName = child<QLineEdit>(*window, QStringLiteral("songProtocolFileNameLineEdit"));
    auto* preview = child<QLabel>(*window, QStringLiteral("songProtocolFilePreviewLabel"));
    DialogSignals signalSpies(*window);
    const QDate today = QDate::currentDate();
    const QString year = QString::number(today.year());
    // The default name holds the year and the month in two digits, so the expected text is worked
    // out from today's date.
    const QString defaultName = QStringLiteral("RAVIX song protocol %1-%2.csv").arg(year, today.toString(QStringLiteral("MM")));

    typeAndLeave(folder, QStringLiteral("C:\\logs\\%Y"));
    // Backslashes become slashes and one slash is added at the end. "%Y" is stored as typed and is
    // replaced by the year in the preview alone, so the folder moves on with the calendar.
    QCOMPARE(store()->songProtocolSettings.folder, QStringLiteral("C:/logs/%Y/"));
    QCOMPARE(folder->text(), QStringLiteral("C:/logs/%Y/"));
    QCOMPARE(preview->text(), QStringLiteral("C:/logs/%1/").arg(year) + defaultName);
    QCOMPARE(preview->toolTip(), preview->text());

    // Ends with a slash already and must not get a second one.
    typeAndLeave(folder, QStringLiteral("/srv/logs/"));
    QCOMPARE(store()->songProtocolSettings.folder, QStringLiteral("/srv/logs/"));

    // An empty folder stays empty. With a slash added it would name the root of the file system.
    typeAndLeave(folder, QString());
    QCOMPARE(store()->songProtocolSettings.folder, QString());
    QCOMPARE(preview->text(), defaultName);

    typeAndLeave(folder, QStringLiteral("/srv/logs"));
    typeAndLeave(fileName, QString());
    QCOMPARE(store()->songProtocolSettings.fileName, QString());
    // Without a file name the preview is just the folder, with the slash it was given.
    QCOMPARE(preview->text(), QStringLiteral("/srv/logs/"));
    // Four edits of the folder and one of the file name, each announced once. Putting the
    // corrected folder into the field adds no signal.
    QCOMPARE(signalSpies.emitted(), QStringList{QStringLiteral("songProtocolSettingsChangedSignal x5")});
}

void SettingsWindowSongPagesTest::protocolFolderFromPromptGetsASlash()
{
    // The button lies in the group and takes a click only while the group is ticked.
    store()->songProtocolSettings.writeProtocolFile = true;
    auto window = filledWindow();
    DialogSignals signalSpies(*window);
    QString chosen;
    SettingsWindow::replaceFolderPrompt([&](QWidget*, const QString& title) {
        // A wrong title returns a path that the comparisons below do not expect, so the mistake
        // shows without a check inside the prompt.
        return title == QLatin1String("Select Song Protocol Folder") ? chosen : QStringLiteral("wrong title");
    });
    const QString stored = store()->songProtocolSettings.folder;
    auto* choose = child<QPushButton>(*window, QStringLiteral("songProtocolFolderButton"));
    // The prompt returns an empty text here, as if it had been cancelled, so the stored folder
    // stays.
    choose->click();
    QCOMPARE(store()->songProtocolSettings.folder, stored);
    QCOMPARE(signalSpies.emitted(), QStringList());

    for (const QString& folder : {QStringLiteral("/srv/logs"), QStringLiteral("/")}) {
        chosen = folder;
        choose->click();
        QCOMPARE(store()->songProtocolSettings.folder, folder + QLatin1Char('/'));
        QCOMPARE(child<QLineEdit>(*window, QStringLiteral("songProtocolFolderLineEdit"))->text(), folder + QLatin1Char('/'));
    }
    QVERIFY(child<QLabel>(*window, QStringLiteral("songProtocolFilePreviewLabel"))->text().startsWith(QStringLiteral("//")));
    QCOMPARE(signalSpies.emitted(), QStringList{QStringLiteral("songProtocolSettingsChangedSignal x2")});

    // The field is a time pattern: the chosen "Show %s" wrote into "Show 07", "Show 08", ...
    chosen = QStringLiteral("/srv/Show %s");
    choose->click();
    // A doubled percent sign stands for a plain one in a time pattern. "%%s" in the store
    // therefore comes out as "%s" in the preview, which is the name of the chosen folder.
    QCOMPARE(store()->songProtocolSettings.folder, QStringLiteral("/srv/Show %%s/"));
    QVERIFY(child<QLabel>(*window, QStringLiteral("songProtocolFilePreviewLabel"))->text().startsWith(QStringLiteral("/srv/Show %s/")));
}

void SettingsWindowSongPagesTest::delimiter_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("stored");
    // The word for the tab character is accepted in any of these spellings and stored in capitals.
    QTest::newRow("tab") << "tab" << "TAB";
    QTest::newRow("Tab") << "Tab" << "TAB";
    // One character is kept: the second ";" is dropped without a message.
    QTest::newRow("two") << ";;" << ";";
    // A line without a delimiter could not be split again, so an empty field falls back to the
    // comma.
    QTest::newRow("empty") << "" << ",";
    QTest::newRow("one") << "|" << "|";
    // Half of a surrogate pair would write a broken character into every line.
    QTest::newRow("emoji") << QString::fromUtf8("\xF0\x9F\x8E\xB5x") << QString::fromUtf8("\xF0\x9F\x8E\xB5");
}

void SettingsWindowSongPagesTest::delimiter()
{
    QFETCH(QString, typed);
    QFETCH(QString, stored);
    auto window = filledWindow();
    auto* delimiter = child<QLineEdit>(*window, QStringLiteral("songProtocolDelimiterLineEdit"));
    DialogSignals signalSpies(*window);
    typeAndLeave(delimiter, typed);
    QCOMPARE(store()->songProtocolSettings.delimiter, stored);
    // The field shows what was stored and not what was typed, so the operator sees the correction.
    QCOMPARE(delimiter->text(), stored);
    // Rewriting the field with the corrected text must not count as a second edit.
    QCOMPARE(signalSpies.emitted(), QStringList{once("songProtocolSettingsChangedSignal")});
}

void SettingsWindowSongPagesTest::writerKeepsAWholeCharacterAsDelimiter()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    SongProtocolWriter writer;
    writer.setEnabled(true);
    writer.setFolder(folder.path() + QLatin1Char('/'));
    writer.setFileName(QStringLiteral("plays.csv"));
    // One character for the reader but two code units in a QString, so a cut after the first unit
    // would leave half of it.
    const QString note = QString::fromUtf8("\xF0\x9F\x8E\xB5");
    // The "x" is one character too many, so the writer has to shorten the delimiter by itself,
    // without the help of the settings page.
    writer.setDelimiter(note + QStringLiteral("x"));
    QCOMPARE(writer.writeSong(QStringLiteral("Artist - Title"), 0), SongProtocolWriter::ErrorCode::NoError);
    const QString line = RavixTest::readTextFile(writer.getFilePath());
    // The character has to stand directly on both sides of the field. A delimiter kept with its
    // "x" would put that letter before "Artist" and fail.
    QVERIFY2(line.contains(note + QStringLiteral("Artist") + note), qPrintable(line));
    // Half a surrogate pair cannot be written as UTF-8 and would turn into the replacement
    // character.
    QVERIFY(!line.contains(QChar::ReplacementCharacter));
}

void SettingsWindowSongPagesTest::withoutPermissionTheListStaysAndThePromptIsAsked()
{
    // The second value is the title and the third the application, which the list joins to
    // "Player: Song One".
    m_windowList.windows = {{11, QStringLiteral("Song One"), QStringLiteral("Player"), 0}};
    store()->songUpdateSettings.windowTitleAppName = QStringLiteral("Player");
    auto window = filledWindow();
    auto* list = child<QComboBox>(*window, QStringLiteral("songWindowTitleComboBox"));
    QCOMPARE(itemTexts(list), QStringList{QStringLiteral("Player: Song One")});

    // The windows are removed together with the permission, so a list that was read again in spite
    // of it would be empty and give itself away.
    m_windowList.isGranted = false;
    m_windowList.windows.clear();
    DialogSignals signalSpies(*window);
    RavixTest::LogCapture log;
    RavixTest::DialogAnswerer answerer;
    // Filling a window without the permission leaves just a line in the log. The box is kept for
    // actions of the operator.
    window->setSettingsWidgets();
    QVERIFY(log.hasMessage(QtInfoMsg, QStringLiteral("Accessibility permission not granted")));
    QVERIFY(answerer.dialogs().isEmpty());
    QCOMPARE(m_windowList.requests, 0);
    // The Record page's fill announces its file name; what follows is the Song page's.
    signalSpies.clear();

    // The prompt is asked for only after the box was closed.
    connect(&answerer, &RavixTest::DialogAnswerer::dialogAnsweredSignal, this,
            [&] { QCOMPARE(m_windowList.requests, answerer.dialogs().size() - 1); });
    // Ticking the group opens the first box and the button the second. The slot above must find 0
    // requests at the first and 1 at the second, so each request follows its own box.
    clickGroup(child<QGroupBox>(*window, QStringLiteral("songWindowTitleGroupBox")), true);
    child<QPushButton>(*window, QStringLiteral("songUpdateWindowTitlesButton"))->click();
    QCOMPARE(answerer.dialogs().size(), 2);
    for (const Dialog& box : answerer.dialogs()) {
        QCOMPARE(box.icon, QMessageBox::Warning);
        QCOMPARE(box.title, QStringLiteral("Accessibility Permission Required"));
        QCOMPARE(box.text, kPermissionText);
    }
    QCOMPARE(m_windowList.requests, 2);
    // The old item is still there after two failed attempts, so the operator does not lose the
    // list.
    QCOMPARE(itemTexts(list), QStringList{QStringLiteral("Player: Song One")});
    // The tick is stored even though the titles cannot be read yet; it need not be repeated once
    // access is granted.
    QVERIFY(store()->songUpdateSettings.updateFromWindowTitle);
    // The signal comes from the tick. The button has read nothing and must not announce a change.
    QCOMPARE(signalSpies.emitted(), QStringList{once("songWindowTitleSettingsChangedSignal")});
}

void SettingsWindowSongPagesTest::listedNamesArePlainTextAndCutAtTheSeparator()
{
    store()->songUpdateSettings.updateFromWindowTitle = true;
    // One name looks like markup, and the other contains the separator that stands between
    // application and title.
    m_windowList.windows = {{21, QStringLiteral("Song"), QStringLiteral("<b>Evil</b>"), 0},
                            {22, QStringLiteral("Track"), QStringLiteral("Radio: Live"), 0}};
    auto window = filledWindow();
    auto* list = child<QComboBox>(*window, QStringLiteral("songWindowTitleComboBox"));
    auto* label = child<QLabel>(*window, QStringLiteral("songWindowTitleSelectedAppLabel"));
    child<QPushButton>(*window, QStringLiteral("songUpdateWindowTitlesButton"))->click();
    QCOMPARE(itemTexts(list), (QStringList{QStringLiteral("<b>Evil</b>: Song"), QStringLiteral("Radio: Live: Track")}));

    DialogSignals signalSpies(*window);
    list->setCurrentIndex(0);
    // setCurrentIndex() does not emit activated, which Qt keeps for a choice made by the user, so
    // it is sent by hand.
    emit list->activated(0);
    QCOMPARE(store()->songUpdateSettings.windowTitleAppName, QStringLiteral("<b>Evil</b>"));
    QCOMPARE(label->text(), QStringLiteral("<b>Evil</b>"));
    // With the format set to plain text the label shows the tags as they are; by default Qt would
    // guess the format and draw the name in bold.
    QCOMPARE(label->textFormat(), Qt::PlainText);

    list->setCurrentIndex(1);
    emit list->activated(1);
    // The name is cut at the first separator, so "Radio: Live: Track" gives "Radio" and not
    // "Radio: Live".
    QCOMPARE(store()->songUpdateSettings.windowTitleAppName, QStringLiteral("Radio"));
    QCOMPARE(signalSpies.emitted(), QStringList{QStringLiteral("songWindowTitleSettingsChangedSignal x2")});

    // Switching the source off keeps the list and the chosen application.
    clickGroup(child<QGroupBox>(*window, QStringLiteral("songWindowTitleGroupBox")), false);
    QCOMPARE(list->count(), 2);
    QCOMPARE(store()->songUpdateSettings.windowTitleAppName, QStringLiteral("Radio"));
}

void SettingsWindowSongPagesTest::windowListOfTheSharedDisplay()
{
    const QByteArray display = fixtureDisplay();
    // Without the fixture there is no X server to put a foreign window on, so the test is skipped
    // and does not fail.
    if (display.isEmpty()) {
        QSKIP("needs the Xvfb fixture (RAVIX_XVFB_DISPLAY_FILE)");
    }
    // init() has put the chosen list in place; this brings the real one back, the only part here
    // that reads a display.
    WindowList::replaceFactory({});
    const QByteArray savedDisplay = qgetenv("DISPLAY");
    qputenv("DISPLAY", display);
    // A failed check returns from the test at once. The guard makes sure that later code still
    // gets the old variable back.
    const auto restoreDisplay = qScopeGuard([&] { qputenv("DISPLAY", savedDisplay); });
    QProcess xmessage;
    xmessage.start(QStringLiteral("xmessage"), {QStringLiteral("-title"), kForeignTitle, QStringLiteral("hi")});
    QVERIFY(xmessage.waitForStarted(kWindowReadyMs));
    // Declared after the process and the display guard, so it runs before both: the foreign window
    // is gone before the process object is destroyed and the variable restored.
    const auto stopXmessage = qScopeGuard([&] {
        xmessage.kill();
        xmessage.waitForFinished(kWindowReadyMs);
    });
    const QString item = QStringLiteral("Xmessage: ") + kForeignTitle;
    // The Update List button works only while its group is ticked.
    store()->songUpdateSettings.updateFromWindowTitle = true;

    auto window = filledWindow();
    auto* list = child<QComboBox>(*window, QStringLiteral("songWindowTitleComboBox"));
    auto* label = child<QLabel>(*window, QStringLiteral("songWindowTitleSelectedAppLabel"));
    auto* update = child<QPushButton>(*window, QStringLiteral("songUpdateWindowTitlesButton"));
    // The window appears some time after its process has started, so each poll clicks the button
    // and reads the list again.
    QTRY_VERIFY_WITH_TIMEOUT((update->click(), itemTexts(list).contains(item)), kWindowReadyMs);

    // A selection made by the program stores nothing; the operator's choice does, every time.
    DialogSignals signalSpies(*window);
    list->setCurrentIndex(list->findText(item));
    QCOMPARE(store()->songUpdateSettings.windowTitleAppName, QString());
    // The same item is chosen twice. The second choice changes nothing in the store but must be
    // announced like the first.
    for (int choice = 0; choice < 2; ++choice) {
        emit list->activated(list->currentIndex());
    }
    QCOMPARE(store()->songUpdateSettings.windowTitleAppName, QStringLiteral("Xmessage"));
    QCOMPARE(label->text(), QStringLiteral("Xmessage"));
    QCOMPARE(signalSpies.emitted(), QStringList{QStringLiteral("songWindowTitleSettingsChangedSignal x2")});

    // A stored name in another letter case is found quietly.
    store()->songUpdateSettings.windowTitleAppName = QStringLiteral("xmessage");
    auto refilled = filledWindow();
    auto* refilledList = child<QComboBox>(*refilled, QStringLiteral("songWindowTitleComboBox"));
    // "xmessage" selects the item of "Xmessage", while the label below keeps the stored spelling.
    QCOMPARE(refilledList->currentText(), item);
    QCOMPARE(child<QLabel>(*refilled, QStringLiteral("songWindowTitleSelectedAppLabel"))->text(), QStringLiteral("xmessage"));

    // A stored name without a window: the first item, the label keeps the stored name.
    store()->songUpdateSettings.windowTitleAppName = QStringLiteral("NoSuchPlayer");
    auto unmatched = filledWindow();
    QCOMPARE(child<QComboBox>(*unmatched, QStringLiteral("songWindowTitleComboBox"))->currentIndex(), 0);
    QCOMPARE(child<QLabel>(*unmatched, QStringLiteral("songWindowTitleSelectedAppLabel"))->text(),
             QStringLiteral("NoSuchPlayer"));
    // The first item is shown for want of a match but not adopted, so the stored player is found
    // again when its window comes back.
    QCOMPARE(store()->songUpdateSettings.windowTitleAppName, QStringLiteral("NoSuchPlayer"));

    // Ticking the source refreshes the list before the source hears of it.
    store()->songUpdateSettings.windowTitleAppName.clear();
    store()->songUpdateSettings.updateFromWindowTitle = false;
    auto ticked = filledWindow();
    auto* tickedList = child<QComboBox>(*ticked, QStringLiteral("songWindowTitleComboBox"));
    // With no stored name and the source off, the fill does not read the windows. What the list
    // holds later must therefore come from the tick.
    QCOMPARE(tickedList->count(), 0);
    // Copied while the signal is being handled. A look at the list after the click could not tell
    // which of the two came first.
    QStringList listAtSignal;
    connect(ticked.get(), &SettingsWindow::songWindowTitleSettingsChangedSignal, this,
            [&] { listAtSignal = itemTexts(tickedList); });
    clickGroup(child<QGroupBox>(*ticked, QStringLiteral("songWindowTitleGroupBox")), true);
    // If the signal came before the refresh, the copy would still be empty. The message lists what
    // was found instead.
    QVERIFY2(listAtSignal.contains(item), qPrintable(listAtSignal.join(QLatin1Char('|'))));
}

RAVIX_TEST_MAIN(SettingsWindowSongPagesTest)

#include "SettingsWindowSongPagesTest.moc"
