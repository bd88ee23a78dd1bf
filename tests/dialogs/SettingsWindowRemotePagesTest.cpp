/*
 * Drives the remote access and RAVIX Link pages of the settings window through their real widgets
 * and compares the store, the widgets, the emitted signals and the message boxes. The store is one
 * shared object, so init() gives it a new ini file and resets both page records before each test
 * row. A test seeds the store, fills a window from it, attaches the signal recorder and then
 * edits; where the fill itself is under test, the recorder is attached before it. Widgets are
 * found by object name and type, so renaming one in the window ends the run in child().
 */
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include "DialogAnswerer.h"
#include "LogCapture.h"
#include "RavixTest.h"
#include "ui/dialogs/SettingsWindow.h"

using Dialog = RavixTest::DialogAnswerer::Dialog;

namespace {

// Start of the warning Qt logs when a slot named on_object_signal finds no signal to connect to.
// init() turns each such warning into a test failure.
const char kNoMatchingSignal[] = "QMetaObject::connectSlotsByName: No matching signal";
// These names are labels for the recorder below, not looked up by Qt. Plain strings let one list
// show both which signals came and in which order.
const QString kRemote = QStringLiteral("remoteAccessSettingsChangedSignal");
const QString kLink = QStringLiteral("ravixLinkSettingsChangedSignal");
const QString kChanged = QStringLiteral("settingsChanged");
// Expected in two places: when the server is switched on without a password, and when the password
// of an enabled server is cleared.
const QString kPasswordText = QStringLiteral("A password is required to enable the RAVIX Link server.");

SettingsManager* store()
{
    return SettingsManager::instance();
}

// Looks a widget up by object name and type; with the default T any kind of widget matches. A miss
// ends the whole run through qFatal(), so callers use the result without a null check. The window
// owns the widget, so the pointer must not be used after the window is gone.
template <typename T = QWidget>
T* child(const SettingsWindow& window, const char* name)
{
    T* object = window.findChild<T*>(QLatin1String(name));
    if (object == nullptr) {
        qFatal("no child %s of type %s", name, T::staticMetaObject.className());
    }
    return object;
}

// The pages' three signals, by name, in the order they were emitted.
class EmittedSignals
{
public:
    // The lambdas capture this, so the recorder has to stay at the same address for as long as the
    // window can emit one of these signals.
    explicit EmittedSignals(SettingsWindow& window)
    {
        QObject::connect(&window, &SettingsWindow::remoteAccessSettingsChangedSignal, [this] { m_names << kRemote; });
        QObject::connect(&window, &SettingsWindow::ravixLinkSettingsChangedSignal, [this] { m_names << kLink; });
        QObject::connect(&window, &SettingsWindow::settingsChanged, [this] { m_names << kChanged; });
    }
    // Hands out the names and leaves the list empty, so each comparison covers just what came
    // since the last call. Comparing with {kLink, kChanged} thus checks the order and also that
    // nothing came twice.
    QStringList take() { return std::exchange(m_names, {}); }

private:
    QStringList m_names;
};

// setText() does not emit editingFinished, which Qt sends on Return or when the focus leaves, so
// it is emitted by hand. That way the window needs neither to be shown nor to have the focus.
void typeAndLeave(QLineEdit* lineEdit, const QString& text)
{
    lineEdit->setText(text);
    emit lineEdit->editingFinished();
}

} // namespace

class SettingsWindowRemotePagesTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void accessFillShowsTheStoredWord_data();
    void accessFillShowsTheStoredWord();
    void accessChoiceStoresTheWordAndGatesTheSenders();
    void allowedSenders_data();
    void allowedSenders();
    void controlPort_data();
    void controlPort();
    void controlPortRefreshIsQuiet();

    void enablingNeedsAPassword_data();
    void enablingNeedsAPassword();
    void passwordIsTrimmedAndShownOnlyOnRequest();
    void passwordIsHiddenWhenThePageShowsAgain();
    void clearingThePasswordOfARunningServerIsRefused();
    void linkPortIsAnnouncedOncePerValue();
    void linkFillReplacesAnInvalidPort_data();
    void linkFillReplacesAnInvalidPort();

