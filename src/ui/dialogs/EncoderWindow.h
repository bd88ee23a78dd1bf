#pragma once

#include <QDialog>

#include "core/LastError.h"

// The encoder manager, so far only as far as the main window needs it: the signal of a saved
// encoder list, the row to show and the Save button that is refused while live. Made once by
// the main window, hidden, with the main window as parent. GUI thread.
class EncoderWindow : public QDialog, public LastError
{
    Q_OBJECT

public:
    explicit EncoderWindow(QWidget* parent = nullptr);
    ~EncoderWindow() override;

    // Selects that row of the encoder list; an index outside the list is recorded and
    // changes nothing.
    void selectEncoderSettings(int index);
    void setSaveButtonEnabled(bool enabled) { m_isSaveButtonEnabled = enabled; }

    // -1 until a row was selected.
    int selectedIndex() const { return m_selectedIndex; }
    bool isSaveButtonEnabled() const { return m_isSaveButtonEnabled; }

signals:
    // Emitted after the encoder list in the settings store was saved.
    void encoderSettingsChangedSignal();

private:
    int m_selectedIndex = -1;
    bool m_isSaveButtonEnabled = true;
};
