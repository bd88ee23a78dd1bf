/*
 * Answers modal dialogs without a user. A timer has pollSlot() look through the top-level windows;
 * it picks one visible modal dialog that is due and hands it to answer(), which records it, prints
 * it as an event if asked, and ends it through a chooser, a handler or a default. The timer also
 * fires inside a dialog's nested event loop, so a blocking exec() gets its answer. Collections
 * keyed by dialog pointer carry the state between polls: which were answered, which are connected,
 * and when each was first seen.
 */
#include "DialogAnswerer.h"

#include <algorithm>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QMessageBox>
#include <QMetaObject>
#include <QThread>

#include "ChildEvents.h"

namespace RavixTest {

namespace {

// Short enough to keep tests quick, long enough not to busy the machine.
constexpr int kPollIntervalMs = 10;

} // namespace

DialogAnswerer::DialogAnswerer(QObject* parent)
    : QObject(parent)
{
    m_clock.start();
    m_pollTimer.setInterval(kPollIntervalMs);
    connect(&m_pollTimer, &QTimer::timeout, this, &DialogAnswerer::pollSlot);
    // Started from the event loop: the answerer may be made while the application object is
    // still being constructed, before timers can run.
    QMetaObject::invokeMethod(&m_pollTimer, qOverload<>(&QTimer::start), Qt::QueuedConnection);
}

void DialogAnswerer::setChooser(Chooser chooser)
{
    m_chooser = std::move(chooser);
}

// Replaces a chooser set earlier. The text must match exactly, including any "&" of a shortcut;
// without a match the null result makes answer() use the default choice.
void DialogAnswerer::clickButtonWithText(const QString& text)
{
    setChooser([text](QMessageBox* box) -> QAbstractButton* {
        const QList<QAbstractButton*> buttons = box->buttons();
        for (QAbstractButton* button : buttons) {
            if (button->text() == text) {
                return button;
            }
        }
        return nullptr;
    });
}

void DialogAnswerer::setDialogHandler(DialogHandler handler)
{
    m_dialogHandler = std::move(handler);
}

void DialogAnswerer::leaveAlone(QDialog* dialog)
{
    // A QPointer turns null when its dialog is destroyed, so a later dialog at the same address is
    // not mistaken for it.
    m_leftAlone.append(QPointer<QDialog>(dialog));
}

void DialogAnswerer::leaveAloneObjectNames(const QStringList& objectNames)
{
    m_leftAloneNames.append(objectNames);
}

void DialogAnswerer::setPrintsEvents(bool printsEvents)
{
    m_printsEvents = printsEvents;
}

void DialogAnswerer::quitWhenFileAppears(const QString& filePath)
{
    m_quitFilePath = filePath;
}

void DialogAnswerer::setAnswerDelayMs(int delayMs)
{
    m_answerDelayMs = std::max(0, delayMs);
}

void DialogAnswerer::answerWhenFileAppears(const QString& filePath)
{
    m_answerFilePath = filePath;
}

QList<DialogAnswerer::Dialog> DialogAnswerer::dialogs() const
{
    return m_dialogs;
}

void DialogAnswerer::clear()
{
    m_dialogs.clear();
}

void DialogAnswerer::pollSlot()
{
    // A dialog that was hidden again may be shown again (the managers are made once and
    // reused): it is answered anew each time it shows.
    for (auto it = m_answered.begin(); it != m_answered.end();) {
        // erase() returns the next iterator, which keeps the walk valid while entries are removed.
        it = (*it)->isVisible() ? std::next(it) : m_answered.erase(it);
    }
    bool isBoxOpen = false;
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget* window : windows) {
        auto* dialog = qobject_cast<QDialog*>(window);
        if (!dialog || !dialog->isVisible() || !dialog->isModal()) {
            continue;
        }
        if (m_leftAlone.contains(QPointer<QDialog>(dialog)) ||
            (!dialog->objectName().isEmpty() && m_leftAloneNames.contains(dialog->objectName()))) {
            continue;
        }
        // Also counts a dialog already answered or still waiting for its delay, so the quit below
        // holds off; one left alone does not count.
        isBoxOpen = true;
        if (m_answered.contains(dialog)) {
            continue;
        }
        // Connects once per dialog. m_answered is cleared whenever the dialog hides, so testing
        // that instead would add another pair of connections at each showing.
        if (!m_watched.contains(dialog)) {
            m_watched.insert(dialog);
            // Drops the raw pointer as the dialog dies; the loop at the top of the next poll would
            // otherwise dereference a dangling one.
            connect(dialog, &QObject::destroyed, this, [this, dialog]() {
                m_answered.remove(dialog);
                m_watched.remove(dialog);
                m_firstSeenMs.remove(dialog);
            });
            // Shown again at once after it ended, before a poll saw it hidden.
            connect(dialog, &QDialog::finished, this, [this, dialog]() {
                m_answered.remove(dialog);
                m_firstSeenMs.remove(dialog);
            });
        }
        if (!isDueForAnswer(dialog)) {
            continue;
        }
        // Marked before answering, because the answer may start a nested loop in which this slot
        // runs again and would meet the same dialog.
        m_answered.insert(dialog);
        m_firstSeenMs.remove(dialog);
        if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
            answer(box);
        } else {
            answer(dialog);
        }
        // One box per poll: answering may open the next one or destroy the others.
        return;
    }

    // Only the main loop is ended: quitting inside a box's own loop would be lost.
    if (!m_quitFilePath.isEmpty() && !m_hasQuit && !isBoxOpen && QThread::currentThread()->loopLevel() == 1 &&
        QFileInfo::exists(m_quitFilePath)) {
        m_hasQuit = true;
        QCoreApplication::quit();
    }
}

