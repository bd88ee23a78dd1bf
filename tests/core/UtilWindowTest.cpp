#include <climits>
#include <functional>
#include <memory>

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMetaMethod>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTest>

#include "DialogAnswerer.h"
#include "RavixTest.h"
#include "core/Util.h"
#include "platform/MicrophonePermission.h"
#include "platform/MicrophonePermissionLinux.h"
#include "ui/widgets/SliderSpinBoxWidget.h"

namespace {

// One quiet setter: the control whose signals it blocks (the list widget for list items), the
// call, and a check that the change took effect.
struct QuietSetterCase {
    std::function<QWidget*()> create;
    std::function<void(QWidget*)> change;
    std::function<bool(QWidget*)> isChanged;
    std::function<void()> changeNull;
};

template <typename Widget>
Widget* as(QWidget* widget)
{
    return static_cast<Widget*>(widget);
}

QListWidget* listWithItems(int count)
{
    auto* list = new QListWidget;
    for (int index = 0; index < count; ++index) {
        auto* item = new QListWidgetItem(QStringLiteral("item %1").arg(index), list);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }
    return list;
}

QComboBox* comboWithItems()
{
    auto* combo = new QComboBox;
    combo->addItems({QStringLiteral("a"), QStringLiteral("b")});
    return combo;
}

QMap<QString, QuietSetterCase> quietSetterCases()
{
    QMap<QString, QuietSetterCase> cases;
    cases["QSpinBox value"] = {
        [] { return new QSpinBox; }, [](QWidget* w) { Util::setValueQuietly(as<QSpinBox>(w), 42); },
        [](QWidget* w) { return as<QSpinBox>(w)->value() == 42; },
        [] { Util::setValueQuietly(static_cast<QSpinBox*>(nullptr), 42); }};
    cases["QDoubleSpinBox value"] = {
        [] { return new QDoubleSpinBox; }, [](QWidget* w) { Util::setValueQuietly(as<QDoubleSpinBox>(w), 4.5); },
        [](QWidget* w) { return as<QDoubleSpinBox>(w)->value() == 4.5; },
        [] { Util::setValueQuietly(static_cast<QDoubleSpinBox*>(nullptr), 4.5); }};
    cases["SliderSpinBoxWidget value"] = {
        [] { return new SliderSpinBoxWidget; },
        [](QWidget* w) { Util::setValueQuietly(as<SliderSpinBoxWidget>(w), 12.5); },
        [](QWidget* w) { return as<SliderSpinBoxWidget>(w)->value() == 12.5; },
        [] { Util::setValueQuietly(static_cast<SliderSpinBoxWidget*>(nullptr), 12.5); }};
    cases["QSlider value"] = {
        [] { return new QSlider; }, [](QWidget* w) { Util::setValueQuietly(as<QSlider>(w), 7); },
        [](QWidget* w) { return as<QSlider>(w)->value() == 7; },
        [] { Util::setValueQuietly(static_cast<QSlider*>(nullptr), 7); }};
    cases["QCheckBox checked"] = {
        [] { return new QCheckBox; }, [](QWidget* w) { Util::setCheckedQuietly(as<QCheckBox>(w), true); },
        [](QWidget* w) { return as<QCheckBox>(w)->isChecked(); },
        [] { Util::setCheckedQuietly(static_cast<QCheckBox*>(nullptr), true); }};
    cases["QRadioButton checked"] = {
        [] { return new QRadioButton; }, [](QWidget* w) { Util::setCheckedQuietly(as<QRadioButton>(w), true); },
        [](QWidget* w) { return as<QRadioButton>(w)->isChecked(); },
        [] { Util::setCheckedQuietly(static_cast<QRadioButton*>(nullptr), true); }};
    cases["QGroupBox checked"] = {[] {
                                      auto* box = new QGroupBox;
                                      box->setCheckable(true);
                                      return box;
                                  },
                                  [](QWidget* w) { Util::setCheckedQuietly(as<QGroupBox>(w), false); },
                                  [](QWidget* w) { return !as<QGroupBox>(w)->isChecked(); },
                                  [] { Util::setCheckedQuietly(static_cast<QGroupBox*>(nullptr), true); }};
    cases["QPushButton checked"] = {[] {
                                        auto* button = new QPushButton;
                                        button->setCheckable(true);
                                        return button;
                                    },
                                    [](QWidget* w) { Util::setCheckedQuietly(as<QPushButton>(w), true); },
                                    [](QWidget* w) { return as<QPushButton>(w)->isChecked(); },
                                    [] { Util::setCheckedQuietly(static_cast<QPushButton*>(nullptr), true); }};
    cases["QCheckBox check state"] = {
        [] {
            auto* box = new QCheckBox;
            box->setTristate(true);
            return box;
        },
        [](QWidget* w) { Util::setCheckStateQuietly(as<QCheckBox>(w), Qt::PartiallyChecked); },
        [](QWidget* w) { return as<QCheckBox>(w)->checkState() == Qt::PartiallyChecked; },
        [] { Util::setCheckStateQuietly(static_cast<QCheckBox*>(nullptr), Qt::Checked); }};
    cases["QCheckBox check state from bool"] = {
        [] { return new QCheckBox; }, [](QWidget* w) { Util::setCheckStateQuietly(as<QCheckBox>(w), true); },
        [](QWidget* w) { return as<QCheckBox>(w)->checkState() == Qt::Checked; },
        [] { Util::setCheckStateQuietly(static_cast<QCheckBox*>(nullptr), true); }};
    cases["list item check state"] = {
        [] { return listWithItems(1); },
        [](QWidget* w) { Util::setCheckStateQuietly(as<QListWidget>(w)->item(0), Qt::Checked); },
        [](QWidget* w) { return as<QListWidget>(w)->item(0)->checkState() == Qt::Checked; },
        [] {
            QTest::ignoreMessage(QtDebugMsg, "List widget is nullptr");
            Util::setCheckStateQuietly(static_cast<QListWidgetItem*>(nullptr), Qt::Checked);
        }};
    cases["QComboBox current index"] = {
        [] { return comboWithItems(); }, [](QWidget* w) { Util::setCurrentIndexQuietly(as<QComboBox>(w), 1); },
        [](QWidget* w) { return as<QComboBox>(w)->currentIndex() == 1; },
        [] { Util::setCurrentIndexQuietly(static_cast<QComboBox*>(nullptr), 1); }};
    cases["QStackedWidget current index"] = {
        [] {
            auto* stack = new QStackedWidget;
            stack->addWidget(new QWidget);
            stack->addWidget(new QWidget);
            return stack;
        },
        [](QWidget* w) { Util::setCurrentIndexQuietly(as<QStackedWidget>(w), 1); },
        [](QWidget* w) { return as<QStackedWidget>(w)->currentIndex() == 1; },
        [] { Util::setCurrentIndexQuietly(static_cast<QStackedWidget*>(nullptr), 1); }};
    cases["QListWidget current row"] = {
        [] { return listWithItems(2); }, [](QWidget* w) { Util::setCurrentRowQuietly(as<QListWidget>(w), 1); },
        [](QWidget* w) { return as<QListWidget>(w)->currentRow() == 1; },
        [] { Util::setCurrentRowQuietly(static_cast<QListWidget*>(nullptr), 1); }};
    cases["QLineEdit text"] = {
        [] { return new QLineEdit; }, [](QWidget* w) { Util::setTextQuietly(as<QLineEdit>(w), QStringLiteral("abc")); },
        [](QWidget* w) { return as<QLineEdit>(w)->text() == QStringLiteral("abc"); },
        [] { Util::setTextQuietly(static_cast<QLineEdit*>(nullptr), QStringLiteral("abc")); }};
    cases["list item text"] = {
        [] { return listWithItems(1); },
        [](QWidget* w) { Util::setTextQuietly(as<QListWidget>(w)->item(0), QStringLiteral("renamed")); },
        [](QWidget* w) { return as<QListWidget>(w)->item(0)->text() == QStringLiteral("renamed"); },
        [] { Util::setTextQuietly(static_cast<QListWidgetItem*>(nullptr), QStringLiteral("renamed")); }};
    cases["QPlainTextEdit text"] = {
        [] { return new QPlainTextEdit; },
        [](QWidget* w) { Util::setPlainTextQuietly(as<QPlainTextEdit>(w), QStringLiteral("line")); },
        [](QWidget* w) { return as<QPlainTextEdit>(w)->toPlainText() == QStringLiteral("line"); },
        [] { Util::setPlainTextQuietly(nullptr, QStringLiteral("line")); }};
    cases["QComboBox clear"] = {
        [] { return comboWithItems(); }, [](QWidget* w) { Util::clearQuietly(as<QComboBox>(w)); },
        [](QWidget* w) { return as<QComboBox>(w)->count() == 0; },
        [] { Util::clearQuietly(static_cast<QComboBox*>(nullptr)); }};
    cases["QComboBox add item"] = {
        [] { return new QComboBox; },
        [](QWidget* w) { Util::addItemQuietly(as<QComboBox>(w), QStringLiteral("x"), 5); },
        [](QWidget* w) {
            const auto* combo = as<QComboBox>(w);
            return combo->count() == 1 && combo->itemText(0) == QStringLiteral("x") && combo->itemData(0) == 5;
        },
        [] { Util::addItemQuietly(static_cast<QComboBox*>(nullptr), QStringLiteral("x"), 5); }};
    cases["QListWidget add item"] = {
        [] { return new QListWidget; },
        [](QWidget* w) { Util::addItemQuietly(as<QListWidget>(w), new QListWidgetItem(QStringLiteral("x"))); },
        [](QWidget* w) { return as<QListWidget>(w)->count() == 1; },
        [] {
            QListWidgetItem item;
            Util::addItemQuietly(nullptr, &item);
        }};
    cases["QListWidget add text"] = {
        [] { return new QListWidget; },
        [](QWidget* w) { Util::addItemQuietly(as<QListWidget>(w), QStringLiteral("x")); },
        [](QWidget* w) { return as<QListWidget>(w)->item(0)->text() == QStringLiteral("x"); },
        [] { Util::addItemQuietly(nullptr, QStringLiteral("x")); }};
    cases["list item delete"] = {
        [] { return listWithItems(2); },
        [](QWidget* w) { Util::deleteItemQuietly(as<QListWidget>(w)->item(0)); },
        [](QWidget* w) { return as<QListWidget>(w)->count() == 1; },
        [] { Util::deleteItemQuietly(nullptr); }};
    cases["QListWidget clear"] = {
        [] { return listWithItems(2); }, [](QWidget* w) { Util::clearQuietly(as<QListWidget>(w)); },
        [](QWidget* w) { return as<QListWidget>(w)->count() == 0; },
        [] { Util::clearQuietly(static_cast<QListWidget*>(nullptr)); }};
    cases["QLineEdit clear"] = {[] { return new QLineEdit(QStringLiteral("text")); },
                                [](QWidget* w) { Util::clearQuietly(as<QLineEdit>(w)); },
                                [](QWidget* w) { return as<QLineEdit>(w)->text().isEmpty(); },
                                [] { Util::clearQuietly(static_cast<QLineEdit*>(nullptr)); }};
    cases["list item flags"] = {
        [] { return listWithItems(1); },
        [](QWidget* w) { Util::setFlagsQuietly(as<QListWidget>(w)->item(0), Qt::ItemIsEnabled); },
        [](QWidget* w) { return as<QListWidget>(w)->item(0)->flags() == Qt::ItemIsEnabled; },
        [] { Util::setFlagsQuietly(nullptr, Qt::ItemIsEnabled); }};
    cases["QDateTimeEdit time"] = {
        [] { return new QDateTimeEdit; },
        [](QWidget* w) { Util::setTimeQuietly(as<QDateTimeEdit>(w), QTime(13, 14, 15)); },
        [](QWidget* w) { return as<QDateTimeEdit>(w)->time() == QTime(13, 14, 15); },
        [] { Util::setTimeQuietly(nullptr, QTime(13, 14, 15)); }};
    cases["QDateTimeEdit date"] = {
        [] { return new QDateTimeEdit; },
        [](QWidget* w) { Util::setDateQuietly(as<QDateTimeEdit>(w), QDate(2024, 2, 29)); },
        [](QWidget* w) { return as<QDateTimeEdit>(w)->date() == QDate(2024, 2, 29); },
        [] { Util::setDateQuietly(nullptr, QDate(2024, 2, 29)); }};
    return cases;
}

// A spy on every signal the object can emit, so a setter that leaks any of them is caught.
std::vector<std::unique_ptr<QSignalSpy>> spyOnAllSignals(const QObject* object)
{
    std::vector<std::unique_ptr<QSignalSpy>> spies;
    const QMetaObject* meta = object->metaObject();
    for (int index = 0; index < meta->methodCount(); ++index) {
        const QMetaMethod method = meta->method(index);
        if (method.methodType() == QMetaMethod::Signal && method.name() != "destroyed") {
            spies.push_back(std::make_unique<QSignalSpy>(object, method));
        }
    }
    return spies;
}

// A permission layer whose user always refuses; the rest is the system's.
class RefusingMicrophonePermission : public MicrophonePermissionLinux
{
public:
    MicrophonePermissionStatus status() const override { return MicrophonePermissionStatus::Denied; }
    void request(Completion completion) override
    {
        QMetaObject::invokeMethod(
            qApp, [completion]() { completion(MicrophonePermissionStatus::Denied); }, Qt::QueuedConnection);
    }
};

// Posts a marker behind everything already queued; once it has run, so has all before it.
bool drainPostedCalls()
{
    bool hasRun = false;
    QMetaObject::invokeMethod(qApp, [&hasRun]() { hasRun = true; }, Qt::QueuedConnection);
    return QTest::qWaitFor([&hasRun]() { return hasRun; }, 5000);
}

} // namespace

class UtilWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void quietSetterEmitsNothingAndKeepsBlockingState_data();
    void quietSetterEmitsNothingAndKeepsBlockingState();
    void listItemsWithoutListWidgetFollowTheirOwnRules();
    void sliderSpinBoxValueIsClampedToRange_data();
    void sliderSpinBoxValueIsClampedToRange();

    void singleButtonBoxRunsCallbackOnlyForItsButton_data();
    void singleButtonBoxRunsCallbackOnlyForItsButton();
    void multiButtonBoxWithoutButtonsShowsNothing();
    void multiButtonBoxHandsClickedTextToCallback();
    void multiButtonBoxIgnoresButtonWithEmptyText();

    void geometryOfNullWindowIsDefault();
    void maximisedWindowGivesNormalGeometry();
    void badGeometryIsRefused_data();
    void badGeometryIsRefused();
    void geometryOnNoScreenIsFittedToPrimaryScreen_data();
    void geometryOnNoScreenIsFittedToPrimaryScreen();
    void geometryOnScreenIsAppliedUnchanged();
    void geometryLargerThanItsScreenIsFitted_data();
    void geometryLargerThanItsScreenIsFitted();

    void fontsBecomePixelSized();

    void microphoneIsGrantedOnLinux();
    void refusedMicrophoneShowsWarningAndOpensSettings();

