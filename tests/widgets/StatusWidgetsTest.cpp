/*
 * Tests the small status widgets by driving their public setters or simulated clicks and reading
 * back what they show. The lamp tests run in real time: msUntilToggle() polls the lamp while the
 * event loop runs, and expectBlinkInterval() judges the result. The status bar tests reach child
 * widgets through their object names, so those names are part of what is tested. The licences test
 * compares the page with the executable in both directions: each linked library needs an entry,
 * and each entry must be accounted for by the two tables at the top.
 */
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTextEdit>

#include "RavixTest.h"
#include "ui/widgets/ClickableLabel.h"
#include "ui/widgets/LEDWidget.h"
#include "ui/widgets/LicensesWindow.h"
#include "ui/widgets/StationStatusWidget.h"

namespace {

// Sum of the three channels, from 0 to 765, without alpha. It only serves to compare the same
// pixel in two grabs.
int brightness(const QColor& color)
{
    return color.red() + color.green() + color.blue();
}

// Waits until the lamp's lit value changes and returns how long that took, -1 after 2 s.
qint64 msUntilToggle(LEDWidget& led)
{
    const bool start = led.isLit();
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 2000) {
        // The lamp can only toggle while events are processed, so this must be qWait() and not a
        // plain sleep. The step also bounds the precision: a toggle is noticed about 5 ms late at
        // worst on an idle machine.
        QTest::qWait(5);
        if (led.isLit() != start) {
            return timer.elapsed();
        }
    }
    // The value lies below the lower bound in expectBlinkInterval(), so a lamp that does not
    // toggle fails there and is printed as -1.
    return -1;
}

// A blink of half a second: never early, and late only by what a loaded machine's event
// loop adds (tests run in parallel on two cores in CI).
void expectBlinkInterval(qint64 ms)
{
    // A failure here returns from this helper only. The test is marked as failed, but the calling
    // slot carries on with its next line.
    QVERIFY2(ms >= 400 && ms <= 1200, qPrintable(QString::number(ms)));
}

// The executable's libraries (by soname start) and the page entry each one belongs to.
const QList<QPair<QString, QString>> kNeededToComponent = {
    {"libQt6", "Qt 6"},
    {"libc.so", "GNU C library"},
    {"libm.so", "GNU C library"},
    {"ld-linux", "GNU C library"},
    {"libstdc++", "GCC runtime"},
    {"libgcc_s", "GCC runtime"},
    {"libavformat", "FFmpeg"},
    {"libavcodec", "FFmpeg"},
    {"libavutil", "FFmpeg"},
    {"libswresample", "FFmpeg"},
    {"libmp3lame", "LAME"},
    {"libportaudio", "PortAudio"},
    {"libportmidi", "PortMidi"},
    {"libasound", "ALSA library"},
    {"libjack", "JACK Audio Connection Kit"},
    {"libxcb", "libxcb"},
    {"libvorbis", "libvorbis"},
    {"libogg", "libogg"},
    {"libopus", "libopus"},
    {"libFLAC", "FLAC"},
    {"libsamplerate", "libsamplerate"},
    {"libsrt", "libsrt"},
    {"libcurl", "libcurl"},
    {"libssl", "OpenSSL"},
    {"libcrypto", "OpenSSL"},
};
// What the NEEDED entries cannot show: loaded through Qt's plug-ins, or embedded.
const QStringList kContainedOtherwise = {"OpenSSL", "SQLite", "PT Sans and PT Mono", "libxcb",
                                         "Fraunhofer FDK-AAC"};

} // namespace

// Qt Test runs each private slot as a test of its own; statusBarShowsStatus_data() supplies the
// rows for statusBarShowsStatus(), which is run once per row.
class StatusWidgetsTest : public QObject
{
    Q_OBJECT

private slots:
    void ledBlinksEveryHalfSecond();
    void ledKeepsPhaseForSameStateAndStoresOthers();
    void ledDrawsLampWithGlowOnlyWhenLit();
    void clickableLabelReportsAnyButton();
    void statusBarShowsStatus_data();
    void statusBarShowsStatus();
    void statusBarButtonsRequestOnce();
    void statusBarIconsAreBuilt();
    void licensesWindowShowsPageAndHides();
    void licensesPageCoversLinkedLibraries();
};

