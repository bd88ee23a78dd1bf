/*
 * Builds WaveformWidget objects of a fixed 200 x 80 pixels and checks what they paint, which times
 * they show and which signals they emit. The drawing tests set up a view, grab it into an image
 * without opening a window, and compare single pixels or scan whole areas for a colour. The input
 * tests send made-up mouse and wheel events straight to the widget and read its position, zoom
 * window and signals afterwards. The last test needs a shown window and a running event loop,
 * because it counts real repaints over more than a second.
 */
#include <limits>

#include <QElapsedTimer>
#include <QImage>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include "RavixTest.h"
#include "player/WaveformWidget.h"

namespace {

// The expected columns in the tests follow from these numbers: 100 s across 200 columns is 2
// columns a second in the overview, so 25 s falls on column 50. A change here shifts the pixel
// positions written into the data rows.
constexpr int kWidth = 200;
constexpr int kHeight = 80;
constexpr double kDuration = 100.0;
constexpr int kPeakCount = 100;

// Pixels are compared for exact equality, so these values must equal what the widget paints. The
// played and unplayed colours are handed to the widget by setUp(); the others are colours it has
// to use by itself.
const QRgb kBackground = qRgb(0x11, 0x11, 0x11);
const QRgb kFrame = qRgb(0x2E, 0x2E, 0x2E);
const QRgb kCentreLine = qRgb(0x33, 0x33, 0x33);
const QRgb kPlayed = qRgb(0xE0, 0x70, 0x20);
const QRgb kUnplayed = qRgb(0xA0, 0xA0, 0xA0);
const QRgb kPlayhead = qRgb(0xFF, 0xFF, 0xFF);
const QRgb kRuler = qRgb(0x18, 0x18, 0x18);
const QRgb kRulerLine = qRgb(0x44, 0x44, 0x44);
const QRgb kStartMarker = qRgb(0x00, 0xBB, 0x00);
const QRgb kEndMarker = qRgb(0xBB, 0x00, 0x00);

// How one view is set up before it is grabbed.
struct Scene {
    int mode = WaveformWidget::OverviewMode;
    bool ruler = true;
    bool peaks = true;
    // A negative value stands for no analysis running; 0.5 means half done.
    float progress = -1.0F;
    double position = 0.0;
    // At 0.0 a marker is passed to the widget as switched off, see setUp().
    double startMark = 0.0;
    double endMark = 0.0;
};

// One expected colour at a position in the grabbed image, with (0, 0) at the top left.
struct Pixel {
    int x;
    int y;
    QRgb rgb;
};

// A track at half scale throughout, in the deck A colours.
void setUp(WaveformWidget& view, const Scene& scene)
{
    view.resize(kWidth, kHeight);
    view.setViewMode(scene.mode);
    view.setRulerVisible(scene.ruler);
    view.setColors(QColor(kPlayed), QColor(kUnplayed));
    // Without peaks the widget is not given a duration either, so such a scene has no track at
    // all.
    if (scene.peaks) {
        view.setPeaks(QList<float>(kPeakCount, -0.5F), QList<float>(kPeakCount, 0.5F), kDuration);
    }
    view.setAnalysisProgress(scene.progress);
    // The end marker is switched on for any value but 0, negative ones included, so that the row
    // with -1.0 reaches the widget and tests its own range check. The start marker needs a value
    // above 0.
    view.setSilenceMarkers(scene.startMark > 0.0, scene.endMark != 0.0, scene.startMark, scene.endMark);
    // The position goes in last, when the duration it refers to has already been set.
    view.setPosition(scene.position);
}

// Gives the colour as #rrggbb for the failure messages; the alpha part is dropped.
QString rgbName(QRgb rgb)
{
    return QColor(rgb).name();
}

// Delivers the event directly, so the widget need not be shown and the position may lie outside
// it, as in the clicks at column 250 and the drag to column -30.
void sendMouse(QWidget& widget, QEvent::Type type, QPoint position, Qt::MouseButton button = Qt::LeftButton)
{
    // Qt describes the button that caused an event apart from the buttons held during it. A move
    // is caused by no button but has the left one held, which makes it a drag; after a release
    // none is held.
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton);
    QMouseEvent event(type, QPointF(position), widget.mapToGlobal(QPointF(position)),
                      type == QEvent::MouseMove ? Qt::NoButton : button, held, Qt::NoModifier);
    // sendEvent() returns after the widget has handled the event, so callers can check the result
    // on the next line.
    QCoreApplication::sendEvent(&widget, &event);
}