private:
    // Fills from the store as it is at the time of the call, so a test has to seed the store
    // first. Signals emitted by the fill are over before the caller can connect to the window.
    std::unique_ptr<SettingsWindow> filledWindow();

    // Parent of the store folders of the whole run; it removes them when the test object is
    // destroyed.
    QTemporaryDir m_folder;
    // Counts the calls of init() and so gives each test row a folder name of its own.
    int m_storeCount = 0;
};

void SettingsWindowRemotePagesTest::initTestCase()
{
    // A failure here makes Qt Test skip the test functions, which could not create their stores
    // without this folder.
    QVERIFY(m_folder.isValid());
}

// Runs before each data row, not just once for a test function. The warning pattern has to be set
// again here because Qt Test drops it when a test function ends.
void SettingsWindowRemotePagesTest::init()
{
    // A slot whose name does not match a Qt 6.4 signal would never run.
    QTest::failOnWarning(QRegularExpression(QLatin1String(kNoMatchingSignal)));
    // The counter is raised before use, so the folders are store-1, store-2 and so on. What one
    // row saves can therefore not be loaded by the next.
    const QString folder = m_folder.filePath(QStringLiteral("store-%1").arg(++m_storeCount));
    QVERIFY(QDir().mkpath(folder));
    QCOMPARE(store()->init(folder + QStringLiteral("/RAVIX.ini")), SettingsManager::Success);
    // Done after the store's init(), so the tests start from the default-constructed records and
    // not from what was loaded.
    store()->networkControlSettings = {};
    store()->ravixLinkSettings = {};
}

std::unique_ptr<SettingsWindow> SettingsWindowRemotePagesTest::filledWindow()
{
    auto window = std::make_unique<SettingsWindow>();
    window->setSettingsWidgets();
    return window;
}

void SettingsWindowRemotePagesTest::accessFillShowsTheStoredWord_data()
{
    QTest::addColumn<QString>("allowFrom");
    QTest::addColumn<int>("currentIndex");
    QTest::newRow("Disabled") << QStringLiteral("Disabled") << 0;
    QTest::newRow("Local only") << QStringLiteral("Local only") << 1;
    QTest::newRow("Network") << QStringLiteral("Network") << 2;
    // The stored word is matched with its letter case: "local only" is not "Local only", so no
    // item is selected and the index is -1.
    QTest::newRow("wrong case") << QStringLiteral("local only") << -1;
}

void SettingsWindowRemotePagesTest::accessFillShowsTheStoredWord()
{
    QFETCH(QString, allowFrom);
    QFETCH(int, currentIndex);
    store()->networkControlSettings = {4321, allowFrom, QStringLiteral("10.0.0.1")};
    // Not built with filledWindow(), because the recorder has to listen before the fill to catch a
    // signal the fill might emit.
    auto window = std::make_unique<SettingsWindow>();
    EmittedSignals emitted(*window);
    window->setSettingsWidgets();

    auto* access = child<QComboBox>(*window, "remoteAccessComboBox");
    QCOMPARE(access->count(), 3);
    // Text and data of an item must be the same word, so that what the user reads is also what
    // findData() looks for.
    for (int index = 0; index < access->count(); ++index) {
        QCOMPARE(access->itemText(index), access->itemData(index).toString());
    }
    QCOMPARE(access->itemData(1).toString(), QStringLiteral("Local only"));
    QCOMPARE(access->currentIndex(), currentIndex);
    QCOMPARE(access->accessibleName(), QStringLiteral("Select from where remote commands are accepted"));
    QCOMPARE(child<QLineEdit>(*window, "remotePortLineEdit")->text(), QStringLiteral("4321"));
    auto* senders = child<QLineEdit>(*window, "remoteAllowedSendersLineEdit");
    QCOMPARE(senders->text(), QStringLiteral("10.0.0.1"));
    // The senders field is open for "Network" alone. The unknown word "local only" closes it just
    // as "Disabled" does.
    QCOMPARE(senders->isEnabled(), allowFrom == QStringLiteral("Network"));
    QCOMPARE(senders->placeholderText(), QStringLiteral("any sender"));
    QCOMPARE(child<QLabel>(*window, "remoteAllowedSendersLabel")->text(),
             QStringLiteral("Allowed senders (Network only)"));
    QCOMPARE(emitted.take(), QStringList());
    // Having no selection must not be written back: the store still holds "local only" after the
    // window has shown nothing for it.
    QCOMPARE(store()->networkControlSettings.allowFrom, allowFrom);
}