void StatusWidgetsTest::ledBlinksEveryHalfSecond()
{
    LEDWidget led;
    led.setState(2);
    QVERIFY(!led.isLit());
    expectBlinkInterval(msUntilToggle(led));
    QVERIFY(led.isLit());
    // The second measurement starts as soon as the first toggle is seen, so it covers the lit half
    // of the blink, after the unlit half above.
    expectBlinkInterval(msUntilToggle(led));
    QVERIFY(!led.isLit());

    led.setState(1);
    QVERIFY(led.isLit());
    // Longer than one blink interval of 500 ms, so a blink timer left running from state 2 would
    // have switched the lamp off by now.
    QTest::qWait(700);
    QVERIFY(led.isLit());
}

void StatusWidgetsTest::ledKeepsPhaseForSameStateAndStoresOthers()
{
    LEDWidget led;
    led.setState(2);
    QElapsedTimer timer;
    timer.start();
    // Stops in the middle of the first 500 ms phase, so that the repeated setState(2) has a
    // running phase it could disturb.
    QTest::qWait(250);
    led.setState(2); // no restart of the phase
    QTRY_VERIFY_WITH_TIMEOUT(led.isLit(), 1000);
    // A restarted phase would light at 250 + 500 ms at the earliest (a coarse timer fires at
    // most 5 % early): anything before that is the first phase going on.
    QVERIFY2(timer.elapsed() < 720, qPrintable(QString::number(timer.elapsed())));

    led.setState(1);
    led.setState(3);
    QCOMPARE(led.state(), 3);
    QVERIFY(led.isLit());
    // State 3 is stored as given, but the lamp stays as it was: 600 ms is more than one blink
    // interval, so a blink would show here.
    QTest::qWait(600);
    QVERIFY(led.isLit());
    led.setState(2); // blinks from the current lit value
    expectBlinkInterval(msUntilToggle(led));
    QVERIFY(!led.isLit());
}

void StatusWidgetsTest::ledDrawsLampWithGlowOnlyWhenLit()
{
    LEDWidget led;
    led.setColor(Qt::green);
    led.resize(40, 40);
    // Grabbed before setState(1), with colour and size already set, so that the two images differ
    // by the lit state alone.
    const QImage unlit = led.grab().toImage();
    led.setState(1);
    const QImage lit = led.grab().toImage();
    const QPoint centre(20, 20);
    // The lamp is 30 px wide; 3 px outside it only the glow reaches.
    const QPoint glowOnly(20, 20 - 15 - 3);
    QVERIFY(brightness(lit.pixelColor(centre)) > brightness(unlit.pixelColor(centre)));
    // (20, 26) is 6 px below the centre, well within the lamp's radius of 15 px, while the corner
    // (0, 0) is about 28 px away and stands for the plain background.
    QVERIFY2(unlit.pixelColor(20, 26) != unlit.pixelColor(0, 0), "an unlit lamp is drawn");
    QCOMPARE(unlit.pixelColor(glowOnly), unlit.pixelColor(0, 0));
    QVERIFY(lit.pixelColor(glowOnly) != lit.pixelColor(0, 0));
}

void StatusWidgetsTest::clickableLabelReportsAnyButton()
{
    ClickableLabel label;
    QSignalSpy spy(&label, &ClickableLabel::clicked);
    // Presses without a release: the signal has to come on the press itself, and for the right
    // button as well as the left.
    QTest::mousePress(&label, Qt::RightButton);
    QTest::mousePress(&label, Qt::LeftButton);
    QCOMPARE(spy.size(), 2);
}

