/*
 * Checks the float slider, the combined slider and spin box, and the volume tooltip through their
 * public calls, signals and simulated mouse input. The float slider turns a real number into an
 * integer position between 0 and 10000 and back, so a read-back can differ slightly from what was
 * set, and many expected numbers follow from that truncation. Tests that depend on the handle's
 * place ask the style for it and show their widgets first.
 */
#include <cmath>

#include <QDoubleSpinBox>
#include <QLabel>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>

#include "RavixTest.h"
#include "ui/widgets/FloatSlider.h"
#include "ui/widgets/SliderSpinBoxWidget.h"
#include "ui/widgets/VolumeSliderTooltip.h"

namespace {

// Rebuilds the style option by hand, since QSlider::initStyleOption() is protected, and asks the
// style for the handle in the slider's own coordinates. The result holds for the present value and
// size, so it must be taken again after either changes.
QRect handleRect(QSlider* slider)
{
    QStyleOptionSlider option;
    option.initFrom(slider);
    option.orientation = slider->orientation();
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    option.sliderPosition = slider->sliderPosition();
    option.sliderValue = slider->value();
    option.tickPosition = slider->tickPosition();
    option.tickInterval = slider->tickInterval();
    // A vertical slider normally has its minimum at the bottom, which the style calls upside down;
    // direction stays left to right because this flag carries the reversal.
    option.upsideDown = slider->orientation() == Qt::Vertical ? !slider->invertedAppearance() : slider->invertedAppearance();
    option.direction = Qt::LeftToRight;
    if (slider->orientation() == Qt::Horizontal) {
        option.state |= QStyle::State_Horizontal;
    }
    return slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider);
}

// The mixer's forms: default 0, no name, -18..+18, value 0.
void setUpLikeMixer(SliderSpinBoxWidget& widget)
{
    widget.setDefaultValue(0.0);
    widget.setSliderName(QString());
    widget.setMinimum(-18.0);
    widget.setMaximum(18.0);
    widget.setValue(0.0);
}

} // namespace

class GainControlTest : public QObject
{
    Q_OBJECT

private slots:
    void floatSliderMapsValuesToPositions_data();
    void floatSliderMapsValuesToPositions();
    void floatSliderTicksAndSignals();
    void gainControlShowsOneDecimalAndClamps();
    void gainControlSetValueEmitsRoundedThenSliderValue();
    void gainControlDragEmitsUnroundedValues();
    void gainControlDoubleClickResetsOnlyOnHandle();
    void gainControlDisabledLooksGray();
    void volumeTextReadsGainInDB_data();
    void volumeTextReadsGainInDB();
    void volumeTooltipDoubleClickSetsUnity();
    void volumeTooltipSitsBesideHandle();
};

// Qt Test calls this first and then runs the test of the same name without _data once per row. In
// the row for 0.1 the position is (0.1 + 18) / 36 * 10000 = 5027.8, cut to 5027, which reads back
// as 5027 * 0.0036 - 18 = 0.0972.
void GainControlTest::floatSliderMapsValuesToPositions_data()
{
    QTest::addColumn<float>("minimum");
    QTest::addColumn<float>("maximum");
    QTest::addColumn<float>("value");
    QTest::addColumn<int>("position");
    QTest::addColumn<float>("readBack");
    QTest::newRow("-100..100 at 0") << -100.0F << 100.0F << 0.0F << 5000 << 0.0F;
    QTest::newRow("-100..100 clamps 100.5") << -100.0F << 100.0F << 100.5F << 10000 << 100.0F;
    QTest::newRow("-18..18 truncates 0.1") << -18.0F << 18.0F << 0.1F << 5027 << 0.0972F;
    // With no span to divide by, the slider goes to its end position and reads as the shared
    // bound.
    QTest::newRow("equal bounds") << 3.0F << 3.0F << 1.0F << 10000 << 3.0F;
    QTest::newRow("NaN is ignored") << 0.0F << 1.0F << std::nanf("") << 0 << 0.0F;
}

void GainControlTest::floatSliderMapsValuesToPositions()
{
    QFETCH(float, minimum);
    QFETCH(float, maximum);
    QFETCH(float, value);
    QFETCH(int, position);
    QFETCH(float, readBack);
    FloatSlider slider;
    slider.setFloatRange(minimum, maximum);
    slider.setFloatValue(value);
    QCOMPARE(slider.value(), position);
    // The tolerance covers float rounding only: one position in -18..18 is worth 0.0036, so an
    // error of a whole step still fails.
    QVERIFY2(std::fabs(slider.floatValue() - readBack) < 1e-3F, qPrintable(QString::number(slider.floatValue())));
}