void SettingsWindowRemotePagesTest::accessChoiceStoresTheWordAndGatesTheSenders()
{
    // No item carries this word, so the box starts at index -1 and the first choice below is a
    // real change.
    store()->networkControlSettings.allowFrom = QStringLiteral("bogus");
    auto window = filledWindow();
    EmittedSignals emitted(*window);
    auto* access = child<QComboBox>(*window, "remoteAccessComboBox");
    auto* senders = child<QLineEdit>(*window, "remoteAllowedSendersLineEdit");

    for (const QString& word : {QStringLiteral("Network"), QStringLiteral("Local only"), QStringLiteral("Disabled")}) {
        // QComboBox reports a change only when the index differs. The path here is -1, 2, 1, 0, so
        // each step changes it and must give exactly one signal.
        access->setCurrentIndex(access->findData(word));
        QCOMPARE(store()->networkControlSettings.allowFrom, word);
        QCOMPARE(emitted.take(), QStringList{kRemote});
        QCOMPARE(senders->isEnabled(), word == QStringLiteral("Network"));
    }
}

void SettingsWindowRemotePagesTest::allowedSenders_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("badEntry");
    QTest::newRow("address and subnet") << QStringLiteral("127.0.0.2, 192.168.1.0/24") << QString();
    // Empty entries between and after the commas are passed over. The accepted text is stored as
    // typed, with its blanks and commas, not in a tidied form.
    QTest::newRow("IPv6 and empty entries") << QStringLiteral("::1,, fd00::/8 ,") << QString();
    QTest::newRow("emptied: any sender") << QString() << QString();
    QTest::newRow("word") << QStringLiteral("bogus") << QStringLiteral("bogus");
    // An IPv4 prefix has at most 32 bits. The first entry is good, so the message has to name the
    // second one and not the whole text.
    QTest::newRow("prefix too long") << QStringLiteral("127.0.0.1, 10.0.0.0/33") << QStringLiteral("10.0.0.0/33");
    QTest::newRow("host name") << QStringLiteral("localhost") << QStringLiteral("localhost");
    // The box quotes the entry as plain text.
    QTest::newRow("markup") << QStringLiteral("<b>x</b>") << QStringLiteral("<b>x</b>");
}

void SettingsWindowRemotePagesTest::allowedSenders()
{
    QFETCH(QString, typed);
    QFETCH(QString, badEntry);
    const QString stored = QStringLiteral("10.9.8.7");
    // The senders field is enabled for "Network" alone, so the store is set to it before the fill.
    store()->networkControlSettings.allowFrom = QStringLiteral("Network");
    store()->networkControlSettings.allowedSenders = stored;
    auto window = filledWindow();
    EmittedSignals emitted(*window);
    // Has to exist before the edit, because a refused entry opens its message box during the edit.
    // The recorded box is compared afterwards.
    RavixTest::DialogAnswerer answerer;
    auto* senders = child<QLineEdit>(*window, "remoteAllowedSendersLineEdit");

    typeAndLeave(senders, typed);

    // A row without a bad entry is one that must be accepted without a box.
    if (badEntry.isEmpty()) {
        QCOMPARE(answerer.dialogs().size(), 0);
        QCOMPARE(store()->networkControlSettings.allowedSenders, typed);
        QCOMPARE(emitted.take(), QStringList{kRemote});
        return;
    }
    QCOMPARE(answerer.dialogs().size(), 1);
    const Dialog box = answerer.dialogs().first();
    QCOMPARE(box.title, QStringLiteral("Invalid Address"));
    QCOMPARE(box.text, QStringLiteral("\"%1\" is neither an address nor a subnet.").arg(badEntry));
    QCOMPARE(box.icon, QMessageBox::Warning);
    // A refusal puts the stored text back into the field, so the window does not go on showing a
    // list that is not in force.
    QCOMPARE(senders->text(), stored);
    QCOMPARE(store()->networkControlSettings.allowedSenders, stored);
    QCOMPARE(emitted.take(), QStringList());
}