// Sends one wheel event to the middle of the view and tells whether it was accepted. A delta of
// 120 is one notch of a common wheel, positive when turned away from the user.
bool sendWheel(QWidget& widget, int angleDeltaY)
{
    const QPointF position(kWidth / 2.0, kHeight / 2.0);
    QWheelEvent event(position, widget.mapToGlobal(position), QPoint(), QPoint(0, angleDeltaY), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    // A new event starts out accepted. Clearing the flag first makes the return value depend on
    // how the event was handled.
    event.ignore();
    QCoreApplication::sendEvent(&widget, &event);
    return event.isAccepted();
}

// Counts the paint events of the object it is installed on, from the moment of installation.
class PaintCounter : public QObject
{
public:
    int count = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            ++count;
        }
        // The base class returns false, which lets the event go on to the widget; returning true
        // here would swallow the paint.
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

// The test table stores its columns through Qt's meta-type system, which has to know these types.
// The macro must stand outside any namespace.
Q_DECLARE_METATYPE(Scene)
Q_DECLARE_METATYPE(QList<Pixel>)
Q_DECLARE_METATYPE(QList<QRgb>)

class WaveformWidgetTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs a function ending in _data first and then calls its namesake once for each row
    // that it added.
    void drawing_data();
    void drawing();
    void peaksBeyondFullScaleFillTheView_data();
    void peaksBeyondFullScaleFillTheView();
    void progressLineIsTwoPixelsOnTheCentreLine();
    void rulerShowsElapsedAndRemainingTime_data();
    void rulerShowsElapsedAndRemainingTime();
    void wheelZoomsOnlyTheZoomView_data();
    void wheelZoomsOnlyTheZoomView();
    void positionReportsWhilePlaying();
    void positionReportsAreIgnoredWhileDraggingOrScrubbing();
    void clickBeyondTheRightEndSeeksToTheDuration();
    void scrubWhilePausedOnlySeeks();
    void scrubWhilePlayingPausesSeeksAndResumes();
    void smoothPlayheadRepaintsOnlyOnAnotherColumn();
};

