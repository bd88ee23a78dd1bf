/*
 * Drives a DeckWidget through a small audio graph (file source, gain, signal sink) that runs on a
 * processing thread, and checks labels, buttons, signals and node state after user-like actions.
 * initTestCase() creates audio files with sox and a library with two tracks, which the tests
 * share. init() builds a fresh graph and deck per test or data row, and cleanup() removes the deck
 * before the graph, because the deck holds raw pointers to the graph's nodes. Results from the
 * processing thread reach the deck through the event loop, so tests either wait on a signal or
 * drain the source before they count signals.
 */
#include <memory>

#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QPixmap>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QThreadPool>

#include "../graph/ProcessingThread.h"
#include "../library/LibraryTestSupport.h"
#include "DialogAnswerer.h"
#include "PlayerTestSupport.h"
#include "RavixTest.h"
#include "TestFiles.h"
#include "audio/devices/APFileSourceNode.h"
#include "audio/effects/APGainNode.h"
#include "audio/graph/APSignalSinkNode.h"
#include "library/LibraryManager.h"
#include "player/DeckWidget.h"
#include "player/PlayerMime.h"
#include "ui/widgets/FloatSlider.h"
#include "ui/widgets/VolumeSliderTooltip.h"

namespace {

using PlayerTest::drain;
using PlayerTest::sox;

// Seconds of audio per processing step. Tests that read a position just after play() use it as
// tolerance, since the processing thread may already have advanced by a block or two.
constexpr float kBlockDuration = 0.05F;
// Upper limit for waits, in milliseconds. The waits return as soon as their condition holds, so a
// large value costs time only when a test fails.
constexpr int kWaitMs = 10000;

} // namespace

// Qt Test runs the private slots in declaration order. A slot ending in _data supplies the rows
// for the slot of the same name without that ending. It runs after initTestCase() but before
// init(), so rows may use m_uid, m_hash and file(), but not m_deck or the nodes.
class DeckWidgetTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void formatTime_data();
    void formatTime();
    void timeLabelsCountToTheEnd_data();
    void timeLabelsCountToTheEnd();
    void remainingTimeTurnsRedInTheLastTenSeconds();
    void trailingMarkEndsTheTrack_data();
    void trailingMarkEndsTheTrack();
    void endOfFileWithoutTrailingSkip();
    void leadingSkipMovesTheStart();

    void loadTrackShowsTitleArtistAndCover();
    void failedLoadLeavesTheDeckEmpty_data();
    void failedLoadLeavesTheDeckEmpty();
    void ejectWhilePlayingAsks();
    void ejectWhilePausedUnloadsWithoutAsking();
    void emptyDeckHasItsControlsDisabled_data();
    void emptyDeckHasItsControlsDisabled();
    void playStateChangedOncePerChange();

    void faderSetsTheGainNode();
    void replacingTheSignalSinkKeepsOneMeterConnection();
    void cueAvailability();
    void stateWithoutNode();
    void restoreStateOnANewNode();
    void restoreStateOfAMissingFileEmptiesTheDeck();

    void drops_data();
    void drops();
    void disabledDropAcceptsNothing();
    void dropHighlightUsesTheDeckTint_data();
    void dropHighlightUsesTheDeckTint();

private:
    // Builds a path inside the temporary directory without checking that the file exists, which is
    // why the tests for missing files can use it too.
    QString file(const QString& name) const { return m_dir.filePath(name); }
    bool buildGraph();
    void attachNodes();
    void detachNodes();
    bool load(const QString& path, bool skipLeading = false, bool skipTrailing = false, double startEnd = 0.0,
              double endStart = 0.0);
    // Finds a child by its object name, so the names used in the tests are tied to those set in
    // DeckWidget. An unknown name gives nullptr, which most callers dereference straight away.
    QLabel* label(const char* name) const { return m_deck->findChild<QLabel*>(QLatin1String(name)); }
    QPushButton* button(const char* name) const { return m_deck->findChild<QPushButton*>(QLatin1String(name)); }
    QByteArray payload(const QString& libraryId, const QList<PlayerMime::LibraryRow>& rows) const;

    // Declared before m_library so that it is destroyed after it; the directory and its files are
    // deleted when this member goes.
    QTemporaryDir m_dir;
    std::unique_ptr<LibraryTest::LibraryFolder> m_library;
    // Library identity of short.wav and other.wav. A uid and its hash belong together, and the
    // drop rows mix them on purpose to form a mismatch.
    int m_uid = 0;
    QString m_hash;
    int m_otherUid = 0;
    QString m_otherHash;
    // Child of the test object and shared by the tests, so init() has to clear what it recorded
    // and the answer it was told to give.
    RavixTest::DialogAnswerer* m_answerer = nullptr;
    // Stands in for a drag source inside this program. Its address is handed to PlayerMime;
    // nothing is ever dragged from it.
    QObject m_dragSource;

    std::unique_ptr<GraphTest::ProcessingThread> m_graph;
    // Borrowed pointers to the nodes of the current chain. buildGraph() overwrites all three, so a
    // value read before a rebuild must not be used after it.
    APFileSourceNode* m_source = nullptr;
    APGainNode* m_gain = nullptr;
    APSignalSinkNode* m_sink = nullptr;
    // Declared after m_graph, so even without cleanup() the deck would be destroyed before the
    // graph its nodes live in.
    std::unique_ptr<DeckWidget> m_deck;
};

void DeckWidgetTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    const QStringList mono8k = PlayerTest::soxMono8k();
    // 200 s long, so a mark at 190 s leaves 10 s of sound behind it. That lets a test tell the end
    // at the mark from the end of the file.
    QVERIFY(sox(mono8k + QStringList{file(QStringLiteral("tone200.wav")), QStringLiteral("synth"),
                                     QStringLiteral("200"), QStringLiteral("sine"), QStringLiteral("440"),
                                     QStringLiteral("gain"), QStringLiteral("-6")}));
    // The pad effect puts 2.5 s of silence before the 40 s tone, which matches the start of 2.5 s
    // that leadingSkipMovesTheStart() passes to the deck.
    QVERIFY(sox(mono8k + QStringList{file(QStringLiteral("lead.wav")), QStringLiteral("synth"), QStringLiteral("40"),
                                     QStringLiteral("sine"), QStringLiteral("440"), QStringLiteral("pad"),
                                     QStringLiteral("2.5"), QStringLiteral("0")}));
    QVERIFY(sox(mono8k + QStringList{file(QStringLiteral("short.wav")), QStringLiteral("synth"), QStringLiteral("3"),
                                     QStringLiteral("sine"), QStringLiteral("660")}));
    QVERIFY(sox(mono8k + QStringList{file(QStringLiteral("other.wav")), QStringLiteral("synth"), QStringLiteral("2"),
                                     QStringLiteral("sine"), QStringLiteral("880")}));
    // Exists and has an audio extension but holds plain text, so a load has to fail on the content
    // and not on a missing path.
    QVERIFY(RavixTest::writeFile(file(QStringLiteral("text.wav")), QByteArray("not audio at all\n").repeated(100)));

    m_library = std::make_unique<LibraryTest::LibraryFolder>();
    LibraryManager* library = m_library->library();
    QVERIFY(library->open());
    m_uid = library->addTrack(file(QStringLiteral("short.wav"))).uid;
    m_otherUid = library->addTrack(file(QStringLiteral("other.wav"))).uid;
    // The drop rows use uid 0 for "nothing dropped", so a real track must have a positive uid.
    QVERIFY(m_uid > 0 && m_otherUid > 0);
    m_hash = library->getTrack(m_uid).sourceHash;
    m_otherHash = library->getTrack(m_otherUid).sourceHash;

    m_answerer = new RavixTest::DialogAnswerer(this);
}

void DeckWidgetTest::init()
{
    // The graph and its nodes have to exist before attachNodes() can hand them to the new deck.
    m_graph = std::make_unique<GraphTest::ProcessingThread>(kBlockDuration);
    QVERIFY(buildGraph());
    m_deck = std::make_unique<DeckWidget>();
    m_deck->setDeckIndex(0);
    attachNodes();
    // Drops the answer a previous test installed, so a leftover lambda cannot decide a dialog in
    // this one, and dialog counts start at zero.
    m_answerer->setChooser(nullptr);
    m_answerer->clear();
}

void DeckWidgetTest::cleanup()
{
    // The deck still points to the nodes, so it goes first. The drop source is set through a
    // static function and would otherwise carry over into the next test.
    m_deck.reset();
    m_graph.reset();
    PlayerMime::setDropSourceForTests(nullptr);
}

// Builds a source, gain and sink chain in the current processor and keeps its node pointers. They
// are copied even when connecting failed, so callers must check the result before they attach
// anything.
bool DeckWidgetTest::buildGraph()
{
    PlayerTest::PlayerChain chain;
    const bool connected = PlayerTest::buildPlayerChain(m_graph->processor, QStringLiteral("deck A"), chain);
    m_source = chain.source;
    m_gain = chain.gain;
    m_sink = chain.sink;
    return connected;
}

void DeckWidgetTest::attachNodes()
{
    m_deck->setSourceNode(m_source);
    m_deck->setGainNode(m_gain);
    m_deck->setSignalSinkNode(m_sink);
}

// Makes the deck let go of the three nodes. Call it before the processor is reset, while the old
// nodes still exist.
void DeckWidgetTest::detachNodes()
{
    m_deck->setSourceNode(nullptr);
    m_deck->setGainNode(nullptr);
    m_deck->setSignalSinkNode(nullptr);
}

// Loads with the fixed title "Tone" and neither artist nor cover. With the default arguments the
// track runs from 0 to the end of the file.
bool DeckWidgetTest::load(const QString& path, bool skipLeading, bool skipTrailing, double startEnd, double endStart)
{
    return m_deck->loadTrack(path, QStringLiteral("Tone"), QString(), QPixmap(), skipLeading, skipTrailing, startEnd,
                             endStart);
}

QByteArray DeckWidgetTest::payload(const QString& libraryId, const QList<PlayerMime::LibraryRow>& rows) const
{
    return PlayerMime::writeLibraryRows(PlayerMime::LibraryRows{libraryId, rows});
}