void StatusWidgetsTest::statusBarShowsStatus_data()
{
    // The arguments go to setStatus() in this order: stations in total, stations connected,
    // listener count, state. For {2, 1, 5, 2} the bar shows "1 / 2" and 5 listeners, and state 2
    // picks yellow and its tool tip.
    QTest::addColumn<QList<int>>("arguments");
    QTest::addColumn<QString>("stations");
    QTest::addColumn<QString>("listeners");
    QTest::addColumn<QColor>("color");
    QTest::addColumn<QString>("toolTip");
    QTest::newRow("offline") << QList<int>{0, 0, -1, 0} << "Stations: none active"
                             << "Listeners: N/A" << QColor(Qt::gray) << "Offline";
    QTest::newRow("some connected") << QList<int>{2, 1, 5, 2} << "Stations: 1 / 2"
                                    << "Listeners: 5" << QColor(Qt::yellow) << "Some stations connected";
    QTest::newRow("all, no count") << QList<int>{1, 1, -1, 3} << "Stations: 1 / 1"
                                   << "Listeners: N/A" << QColor(Qt::green) << "All stations connected";
    // A count of 7 is passed in, yet "N/A" is expected, because no station is connected that could
    // have listeners.
    QTest::newRow("connecting, none connected") << QList<int>{2, 0, 7, 1} << "Stations: 0 / 2"
                                                << "Listeners: N/A" << QColor(255, 165, 0) << "Connecting...";
    // A state outside 0 to 3 gives an invalid colour and an empty tool tip, while the station
    // numbers are still shown.
    QTest::newRow("unknown state") << QList<int>{1, 0, 0, 9} << "Stations: 0 / 1"
                                   << "Listeners: N/A" << QColor() << "";
}

void StatusWidgetsTest::statusBarShowsStatus()
{
    QFETCH(QList<int>, arguments);
    QFETCH(QString, stations);
    QFETCH(QString, listeners);
    QFETCH(QColor, color);
    QFETCH(QString, toolTip);
    StationStatusWidget bar;
    // Offline also at construction; the other rows come after a different state.
    if (arguments.at(3) != 0) {
        bar.setStatus(arguments.at(0), arguments.at(1), arguments.at(2), arguments.at(3));
    }
    auto* led = bar.findChild<LEDWidget*>(QStringLiteral("statusLed"));
    QCOMPARE(bar.findChild<QLabel*>(QStringLiteral("statusLabel"))->text(), stations);
    QCOMPARE(bar.findChild<QLabel*>(QStringLiteral("listenersLabel"))->text(), listeners);
    QCOMPARE(led->color(), color);
    QCOMPARE(led->toolTip(), toolTip);
    // The bar's lamp is steadily lit in every row, offline included; the status is told by its
    // colour and not by blinking.
    QCOMPARE(led->state(), 1);
}

void StatusWidgetsTest::statusBarButtonsRequestOnce()
{
    StationStatusWidget bar;
    const QList<QPair<QString, void (StationStatusWidget::*)()>> buttons = {
        {"showMainWindowButton", &StationStatusWidget::showMainWindowRequested},
        {"connectAllButton", &StationStatusWidget::connectAllRequested},
        {"disconnectAllButton", &StationStatusWidget::disconnectAllRequested},
        {"showMixerButton", &StationStatusWidget::showMixerRequested},
        {"showSettingsButton", &StationStatusWidget::showSettingsRequested},
    };
    for (const auto& [name, signal] : buttons) {
        // A new spy for each button, so the count of 1 comes from this click alone.
        QSignalSpy spy(&bar, signal);
        bar.findChild<QPushButton*>(name)->click();
        QVERIFY2(spy.size() == 1, qPrintable(name));
    }
    QCOMPARE(bar.findChild<LEDWidget*>(QStringLiteral("statusLed"))->state(), 1);
    bar.setConnectAllEnabled(false);
    QVERIFY(!bar.findChild<QPushButton*>(QStringLiteral("connectAllButton"))->isEnabled());
    bar.setDisconnectAllEnabled(false);
    QVERIFY(!bar.findChild<QPushButton*>(QStringLiteral("disconnectAllButton"))->isEnabled());
}

void StatusWidgetsTest::statusBarIconsAreBuilt()
{
    // Qt needs this explicit call when resources are linked in from a static library; without it
    // the ":/" paths below could not be found in such a build.
    Q_INIT_RESOURCE(ravix);
    for (const char* name : {"online", "offline", "audio-mixer", "settings", "ravix_icon"}) {
        const QString path = QStringLiteral(":/images/images/%1.png").arg(QLatin1String(name));
        // A QImage is null both when the file is absent and when it cannot be decoded, so this
        // covers the path and the image format.
        QVERIFY2(!QImage(path).isNull(), qPrintable(path));
    }
    StationStatusWidget bar;
    QVERIFY(!bar.findChild<QPushButton*>(QStringLiteral("showSettingsButton"))->icon().isNull());
}