// A row holds a scene, pixels that must have an exact colour, and colours that must not occur
// anywhere in the image.
void WaveformWidgetTest::drawing_data()
{
    QTest::addColumn<Scene>("scene");
    QTest::addColumn<QList<Pixel>>("pixels");
    QTest::addColumn<QList<QRgb>>("absentColours");

    // Overview 200 x 80 with the ruler: the wave takes 64 rows, centre row 32, half scale
    // reaches 11 rows either side. Without the ruler a zoom view centres on row 40.
    Scene empty;
    // Row 70 would lie in the ruler strip. It has to be plain background here although the scene
    // asks for a ruler, because there is no track to measure.
    empty.peaks = false;
    QTest::newRow("no peaks, no analysis: background and frame")
        << empty
        << QList<Pixel>{{1, 1, kBackground}, {100, 32, kBackground}, {100, 70, kBackground}, {0, 0, kFrame},
                        {199, 40, kFrame}, {100, 79, kFrame}}
        << QList<QRgb>{kCentreLine, kRuler, kPlayhead};

    Scene analysingZoom;
    analysingZoom.mode = WaveformWidget::ZoomMode;
    analysingZoom.peaks = false;
    // The progress line belongs to the overview, so the zoom view must not show the played colour
    // even at half progress. Rows 32 and 40 are the centre rows with and without the ruler, and
    // both must stay empty.
    analysingZoom.progress = 0.5F;
    QTest::newRow("zoom view while analysing: background and frame")
        << analysingZoom << QList<Pixel>{{50, 40, kBackground}, {50, 32, kBackground}, {0, 40, kFrame}}
        << QList<QRgb>{kCentreLine, kPlayed, kUnplayed};

    Scene middle;
    // 50 s of 100 s is column 100. Column 99 is still played, 101 already unplayed, and the
    // playhead runs down to row 63, the last one above the ruler. Half scale covers about rows 21
    // to 43, so row 25 hits the wave and row 10 misses it.
    middle.position = 50.0;
    QTest::newRow("overview halfway: played, playhead, unplayed")
        << middle
        << QList<Pixel>{{50, 25, kPlayed}, {99, 25, kPlayed}, {100, 5, kPlayhead}, {100, 63, kPlayhead},
                        {101, 25, kUnplayed}, {150, 25, kUnplayed}, {150, 10, kBackground}}
        << QList<QRgb>{};

    Scene atEnd;
    // 100 s maps to column 200, one past the last column, so no playhead is expected. Column 198
    // is the last one inside the frame.
    atEnd.position = kDuration;
    // Without the ruler, whose antialiased texts could match the unplayed grey.
    atEnd.ruler = false;
    QTest::newRow("overview at the duration: all played, no playhead")
        << atEnd << QList<Pixel>{{1, 25, kPlayed}, {100, 25, kPlayed}, {198, 25, kPlayed}}
        << QList<QRgb>{kPlayhead, kUnplayed};

    Scene ruler;
    // The strip takes the bottom 16 of 80 rows: its top line is row 64, the fill follows from row
    // 65, and the playhead must end at row 63.
    ruler.position = 50.0;
    QTest::newRow("ruler: 16 px strip under a top line")
        << ruler << QList<Pixel>{{100, 64, kRulerLine}, {100, 65, kRuler}, {100, 78, kRuler}, {100, 63, kPlayhead}}
        << QList<QRgb>{};

    Scene zoomAtStart;
    // The zoom view keeps the playhead in the middle and moves the wave under it. With 10 s across
    // 200 columns, columns 0 to 99 stand for -5 s to 0 s, before the track, so just the centre
    // line is drawn there. Half scale reaches 15 rows from row 40, so row 30 is in the wave and
    // row 10 is not.
    zoomAtStart.mode = WaveformWidget::ZoomMode;
    zoomAtStart.ruler = false;
    QTest::newRow("zoom at 0: empty left half, wave from the playhead")
        << zoomAtStart
        << QList<Pixel>{{50, 30, kBackground}, {99, 30, kBackground}, {50, 40, kCentreLine}, {100, 30, kPlayhead},
                        {100, 2, kPlayhead}, {101, 30, kUnplayed}, {198, 30, kUnplayed}, {198, 10, kBackground}}
        << QList<QRgb>{kPlayed};

    Scene startMark;
    // 25 s x 2 columns a second is column 50. The neighbours 49 and 52 pin the width to two
    // pixels, and row 65 shows that the marker does not run into the ruler.
    startMark.startMark = 25.0;
    QTest::newRow("start marker: 2 px at its column")
        << startMark
        << QList<Pixel>{{49, 10, kBackground}, {50, 10, kStartMarker}, {51, 10, kStartMarker}, {52, 10, kBackground},
                        {50, 63, kStartMarker}, {50, 65, kRuler}}
        << QList<QRgb>{};

    Scene endMark;
    endMark.endMark = 75.0;
    QTest::newRow("end marker inside the track")
        << endMark << QList<Pixel>{{150, 10, kEndMarker}, {151, 10, kEndMarker}, {152, 10, kBackground}}
        << QList<QRgb>{};

    Scene endAtDuration;
    // This row and the next two hand over an end marker that is switched on, so it is the widget
    // that has to leave it out. Valid positions lie above 0 and below the duration.
    endAtDuration.endMark = kDuration;
    QTest::newRow("end marker at the duration is not drawn") << endAtDuration << QList<Pixel>{} << QList<QRgb>{kEndMarker};
    Scene endBeyond;
    endBeyond.endMark = kDuration + 5.0;
    QTest::newRow("end marker beyond the duration is not drawn") << endBeyond << QList<Pixel>{} << QList<QRgb>{kEndMarker};
    Scene endNegative;
    endNegative.endMark = -1.0;
    QTest::newRow("end marker below 0 is not drawn") << endNegative << QList<Pixel>{} << QList<QRgb>{kEndMarker};
}