// The rows sit at the edges of the format: 3599 s is the last value without an hours field and
// 3600 s the first with one. 3725 s is 3600 + 2 * 60 + 5, hence 1:02:05, and a negative time shows
// as zero.
void DeckWidgetTest::formatTime_data()
{
    QTest::addColumn<int>("seconds");
    QTest::addColumn<QString>("text");

    QTest::newRow("309 s") << 309 << QStringLiteral("05:09");
    QTest::newRow("3599 s") << 3599 << QStringLiteral("59:59");
    QTest::newRow("3600 s") << 3600 << QStringLiteral("1:00:00");
    QTest::newRow("3725 s") << 3725 << QStringLiteral("1:02:05");
    QTest::newRow("negative") << -7 << QStringLiteral("00:00");
}

void DeckWidgetTest::formatTime()
{
    QFETCH(int, seconds);
    QFETCH(QString, text);
    QCOMPARE(DeckWidget::formatTime(seconds), text);
}

void DeckWidgetTest::timeLabelsCountToTheEnd_data()
{
    QTest::addColumn<bool>("skipTrailing");
    QTest::addColumn<double>("mark");
    QTest::addColumn<double>("position");
    QTest::addColumn<QString>("elapsed");
    QTest::addColumn<QString>("remaining");

    // Remaining time counts to the mark: 190 - 150 = 40 s.
    QTest::newRow("trailing skip, mark at 190 s, at 150 s")
        << true << 190.0 << 150.0 << QStringLiteral("02:30") << QStringLiteral("-00:40");
    // The mark is passed but the skip is off, so the file's 200 s count. Elapsed drops the
    // fraction to 65 s and remaining shows 135 s, so the two labels add up to the full length.
    QTest::newRow("no trailing skip, 65.9 s of 200 s")
        << false << 190.0 << 65.9 << QStringLiteral("01:05") << QStringLiteral("-02:15");
    // A mark of 0 means there is none, so the track ends at 200 s and 50 s remain, even with the
    // skip switched on.
    QTest::newRow("trailing skip without a mark") << true << 0.0 << 150.0 << QStringLiteral("02:30")
                                                  << QStringLiteral("-00:50");
}

void DeckWidgetTest::timeLabelsCountToTheEnd()
{
    QFETCH(bool, skipTrailing);
    QFETCH(double, mark);
    QFETCH(double, position);
    QFETCH(QString, elapsed);
    QFETCH(QString, remaining);

    // Before a load the label shows a placeholder and not 00:00, which would look like a track at
    // its start.
    QCOMPARE(label("elapsedTimeLabel")->text(), QStringLiteral("--:--"));
    QVERIFY(load(file(QStringLiteral("tone200.wav")), false, skipTrailing, 0.0, mark));
    QCOMPARE(m_deck->getDuration(), 200.0);
    m_deck->waveformSeekRequested(position);
    QVERIFY(qAbs(m_source->getPosition() - position) < 0.001);
    // No event loop runs between the seek and this check, so the deck must refresh its labels
    // within the seek itself, also while it is not playing.
    QCOMPARE(label("elapsedTimeLabel")->text(), elapsed);
    QCOMPARE(label("remainingTimeLabel")->text(), remaining);
}

void DeckWidgetTest::remainingTimeTurnsRedInTheLastTenSeconds()
{
    QVERIFY(load(file(QStringLiteral("tone200.wav")), false, true, 0.0, 190.0));
    QLabel* remaining = label("remainingTimeLabel");
    // Exactly 10 s before the mark at 190 s, but 20 s before the end of the file. Red soon after
    // play() therefore shows that the limit is measured from the mark.
    m_deck->waveformSeekRequested(180.0);
    QVERIFY2(!remaining->styleSheet().contains(QLatin1String("#ff3333")), "red while not playing");

    m_deck->play();
    QTRY_VERIFY_WITH_TIMEOUT(remaining->styleSheet().contains(QLatin1String("#ff3333")), kWaitMs);
    m_deck->pause();
    // Checked without waiting: pause() itself has to restore the grey, as no further position
    // report can be relied on to do it.
    QVERIFY(!remaining->styleSheet().contains(QLatin1String("#ff3333")));
    QVERIFY(remaining->styleSheet().contains(QLatin1String("#cccccc")));
}

void DeckWidgetTest::trailingMarkEndsTheTrack_data()
{
    QTest::addColumn<bool>("repeat");
    QTest::newRow("without repeat: stops at the start") << false;
    QTest::newRow("with repeat: plays on from the start") << true;
}