void SettingsWindowRemotePagesTest::controlPort_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("accepted");
    // The valid range is 1 to 65535, so "0" and "65536" lie just outside it. "abc" and the empty
    // text are not numbers, and "99999999999" does not fit into a 32-bit int.
    for (const char* refused : {"0", "65536", "-1", "abc", "", "99999999999"}) {
        // The text is quoted in the row name so that the row for the empty text can be recognised
        // too.
        QTest::addRow("refused \"%s\"", refused) << QString::fromLatin1(refused) << false;
    }
    QTest::newRow("4200") << QStringLiteral("4200") << true;
    QTest::newRow("65535") << QStringLiteral("65535") << true;
}

void SettingsWindowRemotePagesTest::controlPort()
{
    QFETCH(QString, typed);
    QFETCH(bool, accepted);
    // No row types 5001, so finding it afterwards shows that the old port was kept or put back.
    store()->networkControlSettings.port = 5001;
    auto window = filledWindow();
    EmittedSignals emitted(*window);
    RavixTest::DialogAnswerer answerer;
    auto* port = child<QLineEdit>(*window, "remotePortLineEdit");

    typeAndLeave(port, typed);

    if (accepted) {
        QCOMPARE(answerer.dialogs().size(), 0);
        QCOMPARE(store()->networkControlSettings.port, typed.toInt());
        QCOMPARE(emitted.take(), QStringList{kRemote});
        // Return on the same port restarts the server again.
        emit port->editingFinished();
        QCOMPARE(emitted.take(), QStringList{kRemote});
        return;
    }
    QCOMPARE(answerer.dialogs().size(), 1);
    QCOMPARE(answerer.dialogs().first().title, QStringLiteral("Invalid Port"));
    QCOMPARE(answerer.dialogs().first().text, QStringLiteral("Port must be between 1 and 65535."));
    QCOMPARE(port->text(), QStringLiteral("5001"));
    QCOMPARE(store()->networkControlSettings.port, 5001);
    QCOMPARE(emitted.take(), QStringList());
}

void SettingsWindowRemotePagesTest::controlPortRefreshIsQuiet()
{
    auto window = filledWindow();
    EmittedSignals emitted(*window);
    // The store changes after the fill, so the widgets still show the old ports until the two
    // refresh slots have run.
    store()->networkControlSettings.port = 4129;
    store()->ravixLinkSettings.listenPort = 9002;

    window->refreshRemoteAccessPortSlot();
    window->refreshRavixLinkPortSlot();

    QCOMPARE(child<QLineEdit>(*window, "remotePortLineEdit")->text(), QStringLiteral("4129"));
    QCOMPARE(child<QSpinBox>(*window, "ravixLinkPortSpinBox")->value(), 9002);
    // Showing a port that is already stored must not be taken for an edit; announcing it would
    // report a change nobody made on the page.
    QCOMPARE(emitted.take(), QStringList());
}

void SettingsWindowRemotePagesTest::enablingNeedsAPassword_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("empty") << QString() << false;
    // Blanks do not count as a password: three of them are refused like the empty text.
    QTest::newRow("blank") << QStringLiteral("   ") << false;
    QTest::newRow("secret") << QStringLiteral("secret") << true;
}