private:
    std::unique_ptr<RavixTest::DialogAnswerer> m_answerer;
};

void UtilWindowTest::init()
{
    m_answerer = std::make_unique<RavixTest::DialogAnswerer>();
}

void UtilWindowTest::cleanup()
{
    m_answerer.reset();
    MicrophonePermission::replaceCurrent(nullptr);
}

void UtilWindowTest::quietSetterEmitsNothingAndKeepsBlockingState_data()
{
    QTest::addColumn<QString>("name");
    const QStringList names = quietSetterCases().keys();
    for (const QString& name : names) {
        QTest::newRow(qPrintable(name)) << name;
    }
}

void UtilWindowTest::quietSetterEmitsNothingAndKeepsBlockingState()
{
    QFETCH(QString, name);
    const QuietSetterCase setter = quietSetterCases().value(name);

    std::unique_ptr<QWidget> widget(setter.create());
    const auto spies = spyOnAllSignals(widget.get());
    setter.change(widget.get());
    QVERIFY(setter.isChanged(widget.get()));
    QVERIFY(!widget->signalsBlocked());
    for (const auto& spy : spies) {
        QVERIFY2(spy->isEmpty(), spy->signal().constData());
    }

    std::unique_ptr<QWidget> blocked(setter.create());
    blocked->blockSignals(true);
    setter.change(blocked.get());
    QVERIFY(setter.isChanged(blocked.get()));
    QVERIFY(blocked->signalsBlocked());

    setter.changeNull();
}

