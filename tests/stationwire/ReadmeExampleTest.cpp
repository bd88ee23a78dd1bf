#include <memory>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include "DialogAnswerer.h"
#include "EngineTestSupport.h"
#include "RavixTest.h"
#include "StationWireHarness.h"
#include "StreamService.h"
#include "TestFiles.h"
#include "core/SettingsManager.h"
#include "ui/main/MainWindow.h"

namespace {

constexpr int kOnAirTimeoutMs = 15000;
constexpr int kCaptureSeconds = 2;
const QString kBegin = QStringLiteral("<!-- RAVIX.ini example: begin");
const QString kEnd = QStringLiteral("<!-- RAVIX.ini example: end -->");
// What the README assumes about the reader's Icecast, and the fixture's server replaces.
const QString kReadmePortLine = QStringLiteral("1\\port=8000\n");
const QString kReadmePasswordLine = QStringLiteral("1\\password=hackme\n");
const QString kReadmeMount = QStringLiteral("/stream");

// The indented block between the README's markers, without its indentation.
QString readmeExample()
{
    const QString readme = QString::fromUtf8(RavixTest::readFile(QStringLiteral(RAVIX_README)));
    const qsizetype begin = readme.indexOf(kBegin);
    const qsizetype end = readme.indexOf(kEnd);
    if (begin < 0 || end < begin) {
        return QString();
    }
    const QString section = readme.mid(begin, end - begin).section(QLatin1Char('\n'), 1);
    QString block;
    for (const QString& line : section.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("    "))) {
            block += line.mid(4) + QLatin1Char('\n');
        } else if (line.isEmpty() && !block.isEmpty()) {
            block += QLatin1Char('\n');
        }
    }
    return block.trimmed() + QLatin1Char('\n');
}

} // namespace

// The README's minimal station, as a new user puts it into the per-user settings file: RAVIX
// starts with it and goes on air to icecast2.
class ReadmeExampleTest : public QObject
{
    Q_OBJECT

private slots:
    void readmeStationGoesOnAir();
};

void ReadmeExampleTest::readmeStationGoesOnAir()
{
    RavixTest::StreamService icecast;
    if (!icecast.readShared()) {
        QSKIP("No icecast2: run through ctest, whose fixture starts it");
    }
    QString example = readmeExample();
    QVERIFY2(example.contains(QLatin1String("[StreamerWidget]")), qPrintable(example));
    // Only the reader's server changes: the fixture's port and source password.
    QCOMPARE(example.count(kReadmePortLine), 1);
    QCOMPARE(example.count(kReadmePasswordLine), 1);
    const int port = icecast.intValue(QStringLiteral("ICECAST_PORT"));
    example.replace(kReadmePortLine, QStringLiteral("1\\port=%1\n").arg(port));
    example.replace(kReadmePasswordLine,
                    QStringLiteral("1\\password=%1\n").arg(icecast.value(QStringLiteral("ICECAST_SOURCE_PASSWORD"))));

    const QString settingsFile = RavixTest::testEnvironment().configHome() + QStringLiteral("/RAVIX/RAVIX.ini");
    QVERIFY(QDir().mkpath(QFileInfo(settingsFile).absolutePath()));
    {
        QFile file(settingsFile);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(example.toUtf8());
    }

    RavixTest::DialogAnswerer answerer;
    std::unique_ptr<MainWindow> window = EngineTest::createMainWindow();
    QCOMPARE(SettingsManager::instance()->stations.size(), 1);
    window->on_goLiveButton_clicked();
    QTRY_VERIFY_WITH_TIMEOUT(!StationWire::icecastSource(port, kReadmeMount).isEmpty(), kOnAirTimeoutMs);
    const QByteArray capture = StationWire::captureMount(port, kReadmeMount, kCaptureSeconds);
    window->on_goOfflineButton_clicked();
    // The station may still be stopping: the close then asks first.
    answerer.clickButtonWithText(QStringLiteral("Yes, close RAVIX"));
    window->close();
    window.reset();

    QVERIFY2(capture.size() > 1024, qPrintable(QString::number(capture.size())));
    // MP3 frames start with 11 set bits.
    QVERIFY(capture.contains(QByteArray("\xff\xfb", 2)) || capture.contains(QByteArray("\xff\xf3", 2)));
    QList<RavixTest::DialogAnswerer::Dialog> boxes = answerer.dialogs();
    boxes.removeIf([](const RavixTest::DialogAnswerer::Dialog& box) { return box.title == QStringLiteral("Streaming"); });
    QVERIFY2(boxes.isEmpty(), qPrintable(boxes.value(0).text));
}

RAVIX_TEST_MAIN(ReadmeExampleTest)
#include "ReadmeExampleTest.moc"
