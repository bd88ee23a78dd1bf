/*
 * Checks a window lister, and a song source that polls window titles, against real X11 windows:
 * the process's own Qt widgets and xmessage processes, with xprop and xwininfo as an independent
 * reading of ids, classes and pids. main() chooses the display before QApplication exists, init()
 * skips tests that need the xcb platform, and cleanup() destroys the windows and waits for the
 * window manager to drop them. A typical test opens windows with showWindow(), waits in
 * waitUntilManaged() and then compares what the enumerator or the source's signal reports. DISPLAY
 * is state shared by the whole process: child programs inherit it, and the tests that repoint or
 * unset it put it back.
 */
#include <QtTest>

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QWidget>

#include <memory>
#include <vector>

#include "LogCapture.h"
#include "RavixTest.h"
#include "metadata/SongFromWindowTitle.h"
#include "metadata/WindowTitleEnumerator.h"

namespace {

// An upper bound, not a delay: the loops and waits that use it end as soon as their condition
// holds.
const int kWindowReadyMs = 10000;
const int kSignalTimeoutMs = 3000;
// Longer than one poll interval, for checking that a running source stays quiet.
const int kQuietMs = 1500;
// Ends in exactly kRemoveText, so removing that text leaves "Artist - Title".
const QString kPlayerTitle = QStringLiteral("Artist - Title — Player");
const QString kRemoveText = QStringLiteral(" — Player");

// Blocks until xprop has ended and returns its standard output. A program that cannot be started
// or takes too long gives an empty string, which the callers parse like a missing property.
QString runXprop(const QStringList& arguments)
{
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"), arguments);
    if (!xprop.waitForFinished(kWindowReadyMs)) {
        return QString();
    }
    return QString::fromUtf8(xprop.readAllStandardOutput());
}

// Lower-case hex without leading zeros, the form in which xprop prints ids, so the result also
// serves to search its output.
QString hexId(quint64 windowId)
{
    return QStringLiteral("0x%1").arg(windowId, 0, 16);
}

// WM_CLASS(STRING) = "instance", "Class"
QString classOfWindow(quint64 windowId)
{
    const QString line = runXprop({QStringLiteral("-id"), hexId(windowId), QStringLiteral("WM_CLASS")});
    // Splitting at the quotes puts the class at index 3: WM_CLASS(STRING) = "xmessage", "Xmessage"
    // gives the prefix, xmessage, a comma with a blank, Xmessage and the line end. Without the
    // property there are no quotes and the result is empty.
    const QStringList quoted = line.split(QLatin1Char('"'));
    return quoted.size() >= 4 ? quoted.at(3) : QString();
}

// _NET_WM_PID(CARDINAL) = 1234, or "not found."
int pidOfWindow(quint64 windowId)
{
    const QString line = runXprop({QStringLiteral("-id"), hexId(windowId), QStringLiteral("_NET_WM_PID")});
    const qsizetype equals = line.indexOf(QLatin1Char('='));
    // 0 stands for a window without the property. The enumerator reports the same value in that
    // case, so the two can be compared directly.
    return equals < 0 ? 0 : line.mid(equals + 1).trimmed().toInt();
}

// Whether the window manager has taken the windows into its list.
bool areManaged(const QList<quint64>& windowIds, bool managed = true)
{
    const QString list = runXprop({QStringLiteral("-root"), QStringLiteral("_NET_CLIENT_LIST")});
    for (const quint64 windowId : windowIds) {
        // The word boundaries keep a short id from matching inside a longer one: 0x60000a must not
        // be found in 0x60000ab.
        const QRegularExpression entry(QStringLiteral("\\b%1\\b").arg(hexId(windowId)));
        // One window in the wrong state decides the answer. With managed false the result is
        // therefore true only when all the windows have left the list, not just some; an empty id
        // list gives true at once.
        if (list.contains(entry) != managed) {
            return false;
        }
    }
    return true;
}

// Keeps the enumerator's order, which enumerationIsFrontToBack() relies on.
QList<WindowInfo> ownWindows()
{
    QList<WindowInfo> own;
    for (const WindowInfo& window : WindowTitleEnumerator().enumerateWindows()) {
        if (window.pid == int(QCoreApplication::applicationPid())) {
            own.append(window);
        }
    }
    return own;
}

QStringList titlesOf(const QList<WindowInfo>& windows)
{
    QStringList titles;
    for (const WindowInfo& window : windows) {
        titles.append(window.title);
    }
    return titles;
}

// Enumerates afresh on each call, so it can be retried inside the QTRY macros until a window turns
// up. The title must match exactly; of several equal ones the first in the enumeration wins.
std::optional<WindowInfo> findTitle(const QString& title)
{
    for (const WindowInfo& window : WindowTitleEnumerator().enumerateWindows()) {
        if (window.title == title) {
            return window;
        }
    }
    return std::nullopt;
}

} // namespace

