#pragma once

#include <QSlider>

// A slider that works in float values over a chosen range while its integer positions stay
// 0..10000, so a range change never moves the grid the owner's ticks and MIDI steps rely on.
// GUI thread; owned by its parent widget.
class FloatSlider : public QSlider
{
    Q_OBJECT

public:
    explicit FloatSlider(QWidget* parent = nullptr);
    explicit FloatSlider(Qt::Orientation orientation, QWidget* parent = nullptr);

    float floatValue() const;
    float floatMinimum() const;
    float floatMaximum() const;
    float defaultValue() const;
    int tickCount() const;

    // Clamps to the float range; NaN is ignored. The base emits, and thus floatValueChanged,
    // only when the integer position changes.
    void setFloatValue(float value);
    // Each keeps the current value, clamped into the new range, at its new position.
    void setFloatRange(float minimum, float maximum);
    void setFloatMinimum(float minimum);
    void setFloatMaximum(float maximum);
    void setDefaultValue(float value);
    // A count of 0 or below counts as 1.
    void setTickCount(int count);

    // Conversions between positions and values, in single precision; positions truncate.
    float valueAtPosition(int position) const;
    int positionOfValue(float value) const;

signals:
    void floatValueChanged(float value);
    void floatSliderMoved(float value);

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private slots:
    void onValueChanged(int value);
    void onSliderMoved(int position);

private:
    void initialize();

    float m_floatMinimum = 0.0F;
    float m_floatMaximum = 1.0F;
    float m_defaultValue = 0.0F;
    int m_positionMinimum = 0;
    int m_positionMaximum = 10000;
    int m_tickCount = 6;
};