void SettingsWindowRemotePagesTest::enablingNeedsAPassword()
{
    QFETCH(QString, password);
    QFETCH(bool, accepted);
    auto window = filledWindow();
    EmittedSignals emitted(*window);
    RavixTest::DialogAnswerer answerer;
    auto* enable = child<QCheckBox>(*window, "ravixLinkEnableCheckBox");
    // Typed but not confirmed: the check reads the field.
    child<QLineEdit>(*window, "ravixLinkPasswordLineEdit")->setText(password);

    // Checking, asking and taking back the tick all happen within this call, so the state can be
    // compared right after it.
    enable->setChecked(true);

    QCOMPARE(enable->isChecked(), accepted);
    QCOMPARE(store()->ravixLinkSettings.serverEnabled, accepted);
    if (accepted) {
        QCOMPARE(answerer.dialogs().size(), 0);
        // The extra parentheses keep the comma inside the braces from splitting the arguments of
        // the macro.
        QCOMPARE(emitted.take(), (QStringList{kLink, kChanged}));
        // Switching off never asks.
        enable->setChecked(false);
        QCOMPARE(store()->ravixLinkSettings.serverEnabled, false);
        QCOMPARE(emitted.take(), (QStringList{kLink, kChanged}));
        QCOMPARE(answerer.dialogs().size(), 0);
        return;
    }
    QCOMPARE(answerer.dialogs().size(), 1);
    QCOMPARE(answerer.dialogs().first().title, QStringLiteral("Error"));
    QCOMPARE(answerer.dialogs().first().text, kPasswordText);
    QCOMPARE(answerer.dialogs().first().icon, QMessageBox::Critical);
    // Neither the tick nor its withdrawal may be announced, or listeners would act on a server
    // that was not switched on.
    QCOMPARE(emitted.take(), QStringList());
}

void SettingsWindowRemotePagesTest::passwordIsTrimmedAndShownOnlyOnRequest()
{
    // Listens from before the fill, so the search for the password at the end also covers what the
    // fill logs.
    RavixTest::LogCapture log;
    auto window = filledWindow();
    EmittedSignals emitted(*window);
    auto* password = child<QLineEdit>(*window, "ravixLinkPasswordLineEdit");
    auto* button = child<QPushButton>(*window, "ravixLinkShowHidePasswordButton");
    QCOMPARE(password->echoMode(), QLineEdit::Password);
    QCOMPARE(button->text(), QStringLiteral("Show"));

    // One blank on each side: both the store and the field must end up with the bare word.
    typeAndLeave(password, QStringLiteral(" secret "));
    QCOMPARE(store()->ravixLinkSettings.serverPassword, QStringLiteral("secret"));
    QCOMPARE(password->text(), QStringLiteral("secret"));
    QCOMPARE(emitted.take(), (QStringList{kLink, kChanged}));
    // Leaving it again with the same word, spaces or not, changes nothing: a running server
    // would drop its contributor at every announcement.
    for (const QString& same : {QStringLiteral("secret"), QStringLiteral("  secret")}) {
        typeAndLeave(password, same);
        QCOMPARE(password->text(), QStringLiteral("secret"));
        QCOMPARE(emitted.take(), QStringList());
    }

    button->click();
    QCOMPARE(password->echoMode(), QLineEdit::Normal);
    QCOMPARE(button->text(), QStringLiteral("Hide"));
    button->click();
    QCOMPARE(password->echoMode(), QLineEdit::Password);
    QCOMPARE(button->text(), QStringLiteral("Show"));
    // The word went through the field, the store and the Show button by now, and none of these
    // steps may have logged it.
    QVERIFY(!log.anyContains(QStringLiteral("secret")));
}