void DeckWidgetTest::trailingMarkEndsTheTrack()
{
    QFETCH(bool, repeat);

    QVERIFY(load(file(QStringLiteral("tone200.wav")), false, true, 0.0, 190.0));
    QCOMPARE(m_deck->getEndPosition(), 190.0);
    if (repeat) {
        button("repeatButton")->click();
        QVERIFY(m_deck->isRepeatEnabled());
    }
    QSignalSpy finished(m_deck.get(), &DeckWidget::trackFinished);
    QSignalSpy positions(m_deck.get(), &DeckWidget::positionUpdate);
    // Starts 5 s before the mark, so the test reaches it quickly and any position below 5 s can
    // only come from a jump back to the start.
    m_deck->waveformSeekRequested(185.0);
    m_deck->play();

    if (!repeat) {
        // A busy GUI thread lets reports beyond the mark pile up in its queue.
        QTRY_VERIFY_WITH_TIMEOUT(!positions.isEmpty() && positions.constLast().at(0).toDouble() > 189.8, kWaitMs);
        // At this point less than 0.2 s is left before the mark. The 300 ms sleep is longer than
        // that and handles no events, so the end is noticed late, with several reports waiting.
        QThread::msleep(300);
        QVERIFY(finished.wait(kWaitMs));
        // Reports that were queued while the track ended must not end it again.
        drain(m_source);
        QCOMPARE(finished.size(), 1);
        QVERIFY(!m_deck->isPlaying());
        // The track has no leading skip, so its start is 0. The label has to follow the node back
        // there.
        QCOMPARE(m_source->getPosition(), 0.0);
        QCOMPARE(label("elapsedTimeLabel")->text(), QStringLiteral("00:00"));
    } else {
        // A report below 5 s after starting at 185 s proves the wrap. Repeating must keep the deck
        // playing and must not count as a finished track.
        QTRY_VERIFY_WITH_TIMEOUT(!positions.isEmpty() && positions.constLast().at(0).toDouble() < 5.0, kWaitMs);
        QVERIFY(m_deck->isPlaying());
        QCOMPARE(finished.size(), 0);
    }
    // Covers both rows, and the reports that piled up during the sleep as well: the deck has to
    // drop late ones instead of passing them on.
    for (const QList<QVariant>& update : positions) {
        QVERIFY2(update.at(0).toDouble() < 190.0, "a position beyond the mark was announced");
    }
}

void DeckWidgetTest::endOfFileWithoutTrailingSkip()
{
    QVERIFY(load(file(QStringLiteral("tone200.wav"))));
    QSignalSpy finished(m_deck.get(), &DeckWidget::trackFinished);
    m_deck->waveformSeekRequested(198.5);
    m_deck->play();
    QVERIFY(finished.wait(kWaitMs));
    drain(m_source);
    QCOMPARE(finished.size(), 1);
    QVERIFY(!m_deck->isPlaying());
    QVERIFY(m_deck->isLoaded());
    // Unlike a track that ends at its mark, one that runs out of file stays at its end: 200 s is
    // 03:20, with nothing remaining. It also stays loaded.
    QCOMPARE(label("elapsedTimeLabel")->text(), QStringLiteral("03:20"));
    QCOMPARE(label("remainingTimeLabel")->text(), QStringLiteral("-00:00"));
}

void DeckWidgetTest::leadingSkipMovesTheStart()
{
    QVERIFY(load(file(QStringLiteral("lead.wav")), true, false, 2.5, 0.0));
    QCOMPARE(m_source->getPosition(), 2.5);
    // 2.5 s is shown as 00:02 because the label drops the fraction.
    QCOMPARE(label("elapsedTimeLabel")->text(), QStringLiteral("00:02"));

    // 1.0 s lies inside the skipped silence. The seek is allowed, but play() has to move on to 2.5
    // s; the check accepts 2.5 up to 2.6 s, two blocks of 0.05 s.
    m_deck->waveformSeekRequested(1.0);
    m_deck->play();
    const double fromSilence = m_source->getPosition();
    QVERIFY2(fromSilence >= 2.5 && fromSilence < 2.5 + 2 * kBlockDuration, qPrintable(QString::number(fromSilence)));
    m_deck->pause();

    // A position after the start must be left alone, so the skip may not pull playback back to 2.5
    // s.
    m_deck->waveformSeekRequested(30.0);
    m_deck->play();
    const double fromMusic = m_source->getPosition();
    QVERIFY2(fromMusic >= 30.0 && fromMusic < 30.0 + 2 * kBlockDuration, qPrintable(QString::number(fromMusic)));

    m_deck->stop();
    QVERIFY(!m_deck->isPlaying());
    // stop() returns to the start of the music and not to 0.
    QCOMPARE(m_source->getPosition(), 2.5);
    QCOMPARE(label("elapsedTimeLabel")->text(), QStringLiteral("00:02"));
}