void UtilWindowTest::listItemsWithoutListWidgetFollowTheirOwnRules()
{
    QListWidgetItem item(QStringLiteral("alone"));
    item.setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    item.setCheckState(Qt::Unchecked);

    QTest::ignoreMessage(QtDebugMsg, "List widget is nullptr");
    Util::setCheckStateQuietly(&item, Qt::Checked);
    QCOMPARE(item.checkState(), Qt::Unchecked);

    Util::setTextQuietly(&item, QStringLiteral("renamed"));
    QCOMPARE(item.text(), QStringLiteral("renamed"));
    Util::setFlagsQuietly(&item, Qt::ItemIsEnabled);
    QCOMPARE(item.flags(), Qt::ItemIsEnabled);

    bool isDeleted = false;
    struct WatchedItem : QListWidgetItem {
        explicit WatchedItem(bool& deleted) : m_deleted(deleted) {}
        ~WatchedItem() override { m_deleted = true; }
        bool& m_deleted;
    };
    Util::deleteItemQuietly(new WatchedItem(isDeleted));
    QVERIFY(isDeleted);
}

void UtilWindowTest::sliderSpinBoxValueIsClampedToRange_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<double>("expected");
    QTest::newRow("below the minimum") << -80.0 << -60.0;
    QTest::newRow("inside") << -12.5 << -12.5;
    QTest::newRow("above the maximum") << 30.0 << 12.0;
}

