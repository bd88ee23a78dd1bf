/*
 * Checks WaveformAnalyzer against small audio files that sox and ffmpeg generate into a temporary
 * folder. initTestCase makes the shared files once, and the tests look them up by name. Most tests
 * start an analysis, let a QSignalSpy run the event loop until the outcome arrives, and then
 * examine the peaks, the message or the progress. The cancellation tests also drain the global
 * thread pool and the event queue, so that a late delivery would be counted. The detectSilence
 * tests need no signals, because that static call returns its result directly.
 */
#include <cmath>
#include <limits>
#include <optional>

#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtTest>

#include <sys/stat.h>

#include "RavixTest.h"
#include "TestFiles.h"
#include "player/WaveformAnalyzer.h"

namespace {

// A null result from runTool counts as failure, so callers can wrap the call in QVERIFY.
bool sox(const QStringList& arguments)
{
    return !RavixTest::runTool(QStringLiteral("sox"), arguments).isNull();
}

// A FIFO that a sox WAV is written into one second from now: opening it blocks the reader
// until then, longer than the analyzer waits.
struct LateFifo {
    // Set by start() and needed again by the destructor, which removes the FIFO under this name.
    QString path;
    QProcess feeder;

    bool start(const QString& folder)
    {
        // mkfifo fails on a name that already exists, so a leftover from an earlier use has to go
        // first.
        path = folder + QStringLiteral("/late.fifo");
        QFile::remove(path);
        if (mkfifo(QFile::encodeName(path).constData(), 0600) != 0) {
            return false;
        }
        // The shell opens the FIFO for writing only when it reaches the redirection, after the
        // sleep, and that is what delays the reader. The path travels as $0, so spaces or quotes
        // in it need no escaping. Because of exec, sox takes over the shell's process, and waiting
        // for the feeder means waiting for sox itself.
        feeder.start(QStringLiteral("sh"),
                     {QStringLiteral("-c"),
                      QStringLiteral("sleep 1; exec sox -n -r 8000 -c 1 -t wav - synth 2 sine 440 > \"$0\""), path});
        return feeder.waitForStarted();
    }
    // Gives the feeder up to ten seconds to end before the FIFO is removed. Declare a LateFifo
    // before the analyzer that reads it: locals are destroyed in reverse order, so the FIFO then
    // outlives the analyzer.
    ~LateFifo()
    {
        feeder.waitForFinished(10000);
        QFile::remove(path);
    }
};

} // namespace

class WaveformAnalyzerTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this once before the tests. If a check in it fails, the tests do not run.
    void initTestCase();
    // Qt Test calls this after each test function, and after each row of a data-driven one.
    void cleanup();
    void peaksCoverEveryBlockIncludingTheLastShortOne();
    void silenceGivesZeroPeaks();
    void failuresAreNamed();
    void progressComesAboutEveryTwoSecondsOfAudio();
    void newAnalysisSilencesTheRunningOne();
    void destroyedWhileOpeningAFifoDeliversNothing();
    void newAnalysisWhileTheFirstIsStuckOpeningAFifo();
    // A slot ending in _data fills the table for the test of the same name, which then runs once
    // per row.
    void detectSilence_data();
    void detectSilence();
    void channelChangeWithinTheFile_data();
    void channelChangeWithinTheFile();

private:
    QString file(const QString& name) const { return m_dir.filePath(name); }
    // Deletes the folder and the generated files when the test object is destroyed.
    QTemporaryDir m_dir;
};

void WaveformAnalyzerTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    const QString r8k = QStringLiteral("8000");
    // The rate before "-n" makes "1000s" count samples at that rate.
    QVERIFY(sox({QStringLiteral("-r"), r8k, QStringLiteral("-n"), QStringLiteral("-c"), QStringLiteral("1"),
                 file(QStringLiteral("1000.wav")), QStringLiteral("synth"), QStringLiteral("1000s"),
                 QStringLiteral("sine"), QStringLiteral("440")}));
    // 3 s at 8000 Hz gives 24000 samples, the number silenceGivesZeroPeaks counts its blocks from.
    QVERIFY(sox({QStringLiteral("-n"), QStringLiteral("-r"), r8k, QStringLiteral("-c"), QStringLiteral("1"),
                 file(QStringLiteral("silence.wav")), QStringLiteral("trim"), QStringLiteral("0"),
                 QStringLiteral("3")}));
    QVERIFY(sox({QStringLiteral("-n"), QStringLiteral("-r"), r8k, QStringLiteral("-c"), QStringLiteral("2"),
                 file(QStringLiteral("ten.wav")), QStringLiteral("synth"), QStringLiteral("10"),
                 QStringLiteral("sine"), QStringLiteral("440")}));
    // Ten minutes of stereo, so that this analysis is still under way when
    // newAnalysisSilencesTheRunningOne replaces it.
    QVERIFY(sox({QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("44100"), QStringLiteral("-c"),
                 QStringLiteral("2"), file(QStringLiteral("long.wav")), QStringLiteral("synth"),
                 QStringLiteral("600"), QStringLiteral("sine"), QStringLiteral("440")}));
    // pad puts 2 s of silence before the tone and 3 s after it: the sound runs from 2.0 to 3.0 in
    // a file of 6.0 s. The detectSilence rows rely on these times.
    QVERIFY(sox({QStringLiteral("-n"), file(QStringLiteral("tone.wav")), QStringLiteral("synth"),
                 QStringLiteral("1"), QStringLiteral("sine"), QStringLiteral("440"), QStringLiteral("pad"),
                 QStringLiteral("2"), QStringLiteral("3")}));
    // A square wave is at full level from its first samples, so the sound begins sharply after the
    // 0.5 ms of padding.
    QVERIFY(sox({QStringLiteral("-n"), file(QStringLiteral("early.wav")), QStringLiteral("synth"),
                 QStringLiteral("1"), QStringLiteral("square"), QStringLiteral("440"), QStringLiteral("pad"),
                 QStringLiteral("0.0005"), QStringLiteral("0")}));
    // testsrc yields video alone, which makes a file that opens properly but has no audio stream.
    QVERIFY(!RavixTest::runTool(QStringLiteral("ffmpeg"),
                                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"),
                                 QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("testsrc=d=1"),
                                 file(QStringLiteral("v.mkv"))})
                 .isNull());
}

void WaveformAnalyzerTest::cleanup()
{
    // No task of one test may deliver into the next.
    QVERIFY(QThreadPool::globalInstance()->waitForDone(30000));
    // A finished task may have left queued signals behind. They are delivered here, while no test
    // is listening.
    QCoreApplication::processEvents();
}

// 1000 samples in blocks of 512 make one full block and a short one of 488, hence two peaks in
// each list.
void WaveformAnalyzerTest::peaksCoverEveryBlockIncludingTheLastShortOne()
{
    WaveformAnalyzer analyzer;
    QSignalSpy complete(&analyzer, &WaveformAnalyzer::analysisComplete);
    analyzer.analyze(file(QStringLiteral("1000.wav")), 512);
    QVERIFY(complete.wait(10000));
    const QList<float> minPeaks = complete.at(0).at(0).value<QList<float>>();
    const QList<float> maxPeaks = complete.at(0).at(1).value<QList<float>>();
    QCOMPARE(minPeaks.size(), 2);
    QCOMPARE(maxPeaks.size(), 2);
    // 488 samples of a 440 Hz sine still reach near full scale both ways.
    QVERIFY(minPeaks.at(1) < -0.9f && maxPeaks.at(1) > 0.9f);
    // The third signal argument is the length in seconds: 1000 samples / 8000 Hz = 0.125.
    QVERIFY(qAbs(complete.at(0).at(2).toDouble() - 0.125) < 0.001);
    QVERIFY(!analyzer.isRunning());
}

void WaveformAnalyzerTest::silenceGivesZeroPeaks()
{
    WaveformAnalyzer analyzer;
    QSignalSpy complete(&analyzer, &WaveformAnalyzer::analysisComplete);
    analyzer.analyze(file(QStringLiteral("silence.wav")), 512);
    QVERIFY(complete.wait(10000));
    const QList<float> minPeaks = complete.at(0).at(0).value<QList<float>>();
    const QList<float> maxPeaks = complete.at(0).at(1).value<QList<float>>();
    // Rounds up: 24000 / 512 is 46.875, so 46 full blocks and one of 448 samples give 47 peaks.
    QCOMPARE(minPeaks.size(), (3 * 8000 + 511) / 512);
    for (int i = 0; i < minPeaks.size(); ++i) {
        // QCOMPARE's tolerance for floats is relative, so against zero it accepts nothing but
        // zero.
        QCOMPARE(minPeaks.at(i), 0.0f);
        QCOMPARE(maxPeaks.at(i), 0.0f);
    }
}

