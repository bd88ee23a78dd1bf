/*
 * Checks a compression meter widget in two ways: by reading pixels from a grabbed image, and by
 * rendering it onto a paint device that records drawing calls instead of rasterising them. The
 * device hands its engine to the painter, the engine keeps the current pen, brush and opacity, and
 * every recorded call is stored with the state in force at that moment. The tests then compare
 * those lists by position, so they depend on the order in which the widget paints. A meter has to
 * be resized before it is painted, because the expected coordinates assume 32 x 200.
 */
#include <cmath>
#include <limits>

#include <QColor>
#include <QImage>
#include <QList>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QTest>

#include "LogCapture.h"
#include "RavixTest.h"
#include "ui/dialogs/CompMeterWidget.h"

namespace {

// Records what a painting draws: the texts with their baseline positions and pen colours,
// the lines with their pen colours, and the rectangles with their brush colours and opacity.
class RecordingEngine : public QPaintEngine
{
public:
    struct Text {
        QString text;
        QPointF position;
        QColor color;
    };
    struct Line {
        QLineF line;
        QColor color;
    };
    struct Rect {
        QRectF rect;
        QColor color;
        qreal opacity;
    };

    // Claiming all features keeps QPainter from emulating what an engine lacks, so the calls
    // arrive in the form the widget made them.
    RecordingEngine()
        : QPaintEngine(QPaintEngine::AllFeatures)
    {
    }

    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    Type type() const override { return QPaintEngine::User; }
    // Qt passes only changes here, and a getter is meaningful only when its dirty flag is set. The
    // members therefore carry the last known values over to later drawing calls.
    void updateState(const QPaintEngineState& state) override
    {
        if (state.state() & DirtyPen) {
            m_pen = state.pen();
        }
        if (state.state() & DirtyBrush) {
            m_brush = state.brush();
        }
        if (state.state() & DirtyOpacity) {
            m_opacity = state.opacity();
        }
    }
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
    void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
    void drawPath(const QPainterPath&) override {}
    void drawTextItem(const QPointF& position, const QTextItem& item) override
    {
        texts.append({item.text(), position, m_pen.color()});
    }
    // Overriding the floating point version is enough: the base class converts integer lines to
    // QLineF and forwards them here. The same holds for drawRects.
    void drawLines(const QLineF* lines, int count) override
    {
        for (int index = 0; index < count; ++index) {
            // The parameter hides the member of the same name, hence the explicit this.
            this->lines.append({lines[index], m_pen.color()});
        }
    }
    void drawRects(const QRectF* rects, int count) override
    {
        for (int index = 0; index < count; ++index) {
            this->rects.append({rects[index], m_brush.color(), m_opacity});
        }
    }

    QList<Text> texts;
    QList<Line> lines;
    QList<Rect> rects;

private:
    QPen m_pen;
    QBrush m_brush;
    qreal m_opacity = 1.0;
};

class RecordingDevice : public QPaintDevice
{
public:
    explicit RecordingDevice(QSize size)
        : m_size(size)
    {
    }
    QPaintEngine* paintEngine() const override { return &engine; }

    // Mutable because paintEngine() is const but has to return a non-const pointer. The recordings
    // live as long as the device, so a test uses a new device for each painting it examines.
    mutable RecordingEngine engine;

protected:
    // Size, resolution and a pixel ratio of 1 are fixed here, so recorded coordinates equal widget
    // coordinates whatever screen the test runs on.
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmWidth:
            return m_size.width();
        case PdmHeight:
            return m_size.height();
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return 96;
        case PdmNumColors:
            return std::numeric_limits<int>::max();
        case PdmDepth:
            return 32;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            return int(devicePixelRatioFScale());
        default:
            return QPaintDevice::metric(metric);
        }
    }

private:
    QSize m_size;
};

constexpr QSize kMeterSize(32, 200);

// Paints the meter at 32 x 200 on the recording device.
void paint(CompMeterWidget& meter, RecordingDevice& device)
{
    meter.resize(kMeterSize);
    meter.render(&device);
}

QStringList texts(const RecordingEngine& engine)
{
    QStringList result;
    for (const auto& text : engine.texts) {
        result.append(text.text);
    }
    return result;
}

QRgb pixel(CompMeterWidget& meter, int row)
{
    // The mask drops the alpha byte, so results compare directly with plain 0xRRGGBB values.
    meter.resize(kMeterSize);
    // Away from the antialiased edges, in the middle of the 8-pixel bar at the right edge.
    return meter.grab().toImage().pixel(28, row) & 0xffffff;
}

} // namespace

// QTest runs each private slot as a separate test. Every one creates its own meter, so no level,
// style or error carries over.
class CompMeterWidgetTest : public QObject
{
    Q_OBJECT

private slots:
    void reportsAreSmoothed();
    void barHangsFromTheTop();
    void scaleReadsFromDbToTheMinimum();
    void disabledMeterDimsBarAndLabels();
    void meterStylesSetTheWidth();
    void outOfRangeValuesAreRefused();
};

