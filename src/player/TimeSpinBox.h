#pragma once

#include <QDoubleSpinBox>

// A seconds field that reads and writes "hh:mm:ss.mmm", for the marks where a track's audio
// starts and ends. Hours take as many digits as they need; minutes and seconds are not
// checked against 59, so "0:90:0" is 5400 s.
class TimeSpinBox : public QDoubleSpinBox
{
    Q_OBJECT

public:
    explicit TimeSpinBox(QWidget* parent = nullptr);

    QValidator::State validate(QString& input, int& pos) const override;
    double valueFromText(const QString& text) const override;
    QString textFromValue(double value) const override;
};