void WaveformWidgetTest::drawing()
{
    QFETCH(Scene, scene);
    QFETCH(QList<Pixel>, pixels);
    QFETCH(QList<QRgb>, absentColours);

    WaveformWidget view;
    setUp(view, scene);
    // grab() renders the widget into a pixmap, so no window has to be opened.
    const QImage image = view.grab().toImage();
    // On a screen with a scale factor other than 1 the image would be larger, and the coordinates
    // in the table would point at the wrong places.
    QCOMPARE(image.size(), QSize(kWidth, kHeight));
    for (const Pixel& pixel : pixels) {
        QVERIFY2(image.pixel(pixel.x, pixel.y) == pixel.rgb,
                 qPrintable(QStringLiteral("(%1, %2) is %3, expected %4")
                                .arg(pixel.x)
                                .arg(pixel.y)
                                .arg(rgbName(image.pixel(pixel.x, pixel.y)), rgbName(pixel.rgb))));
    }
    // A few samples cannot show that a colour is absent, so every pixel is searched.
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            QVERIFY2(!absentColours.contains(image.pixel(x, y)),
                     qPrintable(QStringLiteral("(%1, %2) has %3").arg(x).arg(y).arg(rgbName(image.pixel(x, y)))));
        }
    }
}

void WaveformWidgetTest::peaksBeyondFullScaleFillTheView_data()
{
    QTest::addColumn<float>("peak");
    QTest::addColumn<int>("top");
    QTest::addColumn<int>("bottom");

    // 200 x 80 without the ruler: centre row 40, 30 rows per full scale; rows 0 and 79 are the
    // frame. A damaged float file gives the peaks past full scale.
    const float infinity = std::numeric_limits<float>::infinity();
    // 0.5 x 30 rows is 15 either side of row 40, which gives 25 to 55; full scale gives 10 to 70.
    QTest::newRow("half scale") << 0.5F << 25 << 55;
    QTest::newRow("full scale") << 1.0F << 10 << 70;
    // 4 x 30 rows would reach from row -80 to row 160. The wave has to stop at rows 1 and 78, just
    // inside the frame.
    QTest::newRow("four times full scale") << 4.0F << 1 << 78;
    // 1e9 x 30 rows does not fit into a 32-bit integer, so this row goes wrong if the height is
    // converted to int before it is limited.
    QTest::newRow("1e9") << 1e9F << 1 << 78;
    QTest::newRow("infinity") << infinity << 1 << 78;
    // NaN compares false with every number, so a comparison with the limits does not catch it. The
    // wave must shrink to the two rows 40 and 41.
    QTest::newRow("NaN: a flat line") << std::numeric_limits<float>::quiet_NaN() << 40 << 41;
}

void WaveformWidgetTest::peaksBeyondFullScaleFillTheView()
{
    QFETCH(float, peak);
    QFETCH(int, top);
    QFETCH(int, bottom);

    // The peaks go through the same checks in both modes, which must give the same height.
    for (const int mode : {int(WaveformWidget::OverviewMode), int(WaveformWidget::ZoomMode)}) {
        WaveformWidget view;
        view.resize(kWidth, kHeight);
        view.setViewMode(mode);
        view.setRulerVisible(false);
        view.setColors(QColor(kPlayed), QColor(kUnplayed));
        view.setPeaks(QList<float>(kPeakCount, -peak), QList<float>(kPeakCount, peak), kDuration);
        // Halfway through the track the playhead is at column 100 in either mode. Column 150, read
        // below, is therefore unplayed in both: it is 75 s in the overview and 52.5 s in the zoom
        // view.
        view.setPosition(kDuration / 2);
        const QImage image = view.grab().toImage();
        QList<int> rows;
        for (int y = 0; y < kHeight; ++y) {
            if (image.pixel(150, y) == kUnplayed) {
                rows.append(y);
            }
        }
        // Has to come before the message below is built, since first() and last() must not be
        // called on an empty list.
        QVERIFY2(!rows.isEmpty(), qPrintable(QStringLiteral("mode %1: no wave drawn").arg(mode)));
        const QString drawn = QStringLiteral("mode %1: rows %2 to %3 of %4")
                                  .arg(mode)
                                  .arg(rows.first())
                                  .arg(rows.last())
                                  .arg(rows.size());
        // The row count rules out gaps: rows 25 to 55 must be 31 matches, so one missing row in
        // between fails the test although both ends are right.
        QVERIFY2(rows.first() == top && rows.last() == bottom && rows.size() == bottom - top + 1, qPrintable(drawn));
    }
}