void SettingsWindowRemotePagesTest::passwordIsHiddenWhenThePageShowsAgain()
{
    // Was: a password once shown stayed in clear when the dialog was closed and opened again.
    store()->ravixLinkSettings = {false, 9000, QStringLiteral("secret")};
    auto window = filledWindow();
    auto* pages = child<QListWidget>(*window, "settingsListWidget");
    // The page is looked up by its title, so its position in the list may change. The count is
    // checked next because first() needs an entry.
    const QList<QListWidgetItem*> linkRows = pages->findItems(QStringLiteral("RAVIX Link"), Qt::MatchExactly);
    QCOMPARE(linkRows.size(), 1);
    const int linkPage = pages->row(linkRows.first());
    auto* password = child<QLineEdit>(*window, "ravixLinkPasswordLineEdit");
    auto* button = child<QPushButton>(*window, "ravixLinkShowHidePasswordButton");
    // The button toggles, so this may be called only while the password is hidden.
    const auto showPassword = [&] {
        button->click();
        QCOMPARE(password->echoMode(), QLineEdit::Normal);
    };
    const auto expectHidden = [&] {
        QCOMPARE(password->echoMode(), QLineEdit::Password);
        QCOMPARE(button->text(), QStringLiteral("Show"));
    };
    window->showPage(linkPage);
    window->show();
    showPassword();
    window->hide();
    window->show();
    expectHidden();

    showPassword();
    // The second way back to the page is to leave it inside the open window. Row 1 is used if the
    // page itself is row 0, so that the page really changes.
    window->showPage(linkPage == 0 ? 1 : 0);
    window->showPage(linkPage);
    expectHidden();
}

void SettingsWindowRemotePagesTest::clearingThePasswordOfARunningServerIsRefused()
{
    // The members are serverEnabled, listenPort and serverPassword, in this order: the server
    // counts as switched on and has a password to lose.
    store()->ravixLinkSettings = {true, 9000, QStringLiteral("secret")};
    auto window = filledWindow();
    EmittedSignals emitted(*window);
    RavixTest::DialogAnswerer answerer;
    auto* password = child<QLineEdit>(*window, "ravixLinkPasswordLineEdit");

    for (const QString& cleared : {QString(), QStringLiteral("  ")}) {
        // The answerer serves both passes, so its list is emptied to make the count of 1 below
        // hold for this pass alone.
        answerer.clear();
        typeAndLeave(password, cleared);
        QCOMPARE(answerer.dialogs().size(), 1);
        QCOMPARE(answerer.dialogs().first().title, QStringLiteral("Error"));
        QCOMPARE(answerer.dialogs().first().text, kPasswordText);
        QCOMPARE(password->text(), QStringLiteral("secret"));
        QCOMPARE(password->echoMode(), QLineEdit::Password);
        QCOMPARE(store()->ravixLinkSettings.serverPassword, QStringLiteral("secret"));
        QVERIFY(child<QCheckBox>(*window, "ravixLinkEnableCheckBox")->isChecked());
        QCOMPARE(emitted.take(), QStringList());
    }

    // Return with the focus in the field: the box takes the focus, which must not ask twice.
    window->show();
    // Real keys and focus changes need a window that is on the screen and active, unlike
    // typeAndLeave().
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    window->activateWindow();
    password->setFocus();
    QTRY_VERIFY(password->hasFocus());
    answerer.clear();
    // The late answer keeps the box open while the field loses its focus. QLineEdit then emits
    // editingFinished a second time, after the one from Return, and that must not open a second
    // box.
    answerer.setAnswerDelayMs(300);
    password->clear();
    QTest::keyClick(password, Qt::Key_Return);
    answerer.setAnswerDelayMs(0);
    QCOMPARE(answerer.dialogs().size(), 1);
    QCOMPARE(password->text(), QStringLiteral("secret"));
    QCOMPARE(emitted.take(), QStringList());

    // With the server off the password may be emptied.
    child<QCheckBox>(*window, "ravixLinkEnableCheckBox")->setChecked(false);
    // Switching the server off announces itself. Those signals are dropped here so that the last
    // comparison sees just those of the password.
    emitted.take();
    answerer.clear();
    typeAndLeave(password, QString());
    QCOMPARE(answerer.dialogs().size(), 0);
    QCOMPARE(store()->ravixLinkSettings.serverPassword, QString());
    QCOMPARE(emitted.take(), (QStringList{kLink, kChanged}));
}