void GainControlTest::floatSliderTicksAndSignals()
{
    FloatSlider slider;
    QCOMPARE(slider.tickInterval(), 1666);
    // The interval is 10000 divided by the count, cut to an integer: 10000 / 15 gives 666. A count
    // of 0 gives the whole range instead of a division by zero.
    slider.setTickCount(15);
    QCOMPARE(slider.tickInterval(), 666);
    slider.setTickCount(0);
    QCOMPARE(slider.tickInterval(), 10000);

    slider.setFloatValue(0.5F);
    QSignalSpy spy(&slider, &FloatSlider::floatValueChanged);
    // A new range keeps the value and moves the handle: 0.5 / 2 * 10000 = 2500. The one signal
    // counted comes from this call, as the spy was attached after the value was set.
    slider.setFloatRange(0.0F, 2.0F);
    QCOMPARE(slider.floatValue(), 0.5F);
    QCOMPARE(slider.value(), 2500);
    QCOMPARE(spy.size(), 1);

    spy.clear();
    // 0.50001 / 2 * 10000 = 2500.05 is cut to 2500, so nothing is signalled.
    slider.setFloatValue(0.50001F); // the same position
    QVERIFY(spy.isEmpty());
    slider.setFloatValue(1.0F);
    QCOMPARE(spy.size(), 1);
    QCOMPARE(spy.first().first().toFloat(), 1.0F);
}

void GainControlTest::gainControlShowsOneDecimalAndClamps()
{
    SliderSpinBoxWidget widget;
    setUpLikeMixer(widget);
    QCOMPARE(widget.spinBox()->decimals(), 1);
    // One hundredth of the span from -18 to 18.
    QCOMPARE(widget.spinBox()->singleStep(), 0.36);
    widget.setValue(25.0);
    QCOMPARE(widget.value(), 18.0);
    QCOMPARE(widget.spinBox()->value(), 18.0);
    QCOMPARE(widget.slider()->value(), 10000);

    // Attached after the clamping, so it sees only the two calls that must change nothing.
    QSignalSpy spy(&widget, &SliderSpinBoxWidget::valueChanged);
    widget.setValue(18.0); // already shown
    widget.setValue(std::nan(""));
    QVERIFY(spy.isEmpty());
    QCOMPARE(widget.value(), 18.0);
}

// One setValue() gives two signals in a fixed order: the spin box's 3.26 rounded to 3.3, then the
// slider's value. The position is (3.26 + 18) / 36 * 10000 = 5905.6, cut to 5905, which stands for
// 5905 * 0.0036 - 18 = 3.258. value() still returns the 3.26 that was set, which is neither of the
// signalled numbers.
void GainControlTest::gainControlSetValueEmitsRoundedThenSliderValue()
{
    SliderSpinBoxWidget widget;
    setUpLikeMixer(widget);
    QSignalSpy spy(&widget, &SliderSpinBoxWidget::valueChanged);
    widget.setValue(3.26);
    QCOMPARE(spy.size(), 2);
    QCOMPARE(spy.at(0).first().toDouble(), 3.3);
    QVERIFY(std::fabs(spy.at(1).first().toDouble() - 3.258) < 1e-3);
    QCOMPARE(widget.slider()->value(), 5905);
    QCOMPARE(widget.spinBox()->text(), QStringLiteral("3.3"));
    QCOMPARE(widget.value(), 3.26);
}

void GainControlTest::gainControlDragEmitsUnroundedValues()
{
    SliderSpinBoxWidget widget;
    setUpLikeMixer(widget);
    QSignalSpy moved(&widget, &SliderSpinBoxWidget::sliderMoved);
    QSignalSpy changed(&widget, &SliderSpinBoxWidget::valueChanged);
    // QAbstractSlider emits sliderMoved() only while the slider is down, so the press has to come
    // before the move.
    widget.slider()->setSliderDown(true);
    widget.slider()->setSliderPosition(5905);
    widget.slider()->setSliderDown(false);
    QVERIFY(!moved.isEmpty());
    QVERIFY(!changed.isEmpty());
    const double value = changed.last().first().toDouble();
    // Position 5905 stands for 3.258; times ten that is 32.58, which is 0.42 from a whole number,
    // whereas a value rounded to one decimal would fall within the tolerance.
    QVERIFY2(std::fabs(value * 10.0 - std::round(value * 10.0)) > 1e-3, qPrintable(QString::number(value)));
    QCOMPARE(widget.spinBox()->text(), QStringLiteral("3.3"));
}