void UtilWindowTest::sliderSpinBoxValueIsClampedToRange()
{
    QFETCH(double, value);
    QFETCH(double, expected);
    SliderSpinBoxWidget widget;
    widget.setMinimum(-60.0);
    widget.setMaximum(12.0);
    widget.setValue(0.0);
    QSignalSpy valueSpy(&widget, &SliderSpinBoxWidget::valueChanged);
    Util::setValueQuietly(&widget, value);
    QCOMPARE(widget.value(), expected);
    QVERIFY(valueSpy.isEmpty());

    // Unblocked, the same change is reported: the quiet setter is what silences it.
    widget.setValue(0.0);
    valueSpy.clear();
    widget.setValue(value);
    QCOMPARE(valueSpy.size(), 1);
    QCOMPARE(valueSpy.first().first().toDouble(), expected);
}

void UtilWindowTest::singleButtonBoxRunsCallbackOnlyForItsButton_data()
{
    QTest::addColumn<QMessageBox::ButtonRole>("clickedRole");
    QTest::addColumn<bool>("isCalled");
    QTest::newRow("own button") << QMessageBox::AcceptRole << true;
    QTest::newRow("cancel") << QMessageBox::RejectRole << false;
}

void UtilWindowTest::singleButtonBoxRunsCallbackOnlyForItsButton()
{
    QFETCH(QMessageBox::ButtonRole, clickedRole);
    QFETCH(bool, isCalled);
    m_answerer->setChooser([clickedRole](QMessageBox* box) -> QAbstractButton* {
        for (QAbstractButton* button : box->buttons()) {
            if (box->buttonRole(button) == clickedRole) {
                return button;
            }
        }
        return nullptr;
    });
    int calls = 0;
    Util::singleButtonMessageBox(QStringLiteral("Title"), QStringLiteral("Text"), QStringLiteral("Go"),
                                 [&calls]() { ++calls; });
    QCOMPARE(m_answerer->dialogs().size(), 1);
    QCOMPARE(m_answerer->dialogs().first().title, QStringLiteral("Title"));
    QCOMPARE(m_answerer->dialogs().first().text, QStringLiteral("Text"));
    QCOMPARE(m_answerer->dialogs().first().buttonTexts.size(), 2);
    QVERIFY(m_answerer->dialogs().first().buttonTexts.contains(QStringLiteral("Go")));
    QCOMPARE(calls, isCalled ? 1 : 0);
}

void UtilWindowTest::multiButtonBoxWithoutButtonsShowsNothing()
{
    int calls = 0;
    Util::multiButtonMessageBox(QStringLiteral("Title"), QStringLiteral("Text"), {},
                                [&calls](const QString&) { ++calls; }, nullptr);
    QVERIFY(drainPostedCalls());
    QVERIFY(m_answerer->dialogs().isEmpty());
    QCOMPARE(calls, 0);
}

