/*
 * Lets code change Qt widgets without the change being taken for user input, shows small message
 * boxes, and stores, restores and rescales windows. The quiet setters hand a small lambda to one
 * of two helpers, which block signals on the widget, or on the list that owns an item, and
 * afterwards put the earlier blocking state back. The helpers skip null pointers, so the setters
 * may be called with them. Geometry makes a round trip: what getWindowGeometry returns can be kept
 * and later given to setWindowGeometry, which fits it to the screens present at that time.
 */
#include "core/Util.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTimeEdit>
#include <QDebug>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QList>
#include <QListWidget>
#include <QListWidgetItem>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSlider>
#include <QSpinBox>
#include <QStackedWidget>
#include <QWidget>

#include "core/SettingsManager.h"

namespace {

// Runs the change with the object's signals blocked and gives the object back the blocking
// state it had, so a caller that blocked it first keeps it blocked.
template <typename Object, typename Change>
void withSignalsBlocked(Object* object, Change change)
{
    if (!object) {
        return;
    }
    // Only this object is silenced. Other objects that change as a consequence, such as a sibling
    // button, still emit their own signals.
    const bool wasBlocked = object->blockSignals(true);
    change(object);
    object->blockSignals(wasBlocked);
}

// Items have no signals of their own: their list widget reports their changes.
template <typename Change>
void withListSignalsBlocked(QListWidgetItem* item, Change change)
{
    if (!item) {
        return;
    }
    // Read before the change runs: deleteItemQuietly destroys the item inside the change, and the
    // list must still be reachable afterwards to get its blocking state back.
    QListWidget* listWidget = item->listWidget();
    if (!listWidget) {
        change(item);
        return;
    }
    const bool wasBlocked = listWidget->blockSignals(true);
    change(item);
    listWidget->blockSignals(wasBlocked);
}

// Runs an action at each show event of the widget it watches; a child of that widget.
class ShowWatcher : public QObject
{
public:
    // As a child of the watched widget the watcher is deleted with it, so nobody has to keep the
    // pointer.
    ShowWatcher(QWidget* watched, std::function<void()> action)
        : QObject(watched)
        , m_action(std::move(action))
    {
        watched->installEventFilter(this);
    }

    // Runs before the widget handles its own show event. Returning false lets the event travel on
    // to the widget; true would swallow it.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && watched == parent()) {
            m_action();
        }
        return false;
    }

private:
    std::function<void()> m_action;
};

// Extent of an inclusive range of coordinates; 64 bits so a rectangle spanning the whole
// int range cannot overflow.
int64_t extent(int first, int last)
{
    // Both ends count, so 0 to 1919 gives 1920. The casts come before the subtraction: -2147483648
    // to 2147483647 gives 4294967296 instead of wrapping.
    return static_cast<int64_t>(last) - static_cast<int64_t>(first) + 1;
}

} // namespace

// The spin box clamps the value to its range, so the box can end up with another value than the
// one passed, and no signal tells of it.
void Util::setValueQuietly(QSpinBox* spinBox, int value)
{
    withSignalsBlocked(spinBox, [value](QSpinBox* box) { box->setValue(value); });
}

// Besides clamping, the box rounds to its number of decimals: with two decimals, 1.237 is held as
// 1.24.
void Util::setValueQuietly(QDoubleSpinBox* spinBox, double value)
{
    withSignalsBlocked(spinBox, [value](QDoubleSpinBox* box) { box->setValue(value); });
}

void Util::setValueQuietly(QSlider* slider, int value)
{
    withSignalsBlocked(slider, [value](QSlider* target) { target->setValue(value); });
}

void Util::setCheckedQuietly(QCheckBox* checkBox, bool checked)
{
    withSignalsBlocked(checkBox, [checked](QCheckBox* box) { box->setChecked(checked); });
}

