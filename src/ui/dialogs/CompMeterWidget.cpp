#include "ui/dialogs/CompMeterWidget.h"

CompMeterWidget::CompMeterWidget(QWidget* parent)
    : QWidget(parent)
{
    setMinimumWidth(30);
}

CompMeterWidget::~CompMeterWidget() = default;

void CompMeterWidget::updateCompMeterSlot(float compLevelLog)
{
    m_level = compLevelLog;
    ++m_updateCount;
}

void CompMeterWidget::resetCompMeterSlot()
{
    m_level = 0.0f;
    ++m_resetCount;
}