// One analyzer goes through three failures in a row, which also shows that it can be used again
// after each. The spy keeps earlier signals, so the failures are read at indexes 0, 1 and 2.
// wait() counts only signals that arrive while it runs, so even a missing file has to be reported
// through the event loop and not from inside analyze().
void WaveformAnalyzerTest::failuresAreNamed()
{
    WaveformAnalyzer analyzer;
    QSignalSpy failed(&analyzer, &WaveformAnalyzer::analysisFailed);
    QSignalSpy complete(&analyzer, &WaveformAnalyzer::analysisComplete);
    analyzer.analyze(file(QStringLiteral("v.mkv")), 512);
    QVERIFY(failed.wait(10000));
    QCOMPARE(failed.at(0).at(0).toString(), QStringLiteral("No audio stream found"));
    const QString missing = file(QStringLiteral("missing.wav"));
    analyzer.analyze(missing, 512);
    QVERIFY(failed.wait(10000));
    QCOMPARE(failed.at(1).at(0).toString(), QStringLiteral("Could not open file: ") + missing);
    // Never a network stream, whatever the text says.
    analyzer.analyze(QStringLiteral("http://127.0.0.1:9/a.wav"), 512);
    QVERIFY(failed.wait(10000));
    QVERIFY(failed.at(2).at(0).toString().startsWith(QStringLiteral("Could not open file: ")));
    QCOMPARE(complete.size(), 0);
}

void WaveformAnalyzerTest::progressComesAboutEveryTwoSecondsOfAudio()
{
    WaveformAnalyzer analyzer;
    QSignalSpy progress(&analyzer, &WaveformAnalyzer::analysisProgress);
    QSignalSpy complete(&analyzer, &WaveformAnalyzer::analysisComplete);
    analyzer.analyze(file(QStringLiteral("ten.wav")), 512);
    QVERIFY(complete.wait(10000));
    // 10 s of audio with a report about every 2 s makes five; one more or one fewer is accepted.
    // The count is taken once completion has arrived, so the reports must come before it.
    QVERIFY2(progress.size() >= 4 && progress.size() <= 6, qPrintable(QString::number(progress.size())));
    float previous = 0.0f;
    for (const QList<QVariant>& report : progress) {
        const float fraction = report.at(0).toFloat();
        // Each fraction must exceed the one before. As previous starts at 0, a first report of 0
        // fails too.
        QVERIFY(fraction > previous && fraction <= 1.0f);
        previous = fraction;
    }
    // The last report has to fall within the final half second of the 10 s.
    QVERIFY(previous > 0.95f);
}

void WaveformAnalyzerTest::newAnalysisSilencesTheRunningOne()
{
    WaveformAnalyzer analyzer;
    QSignalSpy complete(&analyzer, &WaveformAnalyzer::analysisComplete);
    QSignalSpy failed(&analyzer, &WaveformAnalyzer::analysisFailed);
    analyzer.analyze(file(QStringLiteral("long.wav")), 512);
    analyzer.analyze(file(QStringLiteral("1000.wav")), 512);
    QVERIFY(complete.wait(10000));
    // The replaced task may outlast the new one. Waiting for the pool and then handling events
    // gives anything it still sends the chance to reach the spies before they are counted.
    QVERIFY(QThreadPool::globalInstance()->waitForDone(30000));
    QCoreApplication::processEvents();
    QCOMPARE(complete.size(), 1);
    // Two peaks identify 1000.wav; long.wav would give more than 50000.
    QCOMPARE(complete.at(0).at(0).value<QList<float>>().size(), 2);
    QCOMPARE(failed.size(), 0);
}

