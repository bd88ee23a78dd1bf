#include <memory>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QAbstractScrollArea>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScreen>
#include <QScrollBar>
#include <QSlider>
#include <QTabBar>
#include <QTableView>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>

#include "DialogAnswerer.h"
#include "RavixTest.h"
#include "core/CommandLineArgs.h"
#include "core/ui/Startup.h"
#include "ui/main/MainWindow.h"
#include "ui/widgets/WindowFit.h"

namespace {

// Each window as the menus open it, with the buttons a user must be able to reach at once.
struct WindowCase {
    const char* className;
    const char* action; // the main window's action that opens it; empty: the main window
    QStringList buttons;
};

const WindowCase kWindows[] = {
    {"MainWindow", "", {"goLiveButton", "goOfflineButton", "startRecordingButton", "stopRecordingButton"}},
    {"PlayerWindow", "playerAction", {}},
    {"SettingsWindow", "mainSettingsAction", {}},
    {"ServerWindow", "serverManagerAction", {"testConnectionButton", "cancelButton", "saveButton"}},
    {"EncoderWindow", "encoderManagerAction", {"cancelButton", "saveButton"}},
    {"StreamerWindow", "streamerManagerAction", {"cancelButton", "saveButton"}},
    {"SchedulerWindow", "schedulerAction", {"cancelButton", "saveButton"}},
    {"EffectsWindow", "effectsAction", {}},
};

// Controls a user reads or operates; the parts that make them up (a spin box's line edit, a
// table's header buttons, a scroll area's bars) are theirs, not controls of their own.
bool isControl(const QWidget* widget)
{
    return qobject_cast<const QAbstractButton*>(widget) || qobject_cast<const QLineEdit*>(widget)
           || qobject_cast<const QComboBox*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget)
           || qobject_cast<const QSlider*>(widget) || qobject_cast<const QAbstractItemView*>(widget)
           || qobject_cast<const QTextEdit*>(widget) || qobject_cast<const QPlainTextEdit*>(widget)
           || qobject_cast<const QProgressBar*>(widget) || qobject_cast<const QTabBar*>(widget)
           || (qobject_cast<const QLabel*>(widget) && !static_cast<const QLabel*>(widget)->text().isEmpty());
}

bool isInsideAnotherControl(const QWidget* widget, const QWidget* window)
{
    for (const QWidget* parent = widget->parentWidget(); parent != nullptr && parent != window;
         parent = parent->parentWidget()) {
        if (isControl(parent) && !qobject_cast<const QLabel*>(parent)) {
            return true;
        }
    }
    return false;
}

// The part of the widget a user sees, in window coordinates: every parent clips it, a scroll
// area's viewport included.
QRect shownRect(const QWidget* widget, const QWidget* window)
{
    QRect rect(widget->mapTo(window, QPoint(0, 0)), widget->size());
    for (const QWidget* parent = widget->parentWidget(); parent != nullptr && parent != window;
         parent = parent->parentWidget()) {
        rect &= QRect(parent->mapTo(window, QPoint(0, 0)), parent->size());
    }
    return rect & window->rect();
}

QString describe(const QWidget* widget)
{
    return QStringLiteral("%1 \"%2\"").arg(QString::fromLatin1(widget->metaObject()->className()),
                                           widget->objectName());
}

} // namespace

// Every window of the program laid out on this process's screen (the offscreen platform's,
// sized by the test's registration): it opens within the screen's free area, no two visible
// controls of it overlap, and the buttons that end its work are on screen without scrolling.
class WindowLayoutTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void windowOpensWithinTheScreen_data();
    void windowOpensWithinTheScreen();
    void playerShowsLibraryRowsBesideTheMainWindow();
    void savedGeometryBeyondTheScreenComesBack();

private:
    QWidget* open(const WindowCase& windowCase);

    std::unique_ptr<RavixTest::DialogAnswerer> m_answerer;
    std::unique_ptr<MainWindow> m_window;
};

void WindowLayoutTest::initTestCase()
{
    Q_INIT_RESOURCE(ravix);
    Startup::loadFonts();
    QApplication::setStyle(QStringLiteral("Fusion"));
    m_answerer = std::make_unique<RavixTest::DialogAnswerer>();
    QStringList windowNames;
    for (const WindowCase& windowCase : kWindows) {
        windowNames.append(QString::fromLatin1(windowCase.className));
    }
    m_answerer->leaveAloneObjectNames(windowNames);
    m_window = std::make_unique<MainWindow>(CommandLineArgs());
    m_window->cancelNoServersShot();
    WindowFit::fitIntoScreen(m_window.get());
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void WindowLayoutTest::cleanupTestCase()
{
    m_window.reset();
}

QWidget* WindowLayoutTest::open(const WindowCase& windowCase)
{
    if (*windowCase.action != '\0') {
        auto* action = m_window->findChild<QAction*>(QString::fromLatin1(windowCase.action));
        if (action == nullptr) {
            return nullptr;
        }
        action->trigger();
    }
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && widget->inherits(windowCase.className)) {
            if (!QTest::qWaitForWindowExposed(widget)) {
                return nullptr;
            }
            // The deferred layouts (the player's dock sizes and minimum size) are posted for the
            // next turn of the event loop: they run now, then the layouts they ask for.
            QCoreApplication::sendPostedEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            return widget;
        }
    }
    return nullptr;
}

void WindowLayoutTest::windowOpensWithinTheScreen_data()
{
    QTest::addColumn<int>("index");
    for (int i = 0; i < int(std::size(kWindows)); ++i) {
        QTest::newRow(kWindows[i].className) << i;
    }
}