// Checking an auto-exclusive button unchecks its checked sibling, and that sibling is not blocked:
// its toggled signal still goes out.
void Util::setCheckedQuietly(QRadioButton* radioButton, bool checked)
{
    withSignalsBlocked(radioButton, [checked](QRadioButton* button) { button->setChecked(checked); });
}

// Blocking signals does not stop the group box from enabling or disabling its children to match
// the new state.
void Util::setCheckedQuietly(QGroupBox* groupBox, bool checked)
{
    withSignalsBlocked(groupBox, [checked](QGroupBox* box) { box->setChecked(checked); });
}

// Has an effect only on a button that was made checkable.
void Util::setCheckedQuietly(QPushButton* button, bool checked)
{
    withSignalsBlocked(button, [checked](QPushButton* target) { target->setChecked(checked); });
}

void Util::setCheckStateQuietly(QCheckBox* checkBox, Qt::CheckState state)
{
    withSignalsBlocked(checkBox, [state](QCheckBox* box) { box->setCheckState(state); });
}

// Maps to the two definite states, so a tristate box leaves its partial state whichever value is
// passed.
void Util::setCheckStateQuietly(QCheckBox* checkBox, bool checked)
{
    setCheckStateQuietly(checkBox, checked ? Qt::Checked : Qt::Unchecked);
}

void Util::setCheckStateQuietly(QListWidgetItem* item, Qt::CheckState state)
{
    // An item in no list is left unchanged here, whereas setTextQuietly and setFlagsQuietly do
    // change such an item.
    if (!item || !item->listWidget()) {
        qDebug() << "List widget is nullptr";
        return;
    }
    withListSignalsBlocked(item, [state](QListWidgetItem* target) { target->setCheckState(state); });
}

// An index of -1 leaves the box with no current item.
void Util::setCurrentIndexQuietly(QComboBox* comboBox, int index)
{
    withSignalsBlocked(comboBox, [index](QComboBox* box) { box->setCurrentIndex(index); });
}

void Util::setCurrentIndexQuietly(QStackedWidget* stackedWidget, int index)
{
    withSignalsBlocked(stackedWidget, [index](QStackedWidget* stack) { stack->setCurrentIndex(index); });
}

void Util::setCurrentRowQuietly(QListWidget* listWidget, int row)
{
    withSignalsBlocked(listWidget, [row](QListWidget* list) { list->setCurrentRow(row); });
}

void Util::setTextQuietly(QLineEdit* lineEdit, const QString& text)
{
    withSignalsBlocked(lineEdit, [&text](QLineEdit* edit) { edit->setText(text); });
}

void Util::setTextQuietly(QListWidgetItem* item, const QString& text)
{
    withListSignalsBlocked(item, [&text](QListWidgetItem* target) { target->setText(text); });
}

// Replacing the whole text this way also drops the editor's undo history.
void Util::setPlainTextQuietly(QPlainTextEdit* textEdit, const QString& text)
{
    withSignalsBlocked(textEdit, [&text](QPlainTextEdit* edit) { edit->setPlainText(text); });
}

void Util::clearQuietly(QComboBox* comboBox)
{
    withSignalsBlocked(comboBox, [](QComboBox* box) { box->clear(); });
}

// The first item added to an empty box can become the current one; that index change is silenced
// too.
void Util::addItemQuietly(QComboBox* comboBox, const QString& text, const QVariant& userData)
{
    withSignalsBlocked(comboBox, [&text, &userData](QComboBox* box) { box->addItem(text, userData); });
}

// The list takes ownership of the item. With a null list nothing is added and the item stays the
// caller's to delete.
void Util::addItemQuietly(QListWidget* listWidget, QListWidgetItem* item)
{
    withSignalsBlocked(listWidget, [item](QListWidget* list) { list->addItem(item); });
}

void Util::addItemQuietly(QListWidget* listWidget, const QString& text)
{
    withSignalsBlocked(listWidget, [&text](QListWidget* list) { list->addItem(text); });
}