void WaveformWidgetTest::progressLineIsTwoPixelsOnTheCentreLine()
{
    Scene analysing;
    analysing.peaks = false;
    analysing.progress = 0.5F;
    WaveformWidget view;
    setUp(view, analysing);
    const QImage image = view.grab().toImage();

    // Column 50 lies well inside the first half, where the line must be present at progress 0.5.
    QList<int> rows;
    for (int y = 0; y < kHeight; ++y) {
        if (image.pixel(50, y) == kPlayed) {
            rows.append(y);
        }
    }
    QCOMPARE(rows.size(), 2);
    // Row 32 is the centre of the 64 rows above the ruler, so the strip's space is kept free even
    // while there is no track.
    QVERIFY2(rows.contains(32), "the progress line is not on the centre line of the wave area");
    for (const int y : rows) {
        int length = 0;
        for (int x = 0; x < kWidth; ++x) {
            length += image.pixel(x, y) == kPlayed ? 1 : 0;
        }
        // Column 0 belongs to the frame.
        QCOMPARE(length, 99);
        QCOMPARE(image.pixel(99, y), kPlayed);
        // Half of 200 columns ends the line before column 100. Behind it the centre line is a
        // single row, so the second row of the progress line gives way to background.
        QCOMPARE(image.pixel(100, y), y == 32 ? kCentreLine : kBackground);
    }
}

void WaveformWidgetTest::rulerShowsElapsedAndRemainingTime_data()
{
    QTest::addColumn<double>("duration");
    QTest::addColumn<double>("position");
    QTest::addColumn<QString>("elapsed");
    QTest::addColumn<QString>("remaining");

    QTest::newRow("187 s at the start") << 187.0 << 0.0 << QStringLiteral("00:00") << QStringLiteral("-03:07");
    // The hour appears from 3600 s on: 3723 s is 1 h, 2 min and 3 s. The remaining time keeps its
    // minus sign even at zero.
    QTest::newRow("3723 s at the end") << 3723.0 << 3723.0 << QStringLiteral("1:02:03") << QStringLiteral("-00:00");
    // 65.6 s rounds up to 66 and the remaining 134.4 s rounds down to 134, so the two texts still
    // add up to 200 s. Cutting off the fraction would give 01:05.
    QTest::newRow("rounded to whole seconds") << 200.0 << 65.6 << QStringLiteral("01:06") << QStringLiteral("-02:14");
}

void WaveformWidgetTest::rulerShowsElapsedAndRemainingTime()
{
    QFETCH(double, duration);
    QFETCH(double, position);
    QFETCH(QString, elapsed);
    QFETCH(QString, remaining);

    WaveformWidget view;
    // setUp() is not used because it fixes the duration at 100 s. The ruler is not switched on
    // here either, so the widget has to show it by default.
    view.resize(kWidth, kHeight);
    view.setPeaks(QList<float>(kPeakCount, -0.5F), QList<float>(kPeakCount, 0.5F), duration);
    view.setPosition(position);
    QCOMPARE(view.elapsedRulerText(), elapsed);
    QCOMPARE(view.remainingRulerText(), remaining);

    // Both texts are drawn in the strip: light pixels near its left and its right end.
    const QImage image = view.grab().toImage();
    // Searches rows 65 to 78, between the strip's top line and the frame. The strip's fill has a
    // grey value of 0x18, far below the threshold, so a light pixel there means text. toX is
    // exclusive.
    auto hasText = [&image](int fromX, int toX) {
        for (int y = kHeight - 15; y < kHeight - 1; ++y) {
            for (int x = fromX; x < toX; ++x) {
                if (qGray(image.pixel(x, y)) > 0x80) {
                    return true;
                }
            }
        }
        return false;
    };
    QVERIFY2(hasText(4, 60), "no elapsed time in the ruler");
    QVERIFY2(hasText(kWidth - 60, kWidth - 4), "no remaining time in the ruler");
    QVERIFY2(!hasText(80, 120), "text in the middle of the ruler");
}