void DeckWidgetTest::loadTrackShowsTitleArtistAndCover()
{
    // Twice as wide as high, so scaling that ignored the aspect ratio would show. 400 x 200
    // shrinks by a factor of 5 to 80 x 40.
    QImage cover(400, 200, QImage::Format_RGB32);
    cover.fill(Qt::red);
    QSignalSpy started(m_deck.get(), &DeckWidget::waveformAnalysisStarted);
    QSignalSpy finished(m_deck.get(), &DeckWidget::waveformAnalysisFinished);

    // Title and artist contain markup characters. The label shows rich text, so the deck must
    // escape them; otherwise they would be read as tags and vanish from the plain text compared
    // below.
    const QString title = QStringLiteral("<i>x</i>");
    const QString artist = QStringLiteral("Band & <b>Co</b>");
    QVERIFY(m_deck->loadTrack(file(QStringLiteral("short.wav")), title, artist, QPixmap::fromImage(cover), false, false,
                              0.0, 0.0));
    QLabel* info = label("trackInfoLabel");
    QCOMPARE(info->textFormat(), Qt::RichText);
    QVERIFY(info->text().startsWith(QLatin1String("<b>")));
    QTextDocument shown;
    shown.setHtml(info->text());
    QVERIFY2(shown.toPlainText().contains(title) && shown.toPlainText().contains(artist),
             qPrintable(shown.toPlainText()));
    QVERIFY(info->text().contains(QLatin1String("color:#aaaaaa")));

    QCOMPARE(label("coverArtLabel")->pixmap().size(), QSize(80, 40));
    // isHidden() tells whether the label was hidden explicitly. isVisible() would be false in any
    // case, as the deck is never shown on screen.
    QVERIFY(label("dropHintLabel")->isHidden());
    QCOMPARE(started.size(), 1);
    QCOMPARE(started.at(0).at(0).toString(), title);
    // The start is announced during loadTrack(), while the end arrives later through the event
    // loop and has to be waited for.
    QVERIFY(finished.wait(kWaitMs));
    QCOMPARE(finished.at(0).at(0).toString(), title);

    // Without a title the file's base name stands in.
    QVERIFY(m_deck->loadTrack(file(QStringLiteral("short.wav")), QString(), QString(), QPixmap(), false, false, 0.0,
                              0.0));
    QCOMPARE(started.size(), 2);
    QCOMPARE(started.at(1).at(0).toString(), QStringLiteral("short"));
    // Without a cover the label shows a music note as text, which also proves that the picture of
    // the previous load is gone.
    QCOMPARE(label("coverArtLabel")->text(), QStringLiteral("\u266B"));
}

void DeckWidgetTest::failedLoadLeavesTheDeckEmpty_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("missing file") << file(QStringLiteral("gone.wav"));
    QTest::newRow("not audio") << file(QStringLiteral("text.wav"));
}

void DeckWidgetTest::failedLoadLeavesTheDeckEmpty()
{
    QFETCH(QString, path);

    QVERIFY(load(file(QStringLiteral("tone200.wav"))));
    // The first track has to be playing, so that the failed load has something to stop and reports
    // may still be on their way.
    m_deck->play();
    QVERIFY(m_deck->isPlaying());
    const PlayerTest::SignalRecorder deckSignals(m_deck.get());

    QVERIFY(!load(path));
    // Nothing of the first track may turn up later: neither its position nor its peaks.
    drain(m_source);
    // Order matters: first the pool threads finish, then the events they posted are delivered. The
    // other way round, a late result could arrive after the checks.
    QVERIFY(QThreadPool::globalInstance()->waitForDone(kWaitMs));
    QCoreApplication::sendPostedEvents();
    // The recorder lists the signals in order, so this also rules out a waveform or position
    // signal from either track.
    QCOMPARE(deckSignals.emitted(), QStringList{QStringLiteral("playStateChanged(false)")});
    QVERIFY(!m_deck->isLoaded());
    QVERIFY(m_deck->getFilePath().isEmpty());
    QCOMPARE(label("trackInfoLabel")->text(), QStringLiteral("No track loaded"));
    QCOMPARE(label("elapsedTimeLabel")->text(), QStringLiteral("--:--"));
    QCOMPARE(label("remainingTimeLabel")->text(), QStringLiteral("--:--"));
    QVERIFY(!label("dropHintLabel")->isHidden());
    QVERIFY(!button("playPauseButton")->isEnabled());
}

void DeckWidgetTest::ejectWhilePlayingAsks()
{
    QVERIFY(load(file(QStringLiteral("tone200.wav"))));
    m_deck->play();
    QSignalSpy ejected(m_deck.get(), &DeckWidget::ejectRequested);

    // The chooser picks the button that answers the message box, so the click on eject can return
    // without a user.
    m_answerer->setChooser([](QMessageBox* box) { return box->button(QMessageBox::No); });
    button("ejectButton")->click();
    QCOMPARE(m_answerer->dialogs().size(), 1);
    QCOMPARE(m_answerer->dialogs().at(0).title, QStringLiteral("Track is playing"));
    QCOMPARE(m_answerer->dialogs().at(0).text,
             QStringLiteral("The track is currently playing. Do you want to unload it?"));
    QVERIFY(m_deck->isPlaying());
    // A refused eject must change nothing: the track plays on and nobody is told.
    QCOMPARE(ejected.size(), 0);

    m_answerer->setChooser([](QMessageBox* box) { return box->button(QMessageBox::Yes); });
    button("ejectButton")->click();
    QVERIFY(!m_deck->isLoaded());
    QCOMPARE(ejected.size(), 1);
    QCOMPARE(label("trackInfoLabel")->text(), QStringLiteral("No track loaded"));
}

