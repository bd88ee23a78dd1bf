#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include "RavixTest.h"
#include "ui/widgets/WindowFit.h"

namespace {

// The test's registration gives the offscreen platform two screens side by side, a laptop's
// and a larger one. A window never shown belongs to the screen at the origin, where it lies.
QScreen* screenAtOrigin(bool isAtOrigin)
{
    QScreen* origin = QGuiApplication::screenAt(QPoint(0, 0));
    for (QScreen* screen : QGuiApplication::screens()) {
        if ((screen == origin) == isAtOrigin) {
            return screen;
        }
    }
    return nullptr;
}

// Where the window's frame will lie once shown (its pos() is the frame's).
QRect frameOf(const QWidget* window)
{
    return QRect(window->pos(), window->size().grownBy(WindowFit::frameMargins(window)));
}

QString describe(const QRect& rect)
{
    return QStringLiteral("%1x%2 at %3,%4").arg(rect.width()).arg(rect.height()).arg(rect.x()).arg(rect.y());
}

} // namespace

// Windows sized and placed on a desktop of two screens of different sizes.
class WindowFitTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void besideANeighbourOnTheOtherScreen_data();
    void besideANeighbourOnTheOtherScreen();
    void fitsIntoAScreen_data();
    void fitsIntoAScreen();
};

void WindowFitTest::initTestCase()
{
    QVERIFY2(QGuiApplication::screens().size() == 2, "the registration gives two screens");
    QVERIFY(screenAtOrigin(true) != nullptr && screenAtOrigin(false) != nullptr);
    QVERIFY(screenAtOrigin(true)->size() != screenAtOrigin(false)->size());
}

void WindowFitTest::besideANeighbourOnTheOtherScreen_data()
{
    QTest::addColumn<bool>("isAtOrigin");
    // A main window near the left edge of either screen: the window goes right of it, on its
    // screen.
    QTest::newRow("screen at the origin") << true;
    QTest::newRow("other screen") << false;
}

void WindowFitTest::besideANeighbourOnTheOtherScreen()
{
    // Was: the room was taken from the screen of the window still hidden, so beside a main
    // window on the other screen it was put left of it, across both screens, and as tall as
    // the hidden window's screen allowed.
    QFETCH(bool, isAtOrigin);
    QScreen* screen = screenAtOrigin(isAtOrigin);
    const QRect area = screen->availableGeometry();

    QWidget neighbour;
    neighbour.resize(500, 400);
    neighbour.move(area.left() + 20, area.top() + 30);
    neighbour.show();
    QVERIFY(QTest::qWaitForWindowExposed(&neighbour));
    QCOMPARE(neighbour.screen(), screen);

    QWidget window;
    window.setMinimumSize(400, 300);
    window.resize(800, 1200);
    QVERIFY(WindowFit::placeBeside(&window, &neighbour));
    const QRect frame = frameOf(&window);
    QVERIFY2(area.contains(frame), qPrintable(describe(frame) + QStringLiteral(" outside ") + describe(area)));
    QVERIFY2(!frame.intersects(neighbour.frameGeometry()), qPrintable(describe(frame)));
    QVERIFY2(frame.left() > neighbour.frameGeometry().right(), qPrintable(describe(frame)));

    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.screen(), screen);
}

void WindowFitTest::fitsIntoAScreen_data()
{
    QTest::addColumn<bool>("isAtOrigin");
    QTest::addColumn<QSize>("minimumSize");
    QTest::newRow("screen at the origin") << true << QSize(300, 200);
    QTest::newRow("other screen") << false << QSize(300, 200);
    // A form no screen here can hold: its frame's corner, the title bar with it, lies at a
    // screen's corner, so the window can still be moved and closed.
    QTest::newRow("larger than the screen at the origin") << true << QSize(2000, 1200);
    QTest::newRow("larger than the other screen") << false << QSize(2000, 1200);
}

void WindowFitTest::fitsIntoAScreen()
{
    QFETCH(bool, isAtOrigin);
    QFETCH(QSize, minimumSize);
    const QRect area = screenAtOrigin(isAtOrigin)->availableGeometry();
    QWidget window;
    window.setMinimumSize(minimumSize);
    // As saved on a larger screen, near this one's far corner.
    window.resize(3000, 3000);
    window.move(area.right() - 100, area.bottom() - 60);
    WindowFit::fitIntoScreen(&window);
    const QRect frame = frameOf(&window);
    QStringList areas;
    bool isOnAScreen = false;
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect free = screen->availableGeometry();
        areas.append(describe(free));
        const bool fits = free.width() > minimumSize.width() && free.height() > minimumSize.height();
        isOnAScreen = isOnAScreen || (fits ? free.contains(frame) : frame.topLeft() == free.topLeft());
    }
    QVERIFY2(isOnAScreen, qPrintable(describe(frame) + QStringLiteral(" on none of ") + areas.join(QLatin1String(", "))));
    QCOMPARE(window.size(), window.size().expandedTo(minimumSize));
}

RAVIX_TEST_MAIN(WindowFitTest)
#include "WindowFitTest.moc"