void WaveformWidgetTest::wheelZoomsOnlyTheZoomView_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("steps");
    QTest::addColumn<int>("angleDelta");
    QTest::addColumn<double>("window");
    QTest::addColumn<bool>("accepted");

    // 10 x 0.85^9 is 2.32 s: the tenth step is held at the limit.
    QTest::newRow("ten steps in") << int(WaveformWidget::ZoomMode) << 10 << 120 << 2.0 << true;
    // 10 x 1.18^10 is 52.3 s: the eleventh is held at 60 s.
    QTest::newRow("eleven steps out") << int(WaveformWidget::ZoomMode) << 11 << -120 << 60.0 << true;
    // One notch in multiplies the window by 0.85: 10 s becomes 8.5 s.
    QTest::newRow("one step in") << int(WaveformWidget::ZoomMode) << 1 << 120 << 8.5 << true;
    // The window stays at its initial 10 s, and the event is left unaccepted so that a parent
    // widget can still use it for scrolling.
    QTest::newRow("overview ignores the wheel") << int(WaveformWidget::OverviewMode) << 3 << 120 << 10.0 << false;
}

void WaveformWidgetTest::wheelZoomsOnlyTheZoomView()
{
    QFETCH(int, mode);
    QFETCH(int, steps);
    QFETCH(int, angleDelta);
    QFETCH(double, window);
    QFETCH(bool, accepted);

    Scene scene;
    scene.mode = mode;
    WaveformWidget view;
    setUp(view, scene);
    for (int step = 0; step < steps; ++step) {
        // Steps that are held at a limit must be accepted too; otherwise the wheel would start to
        // scroll a parent once the zoom has reached its end.
        QCOMPARE(sendWheel(view, angleDelta), accepted);
    }
    // Repeated multiplication leaves rounding errors, hence the small tolerance.
    QVERIFY2(qAbs(view.zoomWindowSeconds() - window) < 1e-9, qPrintable(QString::number(view.zoomWindowSeconds())));
}

void WaveformWidgetTest::positionReportsWhilePlaying()
{
    Scene scene;
    scene.position = 50.0;
    WaveformWidget view;
    setUp(view, scene);
    // The event loop does not run in this test, so the widget's timer cannot move the playhead
    // between the calls below and the positions can be compared exactly.
    view.setPlaying(true);

    // Queued reports lag behind the smooth playhead: a small step back is jitter.
    view.setPosition(49.95);
    // The report is 0.05 s behind the display and is dropped. The next one is 5.05 s behind, too
    // far for jitter, so it counts as a seek.
    QCOMPARE(view.displayPosition(), 50.0);
    // A seek back is shown at once.
    view.setPosition(44.95);
    QCOMPARE(view.displayPosition(), 44.95);
    // Forward reports are left to the timer while playing, applied at once when paused.
    view.setPosition(46.0);
    QCOMPARE(view.displayPosition(), 44.95);
    view.setPlaying(false);
    // The same report as before: dropped while playing, taken now.
    view.setPosition(46.0);
    QCOMPARE(view.displayPosition(), 46.0);
}