void CompMeterWidgetTest::reportsAreSmoothed()
{
    CompMeterWidget meter;
    // Each report moves the level 0.4 of the way to -6: 0 becomes -2.4, then -2.4 + 0.4 * -3.6 =
    // -3.84, then -3.84 + 0.4 * -2.16 = -4.704.
    const float expected[] = {-2.4f, -3.84f, -4.704f};
    for (float level : expected) {
        meter.updateCompMeterSlot(-6.0f);
        QVERIFY2(std::fabs(meter.level() - level) < 1e-5f, qPrintable(QString::number(meter.level())));
    }
    meter.resetCompMeterSlot();
    QCOMPARE(meter.level(), 0.0f);
}

void CompMeterWidgetTest::barHangsFromTheTop()
{
    CompMeterWidget meter;
    // With a factor of 1 a report becomes the level as it is.
    meter.setSmoothingFactor(1.0f);
    meter.updateCompMeterSlot(-6.0f);
    // With a scale down to -12, a level of -6 covers half of the 200 rows. Rows 90 and 110 lie on
    // either side of the boundary at 100.
    QCOMPARE(pixel(meter, 10), QRgb(0x00ff00));
    QCOMPARE(pixel(meter, 90), QRgb(0x00ff00));
    QCOMPARE(pixel(meter, 110), QRgb(0x808080));
    QCOMPARE(pixel(meter, 190), QRgb(0x808080));

    RecordingDevice device(kMeterSize);
    paint(meter, device);
    // The window background comes first, then the bar and the reduction.
    const auto& rects = device.engine.rects;
    // Ends the test early when too little was drawn, so the index size() - 2 below cannot become
    // negative.
    QVERIFY(rects.size() >= 2);
    QCOMPARE(rects.at(rects.size() - 2).rect, QRectF(24, 0, 8, 200));
    QCOMPARE(rects.last().rect, QRectF(24, 0, 8, 100));
    QCOMPARE(rects.last().color, QColor(Qt::green));

    // A level below the -12 minimum fills the bar down to its last row.
    meter.updateCompMeterSlot(-20.0f);
    QCOMPARE(pixel(meter, 190), QRgb(0x00ff00));
    QCOMPARE(pixel(meter, 199), QRgb(0x00ff00));

    // A positive report leaves the bar empty, just as a reset does.
    meter.updateCompMeterSlot(3.0f);
    QCOMPARE(pixel(meter, 0), QRgb(0x808080));
    QCOMPARE(pixel(meter, 10), QRgb(0x808080));

    meter.updateCompMeterSlot(-6.0f);
    meter.resetCompMeterSlot();
    QCOMPARE(pixel(meter, 0), QRgb(0x808080));
    QCOMPARE(pixel(meter, 10), QRgb(0x808080));
}

void CompMeterWidgetTest::scaleReadsFromDbToTheMinimum()
{
    CompMeterWidget meter;
    RecordingDevice device(kMeterSize);
    paint(meter, device);
    const RecordingEngine& engine = device.engine;
    // Labels are drawn from the bottom up. A mismatch returns here, which also keeps the loop
    // below within the five baselines.
    QCOMPARE(texts(engine), QStringList({"-12", "-9", "-6", "-3", "dB"}));

    QFont font = meter.font();
    font.setPixelSize(9);
    const QFontMetrics metrics(font);
    const int fontHeight = metrics.height();
    // The inner labels are centred on their ticks, while the outer two are placed to suit the
    // edges. With a font height of 11 the baselines would be 200, 153, 103, 53 and 9.
    const int baselines[] = {200, 150 + fontHeight / 2 - 2, 100 + fontHeight / 2 - 2, 50 + fontHeight / 2 - 2,
                             fontHeight - 2};
    for (int index = 0; index < engine.texts.size(); ++index) {
        const auto& text = engine.texts.at(index);
        QCOMPARE(text.position.y(), qreal(baselines[index]));
        // Each text ends two pixels left of the bar.
        QCOMPARE(text.position.x() + metrics.horizontalAdvance(text.text), qreal(22));
    }
    // Black three-pixel ticks at the left edge of the bar, at -9, -6 and -3 only.
    QCOMPARE(engine.lines.size(), 3);
    const int tickRows[] = {150, 100, 50};
    for (int index = 0; index < 3; ++index) {
        QCOMPARE(engine.lines.at(index).line, QLineF(24, tickRows[index], 26, tickRows[index]));
        QCOMPARE(engine.lines.at(index).color, QColor(Qt::black));
    }

    // Steps of 3 from -10 never meet 0, so there is no "dB".
    meter.setMinimumLevel(-10.0f);
    RecordingDevice other(kMeterSize);
    paint(meter, other);
    QCOMPARE(texts(other.engine), QStringList({"-10", "-7", "-4", "-1"}));
    QCOMPARE(other.engine.lines.size(), 3);
    // The last tick belongs to -1, which is a tenth of the range: 200 * 1 / 10 = 20.
    QCOMPARE(other.engine.lines.at(2).line.y1(), qreal(20));
}

