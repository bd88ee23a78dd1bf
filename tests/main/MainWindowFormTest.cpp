/*
 * Checks the main window's start state, its menus and shortcuts, and how its tool bar's width is
 * shared among the buttons. One window is built in initTestCase and used by all the tests, so a
 * change made in one test reaches the next unless cleanup undoes it. The width tests follow one
 * path: measure() has the window store the buttons' natural width as the tool bar's minimum,
 * adjustToolBarLayout() turns the width beyond that into button minimum widths, and extraWidths()
 * reads the shares back. Sizes left by the constructor are saved before the window is first shown,
 * because layout changes them.
 */
#include <memory>

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QKeySequence>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTableWidget>
#include <QToolBar>
#include <QToolButton>
#include <QtTest>

#include "DialogAnswerer.h"
#include "RavixTest.h"
#include "core/CommandLineArgs.h"
#include "core/ui/Startup.h"
#include "player/PlayerWindow.h"
#include "ui/main/MainWindow.h"

namespace {

// Collects the buttons in the order of the tool bar's actions, which lets the expected shares be
// written left to right. The callers dereference each entry, so an action that is not a separator
// must be shown by a QToolButton; for another widget the cast would yield null.
QList<QToolButton*> toolBarButtons(QToolBar* toolBar)
{
    QList<QToolButton*> buttons;
    for (QAction* action : toolBar->actions()) {
        if (!action->isSeparator()) {
            buttons.append(qobject_cast<QToolButton*>(toolBar->widgetForAction(action)));
        }
    }
    return buttons;
}

// What each button's minimum width adds to its own size hint.
QList<int> extraWidths(QToolBar* toolBar)
{
    QList<int> extras;
    for (QToolButton* button : toolBarButtons(toolBar)) {
        // A minimum of 0 is Qt's value for none set and counts as no extra; subtracting the hint
        // would give a negative number instead. With a hint of 60, a minimum of 63 gives 3 and a
        // minimum of 0 gives 0.
        extras.append(button->minimumWidth() == 0 ? 0 : button->minimumWidth() - button->sizeHint().width());
    }
    return extras;
}

} // namespace

// The main window's form as the program shows it, measured with the program's own fonts and
// style in this process: the widgets, texts, menus and tool bar, and the rule that spreads
// the tool bar over the window's width.
class MainWindowFormTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test finds these four by name. The first two run once around the whole class; init and
    // cleanup run around each test, and for a test with a _data function around each of its rows.
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void formStartsWithItsWidgetsAndTexts_data();
    void formStartsWithItsWidgetsAndTexts();
    void startsAtTheFormSizeWithTheStationColumnStretched();
    void menusListTheirEntriesInOrder_data();
    void menusListTheirEntriesInOrder();
    void toolBarHoldsEightButtonsBetweenSeparators();
    void playerWindowAnswersTheMainMenuKeys();
    void picturesComeFromTheResources();

    void buttonsShareTheFreeWidth_data();
    void buttonsShareTheFreeWidth();
    void widerWindowWidensTheButtons();
    void narrowToolBarKeepsNaturalWidths();
    void narrowToolBarKeepsTheRememberedWidth();
    void changesMeasureAgainButNeverShrinkTheWindow_data();
    void changesMeasureAgainButNeverShrinkTheWindow();
    void styleSheetChangeMeasuresTheButtonsAgain();
    void firstMeasurementNeedsTheNaturalWidthAlone();

private:
    QToolBar* toolBar() const { return m_window->findChild<QToolBar*>(QStringLiteral("toolBar")); }
    // The natural width as the window measures it; the tool bar's minimum holds it afterwards.
    int measure();
    // The scheduler button's text with the given letters added; empty restores the form's.
    void setSchedulerText(const QString& added);

    // Declared before the window, so that it is destroyed after it and outlives any dialog the
    // window raises.
    std::unique_ptr<RavixTest::DialogAnswerer> m_answerer;
    std::unique_ptr<MainWindow> m_window;
    // As the constructor left them, before the first layout.
    QSize m_initialSize;
    // cleanup() puts this minimum back, because measuring again raises the window's minimum but
    // does not lower it.
    int m_constructedMinimumWidth = 0;
    // The tool bar's minimum right after construction, for comparison with the window's minimum at
    // the same moment.
    int m_constructedNaturalWidth = 0;
    // The form's own text, from which setSchedulerText() builds each variant.
    QString m_schedulerText;
};