void WaveformAnalyzerTest::destroyedWhileOpeningAFifoDeliversNothing()
{
    LateFifo fifo;
    QVERIFY(fifo.start(m_dir.path()));
    // Declared outside the inner block because the lambdas hold a reference to it; it must outlive
    // the analyzer's connections.
    int signalCount = 0;
    {
        WaveformAnalyzer analyzer;
        connect(&analyzer, &WaveformAnalyzer::analysisComplete, this, [&signalCount]() { ++signalCount; });
        connect(&analyzer, &WaveformAnalyzer::analysisProgress, this, [&signalCount]() { ++signalCount; });
        connect(&analyzer, &WaveformAnalyzer::analysisFailed, this, [&signalCount]() { ++signalCount; });
        analyzer.analyze(fifo.path, 512);
        // Gives the task time to block in the opening; the destructor's wait then runs out.
        QTest::qWait(50);
    }
    // The task stays blocked until the feeder opens its end of the FIFO, about a second after the
    // start, so it ends well after the analyzer is gone.
    QVERIFY(QThreadPool::globalInstance()->waitForDone(30000));
    QCoreApplication::processEvents();
    QCOMPARE(signalCount, 0);
}

void WaveformAnalyzerTest::newAnalysisWhileTheFirstIsStuckOpeningAFifo()
{
    LateFifo fifo;
    QVERIFY(fifo.start(m_dir.path()));
    WaveformAnalyzer analyzer;
    QSignalSpy complete(&analyzer, &WaveformAnalyzer::analysisComplete);
    QSignalSpy failed(&analyzer, &WaveformAnalyzer::analysisFailed);
    analyzer.analyze(fifo.path, 512);
    // Lets the first task reach the blocking open, so that the second analysis starts while the
    // first cannot react.
    QTest::qWait(50);
    analyzer.analyze(file(QStringLiteral("1000.wav")), 512);
    QVERIFY(complete.wait(10000));
    QVERIFY(QThreadPool::globalInstance()->waitForDone(30000));
    QCoreApplication::processEvents();
    // The FIFO's two seconds would give 32 peaks; only the second file's two arrive.
    QCOMPARE(complete.size(), 1);
    QCOMPARE(complete.at(0).at(0).value<QList<float>>().size(), 2);
    QCOMPARE(failed.size(), 0);
}

void WaveformAnalyzerTest::channelChangeWithinTheFile_data()
{
    QTest::addColumn<int>("firstChannels");
    QTest::addColumn<int>("secondChannels");
    // Two MP3 files joined end to end, as a copy of one after the other makes them: the
    // decoder's frames change their channel count halfway.
    QTest::newRow("stereo, then mono") << 2 << 1;
    QTest::newRow("mono, then stereo") << 1 << 2;
}

void WaveformAnalyzerTest::channelChangeWithinTheFile()
{
    QFETCH(int, firstChannels);
    QFETCH(int, secondChannels);
    QByteArray joined;
    for (const int channels : {firstChannels, secondChannels}) {
        // Both rows use the same two part names, so the second row writes them again; ffmpeg's -y
        // allows the overwriting.
        const QString part = file(QStringLiteral("part%1.mp3").arg(channels));
        QVERIFY(!RavixTest::runTool(QStringLiteral("ffmpeg"),
                                    {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                                     QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                     QStringLiteral("sine=f=440:d=1:r=44100"), QStringLiteral("-ac"),
                                     QString::number(channels), QStringLiteral("-c:a"), QStringLiteral("libmp3lame"),
                                     part})
                     .isNull());
        joined += RavixTest::readFile(part);
    }
    const QString path = file(QStringLiteral("joined-%1-%2.mp3").arg(firstChannels).arg(secondChannels));
    QVERIFY(RavixTest::writeFile(path, joined));

    // Both halves are read, the second as well as the first, where the resampler set up for
    // the first read beyond the frames of the second.
    WaveformAnalyzer analyzer;
    QSignalSpy complete(&analyzer, &WaveformAnalyzer::analysisComplete);
    analyzer.analyze(path, 512);
    QVERIFY(complete.wait(20000));
    const QList<float> maxPeaks = complete.at(0).at(1).value<QList<float>>();
    // Two seconds at 44100 Hz are 88200 samples, at least 172 blocks. Reading just one half would
    // give about 86.
    QVERIFY2(maxPeaks.size() >= 2 * 44100 / 512, qPrintable(QString::number(maxPeaks.size())));
    // Ten blocks are 5120 samples, about 0.12 s. Stepping back that far avoids the fade and
    // padding at the end of the MP3, yet stays well inside the second half.
    const int lastFullBlock = int(maxPeaks.size()) - 10;
    // The filter's sine peaks at 1/8 of full scale.
    QVERIFY2(maxPeaks.at(lastFullBlock) > 0.1f, qPrintable(QString::number(maxPeaks.at(lastFullBlock))));

    const std::optional<SilenceTimes> times = WaveformAnalyzer::detectSilence(path, 2.0, -50.0);
    QVERIFY(times);
    // The tone lasts to the end, so the closing silence should start near 2.0. A value near 1.0
    // would mean that the second half was not heard.
    QVERIFY2(times->silenceEndStart > 1.8, qPrintable(QString::number(times->silenceEndStart)));
}