void CompMeterWidgetTest::disabledMeterDimsBarAndLabels()
{
    CompMeterWidget meter;
    meter.updateCompMeterSlot(-6.0f);
    meter.setEnabled(false);
    RecordingDevice device(kMeterSize);
    paint(meter, device);
    const RecordingEngine& engine = device.engine;
    QVERIFY(engine.rects.size() >= 2);
    QCOMPARE(engine.rects.at(engine.rects.size() - 2).color, QColor(Qt::darkGray));
    // Opacity is recorded apart from the brush, so dimming shows up here while the colours stay
    // the same.
    QCOMPARE(engine.rects.at(engine.rects.size() - 2).opacity, 0.35);
    QCOMPARE(engine.rects.last().color, QColor(Qt::green));
    QCOMPARE(engine.rects.last().opacity, 0.35);
    QCOMPARE(engine.texts.size(), 5);
    for (const auto& text : engine.texts) {
        QCOMPARE(text.color, QColor(QStringLiteral("#555555")));
    }
    QCOMPARE(engine.lines.size(), 3);
    for (const auto& line : engine.lines) {
        QCOMPARE(line.color, QColor(Qt::black));
    }
}

void CompMeterWidgetTest::meterStylesSetTheWidth()
{
    CompMeterWidget meter;
    meter.setMeterStyle(CompMeterWidget::Mono);
    QCOMPARE(meter.width(), 8);
    RecordingDevice device(QSize(8, 200));
    // Rendered directly, since paint() would resize the meter to 32 pixels and undo the narrow
    // width.
    meter.resize(8, 200);
    meter.render(&device);
    QVERIFY(device.engine.texts.isEmpty());
    QVERIFY(device.engine.lines.isEmpty());

    meter.setMeterStyle(CompMeterWidget::MonoWithScale);
    QCOMPARE(meter.width(), 32);

    // Created before the refused call, whose warning is looked up in it afterwards.
    RavixTest::LogCapture log;
    meter.setMeterStyle(static_cast<CompMeterWidget::Style>(5));
    QCOMPARE(meter.width(), 32);
    QCOMPARE(meter.getLastErrorCode(), 1);
    QCOMPARE(meter.getLastErrorMessage(), QStringLiteral("CompMeterWidget::setMeterStyle: Illegal meter style selected"));
    QVERIFY(log.contains(QtWarningMsg, QStringLiteral("CompMeterWidget::setMeterStyle: Illegal meter style selected")));
}

void CompMeterWidgetTest::outOfRangeValuesAreRefused()
{
    const float infinity = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    CompMeterWidget meter;
    meter.updateCompMeterSlot(-6.0f);
    // Smoothing builds on the previous level, so a single infinite or NaN report would spoil every
    // later one if it were accepted.
    for (float report : {-infinity, infinity, nan}) {
        meter.updateCompMeterSlot(report);
        QCOMPARE(meter.level(), -2.4f);
    }

    RavixTest::LogCapture log;
    // -120.5 is below 0 but still refused, as the range ends at -120. The default labels painted
    // further down show that none of these values took effect.
    for (float minimum : {nan, infinity, -infinity, 0.0f, 6.0f, -120.5f}) {
        meter.setMinimumLevel(minimum);
    }
    QCOMPARE(meter.getLastErrorCode(), 1);
    QCOMPARE(meter.getLastErrorMessage(), QStringLiteral("CompMeterWidget::setMinimumLevel: Minimum level must be below 0 dB"));
    QVERIFY(log.contains(QtWarningMsg, QStringLiteral("CompMeterWidget::setMinimumLevel: Minimum level must be below 0 dB")));
    RecordingDevice device(kMeterSize);
    paint(meter, device);
    QCOMPARE(texts(device.engine), QStringList({"-12", "-9", "-6", "-3", "dB"}));

    // The lowest minimum still draws a bounded scale inside the widget.
    meter.setMinimumLevel(-120.0f);
    RecordingDevice lowest(kMeterSize);
    paint(meter, lowest);
    // Steps of 3 from -120 to 0 give 120 / 3 + 1 = 41 labels.
    QCOMPARE(lowest.engine.texts.size(), 41);
    for (const auto& text : lowest.engine.texts) {
        QVERIFY(text.position.y() >= 0 && text.position.y() <= kMeterSize.height() + 20);
    }

    // Starts again from 0, so that one report yields -2.4 only if the factor is still 0.4.
    meter.resetCompMeterSlot();
    for (float factor : {nan, infinity, -0.1f, 1.5f}) {
        meter.setSmoothingFactor(factor);
    }
    meter.updateCompMeterSlot(-6.0f);
    QCOMPARE(meter.level(), -2.4f);
}

// The moc output is included after this because the Q_OBJECT class is declared in a source file,
// not in a header.
RAVIX_TEST_MAIN(CompMeterWidgetTest)
#include "CompMeterWidgetTest.moc"