void MainWindowFormTest::initTestCase()
{
    // Resources linked in from a static library are not registered by themselves, so this is done
    // by hand, and before the window looks for its icons.
    Q_INIT_RESOURCE(ravix);
    // Fonts and style decide every size hint, so both must be in place before the window is built
    // and measures its buttons.
    Startup::loadFonts();
    QApplication::setStyle(QStringLiteral("Fusion"));
    // Has to exist before the window, so that a dialog raised by the constructor is recorded and
    // makes cleanupTestCase() fail.
    m_answerer = std::make_unique<RavixTest::DialogAnswerer>();
    m_window = std::make_unique<MainWindow>(CommandLineArgs());
    m_window->cancelNoServersShot();
    // These values are read before show(), since the first layout may change all of them.
    m_initialSize = m_window->size();
    m_constructedMinimumWidth = m_window->minimumWidth();
    m_constructedNaturalWidth = toolBar()->minimumWidth();
    m_schedulerText = m_window->findChild<QAction*>(QStringLiteral("schedulerAction"))->iconText();
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void MainWindowFormTest::cleanupTestCase()
{
    // The window goes first, so that a dialog raised while it is being destroyed still counts in
    // the check that follows.
    m_window.reset();
    // No test here expects a dialog. value(0) yields an empty entry for an empty list, so the
    // message can be built even when there is nothing to report.
    QVERIFY2(m_answerer->dialogs().isEmpty(), qPrintable(m_answerer->dialogs().value(0).text));
}

void MainWindowFormTest::init()
{
    // Every rule test starts from a window laid out at its current width.
    measure();
    // Qt posts layout requests as events. Without this the test could start with widths from
    // before the measurement.
    QCoreApplication::processEvents();
}

void MainWindowFormTest::cleanup()
{
    // A test may leave the window hidden, as narrowToolBarKeepsTheRememberedWidth() does. The
    // window must be visible again for its layout to set the tool bar's width in the next test.
    if (!m_window->isVisible()) {
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }
    // Back to the form's tool bar and the window's first minimum, at that width.
    setSchedulerText(QString());
    // Must come before the resize below: Qt bounds a resize by the minimum, so a window whose
    // minimum had grown for an 80-letter text could not return to its first width. The text is
    // restored before that, so that measure() finds the form's natural width.
    m_window->setMinimumWidth(m_constructedMinimumWidth);
    measure();
    m_window->resize(m_initialSize.width(), m_window->height());
    // The window system may apply a resize later, so the width is awaited instead of compared at
    // once.
    QTRY_COMPARE_WITH_TIMEOUT(m_window->width(), m_initialSize.width(), 5000);
}

void MainWindowFormTest::setSchedulerText(const QString& added)
{
    // Built from the saved text and not from the current one, so calls do not add up: 80 letters
    // followed by 40 leaves 40.
    m_window->findChild<QAction*>(QStringLiteral("schedulerAction"))->setIconText(m_schedulerText + added);
}

int MainWindowFormTest::measure()
{
    // The window stores the result as the tool bar's minimum, so calling this changes the form as
    // well as reading it.
    m_window->updateToolBarButtonWidths();
    return toolBar()->minimumWidth();
}

void MainWindowFormTest::formStartsWithItsWidgetsAndTexts_data()
{
    QTest::addColumn<QString>("object");
    QTest::addColumn<QByteArray>("property"); // "hidden" asks QWidget::isHidden
    QTest::addColumn<QVariant>("expected");

    // Names each row after its object and property, so that a failure tells which one differs. The
    // QVariant column lets strings, numbers, sizes and shortcuts share one table.
    const auto row = [](const char* object, const char* property, const QVariant& expected) {
        QTest::addRow("%s %s", object, property) << QString::fromLatin1(object) << QByteArray(property) << expected;
    };
    // 16777215 is Qt's largest widget size and means no limit, so only the height is bounded, at
    // 1399.
    row("MainWindow", "maximumSize", QSize(16777215, 1399));
    row("MainWindow", "animated", false);
    row("centralwidget", "minimumWidth", 727);
    row("streamingGroupBox", "title", QStringLiteral("Streaming"));
    row("goLiveButton", "text", QStringLiteral("  Connect all"));
    row("goLiveButton", "enabled", true);
    row("goLiveButton", "toolTip", QStringLiteral("Connect all Stations"));
    row("goLiveButton", "accessibleName", QStringLiteral("Click to connect all Stations"));
    row("goLiveButton", "iconSize", QSize(24, 24));
    row("goOfflineButton", "text", QStringLiteral("  Disconnect all"));
    row("goOfflineButton", "enabled", false);
    row("goOfflineButton", "accessibleName", QStringLiteral("Click to disconnect all Stations"));
    row("streamerTable", "styleSheet", QStringLiteral("QTableWidget#streamerTable {   background-color: transparent;}"));
    // Enum values are given as int, because the test turns enum properties into int before it
    // compares them.
    row("streamerTable", "selectionMode", int(QAbstractItemView::NoSelection));
    row("label", "text", QStringLiteral("Current Song"));
    row("currentSongLineEdit", "accessibleName", QStringLiteral("Enter the current song name"));
    row("updateSongButton", "text", QStringLiteral("Update"));
    row("updateSongButton", "enabled", false);
    row("updateSongButton", "toolTip", QStringLiteral("Manually update the song name"));
    row("allListenersLabel", "hidden", true);
    row("allListenersCountLabel", "hidden", true);
    row("recordingGroupBox", "title", QStringLiteral("Recording"));
    row("startRecordingButton", "text", QStringLiteral("Start recording"));
    row("startRecordingButton", "enabled", true);
    row("startRecordingButton", "accessibleName", QStringLiteral("Click to start recording"));
    row("stopRecordingButton", "text", QStringLiteral("Stop recording"));
    row("stopRecordingButton", "enabled", false);
    row("openRecordingFolderButton", "text", QString());
    row("openRecordingFolderButton", "toolTip", QStringLiteral("Open recording folder"));
    row("openRecordingSettingsButton", "toolTip", QStringLiteral("Open recording settings"));
    row("openRecordingSettingsButton", "accessibleName", QStringLiteral("Click to open recording settings"));
    row("recordingInfoDescriptionLabel", "text", QStringLiteral("Recording Status"));
    row("recordingInfoLabel", "text", QStringLiteral("Not recording"));
    row("recordingPathLabel", "text", QString());
    row("vuMeterLayout", "title", QStringLiteral("Stream Volume"));
    row("mainLUFSLabel", "text", QStringLiteral("-20 LUFS"));
    row("mainLUFSLabel", "toolTip", QStringLiteral("Short Term LUFS"));
    row("mainLUFSLabel", "autoFillBackground", true);
    row("mainVUMeter", "styleSheet", QString());
    row("toolBar", "windowTitle", QStringLiteral("toolBar"));
    row("toolBar", "iconSize", QSize(20, 20));
    row("toolBar", "toolButtonStyle", int(Qt::ToolButtonTextUnderIcon));
    row("toolBar", "movable", false);
    row("toolBar", "floatable", false);
    row("mainSettingsAction", "shortcut", QKeySequence(QStringLiteral("Ctrl+,")));
    row("effectsAction", "shortcut", QKeySequence(QStringLiteral("Ctrl+E")));
    row("mixerAction", "shortcut", QKeySequence(QStringLiteral("Ctrl+M")));
    row("playerAction", "shortcut", QKeySequence(QStringLiteral("Ctrl+P")));
    row("quitAction", "shortcut", QKeySequence(QStringLiteral("Ctrl+Q")));
    row("playerAction", "toolTip", QStringLiteral("Open File Player"));
    row("schedulerAction", "toolTip", QStringLiteral("Open Scheduler"));
    row("createInstanceDirectoryAction", "toolTip",
        QStringLiteral("Copy RAVIX's configuration into a new folder so you can run a second, isolated RAVIX instance "
                       "from it."));
}

void MainWindowFormTest::formStartsWithItsWidgetsAndTexts()
{
    QFETCH(QString, object);
    QFETCH(QByteArray, property);
    QFETCH(QVariant, expected);
    // findChild() searches descendants only, so the window itself needs a case of its own.
    QObject* found = object == QLatin1String("MainWindow") ? m_window.get() : m_window->findChild<QObject*>(object);
    QVERIFY2(found != nullptr, qPrintable(object));
    // QWidget has no property called hidden, so the row asks the method. isHidden() tells whether
    // the widget itself was hidden, while the visible property would also be false under a hidden
    // parent.
    QVariant actual = property == "hidden" ? QVariant(qobject_cast<QWidget*>(found)->isHidden())
                                           : found->property(property.constData());
    // An enum property arrives as a QVariant of its own enum type, which would not match the int
    // in the row.
    if (actual.metaType().flags() & QMetaType::IsEnumeration) {
        actual = actual.toInt();
    }
    QCOMPARE(actual, expected);
}

void MainWindowFormTest::startsAtTheFormSizeWithTheStationColumnStretched()
{
    // Compares the saved size, since the window has been shown and resized by the time this runs.
    QCOMPARE(m_initialSize, QSize(727, 525));
    auto* table = m_window->findChild<QTableWidget*>(QStringLiteral("streamerTable"));
    QCOMPARE(table->horizontalHeader()->sectionResizeMode(0), QHeaderView::Stretch);
}

void MainWindowFormTest::menusListTheirEntriesInOrder_data()
{
    QTest::addColumn<QString>("menu");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QStringList>("entries"); // "-" for a separator
    QTest::newRow("File") << "fileMenu"
                          << "File"
                          << QStringList{"Check for updates...", "-", "Export log file...", "Export config file...",
                                         "-", "Create instance directory...", "-", "Quit"};
    QTest::newRow("Settings") << "menuSettings"
                              << "Settings"
                              << QStringList{"Settings", "Station Manager", "Server Manager", "Encoder Manager"};
    QTest::newRow("Tools") << "menuAudio"
                           << "Tools" << QStringList{"Audio Effects", "Audio Mixer", "Audio Player", "Scheduler"};
    QTest::newRow("Help") << "menuHelp"
                          << "Help" << QStringList{"Open Manual", "-", "Open Source Licenses"};
}

void MainWindowFormTest::menusListTheirEntriesInOrder()
{
    QFETCH(QString, menu);
    QFETCH(QString, title);
    QFETCH(QStringList, entries);
    auto* found = m_window->findChild<QMenu*>(menu);
    QVERIFY(found != nullptr);
    QCOMPARE(found->title(), title);
    QStringList actual;
    for (QAction* action : found->actions()) {
        // Separators get a mark of their own, so that a missing or misplaced one shows up in the
        // comparison.
        actual.append(action->isSeparator() ? QStringLiteral("-") : action->text());
    }
    QCOMPARE(actual, entries);

    // The order of the menus belongs to no single row, so the whole menu bar is compared in each
    // of them.
    QStringList menuBarTitles;
    for (QAction* action : m_window->menuBar()->actions()) {
        menuBarTitles.append(action->text());
    }
    QCOMPARE(menuBarTitles, (QStringList{"File", "Settings", "Tools", "Help"}));
}

// Ctrl+E and Ctrl+M did nothing while the player window had the focus.
void MainWindowFormTest::playerWindowAnswersTheMainMenuKeys()
{
    PlayerWindow* player = m_window->playerWindow();
    player->show();
    player->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(player));
    // Finds a window by its class name among the top-level widgets. Only a visible one counts,
    // because a window may exist while hidden, as it does after the loop below hides it.
    const auto shownWindow = [](const char* className) -> QWidget* {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->inherits(className) && widget->isVisible()) {
                return widget;
            }
        }
        return nullptr;
    };
    const struct {
        int key;
        const char* window;
    } keys[] = {{Qt::Key_E, "EffectsWindow"}, {Qt::Key_M, "MixerWindow"}};
    for (const auto& key : keys) {
        // The window must not be showing beforehand, or finding it after the key press would prove
        // nothing.
        QVERIFY2(shownWindow(key.window) == nullptr, key.window);
        // The window opened in the previous round may have taken the focus, so the player is made
        // active again before each key.
        player->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(player));
        // The result is looked up right after the key without waiting, so the shortcut has to open
        // its window while the key event is handled.
        QTest::keyClick(player, Qt::Key(key.key), Qt::ControlModifier);
        QWidget* opened = shownWindow(key.window);
        QVERIFY2(opened != nullptr, key.window);
        opened->hide();
    }
    // The player's own keys stay its own: its settings page and its Quit.
    QVERIFY(!player->actions().contains(m_window->findChild<QAction*>(QStringLiteral("mainSettingsAction"))));
    QVERIFY(!player->actions().contains(m_window->findChild<QAction*>(QStringLiteral("quitAction"))));
    player->hide();
}