void DialogAnswerer::answer(QMessageBox* box)
{
    // The texts are copied first, since the box may be gone after the click.
    Dialog dialog{box->windowTitle(), box->text(), {}, box->icon()};
    const QList<QAbstractButton*> buttons = box->buttons();
    for (const QAbstractButton* button : buttons) {
        dialog.buttonTexts.append(button->text());
    }
    m_dialogs.append(dialog);
    if (m_printsEvents) {
        printEvent(QStringLiteral("dialog"),
                   {{QStringLiteral("title"), dialog.title},
                    {QStringLiteral("text"), dialog.text},
                    {QStringLiteral("buttons"), QJsonArray::fromStringList(dialog.buttonTexts)},
                    {QStringLiteral("icon"), static_cast<int>(dialog.icon)}});
    }

    QAbstractButton* button = m_chooser ? m_chooser(box) : nullptr;
    if (!button) {
        button = defaultChoice(box);
    }
    // Emitted while the box is still open, with its record already in dialogs().
    emit dialogAnsweredSignal(dialog.title, dialog.text);
    if (button) {
        button->click();
    } else {
        // Reached when the box has no buttons and the chooser gave none.
        box->accept();
    }
}

// With a handler set, ending the dialog is left to that handler; accept() is called only without
// one.
void DialogAnswerer::answer(QDialog* dialog)
{
    m_dialogs.append({dialog->windowTitle(), QString(), {}});
    if (m_printsEvents) {
        printEvent(QStringLiteral("dialog"), {{QStringLiteral("title"), dialog->windowTitle()}});
    }
    emit dialogAnsweredSignal(dialog->windowTitle(), QString());
    if (m_dialogHandler) {
        m_dialogHandler(dialog);
    } else {
        dialog->accept();
    }
}

bool DialogAnswerer::isDueForAnswer(QDialog* dialog)
{
    if (!m_answerFilePath.isEmpty() && !QFileInfo::exists(m_answerFilePath)) {
        return false;
    }
    if (m_answerDelayMs == 0) {
        return true;
    }
    // The delay starts when the box is first seen, after any wait for the file.
    const auto seen = m_firstSeenMs.constFind(dialog);
    // With a delay of 200 ms, a box first seen at 1000 on the clock is answered by the first poll
    // at 1200 or later.
    if (seen == m_firstSeenMs.cend()) {
        m_firstSeenMs.insert(dialog, m_clock.elapsed());
        return false;
    }
    return m_clock.elapsed() - *seen >= m_answerDelayMs;
}

// The first button with an accepting role wins. A box that offers only Cancel has no such button
// and gets its first one clicked; null means there are no buttons at all.
QAbstractButton* DialogAnswerer::defaultChoice(QMessageBox* box) const
{
    const QList<QAbstractButton*> buttons = box->buttons();
    for (QAbstractButton* button : buttons) {
        const QMessageBox::ButtonRole role = box->buttonRole(button);
        if (role == QMessageBox::AcceptRole || role == QMessageBox::YesRole || role == QMessageBox::ApplyRole) {
            return button;
        }
    }
    return buttons.isEmpty() ? nullptr : buttons.first();
}

} // namespace RavixTest
