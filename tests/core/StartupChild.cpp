/*
 * Runs the real program with test hooks around it, steered by environment variables. run registers
 * installAnswerer, which prints "scale" and sets up the DialogAnswerer while the application
 * object is being built. When start-up asks for a window, the factory prints "args" and "look" and
 * returns a ProbeWindow. That window polls until it is on screen, prints "exposed", carries out
 * the requested action or scale change, then quits or leaves the end to a timer or a file; its
 * destructor prints "destroyed". Tests read these event lines by name, and take a missing line as
 * proof that start-up ended earlier.
 */
#include "StartupChild.h"

#include <functional>
#include <memory>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QFont>
#include <QIcon>
#include <QJsonArray>
#include <QJsonObject>
#include <QMessageBox>
#include <QMetaType>
#include <QPalette>
#include <QStyle>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include "ChildEvents.h"
#include "DialogAnswerer.h"
#include "core/CommandLineArgs.h"
#include "core/SettingsManager.h"
#include "core/ui/Startup.h"
#include "ui/dialogs/SettingsWindow.h"
#include "ui/main/MainWindow.h"

namespace {

constexpr int kExposurePollMs = 10;

// An unset variable becomes JSON null and one set to nothing stays a string, so a test can tell a
// removed variable from an empty one.
QJsonValue environmentValue(const char* name)
{
    return qEnvironmentVariableIsSet(name) ? QJsonValue(qEnvironmentVariable(name)) : QJsonValue();
}

// Runs inside the application object's constructor: the scale variable is still as the
// start-up code left it, and no box can have been shown yet.
void installAnswerer()
{
    using RavixTest::printEvent;
    printEvent(QStringLiteral("scale"), {{QStringLiteral("QT_SCALE_FACTOR"), environmentValue("QT_SCALE_FACTOR")}});
    // The application object is the parent, so the answerer lives as long as it does and is
    // deleted with it.
    auto* answerer = new RavixTest::DialogAnswerer(QCoreApplication::instance());
    answerer->setPrintsEvents(true);
    if (qEnvironmentVariableIsSet(StartupChild::kClickVariable)) {
        // "No|Cancel" gives two texts of equal rank: the chooser walks the box's buttons in their
        // own order and takes the first that matches either, whichever text was listed first.
        const QStringList texts = qEnvironmentVariable(StartupChild::kClickVariable).split(QLatin1Char('|'));
        answerer->setChooser([texts](QMessageBox* box) -> QAbstractButton* {
            const QList<QAbstractButton*> buttons = box->buttons();
            for (QAbstractButton* button : buttons) {
                if (texts.contains(button->text())) {
                    return button;
                }
            }
            return nullptr;
        });
    }
    if (qEnvironmentVariableIsSet(RavixTest::kLeaveAloneVariable)) {
        answerer->leaveAloneObjectNames(
            qEnvironmentVariable(RavixTest::kLeaveAloneVariable).split(QLatin1Char(','), Qt::SkipEmptyParts));
    }
    // checkExposed looks at the same variable and, when it is set, leaves the quitting to this
    // watch.
    if (qEnvironmentVariableIsSet(StartupChild::kQuitFileVariable)) {
        answerer->quitWhenFileAppears(qEnvironmentVariable(StartupChild::kQuitFileVariable));
    }
    if (qEnvironmentVariableIsSet(RavixTest::kAnswerFileVariable)) {
        answerer->answerWhenFileAppears(qEnvironmentVariable(RavixTest::kAnswerFileVariable));
    }
}

QString colourName(QPalette::ColorGroup group, QPalette::ColorRole role)
{
    // HexArgb gives "#aarrggbb", for instance "#ff00a04b" for an opaque colour. The result holds
    // no space, so printLook can join two of them with one.
    return QApplication::palette().color(group, role).name(QColor::HexArgb);
}

void printLook()
{
    QJsonObject inactiveRoles;
    // StartupTest expects exactly seven entries, each with equal active and inactive colours; a
    // role added here changes that count.
    const std::pair<QPalette::ColorRole, const char*> roles[] = {
        {QPalette::Text, "Text"},
        {QPalette::WindowText, "WindowText"},
        {QPalette::ButtonText, "ButtonText"},
        {QPalette::BrightText, "BrightText"},
        {QPalette::HighlightedText, "HighlightedText"},
        {QPalette::PlaceholderText, "PlaceholderText"},
        {QPalette::Base, "Base"},
    };
    for (const auto& [role, name] : roles) {
        inactiveRoles.insert(QLatin1String(name), colourName(QPalette::Active, role) + QLatin1Char(' ') +
                                                      colourName(QPalette::Inactive, role));
    }
    const QFont font = QApplication::font();
    // The last value is a lookup by type name, which is valid only once a type of exactly that
    // name has been registered with Qt.
    RavixTest::printEvent(
        QStringLiteral("look"),
        {{QStringLiteral("applicationName"), QApplication::applicationName()},
         {QStringLiteral("organizationName"), QApplication::organizationName()},
         {QStringLiteral("applicationVersion"), QApplication::applicationVersion()},
         {QStringLiteral("hasWindowIcon"), !QApplication::windowIcon().isNull()},
         {QStringLiteral("fontFamily"), font.family()},
         {QStringLiteral("fontPixelSize"), font.pixelSize()},
         {QStringLiteral("style"), QApplication::style()->name()},
         {QStringLiteral("highlightActive"), colourName(QPalette::Active, QPalette::Highlight)},
         {QStringLiteral("highlightInactive"), colourName(QPalette::Inactive, QPalette::Highlight)},
         {QStringLiteral("highlightDisabled"), colourName(QPalette::Disabled, QPalette::Highlight)},
         {QStringLiteral("activeAndInactive"), inactiveRoles},
         {QStringLiteral("callbackTypeRegistered"),
          QMetaType::fromName("std::function<void(bool success)>").isValid()}});
}

// What the tests click in the window an action opened: where its widgets lie.
void triggerAction(QWidget* mainWindow, const QString& actionName)
{
    auto* action = mainWindow->findChild<QAction*>(actionName);
    // An action that is not found still gets its line, without "modal" and "widgets", so the test
    // sees an answer instead of waiting for one.
    if (action == nullptr) {
        RavixTest::printEvent(QStringLiteral("triggered"), {{QStringLiteral("action"), actionName}});
        return;
    }
    action->trigger();
    // trigger() runs directly connected slots before it returns. The window is found here if it is
    // still open by then; an action that blocks in exec() would return after its window had
    // closed.
    QWidget* modal = QApplication::activeModalWidget();
    QJsonObject centres;
    const QStringList names =
        qEnvironmentVariable(StartupChild::kReportWidgetsVariable).split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString& name : names) {
        auto* widget = modal ? modal->findChild<QWidget*>(name) : nullptr;
        if (widget != nullptr) {
            // mapTo needs an ancestor as its target, which modal is, because the widget was found
            // below it. Names with no widget are left out of the report.
            const QPoint centre = widget->mapTo(modal, widget->rect().center());
            centres.insert(name, QJsonArray{centre.x(), centre.y()});
        }
    }
    RavixTest::printEvent(QStringLiteral("triggered"),
                          {{QStringLiteral("action"), actionName},
                           {QStringLiteral("modal"), modal ? modal->objectName() : QString()},
                           {QStringLiteral("widgets"), centres}});
    // Queued: a box the click opens runs its loop from the main loop, not from this report.
    auto* button = modal ? modal->findChild<QAbstractButton*>(qEnvironmentVariable(StartupChild::kClickWidgetVariable))
                         : nullptr;
    // With the variable unset there is no name to search by, and findChild would return just any
    // button; the second condition keeps that one from being clicked.
    if (button != nullptr && qEnvironmentVariableIsSet(StartupChild::kClickWidgetVariable)) {
        QMetaObject::invokeMethod(button, &QAbstractButton::click, Qt::QueuedConnection);
    }
}