void MainWindowFormTest::toolBarHoldsEightButtonsBetweenSeparators()
{
    // Separators stand at both ends as well as between the buttons, which makes nine of them and
    // seventeen entries in all.
    QStringList entries;
    for (QAction* action : toolBar()->actions()) {
        entries.append(action->isSeparator() ? QStringLiteral("|") : action->iconText());
    }
    QCOMPARE(entries, (QStringList{"|", "Main\nSettings", "|", "Audio\nPlayer", "|", "Scheduler\nManager", "|",
                                   "Station\nManager", "|", "Server\nManager", "|", "Encoder\nManager", "|",
                                   "Audio\nEffects", "|", "Audio\nMixer", "|"}));
    for (QAction* action : toolBar()->actions()) {
        QVERIFY2(action->isSeparator() || !action->icon().isNull(), qPrintable(action->iconText()));
    }
    QCOMPARE(m_window->toolBarArea(toolBar()), Qt::TopToolBarArea);
    // No area is allowed although the tool bar sits at the top: the form places it, and the user
    // cannot dock it elsewhere.
    QCOMPARE(toolBar()->allowedAreas(), Qt::NoToolBarArea);
    const QString styleSheet = toolBar()->styleSheet();
    // Matched as plain text, so the line break and the four spaces of indentation in the style
    // sheet matter too.
    QVERIFY2(styleSheet.contains(QLatin1String("QToolButton:hover {\n    background-color: rgba(0, 172, 87, 30);")),
             qPrintable(styleSheet));
    QVERIFY2(styleSheet.contains(QLatin1String("QToolButton:checked {\n    background-color: rgba(0, 172, 87, 40);")),
             qPrintable(styleSheet));
}