void WaveformWidgetTest::positionReportsAreIgnoredWhileDraggingOrScrubbing()
{
    Scene overviewScene;
    WaveformWidget overview;
    setUp(overview, overviewScene);
    sendMouse(overview, QEvent::MouseButtonPress, QPoint(100, 30));
    // The press alone moves the display: column 100 of 200 is 50 s, while the scene started at 0.
    QCOMPARE(overview.displayPosition(), 50.0);
    overview.setPosition(10.0);
    QCOMPARE(overview.displayPosition(), 50.0);
    sendMouse(overview, QEvent::MouseButtonRelease, QPoint(100, 30));
    // The release ends the drag, so the same report that was ignored above now applies.
    overview.setPosition(10.0);
    QCOMPARE(overview.displayPosition(), 10.0);

    Scene zoomScene;
    zoomScene.mode = WaveformWidget::ZoomMode;
    zoomScene.position = 50.0;
    WaveformWidget zoom;
    setUp(zoom, zoomScene);
    sendMouse(zoom, QEvent::MouseButtonPress, QPoint(100, 30));
    // In the zoom view a press does not move the display, but it already blocks reports, before
    // the first mouse move.
    zoom.setPosition(10.0);
    QCOMPARE(zoom.displayPosition(), 50.0);
    sendMouse(zoom, QEvent::MouseButtonRelease, QPoint(100, 30));
    zoom.setPosition(10.0);
    QCOMPARE(zoom.displayPosition(), 10.0);
}

void WaveformWidgetTest::clickBeyondTheRightEndSeeksToTheDuration()
{
    WaveformWidget view;
    setUp(view, Scene());
    QSignalSpy seeks(&view, &WaveformWidget::seekRequested);
    // Column 250 would be 125 s, so the position has to be limited to the 100 s of the track.
    // Press and release together make one seek.
    sendMouse(view, QEvent::MouseButtonPress, QPoint(kWidth + 50, 30));
    sendMouse(view, QEvent::MouseButtonRelease, QPoint(kWidth + 50, 30));
    QCOMPARE(seeks.size(), 1);
    QCOMPARE(seeks.at(0).at(0).toDouble(), kDuration);

    // A drag seeks all along; the release adds nothing.
    seeks.clear();
    sendMouse(view, QEvent::MouseButtonPress, QPoint(20, 30));
    sendMouse(view, QEvent::MouseMove, QPoint(40, 30));
    sendMouse(view, QEvent::MouseMove, QPoint(-30, 30));
    sendMouse(view, QEvent::MouseButtonRelease, QPoint(-30, 30));
    // One seek for the press and one for each of the two moves: column 20 is 10 s, column 40 is 20
    // s, and column -30 is limited to 0.
    QCOMPARE(seeks.size(), 3);
    QCOMPARE(seeks.at(0).at(0).toDouble(), 10.0);
    QCOMPARE(seeks.at(1).at(0).toDouble(), 20.0);
    QCOMPARE(seeks.at(2).at(0).toDouble(), 0.0);

    // Other buttons do not seek.
    seeks.clear();
    sendMouse(view, QEvent::MouseButtonPress, QPoint(20, 30), Qt::RightButton);
    QCOMPARE(seeks.size(), 0);
}

void WaveformWidgetTest::scrubWhilePausedOnlySeeks()
{
    Scene scene;
    scene.mode = WaveformWidget::ZoomMode;
    scene.position = 50.0;
    WaveformWidget view;
    setUp(view, scene);
    QSignalSpy seeks(&view, &WaveformWidget::seekRequested);
    QSignalSpy pauses(&view, &WaveformWidget::pauseRequested);
    QSignalSpy plays(&view, &WaveformWidget::playRequested);

    // 10 s across 200 px: 0.05 s a pixel, and dragging right goes back in time.
    sendMouse(view, QEvent::MouseButtonPress, QPoint(100, 30));
    sendMouse(view, QEvent::MouseMove, QPoint(140, 30));
    // 40 pixels to the right are 2 s back, from 50 to 48. The display follows at once while the
    // seek waits for the release.
    QCOMPARE(view.displayPosition(), 48.0);
    QCOMPARE(seeks.size(), 0);
    sendMouse(view, QEvent::MouseMove, QPoint(60, 30));
    // Column 60 is 40 pixels left of the press, which gives 50 + 2 s.
    QCOMPARE(view.displayPosition(), 52.0);
    sendMouse(view, QEvent::MouseButtonRelease, QPoint(60, 30));
    QCOMPARE(seeks.size(), 1);
    QCOMPARE(seeks.at(0).at(0).toDouble(), 52.0);
    QCOMPARE(pauses.size(), 0);
    QCOMPARE(plays.size(), 0);

    // Scrubbing stops at the start of the track.
    sendMouse(view, QEvent::MouseButtonPress, QPoint(0, 30));
    // 5000 pixels are 250 s, far more than the 52 s before the current position, so the result is
    // held at 0.
    sendMouse(view, QEvent::MouseMove, QPoint(5000, 30));
    QCOMPARE(view.displayPosition(), 0.0);
    sendMouse(view, QEvent::MouseButtonRelease, QPoint(5000, 30));
}