// The real main window, reporting when it is on screen and whether the lock is still held
// while it is destroyed.
class ProbeWindow : public MainWindow
{
public:
    explicit ProbeWindow(const CommandLineArgs& args)
        : MainWindow(args)
        , m_lockFilePath(lockFilePath(args))
    {
        // The run ends once the window is up; a no-servers box at 500 ms would race that end.
        cancelNoServersShot();
        m_exposureTimer.setInterval(kExposurePollMs);
        QObject::connect(&m_exposureTimer, &QTimer::timeout, this, [this]() { checkExposed(); });
        m_exposureTimer.start();
    }

    ~ProbeWindow() override
    {
        // This body runs ahead of MainWindow's destructor, so the lock is looked at before the
        // window's own shutdown work there.
        RavixTest::printEvent(QStringLiteral("destroyed"),
                              {{QStringLiteral("lockFileExists"), QFileInfo::exists(m_lockFilePath)}});
    }

private:
    static QString lockFilePath(const CommandLineArgs& args)
    {
        // With the instance directory "/tmp/x" the lock is "/tmp/x/instance.lock". Otherwise
        // XDG_CONFIG_HOME is read with no fallback, so the child's environment has to set it.
        if (!args.instanceDirectory.isEmpty()) {
            return args.instanceDirectory + QStringLiteral("/instance.lock");
        }
        return qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/RAVIX/instance.lock");
    }