void MainWindowFormTest::picturesComeFromTheResources()
{
    for (const char* name :
         {"goLiveButton", "goOfflineButton", "openRecordingFolderButton", "openRecordingSettingsButton"}) {
        QVERIFY2(!m_window->findChild<QPushButton*>(QLatin1String(name))->icon().isNull(), name);
    }
    // Only the designer shows them; the window replaces both style sheets.
    for (const char* name : {"vumeter_placeholder", "streamerList_placeholder"}) {
        const QString path = QStringLiteral(":/images/images/%1.png").arg(QLatin1String(name));
        // QImage is null both when the path is not in the resources and when the file there cannot
        // be read as a picture.
        QVERIFY2(!QImage(path).isNull(), qPrintable(path));
    }
}

void MainWindowFormTest::buttonsShareTheFreeWidth_data()
{
    QTest::addColumn<int>("freeWidth");
    // The shares in tool bar order. Each button gets freeWidth / 8, and the first freeWidth % 8
    // buttons get one pixel more: for 19 that is 2 each with 3 left over, so 3 * 3 + 5 * 2 = 19.
    QTest::addColumn<QList<int>>("extras");
    QTest::newRow("7 px: the first seven one more") << 7 << QList<int>{1, 1, 1, 1, 1, 1, 1, 0};
    QTest::newRow("8 px: one each") << 8 << QList<int>{1, 1, 1, 1, 1, 1, 1, 1};
    QTest::newRow("19 px: 2 each, the first three 3") << 19 << QList<int>{3, 3, 3, 2, 2, 2, 2, 2};
    QTest::newRow("1 px: the first alone") << 1 << QList<int>{1, 0, 0, 0, 0, 0, 0, 0};
    QTest::newRow("none") << 0 << QList<int>{0, 0, 0, 0, 0, 0, 0, 0};
}