void UtilWindowTest::multiButtonBoxHandsClickedTextToCallback()
{
    m_answerer->clickButtonWithText(QStringLiteral("Second"));
    QStringList received;
    QWidget parent;
    Util::multiButtonMessageBox(QStringLiteral("Choose"), QStringLiteral("Which one?"),
                                {QStringLiteral("First"), QStringLiteral("Second"), QStringLiteral("Third")},
                                [&received](const QString& text) { received.append(text); }, &parent);
    QCOMPARE(m_answerer->dialogs().size(), 1);
    QCOMPARE(m_answerer->dialogs().first().buttonTexts,
             QStringList({QStringLiteral("First"), QStringLiteral("Second"), QStringLiteral("Third")}));
    QCOMPARE(received, QStringList{QStringLiteral("Second")});
}

void UtilWindowTest::multiButtonBoxIgnoresButtonWithEmptyText()
{
    m_answerer->clickButtonWithText(QString());
    int calls = 0;
    QTest::ignoreMessage(QtDebugMsg, "No button was clicked");
    Util::multiButtonMessageBox(QStringLiteral("Choose"), QStringLiteral("Which one?"),
                                {QString(), QStringLiteral("B")}, [&calls](const QString&) { ++calls; }, nullptr);
    QCOMPARE(m_answerer->dialogs().size(), 1);
    QCOMPARE(calls, 0);
}

void UtilWindowTest::geometryOfNullWindowIsDefault()
{
    QTest::ignoreMessage(QtDebugMsg, "Widget is nullptr");
    QCOMPARE(Util::getWindowGeometry(nullptr), QRect(0, 0, 1024, 768));
    QTest::ignoreMessage(QtDebugMsg, "Widget is nullptr");
    Util::setWindowGeometry(nullptr, QRect(0, 0, 100, 100));
}

void UtilWindowTest::maximisedWindowGivesNormalGeometry()
{
    QWidget window;
    window.setGeometry(50, 60, 300, 200);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.showMaximized();
    QTRY_VERIFY(window.isMaximized());
    QTRY_VERIFY(window.geometry() != QRect(50, 60, 300, 200));
    QCOMPARE(Util::getWindowGeometry(&window), QRect(50, 60, 300, 200));
}

void UtilWindowTest::badGeometryIsRefused_data()
{
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("message");
    QTest::newRow("right edge left of left edge") << QRect(QPoint(100, 10), QPoint(50, 200))
                                                   << QStringLiteral("Requested geometry is invalid");
    QTest::newRow("bottom above top") << QRect(QPoint(10, 100), QPoint(200, 50))
                                      << QStringLiteral("Requested geometry is invalid");
    // A corrupted settings file: the width would overflow an int.
    QTest::newRow("whole int range wide") << QRect(QPoint(INT_MIN, 0), QPoint(INT_MAX, 100))
                                          << QStringLiteral("Requested geometry has invalid width or height");
    QTest::newRow("whole int range high") << QRect(QPoint(0, INT_MIN), QPoint(100, INT_MAX))
                                          << QStringLiteral("Requested geometry has invalid width or height");
}

void UtilWindowTest::badGeometryIsRefused()
{
    QFETCH(QRect, geometry);
    QFETCH(QString, message);
    QWidget window;
    window.setGeometry(10, 20, 300, 200);
    QTest::ignoreMessage(QtDebugMsg, qPrintable(message));
    Util::setWindowGeometry(&window, geometry);
    QCOMPARE(window.geometry(), QRect(10, 20, 300, 200));
}

void UtilWindowTest::geometryOnNoScreenIsFittedToPrimaryScreen_data()
{
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<bool>("isLargerThanScreen");
    QTest::newRow("larger than the screen") << QRect(50000, 50000, 20000, 15000) << true;
    QTest::newRow("smaller than the screen") << QRect(-30000, -30000, 300, 200) << false;
}

void UtilWindowTest::geometryOnNoScreenIsFittedToPrimaryScreen()
{
    QFETCH(QRect, geometry);
    QFETCH(bool, isLargerThanScreen);
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    QVERIFY(!available.intersects(geometry));
    QWidget window;
    Util::setWindowGeometry(&window, geometry);
    if (isLargerThanScreen) {
        QCOMPARE(window.geometry(), available);
        return;
    }
    QCOMPARE(window.geometry().size(), geometry.size());
    QVERIFY(qAbs(window.geometry().center().x() - available.center().x()) <= 1);
    QVERIFY(qAbs(window.geometry().center().y() - available.center().y()) <= 1);
}

