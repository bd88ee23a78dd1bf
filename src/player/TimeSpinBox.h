#pragma once

#include <QDoubleSpinBox>

// A seconds field that reads and writes "hh:mm:ss.mmm", for the marks where a track's audio
// starts and ends. Typed groups take one or two digits each and are not checked against 59,
// so "0:90:0" is 5400 s; the field's range still holds.
class TimeSpinBox : public QDoubleSpinBox
{
    Q_OBJECT

public:
    explicit TimeSpinBox(QWidget* parent = nullptr);

    QValidator::State validate(QString& input, int& pos) const override;
    double valueFromText(const QString& text) const override;
    QString textFromValue(double value) const override;
};