void MainWindowFormTest::buttonsShareTheFreeWidth()
{
    QFETCH(int, freeWidth);
    QFETCH(QList<int>, extras);
    const int naturalWidth = measure();
    // The free width is counted from this value, so a measurement of 0 would make the shares below
    // meaningless.
    QVERIFY(naturalWidth > 0);
    // The tool bar at a chosen width, as the window's layout would give it.
    toolBar()->setMinimumWidth(0);
    toolBar()->resize(naturalWidth + freeWidth, toolBar()->height());
    // Called directly, with no events processed since the resize. The window's own layout could
    // otherwise set the tool bar back to the window's width before the shares are read.
    m_window->adjustToolBarLayout();
    QCOMPARE(extraWidths(toolBar()), extras);
}

void MainWindowFormTest::widerWindowWidensTheButtons()
{
    const int naturalWidth = measure();
    m_window->resize(m_window->width() + 40, m_window->height());
    // The tool bar follows the window only once the layout has run, so its width is awaited before
    // the free width is worked out.
    QTRY_COMPARE_WITH_TIMEOUT(toolBar()->width(), m_window->width(), 5000);
    const int freeWidth = toolBar()->width() - naturalWidth;
    QVERIFY(freeWidth > 0);
    const QList<int> extras = extraWidths(toolBar());
    int sum = 0;
    for (int extra : extras) {
        // Either share is accepted here, and the sum below settles how many buttons got the larger
        // one. With 43 free pixels the shares are 5 and 6, and only three sixes make 43.
        QVERIFY(extra == freeWidth / 8 || extra == freeWidth / 8 + 1);
        sum += extra;
    }
    QCOMPARE(sum, freeWidth);
    // Once laid out, the buttons and separators fill the tool bar to its end.
    QToolButton* last = toolBarButtons(toolBar()).last();
    // A minimum width is a request until the layout has applied it, so the button's real width is
    // awaited.
    QTRY_COMPARE_WITH_TIMEOUT(last->width(), last->minimumWidth(), 5000);
}