void DeckWidgetTest::ejectWhilePausedUnloadsWithoutAsking()
{
    QVERIFY(load(file(QStringLiteral("tone200.wav"))));
    m_deck->play();
    m_deck->pause();
    QSignalSpy ejected(m_deck.get(), &DeckWidget::ejectRequested);
    button("ejectButton")->click();
    QCOMPARE(m_answerer->dialogs().size(), 0);
    QCOMPARE(ejected.size(), 1);
    QVERIFY(!m_deck->isLoaded());
    // Unloading also has to close the file in the source node, not just clear the labels.
    QVERIFY(!m_source->isFileOpen());
    QCOMPARE(label("trackInfoLabel")->text(), QStringLiteral("No track loaded"));
    QCOMPARE(label("elapsedTimeLabel")->text(), QStringLiteral("--:--"));
    QVERIFY(!label("dropHintLabel")->isHidden());
}

void DeckWidgetTest::emptyDeckHasItsControlsDisabled_data()
{
    QTest::addColumn<bool>("withNode");
    QTest::newRow("node without a file") << true;
    QTest::newRow("no node") << false;
}

void DeckWidgetTest::emptyDeckHasItsControlsDisabled()
{
    QFETCH(bool, withNode);
    if (!withNode) {
        // m_source still points to the node in the graph, so the test can check below that the
        // clicks did not start it.
        m_deck->setSourceNode(nullptr);
    }
    const PlayerTest::SignalRecorder deckSignals(m_deck.get());
    for (const char* name : {"playPauseButton", "stopButton", "repeatButton", "ejectButton"}) {
        QPushButton* control = button(name);
        QVERIFY2(!control->isEnabled(), name);
        // MIDI presses the buttons the same way.
        control->click();
    }
    QVERIFY(!m_source->isActive());
    QVERIFY(!m_deck->isRepeatEnabled());
    QCOMPARE(deckSignals.emitted(), QStringList());
}

void DeckWidgetTest::playStateChangedOncePerChange()
{
    QVERIFY(load(file(QStringLiteral("tone200.wav"))));
    QSignalSpy changes(m_deck.get(), &DeckWidget::playStateChanged);
    m_deck->play();
    m_deck->play();
    m_deck->pause();
    m_deck->pause();
    // The button goes through the same state change as play(), so it adds one more signal and
    // leaves the button checked.
    button("playPauseButton")->click();
    QVERIFY(button("playPauseButton")->isChecked());
    QCOMPARE(button("playPauseButton")->toolTip(), QStringLiteral("Pause"));
    m_deck->stop();
    m_deck->stop();
    QCOMPARE(button("playPauseButton")->toolTip(), QStringLiteral("Play"));

    QList<bool> states;
    for (const QList<QVariant>& change : changes) {
        states << change.at(0).toBool();
    }
    // Seven actions make four changes: the second play(), pause() and stop() find the deck already
    // in that state and stay silent.
    QCOMPARE(states, (QList<bool>{true, false, true, false}));
}

void DeckWidgetTest::faderSetsTheGainNode()
{
    FloatSlider* fader = m_deck->getVolumeSlider();
    // The slider value is the linear gain, so 2.0 doubles the level. 1.0 comes last because the
    // tooltip check below needs unity gain, which is 0 dB.
    for (const float value : {0.0F, 0.5F, 2.0F, 1.0F}) {
        fader->setFloatValue(value);
        QVERIFY2(qAbs(m_gain->getLinearGain() - double(value)) < 1e-6, qPrintable(QString::number(value)));
    }
    auto* tooltip = fader->findChild<VolumeSliderTooltip*>();
    QVERIFY(tooltip);
    QCOMPARE(tooltip->volumeText(fader->value()), QStringLiteral("0.0 dB"));

    // A gain node handed over later starts at the fader's level.
    m_deck->setVolumePercent(150);
    QCOMPARE(m_deck->getVolumePercent(), 150);
    APGainNode later;
    m_deck->setGainNode(&later);
    QVERIFY(qAbs(later.getLinearGain() - 1.5) < 1e-6);
    // The node is a local variable, so the deck must let go of it before it goes out of scope.
    m_deck->setGainNode(nullptr);
}

void DeckWidgetTest::replacingTheSignalSinkKeepsOneMeterConnection()
{
    PlayerTest::checkOneMeterConnection(*m_deck);
}

void DeckWidgetTest::cueAvailability()
{
    PlayerTest::checkCueAvailability(*m_deck, button("cueButton"));
}

void DeckWidgetTest::stateWithoutNode()
{
    // A separate deck that never gets nodes. Asking for its state, restoring and loading must fail
    // cleanly instead of using a null node.
    DeckWidget deck;
    const DeckWidget::DeckState state = deck.getState();
    QVERIFY(!state.active);
    QVERIFY(!state.loaded);
    QVERIFY(state.filePath.isEmpty());
    QCOMPARE(state.positionSeconds, 0.0);

    QVERIFY(!deck.restoreState(DeckWidget::DeckState{true, true, file(QStringLiteral("tone200.wav")), 10.0}));
    QVERIFY(!deck.isLoaded());
    QVERIFY(!deck.loadTrack(file(QStringLiteral("tone200.wav")), QString(), QString(), QPixmap(), false, false, 0.0,
                            0.0));
}