// The item's destructor takes it out of its list, so no separate removal is needed. The caller's
// pointer is dangling afterwards.
void Util::deleteItemQuietly(QListWidgetItem* item)
{
    withListSignalsBlocked(item, [](QListWidgetItem* target) { delete target; });
}

// Clearing deletes the items, so pointers to them kept elsewhere must not be used again.
void Util::clearQuietly(QListWidget* listWidget)
{
    withSignalsBlocked(listWidget, [](QListWidget* list) { list->clear(); });
}

void Util::clearQuietly(QLineEdit* lineEdit)
{
    withSignalsBlocked(lineEdit, [](QLineEdit* edit) { edit->clear(); });
}

// Each call adds another watcher that lives as long as the widget. Calling this twice runs both
// actions at every show, so it belongs in one-time setup.
void Util::runWhenShown(QWidget* widget, std::function<void()> action)
{
    if (widget && action) {
        new ShowWatcher(widget, std::move(action));
    }
}

void Util::setFlagsQuietly(QListWidgetItem* item, Qt::ItemFlags flags)
{
    withListSignalsBlocked(item, [flags](QListWidgetItem* target) { target->setFlags(flags); });
}

void Util::setTimeQuietly(QDateTimeEdit* edit, QTime time)
{
    withSignalsBlocked(edit, [time](QDateTimeEdit* target) { target->setTime(time); });
}

void Util::setDateQuietly(QDateTimeEdit* edit, QDate date)
{
    withSignalsBlocked(edit, [date](QDateTimeEdit* target) { target->setDate(date); });
}

void Util::singleButtonMessageBox(const QString& title, const QString& text, const QString& buttonText,
                                  const std::function<void()>& callback)
{
    QMessageBox box;
    box.setWindowTitle(title);
    box.setText(text);
    const QAbstractButton* ownButton = box.addButton(buttonText, QMessageBox::AcceptRole);
    box.addButton(QMessageBox::Cancel);
    // Blocks in a nested event loop until the box is answered. The callback runs after that, and
    // only for the caller's button: Cancel and Escape end here without it.
    box.exec();
    if (box.clickedButton() == ownButton) {
        callback();
    }
}

void Util::saveFailedMessageBox(QWidget* parent, const QString& text)
{
    // The store's last error is read now, so call this straight after the failed save, before
    // another settings operation can replace the message.
    QMessageBox box(QMessageBox::Critical, QCoreApplication::translate("Util", "Error"),
                    text + QStringLiteral("\n\n") + SettingsManager::instance()->getLastErrorMessage(), QMessageBox::Ok,
                    parent);
    // The store's message quotes paths and system texts, which must not render as markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void Util::multiButtonMessageBox(const QString& title, const QString& text, const QStringList& buttonTexts,
                                 const std::function<void(QString)>& callback, QWidget* parent)
{
    if (buttonTexts.isEmpty()) {
        return;
    }
    QMessageBox box(parent);
    box.setWindowTitle(title);
    // The texts quote device names, folders and other outside text: never markup.
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    QList<const QAbstractButton*> buttons;
    for (const QString& buttonText : buttonTexts) {
        // With a single button, Escape counts as pressing it. With several, all in the accept
        // role, Qt finds no escape button and the box has to be answered.
        buttons.append(box.addButton(buttonText, QMessageBox::AcceptRole));
    }
    box.exec();

    const QAbstractButton* clicked = box.clickedButton();
    const QString clickedText = clicked ? clicked->text() : QString();
    if (clickedText.isEmpty()) {
        qDebug() << "No button was clicked";
        return;
    }
    // The callback learns the choice by its text alone, so the button texts should differ from one
    // another.
    for (const QAbstractButton* button : buttons) {
        if (button->text() == clickedText) {
            callback(clickedText);
            return;
        }
    }
}