// Windows of this test (xcb platform) and xmessage on the shared Xvfb display with openbox;
// xprop reads the same windows independently. Other tests' windows may share the display, so
// this one looks only at its own process's windows and its xmessage.
class SongFromWindowTitleTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void permissionIsGrantedWithoutAsking();
    void enumerationListsOwnAndForeignWindows();
    void enumerationIsFrontToBack();
    void enumerationSkipsDialogsPlaceholdersAndRepeats();
    void enumerationWithoutWindowManager();
    void sourceFollowsTheWindowTitle();
    void nameInOtherLetterCaseFindsNothing();
    void missingNameIsRefused();
    void noDisplayMeansNoWindowsAndNoErrors();

private:
    // The window stays owned by m_windows; the returned pointer is valid until cleanup().
    QWidget* showWindow(const QString& title, Qt::WindowFlags flags = Qt::Window);
    [[nodiscard]] bool waitUntilManaged();
    QString ownAppName();

    // Held by pointer so that the widgets keep their addresses when the vector grows and earlier
    // results of showWindow() stay usable.
    std::vector<std::unique_ptr<QWidget>> m_windows;
    // A member and not a local, so that cleanup() ends the process even when a failed check leaves
    // the test early.
    std::unique_ptr<QProcess> m_xmessage;
};

