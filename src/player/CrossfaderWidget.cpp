/*
 * Builds the crossfader panel from its Designer form and prepares the slider: range, reset value,
 * start value, ticks and look. No signal is connected here; whoever needs the fader's position
 * takes the slider through the getter and listens to it directly.
 */
#include "CrossfaderWidget.h"

#include "core/Util.h"
#include "library/ui/TrackPanel.h"
#include "ui/widgets/FloatSlider.h"
#include "ui_CrossfaderWidget.h"

namespace {

const char* const kSliderStyleSheet = "QSlider::groove:horizontal {\n"
                                      "    border: 1px solid #555555;\n"
                                      "    height: 6px;\n"
                                      "    background: #3a3a3a;\n"
                                      "    border-radius: 3px;\n"
                                      "}\n"
                                      "QSlider::handle:horizontal {\n"
                                      "    background: #cccccc;\n"
                                      "    border: 1px solid #888888;\n"
                                      "    width: 16px;\n"
                                      "    margin: -6px 0;\n"
                                      "    border-radius: 4px;\n"
                                      "}\n"
                                      "QSlider::handle:horizontal:hover {\n"
                                      "    background: #ffffff;\n"
                                      "}\n"
                                      "QSlider::sub-page:horizontal, QSlider::add-page:horizontal {\n"
                                      "    background: #3a3a3a;\n"
                                      "    border: 1px solid #555555;\n"
                                      "    border-radius: 3px;\n"
                                      "}\n";

// Two ticks: one under each deck's end.
constexpr int kTickCount = 2;

} // namespace

CrossfaderWidget::CrossfaderWidget(QWidget* parent)
    : QWidget(parent)
    , ui(new Ui::CrossfaderWidget)
{
    ui->setupUi(this);
    Util::convertFontsToPixelSize(this);

    FloatSlider* slider = ui->crossfaderSlider;
    // The fractions lie over the slider's integer positions 0 to 10000, so 0.25 corresponds to
    // position 2500 and the centre, 0.5, to 5000.
    slider->setFloatRange(0.0F, 1.0F);
    // A double-click centres the fader; it starts at deck A.
    slider->setDefaultValue(0.5F);
    // Set apart from the default value: the panel opens at 0.0, while a reset goes to 0.5.
    slider->setFloatValue(0.0F);
    slider->setTickCount(kTickCount);
    slider->setStyleSheet(QString::fromLatin1(kSliderStyleSheet));

    TrackPanel::applyFrame(this, QStringLiteral("CrossfaderWidget"));
}

CrossfaderWidget::~CrossfaderWidget()
{
    // The form object is a plain struct outside Qt's parent tree, so it needs its own delete. The
    // widgets it points to are children of this panel and go with it.
    delete ui;
}

// The slider stays a child of the panel, so the pointer is valid only as long as the panel lives,
// and callers must not delete it.
FloatSlider* CrossfaderWidget::getCrossfaderSlider() const
{
    return ui->crossfaderSlider;
}