void WindowLayoutTest::windowOpensWithinTheScreen()
{
    QFETCH(int, index);
    const WindowCase& windowCase = kWindows[index];
    QWidget* window = open(windowCase);
    QVERIFY2(window != nullptr, windowCase.className);

    const QRect area = window->screen()->availableGeometry();
    const QMargins frame = WindowFit::frameMargins(window);
    const QRect frameRect(window->pos(), window->size().grownBy(frame));
    QVERIFY2(area.contains(frameRect),
             qPrintable(QStringLiteral("%1: frame %2x%3 at %4,%5 outside the free area %6x%7")
                            .arg(QString::fromLatin1(windowCase.className))
                            .arg(frameRect.width())
                            .arg(frameRect.height())
                            .arg(frameRect.x())
                            .arg(frameRect.y())
                            .arg(area.width())
                            .arg(area.height())));

    QList<QWidget*> controls;
    const QList<QWidget*> children = window->findChildren<QWidget*>();
    for (QWidget* child : children) {
        if (child->isVisible() && child->window() == window && isControl(child) && !isInsideAnotherControl(child, window)
            && !shownRect(child, window).isEmpty()) {
            controls.append(child);
        }
    }
    // Offscreen, a window that never laid out has no visible controls to compare.
    QVERIFY2(controls.size() >= 5, qPrintable(QStringLiteral("%1 visible controls").arg(controls.size())));
    QStringList overlaps;
    for (int i = 0; i < controls.size(); ++i) {
        for (int j = i + 1; j < controls.size(); ++j) {
            QWidget* a = controls.at(i);
            QWidget* b = controls.at(j);
            if (a->isAncestorOf(b) || b->isAncestorOf(a)) {
                continue;
            }
            const QRect common = shownRect(a, window) & shownRect(b, window);
            if (!common.isEmpty()) {
                overlaps.append(QStringLiteral("%1 and %2 share %3x%4 at %5,%6")
                                    .arg(describe(a), describe(b))
                                    .arg(common.width())
                                    .arg(common.height())
                                    .arg(common.x())
                                    .arg(common.y()));
            }
        }
    }
    QVERIFY2(overlaps.isEmpty(), qPrintable(overlaps.join(QLatin1Char('\n'))));

    for (const QString& name : windowCase.buttons) {
        auto* button = window->findChild<QAbstractButton*>(name);
        QVERIFY2(button != nullptr && button->isVisible(), qPrintable(name));
        QCOMPARE(shownRect(button, window), QRect(button->mapTo(window, QPoint(0, 0)), button->size()));
    }
    // The managers are modal: the next one opens over the main window alone.
    if (qobject_cast<QDialog*>(window) != nullptr) {
        window->hide();
    }
}

// The library showed one row and the window opened over the main window.
void WindowLayoutTest::playerShowsLibraryRowsBesideTheMainWindow()
{
    QWidget* player = open({"PlayerWindow", "playerAction", {}});
    QVERIFY(player != nullptr);
    QTableView* library = nullptr;
    for (QTableView* table : player->findChildren<QTableView*>()) {
        if (table->objectName() == QLatin1String("libraryTable")) {
            library = table;
        }
    }
    QVERIFY(library != nullptr);
    const int rowPixels = library->verticalHeader()->defaultSectionSize();
    const int rows = library->viewport()->height() / rowPixels;

    const QRect area = player->screen()->availableGeometry();
    const QRect mainFrame = m_window->frameGeometry().marginsAdded(WindowFit::frameMargins(m_window.get()));
    const int playerWidth = player->minimumWidth() + WindowFit::kEstimatedBorderPixels * 2;
    const bool hasRoom = area.right() - mainFrame.right() >= playerWidth || mainFrame.left() - area.left() >= playerWidth;
    if (area.height() >= 1000) {
        QVERIFY2(rows >= 8, qPrintable(QStringLiteral("%1 library rows").arg(rows)));
    }
    if (hasRoom) {
        const QRect playerFrame(player->pos(), player->size().grownBy(WindowFit::frameMargins(player)));
        QVERIFY2(!playerFrame.intersects(m_window->frameGeometry()), "the player opened over the main window");
    }
}

// A main window saved on a larger screen (or with a second one) opened where it was, its
// menus and buttons beyond this screen's edge. Last: the second window loads its own settings.
void WindowLayoutTest::savedGeometryBeyondTheScreenComesBack()
{
    const QRect area = m_window->screen()->availableGeometry();
    QTemporaryDir instance;
    QVERIFY(instance.isValid());
    {
        QSettings file(instance.filePath(QStringLiteral("RAVIX.ini")), QSettings::IniFormat);
        file.setValue(QStringLiteral("MiscSettings/rememberWindowGeometry"), true);
        file.setValue(QStringLiteral("MiscSettings/windowGeometry"),
                      QRect(area.right() - 100, area.bottom() - 60, 727, 477));
    }
    CommandLineArgs args;
    args.instanceDirectory = instance.path();
    MainWindow window(args);
    window.cancelNoServersShot();
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QRect frameRect(window.pos(), window.size().grownBy(WindowFit::frameMargins(&window)));
    QVERIFY2(area.contains(frameRect),
             qPrintable(QStringLiteral("frame %1x%2 at %3,%4")
                            .arg(frameRect.width())
                            .arg(frameRect.height())
                            .arg(frameRect.x())
                            .arg(frameRect.y())));
}

RAVIX_TEST_MAIN(WindowLayoutTest)
#include "WindowLayoutTest.moc"