namespace {

// The direct children of a window as xwininfo lists them ("0x600007 (has no name): ...").
QList<quint64> childrenOf(quint64 windowId)
{
    QProcess xwininfo;
    xwininfo.start(QStringLiteral("xwininfo"), {QStringLiteral("-children"), QStringLiteral("-id"), hexId(windowId)});
    QList<quint64> children;
    if (!xwininfo.waitForFinished(kWindowReadyMs)) {
        return children;
    }
    // Child lines are indented and begin with the id. The heading lines have words before their
    // ids and do not match. Base 16 below accepts the 0x prefix: "0x600007" becomes 6291463.
    static const QRegularExpression childLine(QStringLiteral("^\\s+(0x[0-9a-f]+) "));
    for (const QString& line : QString::fromUtf8(xwininfo.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch match = childLine.match(line);
        if (match.hasMatch()) {
            children.append(match.captured(1).toULongLong(nullptr, 16));
        }
    }
    return children;
}

// A display of its own without a window manager, for as long as it lives; the process's
// DISPLAY points to it meanwhile.
class BareDisplay
{
public:
    // Leaves DISPLAY alone unless a client has reached the new server; isRunning() reads the
    // outcome from that. One timer covers both waiting loops, the one for the display number and
    // the one for the first connection.
    BareDisplay()
        : m_savedDisplay(qgetenv("DISPLAY"))
    {
        // Unread, its chatter would fill the pipe and stall the server.
        m_server.setStandardErrorFile(QProcess::nullDevice());
        // -noreset: by default the server starts over whenever its last client leaves, and a
        // client that connects meanwhile is turned away.
        m_server.start(QStringLiteral("Xvfb"), {QStringLiteral("-noreset"), QStringLiteral("-displayfd"), QStringLiteral("1"),
                                                QStringLiteral("-nolisten"),
                                                QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                                                QStringLiteral("640x480x24")});
        QElapsedTimer waited;
        waited.start();
        // With -displayfd 1 the server picks a free display and writes its number and a line end
        // to standard output. Waiting in short steps lets the loop notice a server that has died
        // instead of sitting out the whole time.
        while (waited.elapsed() < kWindowReadyMs && !m_server.canReadLine()
               && m_server.state() != QProcess::NotRunning) {
            m_server.waitForReadyRead(100);
        }
        const QByteArray number = m_server.readLine().trimmed();
        if (number.isEmpty()) {
            return;
        }
        // Ready once a client gets through.
        const QString display = QStringLiteral(":") + QString::fromLatin1(number);
        while (waited.elapsed() < kWindowReadyMs && m_server.state() == QProcess::Running) {
            QProcess xprop;
            xprop.start(QStringLiteral("xprop"), {QStringLiteral("-display"), display, QStringLiteral("-root"),
                                                  QStringLiteral("WM_NAME")});
            if (xprop.waitForFinished(kWindowReadyMs) && xprop.exitStatus() == QProcess::NormalExit
                && xprop.exitCode() == 0) {
                // Set only now, after xprop has succeeded, so nobody is sent to a display that
                // does not answer yet.
                qputenv("DISPLAY", display.toLatin1());
                return;
            }
            QTest::qWait(50);
        }
    }

    ~BareDisplay()
    {
        // The clients end before their server, so none of them has its display taken away while it
        // runs.
        for (const std::unique_ptr<QProcess>& client : m_clients) {
            client->kill();
            client->waitForFinished(kWindowReadyMs);
        }
        // Asked to end first, because an X server removes its lock file and socket on a regular
        // exit; killed only if it does not react in time.
        m_server.terminate();
        if (!m_server.waitForFinished(kWindowReadyMs)) {
            m_server.kill();
            m_server.waitForFinished(kWindowReadyMs);
        }
        qputenv("DISPLAY", m_savedDisplay);
    }

    // True once the constructor has switched DISPLAY over; after a failed start the variable still
    // holds the saved value.
    bool isRunning() const { return qgetenv("DISPLAY") != m_savedDisplay; }

    void startMessage(const QString& title)
    {
        m_clients.push_back(std::make_unique<QProcess>());
        // Passes the client's output on to the test's own, so its error messages show in the test
        // log and no unread pipe can fill up.
        m_clients.back()->setProcessChannelMode(QProcess::ForwardedChannels);
        m_clients.back()->start(QStringLiteral("xmessage"), {QStringLiteral("-title"), title, QStringLiteral("hi")});
    }

private:
    QByteArray m_savedDisplay;
    QProcess m_server;
    std::vector<std::unique_ptr<QProcess>> m_clients;
};

} // namespace

void SongFromWindowTitleTest::init()
{
    const char* const function = QTest::currentTestFunction();
    // The two exceptions open no windows: one is refused before any window is looked at, the other
    // takes DISPLAY away itself. QSKIP leaves only init(), but Qt Test then does not run the test
    // body either.
    if (QGuiApplication::platformName() != QLatin1String("xcb") && qstrcmp(function, "missingNameIsRefused") != 0
        && qstrcmp(function, "noDisplayMeansNoWindowsAndNoErrors") != 0) {
        QSKIP("needs the Xvfb fixture (RAVIX_XVFB_DISPLAY_FILE)");
    }
}

// Runs after each test and is also called in the middle of sourceFollowsTheWindowTitle(). The
// second run finds no windows and no process left and does nothing.
void SongFromWindowTitleTest::cleanup()
{
    // The ids have to be collected before the widgets are destroyed; afterwards there is nothing
    // left to ask for them.
    QList<quint64> ids;
    for (const std::unique_ptr<QWidget>& window : m_windows) {
        ids.append(window->winId());
    }
    m_windows.clear();
    if (m_xmessage) {
        m_xmessage->kill();
        m_xmessage->waitForFinished(kWindowReadyMs);
        m_xmessage.reset();
    }
    // The next test must not find these windows still listed.
    if (!ids.isEmpty()) {
        QTRY_VERIFY_WITH_TIMEOUT(areManaged(ids, false), kWindowReadyMs);
    }
}

QWidget* SongFromWindowTitleTest::showWindow(const QString& title, Qt::WindowFlags flags)
{
    m_windows.push_back(std::make_unique<QWidget>(nullptr, flags));
    QWidget* window = m_windows.back().get();
    window->setWindowTitle(title);
    window->resize(240, 120);
    // Only asks for the window to be shown. The window manager takes it into its list some time
    // later, hence waitUntilManaged().
    window->show();
    return window;
}

// Covers the windows from showWindow(), not xmessage, which needs a wait of its own. Gives false
// on timeout so that the calling test fails at its own line.
bool SongFromWindowTitleTest::waitUntilManaged()
{
    QList<quint64> ids;
    for (const std::unique_ptr<QWidget>& window : m_windows) {
        ids.append(window->winId());
    }
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < kWindowReadyMs) {
        if (areManaged(ids)) {
            return true;
        }
        // Runs the event loop between two looks, so Qt can answer the X events that come with
        // mapping a window.
        QTest::qWait(50);
    }
    return false;
}

