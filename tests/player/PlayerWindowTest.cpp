/*
 * Drives a real PlayerWindow through Qt Test and checks its docks, saved session, library table,
 * cue buttons and status line against exact expected values. Small lookup helpers find panels and
 * controls by object name, so the tests act on the same widgets an operator would use. State
 * passes between tests and window through the in-memory player settings, which init() resets
 * before each test, and through a temporary library that fillLibrary() fills on request. Tests
 * that concern persistence save the settings to the INI file and read it back, some through a
 * separate QSettings object. Values meant to be picked up at construction, first show or
 * restoreSession() have to be in the settings before that step runs.
 */
#include <memory>

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QDockWidget>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTabBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include "LibraryTestSupport.h"
#include "LogCapture.h"
#include "PlayerTestSupport.h"
#include "RavixTest.h"
#include "TestFiles.h"
#include "core/SettingsManager.h"
#include "library/LibraryManager.h"
#include "player/CrossfaderWidget.h"
#include "player/DeckWidget.h"
#include "player/PlayerWindow.h"
#include "player/SoundboardButton.h"
#include "player/SoundboardWidget.h"
#include "ui/widgets/FloatSlider.h"

namespace {

using Track = PlayerWindow::PlayerTrack;

// The order matters as well as the names: sevenFixedDocks compares this list with the window's
// direct dock children as findChildren returns them. A dock that is added, renamed or created in
// another place has to be changed here too.
const QStringList kDockNames = {
    QStringLiteral("deckADock"),    QStringLiteral("deckBDock"),      QStringLiteral("crossfaderDock"),
    QStringLiteral("audioLibraryDock"), QStringLiteral("showListDock"), QStringLiteral("soundboardDock"),
    QStringLiteral("stationStatusDock"),
};
// Compared character for character with the window's style sheet, double spaces included, so a
// change of formatting alone makes the lock tests fail.
const QString kLockedStyleSheet = QStringLiteral(
    "QMainWindow::separator {  width: 0px;  height: 0px;  padding: 2px;  background: transparent;}"
    "QDockWidget { margin: 2px; }");
const QString kUnlockedStyleSheet =
    QStringLiteral("QMainWindow::separator {  width: 4px;  height: 4px;  background: transparent;}");
// Matched as a whole log message and counted, so the text must stay identical to what the window
// logs.
const QString kStaleWarning =
    QStringLiteral("Stale or corrupted saved dock state detected. Falling back to default layout.");
// The size at which the proportions are checked. At 900 high, the allowed crossfader height of one
// twentieth to one tenth of the window is 45 to 90 pixels.
constexpr int kWidth = 1400;
constexpr int kHeight = 900;

// Hands out a reference into the settings store, not a copy: what a test assigns here is what the
// window reads, and what saveSession() writes can be read back here. The INI file is touched only
// by saveToFile() and loadFromFile().
SettingsManager::PlayerSettings& player()
{
    return SettingsManager::instance()->playerSettings;
}

// Searches the whole tree below the parent, not just its direct children. The missing name is
// logged before null is returned, because callers go on to use the pointer at once and the log
// then tells which lookup came back empty.
template <typename T>
T* child(const QObject& parent, const QString& name)
{
    T* found = parent.findChild<T*>(name);
    if (!found) {
        qWarning() << "no child" << name;
    }
    return found;
}

QDockWidget* dock(const PlayerWindow& window, const QString& name)
{
    return child<QDockWidget>(window, name);
}

QTableWidget* libraryTable(const PlayerWindow& window)
{
    return child<QTableWidget>(window, QStringLiteral("libraryTable"));
}

QAction* action(const PlayerWindow& window, const char* name)
{
    return child<QAction>(window, QLatin1String(name));
}

// The deck is the dock's own widget, so a cast is enough; the cast gives null if the dock ever
// holds something else, such as a scroll area around the deck.
DeckWidget* deckB(const PlayerWindow& window)
{
    return qobject_cast<DeckWidget*>(dock(window, QStringLiteral("deckBDock"))->widget());
}

SoundboardWidget* soundboard(const PlayerWindow& window)
{
    // The pads scroll inside their dock on a small screen.
    return dock(window, QStringLiteral("soundboardDock"))->findChild<SoundboardWidget*>();
}

// Gives one text for each row in the order shown, with an empty string where a cell has no item,
// so the list length is also the row count and a comparison checks both.
QStringList column(const QTableWidget* table, int columnIndex)
{
    QStringList texts;
    for (int row = 0; row < table->rowCount(); ++row) {
        const QTableWidgetItem* item = table->item(row, columnIndex);
        texts << (item ? item->text() : QString());
    }
    return texts;
}

// Gives the index of the first tab with exactly this text, or -1 if there is none; tabBarOf uses
// the sign as its test for a match.
int tabIndex(const QTabBar* tabs, const QString& text)
{
    for (int index = 0; index < tabs->count(); ++index) {
        if (tabs->tabText(index) == text) {
            return index;
        }
    }
    return -1;
}

// The tab bar Qt made for tabbed docks that holds a tab of that title.
QTabBar* tabBarOf(const PlayerWindow& window, const QString& text)
{
    for (QTabBar* tabs : window.findChildren<QTabBar*>()) {
        if (tabIndex(tabs, text) >= 0) {
            return tabs;
        }
    }
    return nullptr;
}

// Shown at the size the arrangement is checked at, its queued sizing done.
void showAt(PlayerWindow& window, int width, int height)
{
    // The size is set before the first show, so the arrangement made on showing is worked out for
    // this size.
    window.resize(width, height);
    window.show();
    // A failing check here returns from this helper only. The test is marked as failed, but the
    // calling function carries on with its next line.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Queued calls and layout requests are delivered first, then the events that follow from them,
    // so that geometry read after this helper is the settled one.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// The first start's arrangement, as far as geometry shows it.
void checkDefaultArrangement(const PlayerWindow& window)
{
    // The geometry of a docked panel is relative to the window, so these rectangles can be
    // compared with each other. A floating dock would report screen coordinates, which is why
    // floating is ruled out in the loop below.
    const auto rect = [&window](const QString& name) { return dock(window, name)->geometry(); };
    const QRect status = rect(QStringLiteral("stationStatusDock"));
    const QRect deckA = rect(QStringLiteral("deckADock"));
    const QRect deckBRect = rect(QStringLiteral("deckBDock"));
    const QRect crossfader = rect(QStringLiteral("crossfaderDock"));
    const QRect showList = rect(QStringLiteral("showListDock"));
    const QRect soundboardRect = rect(QStringLiteral("soundboardDock"));
    const QRect library = rect(QStringLiteral("audioLibraryDock"));
    for (const QString& name : kDockNames) {
        QVERIFY2(dock(window, name)->isVisible() && !dock(window, name)->isFloating(), qPrintable(name));
    }

    // QRect::bottom() is the last row inside the rectangle, top plus height minus one, so the
    // strict comparison also holds for two docks that touch without a gap.
    QVERIFY2(status.bottom() < deckA.top() && status.bottom() < deckBRect.top(), "status on top");
    QVERIFY2(deckA.right() < deckBRect.left() && deckA.top() == deckBRect.top(), "deck A left of deck B");
    // The two decks may differ by up to 10 pixels, which leaves room for an uneven split of the
    // width and for differing size hints.
    QVERIFY2(qAbs(deckA.width() - deckBRect.width()) <= 10,
             qPrintable(QStringLiteral("decks %1 and %2 wide").arg(deckA.width()).arg(deckBRect.width())));
    QVERIFY2(deckA.bottom() < crossfader.top(), "crossfader below the decks");
    const int h = window.height();
    // The bounds are taken from the window's actual height by whole-number division, not from
    // kHeight.
    QVERIFY2(crossfader.height() >= h / 20 && crossfader.height() <= h / 10,
             qPrintable(QStringLiteral("crossfader %1 high in %2").arg(crossfader.height()).arg(h)));
    QVERIFY2(crossfader.bottom() < showList.top(), "show list below the crossfader");
    QVERIFY2(showList.right() < soundboardRect.left() && showList.top() == soundboardRect.top(),
             "soundboard right of the show list");
    // The shares are taken of the two docks' own widths, leaving out the separator between them.
    // With 976 and 418 pixels the sum is 1394 and the shares are about 0.700 and 0.300, within the
    // tolerance of 0.01.
    const double sum = showList.width() + soundboardRect.width();
    QVERIFY2(qAbs(showList.width() / sum - 0.70) <= 0.01 && qAbs(soundboardRect.width() / sum - 0.30) <= 0.01,
             qPrintable(QStringLiteral("show list %1, soundboard %2").arg(showList.width()).arg(soundboardRect.width())));
    QVERIFY2(showList.bottom() < library.top() && soundboardRect.bottom() < library.top(), "library at the bottom");
}

} // namespace

// The player window on the offscreen platform, with its real panels, a real library in a
// temporary folder filled from sox-made files, and the settings store's INI file.
class PlayerWindowTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs initTestCase() once, and init() and cleanup() around every test function, once
    // per data row for those with a _data function. None of the three is a test of its own.
    void initTestCase();
    void init();
    void cleanup();