void DeckWidgetTest::restoreStateOnANewNode()
{
    QVERIFY(load(file(QStringLiteral("tone200.wav"))));
    m_deck->waveformSeekRequested(100.0);
    m_deck->play();
    QSignalSpy positions(m_deck.get(), &DeckWidget::positionUpdate);
    // Waits for a reported position, so the saved state comes from a deck that has really moved
    // beyond 100 s.
    QVERIFY(positions.wait(kWaitMs));
    const DeckWidget::DeckState state = m_deck->getState();
    QVERIFY(state.active);
    QVERIFY(state.loaded);
    QCOMPARE(state.filePath, file(QStringLiteral("tone200.wav")));
    QVERIFY(state.positionSeconds > 100.0);

    // What a graph rebuild does to the deck.
    detachNodes();
    m_graph->processor.reset();
    QVERIFY(buildGraph());
    attachNodes();
    QVERIFY(m_deck->restoreState(state));

    QVERIFY(m_source->isFileOpen());
    QVERIFY(m_deck->isPlaying());
    const double resumed = m_source->getPosition();
    // Playback may resume up to one block after the saved position but not before it. The extra
    // 1e-6 absorbs rounding.
    QVERIFY2(resumed >= state.positionSeconds - 1e-6 && resumed <= state.positionSeconds + kBlockDuration + 1e-6,
             qPrintable(QStringLiteral("saved %1, resumed at %2").arg(state.positionSeconds).arg(resumed)));
    QCOMPARE(label("elapsedTimeLabel")->text(), QStringLiteral("01:40"));
    QCOMPARE(label("trackInfoLabel")->text(), QStringLiteral("<b>Tone</b>"));
}

void DeckWidgetTest::restoreStateOfAMissingFileEmptiesTheDeck()
{
    const QString path = file(QStringLiteral("vanishing.wav"));
    // A copy is used because the file is deleted below, while other tests still need short.wav.
    QVERIFY(QFile::copy(file(QStringLiteral("short.wav")), path));
    QVERIFY(load(path));
    m_deck->play();
    const DeckWidget::DeckState state = m_deck->getState();

    detachNodes();
    m_graph->processor.reset();
    // Deleted after the deck is detached and the processor reset, since Windows can refuse to
    // delete a file that is still open.
    QVERIFY(QFile::remove(path));
    QVERIFY(buildGraph());
    attachNodes();
    // Created after the nodes are attached, so signals from taking the old graph apart are not
    // counted. The failed restore itself must stay silent.
    const PlayerTest::SignalRecorder deckSignals(m_deck.get());
    QVERIFY(!m_deck->restoreState(state));

    QVERIFY(!m_deck->isLoaded());
    QCOMPARE(label("trackInfoLabel")->text(), QStringLiteral("No track loaded"));
    QCOMPARE(label("elapsedTimeLabel")->text(), QStringLiteral("--:--"));
    QCOMPARE(deckSignals.emitted(), QStringList());
}

// "accepted" is about hovering, while the drop itself counts as accepted only with a droppedUid
// above 0. 0 means that no libraryRowDropped signal is expected.
void DeckWidgetTest::drops_data()
{
    QTest::addColumn<bool>("fromThisProgram");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<int>("droppedUid");
    QTest::addColumn<bool>("warns");

    const QString libraryId = LibraryManager::instance()->getLibraryId();
    QVERIFY(!libraryId.isEmpty());
    const QByteArray one = payload(libraryId, {{m_uid, m_hash}});
    QTest::newRow("one track of this library") << true << one << true << m_uid << false;
    // Accepted while hovering so that the drop arrives and can explain itself with a warning; the
    // drop itself is then refused.
    QTest::newRow("two tracks") << true << payload(libraryId, {{m_uid, m_hash}, {m_otherUid, m_otherHash}}) << true
                                << 0 << true;
    QTest::newRow("no source in this program") << false << one << false << 0 << false;
    QTest::newRow("another library") << true << payload(QStringLiteral("another-library"), {{m_uid, m_hash}}) << false
                                     << 0 << false;
    // The uid exists, but the hash belongs to the other track. A uid alone must not be enough to
    // pick a track.
    QTest::newRow("uid with another track's hash")
        << true << payload(libraryId, {{m_uid, m_otherHash}}) << false << 0 << false;
    QTest::newRow("uid not in the library") << true << payload(libraryId, {{m_otherUid + 1000, m_hash}}) << false << 0
                                            << false;
    QTest::newRow("a row number, not a payload") << true << QByteArray("12") << false << 0 << false;
}