// Reads the class from a short-lived window of this process, because
// enumerationSkipsDialogsPlaceholdersAndRepeats() needs the name before it opens the window that
// has it as its title.
QString SongFromWindowTitleTest::ownAppName()
{
    QWidget probe;
    probe.setWindowTitle(QStringLiteral("probe"));
    probe.show();
    return classOfWindow(probe.winId());
}

void SongFromWindowTitleTest::permissionIsGrantedWithoutAsking()
{
    RavixTest::LogCapture log;
    WindowTitleEnumerator enumerator;
    QVERIFY(enumerator.isAccessibilityPermissionGranted());
    QVERIFY(log.contains(QtDebugMsg, QStringLiteral("Accessibility permission granted 1")));
    // Drops the message of the permission check, so the comparison below sees only what the
    // request itself logs, which must be nothing.
    log.clear();
    enumerator.requestAccessibilityPermission();
    QCOMPARE(log.messages(), QStringList());
}

void SongFromWindowTitleTest::enumerationListsOwnAndForeignWindows()
{
    const QWidget* player = showWindow(kPlayerTitle);
    m_xmessage = std::make_unique<QProcess>();
    m_xmessage->start(QStringLiteral("xmessage"), {QStringLiteral("-title"), QStringLiteral("Other - Song"), QStringLiteral("hi")});
    QVERIFY(m_xmessage->waitForStarted(kWindowReadyMs));
    QVERIFY(waitUntilManaged());
    // A started process does not have its window up yet, and waitUntilManaged() has looked only at
    // the Qt window, so the foreign one is polled for.
    QTRY_VERIFY_WITH_TIMEOUT(findTitle(QStringLiteral("Other - Song")).has_value(), kWindowReadyMs);

    const std::optional<WindowInfo> own = findTitle(kPlayerTitle);
    QVERIFY(own.has_value());
    QCOMPARE(own->windowId, quint64(player->winId()));
    QCOMPARE(own->pid, int(QCoreApplication::applicationPid()));
    QVERIFY(!own->appName.isEmpty());
    QCOMPARE(own->appName, classOfWindow(own->windowId));

    const std::optional<WindowInfo> foreign = findTitle(QStringLiteral("Other - Song"));
    QCOMPARE(foreign->appName, QStringLiteral("Xmessage"));
    QCOMPARE(foreign->appName, classOfWindow(foreign->windowId));
    // Compared with the window's own property and not with the process id of m_xmessage: if
    // xmessage sets no _NET_WM_PID, both sides are 0.
    QCOMPARE(foreign->pid, pidOfWindow(foreign->windowId));
}