    // Qt Test finds tests as private slots and runs them in the order they are declared. A
    // function ending in _data supplies the rows for the test of the same name and must keep that
    // pairing.
    void windowFormAndKeys();
    void sevenFixedDocks();
    void crossfaderPanel();
    void firstStartArrangement();
    void lockAndResetLayout();
    void storedLockIsAppliedAtConstruction();
    void mainControlActionFollowsTheDock();
    void rejectedArrangementFallsBackOnce_data();
    void rejectedArrangementFallsBackOnce();
    void unshownWindowKeepsSavedArrangement_data();
    void unshownWindowKeepsSavedArrangement();
    void sessionRoundTripsThroughTheFile();
    void sessionGuardsHandEditedValues();
    void soundboardPadsFromTheLibrary();
    void sessionIsRestoredOnce();
    void closeSavesTheSettingsFile();
    void libraryTableShowsEveryTrack();
    void unopenableLibraryLeavesTheTable();
    void reloadKeepsTheSort();
    void formatDuration_data();
    void formatDuration();
    void headerClicksCycleTheSort();
    void comparatorOrdersByColumn_data();
    void comparatorOrdersByColumn();
    void statusMessageColour();
    void waveformStatusLines();
    void unopenablePadIsNamedInTheStatusLine();
    void cueButtonsAndOperations();
    void stationStatusAndRequests();
    void midiControlsAreThePanels();
    void autosaveShowLivesInInstanceDirectory();
    void autosaveShowFolderIsCreatedOnlyForThePlayer();

private:
    // Imports the three sox files into the test's library: "beta" of 185.5 s with two tags,
    // one of 61 s without a title (shown by its file name), one without a duration and with
    // markup in its texts whose stored file is then deleted. Their uids in import order.
    QList<int> fillLibrary();
    QString file(const QString& name) const { return m_files.filePath(name); }

    // Holds the generated source files for the whole run; the folder is deleted with the test
    // object.
    QTemporaryDir m_files;
    // Replaced by a fresh one in init(), so nothing a test adds, deletes or closes in its library
    // reaches the next test.
    std::unique_ptr<LibraryTest::LibraryFolder> m_library;
};

// The settings store is initialised here, before any test touches player() or the settings file.
// The sound files are made once because the tests import them but do not change them.
void PlayerWindowTest::initTestCase()
{
    QVERIFY(m_files.isValid());
    QCOMPARE(SettingsManager::instance()->init(QString()), SettingsManager::Success);
    // The three files differ in length and tone, so no two have the same content. That matters
    // because the library's stored path is looked up by a track's file hash.
    const QStringList mono8k = PlayerTest::soxMono8k();
    QVERIFY(PlayerTest::sox(mono8k + QStringList{file(QStringLiteral("one.wav")), QStringLiteral("synth"),
                                                 QStringLiteral("3"), QStringLiteral("sine"), QStringLiteral("440")}));
    QVERIFY(PlayerTest::sox(mono8k + QStringList{file(QStringLiteral("two.wav")), QStringLiteral("synth"),
                                                 QStringLiteral("2"), QStringLiteral("sine"), QStringLiteral("550")}));
    QVERIFY(PlayerTest::sox(mono8k + QStringList{file(QStringLiteral("three.wav")), QStringLiteral("synth"),
                                                 QStringLiteral("1"), QStringLiteral("sine"), QStringLiteral("660")}));
}

void PlayerWindowTest::init()
{
    // Assigning a default-constructed value drops every player setting an earlier test left in
    // memory. The INI file is not reset, so a test that reads it has to save first.
    player() = SettingsManager::PlayerSettings();
    // The cover art switch is static and outlives any window. sessionRoundTripsThroughTheFile
    // turns it off through a restored session, so it has to be put back for the tests after it.
    SoundboardButton::setShowCoverArt(true);
    // An empty library that does not exist yet: loadLibrary finds nothing to open.
    m_library = std::make_unique<LibraryTest::LibraryFolder>();
}

void PlayerWindowTest::cleanup()
{
    // By now the test's PlayerWindow, a local variable, is already destroyed, so the library
    // folder goes away only after the window that used it.
    m_library.reset();
}

// Gives an empty list if the library cannot be opened. The list is in import order, which the
// tests rely on when they address the tracks as positions 0, 1 and 2.
QList<int> PlayerWindowTest::fillLibrary()
{
    LibraryManager* library = m_library->library();
    if (!library->open()) {
        return {};
    }
    QList<int> uids;
    for (const char* name : {"one.wav", "two.wav", "three.wav"}) {
        uids << library->addTrack(file(QLatin1String(name))).uid;
    }
    // updateTrackMetadata() takes the whole set of fields, so the technical ones are read back
    // first and passed in unchanged; only title, artist, album and duration are given new values.
    const LibraryTrack one = library->getTrack(uids.at(0));
    // The half second is deliberate test data: 185.5 separates a rounded display, 03:06, from the
    // exact number kept behind the cell and on the pad.
    library->updateTrackMetadata(uids.at(0), QStringLiteral("beta"), QStringLiteral("Zed"), QStringLiteral("A"),
                                 185.5, one.sampleRate, one.channels, one.bitDepth, one.codec);
    // Added as rock, then live, whereas the library table is expected to show "live, rock".
    library->setTrackTags(uids.at(0), {library->addTag(QStringLiteral("rock")), library->addTag(QStringLiteral("live"))});
    const LibraryTrack two = library->getTrack(uids.at(1));
    // With the title empty, the table and the soundboard pad are expected to fall back to the
    // track's file name.
    library->updateTrackMetadata(uids.at(1), QString(), QStringLiteral("Anna"), QString(), 61.0,
                                 two.sampleRate, two.channels, two.bitDepth, two.codec);
    const LibraryTrack three = library->getTrack(uids.at(2));
    // The markup is there to show that tables and pads treat texts as plain characters. The
    // duration is passed back as the import left it, and the tests expect that to be 0.
    library->updateTrackMetadata(uids.at(2), QStringLiteral("<b>Alpha</b> & co"), QStringLiteral("<i>Me</i>"),
                                 QString(), three.duration, three.sampleRate, three.channels, three.bitDepth,
                                 three.codec);
    library->updateTrackComment(uids.at(2), QStringLiteral("<a href=x>note</a>"));
    // Only the library's stored copy is deleted. The source file and the database entry stay, so
    // the track is still listed but counts as missing its file.
    QFile::remove(library->getTrackFilePath(three.fileHash, three.extension));
    return uids;
}