void MainWindowFormTest::narrowToolBarKeepsNaturalWidths()
{
    const int naturalWidth = measure();
    // A longer text makes the tool bar wider than the window without telling the window.
    setSchedulerText(QString(80, QLatin1Char('W')));
    // The layout works out its hint from the current texts, while the tool bar keeps its old width
    // until the next layout.
    const int widerNatural = toolBar()->layout()->sizeHint().width();
    // Makes sure that 80 letters really are too wide here; otherwise the case under test would not
    // arise.
    QVERIFY(toolBar()->width() < widerNatural);
    m_window->adjustToolBarLayout();
    // With less room than the natural width there is nothing to share, so no button gets a minimum
    // beyond its own hint.
    QCOMPARE(extraWidths(toolBar()), QList<int>(8, 0));
    QCOMPARE(toolBar()->minimumWidth(), std::max(widerNatural, naturalWidth));
}

void MainWindowFormTest::narrowToolBarKeepsTheRememberedWidth()
{
    // Hidden, the window leaves the tool bar at whatever width it is given.
    m_window->hide();
    setSchedulerText(QString(80, QLatin1Char('W')));
    // Measured with 80 letters, then the text drops to 40 without measuring again. This sets three
    // widths apart: the tool bar's, the current natural one above it, and the remembered one above
    // both.
    const int rememberedWidth = measure();
    setSchedulerText(QString(40, QLatin1Char('W')));
    const int currentNatural = toolBar()->layout()->sizeHint().width();
    QVERIFY(currentNatural < rememberedWidth);
    // measure() has just made the remembered width the minimum, and Qt would bound the resize
    // below by it.
    toolBar()->setMinimumWidth(0);
    toolBar()->resize(currentNatural - 20, toolBar()->height());
    QCOMPARE(toolBar()->width(), currentNatural - 20);
    m_window->adjustToolBarLayout();
    QCOMPARE(extraWidths(toolBar()), QList<int>(8, 0));
    // The minimum was set to 0 above and the current text needs less, so this value can only come
    // from what the window remembered.
    QCOMPARE(toolBar()->minimumWidth(), rememberedWidth);
}