void SongFromWindowTitleTest::enumerationIsFrontToBack()
{
    QWidget* first = showWindow(QStringLiteral("First - Window"));
    QWidget* second = showWindow(QStringLiteral("Second - Window"));
    QVERIFY(waitUntilManaged());
    // Openbox ignores a bare restack request; an activation raises the window.
    for (QWidget* front : {first, second, first}) {
        front->raise();
        front->activateWindow();
        // Polled because the window manager restacks on its own time. value(0) gives an empty
        // string for an empty list, so a missing window is a failed comparison and not an
        // assertion.
        QTRY_COMPARE_WITH_TIMEOUT(titlesOf(ownWindows()).value(0), front->windowTitle(), kWindowReadyMs);
        QCOMPARE(titlesOf(ownWindows()).size(), 2);
    }
}

void SongFromWindowTitleTest::enumerationSkipsDialogsPlaceholdersAndRepeats()
{
    const QString appName = ownAppName();
    QVERIFY(!appName.isEmpty());
    // These three must go because of their window type; their titles would be acceptable for a
    // song.
    showWindow(QStringLiteral("Dialog Song"), Qt::Dialog);
    showWindow(QStringLiteral("Tool Song"), Qt::Tool);
    showWindow(QStringLiteral("Splash Song"), Qt::SplashScreen);
    // These four must go because of their title: a placeholder in either letter case, nothing but
    // blanks, and the application's own name.
    showWindow(QStringLiteral("Window"));
    showWindow(QStringLiteral("window"));
    showWindow(QStringLiteral("   "));
    showWindow(appName);
    showWindow(QStringLiteral("Twin Song"));
    // Equals the window before it once the outer blanks are trimmed, so only one of the two may be
    // listed.
    showWindow(QStringLiteral(" Twin Song "));
    showWindow(QStringLiteral("Kept Song"));
    // All the windows have to be there before the look below; one that is merely not mapped yet
    // would pass for one that was skipped.
    QVERIFY(waitUntilManaged());

    const QList<WindowInfo> own = ownWindows();
    QCOMPARE(titlesOf(own).count(QStringLiteral("Twin Song")), 1);
    QVERIFY(titlesOf(own).contains(QStringLiteral("Kept Song")));
    // Two are left of ten: one Twin Song and Kept Song.
    QCOMPARE(own.size(), 2);
    for (const WindowInfo& window : own) {
        QCOMPARE(window.appName, appName);
    }
}

void SongFromWindowTitleTest::enumerationWithoutWindowManager()
{
    // Qt's own connection was opened in main() and stays on the old display. The enumerators
    // created below and the programs started from here follow DISPLAY to the new one.
    BareDisplay display;
    QVERIFY2(display.isRunning(), "Xvfb did not start");
    // Without any window manager the mapped top-level windows count, the last mapped first.
    display.startMessage(QStringLiteral("Bare - First"));
    // The second message starts only after the first is visible, which fixes the order of mapping
    // that the next check expects.
    QTRY_VERIFY_WITH_TIMEOUT(findTitle(QStringLiteral("Bare - First")).has_value(), kWindowReadyMs);
    display.startMessage(QStringLiteral("Bare - Second"));
    QTRY_COMPARE_WITH_TIMEOUT(titlesOf(WindowTitleEnumerator().enumerateWindows()),
                              QStringList({QStringLiteral("Bare - Second"), QStringLiteral("Bare - First")}),
                              kWindowReadyMs);
    const WindowInfo second = *findTitle(QStringLiteral("Bare - Second"));
    QCOMPARE(second.appName, QStringLiteral("Xmessage"));

    // A window manager without EWMH marks its clients with WM_STATE, possibly below a frame: a
    // marked window counts, a top-level without a marked window below it does not.
    const WindowInfo first = *findTitle(QStringLiteral("Bare - First"));
    const QList<quint64> inner = childrenOf(first.windowId);
    QVERIFY(!inner.isEmpty());
    const QString state = QStringLiteral("WM_STATE");
    // Plays the window manager's part by putting WM_STATE on a window inside the first xmessage.
    // From then on the display has a marked window, and the plain top-level windows no longer
    // count.
    QCOMPARE(QProcess::execute(QStringLiteral("xprop"), {QStringLiteral("-id"), hexId(inner.first()), QStringLiteral("-f"),
                                                         state, QStringLiteral("32c"), QStringLiteral("-set"), state,
                                                         QStringLiteral("1, 0")}),
             0);
    // The title has to be on the marked window itself, since that is the one reported, not the
    // top-level around it.
    QCOMPARE(QProcess::execute(QStringLiteral("xprop"), {QStringLiteral("-id"), hexId(inner.first()), QStringLiteral("-f"),
                                                         QStringLiteral("WM_NAME"), QStringLiteral("8s"),
                                                         QStringLiteral("-set"), QStringLiteral("WM_NAME"),
                                                         QStringLiteral("Framed - Song")}),
             0);
    const QList<WindowInfo> framed = WindowTitleEnumerator().enumerateWindows();
    // "Bare - Second" has no marked window below it and drops out; "Bare - First" is replaced by
    // its inner window.
    QCOMPARE(titlesOf(framed), QStringList({QStringLiteral("Framed - Song")}));
    QCOMPARE(framed.first().windowId, inner.first());
    // The marked window carries no WM_CLASS or _NET_WM_PID of its own.
    QCOMPARE(framed.first().appName, QString());
    QCOMPARE(framed.first().pid, 0);
}