void PlayerWindowTest::windowFormAndKeys()
{
    PlayerWindow window;
    QCOMPARE(window.windowTitle(), QStringLiteral("RAVIX Audio Player"));
    QStringList menus;
    // The order found here, File, Settings, View, is what the later lookups by position 0, 2 and 1
    // depend on.
    for (QAction* entry : window.menuBar()->actions()) {
        menus << entry->text();
    }
    QCOMPARE(menus, QStringList({QStringLiteral("File"), QStringLiteral("Settings"), QStringLiteral("&View")}));

    const QList<QAction*> fileEntries = window.menuBar()->actions().at(0)->menu()->actions();
    QCOMPARE(fileEntries.size(), 1);
    QCOMPARE(fileEntries.at(0)->text(), QStringLiteral("Quit"));
    QCOMPARE(fileEntries.at(0)->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    // The action is expected to ask for the quit by a signal, exactly once for each trigger;
    // acting on it is left to whoever is connected.
    QSignalSpy quitSpy(&window, &PlayerWindow::quitRequested);
    fileEntries.at(0)->trigger();
    QCOMPARE(quitSpy.count(), 1);

    QStringList viewEntries;
    // Separators are written as "-", so the comparison covers the grouping of the entries along
    // with their order.
    for (QAction* entry : window.menuBar()->actions().at(2)->menu()->actions()) {
        viewEntries << (entry->isSeparator() ? QStringLiteral("-") : entry->text());
    }
    QCOMPARE(viewEntries, QStringList({QStringLiteral("Show Main Control"), QStringLiteral("-"),
                                       QStringLiteral("Lock Layout"), QStringLiteral("-"),
                                       QStringLiteral("Reset Layout")}));
    QAction* showMainControl = action(window, "actionShowStationStatus");
    QCOMPARE(showMainControl->toolTip(), QStringLiteral("Show/hide the Main Control bar"));
    QVERIFY(showMainControl->isCheckable() && showMainControl->isChecked());
    QVERIFY(action(window, "actionLockLayout")->isCheckable());

    const QList<QAction*> settingsEntries = window.menuBar()->actions().at(1)->menu()->actions();
    QCOMPARE(settingsEntries.size(), 1);
    QCOMPARE(settingsEntries.at(0)->text(), QStringLiteral("Player settings"));
    QCOMPARE(settingsEntries.at(0)->toolTip(), QStringLiteral("Open Player Settings"));
    QCOMPARE(settingsEntries.at(0)->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Comma));
    QVERIFY(!window.statusBar()->isSizeGripEnabled());

    // Escape, then each of the platform's Close sequences, close the shown window.
    const QList<QKeyCombination> closeKeys = {QKeyCombination(Qt::Key_Escape),
                                              QKeyCombination(Qt::ControlModifier, Qt::Key_W),
                                              QKeyCombination(Qt::ControlModifier, Qt::Key_F4)};
    // A successful close hides the window, so each key needs it shown again; the window is a local
    // variable and has to survive being closed. Waiting for it to be active, not merely exposed,
    // matters because a shortcut of window scope fires only in the active window.
    for (const QKeyCombination& key : closeKeys) {
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QTest::keyClick(&window, key.key(), key.keyboardModifiers());
        QVERIFY2(!window.isVisible(), qPrintable(QKeySequence(key).toString()));
    }
}

void PlayerWindowTest::sevenFixedDocks()
{
    PlayerWindow window;
    QStringList names;
    QStringList titles;
    // Only direct children are asked for, so a dock nested inside one of the panels would not be
    // counted. The names and titles are collected in the same pass and therefore line up by
    // position.
    for (QDockWidget* each : window.findChildren<QDockWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        names << each->objectName();
        titles << each->windowTitle();
        // Without the closable feature a dock has no close button, so a panel cannot be dismissed
        // from its title bar.
        QVERIFY2(!each->features().testFlag(QDockWidget::DockWidgetClosable), qPrintable(each->objectName()));
    }
    QCOMPARE(names, kDockNames);
    QCOMPARE(titles, QStringList({QString(), QString(), QString(), QStringLiteral("Audio Library"),
                                  QStringLiteral("Show List"), QStringLiteral("Sound Board"),
                                  QStringLiteral("Main Control")}));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Hidden even while the window is exposed, which leaves the whole area to the docks.
    QVERIFY(!window.centralWidget()->isVisible());
}

void PlayerWindowTest::crossfaderPanel()
{
    PlayerWindow window;
    // The cast gives null if the dock's widget is of another type, and the check after it stops
    // the test before the pointer is used.
    auto* panel = qobject_cast<CrossfaderWidget*>(dock(window, QStringLiteral("crossfaderDock"))->widget());
    QVERIFY(panel);
    QCOMPARE(panel->objectName(), QStringLiteral("CrossfaderWidget"));
    QCOMPARE(child<QLabel>(*panel, QStringLiteral("crossfaderLabelA"))->text(), QStringLiteral("DECK A"));
    QCOMPARE(child<QLabel>(*panel, QStringLiteral("crossfaderTitle"))->text(), QStringLiteral("CROSSFADER"));
    QCOMPARE(child<QLabel>(*panel, QStringLiteral("crossfaderLabelB"))->text(), QStringLiteral("DECK B"));
    FloatSlider* slider = panel->getCrossfaderSlider();
    // The slider works in whole steps from 0 to 10000, while its default is a fraction. The
    // starting value is 0, so building the panel does not apply the default of 0.5.
    QCOMPARE(slider->minimum(), 0);
    QCOMPARE(slider->maximum(), 10000);
    QCOMPARE(slider->value(), 0);
    QCOMPARE(slider->defaultValue(), 0.5F);
    QCOMPARE(slider->tickCount(), 2);
    // The rule is addressed by object name, so it works only as long as the name checked above
    // stays "CrossfaderWidget". Child widgets are not matched by it and get no border of their
    // own.
    QCOMPARE(panel->styleSheet(), QStringLiteral("QWidget#CrossfaderWidget {  border: 1px solid #666666;  "
                                                 "border-radius: 6px;  background-color: #222222;}"));
}

void PlayerWindowTest::firstStartArrangement()
{
    PlayerWindow window;
    showAt(window, kWidth, kHeight);
    // A main window grows when its layout needs more room than asked for. An unchanged size shows
    // that the default arrangement fits into 1400 by 900, which the proportion checks take for
    // granted.
    QCOMPARE(window.size(), QSize(kWidth, kHeight));
    checkDefaultArrangement(window);
}