void GainControlTest::gainControlDoubleClickResetsOnlyOnHandle()
{
    SliderSpinBoxWidget widget;
    setUpLikeMixer(widget);
    widget.slider()->setFixedHeight(200);
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    widget.setValue(6.0);

    QSignalSpy spy(&widget, &SliderSpinBoxWidget::valueChanged);
    QTest::mouseDClick(widget.slider(), Qt::LeftButton, Qt::NoModifier, handleRect(widget.slider()).center());
    QCOMPARE(widget.value(), 0.0);
    QVERIFY(!spy.isEmpty());
    QCOMPARE(spy.last().first().toDouble(), 0.0);

    // Beside the handle it is a press on the groove: the slider pages, it is not reset.
    widget.setValue(6.0);
    // Measured with the value back at 6.0, since the reset had moved the handle. Smaller values
    // lie below it, so a page step lands under 6.0, and the check against 0.0 tells paging from a
    // reset.
    const QRect handle = handleRect(widget.slider());
    const QPoint beside(handle.center().x(), handle.bottom() + 40);
    QTest::mouseDClick(widget.slider(), Qt::LeftButton, Qt::NoModifier, beside);
    QVERIFY2(widget.value() != 0.0 && widget.value() < 6.0, qPrintable(QString::number(widget.value())));
}

void GainControlTest::gainControlDisabledLooksGray()
{
    SliderSpinBoxWidget widget;
    const QString normalSpinBox = widget.spinBox()->styleSheet();
    widget.setEnabled(false);
    QCOMPARE(widget.label()->styleSheet(), QStringLiteral("QLabel { color: #555555; }"));
    QCOMPARE(widget.spinBox()->styleSheet(),
             QStringLiteral("QDoubleSpinBox {border: 1px solid gray;border-radius: 4px;background-color: "
                            "transparent;color: #555555;}"));
    QCOMPARE(widget.slider()->palette().color(QPalette::Active, QPalette::Highlight), QColor("#555555"));
    widget.setEnabled(true);
    QCOMPARE(widget.label()->styleSheet(), QString());
    QCOMPARE(widget.spinBox()->styleSheet(), normalSpinBox);
    QCOMPARE(normalSpinBox,
             QStringLiteral("QDoubleSpinBox {border: 1px solid gray;border-radius: 4px;background-color: transparent;}"));
}

// The expected text is 20 * log10(value / 100) to one decimal: 200 gives 6.02, shown as +6.0, and
// 50 gives -6.02. Zero has no finite logarithm and shows as minus infinity.
void GainControlTest::volumeTextReadsGainInDB_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("unity, no sign") << 100 << QStringLiteral("0.0 dB");
    QTest::newRow("double") << 200 << QStringLiteral("+6.0 dB");
    QTest::newRow("half") << 50 << QStringLiteral("-6.0 dB");
    QTest::newRow("zero") << 0 << QStringLiteral("-∞ dB");
}

void GainControlTest::volumeTextReadsGainInDB()
{
    QFETCH(int, value);
    QFETCH(QString, text);
    QSlider slider;
    auto* tooltip = new VolumeSliderTooltip(&slider, 100);
    QCOMPARE(tooltip->volumeText(value), text);
}

void GainControlTest::volumeTooltipDoubleClickSetsUnity()
{
    QSlider slider(Qt::Horizontal);
    slider.setRange(0, 200);
    slider.resize(300, 30);
    new VolumeSliderTooltip(&slider, 100);
    slider.show();
    QVERIFY(QTest::qWaitForWindowExposed(&slider));
    slider.setValue(20);
    // At 20 of 200 the handle is near the left end, far from x = 290: here a double click beside
    // the handle resets too, unlike on the gain control.
    QTest::mouseDClick(&slider, Qt::LeftButton, Qt::NoModifier, QPoint(290, 15));
    QCOMPARE(slider.value(), 100);

    VolumeSliderTooltip nothingWatched(nullptr, 100);
    QVERIFY(nothingWatched.tooltipPosition().isNull());
}

void GainControlTest::volumeTooltipSitsBesideHandle()
{
    for (const Qt::Orientation orientation : {Qt::Horizontal, Qt::Vertical}) {
        QSlider slider(orientation);
        slider.setRange(0, 200);
        slider.resize(orientation == Qt::Horizontal ? QSize(300, 30) : QSize(30, 300));
        // Off the middle of the range, so a tooltip placed by the slider's centre instead of the
        // handle's would fail.
        slider.setValue(150);
        auto* tooltip = new VolumeSliderTooltip(&slider, 100);
        slider.show();
        QVERIFY(QTest::qWaitForWindowExposed(&slider));
        const QRect handle = handleRect(&slider);
        const QPoint anchor = slider.mapToGlobal(handle.center());
        // Above the handle for a horizontal slider, to the right of it for a vertical one; half
        // the handle's size is added so that the gap counts from its edge and not its centre.
        const QPoint expected = orientation == Qt::Horizontal
            ? QPoint(anchor.x() - 20, anchor.y() - handle.height() / 2 - 32)
            : QPoint(anchor.x() + handle.width() / 2 + 8, anchor.y() - 12);
        QCOMPARE(tooltip->tooltipPosition(), expected);
    }
}

RAVIX_TEST_MAIN(GainControlTest)
#include "GainControlTest.moc"