void WaveformWidgetTest::scrubWhilePlayingPausesSeeksAndResumes()
{
    Scene scene;
    scene.mode = WaveformWidget::ZoomMode;
    scene.position = 50.0;
    WaveformWidget view;
    setUp(view, scene);
    view.setPlaying(true);
    // All three signals write into one list, which shows their order across signals; separate
    // spies would give counts without it.
    QStringList order;
    connect(&view, &WaveformWidget::pauseRequested, &view, [&order] { order << QStringLiteral("pause"); });
    connect(&view, &WaveformWidget::playRequested, &view, [&order] { order << QStringLiteral("play"); });
    connect(&view, &WaveformWidget::seekRequested, &view,
            [&order](double seconds) { order << QStringLiteral("seek %1").arg(seconds); });

    sendMouse(view, QEvent::MouseButtonPress, QPoint(100, 30));
    QCOMPARE(order, QStringList{QStringLiteral("pause")});
    // 20 pixels to the right are 1 s back, from 50 to 49. The move itself adds nothing to the
    // list.
    sendMouse(view, QEvent::MouseMove, QPoint(120, 30));
    sendMouse(view, QEvent::MouseButtonRelease, QPoint(120, 30));
    // The seek has to come before the play request, so that playback resumes at the new position.
    QCOMPARE(order, (QStringList{QStringLiteral("pause"), QStringLiteral("seek 49"), QStringLiteral("play")}));
}

void WaveformWidgetTest::smoothPlayheadRepaintsOnlyOnAnotherColumn()
{
    // 200 s across 200 columns: the playhead moves one column a second.
    WaveformWidget view;
    view.resize(kWidth, kHeight);
    view.setPeaks(QList<float>(kPeakCount, -0.5F), QList<float>(kPeakCount, 0.5F), 200.0);
    view.setPosition(10.0);
    view.show();
    // The first paint of a new window must be over before counting starts, so the test waits for
    // the window and then handles the events still pending.
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QCoreApplication::processEvents();

    PaintCounter paints;
    view.installEventFilter(&paints);
    view.setPlaying(true);
    QElapsedTimer clock;
    clock.start();
    // Position reports every 50 ms, as a playing deck sends them, for a little over a second.
    while (clock.elapsed() < 1250) {
        view.setPosition(10.0 + double(clock.elapsed()) / 1000.0);
        // qWait() runs the event loop, without which neither the widget's timer nor the repaints
        // would happen.
        QTest::qWait(50);
    }
    view.setPlaying(false);
    // The 16 ms timer ticked about 60 times; only the columns 10 and 11 were worth a redraw.
    QVERIFY2(paints.count >= 1 && paints.count <= 3, qPrintable(QStringLiteral("%1 paints").arg(paints.count)));
    // Shows that the playhead did advance, so that the low paint count does not come from a
    // display that stood still.
    QVERIFY2(view.displayPosition() >= 11.0, qPrintable(QString::number(view.displayPosition())));
}

// The test class is declared in a .cpp file, so the code that moc generates for it has to be
// included here, after the class.
RAVIX_TEST_MAIN(WaveformWidgetTest)
#include "WaveformWidgetTest.moc"