void PlayerWindowTest::lockAndResetLayout()
{
    PlayerWindow window;
    showAt(window, kWidth, kHeight);
    // The lock starts out off, so the first trigger locks and the second unlocks; the third,
    // further down, leaves the layout locked for the reset.
    QAction* lock = action(window, "actionLockLayout");
    lock->trigger();
    QCOMPARE(window.styleSheet(), kLockedStyleSheet);
    for (const QString& name : kDockNames) {
        QCOMPARE(dock(window, name)->features(), QDockWidget::NoDockWidgetFeatures);
    }
    lock->trigger();
    QCOMPARE(window.styleSheet(), kUnlockedStyleSheet);
    for (const QString& name : kDockNames) {
        // Unlocking gives back moving and floating only. A plain return to Qt's default features
        // would also make the docks closable and fail here.
        QCOMPARE(dock(window, name)->features(), QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
    }

    // Moved about with Qt's own calls, then locked and reset.
    dock(window, QStringLiteral("deckADock"))->setFloating(true);
    // Together these calls undo three parts of the default arrangement: deck A leaves the window,
    // the soundboard becomes a tab of the library, and the status bar moves below deck B.
    window.tabifyDockWidget(dock(window, QStringLiteral("audioLibraryDock")),
                            dock(window, QStringLiteral("soundboardDock")));
    window.splitDockWidget(dock(window, QStringLiteral("deckBDock")), dock(window, QStringLiteral("stationStatusDock")),
                           Qt::Vertical);
    // Locked before the reset, to prove two things at once: the reset can rearrange docks that
    // have no movable feature, and it leaves the lock, its style sheet and the dock features in
    // place.
    lock->trigger();
    action(window, "actionResetLayout")->trigger();
    // The reset may leave sizing work in the queue, so it is delivered before the geometry is
    // read, as showAt() does after showing.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    checkDefaultArrangement(window);
    QVERIFY(lock->isChecked());
    QCOMPARE(window.styleSheet(), kLockedStyleSheet);
    QCOMPARE(dock(window, QStringLiteral("deckADock"))->features(), QDockWidget::NoDockWidgetFeatures);
}

void PlayerWindowTest::storedLockIsAppliedAtConstruction()
{
    // Set before the window is built, because the constructor is what has to apply it;
    // restoreSession() is deliberately not called here.
    player().layoutLocked = true;
    PlayerWindow window;
    QVERIFY(action(window, "actionLockLayout")->isChecked());
    QCOMPARE(window.styleSheet(), kLockedStyleSheet);
    QCOMPARE(dock(window, QStringLiteral("showListDock"))->features(), QDockWidget::NoDockWidgetFeatures);
    // Saving from a window that was never shown must still keep the lock, although the dock state
    // itself is left alone in that case.
    window.saveSession();
    QVERIFY(player().layoutLocked);
}

void PlayerWindowTest::mainControlActionFollowsTheDock()
{
    PlayerWindow window;
    showAt(window, kWidth, kHeight);
    QDockWidget* status = dock(window, QStringLiteral("stationStatusDock"));
    QAction* showMainControl = action(window, "actionShowStationStatus");
    // The action starts checked, so the first trigger hides the dock and the second shows it
    // again.
    showMainControl->trigger();
    QVERIFY(status->isHidden());
    showMainControl->trigger();
    QVERIFY(status->isVisible());

    // Tabbed behind the show list: the entry is unchecked, the dock stays a tab.
    QDockWidget* showList = dock(window, QStringLiteral("showListDock"));
    window.tabifyDockWidget(showList, status);
    QTabBar* tabs = nullptr;
    // Qt creates the tab bar for tabbed docks in its own time, so the lookup is repeated until one
    // with this title turns up or the wait runs out.
    QTRY_VERIFY((tabs = tabBarOf(window, QStringLiteral("Show List"))) != nullptr);
    tabs->setCurrentIndex(tabIndex(tabs, QStringLiteral("Show List")));
    // Qt keeps a tab's dock shown and moves it out of sight; it reports it invisible.
    QTRY_VERIFY(!showMainControl->isChecked());
    // isHidden() is false as long as nobody hid the dock explicitly. This tells a dock that is
    // merely covered by another tab from one the action has switched off, and shows that
    // unchecking the entry did not hide the dock in turn.
    QVERIFY(!status->isHidden());
    tabs->setCurrentIndex(tabIndex(tabs, QStringLiteral("Main Control")));
    QTRY_VERIFY(showMainControl->isChecked());
}

void PlayerWindowTest::rejectedArrangementFallsBackOnce_data()
{
    QTest::addColumn<bool>("isStateCorrupt");
    QTest::addColumn<bool>("isGeometryCorrupt");
    // One part is damaged at a time while the other stays valid, so each row shows that a single
    // rejected part is enough for the fallback.
    QTest::newRow("corrupt dock state") << true << false;
    QTest::newRow("corrupt window geometry") << false << true;
}

void PlayerWindowTest::rejectedArrangementFallsBackOnce()
{
    QFETCH(bool, isStateCorrupt);
    QFETCH(bool, isGeometryCorrupt);
    QByteArray goodState;
    QByteArray goodGeometry;
    {
        PlayerWindow window;
        showAt(window, kWidth, kHeight);
        window.saveSession();
        // Taken from a real window that was shown, so the part which is not corrupted is one Qt
        // accepts. The inner scope destroys that window before the one under test is built.
        goodState = player().dockState;
        goodGeometry = player().windowGeometry;
    }
    // The length is given because the text begins with zero bytes, and a plain C string would end
    // at the first of them. It counts four escaped bytes and the seven letters of "garbage", 11 in
    // all.
    player().dockState = isStateCorrupt ? QByteArray("\x00\x00\x00\x07garbage", 11) : goodState;
    player().windowGeometry = isGeometryCorrupt ? QByteArray("not a geometry") : goodGeometry;

    // Has to exist before the window, so that a warning logged during construction or the first
    // show is captured as well.
    RavixTest::LogCapture log;
    PlayerWindow window;
    showAt(window, kWidth, kHeight);
    // Hiding and showing again gives the window a second chance to try the saved arrangement; the
    // count of exactly 1 proves that it does not.
    window.hide();
    showAt(window, kWidth, kHeight);
    QCOMPARE(log.messages().count(kStaleWarning), 1);
    checkDefaultArrangement(window);

    window.saveSession();
    QVERIFY(!player().dockState.isEmpty());
    PlayerWindow next;
    // After the fallback, saving must replace the rejected data with data Qt accepts, or the next
    // start would fall back again. restoreState() returns false if the version differs from the
    // one used when saving, so the 0 must match the window's own.
    QVERIFY(next.restoreState(player().dockState, 0));
    QVERIFY(next.restoreGeometry(player().windowGeometry));
}

void PlayerWindowTest::unshownWindowKeepsSavedArrangement_data()
{
    QTest::addColumn<QByteArray>("savedState");
    QTest::addColumn<QByteArray>("savedGeometry");
    // These bytes are no valid Qt state, which does no harm here: the window is never shown, and
    // the test only checks that they come back unchanged.
    QTest::newRow("a saved arrangement") << QByteArray("a saved arrangement") << QByteArray("a saved geometry");
    // A session that never opened the player leaves nothing saved: the next one still gets
    // the first arrangement, sized to its screen and beside the main window.
    QTest::newRow("none saved yet") << QByteArray() << QByteArray();
}

void PlayerWindowTest::unshownWindowKeepsSavedArrangement()
{
    QFETCH(QByteArray, savedState);
    QFETCH(QByteArray, savedGeometry);
    player().dockState = savedState;
    player().windowGeometry = savedGeometry;
    const QByteArray state = player().dockState;
    const QByteArray geometry = player().windowGeometry;
    PlayerWindow window;
    // A window that was never shown has no arrangement worth keeping, so saving it must not
    // overwrite the one from an earlier session.
    window.saveSession();
    QCOMPARE(player().dockState, state);
    QCOMPARE(player().windowGeometry, geometry);
}

void PlayerWindowTest::sessionRoundTripsThroughTheFile()
{
    const QList<int> uids = fillLibrary();
    QCOMPARE(uids.size(), 3);
    QTemporaryDir shows;
    const QString showPath = shows.filePath(QStringLiteral("Friday Night.rvs"));
    // The file has to exist for its path to be kept; sessionGuardsHandEditedValues shows that the
    // path of a missing show is dropped.
    QVERIFY(RavixTest::writeFile(showPath, "{}"));

    SettingsManager* settings = SettingsManager::instance();
    player().playbackMode = 1;
    player().crossfadeEnabled = true;
    // Column 4 is the artist, and order 1 is the number of Qt::DescendingOrder.
    player().sortColumn = 4;
    player().sortOrder = 1;
    player().showSoundboardCoverArt = false;
    player().currentShowPath = showPath;
    player().showDirty = true;
    player().lastShowListDir = shows.path();
    // Only three entries are stored here, with an empty pad in the middle. After the round trip
    // the file is expected to list all 64 pads.
    player().soundboardPads = {uids.at(1), 0, uids.at(0)};
    {
        // A header state the show table itself wrote, with its second column widened.
        PlayerWindow earlier;
        QHeaderView* header = child<QTableWidget>(earlier, QStringLiteral("showTable"))->horizontalHeader();
        header->resizeSection(1, 177);
        player().showListHeaderState = header->saveState();
    }
    // Saving, wiping the memory and loading again makes sure that what the window restores came
    // out of the file and not from the assignments above.
    QCOMPARE(settings->saveToFile(), SettingsManager::Success);
    player() = SettingsManager::PlayerSettings();
    QCOMPARE(settings->loadFromFile(), SettingsManager::Success);

    PlayerWindow window;
    window.restoreSession();
    auto* order = child<QComboBox>(window, QStringLiteral("orderComboBox"));
    auto* crossfade = child<QPushButton>(window, QStringLiteral("crossfadeButton"));
    QTableWidget* table = libraryTable(window);
    QHeaderView* showHeader = child<QTableWidget>(window, QStringLiteral("showTable"))->horizontalHeader();
    QCOMPARE(order->currentIndex(), 1);
    QVERIFY(crossfade->isChecked());
    // Descending by artist gives Zed, Anna and then the marked-up name, because the "<" character
    // sorts before letters.
    QCOMPARE(column(table, 4), QStringList({QStringLiteral("Zed"), QStringLiteral("Anna"), QStringLiteral("<i>Me</i>")}));
    QCOMPARE(table->horizontalHeader()->sortIndicatorSection(), 4);
    QCOMPARE(table->horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);
    QVERIFY(!SoundboardButton::showCoverArt());
    QCOMPARE(showHeader->sectionSize(1), 177);
    // The title is built from the show's file name without folder and extension, and the asterisk
    // stands for the stored unsaved changes.
    QCOMPARE(dock(window, QStringLiteral("showListDock"))->windowTitle(), QStringLiteral("Show List — Friday Night *"));

    window.saveSession();
    QCOMPARE(settings->saveToFile(), SettingsManager::Success);
    // A second, independent reader of the same file, so the key names and their layout are checked
    // as well as the values. Renaming a key would lose that setting for existing files.
    QSettings file(settings->getPath(), QSettings::IniFormat);
    file.beginGroup(QStringLiteral("Player"));
    // QSettings numbers array entries from 1 in the file, so pad index 0 is found under 1 and the
    // last pad, index 63, under 64.
    const QList<QPair<QString, QVariant>> expected = {
        {QStringLiteral("playbackMode"), 1},
        {QStringLiteral("crossfadeEnabled"), true},
        {QStringLiteral("sortColumn"), 4},
        {QStringLiteral("sortOrder"), 1},
        {QStringLiteral("showSoundboardCoverArt"), false},
        {QStringLiteral("currentShowPath"), showPath},
        {QStringLiteral("showDirty"), true},
        {QStringLiteral("lastShowListDir"), shows.path()},
        {QStringLiteral("layoutLocked"), false},
        {QStringLiteral("showListHeaderState"), showHeader->saveState()},
        {QStringLiteral("soundboardPads/size"), 64},
        {QStringLiteral("soundboardPads/1/uid"), uids.at(1)},
        {QStringLiteral("soundboardPads/2/uid"), 0},
        {QStringLiteral("soundboardPads/3/uid"), uids.at(0)},
        {QStringLiteral("soundboardPads/64/uid"), 0},
    };
    for (const auto& [key, value] : expected) {
        QVERIFY2(file.contains(key), qPrintable(key));
        // Compared as text because an INI file gives numbers and booleans back as strings. The
        // check for the key comes first, since a missing key would read as an empty string and
        // hide the real cause.
        QCOMPARE(file.value(key).toString(), value.toString());
    }
}

void PlayerWindowTest::sessionGuardsHandEditedValues()
{
    fillLibrary();
    // Each of these values is outside what the window can use, as could happen after editing the
    // file by hand. Restoring must replace them with defaults instead of passing them on to the
    // widgets.
    player().playbackMode = 7;
    player().sortOrder = -2;
    player().sortColumn = 42; // names no column: sorted by the "#" number
    player().currentShowPath = QStringLiteral("/nonexistent/gone.rvs");
    player().showListHeaderState = QByteArray("not a header state");

    PlayerWindow window;
    QHeaderView* showHeader = child<QTableWidget>(window, QStringLiteral("showTable"))->horizontalHeader();
    // Recorded before the restore, so the comparison afterwards shows that the unusable header
    // state changed nothing in the table as built.
    const QByteArray builtHeader = showHeader->saveState();
    window.restoreSession();
    QCOMPARE(child<QComboBox>(window, QStringLiteral("orderComboBox"))->currentIndex(), 0);
    QCOMPARE(column(libraryTable(window), 0), QStringList({QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")}));
    QCOMPARE(dock(window, QStringLiteral("showListDock"))->windowTitle(), QStringLiteral("Show List"));
    QCOMPARE(showHeader->saveState(), builtHeader);

    // Saving writes the corrected values back: mode 7 and order -2 both become 0, and the path of
    // the missing show becomes empty.
    window.saveSession();
    QCOMPARE(player().playbackMode, 0);
    QCOMPARE(player().sortOrder, 0);
    QVERIFY(player().currentShowPath.isEmpty());
}

void PlayerWindowTest::soundboardPadsFromTheLibrary()
{
    const QList<int> uids = fillLibrary();
    LibraryManager* library = m_library->library();
    // 70 entries: the three tracks, a negative and an unknown uid, and past index 63, where
    // no pad is, the first track again.
    QList<int> stored = uids;
    // This puts -4 at index 3, an empty pad at index 4 and the unknown 999 at index 5. Zeros then
    // fill up to index 63, and indices 64 to 69 hold the first track once more.
    stored << -4 << 0 << 999;
    while (stored.size() < 64) {
        stored << 0;
    }
    while (stored.size() < 70) {
        stored << uids.at(0);
    }
    player().soundboardPads = stored;

    PlayerWindow window;
    SoundboardWidget* board = soundboard(window);
    // The pad of the unknown uid keeps what it held.
    board->setPad(0, 5, uids.at(1), QStringLiteral("/kept.wav"), QStringLiteral("kept"), 7.0);
    window.restoreSession();

    // Indices 3 and 4 stay 0 because a negative uid and 0 both mean no track. Index 5 still has
    // the uid set by hand, and the six surplus entries leave no trace.
    QList<int> expectedUids(64, 0);
    expectedUids[0] = uids.at(0);
    expectedUids[1] = uids.at(1);
    expectedUids[2] = uids.at(2);
    expectedUids[5] = uids.at(1);
    QCOMPARE(board->getPadUids(), expectedUids);
    const LibraryTrack two = library->getTrack(uids.at(1));
    QStringList filled;
    for (const SoundboardButton* pad : board->findChildren<SoundboardButton*>()) {
        if (!pad->isEmpty()) {
            filled << QStringLiteral("%1 %2 %3").arg(pad->getTitle()).arg(pad->getDuration()).arg(pad->getFilePath());
        }
    }
    // Both lists are sorted before they are compared, so the result does not depend on the order
    // in which findChildren returns the pads.
    filled.sort();
    const LibraryTrack one = library->getTrack(uids.at(0));
    const LibraryTrack three = library->getTrack(uids.at(2));
    // The durations are the plain numbers, 185.5 and 61, not the rounded display text. The third
    // track gets its pad although its stored file was deleted.
    QStringList expected = {
        QStringLiteral("beta 185.5 ") + library->getTrackFilePath(one.fileHash, one.extension),
        two.fileName + QStringLiteral(" 61 ") + library->getTrackFilePath(two.fileHash, two.extension),
        QStringLiteral("<b>Alpha</b> & co 0 ") + library->getTrackFilePath(three.fileHash, three.extension),
        QStringLiteral("kept 7 /kept.wav"),
    };
    expected.sort();
    QCOMPARE(filled, expected);
}

void PlayerWindowTest::sessionIsRestoredOnce()
{
    // An empty library: the track count stays 0, yet a second graph build must not put back
    // the stored order over the operator's choice.
    player().playbackMode = 0;
    PlayerWindow window;
    // The window keeps track of the restore itself. The number of tracks would be no use as a sign
    // of it, since it is 0 here both before and after.
    QCOMPARE(window.isSessionRestored(), 0);
    window.restoreSession();
    QCOMPARE(window.isSessionRestored(), 1);
    auto* order = child<QComboBox>(window, QStringLiteral("orderComboBox"));
    // Stands for the operator's choice, made after the restore and different from the stored mode
    // 0. A second restore would set it back.
    order->setCurrentIndex(1);
    // What the station engine does after every graph build.
    if (!window.isSessionRestored()) {
        window.restoreSession();
    }
    QCOMPARE(order->currentText(), QStringLiteral("Shuffle"));
}

void PlayerWindowTest::closeSavesTheSettingsFile()
{
    SettingsManager* settings = SettingsManager::instance();
    // Saved once with the defaults that init() set, so the file says unlocked before the test
    // starts. The locked value found later can then only have been written by closing the window.
    QCOMPARE(settings->saveToFile(), SettingsManager::Success);
    PlayerWindow window;
    window.restoreSession();
    showAt(window, kWidth, kHeight);
    action(window, "actionLockLayout")->trigger();
    QVERIFY(window.close());

    // Opened after the close and read directly, without calling saveSession() or saveToFile()
    // here: closing alone has to do both.
    QSettings file(settings->getPath(), QSettings::IniFormat);
    QVERIFY(file.value(QStringLiteral("Player/layoutLocked")).toBool());
    const QByteArray state = file.value(QStringLiteral("Player/dockState")).toByteArray();
    const QByteArray geometry = file.value(QStringLiteral("Player/windowGeometry")).toByteArray();
    PlayerWindow next;
    QVERIFY(next.restoreState(state, 0));
    QVERIFY(next.restoreGeometry(geometry));
}

void PlayerWindowTest::libraryTableShowsEveryTrack()
{
    const QList<int> uids = fillLibrary();
    LibraryManager* library = m_library->library();
    PlayerWindow window;
    window.loadLibrary();
    QTableWidget* table = libraryTable(window);
    QCOMPARE(table->rowCount(), 3);
    // The hidden column holds the path of each track's stored file, which the loop below compares
    // with the library's own answer.
    QVERIFY(table->isColumnHidden(7));
    const LibraryTrack two = library->getTrack(uids.at(1));
    QCOMPARE(column(table, 0), QStringList({QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")}));
    // Markup shows as its characters.
    QCOMPARE(column(table, 3), QStringList({QStringLiteral("beta"), two.fileName, QStringLiteral("<b>Alpha</b> & co")}));
    QCOMPARE(column(table, 8), QStringList({QStringLiteral("live, rock"), QString(), QString()}));
    QCOMPARE(table->item(2, 9)->text(), QStringLiteral("<a href=x>note</a>"));
    // 185.5 seconds round to 186, which is 3 minutes and 6 seconds. A duration of 0 counts as
    // unknown and is shown as an empty cell, not as 00:00.
    QCOMPARE(column(table, 6), QStringList({QStringLiteral("03:06"), QStringLiteral("01:01"), QString()}));
    for (int row = 0; row < 3; ++row) {
        const LibraryTrack track = library->getTrack(uids.at(row));
        // The cells carry typed values beside their text: the row number in column 0, the track's
        // uid and cover flag in column 2, and the unrounded seconds in column 6. Code that works
        // from a row relies on these columns and roles.
        QCOMPARE(table->item(row, 0)->data(Qt::UserRole).toInt(), row + 1);
        QCOMPARE(table->item(row, 2)->data(Qt::UserRole).toInt(), uids.at(row));
        QCOMPARE(table->item(row, 2)->data(Qt::UserRole + 1).toBool(), track.hasCover);
        QCOMPARE(table->item(row, 6)->data(Qt::UserRole).toDouble(), track.duration);
        QCOMPARE(table->item(row, 7)->text(), library->getTrackFilePath(track.fileHash, track.extension));
        // The third one's stored file was deleted: every item but the deck column says so.
        for (int columnIndex = 0; columnIndex < 10; ++columnIndex) {
            const QTableWidgetItem* item = table->item(row, columnIndex);
            if (columnIndex == 1) {
                // The deck column may have no item at all, so it is tested for null here, while
                // the other columns are expected to have one in each row.
                QVERIFY(!item || !item->data(Qt::UserRole + 100).toBool());
                continue;
            }
            QCOMPARE(item->data(Qt::UserRole + 100).toBool(), row == 2);
        }
    }
    // The total is rounded after adding up: 185.5 plus 61 plus 0 is 246.5, which becomes 247
    // seconds or 4 minutes and 7 seconds.
    QCOMPARE(child<QLabel>(window, QStringLiteral("libraryStatsLabel"))->text(), QStringLiteral("3 tracks | Total: 04:07"));
}

void PlayerWindowTest::unopenableLibraryLeavesTheTable()
{
    fillLibrary();
    PlayerWindow window;
    window.loadLibrary();
    QCOMPARE(libraryTable(window)->rowCount(), 3);
    // Closed, and its database folder now a file: it can be neither found nor opened.
    QTemporaryDir dir;
    const QString blocked = dir.filePath(QStringLiteral("db"));
    QVERIFY(RavixTest::writeFile(blocked, "x"));
    // The library is closed first, so that the next load has to open it again and meets the
    // blocked folder instead of a connection that is still open.
    m_library->library()->close();
    m_library->library()->setDbFolder(blocked);
    window.loadLibrary();
    QCOMPARE(libraryTable(window)->rowCount(), 3);
    // Only the first nine characters are compared, the count and the word with the space after it,
    // so this test does not depend on how the total is written.
    QCOMPARE(child<QLabel>(window, QStringLiteral("libraryStatsLabel"))->text().left(9), QStringLiteral("3 tracks "));
}

void PlayerWindowTest::reloadKeepsTheSort()
{
    fillLibrary();
    PlayerWindow window;
    // Shown before any click, because the header sections need their real positions for the
    // simulated mouse to hit them.
    showAt(window, kWidth, kHeight);
    QHeaderView* header = libraryTable(window)->horizontalHeader();
    // The section's position is converted to viewport coordinates, and the click goes five pixels
    // in from its left edge at half the header's height. Mouse events must go to the viewport, as
    // that is the widget which receives them.
    const auto click = [header](int section) {
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(section) + 5, header->height() / 2));
    };
    // Sorted by title, descending, on the empty table; the load comes in uid order.
    click(3);
    click(3);
    window.loadLibrary();
    // Descending by title puts "two.wav" before "beta" and the title beginning with "<" last,
    // hence 2, 1, 3. Plain load order would be 1, 2, 3.
    QCOMPARE(column(libraryTable(window), 0), QStringList({QStringLiteral("2"), QStringLiteral("1"), QStringLiteral("3")}));
    QCOMPARE(header->sortIndicatorSection(), 3);
    QCOMPARE(header->sortIndicatorOrder(), Qt::DescendingOrder);
}

void PlayerWindowTest::formatDuration_data()
{
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("187") << 187.0 << QStringLiteral("03:07");
    // Rounding has to come before the split into minutes and seconds: 59.5 becomes 60 and so
    // 01:00, where rounding the seconds alone would give 00:60.
    QTest::newRow("59.5 rounds up") << 59.5 << QStringLiteral("01:00");
    QTest::newRow("3599.4 rounds down") << 3599.4 << QStringLiteral("59:59");
    QTest::newRow("an hour") << 3600.0 << QStringLiteral("1:00:00");
    // 3725 is one hour of 3600, two minutes of 120 and 5 seconds. From an hour upwards the hours
    // are written without a leading zero.
    QTest::newRow("3725") << 3725.0 << QStringLiteral("1:02:05");
    // Negative and undefined durations give the text for zero, so no caller has to filter them out
    // first.
    QTest::newRow("negative") << -3.0 << QStringLiteral("00:00");
    QTest::newRow("not a number") << std::nan("") << QStringLiteral("00:00");
}

void PlayerWindowTest::formatDuration()
{
    QFETCH(double, seconds);
    QFETCH(QString, text);
    QCOMPARE(PlayerWindow::formatDuration(seconds), text);
}

void PlayerWindowTest::headerClicksCycleTheSort()
{
    fillLibrary();
    PlayerWindow window;
    window.loadLibrary();
    showAt(window, kWidth, kHeight);
    QTableWidget* table = libraryTable(window);
    QHeaderView* header = table->horizontalHeader();
    const auto click = [header](int section) {
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(section) + 5, header->height() / 2));
    };
    const auto ids = [table] { return column(table, 0).join(QLatin1Char(' ')); };
    // Gives the section and the order as numbers, for example "3 0" for titles ascending. A
    // section outside the header's range counts as no indicator, whichever such number the window
    // uses for it.
    const auto indicator = [header] {
        return header->sortIndicatorSection() < 0 || header->sortIndicatorSection() >= header->count()
                   ? QStringLiteral("none")
                   : QStringLiteral("%1 %2").arg(header->sortIndicatorSection()).arg(int(header->sortIndicatorOrder()));
    };
    // Titles: 1 "beta", 2 "two.wav", 3 "<b>Alpha</b> & co"; artists "Zed", "Anna", "<i>Me</i>".
    const QList<std::tuple<int, QString, QString>> steps = {
        {3, QStringLiteral("3 1 2"), QStringLiteral("3 0")}, {3, QStringLiteral("2 1 3"), QStringLiteral("3 1")},
        {3, QStringLiteral("1 2 3"), QStringLiteral("none")}, {3, QStringLiteral("3 1 2"), QStringLiteral("3 0")},
        {1, QStringLiteral("3 1 2"), QStringLiteral("3 0")}, {4, QStringLiteral("3 2 1"), QStringLiteral("4 0")},
        {2, QStringLiteral("1 2 3"), QStringLiteral("2 0")}, {2, QStringLiteral("3 2 1"), QStringLiteral("2 1")},
        {0, QStringLiteral("1 2 3"), QStringLiteral("0 0")}, {0, QStringLiteral("3 2 1"), QStringLiteral("0 1")},
        {1, QStringLiteral("3 2 1"), QStringLiteral("0 1")}, {0, QStringLiteral("1 2 3"), QStringLiteral("none")},
        {1, QStringLiteral("1 2 3"), QStringLiteral("none")},
    };
    int stepIndex = 0;
    for (const auto& [section, expectedIds, expectedIndicator] : steps) {
        click(section);
        // The running number is part of the message because the same section is clicked several
        // times, so the section alone would not tell which step failed.
        const QString where = QStringLiteral("click %1 on section %2").arg(++stepIndex).arg(section);
        QVERIFY2(ids() == expectedIds, qPrintable(where + QStringLiteral(": rows ") + ids()));
        QVERIFY2(indicator() == expectedIndicator, qPrintable(where + QStringLiteral(": indicator ") + indicator()));
    }
}

void PlayerWindowTest::comparatorOrdersByColumn_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<QList<Track>>("tracks");
    QTest::addColumn<QList<int>>("ascendingIds");
    // The same text goes into title, artist, album and comment, so one list of tracks can serve
    // the rows for different text columns.
    const auto track = [](int id, const QString& text, double duration, const QStringList& tags) {
        Track t;
        t.entryId = id;
        t.title = text;
        t.artist = text;
        t.album = text;
        t.comment = text;
        t.duration = duration;
        t.tags = tags;
        return t;
    };
    const QList<Track> titles = {track(1, QStringLiteral("beta"), 0, {}), track(2, QStringLiteral("Alpha"), 0, {}),
                                 track(3, QStringLiteral("alpha"), 0, {})};
    // "Alpha" and "alpha" count as equal without case, so only the place of "beta", entry 1, is
    // really fixed. With case, "alpha" would come after "Alpha" for certain.
    QTest::newRow("title without case") << 3 << titles << QList<int>{2, 3, 1};
    QTest::newRow("comment without case") << 9 << titles << QList<int>{2, 3, 1};
    // The values are chosen so that comparing text would give another result: "185.5" sorts before
    // "61" as text, which would leave the entries at 1, 2, 3.
    QTest::newRow("durations as numbers")
        << 6 << QList<Track>{track(1, {}, 0, {}), track(2, {}, 185.5, {}), track(3, {}, 61, {})} << QList<int>{1, 3, 2};
    // Held as "rock", "live": sorted under "rock, live", after "punk" and before "rock, ska".
    QTest::newRow("tags joined as held")
        << 8
        << QList<Track>{track(1, {}, 0, {QStringLiteral("rock"), QStringLiteral("ska")}),
                        track(2, {}, 0, {QStringLiteral("rock"), QStringLiteral("live")}),
                        track(3, {}, 0, {QStringLiteral("punk")})}
        << QList<int>{3, 2, 1};
    // A column number the table does not have must still give a definite order, and the entry
    // number is unique.
    QTest::newRow("no such column: entry ids") << 42 << titles << QList<int>{1, 2, 3};
}

void PlayerWindowTest::comparatorOrdersByColumn()
{
    QFETCH(int, column);
    QFETCH(QList<Track>, tracks);
    QFETCH(QList<int>, ascendingIds);
    for (const Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
        QList<Track> sorted = tracks;
        // std::sort needs a strict comparison, in which no element is less than its equal. This
        // must hold for descending too, so trackLessThan cannot simply negate the ascending
        // answer.
        std::sort(sorted.begin(), sorted.end(), [column, order](const Track& a, const Track& b) {
            return PlayerWindow::trackLessThan(a, b, column, order);
        });
        QList<int> ids;
        for (const Track& t : sorted) {
            ids << t.entryId;
        }
        QList<int> expected = ascendingIds;
        if (order == Qt::DescendingOrder) {
            std::reverse(expected.begin(), expected.end());
        }
        // Equal keys ("Alpha", "alpha") may come in either order.
        if (column == 3 || column == 9) {
            QCOMPARE(ids.last() == 1, order == Qt::AscendingOrder);
            QCOMPARE(ids.first() == 1, order == Qt::DescendingOrder);
            continue;
        }
        QCOMPARE(ids, expected);
    }
}

void PlayerWindowTest::statusMessageColour()
{
    PlayerWindow window;
    // The colour reaches the status bar through a style sheet, and the message is kept as given,
    // with the markup as plain characters.
    window.showStatusMessage(QStringLiteral("<b>File not found</b>"), 4000, QColor(Qt::red));
    QCOMPARE(window.statusBar()->styleSheet(), QStringLiteral("QStatusBar { color: #ff0000; }"));
    QCOMPARE(window.statusBar()->currentMessage(), QStringLiteral("<b>File not found</b>"));
    // An invalid colour, made by the empty constructor, must clear the style sheet, or a later
    // ordinary message would still appear in the red of the last error.
    window.showStatusMessage(QStringLiteral("Done."), 4000, QColor());
    QVERIFY(window.statusBar()->styleSheet().isEmpty());
    QCOMPARE(window.statusBar()->currentMessage(), QStringLiteral("Done."));
}

void PlayerWindowTest::waveformStatusLines()
{
    PlayerWindow window;
    DeckWidget* deck = deckB(window);
    // The title contains "%2" on purpose. If the message were built by chained arg() calls, the
    // deck letter would be put into the title instead of its own place. The signal is emitted
    // directly, so the message is there without waiting.
    emit deck->waveformAnalysisStarted(QStringLiteral("50%2 Off"));
    QCOMPARE(window.statusBar()->currentMessage(), QStringLiteral("Analyzing waveform for \"50%2 Off\" (Deck B) ..."));
    emit deck->waveformAnalysisFinished(QStringLiteral("Song"));
    QCOMPARE(window.statusBar()->currentMessage(),
             QStringLiteral("Waveform analysis for \"Song\" (Deck B) ... completed."));
}

void PlayerWindowTest::unopenablePadIsNamedInTheStatusLine()
{
    PlayerWindow window;
    // The "%1" in the file name checks that the path is inserted as it is and not taken for a
    // place marker.
    const QString path = file(QStringLiteral("broken pad %1.wav"));
    emit soundboard(window)->padFileOpenFailed(path);
    // The words and colour a deck uses for the same file.
    QCOMPARE(window.statusBar()->currentMessage(), QStringLiteral("Could not open %1").arg(path));
    QCOMPARE(window.statusBar()->styleSheet(), QStringLiteral("QStatusBar { color: #ff0000; }"));
}

void PlayerWindowTest::cueButtonsAndOperations()
{
    PlayerWindow window;
    // Before the first graph build, and after a teardown, the nodes are null.
    window.setDeckNodes(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    window.setSoundboardNodes(nullptr, nullptr, nullptr, nullptr);
    QSignalSpy deckCue(&window, &PlayerWindow::deckCueChanged);
    QSignalSpy soundboardCue(&window, &PlayerWindow::soundboardCueChanged);
    auto* deckBCue = child<QPushButton>(*deckB(window), QStringLiteral("cueButton"));
    auto* soundboardCueButton = child<QPushButton>(*soundboard(window), QStringLiteral("cueButton"));

    // Deck B has index 1 in the cue calls and signals. One click must give exactly one signal,
    // which would fail if the button and the window's own state each reported the change.
    deckBCue->click();
    QCOMPARE(deckCue.size(), 1);
    QCOMPARE(deckCue.takeFirst(), QVariantList({1, true}));
    soundboardCueButton->click();
    QCOMPARE(soundboardCue.takeFirst(), QVariantList({true}));
    QCOMPARE(window.getActiveCueCount(), 2);
    window.clearAllCues();
    QVERIFY(!window.isAnyCueActive());
    // Clearing the cues may have emitted signals of its own, so both spies are emptied before the
    // next counts.
    deckCue.clear();
    soundboardCue.clear();

    // Setting the cue from code has to update the button as well and still emit only once,
    // although checking a button can itself set off a signal.
    window.setDeckCueActive(1, true);
    QVERIFY(deckBCue->isChecked());
    QVERIFY(window.isDeckCueActive(1));
    QCOMPARE(deckCue.size(), 1);
    QCOMPARE(deckCue.takeFirst(), QVariantList({1, true}));
    // None of these calls may emit anything: the first repeats the state already set, and 2 and -1
    // name no deck. The count stays at 1 for the deck switched on before.
    window.setDeckCueActive(1, true);
    window.setDeckCueActive(2, true);
    window.setDeckCueActive(-1, true);
    QVERIFY(!window.isDeckCueActive(2));
    QVERIFY(deckCue.isEmpty());
    QCOMPARE(window.getActiveCueCount(), 1);

    // Without a monitor the Cues go off and cannot be switched on.
    window.setCueAvailable(false);
    QVERIFY(!window.isAnyCueActive());
    QVERIFY(!deckBCue->isEnabled() && !soundboardCueButton->isEnabled());
    // Making cues available again enables the buttons.
    window.setCueAvailable(true);
    QVERIFY(deckBCue->isEnabled());
}

void PlayerWindowTest::stationStatusAndRequests()
{
    PlayerWindow window;
    // The first argument is shown as the total and the second as the connected stations, giving "2
    // / 3"; the third is the number of listeners.
    window.updateStationStatus(3, 2, 17, 2);
    QCOMPARE(child<QLabel>(window, QStringLiteral("statusLabel"))->text(), QStringLiteral("Stations: 2 / 3"));
    QCOMPARE(child<QLabel>(window, QStringLiteral("listenersLabel"))->text(), QStringLiteral("Listeners: 17"));
    window.setConnectAllEnabled(false);
    window.setDisconnectAllEnabled(true);
    QVERIFY(!child<QPushButton>(window, QStringLiteral("connectAllButton"))->isEnabled());
    QVERIFY(child<QPushButton>(window, QStringLiteral("disconnectAllButton"))->isEnabled());
    // Enabled again because click() does nothing on a disabled button, and the loop below has to
    // get a signal from this one.
    window.setConnectAllEnabled(true);

    PlayerTest::SignalRecorder signalsOut(&window);
    for (const char* button : {"connectAllButton", "disconnectAllButton", "showMainWindowButton", "showMixerButton",
                               "showSettingsButton"}) {
        child<QPushButton>(window, QLatin1String(button))->click();
    }
    action(window, "actionPlayerSettings")->trigger();
    // This is not the order of the clicks: the two requests for the settings come last, from the
    // button and the menu action, yet stand first here. The recorder's list is arranged by signal,
    // so the test proves which signals came and how often, not their sequence.
    QCOMPARE(signalsOut.emitted(),
             QStringList({QStringLiteral("openPlayerSettingsRequested()"), QStringLiteral("openPlayerSettingsRequested()"),
                          QStringLiteral("connectAllRequested()"), QStringLiteral("disconnectAllRequested()"),
                          QStringLiteral("showMainWindowRequested()"), QStringLiteral("showMixerRequested()")}));
}

void PlayerWindowTest::midiControlsAreThePanels()
{
    PlayerWindow window;
    // Pointers are compared, so the getters must return the very widgets on the panels. A separate
    // control with the same function would not pass.
    QCOMPARE(window.getShowPlayStopButton(), child<QPushButton>(window, QStringLiteral("playStopButton")));
    QCOMPARE(window.getCrossfaderSlider(), child<FloatSlider>(window, QStringLiteral("crossfaderSlider")));
}

void PlayerWindowTest::autosaveShowLivesInInstanceDirectory()
{
    QTemporaryDir instance;
    QVERIFY(instance.isValid());
    // The path is fetched between setting and clearing the instance directory, and compared only
    // afterwards. A failing QCOMPARE leaves the function at once and would otherwise keep the
    // directory set for the tests that follow.
    SettingsManager::instance()->setInstanceDirectory(instance.path());
    const QString path = PlayerWindow::getAutosaveShowPath();
    SettingsManager::instance()->setInstanceDirectory(QString());
    QCOMPARE(path, instance.path() + QStringLiteral("/autosave.ravixshow"));
}

void PlayerWindowTest::autosaveShowFolderIsCreatedOnlyForThePlayer()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // The folder is removed first, so that its presence or absence afterwards shows what each of
    // the two calls did.
    QDir(folder).removeRecursively();
    const QString expected = folder + QStringLiteral("/autosave.ravixshow");

    // The instance creator reads from there and must leave the running configuration alone.
    QCOMPARE(SettingsManager::instance()->getAutosaveShowPath(SettingsManager::FolderCreation::DontCreate), expected);
    QVERIFY(!QFileInfo::exists(folder));

    // The same path as before, but asking through the player creates the folder, so an autosave
    // has a place to be written to. The order of the two halves matters, since the folder exists
    // from here on.
    QCOMPARE(PlayerWindow::getAutosaveShowPath(), expected);
    QVERIFY(QFileInfo(folder).isDir());
}

// The moc file is included at the end because the class with Q_OBJECT is declared in this source
// file and not in a header; without it the test's meta-object code would be missing at link time.
RAVIX_TEST_MAIN(PlayerWindowTest)
#include "PlayerWindowTest.moc"
