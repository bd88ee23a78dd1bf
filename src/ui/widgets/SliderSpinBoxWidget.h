#pragma once

#include <QString>
#include <QWidget>

class FloatSlider;
class QDoubleSpinBox;
class QLabel;

// The labelled gain control: a name above a float slider above a one-decimal spin box, kept in
// step with each other. The widget's own signals come only from its slots that follow the
// inner controls, so blocking the widget's signals silences a programmatic change completely.
// Designer forms set the properties. GUI thread; owned by its parent widget.
class SliderSpinBoxWidget : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(double defaultValue READ defaultValue WRITE setDefaultValue)
    Q_PROPERTY(QString sliderName READ sliderName WRITE setSliderName)
    Q_PROPERTY(double minimum READ minimum WRITE setMinimum)
    Q_PROPERTY(double maximum READ maximum WRITE setMaximum)
    Q_PROPERTY(double value READ value WRITE setValue)
    Q_PROPERTY(QString spinBoxSuffix READ spinBoxSuffix WRITE setSpinBoxSuffix)

public:
    explicit SliderSpinBoxWidget(QWidget* parent = nullptr);

    double minimum() const;
    double maximum() const;
    double value() const;
    double defaultValue() const;
    QString sliderName() const;
    QString spinBoxSuffix() const;

    void setMinimum(double minimum);
    void setMaximum(double maximum);
    // Clamps to the range and shows the value in both inner controls; NaN is ignored.
    void setValue(double value);
    void setDefaultValue(double value);
    void setSliderName(const QString& name);
    void setSpinBoxSuffix(const QString& suffix);
    void setTracking(bool enable);

    FloatSlider* slider() const;
    QDoubleSpinBox* spinBox() const;
    QLabel* label() const;

signals:
    void valueChanged(double value);
    void sliderMoved(double value);

public slots:
    void sliderValueChanged(float value);
    void sliderPositionChanged(float value);
    void spinBoxValueChanged(double value);

protected:
    void changeEvent(QEvent* event) override;

private:
    void updateSingleStep();
    void updateEnabledAppearance();

    QDoubleSpinBox* m_spinBox = nullptr;
    FloatSlider* m_slider = nullptr;
    QLabel* m_label = nullptr;
    // Before an owner sets the range: 0..100, so an early value is kept as given.
    double m_minimum = 0.0;
    double m_maximum = 100.0;
    double m_value = 0.0;
    double m_defaultValue = 0.0;
    QString m_sliderName;
    QString m_spinBoxSuffix;
    int m_steps = 100;
};