    void checkExposed()
    {
        // Reported from the main loop only, so a quit that follows is not lost in a box's loop.
        if (!windowHandle() || !windowHandle()->isExposed() || QThread::currentThread()->loopLevel() != 1) {
            // The timer goes on, so the check is repeated 10 ms later. loopLevel() is 1 in the
            // main loop and 2 while a box opened from it runs its own.
            return;
        }
        // Stopped first, so the report and the steps below happen once per window.
        m_exposureTimer.stop();
        RavixTest::printEvent(QStringLiteral("exposed"),
                              {{QStringLiteral("platform"), QGuiApplication::platformName()},
                               {QStringLiteral("lockFileExists"), QFileInfo::exists(m_lockFilePath)}});
        if (qEnvironmentVariableIsSet(StartupChild::kTriggerActionVariable)) {
            triggerAction(this, qEnvironmentVariable(StartupChild::kTriggerActionVariable));
        }
        // A relaunched program inherits the variable; without the argument check it would change
        // the scale again, and could relaunch once more.
        if (qEnvironmentVariableIsSet(StartupChild::kUiScaleVariable)
            && !QCoreApplication::arguments().contains(QStringLiteral("--relaunch"))) {
            SettingsManager::instance()->miscSettings.uiScalePercent =
                qEnvironmentVariableIntValue(StartupChild::kUiScaleVariable);
            emit settingsWindow()->uiScaleSettingsChangedSignal();
        }
        // The delay wins when both quit variables are set. With neither set the run ends right
        // after the report.
        if (qEnvironmentVariableIsSet(StartupChild::kQuitAfterMsVariable)) {
            QTimer::singleShot(qEnvironmentVariableIntValue(StartupChild::kQuitAfterMsVariable), qApp,
                               &QCoreApplication::quit);
        } else if (!qEnvironmentVariableIsSet(StartupChild::kQuitFileVariable)) {
            QCoreApplication::quit();
        }
    }

    QString m_lockFilePath;
    QTimer m_exposureTimer;
};

} // namespace

int StartupChild::run(int argc, char** argv)
{
    // Has to come before Startup::run, since the application constructor is what calls the
    // registered routine.
    qAddPreRoutine(installAnswerer);
    return Startup::run(argc, argv, [](const CommandLineArgs& args) {
        RavixTest::printEvent(QStringLiteral("args"),
                              {{QStringLiteral("configFilePath"), args.configFilePath},
                               {QStringLiteral("rawConfigFilePath"), args.rawConfigFilePath},
                               {QStringLiteral("instanceDirectory"), args.instanceDirectory},
                               {QStringLiteral("rawInstanceDirectory"), args.rawInstanceDirectory},
                               {QStringLiteral("newConfig"), args.newConfig}});
        // Printed before the window is made, so it shows what start-up itself set on the
        // application.
        printLook();
        return std::make_unique<ProbeWindow>(args);
    });
}