void StatusWidgetsTest::licensesWindowShowsPageAndHides()
{
    LicensesWindow window;
    QCOMPARE(window.windowTitle(), QStringLiteral("Licenses"));
    QVERIFY(window.isModal());
    const QString page = window.findChild<QTextEdit*>(QStringLiteral("textEdit"))->toPlainText();
    QVERIFY(page.startsWith(QStringLiteral("Open-Source Licenses")));
    QVERIFY(page.contains(QStringLiteral("/usr/share/doc/")));
    window.show();
    // A window that was never shown also counts as hidden. Waiting until it is exposed makes the
    // isHidden() check below prove that the button closed it.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto* close = window.findChild<QPushButton*>(QStringLiteral("closeButton"));
    QCOMPARE(close->text(), QStringLiteral("Close"));
    close->click();
    QVERIFY(window.isHidden());
}

void StatusWidgetsTest::licensesPageCoversLinkedLibraries()
{
    QProcess readelf;
    readelf.start(QStringLiteral("readelf"), {QStringLiteral("-d"), qEnvironmentVariable("RAVIX_EXECUTABLE")});
    // False if readelf could not be started or took longer than 30 s. A readelf that ran but could
    // not read the executable shows up in the exit code instead.
    QVERIFY(readelf.waitForFinished(30000));
    QCOMPARE(readelf.exitCode(), 0);
    // From a line such as "(NEEDED) Shared library: [libm.so.6]" this captures "libm.so.6".
    const QRegularExpression neededLine(QStringLiteral("\\(NEEDED\\).*\\[(.+)\\]"));
    QStringList needed;
    for (const QString& line : QString::fromLocal8Bit(readelf.readAllStandardOutput()).split('\n')) {
        const QRegularExpressionMatch match = neededLine.match(line);
        if (match.hasMatch()) {
            needed << match.captured(1);
        }
    }
    // With an empty list the loop over the libraries would pass without having checked anything.
    QVERIFY(!needed.isEmpty());

    const QStringList components = LicensesWindow::componentNames();
    const auto pageHas = [&](const QString& entry) {
        return std::any_of(components.begin(), components.end(), [&](const QString& c) { return c.startsWith(entry); });
    };
    QStringList contained = kContainedOtherwise;
    for (const QString& library : needed) {
        // The first matching prefix wins. "libm.so" and "libc.so" are spelled with their suffix so
        // that they do not catch libmp3lame, libcurl or libcrypto.
        const auto it = std::find_if(kNeededToComponent.begin(), kNeededToComponent.end(),
                                     [&](const auto& pair) { return library.startsWith(pair.first); });
        QVERIFY2(it != kNeededToComponent.end(), qPrintable(library + " is linked but has no licences entry"));
        QVERIFY2(pageHas(it->second), qPrintable(it->second + " is missing on the page"));
    }
    // The known names are the whole table plus kContainedOtherwise, independent of which libraries
    // readelf listed.
    for (const auto& pair : kNeededToComponent) {
        contained << pair.second;
    }
    // Every entry belongs to something this build links, loads or embeds.
    for (const QString& component : components) {
        const bool isKnown = std::any_of(contained.begin(), contained.end(),
                                         [&](const QString& c) { return component.startsWith(c); });
        QVERIFY2(isKnown, qPrintable(component + " is not part of this build"));
    }
    for (const char* absent : {"winpthreads", "libc++", "VST3", "HarfBuzz"}) {
        // Looks for the text anywhere in a name, unlike the prefix comparisons above.
        QVERIFY2(!components.join('\n').contains(QLatin1String(absent)), absent);
    }
}

// The moc output is included below because the Q_OBJECT class is declared in a .cpp file; it has
// to come after the class.
RAVIX_TEST_MAIN(StatusWidgetsTest)
#include "StatusWidgetsTest.moc"