void SongFromWindowTitleTest::sourceFollowsTheWindowTitle()
{
    QWidget* player = showWindow(kPlayerTitle);
    QVERIFY(waitUntilManaged());
    SongFromWindowTitle source;
    QSignalSpy spy(&source, &SongFromWindowTitle::songChangedSignal);
    QCOMPARE(source.setAppName(classOfWindow(player->winId())), SongFromWindowTitle::ErrorCode::NoError);
    source.setRemoveText(kRemoveText);
    // Started before the source, so the measured time cannot come out shorter than the source's
    // real delay.
    QElapsedTimer sinceStart;
    sinceStart.start();
    QCOMPARE(source.start(), SongFromWindowTitle::ErrorCode::NoError);
    QVERIFY(spy.wait(kSignalTimeoutMs));
    // The first title is not announced at once but only after roughly one poll interval.
    QVERIFY2(sinceStart.elapsed() >= 900, qPrintable(QString::number(sinceStart.elapsed())));
    // Taking the entry out empties the spy, so each later check sees only the signal that follows
    // it.
    QCOMPARE(spy.takeFirst().at(0).toString(), QStringLiteral("Artist - Title"));

    player->setWindowTitle(QStringLiteral("Next - Song — Player — Player"));
    QVERIFY(spy.wait(kSignalTimeoutMs));
    // The remove text goes wherever it occurs: the window title holds it twice and neither copy is
    // left.
    QCOMPARE(spy.takeFirst().at(0).toString(), QStringLiteral("Next - Song"));

    // A remove text that is the whole title leaves an empty title, announced once.
    source.setRemoveText(player->windowTitle());
    QVERIFY(spy.wait(kSignalTimeoutMs));
    QCOMPARE(spy.takeFirst().at(0).toString(), QString());
    QVERIFY(!spy.wait(kQuietMs));

    source.setRemoveText(kRemoveText);
    // A new remove text takes effect on a running source although the window title itself has not
    // changed.
    QVERIFY(spy.wait(kSignalTimeoutMs));
    QCOMPARE(spy.takeFirst().at(0).toString(), QStringLiteral("Next - Song"));

    // Closing the window leaves the last title in force.
    cleanup();
    // The player window is destroyed by now, so its pointer must not be used from here on.
    QVERIFY(!spy.wait(kQuietMs));
    QCOMPARE(source.getLastSong(), QStringLiteral("Next - Song"));
    QCOMPARE(source.getLastErrorCode(), 0);
}