void SettingsWindowRemotePagesTest::linkPortIsAnnouncedOncePerValue()
{
    auto window = filledWindow();
    EmittedSignals emitted(*window);
    auto* port = child<QSpinBox>(*window, "ravixLinkPortSpinBox");
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // The port box can take the focus only while its page is showing, so 8 has to be the row of
    // that page.
    window->showPage(8);
    port->setFocus();
    QTRY_VERIFY(port->hasFocus());

    // Regression: every keystroke was announced, so "987" could be bound mid-typing.
    QTest::keyClick(port, Qt::Key_A, Qt::ControlModifier);
    // With the old number selected, the digits replace it. The box passes 9, 98 and 987 on the way
    // to 9876, and none of these may be stored or announced.
    QTest::keyClicks(port, QStringLiteral("9876"));
    QCOMPARE(emitted.take(), QStringList());
    QCOMPARE(store()->ravixLinkSettings.listenPort, 9000);
    QTest::keyClick(port, Qt::Key_Return);
    QCOMPARE(store()->ravixLinkSettings.listenPort, 9876);
    QCOMPARE(emitted.take(), (QStringList{kLink, kChanged}));

    // Leaving the box announces what was typed.
    QTest::keyClick(port, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(port, QStringLiteral("9123"));
    // Takes the focus away from the port box without Return, which is the other way to finish
    // typing.
    child<QCheckBox>(*window, "ravixLinkEnableCheckBox")->setFocus();
    QTRY_COMPARE(store()->ravixLinkSettings.listenPort, 9123);
    QCOMPARE(emitted.take(), (QStringList{kLink, kChanged}));

    port->setFocus();
    // An arrow key gives a finished value, so each press is announced at once: 9123 becomes 9124
    // and then 9125, with one pair of signals for each.
    QTest::keyClick(port, Qt::Key_Up);
    QTest::keyClick(port, Qt::Key_Up);
    QCOMPARE(store()->ravixLinkSettings.listenPort, 9125);
    QCOMPARE(emitted.take(), (QStringList{kLink, kChanged, kLink, kChanged}));
}

void SettingsWindowRemotePagesTest::linkFillReplacesAnInvalidPort_data()
{
    QTest::addColumn<int>("storedPort");
    QTest::addColumn<int>("shownPort");
    // 0 and 70000 lie outside 1 to 65535 and are replaced by 9000; 4711 is valid and must stay.
    QTest::newRow("0") << 0 << 9000;
    QTest::newRow("70000") << 70000 << 9000;
    QTest::newRow("4711") << 4711 << 4711;
}

void SettingsWindowRemotePagesTest::linkFillReplacesAnInvalidPort()
{
    QFETCH(int, storedPort);
    QFETCH(int, shownPort);
    store()->ravixLinkSettings = {true, storedPort, QStringLiteral("pw")};
    RavixTest::LogCapture log;
    auto window = std::make_unique<SettingsWindow>();
    EmittedSignals emitted(*window);
    window->setSettingsWidgets();

    QCOMPARE(child<QSpinBox>(*window, "ravixLinkPortSpinBox")->value(), shownPort);
    // The replacement is also written to the store; otherwise the page would show one port and the
    // settings hold another.
    QCOMPARE(store()->ravixLinkSettings.listenPort, shownPort);
    QVERIFY(child<QCheckBox>(*window, "ravixLinkEnableCheckBox")->isChecked());
    QCOMPARE(child<QLineEdit>(*window, "ravixLinkPasswordLineEdit")->text(), QStringLiteral("pw"));
    // The warning is expected just for the replaced ports. The blank after the number ends it, so
    // a longer number that starts with the same digits does not match.
    QCOMPARE(log.contains(QtWarningMsg, QStringLiteral("RAVIX Link: stored listen port %1 ").arg(storedPort)),
             storedPort != shownPort);
    QCOMPARE(emitted.take(), QStringList());
}

RAVIX_TEST_MAIN(SettingsWindowRemotePagesTest)
#include "SettingsWindowRemotePagesTest.moc"
