#pragma once

#include <QWidget>

class QDoubleSpinBox;
class QSlider;

// A gain control: a spin box beside a slider, both showing one value within a range. The
// widget's own signals come only from its slots that follow the inner controls, so blocking
// the widget's signals silences a programmatic change completely. GUI thread; owned by its
// parent widget.
class SliderSpinBoxWidget : public QWidget
{
    Q_OBJECT

public:
    explicit SliderSpinBoxWidget(QWidget* parent = nullptr);

    void setRange(double minimum, double maximum);
    double minimum() const;
    double maximum() const;
    double value() const;
    // Clamps the value to the range and shows it in both inner controls.
    void setValue(double value);

signals:
    void valueChanged(double value);
    void sliderMoved(double value);

private slots:
    void spinBoxValueChangedSlot(double value);
    void sliderMovedSlot(int position);

private:
    int sliderPosition(double value) const;
    double valueAtPosition(int position) const;

    QDoubleSpinBox* m_spinBox = nullptr;
    QSlider* m_slider = nullptr;
    double m_minimum = 0.0;
    double m_maximum = 100.0;
    double m_value = 0.0;
};