void MainWindowFormTest::changesMeasureAgainButNeverShrinkTheWindow_data()
{
    // Held as int in the table and cast back to QEvent::Type when the event is made.
    QTest::addColumn<int>("eventType");
    QTest::newRow("font") << int(QEvent::FontChange);
    QTest::newRow("style") << int(QEvent::StyleChange);
    QTest::newRow("language") << int(QEvent::LanguageChange);
}

void MainWindowFormTest::changesMeasureAgainButNeverShrinkTheWindow()
{
    QFETCH(int, eventType);
    // cleanup() restores the first minimum after each row, so every row has to make the window
    // grow anew.
    const int windowMinimum = m_window->minimumWidth();

    // Longer: the window must make room for the whole tool bar.
    setSchedulerText(QString(80, QLatin1Char('W')));
    const int widerNatural = toolBar()->layout()->sizeHint().width();
    QEvent event(static_cast<QEvent::Type>(eventType));
    // sendEvent() returns after the window has handled the event, so the new minimum can be read
    // at once. It does not take ownership, so the same event is sent again below.
    QCoreApplication::sendEvent(m_window.get(), &event);
    QCOMPARE(toolBar()->minimumWidth(), widerNatural);
    QVERIFY2(m_window->minimumWidth() >= widerNatural,
             qPrintable(QStringLiteral("%1 < %2").arg(m_window->minimumWidth()).arg(widerNatural)));
    const int grownMinimum = m_window->minimumWidth();
    QVERIFY(grownMinimum > windowMinimum);

    // Shorter again: measured anew, but the window's minimum stays where it was.
    setSchedulerText(QString());
    QCoreApplication::sendEvent(m_window.get(), &event);
    QVERIFY(toolBar()->minimumWidth() < widerNatural);
    // The two minimums part here: the tool bar's follows the shorter text down, the window's does
    // not.
    QCOMPARE(m_window->minimumWidth(), grownMinimum);
}

void MainWindowFormTest::styleSheetChangeMeasuresTheButtonsAgain()
{
    const int naturalWidth = measure();
    const int windowMinimum = m_window->minimumWidth();
    m_window->setStyleSheet(QStringLiteral("QToolBar QToolButton { font-size: 30px; }"));
    // Read without calling measure(): setStyleSheet() itself has to make the window measure again
    // before it returns.
    const int largerNatural = toolBar()->minimumWidth();
    QVERIFY2(largerNatural > naturalWidth, qPrintable(QStringLiteral("%1 <= %2").arg(largerNatural).arg(naturalWidth)));
    QCOMPARE(largerNatural, toolBar()->layout()->sizeHint().width());
    const int grownMinimum = m_window->minimumWidth();
    QVERIFY(grownMinimum >= largerNatural);

    m_window->setStyleSheet(QString());
    QCOMPARE(toolBar()->minimumWidth(), naturalWidth);
    // Removing the style sheet brings back the tool bar's minimum but not the window's, which
    // cleanup() lowers.
    QCOMPARE(m_window->minimumWidth(), std::max(grownMinimum, windowMinimum));
}

void MainWindowFormTest::firstMeasurementNeedsTheNaturalWidthAlone()
{
    // Two zeros would pass the comparison below, so a real measurement is required first.
    QVERIFY(m_constructedNaturalWidth > 0);
    // The tool bar's default width before any layout counted as laid out, and the window
    // asked for its own width on top of the natural one.
    QCOMPARE(m_constructedMinimumWidth, m_constructedNaturalWidth);
}

// The Q_OBJECT class is defined in a .cpp file, so its moc file must be included here; without it
// the class would have no meta-object.
RAVIX_TEST_MAIN(MainWindowFormTest)
#include "MainWindowFormTest.moc"