void SongFromWindowTitleTest::nameInOtherLetterCaseFindsNothing()
{
    const QWidget* player = showWindow(kPlayerTitle);
    QVERIFY(waitUntilManaged());
    const QString appName = classOfWindow(player->winId());
    // Guards the test itself: a class name without lower-case letters would equal its upper-case
    // form and the window would rightly be found.
    QVERIFY(appName.toUpper() != appName);
    SongFromWindowTitle source;
    QSignalSpy spy(&source, &SongFromWindowTitle::songChangedSignal);
    source.setAppName(appName.toUpper());
    QCOMPARE(source.start(), SongFromWindowTitle::ErrorCode::NoError);
    // 3000 ms, time for more than one poll, so the silence is not just a first poll still to come.
    QVERIFY(!spy.wait(2 * kQuietMs));
}

void SongFromWindowTitleTest::missingNameIsRefused()
{
    SongFromWindowTitle source;
    const RavixTest::LogCapture log;
    // No name has been set on this source yet. An empty name given to setAppName() yields the same
    // code, but the message names the method that refused it.
    QCOMPARE(source.start(), SongFromWindowTitle::ErrorCode::NoAppSpecified);
    QCOMPARE(source.getLastErrorMessage(), QStringLiteral("SongFromWindowTitle::start: No application specified"));
    QCOMPARE(source.setAppName(QString()), SongFromWindowTitle::ErrorCode::NoAppSpecified);
    QCOMPARE(source.getLastErrorCode(), 1);
    QCOMPARE(source.getLastErrorMessage(), QStringLiteral("SongFromWindowTitle::setAppName: No application specified"));
    QVERIFY(log.contains(QtWarningMsg, QStringLiteral("SongFromWindowTitle::setAppName: No application specified")));
}

void SongFromWindowTitleTest::noDisplayMeansNoWindowsAndNoErrors()
{
    const QByteArray display = qgetenv("DISPLAY");
    // The value is kept above and restored before the log is compared. A display that was not set
    // stays unset.
    qunsetenv("DISPLAY");
    const RavixTest::LogCapture log;
    WindowTitleEnumerator enumerator;
    // Nothing could be granted, so the settings dialog shows no permission box.
    QVERIFY(enumerator.isAccessibilityPermissionGranted());
    QVERIFY(enumerator.enumerateWindows().isEmpty());
    QVERIFY(getAccessibilityWindowTitles(int(QCoreApplication::applicationPid())).isEmpty());

    SongFromWindowTitle source;
    QSignalSpy spy(&source, &SongFromWindowTitle::songChangedSignal);
    source.setAppName(QStringLiteral("Xmessage"));
    QCOMPARE(source.start(), SongFromWindowTitle::ErrorCode::NoError);
    // Long enough for repeated polls without a display, none of which may give a song or an error.
    QVERIFY(!spy.wait(kQuietMs + 1000));
    QCOMPARE(source.getLastErrorCode(), 0);
    if (!display.isEmpty()) {
        qputenv("DISPLAY", display);
    }

    const QString notAvailable = QStringLiteral("Window titles are not available on this display server");
    // Exactly one entry, although the enumerator, the direct call and the running source have all
    // looked for windows: the notice must not repeat with each poll.
    QCOMPARE(log.messages().count(notAvailable), 1);
    QVERIFY(log.contains(QtInfoMsg, notAvailable));
}

int main(int argc, char* argv[])
{
    RavixTest::TestEnvironment environment;
    // The fixture's display, when there is one, is also the test's own: its windows are real X
    // windows there.
    QFile displayFile(qEnvironmentVariable("RAVIX_XVFB_DISPLAY_FILE"));
    // Without the variable the file name is empty, the open fails and the environment stays as it
    // was; init() then skips the window tests unless the platform is xcb anyway.
    if (displayFile.open(QIODevice::ReadOnly)) {
        const QByteArray display = displayFile.readAll().trimmed();
        if (!display.isEmpty()) {
            // Both variables must be set before QApplication is constructed, since it picks its
            // platform and connects to the display there.
            qputenv("DISPLAY", display);
            qputenv("QT_QPA_PLATFORM", "xcb");
        }
    }
    QApplication app(argc, argv);
    SongFromWindowTitleTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "SongFromWindowTitleTest.moc"