void UtilWindowTest::geometryOnScreenIsAppliedUnchanged()
{
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    // Partly off the screen still counts as on it.
    const QRect geometry(available.right() - 50, available.top() + 10, 400, 300);
    QWidget window;
    Util::setWindowGeometry(&window, geometry);
    QCOMPARE(window.geometry(), geometry);
}

// A corrupted settings file: a rectangle that reaches the screen but is far larger than it.
void UtilWindowTest::geometryLargerThanItsScreenIsFitted_data()
{
    QTest::addColumn<QRect>("geometry");
    QTest::newRow("largest size at the origin") << QRect(0, 0, INT_MAX, INT_MAX);
    // The farthest start point from which a rectangle of that size still touches the screen.
    QTest::newRow("far negative start point") << QRect(INT_MIN + 2, INT_MIN + 2, INT_MAX, INT_MAX);
}

void UtilWindowTest::geometryLargerThanItsScreenIsFitted()
{
    QFETCH(QRect, geometry);
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    QVERIFY(available.intersects(geometry));
    QWidget window;
    Util::setWindowGeometry(&window, geometry);
    QVERIFY2(available.contains(window.geometry()), qPrintable(QStringLiteral("%1,%2 %3x%4")
                                                                  .arg(window.geometry().x())
                                                                  .arg(window.geometry().y())
                                                                  .arg(window.geometry().width())
                                                                  .arg(window.geometry().height())));
}

void UtilWindowTest::fontsBecomePixelSized()
{
    QWidget root;
    QFont rootFont = root.font();
    rootFont.setPointSize(13);
    root.setFont(rootFont);
    auto* pixelChild = new QLabel(&root);
    QFont pixelFont = pixelChild->font();
    pixelFont.setPixelSize(12);
    pixelChild->setFont(pixelFont);
    auto* pointGrandchild = new QLabel(new QWidget(&root));
    QFont pointFont = pointGrandchild->font();
    pointFont.setPointSizeF(10.5);
    pointGrandchild->setFont(pointFont);

    Util::convertFontsToPixelSize(&root);
    QCOMPARE(root.font().pixelSize(), 13);
    QCOMPARE(pixelChild->font().pixelSize(), 12);
    QCOMPARE(pointGrandchild->font().pixelSize(), 11);
    Util::convertFontsToPixelSize(nullptr);
}

void UtilWindowTest::microphoneIsGrantedOnLinux()
{
    QCOMPARE(Util::checkMicrophonePermission(), MicrophonePermissionStatus::Granted);
    QCOMPARE(Util::microphonePermissionStatusText(), QStringLiteral("Granted"));
    Util::requestMicrophonePermission();
    QVERIFY(drainPostedCalls());
    QVERIFY(m_answerer->dialogs().isEmpty());
}

void UtilWindowTest::refusedMicrophoneShowsWarningAndOpensSettings()
{
    MicrophonePermission::replaceCurrent(std::make_unique<RefusingMicrophonePermission>());
    QCOMPARE(Util::microphonePermissionStatusText(), QStringLiteral("Denied"));
    // Linux has no privacy page: opening it only leaves a line in the log.
    QTest::ignoreMessage(QtInfoMsg, "Microphone privacy settings are not available on this system");
    Util::requestMicrophonePermission();
    QVERIFY(m_answerer->dialogs().isEmpty());
    QTRY_COMPARE(m_answerer->dialogs().size(), 1);
    QVERIFY(drainPostedCalls());
    QCOMPARE(m_answerer->dialogs().first().title, QStringLiteral("Microphone Permission Required"));
    QCOMPARE(m_answerer->dialogs().first().text,
             QStringLiteral("RAVIX needs microphone permission to use audio devices.\n\nPlease grant microphone "
                            "permission in the system settings to use the application."));
    QCOMPARE(m_answerer->dialogs().first().buttonTexts.size(), 1);
}

RAVIX_TEST_MAIN(UtilWindowTest)

#include "UtilWindowTest.moc"
