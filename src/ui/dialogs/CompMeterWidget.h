#pragma once

#include <QWidget>

#include "core/LastError.h"

// The gain-reduction meter of the effects dialog. So far it only keeps the last level it was
// given (dB of reduction, 0 or below) and whether it was reset since. GUI thread.
class CompMeterWidget : public QWidget, public LastError
{
    Q_OBJECT

public:
    explicit CompMeterWidget(QWidget* parent = nullptr);
    ~CompMeterWidget() override;

    float level() const { return m_level; }
    int updateCount() const { return m_updateCount; }
    int resetCount() const { return m_resetCount; }

public slots:
    void updateCompMeterSlot(float compLevelLog);
    void resetCompMeterSlot();

private:
    float m_level = 0.0f;
    int m_updateCount = 0;
    int m_resetCount = 0;
};
