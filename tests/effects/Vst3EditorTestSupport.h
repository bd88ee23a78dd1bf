#pragma once

#include <QDebug>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScreen>
#include <QStringList>
#include <QtTest>

// The editor tests embed plug-in editors into X11 windows: the test process runs offscreen and
// starts itself again on the xvfb fixture's display for its xcb cases.
namespace Vst3EditorTest {

constexpr int kChildTimeoutMs = 150000;

inline bool onXcb()
{
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

// Whether a grab of the window shows more than one colour.
inline bool draws(WId window)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    const QImage image = screen->grabWindow(window).toImage();
    if (image.isNull()) {
        return false;
    }
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); y += 2) {
        for (int x = 0; x < image.width(); x += 2) {
            if (image.pixel(x, y) != first) {
                return true;
            }
        }
    }
    return false;
}

// Waits until a grab of the window shows a drawing. The first such grab counts: Qt's QTRY
// macros evaluate their condition once more after it came true, and a window the plug-in is
// repainting can grab as one colour in between, which failed a check that had passed.
#define RAVIX_TRY_DRAWS(window, timeoutMs)                                                                            \
    do {                                                                                                             \
        bool hasDrawn = false;                                                                                       \
        QTRY_VERIFY_WITH_TIMEOUT(hasDrawn || (hasDrawn = Vst3EditorTest::draws(window)), timeoutMs);                 \
    } while (false)

// Runs this executable again with the given cases on the fixture's display, with the extra
// environment; fails the calling test when a case failed or skipped. Skips without a fixture.
inline void runXcbChild(const QStringList& cases, const QProcessEnvironment& extra = {})
{
    const QString displayFile = qEnvironmentVariable("RAVIX_XVFB_DISPLAY_FILE");
    if (displayFile.isEmpty()) {
        QSKIP("no Xvfb fixture (RAVIX_XVFB_DISPLAY_FILE)");
    }
    QFile file(displayFile);
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(displayFile));
    const QString display = QString::fromUtf8(file.readAll()).trimmed();
    QVERIFY(!display.isEmpty());

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("RAVIX_TEST_KEEP_PLATFORM"), QStringLiteral("1"));
    environment.insert(QStringLiteral("DISPLAY"), display);
    environment.insert(extra);
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), cases);
    const bool finished = child.waitForFinished(kChildTimeoutMs);
    if (!finished) {
        child.kill();
        child.waitForFinished(5000);
    }
    const QString output = QString::fromUtf8(child.readAllStandardOutput());
    const QString errors = QString::fromUtf8(child.readAllStandardError());
    const bool passed = finished && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
    if (!passed) {
        qWarning().noquote() << "child output:\n" << output << "\nchild stderr:\n" << errors;
    }
    QVERIFY2(finished, "the xcb cases did not finish in time");
    QVERIFY(passed);
    // Every case ran on xcb rather than skipping.
    QVERIFY2(!output.contains(QStringLiteral("SKIP")), qPrintable(output));
}

} // namespace Vst3EditorTest