void WaveformAnalyzerTest::detectSilence_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<double>("duration");
    QTest::addColumn<bool>("hasTimes");
    QTest::addColumn<double>("start");
    QTest::addColumn<double>("end");
    const double inf = std::numeric_limits<double>::infinity();
    QTest::newRow("tone between silences") << "tone.wav" << 6.0 << true << 2.0 << 3.0;
    // The missing file shows that nothing is opened: duration 0 still yields times, while the same
    // file with duration 1 yields none.
    QTest::newRow("duration 0 opens nothing") << "missing.wav" << 0.0 << true << 0.0 << 0.0;
    QTest::newRow("sound 0.5 ms in starts at 0") << "early.wav" << 1.0005 << true << 0.0 << 1.0005;
    // The cut at 2.5 falls inside the tone, so the sound lasts to the end of the examined part and
    // the end time is the duration itself.
    QTest::newRow("only the duration is examined") << "tone.wav" << 2.5 << true << 2.0 << 2.5;
    // With no sound at all, the times span the whole duration instead of meeting at one point.
    QTest::newRow("digital silence") << "silence.wav" << 3.0 << true << 0.0 << 3.0;
    QTest::newRow("no audio stream") << "v.mkv" << 1.0 << false << 0.0 << 0.0;
    QTest::newRow("missing file") << "missing.wav" << 1.0 << false << 0.0 << 0.0;
    // Absurd durations once reserved a buffer of that many samples, or converted undefined.
    QTest::newRow("duration 1e9") << "tone.wav" << 1e9 << true << 2.0 << 3.0;
    // The expected times match those for the true length of 6.0, so the end of the file has to
    // bound the reading.
    QTest::newRow("duration 1e300") << "tone.wav" << 1e300 << true << 2.0 << 3.0;
    QTest::newRow("infinite duration") << "tone.wav" << inf << true << 2.0 << 3.0;
    QTest::newRow("NaN duration opens nothing") << "missing.wav" << std::nan("") << false << 0.0 << 0.0;
    QTest::newRow("NaN duration on a real file") << "tone.wav" << std::nan("") << false << 0.0 << 0.0;
}

void WaveformAnalyzerTest::detectSilence()
{
    QFETCH(QString, name);
    QFETCH(double, duration);
    QFETCH(bool, hasTimes);
    QFETCH(double, start);
    QFETCH(double, end);
    const std::optional<SilenceTimes> times = WaveformAnalyzer::detectSilence(file(name), duration, -50.0);
    // A mismatch ends the test here, so times is never dereferenced while empty.
    QCOMPARE(times.has_value(), hasTimes);
    if (hasTimes) {
        QVERIFY2(qAbs(times->silenceStartEnd - start) < 0.001, qPrintable(QString::number(times->silenceStartEnd)));
        QVERIFY2(qAbs(times->silenceEndStart - end) < 0.001, qPrintable(QString::number(times->silenceEndStart)));
        // No tolerance here: in the 2.5 row, 2.5004 would pass the check above but must fail this
        // one.
        QVERIFY(times->silenceEndStart <= duration);
    }
}

RAVIX_TEST_MAIN(WaveformAnalyzerTest)
#include "WaveformAnalyzerTest.moc"