void DeckWidgetTest::drops()
{
    QFETCH(bool, fromThisProgram);
    QFETCH(QByteArray, payload);
    QFETCH(bool, accepted);
    QFETCH(int, droppedUid);
    QFETCH(bool, warns);

    PlayerMime::setDropSourceForTests(fromThisProgram ? &m_dragSource : nullptr);
    QMimeData mimeData;
    mimeData.setData(QString::fromLatin1(PlayerMime::kLibraryRowType), payload);
    QSignalSpy dropped(m_deck.get(), &DeckWidget::libraryRowDropped);
    const QString highlight = QStringLiteral("#483121");

    // Sends the events by hand in the order of a real drag. QApplication passes moves and drops to
    // the widget that accepted the enter, so the sequence matters.
    QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &mimeData, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(m_deck.get(), &enter);
    QCOMPARE(enter.isAccepted(), accepted);
    QCOMPARE(m_deck->styleSheet().contains(highlight), accepted);

    QDragMoveEvent move(QPoint(30, 20), Qt::CopyAction, &mimeData, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(m_deck.get(), &move);
    QCOMPARE(move.isAccepted(), accepted);

    QDropEvent drop(QPointF(30, 20), Qt::CopyAction, &mimeData, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(m_deck.get(), &drop);
    QCOMPARE(drop.isAccepted(), droppedUid > 0);
    // The highlight must be gone after a drop whether it was accepted or not, or the frame would
    // stay tinted.
    QVERIFY(!m_deck->styleSheet().contains(highlight));
    QCOMPARE(dropped.size(), droppedUid > 0 ? 1 : 0);
    if (droppedUid > 0) {
        QCOMPARE(dropped.at(0).at(0).toInt(), droppedUid);
    }
    QCOMPARE(m_answerer->dialogs().size(), warns ? 1 : 0);
    if (warns) {
        QCOMPARE(m_answerer->dialogs().at(0).title, QStringLiteral("Cannot Load Multiple Tracks"));
        QCOMPARE(m_answerer->dialogs().at(0).text,
                 QStringLiteral("A deck can only hold one track at a time. Please drag a single track."));
    }
}

void DeckWidgetTest::disabledDropAcceptsNothing()
{
    PlayerMime::setDropSourceForTests(&m_dragSource);
    m_deck->setDropEnabled(false);
    QVERIFY(!m_deck->acceptDrops());
    QMimeData mimeData;
    mimeData.setData(QString::fromLatin1(PlayerMime::kLibraryRowType),
                     payload(LibraryManager::instance()->getLibraryId(), {{m_uid, m_hash}}));
    QSignalSpy dropped(m_deck.get(), &DeckWidget::libraryRowDropped);
    // Taken before the events, so the comparisons catch any change to the frame and not just the
    // highlight colour.
    const QString normalFrame = m_deck->styleSheet();

    QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &mimeData, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(m_deck.get(), &enter);
    QVERIFY(!enter.isAccepted());
    QCOMPARE(m_deck->styleSheet(), normalFrame);
    QDragMoveEvent move(QPoint(30, 20), Qt::CopyAction, &mimeData, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(m_deck.get(), &move);
    QVERIFY(!move.isAccepted());
    QDropEvent drop(QPointF(30, 20), Qt::CopyAction, &mimeData, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(m_deck.get(), &drop);
    QVERIFY(!drop.isAccepted());
    QCOMPARE(m_deck->styleSheet(), normalFrame);
    QCOMPARE(dropped.size(), 0);
}

void DeckWidgetTest::dropHighlightUsesTheDeckTint_data()
{
    QTest::addColumn<int>("deckIndex");
    QTest::addColumn<QString>("deckColour");
    QTest::addColumn<QString>("tint");
    // The tints equal 20 % of the deck colour plus 80 % of #222222, rounded down. For deck A's red
    // that is 0.2 * 224 + 0.8 * 34 = 72, or 0x48.
    QTest::newRow("deck A") << 0 << QStringLiteral("#e07020") << QStringLiteral("#483121");
    QTest::newRow("deck B") << 1 << QStringLiteral("#2090c0") << QStringLiteral("#213841");
}

void DeckWidgetTest::dropHighlightUsesTheDeckTint()
{
    QFETCH(int, deckIndex);
    QFETCH(QString, deckColour);
    QFETCH(QString, tint);

    // init() has already set index 0, so the second row also checks that a later change of index
    // replaces the colours.
    m_deck->setDeckIndex(deckIndex);
    QVERIFY(m_deck->styleSheet().contains(QStringLiteral("border-top: 3px solid %1").arg(deckColour)));
    PlayerMime::setDropSourceForTests(&m_dragSource);
    QMimeData mimeData;
    mimeData.setData(QString::fromLatin1(PlayerMime::kLibraryRowType),
                     payload(LibraryManager::instance()->getLibraryId(), {{m_uid, m_hash}}));
    QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &mimeData, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(m_deck.get(), &enter);
    QVERIFY(m_deck->styleSheet().contains(QStringLiteral("background-color: %1").arg(tint)));

    // Leaving without a drop ends the drag too, so it has to remove the tint just as a drop does.
    QDragLeaveEvent leave;
    QCoreApplication::sendEvent(m_deck.get(), &leave);
    QVERIFY(!m_deck->styleSheet().contains(tint));
}

// The class with Q_OBJECT is defined in this source file, so the generated moc code has to be
// included after it; without that the meta-object would be missing at link time.
RAVIX_TEST_MAIN(DeckWidgetTest)
#include "DeckWidgetTest.moc"