QRect Util::getWindowGeometry(QWidget* window)
{
    if (!window) {
        qDebug() << "Widget is nullptr";
        return QRect(0, 0, 1024, 768);
    }
    // A maximised window is restored to the size the user chose before maximising it.
    if (window->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)) {
        return window->normalGeometry();
    }
    // Excludes the window frame, as does the setGeometry call in setWindowGeometry, so a stored
    // window does not creep by the frame's size at each restart.
    return window->geometry();
}

void Util::setWindowGeometry(QWidget* window, const QRect& geometry)
{
    if (!window) {
        qDebug() << "Widget is nullptr";
        return;
    }
    if (!geometry.isValid()) {
        qDebug() << "Requested geometry is invalid";
        return;
    }
    // A width that does not fit an int counts as invalid, as it would wrap in int arithmetic.
    const int64_t width = extent(geometry.left(), geometry.right());
    const int64_t height = extent(geometry.top(), geometry.bottom());
    constexpr int64_t kLargestExtent = std::numeric_limits<int>::max();
    if (width < 1 || height < 1 || width > kLargestExtent || height > kLargestExtent) {
        qDebug() << "Requested geometry has invalid width or height";
        return;
    }

    const QList<QScreen*> screens = QGuiApplication::screens();
    for (const QScreen* screen : screens) {
        const QRect available = screen->availableGeometry();
        // One shared pixel is enough: a window partly off the screen keeps its place, and the
        // first screen it touches decides the fitting.
        if (available.intersects(geometry)) {
            // A side longer than the screen is fitted to it: a window of millions of pixels gets
            // no backing store, and painting it crashes.
            QRect fitted = geometry;
            if (width > available.width()) {
                // Moving the left edge keeps the right one, so the width has to be set after it. A
                // window 5000 wide at x = -100 on a screen from 0 to 1919 becomes 1920 wide at x =
                // 0, with its vertical side untouched.
                fitted.setLeft(available.left());
                fitted.setWidth(available.width());
            }
            if (height > available.height()) {
                fitted.setTop(available.top());
                fitted.setHeight(available.height());
            }
            window->setGeometry(fitted);
            return;
        }
    }

    // The stored place is on no screen any more: keep the size as far as the primary screen
    // allows and centre the window on it.
    const QScreen* primary = QGuiApplication::primaryScreen();
    if (!primary) {
        return;
    }
    const QRect available = primary->availableGeometry();
    const int fittedWidth = static_cast<int>(std::min<int64_t>(available.width(), width));
    const int fittedHeight = static_cast<int>(std::min<int64_t>(available.height(), height));
    const int centreX = (available.left() + available.right()) / 2;
    const int centreY = (available.top() + available.bottom()) / 2;
    // On a 1920 by 1080 area at the origin, the centre is 959, 539. An 800 by 600 window goes to
    // 959 - 399 = 560 and 539 - 299 = 240, which leaves equal margins on opposite sides.
    window->setGeometry(centreX - (fittedWidth - 1) / 2, centreY - (fittedHeight - 1) / 2, fittedWidth,
                        fittedHeight);
}

void Util::convertFontsToPixelSize(QWidget* root)
{
    if (!root) {
        return;
    }
    // Children first: once the root holds a pixel size, children that inherit its font would
    // no longer show their own point sizes.
    QList<QWidget*> widgets = root->findChildren<QWidget*>(QString(), Qt::FindChildrenRecursively);
    widgets.append(root);
    for (QWidget* widget : widgets) {
        QFont font = widget->font();
        // Fonts that already have a pixel size are skipped, so a second call changes nothing more.
        if (font.pixelSize() == -1 && font.pointSizeF() > 0) {
            // The number is kept and only its unit changes, without regard to screen density: 9.75
            // points become 10 pixels.
            font.setPixelSize(static_cast<int>(std::lround(font.pointSizeF())));
            widget->setFont(font);
        }
    }
}
